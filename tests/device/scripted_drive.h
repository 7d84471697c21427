#pragma once
// Drives for record tests: one that answers from a script and records what
// it was sent, and a pass-through device on the virtual writer.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "device/spti_device.h"
#include "tests/device/virtual_drive_fixture.h"

namespace arv::device::test_support {

// A drive that answers each opcode with fixed bytes (cut to the allocation)
// and records every command it was sent; opcodes without an answer, and
// refused ones, fail with the refusal's sense (ILLEGAL REQUEST unless set).
class ScriptedTransport final : public ScsiTransport {
  public:
    struct Sent {
        std::vector<uint8_t> cdb;
        size_t allocation;
        std::vector<uint8_t> out;
    };
    ScsiOutcome Execute(const ScsiRequest& r) override {
        sent->push_back({{r.cdb.begin(), r.cdb.end()},
                         r.data.size(),
                         r.direction == DataDirection::Out
                             ? std::vector<uint8_t>(r.data.begin(), r.data.end())
                             : std::vector<uint8_t>{}});
        ScsiOutcome o;
        o.transportOk = true;
        auto refuse = refusals->find(r.cdb[0]);
        if (refuse != refusals->end() && refuse->second > 0) {
            --refuse->second;
            return Check(o);
        }
        if (r.direction != DataDirection::In)
            return o;
        auto it = answers->find(r.cdb[0]);
        if (it == answers->end())
            return Check(o);
        const size_t n = std::min(it->second.size(), r.data.size());
        std::copy_n(it->second.begin(), n, r.data.begin());
        o.residual = r.data.size() - n;
        return o;
    }
    ScsiOutcome Check(ScsiOutcome o) const {
        o.scsiStatus = kScsiStatusCheckCondition;
        o.sense[0] = 0x70;
        o.sense[2] = (*refusalSense)[0];
        o.sense[7] = 10;
        o.sense[12] = (*refusalSense)[1];
        o.sense[13] = (*refusalSense)[2];
        o.senseLength = 18;
        return o;
    }
    // Key, ASC and ASCQ of a refusal.
    std::shared_ptr<std::array<uint8_t, 3>> refusalSense =
        std::make_shared<std::array<uint8_t, 3>>(std::array<uint8_t, 3>{0x05, 0x24, 0x00});
    std::shared_ptr<std::map<uint8_t, std::vector<uint8_t>>> answers =
        std::make_shared<std::map<uint8_t, std::vector<uint8_t>>>();
    std::shared_ptr<std::map<uint8_t, int>> refusals = std::make_shared<std::map<uint8_t, int>>();
    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
};

struct ScriptedDrive {
    ScriptedDrive() {
        auto t = std::make_unique<ScriptedTransport>();
        answers = t->answers;
        refusals = t->refusals;
        refusalSense = t->refusalSense;
        sent = t->sent;
        device = std::make_unique<TSptiDevice>(nullptr, 'S', DeviceAddress{}, std::move(t));
    }
    // The commands sent with this opcode.
    std::vector<ScriptedTransport::Sent> SentWith(uint8_t opcode) const {
        std::vector<ScriptedTransport::Sent> out;
        for (const auto& s : *sent)
            if (s.cdb[0] == opcode)
                out.push_back(s);
        return out;
    }
    std::shared_ptr<std::map<uint8_t, std::vector<uint8_t>>> answers;
    std::shared_ptr<std::map<uint8_t, int>> refusals;
    std::shared_ptr<std::array<uint8_t, 3>> refusalSense;
    std::shared_ptr<std::vector<ScriptedTransport::Sent>> sent;
    std::unique_ptr<TSptiDevice> device;
};

// A TSptiDevice on the virtual writer itself.
struct VirtualDevice {
    explicit VirtualDevice(std::optional<MediumKind> kind)
        : f(kind == MediumKind::DvdRom ? std::nullopt : kind) {
        if (kind == MediumKind::DvdRom) {
            // A pressed disc of a few empty sectors.
            test::WriteFile(f.dir.path() / "rom.iso", std::string(16 * 2048, '\0'));
            f.drive->InsertMedium(*kind, f.dir.path() / "rom.iso");
            f.Clear();
        }
        struct Shared final : ScsiTransport {
            VirtualDrive* d;
            ScsiOutcome Execute(const ScsiRequest& r) override { return d->Execute(r); }
        };
        auto t = std::make_unique<Shared>();
        t->d = f.drive.get();
        device = std::make_unique<TSptiDevice>(nullptr, 'V', DeviceAddress{}, std::move(t));
        EXPECT_TRUE(device->Inquiry());
    }
    VirtualDriveFixture f;
    std::unique_ptr<TSptiDevice> device;
};

}  // namespace arv::device::test_support
