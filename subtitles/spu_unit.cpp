// Subpicture units in the DVD-Video layout: built, parsed and decoded.

#include "subtitles/spu_unit.h"

#include <algorithm>
#include <array>

#include "subtitles/spu_rle.h"

namespace arv {

namespace {

// Command bytes of a control sequence: SET_COLOR and SET_CONTR take one word, SET_DAREA six bytes,
// SET_DSPXA two words, CHG_COLCON a size word and its data, and CMD_END ends the sequence.
constexpr uint8_t FSTA_DSP = 0x00;
constexpr uint8_t STA_DSP = 0x01;
constexpr uint8_t STP_DSP = 0x02;
constexpr uint8_t SET_COLOR = 0x03;
constexpr uint8_t SET_CONTR = 0x04;
constexpr uint8_t SET_DAREA = 0x05;
constexpr uint8_t SET_DSPXA = 0x06;
constexpr uint8_t CHG_COLCON = 0x07;
constexpr uint8_t CMD_END = 0xFF;

// Tick counts that SubtitleTicksFromMs adds: kTens by whole ten seconds within the minute, kOnes
// by the remaining whole seconds, and a frame table by the frame within the second.
constexpr std::array<uint32_t, 6> kTens = {0, 878, 1757, 2636, 3515, 4394};
constexpr std::array<uint32_t, 10> kOnes = {0, 87, 175, 263, 351, 439, 527, 615, 703, 791};
constexpr std::array<uint32_t, 25> kFrames25 = {0,  3,  7,  10, 14, 17, 21, 24, 28, 31, 35, 38, 42,
                                                45, 49, 52, 56, 59, 63, 66, 70, 73, 77, 80, 84};
constexpr std::array<uint32_t, 30> kFrames30 = {0,  2,  5,  8,  11, 14, 17, 20, 23, 26,
                                                29, 32, 35, 38, 41, 43, 46, 49, 52, 55,
                                                58, 61, 64, 67, 70, 73, 76, 79, 82, 84};

// Shown when a unit is decoded without a title palette.
constexpr std::array<TSttColor, 16> kFallbackPalette = {
    0xFFBFBFBF, 0xFFFFFFFF, 0xFF000000, 0xFF7F0000, 0xFF007F00, 0xFF7F7F00, 0xFF00007F, 0xFF7F007F,
    0xFF007F7F, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0x00000000};

// Decode clamps each display area into this picture.
constexpr int kMaxWidth = 720;
constexpr int kMaxHeight = 576;

}  // namespace

uint32_t SubtitleTicksFromMs(int64_t ms, bool pal) {
    if (ms <= 0)
        return 0;
    // Each whole minute adds 5273 ticks. For 61500 ms in PAL: m = 1, r = 1500, f = 500, giving
    // 5273 + 0 + 87 + kFrames25[12] (42), that is 5402 ticks.
    int64_t m = ms / 60000;
    int64_t r = ms % 60000;
    // Equal to r % 1000; at 30 frames f * 30 / 1001 is at most 29, the last index.
    int64_t f = ms % 1000;
    int64_t ticks = m * 5273 + kTens[static_cast<size_t>(r / 10000)] +
                    kOnes[static_cast<size_t>((r % 10000) / 1000)] +
                    (pal ? kFrames25[static_cast<size_t>(f / 40)]
                         : kFrames30[static_cast<size_t>(f * 30 / 1001)]);
    // Capped to 32 bits.
    return static_cast<uint32_t>(std::min<int64_t>(ticks, UINT32_MAX));
}

// ---- TSubPData ----

bool TSubPData::SetSize(size_t n) {
    // Growing fills with zeros; it never fails.
    data_.resize(n, 0);
    return true;
}

uint16_t TSubPData::GetWord(size_t offset) const {
    // Both bytes must lie inside the buffer, else 0.
    if (offset + 1 >= data_.size())
        return 0;
    return static_cast<uint16_t>(data_[offset] << 8 | data_[offset + 1]);
}

void TSubPData::SetWord(size_t offset, uint16_t v) {
    // A word that does not fit is not written.
    if (offset + 1 < data_.size()) {
        data_[offset] = static_cast<uint8_t>(v >> 8);
        data_[offset + 1] = static_cast<uint8_t>(v);
    }
}

std::vector<uint8_t> TSubPData::DetachData() {
    std::vector<uint8_t> out = std::move(data_);
    // clear leaves the moved-from vector in a known empty state.
    data_.clear();
    return out;
}

// ---- TSPUH ----

int TSPUH::DisplayCount() const {
    // Counts the sequences that set field offsets, the ones Decode turns into rectangles.
    return static_cast<int>(
        std::count_if(controls_.begin(), controls_.end(), [](const auto& c) { return c.HasArea; }));
}

uint32_t TSPUH::Parse(std::span<const uint8_t> data) {
    // Earlier results are dropped even when nothing gets parsed.
    controls_.clear();
    forced_ = false;
    if (data.size() < 4)
        return 0;
    const uint32_t size = static_cast<uint32_t>(data[0] << 8 | data[1]);
    if (size == 0)
        return 0;
    std::vector<uint8_t> unit(size, 0);  // data may be this object's own buffer
    // When data is shorter than its size word, the unit is zero-padded to that size.
    std::copy_n(data.begin(), std::min<size_t>(size, data.size()), unit.begin());
    data_ = std::move(unit);

    uint32_t off = ControlOffset();
    // At least six bytes must remain for a 4-byte header and a command; size > 5 keeps size - 5
    // from wrapping.
    while (size > 5 && off < size - 5) {
        TSubPControlHdr c;
        c.Offset = off;
        // Ticks to ms: 5402 ticks give 5402 * 1024 / 90 = 61462 ms.
        c.Date = static_cast<uint32_t>(GetWord(off)) * 1024 / 90;
        c.Next = GetWord(off + 2);
        // A sequence ends at the next one, or at the unit's end when it points
        // at itself (or anywhere outside what follows it).
        uint32_t end = (c.Next > off && c.Next <= size) ? c.Next : size;
        uint32_t pos = off + 4;
        bool done = false;
        while (!done && pos < end) {
            uint8_t cmd = data_[pos];
            // True when the n argument bytes after the command lie inside the sequence; a
            // truncated command ends it.
            auto has = [&](uint32_t n) { return pos + 1 + n <= end; };
            switch (cmd) {
                case FSTA_DSP:
                    c.Forced = true;
                    // One forced sequence makes the whole unit forced.
                    forced_ = true;
                    c.State = SPU_STATE_START;
                    pos += 1;
                    break;
                case STA_DSP:
                    c.State = SPU_STATE_START;
                    pos += 1;
                    break;
                case STP_DSP:
                    c.State = SPU_STATE_STOP;
                    // The unit's duration is the date of the last stop sequence read.
                    duration_ms_ = c.Date;
                    pos += 1;
                    break;
                case SET_COLOR:
                case SET_CONTR:
                    if (!has(2)) {
                        done = true;
                        break;
                    }
                    (cmd == SET_COLOR ? c.Colour : c.Contrast) = GetWord(pos + 1);
                    pos += 3;
                    break;
                case SET_DAREA: {
                    if (!has(6)) {
                        done = true;
                        break;
                    }
                    const uint8_t* b = &data_[pos + 1];
                    // Two 12-bit values in three bytes: 0x01 0x23 0x45 give 18 and 837.
                    c.X1 = b[0] * 16 + b[1] / 16;
                    c.X2 = (b[1] % 16) * 256 + b[2];
                    c.Y1 = b[3] * 16 + b[4] / 16;
                    c.Y2 = (b[4] % 16) * 256 + b[5];
                    pos += 7;
                    break;
                }
                case SET_DSPXA:
                    if (!has(4)) {
                        done = true;
                        break;
                    }
                    c.TopOffset = GetWord(pos + 1);
                    c.BottomOffset = GetWord(pos + 3);
                    c.HasArea = true;
                    pos += 5;
                    break;
                case CHG_COLCON: {
                    // Skipped by its own size word, which counts itself.
                    uint32_t skip = has(2) ? std::max<uint32_t>(GetWord(pos + 1), 2) : end;
                    pos = std::min<uint32_t>(pos + 1 + skip, end);
                    break;
                }
                case CMD_END:
                    pos += 1;
                    done = true;
                    break;
                default:
                    pos += 1;
                    break;
            }
        }
        // At least 4, so that off always advances; sequences are read back to back, and c.Next
        // only bounds this one.
        c.Length = std::max<uint32_t>(pos - off, 4);
        controls_.push_back(c);
        off += c.Length;
    }
    // The size word, even when data held fewer bytes.
    return size;
}

void TSPUH::Decode(TSubPImage& image) const {
    // The image is rebuilt from scratch on each call.
    FreeImage(image);
    image.Start = start_us_ / 1000;
    // End equals Start when no stop sequence was parsed.
    image.End = image.Start + duration_ms_;
    image.Forced = forced_;
    const uint32_t size = static_cast<uint32_t>(data_.size());
    const uint32_t control = ControlOffset();
    for (const auto& c : controls_) {
        if (!c.HasArea)
            continue;
        TSubPRect r;
        // An X2 below X1 gives a width of 1, and likewise for the height.
        r.X = static_cast<uint16_t>(std::clamp(c.X1, 0, kMaxWidth - 1));
        r.Y = static_cast<uint16_t>(std::clamp(c.Y1, 0, kMaxHeight - 1));
        r.Width = static_cast<uint16_t>(std::clamp(c.X2 - c.X1 + 1, 1, kMaxWidth));
        r.Height = static_cast<uint16_t>(std::clamp(c.Y2 - c.Y1 + 1, 1, kMaxHeight));
        r.ColourMode = SPCM_PALETTE;
        r.Colours.resize(16);
        for (int i = 0; i < 16; ++i)
            r.Colours[static_cast<size_t>(i)] =
                palette_ ? palette_->GetColor(i) : kFallbackPalette[static_cast<size_t>(i)];
        // Rows are rounded up to 16 bytes: a width of 100 gets a stride of 112.
        r.Stride = (r.Width + 15u) & ~15u;
        // One row more than Height, all code 0.
        std::vector<uint8_t> pixels(static_cast<size_t>(r.Height + 1) * r.Stride, 0);
        // Each field runs from its offset to the start of the next part of the
        // unit, never past the unit's end.
        auto field = [&](uint32_t from, uint32_t to) {
            to = std::min(to, size);
            if (from >= to)
                return std::span<const uint8_t>();
            return std::span<const uint8_t>(data_).subspan(from, to - from);
        };
        // The top field ends at the bottom field when that follows it, else at the control
        // sequences; the bottom field ends at the control sequences when they follow it, else at
        // the unit's end.
        uint32_t top_end = c.BottomOffset > c.TopOffset ? c.BottomOffset : control;
        uint32_t bottom_end = control > c.BottomOffset ? control : size;
        // The top field fills the even rows, the bottom field the odd ones.
        DecodeField(field(c.TopOffset, top_end), pixels, r.Width, r.Height,
                    static_cast<int>(r.Stride), 0);
        DecodeField(field(c.BottomOffset, bottom_end), pixels, r.Width, r.Height,
                    static_cast<int>(r.Stride), 1);
        r.OwnPixels(std::move(pixels));
        image.Rects.push_back(std::move(r));
    }
}

uint32_t TSPUH::Encode(const TSubPImage& image) {
    if (image.Start < 0 || image.End < image.Start) {
        LogFmt(EVT_ERROR, "Subpicture with invalid times skipped (start %d ms, end %d ms)",
               {image.Start, image.End});
        return 0;
    }
    for (const auto& r : image.Rects) {
        if (r.Width == 0 || r.Height == 0 || !r.PixelsCover()) {
            LogFmt(EVT_ERROR, "Subpicture at %d ms has a rectangle without pixels; skipped",
                   {image.Start});
            return 0;
        }
    }
    const int64_t duration = image.End - image.Start;

    std::vector<TEncodedRect> coded;
    uint16_t colour_word = 0;
    uint16_t contrast_word = 0;
    for (size_t i = 0; i < image.Rects.size(); ++i) {
        const auto& r = image.Rects[i];
        // Codes 0 to 3 stay as they are; every other pixel byte maps to 0.
        TSpuCodeMap map{};
        for (uint8_t j = 0; j < 4; ++j)
            map[j] = j;
        // Only the first rectangle sets the colours and contrast; all rectangles share one
        // SET_COLOR and one SET_CONTR.
        if (i == 0) {
            bool from_style = r.ColourMode == SPCM_STYLE;
            std::array<uint8_t, 4> idx{0, 1, 2, 3};
            if (from_style) {
                uint16_t contrast = 0;
                for (size_t j = 0; j < 4; ++j) {
                    TSttColor c = j < r.Colours.size() ? r.Colours[j] : 0;
                    idx[j] = static_cast<uint8_t>(palette_ ? palette_->FindNearest(c) : 0);
                    // Nibble j holds code j's opacity / 16, so 255 gives 15.
                    contrast |= static_cast<uint16_t>((SttOpacity(c) / 16) << (4 * j));
                }
                contrast_word = contrast;
                colour_word = 0;
                // Nibble j holds code j's palette index: indexes 3, 1, 2, 0 give 0x0213.
                for (size_t j = 0; j < 4; ++j)
                    colour_word |= static_cast<uint16_t>((idx[j] & 0xF) << (4 * j));
            } else if (!controls_.empty()) {
                // Re-encoding: keep the parsed unit's colours.
                colour_word = controls_.front().Colour;
                contrast_word = controls_.front().Contrast;
                for (size_t j = 0; j < 4; ++j)
                    idx[j] = static_cast<uint8_t>((colour_word >> (4 * j)) & 0xF);
            } else {
                // Code j shows palette entry j.
                colour_word = 0x3210;
                contrast_word = 0xFFF0;  // background transparent, the rest opaque
            }
            colour_indexes_ = idx;
        }
        coded.push_back(EncodeRect(r, map));
    }

    size_t data_len = 0;
    for (const auto& c : coded)
        data_len += c.Data.size();
    const size_t n = image.Rects.size();
    // 4 header bytes, the fields, a first sequence of 12 bytes plus 12 per rectangle (SET_DAREA 7,
    // SET_DSPXA 5), and a 6-byte stop sequence when the image has a duration; one rectangle with
    // 1000 bytes of fields gives 1034.
    size_t size = 4 + data_len + 12 + 12 * n + (duration > 0 ? 6 : 0);
    // Padded to an even size; the pad byte is set to 0xFF at the end.
    if (size & 1)
        ++size;
    if (size > kSpuMaxUnitSize) {
        LogFmt(EVT_ERROR,
               "Subpicture at %d ms needs %d bytes, more than a DVD allows (%d); skipped",
               {image.Start, static_cast<int64_t>(size), kSpuMaxUnitSize});
        return 0;
    }

    // The times change only once the unit is accepted.
    start_us_ = image.Start * 1000;
    duration_ms_ = static_cast<uint32_t>(std::min<int64_t>(duration, UINT32_MAX));
    data_.assign(size, 0);
    // d is where the first control sequence starts, s where the stop sequence starts.
    const uint32_t d = static_cast<uint32_t>(4 + data_len);
    const uint32_t s = static_cast<uint32_t>(d + 12 + 12 * n);
    SetWord(0, static_cast<uint16_t>(size));
    SetWord(2, static_cast<uint16_t>(d));

    std::vector<std::pair<uint16_t, uint16_t>> offsets;
    size_t at = 4;
    for (const auto& c : coded) {
        std::copy(c.Data.begin(), c.Data.end(), data_.begin() + static_cast<ptrdiff_t>(at));
        // Each rectangle's top field starts at its data, its bottom field TopLength bytes in.
        offsets.emplace_back(static_cast<uint16_t>(at), static_cast<uint16_t>(at + c.TopLength));
        at += c.Data.size();
    }

    size_t p = d;
    SetWord(p, 0);
    // Without a stop sequence the first one points at itself, which Parse reads as the last.
    SetWord(p + 2, static_cast<uint16_t>(duration > 0 ? s : d));
    p += 4;
    data_[p++] = image.Forced ? FSTA_DSP : STA_DSP;
    data_[p++] = SET_COLOR;
    SetWord(p, colour_word);
    p += 2;
    data_[p++] = SET_CONTR;
    SetWord(p, contrast_word);
    p += 2;
    for (size_t i = 0; i < n; ++i) {
        const auto& r = image.Rects[i];
        // 12-bit coordinates with an inclusive end, packed the way Parse unpacks them: X 18 and
        // width 820 give 0x01 0x23 0x45.
        uint32_t x1 = r.X & 0xFFF, x2 = (r.X + r.Width - 1u) & 0xFFF;
        uint32_t y1 = r.Y & 0xFFF, y2 = (r.Y + r.Height - 1u) & 0xFFF;
        data_[p++] = SET_DAREA;
        data_[p++] = static_cast<uint8_t>(x1 >> 4);
        data_[p++] = static_cast<uint8_t>((x1 & 0xF) << 4 | x2 >> 8);
        data_[p++] = static_cast<uint8_t>(x2);
        data_[p++] = static_cast<uint8_t>(y1 >> 4);
        data_[p++] = static_cast<uint8_t>((y1 & 0xF) << 4 | y2 >> 8);
        data_[p++] = static_cast<uint8_t>(y2);
        data_[p++] = SET_DSPXA;
        SetWord(p, offsets[i].first);
        SetWord(p + 2, offsets[i].second);
        p += 4;
    }
    data_[p++] = CMD_END;
    if (duration > 0) {
        // At least 3 ticks in PAL or 2 otherwise, and at most 0xFFFF.
        uint32_t ticks = std::max(SubtitleTicksFromMs(duration, image.PAL), image.PAL ? 3u : 2u);
        SetWord(p, static_cast<uint16_t>(std::min<uint32_t>(ticks, 0xFFFF)));
        // The stop sequence points at itself, ending the chain.
        SetWord(p + 2, static_cast<uint16_t>(s));
        p += 4;
        data_[p++] = STP_DSP;
        data_[p++] = CMD_END;
    }
    // Only the pad byte remains after the commands, and only when the size was rounded up.
    if (p < size)
        data_[p] = 0xFF;
    return static_cast<uint32_t>(size);
}

}  // namespace arv
