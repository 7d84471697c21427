// The engine library as a C program uses it: arv-burn (plain C, the exported
// header only, the library loaded with dlopen) writes to virtual drives, and
// what lands on the media is judged by lsdvd (libdvdread), udfinfo, 7z and
// diff.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>

#include "device/virtual_drive.h"
#include "platform/named_mutex.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::test {
namespace {

using device::MediumKind;
using device::VirtualDrive;
using namespace std::chrono_literals;

struct BurnRun {
    int exitCode = -1;
    int result = -1;
    std::string output;
    bool Has(std::string_view part) const { return output.find(part) != std::string::npos; }
};

class KobClient : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("ARV_VIRTUAL_DRIVES", drives.path().c_str(), 1);
        VirtualDrive::Create(Drive(), "ARVTEST", "Client Writer", "1.00");
        VirtualDrive(Drive()).SetOperationTimes(200, 200, 200, 10);
    }
    void TearDown() override { unsetenv("ARV_VIRTUAL_DRIVES"); }

    std::filesystem::path Drive() const { return drives / "w1"; }
    void Insert(MediumKind kind) { VirtualDrive(Drive()).InsertMedium(kind); }

    BurnRun Burn(std::vector<std::string> args) {
        args.insert(args.begin(), {ARV_BURN, "--quiet", "--lib", ARV_KOB_LIBRARY});
        BurnRun run;
        const CommandResult r = test::Run(args);
        run.exitCode = r.exit_code;
        run.output = r.output;
        std::smatch m;
        if (std::regex_search(run.output, m, std::regex(R"(result (\d+)\n?$)")))
            run.result = std::stoi(m[1]);
        return run;
    }
    std::filesystem::path Extract(const std::string& name) {
        const auto image = work / name;
        VirtualDrive(Drive()).ExtractImage(image);
        return image;
    }
    // A DVD-Video folder made by our converter from a short generated clip.
    std::filesystem::path ConvertedDvd() {
        return test::ConvertedShortClip(ARV_CONVERT, work.path());
    }
    std::filesystem::path DataFolder() {
        const auto src = work / "data";
        std::filesystem::create_directories(src / "Sub folder" / "deeper");
        WriteFile(src / "readme.txt", "hello\n");
        WriteFile(src / "Sub folder" / "deeper" / "notes.txt", std::string(70000, 'n'));
        std::ofstream(src / "big.bin", std::ios::binary) << std::string(3'000'000, 'b');
        return src;
    }

    TempDir drives{"arv-drives"};
    TempDir work{"arv-client"};
};

TEST_F(KobClient, DvdVideoFolderOnDvdRAndDvdPlusRwIsJudgedByLibdvdreadAndUdfinfo) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("udfinfo");
    const auto dvd = ConvertedDvd();
    for (MediumKind kind : {MediumKind::DvdMinusR, MediumKind::DvdPlusRw}) {
        Insert(kind);
        const BurnRun run =
            Burn({"--check-events", "--label", "MY_DVD", "--dvd-video", dvd.string()});
        EXPECT_TRUE(run.Has("writer 0: ")) << run.output;
        EXPECT_TRUE(run.Has("events ok")) << run.output;
        ASSERT_EQ(run.result, 17) << run.output;
        EXPECT_EQ(run.exitCode, 0);
        const auto image = Extract("dvd.iso");
        const auto lsdvd = test::Run({"lsdvd", image.string()});
        EXPECT_EQ(lsdvd.exit_code, 0) << lsdvd.output;
        EXPECT_NE(lsdvd.output.find("Disc Title: MY_DVD"), std::string::npos) << lsdvd.output;
        EXPECT_NE(lsdvd.output.find("Title: 01"), std::string::npos) << lsdvd.output;
        const auto udf = test::Run({"udfinfo", image.string()});
        EXPECT_EQ(udf.exit_code, 0) << udf.output;
        EXPECT_NE(udf.output.find("label=MY_DVD"), std::string::npos) << udf.output;
    }
}

