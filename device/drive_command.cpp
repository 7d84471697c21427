#include "device/drive_command.h"

#include <algorithm>

#include "device/sense_tables.h"

namespace arv::device {

namespace {

bool Run(TAbstractDevice& device, std::span<const uint8_t> cdb, uint8_t direction,
         std::span<uint8_t> data, uint32_t timeoutMs) {
    AspiCommandBlock block;
    if (!data.empty()) {
        block.flags = direction;
        block.data = data.data();
        block.dataLength = uint32_t(data.size());
    }
    block.cdbLength = uint8_t(std::min(cdb.size(), block.cdb.size()));
    std::copy_n(cdb.begin(), block.cdbLength, block.cdb.begin());
    block.senseLength = 18;
    const uint32_t oldTimeout = device.CommandTimeout();
    if (timeoutMs)
        device.SetCommandTimeout(timeoutMs);
    const bool completed = device.ExecuteCommand(block) && block.status == SS_COMP;
    device.SetCommandTimeout(oldTimeout);
    (void)device.ParseAspiSense(block);
    return completed;
}

}  // namespace

bool SendDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<uint8_t> dataOut, uint32_t timeoutMs) {
    return Run(device, cdb, SRB_DIR_OUT, dataOut, timeoutMs);
}

bool ReadDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<uint8_t> dataIn, uint32_t timeoutMs) {
    return Run(device, cdb, SRB_DIR_IN, dataIn, timeoutMs);
}

}  // namespace arv::device
