// The capacity of the medium in a drive and of layer 0 of a double-layer DVD,
// from the drive's own answers.

#include "device/medium_capacity.h"

#include <array>

#include "core/engine_utils.h"
#include "device/drive_command.h"
#include "device/mmc_records.h"

namespace arv::device {
namespace {

// Kinds written in place, without a blank: DVD-RAM, DVD-RW restricted
// overwrite, DVD+RW (single and double layer) and BD-RE.
bool OverwrittenInPlace(int profile) {
    return profile == 0x12 || profile == 0x13 || profile == 0x1A || profile == 0x2A ||
           profile == 0x43;
}

std::optional<uint32_t> Positive(uint32_t sectors) {
    return sectors > 0 ? std::optional<uint32_t>(sectors) : std::nullopt;
}

// A blank disc: the free blocks of its (invisible) track, else the last
// possible lead-out, which CD media give as a time.
std::optional<uint32_t> BlankDiscCapacity(TAbstractDevice& drive, const TDiscInformation& disc,
                                          int profile) {
    TTrackInformation track(drive);
    track.SetAddress(1, disc.LastTrackInLastSession());
    if (track.Read() && track.FreeBlocks() > 0)
        return track.FreeBlocks();
    if (ProfileClass(profile) == kProfileClassCd)
        return std::nullopt;
    return Positive(disc.LastPossibleLeadOutStart());
}

// A rewritable disc: the current or maximum capacity the drive reports for
// it, else the last block READ CAPACITY gives.
std::optional<uint32_t> RewritableCapacity(TAbstractDevice& drive) {
    TReadFormatCapacities caps(drive);
    if (caps.Read() && caps.DescriptorCount() > 0 && caps.CurrentDescriptorType() != 3 &&
        caps.Blocks(0) > 0 && caps.Blocks(0) != 0xFFFFFFFF)
        return caps.Blocks(0);
    std::array<uint8_t, 8> answer{};
    const std::array<uint8_t, 10> readCapacity{0x25};
    if (!ReadDriveCommand(drive, readCapacity, answer))
        return std::nullopt;
    const uint32_t last = GetBigEndian32(answer.data());
    return last > 0 && last != 0xFFFFFFFF ? std::optional<uint32_t>(last + 1) : std::nullopt;
}

}  // namespace

std::optional<uint32_t> ReadEmptyMediumCapacity(TAbstractDevice& drive, int profile) {
    TDiscInformation disc(drive);
    if (!disc.Read())
        return std::nullopt;
    if (OverwrittenInPlace(profile))
        return RewritableCapacity(drive);
    // What a written disc held when empty is not told (an erasable one is
    // measured again once it is blanked).
    return disc.Blank() ? BlankDiscCapacity(drive, disc, profile) : std::nullopt;
}

std::optional<uint32_t> ReadReservedTrack(TAbstractDevice& drive, int profile) {
    TDiscInformation disc(drive);
    if (OverwrittenInPlace(profile) || !disc.Read())
        return std::nullopt;
    TTrackInformation track(drive);
    track.SetAddress(1, disc.LastTrackInLastSession());
    if (!track.Read() || !track.Reserved())
        return std::nullopt;
    return Positive(track.TrackSize());
}

std::optional<uint32_t> ReadLayer0Capacity(TAbstractDevice& drive) {
    TDvdStructure20h boundary(drive);
    if (!boundary.Read())
        return std::nullopt;
    return Positive(boundary.Layer0Capacity());
}

}  // namespace arv::device