TEST_F(KobClient, DataFolderAndImageFileComeBackWhole) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder();
    Insert(MediumKind::DvdMinusR);
    const BurnRun data = Burn({"--check-events", "--data", src.string()});
    ASSERT_EQ(data.result, 17) << data.output;
    EXPECT_TRUE(data.Has("events ok"));
    const auto image = Extract("data.iso");
    const auto unpacked = work / "unpacked";
    const auto x = test::Run({"7z", "x", "-y", "-o" + unpacked.string(), image.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    const auto diff = test::Run({"diff", "-r", src.string(), unpacked.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;

    // The image written as an image file lands sector for sector.
    Insert(MediumKind::DvdMinusR);
    const BurnRun iso = Burn({"--check-events", "--image", image.string()});
    ASSERT_EQ(iso.result, 17) << iso.output;
    const auto again = Extract("again.iso");
    const auto cmp = test::Run({"cmp", "-n", std::to_string(std::filesystem::file_size(image)),
                                image.string(), again.string()});
    EXPECT_EQ(cmp.exit_code, 0) << cmp.output;
}

TEST_F(KobClient, BlankingAWrittenDvdRwStartsTheErase) {
    Insert(MediumKind::DvdMinusRw);
    ASSERT_EQ(Burn({"--data", DataFolder().string()}).result, 17);
    const BurnRun blank = Burn({"--blank"});
    EXPECT_EQ(blank.result, 19) << blank.output;
    EXPECT_EQ(blank.exitCode, 0);
}

TEST_F(KobClient, FailuresEndWithTheirResultCodes) {
    const auto src = DataFolder();
    // No medium.
    const BurnRun none = Burn({"--data", src.string()});
    EXPECT_EQ(none.result, 6) << none.output;
    EXPECT_EQ(none.exitCode, 1);

    // An image larger than the medium.
    Insert(MediumKind::CdR);
    const auto big = work / "big.iso";
    { std::ofstream(big, std::ios::binary); }
    std::filesystem::resize_file(big, 900ull * 1024 * 1024);
    EXPECT_EQ(Burn({"--image", big.string()}).result, 5);

    // A file gone between the layout and the transfer.
    Insert(MediumKind::DvdMinusR);
    const BurnRun removed =
        Burn({"--remove-before-transfer", (src / "big.bin").string(), "--data", src.string()});
    EXPECT_EQ(removed.result, 13) << removed.output;
    WriteFile(src / "big.bin", "back");

    // Aborted while the drive is slow to take the second block.
    Insert(MediumKind::DvdMinusR);
    {
        VirtualDrive drive(Drive());
        drive.AddFault(
            {.opcode = 0x2A, .nth = 2, .action = device::FaultRule::Action::Stall, .value = 1500});
    }
    const BurnRun aborted = Burn({"--abort-on-start", "--data", src.string()});
    EXPECT_EQ(aborted.result, 16) << aborted.output;
    VirtualDrive(Drive()).ClearFaults();
}

TEST_F(KobClient, TakingOutAndPuttingInAMediumAreReportedWithTheInsertCounter) {
    Insert(MediumKind::DvdMinusR);
    SpawnedProcess watcher({ARV_BURN, "--quiet", "--lib", ARV_KOB_LIBRARY, "--watch", "20"});
    auto expect = [&](const std::string& wanted) {
        for (;;) {
            const auto line = watcher.ReadLine(15s);
            if (!line)
                return false;
            if (*line == wanted)
                return true;
            if (line->starts_with("event "))
                ADD_FAILURE() << "unexpected " << *line << " before " << wanted;
        }
    };
    // The medium in the drive is the first insertion the engine sees.
    ASSERT_TRUE(expect("event 2 1"));
    ASSERT_TRUE(VirtualDrive(Drive()).EjectMedium());
    EXPECT_TRUE(expect("event 3 1"));
    Insert(MediumKind::DvdPlusRw);
    EXPECT_TRUE(expect("event 2 2"));
    watcher.Signal(SIGTERM);
    (void)watcher.Wait();
}

TEST_F(KobClient, ADriveBusyInAnotherProcessIsNotReady) {
    ARV_REQUIRE_TOOL("flock");
    Insert(MediumKind::DvdMinusR);
    const BurnRun first =
        Burn({"--blank"});  // lists the writer; a blank DVD-R has nothing to erase
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.output, m, std::regex(R"(writer 0: (.*)\n)")))
        << first.output;
    // Another process holds the drive's lock as long as it runs.
    const std::string lock = platform::NamedMutex::PathFor(m[1].str()).string();
    SpawnedProcess holder(
        {"sh", "-c", "exec 9>\"$0\" && flock -x 9 && echo held && exec sleep 30", lock});
    ASSERT_EQ(holder.ReadLine(), "held");
    const BurnRun busy = Burn({"--data", DataFolder().string()});
    EXPECT_EQ(busy.result, 11) << busy.output;
    holder.Signal(SIGTERM);
    (void)holder.Wait();
}

}  // namespace
}  // namespace arv::test
