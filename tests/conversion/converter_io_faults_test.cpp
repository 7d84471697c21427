// The command-line converter meets a full disk, a file-size limit, a failing
// input and a refused input: each run ends non-zero with a log line naming the
// file and the system's reason, and leaves nothing that looks like a disc.
// The faults come from the kernel (ulimit -f) or from a small library preloaded
// over read and write, so the converter's own code runs unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// An MPEG-TS clip: no index at its end, so opening it reads only its start.
// Its groups are short, so spans of it decode at once when a read fails.
fs::path Clip() {
    return test::MediaFixture("io_faults.ts",
                              {"-f",   "lavfi",   "-i",       "testsrc2=s=640x360:r=25:d=6",
                               "-f",   "lavfi",   "-i",       "sine=f=440:sample_rate=48000:d=6",
                               "-c:v", "libx264", "-preset",  "ultrafast",
                               "-g",   "25",      "-pix_fmt", "yuv420p",
                               "-c:a", "aac",     "-f",       "mpegts"});
}

struct Fault {
    const char* name;
    // Words around the command: environment settings or a shell line.
    std::vector<std::string> (*command)(const fs::path& input, const fs::path& out);
    std::vector<std::string> logged;  // parts of the error line
};

std::vector<std::string> Driver(const fs::path& input, const fs::path& out) {
    return {ARV_CONVERT, "--threads", "2", "--out", out.string(), input.string()};
}

// An ASan build of the converter accepts a library preloaded before its runtime.
std::string AsanOptions() {
    const char* given = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (given ? std::string(given) + ":" : "") +
           "verify_asan_link_order=0";
}

std::vector<std::string> Preloaded(std::vector<std::string> settings, const fs::path& input,
                                   const fs::path& out) {
    std::vector<std::string> argv{"env", std::string("LD_PRELOAD=") + ARV_IO_FAULT_SHIM,
                                  AsanOptions()};
    argv.insert(argv.end(), settings.begin(), settings.end());
    for (auto& word : Driver(input, out))
        argv.push_back(word);
    return argv;
}

const Fault kFaults[] = {
    {"ShortWriteThenDiskFull",
     [](const fs::path& input, const fs::path& out) {
         return Preloaded({"ARV_FAULT_PATH=VTS_01_1.VOB", "ARV_FAULT_WRITE_AT=300000"}, input, out);
     },
     {"Cannot write \"", "VTS_01_1.VOB\": ", "No space left on device"}},
    {"FileSizeLimit",
     [](const fs::path& input, const fs::path& out) {
         // SIGXFSZ ignored, so the write fails with EFBIG as on a size-limited disk.
         std::string line = "trap '' XFSZ; ulimit -f 400; exec";
         for (auto& word : Driver(input, out))
             line += " '" + word + "'";
         return std::vector<std::string>{"bash", "-c", line};
     },
     {"Cannot write \"", "VTS_01_1.VOB\": ", "File too large"}},
    {"ReadErrorInTheMiddleOfTheInput",
     [](const fs::path& input, const fs::path& out) {
         const auto half = std::to_string(fs::file_size(input) / 2);
         return Preloaded(
             {"ARV_FAULT_PATH=" + input.filename().string(), "ARV_FAULT_READ_AT=" + half}, input,
             out);
     },
     {"Cannot read \"", "io_faults.ts\": ", "Input/output error"}},
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class ConverterIoFault : public ::testing::TestWithParam<Fault> {};

TEST_P(ConverterIoFault, EndsNonZeroNamingFileAndReasonAndLeavesNoDisc) {
    test::LoadFFmpegForTest();
    const Fault& fault = GetParam();
    const fs::path input = Clip();
    test::TempDir out;
    const auto r = test::Run(fault.command(input, out.path()));
    EXPECT_NE(r.exit_code, 0) << r.output;
    for (const auto& part : fault.logged)
        EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
    EXPECT_NE(r.output.find("Conversion failed"), std::string::npos) << r.output;
    // Neither IFO files nor VOBs nor the empty folders of the disc stay.
    EXPECT_FALSE(fs::exists(out / input.stem().string())) << r.output;
    EXPECT_TRUE(fs::exists(input));
}

INSTANTIATE_TEST_SUITE_P(Faults, ConverterIoFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the fault the same clip converts: the faults above are what fails.
TEST(ConverterIoFault, SameClipConvertsWithoutAFault) {
    test::LoadFFmpegForTest();
    const fs::path input = Clip();
    test::TempDir out;
    const auto r = test::Run(Driver(input, out.path()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path video_ts = out / input.stem().string() / "VIDEO_TS";
    EXPECT_TRUE(fs::exists(video_ts / "VIDEO_TS.IFO"));
    EXPECT_TRUE(fs::exists(video_ts / "VTS_01_1.VOB"));
    const auto decode = test::Run(
        {"ffmpeg", "-v", "error", "-i", (video_ts / "VTS_01_1.VOB").string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.output, "");
}

// An input the converter refuses leaves no VIDEO_TS or AUDIO_TS behind.
TEST(ConverterIoFault, RefusedInputCreatesNoFolders) {
    test::TempDir dir;
    const fs::path text = dir / "notes.mp4";
    test::WriteFile(text, "not a video at all\n");
    const fs::path out = dir / "out";
    const auto r = test::Run(Driver(text, out));
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(out / "notes")) << r.output;
    EXPECT_TRUE(fs::exists(text));
}

}  // namespace
}  // namespace arv
