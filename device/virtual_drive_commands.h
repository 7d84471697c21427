#pragma once
// Inside the virtual drive: one command being answered, and the answers by
// command family. Not for use outside the virtual drive.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/scsi_transport.h"
#include "device/virtual_drive_state.h"
#include "device/virtual_medium_image.h"

namespace arv::device::vdrive {

struct CommandContext {
    std::span<const uint8_t> cdb;
    DataDirection direction = DataDirection::None;
    std::span<uint8_t> data;
    VirtualDriveState& state;
    const SectorImage& image;
    int64_t nowMs = 0;
    // What tells this drive from its twins in other drive folders (INQUIRY's
    // vendor-specific bytes).
    std::string_view unitTag;

    // The answer.
    bool check = false;
    uint8_t key = 0, asc = 0, ascq = 0;
    std::optional<uint16_t> progress;
    std::optional<uint32_t> information;  // the sector the failure is at
    std::vector<uint8_t> dataIn;

    uint8_t Cdb(size_t i) const { return i < cdb.size() ? cdb[i] : 0; }
    uint16_t Cdb16(size_t i) const { return uint16_t(Cdb(i) << 8 | Cdb(i + 1)); }
    uint32_t Cdb32(size_t i) const {
        return uint32_t(Cdb(i)) << 24 | uint32_t(Cdb(i + 1)) << 16 | uint32_t(Cdb(i + 2)) << 8 |
               Cdb(i + 3);
    }
    void Fail(uint8_t k, uint8_t a, uint8_t q) {
        check = true;
        key = k;
        asc = a;
        ascq = q;
    }
    void InvalidField() { Fail(0x05, 0x24, 0x00); }
    // The parameter bytes of a data-out command, at most `length`.
    std::span<const uint8_t> Parameters(size_t length) const {
        return direction == DataDirection::Out ? data.first(std::min(length, data.size()))
                                               : std::span<const uint8_t>{};
    }
};

// Facts about the loaded medium that several answers need.
uint16_t CurrentProfile(const VirtualDriveState& state);
bool IsSequential(const MediumState& m);  // written strictly at the next writable address
uint32_t WritableLimit(const MediumState& m);
uint32_t ReadableSectors(const MediumState& m);
uint32_t NextWritable(const MediumState& m);

// Identification and capabilities.
void AnswerInquiry(CommandContext& c);
void AnswerGetConfiguration(CommandContext& c);
void AnswerModeSense(CommandContext& c);
void AnswerModeSelect(CommandContext& c);
void AnswerGetPerformance(CommandContext& c);
void AnswerSetStreaming(CommandContext& c);
void AnswerSetCdSpeed(CommandContext& c);
void AnswerReadBufferCapacity(CommandContext& c);

// The medium's layout.
void AnswerReadCapacity(CommandContext& c);
void AnswerReadDiscInformation(CommandContext& c);
void AnswerReadTrackInformation(CommandContext& c);
void AnswerReadFormatCapacities(CommandContext& c);
void AnswerReadDvdStructure(CommandContext& c);
void AnswerReadToc(CommandContext& c);

// Recording.
void AnswerRead(CommandContext& c);
void AnswerWrite(CommandContext& c);
void AnswerReserveTrack(CommandContext& c);
void AnswerSynchronizeCache(CommandContext& c);
void AnswerCloseTrackSession(CommandContext& c);
void AnswerBlank(CommandContext& c);
void AnswerFormatUnit(CommandContext& c);
void AnswerSendDvdStructure(CommandContext& c);
void AnswerVendorSetBookType(CommandContext& c);
void AnswerVendorGetBookType(CommandContext& c);

// Starts a long operation that the drive reports as in progress until it ends.
void StartLongOperation(CommandContext& c, LongOpKind kind, int64_t durationMs);

}  // namespace arv::device::vdrive
