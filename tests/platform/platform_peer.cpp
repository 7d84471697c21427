// A second process for the tests of messages between processes and of shared
// locks. It prints "ready ..." once set up and then one line per event, so the
// test can follow it through its standard output.
//
//   platform_peer listen            a listening window; prints
//                                   "got NAME WPARAM LPARAM PAYLOAD PID" per
//                                   message, answers "Peer_Echo" with
//                                   "Peer_Reply" to the sender, ends on "Peer_Quit"
//   platform_peer hold-shared NAME  holds NAME shared until its input closes
//   platform_peer claim-slot NAME   claims an instance slot of four, prints
//                                   "slot N" or "slot none", holds it until
//                                   its input closes
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/instance_slots.h"
#include "platform/named_mutex.h"
#include "platform/remote_messages.h"
#include "platform/window_messages.h"

namespace {

using namespace arv::platform;

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void WaitForInputEnd() {
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
}

int Listen() {
    const UINT echo = RegisterWindowMessage("Peer_Echo");
    const UINT quit = RegisterWindowMessage("Peer_Quit");
    HWND self = 0;
    self = CreateHiddenWindow([&](Message& msg) -> LRESULT {
        auto* data = msg.PayloadAs<RemoteMessageData>();
        if (!data)
            return 0;
        Say("got " + data->name + " " + std::to_string(msg.wParam) + " " +
            std::to_string(msg.lParam) + " " +
            std::string(data->payload.begin(), data->payload.end()) + " " +
            std::to_string(data->senderPid));
        if (msg.message == echo) {
            if (auto sender = RemoteSenderOf(*data))
                Say(PostRemoteMessage(*sender, "Peer_Reply", msg.wParam + 1, msg.lParam,
                                      data->payload, self)
                        ? "replied"
                        : "reply failed");
        } else if (msg.message == quit) {
            PostQuitMessage(0);
        }
        return 0;
    });
    auto listener = RemoteListener::Open(self);
    if (!listener) {
        Say("failed");
        return 1;
    }
    Say("ready " + std::to_string(getpid()) + " " + std::to_string(self));
    while (WaitPumpingMessages(std::chrono::hours(1))) {
    }
    Say("quit");
    return 0;
}

int HoldShared(const char* name) {
    auto held = NamedMutex::Acquire(name, std::chrono::seconds(5), LockMode::kShared);
    Say(held ? "ready" : "failed");
    WaitForInputEnd();
    return held ? 0 : 1;
}

int ClaimSlot(const char* name) {
    auto slot = InstanceSlot::Claim(name, 4);
    Say(slot ? "slot " + std::to_string(slot->Index()) : std::string("slot none"));
    WaitForInputEnd();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "listen")
        return Listen();
    if (command == "hold-shared" && argc > 2)
        return HoldShared(argv[2]);
    if (command == "claim-slot" && argc > 2)
        return ClaimSlot(argv[2]);
    std::fputs("usage: platform_peer listen | hold-shared NAME | claim-slot NAME\n", stderr);
    return 2;
}
