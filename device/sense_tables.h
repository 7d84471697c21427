#pragma once
// Texts for drive sense data and names for the status byte of a command
// record, as they appear in the log and in the engine's messages.

#include <cstdint>
#include <span>
#include <string_view>

namespace arv::device {

struct SenseTextRow {
    uint8_t key;
    uint8_t asc;
    uint8_t ascq;
    std::string_view text;
};

// The whole table in search order.
std::span<const SenseTextRow> SenseTextRows();

// The first row with all three codes equal; without one, the text of
// (key, 0, 0) when ASC or ASCQ was not 0; otherwise empty.
std::string_view FindSenseText(uint8_t key, uint8_t asc, uint8_t ascq);

// Fixed-format sense (18 bytes) saying the drive is not ready because an
// operation runs: a format (04 04), another long operation (04 07) or a long
// write (04 08). Such a drive is busy, not stuck.
bool SaysLongOperationInProgress(std::span<const uint8_t> sense18);

// The sense key of a drive reporting a failure of its own (a hardware error:
// gone from the bus, its medium lost), which no wait mends.
inline constexpr uint8_t kSenseKeyHardwareError = 0x04;

// Status byte of a command record.
inline constexpr uint8_t SS_PENDING = 0x00;
inline constexpr uint8_t SS_COMP = 0x01;
inline constexpr uint8_t SS_ABORTED = 0x02;
inline constexpr uint8_t SS_ERR = 0x04;
inline constexpr uint8_t SS_NO_TRANSFER = 0xFF;

// "SS_COMP", "SS_ERR"...; "SS_UNKNOWN" for a value without a name.
std::string_view StatusName(uint8_t status);

}  // namespace arv::device
