#pragma once
// One drive command in a command record: the shared way for the services
// above the back ends to send a command block and learn whether the drive
// completed it.

#include <cstdint>
#include <span>

#include "device/abstract_device.h"

namespace arv::device {

// Sends cdb with data going out (none when empty; only read). timeoutMs 0
// keeps the device's command timeout; another value holds for this command
// only. True when the drive completed the command; its sense is kept in the
// device either way.
[[nodiscard]] bool SendDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                                    std::span<const uint8_t> dataOut = {}, uint32_t timeoutMs = 0);
// The same with data coming in.
[[nodiscard]] bool ReadDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                                    std::span<uint8_t> dataIn, uint32_t timeoutMs = 0);

}  // namespace arv::device
