/*
 * Tests the remote message layer: the frame codec that turns a named message with its parameters,
 * sender fields and payload into bytes and back, and the listener that binds a socket for a window
 * so that frames from other processes arrive as messages on that window's thread. Inbox owns the
 * receiving window and collects what arrives. StartPeer launches a helper process that reports its
 * pid and window, and WindowOf finds that peer among the listed remote windows. The counters are
 * process-wide, so tests compare their change across a case.
 */
#include "platform/remote_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "platform/remote_frame.h"
#include "platform/unique_fd.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Copies the characters as bytes; a string_view built with an explicit length keeps embedded NUL
// characters.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// ---- frames -----------------------------------------------------------------

TEST(RemoteFrame, RoundTripKeepsEveryField) {
    // A negative lParam, a full 64-bit module value and a payload with a NUL inside check that no
    // field is cut short or changes sign on the way.
    RemoteFrame frame{"WM_VIDMORPH_CMD",
                      0x0203,
                      -65535,
                      77,
                      0x1234567890ABCDEF,
                      Bytes(std::string_view("payload\0bytes", 13))};
    auto bytes = EncodeRemoteFrame(frame);
    ASSERT_TRUE(bytes);
    auto back = DecodeRemoteFrame(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, frame.name);
    EXPECT_EQ(back->wParam, frame.wParam);
    EXPECT_EQ(back->lParam, frame.lParam);
    EXPECT_EQ(back->senderWindow, frame.senderWindow);
    EXPECT_EQ(back->senderModule, frame.senderModule);
    EXPECT_EQ(back->payload, frame.payload);
}

TEST(RemoteFrame, EncodeRefusesWhatCannotTravel) {
    // A name must be 1 to 255 characters with no line feed, and the payload at most
    // kMaxRemotePayload bytes; the last case puts both at their limits and must pass.
    EXPECT_FALSE(EncodeRemoteFrame({"", 0, 0, 0, 0, {}}));
    EXPECT_FALSE(EncodeRemoteFrame({std::string(256, 'a'), 0, 0, 0, 0, {}}));
    EXPECT_FALSE(EncodeRemoteFrame({"line\nfeed", 0, 0, 0, 0, {}}));
    EXPECT_FALSE(
        EncodeRemoteFrame({"big", 0, 0, 0, 0, std::vector<uint8_t>(kMaxRemotePayload + 1)}));
    EXPECT_TRUE(EncodeRemoteFrame(
        {std::string(255, 'a'), 0, 0, 0, 0, std::vector<uint8_t>(kMaxRemotePayload)}));
}

