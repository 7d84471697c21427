// The conversion job without windows: the DVD folder's name and the checks
// that keep the user's files, the texts the window shows, and whole runs of a
// small project through the job (judged by lsdvd and ffprobe): the project's
// chapters and languages reach the disc, a cancelled run ends as a failure,
// and refusals leave the folder alone.
#include <gtest/gtest.h>

#include <regex>

#include "app/auto_target.h"
#include "app/browse_tree.h"
#include "app/conversion_job.h"
#include "app/menu_storage.h"
#include "app/output_folder.h"
#include "app/param_holder.h"
#include "app/program_key.h"
#include "app/project_model.h"
#include "app/remote_control.h"
#include "conversion/av_input_file.h"
#include "core/logger.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

TEST(DvdFolderName, TrimsBlanksThenTrailingPoints) {
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"/v/Movie. .avi", "Movie"}, {"/v/  Holiday  .mkv", "Holiday"},
        {"/v/a.b.c.mp4", "a.b.c"},   {"/v/Film...avi", "Film"},
        {"/v/ . . .avi", ". "},      {"/v/....avi", ""},
        {"/v/   .avi", ""},          {"/v/[x]*?.avi", "[x]*?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DvdFolderName(c.file), c.name) << c.file;
}

TEST(OutputFolder, RefusesAnEmptyNameAndSourcesInsideTheFolder) {
    test::TempDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work / "Film" / "sub");
    fs::create_directories(work / "Film2");
    std::error_code ec;
    fs::create_directory_symlink(work / "Film", dir / "link", ec);
    ASSERT_FALSE(ec) << ec.message();

    const struct {
        std::vector<fs::path> sources;
        EOutputFolderProblem problem;
    } cases[] = {
        {{"/videos/Film.avi"}, EOutputFolderProblem::None},
        {{work / "Film2" / "Film.avi"}, EOutputFolderProblem::None},  // a sibling, not inside
        {{work / "Film.avi"}, EOutputFolderProblem::None},            // beside the folder
        {{"/videos/ ...avi"}, EOutputFolderProblem::EmptyName},
        {{}, EOutputFolderProblem::EmptyName},
        {{work / "Film" / "Film.avi"}, EOutputFolderProblem::SourceInside},
        {{"/videos/Film.avi", work / "Film" / "sub" / "b.avi"}, EOutputFolderProblem::SourceInside},
        {{dir / "link" / "Film.avi"}, EOutputFolderProblem::SourceInside},  // another spelling
        {{work / "x" / ".." / "Film" / "Film.avi"}, EOutputFolderProblem::SourceInside},
    };
    for (const auto& c : cases) {
        const TOutputFolder plan = PlanOutputFolder(work, c.sources);
        EXPECT_EQ(plan.problem, c.problem)
            << (c.sources.empty() ? std::string("(none)") : c.sources.back().string());
        if (plan.problem != EOutputFolderProblem::EmptyName) {
            EXPECT_EQ(plan.dvd_folder, work / "Film");
            EXPECT_EQ(plan.video_ts, work / "Film" / "VIDEO_TS");
        }
    }
}

TEST(OutputFolder, ClearingRemovesOnlyTheDiscFolders) {
    test::TempDir dir;
    const fs::path dvd = dir / "Film";
    for (const char* sub : {"VIDEO_TS", "AUDIO_TS", "ORIGINAL", "Photos", "video_ts_old"})
        fs::create_directories(dvd / sub);
    test::WriteFile(dvd / "VIDEO_TS" / "VTS_01_1.VOB", "vob");
    test::WriteFile(dvd / "ORIGINAL" / "01 - Film.avi", "copy");
    test::WriteFile(dvd / "notes.txt", "mine");
    test::WriteFile(dvd / "Photos" / "a.jpg", "photo");
    // A VIDEO_TS that is a link to somewhere else: the link goes, never its target.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    test::WriteFile(elsewhere / "keep.txt", "keep");
    fs::remove_all(dvd / "AUDIO_TS");
    fs::create_directory_symlink(elsewhere, dvd / "AUDIO_TS");

    std::string error;
    ASSERT_TRUE(ClearDvdStructure(dvd, error)) << error;
    EXPECT_FALSE(fs::exists(dvd / "VIDEO_TS"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dvd / "AUDIO_TS")));
    EXPECT_FALSE(fs::exists(dvd / "ORIGINAL"));
    EXPECT_EQ(test::ReadFile(dvd / "notes.txt"), "mine");
    EXPECT_EQ(test::ReadFile(dvd / "Photos" / "a.jpg"), "photo");
    EXPECT_TRUE(fs::is_directory(dvd / "video_ts_old"));
    EXPECT_EQ(test::ReadFile(elsewhere / "keep.txt"), "keep");
    // Nothing to clear is no failure.
    EXPECT_TRUE(ClearDvdStructure(dir / "missing", error));
}

