// The writing side under careless hands, through the programs a user runs
// (arv-burn on the engine library, arv-mkimage, arv-vdrive, arv-ctl): a drive
// folder that vanishes or fills up during a write, logs named by devices and
// pipes, trees deeper than a path can name, a medium swapped during a write,
// and refusals that must say what is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "device/virtual_drive.h"
#include "device/virtual_medium.h"
#include "platform/unique_fd.h"
#include "tests/conversion/dvd/dvd_folder_fixture.h"
#include "tests/engine/burn_client.h"
#include "tests/engine/virtual_writers.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::test {
namespace {

using device::MediumKind;
using device::VirtualDrive;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CarelessHands : public ::testing::Test {
  protected:
    fs::path Drive() const { return drives.Writer(); }
    void Insert(MediumKind kind) { VirtualDrive(Drive()).InsertMedium(kind); }

    // arv-burn started beside the test, its output (standard error too, where
    // a virtual drive says what failed it) read up to a line holding part.
    static std::unique_ptr<SpawnedProcess> StartBurnUpTo(std::vector<std::string> args,
                                                         std::string_view part, std::string& seen,
                                                         std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        for (auto& arg : BurnCommand(std::move(args)))
            argv.push_back(std::move(arg));
        auto run = std::make_unique<SpawnedProcess>(argv);
        if (!ReadUpTo(*run, part, seen))
            ADD_FAILURE() << "no line with " << part << " in\n" << seen;
        return run;
    }
    // The rest of a started run's output and its exit code.
    static int Finish(SpawnedProcess& run, std::string& seen) {
        while (auto line = run.ReadLine(60s))
            seen += *line + "\n";
        return run.Wait(60s).value_or(-1);
    }
    // A data folder large enough that its write takes a while.
    fs::path DataFolder() {
        const auto src = work / "data";
        fs::create_directories(src / "sub");
        WriteFile(src / "readme.txt", "hello\n");
        std::ofstream(src / "sub" / "large.bin", std::ios::binary) << std::string(24'000'000, 'L');
        return src;
    }
    // A folder of one small file, for jobs that end at once.
    fs::path SmallDataFolder() {
        const auto src = work / "small-data";
        fs::create_directories(src);
        WriteFile(src / "a.txt", "a\n");
        return src;
    }
    // A stall of the nth WRITE, so that the write is surely under way when
    // the test acts; the stall is shorter than the command's time-out.
    static constexpr std::string_view kWriting = "sectors to write";
    void StallAWrite(uint32_t ms = 10000, uint32_t nth = 30) {
        VirtualDrive drive(Drive());
        drive.ClearFaults();
        drive.AddFault(
            {.opcode = 0x2A, .nth = nth, .action = device::FaultRule::Action::Stall, .value = ms});
    }

    // Waits until the stalled WRITE has been answered: the drive then sleeps
    // in its stall, outside its folder lock, with sectors recorded.
    bool WaitForTheStalledWrite(uint32_t nth = 30) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto counts = VirtualDrive(Drive()).State().commandCounts;
            if (const auto it = counts.find(0x2A); it != counts.end() && it->second >= nth)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits (a minute at most) until the process sleeps in one of the
    // kernel's waits named (as /proc gives them), or has ended; false when
    // neither came.
    static bool WaitUntilAsleepIn(pid_t pid, std::initializer_list<std::string_view> waits) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        const auto proc = fs::path("/proc") / std::to_string(pid);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string stat = ReadFile(proc / "stat");
            const size_t state = stat.rfind(')');
            if (state == std::string::npos || stat.compare(state, 3, ") Z") == 0)
                return true;
            const std::string wchan = ReadFile(proc / "wchan");
            for (const auto wait : waits)
                if (wchan == wait)
                    return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // All a FIFO gives until its writer closes it, read within a minute;
    // nullopt when it did not end by then.
    static std::optional<std::string> ReadToEnd(int fd) {
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        char buffer[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{.fd = fd, .events = POLLIN};
            if (::poll(&p, 1, 1000) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                return all;
            if (n > 0)
                all.append(buffer, size_t(n));
            else if (errno != EAGAIN && errno != EINTR)
                return std::nullopt;
        }
        return std::nullopt;
    }
    // dvd+rw-mediainfo on the writer, reached through the SG_IO bridge.
    test::CommandResult MediaInfo() const {
        const std::string node = "/dev/sr9";
        return test::Run({"env", std::string("LD_PRELOAD=") + ARV_VDRIVE_BRIDGE_LIB,
                          "ARV_VDRIVE_BRIDGE=" + node + "=" + Drive().string(), "dvd+rw-mediainfo",
                          node});
    }
    // arv-vdrive on the test's drives folder, or on another one.
    CommandResult Vdrive(std::vector<std::string> args, const fs::path& root = {}) const {
        args.insert(args.begin(),
                    {ARV_VDRIVE, "--root", (root.empty() ? drives.path() : root).string()});
        return test::Run(args);
    }
    // The medium extracted with arv-vdrive and unpacked by 7z holds src, byte for byte.
    void ExpectReadBack(const fs::path& src, const std::string& name) {
        EXPECT_EQ(Differences(src, UnpackDisc(name)), "");
    }
    // The medium extracted with arv-vdrive, unpacked by 7z into a new folder under work.
    fs::path UnpackDisc(const std::string& name) { return UnpackImage(ExtractDisc(name), name); }
    // The medium of w1 in root extracted with arv-vdrive into a new file under work.
    fs::path ExtractDisc(const std::string& name, const fs::path& root = {}) {
        const auto image = work / (name + ".iso");
        const auto extracted = Vdrive({"extract", "w1", image.string()}, root);
        EXPECT_EQ(extracted.exit_code, 0) << extracted.output;
        return image;
    }
    fs::path UnpackImage(const fs::path& image, const std::string& name) {
        const auto unpacked = work / ("unpacked-" + name);
        const auto x = test::Run({"7z", "x", "-y", "-o" + unpacked.string(), image.string()});
        EXPECT_EQ(x.exit_code, 0) << x.output;
        return unpacked;
    }
    // A folder written as a data disc by the engine (arv-burn on a DVD-R) and as
    // an image by arv-mkimage, each unpacked and judged with what its tool said.
    using Judge = std::function<void(const fs::path& unpacked, const std::string& said)>;
    void WrittenBothWays(const fs::path& src, const std::string& name, const Judge& judge) {
        Insert(MediumKind::DvdMinusR);
        const BurnRun burn = RunBurn({"--data", src.string()});
        ASSERT_EQ(burn.result, 17) << burn.output;
        judge(UnpackDisc(name), burn.output);

        const auto image = work / (name + "-made.iso");
        const auto made = test::Run({ARV_MKIMAGE, src.string(), image.string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        judge(UnpackImage(image, name + "-made"), made.output);
    }
    // Each file (a path under folder) holds its content.
    static void ExpectFiles(const fs::path& folder,
                            const std::map<std::string, std::string>& expected) {
        for (const auto& [name, content] : expected)
            EXPECT_EQ(test::ReadFile(folder / name), content) << name;
    }
    // diff -r of two folders, leaving out names; empty when they are alike.
    static std::string Differences(const fs::path& a, const fs::path& b,
                                   const std::vector<std::string>& leftOut = {}) {
        std::vector<std::string> argv{"diff", "-r"};
        for (const auto& name : leftOut)
            argv.insert(argv.end(), {"-x", name});
        argv.insert(argv.end(), {a.string(), b.string()});
        const auto diff = test::Run(argv);
        return diff.exit_code == 0 ? std::string() : diff.output + " ";
    }

    VirtualWriters drives{"Client Writer", 200};
    TempDir work{"arv-careless"};
};

// The words of one command line followed by another's.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// What a failed job said names the cause of a virtual drive's failure: the
// drive's own fault in its sense (never "no sense"), and on standard error
// the file it failed at and the system's reason.
void ExpectCauseNamed(const std::string& said, const std::string& file, const std::string& reason) {
    EXPECT_EQ(said.find("No sense information"), std::string::npos) << said;
    EXPECT_NE(said.find("Code 04 3E 01 [HW error, logical unit failure]"), std::string::npos)
        << said;
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_NE(said.find(reason), std::string::npos) << said;
}

// The drive folder renamed or removed, or the folder of drives renamed, while
// a job writes: the drive is gone for the engine, as a drive pulled from the
// bus. The job ends 16, the client exits 1 on its own, no exception ends the
// process, and what it said names the folder and why.
TEST_F(CarelessHands, ADriveFolderThatVanishesDuringAWriteFailsTheJob) {
    const auto src = DataFolder();
    const auto movedDrives = fs::path(drives.path().string() + "-moved");
    const struct {
        const char* how;
        std::function<void()> act, undo;
    } cases[] = {
        {"renamed", [&] { fs::rename(Drive(), drives / "elsewhere"); },
         [&] { fs::remove_all(drives / "elsewhere"); }},
        {"removed", [&] { fs::remove_all(Drive()); }, [] {}},
        {"its drives folder renamed", [&] { fs::rename(drives.path(), movedDrives); },
         [&] {
             fs::rename(movedDrives, drives.path());
             fs::remove_all(Drive());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (!fs::exists(Drive()))
            VirtualDrive::Create(Drive(), "ARVTEST", "Client Writer", "1.00");
        Insert(MediumKind::DvdMinusR);
        StallAWrite();
        std::string seen;
        auto run = StartBurnUpTo({"--data", src.string()}, kWriting, seen);
        ASSERT_TRUE(WaitForTheStalledWrite()) << seen;
        c.act();
        const int code = Finish(*run, seen);
        c.undo();
        EXPECT_EQ(code, 1) << seen;  // not 128 + SIGABRT
        EXPECT_EQ(BurnResultOf(seen), 16) << seen;
        EXPECT_EQ(seen.find("terminate called"), std::string::npos) << seen;
        ExpectCauseNamed(seen, Drive().string(), "No such file or directory");
    }
}

// The drive folder's file system full during a write (a small tmpfs): the
// medium image or the state cannot be written, and the job ends 16, saying
// so; the drive's tools say why instead of aborting.
TEST_F(CarelessHands, ADriveFolderOnAFullFileSystemFailsTheJob) {
    const auto small = work / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    setenv("ARV_VIRTUAL_DRIVES", small.c_str(), 1);
    const auto drive = small / "w1";
    VirtualDrive::Create(drive, "ARVTEST", "Client Writer", "1.00");
    VirtualDrive(drive).InsertMedium(MediumKind::DvdMinusR);

    const BurnRun run = RunBurn({"--data", DataFolder().string()});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.result, 16) << run.output;
    EXPECT_FALSE(run.Has("terminate called")) << run.output;
    EXPECT_FALSE(run.Has("No sense information")) << run.output;
    EXPECT_TRUE(run.Has(drive.string())) << run.output;
    EXPECT_TRUE(run.Has("No space left on device")) << run.output;

    // Nothing left to write the state with: the tool says so and ends 1.
    std::ofstream(small / "filler", std::ios::binary) << std::string(4'000'000, 'f');
    for (const char* command : {"show", "eject"}) {
        const auto r = test::Run({ARV_VDRIVE, "--root", small.string(), command, "w1"});
        EXPECT_NE(r.exit_code, 134) << command << ": " << r.output;
        EXPECT_EQ(r.output.find("terminate called"), std::string::npos) << r.output;
    }
}

// The drive folder made unreadable while a job writes, by a user who has no
// right past the folder's permissions (the burn runs without root's powers
// over them): the job ends 16 and names the folder and the refusal.
TEST_F(CarelessHands, ADriveFolderWithoutPermissionFailsTheJobNamingIt) {
    ARV_REQUIRE_TOOL("setpriv");
    const std::vector<std::string> withoutOverride{"setpriv", "--bounding-set",
                                                   "-dac_override,-dac_read_search"};
    if (test::Run({withoutOverride[0], withoutOverride[1], withoutOverride[2], "true"}).exit_code !=
        0)
        GTEST_SKIP() << "setpriv cannot drop the capabilities here";
    Insert(MediumKind::DvdMinusR);
    StallAWrite();
    std::string seen;
    auto run = StartBurnUpTo({"--data", DataFolder().string()}, kWriting, seen, withoutOverride);
    ASSERT_TRUE(WaitForTheStalledWrite()) << seen;
    fs::permissions(Drive(), fs::perms::none);
    const int code = Finish(*run, seen);
    fs::permissions(Drive(), fs::perms::owner_all);
    EXPECT_EQ(code, 1) << seen;
    EXPECT_EQ(BurnResultOf(seen), 16) << seen;
    ExpectCauseNamed(seen, Drive().string(), "Permission denied");
}

// The medium's image removed, cut to nothing, or replaced by a file of its
// length (renamed over it, or a link put in its place) by another program
// while a job writes to it (during a stalled WRITE, so the moment is
// certain), for a data and a DVD-Video job: the drive no longer has what it
// recorded, which to the engine is a drive gone from the bus. The job ends 16
// saying why, nothing says the disc was closed, no image that is not the
// medium's is handed out as the medium, and dvd+rw-mediainfo through the
// bridge finds no disc; a new medium is written and read back.
TEST_F(CarelessHands, AMediumImageLostOrReplacedDuringAWriteIsADriveGoneFromTheBus) {
    ARV_REQUIRE_TOOL("7z");
    ARV_REQUIRE_TOOL("isoinfo");
    const auto data = DataFolder();
    // A DVD-Video folder whose title takes some 80 WRITEs.
    const auto dvd = WriteDvdFolder(work / "dvd", {.cell_sectors = 400}).parent_path();
    // A file of the image's length and content, beside the drive, renamed over
    // the image or linked to in its place.
    const auto lookAlike = [this](const fs::path& image) {
        const auto copy = work / "look-alike.img";
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        return copy;
    };
    const auto renameOver = [&](const fs::path& image) { fs::rename(lookAlike(image), image); };
    const auto linkInPlace = [&](const fs::path& image) {
        const auto copy = lookAlike(image);
        fs::remove(image);
        fs::create_symlink(copy, image);
    };
    const struct {
        const char* name;
        bool dvdVideo;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    } cases[] = {
        {"removed", false, [](const fs::path& image) { fs::remove(image); },
         "No such file or directory"},
        {"cut to nothing", false, [](const fs::path& image) { fs::resize_file(image, 0); },
         "holds 0 of the"},
        {"renamed over", false, renameOver, "was replaced by another file"},
        {"renamed over", true, renameOver, "was replaced by another file"},
        {"a link in its place", false, linkInPlace, "was replaced by a symbolic link"},
        {"a link in its place", true, linkInPlace, "was replaced by a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dvdVideo ? ", DVD-Video" : ", data"));
        Insert(MediumKind::DvdMinusR);
        StallAWrite(10000, 10);
        std::string seen;
        auto run = StartBurnUpTo(
            {c.dvdVideo ? "--dvd-video" : "--data", (c.dvdVideo ? dvd : data).string()}, kWriting,
            seen);
        ASSERT_TRUE(WaitForTheStalledWrite(10)) << seen;
        const auto image = VirtualDrive(Drive()).ImagePath();
        c.spoil(image);
        EXPECT_EQ(Finish(*run, seen), 1) << seen;
        EXPECT_EQ(BurnResultOf(seen), 16) << seen;
        EXPECT_EQ(seen.find("terminate called"), std::string::npos) << seen;
        ExpectCauseNamed(seen, image.string(), c.says);

        const auto medium = VirtualDrive(Drive()).State().medium;
        ASSERT_TRUE(medium.has_value());
        EXPECT_FALSE(medium->trackClosed);
        EXPECT_FALSE(medium->discClosed);
        const auto shown = Vdrive({"show", "w1"});
        EXPECT_NE(shown.output.find("closed: no\n"), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("gone from the bus: "), std::string::npos) << shown.output;
        const auto extracted = Vdrive({"extract", "w1", (work / "lost.iso").string()});
        EXPECT_EQ(extracted.exit_code, 1) << extracted.output;
        EXPECT_NE(extracted.output.find("medium.img"), std::string::npos) << extracted.output;
        EXPECT_FALSE(fs::exists(work / "lost.iso"));
        if (!test::kSanitizedBuild) {
            const auto info = MediaInfo();
            EXPECT_NE(info.exit_code, 0) << info.output;
            EXPECT_EQ(info.output.find("Disc status"), std::string::npos) << info.output;
        }
    }
    Insert(MediumKind::DvdMinusR);
    VirtualDrive(Drive()).ClearFaults();
    const BurnRun again = RunBurn({"--label", "AGAIN", "--data", data.string()});
    ASSERT_EQ(again.result, 17) << again.output;
    ExpectReadBack(data, "again");
    const auto volume = test::Run({"isoinfo", "-d", "-i", (work / "again.iso").string()});
    EXPECT_NE(volume.output.find("Volume id: AGAIN"), std::string::npos) << volume.output;
    if (!test::kSanitizedBuild) {
        const auto info = MediaInfo();
        EXPECT_EQ(info.exit_code, 0) << info.output;
        EXPECT_NE(info.output.find("Disc status:           complete"), std::string::npos)
            << info.output;
    }
}

// The volume label isoinfo reads from an image.
std::string VolumeId(const fs::path& image) {
    const auto info = test::Run({"isoinfo", "-d", "-i", image.string()});
    const auto at = info.output.find("Volume id: ");
    if (info.exit_code != 0 || at == std::string::npos)
        return "(none: " + info.output + ")";
    const auto end = info.output.find('\n', at);
    return info.output.substr(at + 11, end - at - 11);
}

// A drives folder renamed on its file system, restored from a copy (cp -a)
// or moved to another file system (a tmpfs) and back: its drives' images are
// other files than the ones they recorded into (but for the rename), yet
// nothing was writing them then. Each drive takes the image its folder holds:
// its disc reads back whole (isoinfo, 7z, lsdvd), and a new disc is written
// on it.
TEST_F(CarelessHands, ADrivesFolderMovedOrRestoredKeepsItsDisc) {
    ARV_REQUIRE_TOOL("7z");
    ARV_REQUIRE_TOOL("isoinfo");
    ARV_REQUIRE_TOOL("lsdvd");
    const auto data = work / "small-data";
    fs::create_directories(data / "sub");
    WriteFile(data / "readme.txt", "kept\n");
    WriteFile(data / "sub" / "more.bin", std::string(300'000, 'k'));
    const auto dvd = WriteDvdFolder(work / "dvd", {.cell_sectors = 200}).parent_path();
    Insert(MediumKind::DvdPlusRw);
    ASSERT_EQ(RunBurn({"--label", "KEPT", "--data", data.string()}).result, 17);

    // A tmpfs of another file system than the drives folder's, when there is one.
    std::optional<std::string> noTmpfs;
    struct statfs shm {};
    struct stat shmStat {};
    struct stat drivesStat {};
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != TMPFS_MAGIC)
        noTmpfs = "/dev/shm is no tmpfs";
    else if (::stat("/dev/shm", &shmStat) != 0 || ::stat(drives.path().c_str(), &drivesStat) != 0 ||
             shmStat.st_dev == drivesStat.st_dev)
        noTmpfs = "the drives folder is on /dev/shm's file system already";
    const auto moved = fs::path("/dev/shm") / ("arv-moved-drives-" + std::to_string(::getpid()));
    struct MoveBack {
        fs::path from, to;
        ~MoveBack() {
            if (fs::exists(from) && !fs::exists(to))
                (void)test::Run({"mv", from.string(), to.string()});
            std::error_code ec;
            fs::remove_all(from, ec);
        }
    } moveBack{moved, drives.path()};
    const auto mv = [](const fs::path& from, const fs::path& to) {
        const auto r = test::Run({"mv", from.string(), to.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    };
    const auto renamed = work / "renamed-drives";
    const auto restored = work / "restored-drives";
    const struct {
        const char* how;
        std::optional<std::string> unable;
        std::function<void()> act, undo;
        fs::path root;
        const char* holds;  // the label of the disc in the drive
        const char* next;   // the label of the DVD-Video written on it then
    } cases[] = {
        {"renamed on its file system",
         {},
         [&] { fs::rename(drives.path(), renamed); },
         [&] { fs::rename(renamed, drives.path()); },
         renamed,
         "KEPT",
         "RENAMED"},
        {"restored from a copy (cp -a)",
         {},
         [&] {
             const auto r = test::Run({"cp", "-a", drives.path().string(), restored.string()});
             ASSERT_EQ(r.exit_code, 0) << r.output;
         },
         [] {},
         restored,
         "RENAMED",
         "RESTORED"},
        {"moved to a tmpfs", noTmpfs, [&] { mv(drives.path(), moved); }, [] {}, moved, "RENAMED",
         "MOVED"},
        {"moved back from the tmpfs", noTmpfs, [&] { mv(moved, drives.path()); }, [] {},
         drives.path(), "MOVED", "BACK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.unable) {
            std::cout << "[ SKIPPED  ] " << c.how << ": " << *c.unable << "\n";
            continue;
        }
        c.act();
        {
            const ScopedEnv root{"ARV_VIRTUAL_DRIVES", c.root.c_str()};
            const auto shown = Vdrive({"show", "w1"}, c.root);
            EXPECT_EQ(shown.output.find("gone from the bus"), std::string::npos) << shown.output;
            EXPECT_NE(shown.output.find(std::string("volume label: ") + c.holds), std::string::npos)
                << shown.output;
            const auto image = ExtractDisc(std::string("before-") + c.next, c.root);
            EXPECT_EQ(VolumeId(image), c.holds);
            if (std::string_view(c.holds) == "KEPT")
                EXPECT_EQ(Differences(data, UnpackImage(image, "kept")), "");
            else
                EXPECT_EQ(test::Run({"lsdvd", image.string()}).exit_code, 0);

            const BurnRun again = RunBurn({"--label", c.next, "--dvd-video", dvd.string()});
            EXPECT_EQ(again.result, 17) << again.output;
            const auto written = ExtractDisc(c.next, c.root);
            EXPECT_EQ(VolumeId(written), c.next);
            const auto lsdvd = test::Run({"lsdvd", written.string()});
            EXPECT_EQ(lsdvd.exit_code, 0) << lsdvd.output;
            EXPECT_NE(lsdvd.output.find("Title: 01"), std::string::npos) << lsdvd.output;
        }
        c.undo();
    }
}

// The user's own image linked in as a rewritable medium's image at rest
// (ln my.iso drives/w1/medium.img, a real image of the disc's recorded
// length), on each kind a burn writes in place: the drive takes only a file of
// its own, so it says why it does not take this one, and the next burn writes
// nothing into the user's file.
TEST_F(CarelessHands, AUsersOwnImageLinkedInIsNotTakenAsTheMedium) {
    const auto src = SmallDataFolder();
    for (const MediumKind kind :
         {MediumKind::DvdPlusRw, MediumKind::DvdMinusRw, MediumKind::DvdRam, MediumKind::BdRe}) {
        SCOPED_TRACE(device::TraitsOf(kind).name);
        Insert(kind);
        ASSERT_EQ(RunBurn({"--label", "MINE", "--data", src.string()}).result, 17);
        const auto mine = ExtractDisc("mine");
        const std::string before = ReadFile(mine);
        const auto image = VirtualDrive(Drive()).ImagePath();
        fs::remove(image);
        fs::create_hard_link(mine, image);

        const auto shown = Vdrive({"show", "w1"});
        EXPECT_NE(shown.output.find("gone from the bus: "), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find("has 2 names"), std::string::npos) << shown.output;
        const BurnRun burn = RunBurn({"--label", "OVER", "--data", src.string()});
        EXPECT_NE(burn.result, 17) << burn.output;
        EXPECT_TRUE(burn.Has("has 2 names: a drive takes only a file of its own")) << burn.output;
        EXPECT_TRUE(ReadFile(mine) == before) << "the user's image was written";
        fs::remove(image);
    }
}

// Another program changes the medium's image in place while a job writes a
// DVD+RW, the file keeping its inode: a copy of the same drive's image made
// after an earlier write copied over it, or the image cut to 10 sectors and
// grown back to its length. The drive knows what it last wrote, so this is caught as a rename
// is: a drive gone from the bus, the job ends 16 saying why, and nothing of
// the changed image is handed out as the disc.
TEST_F(CarelessHands, AnImageChangedInPlaceDuringAWriteIsADriveGoneFromTheBus) {
    const auto src = DataFolder();
    const auto backup = work / "backup.img";
    const struct {
        const char* how;
        std::function<void(const fs::path&)> change;
    } cases[] = {
        {"an older copy copied over it",
         [&](const fs::path& image) {
             const auto r = test::Run({"cp", backup.string(), image.string()});
             ASSERT_EQ(r.exit_code, 0) << r.output;
         }},
        {"cut to 10 sectors and grown back",
         [](const fs::path& image) {
             const auto size = fs::file_size(image);
             fs::resize_file(image, 10 * 2048);
             fs::resize_file(image, size);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Insert(MediumKind::DvdPlusRw);
        VirtualDrive(Drive()).ClearFaults();
        ASSERT_EQ(RunBurn({"--label", "OLD", "--data", src.string()}).result, 17);
        const auto image = VirtualDrive(Drive()).ImagePath();
        fs::copy_file(image, backup, fs::copy_options::overwrite_existing);

        StallAWrite(10000, 10);
        std::string seen;
        auto run = StartBurnUpTo({"--label", "NEW", "--data", src.string()}, kWriting, seen);
        ASSERT_TRUE(WaitForTheStalledWrite(10)) << seen;
        ASSERT_TRUE(test::WaitForClockPast(image));
        struct stat before {};
        struct stat after {};
        ASSERT_EQ(::stat(image.c_str(), &before), 0);
        c.change(image);
        ASSERT_EQ(::stat(image.c_str(), &after), 0);
        EXPECT_EQ(before.st_ino, after.st_ino);  // changed in place
        EXPECT_EQ(Finish(*run, seen), 1) << seen;
        EXPECT_EQ(BurnResultOf(seen), 16) << seen;
        EXPECT_EQ(seen.find("terminate called"), std::string::npos) << seen;
        ExpectCauseNamed(seen, image.string(), "was changed by another program");

        const auto shown = Vdrive({"show", "w1"});
        EXPECT_NE(shown.output.find("gone from the bus: "), std::string::npos) << shown.output;
        const auto extracted = Vdrive({"extract", "w1", (work / "changed.iso").string()});
        EXPECT_EQ(extracted.exit_code, 1) << extracted.output;
        EXPECT_NE(extracted.output.find("was changed by another program"), std::string::npos)
            << extracted.output;
        EXPECT_FALSE(fs::exists(work / "changed.iso"));
    }
}

// Another program changes the medium's image while the disc is being closed
// (its time touched, or the image as it was before the burn copied over it),
// on a DVD-R, a DVD+RW and a DVD-RW: the drive has lost the disc, which to the
// engine is a drive gone from the bus, as during the write. The job ends 16
// without waiting out the close, naming the drive's reason; nothing says that
// all was written or that a background format runs.
TEST_F(CarelessHands, AnImageChangedWhileTheDiscIsClosedIsADriveGoneFromTheBus) {
    const auto src = SmallDataFolder();
    const auto before = work / "before.img";
    const auto touch = [](const fs::path& image) {
        ASSERT_TRUE(test::WaitForClockPast(image));
        fs::last_write_time(image, fs::file_time_type::clock::now());
    };
    const auto copyBefore = [&](const fs::path& image) {
        const auto r = test::Run({"cp", before.string(), image.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
    };
    const struct {
        MediumKind kind;
        const char* how;
        std::function<void(const fs::path&)> change;
        const char* says;
    } cases[] = {
        {MediumKind::DvdMinusR, "touched", touch, "was changed by another program"},
        {MediumKind::DvdMinusR, "copied over", copyBefore, "holds 0 of the"},
        {MediumKind::DvdPlusRw, "touched", touch, "was changed by another program"},
        {MediumKind::DvdPlusRw, "copied over", copyBefore, "was changed by another program"},
        {MediumKind::DvdMinusRw, "touched", touch, "was changed by another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(device::TraitsOf(c.kind).name) + ", " + c.how);
        Insert(c.kind);
        VirtualDrive drive(Drive());
        drive.ClearFaults();
        if (c.kind == MediumKind::DvdPlusRw) {  // an earlier disc, which the copy brings back
            ASSERT_EQ(RunBurn({"--label", "OLD", "--data", src.string()}).result, 17);
        }
        fs::copy_file(drive.ImagePath(), before, fs::copy_options::overwrite_existing);
        // Closing (and the cache flush before it) would take ten minutes.
        drive.SetOperationTimes(200, 200, 600000, 600000);
        std::string seen;
        auto run = StartBurnUpTo({"--label", "NEW", "--data", src.string()},
                                 "Finalization start here", seen);
        c.change(drive.ImagePath());
        EXPECT_EQ(Finish(*run, seen), 1) << seen;
        EXPECT_EQ(BurnResultOf(seen), 16) << seen;
        ExpectCauseNamed(seen, drive.ImagePath().string(), c.says);
        EXPECT_EQ(seen.find("All data is written"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("background format is in progress"), std::string::npos) << seen;
        drive.SetOperationTimes(200, 200, 200, 10);
    }
}

// arv-vdrive writes an extracted medium nowhere inside a drive's folder: not
// over its state, its medium's image or its lock, nor beside them, reached
// directly, through ".." or through links, nor into another drive's folder.
// Each is refused by name with exit 1, and the drive stays as it was.
TEST_F(CarelessHands, ADrivesOwnFolderIsNoPlaceForAnExtractedImage) {
    ARV_REQUIRE_TOOL("isoinfo");
    const auto src = SmallDataFolder();
    Insert(MediumKind::DvdMinusR);
    ASSERT_EQ(RunBurn({"--label", "OWN", "--data", src.string()}).result, 17);
    VirtualDrive::Create(drives / "w2", "ARVTEST", "Client Writer", "1.00");
    fs::create_directory_symlink(Drive(), work / "to-drive");
    fs::create_symlink(Drive() / "state", work / "to-state");
    fs::create_directory_symlink(drives.path(), work / "to-drives");
    const auto stateBefore = test::ReadFile(Drive() / "state");
    const auto imageBefore = test::ReadFile(Drive() / "medium.img");

    const fs::path targets[] = {
        Drive() / "state",
        Drive() / "medium.img",
        Drive() / "lock",
        Drive() / "copy.iso",
        Drive(),
        fs::path(Drive().string() + "/../w1/state"),
        drives / "w2" / "state",
        work / "to-drives" / "w1" / "state",
        work / "to-drive" / "medium.img",
        work / "to-state",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target.string());
        const auto r = Vdrive({"extract", "w1", target.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(target.string()), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("inside the drive folder"), std::string::npos) << r.output;
    }
    // The drives folder bound under another path, in a mount namespace of the
    // tool's own: the same folders, told by their device and inode.
    const auto bound = work / "bound";
    fs::create_directories(bound);
    const std::vector<std::string> inNamespace{"unshare",
                                               "-m",
                                               "sh",
                                               "-c",
                                               "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                               drives.path().string(),
                                               bound.string()};
    if (test::Run(Concat(inNamespace, {"true"})).exit_code != 0) {
        std::cout << "[ SKIPPED  ] no bind mount in a namespace of its own here\n";
    } else {
        for (const char* name : {"state", "medium.img", "copy.iso"}) {
            const auto target = (bound / "w1" / name).string();
            SCOPED_TRACE(target);
            const auto r =
                test::Run(Concat(inNamespace, {ARV_VDRIVE, "--root", drives.path().string(),
                                               "extract", "w1", target}));
            EXPECT_EQ(r.exit_code, 1) << r.output;
            EXPECT_NE(r.output.find(target), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("inside the drive folder"), std::string::npos) << r.output;
        }
    }
    EXPECT_FALSE(fs::exists(Drive() / "copy.iso"));
    EXPECT_EQ(test::ReadFile(Drive() / "state"), stateBefore);
    EXPECT_EQ(test::ReadFile(Drive() / "medium.img"), imageBefore);
    const auto shown = Vdrive({"show", "w1"});
    EXPECT_NE(shown.output.find("volume label: OWN"), std::string::npos) << shown.output;
    EXPECT_EQ(VolumeId(ExtractDisc("own")), "OWN");
}

// One drive folder under two names: a symbolic link to it beside it in the
// drives folder, or in another drives folder. The drive is listed once, and
// while a job writes through one name a job through the other is refused as
// in use (11), on every access layer; the first job's disc reads back whole.
TEST_F(CarelessHands, ADriveUnderTwoNamesIsListedOnceAndClaimedOnce) {
    ARV_REQUIRE_TOOL("7z");
    fs::create_directory_symlink(Drive(), drives / "alias");  // before "w1" in name order
    const auto listed = Vdrive({"list"});
    EXPECT_EQ(listed.output, "w1\n");
    const BurnRun query = RunBurn({"--query"});
    EXPECT_TRUE(query.Has("writer 0: ")) << query.output;
    EXPECT_FALSE(query.Has("writer 1: ")) << query.output;

    // Elsewhere the link comes second, after a drive of its own folder: its
    // letter and place in the list differ from the first name's.
    TempDir other{"arv-drives-2"};
    VirtualDrive::Create(other / "a0", "ARVTEST", "Client Writer", "1.00");
    fs::create_directory_symlink(Drive(), other / "b-alias");
    const auto src = DataFolder();
    const struct {
        const char* layer;
        MediumKind kind;
    } cases[] = {
        {"spti", MediumKind::DvdPlusRw},
        {"driver", MediumKind::DvdMinusR},
        {"aspi", MediumKind::DvdMinusR},
    };
    const ScopedEnv driver{"ARV_VIRTUAL_DRIVER_VERSION", "29"};
    const ScopedEnv aspi{"ARV_ASPI_LIBRARY_PATH", ARV_ASPI_LIB};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + " " + std::string(device::TraitsOf(c.kind).name));
        const ScopedEnv layer{"ARV_ACCESS_LAYER", c.layer};
        Insert(c.kind);
        // Long enough for the second program to start and ask on a busy machine.
        StallAWrite(30000);
        std::string seen;
        auto first = StartBurnUpTo({"--drive", "Z", "--data", src.string()}, kWriting, seen);
        ASSERT_TRUE(WaitForTheStalledWrite()) << seen;
        setenv("ARV_VIRTUAL_DRIVES", other.path().c_str(), 1);
        const BurnRun second = RunBurn({"--drive", "Y", "--data", src.string()});
        setenv("ARV_VIRTUAL_DRIVES", drives.path().c_str(), 1);
        EXPECT_EQ(second.result, 11) << second.output;
        EXPECT_TRUE(second.Has("The drive is in use by another program")) << second.output;
        EXPECT_EQ(Finish(*first, seen), 0) << seen;
        EXPECT_EQ(BurnResultOf(seen), 17) << seen;
        ExpectReadBack(src, std::string("first-") + c.layer);
    }
}

// arv-vdrive waiting on a user's file while it handles drive w1: extracting
// its disc to a FIFO nobody opens, or one whose reader takes nothing more (a
// long copy to a slow disk), or pressing a DVD-ROM from a FIFO nobody writes.
// Another drive's query and burn, a query of w1, the drives' list and a look
// at w1 end in time meanwhile, w1 shown busy while its disc is copied out;
// once the reader comes the extract completes with the whole disc.
TEST_F(CarelessHands, ADriveWaitingOnAUsersFileHoldsNoOtherDrive) {
    const auto src = SmallDataFolder();
    Insert(MediumKind::DvdMinusR);
    ASSERT_EQ(RunBurn({"--label", "HELD", "--data", DataFolder().string()}).result, 17);
    const std::string disc = ReadFile(ExtractDisc("held"));
    const auto other = drives / "w2";  // letter Y
    VirtualDrive::Create(other, "ARVTEST", "Client Writer", "1.00");
    VirtualDrive(other).SetOperationTimes(200, 200, 200, 10);
    const auto fifo = MakeFifo(work / "user.fifo");
    enum class Reader { Later, Stalled, Writer };
    const struct {
        const char* what;
        std::vector<std::string> args;
        Reader reader;
    } cases[] = {
        {"extract to a FIFO nobody opens", {"extract", "w1", fifo.string()}, Reader::Later},
        {"extract to a FIFO read no further", {"extract", "w1", fifo.string()}, Reader::Stalled},
        {"a DVD-ROM pressed from a FIFO nobody writes",
         {"insert", "w1", "DVD-ROM", fifo.string()},
         Reader::Writer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{"sh",       "-c",     "exec \"$0\" \"$@\" 2>&1",
                                      ARV_VDRIVE, "--root", drives.path().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SpawnedProcess tool(argv);
        platform::UniqueFd reader;
        if (c.reader == Reader::Stalled) {
            reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader.valid());
            EXPECT_TRUE(WaitUntilAsleepIn(tool.pid(), {"pipe_write", "anon_pipe_write"}));
        } else {
            EXPECT_TRUE(WaitUntilAsleepIn(tool.pid(), {"wait_for_partner"}));
        }

        VirtualDrive(other).InsertMedium(MediumKind::DvdMinusR);
        for (const auto& drive : {std::vector<std::string>{"--drive", "Y"}, {}}) {
            const auto query = RunWithin(BurnCommand(Concat(drive, {"--query"})), 60s);
            ASSERT_TRUE(query.has_value()) << "the query waited";
            EXPECT_EQ(query->exit_code, 0) << query->output;
        }
        const auto burn = RunWithin(BurnCommand({"--drive", "Y", "--data", src.string()}), 120s);
        ASSERT_TRUE(burn.has_value()) << "the burn on another drive waited";
        EXPECT_EQ(BurnResultOf(burn->output), 17) << burn->output;
        const auto listed = RunWithin({ARV_VDRIVE, "--root", drives.path().string(), "list"}, 60s);
        ASSERT_TRUE(listed.has_value()) << "the list waited";
        EXPECT_EQ(listed->output, "w1\nw2\n");
        const auto shown =
            RunWithin({ARV_VDRIVE, "--root", drives.path().string(), "show", "w1"}, 60s);
        ASSERT_TRUE(shown.has_value()) << "the look at the drive waited";
        EXPECT_EQ(shown->exit_code, 0) << shown->output;
        EXPECT_NE(shown->output.find("medium: DVD-R"), std::string::npos) << shown->output;
        if (c.reader != Reader::Writer) {
            EXPECT_NE(shown->output.find("busy: its medium is being copied out by another program"),
                      std::string::npos)
                << shown->output;
        }

        std::string said;
        if (c.reader == Reader::Writer) {
            if (platform::UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                writer.valid())
                writer.reset();  // the waiting reader's end of file
            EXPECT_EQ(Finish(tool, said), 1) << said;
            EXPECT_NE(said.find(fifo.string() + " is not a regular file"), std::string::npos)
                << said;
        } else {
            if (!reader.valid())
                reader.reset(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            const auto copied = ReadToEnd(reader.get());
            EXPECT_EQ(Finish(tool, said), 0) << said;
            ASSERT_TRUE(copied.has_value());
            EXPECT_TRUE(*copied == disc)
                << copied->size() << " bytes, not the disc's " << disc.size();
        }
        EXPECT_EQ(ReadFile(ExtractDisc("still-held")), disc);
    }
}

// A drive whose lock another program keeps (stopped in the middle of a
// command): the engine lists the drives without waiting for it, w1 under the
// identity its folder holds, and burns on another drive; arv-vdrive shows w1
// busy, from what its folder holds, and no more once the lock is let go.
TEST_F(CarelessHands, ADriveWhoseLockIsKeptIsListedWithoutWaiting) {
    const auto src = SmallDataFolder();
    const auto other = drives / "w2";  // letter Y
    VirtualDrive::Create(other, "ARVTEST", "Other Writer", "1.00");
    VirtualDrive(other).SetOperationTimes(200, 200, 200, 10);
    VirtualDrive(other).InsertMedium(MediumKind::DvdMinusR);
    Insert(MediumKind::DvdPlusR);
    platform::UniqueFd kept(::open((Drive() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(kept.get(), LOCK_EX), 0);

    const auto query = RunWithin(BurnCommand({"--drive", "Y", "--query"}), 60s);
    ASSERT_TRUE(query.has_value()) << "the drives' list waited for the kept lock";
    EXPECT_EQ(query->exit_code, 0) << query->output;
    EXPECT_NE(query->output.find("ARVTEST Client Writer"), std::string::npos) << query->output;
    EXPECT_NE(query->output.find("ARVTEST Other Writer"), std::string::npos) << query->output;
    const auto burn = RunWithin(BurnCommand({"--drive", "Y", "--data", src.string()}), 120s);
    ASSERT_TRUE(burn.has_value()) << "the burn on another drive waited for the kept lock";
    EXPECT_EQ(BurnResultOf(burn->output), 17) << burn->output;
    const auto shown = RunWithin({ARV_VDRIVE, "--root", drives.path().string(), "show", "w1"}, 60s);
    ASSERT_TRUE(shown.has_value()) << "the look at the drive waited for its lock";
    EXPECT_EQ(shown->exit_code, 0) << shown->output;
    for (const char* line : {"identity: ARVTEST | Client Writer | 1.00", "medium: DVD+R",
                             "busy: another program holds its lock"})
        EXPECT_NE(shown->output.find(line), std::string::npos) << line << " in\n" << shown->output;

    kept.reset();
    const auto free = Vdrive({"show", "w1"});
    EXPECT_EQ(free.output.find("busy"), std::string::npos) << free.output;
    EXPECT_NE(free.output.find("medium: DVD+R"), std::string::npos) << free.output;
}

// Ten drives made at once in one drives folder: each keeps a letter of its own.
TEST_F(CarelessHands, DrivesMadeAtOnceKeepLettersOfTheirOwn) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir root{"arv-drives-at-once"};
        std::vector<std::unique_ptr<SpawnedProcess>> creates;
        for (int i = 0; i < 10; ++i)
            creates.push_back(std::make_unique<SpawnedProcess>(std::vector<std::string>{
                ARV_VDRIVE, "--root", root.path().string(), "create", "d" + std::to_string(i)}));
        for (auto& create : creates)
            EXPECT_EQ(create->Wait(60s), 0);
        std::set<std::string> letters;
        for (int i = 0; i < 10; ++i)
            letters.insert(test::ReadFile(root / ("d" + std::to_string(i)) / "letter"));
        EXPECT_EQ(letters.size(), 10u);
    }
}

// A pressed disc from an image larger than any DVD holds (a sparse file) is
// refused before anything is copied, and the medium in the drive stays.
TEST_F(CarelessHands, AnImageLargerThanItsKindHoldsIsNotInserted) {
    Insert(MediumKind::DvdPlusRw);
    const uint64_t largestDvd = 4'173'824;  // sectors of a dual-layer DVD+R
    for (const uint64_t sectors : {largestDvd + 1, uint64_t(4'864'000)}) {
        SCOPED_TRACE(sectors);
        const auto image = work / "huge.iso";
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, sectors * 2048);
        const auto r = Vdrive({"insert", "w1", "DVD-ROM", image.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(std::to_string(sectors) + " sectors"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("more than a DVD-ROM holds"), std::string::npos) << r.output;
        const auto medium = VirtualDrive(Drive()).State().medium;
        ASSERT_TRUE(medium.has_value());
        EXPECT_EQ(medium->kind, MediumKind::DvdPlusRw);
        struct stat st {};
        EXPECT_TRUE(::stat(VirtualDrive(Drive()).ImagePath().c_str(), &st) != 0 ||
                    st.st_blocks < 1024);
    }
}

// arv-vdrive takes a drive's name as one plain folder name under the drives
// folder: no drive is made of the folder itself, outside it or below another,
// and no other command reaches a folder by such a name.
TEST_F(CarelessHands, ADriveNameIsOnePlainFolderName) {
    const auto root = work / "root";
    fs::create_directories(root);
    ASSERT_EQ(test::Run({ARV_VDRIVE, "--root", root.string(), "create", "w1"}).exit_code, 0);
    const auto before = FolderSnapshot(work.path());
    const std::string names[] = {"", ".", "..", "../x", "a/b", "w1/", (work / "abs").string()};
    for (const std::string& name : names) {
        SCOPED_TRACE("\"" + name + "\"");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"create", name}, {"insert", name, "DVD-R"}}) {
            std::vector<std::string> argv{ARV_VDRIVE, "--root", root.string()};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto r = test::Run(argv);
            EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.output;
            EXPECT_NE(r.output.find("is not a drive name"), std::string::npos) << r.output;
        }
    }
    EXPECT_EQ(FolderSnapshot(work.path()), before);
}

// A log named by a device or a pipe is written as it is, never read back: the
// run ends. A log that cannot be written goes to the user's data folder, and
// the run says so once.
TEST_F(CarelessHands, LogsNamedByDevicesAndPipesEnd) {
    const auto src = SmallDataFolder();

    Insert(MediumKind::DvdPlusRw);
    const BurnRun full = RunBurn({"--log", "/dev/full", "--data", src.string()});
    EXPECT_EQ(full.result, 17) << full.output;
    EXPECT_EQ(full.Count("can't be written"), 1) << full.output;
    const auto kept = fs::path(getenv("XDG_DATA_HOME")) / "Arv" / "full";
    EXPECT_NE(test::ReadFile(kept).find("Write started"), std::string::npos);
    EXPECT_FALSE(fs::exists("/dev/full_crash.log"));

    const auto piped = test::RunWithin(
        {"sh", "-c",
         std::string("\"$0\" --lib \"$1\" --quiet --log /dev/stdout --data \"$2\" | cat"), ARV_BURN,
         ARV_KOB_LIBRARY, src.string()},
        120s);
    ASSERT_TRUE(piped.has_value()) << "the run with its log on a pipe did not end";
    EXPECT_NE(piped->output.find("Write started"), std::string::npos) << piped->output;
    EXPECT_NE(piped->output.find("result 17"), std::string::npos) << piped->output;

    // A pipe nobody reads: waiting for a reader would never end. The log goes
    // to the user's data folder instead, and the run says so.
    ARV_REQUIRE_TOOL("7z");
    const auto fifo = test::MakeFifo(work / "unread.log");
    Insert(MediumKind::DvdMinusR);
    const auto unread = test::RunWithin(
        BurnCommand({"--quiet", "--log", fifo.string(), "--data", src.string()}), 180s);
    ASSERT_TRUE(unread.has_value()) << "the run with its log on a pipe nobody reads did not end";
    EXPECT_EQ(BurnResultOf(unread->output), 17) << unread->output;
    EXPECT_EQ(unread->exit_code, 0) << unread->output;
    EXPECT_NE(unread->output.find("can't be written"), std::string::npos) << unread->output;
    const auto instead = fs::path(getenv("XDG_DATA_HOME")) / "Arv" / "unread.log";
    EXPECT_NE(test::ReadFile(instead).find("Write started"), std::string::npos);
    ExpectReadBack(src, "unread");
}

TEST_F(CarelessHands, ALogThatCannotBeWrittenIsMovedOnceAndMakesNoFoldersOfOthers) {
    const auto src = SmallDataFolder();
    // Below a file, and below a folder of another user (where a folder must not
    // be made on a guess, even by a user who could).
    WriteFile(work / "plain", "x");
    const auto others = work / "others";
    fs::create_directories(others);
    std::vector<fs::path> logs{work / "plain" / "burn.log"};
    if (::chown(others.c_str(), 65534, 65534) == 0)
        logs.push_back(others / "new" / "burn.log");
    for (const fs::path& log : logs) {
        SCOPED_TRACE(log.string());
        Insert(MediumKind::DvdPlusRw);
        const BurnRun run = RunBurn({"--log", log.string(), "--data", src.string()});
        EXPECT_EQ(run.result, 17) << run.output;
        EXPECT_EQ(run.Count("can't be written"), 1) << run.output;
        EXPECT_TRUE(run.Has(log.string())) << run.output;
        const auto kept = fs::path(getenv("XDG_DATA_HOME")) / "Arv" / "burn.log";
        EXPECT_NE(test::ReadFile(kept).find("Write started"), std::string::npos);
        fs::remove(kept);
    }
    EXPECT_FALSE(fs::exists(others / "new"));
}

// A tree whose paths pass what the system can name: 25 folders of 200-byte
// names, a file in each. Never a success that leaves files out: the run ends
// with an error naming the first file out of reach.
TEST_F(CarelessHands, ATreeDeeperThanAPathCanNameIsNotWrittenShort) {
    const auto src = work / "deep";
    fs::create_directories(src);
    {
        platform::UniqueFd dir(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid());
        for (int level = 0; level < 25; ++level) {
            const std::string name =
                std::string(196, char('a' + level % 26)) + "-" + std::to_string(100 + level);
            const int file = ::openat(dir.get(), "file.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, "x\n", 2), 2);
            ::close(file);
            ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0755), 0);
            dir = platform::UniqueFd(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
            ASSERT_TRUE(dir.valid());
        }
    }
    struct RemoveDeep {
        fs::path at;
        ~RemoveDeep() { (void)test::Run({"rm", "-rf", at.string()}); }
    } removeDeep{src};

    Insert(MediumKind::DvdMinusR);
    const BurnRun burn = RunBurn({"--data", src.string()});
    EXPECT_NE(burn.result, 17) << burn.output;
    EXPECT_TRUE(burn.Has("would be missing from the disc")) << burn.output;
    EXPECT_TRUE(burn.Has("File name too long")) << burn.output;
    EXPECT_EQ(VirtualDrive(Drive()).State().medium->written, 0u);

    const auto image = work / "deep.iso";
    const auto made = test::Run({ARV_MKIMAGE, src.string(), image.string()});
    EXPECT_EQ(made.exit_code, 1) << made.output;
    EXPECT_NE(made.output.find("would be missing from the image"), std::string::npos)
        << made.output;
    EXPECT_FALSE(fs::exists(image));
}

// While a job holds the medium, arv-vdrive can neither take it out nor put
// another one in its place.
TEST_F(CarelessHands, NoMediumIsInsertedWhileRemovalIsPrevented) {
    Insert(MediumKind::DvdMinusR);
    StallAWrite();
    std::string seen;
    auto run = StartBurnUpTo({"--data", DataFolder().string()}, kWriting, seen);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"insert", "w1", "DVD+RW"}, {"eject", "w1"}}) {
        std::vector<std::string> argv{ARV_VDRIVE, "--root", drives.path().string()};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto r = test::Run(argv);
        EXPECT_EQ(r.exit_code, 1) << command[0] << ": " << r.output;
        EXPECT_NE(r.output.find("the host prevents medium removal"), std::string::npos) << r.output;
    }
    EXPECT_EQ(Finish(*run, seen), 0) << seen;
    EXPECT_EQ(BurnResultOf(seen), 17) << seen;
    const auto medium = VirtualDrive(Drive()).State().medium;
    ASSERT_TRUE(medium.has_value());
    EXPECT_EQ(medium->kind, MediumKind::DvdMinusR);
}

// Images that are not images: each refused with what is wrong with it.
TEST_F(CarelessHands, AnImageThatIsNoImageIsRefusedByName) {
    WriteFile(work / "empty.iso", "");
    fs::create_directories(work / "folder.iso");
    ASSERT_EQ(::mkfifo((work / "fifo.iso").c_str(), 0600), 0);
    const struct {
        fs::path image;
        int result;
        const char* says;
    } cases[] = {
        {work / "empty.iso", 12, "is empty"},
        {work / "folder.iso", 13, "is a folder, not an image file"},
        {work / "fifo.iso", 13, "is not a regular file"},
        {"/dev/zero", 13, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image.string());
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = RunBurn({"--image", c.image.string()});
        EXPECT_EQ(run.result, c.result) << run.output;
        EXPECT_TRUE(run.Has(c.says)) << run.output;
        EXPECT_TRUE(run.Has(c.image.string())) << run.output;
        EXPECT_FALSE(run.Has("missing or modified")) << run.output;
        EXPECT_EQ(VirtualDrive(Drive()).State().medium->written, 0u);
    }
}

// A drive folder that cannot serve is named with the reason, by the engine
// (its list leaves it out) and by arv-vdrive (never "medium: none").
TEST_F(CarelessHands, ADriveFolderThatCannotServeIsNamedWithTheReason) {
    const auto state = test::ReadFile(Drive() / "state");
    const auto broken = drives / "w0";
    const struct {
        const char* name;
        std::string state;
        bool lockIsFolder;
        const char* says;
    } cases[] = {
        {"empty", "", false, "is empty"},
        {"garbage",
         "\x7f"
         "ELF garbage\n\x01\x02\n",
         false, "has no \"vendor\" line"},
        {"truncated", state.substr(0, state.find("tray") + 2), false, "cut short"},
        {"cut at a line", state.substr(0, state.find("tray")), false,
         "cut short: its last line, \"end\", is missing"},
        {"unlockable", state, true, "cannot lock the drive folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(broken);
        fs::create_directories(broken);
        WriteFile(broken / "state", c.state);
        if (c.lockIsFolder)
            fs::create_directories(broken / "lock");

        const BurnRun listed = RunBurn({"--query"});
        EXPECT_TRUE(listed.Has("Virtual drive \"" + broken.string() + "\" is left out"))
            << listed.output;
        EXPECT_TRUE(listed.Has(c.says)) << listed.output;

        const auto shown = test::Run({ARV_VDRIVE, "--root", drives.path().string(), "show", "w0"});
        EXPECT_EQ(shown.exit_code, 1) << shown.output;
        EXPECT_NE(shown.output.find(broken.string()), std::string::npos) << shown.output;
        EXPECT_NE(shown.output.find(c.says), std::string::npos) << shown.output;
        EXPECT_EQ(shown.output.find("medium: none"), std::string::npos) << shown.output;
    }
}

// arv-ctl names the message folder and why it is not private.
TEST_F(CarelessHands, ArvCtlSaysWhyItCannotListen) {
    const auto runtime = work / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const auto folder = runtime / "arv-msg";
    const struct {
        const char* name;
        std::function<bool()> make;  // false: the case cannot be made here
        const char* says;
    } cases[] = {
        {"symlink",
         [&] {
             fs::create_directory_symlink(work.path(), folder);
             return true;
         },
         "a symbolic link"},
        {"file",
         [&] {
             WriteFile(folder, "x");
             return true;
         },
         "not a folder"},
        {"open folder",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::all);
             return true;
         },
         "open to other users"},
        {"another owner",
         [&] {
             fs::create_directories(folder);
             fs::permissions(folder, fs::perms::owner_all);
             return ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         "owned by another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        if (!c.make())
            continue;
        const auto r = test::Run(
            {"env", "XDG_RUNTIME_DIR=" + runtime.string(), ARV_CTL, "listen", "--timeout", "1"});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("arv-ctl: cannot listen: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(folder.string()), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

// Files whose status gives no size but that give content when read (those
// under /proc) go on the disc as they read, through the engine and through
// arv-mkimage. One of them that cannot be read is a file that cannot be read:
// the run ends naming it and why, nothing written.
TEST_F(CarelessHands, FilesWithoutASizeGoOnTheDiscAsTheyRead) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "proc";
    fs::create_directories(src);
    // Kernel files that read the same each time, reached through links as a
    // user's folder may hold them.
    std::map<std::string, std::string> expected;
    for (const char* file : {"/proc/version", "/proc/cmdline", "/proc/sys/kernel/ostype",
                             "/proc/sys/kernel/osrelease"}) {
        const auto name = fs::path(file).filename().string();
        fs::create_symlink(file, src / name);
        const auto cat = test::Run({"cat", file});
        ASSERT_EQ(cat.exit_code, 0) << cat.output;
        ASSERT_FALSE(cat.output.empty()) << file;
        expected[name] = cat.output;
    }
    WriteFile(src / "empty.txt", "");
    expected["empty.txt"] = "";
    ASSERT_EQ(fs::file_size(src / "version"), 0u) << "the kernel gives /proc files a size here";
    WrittenBothWays(src, "proc", [&](const fs::path& unpacked, const std::string& said) {
        ExpectFiles(unpacked, expected);
        EXPECT_EQ(said.find("can't be read"), std::string::npos) << said;
    });

    // No size either, and reading it from its start fails.
    const auto unreadable = work / "unreadable";
    fs::create_directories(unreadable);
    fs::copy(src, unreadable, fs::copy_options::copy_symlinks);
    fs::create_symlink("/proc/self/mem", unreadable / "mem");
    const std::string says = "\"" + (unreadable / "mem").string() + "\" (Input/output error)";
    Insert(MediumKind::DvdMinusR);
    const BurnRun burn = RunBurn({"--data", unreadable.string()});
    EXPECT_NE(burn.result, 17) << burn.output;
    EXPECT_TRUE(burn.Has(says + " would be missing from the disc")) << burn.output;
    EXPECT_EQ(VirtualDrive(Drive()).State().medium->written, 0u);
    const auto image = work / "unreadable.iso";
    const auto made = test::Run({ARV_MKIMAGE, unreadable.string(), image.string()});
    EXPECT_EQ(made.exit_code, 1) << made.output;
    EXPECT_NE(made.output.find(says + " would be missing from the image"), std::string::npos)
        << made.output;
    EXPECT_FALSE(fs::exists(image));
}

// A name that is not valid UTF-8 becomes U+FFFD in the Joliet and UDF names:
// a warning names it with its bytes, as a name cut to Joliet's length is named.
TEST_F(CarelessHands, NamesThatAreNotUtf8AreNamedInAWarning) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "latin1";
    fs::create_directories(src / "dossier\xE9");
    WriteFile(src / "caf\xE9.txt", "coffee\n");
    WriteFile(src / "dossier\xE9" / "a.txt", "a\n");
    WriteFile(src / "plain.txt", "plain\n");
    const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD
    const std::map<std::string, std::string> expected{{"caf" + replaced + ".txt", "coffee\n"},
                                                      {"dossier" + replaced + "/a.txt", "a\n"},
                                                      {"plain.txt", "plain\n"}};
    WrittenBothWays(src, "latin1", [&](const fs::path& unpacked, const std::string& said) {
        ExpectFiles(unpacked, expected);
        for (const char* name : {"\"caf\\xE9.txt\" is not valid UTF-8; it is written as \"caf",
                                 "\"dossier\\xE9\" is not valid UTF-8; it is written as \"dossier"})
            EXPECT_NE(said.find(name), std::string::npos) << name << "\n" << said;
        EXPECT_EQ(said.find("plain.txt"), std::string::npos) << said;
    });
}

// Names with characters Joliet does not allow (\\ : * ? ; and control
// characters): each becomes "_" in the Joliet name, with a warning naming the
// file by its path and the name written, and a name that then meets another one
// in its folder is kept apart from it (the name that needed no change keeps it).
TEST_F(CarelessHands, NamesJolietDoesNotAllowAreReplacedAndKeptApart) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "forbidden";
    fs::create_directories(src / "dir:x");
    const std::map<std::string, std::string> written{
        {"back\\slash.txt", "1\n"}, {"co:lon.txt", "2\n"},     {"star*.txt", "3\n"},
        {"what?.txt", "4\n"},       {"semi;colon.txt", "5\n"}, {"new\nline.txt", "6\n"},
        {"a:b.txt", "7\n"},         {"a_b.txt", "8\n"},        {"dir:x/tab\tin.txt", "9\n"},
        {"plain.txt", "10\n"}};
    for (const auto& [name, content] : written)
        WriteFile(src / name, content);
    const std::map<std::string, std::string> expected{
        {"back_slash.txt", "1\n"}, {"co_lon.txt", "2\n"},     {"star_.txt", "3\n"},
        {"what_.txt", "4\n"},      {"semi_colon.txt", "5\n"}, {"new_line.txt", "6\n"},
        {"a_b~1.txt", "7\n"},      {"a_b.txt", "8\n"},        {"dir_x/tab_in.txt", "9\n"},
        {"plain.txt", "10\n"}};
    const std::vector<std::pair<std::string, std::string>> warned{
        {"back\\slash.txt", "back_slash.txt"},
        {"co:lon.txt", "co_lon.txt"},
        {"star*.txt", "star_.txt"},
        {"what?.txt", "what_.txt"},
        {"semi;colon.txt", "semi_colon.txt"},
        {"new\\x0Aline.txt", "new_line.txt"},
        {"a:b.txt", "a_b~1.txt"},
        {"dir:x", "dir_x"},
        {"dir:x/tab\\x09in.txt", "tab_in.txt"}};
    WrittenBothWays(src, "forbidden", [&](const fs::path& unpacked, const std::string& said) {
        ExpectFiles(unpacked, expected);
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(unpacked))
            files += entry.is_regular_file();
        EXPECT_EQ(files, expected.size());
        for (const auto& [name, as] : warned) {
            const std::string warning = "The name \"" + name +
                                        "\" holds characters that Joliet does not allow; it is "
                                        "written as \"" +
                                        as + "\"";
            EXPECT_NE(said.find(warning), std::string::npos) << warning << "\n" << said;
        }
        EXPECT_EQ(said.find("\"plain.txt\""), std::string::npos) << said;
        EXPECT_EQ(said.find("\"a_b.txt\" holds"), std::string::npos) << said;
    });
}

// arv-mkimage makes a temporary folder only for corrected IFO copies: a data
// image and a DVD-Video folder whose IFOs are right are made whatever TMPDIR
// names; one that needs corrections is refused naming the temporary folder that
// cannot be used, and, with a temporary folder that can, made with nothing left
// in it.
TEST_F(CarelessHands, ATemporaryFolderIsMadeOnlyForCorrectedIfos) {
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("7z");
    const auto data = work / "data-only";
    fs::create_directories(data);
    WriteFile(data / "a.txt", "a\n");
    const auto right = work / "right";
    (void)WriteDvdFolder(right, {});
    const auto corrected = work / "corrected";
    const auto vob = WriteDvdFolder(corrected, {}) / "VTS_01_1.VOB";
    fs::resize_file(vob, fs::file_size(vob) + 64 * 2048);  // the title set ends later
    const auto temp = work / "temp";
    fs::create_directories(temp);

    const auto none = work / "no-such-folder";
    auto make = [&](const fs::path& tmpdir, std::vector<std::string> args,
                    const std::string& name) {
        const auto image = work / (name + ".iso");
        args.insert(args.begin(), {"env", "TMPDIR=" + tmpdir.string(), ARV_MKIMAGE});
        args.push_back(image.string());
        return std::pair{test::Run(args), image};
    };
    {
        const auto [made, image] = make(none, {data.string()}, "data-only");
        ASSERT_EQ(made.exit_code, 0) << made.output;
        EXPECT_EQ(Differences(data, UnpackImage(image, "data-only")), "");
    }
    for (const auto& [tmpdir, name] : {std::pair{none, "right"}, std::pair{temp, "corrected"}}) {
        SCOPED_TRACE(name);
        const auto [made, image] = make(tmpdir, {"--dvd-video", (work / name).string()}, name);
        ASSERT_EQ(made.exit_code, 0) << made.output;
        EXPECT_GT(LsdvdTitleSeconds(image), 0.0);
    }
    EXPECT_TRUE(fs::is_empty(temp));
    const auto [refused, image] =
        make(none, {"--dvd-video", corrected.string()}, "corrected-without-temp");
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find("Cannot create a temporary folder for corrected IFO files: the "
                                  "temporary folder \"" +
                                  none.string() + "\" cannot be used"),
              std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(image));
}

// The engine's own log files (the log a client names and the crash log kept
// beside it) in the folder being written stay off the disc: they change while
// the disc is written. The rest of the folder comes back whole.
TEST_F(CarelessHands, TheEnginesOwnLogStaysOffTheDisc) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = work / "with-log";
    fs::create_directories(src / "sub");
    WriteFile(src / "a.txt", "a\n");
    WriteFile(src / "sub" / "b.txt", std::string(100000, 'b'));
    // The second run finds the log the first one saved.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        Insert(MediumKind::DvdMinusR);
        const BurnRun run = RunBurn({"--log", (src / "burn.log").string(), "--data", src.string()});
        ASSERT_EQ(run.result, 17) << run.output;
        const auto unpacked = UnpackDisc(round);
        EXPECT_FALSE(fs::exists(unpacked / "burn.log"));
        EXPECT_FALSE(fs::exists(unpacked / "burn_crash.log"));
        EXPECT_EQ(Differences(src, unpacked, {"burn.log", "burn_crash.log"}), "");
        EXPECT_TRUE(fs::exists(src / "burn.log"));
    }
}

// arv-mkimage stopped by SIGINT or SIGTERM while it writes removes its
// unfinished image, and the folder of corrected IFO copies a DVD-Video image
// needed, and ends as the signal ends a program; a part left by a run that was
// killed outright is removed by the next run to that image, one of a run still
// going is not.
TEST_F(CarelessHands, AnImageStoppedOnTheWayLeavesNoPartBehind) {
    const auto src = work / "big";
    fs::create_directories(src);
    const auto dvd = work / "dvd";
    const auto vob = WriteDvdFolder(dvd, {}) / "VTS_01_1.VOB";
    const auto vobSize = fs::file_size(vob);
    const auto temp = work / "temp";
    fs::create_directories(temp);
    const auto image = work / "out.iso";
    auto parts = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(work.path()))
            if (entry.path().filename().string().starts_with(".out.iso.part-"))
                found.push_back(entry.path().filename().string());
        return found;
    };
    // The run is held (SIGSTOP) once its part shows, so the signal surely comes
    // while it writes; a run that finished first is made again with more to write.
    auto stateOf = [](pid_t pid) {
        const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? 'X' : stat[close + 2];
    };
    const struct {
        int sig;
        bool dvdVideo;  // a title set grown by the size to write: its IFO is corrected
    } rounds[] = {{SIGINT, false}, {SIGTERM, false}, {SIGTERM, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(testing::Message() << round.sig << (round.dvdVideo ? " dvd-video" : ""));
        bool signalled = false;
        for (uintmax_t mib = 128; mib <= 1024 && !signalled; mib *= 2) {
            fs::remove(image);
            std::vector<std::string> args{"env", "TMPDIR=" + temp.string(), ARV_MKIMAGE};
            if (round.dvdVideo) {
                fs::resize_file(vob, vobSize + (mib << 20));
                args.insert(args.end(), {"--dvd-video", dvd.string()});
            } else {
                { std::ofstream(src / "big.bin", std::ios::binary); }
                fs::resize_file(src / "big.bin", mib << 20);
                args.push_back(src.string());
            }
            args.push_back(image.string());
            SpawnedProcess run(args);
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (parts().empty() && stateOf(run.pid()) != 'Z' &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            if (!parts().empty()) {
                ::kill(run.pid(), SIGSTOP);
                while (stateOf(run.pid()) != 'T' && stateOf(run.pid()) != 'Z' &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                signalled = stateOf(run.pid()) == 'T' && !parts().empty() && !fs::exists(image);
                if (signalled) {
                    if (round.dvdVideo) {
                        EXPECT_FALSE(fs::is_empty(temp));  // the corrected copies' folder
                    }
                    ::kill(run.pid(), round.sig);
                }
                ::kill(run.pid(), SIGCONT);
            }
            const auto code = run.Wait(120s);
            if (signalled) {
                EXPECT_EQ(code, 128 + round.sig);
            }
        }
        ASSERT_TRUE(signalled) << "every run ended before it could be stopped";
        EXPECT_EQ(parts(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(image));
        EXPECT_TRUE(fs::is_empty(temp));
    }

    // Parts of a run that ended (a process that is gone) and of one that runs
    // (this test).
    SpawnedProcess ended({"true"});
    ASSERT_EQ(ended.Wait(30s), 0);
    const std::string stale = ".out.iso.part-" + std::to_string(ended.pid()) + "-0";
    const std::string live = ".out.iso.part-" + std::to_string(::getpid()) + "-3";
    WriteFile(work / stale, std::string(4096, 's'));
    WriteFile(work / live, std::string(4096, 'l'));
    fs::resize_file(src / "big.bin", 1 << 20);
    const auto made = test::Run({ARV_MKIMAGE, src.string(), image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_TRUE(fs::exists(image));
    EXPECT_EQ(parts(), std::vector<std::string>{live});
}

// What a tool is given that it can't use ends it at once with a message that
// names it, never with an exception, a wait for ever or a scan of the system: a
// source or image name longer than a file name can be, a library that is a pipe,
// an image inside its source "/", an image for a medium that goes in blank.
TEST_F(CarelessHands, ToolsNameWhatTheyCannotUseAndEndAtOnce) {
    const std::string longName(300, 'n');
    const auto src = work / "src";
    fs::create_directories(src);
    WriteFile(src / "a.txt", "a\n");
    const auto fifo = test::MakeFifo(work / "library.so");
    const struct {
        const char* what;
        std::vector<std::string> argv;
        int exitCode;
        std::string says;
    } calls[] = {
        {"a source name too long",
         {ARV_MKIMAGE, (work / longName).string(), (work / "out.iso").string()},
         1,
         "\"" + (work / longName).string() + "\" is not a folder: File name too long"},
        {"an image name too long",
         {ARV_MKIMAGE, src.string(), (work / longName).string()},
         1,
         (work / longName).string() + "\": File name too long"},
        {"a library that is a pipe",
         {ARV_BURN, "--lib", fifo.string(), "--query"},
         2,
         fifo.string() + " is no library: not a regular file"},
        {"an image inside its source \"/\"",
         {ARV_MKIMAGE, "/", (work / "root.iso").string()},
         1,
         "Can't write the image \"" + (work / "root.iso").string() + "\" inside its source \"/\""},
        {"an image for a blank medium",
         {ARV_VDRIVE, "--root", drives.path().string(), "insert", "w1", "DVD-R",
          (work / "some.iso").string()},
         1,
         "a DVD-R goes in blank; only a DVD-ROM is pressed from an image, not from " +
             (work / "some.iso").string()},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        const auto run = test::RunWithin(call.argv, 120s);
        if (!run) {
            ADD_FAILURE() << "did not end";
            continue;
        }
        EXPECT_EQ(run->exit_code, call.exitCode) << run->output;
        EXPECT_NE(run->output.find(call.says), std::string::npos) << call.says << "\n"
                                                                  << run->output;
        EXPECT_EQ(run->output.find("terminate"), std::string::npos) << run->output;
    }
    EXPECT_FALSE(fs::exists(work / "root.iso"));
    EXPECT_FALSE(VirtualDrive(Drive()).State().medium.has_value());
}

// arv-vdrive extracting a disc and arv-mkimage writing an image into a FIFO
// whose reader takes a little and closes it (as `| head -c 4096` would): each
// says it could not write the image, naming it and the broken pipe, and ends 1
// instead of dying of the signal.
TEST_F(CarelessHands, ToolsWritingToAPipeClosedEarlySaySo) {
    const auto src = DataFolder();
    const auto image = work / "pressed.iso";
    ASSERT_EQ(test::Run({ARV_MKIMAGE, src.string(), image.string()}).exit_code, 0);
    VirtualDrive(Drive()).InsertMedium(MediumKind::DvdRom, image);
    const auto fifo = MakeFifo(work / "closed-early.fifo");
    const std::vector<std::string> calls[] = {
        {ARV_VDRIVE, "--root", drives.path().string(), "extract", "w1", fifo.string()},
        {ARV_MKIMAGE, src.string(), fifo.string()},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.front());
        SpawnedProcess tool(Concat({"sh", "-c", "exec \"$0\" \"$@\" 2>&1"}, call));
        {
            platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader.valid());
            pollfd p{.fd = reader.get(), .events = POLLIN};
            EXPECT_EQ(::poll(&p, 1, 120000), 1) << "nothing came";
            char first[4096];
            EXPECT_GT(::read(reader.get(), first, sizeof first), 0);
        }
        std::string said;
        EXPECT_EQ(Finish(tool, said), 1) << said;
        EXPECT_NE(said.find("\"" + fifo.string() + "\": Broken pipe"), std::string::npos) << said;
    }
}

// A library named without a folder is a file in the current folder, as every
// other file the command is given, never one looked up on the library path.
TEST_F(CarelessHands, ALibraryNamedWithoutAFolderIsTheOneInTheCurrentFolder) {
    fs::create_symlink(ARV_KOB_LIBRARY, work / "engine.so");
    const struct {
        const char* name;
        int exitCode;
        const char* says;
    } calls[] = {
        {"engine.so", 0, "callbacks off the owner thread 0"},
        {"libarv_kob.so", 2, "./libarv_kob.so: cannot open shared object file"},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const auto run =
            test::RunWithin({"sh", "-c", "cd \"$1\" && exec \"$0\" --lib \"$2\" --query", ARV_BURN,
                             work.path().string(), call.name},
                            120s);
        ASSERT_TRUE(run.has_value()) << "did not end";
        EXPECT_EQ(run->exit_code, call.exitCode) << run->output;
        EXPECT_NE(run->output.find(call.says), std::string::npos) << run->output;
    }
}

// A log named by a folder ("/") can't be written there: the job writes the
// disc, and the log goes to a file of the program's name in the user's data
// folder, which the run names.
TEST_F(CarelessHands, ALogNamedByAFolderGoesToAFileItNames) {
    ARV_REQUIRE_TOOL("7z");
    const auto src = SmallDataFolder();
    Insert(MediumKind::DvdMinusR);
    const BurnRun run = RunBurn({"--quiet", "--log", "/", "--data", src.string()});
    EXPECT_EQ(run.result, 17) << run.output;
    const auto instead = fs::path(getenv("XDG_DATA_HOME")) / "Arv" / "arv-burn.log";
    EXPECT_TRUE(run.Has("the log goes to \"" + instead.string() + "\" instead")) << run.output;
    EXPECT_NE(test::ReadFile(instead).find("Write started"), std::string::npos);
    EXPECT_FALSE(fs::exists("/_crash.log"));
    ExpectReadBack(src, "log-folder");
}

}  // namespace
}  // namespace arv::test
