#pragma once
// One drive command from the write engine: a command block with optional data,
// sent through the device, whose last sense is then updated.

#include <cstdint>
#include <span>

#include "device/abstract_device.h"

namespace arv::engine {

// True when the command completed with status done. Data, when given, goes out
// to the drive and is only read.
[[nodiscard]] bool SendDriveCommand(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                                    std::span<const uint8_t> dataOut = {});
// A command whose answer comes into `data`.
[[nodiscard]] bool SendDriveCommandIn(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                                      std::span<uint8_t> data);

}  // namespace arv::engine