TEST(RemoteFrame, DecodeRefusesDamagedFrames) {
    // A valid frame with a 4-byte name and a 3-byte payload; each case below damages its own copy
    // of it.
    const auto good = *EncodeRemoteFrame({"Name", 1, 2, 3, 4, Bytes("xyz")});
    // Overwrites bytes from offset at in a copy of good; the cases use the offsets the decoder
    // reads for the marker (0), version (4), name length (6) and payload length (40).
    auto with = [&](size_t at, std::vector<uint8_t> patch) {
        auto b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    auto longer = good;
    longer.push_back(0);
    auto shorter = good;
    shorter.pop_back();
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only in part", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"marker", with(0, {'X'})},
        {"version", with(4, {2, 0})},
        {"zero name length", with(6, {0, 0})},
        {"name longer than the frame", with(6, {0xFF, 0})},
        {"payload length beyond the limit", with(40, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"trailing byte", longer},
        {"missing byte", shorter},
        {"control character in the name", with(kRemoteFrameHeader + 1, {0x07})},
        {"high byte in the name", with(kRemoteFrameHeader, {0xC3})},
    };
    // Every damaged frame must be refused and must also fill why, so each refusal here comes with
    // a reason.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(DecodeRemoteFrame(c.bytes, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

// ---- between processes ----------------------------------------------------------

// A window of the test thread that keeps what arrives for it.
class Inbox {
  public:
    // Records the creating thread so the handler can check that delivery happens on it; only
    // messages carrying RemoteMessageData are kept, and all others get 0.
    Inbox() {
        owner_ = std::this_thread::get_id();
        hwnd_ = CreateHiddenWindow([this](Message& msg) -> LRESULT {
            EXPECT_EQ(std::this_thread::get_id(), owner_) << "delivered off the window's thread";
            if (auto* data = msg.PayloadAs<RemoteMessageData>())
                received.push_back({msg.message, msg.wParam, msg.lParam, *data});
            return 0;
        });
    }
    ~Inbox() { DestroyWindow(hwnd_); }
    HWND hwnd() const { return hwnd_; }

    // Pumps this thread's messages until count entries are in or the timeout passes; returns false
    // on timeout.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = 10s) {
        return WaitPumpingMessages(timeout, [&] { return received.size() >= count; }) &&
               received.size() >= count;
    }

    struct Received {
        UINT id;
        WPARAM wParam;
        LPARAM lParam;
        RemoteMessageData data;
    };
    std::vector<Received> received;

  private:
    std::thread::id owner_;
    HWND hwnd_;
};

struct PeerInfo {
    pid_t pid = 0;
    HWND hwnd = 0;
};

// Launches the peer in listen mode and parses its first line as 'ready <pid> <window>'; returns
// null if no line comes or the first word differs.
std::unique_ptr<test::SpawnedProcess> StartPeer(PeerInfo& info) {
    auto peer = std::make_unique<test::SpawnedProcess>(
        std::vector<std::string>{ARV_PLATFORM_PEER, "listen"});
    auto line = peer->ReadLine();
    if (!line)
        return nullptr;
    std::istringstream in(*line);
    std::string word;
    in >> word >> info.pid >> info.hwnd;
    if (word != "ready")
        return nullptr;
    return peer;
}

// Returns a default RemoteWindow when no listed window matches both pid and handle; callers detect
// this by comparing pid.
RemoteWindow WindowOf(const PeerInfo& peer) {
    for (const auto& w : ListRemoteWindows())
        if (w.pid == peer.pid && w.hwnd == peer.hwnd)
            return w;
    return {};
}

TEST(RemoteMessages, TwoProcessesExchangeNamedMessagesBothWays) {
    // Ids are per process: take a few here first so the reply's id here
    // differs from the one the peer gave the same name.
    RegisterWindowMessage("Test_Unrelated_1");
    RegisterWindowMessage("Test_Unrelated_2");
    RegisterWindowMessage("Test_Unrelated_3");
    Inbox inbox;
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);
    EXPECT_TRUE(fs::is_socket(listener->SocketPath()));
    // The socket must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(listener->SocketPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    PeerInfo info;
    auto peer = StartPeer(info);
    ASSERT_TRUE(peer);
    const RemoteWindow target = WindowOf(info);
    ASSERT_EQ(target.pid, info.pid) << "the peer's socket is not listed";

    // Quotes, a semicolon and spaces check that the payload travels as raw bytes, neither split
    // nor escaped.
    const std::string payload = "it's \"text\"; with spaces";
    ASSERT_TRUE(
        PostRemoteMessage(target, "Peer_Echo", 41, -7, test::AsBytes(payload), inbox.hwnd()));
    // The peer prints the name, both parameters, the payload and the sender pid it saw, then
    // 'replied' once it has posted its answer.
    EXPECT_EQ(peer->ReadLine(), "got Peer_Echo 41 -7 " + payload + " " + std::to_string(getpid()));
    EXPECT_EQ(peer->ReadLine(), "replied");

    ASSERT_TRUE(inbox.WaitForCount(1));
    const auto& reply = inbox.received[0];
    // The reply's id is looked up by name in this process's own table, not taken from the peer's
    // number.
    EXPECT_EQ(reply.id, RegisterWindowMessage("Peer_Reply"));
    EXPECT_EQ(reply.data.name, "Peer_Reply");
    EXPECT_EQ(reply.wParam, 42u);
    EXPECT_EQ(reply.lParam, -7);
    EXPECT_EQ(std::string(reply.data.payload.begin(), reply.data.payload.end()), payload);
    EXPECT_EQ(reply.data.senderPid, info.pid);
    EXPECT_EQ(reply.data.senderUid, getuid());
    EXPECT_EQ(reply.data.senderWindow, info.hwnd);

    ASSERT_TRUE(PostRemoteMessage(target, "Peer_Quit", 0, 0));
    EXPECT_EQ(peer->Wait(), 0);
}

