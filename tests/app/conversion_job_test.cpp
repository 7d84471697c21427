// The conversion job without windows: the DVD folder's name and the checks
// that keep the user's files, the texts the window shows, and whole runs of a
// small project through the job (judged by lsdvd and ffprobe): the project's
// chapters and languages reach the disc, a cancelled run ends as a failure,
// and refusals leave the folder alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <regex>

#include "app/jobs/browse_tree.h"
#include "app/jobs/conversion_job.h"
#include "app/jobs/dvd_folder_stage.h"
#include "app/jobs/output_folder.h"
#include "app/project/auto_target.h"
#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/project/source_adding.h"
#include "app/settings/param_holder.h"
#include "app/settings/program_key.h"
#include "app/startup/remote_control.h"
#include "conversion/av_input_file.h"
#include "core/logger.h"
#include "tests/app/marked_texts.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/ffmpeg/flash_beep.h"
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

// An earlier disc beside the user's own files, with a link in AUDIO_TS's place.
struct EarlierDisc {
    fs::path dvd, elsewhere;
};

EarlierDisc MakeEarlierDisc(const fs::path& dir) {
    const fs::path dvd = dir / "Film";
    for (const char* sub : {"VIDEO_TS", "ORIGINAL", "Photos", "video_ts_old"})
        fs::create_directories(dvd / sub);
    test::WriteFile(dvd / "VIDEO_TS" / "VTS_01_1.VOB", "old vob");
    test::WriteFile(dvd / "VIDEO_TS" / "mine.txt", "the user's own file");
    test::WriteFile(dvd / "ORIGINAL" / "01 - Film.avi", "copy");
    test::WriteFile(dvd / "notes.txt", "mine");
    test::WriteFile(dvd / "Photos" / "a.jpg", "photo");
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    test::WriteFile(elsewhere / "keep.txt", "keep");
    fs::create_directory_symlink(elsewhere, dvd / "AUDIO_TS");
    return {dvd, elsewhere};
}

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DvdFolderStage, UntilItIsCommittedTheEarlierDiscStaysByteForByte) {
    test::TempDir dir;
    const EarlierDisc earlier = MakeEarlierDisc(dir.path());
    const auto before = test::FolderSnapshot(dir.path());
    const auto disc_before = test::FolderSnapshot(earlier.dvd);
    EStageProblem problem;
    std::string reason;
    {
        std::optional<TDvdFolderStage> stage = TDvdFolderStage::Begin(earlier.dvd, problem, reason);
        ASSERT_TRUE(stage) << reason;
        EXPECT_EQ(stage->Staging().parent_path(), dir.path());
        EXPECT_TRUE(IsStageLeftover(stage->Staging().filename().string(), "Film"));
        EXPECT_TRUE(fs::is_directory(stage->StagingVideoTs()));
        EXPECT_TRUE(fs::is_directory(stage->Staging() / "AUDIO_TS"));
        test::WriteFile(stage->StagingVideoTs() / "VTS_01_1.VOB", "new vob, half written");
        EXPECT_EQ(test::FolderSnapshot(earlier.dvd), disc_before);
    }
    // Given up (a failed or cancelled run): the new folder and the lock are gone.
    EXPECT_EQ(test::FolderSnapshot(dir.path()), before);
}

TEST(DvdFolderStage, ACommitReplacesOnlyTheDiscFolders) {
    test::TempDir dir;
    const EarlierDisc earlier = MakeEarlierDisc(dir.path());
    EStageProblem problem;
    std::string reason;
    std::optional<TDvdFolderStage> stage = TDvdFolderStage::Begin(earlier.dvd, problem, reason);
    ASSERT_TRUE(stage) << reason;
    test::WriteFile(stage->StagingVideoTs() / "VIDEO_TS.IFO", "new ifo");
    ASSERT_TRUE(stage->Commit(reason)) << reason;
    EXPECT_TRUE(stage->Committed());

    const auto after = test::FolderSnapshot(earlier.dvd);
    const std::map<std::string, std::string> expected = {
        {"AUDIO_TS", "dir"},
        {"Photos", "dir"},
        {"Photos/a.jpg", "photo"},
        {"VIDEO_TS", "dir"},
        {"VIDEO_TS/VIDEO_TS.IFO", "new ifo"},
        {"notes.txt", "mine"},
        {"video_ts_old", "dir"},
    };
    EXPECT_EQ(after, expected);
    // The link in AUDIO_TS's place went as a link, never into its target.
    EXPECT_EQ(test::ReadFile(earlier.elsewhere / "keep.txt"), "keep");
    stage.reset();
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"Film", "elsewhere"}));
}

