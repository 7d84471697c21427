#include "app/forms/program_entry.h"

#include <QApplication>

#include <vector>

#include "app/forms/main_window.h"
#include "app/start_up.h"
#include "conversion/decoders/own_parts.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "platform/instance_slots.h"
#include "platform/memory_arenas.h"
#include "platform/named_mutex.h"
#include "platform/remote_messages.h"

namespace arv::app {

size_t HandOverCommandLine(std::span<const std::string> parameters) {
    const std::vector<uint8_t> payload = EncodeCommandLine(parameters);
    return platform::BroadcastRemoteMessage(kCommandLineMessage, 0, 0, payload);
}

int RunProgram(int argc, char** argv) {
    // Conversions start workers for each span of a title: they share one arena.
    (void)platform::ShareOneMemoryArena();
    std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A launch beyond the limit hands its files over and ends before any window.
    std::optional<platform::InstanceSlot> slot =
        platform::InstanceSlot::Claim(kInstanceSlotName, kMaxInstances);
    if (!slot) {
        (void)HandOverCommandLine(parameters);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("VidmorphToDVD");
    QApplication::setApplicationDisplayName("VidmorphToDVD");
    // Only marks, for other programs, that an instance runs.
    const auto running =
        platform::NamedMutex::TryAcquire(kRunningMarkerName, platform::LockMode::kShared);
    // Start-up before any window: the FFmpeg libraries with the program's own
    // formats and decoders; unloaded after the window is gone.
    ffmpeg::InitFFmpeg(decoders::RegisterOwnParts);
    int code = 0;
    {
        TFrm_ReelforgeMain window(std::move(parameters), slot->Index());
        window.show();
        code = QApplication::exec();
    }
    ffmpeg::ShutdownFFmpeg();
    return code;
}

}  // namespace arv::app