TEST(AutoTarget, FollowsTheConvertersOwnDecision) {
    const struct {
        float rate;
        int num, den;
        const char* text;
    } cases[] = {
        {25.0f, 25, 1, "Auto target: Pal 25 Fps, no pulldown required"},
        {50.0f, 50, 1, "Auto target: Pal 25 Fps, by Frame removal"},
        // The converter takes 24.5 fps as PAL (its range starts above 24.1),
        // so the line never says NTSC for it.
        {24.5f, 49, 2, "Auto target: Pal 25 Fps, pulldown required"},
        {27.0f, 27, 1, "Auto target: Pal 25 Fps, by Frame removal"},
        {29.97f, 30000, 1001, "Auto target: Ntsc 29.97 Fps, no pulldown required"},
        {23.976f, 24000, 1001, "Auto target: Ntsc 29.97 Fps, pulldown required"},
        {24.0f, 24, 1, "Auto target: Ntsc 29.97 Fps, pulldown required"},
        {15.0f, 15, 1, "Auto target: Ntsc 29.97 Fps, by Frame duplication"},
        {60.0f, 60, 1, "Auto target: Ntsc 29.97 Fps, by Frame removal"},
        // Only the estimate known.
        {25.0f, 0, 0, "Auto target: Pal 25 Fps, no pulldown required"},
        {0.0f, 0, 0, "Auto target: Ntsc 29.97 Fps, by Frame duplication"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoTargetText(c.rate, c.num, c.den), c.text) << c.rate;
}

TEST(JobTexts, CaptionsReportsAndPriorities) {
    EXPECT_EQ(app::ProgressCaption(32768, 65535), "VidmorphToDVD - 50.0%");
    EXPECT_EQ(app::ProgressCaption(65535, 65535), "VidmorphToDVD - 100.0%");
    EXPECT_EQ(app::ProgressCaption(70000, 65535), "VidmorphToDVD - 100.0%");
    EXPECT_EQ(app::ProgressCaption(-3, 65535), "VidmorphToDVD - 0.0%");
    EXPECT_EQ(app::ProgressCaption(5, 0), "VidmorphToDVD - 0.0%");

    EXPECT_EQ(app::MediaClassText(679), "CD");
    EXPECT_EQ(app::MediaClassText(680), "DVD5");
    EXPECT_EQ(app::MediaClassText(4450), "DVD5");
    EXPECT_EQ(app::MediaClassText(8150), "DVD9");
    EXPECT_EQ(app::MediaClassText(8151), "Blu Ray");
    bool warning = true;
    const std::string fits = app::FolderSizeReport(1'048'576 * 100, 1'048'576 * 400, 400, warning);
    EXPECT_FALSE(warning);
    EXPECT_NE(fits.find("Occupation 25.00%"), std::string::npos) << fits;
    const std::string over = app::FolderSizeReport(1'048'576 * 5, 0, 0, warning);
    EXPECT_TRUE(warning);
    EXPECT_NE(over.find("Overflow"), std::string::npos) << over;

    EXPECT_EQ(app::RunPriority(7, 3), 6);
    EXPECT_EQ(app::RunPriority(1, 3), 0);
    EXPECT_EQ(app::RunPriority(0, 2), 2);
    EXPECT_EQ(app::RunPriority(8, 2), 2);
    EXPECT_EQ(app::RunPriority(-1, 9), 6);
}

// ---- Runs of the job

fs::path Clip(const std::string& name, int seconds) {
    const std::string d = std::to_string(seconds);
    return test::MediaFixture(
        name + ".mkv", {"-f",       "lavfi",     "-i",   "testsrc2=s=320x240:r=25:d=" + d,
                        "-f",       "lavfi",     "-i",   "sine=f=440:sample_rate=48000:d=" + d,
                        "-f",       "lavfi",     "-i",   "sine=f=880:sample_rate=48000:d=" + d,
                        "-map",     "0",         "-map", "1",
                        "-map",     "2",         "-c:v", "libx264",
                        "-preset",  "ultrafast", "-c:a", "aac",
                        "-shortest"});
}

long CountMatches(const std::string& text, const char* pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re), {});
}