TEST(DvdFolderStage, AFolderMadeByTheCommitHasTheUsersPermissions) {
    test::TempDir dir;
    const mode_t mask = ::umask(022);
    EStageProblem problem;
    std::string reason;
    std::optional<TDvdFolderStage> stage =
        TDvdFolderStage::Begin(dir / "work" / "Film", problem, reason);
    ::umask(mask);
    ASSERT_TRUE(stage) << reason;
    ASSERT_TRUE(stage->Commit(reason)) << reason;
    EXPECT_TRUE(fs::is_directory(dir / "work" / "Film" / "VIDEO_TS"));
    EXPECT_TRUE(fs::is_directory(dir / "work" / "Film" / "AUDIO_TS"));
    EXPECT_EQ(fs::status(dir / "work" / "Film").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    stage.reset();
    EXPECT_EQ(Entries(dir / "work"), std::vector<std::string>{"Film"});
}

TEST(DvdFolderStage, OneRunAtATimeAndLeftoversOfInterruptedRunsGo) {
    test::TempDir dir;
    const fs::path dvd = dir / "Film";
    // What a killed run left, and what belongs to a folder of another name.
    fs::create_directories(dir / ".Film.arv-new-k1ll3d" / "VIDEO_TS");
    test::WriteFile(dir / ".Film.arv-new-k1ll3d" / "VIDEO_TS" / "VTS_01_1.VOB", "partial");
    fs::create_directories(dir / ".Other.arv-new-abc123");

    EStageProblem problem;
    std::string reason;
    std::optional<TDvdFolderStage> first = TDvdFolderStage::Begin(dvd, problem, reason);
    ASSERT_TRUE(first) << reason;
    EXPECT_FALSE(fs::exists(dir / ".Film.arv-new-k1ll3d"));
    EXPECT_TRUE(fs::exists(dir / ".Other.arv-new-abc123"));

    // A second run while the first one works, whatever spelling it uses.
    for (const fs::path& spelling :
         {dvd, dir / "x" / ".." / "Film", fs::path(dvd.string() + "/")}) {
        std::optional<TDvdFolderStage> second = TDvdFolderStage::Begin(spelling, problem, reason);
        EXPECT_FALSE(second) << spelling;
        EXPECT_EQ(problem, EStageProblem::InUse) << spelling;
    }
    EXPECT_TRUE(fs::exists(first->Staging()));  // the second run took nothing away

    first.reset();
    std::optional<TDvdFolderStage> again = TDvdFolderStage::Begin(dvd, problem, reason);
    EXPECT_TRUE(again) << reason;
}

// A folder name as long as the file system allows: the lock and the new folder
// beside it get names that fit, the same for each run (so a second run is still
// kept out and its leftovers found), and apart for names alike in their start.
TEST(DvdFolderStage, NamesBesideALongFolderNameFitAndStayTheSame) {
    test::TempDir dir;
    const std::string start(240, 'f');
    const fs::path dvd = dir / (start + "0123456789");  // 250 bytes
    const fs::path other = dir / (start + "9876543210");
    EStageProblem problem;
    std::string reason;
    std::optional<TDvdFolderStage> first = TDvdFolderStage::Begin(dvd, problem, reason);
    ASSERT_TRUE(first) << reason;
    std::vector<std::string> beside = Entries(dir.path());
    ASSERT_EQ(beside.size(), 2u);
    for (const std::string& name : beside) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.starts_with(".")) << name;
    }
    EXPECT_TRUE(IsStageLeftover(first->Staging().filename().string(), dvd.filename().string()));
    EXPECT_FALSE(IsStageLeftover(first->Staging().filename().string(), other.filename().string()));

    std::optional<TDvdFolderStage> second = TDvdFolderStage::Begin(dvd, problem, reason);
    EXPECT_FALSE(second);
    EXPECT_EQ(problem, EStageProblem::InUse) << reason;
    // A name alike in its first 240 bytes is another folder, with a lock of its own.
    std::optional<TDvdFolderStage> alike = TDvdFolderStage::Begin(other, problem, reason);
    EXPECT_TRUE(alike) << reason;
    alike.reset();

    // What a killed run left goes with the next run; the new disc takes the name.
    const fs::path left = first->Staging();
    first.reset();
    fs::create_directories(left / "VIDEO_TS");  // as a killed run leaves it
    std::optional<TDvdFolderStage> next = TDvdFolderStage::Begin(dvd, problem, reason);
    ASSERT_TRUE(next) << reason;
    EXPECT_FALSE(fs::exists(left));
    test::WriteFile(next->StagingVideoTs() / "VIDEO_TS.IFO", "new");
    ASSERT_TRUE(next->Commit(reason)) << reason;
    next.reset();
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{dvd.filename().string()});
    EXPECT_EQ(test::ReadFile(dvd / "VIDEO_TS" / "VIDEO_TS.IFO"), "new");

    // Multi-byte characters are cut where a character starts.
    const std::string accented = [] {
        std::string s;
        for (int i = 0; i < 125; ++i)
            s += "\xC3\xA9";
        return s;
    }();
    std::optional<TDvdFolderStage> wide = TDvdFolderStage::Begin(dir / accented, problem, reason);
    ASSERT_TRUE(wide) << reason;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.find("\xC3."), std::string::npos) << "a character cut in two: " << name;
        EXPECT_EQ(name.find("\xC3~"), std::string::npos) << "a character cut in two: " << name;
    }
}

