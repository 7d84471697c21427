#pragma once
// A subtitle map painted back in the style's colours, for the style preview:
// each code becomes its colour with opacity 255 minus the colour's transparency.

#include "platform/bitmap32.h"
#include "subtitles/subtitle_map8.h"

namespace arv {

class TSubtitleMap32 : public TSubtitleMap8 {
  public:
    using TSubtitleMap8::TSubtitleMap8;

    // The picture of the last Render.
    const TBitmap32& Picture() const { return picture_; }

  protected:
    void Output() override;

  private:
    TBitmap32 picture_;
};

}  // namespace arv