// A segment for a file as the project keeps it: every stream, languages given.
TVideoSegmentstorage& AddSegment(TVideo_segments_collection& project, const fs::path& file,
                                 std::string_view audio_language) {
    TVideoSegmentstorage& segment = project.Add();
    segment.SetFriendly_name(file.stem().string());
    TAvFileCluster& source = segment.FileSet().Add();
    source.Cluster().LoadFromFile(file);
    TAv_input_file input;
    input.SetFiles(source.Cluster());
    EXPECT_TRUE(input.Open()) << file;
    for (int i = 0; i < input.GetStreamCount(); ++i)
        segment.Streams().AddInputStream(*input.GetStream(i), audio_language);
    return segment;
}

class JobRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }

    JobRun() : settings_(dir_.path()) {
        settings_.LoadDefaults();
        settings_.Gen_Workingfolder = (dir_ / "work").string();
        settings_.Enc_target_size = 400;
        settings_.Burn_On_Dvd = false;
        menu_.SetPresent(false);
        job_.Window.ShowInformation = [this](const std::string& t) { informations_.push_back(t); };
        job_.Window.ShowError = [this](const std::string& t) { errors_.push_back(t); };
        job_.Window.ShowWarning = [this](const std::string& t) { errors_.push_back(t); };
        job_.Window.Progress = [this](int p) {
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 65535);
            last_progress_ = p;
        };
    }

    // Runs the action and pumps until the run's end.
    void RunToEnd() {
        job_.Execute();
        job_.WaitForEnd();
        platform::ProcessMessages();
    }

    test::TempDir dir_;
    TReelforgeSettings settings_;
    TVideo_segments_collection project_;
    TMenuStorage menu_;
    TLog log_{dir_ / "log"};
    app::TBrowseTree copier_;
    app::TConversionJob job_{project_, menu_, settings_, log_, copier_};
    std::vector<std::string> informations_, errors_;
    int last_progress_ = -1;
};

