// The session's lock and the screen saver over a message bus that the test
// starts (dbus-daemon): the signals a desktop sends reach the preview, and
// the screen saver service is asked to hold off while the preview is shown.
#include <gtest/gtest.h>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDockWidget>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <memory>

#include "app/forms/main_window.h"
#include "app/forms/preview_panel.h"
#include "app/forms/preview_widget.h"
#include "app/forms/session_events.h"
#include "core/logger.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kSaverInterface = "org.freedesktop.ScreenSaver";

// A screen saver service: answers Inhibit with a cookie and keeps the calls.
class FakeScreenSaver : public QDBusVirtualObject {
  public:
    QStringList calls;
    uint32_t next_cookie = 41;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kSaverInterface)
            return false;
        calls << message.member();
        if (message.member() == "Inhibit")
            connection.send(message.createReply(QVariant::fromValue(++next_cookie)));
        else
            connection.send(message.createReply());
        return true;
    }
};

// A message bus of the test's own, with a connection of the test's to it.
class TestBus {
  public:
    TestBus()
        : daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}) {
        address_ = daemon_.ReadLine(std::chrono::seconds(20)).value_or("");
    }
    const std::string& address() const { return address_; }
    // A connection of its own (names are process-wide: each bus gets fresh ones).
    QDBusConnection Connect(const QString& name) {
        return QDBusConnection::connectToBus(QString::fromStdString(address_),
                                             name + "@" + QString::fromStdString(address_));
    }

  private:
    test::SpawnedProcess daemon_;
    std::string address_;
};

bool Emit(QDBusConnection& bus, const char* path, const char* interface, const char* name,
          QVariantList arguments = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    return bus.send(signal);
}

TEST(SessionEvents, LockSignalsAndTheScreenSaverHold) {
    TestBus bus;
    ASSERT_FALSE(bus.address().empty());
    QDBusConnection desktop = bus.Connect("desktop");
    ASSERT_TRUE(desktop.isConnected());
    FakeScreenSaver saver;
    ASSERT_TRUE(desktop.registerVirtualObject(kSaverPath, &saver));
    ASSERT_TRUE(desktop.registerService("org.freedesktop.ScreenSaver"));
    ASSERT_TRUE(desktop.registerService("org.freedesktop.login1"));

    // The program's side: the same bus stands for the session and the
    // system; its session is "2", which logind names "_32".
    const test::ScopedEnv session_id("XDG_SESSION_ID", "2");
    TSessionEvents events(bus.Connect("program-session"), bus.Connect("program-system"));
    std::vector<bool> locks;
    events.OnLockChanged = [&](bool locked) { locks.push_back(locked); };

    // Another session's lock is not ours.
    ASSERT_TRUE(Emit(desktop, "/org/freedesktop/login1/session/_33",
                     "org.freedesktop.login1.Session", "Lock"));
    ASSERT_TRUE(Emit(desktop, "/org/freedesktop/login1/session/_32",
                     "org.freedesktop.login1.Session", "Lock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return locks.size() == 1; }, 5000));
    ASSERT_TRUE(Emit(desktop, "/org/freedesktop/login1/session/_32",
                     "org.freedesktop.login1.Session", "Unlock"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return locks.size() == 2; }, 5000));
    ASSERT_TRUE(Emit(desktop, kSaverPath, kSaverInterface, "ActiveChanged", {true}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return locks.size() == 3; }, 5000));
    ASSERT_TRUE(Emit(desktop, kSaverPath, kSaverInterface, "ActiveChanged", {false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return locks.size() == 4; }, 5000));
    EXPECT_EQ(locks, (std::vector<bool>{true, false, true, false}));

    events.InhibitScreenSaver(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.Cookie().has_value(); }, 5000));
    EXPECT_EQ(*events.Cookie(), 42u);
    events.InhibitScreenSaver(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.calls.size() == 2; }, 5000));
    EXPECT_EQ(saver.calls, (QStringList{"Inhibit", "UnInhibit"}));

    // Held and let go before the answer came: the hold is undone when it comes.
    events.InhibitScreenSaver(true);
    events.InhibitScreenSaver(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.calls.size() == 4; }, 5000));
    EXPECT_EQ(saver.calls.mid(2), (QStringList{"Inhibit", "UnInhibit"}));
    EXPECT_FALSE(events.Cookie().has_value());
}

