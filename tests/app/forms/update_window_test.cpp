#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app/forms/main_window.h"
#include "app/forms/update_check.h"
#include "app/forms/update_prompt.h"
#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "core/date_time.h"
#include "platform/registry.h"
#include "tests/app/forms/update_fixtures.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CannedAnswer;
using test::HttpTestServer;

constexpr const char* kControlPath = "/update/vidmorphtodvd.htm";
// A transfer the server never answers runs this long unless it is stopped; a
// close well within it tells a stopped transfer from one that ran out, also
// on a machine slow to close a window.
constexpr std::chrono::seconds kSilentTransferLimit{300};
constexpr std::chrono::seconds kStoppedWell = kSilentTransferLimit / 10;
constexpr const char* kDownloadPage = "https://example.org/download";

void ClearKey(platform::RootKey root, std::string_view key) {
    platform::TRegistry reg(root);
    reg.DeleteKey(key);
}

void ShipAddresses(const std::string& base) {
    platform::TRegistry reg(platform::RootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(NetUpdateKey(), true));
    reg.WriteString("WebBaseForUpdateFiles", base);
    reg.WriteString("DownloadPage", kDownloadPage);
}

TReelforgeSettings StoredSettings() {
    TReelforgeSettings settings{fs::path()};
    settings.LoadFromRegistry();
    return settings;
}

// The defaults with one change, stored as the options dialog would.
void StoreSettings(const std::function<void(TReelforgeSettings&)>& change) {
    TReelforgeSettings settings{fs::path()};
    settings.LoadDefaults();
    change(settings);
    settings.SaveToRegistry();
}

bool Logged(TFrm_ReelforgeMain& window, const std::string& text) {
    for (size_t i = 0; i < window.Log().Count(); ++i)
        if (window.Log().GetEvent(i).Text == text)
            return true;
    return false;
}

void Click(QWidget* window, const char* name) {
    auto* button = window->findChild<QAbstractButton*>(name);
    ASSERT_NE(button, nullptr) << name;
    button->click();
}

// Clicks the message box's button with that role.
void AnswerBox(QWidget* modal, QMessageBox::StandardButton button, QString* text = nullptr) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << modal->objectName().toStdString();
    if (text)
        *text = box->text();
    box->button(button)->click();
}

class UpdateWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearKey(platform::RootKey::CurrentUser, kProgramKey);
        ClearKey(platform::RootKey::LocalMachine, NetUpdateKey());
    }
    void TearDown() override { ClearKey(platform::RootKey::LocalMachine, NetUpdateKey()); }

    // A window whose check starts at once and whose browser is a list.
    std::unique_ptr<TFrm_ReelforgeMain> Window(std::vector<std::string> parameters = {},
                                               fs::path program_folder = {}) {
        auto window = std::make_unique<TFrm_ReelforgeMain>(std::move(parameters), 0,
                                                           std::move(program_folder));
        TNetUpdater* updater = window->UpdateCheck().Updater();
        updater->StartDelay = 0ms;
        updater->CurrentVersion = "1.0.0.0";
        updater->SaveKey = NetUpdateKey();
        window->UpdateCheck().OpenUrl = [this](const std::string& address) {
            opened_.push_back(address);
            return true;
        };
        return window;
    }
    void Show(TFrm_ReelforgeMain& window) {
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    }
    bool WaitIdle(TFrm_ReelforgeMain& window) {
        return QTest::qWaitFor([&] { return !window.UpdateCheck().Updater()->Running(); }, 10000);
    }

    HttpTestServer server_;
    std::vector<std::string> opened_;
};

TEST_F(UpdateWindow, LaunchAsksFirstThenOffersTheDownloadPage) {
    server_.Answer(kControlPath, {200, "9.9.9.9\t2026/12/01 10:00:00\r\n"});
    ShipAddresses(server_.Url(""));
    auto window = Window();
    ASSERT_TRUE(window->UpdateCheck().Configured());
    QString question;
    int boxes = 0;
    test::ModalAnswer answers(
        [&](QWidget* modal) {
            ++boxes;
            auto* prompt = dynamic_cast<TFrm_SearchUpdate*>(modal);
            ASSERT_NE(prompt, nullptr);
            question = prompt->Question();
            EXPECT_EQ(prompt->windowTitle(), "Check for update");
            prompt->findChild<QCheckBox*>("CkDontAsk")->setChecked(true);
            Click(prompt, "BtYes");
        },
        10000);
    Show(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.answered(); }, 10000));
    EXPECT_EQ(question,
              "Do you allow VidmorphToDVD to connect to the internet to search for an update?");
    // The download question that follows.
    QString offer;
    test::ModalAnswer download([&](QWidget* modal) { AnswerBox(modal, QMessageBox::Yes, &offer); },
                               10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.answered(); }, 10000));
    ASSERT_TRUE(WaitIdle(*window));
    EXPECT_EQ(offer, "Update is available.\nDo you want to open the update site.");
    EXPECT_EQ(opened_, std::vector<std::string>{kDownloadPage});
    EXPECT_TRUE(Logged(*window, "Newer version (9.9.9.9) is available on internet"));
    EXPECT_EQ(server_.Requests().size(), 1u);
    // "Do not ask again" after a yes: stored and saved at once.
    EXPECT_TRUE(StoredSettings().Gen_BypassPromptForUpdateDialog);
    EXPECT_TRUE(StoredSettings().Gen_CheckForUpdate);
}

