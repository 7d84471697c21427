// The main job's converter (bench/vidmorph_convert) against careless command
// lines: names of the first video that give no folder name, a name as long as
// the file system allows, option values that are no numbers and --out folders
// that are no folders. Judged on what lands on disk (lsdvd reads the disc).
#include <gtest/gtest.h>

#include <numeric>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Generous: the machine may be busy; a run that hangs fails the test.
constexpr std::chrono::seconds kRunLimit{420};

// A 2-second clip copied into folder under that name.
fs::path Clip(const fs::path& folder, const std::string& name) {
    const fs::path made = test::MediaFixture(
        "arguments-2s.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-f", "lavfi",
                             "-i", "sine=f=440:sample_rate=48000:d=2", "-c:v", "libx264", "-preset",
                             "ultrafast", "-c:a", "aac", "-shortest"});
    fs::create_directories(folder);
    fs::copy_file(made, folder / name, fs::copy_options::overwrite_existing);
    return folder / name;
}

// The converter run in folder (its default --out lies there), within the limit.
test::CommandResult ConvertIn(const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash",
                                     "-c",
                                     "cd \"$1\" && shift && exec \"$@\"",
                                     "bash",
                                     folder.string(),
                                     ARV_CONVERT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::optional<test::CommandResult> r = test::RunWithin(argv, kRunLimit);
    EXPECT_TRUE(r.has_value()) << "the converter did not end in time";
    return r ? *r : test::CommandResult{};
}

// A folder where a user keeps a ripped disc and notes beside the videos.
void MakeUsersFolder(const fs::path& w) {
    fs::create_directories(w / "VIDEO_TS");
    test::WriteFile(w / "VIDEO_TS" / "VIDEO_TS.IFO", "ripped disc");
    test::WriteFile(w / "VIDEO_TS" / "VTS_01_1.VOB", "ripped video");
    test::WriteFile(w / "notes.txt", "the user's notes");
}

