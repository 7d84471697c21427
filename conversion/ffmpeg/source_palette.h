#pragma once
// An input that carries a subpicture palette of its own (a DVD folder's IFO)
// offers it through this interface beside its demuxer interface.

#include <array>
#include <cstdint>

namespace arv {

class TSourcePalette {
  public:
    virtual ~TSourcePalette() = default;
    // The 16 colours as the source stores them ($00RRGGBB); false when the
    // source has none.
    virtual bool GetSourcePalette(std::array<uint32_t, 16>& colours) const = 0;
};

}  // namespace arv
