#include "engine/drive_command.h"

#include <algorithm>

#include "device/sense_tables.h"

namespace arv::engine {

namespace {

bool Send(device::TAbstractDevice& device, std::span<const uint8_t> cdb, uint8_t flags,
          uint8_t* data, size_t length) {
    device::AspiCommandBlock block;
    block.flags = flags;
    block.data = data;
    block.dataLength = uint32_t(length);
    block.senseLength = uint8_t(device::kCommandSenseSize);
    block.cdbLength = uint8_t(std::min(cdb.size(), block.cdb.size()));
    std::copy_n(cdb.begin(), block.cdbLength, block.cdb.begin());
    const bool carried = device.ExecuteCommand(block);
    if (!carried)
        block.status = device::SS_ERR;
    return device.ParseAspiSense(block) && carried;
}

}  // namespace

bool SendDriveCommand(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<const uint8_t> dataOut) {
    if (dataOut.empty())
        return Send(device, cdb, 0, nullptr, 0);
    // The record has one data pointer for both directions; a data-out command
    // never writes through it.
    return Send(device, cdb, device::SRB_DIR_OUT, const_cast<uint8_t*>(dataOut.data()),
                dataOut.size());
}

bool SendDriveCommandIn(device::TAbstractDevice& device, std::span<const uint8_t> cdb,
                        std::span<uint8_t> data) {
    return Send(device, cdb, device::SRB_DIR_IN, data.data(), data.size());
}

}  // namespace arv::engine
