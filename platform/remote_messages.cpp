// Window messages between processes of one user, over Unix datagram sockets.

#include "platform/remote_messages.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/debug_output.h"
#include "platform/remote_frame.h"
#include "platform/unique_fd.h"
#include "platform/user_folders.h"

namespace arv::platform {

namespace fs = std::filesystem;

namespace {

// ParseSocketName accepts only file names that end with this suffix.
constexpr std::string_view kSocketSuffix = ".sock";

// ---- log and counters -------------------------------------------------------

std::mutex g_log_mutex;
// Replaced by SetRemoteMessageLog from any thread. It is read and written only under g_log_mutex.
std::function<void(std::string_view)> g_log_sink;

void Log(const std::string& line) {
    // The sink is copied under the lock and called outside it. A slow sink then holds no lock, and
    // a sink that calls SetRemoteMessageLog does not deadlock.
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(g_log_mutex);
        sink = g_log_sink;
    }
    if (sink)
        sink(line);
    else
        OutputDebugString(line);
}

// Updated by the receiver thread and read by GetRemoteMessageCounters on other threads, so each
// counter is atomic.
struct Counters {
    std::atomic<uint64_t> delivered{0}, foreign{0}, malformed{0}, undeliverable{0};
};
Counters g_counters;

// ---- socket addresses ---------------------------------------------------------

std::optional<sockaddr_un> AddressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // sun_path must also hold the terminating zero. On Linux, where sun_path is 108 bytes, a path
    // of 107 characters fits and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// This copy of the layer among those a process may hold; never 0.
uint64_t ThisModule() {
    // Drawn once per copy of the layer. A zero is drawn again because a zero module in a frame
    // means the sender has no window. Two 32-bit draws fill the 64 bits.
    static const uint64_t token = [] {
        std::random_device random;
        uint64_t value = 0;
        while (value == 0)
            value = (static_cast<uint64_t>(random()) << 32) ^ random();
        return value;
    }();
    return token;
}

std::string SocketName(pid_t pid, uint64_t module, HWND hwnd) {
    char hex[17];
    // The module is written as 16 zero-padded hex digits, which ParseSocketName reads back in base
    // 16.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(module));
    // pid 1234, module 0x1f and window 7 give "1234-000000000000001f-7.sock".
    return std::to_string(pid) + "-" + hex + "-" + std::to_string(hwnd) +
           std::string(kSocketSuffix);
}

// "<pid>-<module>-<window>.sock" back into its numbers.
std::optional<RemoteWindow> ParseSocketName(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.size() <= kSocketSuffix.size() || !name.ends_with(kSocketSuffix))
        return std::nullopt;
    const char* end = name.data() + name.size() - kSocketSuffix.size();
    RemoteWindow window;
    // The pid is read in decimal up to the first '-'. Zero or negative pids are refused.
    auto [after_pid, ec1] = std::from_chars(name.data(), end, window.pid);
    if (ec1 != std::errc() || after_pid == end || *after_pid != '-' || window.pid <= 0)
        return std::nullopt;
    // A module of zero is refused because ThisModule never produces one.
    auto [after_module, ec2] = std::from_chars(after_pid + 1, end, window.module, 16);
    if (ec2 != std::errc() || after_module == end || *after_module != '-' || window.module == 0)
        return std::nullopt;
    auto [after_hwnd, ec3] = std::from_chars(after_module + 1, end, window.hwnd);
    // The window number must end exactly where the suffix begins, so "1-1f-7x.sock" is refused.
    if (ec3 != std::errc() || after_hwnd != end || window.hwnd == 0)
        return std::nullopt;
    window.socket = path;
    return window;
}

