#pragma once
// Window messages on GLib main contexts: hidden windows (a handle with a
// procedure), posted and sent messages, per-thread queues, timers, registered
// message ids and a quit message.
//
// A hidden window belongs to the thread that created it and to that thread's
// default GLib main context (the global default context on the main thread; a
// worker thread without a thread-default context gets a private one pushed as
// its thread default). Its messages are handled only on that thread, whenever
// the context is iterated: Qt's event loop does it for the program, any other
// client calls g_main_context_iteration or ProcessMessages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace arv::platform {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

// Handles are never reused within a process; 0 is "no window".
using HWND = uint64_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
// Registered message ids start here.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;

// Data a message owns beyond its two integers (a heap copy of a text, a
// record). It is freed with the message: after the procedure returns, or when
// the message is dropped because its window went away.
class MessagePayload {
  public:
    virtual ~MessagePayload() = default;
};

template <typename T>
class TypedPayload final : public MessagePayload {
  public:
    explicit TypedPayload(T v) : value(std::move(v)) {}
    T value;
};
using PayloadPtr = std::unique_ptr<MessagePayload>;

template <typename T>
PayloadPtr MakePayload(T value) {
    return std::make_unique<TypedPayload<T>>(std::move(value));
}

struct Message {
    HWND hwnd = 0;
    UINT message = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    PayloadPtr payload;

    // The payload as a T, or null when there is none or it holds another type.
    template <typename T>
    T* PayloadAs() const {
        auto* typed = dynamic_cast<TypedPayload<T>*>(payload.get());
        return typed ? &typed->value : nullptr;
    }
};

// Called on the owner thread. The procedure may move the payload out to keep it.
using WindowProc = std::function<LRESULT(Message& msg)>;

// Creates a hidden window owned by the calling thread; 0 when proc is empty.
HWND CreateHiddenWindow(WindowProc proc);
// Sends WM_DESTROY (on the owner thread), then drops the window's queued
// messages (freeing their payloads), its timers, and releases senders that wait
// on it (their SendMessage returns 0). False for an unknown handle.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// True when the calling thread owns the window.
bool IsOwnerThread(HWND hwnd);

// Queues the message for the window's thread and returns at once. False (and
// the payload freed) when the window does not exist. WM_QUIT posted to a window
// asks its thread to quit, as PostQuitMessage does there.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                 PayloadPtr payload = nullptr);
// On the owner thread calls the procedure directly; from any other thread
// queues the message ahead of posted ones and blocks until the owner thread
// handled it. While it waits it still handles messages sent to its own thread,
// so two threads sending to each other do not deadlock. 0 for an unknown window.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                    PayloadPtr payload = nullptr);

// Starts or restarts timer id of the window: WM_TIMER with wParam = id every
// elapse milliseconds, delivered only while the owner thread pumps; ticks that
// fall due meanwhile merge into one. Returns id, or 0 for an unknown window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);
bool KillTimer(HWND hwnd, UINT_PTR id);

// In a child of fork(): the windows made so far belong to threads of the
// parent, and none of their messages or timers is handled any more.
void AbandonExistingWindows();

// Process-wide id for a name (compared without case), equal for equal names,
// from 0xC000 up; 0 for an empty name or when the id range is spent.
UINT RegisterWindowMessage(std::string_view name);

// Asks the calling thread to quit: ProcessMessages and the waits below see it
// and stop. The request stays until TakeQuitMessage clears it, so outer loops
// see it too.
void PostQuitMessage(int exitCode);
bool QuitMessagePending(int* exitCode = nullptr);
bool TakeQuitMessage(int* exitCode = nullptr);

// Handles whatever is pending for the calling thread (its context's ready
// sources, including our windows' messages and due timers) without blocking.
// False when a quit request is pending.
bool ProcessMessages();

// Sleeps up to `total` in short steps, pumping the calling thread's messages
// between them; stops early when `done` (if given) answers true or a quit
// request is pending. Returns false only on a quit request.
bool WaitPumpingMessages(std::chrono::milliseconds total, const std::function<bool()>& done = {},
                         std::chrono::milliseconds step = std::chrono::milliseconds(10));

// The same for a wait inside a library: handles only the calling thread's own
// window messages and timers, never the other sources of its GLib context.
// Those are the client's (its timers, idle handlers, window events), and one
// run from inside the library's call could free what the waiting code still
// uses, or start a second call into it.
bool ProcessOwnMessages();
bool WaitHandlingOwnMessages(std::chrono::milliseconds total,
                             const std::function<bool()>& done = {},
                             std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace arv::platform
