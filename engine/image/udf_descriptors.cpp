// UDF 1.02 descriptors of the bridge file system.

#include "engine/image/udf_descriptors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/utf16.h"
#include "engine/image/sectors.h"

namespace arv::image::udf {

namespace {

// A lookup table for a most-significant-bit-first 16-bit CRC with polynomial 0x1021, built at
// compile time; entry n is n placed in the high byte and run through eight shift steps.
constexpr auto kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n << 8;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        table[n] = static_cast<uint16_t>(c);
    }
    return table;
}();

// A flag byte, then at most 23 identifier bytes, then the suffix bytes from offset 24; a longer
// identifier is cut.
void PutEntityId(uint8_t* p, uint8_t flags, std::string_view id,
                 std::initializer_list<uint8_t> suffix) {
    p[0] = flags;
    std::memcpy(p + 1, id.data(), std::min<size_t>(id.size(), 23));
    std::copy(suffix.begin(), suffix.end(), p + 24);
}

void PutImplementationId(uint8_t* p) {
    PutEntityId(p, 0, "*Arv Software", {0, 0, 1});
}
void PutDomainId(uint8_t* p) {
    PutEntityId(p, 0, "*OSTA UDF Compliant", {0x02, 0x01, 0x03});
}

// Character set type 0, followed by its 23-byte name.
void PutCharSet(uint8_t* p) {
    p[0] = 0;
    std::memcpy(p + 1, "OSTA Compressed Unicode", 23);
}

// An implementation use extended attribute: header checksum, then the use bytes (zeros).
void PutImplementationAttribute(uint8_t* p, std::string_view id, uint32_t length,
                                uint32_t useLength) {
    // The checksum is the 16-bit wrapping sum of the attribute's first length bytes, taken before
    // offset 48 is written.
    PutLE32(p, 2048);
    p[4] = 1;
    PutLE32(p + 8, length);
    PutLE32(p + 12, useLength);
    PutEntityId(p + 16, 0, id, {0x02, 0x01});
    uint16_t sum = 0;
    for (uint32_t k = 0; k < length; ++k)
        sum = static_cast<uint16_t>(sum + p[k]);
    PutLE16(p + 48, sum);
}

// Any UTF-16 unit above 0xFF needs 16-bit compression; otherwise every unit fits in one byte.
bool Needs16(std::u16string_view wide) {
    return std::any_of(wide.begin(), wide.end(), [](char16_t c) { return c > 0xFF; });
}

}  // namespace

