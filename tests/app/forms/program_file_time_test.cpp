// The program's unattended run ("-auto=true -close") on files whose time
// starts or ends unlike a plain clip's: a clip cut between key frames, a
// song with a cover picture and a file damaged after its header. Each title
// lasts as long as its file, as lsdvd reads it, a file that ends early makes
// no disc of its crumbs, and the completion status says how the run went.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/user_folders.h"

#include "tests/app/forms/burn_fixtures.h"
#include "tests/app/forms/fresh_user.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using test_burn::CompletionStatus;

// Converts file with the program, which closes when done, as a fresh user
// (what earlier tests stored or left does not reach the run): its exit code.
std::optional<int> RunProgram(const fs::path& file, const fs::path& work) {
    test::ForgetTheProgramsKey();
    // No writer: the run ends with the folder, which a burn would take away.
    if (const char* drives = std::getenv("ARV_VIRTUAL_DRIVES"))
        fs::remove_all(drives);
    test::SpawnedProcess program({ARV_PROGRAM, "-file=" + file.string(), "-auto=true",
                                  "-overwrite=true", "-close", "-out=" + work.string()});
    return program.Wait(std::chrono::minutes(5));
}

// Cut with "-ss 2.3 -c copy" from a clip with a key frame every ten seconds:
// the title starts at the cut, not with a picture frozen until it.
TEST(ProgramFileTime, AClipCutBetweenKeyFramesKeepsItsLength) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path source = test::MediaFixture(
        "program_gop250.mp4", test::Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6"},
                                          {"-f", "lavfi", "-i", "sine=f=440:sample_rate=44100:d=6"},
                                          {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                           "yuv420p", "-g", "250", "-c:a", "aac"}}));
    test::TempDir dir;
    const fs::path cut = dir / "Cut.mp4";
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-y", "-ss", "2.3", "-i", source.string(), "-c",
                         "copy", cut.string()})
                  .exit_code,
              0);
    const std::optional<int> code = RunProgram(cut, dir / "work");
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(CompletionStatus(), "ok");
    EXPECT_NEAR(test::LsdvdTitleSeconds(dir / "work" / "Cut"), test::ProbedDuration(cut), 0.045);
}

// A song with a cover picture is a title as long as the song, not one of
// under a second reported as done.
TEST(ProgramFileTime, ASongWithACoverIsATitleAsLongAsTheSong) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path cover = test::MediaFixture(
        "program_cover.png", {"-f", "lavfi", "-i", "testsrc2=s=300x300:d=1", "-frames:v", "1"});
    test::TempDir dir;
    const fs::path song = dir / "Song.mp3";
    ASSERT_EQ(test::Run({"ffmpeg",
                         "-v",
                         "error",
                         "-y",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=f=440:sample_rate=44100:d=20",
                         "-i",
                         cover.string(),
                         "-map",
                         "0",
                         "-map",
                         "1",
                         "-c:a",
                         "libmp3lame",
                         "-b:a",
                         "64k",
                         "-c:v",
                         "png",
                         "-disposition:v",
                         "attached_pic",
                         song.string()})
                  .exit_code,
              0);
    const std::optional<int> code = RunProgram(song, dir / "work");
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(CompletionStatus(), "ok");
    EXPECT_NEAR(test::LsdvdTitleSeconds(dir / "work" / "Song"), test::ProbedDuration(song), 0.1);
}

// A Matroska file whose header states 20 seconds, followed by noise: the run
// says the file ends early and fails, and the disc made earlier from the
// whole file stays as it was.
TEST(ProgramFileTime, AFileThatEndsEarlyLeavesTheEarlierDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    test::TempDir dir;
    const fs::path film = dir / "Film.mkv";
    fs::copy_file(test::TwentySecondClip("mkv"), film);
    std::optional<int> code = RunProgram(film, dir / "work");
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    ASSERT_EQ(*code, 0);
    EXPECT_NEAR(test::LsdvdTitleSeconds(dir / "work" / "Film"), 20.0, 0.1);
    const auto before = test::FolderSnapshot(dir / "work");

    test::NoiseAfter(film, 12000);
    const fs::path log = platform::AppDataFolder() / "Arv" / "vidmorphtodvd.log";
    fs::remove(log);
    code = RunProgram(film, dir / "work");
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 1);
    EXPECT_EQ(CompletionStatus(), "failed");
    EXPECT_TRUE(test::FolderSnapshot(dir / "work") == before) << "the earlier disc changed";
    const std::string said = test::ReadFile(log);
    EXPECT_NE(said.find("ends early: it was read to"), std::string::npos) << said;
    EXPECT_NE(said.find("too little of them can be read to make a disc"), std::string::npos)
        << said;
}

}  // namespace
}  // namespace arv::app