TEST(DvdFolderStage, AFileInTheFoldersPlaceIsRefused) {
    test::TempDir dir;
    test::WriteFile(dir / "Film", "a file");
    EStageProblem problem;
    std::string reason;
    EXPECT_FALSE(TDvdFolderStage::Begin(dir / "Film", problem, reason));
    EXPECT_EQ(problem, EStageProblem::NotAFolder);
    EXPECT_EQ(test::ReadFile(dir / "Film"), "a file");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Film"});
}

TEST(OutputFolder, AWorkingFolderFromTheSettingsMustBeAFullPathToAFolderOfTheUsers) {
    test::TempDir dir;
    test::WriteFile(dir / "file", "x");
    fs::create_directories(dir / "foreign");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
    }
    const struct {
        std::string folder;
        bool usable;
    } cases[] = {
        {dir.path().string(), true},
        {(dir / "not yet made").string(), true},
        {"", false},
        {"relative/work", false},
        {std::string("\0/home/x", 8), false},  // a damaged setting
        {dir.path().string() + std::string("\0tail", 5), false},
        {(dir / "file").string(), false},
        {(dir / "foreign").string(), !root},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!WorkingFolderProblem(c.folder).has_value(), c.usable) << PrintablePath(c.folder);
    EXPECT_EQ(PrintablePath(std::string("a\0b\tc", 5)), "a?b?c");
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
        // so the line never says NTSC for it; no MPEG-2 encoder runs at it.
        {24.5f, 49, 2, "Auto target: Pal 25 Fps, by Frame duplication"},
        {20.0f, 20, 1, "Auto target: Ntsc 29.97 Fps, pulldown required"},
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
    const TTextStorage english(app::JobTextsEnglish());
    const std::string fits =
        app::FolderSizeReport(english, 1'048'576 * 100, 1'048'576 * 400, 400, warning);
    EXPECT_FALSE(warning);
    EXPECT_NE(fits.find("Occupation 25.00%"), std::string::npos) << fits;
    const std::string over = app::FolderSizeReport(english, 1'048'576 * 5, 0, 0, warning);
    EXPECT_TRUE(warning);
    EXPECT_NE(over.find("Overflow"), std::string::npos) << over;
    // The line and the media class in the words of the job's table.
    const std::string marked = app::FolderSizeReport(
        test::MarkedTable(app::JobTextsEnglish()), 1'048'576 * 100, 1'048'576 * 400, 400, warning);
    EXPECT_EQ(marked,
              "[!Total size in built folder 100 Mb., Target size [!CD!] 400 Mb., Occupation "
              "25.00%!]");

    EXPECT_EQ(app::RunPriority(7, 3), 6);
    EXPECT_EQ(app::RunPriority(1, 3), 0);
    EXPECT_EQ(app::RunPriority(0, 2), 2);
    EXPECT_EQ(app::RunPriority(8, 2), 2);
    EXPECT_EQ(app::RunPriority(-1, 9), 6);
}

