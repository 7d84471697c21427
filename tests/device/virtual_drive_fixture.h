/*
 * Builds a virtual drive in a temporary folder whose clock reads the now field, and wraps CDB
 * sending in helpers for data-in, data-out, sector writes and reads, and the current profile. The
 * constructor creates the drive files and opens them with that clock. If a medium kind is given,
 * it inserts the medium and clears the resulting unit attention. EXPECT_SENSE checks a failed
 * outcome's check-condition status and sense triple, printing SenseText when they differ.
 */
#pragma once
// A virtual drive in a temporary folder with a clock the test moves, and
// short ways to send it commands.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/virtual_drive.h"
#include "tests/support/test_support.h"

namespace arv::device::test_support {

class VirtualDriveFixture {
  public:
    explicit VirtualDriveFixture(std::optional<MediumKind> kind = std::nullopt) {
        VirtualDrive::Create(folder(), "ARVTEST", "Virtual Writer", "2.10");
        // The clock lambda captures this, so the fixture must stay at its address while the drive
        // lives.
        drive = std::make_unique<VirtualDrive>(folder(), [this] { return now; });
        if (kind) {
            drive->InsertMedium(*kind);
            Clear();  // the medium change is tested on its own
        }
    }
    // The drive lives in a drive0 subfolder of the temporary folder; the path is recomputed on
    // every call.
    std::filesystem::path folder() const { return dir.path() / "drive0"; }

    ScsiOutcome Send(std::vector<uint8_t> cdb, DataDirection direction = DataDirection::None,
                     std::span<uint8_t> data = {}) {
        // By default there is no data direction and an empty span, for commands with no data
        // phase.
        return drive->Execute({.cdb = cdb, .direction = direction, .data = data});
    }
    // A data-in command that must succeed; its answer, cut to what moved.
    std::vector<uint8_t> In(std::vector<uint8_t> cdb, size_t length) {
        std::vector<uint8_t> data(length);
        const auto outcome = Send(cdb, DataDirection::In, data);
        EXPECT_TRUE(outcome.Succeeded()) << SenseText(outcome) << " opcode " << int(cdb[0]);
        // residual counts bytes not transferred. For example, a 16-byte request with residual 8
        // returns 8 bytes.
        data.resize(length - outcome.residual);
        return data;
    }
    ScsiOutcome Out(std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
        return Send(cdb, DataDirection::Out, data);
    }
    // Reads off the unit attention of a fresh medium.
    void Clear() { (void)Send({0x00, 0, 0, 0, 0, 0}); }

    ScsiOutcome Write(uint32_t lba, uint16_t count, uint8_t fill) {
        std::vector<uint8_t> data(size_t(count) * 2048, fill);
        // The LBA goes big-endian into bytes 2–5 and the count into bytes 7–8. For example, LBA 9
        // with count 1 sets byte 5 to 9 and byte 8 to 1.
        return Send({0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                     uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0},
                    DataDirection::Out, data);
    }
    ScsiOutcome Read(uint32_t lba, uint16_t count, std::vector<uint8_t>& data) {
        // The 0xEE fill marks any bytes the read did not overwrite.
        data.assign(size_t(count) * 2048, 0xEE);
        return Send({0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                     uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count), 0},
                    DataDirection::In, data);
    }
    uint16_t Profile() {
        auto answer = In({0x46, 0x02, 0, 0, 0, 0, 0, 0, 16, 0}, 16);
        // Bytes 6–7 of the feature header hold the current profile; an answer shorter than 8 bytes
        // yields 0xFFFF.
        return answer.size() >= 8 ? uint16_t(answer[6] << 8 | answer[7]) : 0xFFFF;
    }

    static std::string SenseText(const ScsiOutcome& o) {
        // snprintf bounds the text to this 48-byte buffer, truncating anything longer.
        char text[48];
        std::snprintf(text, sizeof text, "status %d host %d sense %02X/%02X/%02X", o.scsiStatus,
                      o.hostStatus, o.SenseKey(), o.Asc(), o.Ascq());
        return text;
    }

    test::TempDir dir{"arv-vdrive"};
    int64_t now = 1'000'000;
    std::unique_ptr<VirtualDrive> drive;
};

// Binds the outcome once, so an expression argument is evaluated a single time; do-while(0) makes
// the macro a single statement.
#define EXPECT_SENSE(outcome, k, a, q)                                     \
    do {                                                                   \
        const auto& o_ = (outcome);                                        \
        EXPECT_FALSE(o_.Succeeded());                                      \
        EXPECT_EQ(o_.scsiStatus, kScsiStatusCheckCondition);               \
        EXPECT_EQ(o_.SenseKey(), k) << VirtualDriveFixture::SenseText(o_); \
        EXPECT_EQ(o_.Asc(), a) << VirtualDriveFixture::SenseText(o_);      \
        EXPECT_EQ(o_.Ascq(), q) << VirtualDriveFixture::SenseText(o_);     \
    } while (0)

}  // namespace arv::device::test_support
