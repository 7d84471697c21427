// The media identifier and dvd+rw-mediainfo (through the SG_IO bridge) read
// the same virtual writer; for every medium they must agree on the profile,
// the capacity, the media id and the write speeds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <set>

#include "device/media_identifier.h"
#include "device/mmc_records.h"
#include "device/spti_device.h"
#include "device/virtual_drive.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv::device {
namespace {

namespace fs = std::filesystem;

// The node handed to dvd+rw-mediainfo; ARV_VDRIVE_BRIDGE maps it to the drive directory as
// node=directory.
constexpr const char* kNode = "/dev/sr9";

// Each optional stays empty when its line is missing from the tool's report, so an absent line is
// never read as zero.
struct MediaInfo {
    std::optional<int> profile;
    std::optional<uint64_t> freeBlocks;  // sectors
    std::optional<std::string> mediaId;
    std::set<uint32_t> speeds;  // KB/s
};

// The profile is read as hexadecimal before an h, free blocks as the count before *2KB, and the
// media id as the first non-space run after its label; "Mounted Media: 1Bh" gives 27.
MediaInfo ParseMediaInfo(const std::string& text) {
    MediaInfo info;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(Mounted Media:\s+([0-9A-F]+)h)")))
        info.profile = std::stoi(m[1], nullptr, 16);
    if (std::regex_search(text, m, std::regex(R"(Free Blocks:\s+(\d+)\*2KB)")))
        info.freeBlocks = std::stoull(m[1]);
    if (std::regex_search(text, m, std::regex(R"(Media ID:\s+(\S+))")))
        info.mediaId = m[1];
    // Each write-speed line adds the KB/s after its equals sign; the set drops repeats and order.
    const std::regex speed(R"(Write Speed #\d+:\s+\S+=(\d+)KB/s)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), speed);
         it != std::sregex_iterator(); ++it)
        info.speeds.insert(uint32_t(std::stoul((*it)[1])));
    return info;
}

TEST(MediaBridge, IdentifierAgreesWithDvdMediainfo) {
    if (test::kSanitizedBuild)
        GTEST_SKIP() << "the bridge is preloaded into programs built without sanitizers";
    ARV_REQUIRE_TOOL("dvd+rw-mediainfo");
    test::TempDir dir{"arv-media-bridge"};
    VirtualDrive::Create(dir / "drive", "ACMEDISC", "SuperWriter 5", "3.01");
    auto drive = std::make_shared<VirtualDrive>(dir / "drive");
    // Read-only media go in with this 64-sector image of zeros; recordable ones go in blank with
    // an empty path.
    test::WriteFile(dir / "rom.iso", std::string(64 * 2048, '\0'));
    const std::string mapping = std::string(kNode) + "=" + (dir / "drive").string();
    test::ScopedEnv bridge("ARV_VDRIVE_BRIDGE", mapping.c_str());
    // Forwards to the same VirtualDrive object the loop inserts media into, so the device below
    // sees each new medium.
    struct Shared final : ScsiTransport {
        std::shared_ptr<VirtualDrive> d;
        ScsiOutcome Execute(const ScsiRequest& r) override { return d->Execute(r); }
    };
    for (const auto& traits : AllMediumTraits()) {
        if (traits.family == MediumFamily::Cd)
            continue;  // the tool reads DVD and BD media only
        SCOPED_TRACE(std::string(traits.name));
        drive->InsertMedium(traits.kind, traits.recordable ? fs::path() : dir / "rom.iso");
        // env sets LD_PRELOAD only for the child, which also inherits ARV_VDRIVE_BRIDGE from the
        // ScopedEnv above.
        const auto run = test::Run(
            {"env", std::string("LD_PRELOAD=") + ARV_VDRIVE_BRIDGE_LIB, "dvd+rw-mediainfo", kNode});
        const MediaInfo tool = ParseMediaInfo(run.output);

        auto t = std::make_unique<Shared>();
        t->d = drive;
        TSptiDevice device(nullptr, 'V', DeviceAddress{}, std::move(t));
        ASSERT_TRUE(device.Inquiry());
        TProfileList profiles(device);
        ASSERT_TRUE(profiles.Read());
        const int profile = profiles.CurrentProfile();
        ASSERT_TRUE(tool.profile.has_value()) << run.output;
        EXPECT_EQ(profile, *tool.profile);

        TDiscInformation disc(device);
        ASSERT_TRUE(disc.Read());
        // A blank write-once medium can take everything up to its last lead-out.
        if (traits.recordable && !traits.rewritable) {
            ASSERT_TRUE(tool.freeBlocks.has_value()) << run.output;
            // The profile class picks how the lead-out field is decoded, as a time on CD and as a
            // sector address otherwise.
            EXPECT_EQ(disc.LastPossibleLeadOutSectors(ProfileClass(profile)),
                      int64_t(*tool.freeBlocks));
        }

        TMediaIdentifier id(device);
        id.SetProfile(profile);
        if (tool.mediaId) {
            // The tool writes maker/type; we write maker-type-revision.
            std::string ours = id.Identification();
            ours = ours.substr(0, ours.rfind('-'));
            std::replace(ours.begin(), ours.end(), '-', '/');
            EXPECT_EQ(ours, *tool.mediaId);
        }
        if (traits.recordable) {
            EXPECT_FALSE(tool.speeds.empty()) << run.output;
            EXPECT_EQ(std::set<uint32_t>(id.Speeds().begin(), id.Speeds().end()), tool.speeds);
        }
        // The writer's own speed table must match the tool too, so identifier, tool and table all
        // agree on recordable media.
        const auto own = WriteSpeedsKBps(traits.family);
        if (traits.recordable) {
            EXPECT_EQ(tool.speeds, std::set<uint32_t>(own.begin(), own.end()));
        }
    }
}

}  // namespace
}  // namespace arv::device
