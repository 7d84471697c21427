// Qt windows on our window-message layer: Qt's event loop serves our hidden
// windows, so a widget hears messages posted from worker threads and timer
// ticks without pumping of its own.
#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <sstream>
#include <thread>

#include "app/forms/file_pickers.h"
#include "platform/window_messages.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

using namespace platform;

// Message id the worker thread posts; the window procedure shows its std::string payload as the
// label's text.
constexpr UINT kTextMessage = WM_USER + 1;
// Fill colour of the window, read back at pixel (3, 3) of the saved picture to show the grab holds
// the window's own background.
constexpr QRgb kBackground = qRgb(0x20, 0x60, 0xA0);

// A window whose label shows the text posted to its hidden window.
class StatusWindow : public QWidget {
  public:
    StatusWindow() : label_(new QLabel("waiting", this)) {
        setObjectName("Frm_Status");
        label_->setObjectName("Lbl_Status");
        auto* layout = new QVBoxLayout(this);
        layout->addStretch();
        layout->addWidget(label_);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(kBackground));
        setPalette(p);
        // Qt paints the palette's Window colour behind the widget only when auto-fill is on, so
        // the pixel check below depends on this line.
        setAutoFillBackground(true);
        resize(200, 120);
        // The procedure runs for each message that reaches the hidden window. Because of the &=,
        // one call made off the widget's thread leaves gui_thread_ok_ false for the rest of the
        // window's life.
        hwnd_ = CreateHiddenWindow([this](Message& msg) -> LRESULT {
            gui_thread_ok_ &= QThread::currentThread() == thread();
            if (msg.message == kTextMessage) {
                // A payload that is not a std::string gives null here, and the label keeps its
                // text.
                if (auto* text = msg.PayloadAs<std::string>())
                    label_->setText(QString::fromStdString(*text));
            } else if (msg.message == WM_TIMER) {
                ++ticks_;
            }
            return 0;
        });
    }
    // The procedure captures this, so the hidden window is destroyed together with the widget.
    ~StatusWindow() override { DestroyWindow(hwnd_); }

    HWND hwnd() const { return hwnd_; }
    int ticks() const { return ticks_; }
    bool gui_thread_ok() const { return gui_thread_ok_; }

  private:
    QLabel* label_;
    HWND hwnd_ = 0;
    int ticks_ = 0;
    bool gui_thread_ok_ = true;
};

// The pixel at (x, y) of a PNG as the ffmpeg command decodes it.
std::optional<QRgb> PixelByFfmpeg(const std::filesystem::path& png, int x, int y) {
    // Crops a 1x1 region at (x, y) and writes it as raw rgb24 to standard output. A good run
    // therefore yields exactly three bytes: red, green, blue.
    auto r = test::Run({"ffmpeg", "-v", "error", "-i", png.string(), "-vf",
                        "crop=1:1:" + std::to_string(x) + ":" + std::to_string(y), "-f", "rawvideo",
                        "-pix_fmt", "rgb24", "-"});
    // A failed run or any other byte count gives no value, and no value compares unequal to the
    // expected colour.
    if (r.exit_code != 0 || r.output.size() != 3)
        return std::nullopt;
    auto b = reinterpret_cast<const unsigned char*>(r.output.data());
    return qRgb(b[0], b[1], b[2]);
}

void CheckWindowPicture(const char* platform_name) {
    StatusWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The worker is joined before waiting, so the label check below can only pass if Qt's own
    // event loop delivers the posted message.
    std::thread worker([hwnd = window.hwnd()] {
        PostMessage(hwnd, kTextMessage, 0, 0, MakePayload(std::string("from the worker")));
    });
    worker.join();
    // The test expects the call to return the timer id it was given, 7. At least two ticks must
    // then arrive within the 5000 wait below.
    ASSERT_EQ(SetTimer(window.hwnd(), 7, 20), 7u);
    auto* label = window.findChild<QLabel*>("Lbl_Status");
    ASSERT_TRUE(label);
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == "from the worker"; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.ticks() >= 2; }, 5000));
    EXPECT_TRUE(window.gui_thread_ok()) << "a procedure ran off the window's thread";
    KillTimer(window.hwnd(), 7);

    const auto png = test::SaveGrab(window, "qt_smoke", std::string("status_") + platform_name);
    ARV_REQUIRE_TOOL("ffprobe");
    auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                            "csv=p=0", png.string()});
    // The grab is counted in device pixels. At a ratio of 2, the 200 by 120 window is expected as
    // "400,240" followed by a newline, as ffprobe's csv output prints it.
    const qreal ratio = window.devicePixelRatioF();
    std::ostringstream size;
    size << qRound(200 * ratio) << "," << qRound(120 * ratio) << "\n";
    EXPECT_EQ(probe.output, size.str());
    EXPECT_EQ(PixelByFfmpeg(png, 3, 3), kBackground);
}

// Asserting the platform name first makes this test fail, rather than pass, when it runs on any
// platform other than offscreen.
TEST(QtSmoke, WindowHearsWorkerMessagesAndTimerOffscreen) {
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    CheckWindowPicture("offscreen");
}

// Run under xvfb-run by the suite's .xvfb test; offscreen it only says so.
TEST(QtSmoke, WindowHearsWorkerMessagesAndTimerOnX) {
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs under xvfb-run (the .xvfb test of this suite)";
    CheckWindowPicture("xcb");
}

// QMessageBox::question blocks until the box is answered. The lambda given to answer beforehand
// clicks No on the modal it receives, so the call returns No.
TEST(QtSmoke, ModalBoxIsAnsweredFromATimer) {
    test::ModalAnswer answer([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        box->button(QMessageBox::No)->click();
    });
    const auto result = QMessageBox::question(nullptr, "Overwrite folder", "Replace it?",
                                              QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.title(), "Overwrite folder");
    EXPECT_EQ(result, QMessageBox::No);
}

// OpenFiles records the request's title and returns two fixed paths. SaveFile returns an empty
// string, and Folder returns the requested folder unchanged.
class CannedPickers final : public FilePickers {
  public:
    QStringList OpenFiles(QWidget*, const PickerRequest& request) override {
        asked = request.title;
        return {"/videos/a b.mkv", "/videos/c.avi"};
    }
    QString SaveFile(QWidget*, const PickerRequest&) override { return {}; }
    QString Folder(QWidget*, const PickerRequest& request) override { return request.folder; }
    QString asked;
};

TEST(QtSmoke, PickersAreReplacedForATestAndRestoredAfter) {
    FilePickers* before = &Pickers();
    CannedPickers canned;
    {
        ScopedFilePickers scope(canned);
        EXPECT_EQ(Pickers().OpenFiles(nullptr, {"Select a multimedia file", "/videos", "", ""}),
                  (QStringList{"/videos/a b.mkv", "/videos/c.avi"}));
        EXPECT_EQ(canned.asked, "Select a multimedia file");
        EXPECT_TRUE(Pickers().SaveFile(nullptr, {}).isEmpty());
    }
    // Once the scope ends, Pickers() must again return the same object it returned before the
    // replacement.
    EXPECT_EQ(&Pickers(), before);
}

}  // namespace
}  // namespace arv::app
