#pragma once
// The output pictures where chapters start, and the coding type the encoder is
// told to give each picture so that a chapter starts on a group of pictures of
// its own: an I picture at the chapter, and a P picture just before it, so no
// picture shown before the chapter is coded after it (a player that jumps to
// the chapter decodes its group whole).

#include <cstdint>
#include <memory>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "conversion/soft_pulldown.h"

namespace arv {

// When the output's pictures are shown: frame90 ticks (90 kHz) each, or under
// soft pulldown (pulldown set) for their two or three fields each.
struct TPictureClock {
    int64_t frame90 = 3600;
    const TPulldown* pulldown = nullptr;

    // The time output picture index is shown at, from the title's first.
    [[nodiscard]] int64_t TimeOf(int64_t index) const;
    // Whether the picture starts a frame (under pulldown, an even count of
    // fields before it): a chapter never opens between a frame's two fields.
    [[nodiscard]] bool StartsFrame(int64_t index) const;
    // The picture a chapter mark (90 kHz after picture first is shown) starts
    // on: the one shown nearest the mark (the later of two as near), of those
    // that start a frame.
    [[nodiscard]] int64_t ChapterPicture(int64_t first, int64_t mark) const;
};

class TChapterPictures {
  public:
    TChapterPictures() = default;
    // Output indices of the pictures chapters start on, in any order.
    explicit TChapterPictures(std::vector<int64_t> pictures);

    // The type output picture index is coded as: I at a chapter, P just
    // before one, else the encoder's choice.
    [[nodiscard]] AVPictureType TypeOf(int64_t index) const;

  private:
    // Shared by every picture placed while its file is read; never changed.
    std::shared_ptr<const std::vector<int64_t>> pictures_;
};

// The type copy k of a picture placed from first_index is coded as: the first
// copy of a picture that opens a group (a new file's) is an I picture, and so
// is a chapter's.
[[nodiscard]] AVPictureType ForcedPictureType(bool opens_gop, const TChapterPictures& chapters,
                                              int64_t first_index, int k);

}  // namespace arv
