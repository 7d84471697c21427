// The program's entry: the instance limit, the hand-over, the window and the loop.
#include "app/forms/program_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include "app/forms/main_window.h"
#include "app/forms/unattended_answers.h"
#include "app/startup/start_up.h"
#include "conversion/decoders/own_parts.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/instance_slots.h"
#include "platform/memory_arenas.h"
#include "platform/named_mutex.h"
#include "platform/quit_signals.h"
#include "platform/remote_messages.h"
#include "platform/user_folders.h"

namespace arv::app {

size_t HandOverCommandLine(std::span<const std::string> parameters) {
    // The running instance reads the paths in its own working folder.
    const std::vector<uint8_t> payload = EncodeCommandLine(AbsoluteParameters(parameters));
    return platform::BroadcastRemoteMessage(kCommandLineMessage, 0, 0, payload);
}

namespace {

// Without a private folder for its locks and sockets the program can't run
// safely; it says so instead of ending without a word.
int RefuseToStart(int argc, char** argv, const std::string& why) {
    std::fprintf(stderr, "VidmorphToDVD can't start: %s\n", why.c_str());
    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::Critical, "VidmorphToDVD",
                    QString::fromStdString("VidmorphToDVD can't start: " + why), QMessageBox::Ok);
    box.setObjectName("MsgCantStart");
    // Nobody may be there to read it: it goes away by itself.
    QTimer::singleShot(std::chrono::milliseconds(TUnattendedAnswers::TimeOut()), &box,
                       [&box] { box.reject(); });
    box.exec();
    return 1;
}

// The command line a user may give, asked for by --help or -h.
bool HelpAsked(std::span<const std::string> parameters) {
    return std::any_of(parameters.begin(), parameters.end(),
                       [](const std::string& p) { return p == "--help" || p == "-h"; });
}

int Usage() {
    std::fputs(
        "usage: vidmorphtodvd [FILE...] [-file=FILE | -fl=LISTFILE] [-auto=TRUE]\n"
        "           [-overwrite=TRUE] [-priority=1..7] [-close] [-shutdown] [-out=FOLDER]\n"
        "opens the converter's window with the files given; -auto=TRUE converts them\n"
        "at once, -close closes the window and -shutdown powers the computer off when\n"
        "the job is done, -out names this run's working folder. The exit code is 1\n"
        "when the last job failed.\n",
        stdout);
    return 0;
}

}  // namespace

int RunProgram(int argc, char** argv) {
    std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Asked how to call it: no window, no instance.
    if (HelpAsked(parameters))
        return Usage();
    // Conversions start workers for each span of a title: they share one arena,
    // and their pictures are mapped apart from it.
    (void)platform::ShareOneMemoryArena();
    (void)platform::MapLargeBlocksApart();
    // A file-size limit makes a write fail with its reason instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    // A launch beyond the limit hands its files over and ends before any window.
    std::optional<platform::InstanceSlot> slot;
    try {
        slot = platform::InstanceSlot::Claim(kInstanceSlotName, kMaxInstances);
    } catch (const platform::EPrivateFolderError& e) {
        return RefuseToStart(argc, argv, e.what());
    }
    if (!slot) {
        (void)HandOverCommandLine(parameters);
        return 0;
    }
    QApplication application(argc, argv);
    // No display name: the desktop would add it to every title, and the
    // titles already name the program where they should.
    QApplication::setApplicationName("VidmorphToDVD");
    // Only marks, for other programs, that an instance runs.
    const auto running =
        platform::NamedMutex::TryAcquire(kRunningMarkerName, platform::LockMode::kShared);
    // Start-up before any window: the FFmpeg libraries with the program's own
    // formats and decoders; unloaded after the window is gone.
    ffmpeg::InitFFmpeg(decoders::RegisterOwnParts);
    int code = 0;
    {
        TFrm_ReelforgeMain window(std::move(parameters), slot->Index());
        // A logout, a service stop or Ctrl+C ends the job as closing the
        // window and answering Yes does, and the program with it.
        const platform::QuitSignals quit([&window](int signal) { window.QuitOnSignal(signal); });
        window.show();
        code = QApplication::exec();
        if (code == 0)
            code = window.ExitCode();  // a failed job is a failure for the caller too
    }
    ffmpeg::ShutdownFFmpeg();
    return code;
}

}  // namespace arv::app
