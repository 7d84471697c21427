#pragma once
// Window messages between processes of one user: each window that asks for
// it gets a Unix datagram socket in the private runtime folder
// in <runtime>/arv-msg/; a message sent there arrives on the
// window's own thread as an ordinary posted message, under the id this process
// registered for its name (RegisterWindowMessage). Each copy of this layer in
// a process (the program's, a shared library's) numbers its windows alone, so
// the socket's name also carries a random token of the copy, its "module":
// <pid>-<module>-<window>.sock. A broadcast reaches every
// live socket of the folder, this process's own included.
//
// Only this user's processes reach the folder (0700); every datagram is also
// checked for the sender's user id (SCM_CREDENTIALS) and for its frame
// (remote_frame.h). A refused datagram is dropped and logged. Sockets left by
// processes that died are removed when a send finds nobody behind them.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_messages.h"

namespace arv::platform {

// The payload of a delivered remote message (Message::PayloadAs<RemoteMessageData>()).
struct RemoteMessageData {
    std::string name;
    pid_t senderPid = 0;  // from the kernel's credentials, not from the frame
    uid_t senderUid = 0;
    HWND senderWindow = 0;  // as the sender declared it, for a reply
    uint64_t senderModule = 0;
    std::vector<uint8_t> payload;
};

// A listening window of some process of this user.
struct RemoteWindow {
    pid_t pid = 0;
    uint64_t module = 0;
    HWND hwnd = 0;
    std::filesystem::path socket;
};

// The window's socket, open for the object's life.
class RemoteListener {
  public:
    // nullopt (and a log line) when the window does not exist or its socket
    // cannot be made.
    [[nodiscard]] static std::optional<RemoteListener> Open(HWND hwnd);

    RemoteListener(RemoteListener&& other) noexcept;
    RemoteListener& operator=(RemoteListener&& other) noexcept;
    RemoteListener(const RemoteListener&) = delete;
    RemoteListener& operator=(const RemoteListener&) = delete;
    ~RemoteListener();

    HWND Window() const { return hwnd_; }
    const std::filesystem::path& SocketPath() const { return path_; }
    // Closes the socket and removes its file before the end of the object's life.
    void Close();

  private:
    RemoteListener(HWND hwnd, std::filesystem::path path) : hwnd_(hwnd), path_(std::move(path)) {}
    HWND hwnd_ = 0;
    std::filesystem::path path_;
};

// The folder of the sockets (created private when missing).
std::filesystem::path RemoteMessageFolder();

// The listening windows of this user, the calling process's included. Sockets
// nobody listens on any more are removed on the way.
std::vector<RemoteWindow> ListRemoteWindows();

// Where a reply to a delivered message goes: the sender's window, when it
// named one.
std::optional<RemoteWindow> RemoteSenderOf(const RemoteMessageData& data);

// Queues the message for one window, without waiting for it to be handled.
// False when the name or payload are not allowed, the window no longer
// listens, or its queue is full.
bool PostRemoteMessage(const RemoteWindow& to, std::string_view name, WPARAM wParam, LPARAM lParam,
                       std::span<const uint8_t> payload = {}, HWND from = 0);

// Posts the message to every listening window (never waits); returns how many
// took it.
size_t BroadcastRemoteMessage(std::string_view name, WPARAM wParam, LPARAM lParam,
                              std::span<const uint8_t> payload = {}, HWND from = 0);

// What the receiving side of this process has done so far.
struct RemoteMessageCounters {
    uint64_t delivered = 0;
    uint64_t refusedForeign = 0;    // another user, or no credentials
    uint64_t refusedMalformed = 0;  // a frame that does not hold
    uint64_t undeliverable = 0;     // the window went away or the name has no id left
};
RemoteMessageCounters GetRemoteMessageCounters();

// Where the lines about refused datagrams go; OutputDebugString until set.
void SetRemoteMessageLog(std::function<void(std::string_view)> sink);

}  // namespace arv::platform
