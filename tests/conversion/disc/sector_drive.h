/*
 * SectorDrive owns a SectorDriveState and a TSptiDevice whose SectorTransport holds that same
 * state. A test can therefore change the disc, the bad sectors or the presence of a medium after
 * construction, and the transport sees the change on the next command. Each CDB is stored before
 * it is answered, and SentWith filters the stored CDBs by opcode. Failures come back as CHECK
 * CONDITION with fixed-format sense built by Check.
 */
#pragma once
// A drive for the raw-reading tests: it answers INQUIRY and TEST UNIT READY,
// accepts MODE SELECT, serves READ(10) from 2048-byte sectors in memory and
// the vendor raw read D8h from a run of scrambled raw sectors that starts a
// chosen number of bytes before the frame boundary. Every command is kept.

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "conversion/disc/cd_sectors.h"
#include "core/engine_utils.h"
#include "device/spti_device.h"

namespace arv::disc::test_support {

using device::DataDirection;
using device::ScsiOutcome;
using device::ScsiRequest;

struct SectorDriveState {
    std::vector<uint8_t> cooked;    // 2048-byte sectors
    std::vector<uint8_t> rawRun;    // scrambled raw sectors one after another
    size_t rawShift = 0;            // frame f starts at rawRun[f * 2352 + rawShift]
    std::set<uint32_t> badSectors;  // READ(10) fails with 03/11/00 there
    bool noMedium = false;
    std::vector<std::vector<uint8_t>> sent;  // CDBs
};

class SectorTransport final : public device::ScsiTransport {
  public:
    explicit SectorTransport(std::shared_ptr<SectorDriveState> state) : s_(std::move(state)) {}

    ScsiOutcome Execute(const ScsiRequest& r) override {
        s_->sent.emplace_back(r.cdb.begin(), r.cdb.end());
        ScsiOutcome o;
        o.transportOk = true;
        switch (r.cdb[0]) {
            case 0x12: {
                const uint8_t inquiry[36] = {5,   0x80, 5,   2,   31,  0,   0,   0,
                                             'A', 'R',  'V', 'T', 'E', 'S', 'T', ' ',
                                             'S', 'e',  'c', 't', 'o', 'r', 's'};
                std::fill(r.data.begin(), r.data.end(), 0);
                // The reply is cut to the caller's buffer, the rest of the buffer is zeroed, and
                // residual counts the bytes beyond 36.
                std::copy_n(inquiry, std::min<size_t>(36, r.data.size()), r.data.begin());
                o.residual = r.data.size() - std::min<size_t>(36, r.data.size());
                return o;
            }
            case 0x00:
                // With no medium, TEST UNIT READY fails with sense key NOT READY and ASC 3Ah.
                return s_->noMedium ? Check(o, 0x02, 0x3A) : o;
            case 0x15:
            // MODE SELECT(6) and MODE SELECT(10) succeed but change nothing the reads return.
            // Tests only count them.
            case 0x55:
                return o;
            case 0x28: {
                if (s_->noMedium)
                    return Check(o, 0x02, 0x3A);
                const uint32_t lba = GetBigEndian32(&r.cdb[2]);
                const uint32_t count = uint32_t(r.cdb[7]) << 8 | r.cdb[8];
                for (uint32_t i = 0; i < count; ++i) {
                    const size_t at = size_t(lba + i) * 2048;
                    // A single bad or missing sector fails the whole command before anything is
                    // copied, with MEDIUM ERROR and ASC 11h.
                    if (s_->badSectors.count(lba + i) || at + 2048 > s_->cooked.size())
                        return Check(o, 0x03, 0x11);
                }
                std::copy_n(s_->cooked.begin() + ptrdiff_t(size_t(lba) * 2048),
                            std::min<size_t>(r.data.size(), size_t(count) * 2048), r.data.begin());
                return o;
            }
            case 0xD8: {
                const uint32_t lba = GetBigEndian32(&r.cdb[2]);
                // The transfer length is ignored here: the buffer size sets how much is read. With
                // rawShift = 2352 - 100, the frame for address 10 starts 100 bytes before sector
                // 11, so that sector's sync lies at byte 100 of the frame.
                const size_t from = size_t(lba) * kRawSectorSize + s_->rawShift;
                // Reading past the end of the run fails with ILLEGAL REQUEST and ASC 21h.
                if (from + r.data.size() > s_->rawRun.size())
                    return Check(o, 0x05, 0x21);
                std::copy_n(s_->rawRun.begin() + ptrdiff_t(from), r.data.size(), r.data.begin());
                return o;
            }
            default:
                // Any other opcode is refused with ILLEGAL REQUEST and ASC 20h.
                return Check(o, 0x05, 0x20);
        }
    }

  private:
    static ScsiOutcome Check(ScsiOutcome o, uint8_t key, uint8_t asc) {
        o.scsiStatus = device::kScsiStatusCheckCondition;
        o.sense[0] = 0x70;
        o.sense[2] = key;
        // Byte 7 is the additional sense length, so 8 + 10 gives the 18 bytes of senseLength.
        o.sense[7] = 10;
        o.sense[12] = asc;
        o.senseLength = 18;
        return o;
    }
    std::shared_ptr<SectorDriveState> s_;
};

struct SectorDrive {
    SectorDrive() {
        device = std::make_unique<device::TSptiDevice>(nullptr, 'R', device::DeviceAddress{},
                                                       std::make_unique<SectorTransport>(state));
        // This leaves sent holding only the commands issued after the drive is built.
        state->sent.clear();
    }
    std::vector<std::vector<uint8_t>> SentWith(uint8_t opcode) const {
        std::vector<std::vector<uint8_t>> out;
        std::copy_if(state->sent.begin(), state->sent.end(), std::back_inserter(out),
                     [&](const auto& cdb) { return cdb[0] == opcode; });
        return out;
    }
    std::shared_ptr<SectorDriveState> state = std::make_shared<SectorDriveState>();
    std::unique_ptr<device::TSptiDevice> device;
};

}  // namespace arv::disc::test_support