UniqueFd NewDatagramSocket() {
    // Non-blocking, so neither sending nor a drained receive ever waits.
    return UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

enum class SendResult { kSent, kNobody, kFailed };

// Never waits: a receiver that hangs must not hold the sender up.
SendResult SendDatagram(const fs::path& path, std::span<const uint8_t> bytes) {
    auto address = AddressOf(path);
    UniqueFd fd = NewDatagramSocket();
    if (!address || !fd.valid())
        return SendResult::kFailed;
    for (;;) {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. A datagram goes whole or not at
        // all, so any other count is treated as failure.
        ssize_t n = sendto(fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        if (n == static_cast<ssize_t>(bytes.size()))
            return SendResult::kSent;
        if (n < 0 && errno == EINTR)
            continue;
        // Refused: the file is there but no socket is bound to it any more.
        if (n < 0 && errno == ECONNREFUSED)
            return SendResult::kNobody;
        // This also covers EAGAIN from a receiver whose queue is full. The message is dropped and
        // logged rather than waited on.
        Log("A window message to " + path.string() +
            " was not taken: " + (n < 0 ? std::strerror(errno) : "cut short"));
        return SendResult::kFailed;
    }
}

// connect on a datagram socket fails with ECONNREFUSED when the file exists but nothing is bound
// to it. Any other failure, such as a missing file, returns false, so the file is not treated as
// stale.
bool NobodyListens(const fs::path& path) {
    auto address = AddressOf(path);
    UniqueFd fd = NewDatagramSocket();
    if (!address || !fd.valid())
        return false;
    return connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 &&
           errno == ECONNREFUSED;
}

void RemoveStaleSocket(const fs::path& path) {
    std::error_code ec;
    // fs::remove returns true only when something was actually removed, so only real removals are
    // logged. Errors go into ec.
    if (fs::remove(path, ec))
        Log("Removed the message socket of a process that ended: " + path.string());
}

// ---- the receiving side ---------------------------------------------------------

struct Endpoint {
    // Held through shared_ptr so that Run can keep using an endpoint that Remove erased, until
    // that poll round ends.
    HWND hwnd = 0;
    UniqueFd fd;
};

// One thread per process reads every listening socket and posts what it gets
// to the windows; it runs while at least one socket is open.
class Receiver {
  public:
    // Never destroyed: a listener that outlives the statics of this file (a
    // static of another file) still finds it when it closes.
    static Receiver& Instance() {
        static Receiver* receiver = new Receiver;
        return *receiver;
    }

    bool Add(HWND hwnd, UniqueFd fd) {
        auto endpoint = std::make_shared<Endpoint>();
        endpoint->hwnd = hwnd;
        endpoint->fd = std::move(fd);
        std::lock_guard lock(mutex_);
        // The wake eventfd is made on the first Add and then kept. If it cannot be made, the
        // endpoint is not added and its socket is closed with it.
        if (!wake_.valid()) {
            wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_.valid())
                return false;
        }
        // A second Add for the same window replaces the earlier endpoint.
        endpoints_[hwnd] = std::move(endpoint);
        if (!thread_.joinable())
            thread_ = std::thread([this, generation = ++generation_] { Run(generation); });
        // Makes the running thread rebuild its poll set, so it includes the new socket.
        Wake();
        return true;
    }

    void Remove(HWND hwnd) {
        std::thread finished;
        {
            std::lock_guard lock(mutex_);
            endpoints_.erase(hwnd);
            // The thread stops only when the last endpoint goes. It is moved out so the join
            // happens after unlocking. Run takes mutex_ on every round, so joining while holding
            // it would deadlock.
            if (endpoints_.empty() && thread_.joinable()) {
                ++generation_;
                finished = std::move(thread_);
            }
            Wake();
        }
        if (finished.joinable())
            finished.join();
    }

  private:
    void Wake() {
        if (wake_.valid()) {
            uint64_t one = 1;
            // Adding 1 to the eventfd counter makes it readable, which ends the thread's poll.
            [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
        }
    }

    // Runs until the generation moves on (the last socket closed).
    void Run(uint64_t generation) {
        // A datagram one byte over the largest frame arrives whole and fails decoding. Anything
        // longer sets MSG_TRUNC.
        std::vector<uint8_t> buffer(kMaxRemoteFrame + 1);
        for (;;) {
            // The poll set is copied under the lock and polled outside it, so Add and Remove can
            // run during the wait.
            std::vector<std::shared_ptr<Endpoint>> endpoints;
            std::vector<pollfd> fds;
            {
                std::lock_guard lock(mutex_);
                if (generation_ != generation)
                    return;
                // The wake descriptor is always fds[0]. Endpoint i is polled at fds[i + 1].
                fds.push_back({wake_.get(), POLLIN, 0});
                for (auto& [hwnd, endpoint] : endpoints_) {
                    endpoints.push_back(endpoint);
                    fds.push_back({endpoint->fd.get(), POLLIN, 0});
                }
            }
            // A timeout of -1 waits with no limit, so only a wake or incoming data ends the wait.
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                Log(std::string("Waiting for window messages from other processes failed: ") +
                    std::strerror(errno));
                return;
            }
            // Reading the eventfd resets its counter to zero, so the next poll waits again.
            if (fds[0].revents) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = read(wake_.get(), &count, sizeof count);
            }
            for (size_t i = 0; i < endpoints.size(); ++i)
                if (fds[i + 1].revents)
                    Drain(*endpoints[i], buffer);
        }
    }

    // Reads every datagram waiting on the socket.
    void Drain(const Endpoint& endpoint, std::vector<uint8_t>& buffer) {
        for (;;) {
            // Room for the sender's credentials and for up to 16 passed descriptors.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
            iovec iov{buffer.data(), buffer.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // MSG_CMSG_CLOEXEC marks passed descriptors close-on-exec for the short time before
            // Accept closes them.
            ssize_t n = recvmsg(endpoint.fd.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;  // EAGAIN: drained
            }
            Accept(endpoint, msg, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        }
    }

    void Accept(const Endpoint& endpoint, msghdr& msg, std::span<const uint8_t> bytes) {
        std::optional<ucred> credentials;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            // SO_PASSCRED, set in Open, makes the kernel attach the sender's credentials to each
            // datagram.
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                credentials = cred;
            } else if (c->cmsg_type == SCM_RIGHTS) {
                // We take no descriptors from anyone: close what was passed.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
            }
        }
        // Only senders whose uid matches this process's real or effective uid are taken.
        if (!credentials || (credentials->uid != getuid() && credentials->uid != geteuid())) {
            ++g_counters.foreign;
            Log(credentials
                    ? "Refused a window message from user " + std::to_string(credentials->uid) +
                          " (process " + std::to_string(credentials->pid) + ")"
                    : std::string("Refused a window message without sender credentials"));
            return;
        }
        std::string why;
        std::optional<RemoteFrame> frame;
        // MSG_TRUNC means the datagram was longer than the buffer, so it cannot be a valid frame.
        if (msg.msg_flags & MSG_TRUNC)
            why = "larger than any frame";
        else
            frame = DecodeRemoteFrame(bytes, &why);
        if (!frame) {
            ++g_counters.malformed;
            Log("Dropped a malformed window message from process " +
                std::to_string(credentials->pid) + ": " + why);
            return;
        }
        // The name is mapped to this process's own id. An id of zero cannot be posted, so it
        // counts as undeliverable.
        const UINT id = RegisterWindowMessage(frame->name);
        // The pid and uid come from the kernel's credentials, not from the frame. The window and
        // module come from the frame.
        auto data = RemoteMessageData{std::move(frame->name), credentials->pid,
                                      credentials->uid,       frame->senderWindow,
                                      frame->senderModule,    std::move(frame->payload)};
        // wParam and lParam are still intact after name and payload were moved out.
        if (id == 0 || !PostMessage(endpoint.hwnd, id, frame->wParam, frame->lParam,
                                    MakePayload(std::move(data)))) {
            ++g_counters.undeliverable;
            return;
        }
        ++g_counters.delivered;
    }

    std::mutex mutex_;
    std::map<HWND, std::shared_ptr<Endpoint>> endpoints_;
    UniqueFd wake_;
    std::thread thread_;
    // Guarded by mutex_. Each thread start and each stop moves it on by one.
    uint64_t generation_ = 0;
};

