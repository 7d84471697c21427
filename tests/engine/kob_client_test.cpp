// The engine library as a C program uses it: arv-burn (plain C, the exported
// header only, the library loaded with dlopen) writes to virtual drives, and
// what lands on the media is judged by lsdvd (libdvdread), udfinfo, isoinfo,
// 7z, diff, dvd+rw-mediainfo through the SG_IO bridge and the drive's own
// state, not only by the result code.
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "device/virtual_drive.h"
#include "platform/named_mutex.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/engine/burn_client.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/engine/virtual_writers.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::test {
namespace {

using device::MediumKind;
using device::VirtualDrive;
using namespace std::chrono_literals;

class KobClient : public ::testing::Test {
  protected:
    std::filesystem::path Drive() const { return drives.Writer(); }
    void Insert(MediumKind kind) { VirtualDrive(Drive()).InsertMedium(kind); }
    device::MediumState Medium() { return VirtualDrive(Drive()).State().medium.value(); }
    // A fault on the nth command of a kind, counted from now.
    void Fault(const device::FaultRule& rule) {
        VirtualDrive drive(Drive());
        drive.ClearFaults();
        drive.AddFault(rule);
    }
    // dvd+rw-mediainfo on the drive through the SG_IO bridge.
    std::string MediaInfo() {
        const auto r = test::Run({"env", std::string("LD_PRELOAD=") + ARV_VDRIVE_BRIDGE_LIB,
                                  "ARV_VDRIVE_BRIDGE=/dev/sr9=" + Drive().string(),
                                  "dvd+rw-mediainfo", "/dev/sr9"});
        return r.output;
    }
    // isoinfo's report of the volume at the start of an image, empty when none.
    static std::string IsoVolume(const std::filesystem::path& image) {
        const auto r = test::Run({"isoinfo", "-d", "-i", image.string()});
        return r.exit_code == 0 && r.output.find("Volume id:") != std::string::npos ? r.output : "";
    }

    static BurnRun Burn(std::vector<std::string> args, bool quiet = true) {
        if (quiet)
            args.insert(args.begin(), "--quiet");
        return RunBurn(std::move(args));
    }
    // Another process holds the lock of the writer a run listed, as long as
    // the returned process lives.
    std::unique_ptr<SpawnedProcess> HoldDriveLock(const BurnRun& listing) {
        std::smatch m;
        if (!std::regex_search(listing.output, m, std::regex(R"(writer 0: (.*)\n)"))) {
            ADD_FAILURE() << "no writer listed in\n" << listing.output;
            return nullptr;
        }
        const std::string lock =
            platform::NamedMutex::PathFor(m[1].str() + " " + VirtualDrive::UnitTag(Drive()))
                .string();
        auto holder = std::make_unique<SpawnedProcess>(std::vector<std::string>{
            "sh", "-c", "exec 9>\"$0\" && flock -x 9 && echo held && exec sleep 30", lock});
        EXPECT_EQ(holder->ReadLine(), "held");
        return holder;
    }
    // arv-burn started beside the test, printing its log lines.
    static std::unique_ptr<SpawnedProcess> StartBurn(std::vector<std::string> args) {
        return std::make_unique<SpawnedProcess>(BurnCommand(std::move(args)));
    }
    // Waits until the drive runs a long operation of that kind.
    bool WaitForLongOp(device::LongOpKind kind) {
        for (int i = 0; i < 400; ++i) {
            if (VirtualDrive(Drive()).State().longOp == kind)
                return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    // A large data folder, so that a write takes a while.
    std::filesystem::path LargeDataFolder() {
        const auto src = DataFolder();
        std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
        return src;
    }
    std::filesystem::path Extract(const std::string& name) {
        const auto image = work / name;
        VirtualDrive(Drive()).ExtractImage(image);
        return image;
    }
    // How many commands of that operation code the drive received so far.
    uint32_t Sent(uint8_t opcode) {
        const auto counts = VirtualDrive(Drive()).State().commandCounts;
        const auto it = counts.find(opcode);
        return it == counts.end() ? 0 : it->second;
    }
    // The medium, unpacked by 7z, holds the folder as it is.
    void ExpectDiscHolds(const std::filesystem::path& src, const std::string& name) {
        const auto unpacked = work / (name + "-unpacked");
        const auto x =
            test::Run({"7z", "x", "-y", "-o" + unpacked.string(), Extract(name).string()});
        ASSERT_EQ(x.exit_code, 0) << x.output;
        const auto diff = test::Run({"diff", "-r", src.string(), unpacked.string()});
        EXPECT_EQ(diff.exit_code, 0) << diff.output;
    }
    // A DVD-Video folder made by our converter from a short generated clip.
    std::filesystem::path ConvertedDvd() {
        return test::ConvertedShortClip(ARV_CONVERT, work.path());
    }
    // A DVD-Video folder of two title sets authored by dvdauthor from generated
    // clips: set 1 plays 3 seconds, set 2 plays 8.
    std::filesystem::path TwoTitleSetDvd() {
        const auto disc = work / "two-sets";
        for (const char* seconds : {"3", "8"}) {
            const auto clip = work / (std::string("clip") + seconds + ".mpg");
            const auto made = test::Run(
                {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                 std::string("testsrc=size=320x240:rate=25:duration=") + seconds, "-f", "lavfi",
                 "-i", std::string("sine=duration=") + seconds, "-shortest", "-target", "pal-dvd",
                 "-aspect", "4:3", clip.string()});
            EXPECT_EQ(made.exit_code, 0) << made.output;
            const auto authored = test::Run(
                {"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-o", disc.string(), "-t", clip.string()});
            EXPECT_EQ(authored.exit_code, 0) << authored.output;
        }
        const auto manager =
            test::Run({"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-o", disc.string(), "-T"});
        EXPECT_EQ(manager.exit_code, 0) << manager.output;
        return disc;
    }
    // A DVD-Video folder authored by dvdauthor whose video manager and title set
    // each have a menu (1 second) that jumps to the title (3 seconds).
    std::filesystem::path MenuDvd() {
        const auto disc = work / "menus";
        const auto title = work / "title.mpg", menu = work / "menu.mpg";
        const struct {
            std::filesystem::path mpg;
            std::string picture, seconds;
        } clips[] = {{title, "testsrc=size=320x240:rate=25", "3"},
                     {menu, "color=c=blue:size=720x576:rate=25", "1"}};
        for (const auto& c : clips) {
            const auto made = test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                         c.picture + ":duration=" + c.seconds, "-f", "lavfi", "-i",
                                         "sine=duration=" + c.seconds, "-shortest", "-target",
                                         "pal-dvd", "-aspect", "4:3", c.mpg.string()});
            EXPECT_EQ(made.exit_code, 0) << made.output;
        }
        auto menus = [&](const std::string& entry) {
            return "<menus><pgc entry=\"" + entry + "\"><vob file=\"" + menu.string() +
                   "\"/><post>jump title 1;</post></pgc></menus>";
        };
        const auto xml = work / "menus.xml";
        WriteFile(xml, "<dvdauthor><vmgm>" + menus("title") + "</vmgm><titleset>" + menus("root") +
                           "<titles><pgc><vob file=\"" + title.string() +
                           "\"/></pgc></titles></titleset></dvdauthor>\n");
        const auto authored = test::Run(
            {"env", "VIDEO_FORMAT=PAL", "dvdauthor", "-o", disc.string(), "-x", xml.string()});
        EXPECT_EQ(authored.exit_code, 0) << authored.output;
        return disc;
    }
    // A DVD-Video folder refused by the engine (result 9) and by arv-mkimage (exit
    // 1) before anything is written, each naming what is wrong.
    void ExpectDvdFolderRefused(const std::filesystem::path& folder, const std::string& says) {
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = Burn({"--dvd-video", folder.string()}, false);
        EXPECT_EQ(run.result, 9) << run.output;
        EXPECT_TRUE(run.Has("Error: " + says)) << says << "\n" << run.output;
        EXPECT_FALSE(run.Has("Write started ")) << run.output;
        EXPECT_EQ(Medium().written, 0u);
        const auto image = work / (folder.filename().string() + "-refused.iso");
        const auto made = test::Run({ARV_MKIMAGE, "--dvd-video", folder.string(), image.string()});
        EXPECT_EQ(made.exit_code, 1) << made.output;
        EXPECT_NE(made.output.find(says), std::string::npos) << says << "\n" << made.output;
        EXPECT_FALSE(std::filesystem::exists(image));
    }
    std::filesystem::path DataFolder() {
        const auto src = work / "data";
        std::filesystem::create_directories(src / "Sub folder" / "deeper");
        WriteFile(src / "readme.txt", "hello\n");
        WriteFile(src / "Sub folder" / "deeper" / "notes.txt", std::string(70000, 'n'));
        std::ofstream(src / "big.bin", std::ios::binary) << std::string(3'000'000, 'b');
        return src;
    }