TEST(RemoteMessages, BroadcastReachesEveryListener) {
    // Peers start first, so the broadcast below has three of them plus this process's listener as
    // receivers.
    std::vector<std::unique_ptr<test::SpawnedProcess>> peers;
    std::vector<PeerInfo> infos(3);
    for (auto& info : infos) {
        peers.push_back(StartPeer(info));
        ASSERT_TRUE(peers.back());
    }
    Inbox inbox;
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);

    // Our own window hears the broadcast too, as every other one does.
    EXPECT_EQ(BroadcastRemoteMessage("Peer_Status", 2 * 256 + 3, 65535, test::AsBytes("p")), 4u);
    // wParam 2 * 256 + 3 is 515, which each peer prints in decimal; the return value of 4 counted
    // the three peers and this listener.
    for (size_t i = 0; i < peers.size(); ++i)
        EXPECT_EQ(peers[i]->ReadLine(), "got Peer_Status 515 65535 p " + std::to_string(getpid()))
            << "peer " << i;
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(inbox.received[0].data.senderPid, getpid());
    // No sender window was given to the broadcast, so the field arrives as 0 while the pid is this
    // process's.
    EXPECT_EQ(inbox.received[0].data.senderWindow, 0u);
}

// Sends raw bytes to a socket, with descriptors attached when given.
bool SendRaw(const fs::path& socket_path, std::span<const uint8_t> bytes, int pass_fd = -1) {
    // An unbound datagram socket addressed on each send; copying at most sizeof sun_path - 1
    // leaves the zeroed last byte as the terminator, so a too-long path is cut, not left
    // unterminated.
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = &address;
    msg.msg_namelen = sizeof address;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Aligned for cmsghdr and sized for exactly one descriptor; it is attached only when pass_fd
    // is given, otherwise msg_control stays null.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof pass_fd);
    }
    // True only when the whole datagram went out in one send.
    return sendmsg(fd.get(), &msg, 0) == static_cast<ssize_t>(bytes.size());
}

TEST(RemoteMessages, MalformedDatagramsAreDroppedAndTheNextOneArrives) {
    Inbox inbox;
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);
    const auto before = GetRemoteMessageCounters();

    auto good = *EncodeRemoteFrame({"Test_Good", 5, 6, 0, 0, Bytes("ok")});
    auto bad_length = good;
    bad_length.push_back('!');
    ASSERT_TRUE(SendRaw(listener->SocketPath(), test::AsBytes("not a frame at all")));
    ASSERT_TRUE(SendRaw(listener->SocketPath(), bad_length));
    ASSERT_TRUE(SendRaw(listener->SocketPath(), std::vector<uint8_t>(kMaxRemoteFrame + 100, 'A')));
    // The good frame goes last, so its arrival shows the listener kept reading after the three
    // refusals.
    ASSERT_TRUE(SendRaw(listener->SocketPath(), good));

    ASSERT_TRUE(inbox.WaitForCount(1));
    // Extra pumping gives any wrongly accepted datagram time to show up before the count is
    // checked.
    WaitPumpingMessages(100ms);
    ASSERT_EQ(inbox.received.size(), 1u);
    EXPECT_EQ(inbox.received[0].data.name, "Test_Good");
    const auto after = GetRemoteMessageCounters();
    // Earlier tests moved the counters, so only the change since before is compared.
    EXPECT_EQ(after.refusedMalformed - before.refusedMalformed, 3u);
    EXPECT_EQ(after.delivered - before.delivered, 1u);
}