// A short clip is not reported as filling the disc: the size the run will
// make follows its rate, which a DVD caps at 8.5 Mbit/s.
TEST(JobTexts, TheProjectSizeIsWhatTheRunWillMake) {
    const struct {
        int64_t budget, duration_us, bytes;
    } cases[] = {
        {4'509'925'376, 6'000'000, 6'375'000},           // 6 s at the highest rate
        {1'000'000'000, 3'600'000'000, 960'000'000},     // the budget spread, 96 % of it
        {4'509'925'376, 0, 0},                           // nothing to play
        {0, 6'000'000, 0},                               // nothing left for video
        {4'509'925'376, 36'000'000'000, 4'329'528'360},  // ten hours: the budget
    };
    for (const auto& c : cases)
        EXPECT_NEAR(static_cast<double>(app::ExpectedVideoBytes(c.budget, c.duration_us)),
                    static_cast<double>(c.bytes), 2.0)
            << c.budget << " over " << c.duration_us;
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

    // The file added as the window adds it (its streams' start offsets read
    // then), then converted by the job, without a menu.
    void AddAndRunToEnd(const fs::path& clip) {
        TExtensionFilter subtitles;
        app::TSourceAdder adder(project_, menu_, settings_, subtitles, log_);
        std::vector<std::string> queue{clip.string()};
        ASSERT_EQ(adder.AddFiles(queue).added, 1);
        menu_.SetPresent(false);
        RunToEnd();
    }

    // Other programs' view of the job: the lParams of its broadcasts of one
    // kind, and the completion status.
    void Listen(ERemoteKind kind) {
        store_.SetBaseKey(kProgramKey);
        store_.SetActive(true);
        remote_.emplace(0, store_, [this, kind](platform::WPARAM w, platform::LPARAM l) {
            if ((w & 0xFF) == static_cast<platform::WPARAM>(kind))
                heard_.push_back(l);
        });
        job_.SetRemote(&*remote_);
    }
    std::string Status() const { return store_.ReadString(kCompletionStatusValue, "-"); }
    // "Burn result to DVD", with a burn that answers start; handed_ counts
    // the folders handed to it.
    void BurnAnswers(app::EBurnStart start) {
        settings_.Burn_On_Dvd = true;
        job_.OnConverted = [this, start](const fs::path&, const TReelforgeSettings&) {
            ++handed_;
            return start;
        };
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
    TParamHolder store_;
    std::optional<TRemoteControl> remote_;
    std::vector<platform::LPARAM> heard_;
    int handed_ = 0;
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

// An ASS file beside the video, attached as the window attaches it: one
// subpicture stream per style, each drawn in its style's colours (the white
// "Default" in stream 0, the yellow "Sign" in stream 1, in the IFO's colours).
TEST_F(JobRun, EachStyleOfAnAssFileKeepsItsColours) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path clip = test::MediaFixture(
        "job-black.mp4", {"-f", "lavfi", "-i", "color=black:s=720x576:r=25:d=4", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const fs::path ass = dir_ / "job-black.ass";
    test::WriteFile(ass,
                    "[Script Info]\nScriptType: v4.00+\nPlayResX: 720\nPlayResY: 576\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,DejaVu Sans,40,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,"
                    "0,0,0,0,100,100,0,0,1,2,0,2,20,20,30,1\n"
                    "Style: Sign,DejaVu Sans,40,&H0000FFFF,&H000000FF,&H00000000,&H80000000,"
                    "-1,0,0,0,100,100,0,0,1,2,0,8,20,20,30,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:00.50,0:00:01.50,Default,,0,0,0,,White words below\n"
                    "Dialogue: 0,0:00:02.00,0:00:03.00,Sign,,0,0,0,,Yellow words above\n");
    TVideoSegmentstorage& segment = AddSegment(project_, clip, "en");
    segment.External_Subts().SetType_setting_list(settings_.Stt_TypeSettings);
    TExternal_Subt& subtitle = segment.External_Subts().Add();
    subtitle.SetFilename(ass.string());
    ASSERT_TRUE(subtitle.LoadStreams("en"));
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    const fs::path dvd = dir_ / "work" / clip.stem();
    const auto listing = test::Run({"lsdvd", "-s", dvd.string()});
    EXPECT_NE(listing.output.find("Subpictures: 02"), std::string::npos) << listing.output;

    const std::string white = test::SubtitlePicture(dvd, 1.0, 0, dir_ / "white.rgb");
    ASSERT_EQ(white.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(white, 400, 576, 255, 255, 255), 300);
    EXPECT_EQ(test::PixelsNear(white, 0, 576, 255, 255, 0), 0);
    const std::string yellow = test::SubtitlePicture(dvd, 2.5, 1, dir_ / "yellow.rgb");
    ASSERT_EQ(yellow.size(), 720u * 576u * 3u);
    EXPECT_GT(test::PixelsNear(yellow, 0, 150, 255, 255, 0), 300);
    EXPECT_EQ(test::PixelsNear(yellow, 0, 576, 255, 255, 255), 0);
}

// The program's own road, unattended: the file added as the window adds it
// (its streams' start offsets read then), then converted by the job. Its sound
// starts two seconds after its picture and keeps that place on the disc.
TEST_F(JobRun, SoundThatStartsLateKeepsItsPlaceOnTheDisc) {
    const fs::path clip =
        test::PatternClip("job_late_sound.mkv", test::Pattern{.audio = {{1.979, "aac"}}});
    ASSERT_NO_FATAL_FAILURE(AddAndRunToEnd(clip));
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    const test::Judged j =
        test::JudgeFlashesAndBeeps(dir_ / "work" / clip.stem() / "VIDEO_TS" / "VTS_01_1.VOB");
    ASSERT_EQ(j.flashes.size(), 8u) << test::Listed(j.flashes);
    ASSERT_EQ(j.beeps.size(), 1u);
    // The events from 2.12 s on carry both.
    ASSERT_EQ(j.beeps[0].size(), 6u) << test::Listed(j.beeps[0]);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(j.beeps[0][i], j.flashes[i + 2], 0.020) << "event " << i + 2;
}

// A screen recording whose screen stood still for 40 s, added as the window
// adds it and converted by the job: the last picture is held over the hole
// while the sound goes on, the title is as long as the file, and every flash
// after the hole keeps its beep.
TEST_F(JobRun, AStillScreenIsHeldWhileTheSoundGoesOn) {
    const test::Pattern p{.seconds = 60,
                          .every = 12.4,
                          .picture_hole_at = 10,
                          .picture_hole = 40,
                          .audio = {{0, "aac"}}};
    const fs::path clip = test::PatternClip("job_still_screen.mkv", p);
    ASSERT_NO_FATAL_FAILURE(AddAndRunToEnd(clip));
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    const fs::path dvd = dir_ / "work" / clip.stem();
    test::ExpectSoundWhereTheSourceHasIt(
        test::JudgeFlashesAndBeeps(clip),
        test::JudgeFlashesAndBeeps(dvd / "VIDEO_TS" / "VTS_01_1.VOB"), 0.020);
    EXPECT_NEAR(test::LsdvdTitleSeconds(dvd), p.seconds, 0.15);
}

// Chapter lengths of title 1 in seconds, as lsdvd lists them.
std::vector<double> ChapterLengths(const fs::path& dvd) {
    const auto listing = test::Run({"lsdvd", "-c", dvd.string()});
    static const std::regex line(R"(Chapter: \d+, Length: (\d+):(\d+):(\d+)\.(\d+))");
    std::vector<double> lengths;
    for (std::sregex_iterator it(listing.output.begin(), listing.output.end(), line), end;
         it != end; ++it)
        lengths.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 +
                          std::stoi((*it)[3]) + std::stoi((*it)[4]) / 1000.0);
    return lengths;
}

// Chapters the title has no room for, as a project file may hold them (past
// its end, or in its last second), are left off the disc with a warning
// each; the others are on it.
TEST_F(JobRun, ChaptersTheTitleHasNoRoomForAreLeftOutWithAWarning) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path clip = Clip("job-two-audio", 16);
    TVideoSegmentstorage& segment = AddSegment(project_, clip, "en");
    for (const int64_t start : {6000, 15500, 40000})
        segment.Chapters().AddChapter(start);
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    std::vector<std::string> warnings;
    for (size_t i = 0; i < log_.Count(); ++i)
        if (log_.GetEvent(i).Text.starts_with("The chapter at")) {
            EXPECT_EQ(log_.GetEvent(i).Severity, EVT_WARNING);
            warnings.push_back(log_.GetEvent(i).Text);
        }
    const std::string ends = "is left out: \"job-two-audio\" ends at 00:00:16.";
    ASSERT_EQ(warnings.size(), 2u) << testing::PrintToString(warnings);
    std::sort(warnings.begin(), warnings.end());
    EXPECT_TRUE(warnings[0].starts_with("The chapter at 00:00:15.500 " + ends)) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("The chapter at 00:00:40.000 " + ends)) << warnings[1];
    const std::vector<double> lengths = ChapterLengths(dir_ / "work" / clip.stem());
    ASSERT_EQ(lengths.size(), 2u);  // the start and the mark at 6 s
    EXPECT_NEAR(lengths[0], 6, 0.6);
}

// Automatic chapters every 15 seconds of a title of 30.5: no mark in its
// last second, so no chapter of a moment at its end; lsdvd reads two.
TEST_F(JobRun, NoAutomaticChapterStartsInTheTitlesLastSecond) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path clip = test::MediaFixture(
        "job-30-5.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=30.5", "-f", "lavfi", "-i",
                         "sine=f=440:sample_rate=48000:d=30.5", "-c:v", "libx264", "-preset",
                         "ultrafast", "-c:a", "aac", "-shortest"});
    settings_.Chap_AutoInsertChapter = true;
    settings_.Chap_Duration_Ms = 15000;
    settings_.Chap_dont_insert_in_small_segments = false;
    TExtensionFilter subtitles;
    app::TSourceAdder adder(project_, menu_, settings_, subtitles, log_);
    std::vector<std::string> queue{clip.string()};
    ASSERT_EQ(adder.AddFiles(queue).added, 1);
    ASSERT_EQ(project_[0].Chapters().Count(), 1);
    EXPECT_EQ(project_[0].Chapters()[0].start(), 15000);
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    const std::vector<double> lengths = ChapterLengths(dir_ / "work" / clip.stem());
    ASSERT_EQ(lengths.size(), 2u) << testing::PrintToString(lengths);
    for (const double length : lengths)
        EXPECT_GT(length, 10) << testing::PrintToString(lengths);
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

// The status line tells the average video bit rate of what was encoded from
// its first line on (the encoders work ahead of what is written to the disc):
// never 0 kbit/s once pictures are encoded, and near the rate the whole title
// got in the end, as ffprobe measures it.
TEST_F(JobRun, TheStatusLineTellsTheBitRateFromItsFirstLine) {
    ARV_REQUIRE_TOOL("ffprobe");
    const fs::path clip = Clip("job-status-line", 20);
    AddSegment(project_, clip, "en");
    std::vector<std::string> lines;
    job_.Window.StatusBar = [&](const std::string& text) { lines.push_back(text); };
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    // The title's video as ffprobe reads it: its pictures' bytes over their time.
    const auto probe = test::Run(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of",
         "csv=p=0", (dir_ / "work" / clip.stem() / "VIDEO_TS" / "VTS_01_1.VOB").string()});
    ASSERT_EQ(probe.exit_code, 0) << probe.output;
    const std::vector<double> sizes = test::NumbersByLine(probe.output);
    ASSERT_GT(sizes.size(), 400u);
    const double title_kbits = std::accumulate(sizes.begin(), sizes.end(), 0.0) * 8 * 25 /
                               static_cast<double>(sizes.size()) / 1000;

    static const std::regex status(
        R"(Encoding frame (\d+) - .* average video bitrate (\d+) kbits/s)");
    std::vector<double> told;
    for (const std::string& line : lines) {
        std::smatch m;
        if (!std::regex_search(line, m, status))
            continue;
        told.push_back(std::stod(m[2]));
        EXPECT_GT(told.back(), 0) << line;
    }
    ASSERT_GE(told.size(), 3u) << testing::PrintToString(lines);
    EXPECT_NEAR(told.back(), title_kbits, title_kbits * 0.35) << testing::PrintToString(told);
}

// With "Engine Log" on, the program's run logs FFmpeg's own lines: here the
// decoder's complaints about a clip damaged in the middle of its pictures.
TEST_F(JobRun, EngineLogBringsFfmpegsLinesIntoTheLog) {
    const fs::path source = test::MediaFixture(
        "job-engine-log.ts", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-c:v", "libx264",
                              "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts"});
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
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation cancelled."});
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
// ends the job itself, and the status says "ok" only once it has; without a
// writer the folder is the job's result; a burn dialog that is declined ends
// the job as cancelled, and not as done: nothing was burnt.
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
    app::EBurnStart burn_starts = app::EBurnStart::Started;
    job_.OnConverted = [&](const fs::path& folder, const TReelforgeSettings&) {
        handed.push_back(folder);
        EXPECT_EQ(status(), "converting");
        return burn_starts;
    };
    RunToEnd();
    ASSERT_TRUE(errors_.empty()) << errors_.front();
    EXPECT_EQ(handed, std::vector<fs::path>{dir_ / "work" / clip.stem()});
    EXPECT_TRUE(informations_.empty());
    EXPECT_EQ(status(), "converting");

    burn_starts = app::EBurnStart::NoWriter;
    RunToEnd();
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation complete."});
    EXPECT_EQ(status(), "ok");
    informations_.clear();
    burn_starts = app::EBurnStart::Declined;
    RunToEnd();
    EXPECT_EQ(handed.size(), 3u);
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation cancelled."});
    EXPECT_EQ(status(), "failed");
    EXPECT_TRUE(fs::exists(dir_ / "work" / clip.stem() / "VIDEO_TS" / "VIDEO_TS.IFO"));
}