// Stems such as "..", "." or blanks would make the folder of --out, or the one
// above it, the disc folder: refused as the program refuses them.
TEST(ConverterOutput, AFirstVideoWhoseNameGivesNoFolderNameIsRefused) {
    test::TempDir dir;
    const fs::path w = dir / "w";
    MakeUsersFolder(w);
    for (const char* name : {"...mp4", "..mp4", " .mp4", "....  .mkv"}) {
        SCOPED_TRACE(name);
        const fs::path clip = Clip(dir / "videos", name);
        const auto before = test::FolderSnapshot(w);
        const test::CommandResult r =
            ConvertIn(dir.path(), {"--out", (w / "out").string(), clip.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("The first video's name gives no folder name"), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("DVD folder:"), std::string::npos) << r.output;
        EXPECT_TRUE(test::FolderSnapshot(w) == before) << "the folder above --out changed";
        EXPECT_FALSE(fs::exists(w / "out")) << "an empty --out was left";
    }
    // The same videos inside the folder that --out names, as in the report.
    const fs::path inside = Clip(w, "...mp4");
    const auto before = test::FolderSnapshot(w);
    const test::CommandResult r = ConvertIn(w, {"--out", "out", "...mp4"});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(test::FolderSnapshot(w) == before);
    EXPECT_EQ(test::ReadFile(w / "VIDEO_TS" / "VIDEO_TS.IFO"), "ripped disc");
    EXPECT_TRUE(fs::exists(inside));
}

// A video inside the disc folder it would name is refused, as in the program:
// the new disc would replace the folder that holds it.
TEST(ConverterOutput, AVideoInsideItsOwnDiscFolderIsRefused) {
    test::TempDir dir;
    const fs::path clip = Clip(dir / "out" / "Film" / "VIDEO_TS", "Film.mkv");
    const auto before = test::FolderSnapshot(dir / "out");
    const test::CommandResult r =
        ConvertIn(dir.path(), {"--out", (dir / "out").string(), clip.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("holds a video of the project"), std::string::npos) << r.output;
    EXPECT_TRUE(test::FolderSnapshot(dir / "out") == before);
}

// 253 bytes is a legal file name and its stem a legal folder name; what the
// run keeps beside the folder (its lock, its new folder) must fit as well.
TEST(ConverterOutput, AFileNameAsLongAsTheFileSystemAllowsMakesItsDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const std::string stem(249, 'n');
    const fs::path clip = Clip(dir / "videos", stem + ".mkv");
    const fs::path out = dir / "out";
    const test::CommandResult r = ConvertIn(dir.path(), {"--out", out.string(), clip.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NEAR(test::LsdvdTitleSeconds(out / stem), 2, 0.6);
    // Nothing of the run stays beside the disc.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(out))
        entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{stem});

    // Multi-byte characters (2 bytes each) cut where a character starts.
    const std::string accented = [] {
        std::string s;
        for (int i = 0; i < 124; ++i)
            s += "\xC3\xA9";
        return s;
    }();
    const fs::path clip2 = Clip(dir / "videos", accented + ".mkv");
    const test::CommandResult r2 = ConvertIn(dir.path(), {"--out", out.string(), clip2.string()});
    ASSERT_EQ(r2.exit_code, 0) << r2.output;
    EXPECT_NEAR(test::LsdvdTitleSeconds(out / accented), 2, 0.6);
}

// Values that are no numbers, or numbers out of range, are refused with the
// usage before anything is made; nothing appears in the working folder.
TEST(ConverterArguments, BadValuesAreRefusedWithTheUsage) {
    test::TempDir dir;
    const fs::path clip = Clip(dir / "videos", "clip.mkv");
    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    const std::vector<std::vector<std::string>> cases = {
        {"--chapters", "abc"},
        {"--chapters", "-5"},
        {"--chapters", "5s"},
        {"--chapters", ""},
        {"--chapters", "nan"},
        {"--chapters", "inf"},
        {"--threads", "many"},
        {"--threads", "-2"},
        {"--bitrate", "fast"},
        {"--bitrate", "-8000"},
        {"--out", ""},
        {"--chapters"},
        // Below the lowest video rate: none is taken as "automatic", none as 0 kbit/s.
        {"--bitrate", "1"},
        {"--bitrate", "1000"},
        {"--bitrate", "999999"},
    };
    for (const auto& options : cases) {
        std::string shown;
        for (const std::string& o : options)
            shown += "[" + o + "] ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = {clip.string()};
        args.insert(args.end(), options.begin(), options.end());
        const test::CommandResult r = ConvertIn(cwd, args);
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find("usage: vidmorph_convert"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(options.front()), std::string::npos)
            << "the message does not name the option: " << r.output;
        EXPECT_TRUE(test::FolderSnapshot(cwd).empty()) << "the run made something";
    }
}

// The video's bit rate on the disc: ffprobe's video packets over their frames.
double DiscVideoBitRate(const fs::path& folder) {
    const test::CommandResult r = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                             "-show_entries", "packet=size", "-of", "csv=p=0",
                                             (folder / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<double> sizes = test::NumbersByLine(r.output);
    const double bytes = std::accumulate(sizes.begin(), sizes.end(), 0.0);
    return sizes.empty() ? 0 : bytes * 8 / (static_cast<double>(sizes.size()) / 25.0);
}

// --bitrate takes 0 (the rate from the target size) or a rate from 1 Mbit/s
// up, as the usage says; the lowest one is the video's rate on the disc and
// not "below 1 Mbit/s" in the log.
TEST(ConverterArguments, AFixedBitRateIsTheDiscsFromTheLowestTheUsageNames) {
    ARV_REQUIRE_TOOL("ffprobe");
    test::TempDir dir;
    const test::CommandResult usage = ConvertIn(dir.path(), {"--help"});
    EXPECT_EQ(usage.exit_code, 0) << usage.output;
    EXPECT_NE(usage.output.find("--bitrate BITS"), std::string::npos) << usage.output;
    EXPECT_NE(usage.output.find("1000000"), std::string::npos) << usage.output;

    const fs::path clip = Clip(dir / "videos", "clip.mkv");
    for (const int64_t rate : {1'000'000, 3'000'000}) {
        SCOPED_TRACE(rate);
        const fs::path out = dir / ("out" + std::to_string(rate));
        const test::CommandResult r = ConvertIn(
            dir.path(),
            {"--pal", "--bitrate", std::to_string(rate), "--out", out.string(), clip.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("below 1 Mbit/s"), std::string::npos) << r.output;
        EXPECT_NEAR(DiscVideoBitRate(out / "clip"), static_cast<double>(rate), rate * 0.15);
    }
}

// --out that names a file, a link in a loop or a link to nothing is told as
// such (not as "File exists"), and what it names stays as it was.
TEST(ConverterArguments, AnOutThatIsNoFolderIsToldForWhatItIs) {
    test::TempDir dir;
    const fs::path clip = Clip(dir / "videos", "clip.mkv");
    test::WriteFile(dir / "a file", "mine");
    fs::create_symlink(dir / "loop2", dir / "loop1");
    fs::create_symlink(dir / "loop1", dir / "loop2");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        fs::path out;
        const char* says;
    } cases[] = {
        {dir / "a file", "is not a folder"},
        {dir / "a file" / "below", "is not a folder"},
        {dir / "loop1", "Too many levels of symbolic links"},
        {dir / "loop1" / "below", "Too many levels of symbolic links"},
        {dir / "dangling", "is not a folder"},
    };
    const auto before = test::FolderSnapshot(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out.string());
        const test::CommandResult r =
            ConvertIn(dir.path(), {"--out", c.out.string(), clip.string()});
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("File exists"), std::string::npos) << r.output;
        EXPECT_TRUE(test::FolderSnapshot(dir.path()) == before) << "something changed";
    }
}

}  // namespace
}  // namespace arv