// "Do not ask again" with a no keeps the no: the program stops checking
// rather than connecting from then on without asking.
TEST_F(UpdateWindow, NoWithDoNotAskAgainTurnsTheCheckOff) {
    server_.Answer(kControlPath, {200, "9.9.9.9\r\n"});
    ShipAddresses(server_.Url(""));
    auto window = Window();
    test::ModalAnswer answers([&](QWidget* modal) {
        modal->findChild<QCheckBox*>("CkDontAsk")->setChecked(true);
        Click(modal, "BtNo");
    });
    Show(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.answered(); }, 10000));
    ASSERT_TRUE(WaitIdle(*window));
    EXPECT_TRUE(server_.Requests().empty());
    const TReelforgeSettings stored = StoredSettings();
    EXPECT_FALSE(stored.Gen_CheckForUpdate);
    EXPECT_FALSE(stored.Gen_BypassPromptForUpdateDialog);
    // The next launch does not check at all.
    window.reset();
    auto next = Window();
    Show(*next);
    QTest::qWait(300);
    EXPECT_FALSE(next->UpdateCheck().Updater()->Running());
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UpdateWindow, NoAddressOrCheckSwitchedOffMeansNoConnection) {
    server_.Answer(kControlPath, {200, "9.9.9.9\r\n"});
    {
        auto window = Window();  // nothing shipped
        Show(*window);
        EXPECT_FALSE(window->UpdateCheck().Configured());
        EXPECT_FALSE(window->findChild<QAction*>("ActCheckUpdate")->isEnabled());
        EXPECT_FALSE(window->UpdateCheck().CheckFromMenu());
    }
    ShipAddresses(server_.Url(""));
    StoreSettings([](TReelforgeSettings& s) { s.Gen_CheckForUpdate = false; });
    {
        auto window = Window();
        Show(*window);
        EXPECT_TRUE(window->findChild<QAction*>("ActCheckUpdate")->isEnabled());
        QTest::qWait(300);
        EXPECT_FALSE(window->UpdateCheck().Updater()->Running());
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UpdateWindow, MenuCheckAnswersInMessageBoxes) {
    ShipAddresses(server_.Url(""));
    struct Case {
        CannedAnswer answer;
        QString box;
        const char* warning;  // logged, or nullptr
    };
    const Case cases[] = {
        {{200, "1.0.0.0\r\n"}, "Your version is up to date.", nullptr},
        {{404, "no such page"},
         "Check for update failed, Internet access might be unavailable.\nSee the log for more "
         "details.",
         "Unable to reach the Internet update site (Not Found)"},
        {{200, "<html><body>moved</body></html>"},
         "Check for update failed, Internet access might be unavailable.\nSee the log for more "
         "details.",
         "Unable to reach the Internet update site (Tx error: Irrelevant update data)"},
    };
    // Checked recently with this version: the launch check is not due.
    test::StoreRecentUpdateCheck("1.0.0.0");
    auto window = Window();
    Show(*window);
    ASSERT_TRUE(WaitIdle(*window));
    EXPECT_TRUE(server_.Requests().empty());
    for (const Case& c : cases) {
        server_.Answer(kControlPath, c.answer);
        QString text;
        test::ModalAnswer box([&](QWidget* modal) { AnswerBox(modal, QMessageBox::Ok, &text); });
        window->findChild<QAction*>("ActCheckUpdate")->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.answered(); }, 10000)) << c.box.toStdString();
        ASSERT_TRUE(WaitIdle(*window));
        EXPECT_EQ(text, c.box);
        if (c.warning) {
            EXPECT_TRUE(Logged(*window, c.warning)) << c.warning;
        }
    }
    EXPECT_EQ(server_.Requests().size(), 3u);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(UpdateWindow, ClosingStopsACheckTheServerNeverAnswers) {
    CannedAnswer silent;
    silent.behaviour = CannedAnswer::Behaviour::kNeverAnswer;
    server_.Answer(kControlPath, silent);
    ShipAddresses(server_.Url(""));
    StoreSettings([](TReelforgeSettings& s) { s.Gen_BypassPromptForUpdateDialog = true; });
    auto window = Window();
    window->UpdateCheck().Updater()->Limits.total = kSilentTransferLimit;
    Show(*window);
    // The request event runs on the window thread: it must keep turning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.Requests().empty(); }, 10000));
    QTest::qWait(100);
    ASSERT_TRUE(window->UpdateCheck().Updater()->Running());
    // Closing ends the transfer and waits for the worker; tearing the rest of
    // the window down is not part of it.
    const auto start = std::chrono::steady_clock::now();
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStoppedWell);
    EXPECT_EQ(window->UpdateCheck().Updater(), nullptr);
    window.reset();
}