uint16_t Crc(std::span<const uint8_t> data) {
    uint16_t crc = 0;
    for (uint8_t b : data)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

// The descriptor body must be filled before this call. The CRC covers bytes 16 up to length, and
// the checksum at byte 4, the sum of the other 15 tag bytes, comes last because it covers the CRC
// and the location. A length of 16 or less gives a CRC length of 0.
void MakeTag(std::span<uint8_t> d, uint16_t id, uint32_t location, uint32_t length) {
    PutLE16(&d[0], id);
    PutLE16(&d[2], 2);
    d[5] = 0;
    PutLE16(&d[6], 0);
    uint32_t crcLength = length > 16 ? length - 16 : 0;
    PutLE16(&d[8], Crc(d.subspan(16, crcLength)));
    PutLE16(&d[10], static_cast<uint16_t>(crcLength));
    PutLE32(&d[12], location);
    uint8_t sum = 0;
    for (int k = 0; k < 16; ++k)
        if (k != 4)
            sum = static_cast<uint8_t>(sum + d[k]);
    d[4] = sum;
}

// Checks the identifier, checksum and CRC; the CRC length comes from the tag and must lie within
// the span.
bool CheckTag(std::span<const uint8_t> d, uint16_t id) {
    if (d.size() < 16 || GetLE16(&d[0]) != id)
        return false;
    uint8_t sum = 0;
    for (int k = 0; k < 16; ++k)
        if (k != 4)
            sum = static_cast<uint8_t>(sum + d[k]);
    if (sum != d[4])
        return false;
    size_t crcLength = GetLE16(&d[10]);
    return 16 + crcLength <= d.size() && Crc(d.subspan(16, crcLength)) == GetLE16(&d[8]);
}

// A zero time leaves all 12 bytes zero. The first word is type 1 with a 12-bit two's-complement
// offset, so -60 minutes gives 0x1FC4. If the time cannot be converted only that word is written;
// the bytes after the seconds stay zero.
void PutTimestamp(uint8_t* p, TUnixTime t, int offsetMinutes) {
    std::memset(p, 0, 12);
    if (t == 0)
        return;
    PutLE16(p, static_cast<uint16_t>(0x1000 | (offsetMinutes & 0x0FFF)));
    auto w = ToWallTime(t, offsetMinutes);
    if (!w)
        return;
    PutLE16(p + 2, static_cast<uint16_t>(std::clamp(w->year, 1, 9999)));
    p[4] = static_cast<uint8_t>(w->month);
    p[5] = static_cast<uint8_t>(w->day);
    p[6] = static_cast<uint8_t>(w->hour);
    p[7] = static_cast<uint8_t>(w->minute);
    p[8] = static_cast<uint8_t>(w->second);
}

TUnixTime GetTimestamp(const uint8_t* p) {
    uint16_t typeZone = GetLE16(p);
    int offset = typeZone & 0x0FFF;
    // Sign-extends the 12-bit offset; -2047, or a type other than 1, reads as UTC.
    if (offset & 0x800)
        offset -= 0x1000;
    if (offset == -2047 || (typeZone >> 12) != 1)
        offset = 0;
    TWallTime w{GetLE16(p + 2), p[4], p[5], p[6], p[7], p[8]};
    if (w.year == 0 && w.month == 0 && w.day == 0)
        return 0;
    return FromWallTime(w, offset).value_or(0);
}

// maxBytes counts the compression byte; the result is the number of bytes used, 0 for empty text
// or for maxBytes under 2. With maxBytes 31, a 16-bit identifier keeps 15 units and an 8-bit one
// 30.
size_t PutIdentifier(uint8_t* p, std::string_view text, size_t maxBytes, bool force16) {
    std::u16string wide = Utf8ToUtf16(text);
    if (wide.empty() || maxBytes < 2)
        return 0;
    bool wide16 = force16 || Needs16(wide);
    size_t maxChars = wide16 ? (maxBytes - 1) / 2 : maxBytes - 1;
    if (wide.size() > maxChars) {
        // Shorten before the extension so that it survives, never inside a surrogate pair.
        size_t dot = wide.rfind(u'.');
        // The tail includes the dot: with maxChars 10, "abcdefghij.txt" has tail 4 and becomes
        // "abcdef.txt". A tail as long as maxChars is not kept.
        size_t tail = dot == std::u16string::npos ? 0 : wide.size() - dot;
        if (dot != std::u16string::npos && tail < maxChars)
            wide = std::u16string(Utf16Prefix(wide, maxChars - tail)) + wide.substr(dot);
        else
            wide = std::u16string(Utf16Prefix(wide, maxChars));
    }
    p[0] = wide16 ? 16 : 8;
    if (wide16) {
        PutUtf16BE(p + 1, wide);
        return 1 + 2 * wide.size();
    }
    // Every unit is at most 0xFF here, so its low byte is the character.
    for (size_t k = 0; k < wide.size(); ++k)
        p[1 + k] = static_cast<uint8_t>(wide[k]);
    return 1 + wide.size();
}

// The last byte of the field holds the number of bytes used; the identifier gets the rest,
// zero-padded.
void MakeDString(uint8_t* field, std::string_view text, size_t size, bool force16) {
    std::memset(field, 0, size);
    size_t used = PutIdentifier(field, text, size - 1, force16);
    field[size - 1] = static_cast<uint8_t>(used);
}

// length includes the compression byte; a compression id other than 8 or 16 gives an empty string,
// and an odd trailing byte of a 16-bit string is ignored.
std::string DecodeDString(const uint8_t* p, size_t length) {
    if (length < 2)
        return {};
    std::u16string wide;
    if (p[0] == 16) {
        wide = GetUtf16BE(p + 1, (length - 1) / 2);
    } else if (p[0] == 8) {
        for (size_t k = 1; k < length; ++k)
            wide += static_cast<char16_t>(p[k]);
    }
    return Utf16ToUtf8(wide);
}

// The bytes PutIdentifier would use before any shortening, capped at 1023.
size_t DStringLength(std::string_view text, bool force16) {
    std::u16string wide = Utf8ToUtf16(text);
    if (wide.empty())
        return 0;
    size_t n = (force16 || Needs16(wide)) ? wide.size() * 2 + 1 : wide.size() + 1;
    return std::min<size_t>(n, 1023);
}

// Packs the wall time as DOS date and time bits and writes them as 8 upper-case hex digits;
// seconds are halved and years count from 1980, clamped to 0..127. 1980-01-01 00:00:00, which is
// also the fallback when conversion fails, gives "00210000".
std::string VolumeSetPrefix(TUnixTime t, int offsetMinutes) {
    auto w = ToWallTime(t, offsetMinutes).value_or(TWallTime{1980, 1, 1});
    uint32_t dos = (static_cast<uint32_t>(std::clamp(w.year - 1980, 0, 127)) << 25) |
                   (static_cast<uint32_t>(w.month) << 21) | (static_cast<uint32_t>(w.day) << 16) |
                   (static_cast<uint32_t>(w.hour) << 11) | (static_cast<uint32_t>(w.minute) << 5) |
                   static_cast<uint32_t>(w.second / 2);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", dos);
    return text;
}

void MakePrimaryVD(std::span<uint8_t> b, uint32_t location, const TVolumeInfo& info) {
    MakeDString(&b[24], info.label, 32, info.force16);
    PutLE16(&b[56], 1);
    PutLE16(&b[58], 1);
    PutLE16(&b[60], 2);
    PutLE16(&b[62], 2);
    PutLE32(&b[64], 1);
    PutLE32(&b[68], 1);
    MakeDString(&b[72], info.volumeSetId, 128, info.force16);
    PutCharSet(&b[200]);
    PutCharSet(&b[264]);
    PutTimestamp(&b[376], info.recorded, info.offsetMinutes);
    PutImplementationId(&b[388]);
    MakeTag(b, kTagPrimaryVD, location, 512);
}

void MakeImplUseVD(std::span<uint8_t> b, uint32_t location, const TVolumeInfo& info) {
    PutLE32(&b[16], 1);
    PutEntityId(&b[20], 0, "*UDF LV Info", {0x02, 0x01});
    PutCharSet(&b[52]);
    MakeDString(&b[116], info.label, 128, info.force16);
    PutImplementationId(&b[352]);
    MakeTag(b, kTagImplUseVD, location, 512);
}

void MakePartitionVD(std::span<uint8_t> b, uint32_t location, uint32_t start, uint32_t length) {
    PutLE32(&b[16], 2);
    PutLE16(&b[20], 1);
    PutLE16(&b[22], 0);
    PutEntityId(&b[24], 2, "+NSR02", {});
    PutLE32(&b[184], 1);
    PutLE32(&b[188], start);
    PutLE32(&b[192], length);
    PutImplementationId(&b[196]);
    MakeTag(b, kTagPartitionVD, location, 512);
}

void MakeLogicalVD(std::span<uint8_t> b, uint32_t location, const TVolumeInfo& info,
                   uint32_t fileSetLocation, bool fileSetTerminator, uint32_t integrityLocation) {
    PutLE32(&b[16], 3);
    PutCharSet(&b[20]);
    MakeDString(&b[84], info.label, 128, info.force16);
    PutLE32(&b[212], 2048);
    PutDomainId(&b[216]);
    // The file set extent is one sector, or two when a terminator follows it.
    PutLE32(&b[248], 2048 * (fileSetTerminator ? 2 : 1));
    PutLE32(&b[252], fileSetLocation);
    PutLE16(&b[256], 0);
    // One partition map of 6 bytes, so the tag covers 440 + 6 = 446 bytes.
    PutLE32(&b[264], 6);
    PutLE32(&b[268], 1);
    PutImplementationId(&b[272]);
    // The integrity sequence extent is 4096 bytes, two sectors.
    PutLE32(&b[432], 4096);
    PutLE32(&b[436], integrityLocation);
    b[440] = 1;
    b[441] = 6;
    PutLE16(&b[442], 1);
    PutLE16(&b[444], 0);
    MakeTag(b, kTagLogicalVD, location, 446);
}

void MakeUnallocatedSpaceVD(std::span<uint8_t> b, uint32_t location) {
    PutLE32(&b[16], 4);
    PutLE32(&b[20], 0);
    MakeTag(b, kTagUnallocatedSpaceVD, location, 24);
}

void MakeTerminator(std::span<uint8_t> b, uint32_t location) {
    MakeTag(b, kTagTerminator, location, 512);
}

void MakeAnchor(std::span<uint8_t> b, uint32_t location, uint32_t mainSequence,
                uint32_t reserveSequence) {
    // The main and reserve sequences are each 32768 bytes, 16 sectors.
    PutLE32(&b[16], 32768);
    PutLE32(&b[20], mainSequence);
    PutLE32(&b[24], 32768);
    PutLE32(&b[28], reserveSequence);
    MakeTag(b, kTagAnchor, location, 512);
}

void MakeIntegrity(std::span<uint8_t> b, uint32_t location, const TVolumeInfo& info,
                   uint32_t partitionSize, uint64_t nextUniqueId, uint32_t files,
                   uint32_t directories) {
    PutTimestamp(&b[16], info.recorded, info.offsetMinutes);
    PutLE32(&b[28], 1);
    PutLE64(&b[40], nextUniqueId);
    PutLE32(&b[72], 1);
    // 46 implementation-use bytes: the 32-byte entity id, the file and folder counts and three
    // 2-byte fields, so the tag covers 88 + 46 = 134 bytes.
    PutLE32(&b[76], 46);
    PutLE32(&b[80], 0);
    PutLE32(&b[84], partitionSize);
    PutEntityId(&b[88], 0, "*Arv Software", {5, 0, 1});
    PutLE32(&b[120], files);
    PutLE32(&b[124], directories);
    PutLE16(&b[128], 0x0102);
    PutLE16(&b[130], 0x0102);
    PutLE16(&b[132], 0x0102);
    MakeTag(b, kTagIntegrity, location, 134);
}

void MakeFileSet(std::span<uint8_t> b, uint32_t location, const TVolumeInfo& info,
                 uint32_t rootLocation) {
    PutTimestamp(&b[16], info.recorded, info.offsetMinutes);
    PutLE16(&b[28], 3);
    PutLE16(&b[30], 3);
    PutLE32(&b[32], 1);
    PutLE32(&b[36], 1);
    PutCharSet(&b[48]);
    MakeDString(&b[112], info.label, 128, info.force16);
    PutCharSet(&b[240]);
    MakeDString(&b[304], info.label, 32, info.force16);
    PutLE32(&b[400], 2048);
    // The root directory's file entry, given as a 2048-byte extent at rootLocation.
    PutLE32(&b[404], rootLocation);
    PutDomainId(&b[416]);
    MakeTag(b, kTagFileSet, location, 512);
}

size_t IdentifierCharLimit(std::u16string_view name) {
    constexpr size_t kIdentifierBytes = 255;  // the length field of a file identifier
    // One of the 255 bytes goes to the compression id, leaving 254 8-bit or 127 16-bit characters.
    return Needs16(name) ? (kIdentifierBytes - 1) / 2 : kIdentifierBytes - 1;
}

size_t FileIdentifierLength(std::string_view name) {
    uint8_t scratch[256];
    size_t used = PutIdentifier(scratch, name, 255, false);
    // 38 fixed bytes plus the identifier, rounded up to a multiple of 4: "a.txt" uses 6 bytes, 44
    // in all, and an empty name gives 40.
    return (38 + used + 3) & ~size_t{3};
}

size_t MakeFileIdentifier(std::span<uint8_t> out, uint32_t location, std::string_view name,
                          bool directory, uint32_t icbLocation, uint32_t uniqueId) {
    // The name is encoded below with the same arguments as in FileIdentifierLength, so the
    // identifier length byte and the tag length agree.
    size_t length = FileIdentifierLength(name);
    std::fill_n(out.begin(), length, 0);
    PutLE16(&out[16], 1);
    // Flag 2 marks a folder and flag 8 an empty name, the parent entry.
    out[18] = static_cast<uint8_t>((directory ? 2 : 0) | (name.empty() ? 8 : 0));
    PutLE32(&out[20], 2048);
    PutLE32(&out[24], icbLocation);
    PutLE32(&out[32], uniqueId);
    PutLE16(&out[36], 0);
    out[19] = static_cast<uint8_t>(PutIdentifier(&out[38], name, 255, false));
    MakeTag(out, kTagFileIdentifier, location, static_cast<uint32_t>(length));
    return length;
}

size_t MakeFileEntry(std::span<uint8_t> b, uint32_t location, const TFileEntryInfo& info) {
    PutLE16(&b[20], 4);
    PutLE16(&b[24], 1);
    // File type 4 for a folder and 5 for a file; ReadFileEntry reads 4 as a folder.
    b[27] = info.directory ? 4 : 5;
    PutLE16(&b[34], 0x230);
    PutLE32(&b[36], 0xFFFFFFFF);
    PutLE32(&b[40], 0xFFFFFFFF);
    PutLE32(&b[44], 0x14A5);
    PutLE16(&b[48], info.linkCount);
    PutLE64(&b[56], info.size);
    PutLE64(&b[64], SectorsOf(info.size));
    PutTimestamp(&b[72], info.access, info.offsetMinutes);
    PutTimestamp(&b[84], info.modification, info.offsetMinutes);
    PutTimestamp(&b[96], info.attribute, info.offsetMinutes);
    PutLE32(&b[108], 1);
    PutImplementationId(&b[128]);
    PutLE64(&b[160], info.uniqueId & 0xFFFFFFFF);
    // 132 bytes of extended attributes (a 24-byte header, then 52 and 56 bytes), so the allocation
    // descriptors start at 176 + 132 = 308.
    PutLE32(&b[168], 132);
    // Extended attributes: header, free EA space, DVD copy management (CGMS) information.
    PutLE32(&b[176 + 16], 24);
    PutLE32(&b[176 + 20], 132);
    MakeTag(b.subspan(176), kTagExtendedAttributeHeader, location, 24);
    PutImplementationAttribute(&b[200], "*UDF FreeEASpace", 52, 4);
    PutImplementationAttribute(&b[252], "*UDF DVD CGMS Info", 56, 8);
    // Short allocation descriptors: whole sectors per extent, none for an empty file.
    size_t count = 0;
    uint64_t left = info.size;
    uint32_t sector = info.dataLocation;
    // A 2048-byte buffer holds (2048 - 308) / 8 = 217 descriptors; an empty file records none, and
    // its entry is 308 bytes.
    const size_t maxCount = (b.size() - 308) / 8;
    while (left > 0 && count < maxCount) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, kMaxExtent));
        PutLE32(&b[308 + 8 * count], piece);
        PutLE32(&b[312 + 8 * count], sector);
        sector += piece / 2048;
        left -= piece;
        ++count;
    }
    PutLE32(&b[172], static_cast<uint32_t>(8 * count));
    size_t length = 308 + 8 * count;
    MakeTag(b, kTagFileEntry, location, static_cast<uint32_t>(length));
    return length;
}

bool ReadFileEntry(std::span<const uint8_t> b, TFileEntryInfo& info) {
    // Only the tag identifier is checked, not the checksum or CRC.
    if (b.size() < 176 || GetLE16(&b[0]) != kTagFileEntry)
        return false;
    info.directory = b[27] == 4;
    info.linkCount = GetLE16(&b[48]);
    info.access = GetTimestamp(&b[72]);
    info.modification = GetTimestamp(&b[84]);
    info.attribute = GetTimestamp(&b[96]);
    info.uniqueId = GetLE64(&b[160]);
    uint64_t ea = GetLE32(&b[168]), ad = GetLE32(&b[172]);
    // The attribute and descriptor lengths must fit inside the span.
    if (176 + ea + ad > b.size())
        return false;
    info.size = 0;
    info.dataLocation = 0;
    for (uint64_t k = 0; k + 8 <= ad; k += 8) {
        const uint8_t* p = &b[176 + ea + k];
        if (k == 0)
            info.dataLocation = GetLE32(p + 4);
        // The top two bits of an extent length are its type, so only the low 30 bits are summed;
        // the data location is taken from the first extent.
        info.size += GetLE32(p) & 0x3FFFFFFF;
    }
    return true;
}

}  // namespace arv::image::udf
