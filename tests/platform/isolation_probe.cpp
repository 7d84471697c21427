// A shared library built like the engine library, from the same static
// platform library as the test program that loads it, to show that its
// platform globals are its own.
#include <atomic>
#include <optional>

#include "platform/export.h"
#include "platform/remote_messages.h"
#include "platform/window_messages.h"

namespace {

using namespace arv::platform;

std::atomic<int> g_received{0};
std::optional<RemoteListener> g_listener;
HWND g_window = 0;

}  // namespace

extern "C" {

ARV_EXPORT unsigned arv_probe_register_message(const char* name) {
    return RegisterWindowMessage(name);
}

ARV_EXPORT int arv_probe_is_window(uint64_t hwnd) {
    return IsWindow(hwnd) ? 1 : 0;
}

// A hidden window on the calling thread that counts what it gets.
ARV_EXPORT uint64_t arv_probe_create_window() {
    g_window = CreateHiddenWindow([](Message& msg) -> LRESULT {
        if (msg.message != WM_DESTROY)
            ++g_received;
        return 0;
    });
    return g_window;
}

ARV_EXPORT int arv_probe_post_to_own_window(unsigned message) {
    return PostMessage(g_window, message) ? 1 : 0;
}

ARV_EXPORT int arv_probe_listen() {
    g_listener = RemoteListener::Open(g_window);
    return g_listener ? 1 : 0;
}

ARV_EXPORT int arv_probe_received() {
    return g_received.load();
}

ARV_EXPORT void arv_probe_close() {
    g_listener.reset();
    DestroyWindow(g_window);
    g_window = 0;
}

}  // extern "C"
