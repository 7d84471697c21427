#pragma once
// Commands whose parameter lists every back end builds and reads the same
// way (MODE SELECT, MODE SENSE, GET EVENT STATUS NOTIFICATION), written once
// over whatever sends a command block for the back end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "device/scsi_transport.h"

namespace arv::device {

// Sends one command; true when it succeeded.
using TCommandSender =
    std::function<bool(std::span<const uint8_t> cdb, DataDirection direction,
                       std::span<uint8_t> data, std::chrono::milliseconds timeout)>;

struct ModeCommandForm {
    bool tenByte = false;  // MODE SELECT(10)/MODE SENSE(10), else the 6-byte forms
    uint8_t byte1 = 0;     // CDB byte 1
    size_t tenByteCdbLength = 10;
    std::chrono::milliseconds timeout{2000};
};

// A parameter list of a block descriptor (when blockLength is not 0) and the
// page (when given; its length from its second byte).
bool SendModeSelect(const TCommandSender& send, const ModeCommandForm& form, uint32_t blockLength,
                    uint8_t density, const uint8_t* page);

// wantedLength 0 asks only for the block descriptor. The page (up to
// wantedLength bytes) goes to buffer; the medium type and block descriptor
// to their outputs when the answer has them.
bool SendModeSense(const TCommandSender& send, const ModeCommandForm& form, uint8_t pageCode,
                   uint32_t& blockLength, uint8_t* mediumType, uint8_t pageControl,
                   uint32_t wantedLength, uint8_t* buffer, uint8_t& density);

// The media event of GET EVENT STATUS NOTIFICATION: false when the command
// failed or the drive gave no media event; the outputs are set only on true.
bool SendMediaStatus(const TCommandSender& send, size_t allocation,
                     std::chrono::milliseconds timeout, bool& mediaPresent, bool& trayOpen);

}  // namespace arv::device