    VirtualWriters drives{"Client Writer", 200};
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

// arv-mkimage writes a data folder as the engine's data job writes it: the
// same names in the ISO 9660 and in the Joliet tree, Joliet names whole,
// without a version suffix.
TEST_F(KobClient, TheImageToolNamesADataFolderAsTheEngineDoes) {
    ARV_REQUIRE_TOOL("isoinfo");
    ARV_REQUIRE_TOOL("xorriso");
    const auto src = DataFolder();
    Insert(MediumKind::DvdMinusR);
    ASSERT_EQ(Burn({"--data", src.string()}).result, 17);
    const auto burned = Extract("burned.iso");
    const auto made = work / "made.iso";
    const auto tool = test::Run({ARV_MKIMAGE, src.string(), made.string()});
    ASSERT_EQ(tool.exit_code, 0) << tool.output;
    for (const char* tree : {"-f", "-J"}) {
        SCOPED_TRACE(tree);
        auto list = [&](const std::filesystem::path& image) {
            std::vector<std::string> args = {"isoinfo", "-f", "-i", image.string()};
            if (std::string_view(tree) == "-J")
                args.push_back("-J");
            return test::Run(args);
        };
        const auto engine = list(burned), ours = list(made);
        ASSERT_EQ(engine.exit_code, 0) << engine.output;
        EXPECT_EQ(ours.output, engine.output);
    }
    const auto joliet = test::Run({"isoinfo", "-f", "-J", "-i", made.string()});
    EXPECT_NE(joliet.output.find("/Sub folder/deeper/notes.txt\n"), std::string::npos)
        << joliet.output;
    EXPECT_EQ(joliet.output.find(";1"), std::string::npos) << joliet.output;
    // xorriso reads the Joliet tree of the tool's image back to the bytes.
    const auto x = work / "x";
    const auto extracted = test::Run({"xorriso", "-osirrox", "on", "-joliet", "on", "-indev",
                                      made.string(), "-extract", "/", x.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
    const auto diff = test::Run({"diff", "-r", src.string(), x.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

// A writer keeps its letter when a drive is made beside it that comes first
// in name order, so a letter a program stored still names the same writer.
TEST_F(KobClient, AWriterKeepsItsLetterWhenAnotherDriveIsMade) {
    const auto src = DataFolder();
    const auto made = test::Run({ARV_VDRIVE, "--root", drives.path().string(), "create", "a0"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto other = drives / "a0";
    VirtualDrive(other).InsertMedium(MediumKind::DvdMinusR);
    Insert(MediumKind::DvdMinusR);

    const BurnRun z = Burn({"--drive", "Z", "--data", src.string()});
    ASSERT_EQ(z.result, 17) << z.output;
    EXPECT_GT(Medium().written, 0u) << "Z is no longer the first drive made";
    EXPECT_EQ(VirtualDrive(other).State().medium.value().written, 0u);

    const BurnRun y = Burn({"--drive", "Y", "--data", src.string()});
    ASSERT_EQ(y.result, 17) << y.output;
    EXPECT_GT(VirtualDrive(other).State().medium.value().written, 0u);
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
    const BurnRun aborted = Burn({"--abort-when", "write", "--data", src.string()});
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
    // The first run lists the writer; a blank DVD-R has nothing to erase.
    const auto holder = HoldDriveLock(Burn({"--blank"}));
    ASSERT_TRUE(holder);
    const BurnRun busy = Burn({"--data", DataFolder().string()});
    EXPECT_EQ(busy.result, 11) << busy.output;
}

// Every event and log line reaches the client on the thread of Kob_Init, also
// the image's progress while the transfer's reader thread reads the files.
TEST_F(KobClient, CallbacksComeOnTheOwnerThreadOnly) {
    const auto src = DataFolder();
    std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--check-events", "--data", src.string()});
    ASSERT_EQ(run.result, 17) << run.output;
    EXPECT_TRUE(run.Has("events ok")) << run.output;
    EXPECT_TRUE(run.Has("callbacks off the owner thread 0\n")) << run.output;
    // The reader's progress still comes, as values above 0.
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(event 1 [1-9]\d*\n)"))) << run.output;
}

// A drive that holds a WRITE for a long time: the client's abort and free
// return at once, the job ends with 16 and one event 9, and the medium holds
// only the blocks before the stalled one, unclosed.
TEST_F(KobClient, AbortAndFreeReturnPromptlyBehindAStalledWrite) {
    const auto src = DataFolder();
    std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
    for (const char* action : {"--abort-when", "--free-when"}) {
        SCOPED_TRACE(action);
        Insert(MediumKind::DvdMinusR);
        // The 40th block stalls 40 s, well inside the command's time-out.
        Fault({.opcode = 0x2A,
               .nth = 40,
               .action = device::FaultRule::Action::Stall,
               .value = 40000});
        const auto started = std::chrono::steady_clock::now();
        const BurnRun run = Burn({action, "write", "--act-after", "1500", "--data", src.string()});
        const auto took = std::chrono::steady_clock::now() - started;
        VirtualDrive(Drive()).ClearFaults();
        const long returned =
            run.Number(std::string(action) == "--abort-when" ? "abort returned after "
                                                             : "free returned after ");
        ASSERT_GE(returned, 0) << run.output;
        EXPECT_LT(returned, 10000) << run.output;  // the stall is 40 s
        EXPECT_LT(took, 30s) << run.output;
        EXPECT_TRUE(run.Has("callbacks off the owner thread 0\n")) << run.output;
        if (std::string(action) == "--abort-when") {
            EXPECT_EQ(run.result, 16) << run.output;
            EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
        }
        // The stalled block itself went in before the drive held it.
        const auto m = Medium();
        EXPECT_LE(m.written, 40u * 16) << "written " << m.written;
        EXPECT_FALSE(m.discClosed);
    }
}

// The ASPI back end gives up on a readiness check the drive leaves
// unanswered for 200 ms, and raises. A drive that answers none in time while
// the disc is being closed (as on a busy machine): the close asks again on its
// next tick, nothing is thrown into the client's loop (a C client could not
// catch it and would end by its signal), and the disc ends written and closed.
TEST_F(KobClient, ReadinessChecksUnansweredDuringTheCloseNeverReachTheClient) {
    ARV_REQUIRE_TOOL("7z");
    const test::ScopedEnv layer{"ARV_ACCESS_LAYER", "aspi"};
    const test::ScopedEnv library{"ARV_ASPI_LIBRARY_PATH", ARV_ASPI_LIBRARY};
    const auto src = DataFolder();
    Insert(MediumKind::DvdMinusR);
    VirtualDrive(Drive()).SetOperationTimes(200, 200, 3000, 10);
    std::string seen;
    auto run = StartBurn({"--data", src.string()});
    ASSERT_TRUE(ReadUpTo(*run, "event 8 0", seen)) << seen;
    VirtualDrive drive(Drive());
    StallNextReadinessChecks(drive, 12);
    while (auto line = run->ReadLine(120s))
        seen += *line + "\n";
    const int code = run->Wait(60s).value_or(-1);
    VirtualDrive(Drive()).ClearFaults();
    EXPECT_EQ(code, 0) << seen;
    EXPECT_EQ(BurnResultOf(seen), 17) << seen;
    EXPECT_EQ(seen.find("terminate called"), std::string::npos) << seen;
    EXPECT_TRUE(Medium().discClosed);
    const auto unpacked = work / "unpacked";
    const auto x =
        test::Run({"7z", "x", "-y", "-o" + unpacked.string(), Extract("closed.iso").string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    const auto diff = test::Run({"diff", "-r", src.string(), unpacked.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

// A DVD+RW is formatted before it is written, and by a blank before its
// volume descriptors are overwritten; the format takes seconds. A client's
// timer source that frees the engine or stops the job 2 s into it runs from
// the client's own loop, never inside the engine's wait: no crash, the stop
// is kept and ends the job with 16 once the format is over, nothing written.
class KobClientDuringFormat : public KobClient {
  protected:
    struct Case {
        const char* name;
        bool writtenFirst;  // a written DVD+RW that a blank job formats
        std::vector<std::string> job;
    };
    std::vector<Case> Cases() {
        const std::string src = DataFolder().string();
        return {{"write to a fresh DVD+RW", false, {"--data", src}},
                {"blank of a written DVD+RW", true, {"--blank"}}};
    }
    // The medium of a case, its format taking a few seconds from now on.
    void Prepare(const Case& c) {
        Insert(MediumKind::DvdPlusRw);
        if (c.writtenFirst) {
            const BurnRun written = Burn({"--label", "FULL", "--data", DataFolder().string()});
            ASSERT_EQ(written.result, 17) << written.output;
        }
        VirtualDrive(Drive()).SetOperationTimes(200, 9000, 200, 10);
        before_ = Medium();
    }
    device::MediumState before_;
};

TEST_F(KobClientDuringFormat, FreeFromATimerSourceIsSafe) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        std::vector<std::string> args{"--free-when", "format", "--act-after", "2000",
                                      "--from-timer"};
        args.insert(args.end(), c.job.begin(), c.job.end());
        const BurnRun run = Burn(args, false);
        // A crash would end the client by its signal, before these lines.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Has("free returned after ")) << run.output;
        EXPECT_TRUE(run.Has("result freed")) << run.output;
        EXPECT_TRUE(run.Has("callbacks off the owner thread 0\n")) << run.output;
        const auto m = Medium();
        EXPECT_EQ(m.written, before_.written);
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
    }
}

TEST_F(KobClientDuringFormat, AbortFromATimerSourceEndsTheJobWithoutWriting) {
    ARV_REQUIRE_TOOL("isoinfo");
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        std::vector<std::string> args{"--abort-when", "format", "--act-after", "2000",
                                      "--from-timer"};
        args.insert(args.end(), c.job.begin(), c.job.end());
        const BurnRun run = Burn(args, false);
        EXPECT_EQ(run.result, 16) << run.output;
        EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
        // An abort that waited for the format would take its 7 s left.
        EXPECT_LT(run.Number("abort returned after "), 4000) << run.output;
        // Said when asked, and again when the job ends.
        EXPECT_TRUE(run.Has("Warning: Stop requested while the drive formats the medium"))
            << run.output;
        EXPECT_TRUE(run.Has("Format completed")) << run.output;
        EXPECT_TRUE(
            run.Has("Warning: The job was stopped before writing: nothing was written to the "
                    "medium"))
            << run.output;
        EXPECT_FALSE(run.Has("Write started ")) << run.output;
        EXPECT_FALSE(run.Has("Erase start")) << run.output;
        const auto m = Medium();
        EXPECT_EQ(m.written, before_.written);
        // The blank did not empty the written disc.
        if (c.writtenFirst) {
            EXPECT_NE(IsoVolume(Extract("kept.iso")), "");
        }
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
    }
}

// A client lets the engine go from inside its own callback, at the moments
// clients do: its very first log line (inside Kob_RegisterCallback), the
// image build's start, a DVD+RW's format start, the first log line of the job,
// a write progress and the job's end. The free returns at once, no signal
// ends the client, nothing reaches it afterwards, and the job ends as a free
// from the client's loop ends it: nothing written that the job had not
// written yet, the drive let go.
TEST_F(KobClient, FreeInsideTheCallbackEndsTheJobAndNothingFollows) {
    const auto src = LargeDataFolder();
    const struct {
        const char* at;
        MediumKind kind;
        bool written;  // the medium holds the whole job afterwards
        const char* logged;
    } cases[] = {
        {"init", MediumKind::DvdMinusR, false, nullptr},
        {"0", MediumKind::DvdMinusR, false, "The job was stopped before writing"},
        {"5", MediumKind::DvdPlusRw, false, "The job was stopped before writing"},
        {"10", MediumKind::DvdMinusR, false, "The job was stopped before writing"},
        {"7", MediumKind::DvdMinusR, false, nullptr},
        {"9", MediumKind::DvdMinusR, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("free at ") + c.at);
        Insert(c.kind);
        const auto log = work / (std::string("free-at-") + c.at + ".log");
        const BurnRun run = Burn(
            {"--free-in-callback", c.at, "--log", log.string(), "--data", src.string()}, false);
        // A crash would end the client by its signal, before these lines.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Has("result freed")) << run.output;
        EXPECT_GE(run.Number("free in callback at event "), 0) << run.output;
        EXPECT_TRUE(run.Has("events after the free 0\n")) << run.output;
        EXPECT_TRUE(run.Has("callbacks off the owner thread 0\n")) << run.output;
        const auto m = Medium();
        if (c.written) {
            EXPECT_TRUE(m.discClosed);
        } else if (std::string(c.at) != "7") {
            EXPECT_EQ(m.written, 0u);
        }
        if (c.logged) {
            const std::string text = ReadFile(log);
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval) << run.output;
    }
    // The drive was let go each time: the next program writes to it.
    Insert(MediumKind::DvdMinusR);
    EXPECT_EQ(Burn({"--data", DataFolder().string()}).result, 17);
}

// A client that frees the engine inside the callback at the close's first
// event and returns from main at once (a program closed while its disc
// closes): the process ends once the close has run, in about the close's own
// time and well before the free's one-minute cap; the drive was sent the
// close, the disc reads closed and holds the files, and the next job is not
// told of an unfinished session (a rewritable disc is written again).
TEST_F(KobClient, AClientThatQuitsAfterFreeingAtTheCloseLeavesTheDiscClosed) {
    ARV_REQUIRE_TOOL("7z");
    constexpr uint8_t kSynchronizeCache = 0x35, kCloseTrackSession = 0x5B;
    const auto src = DataFolder();
    const struct {
        MediumKind kind;
        bool writeOnce;
        bool closeCommands;  // more than a flush closes it
    } cases[] = {
        {MediumKind::DvdMinusR, true, true},   {MediumKind::DvdPlusRw, false, false},
        {MediumKind::DvdMinusRw, false, true}, {MediumKind::BdR, true, true},
        {MediumKind::CdR, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        Insert(c.kind);
        VirtualDrive(Drive()).SetOperationTimes(200, 200, 2000, 10);
        const uint32_t flushes = Sent(kSynchronizeCache), closes = Sent(kCloseTrackSession);
        const auto log = work / "quit.log";
        std::filesystem::remove(log);
        std::string seen;
        auto run =
            StartBurn({"--free-in-callback", "8", "--log", log.string(), "--data", src.string()});
        ASSERT_TRUE(ReadUpTo(*run, "free in callback at event 8", seen, 300s)) << seen;
        const auto freed = std::chrono::steady_clock::now();
        while (auto line = run->ReadLine(120s))
            seen += *line + "\n";
        const auto code = run->Wait(120s);
        const auto exitedAfter = std::chrono::steady_clock::now() - freed;
        EXPECT_EQ(code, 0) << seen;
        EXPECT_NE(seen.find("result freed"), std::string::npos) << seen;
        EXPECT_LT(exitedAfter, 45s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(exitedAfter).count()
            << " ms from the free to the exit";
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find("Finalization Time"), std::string::npos) << text;
        EXPECT_EQ(text.find("the close was abandoned"), std::string::npos) << text;
        EXPECT_GT(Sent(kSynchronizeCache), flushes);
        if (c.closeCommands) {
            EXPECT_GT(Sent(kCloseTrackSession), closes);
        }
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
        if (c.writeOnce) {
            EXPECT_TRUE(Medium().discClosed);
        }
        if (c.kind == MediumKind::DvdMinusR && test::HaveTool("dvd+rw-mediainfo") &&
            !test::kSanitizedBuild) {
            const std::string info = MediaInfo();
            EXPECT_NE(info.find("Disc status:           complete"), std::string::npos) << info;
        }
        ExpectDiscHolds(src, "quit.iso");

        const BurnRun next = Burn({"--data", src.string()}, false);
        EXPECT_FALSE(next.Has("unfinished session")) << next.output;
        if (c.writeOnce) {
            EXPECT_EQ(next.result, 6) << next.output;
            EXPECT_TRUE(next.Has("it is closed")) << next.output;
        } else {
            EXPECT_EQ(next.result, 17) << next.output;
        }
    }
}

// Every kind of job has a first event before anything changes the medium:
// the event of its first phase that would (a format 5, an erase 4, the write
// 7), raised at 0 before the drive is sent anything for it. A client that
// frees the engine inside the callback there leaves the medium as it was:
// the drive got no FORMAT UNIT, BLANK, RESERVE TRACK, WRITE or CLOSE
// TRACK/SESSION, and the same job then runs on it to its end.
TEST_F(KobClient, EveryJobsFirstEventComesBeforeTheMediumChanges) {
    ARV_REQUIRE_TOOL("isoinfo");
    const auto src = DataFolder();
    const auto image = work / "job.iso";
    const auto made = test::Run({ARV_MKIMAGE, src.string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const struct {
        const char* name;
        MediumKind kind;
        bool writtenFirst;
        std::vector<std::string> job;
        const char* firstEvent;
        int nextResult;
    } cases[] = {
        {"image on a blank DVD+RW",
         MediumKind::DvdPlusRw,
         false,
         {"--image", image.string()},
         "5",
         17},
        {"image on a blank DVD-R",
         MediumKind::DvdMinusR,
         false,
         {"--image", image.string()},
         "7",
         17},
        {"stream on a blank DVD-R", MediumKind::DvdMinusR, false, {"--stream", "20000"}, "7", 17},
        {"blank of a written DVD-RW", MediumKind::DvdMinusRw, true, {"--blank"}, "5", 19},
        {"blank of a written DVD+RW", MediumKind::DvdPlusRw, true, {"--blank"}, "5", 19},
    };
    constexpr uint8_t kChanging[] = {0x04 /* FORMAT UNIT */, 0xA1 /* BLANK */,
                                     0x53 /* RESERVE TRACK */, 0x2A /* WRITE(10) */,
                                     0x5B /* CLOSE TRACK/SESSION */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(c.kind);
        if (c.writtenFirst) {
            ASSERT_EQ(Burn({"--label", "KEPT", "--data", src.string()}).result, 17);
        }
        VirtualDrive(Drive()).SetOperationTimes(200, 2000, 200, 10);
        const device::MediumState before = Medium();
        std::map<uint8_t, uint32_t> sentBefore;
        for (uint8_t opcode : kChanging)
            sentBefore[opcode] = Sent(opcode);

        std::vector<std::string> args = {"--free-in-callback", c.firstEvent};
        args.insert(args.end(), c.job.begin(), c.job.end());
        const BurnRun run = Burn(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Has("result freed")) << run.output;
        // The free came at the job's first event, at the start of its phase.
        const std::string freedAt = std::string("event ") + c.firstEvent + " 0\nfree in callback";
        EXPECT_TRUE(run.Has(freedAt)) << run.output;
        const size_t freedPos = run.output.find(freedAt);
        for (const char* phase : {"event 4 ", "event 5 ", "event 7 ", "event 8 "})
            EXPECT_GE(run.output.find(phase), freedPos) << phase << run.output;
        for (uint8_t opcode : kChanging)
            EXPECT_EQ(Sent(opcode), sentBefore[opcode]) << "opcode " << int(opcode);
        const device::MediumState after = Medium();
        EXPECT_EQ(after.formatted, before.formatted);
        EXPECT_EQ(after.written, before.written);
        EXPECT_EQ(after.reserved, before.reserved);
        EXPECT_EQ(after.discClosed, before.discClosed);
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
        if (c.writtenFirst) {
            EXPECT_NE(IsoVolume(Extract("kept.iso")).find("Volume id: KEPT"), std::string::npos);
        }

        // Nothing was left half done: the same job runs on the medium to its end.
        const BurnRun next = Burn(c.job);
        EXPECT_EQ(next.result, c.nextResult) << next.output;
    }
}

// The engine's pauses for the drive (after a format or close is sent, around
// the job's end, 500 ms and more) are timers of its own: no single iteration
// of the client's loop is held for them, also with a drive whose format and
// close take no time. What holds an iteration is the time the client's thread
// sleeps in it; a loaded machine lengthens the iteration (the thread waits for
// a processor or the disk), not that.
TEST_F(KobClient, TheClientsLoopRunsOnThroughFormatAndClose) {
    VirtualDrive(Drive()).SetOperationTimes(0, 0, 0, 0);
    for (MediumKind kind : {MediumKind::DvdPlusRw, MediumKind::DvdMinusRw}) {
        SCOPED_TRACE(int(kind));
        Insert(kind);
        const BurnRun run = Burn({"--loop-times", "--data", DataFolder().string()});
        ASSERT_EQ(run.result, 17) << run.output;
        ASSERT_TRUE(run.Has("event 5 0\n")) << run.output;  // the medium was formatted
        for (const char* stage : {"format", "close", "end"}) {
            const long slept = run.Number(std::string("longest sleep in stage ") + stage + ": ");
            EXPECT_GE(slept, 0) << stage << "\n" << run.output;
            EXPECT_LT(slept, 250) << stage << "\n" << run.output;
        }
    }
}

// A stream whose read function does not return when the job is stopped: the
// stop returns promptly, and the log names the read function, not the drive,
// which was idle.
TEST_F(KobClient, AReadFunctionThatDoesNotReturnIsNamedAsTheHold) {
    for (const char* action : {"--abort-when", "--free-when"}) {
        SCOPED_TRACE(action);
        Insert(MediumKind::DvdMinusR);
        const auto log = work / "held-read.log";
        std::filesystem::remove(log);
        const BurnRun run = Burn({action, "write", "--act-after", "3000", "--stall-read", "40000",
                                  "--log", log.string(), "--stream", "20000"},
                                 false);
        const long returned =
            run.Number(std::string(action) == "--abort-when" ? "abort returned after "
                                                             : "free returned after ");
        ASSERT_GE(returned, 0) << run.output;
        EXPECT_LT(returned, 10000) << run.output;  // the read blocks 40 s
        const std::string text = ReadFile(log);
        EXPECT_NE(text.find("The client's read function did not return within a second of the "
                            "stop"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("The drive did not finish its command"), std::string::npos) << text;
        if (std::string(action) == "--abort-when") {
            EXPECT_EQ(run.result, 16) << run.output;
            EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
        }
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
    }
}

// A stop between the start and the job's run (the job still queued) is kept:
// the job runs only to end with 16, nothing written.
TEST_F(KobClient, AStopBeforeTheJobRunsEndsItWithoutWriting) {
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--abort-when", "start", "--data", DataFolder().string()}, false);
    EXPECT_EQ(run.result, 16) << run.output;
    EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
    EXPECT_TRUE(run.Has("Warning: Stop requested before the job started")) << run.output;
    EXPECT_TRUE(run.Has("Warning: The job was stopped before writing")) << run.output;
    EXPECT_EQ(Medium().written, 0u);
    EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
}

// A data job on a fresh DVD+RW stopped or let go before it formats the disc
// (while queued, at its first event inside the callback, or from the loop at
// the format's event) leaves the medium as it was: the drive is sent no
// FORMAT UNIT, and no CLOSE TRACK/SESSION to stop a background format that
// the job never started.
TEST_F(KobClient, AStopBeforeADvdPlusRwIsTouchedSendsItNoClose) {
    constexpr uint8_t kFormatUnit = 0x04, kCloseTrackSession = 0x5B;
    const auto src = DataFolder();
    const std::vector<std::string> stops[] = {
        {"--abort-when", "start"}, {"--abort-when", "format"}, {"--free-in-callback", "0"}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop[0] + " " + stop[1]);
        Insert(MediumKind::DvdPlusRw);
        const uint32_t formats = Sent(kFormatUnit), closes = Sent(kCloseTrackSession);
        auto args = stop;
        args.insert(args.end(), {"--data", src.string()});
        const BurnRun run = Burn(args, false);
        if (stop[0] == "--free-in-callback") {
            EXPECT_TRUE(run.Has("result freed")) << run.output;
        } else {
            EXPECT_EQ(run.result, 16) << run.output;
            EXPECT_TRUE(run.Has("Warning: The job was stopped before writing")) << run.output;
        }
        EXPECT_EQ(Sent(kFormatUnit), formats);
        EXPECT_EQ(Sent(kCloseTrackSession), closes);
        EXPECT_FALSE(Medium().formatted);
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
    }
}

// Every end of a job lets the medium be taken out again.
TEST_F(KobClient, EveryEndOfAJobAllowsRemoval) {
    const auto src = DataFolder();
    std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
    using device::FaultRule;
    const struct {
        const char* name;
        std::optional<FaultRule> fault;
        std::vector<std::string> args;
        int result;  // -1: the engine was freed
    } cases[] = {
        {"done", {}, {}, 17},
        {"failed", FaultRule{.opcode = 0x2A, .nth = 5, .key = 0x05, .asc = 0x21}, {}, 16},
        {"aborted behind a stalled write",
         FaultRule{.opcode = 0x2A, .nth = 40, .action = FaultRule::Action::Stall, .value = 4000},
         {"--abort-when", "write", "--act-after", "1500", "--linger", "5000"},
         16},
        {"freed while writing", {}, {"--free-when", "write", "--act-after", "300"}, -1},
        {"freed behind a stalled write",
         FaultRule{.opcode = 0x2A, .nth = 40, .action = FaultRule::Action::Stall, .value = 4000},
         {"--free-when", "write", "--act-after", "1500", "--linger", "5000"},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(MediumKind::DvdMinusR);
        if (c.fault)
            Fault(*c.fault);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--data", src.string()});
        const BurnRun run = Burn(args);
        VirtualDrive(Drive()).ClearFaults();
        if (c.result >= 0)
            EXPECT_EQ(run.result, c.result) << run.output;
        else
            EXPECT_TRUE(run.Has("result freed")) << run.output;
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval) << run.output;
        // What a user does next: take the disc out.
        EXPECT_TRUE(VirtualDrive(Drive()).EjectMedium());
    }
}

// A DVD-R DL is written at once and closed, with its layer 0 size set.
TEST_F(KobClient, DualLayerDvdRIsClosedWhenDone) {
    ARV_REQUIRE_TOOL("dvd+rw-mediainfo");
    if (test::kSanitizedBuild)
        GTEST_SKIP() << "the bridge is preloaded into programs built without sanitizers";
    Insert(MediumKind::DvdMinusRDl);
    const BurnRun run = Burn({"--data", DataFolder().string()});
    ASSERT_EQ(run.result, 17) << run.output;
    const auto m = Medium();
    EXPECT_TRUE(m.discClosed);
    EXPECT_GT(m.layer0, 0u);
    const std::string info = MediaInfo();
    EXPECT_NE(info.find("Disc status:           complete"), std::string::npos) << info;
}

// A close step the drive refuses ends the job 15 with the drive's sense
// logged, and the disc stays open; so does a cache flush that fails.
TEST_F(KobClient, CloseFailuresEndNotFinalizedWithTheSense) {
    const auto src = DataFolder();
    const struct {
        uint8_t opcode;
        const char* logged;
        uint32_t nth;
    } cases[] = {
        {0x5B, "Error: Closing the track failed: Code 05 2C 04", 0},
        {0x35, "Error: Flushing the drive's cache failed: Code 05 2C 04", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        Insert(MediumKind::DvdMinusR);
        Fault({.opcode = c.opcode, .nth = c.nth, .key = 0x05, .asc = 0x2C, .ascq = 0x04});
        const BurnRun run = Burn({"--data", src.string()}, false);
        VirtualDrive(Drive()).ClearFaults();
        EXPECT_EQ(run.result, 15) << run.output;
        EXPECT_TRUE(run.Has(c.logged)) << run.output;
        EXPECT_TRUE(run.Has("Error: All data is written, but ")) << run.output;
        EXPECT_FALSE(Medium().discClosed);
    }
}

// While the disc is closed the write status says nothing yet; a free in that
// time waits for the close, whose event 9 the client still gets.
TEST_F(KobClient, ClosingIsPartOfTheJob) {
    const auto src = DataFolder();
    VirtualDrive(Drive()).SetOperationTimes(200, 200, 1500, 500);
    Insert(MediumKind::DvdMinusR);
    const BurnRun probed = Burn({"--probe-status", "--data", src.string()});
    EXPECT_EQ(probed.result, 17) << probed.output;
    EXPECT_TRUE(probed.Has("status while closing 0\n")) << probed.output;

    Insert(MediumKind::DvdMinusR);
    const BurnRun freed = Burn({"--free-when", "close", "--data", src.string()});
    EXPECT_GE(freed.Number("free returned after "), 0) << freed.output;
    EXPECT_TRUE(freed.Has("event 9 17\n")) << freed.output;
    EXPECT_TRUE(Medium().discClosed);
}

// Blanking overwritable media empties them: no volume is found on them after.
TEST_F(KobClient, BlankEmptiesOverwritableMedia) {
    ARV_REQUIRE_TOOL("isoinfo");
    const auto src = DataFolder();
    // A DVD-RW written in sequence, then once more in restricted overwrite
    // (which its first erase turned it to).
    const struct {
        MediumKind kind;
        int rounds;
    } cases[] = {{MediumKind::DvdMinusRw, 2}, {MediumKind::DvdPlusRw, 1}, {MediumKind::DvdRam, 1}};
    for (const auto& c : cases) {
        Insert(c.kind);
        for (int round = 1; round <= c.rounds; ++round) {
            SCOPED_TRACE(std::string(device::TraitsOf(c.kind).name) + " round " +
                         std::to_string(round));
            const BurnRun written = Burn({"--label", "FULL", "--data", src.string()});
            ASSERT_EQ(written.result, 17) << written.output;
            ASSERT_NE(IsoVolume(Extract("full.iso")), "");
            const BurnRun blank = Burn({"--blank"}, false);
            EXPECT_EQ(blank.result, 19) << blank.output;
            EXPECT_EQ(IsoVolume(Extract("blanked.iso")), "") << blank.output;
        }
    }
    // A closed DVD-R has nothing to erase, and says so.
    Insert(MediumKind::DvdMinusR);
    ASSERT_EQ(Burn({"--data", src.string()}).result, 17);
    const BurnRun closed = Burn({"--blank"}, false);
    EXPECT_EQ(closed.result, 10) << closed.output;
    EXPECT_TRUE(closed.Has("Error: Can't erase: the DVD-R in the drive cannot be erased"))
        << closed.output;
    EXPECT_TRUE(Medium().discClosed);
}

// A file that grows while the disc is written goes on it with the size it had
// at the scan; one that shrinks fails the job, naming it.
TEST_F(KobClient, ASourceFileChangingDuringTheWrite) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "changing";
    std::filesystem::create_directories(src);
    // The first file keeps the reader busy until the second one changed.
    std::ofstream(src / "a_first.bin", std::ios::binary) << std::string(20'000'000, 'a');
    const std::string last(300'000, 'z');
    WriteFile(src / "z_last.bin", last);
    Insert(MediumKind::DvdMinusR);
    const BurnRun grown =
        Burn({"--grow-when-writing", (src / "z_last.bin").string(), "--data", src.string()}, false);
    ASSERT_EQ(grown.result, 17) << grown.output;
    EXPECT_TRUE(grown.Has("changed since it was scanned")) << grown.output;
    const auto unpacked = work / "grown";
    const auto x =
        test::Run({"7z", "x", "-y", "-o" + unpacked.string(), Extract("grown.iso").string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(test::ReadFile(unpacked / "z_last.bin") == last);

    WriteFile(src / "z_last.bin", last);
    Insert(MediumKind::DvdMinusR);
    const BurnRun shrunk = Burn(
        {"--shrink-when-writing", (src / "z_last.bin").string(), "--data", src.string()}, false);
    EXPECT_EQ(shrunk.result, 16) << shrunk.output;
    EXPECT_TRUE(shrunk.Has("Error: ")) << shrunk.output;
    EXPECT_TRUE(shrunk.Has((src / "z_last.bin").string())) << shrunk.output;
    EXPECT_FALSE(Medium().discClosed);
}

// Stream starts with a record that cannot be read from end with event 9 and a
// reason; a good one is asked only for its own sectors.
TEST_F(KobClient, StreamStartsAlwaysEndAndReadOnlyTheStream) {
    Insert(MediumKind::DvdMinusR);
    const struct {
        const char* record;
        int result;
        const char* reason;
    } cases[] = {
        {"null", 13, "No stream record was given"},
        {"negative", 13, "negative size of -5 sectors"},
        {"no-read", 13, "has no read function"},
        {"empty", 1, "holds no sector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const BurnRun run = Burn({"--stream-record", c.record}, false);
        EXPECT_EQ(run.result, c.result) << run.output;
        EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
        EXPECT_TRUE(run.Has(c.reason)) << run.output;
    }
    EXPECT_EQ(Medium().written, 0u);

    // 1000 sectors, written as 1008: the rest of the last block is the engine's.
    const BurnRun stream = Burn({"--stream", "1000"});
    ASSERT_EQ(stream.result, 17) << stream.output;
    EXPECT_TRUE(stream.Has("stream asked from 0 to 1000 of 1000\n")) << stream.output;
    const std::string disc = test::ReadFile(Extract("stream.iso"));
    ASSERT_GE(disc.size(), 1008u * 2048);
    EXPECT_EQ(uint8_t(disc[999 * 2048 + 100]), uint8_t(999 & 0xFF));
    EXPECT_EQ(disc.substr(1000 * 2048, 8 * 2048), std::string(8 * 2048, '\0'));
}

// With the preference a DVD-R is written disc-at-once, and closed; without it
// in packets.
TEST_F(KobClient, PreferredDiscAtOnceIsUsedOnDvdR) {
    const auto src = DataFolder();
    Insert(MediumKind::DvdMinusR);
    const BurnRun sao = Burn({"--prefer-sao", "--data", src.string()}, false);
    ASSERT_EQ(sao.result, 17) << sao.output;
    EXPECT_TRUE(sao.Has("prefer sao yes")) << sao.output;
    EXPECT_TRUE(sao.Has("Init success: DVD-R SAO")) << sao.output;
    EXPECT_FALSE(sao.Has("packet writing")) << sao.output;
    EXPECT_TRUE(Medium().discClosed);
    EXPECT_GT(Medium().reserved, 0u);

    Insert(MediumKind::DvdMinusR);
    const BurnRun packet = Burn({"--data", src.string()}, false);
    ASSERT_EQ(packet.result, 17) << packet.output;
    EXPECT_TRUE(packet.Has("Init success: DVD-R packet writing")) << packet.output;
    EXPECT_TRUE(Medium().discClosed);
}

// What a client shows its user: why there was no medium, why a folder cannot
// be written (before anything is), names Joliet cuts.
TEST_F(KobClient, AnswersAClientCanRead) {
    const BurnRun none = Burn({"--data", DataFolder().string()}, false);
    EXPECT_EQ(none.result, 6) << none.output;
    EXPECT_TRUE(none.Has("Error: Can't write: the drive holds no medium")) << none.output;

    const auto src = work / "huge";
    std::filesystem::create_directories(src);
    { std::ofstream(src / "huge.bin", std::ios::binary); }
    const std::string longName(150, 'n');
    WriteFile(src / longName, "long");
    Insert(MediumKind::DvdPlusRDl);
    // ISO 9660 gives a file's size in 32 bits: 4 GiB is already one too many.
    for (const uint64_t size : {4ull << 30, (4ull << 30) + 1}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(src / "huge.bin", size);
        const BurnRun huge = Burn({"--data", src.string()}, false);
        EXPECT_EQ(huge.result, 5) << huge.output;
        EXPECT_TRUE(huge.Has("Error: Can't write: \"" + (src / "huge.bin").string() +
                             "\" is 4 GiB or larger, which ISO 9660 cannot hold"))
            << huge.output;
        EXPECT_FALSE(huge.Has("exception")) << huge.output;
        EXPECT_EQ(Medium().written, 0u);
    }

    std::filesystem::remove(src / "huge.bin");
    const BurnRun cut = Burn({"--data", src.string()}, false);
    EXPECT_EQ(cut.result, 17) << cut.output;
    EXPECT_TRUE(cut.Has("Warning: The name \"" + longName + "\" is longer than Joliet allows"))
        << cut.output;
}

// A DVD-R left with an open session by a write that did not end (appendable,
// last session incomplete, as dvd+rw-mediainfo sees it) is refused with that
// reason: discs are written in one session from their start.
TEST_F(KobClient, AnUnfinishedSessionIsTheReasonGiven) {
    const auto src = DataFolder();
    std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
    Insert(MediumKind::DvdMinusR);
    Fault({.opcode = 0x2A, .nth = 40, .action = device::FaultRule::Action::Stall, .value = 3000});
    const BurnRun aborted =
        Burn({"--abort-when", "write", "--act-after", "300", "--data", src.string()});
    VirtualDrive(Drive()).ClearFaults();
    ASSERT_EQ(aborted.result, 16) << aborted.output;
    const uint32_t written = Medium().written;
    ASSERT_GT(written, 0u);
    ASSERT_FALSE(Medium().discClosed);
    if (test::HaveTool("dvd+rw-mediainfo") && !test::kSanitizedBuild) {
        const std::string info = MediaInfo();
        EXPECT_NE(info.find("Disc status:           appendable"), std::string::npos) << info;
        EXPECT_NE(info.find("State of Last Session: incomplete"), std::string::npos) << info;
    }

    const BurnRun refused = Burn({"--data", src.string()}, false);
    EXPECT_EQ(refused.result, 6) << refused.output;
    EXPECT_TRUE(
        refused.Has("Error: Can't write: the medium in the drive holds an unfinished "
                    "session, left by a write that did not end"))
        << refused.output;
    EXPECT_FALSE(refused.Has("it is closed")) << refused.output;
    EXPECT_EQ(Medium().written, written);
}

// A DVD-R whose write ended before its first sector keeps the track that
// write reserved, and a job on it must fit that track: a larger folder or
// stream is refused naming the reserved track (not as too big for that kind
// of medium), nothing written, and a job that fits is written into it.
TEST_F(KobClient, AReservedTrackLeftByAnEndedWriteIsNamed) {
    ARV_REQUIRE_TOOL("7z");
    const auto small = DataFolder();
    Insert(MediumKind::DvdMinusR);
    Fault({.opcode = 0x2A, .nth = 1, .key = 0x05, .asc = 0x24, .ascq = 0x00});
    const BurnRun ended = Burn({"--data", small.string()});
    VirtualDrive(Drive()).ClearFaults();
    ASSERT_EQ(ended.result, 16) << ended.output;
    const uint32_t reserved = Medium().reserved;
    ASSERT_GT(reserved, 0u);
    ASSERT_EQ(Medium().written, 0u);

    const auto large = work / "large";
    std::filesystem::create_directories(large);
    std::ofstream(large / "five.bin", std::ios::binary) << std::string(5'000'000, 'f');
    for (const auto& job : {std::vector<std::string>{"--data", large.string()},
                            std::vector<std::string>{"--stream", std::to_string(reserved + 16)}}) {
        SCOPED_TRACE(job[0]);
        const BurnRun refused = Burn(job, false);
        EXPECT_EQ(refused.result, 5) << refused.output;
        EXPECT_TRUE(refused.Has("Error: Can't write: the medium holds a track of " +
                                std::to_string(reserved) +
                                " sectors reserved by a write that did not end"))
            << refused.output;
        EXPECT_FALSE(refused.Has("too big for that kind of media")) << refused.output;
        EXPECT_EQ(Medium().written, 0u);
    }

    const BurnRun fits = Burn({"--data", small.string()});
    EXPECT_EQ(fits.result, 17) << fits.output;
    EXPECT_TRUE(Medium().discClosed);
    ExpectDiscHolds(small, "fits.iso");
}

// Kob_AbortWrite at the write's first moment on a blank medium: from the loop
// or from a timer source right after the transfer is announced ("Write
// started N sectors to write"), for a data folder and a small DVD-Video folder
// (one the close would take whole), on a DVD-R, a double-layer DVD-R and
// DVD+R, and a DVD-RW (formatted by the job before its write). The job ends
// with 16 and the drive is sent nothing for the write that changes the medium
// (no time stamp or layer size, RESERVE TRACK, WRITE or CLOSE TRACK/SESSION):
// the disc stays blank, and a larger job then writes it.
TEST_F(KobClient, AStopAtAWritesFirstMomentLeavesTheMediumBlank) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = DataFolder();
    const auto dvd = ConvertedDvd();
    const struct {
        const char* name;
        MediumKind kind;
        std::vector<std::string> args;
    } cases[] = {
        {"data, from the loop", MediumKind::DvdMinusR, {"--data", src.string()}},
        {"data, from a timer", MediumKind::DvdMinusR, {"--from-timer", "--data", src.string()}},
        {"DVD-Video, from the loop", MediumKind::DvdMinusR, {"--dvd-video", dvd.string()}},
        {"DVD-Video, from a timer",
         MediumKind::DvdMinusR,
         {"--from-timer", "--dvd-video", dvd.string()}},
        {"double layer, from the loop", MediumKind::DvdMinusRDl, {"--data", src.string()}},
        {"DVD+R DL, data, from the loop", MediumKind::DvdPlusRDl, {"--data", src.string()}},
        {"DVD+R DL, data, from a timer",
         MediumKind::DvdPlusRDl,
         {"--from-timer", "--data", src.string()}},
        {"DVD+R DL, DVD-Video, from the loop",
         MediumKind::DvdPlusRDl,
         {"--dvd-video", dvd.string()}},
        {"DVD+R DL, DVD-Video, from a timer",
         MediumKind::DvdPlusRDl,
         {"--from-timer", "--dvd-video", dvd.string()}},
        {"DVD-RW, from the loop", MediumKind::DvdMinusRw, {"--data", src.string()}},
    };
    constexpr uint8_t kChanging[] = {0xBF /* SEND DVD STRUCTURE */, 0x53 /* RESERVE TRACK */,
                                     0x2A /* WRITE(10) */, 0x5B /* CLOSE TRACK/SESSION */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(c.kind);
        std::map<uint8_t, uint32_t> sentBefore;
        for (uint8_t opcode : kChanging)
            sentBefore[opcode] = Sent(opcode);
        std::vector<std::string> args = {"--abort-when", "write"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const BurnRun run = Burn(args, false);
        EXPECT_EQ(run.result, 16) << run.output;
        EXPECT_TRUE(run.Has("abort returned after ")) << run.output;
        EXPECT_EQ(run.Count("event 9 "), 1) << run.output;
        EXPECT_FALSE(run.Has("Error: ")) << run.output;
        for (uint8_t opcode : kChanging)
            EXPECT_EQ(Sent(opcode), sentBefore[opcode]) << "opcode " << int(opcode);
        const device::MediumState m = Medium();
        EXPECT_EQ(m.reserved, 0u);
        EXPECT_EQ(m.written, 0u);
        EXPECT_EQ(m.layer0, 0u);
        EXPECT_EQ(m.timestamp, "");
        EXPECT_FALSE(m.discClosed);
        EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);

        const BurnRun next = Burn({"--data", LargeDataFolder().string()});
        EXPECT_EQ(next.result, 17) << next.output;
        ExpectDiscHolds(src, "next.iso");
    }
}
// With the ASPI back end asked for and no ASPI library to load, the engine
// has no access layer, and its log says why, naming the file it tried, where
// it named an ASPI of no file and no version.
TEST_F(KobClient, AnAspiLibraryThatDoesNotLoadIsTheReasonGiven) {
    const test::ScopedEnv layer{"ARV_ACCESS_LAYER", "aspi"};
    const auto missing = work / "no-aspi.so";
    const test::ScopedEnv library{"ARV_ASPI_LIBRARY_PATH", missing.c_str()};
    const BurnRun run = Burn({"--query"}, false);
    EXPECT_FALSE(run.Has("writer 0: ")) << run.output;
    EXPECT_FALSE(run.Has("Using ASPI from")) << run.output;
    EXPECT_TRUE(run.Has("log: Info: No access layer is open: ASPI library " + missing.string() +
                        " not loaded: "))
        << run.output;
}

// With the driver back end asked for and no driver there, the engine has no
// access layer, and its log says why, where it named a driver of version -1 as
// though one were open.
TEST_F(KobClient, AMissingDriverIsTheReasonGiven) {
    const test::ScopedEnv layer{"ARV_ACCESS_LAYER", "driver"};
    const test::ScopedEnv driver{"ARV_VIRTUAL_DRIVER_VERSION", nullptr};
    const BurnRun run = Burn({"--query"}, false);
    EXPECT_FALSE(run.Has("writer 0: ")) << run.output;
    EXPECT_FALSE(run.Has("Version -1")) << run.output;
    EXPECT_TRUE(
        run.Has("log: Info: No access layer is open: the disc access driver cannot be "
                "reached"))
        << run.output;
}

// A DVD-Video job on a folder that holds none (a data folder, or one whose
// VIDEO_TS folder holds no file) is refused with the result of every folder that
// cannot make a right DVD-Video disc, naming the folder, before anything is
// written: it would have become a data disc.
TEST_F(KobClient, ADvdVideoJobWithoutADvdVideoFolderIsRefused) {
    const auto emptyVideo = work / "empty-video-ts";
    std::filesystem::create_directories(emptyVideo / "VIDEO_TS");
    const struct {
        std::filesystem::path folder;
        std::string says;
    } cases[] = {
        {DataFolder(), "neither a VIDEO_TS folder nor a VIDEO_TS.IFO or VIDEO_TS.BUP file"},
        {emptyVideo, "its VIDEO_TS folder holds no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = Burn({"--dvd-video", c.folder.string()}, false);
        EXPECT_EQ(run.result, 9) << run.output;
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.Has("Error: Can't write: The folder \"" + c.folder.string() +
                            "\" holds no DVD-Video: " + c.says))
            << run.output;
        EXPECT_FALSE(run.Has("Write started ")) << run.output;
        EXPECT_EQ(Medium().written, 0u);
    }
}

// The paths of a UDF file system as 7z reads them (files and folders).
std::vector<std::string> UdfPaths(const std::filesystem::path& image) {
    const auto listed = test::Run({"7z", "l", "-slt", "-tudf", image.string()});
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    std::vector<std::string> paths;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Path = ") && line != "Path = " + image.string())
            paths.push_back(line.substr(7));
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A DVD-Video folder in lower case, as a copy from a FAT stick shows it, goes
// on the disc with its DVD names in upper case in the UDF file system too,
// where players look for them; the engine's disc and arv-mkimage's image
// alike, their files whole.
TEST_F(KobClient, ALowerCaseDvdFolderGetsUpperCaseUdfNames) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("7z");
    const auto dvd = ConvertedDvd();
    const auto lower = work / "stick";
    std::vector<std::string> expected{"AUDIO_TS", "VIDEO_TS"};
    for (const auto& entry : std::filesystem::directory_iterator(dvd / "VIDEO_TS")) {
        std::string name = entry.path().filename().string();
        expected.push_back("VIDEO_TS/" + name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        std::filesystem::create_directories(lower / "video_ts");
        std::filesystem::copy_file(entry.path(), lower / "video_ts" / name);
    }
    std::filesystem::create_directories(lower / "audio_ts");
    std::sort(expected.begin(), expected.end());

    auto judge = [&](const std::filesystem::path& image) {
        EXPECT_EQ(UdfPaths(image), expected);
        EXPECT_GT(test::LsdvdTitleSeconds(image), 2.0);
        const auto unpacked = work / ("udf-" + image.stem().string());
        const auto x =
            test::Run({"7z", "x", "-y", "-tudf", "-o" + unpacked.string(), image.string()});
        ASSERT_EQ(x.exit_code, 0) << x.output;
        for (const auto& entry : std::filesystem::directory_iterator(lower / "video_ts")) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
            if (!name.ends_with(".VOB"))
                continue;  // IFOs may come corrected
            const auto cmp =
                test::Run({"cmp", entry.path().string(), (unpacked / "VIDEO_TS" / name).string()});
            EXPECT_EQ(cmp.exit_code, 0) << cmp.output;
        }
    };
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--dvd-video", lower.string()});
    ASSERT_EQ(run.result, 17) << run.output;
    judge(Extract("stick-disc.iso"));

    const auto image = work / "stick-image.iso";
    const auto made = test::Run({ARV_MKIMAGE, "--dvd-video", lower.string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    judge(image);
}

// A DVD-Video folder whose title video is not there (its VOB missing, empty or
// cut short of the cells its IFO plays) is refused, naming the VOB, before
// anything is written, by the engine and by arv-mkimage. A missing BUP is made
// from its IFO, with a warning, and the disc plays.
TEST_F(KobClient, ADvdFolderWithoutItsTitleVideoIsRefusedByName) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("7z");
    const auto dvd = ConvertedDvd();
    const auto vobSize = std::filesystem::file_size(dvd / "VIDEO_TS" / "VTS_01_1.VOB");
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* says;
    } cases[] = {
        {"missing", [](const auto& vob) { std::filesystem::remove(vob); },
         "VTS_01_1.VOB is missing"},
        {"empty", [](const auto& vob) { std::filesystem::resize_file(vob, 0); },
         "VTS_01_1.VOB is empty"},
        {"cut short",
         [&](const auto& vob) { std::filesystem::resize_file(vob, vobSize / 2 / 2048 * 2048); },
         "VTS_01_1.VOB is cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = work / c.name;
        std::filesystem::copy(dvd, folder, std::filesystem::copy_options::recursive);
        c.spoil(folder / "VIDEO_TS" / "VTS_01_1.VOB");
        ExpectDvdFolderRefused(folder, c.says);
    }

    const auto noBackup = work / "no-bup";
    std::filesystem::copy(dvd, noBackup, std::filesystem::copy_options::recursive);
    std::filesystem::remove(noBackup / "VIDEO_TS" / "VTS_01_0.BUP");
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--dvd-video", noBackup.string()}, false);
    ASSERT_EQ(run.result, 17) << run.output;
    EXPECT_TRUE(run.Has("Warning: VTS_01_0.BUP is missing; it is made from VTS_01_0.IFO"))
        << run.output;
    const auto disc = Extract("no-bup.iso");
    EXPECT_GT(test::LsdvdTitleSeconds(disc), 2.0);
    const auto unpacked = work / "no-bup-unpacked";
    const auto x = test::Run({"7z", "x", "-y", "-tudf", "-o" + unpacked.string(), disc.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    const auto cmp = test::Run({"cmp", (unpacked / "VIDEO_TS" / "VTS_01_0.BUP").string(),
                                (unpacked / "VIDEO_TS" / "VTS_01_0.IFO").string()});
    EXPECT_EQ(cmp.exit_code, 0) << cmp.output;
    EXPECT_GT(std::filesystem::file_size(unpacked / "VIDEO_TS" / "VTS_01_0.BUP"), 0u);
}

// A DVD-Video folder whose IFO files are missing beside their BUPs (the VOBs
// there): each missing IFO is made from its BUP, with a warning naming both, by
// the engine and by arv-mkimage, whether the folder given holds VIDEO_TS or is
// it, and the disc plays. An IFO missing with its BUP ends the run naming it
// before anything is written.
TEST_F(KobClient, AMissingIfoIsMadeFromItsBup) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("7z");
    const auto dvd = ConvertedDvd();
    const std::string vmg = "VIDEO_TS.IFO is missing; it is made from VIDEO_TS.BUP";
    const std::string vts = "VTS_01_0.IFO is missing; it is made from VTS_01_0.BUP";
    const struct {
        const char* name;
        std::vector<std::string> removed;
        std::string given;  // below the copy of the folder
        std::vector<std::string> says;
    } cases[] = {
        {"video-manager", {"VIDEO_TS.IFO"}, "", {vmg}},
        {"title-set", {"VTS_01_0.IFO"}, "", {vts}},
        {"both", {"VIDEO_TS.IFO", "VTS_01_0.IFO"}, "", {vmg, vts}},
        {"both-in-video-ts", {"VIDEO_TS.IFO", "VTS_01_0.IFO"}, "VIDEO_TS", {vmg, vts}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = work / c.name;
        std::filesystem::copy(dvd, folder, std::filesystem::copy_options::recursive);
        for (const auto& name : c.removed)
            std::filesystem::remove(folder / "VIDEO_TS" / name);
        const auto source = (folder / c.given).string();
        // Played by lsdvd, each made IFO the same as its BUP on the disc.
        auto judge = [&](const std::filesystem::path& image) {
            EXPECT_GT(test::LsdvdTitleSeconds(image), 2.0);
            const auto unpacked = work / ("unpacked-" + image.stem().string());
            const auto x =
                test::Run({"7z", "x", "-y", "-tudf", "-o" + unpacked.string(), image.string()});
            ASSERT_EQ(x.exit_code, 0) << x.output;
            for (const auto& name : c.removed) {
                const auto ifo = unpacked / "VIDEO_TS" / name;
                ASSERT_TRUE(std::filesystem::exists(ifo)) << name;
                EXPECT_GT(std::filesystem::file_size(ifo), 0u) << name;
                const auto bup = std::filesystem::path(ifo).replace_extension(".BUP");
                const auto cmp = test::Run({"cmp", ifo.string(), bup.string()});
                EXPECT_EQ(cmp.exit_code, 0) << cmp.output;
            }
        };
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = Burn({"--dvd-video", source}, false);
        ASSERT_EQ(run.result, 17) << run.output;
        for (const auto& said : c.says)
            EXPECT_TRUE(run.Has("Warning: " + said)) << said << "\n" << run.output;
        judge(Extract(std::string(c.name) + "-disc.iso"));

        const auto image = work / (std::string(c.name) + "-image.iso");
        const auto made = test::Run({ARV_MKIMAGE, "--dvd-video", source, image.string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        for (const auto& said : c.says)
            EXPECT_NE(made.output.find(said), std::string::npos) << said << "\n" << made.output;
        judge(image);
    }

    const auto noCopy = work / "no-copy";
    std::filesystem::copy(dvd, noCopy, std::filesystem::copy_options::recursive);
    for (const char* name : {"VTS_01_0.IFO", "VTS_01_0.BUP"})
        std::filesystem::remove(noCopy / "VIDEO_TS" / name);
    ExpectDvdFolderRefused(noCopy,
                           "VTS_01_0.IFO is missing, and there is no VTS_01_0.BUP to make it from");
}

// DVD folders that cannot make a right disc are refused by the engine and by
// arv-mkimage before anything is written, naming the file at fault: an IFO
// missing beside a BUP of the other kind, a title set the video manager names
// missing whole (IFO, BUP and VOB), the video manager alone, and the BUP of
// another title set (3 s of video) standing in for a missing IFO of a set whose
// VOB plays 8 s. The folder as authored, and with the IFO made from its own BUP,
// are written and play both titles whole.
TEST_F(KobClient, ADvdFolderThatCannotMakeARightDiscIsRefusedByName) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("dvdauthor");
    ARV_REQUIRE_TOOL("lsdvd");
    namespace fs = std::filesystem;
    const auto dvd = TwoTitleSetDvd();
    auto remove = [](const fs::path& video, std::initializer_list<const char*> names) {
        for (const char* name : names)
            ASSERT_TRUE(fs::remove(video / name)) << name;
    };
    auto copyOver = [](const fs::path& video, const char* from, const char* to) {
        fs::copy_file(video / from, video / to, fs::copy_options::overwrite_existing);
    };
    auto empty = [](const fs::path& video, std::initializer_list<const char*> names) {
        for (const char* name : names)
            fs::resize_file(video / name, 0);
    };
    // Title set 2's VOB split in two parts at a sector boundary, as a disc holds
    // larger ones; cut bytes go missing from the end of the first part.
    auto split = [](const fs::path& video, size_t cut) {
        const std::string whole = ReadFile(video / "VTS_02_1.VOB");
        const size_t at = whole.size() / 2048 / 2 * 2048;
        WriteFile(video / "VTS_02_1.VOB", whole.substr(0, at - cut));
        WriteFile(video / "VTS_02_2.VOB", whole.substr(at));
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& video)> spoil;
        std::string says;
    } cases[] = {
        {"manager-bup-as-title-set",
         [&](const auto& v) {
             remove(v, {"VTS_01_0.IFO"});
             copyOver(v, "VIDEO_TS.BUP", "VTS_01_0.BUP");
         },
         "VTS_01_0.BUP holds the video manager's IFO (DVDVIDEO-VMG), not title set 1's: "
         "VTS_01_0.IFO can't be made from it"},
        {"title-set-bup-as-manager",
         [&](const auto& v) {
             remove(v, {"VIDEO_TS.IFO"});
             copyOver(v, "VTS_01_0.BUP", "VIDEO_TS.BUP");
         },
         "VIDEO_TS.BUP holds a title set's IFO (DVDVIDEO-VTS), not the video manager's: "
         "VIDEO_TS.IFO can't be made from it"},
        {"named-title-set-missing",
         [&](const auto& v) {
             remove(v, {"VTS_02_0.IFO", "VTS_02_0.BUP", "VTS_02_1.VOB"});
         },
         "VTS_02_0.IFO is missing, and there is no VTS_02_0.BUP to make it from (VIDEO_TS.IFO "
         "names title set 2)"},
        {"manager-alone",
         [&](const auto& v) {
             for (const auto& entry : fs::directory_iterator(v))
                 if (entry.path().filename().string().starts_with("VTS_"))
                     fs::remove(entry.path());
         },
         "VTS_01_0.IFO is missing, and there is no VTS_01_0.BUP to make it from (VIDEO_TS.IFO "
         "names title set 1)"},
        {"other-title-sets-bup",
         [&](const auto& v) {
             remove(v, {"VTS_02_0.IFO"});
             copyOver(v, "VTS_01_0.BUP", "VTS_02_0.BUP");
         },
         "VTS_02_0.BUP does not belong to title set 2: its cells play "},
        {"empty-ifo-without-bup",
         [&](const auto& v) {
             empty(v, {"VTS_02_0.IFO"});
             remove(v, {"VTS_02_0.BUP"});
         },
         "VTS_02_0.IFO is empty, and there is no VTS_02_0.BUP to make it from"},
        {"empty-ifo-and-bup",
         [&](const auto& v) {
             empty(v, {"VTS_02_0.IFO", "VTS_02_0.BUP"});
         },
         "VTS_02_0.IFO is empty, and VTS_02_0.BUP, its copy, is empty"},
        {"empty-ifo-and-bup-of-set-1",
         [&](const auto& v) {
             empty(v, {"VTS_01_0.IFO", "VTS_01_0.BUP"});
         },
         "VTS_01_0.IFO is empty, and VTS_01_0.BUP, its copy, is empty"},
        {"other-title-sets-bup-beside-an-empty-ifo",
         [&](const auto& v) {
             empty(v, {"VTS_02_0.IFO"});
             copyOver(v, "VTS_01_0.BUP", "VTS_02_0.BUP");
         },
         "VTS_02_0.BUP does not belong to title set 2: its cells play "},
        {"split-part-not-whole-sectors", [&](const auto& v) { split(v, 100); },
         "VTS_02_1.VOB is not whole sectors ("},
        {"folder-named-as-the-ifo",
         [&](const auto& v) {
             remove(v, {"VTS_02_0.IFO"});
             fs::create_directory(v / "VTS_02_0.IFO");
         },
         "The folder VIDEO_TS/VTS_02_0.IFO carries the name of a DVD-Video file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = work / c.name;
        fs::copy(dvd, folder, fs::copy_options::recursive);
        c.spoil(folder / "VIDEO_TS");
        ExpectDvdFolderRefused(folder, c.says);
    }

    // lsdvd reads both titles whole from the disc and from the image.
    auto expectBothTitles = [](const fs::path& image) {
        const auto listed = test::Run({"lsdvd", image.string()});
        ASSERT_EQ(listed.exit_code, 0) << listed.output;
        std::vector<double> seconds;
        static const std::regex title("Title: 0[0-9], Length: ([0-9]+):([0-9]+):([0-9.]+)");
        for (std::sregex_iterator m(listed.output.begin(), listed.output.end(), title), end;
             m != end; ++m)
            seconds.push_back(std::stoi((*m)[1]) * 3600 + std::stoi((*m)[2]) * 60 +
                              std::stod((*m)[3]));
        ASSERT_EQ(seconds.size(), 2u) << listed.output;
        EXPECT_NEAR(seconds[0], 3.0, 0.5) << listed.output;
        EXPECT_NEAR(seconds[1], 8.0, 0.5) << listed.output;
    };
    // Each IFO the disc holds in UDF, where players look, is its BUP, not empty.
    auto expectIfosAsBups = [](const fs::path& image) {
        dvd_reader_t* disc = DVDOpen(image.c_str());
        ASSERT_NE(disc, nullptr);
        for (const char* set : {"VIDEO_TS", "VTS_01_0", "VTS_02_0"}) {
            uint32_t ifo = 0, bup = 0;
            const std::string path = std::string("/VIDEO_TS/") + set;
            EXPECT_NE(UDFFindFile(disc, (path + ".IFO").c_str(), &ifo), 0u) << set;
            EXPECT_NE(UDFFindFile(disc, (path + ".BUP").c_str(), &bup), 0u) << set;
            EXPECT_GT(ifo, 0u) << set;
            EXPECT_EQ(ifo, bup) << set;
        }
        DVDClose(disc);
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& video)> change;
        std::string warns;  // empty when nothing
    } taken[] = {
        {"as-authored", [](const auto&) {}, ""},
        {"own-bup", [&](const auto& v) { remove(v, {"VTS_02_0.IFO"}); },
         "VTS_02_0.IFO is missing; it is made from VTS_02_0.BUP"},
        {"empty-ifo-own-bup", [&](const auto& v) { empty(v, {"VTS_02_0.IFO"}); },
         "VTS_02_0.IFO is empty; it is made from VTS_02_0.BUP"},
        {"split-whole-sectors", [&](const auto& v) { split(v, 0); }, ""},
    };
    for (const auto& t : taken) {
        SCOPED_TRACE(t.name);
        const auto folder = work / t.name;
        fs::copy(dvd, folder, fs::copy_options::recursive);
        t.change(folder / "VIDEO_TS");
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = Burn({"--dvd-video", folder.string()}, false);
        ASSERT_EQ(run.result, 17) << run.output;
        EXPECT_TRUE(t.warns.empty() || run.Has("Warning: " + t.warns)) << run.output;
        const auto disc = Extract(std::string(t.name) + "-disc.iso");
        expectBothTitles(disc);
        expectIfosAsBups(disc);
        const auto image = work / (std::string(t.name) + "-image.iso");
        const auto made = test::Run({ARV_MKIMAGE, "--dvd-video", folder.string(), image.string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        EXPECT_NE(made.output.find(t.warns), std::string::npos) << made.output;
        expectBothTitles(image);
        expectIfosAsBups(image);
    }
}

// A DVD-Video folder whose menu video is not there (the video manager's or a
// title set's menu VOB missing, empty or cut short of the cells its IFO plays)
// is refused, naming the VOB, before anything is written, by the engine and by
// arv-mkimage. The folder as authored is written, and libdvdnav starts the disc
// from its menu and plays on into the title.
TEST_F(KobClient, ADvdFolderWithoutItsMenuVideoIsRefusedByName) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("dvdauthor");
    namespace fs = std::filesystem;
    const auto dvd = MenuDvd();
    for (const std::string vob : {"VIDEO_TS.VOB", "VTS_01_0.VOB"}) {
        const std::string ifo = vob.substr(0, 9) + "IFO";
        const auto size = fs::file_size(dvd / "VIDEO_TS" / vob);
        const struct {
            const char* name;
            std::function<void(const fs::path& vob)> spoil;
            std::string says;
        } cases[] = {
            {"missing", [](const auto& v) { fs::remove(v); },
             vob + " is missing: " + ifo + " plays menu video from it"},
            {"empty", [](const auto& v) { fs::resize_file(v, 0); },
             vob + " is empty: " + ifo + " plays menu video from it"},
            {"cut-short", [&](const auto& v) { fs::resize_file(v, size / 2 / 2048 * 2048); },
             vob + " is cut short: " + ifo + " plays "},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(vob + " " + c.name);
            const auto folder = work / (vob + "-" + c.name);
            fs::copy(dvd, folder, fs::copy_options::recursive);
            c.spoil(folder / "VIDEO_TS" / vob);
            ExpectDvdFolderRefused(folder, c.says);
        }
    }

    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--dvd-video", dvd.string()});
    ASSERT_EQ(run.result, 17) << run.output;
    const auto image = work / "menus-image.iso";
    const auto made = test::Run({ARV_MKIMAGE, "--dvd-video", dvd.string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const auto& disc : {Extract("menus-disc.iso"), image}) {
        SCOPED_TRACE(disc.filename().string());
        const Walk walk = PlayWithDvdnav(disc, 20000);
        ASSERT_FALSE(walk.parts.empty());
        EXPECT_EQ(walk.parts.front(), std::make_pair(1, 1));
    }
}

// A data disc of names ISO 9660 does not allow: its ISO 9660 names are
// d-characters only, its Joliet names give the folder back byte for byte (but
// for the ";" Joliet does not allow, which the client hears of), and the client
// hears of the folders deeper than ISO 9660 reaches.
TEST_F(KobClient, AwkwardNamesOnADataDisc) {
    ARV_REQUIRE_TOOL("isoinfo");
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "awkward";
    image::test::MakeAwkwardNamesFolder(src);
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = Burn({"--data", src.string()}, false);
    ASSERT_EQ(run.result, 17) << run.output;
    EXPECT_TRUE(
        run.Has("Warning: The folder \"deep/l1/l2/l3/l4/l5/l6/l7\" lies deeper than the "
                "8 levels ISO 9660 allows: readers of the ISO 9660 names alone may not "
                "reach it; its Joliet names keep the whole tree"))
        << run.output;
    const auto disc = Extract("awkward.iso");
    const auto listed = test::Run({"isoinfo", "-f", "-i", disc.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_EQ(image::test::NonDCharacterIsoPaths(listed.output), std::vector<std::string>{})
        << listed.output;
    // A data disc's names carry no version.
    for (const char* path : {"/SPACES_AND__SEMICOLONS__COM.TXT\n", "/AMP_AND.\n", "/A_B.TXT\n",
                             "/A_B_1.TXT\n", "/DIR_WITH_DOTS___MORE/INNER_FILE.TXT\n"})
        EXPECT_TRUE(listed.output.find(path) != std::string::npos) << path << listed.output;
    const auto unpacked = work / "unpacked";
    const auto x = test::Run({"7z", "x", "-y", "-o" + unpacked.string(), disc.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    EXPECT_TRUE(run.Has(std::string("Warning: The name \"") + image::test::kAwkwardSemicolonName +
                        "\" holds characters that Joliet does not allow; it is written as \"" +
                        image::test::kAwkwardJolietName + "\""))
        << run.output;
    EXPECT_EQ(test::ReadFile(unpacked / image::test::kAwkwardJolietName),
              test::ReadFile(src / image::test::kAwkwardSemicolonName));
    const auto diff = test::Run({"diff", "-r", "-x", image::test::kAwkwardSemicolonName, "-x",
                                 image::test::kAwkwardJolietName, src.string(), unpacked.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
}

// A log file named in a folder still to be made (given relative to the
// client's folder, as typed): the folder is made, and a warning in the log and
// to the client says so; the crash log lives beside the log while the client
// runs and stays when it is killed, and no false error is logged.
TEST_F(KobClient, ALogFileInANewFolderKeepsItsCrashLog) {
    const auto src = DataFolder();
    std::ofstream(src / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
    const auto folder = work / "new" / "logs";
    const auto log = folder / "burn.log", crash = folder / "burn_crash.log";
    const std::string told = "Warning: The folder \"" + folder.string() +
                             "\" of the log file did not exist; it was made";
    Insert(MediumKind::DvdMinusR);
    BurnRun run;
    {
        const test::InFolder typedIn(work.path());
        run = Burn({"--log", "new/logs/burn.log", "--data", src.string()}, false);
    }
    ASSERT_EQ(run.result, 17) << run.output;
    EXPECT_FALSE(run.Has("can't be saved")) << run.output;
    EXPECT_EQ(run.Count(told), 1) << run.output;
    const std::string saved = test::ReadFile(log);
    EXPECT_NE(saved.find("Write started"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("can't be saved"), std::string::npos) << saved;
    EXPECT_NE(saved.find(told.substr(std::string("Warning: ").size())), std::string::npos) << saved;
    // A folder that is there is not mentioned.
    Insert(MediumKind::DvdMinusR);
    const BurnRun again = Burn({"--log", log.string(), "--data", src.string()}, false);
    ASSERT_EQ(again.result, 17) << again.output;
    EXPECT_FALSE(again.Has("of the log file did not exist")) << again.output;
    EXPECT_FALSE(std::filesystem::exists(crash));  // a clean end leaves the log alone

    // Killed while the drive holds a block: the crash log tells how far it came.
    std::filesystem::remove_all(work / "new");
    Insert(MediumKind::DvdMinusR);
    Fault({.opcode = 0x2A, .nth = 20, .action = device::FaultRule::Action::Stall, .value = 20000});
    SpawnedProcess client(
        {ARV_BURN, "--lib", ARV_KOB_LIBRARY, "--log", log.string(), "--data", src.string()});
    bool writing = false;
    while (auto line = client.ReadLine(30s))
        if ((writing = line->find("Write started ") != std::string::npos))
            break;
    ASSERT_TRUE(writing);
    client.Signal(SIGKILL);
    (void)client.Wait();
    VirtualDrive(Drive()).ClearFaults();
    const std::string kept = test::ReadFile(crash);
    EXPECT_NE(kept.find("Write started "), std::string::npos) << kept;
    EXPECT_EQ(kept.find("can't be saved"), std::string::npos) << kept;
}

// Kob_Init that fails tells the client why on standard error.
TEST_F(KobClient, AFailedInitTellsWhy) {
    const auto r = test::Run(
        {"env", "TMPDIR=/nonexistent/arv-no-temp", ARV_BURN, "--lib", ARV_KOB_LIBRARY, "--query"});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find("Kob_Init failed: Error creating writing engine instance"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("/nonexistent/arv-no-temp"), std::string::npos) << r.output;
}

// A drive answer cut short is a failed command: a closed DVD-R whose disc
// information comes back as 2 bytes is no blank disc to write on.
TEST_F(KobClient, ACutDriveAnswerIsAFailedCommand) {
    const auto src = DataFolder();
    Insert(MediumKind::DvdMinusR);
    ASSERT_EQ(Burn({"--data", src.string()}).result, 17);
    const uint32_t written = Medium().written;
    Fault(
        {.opcode = 0x51, .nth = 0, .action = device::FaultRule::Action::ShortTransfer, .value = 2});
    const BurnRun run = Burn({"--data", src.string()}, false);
    VirtualDrive(Drive()).ClearFaults();
    // Not "blank" (0): the status the client reads says the medium is not usable.
    EXPECT_FALSE(run.Has("medium: status 0 ")) << run.output;
    EXPECT_EQ(run.result, 6) << run.output;
    EXPECT_FALSE(run.Has("Init success")) << run.output;
    EXPECT_EQ(Medium().written, written);
    EXPECT_TRUE(Medium().discClosed);
}

// A medium another program has mounted is not written under it.
TEST_F(KobClient, AMountedMediumIsNotWritten) {
    Insert(MediumKind::DvdPlusRw);
    ASSERT_TRUE(VirtualDrive(Drive()).SetMounted(true));
    const BurnRun run = Burn({"--data", DataFolder().string()}, false);
    EXPECT_EQ(run.result, 11) << run.output;
    EXPECT_TRUE(run.Has("Error: The drive is in use by another program")) << run.output;
    EXPECT_EQ(Medium().written, 0u);
}

// The status and speed answers of a present drive, in each of its states.
TEST_F(KobClient, DriveStatusAndSpeedsOfAPresentDrive) {
    ARV_REQUIRE_TOOL("flock");
    auto query = [&] { return Burn({"--query"}); };
    // 1: no medium, tray closed.
    BurnRun q = query();
    EXPECT_TRUE(q.Has("drive status Z 1\n")) << q.output;
    EXPECT_TRUE(q.Has("drive status none 5\n")) << q.output;
    // 0: ready; a lower-case letter names the same drive.
    Insert(MediumKind::DvdMinusR);
    q = query();
    EXPECT_TRUE(q.Has("drive status Z 0\n")) << q.output;
    EXPECT_TRUE(q.Has("drive status z 0\n")) << q.output;
    EXPECT_TRUE(q.Has("writer by letter z yes\n")) << q.output;
    EXPECT_TRUE(std::regex_search(q.output, std::regex(R"(write speeds yes \d+)"))) << q.output;
    EXPECT_TRUE(std::regex_search(q.output, std::regex(R"(media speeds yes \d+\.\d)"))) << q.output;
    // A virtual drive is on no IDE bus: its transfer mode is "not applicable", value 0.
    EXPECT_TRUE(q.Has("dma z 0\n")) << q.output;
    EXPECT_TRUE(q.Has("dma none -2\n")) << q.output;
    EXPECT_TRUE(q.Has("dma name Not Applicable to this bus type\n")) << q.output;
    // 2: becoming ready.
    Fault({.opcode = 0x00, .nth = 0, .key = 0x02, .asc = 0x04, .ascq = 0x01});
    q = query();
    EXPECT_TRUE(q.Has("drive status Z 2\n")) << q.output;
    VirtualDrive(Drive()).ClearFaults();
    // 3: tray open.
    ASSERT_TRUE(VirtualDrive(Drive()).EjectMedium());
    q = query();
    EXPECT_TRUE(q.Has("drive status Z 3\n")) << q.output;
    // 4: another process holds the drive.
    Insert(MediumKind::DvdMinusR);
    const auto holder = HoldDriveLock(q);
    ASSERT_TRUE(holder);
    q = query();
    EXPECT_TRUE(q.Has("drive status Z 4\n")) << q.output;
    EXPECT_TRUE(q.Has("callbacks off the owner thread 0\n")) << q.output;
}

// Drives made alike in two drive folders are two drives: one held in the
// first folder leaves the second free to write.
TEST_F(KobClient, DrivesInTwoFoldersAreClaimedApart) {
    ARV_REQUIRE_TOOL("flock");
    TempDir other{"arv-drives-2"};
    VirtualDrive::Create(other / "w1", "ARVTEST", "Client Writer", "1.00");
    VirtualDrive(other / "w1").SetOperationTimes(200, 200, 200, 10);
    VirtualDrive(other / "w1").InsertMedium(MediumKind::DvdMinusR);
    Insert(MediumKind::DvdMinusR);
    const auto holder = HoldDriveLock(Burn({"--query"}));
    ASSERT_TRUE(holder);
    setenv("ARV_VIRTUAL_DRIVES", other.path().c_str(), 1);
    const BurnRun second = Burn({"--data", DataFolder().string()});
    setenv("ARV_VIRTUAL_DRIVES", drives.path().c_str(), 1);
    EXPECT_EQ(second.result, 17) << second.output;
    EXPECT_TRUE(VirtualDrive(other / "w1").State().medium->discClosed);
    EXPECT_EQ(Burn({"--data", DataFolder().string()}).result, 11);
}

// A second program may not move or change the medium of a drive that another
// program writes: its tray calls, its blank and its job are refused and
// logged, and the first program's disc is written and closed.
TEST_F(KobClient, ASecondProgramCannotMoveTheMediumOfAWrite) {
    ARV_REQUIRE_TOOL("dvd+rw-mediainfo");
    if (test::kSanitizedBuild)
        GTEST_SKIP() << "the bridge is preloaded into programs built without sanitizers";
    const auto src = LargeDataFolder();
    Insert(MediumKind::DvdMinusR);
    // The 40th block keeps the first program writing while the second one acts.
    Fault({.opcode = 0x2A, .nth = 40, .action = device::FaultRule::Action::Stall, .value = 12000});
    auto first = StartBurn({"--data", src.string()});
    std::string firstOutput;
    ASSERT_TRUE(ReadUpTo(*first, "sectors to write", firstOutput)) << firstOutput;
    ASSERT_TRUE(VirtualDrive(Drive()).State().preventRemoval);

    const struct {
        std::vector<std::string> args;
        const char* answer;  // what arv-burn prints of the refused call
        const char* logged;
    } calls[] = {
        {{"--tray", "open"},
         "tray open returned false ",
         "Error: Opening the tray refused: the drive is in use by another program"},
        {{"--tray", "close"},
         "tray close returned false ",
         "Error: Closing the tray refused: the drive is in use by another program"},
        {{"--blank"}, "result 11", "Error: The drive is in use by another program"},
        {{"--data", src.string()}, "result 11", "Error: The drive is in use by another program"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.args.front());
        const BurnRun second = Burn(call.args, false);
        EXPECT_EQ(second.exitCode, 1) << second.output;
        EXPECT_TRUE(second.Has(call.answer)) << second.output;
        EXPECT_TRUE(second.Has(call.logged)) << second.output;
        const auto state = VirtualDrive(Drive()).State();
        EXPECT_FALSE(state.trayOpen);
        EXPECT_TRUE(state.preventRemoval);
    }
    VirtualDrive(Drive()).ClearFaults();
    ASSERT_TRUE(ReadUpTo(*first, "result ", firstOutput, 120s)) << firstOutput;
    EXPECT_NE(firstOutput.find("result 17"), std::string::npos) << firstOutput;
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_TRUE(Medium().discClosed);
    const std::string info = MediaInfo();
    EXPECT_NE(info.find("Disc status:           complete"), std::string::npos) << info;
    // With the drive free again, the same program opens the tray.
    const BurnRun after = Burn({"--tray", "open"}, false);
    EXPECT_TRUE(after.Has("tray open returned true ")) << after.output;
    EXPECT_TRUE(VirtualDrive(Drive()).State().trayOpen);
}

// While a drive formats (a job of another program holding it) or blanks (no
// program holding it), each query a burn dialog makes answers at once with
// what is known, and the engine itself comes up as quickly: none of them
// waits for the drive (the client's thread does not sleep in them; a loaded
// machine may still make them slow).
TEST_F(KobClient, QueriesOfABusyDriveAnswerAtOnce) {
    const struct {
        const char* name;
        MediumKind kind;
        device::LongOpKind op;
        int driveStatus;  // in use, or not ready
    } cases[] = {
        {"format under another program's write", MediumKind::DvdPlusRw, device::LongOpKind::Format,
         4},
        {"blank that no program holds the drive for", MediumKind::DvdMinusRw,
         device::LongOpKind::Blank, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(c.kind);
        std::unique_ptr<SpawnedProcess> first;
        if (c.op == device::LongOpKind::Format) {
            VirtualDrive(Drive()).SetOperationTimes(200, 8000, 200, 10);
            first = StartBurn({"--data", DataFolder().string()});
        } else {
            ASSERT_EQ(Burn({"--data", DataFolder().string()}).result, 17);
            VirtualDrive drive(Drive());
            drive.SetOperationTimes(8000, 200, 200, 10);
            // A minimal blank, started at once, that no program holds the drive for.
            const std::vector<uint8_t> blank = {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            ASSERT_TRUE(drive.Execute({.cdb = blank}).Succeeded());
        }
        ASSERT_TRUE(WaitForLongOp(c.op));
        const BurnRun second = Burn({"--time-queries"});
        ASSERT_EQ(second.exitCode, 0) << second.output;
        for (const char* query : {"Kob_Init", "Kob_SetWriter", "Kob_GetMediaType",
                                  "Kob_GetMediaWriteSpeeds", "Kob_GetDriveStatus"}) {
            std::smatch slept;
            ASSERT_TRUE(std::regex_search(
                second.output, slept,
                std::regex(std::string("query ") + query + " \\d+ ms slept (\\d+) ms")))
                << query << "\n"
                << second.output;
            EXPECT_LT(std::stol(slept[1]), 500) << query << "\n" << second.output;
        }
        EXPECT_TRUE(std::regex_search(
            second.output, std::regex("query Kob_GetDriveStatus \\d+ ms slept \\d+ ms answer " +
                                      std::to_string(c.driveStatus))))
            << second.output;
        EXPECT_TRUE(second.Has("callbacks off the owner thread 0\n")) << second.output;
        if (first) {
            // The first program's job was not disturbed.
            std::string output;
            EXPECT_TRUE(ReadUpTo(*first, "result ", output, 120s)) << output;
            EXPECT_NE(output.find("result 17"), std::string::npos) << output;
            EXPECT_EQ(first->Wait(), 0);
        }
        VirtualDrive(Drive()).SetOperationTimes(200, 200, 200, 10);
    }
}

// A client killed while it writes leaves the drive's removal prevented; the
// next engine finds that its holder no longer runs, and the medium can be
// taken out again.
TEST_F(KobClient, AKilledClientsRemovalLockIsClearedByTheNextEngine) {
    const auto src = LargeDataFolder();
    Insert(MediumKind::DvdMinusR);
    Fault({.opcode = 0x2A, .nth = 40, .action = device::FaultRule::Action::Stall, .value = 30000});
    auto first = StartBurn({"--data", src.string()});
    std::string output;
    ASSERT_TRUE(ReadUpTo(*first, "sectors to write", output)) << output;
    // While the client runs its lock holds.
    EXPECT_FALSE(VirtualDrive(Drive()).EjectMedium());
    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(), 128 + SIGKILL);
    VirtualDrive(Drive()).ClearFaults();
    const BurnRun next = Burn({"--query"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_FALSE(VirtualDrive(Drive()).State().preventRemoval);
    EXPECT_TRUE(VirtualDrive(Drive()).EjectMedium());
}

}  // namespace
}  // namespace arv::test
