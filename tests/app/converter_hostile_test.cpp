// The main job's converter (bench/vidmorph_convert) against hostile runs: a
// rerun into a folder that holds an earlier disc that fails (a full disk), is
// killed, or meets another run at work leaves the earlier disc byte for byte,
// and inputs that are no files are refused without waiting on them. lsdvd and
// ffprobe judge what stays and what is made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be busy; a run that hangs fails the test.
constexpr std::chrono::seconds kRunLimit{420};

// A clip named "clip.mkv" in folder, of that many seconds.
fs::path Clip(const fs::path& folder, int seconds, int width = 320) {
    const std::string d = std::to_string(seconds);
    const std::string size = std::to_string(width) + "x" + std::to_string(width * 3 / 4);
    const fs::path made =
        test::MediaFixture("rerun-" + d + "-" + size + ".mkv",
                           {"-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25:d=" + d, "-f",
                            "lavfi", "-i", "sine=f=440:sample_rate=48000:d=" + d, "-c:v", "libx264",
                            "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mkv";
    fs::copy_file(made, clip, fs::copy_options::overwrite_existing);
    return clip;
}

std::vector<std::string> ConvertArgs(const fs::path& out, const std::vector<fs::path>& inputs) {
    std::vector<std::string> args = {ARV_CONVERT_PROGRAM, "--out", out.string()};
    for (const fs::path& input : inputs)
        args.push_back(input.string());
    return args;
}

// Runs the converter within the limit; fails the test when it does not end.
test::CommandResult Convert(const std::vector<std::string>& args) {
    std::optional<test::CommandResult> r = test::RunWithin(args, kRunLimit);
    EXPECT_TRUE(r.has_value()) << "the converter did not end in time";
    return r ? *r : test::CommandResult{};
}

// Title 1's length in seconds as lsdvd reads it from the IFO; -1 when it can't.
double TitleSeconds(const fs::path& dvd) {
    const auto listing = test::Run({"lsdvd", dvd.string()});
    static const std::regex title(R"(Title: 01, Length: (\d+):(\d+):(\d+)\.(\d+))");
    std::smatch m;
    if (listing.exit_code != 0 || !std::regex_search(listing.output, m, title))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
           std::stoi(m[4]) / 1000.0;
}

// The seconds ffprobe finds in the title's first VOB.
double VobSeconds(const fs::path& dvd) {
    const auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                  "-of", "csv=p=0", (dvd / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    return probe.exit_code == 0 ? std::atof(probe.output.c_str()) : -1;
}

// The names in folder that start with a point (lock files, new folders).
std::vector<std::string> Hidden(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    return names;
}

// A run's new folder in out holds video.
bool NewVobWritten(const fs::path& out) {
    for (const std::string& name : Hidden(out)) {
        std::error_code ec;
        const auto size = fs::file_size(out / name / "VIDEO_TS" / "VTS_01_1.VOB", ec);
        if (!ec && size > 0)
            return true;
    }
    return false;
}

// Waits until run's new folder in out holds video (false when it ended or
// the limit passed first).
bool WaitForNewVob(test::SpawnedProcess& run, const fs::path& out) {
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (!NewVobWritten(out) && std::chrono::steady_clock::now() < deadline &&
           !run.Wait(50ms).has_value()) {
    }
    return NewVobWritten(out);
}

class ConverterRerun : public ::testing::Test {
  protected:
    void SetUp() override {
        ARV_REQUIRE_TOOL("lsdvd");
        // The earlier disc, with a file of the user's inside its VIDEO_TS.
        const test::CommandResult first = Convert(ConvertArgs(out_, {Clip(dir_ / "short", 3)}));
        ASSERT_EQ(first.exit_code, 0) << first.output;
        test::WriteFile(dvd_ / "VIDEO_TS" / "my notes.txt", "the user's own file");
        earlier_seconds_ = TitleSeconds(dvd_);
        ASSERT_GT(earlier_seconds_, 2);
        before_ = test::FolderSnapshot(out_);
    }

    // The earlier disc is there as it was, and nothing else of a run stayed.
    void ExpectEarlierDiscByteForByte() {
        EXPECT_TRUE(test::FolderSnapshot(out_) == before_) << "the earlier disc changed";
        EXPECT_NEAR(TitleSeconds(dvd_), earlier_seconds_, 0.01);
    }

    test::TempDir dir_;
    fs::path out_ = dir_ / "out";
    fs::path dvd_ = out_ / "clip";
    double earlier_seconds_ = 0;
    std::map<std::string, std::string> before_;
};

TEST_F(ConverterRerun, ARerunThatMeetsAFullDiskLeavesTheEarlierDiscByteForByte) {
    // Every write beyond 1 MB fails, as on a disk that is full.
    std::vector<std::string> args = {"bash", "-c", "ulimit -f 1024 && exec \"$@\"", "bash"};
    for (std::string& a : ConvertArgs(out_, {Clip(dir_ / "long", 12)}))
        args.push_back(std::move(a));
    const auto started = std::chrono::steady_clock::now();
    const test::CommandResult rerun = Convert(args);
    EXPECT_EQ(rerun.exit_code, 1) << rerun.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, kRunLimit);
    ExpectEarlierDiscByteForByte();
}

TEST_F(ConverterRerun, AKilledRerunLeavesOnlyItsNewFolderWhichTheNextRunRemoves) {
    const fs::path long_clip = Clip(dir_ / "long", 40, 640);
    test::SpawnedProcess rerun(ConvertArgs(out_, {long_clip}));
    // Killed once its new VOB has data.
    ASSERT_TRUE(WaitForNewVob(rerun, out_)) << "the rerun wrote no video";
    rerun.Signal(SIGKILL);
    EXPECT_EQ(rerun.Wait(30s), 128 + SIGKILL);

    const std::vector<std::string> left = Hidden(out_);
    ASSERT_FALSE(left.empty());
    for (const std::string& name : left)
        EXPECT_TRUE(name.starts_with(".clip.arv-")) << name;
    // Beside what the kill left, the earlier disc is whole and plays as it did.
    auto snapshot = test::FolderSnapshot(out_);
    std::erase_if(snapshot,
                  [](const auto& entry) { return entry.first.starts_with(".clip.arv-"); });
    EXPECT_TRUE(snapshot == before_) << "the earlier disc changed";
    EXPECT_NEAR(TitleSeconds(dvd_), earlier_seconds_, 0.01);

    // The next run takes away what the killed one left and makes its disc.
    const test::CommandResult next = Convert(ConvertArgs(out_, {Clip(dir_ / "next", 5)}));
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_TRUE(Hidden(out_).empty());
    EXPECT_NEAR(TitleSeconds(dvd_), 5, 0.6);
    EXPECT_FALSE(fs::exists(dvd_ / "VIDEO_TS" / "my notes.txt"));  // replaced as asked
}

// Asked to end (a logout, `timeout`) in the middle of its video, a rerun
// cancels the conversion and takes its work folder and lock away itself.
TEST_F(ConverterRerun, ATerminatedRerunRemovesWhatItMadeAndLeavesTheEarlierDisc) {
    test::SpawnedProcess rerun(ConvertArgs(out_, {Clip(dir_ / "long", 40, 640)}));
    ASSERT_TRUE(WaitForNewVob(rerun, out_)) << "the rerun wrote no video";
    rerun.Signal(SIGTERM);
    EXPECT_EQ(rerun.Wait(60s), 128 + SIGTERM);
    EXPECT_TRUE(Hidden(out_).empty());
    ExpectEarlierDiscByteForByte();
}

TEST_F(ConverterRerun, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstWorks) {
    test::SpawnedProcess first(ConvertArgs(out_, {Clip(dir_ / "long", 20, 640)}));
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    while (!fs::exists(out_ / ".clip.arv-lock") && std::chrono::steady_clock::now() < deadline &&
           !first.Wait(20ms).has_value()) {
    }
    ASSERT_TRUE(fs::exists(out_ / ".clip.arv-lock")) << "the first run did not start";
    first.Signal(SIGSTOP);  // it holds the folder however fast it would be

    const auto started = std::chrono::steady_clock::now();
    const test::CommandResult second = Convert(ConvertArgs(out_, {Clip(dir_ / "other", 4)}));
    EXPECT_EQ(second.exit_code, 1) << second.output;
    EXPECT_NE(second.output.find("in use by another conversion"), std::string::npos)
        << second.output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // Meanwhile the earlier disc stays as it was.
    EXPECT_NEAR(TitleSeconds(dvd_), earlier_seconds_, 0.01);

    first.Signal(SIGCONT);
    EXPECT_EQ(first.Wait(kRunLimit), 0);
    // The disc is the first run's alone: its IFO and its VOB say 20 seconds.
    EXPECT_NEAR(TitleSeconds(dvd_), 20, 0.6);
    EXPECT_NEAR(VobSeconds(dvd_), 20, 1.0);
    EXPECT_TRUE(Hidden(out_).empty());
}

// A FIFO nobody writes to: opening it to read would wait for ever.
TEST(ConverterInputs, ThingsThatAreNoFilesAreRefusedWithoutWaiting) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path clip = Clip(dir / "videos", 3);
    ASSERT_EQ(::mkfifo((dir / "fifo.mkv").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "videos" / "clip.srt").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::vector<fs::path> inputs;
        int exit_code;
        const char* says;
    } cases[] = {
        {"video", {dir / "fifo.mkv"}, 1, "can't be opened"},
        {"subtitle", {clip, dir / "videos" / "clip.srt"}, 0, "could not be read - left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out" / c.name;
        const std::optional<test::CommandResult> run =
            test::RunWithin(ConvertArgs(out, c.inputs), kRunLimit);
        ASSERT_TRUE(run.has_value()) << "it waited on the FIFO";
        EXPECT_EQ(run->exit_code, c.exit_code) << run->output;
        EXPECT_NE(run->output.find(c.says), std::string::npos) << run->output;
        if (c.exit_code == 0)
            EXPECT_NEAR(TitleSeconds(out / "clip"), 3, 0.6);
        else
            EXPECT_TRUE(test::FolderSnapshot(out).empty());  // nothing made, nothing left
    }
}

}  // namespace
}  // namespace arv