TEST(SessionEvents, WithoutABusNothingWaits) {
    TSessionEvents events(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none-1"),
                          QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none-2"));
    events.InhibitScreenSaver(true);
    EXPECT_TRUE(events.Inhibiting());
    EXPECT_FALSE(events.Cookie().has_value());
    events.InhibitScreenSaver(false);
}

// A bus the environment names nowhere is not looked for: asking Qt for one
// starts its D-Bus thread and a launch attempt, for nothing.
TEST(SessionEvents, ABusNamedNowhereIsNotLookedFor) {
    if (std::filesystem::exists("/run/dbus/system_bus_socket") ||
        std::filesystem::exists("/var/run/dbus/system_bus_socket"))
        GTEST_SKIP() << "this machine has a system bus";
    const test::TempDir runtime("session-events-runtime");
    const test::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const test::ScopedEnv no_system("DBUS_SYSTEM_BUS_ADDRESS", nullptr);
    const test::ScopedEnv runtime_folder("XDG_RUNTIME_DIR", runtime.path().c_str());
    const std::vector<std::string> before = test::ThreadNames();
    TSessionEvents events;
    events.InhibitScreenSaver(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.Inhibiting());
    EXPECT_FALSE(events.Cookie().has_value());
    EXPECT_EQ(test::ThreadNames(), before);
}

TEST(SessionEvents, TheWindowStopsThePreviewOnALockAndHoldsTheSaverWhilePreviewing) {
    TestBus bus;
    ASSERT_FALSE(bus.address().empty());
    QDBusConnection desktop = bus.Connect("desktop");
    FakeScreenSaver saver;
    ASSERT_TRUE(desktop.registerVirtualObject(kSaverPath, &saver));
    ASSERT_TRUE(desktop.registerService("org.freedesktop.ScreenSaver"));
    // The window takes the user's session bus, as the desktop gives it.
    const test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());

    TFrm_ReelforgeMain window({}, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Activated(); }, 5000));
    ASSERT_NE(window.SessionEvents(), nullptr);
    window.Panel("Dkp_Preview")->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.calls.contains("Inhibit"); }, 5000));
    window.Panel("Dkp_Preview")->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return saver.calls.contains("UnInhibit"); }, 5000));

    ASSERT_TRUE(Emit(desktop, kSaverPath, kSaverInterface, "ActiveChanged", {true}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.Preview().SessionLocked(); }, 5000));
    ASSERT_TRUE(Emit(desktop, kSaverPath, kSaverInterface, "ActiveChanged", {false}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Preview().SessionLocked(); }, 5000));
    window.close();
}

TEST(PreviewContextMenu, ARightClickOnThePictureOpensItWhileConverting) {
    TArvPushPinPreview source;
    TLog log;
    TPreviewPanel panel(source, log);
    panel.resize(320, 260);
    panel.show();
    QApplication::processEvents();
    QWidget& picture = panel.Video();
    const QPoint at = picture.rect().center();
    QTest::mouseClick(&picture, Qt::RightButton, {}, at);
    QApplication::processEvents();
    EXPECT_FALSE(panel.ContextMenu()->isVisible());  // only while converting

    panel.SetConverting(true);
    QTest::mouseClick(&picture, Qt::RightButton, {}, at);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return panel.ContextMenu()->isVisible(); }, test::kEventWaitMs));
    EXPECT_TRUE(panel.ContextMenu()->actions().contains(panel.ReactivateAction()));
    panel.ContextMenu()->hide();
    panel.SetConverting(false);
}

}  // namespace
}  // namespace arv::app
