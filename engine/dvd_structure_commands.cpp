// The recording time stamp and layer 0 size sent before writing.

#include "engine/dvd_structure_commands.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/date_time.h"
#include "core/engine_utils.h"
#include "device/drive_command.h"
#include "device/medium_capacity.h"

namespace arv::engine {

namespace {

// DVD structure format codes placed in byte 7 of the command block.
constexpr uint8_t kFormatTimeStamp = 0x0F;
constexpr uint8_t kFormatLayerBoundary = 0x20;

// SEND DVD STRUCTURE of one format with its parameter list.
bool SendDvdStructure(device::TAbstractDevice& drive, uint8_t format,
                      std::span<const uint8_t> parameters) {
    // Operation 0xBF in byte 0. The parameter list length goes big-endian into bytes 8 and 9.
    std::array<uint8_t, 12> cdb{0xBF};
    cdb[7] = format;
    PutBigEndian16(uint16_t(parameters.size()), &cdb[8]);
    return device::SendDriveCommand(drive, cdb, parameters);
}

}  // namespace

TDvdSetTimeStamp::TDvdSetTimeStamp(device::TAbstractDevice& drive)
    : drive_(drive), dateTime_(Now()) {}

bool TDvdSetTimeStamp::Send() const {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDateTime(dateTime_, year, month, day, hour, minute, second, ms);
    std::array<uint8_t, 22> list{};
    list[1] = 18;  // the data length drives expect for this structure
    // Year, month, day, hour, minute and second go big-endian from byte 8 onward, filling the 22
    // bytes exactly.
    PutBigEndian32(uint32_t(year), &list[8]);
    PutBigEndian16(uint16_t(month), &list[12]);
    PutBigEndian16(uint16_t(day), &list[14]);
    PutBigEndian16(uint16_t(hour), &list[16]);
    PutBigEndian16(uint16_t(minute), &list[18]);
    PutBigEndian16(uint16_t(second), &list[20]);
    return SendDvdStructure(drive_, kFormatTimeStamp, list);
}

void TDvdSetL0Size::SetSize(uint32_t sectors) {
    // Example: 2000005 becomes 2000000 (125000 blocks of 16), and 100000 is raised to 512000.
    sectors_ = std::max(sectors / 16 * 16, kSmallestSectors);
}

bool TDvdSetL0Size::Send() const {
    std::array<uint8_t, 12> list{};
    // The length field counts the list bytes after itself: 12 - 2 = 10. The sector count goes
    // big-endian at byte 8.
    PutBigEndian16(uint16_t(list.size() - 2), &list[0]);
    PutBigEndian32(sectors_, &list[8]);
    return SendDvdStructure(drive_, kFormatLayerBoundary, list);
}

uint32_t AutomaticLayerBreak(device::TAbstractDevice& drive, uint32_t sectors) {
    // The sum is done in 64 bits so a count near the 32-bit limit does not wrap. Example: 3000000
    // sectors give 1500128; if the drive reports 1400000 for layer 0, 1400000 is used; if layer 0
    // cannot be read, the middle stands.
    const auto middle = uint32_t((uint64_t{sectors} + 256) / 2);
    const std::optional<uint32_t> layer0 = device::ReadLayer0Capacity(drive);
    return layer0 ? std::min(middle, *layer0) : middle;
}

}  // namespace arv::engine