// The cancel question stands while the run ends: the job takes no next step
// until the answer. No goes on to the burn; Yes ends the job as cancelled,
// its disc not put in place (the one of the No before it stays).
TEST_F(JobRun, ACancelAnsweredAfterTheRunEndedDecidesTheNextStage) {
    const fs::path clip = Clip("job-burn", 4);
    AddSegment(project_, clip, "en");
    Listen(ERemoteKind::ConversionEnded);
    BurnAnswers(app::EBurnStart::NoWriter);
    job_.OverwriteFolder = true;
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        handed_ = 0;
        informations_.clear();
        bool waited = false;
        job_.Window.AskWarningYesNo = [&](const std::string& text) {
            EXPECT_EQ(text, "Conversion in progress, do you want to cancel it?");
            // The box stays open until the run is over.
            waited = platform::WaitPumpingMessages(std::chrono::seconds(120),
                                                   [&] { return !job_.Converter().Busy(); });
            platform::WaitPumpingMessages(std::chrono::milliseconds(300));
            EXPECT_EQ(handed_, 0) << "the next stage started under the question";
            EXPECT_TRUE(informations_.empty());
            return yes;
        };
        job_.Execute();
        ASSERT_TRUE(platform::WaitPumpingMessages(std::chrono::seconds(60),
                                                  [&] { return job_.Converting(); }));
        job_.Execute();  // Cancel
        EXPECT_TRUE(waited);
        platform::ProcessMessages();
        EXPECT_FALSE(job_.Converting());
        EXPECT_EQ(handed_, yes ? 0 : 1);
        EXPECT_EQ(informations_,
                  std::vector<std::string>{yes ? "Operation cancelled." : "Operation complete."});
        // A Yes counts though the run got to its end.
        EXPECT_EQ(heard_.back(), yes ? 0 : 1);
        EXPECT_EQ(Status(), yes ? "failed" : "ok");
        EXPECT_TRUE(fs::exists(dir_ / "work" / clip.stem() / "VIDEO_TS" / "VIDEO_TS.IFO"));
    }
}