std::optional<std::vector<uint8_t>> Encode(std::string_view name, WPARAM wParam, LPARAM lParam,
                                           std::span<const uint8_t> payload, HWND from) {
    // The module is sent only along with a reply window. RemoteSenderOf needs both to be nonzero.
    RemoteFrame frame{std::string(name),
                      wParam,
                      lParam,
                      from,
                      from ? ThisModule() : 0,
                      {payload.begin(), payload.end()}};
    auto bytes = EncodeRemoteFrame(frame);
    if (!bytes)
        Log("A window message named \"" + std::string(name) + "\" cannot be sent: bad name or " +
            "payload of " + std::to_string(payload.size()) + " bytes");
    return bytes;
}

std::vector<fs::path> SocketFiles() {
    std::vector<fs::path> files;
    fs::path folder;
    try {
        // If the folder cannot be had, the error is logged and no sockets are listed.
        folder = RemoteMessageFolder();
    } catch (const EPrivateFolderError& e) {
        Log(std::string("No window messages between processes: ") + e.what());
        return files;
    }
    std::error_code ec;
    // An error ends the listing quietly. Only sockets with names that parse are kept.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_socket(ec) && ParseSocketName(entry.path()))
            files.push_back(entry.path());
    return files;
}

}  // namespace

fs::path RemoteMessageFolder() {
    return PrivateRuntimeFolder("arv-msg");
}