TEST(RemoteMessages, DescriptorsPassedAlongAreClosed) {
    Inbox inbox;
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    // Both pipe ends are owned here; the write end is also passed to the listener with the frame.
    UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    auto good = *EncodeRemoteFrame({"Test_WithFd", 0, 0, 0, 0, {}});
    ASSERT_TRUE(SendRaw(listener->SocketPath(), good, write_end.get()));
    ASSERT_TRUE(inbox.WaitForCount(1));
    // With our own copy closed, the pipe ends only if the receiver closed its copy.
    write_end.reset();
    // Non-blocking, so a write end still open somewhere makes read return -1 rather than hang; a
    // result of 0 means end of file, with no write end left.
    fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    char c;
    EXPECT_EQ(read(read_end.get(), &c, 1), 0) << "the passed descriptor is still open";
}

TEST(RemoteMessages, AnotherUsersDatagramIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    Inbox inbox;
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);
    const auto before = GetRemoteMessageCounters();
    const auto frame = *EncodeRemoteFrame({"Test_Foreign", 9, 9, 0, 0, Bytes("from nobody")});
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, listener->SocketPath().c_str(), sizeof address.sun_path - 1);

    // The child reaches the socket while still root, then becomes nobody and
    // sends: the kernel stamps the datagram with the new user.
    pid_t child = fork();
    // Exit codes 2, 3 and 4 tell which step failed; _exit skips the test framework's exit
    // handlers, which belong to the parent.
    if (child == 0) {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(2);
        // The group is dropped before the user, since once the process gives up root it can no
        // longer change its groups.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        _exit(send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size()) ? 0
                                                                                            : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // A datagram from this process still arrives afterwards, showing the foreign one was dropped
    // without stopping the listener; at(0) relies on this listener being the only one listed.
    ASSERT_TRUE(PostRemoteMessage(ListRemoteWindows().at(0), "Test_Own", 1, 1));
    ASSERT_TRUE(inbox.WaitForCount(1));
    WaitPumpingMessages(100ms);
    ASSERT_EQ(inbox.received.size(), 1u);
    EXPECT_EQ(inbox.received[0].data.name, "Test_Own");
    EXPECT_EQ(GetRemoteMessageCounters().refusedForeign - before.refusedForeign, 1u);
}

TEST(RemoteMessages, DeadListenersSocketIsRemoved) {
    PeerInfo info;
    auto peer = StartPeer(info);
    ASSERT_TRUE(peer);
    const RemoteWindow target = WindowOf(info);
    ASSERT_FALSE(target.socket.empty());
    peer->Signal(SIGKILL);
    // Wait reports a child killed by a signal as 128 plus the signal number.
    ASSERT_EQ(peer->Wait(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(target.socket)) << "a killed process cannot remove its socket";

    // No live receiver remains, so the broadcast counts 0; the next checks expect it to have
    // deleted the leftover socket on the way.
    EXPECT_EQ(BroadcastRemoteMessage("Test_Anyone", 0, 0), 0u);
    EXPECT_FALSE(fs::exists(target.socket));
    EXPECT_TRUE(ListRemoteWindows().empty());
    EXPECT_FALSE(PostRemoteMessage(target, "Test_Anyone", 0, 0));
}

TEST(RemoteMessages, ClosingTheListenerRemovesItsSocket) {
    Inbox inbox;
    // Opening for a null window handle is refused.
    EXPECT_FALSE(RemoteListener::Open(0));
    auto listener = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(listener);
    const fs::path path = listener->SocketPath();
    EXPECT_EQ(ListRemoteWindows().size(), 1u);
    listener->Close();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(ListRemoteWindows().empty());
    // A second listener starts the receiver again.
    auto again = RemoteListener::Open(inbox.hwnd());
    ASSERT_TRUE(again);
    // at(0) works because the reopened listener is the only one listed.
    ASSERT_TRUE(PostRemoteMessage(ListRemoteWindows().at(0), "Test_Again", 3, 4));
    ASSERT_TRUE(inbox.WaitForCount(1));
    EXPECT_EQ(inbox.received[0].wParam, 3u);
}

}  // namespace
}  // namespace arv::platform
