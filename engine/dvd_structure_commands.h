#pragma once
// Two DVD structures the write set-ups send before writing: the recording
// time stamp and the size of layer 0 of a double-layer disc, with the size
// chosen when nobody chose one.

#include <cstdint>

#include "core/log_consts.h"
#include "device/abstract_device.h"

namespace arv::engine {

class TDvdSetTimeStamp {
  public:
    explicit TDvdSetTimeStamp(device::TAbstractDevice& drive);
    void SetDateTime(TDateTime value) { dateTime_ = value; }
    TDateTime DateTime() const { return dateTime_; }
    // True when the drive completed the command.
    [[nodiscard]] bool Send() const;

  private:
    device::TAbstractDevice& drive_;
    TDateTime dateTime_;
};

class TDvdSetL0Size {
  public:
    static constexpr uint32_t kDefaultSectors = 2086912;
    static constexpr uint32_t kSmallestSectors = 512000;

    explicit TDvdSetL0Size(device::TAbstractDevice& drive) : drive_(drive) {}
    // Rounded down to a whole ECC block of 16 sectors, at least the smallest.
    void SetSize(uint32_t sectors);
    uint32_t Size() const { return sectors_; }
    [[nodiscard]] bool Send() const;

  private:
    device::TAbstractDevice& drive_;
    uint32_t sectors_ = kDefaultSectors;
};

// Layer 0's size for a run of `sectors` nobody chose a break for: the middle
// of the run, never more than the drive says layer 0 holds.
uint32_t AutomaticLayerBreak(device::TAbstractDevice& drive, uint32_t sectors);

}  // namespace arv::engine