// The copy of the originals decides how the job ends: a copy that failed or
// was cancelled starts no burn, ends as failed for other programs, and the
// box says so.
TEST_F(JobRun, AFailedOrCancelledCopyOfTheOriginalsEndsTheJob) {
    const fs::path clip = Clip("job-burn", 4);
    AddSegment(project_, clip, "en");
    Listen(ERemoteKind::CopyEnded);
    BurnAnswers(app::EBurnStart::NoWriter);
    settings_.Burn_AddOriginalFilesToDvd = true;
    job_.OverwriteFolder = true;
    job_.Window.AskWarningYesNo = [](const std::string& text) {
        EXPECT_EQ(text, "Copying in progress, do you want to cancel it?");
        return true;
    };
    std::vector<std::string> statuses;
    job_.Window.StatusBar = [&](const std::string& text) { statuses.push_back(text); };
    const fs::path dvd = dir_ / "work" / clip.stem();

    // A file where the copies' folder should be, put there once the new disc
    // has replaced the folder: the copy fails.
    bool blocked = false;
    job_.Window.TitlesetChanged = [&](int index) {
        if (index < 0 && !blocked && fs::exists(dvd / "VIDEO_TS")) {
            test::WriteFile(dvd / "ORIGINAL", "in the way");
            blocked = true;
        }
    };
    RunToEnd();
    ASSERT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(30), [&] { return !job_.Copying(); }));
    ASSERT_TRUE(blocked);
    EXPECT_EQ(handed_, 0);
    EXPECT_EQ(heard_, std::vector<platform::LPARAM>{0});
    EXPECT_EQ(Status(), "failed");
    EXPECT_EQ(statuses.back(), "File copying failed - See log for details");
    EXPECT_EQ(errors_,
              (std::vector<std::string>{"Operation failed.\r\nSee the log for more details."}));
    EXPECT_TRUE(informations_.empty());

    // Cancelled while it copies.
    job_.Window.TitlesetChanged = nullptr;
    errors_.clear();
    heard_.clear();
    fs::remove(dvd / "ORIGINAL");
    RunToEnd();
    ASSERT_TRUE(job_.Copying());
    job_.Execute();  // Cancel
    EXPECT_FALSE(job_.Copying());
    EXPECT_EQ(handed_, 0);
    EXPECT_EQ(heard_, std::vector<platform::LPARAM>{0});
    EXPECT_EQ(Status(), "failed");
    EXPECT_EQ(statuses.back(), "File copying cancelled");
    EXPECT_EQ(informations_, std::vector<std::string>{"Operation cancelled."});

    // A good copy goes on to the burn.
    heard_.clear();
    informations_.clear();
    RunToEnd();
    ASSERT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(30), [&] { return !job_.Copying(); }));
    EXPECT_EQ(heard_, std::vector<platform::LPARAM>{1});
    EXPECT_EQ(handed_, 1);
    EXPECT_EQ(statuses.back(), "File copying completed");
    EXPECT_EQ(fs::file_size(dvd / "ORIGINAL" / ("1 - " + clip.filename().string())),
              fs::file_size(clip));
    EXPECT_EQ(Status(), "ok");
}

