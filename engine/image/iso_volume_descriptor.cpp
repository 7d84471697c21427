// One ISO 9660 volume descriptor sector, primary or Joliet.

#include "engine/image/iso_volume_descriptor.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/utf16.h"

namespace arv::image {

namespace {

// The d-characters: space, full stop, semicolon, underscore, digits and upper-case letters.
bool IsDChar(unsigned char c) {
    return c == ' ' || c == '.' || c == ';' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'A' && c <= 'Z');
}

bool IsAChar(unsigned char c) {
    return IsDChar(c) || std::strchr("!\"%&'()*+,-/:<=>?@", c) != nullptr;
}

// The third escape byte for each Joliet level, indexed by level minus one; SetJolietLevel writes
// it and GetJolietLevel looks it up.
constexpr uint8_t kJolietEscape[] = {0x40, 0x43, 0x45};

}  // namespace

// Gives one output byte per character: ASCII is copied, each multi-byte lead byte becomes '_' and
// continuation bytes are dropped, so "é1" (C3 A9 31) gives "_1".
std::string ToIso8Bit(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) != 0x80) {  // the lead byte of a multi-byte character
            out += '_';
        }
    }
    return out;
}

// The text is cut or space-padded to exactly length bytes before the check, so the result always
// has length bytes; with length 4 and d-characters, "ab-c9" gives "AB C".
std::string IsoCharacterRule(std::string_view text, size_t length, bool dChars) {
    std::string out(text.substr(0, length));
    out.resize(length, ' ');
    for (char& ch : out) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        ch = static_cast<char>((dChars ? IsDChar(c) : IsAChar(c)) ? c : ' ');
    }
    return out;
}

// Starts as a primary descriptor. The offset is kept in 15-minute units, clamped to -48..52: a
// bias of -60 gives 4.
TIsoVD::TIsoVD(int biasMinutes) {
    SetType(1);
    SetVersion(1);
    gmt_offset_ = static_cast<int8_t>(std::clamp(-biasMinutes / 15, -48, 52));
}

void TIsoVD::SetType(uint8_t type) {
    data_[0] = type;
    std::memcpy(&data_[1], "CD001", 5);
}

// All 32 escape bytes are cleared first, so a level outside 1..3 leaves the descriptor non-Joliet.
void TIsoVD::SetJolietLevel(int level) {
    std::fill_n(&data_[88], 32, 0);
    if (level >= 1 && level <= 3) {
        data_[88] = 0x25;
        data_[89] = 0x2F;
        data_[90] = kJolietEscape[level - 1];
    }
}

int TIsoVD::GetJolietLevel() const {
    if (data_[88] != 0x25 || data_[89] != 0x2F)
        return 0;
    for (int level = 1; level <= 3; ++level)
        if (data_[90] == kJolietEscape[level - 1])
            return level;
    return 0;
}

// Turning Joliet on keeps a level already set; only a descriptor without one gets level 3.
void TIsoVD::SetJoliet(bool on) {
    if (!on)
        SetJolietLevel(0);
    else if (GetJolietLevel() == 0)
        SetJolietLevel(3);
}

// IsJoliet picks the encoding, so the level must be set before any text. A Joliet field holds
// length / 2 big-endian UTF-16 units, space-padded; there only the a-character rule is applied,
// and d-character fields are just cut, keeping their case.
void TIsoVD::SetText(size_t offset, size_t length, std::string_view text, Check check) {
    uint8_t* p = &data_[offset];
    if (IsJoliet()) {
        size_t chars = length / 2;
        std::u16string wide;
        if (check == Check::AChars)
            wide = Utf8ToUtf16(IsoCharacterRule(ToIso8Bit(text), chars, false));
        else
            wide = std::u16string(Utf16Prefix(Utf8ToUtf16(text), chars));
        wide.resize(chars, u' ');
        PutUtf16BE(p, wide);
        return;
    }
    // Primary fields are 8-bit; with no check the text is only cut or padded.
    std::string narrow = ToIso8Bit(text);
    if (check == Check::None) {
        narrow.resize(length, ' ');
    } else {
        narrow = IsoCharacterRule(narrow, length, check == Check::DChars);
    }
    std::memcpy(p, narrow.data(), length);
}

// Nothing is trimmed: padding spaces come back, text ends only at a zero, and a field starting
// with a zero reads as empty.
std::string TIsoVD::GetText(size_t offset, size_t length) const {
    const uint8_t* p = &data_[offset];
    if (IsJoliet()) {
        if (p[0] == 0 && p[1] == 0)
            return {};
        std::u16string wide = GetUtf16BE(p, length / 2);
        wide = wide.substr(0, wide.find(u'\0'));
        return Utf16ToUtf8(wide);
    }
    if (p[0] == 0)
        return {};
    std::string out(reinterpret_cast<const char*>(p), length);
    return out.substr(0, out.find('\0'));
}

void TIsoVD::SetVolumeSpaceSize(uint32_t sectors) {
    PutBoth32(&data_[80], sectors);
}
void TIsoVD::SetVolumeSetSize(uint16_t n) {
    PutBoth16(&data_[120], n);
}
void TIsoVD::SetVolumeSequenceNumber(uint16_t n) {
    PutBoth16(&data_[124], n);
}
void TIsoVD::SetLogicalBlockSize(uint16_t n) {
    PutBoth16(&data_[128], n);
}
void TIsoVD::SetPathTableSize(uint32_t bytes) {
    PutBoth32(&data_[132], bytes);
}
uint32_t TIsoVD::GetPathTableSize() const {
    return GetLE32(&data_[132]);
}
void TIsoVD::SetLPathTable(uint32_t sector) {
    PutLE32(&data_[140], sector);
}
void TIsoVD::SetMPathTable(uint32_t sector) {
    PutBE32(&data_[148], sector);
}

// Writes sixteen digits, with the hundredths always 00, then the offset byte; a zero time, or one
// ToWallTime cannot convert, gives sixteen '0' digits and offset 0.
void TIsoVD::SetDate(size_t offset, TUnixTime t) {
    char text[17];
    auto wall = t != 0 ? ToWallTime(t, gmt_offset_ * 15) : std::nullopt;
    if (!wall) {
        std::memset(text, '0', 16);
        std::memcpy(&data_[offset], text, 16);
        data_[offset + 16] = 0;
        return;
    }
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", std::clamp(wall->year, 0, 9999),
                  wall->month, wall->day, wall->hour, wall->minute, wall->second);
    std::memcpy(&data_[offset], text, 16);
    data_[offset + 16] = static_cast<uint8_t>(gmt_offset_);
}

// A non-digit makes its part -1, and a date whose year, month and day are all zero or unreadable
// reads as 0. A date that converts also replaces gmt_offset_, so later SetDate calls reuse the
// offset that was read.
TUnixTime TIsoVD::GetDate(size_t offset) {
    const uint8_t* p = &data_[offset];
    auto number = [p](int from, int digits) {
        int v = 0;
        for (int k = 0; k < digits; ++k) {
            uint8_t c = p[from + k];
            if (c < '0' || c > '9')
                return -1;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    TWallTime w{number(0, 4), number(4, 2),  number(6, 2),
                number(8, 2), number(10, 2), number(12, 2)};
    if (w.year <= 0 && w.month <= 0 && w.day <= 0)
        return 0;
    auto offsetUnits = static_cast<int8_t>(p[16]);
    auto t = FromWallTime(w, offsetUnits * 15);
    if (!t)
        return 0;
    gmt_offset_ = offsetUnits;
    return *t;
}

}  // namespace arv::image
