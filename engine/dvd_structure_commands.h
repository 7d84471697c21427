#pragma once
// Two DVD structures the write set-ups send before writing: the recording
// time stamp and the size of layer 0 of a double-layer disc.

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

}  // namespace arv::engine
