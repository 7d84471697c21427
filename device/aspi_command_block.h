#pragma once
// The record every drive command travels in, whatever carries it. It keeps
// the fields of the execute-command request block callers fill and back ends
// answer, with a real pointer and length for the data so that it is the same
// on 32 and 64 bits (it is never handed to a foreign library as bytes).

#include <array>
#include <cstdint>

namespace arv::device {

inline constexpr uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr uint8_t SC_RESET_DEV = 0x04;

inline constexpr uint8_t SRB_DIR_IN = 0x08;
inline constexpr uint8_t SRB_DIR_OUT = 0x10;
inline constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// Sense bytes the command record keeps.
inline constexpr size_t kCommandSenseSize = 34;

struct AspiCommandBlock {
    uint8_t command = SC_EXEC_SCSI_CMD;
    uint8_t status = 0;  // SS_PENDING until a back end answers
    uint8_t host = 0;
    uint8_t flags = 0;  // SRB_DIR_IN, SRB_DIR_OUT, or neither for no data
    uint8_t target = 0;
    uint8_t lun = 0;
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;
    uint8_t senseLength = 32;  // asked for; 18 for the reads
    uint8_t cdbLength = 0;     // 6, 10 or 12
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    // Data bytes the back end did not move, where its transport tells (else 0).
    uint32_t residual = 0;
    std::array<uint8_t, 16> cdb{};
    std::array<uint8_t, kCommandSenseSize> sense{};  // fixed-format sense data
};

}  // namespace arv::device
