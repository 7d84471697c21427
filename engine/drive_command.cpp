/*
 * Forwards the write engine's drive commands to the device layer: one entry point sends data out
 * to the drive, the other reads the drive's answer into the caller's buffer.
 */
#include "engine/drive_command.h"

#include "device/drive_command.h"

namespace arv::engine {

bool SendDriveCommand(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<const uint8_t> dataOut) {
    return device::SendDriveCommand(device, cdb, dataOut);
}

bool SendDriveCommandIn(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                        std::span<uint8_t> data) {
    return device::ReadDriveCommand(device, cdb, data);
}

}  // namespace arv::engine