TEST_F(JobRun, TheProjectsChaptersAndLanguagesReachTheDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path clip = Clip("job-two-audio", 16);
    TVideoSegmentstorage& segment = AddSegment(project_, clip, "en");
    segment.Chapters().AddChapter(6000);  // marks closer than 5 s would merge
    segment.Chapters().AddChapter(12000);
    segment.GetAudioStream(1)->SetLanguage("fr");
    // A folder of the user's beside an earlier disc: the disc's folders are
    // replaced, the rest stays.
    const fs::path dvd = dir_ / "work" / clip.stem();
    fs::create_directories(dvd / "VIDEO_TS");
    test::WriteFile(dvd / "VIDEO_TS" / "VTS_09_1.VOB", "old");
    test::WriteFile(dvd / "notes.txt", "mine");
    job_.OverwriteFolder = true;

    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_FALSE(job_.Converting());
    EXPECT_EQ(job_.DvdFolder(), dvd);
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation complete."});
    EXPECT_EQ(test::ReadFile(dvd / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(dvd / "VIDEO_TS" / "VTS_09_1.VOB"));
    EXPECT_TRUE(fs::is_directory(dvd / "AUDIO_TS"));

    const auto listing = test::Run({"lsdvd", "-a", "-c", dvd.string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    // The start and the two marks.
    EXPECT_EQ(CountMatches(listing.output, R"(Chapter: \d+)"), 3) << listing.output;
    EXPECT_NE(listing.output.find("Language: en"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Language: fr"), std::string::npos) << listing.output;
    const auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name",
                                  (dvd / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    EXPECT_NE(probe.output.find("mpeg2video"), std::string::npos) << probe.output;
}

TEST_F(JobRun, ADiscardedStreamStaysOffTheDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path clip = Clip("job-two-audio", 16);
    TVideoSegmentstorage& segment = AddSegment(project_, clip, "de");
    segment.GetAudioStream(1)->SetDiscard(true);
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    const auto listing = test::Run({"lsdvd", "-a", (dir_ / "work" / clip.stem()).string()});
    EXPECT_EQ(CountMatches(listing.output, R"(Audio: \d+, Language: de)"), 1) << listing.output;
}

// With "Engine Log" on, the program's run logs FFmpeg's own lines: here the
// decoder's complaints about a clip damaged in the middle of its pictures.
TEST_F(JobRun, EngineLogBringsFfmpegsLinesIntoTheLog) {
    const fs::path source = test::MediaFixture(
        "job-engine-log.ts",
        {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    // Transport packets keep their headers; the payload of some in the middle is noise.
    std::string bytes = test::ReadFile(source);
    for (size_t packet = bytes.size() / 188 / 4; packet < bytes.size() / 188 / 2; packet += 3)
        for (size_t b = 8; b < 188; ++b)
            bytes[packet * 188 + b] = static_cast<char>((packet * 131 + b * 29) & 0xFF);
    const fs::path damaged = dir_ / "damaged.ts";
    test::WriteFile(damaged, bytes);
    AddSegment(project_, damaged, "en");
    settings_.enc_Log_Engine_Messages = true;

    RunToEnd();
    bool engine_line = false;
    std::string all;
    for (size_t i = 0; i < log_.Count(); ++i) {
        const std::string& text = log_.GetEvent(i).Text;
        engine_line = engine_line || text.rfind("ENG:", 0) == 0;
        all += text + "\n";
    }
    EXPECT_TRUE(engine_line) << all;
}

TEST_F(JobRun, ACancelledRunEndsAsAFailureAndTheNextOneWorks) {
    const fs::path clip = Clip("job-long", 30);
    AddSegment(project_, clip, "en");
    bool asked = false;
    job_.Window.AskWarningYesNo = [&](const std::string& text) {
        asked = text == "Conversion in progress, do you want to cancel it?";
        return true;
    };
    job_.CloseOnTerminate = true;
    bool closed = false;
    job_.Window.CloseWindow = [&] { closed = true; };
    job_.Execute();
    ASSERT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(60), [&] { return job_.Converting(); }));
    job_.Execute();  // Cancel
    EXPECT_TRUE(asked);
    job_.WaitForEnd();
    platform::ProcessMessages();
    EXPECT_FALSE(job_.Converting());
    EXPECT_FALSE(job_.CloseOnTerminate);  // a cancel keeps the window open
    EXPECT_FALSE(closed);
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation complete."});
    EXPECT_FALSE(fs::exists(dir_ / "work" / clip.stem() / "VIDEO_TS" / "VIDEO_TS.IFO"));

    job_.OverwriteFolder = true;
    RunToEnd();
    EXPECT_TRUE(fs::exists(dir_ / "work" / clip.stem() / "VIDEO_TS" / "VIDEO_TS.IFO"));
    EXPECT_GT(last_progress_, 0);
}

TEST_F(JobRun, RefusalsLeaveTheFolderAsItWas) {
    const fs::path clip = Clip("job-two-audio", 16);
    // The video inside the folder its name gives.
    const fs::path dvd = dir_ / "work" / clip.stem();
    fs::create_directories(dvd / "VIDEO_TS");
    fs::copy_file(clip, dvd / clip.filename());
    test::WriteFile(dvd / "VIDEO_TS" / "VTS_01_1.VOB", "old");
    AddSegment(project_, dvd / clip.filename(), "en");
    job_.OverwriteFolder = true;
    RunToEnd();
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("holds a video of the project"), std::string::npos) << errors_[0];
    EXPECT_EQ(test::ReadFile(dvd / "VIDEO_TS" / "VTS_01_1.VOB"), "old");

    // An answered No to the overwrite question.
    project_.Clear();
    errors_.clear();
    AddSegment(project_, clip, "en");
    const fs::path other = dir_ / "work" / clip.stem();
    job_.OverwriteFolder = false;
    int questions = 0;
    job_.Window.AskYesNo = [&](const std::string& title, const std::string&) {
        questions += title == "Overwriting folder";
        return false;
    };
    RunToEnd();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(test::ReadFile(other / "VIDEO_TS" / "VTS_01_1.VOB"), "old");
    EXPECT_FALSE(job_.Converting());
}

// With "Burn result to DVD" the folder goes to the burn: a burn that starts
// ends the job itself, and the status says "ok" only once it has; one that
// does not start ends the job at once.
TEST_F(JobRun, AConvertedFolderIsHandedToTheBurn) {
    const fs::path clip = Clip("job-burn", 4);
    AddSegment(project_, clip, "en");
    TParamHolder store;
    store.SetBaseKey(kProgramKey);
    store.SetActive(true);
    auto status = [&] { return store.ReadString(kCompletionStatusValue, "-"); };
    TRemoteControl remote(0, store, [](platform::WPARAM, platform::LPARAM) {});
    job_.SetRemote(&remote);
    settings_.Burn_On_Dvd = true;
    job_.OverwriteFolder = true;
    std::vector<fs::path> handed;
    bool burn_starts = true;
    job_.OnConverted = [&](const fs::path& folder) {
        handed.push_back(folder);
        EXPECT_EQ(status(), "converting");
        return burn_starts;
    };
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_EQ(handed, std::vector<fs::path>{dir_ / "work" / clip.stem()});
    EXPECT_TRUE(informations_.empty());
    EXPECT_EQ(status(), "converting");

    burn_starts = false;
    RunToEnd();
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation complete."});
    EXPECT_EQ(status(), "ok");
}

TEST_F(JobRun, AnEmptyProjectAsksForFiles) {
    int asked = 0;
    job_.Window.AddFilesThenConvert = [&] { ++asked; };
    job_.Execute();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(job_.Converting());
}

}  // namespace
}  // namespace arv
