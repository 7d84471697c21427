#pragma once
// UDF 1.02 (ECMA-167, NSR02) descriptors of the bridge file system. Each
// routine fills a zeroed buffer of the caller and finishes it with its tag.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/image/disc_time.h"

namespace arv::image::udf {

enum : uint16_t {
    kTagPrimaryVD = 1,
    kTagAnchor = 2,
    kTagImplUseVD = 4,
    kTagPartitionVD = 5,
    kTagLogicalVD = 6,
    kTagUnallocatedSpaceVD = 7,
    kTagTerminator = 8,
    kTagIntegrity = 9,
    kTagFileSet = 256,
    kTagFileIdentifier = 257,
    kTagFileEntry = 261,
    kTagExtendedAttributeHeader = 262,
};

// Longest single extent of a short allocation descriptor (whole sectors below 1 GB).
inline constexpr uint32_t kMaxExtent = 0x3FFFF800;

// CRC-ITU-T (polynomial 1021h, start 0, no final inversion).
uint16_t Crc(std::span<const uint8_t> data);
// Writes the 16-byte tag over the first bytes of descriptor (length bytes long).
void MakeTag(std::span<uint8_t> descriptor, uint16_t id, uint32_t location, uint32_t length);
// True when the tag's checksum, identifier and CRC match (length checked against the buffer).
bool CheckTag(std::span<const uint8_t> descriptor, uint16_t id);

// 12-byte timestamp: the wall time at offsetMinutes east of UTC; 0 writes zeros.
void PutTimestamp(uint8_t* p, TUnixTime t, int offsetMinutes);
// Reads a timestamp back as UTC (0 for zeros or an invalid date).
TUnixTime GetTimestamp(const uint8_t* p);

// Compressed unicode (OSTA CS0): compression id 8, or 16 when forced or needed.
// Returns the bytes written (at most maxBytes); a name that is too long keeps its extension.
size_t PutIdentifier(uint8_t* p, std::string_view text, size_t maxBytes, bool force16);
// A d-string field of size bytes: the identifier, zeros, and its length in the last byte.
void MakeDString(uint8_t* field, std::string_view text, size_t size, bool force16);
std::string DecodeDString(const uint8_t* p, size_t length);
// 0 for an empty text, else characters (x 2 in 16-bit form) + 1, at most 1023.
size_t DStringLength(std::string_view text, bool force16);
// A date as 8 hexadecimal digits of its DOS date and time: the unique start of a volume set id.
std::string VolumeSetPrefix(TUnixTime t, int offsetMinutes);

struct TVolumeInfo {
    std::string label;
    std::string volumeSetId;  // VolumeSetPrefix + label
    TUnixTime recorded = 0;
    int offsetMinutes = 0;  // east of UTC
    bool force16 = false;
};

void MakePrimaryVD(std::span<uint8_t> buf, uint32_t location, const TVolumeInfo& info);
void MakeImplUseVD(std::span<uint8_t> buf, uint32_t location, const TVolumeInfo& info);
void MakePartitionVD(std::span<uint8_t> buf, uint32_t location, uint32_t start, uint32_t length);
void MakeLogicalVD(std::span<uint8_t> buf, uint32_t location, const TVolumeInfo& info,
                   uint32_t fileSetLocation, bool fileSetTerminator, uint32_t integrityLocation);
void MakeUnallocatedSpaceVD(std::span<uint8_t> buf, uint32_t location);
void MakeTerminator(std::span<uint8_t> buf, uint32_t location);
void MakeAnchor(std::span<uint8_t> buf, uint32_t location, uint32_t mainSequence,
                uint32_t reserveSequence);
void MakeIntegrity(std::span<uint8_t> buf, uint32_t location, const TVolumeInfo& info,
                   uint32_t partitionSize, uint64_t nextUniqueId, uint32_t files,
                   uint32_t directories);
void MakeFileSet(std::span<uint8_t> buf, uint32_t location, const TVolumeInfo& info,
                 uint32_t rootLocation);

// Characters of name a file identifier can hold: 254 in 8-bit form, 127 in 16-bit form.
size_t IdentifierCharLimit(std::u16string_view name);
// Length of a file identifier descriptor: 38 + encoded name, rounded up to 4.
size_t FileIdentifierLength(std::string_view name);
// Writes one file identifier descriptor (an empty name is the parent entry); returns its length.
size_t MakeFileIdentifier(std::span<uint8_t> out, uint32_t location, std::string_view name,
                          bool directory, uint32_t icbLocation, uint32_t uniqueId);

struct TFileEntryInfo {
    bool directory = false;
    uint16_t linkCount = 1;
    uint64_t size = 0;
    uint32_t dataLocation = 0;  // partition-relative
    TUnixTime access = 0, modification = 0, attribute = 0;
    int offsetMinutes = 0;
    uint64_t uniqueId = 0;
};
// Writes a file entry with its extended attributes; returns its length (308 + 8 per extent).
size_t MakeFileEntry(std::span<uint8_t> buf, uint32_t location, const TFileEntryInfo& info);
// Reads a file entry (size = sum of the short extents); false when it is not one.
bool ReadFileEntry(std::span<const uint8_t> buf, TFileEntryInfo& info);

}  // namespace arv::image::udf