// The worker hands the request to the window and waits; a window that closes
// before it got to that event must not wait for the worker in turn.
TEST_F(UpdateWindow, ClosingWhileTheWorkerWaitsForTheWindowDoesNotHang) {
    server_.Answer(kControlPath, {200, "9.9.9.9\r\n"});
    ShipAddresses(server_.Url(""));
    auto window = Window();
    window->UpdateCheck().Updater()->StartDelay = 200ms;
    test::ModalAnswer never(
        [](QWidget* modal) {
            ADD_FAILURE() << "asked anyway";
            modal->close();
        },
        2000);
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    ASSERT_TRUE(window->UpdateCheck().Updater()->Running());
    // The window thread is busy meanwhile: the worker's request waits in its
    // queue.
    std::this_thread::sleep_for(600ms);
    const auto start = std::chrono::steady_clock::now();
    window->close();
    window.reset();
    // Waiting in turn would never end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStoppedWell);
    QTest::qWait(100);  // the queued request is dropped, never run
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UpdateWindow, MaintainersSwitchPutsThisVersionInTheControlFile) {
    test::TempDir program;
    {
        auto window = Window({"-co"}, program.path());
        Show(*window);
    }
    const fs::path file = program / "update" / "vidmorphtodvd.htm";
    ASSERT_TRUE(fs::exists(file));
    const auto entry = ParseUpdateControlFile(test::ReadFile(file));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->version, "1.0.0.0");
    // The same version again: the file stays and the maintainer is told.
    const std::string before = test::ReadFile(file);
    QString text;
    test::ModalAnswer box([&](QWidget* modal) { AnswerBox(modal, QMessageBox::Ok, &text); });
    auto window = Window({"-co"}, program.path());
    Show(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.answered(); }, 5000));
    EXPECT_TRUE(text.startsWith("Current version (1.0.0.0) is lower or equal"));
    EXPECT_EQ(test::ReadFile(file), before);
}

// An updater whose events are left unassigned asks and tells through the
// window's boxes: the question before the check, then the download page.
TEST_F(UpdateWindow, WithoutEventsTheUpdaterAsksInTheWindowsBoxes) {
    StoreSettings([](TReelforgeSettings& s) { s.Gen_CheckForUpdate = false; });
    server_.Answer(kControlPath, {200, "9.9.9.9\t2026/12/01 10:00:00\r\n"});
    ShipAddresses(server_.Url(""));
    auto window = Window();
    Show(*window);
    TNetUpdater* updater = window->UpdateCheck().Updater();
    ASSERT_NE(updater, nullptr);
    updater->SetEvents({});
    QString asked, offered;
    {
        test::ModalAnswer before(
            [&](QWidget* modal) { AnswerBox(modal, QMessageBox::Yes, &asked); }, 10000);
        ASSERT_TRUE(updater->CheckNow(true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return before.answered(); }, 10000));
    }
    test::ModalAnswer download(
        [&](QWidget* modal) { AnswerBox(modal, QMessageBox::Yes, &offered); }, 10000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download.answered(); }, 10000));
    ASSERT_TRUE(WaitIdle(*window));
    EXPECT_EQ(asked, "Do you want to check Internet for an updated version ? ");
    EXPECT_EQ(offered,
              "An updated version is available on Internet. \nDo you want to open the download "
              "page ?");
    EXPECT_EQ(opened_, std::vector<std::string>{kDownloadPage});
}

}  // namespace
}  // namespace arv::app
