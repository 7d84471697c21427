#pragma once
// For write engine tests: a clock whose pauses only move its own time, and a
// pass-through device on a virtual writer whose commands a test can watch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_consts.h"
#include "device/spti_device.h"
#include "engine/write_clock.h"
#include "engine/write_log.h"
#include "tests/device/virtual_drive_fixture.h"

namespace arv::engine::test {

class TFakeWriteClock final : public TWriteClock {
  public:
    // Each reading moves the counter a little, so a command takes measurable time.
    int64_t NowUs() const override { return now_us += 7; }
    void Sleep(std::chrono::milliseconds time) override {
        now_us += time.count() * 1000;
        slept += time;
        ++sleeps;
        if (on_sleep)
            on_sleep(sleeps);
    }
    mutable int64_t now_us = 0;
    std::chrono::milliseconds slept{0};
    int sleeps = 0;
    std::function<void(int)> on_sleep;
};

struct TLogLine {
    TSeverity severity;
    std::string text;
};

// The log lines a write engine or writer sent.
struct TLogRecorder {
    std::vector<TLogLine> lines;
    TWriteLog Hook() {
        return [this](TSeverity s, std::string_view t) { lines.push_back({s, std::string(t)}); };
    }
    bool Has(std::string_view part, std::optional<TSeverity> severity = std::nullopt) const {
        for (const auto& line : lines)
            if ((!severity || line.severity == *severity) &&
                line.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string Text() const {
        std::string text;
        for (const auto& line : lines)
            text += std::to_string(int(line.severity)) + " " + line.text + "\n";
        return text;
    }
};

// A virtual writer and a device on it; every CDB sent is kept.
struct TWatchedVirtualDevice {
    explicit TWatchedVirtualDevice(std::optional<device::MediumKind> kind) : f(kind) {
        struct Watched final : device::ScsiTransport {
            device::VirtualDrive* drive;
            std::vector<std::vector<uint8_t>>* sent;
            std::function<void(const device::ScsiRequest&)>* before;
            device::ScsiOutcome Execute(const device::ScsiRequest& r) override {
                sent->emplace_back(r.cdb.begin(), r.cdb.end());
                if (*before)
                    (*before)(r);
                return drive->Execute(r);
            }
        };
        auto t = std::make_unique<Watched>();
        t->drive = f.drive.get();
        t->sent = &sent;
        t->before = &before;
        device = std::make_unique<device::TSptiDevice>(nullptr, 'V', device::DeviceAddress{},
                                                       std::move(t));
        EXPECT_TRUE(device->Inquiry());
        sent.clear();
    }
    size_t Count(uint8_t opcode) const {
        size_t n = 0;
        for (const auto& cdb : sent)
            n += !cdb.empty() && cdb[0] == opcode;
        return n;
    }
    // Refuses the nth..(nth + times - 1)th occurrence of a command with a sense.
    void Refuse(uint8_t opcode, uint32_t nth, uint32_t times, uint8_t k, uint8_t a, uint8_t q) {
        for (uint32_t i = 0; i < times; ++i)
            f.drive->AddFault({.opcode = opcode, .nth = nth + i, .key = k, .asc = a, .ascq = q});
    }

    device::test_support::VirtualDriveFixture f;
    std::unique_ptr<device::TSptiDevice> device;
    std::vector<std::vector<uint8_t>> sent;
    // Runs before each command reaches the drive (a test may throw from it).
    std::function<void(const device::ScsiRequest&)> before;
};

}  // namespace arv::engine::test
