// The media a virtual drive can hold, with the rules a real drive enforces.

#include "device/virtual_medium.h"

#include <strings.h>

#include <algorithm>

namespace arv::device {
namespace {

// Capacities are those of the common media of each kind.
constexpr MediumTraits kTraits[] = {
    // kind, name, blank profile, formatted profile, capacity, family,
    // recordable, rewritable, needs format, erasable, dual layer, book type, maker, type
    {MediumKind::DvdMinusR, "DVD-R", 0x11, 0x11, 2297888, MediumFamily::Dvd, true, false, false,
     false, false, 0x25, "ARVMEDIAR01", ""},
    {MediumKind::DvdMinusRw, "DVD-RW", 0x14, 0x13, 2297888, MediumFamily::Dvd, true, true, false,
     true, false, 0x32, "ARVMEDIARW1", ""},
    {MediumKind::DvdMinusRDl, "DVD-R DL", 0x15, 0x15, 4171104, MediumFamily::Dvd, true, false,
     false, false, true, 0x26, "ARVMEDIADL1", ""},
    {MediumKind::DvdPlusR, "DVD+R", 0x1B, 0x1B, 2295104, MediumFamily::Dvd, true, false, false,
     false, false, 0xA1, "ARVMEDIA", "R04"},
    {MediumKind::DvdPlusRw, "DVD+RW", 0x1A, 0x1A, 2295104, MediumFamily::Dvd, true, true, true,
     false, false, 0x92, "ARVMEDIA", "W02"},
    {MediumKind::DvdPlusRDl, "DVD+R DL", 0x2B, 0x2B, 4173824, MediumFamily::Dvd, true, false, false,
     false, true, 0xE1, "ARVMEDIA", "D01"},
    {MediumKind::DvdRam, "DVD-RAM", 0x12, 0x12, 2236704, MediumFamily::Dvd, true, true, false,
     false, false, 0x16, "ARVRAM", ""},
    {MediumKind::DvdRom, "DVD-ROM", 0x10, 0x10, 0, MediumFamily::Dvd, false, false, false, false,
     false, 0x01, "", ""},
    {MediumKind::CdR, "CD-R", 0x09, 0x09, 359843, MediumFamily::Cd, true, false, false, false,
     false, 0x00, "", ""},
    {MediumKind::BdR, "BD-R", 0x41, 0x41, 12219392, MediumFamily::Bd, true, false, false, false,
     false, 0x00, "ARVMED", "BR1"},
    {MediumKind::BdRe, "BD-RE", 0x43, 0x43, 12219392, MediumFamily::Bd, true, true, true, false,
     false, 0x00, "ARVMED", "BE1"},
};

constexpr uint32_t kCdSpeeds[] = {2822, 4234, 5645, 8467};     // 16x 24x 32x 48x
constexpr uint32_t kDvdSpeeds[] = {2770, 5540, 11080, 22160};  // 2x 4x 8x 16x
constexpr uint32_t kBdSpeeds[] = {4496, 8992, 17984};          // 1x 2x 4x

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::span<const MediumTraits> AllMediumTraits() {
    return kTraits;
}

const MediumTraits& TraitsOf(MediumKind kind) {
    return kTraits[static_cast<size_t>(kind)];
}

uint32_t LargestCapacity(MediumFamily family) {
    uint32_t largest = 0;
    for (const auto& t : kTraits)
        if (t.family == family)
            largest = std::max(largest, t.capacity);
    return largest;
}

std::optional<MediumKind> MediumKindFromName(std::string_view name) {
    for (const auto& t : kTraits)
        if (SameName(t.name, name))
            return t.kind;
    return std::nullopt;
}

std::span<const uint32_t> WriteSpeedsKBps(MediumFamily family) {
    switch (family) {
        case MediumFamily::Cd:
            return kCdSpeeds;
        case MediumFamily::Bd:
            return kBdSpeeds;
        default:
            return kDvdSpeeds;
    }
}

}  // namespace arv::device
