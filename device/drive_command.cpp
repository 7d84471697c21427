// One drive command in a command record, sent and checked.

#include "device/drive_command.h"

#include <algorithm>

#include "device/sense_tables.h"

namespace arv::device {

namespace {

// With length 0 the block keeps its default flags and data, so a command without data carries no
// direction. A CDB longer than the block's CDB array is cut to fit.
bool Run(TAbstractDevice& device, std::span<const uint8_t> cdb, uint8_t direction, uint8_t* data,
         size_t length, uint32_t timeoutMs) {
    AspiCommandBlock block;
    if (length) {
        block.flags = direction;
        block.data = data;
        block.dataLength = uint32_t(length);
    }
    block.cdbLength = uint8_t(std::min(cdb.size(), block.cdb.size()));
    std::copy_n(cdb.begin(), block.cdbLength, block.cdb.begin());
    block.senseLength = uint8_t(kCommandSenseSize);
    // The previous timeout is restored whether or not the command was carried, so a per-command
    // timeout never stays on the device for later commands.
    const uint32_t oldTimeout = device.CommandTimeout();
    if (timeoutMs)
        device.SetCommandTimeout(timeoutMs);
    const bool carried = device.ExecuteCommand(block);
    device.SetCommandTimeout(oldTimeout);
    // ParseAspiSense runs in every case so the device keeps the sense; a command the device could
    // not carry is first marked SS_ERR, so the parse sees an error rather than whatever status the
    // block held.
    if (!carried)
        block.status = SS_ERR;
    return device.ParseAspiSense(block) && carried;
}

}  // namespace

bool SendDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<const uint8_t> dataOut, uint32_t timeoutMs) {
    // The record has one data pointer for both directions; a data-out
    // command never writes through it.
    return Run(device, cdb, SRB_DIR_OUT, const_cast<uint8_t*>(dataOut.data()), dataOut.size(),
               timeoutMs);
}

bool ReadDriveCommand(TAbstractDevice& device, std::span<const uint8_t> cdb,
                      std::span<uint8_t> dataIn, uint32_t timeoutMs) {
    return Run(device, cdb, SRB_DIR_IN, dataIn.data(), dataIn.size(), timeoutMs);
}

}  // namespace arv::device
