// Paths removed when a signal ends the process.

#include "engine/image/removed_on_signal.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

namespace arv::image {

namespace {

// The handler only reads these; a name stays valid while it is set here.
std::array<std::atomic<const char*>, 256> g_removed_on_signal{};

extern "C" void RemoveAndEnd(int signal) {
    // unlink and rmdir may be called from a handler; a folder is emptied first.
    for (auto& slot : g_removed_on_signal)
        if (const char* path = slot.load())
            ::unlink(path);
    for (auto& slot : g_removed_on_signal)
        if (const char* path = slot.load())
            ::rmdir(path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered once the handler returns: the end the signal asked for
}

}  // namespace

TRemovedOnSignal::TRemovedOnSignal(const std::filesystem::path& path) : path_(path.string()) {
    for (size_t i = 0; i < g_removed_on_signal.size(); ++i) {
        const char* free = nullptr;
        if (g_removed_on_signal[i].compare_exchange_strong(free, path_.c_str())) {
            slot_ = int(i);
            return;
        }
    }
}

TRemovedOnSignal::~TRemovedOnSignal() {
    if (slot_ >= 0)
        g_removed_on_signal[size_t(slot_)].store(nullptr);
}

void RemoveUnfinishedWorkOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace arv::image
