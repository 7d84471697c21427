#pragma once
// The media a virtual drive can hold, with the rules a real drive enforces on
// each: its MMC profile, capacity, whether sectors can be rewritten, whether
// it must be formatted, its layers and its identification.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace arv::device {

enum class MediumKind : uint8_t {
    DvdMinusR,
    DvdMinusRw,
    DvdMinusRDl,
    DvdPlusR,
    DvdPlusRw,
    DvdPlusRDl,
    DvdRam,
    DvdRom,
    CdR,
    BdR,
    BdRe,
};

enum class MediumFamily : uint8_t { Cd, Dvd, Bd };

struct MediumTraits {
    MediumKind kind;
    std::string_view name;      // "DVD-R", as the tool takes and shows it
    uint16_t blankProfile;      // MMC profile of a fresh medium
    uint16_t formattedProfile;  // after FORMAT UNIT (DVD-RW: restricted overwrite)
    uint32_t capacity;          // 2048-byte sectors
    MediumFamily family;
    bool recordable;   // the drive writes it at all
    bool rewritable;   // sectors may be written again once formatted
    bool needsFormat;  // writes need FORMAT UNIT first
    bool erasable;     // BLANK works (DVD-RW)
    bool dualLayer;
    uint8_t bookType;            // high nibble book type, low nibble version
    std::string_view maker;      // manufacturer id in the lead-in / ADIP
    std::string_view mediaType;  // media type id
};

std::span<const MediumTraits> AllMediumTraits();
const MediumTraits& TraitsOf(MediumKind kind);
// The most any medium of a family holds, in sectors: what a pressed disc of
// that family can hold at most.
uint32_t LargestCapacity(MediumFamily family);
// By name, compared without case ("dvd+r", "BD-RE"); nullopt when unknown.
std::optional<MediumKind> MediumKindFromName(std::string_view name);

// Nominal write speeds offered for a family, in KB/s, slowest first.
std::span<const uint32_t> WriteSpeedsKBps(MediumFamily family);

}  // namespace arv::device
