// Small pieces of the program: the time-remaining estimate, the command line,
// the registry parameter holder and the folder picker's logic.
#include <gtest/gtest.h>

#include "app/dialogs/browse_folder.h"
#include "app/jobs/burned_folder.h"
#include "app/jobs/etr.h"
#include "app/settings/param_holder.h"
#include "app/startup/command_line.h"
#include "app/startup/start_up.h"
#include "core/date_time.h"
#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

constexpr double kSecond = 1.0 / 86400.0;

class Etr : public ::testing::Test {
  protected:
    TEtr MakeEtr() {
        TEtr etr([this] { return now_; });
        etr.OnPoll = [this](int32_t& position) { position = position_; };
        return etr;
    }
    double now_ = EncodeDateTime(2026, 1, 1, 10, 0, 0);
    int32_t position_ = 0;
};

TEST_F(Etr, ProjectsTheTotalFromTheLastSample) {
    TEtr etr = MakeEtr();
    etr.SetMax(65535);
    etr.Start();
    ASSERT_TRUE(etr.Started());
    // No estimate in the first 20 seconds, whatever the position.
    position_ = 30000;
    now_ += 15 * kSecond;
    etr.PollTick();
    EXPECT_EQ(etr.Percentage(), 0.0f);
    EXPECT_EQ(etr.RemainingText(), "");
    // Sampled at 10:10:00 with a quarter done; at 10:10:05 about 29 min 55 s remain.
    now_ = EncodeDateTime(2026, 1, 1, 10, 10, 0);
    position_ = 16384;
    etr.PollTick();
    now_ += 5 * kSecond;
    EXPECT_NEAR(etr.EstimatedTimeRemaining() / kSecond, 29 * 60 + 55, 1.0);
    EXPECT_EQ(etr.RemainingText(), "30 minutes");
    EXPECT_NEAR(etr.Percentage(), 25.0, 0.01);
    // Min and Max stay while running.
    etr.SetMax(10);
    EXPECT_EQ(etr.Max(), 65535);
    etr.MaximumTimeEstimation = 60 * kSecond;
    EXPECT_EQ(etr.RemainingText(), "60 seconds");
    etr.Stop();
    EXPECT_NEAR(etr.CompletionTime() / kSecond, 605, 1e-3);
    EXPECT_EQ(etr.ElapsedTime(), etr.CompletionTime());
}

TEST_F(Etr, RemainingTextsByDuration) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{61, "60 seconds"},    {3, "5 seconds"},     {0, "5 seconds"},
                 {65, "65 seconds"},    {67, "2 minutes"},    {90 * 60, "1 hour"},
                 {150 * 60, "2 hours"}, {3600, "61 minutes"}, {7201, "2 hours"}};
    for (const auto& c : cases) {
        // Half done when sampled after 10000 s: the total is 20000 s, and the
        // clock is set so that the wanted time remains.
        TEtr etr = MakeEtr();
        const double start = now_;
        etr.Start();
        now_ = start + 10000 * kSecond;
        position_ = 50;
        etr.PollTick();
        now_ = start + (20000 - c.seconds) * kSecond;
        EXPECT_EQ(etr.RemainingText(), c.text) << c.seconds;
    }
}

TEST(CmdLine, ParsesSwitchesValuesAndPaths) {
    TCmdLine line;
    line.FileExists = [](const std::string& p) { return p == "/auto"; };
    const std::vector<std::string> args = {
        "/home/me/My Videos/a.avi", "-auto=yes", "/PRIORITY", "5",     " ",
        "/content/x.avi",           "/co",       "/auto",     "=x",    "-file=/tmp/a=b.avi",
        "/media/film=2.mkv",        "-Fl",       "-",         "-close"};
    line.Parse(args);
    EXPECT_EQ(line.Entries(),
              (std::vector<std::string>{"/home/me/My Videos/a.avi", "auto", "yes", "PRIORITY", "5",
                                        "/content/x.avi", "co", "/auto", "x", "file",
                                        "/tmp/a=b.avi", "/media/film=2.mkv", "Fl", "-", "close"}));
    EXPECT_EQ(line.ValueOf("priority"), "5");
    EXPECT_EQ(line.ValueOf("FILE"), "/tmp/a=b.avi");
    EXPECT_EQ(line.ValueOf("missing"), "");
    EXPECT_EQ(line.ValueOf("close"), "");  // the last entry
    EXPECT_TRUE(line.HasParam("fl"));
    EXPECT_TRUE(line.HasParam("CO"));
    EXPECT_FALSE(line.HasParam("content"));
    // No cut at 255 characters.
    const std::string long_value(400, 'v');
    const std::vector<std::string> long_args = {"-file=" + long_value};
    line.Parse(long_args);
    EXPECT_EQ(line.ValueOf("file"), long_value);
    // Absolute paths that start like a switch never become one.
    const std::vector<std::string> paths = {"/content/x.avi", "/cover.png", "/co/x.avi"};
    line.Parse(paths);
    EXPECT_FALSE(line.HasParam("co"));
    EXPECT_EQ(line.Count(), 3);
    // A leading "=" alone goes: "=x" is x, a path after it stays whole.
    const std::vector<std::string> equals = {"=x", "= /tmp/a b.avi", "=", "=-auto"};
    line.Parse(equals);
    EXPECT_EQ(line.Entries(), (std::vector<std::string>{"x", "/tmp/a b.avi", "-auto"}));
}

