// Run-length coding of subpicture pixel rows.

#include "subtitles/spu_rle.h"

#include <algorithm>

namespace arv {

namespace {

// Writes 4-bit units, the first in the high half of a byte.
class NibbleWriter {
  public:
    // Appends to the caller's vector, which must outlive the writer; bytes already in it are kept,
    // and the first nibble starts a new byte.
    explicit NibbleWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Writes the low `nibbles` nibbles of value, most significant first; for example Put(0x191, 4)
    // writes 0, 1, 9, 1 into two bytes.
    void Put(uint32_t value, int nibbles) {
        for (int i = nibbles - 1; i >= 0; --i) {
            uint8_t n = (value >> (4 * i)) & 0xF;
            // half_ set means the last byte still has its low half free.
            if (half_)
                out_.back() |= n;
            else
                out_.push_back(static_cast<uint8_t>(n << 4));
            half_ = !half_;
        }
    }
    // The next Put starts a new byte; a free low half stays zero, which pads a row to a whole
    // byte.
    void Align() { half_ = false; }

  private:
    std::vector<uint8_t>& out_;
    bool half_ = false;
};

class NibbleReader {
  public:
    explicit NibbleReader(std::span<const uint8_t> data) : data_(data) {}
    // pos_ counts nibbles, so the data holds twice its byte count.
    bool AtEnd() const { return pos_ >= data_.size() * 2; }
    // 0 past the end: the caller checks AtEnd after a code.
    uint32_t Get() {
        // Reading past the end is recorded so that a code cut by the end of the data can be
        // dropped.
        if (AtEnd()) {
            overrun_ = true;
            return 0;
        }
        uint8_t b = data_[pos_ / 2];
        // Even positions take the high half, odd positions the low half.
        uint32_t n = (pos_ & 1) ? (b & 0xF) : (b >> 4);
        ++pos_;
        return n;
    }
    // Rounds up to the next whole byte: 5 becomes 6, 6 stays 6.
    void Align() { pos_ = (pos_ + 1) & ~size_t{1}; }
    bool Overrun() const { return overrun_; }

  private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace

void EncodeLine(std::span<const uint8_t> row, const TSpuCodeMap& map, std::vector<uint8_t>& out) {
    NibbleWriter w(out);
    const size_t width = row.size();
    // Bits written for this row; the checks below keep it, together with the 16-bit end code,
    // within 1440.
    int bits = 0;
    size_t pos = 0;
    // An end code has a run of 0, which the decoder fills to the row's end with its code; with 0
    // the rest becomes background.
    auto end_of_line = [&](uint32_t code) {
        w.Put(code & 3, 4);  // 14 zero bits, then the code
    };
    while (pos < width) {
        // From 1424 on only the 16-bit end code fits.
        if (bits >= 1424) {
            end_of_line(0);
            break;
        }
        // Codes above 3 count as 0, in the run test below too.
        uint8_t c = map[row[pos]];
        if (c > 3)
            c = 0;
        size_t n = 1;
        while (pos + n < width) {
            uint8_t d = map[row[pos + n]];
            if ((d > 3 ? 0 : d) != c)
                break;
            ++n;
        }
        // Runs of 64 to 255 take a 16-bit code; a longer run is cut to 255 and the rest is coded
        // on the next pass, so 300 pixels become 255 and a 12-bit 45.
        if (n >= 64) {
            // A long run that reaches the row's end costs less as an end code of its own colour.
            if (pos + n == width) {
                end_of_line(c);
                break;
            }
            // Each length class stops when its code would leave less than 16 bits for the end
            // code: 1408 + 16 + 16 = 1440.
            if (bits > 1408) {
                end_of_line(0);
                break;
            }
            n = std::min<size_t>(n, 255);
            w.Put(static_cast<uint32_t>(n << 2 | c), 4);
            bits += 16;
        } else if (n >= 16) {
            if (bits > 1412) {
                end_of_line(0);
                break;
            }
            w.Put(static_cast<uint32_t>(n << 2 | c), 3);
            bits += 12;
        } else if (n >= 4) {
            if (bits > 1416) {
                end_of_line(0);
                break;
            }
            w.Put(static_cast<uint32_t>(n << 2 | c), 2);
            bits += 8;
        } else {
            // 1 to 3 pixels: one nibble of 4 or more, which the decoder takes as a whole code.
            if (bits > 1420) {
                end_of_line(0);
                break;
            }
            w.Put(static_cast<uint32_t>(n << 2 | c), 1);
            bits += 4;
        }
        pos += n;
    }
    // Rows end on a byte boundary, matching the reader's Align in DecodeField.
    w.Align();
}

TEncodedRect EncodeRect(const TSubPRect& rect, const TSpuCodeMap& map) {
    TEncodedRect r;
    // At most 180 bytes per row.
    r.Data.reserve(static_cast<size_t>(rect.Height) * kSpuMaxLineBytes + 4);
    // The even rows (top field) come first, then the odd rows; TopLength is where the bottom field
    // starts in Data.
    for (int field = 0; field < 2; ++field) {
        for (size_t y = field; y < rect.Height; y += 2)
            EncodeLine(rect.Pixels.subspan(y * rect.Stride, rect.Width), map, r.Data);
        if (field == 0)
            r.TopLength = r.Data.size();
    }
    r.Data.shrink_to_fit();
    return r;
}

void DecodeField(std::span<const uint8_t> data, std::span<uint8_t> pixels, int width, int height,
                 int stride, int first_row) {
    // Nothing is drawn for a zero or negative width or for a stride shorter than a row.
    if (width <= 0 || stride < width)
        return;
    NibbleReader in(data);
    int x = 0;
    int y = first_row;
    while (y < height && !in.AtEnd()) {
        // A value still below 4, 0x10 or 0x40 means the code is longer; nibbles 0, 1, 9, 1 give
        // 0x191, a run of 100 of code 1.
        uint32_t v = in.Get();
        if (v < 0x4) {
            v = v << 4 | in.Get();
            if (v < 0x10) {
                v = v << 4 | in.Get();
                if (v < 0x40)
                    v = v << 4 | in.Get();
            }
        }
        // A code cut by the end of the data is not drawn.
        if (in.Overrun())
            break;
        int code = static_cast<int>(v & 3);
        int run = static_cast<int>(v >> 2);
        // A run of 0 is the end code; runs past the row's end are cut to it.
        if (run == 0 || run > width - x)
            run = width - x;  // to the end of the row
        size_t at = static_cast<size_t>(y) * stride + x;
        // Stops instead of writing past the pixel buffer.
        if (at + run > pixels.size())
            break;
        std::fill_n(pixels.begin() + static_cast<ptrdiff_t>(at), run, static_cast<uint8_t>(code));
        x += run;
        if (x >= width) {
            x = 0;
            // A field holds every second row.
            y += 2;
            in.Align();
        }
    }
}

}  // namespace arv
