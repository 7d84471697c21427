#pragma once
// Subpicture units (SPU) in the DVD-Video layout: unit size, offset of the
// first display control sequence, the run-length coded fields, the control
// sequences. TSPUH builds a unit from pictures, and parses and decodes one.
// Everything works on plain byte buffers; packets only carry the result.

#include <cstdint>
#include <span>
#include <vector>

#include "core/dvd_palette.h"
#include "core/log_consts.h"
#include "subtitles/spu_image.h"

namespace arv {

// The largest unit a DVD player must accept.
inline constexpr uint32_t kSpuMaxUnitSize = 53220;

// Milliseconds to subpicture ticks (1024/90000 s), rounded down to a whole
// video frame first. Negative times give 0.
uint32_t SubtitleTicksFromMs(int64_t ms, bool pal);

// A byte buffer with big-endian 16-bit access.
class TSubPData {
  public:
    TSubPData() = default;
    explicit TSubPData(std::vector<uint8_t> data) : data_(std::move(data)) {}

    // n zero bytes, or the buffer resized keeping its content (the tail zeroed).
    bool SetSize(size_t n);
    uint8_t GetByte(size_t pos) const { return pos < data_.size() ? data_[pos] : 0; }
    void SetByte(size_t pos, uint8_t v) {
        if (pos < data_.size())
            data_[pos] = v;
    }
    // 0 past the end.
    uint16_t GetWord(size_t offset) const;
    void SetWord(size_t offset, uint16_t v);
    std::span<const uint8_t> GetData() const { return data_; }
    size_t GetSize() const { return data_.size(); }
    // The buffer, now the caller's; the object is left empty.
    std::vector<uint8_t> DetachData();
    uint16_t UnitSize() const { return GetWord(0); }
    uint16_t ControlOffset() const { return GetWord(2); }

  protected:
    std::vector<uint8_t> data_;
};

enum : uint8_t {
    SPU_STATE_NONE = 0,
    SPU_STATE_START = 1,
    SPU_STATE_STOP = 2,
};

// One display control sequence of a parsed unit.
struct TSubPControlHdr {
    uint32_t Offset = 0;  // where it starts in the unit
    uint32_t Date = 0;    // milliseconds
    uint16_t Next = 0;
    uint8_t State = SPU_STATE_NONE;
    uint16_t Colour = 0;
    uint16_t Contrast = 0xFFF0;
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    uint16_t TopOffset = 0;
    uint16_t BottomOffset = 0;
    bool Forced = false;
    bool HasArea = false;
    uint32_t Length = 0;  // bytes, up to and including CMD_END
};

class TSPUH : public TSubPData, public TLoggingObject {
  public:
    TSPUH() = default;

    // Copies a unit and reads its control sequences → unit size, 0 when nothing
    // was parsed (fewer than 4 bytes, or a size word of 0).
    uint32_t Parse(std::span<const uint8_t> data);
    // The parsed sequences as pictures of codes; Start and End in ms.
    void Decode(TSubPImage& image) const;
    // Builds a unit → its size; 0 when the image is refused (a negative time, a
    // rectangle that its pixels do not cover) or the unit would be too large
    // for a DVD (both logged). The unit is then this object's buffer.
    [[nodiscard]] uint32_t Encode(const TSubPImage& image);
    static void FreeImage(TSubPImage& image) { arv::FreeImage(image); }

    void SetPalette(const TDVDPalette* palette) { palette_ = palette; }
    const TDVDPalette* Palette() const { return palette_; }

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    const TSubPControlHdr& GetControl(int i) const { return controls_.at(static_cast<size_t>(i)); }
    int DisplayCount() const;
    bool Forced() const { return forced_; }
    int64_t StartTime() const { return start_us_; }  // microseconds
    void SetStartTime(int64_t us) { start_us_ = us; }
    uint32_t Duration() const { return duration_ms_; }
    // The palette indexes chosen for codes 0..3 by the last Encode.
    const std::array<uint8_t, 4>& ColourIndexes() const { return colour_indexes_; }

  private:
    std::vector<TSubPControlHdr> controls_;
    bool forced_ = false;
    int64_t start_us_ = 0;
    uint32_t duration_ms_ = 0;
    const TDVDPalette* palette_ = nullptr;
    std::array<uint8_t, 4> colour_indexes_{0, 1, 2, 3};
};

}  // namespace arv