TEST(StartupRequest, ReadsTheJobSwitches) {
    TCmdLine line;
    line.FileExists = [](const std::string&) { return false; };
    const std::vector<std::string> args = {"-auto=True", "-overwrite=TRUE", "-priority=7", "-close",
                                           "-out=/tmp/work folder"};
    line.Parse(args);
    const app::TStartupRequest request = app::ReadStartupRequest(line);
    EXPECT_TRUE(request.auto_mode);
    EXPECT_TRUE(request.overwrite_folder);
    EXPECT_EQ(request.priority, 7);
    EXPECT_TRUE(request.close_on_terminate);
    EXPECT_FALSE(request.shutdown_when_finished);
    EXPECT_EQ(request.working_folder, "/tmp/work folder");
    EXPECT_TRUE(app::ReadStartupRequest(TCmdLine()).working_folder.empty());
}

// A further launch hands its command line to an instance that works in another
// folder: its relative paths reach that instance absolute, so it finds the
// files; switches and their values stay as given.
TEST(StartupRequest, AHandedOverCommandLineNamesItsFilesFromAnywhere) {
    namespace fs = std::filesystem;
    test::TempDir launched;
    fs::create_directories(launched / "clips");
    test::WriteFile(launched / "clips" / "a.mkv", "a");
    test::WriteFile(launched / "b.avi", "b");
    const std::vector<std::string> plain = {"clips/a.mkv", "-auto",      "TRUE",  "b.avi",
                                            "-priority=2", "/abs/c.mp4", "-close"};
    const std::vector<std::string> switches = {"-file=clips/a.mkv", "-FL = list.txt", "-out",
                                               "work", "-overwrite=TRUE"};
    fs::path here;
    std::vector<std::string> handed_plain, handed_switches;
    {
        test::InFolder launch(launched.path());
        here = fs::current_path();
        handed_plain = app::AbsoluteParameters(plain);
        handed_switches = app::AbsoluteParameters(switches);
    }
    const std::string a = (here / "clips" / "a.mkv").string(), b = (here / "b.avi").string();
    EXPECT_EQ(handed_plain, (std::vector<std::string>{a, "-auto", "TRUE", b, "-priority=2",
                                                      "/abs/c.mp4", "-close"}));
    EXPECT_EQ(handed_switches,
              (std::vector<std::string>{"-file=" + a, "-FL =" + (here / "list.txt").string(),
                                        "-out", (here / "work").string(), "-overwrite=TRUE"}));

    test::TempDir elsewhere;
    test::InFolder instance(elsewhere.path());
    // As given, the instance finds nothing of the launch's files.
    EXPECT_TRUE(app::ReadStartupRequest(TCmdLine(plain)).paths.empty());
    const app::TStartupRequest request = app::ReadStartupRequest(TCmdLine(handed_plain));
    EXPECT_EQ(request.paths, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(request.auto_mode);
    EXPECT_EQ(request.priority, 2);
    EXPECT_TRUE(request.close_on_terminate);
    EXPECT_EQ(app::ReadStartupRequest(TCmdLine(handed_switches)).paths,
              std::vector<std::string>{a});
}

TEST(ParamHolder, OpensCreatesAndWritesItsKey) {
    TParamHolder holder;
    EXPECT_TRUE(holder.WriteString("Dvd_Folder", "/x"));  // inactive: true, nothing written
    holder.SetBaseKey("HKEY_LOCAL_MACHINE\\Software\\X");
    EXPECT_EQ(holder.RegRoot(), RK_LOCAL_MACHINE);
    EXPECT_EQ(holder.BaseKey(), "Software\\X");
    holder.SetBaseKey("\\HKEY_CURRENT_USER\\\\Software\\Arv\\VidmorphToDVD");
    EXPECT_EQ(holder.RegRoot(), RK_CURRENT_USER);
    EXPECT_EQ(holder.BaseKey(), "Software\\Arv\\VidmorphToDVD");
    EXPECT_FALSE(holder.Exists());
    platform::TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("\\Software\\Arv\\VidmorphToDVD"));

    holder.SetActive(true);
    ASSERT_TRUE(holder.Active());
    EXPECT_TRUE(holder.Created());
    EXPECT_TRUE(holder.Exists());
    EXPECT_TRUE(holder.WriteString("Completion_Status", "Done"));
    EXPECT_EQ(holder.ReadString("Completion_Status", "none"), "Done");
    EXPECT_EQ(holder.ReadString("Missing", "none"), "none");
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Arv\\VidmorphToDVD"));
    EXPECT_EQ(reg.ReadString("Completion_Status"), "Done");

    holder.SetSubKey("\\Jobs\\");
    EXPECT_EQ(holder.KeyPath(), "Software\\Arv\\VidmorphToDVD\\Jobs");
    EXPECT_TRUE(holder.Created());
    holder.SetActive(false);
    holder.SetActive(true);
    EXPECT_FALSE(holder.Created());
    holder.SetAccess(OM_READONLY);
    EXPECT_FALSE(holder.WriteString("Dvd_Folder", "/x"));
    holder.SetRegRoot(RK_USERS);  // no such tree here
    EXPECT_FALSE(holder.Active());
}

