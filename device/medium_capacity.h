#pragma once
// What the medium in a drive holds, as the drive reports it: the sectors of
// the whole medium as a job finds it once it is empty (blank, erased, or
// overwritten in place), and the data area of layer 0 of a double-layer DVD.

#include <cstdint>
#include <optional>

namespace arv::device {

class TAbstractDevice;

// Sectors an empty medium of the inserted kind (its MMC profile) holds: the
// free blocks of a blank disc, the formatted (or formattable) size of a
// rewritable one. Nothing when the drive tells neither, or for a disc written
// in sequence that holds data already.
std::optional<uint32_t> ReadEmptyMediumCapacity(TAbstractDevice& drive, int profile);
// The size of a track reserved ahead of a write on a medium written in
// sequence (its MMC profile); nothing when none is, or for a medium written
// in place (whose one track the drive reports as reserved). A write that
// reserved its track and ended before its first sector leaves one behind:
// only a job that fits it can be written on the medium.
std::optional<uint32_t> ReadReservedTrack(TAbstractDevice& drive, int profile);
// The size of layer 0's data area of a double-layer DVD; nothing when the
// drive does not say.
std::optional<uint32_t> ReadLayer0Capacity(TAbstractDevice& drive);

}  // namespace arv::device
