// The video, audio and subpicture attribute block of an IFO.

#include "conversion/dvd/ifo_video_attributes.h"

#include <algorithm>

namespace arv {

namespace {
// Replaces the field of `width` bits at `shift` and keeps every other bit; the value is masked, so
// an oversized value cannot spill into neighbouring fields. Example: byte 0xFF, shift 4, width 2,
// value 1 gives mask 0x30 and result 0xDF.
uint8_t WithBits(uint8_t byte, int shift, int width, int value) {
    const int mask = ((1 << width) - 1) << shift;
    return static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}
}  // namespace

// The block has a fixed length of 278 bytes (eight 8-byte audio records from byte 4, then 32
// six-byte subpicture records from byte 86), and Need covers all of it.
int64_t TIFOVideoAttributes::Measure() {
    Need(0, kBlockSize);
    return kBlockSize;
}

void TIFOVideoAttributes::SetVideoStandard(int standard) {
    SetByte(0, WithBits(GetByte(0), 4, 2, standard));
}
void TIFOVideoAttributes::SetAspectRatio(int ratio) {
    SetByte(0, WithBits(GetByte(0), 2, 2, ratio));
}
void TIFOVideoAttributes::SetCodingMode(int mode) {
    SetByte(0, WithBits(GetByte(0), 6, 2, mode));
}
void TIFOVideoAttributes::SetFilmFlag(bool flag) {
    SetByte(1, WithBits(GetByte(1), 0, 1, flag ? 1 : 0));
}
void TIFOVideoAttributes::SetResolution(int resolution) {
    SetByte(1, WithBits(GetByte(1), 2, 2, resolution));
}

int TIFOVideoAttributes::GetWidth() const {
    // Standards 2 and 3 give width 0, which GetHeight also reports; resolutions 2 and 3 both give
    // 352.
    if (GetVideoStandard() >= 2)
        return 0;
    switch (GetResolution()) {
        case 0:
            return 720;
        case 1:
            return 704;
        default:
            return 352;
    }
}

int TIFOVideoAttributes::GetHeight() const {
    // Resolution 3 halves the height: 480 becomes 240 for standard 0, and 576 becomes 288 for
    // standard 1.
    const bool half = GetResolution() == 3;
    switch (GetVideoStandard()) {
        case 0:
            return half ? 240 : 480;
        case 1:
            return half ? 288 : 576;
        default:
            return 0;
    }
}

uint8_t* TIFOVideoAttributes::GetAudioAttr(int n) const {
    // Checked before Field, so a bad n raises EIfoError; record n starts at 4 + 8n, which puts
    // record 7 at bytes 60 to 67.
    if (n < 0 || n > 7)
        throw EIfoError("Audio stream number out of range");
    return Field(4 + 8 * static_cast<size_t>(n), 8);
}

uint8_t* TIFOVideoAttributes::GetSubpictureAttr(int n) const {
    if (n < 0 || n > 31)
        throw EIfoError("Subpicture stream number out of range");
    return Field(86 + 6 * static_cast<size_t>(n), 6);
}

std::string TIFOVideoAttributes::GetAudioLanguage(int n) const {
    // Bit 2 of the record's first byte marks a language code at record bytes 2 and 3; without that
    // bit the result is empty.
    if (!(GetAudioAttr(n)[0] & 0x04))
        return {};
    return GetLanguageCode(4 + 8 * static_cast<size_t>(n) + 2);
}

std::string TIFOVideoAttributes::GetSubpictureLanguage(int n) const {
    // Unlike the audio case, a record whose low two bits are zero yields a single space, not an
    // empty string.
    if ((GetSubpictureAttr(n)[0] & 0x03) == 0)
        return " ";
    return GetLanguageCode(86 + 6 * static_cast<size_t>(n) + 2);
}

}  // namespace arv
