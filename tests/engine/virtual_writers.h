#pragma once
// A folder of virtual drives that the engine sees while it lives, holding one
// writer: the set-up every suite that writes through the engine shares.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "device/virtual_drive.h"
#include "tests/support/test_support.h"

namespace arv::test {

// Named by ARV_VIRTUAL_DRIVES from construction to destruction; its writer
// "w1" (vendor "ARVTEST", the model given) blanks, formats and closes in
// operationMs each, and syncs its cache in 10 ms, so that jobs end quickly.
class VirtualWriters {
  public:
    VirtualWriters(const std::string& model, int64_t operationMs);
    ~VirtualWriters();
    VirtualWriters(const VirtualWriters&) = delete;
    VirtualWriters& operator=(const VirtualWriters&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(std::string_view name) const { return folder_ / name; }
    std::filesystem::path Writer() const { return folder_ / "w1"; }

  private:
    TempDir folder_{"arv-drives"};
};

// The drive's medium, extracted into `image` and unpacked by 7z beside it,
// holds the folder `src` as it is (diff -r).
void ExpectMediumHolds(const std::filesystem::path& drive, const std::filesystem::path& src,
                       const std::filesystem::path& image);

// The drive's next `count` TEST UNIT READY commands are answered only after
// 700 ms, longer than a back end that gives up waits (the ASPI one, 200 ms),
// as a busy machine holds them.
void StallNextReadinessChecks(device::VirtualDrive& drive, uint32_t count);

}  // namespace arv::test
