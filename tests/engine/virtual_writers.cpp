// The shared folder of virtual drives with its one writer.
#include "tests/engine/virtual_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "device/virtual_drive.h"

namespace arv::test {

// The drive folder is named in the environment before the writer is created, so the engine sees it
// for as long as this object lives.
VirtualWriters::VirtualWriters(const std::string& model, int64_t operationMs) {
    setenv("ARV_VIRTUAL_DRIVES", folder_.path().c_str(), 1);
    device::VirtualDrive::Create(Writer(), "ARVTEST", model, "1.00");
    device::VirtualDrive(Writer()).SetOperationTimes(operationMs, operationMs, operationMs, 10);
}

VirtualWriters::~VirtualWriters() {
    // The variable is removed outright; any value it held before construction is not restored.
    unsetenv("ARV_VIRTUAL_DRIVES");
}

void ExpectMediumHolds(const std::filesystem::path& drive, const std::filesystem::path& src,
                       const std::filesystem::path& image) {
    device::VirtualDrive(drive).ExtractImage(image);
    // The unpack folder sits beside the image: "/tmp/m.iso" unpacks into "/tmp/m.iso-unpacked".
    auto unpacked = image;
    unpacked += "-unpacked";
    // Clearing a leftover unpack keeps stale files from another run out of the diff.
    std::filesystem::remove_all(unpacked);
    const auto x = Run({"7z", "x", "-y", "-o" + unpacked.string(), image.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    const auto diff = Run({"diff", "-r", src.string(), unpacked.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

void StallNextReadinessChecks(device::VirtualDrive& drive, uint32_t count) {
    constexpr uint8_t kTestUnitReady = 0x00;
    // Fault rules count a command's occurrences from the drive's start. If 3 checks were already
    // sent and count is 2, the stalls fall on the 4th and 5th; an opcode never sent counts as 0.
    const auto counts = drive.State().commandCounts;
    const auto it = counts.find(kTestUnitReady);
    const uint32_t sent = it == counts.end() ? 0 : it->second;
    for (uint32_t n = 1; n <= count; ++n)
        drive.AddFault({.opcode = kTestUnitReady,
                        .nth = sent + n,
                        .action = device::FaultRule::Action::Stall,
                        .value = 700});
}

}  // namespace arv::test