class FakeDialog : public TFolderDialog {
  public:
    void SetCaption(const std::string& c) override { caption = c; }
    void SetStatus(const std::string& s) override { status = s; }
    void Select(const fs::path& f) override { selected = f; }
    void EnableOk(bool e) override { ok = e; }
    std::string caption, status;
    fs::path selected;
    bool ok = false;
};

TEST(BrowseFolder, EventsDecideOkAndStatus) {
    test::TempDir dir;
    fs::create_directories(dir / "disc" / "VIDEO_TS");
    test::WriteFile(dir / "disc" / "VIDEO_TS" / "VIDEO_TS.IFO", "x");
    fs::create_directories(dir / "other");

    TBrowseFolder browse;
    browse.Caption = "Browse...";
    browse.Title = "Select a folder containing a video DVD:";
    browse.Path = dir / "other";
    browse.OnSelInit = [](std::string& status) { status = "pick one"; };
    browse.OnEnableOk = [&](bool& ok) { ok = app::HasDvdStructure(browse.Path); };
    browse.OnSelChange = [](std::string&) { throw std::runtime_error("handler failed"); };
    std::string log;
    browse.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log += SafeFormat(fmt, args);
    });
    FakeDialog dialog;
    const bool chosen = browse.Execute([&](TBrowseFolder& b) -> std::optional<fs::path> {
        b.Initialised(dialog);
        EXPECT_EQ(dialog.caption, "Browse...");
        EXPECT_EQ(dialog.status, "pick one");
        EXPECT_EQ(dialog.selected, dir / "other");
        b.SelectionChanged(dialog, dir / "other");
        EXPECT_FALSE(dialog.ok);
        b.SelectionChanged(dialog, dir / "disc");
        EXPECT_TRUE(dialog.ok);
        b.SetCaption("Other caption");
        EXPECT_EQ(dialog.caption, "Other caption");
        return dir / "disc";
    });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(browse.Path, dir / "disc");
    EXPECT_NE(log.find("handler failed"), std::string::npos);
    EXPECT_FALSE(browse.Execute([](TBrowseFolder&) { return std::optional<fs::path>(); }));
    EXPECT_TRUE(app::HasDvdStructure(dir / "disc" / "VIDEO_TS"));
}

// A picker with only some events handled logs nothing as the user moves.
TEST(BrowseFolder, EventsWithoutHandlersLogNothing) {
    TBrowseFolder browse;
    browse.Status = "as set";
    std::string log;
    browse.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log += SafeFormat(fmt, args);
    });
    FakeDialog dialog;
    browse.Initialised(dialog);
    browse.SelectionChanged(dialog, "/");
    browse.OnEnableOk = [](bool& ok) { ok = false; };
    browse.SelectionChanged(dialog, "/tmp");
    EXPECT_EQ(log, "");
    EXPECT_EQ(dialog.status, "as set");
    EXPECT_FALSE(dialog.ok);
}

}  // namespace
}  // namespace arv