// Options changed while a job runs reach the next job only.
TEST_F(JobRun, TheJobKeepsTheSettingsItStartedWith) {
    const fs::path clip = Clip("job-burn", 4);
    AddSegment(project_, clip, "en");
    settings_.Burn_On_Dvd = true;
    job_.OverwriteFolder = true;
    std::vector<int> targets;
    job_.OnConverted = [&](const fs::path&, const TReelforgeSettings& job_settings) {
        targets.push_back(job_settings.Enc_target_size);
        return app::EBurnStart::NoWriter;
    };
    job_.Execute();
    ASSERT_TRUE(
        platform::WaitPumpingMessages(std::chrono::seconds(60), [&] { return job_.Converting(); }));
    settings_.Burn_On_Dvd = false;  // as Options would, under the running job
    settings_.Enc_target_size = 300;
    job_.WaitForEnd();
    platform::ProcessMessages();
    EXPECT_EQ(targets, std::vector<int>{400});
    EXPECT_EQ(job_.JobSettings().Enc_target_size, 400);

    RunToEnd();  // the next job takes them
    EXPECT_EQ(targets.size(), 1u);
    EXPECT_EQ(job_.JobSettings().Enc_target_size, 300);
}

// One disc, one video standard: with the automatic choice the first title
// decides for every title and the menu, and the log names each title that is
// converted to it.
TEST_F(JobRun, TheFirstTitleDecidesTheStandardOfTheWholeDisc) {
    ARV_REQUIRE_TOOL("lsdvd");
    const fs::path pal = Clip("job-burn", 4);
    const fs::path ntsc = test::MediaFixture(
        "job-film-rate.mkv", {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=24000/1001:d=4", "-f",
                              "lavfi", "-i", "sine=f=440:sample_rate=48000:d=4", "-c:v", "libx264",
                              "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    menu_.SetPresent(true);
    job_.OverwriteFolder = true;
    const struct {
        fs::path first, second;
        const char* format;
        const char* converted;
        int height;
    } cases[] = {
        {pal, ntsc, "Format: PAL", "Title #2 (23.98 fps) is converted to PAL", 576},
        {ntsc, pal, "Format: NTSC", "Title #2 (25.00 fps) is converted to NTSC", 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        project_.Clear();
        AddSegment(project_, c.first, "en");
        AddSegment(project_, c.second, "en");
        RunToEnd();
        ASSERT_TRUE(errors_.empty()) << errors_.front();
        const fs::path dvd = dir_ / "work" / c.first.stem();
        const auto listing = test::Run({"lsdvd", "-v", dvd.string()});
        ASSERT_EQ(listing.exit_code, 0) << listing.output;
        EXPECT_EQ(CountMatches(listing.output, c.format), 2) << listing.output;
        const auto menu = test::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                     "-show_entries", "stream=height", "-of", "csv=p=0",
                                     (dvd / "VIDEO_TS" / "VIDEO_TS.VOB").string()});
        EXPECT_EQ(menu.output.substr(0, 3), std::to_string(c.height)) << menu.output;
        bool said = false;
        for (size_t i = 0; i < log_.Count(); ++i)
            said = said || log_.GetEvent(i).Text.starts_with(c.converted);
        EXPECT_TRUE(said) << c.converted;
    }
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