std::optional<RemoteListener> RemoteListener::Open(HWND hwnd) {
    if (!IsWindow(hwnd))
        return std::nullopt;
    fs::path path;
    try {
        // The pid, module and window in the name keep the sockets of several copies of the layer
        // in one process apart.
        path = RemoteMessageFolder() / SocketName(getpid(), ThisModule(), hwnd);
    } catch (const EPrivateFolderError& e) {
        Log(std::string("No window messages from other processes: ") + e.what());
        return std::nullopt;
    }
    auto address = AddressOf(path);
    if (!address) {
        Log("No window messages from other processes: the socket path is too long: " +
            path.string());
        return std::nullopt;
    }
    UniqueFd fd = NewDatagramSocket();
    int on = 1;
    std::error_code ec;
    // SO_PASSCRED must be set before any datagram arrives, or Accept would refuse it for lacking
    // credentials.
    if (!fd.valid() || setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        Log("Cannot open the message socket " + path.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Leaves only the owner able to send to the socket. The result of chmod is not checked.
    chmod(path.c_str(), 0600);
    if (!Receiver::Instance().Add(hwnd, std::move(fd))) {
        // The endpoint and its socket were dropped, so the file bound to them is removed too.
        fs::remove(path, ec);
        Log("Cannot start the receiver of window messages from other processes");
        return std::nullopt;
    }
    return RemoteListener(hwnd, std::move(path));
}

RemoteListener::RemoteListener(RemoteListener&& other) noexcept
    : hwnd_(std::exchange(other.hwnd_, 0)), path_(std::move(other.path_)) {}

RemoteListener& RemoteListener::operator=(RemoteListener&& other) noexcept {
    if (this != &other) {
        // The listener's own socket is closed before it takes over the other's.
        Close();
        hwnd_ = std::exchange(other.hwnd_, 0);
        path_ = std::move(other.path_);
    }
    return *this;
}

RemoteListener::~RemoteListener() {
    Close();
}

void RemoteListener::Close() {
    if (hwnd_ == 0)
        return;
    std::error_code ec;
    // The file goes first so that listing no longer finds it. The receiver then drops the socket,
    // and stops its thread if this was the last one.
    fs::remove(path_, ec);
    Receiver::Instance().Remove(std::exchange(hwnd_, 0));
}

std::vector<RemoteWindow> ListRemoteWindows() {
    std::vector<RemoteWindow> windows;
    for (const auto& path : SocketFiles()) {
        // A file that nothing is bound to any more is removed instead of listed.
        if (NobodyListens(path))
            RemoveStaleSocket(path);
        else if (auto window = ParseSocketName(path))
            windows.push_back(*window);
    }
    return windows;
}

std::optional<RemoteWindow> RemoteSenderOf(const RemoteMessageData& data) {
    // A sender that gave no window or module cannot be answered.
    if (data.senderWindow == 0 || data.senderModule == 0 || data.senderPid <= 0)
        return std::nullopt;
    try {
        return RemoteWindow{data.senderPid, data.senderModule, data.senderWindow,
                            RemoteMessageFolder() /
                                SocketName(data.senderPid, data.senderModule, data.senderWindow)};
    } catch (const EPrivateFolderError& e) {
        Log(std::string("No reply to a window message: ") + e.what());
        return std::nullopt;
    }
}

bool PostRemoteMessage(const RemoteWindow& to, std::string_view name, WPARAM wParam, LPARAM lParam,
                       std::span<const uint8_t> payload, HWND from) {
    auto bytes = Encode(name, wParam, lParam, payload, from);
    if (!bytes)
        return false;
    switch (SendDatagram(to.socket, *bytes)) {
        case SendResult::kSent:
            return true;
        case SendResult::kNobody:
            // The file refused the message, so no one is bound to it any more and it is removed.
            RemoveStaleSocket(to.socket);
            return false;
        case SendResult::kFailed:
            break;
    }
    return false;
}

// Returns how many sockets took the message. This process's own listeners are not skipped.
size_t BroadcastRemoteMessage(std::string_view name, WPARAM wParam, LPARAM lParam,
                              std::span<const uint8_t> payload, HWND from) {
    auto bytes = Encode(name, wParam, lParam, payload, from);
    if (!bytes)
        return 0;
    size_t taken = 0;
    for (const auto& path : SocketFiles()) {
        switch (SendDatagram(path, *bytes)) {
            case SendResult::kSent:
                ++taken;
                break;
            case SendResult::kNobody:
                RemoveStaleSocket(path);
                break;
            case SendResult::kFailed:
                break;
        }
    }
    return taken;
}

RemoteMessageCounters GetRemoteMessageCounters() {
    // Each counter is read on its own, so the four values are not one snapshot.
    return {g_counters.delivered.load(), g_counters.foreign.load(), g_counters.malformed.load(),
            g_counters.undeliverable.load()};
}

void SetRemoteMessageLog(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(g_log_mutex);
    g_log_sink = std::move(sink);
}

}  // namespace arv::platform
