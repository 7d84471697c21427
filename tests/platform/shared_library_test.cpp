// A shared library built with arv_add_shared_library from the same static
// platform library as this program: only its exports are visible, and its
// platform globals are its own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/remote_messages.h"
#include "platform/window_messages.h"
#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

using namespace std::chrono_literals;

class ProbeLibrary {
  public:
    // RTLD_LOCAL keeps the library's symbols out of the global lookup scope, and RTLD_NOW resolves
    // all its references at load, so an unresolved one makes dlopen fail here.
    ProbeLibrary() : handle_(dlopen(ARV_ISOLATION_PROBE, RTLD_NOW | RTLD_LOCAL)) {}
    ~ProbeLibrary() {
        if (handle_)
            dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }

    template <typename F>
    F* Get(const char* name) {
        // Returns null when the name is not exported; the tests check every pointer before use.
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

  private:
    void* handle_;
};

TEST(SharedLibrary, ExportsOnlyItsOwnNames) {
    ARV_REQUIRE_TOOL("nm");
    // nm -D --defined-only lists the library's defined dynamic symbols one per line, with the name
    // after the last space.
    auto result = test::Run({"nm", "-D", "--defined-only", ARV_ISOLATION_PROBE});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::istringstream lines(result.output);
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(line.rfind(' ') + 1));
    const std::set<std::string> exports = {
        "arv_probe_close",           "arv_probe_create_window",      "arv_probe_is_window",
        "arv_probe_listen",          "arv_probe_post_to_own_window", "arv_probe_received",
        "arv_probe_register_message"};
    // The seven probe functions must be the whole dynamic export list, so no platform symbol from
    // the static library is visible.
    EXPECT_EQ(names, exports) << result.output;
}

TEST(SharedLibrary, PlatformGlobalsAreNotSharedWithTheProgram) {
    ProbeLibrary probe;
    ASSERT_TRUE(probe.loaded()) << dlerror();
    auto* register_message = probe.Get<unsigned(const char*)>("arv_probe_register_message");
    auto* is_window = probe.Get<int(uint64_t)>("arv_probe_is_window");
    auto* create_window = probe.Get<uint64_t()>("arv_probe_create_window");
    auto* post_to_own = probe.Get<int(unsigned)>("arv_probe_post_to_own_window");
    auto* received = probe.Get<int()>("arv_probe_received");
    auto* close = probe.Get<void()>("arv_probe_close");
    ASSERT_TRUE(register_message && is_window && create_window && post_to_own && received && close);

    // Registered names: the library numbers from the start of the range.
    const UINT a = RegisterWindowMessage("Iso_First");
    const UINT b = RegisterWindowMessage("Iso_Second");
    EXPECT_EQ(b, a + 1);
    // The program has already registered two names, yet the library gives 'Iso_Second' the first
    // registered number, so its table is separate; registering the name again here still returns
    // b.
    EXPECT_EQ(register_message("Iso_Second"), kFirstRegisteredMessage);
    EXPECT_EQ(RegisterWindowMessage("Iso_Second"), b);

    // Windows: the program's are unknown to the library's table.
    const HWND mine = CreateHiddenWindow([](Message&) -> LRESULT { return 0; });
    ASSERT_TRUE(IsWindow(mine));
    // A window made by the program is unknown to the library's check, while one made by the
    // library is known to it.
    EXPECT_EQ(is_window(mine), 0);
    const HWND theirs = create_window();
    ASSERT_NE(theirs, 0u);
    EXPECT_EQ(is_window(theirs), 1);

    // The library's window is served when this thread pumps, as an engine
    // client pumps the thread that created the engine.
    ASSERT_EQ(post_to_own(WM_USER + 5), 1);
    // The library's window gets its message only while this thread pumps, so received() is polled
    // from inside the pump loop.
    EXPECT_TRUE(WaitPumpingMessages(5s, [&] { return received() == 1; }));
    EXPECT_EQ(received(), 1);

    // The library's window is closed before the program's, and both before the library is unloaded
    // at the end of the scope.
    close();
    DestroyWindow(mine);
}

TEST(SharedLibrary, BothCopiesHearBroadcastsOnTheirOwnSockets) {
    ProbeLibrary probe;
    ASSERT_TRUE(probe.loaded()) << dlerror();
    auto* create_window = probe.Get<uint64_t()>("arv_probe_create_window");
    auto* listen = probe.Get<int()>("arv_probe_listen");
    auto* received = probe.Get<int()>("arv_probe_received");
    auto* close = probe.Get<void()>("arv_probe_close");
    ASSERT_TRUE(create_window && listen && received && close);

    int mine_received = 0;
    const HWND mine = CreateHiddenWindow([&](Message& msg) -> LRESULT {
        mine_received += msg.PayloadAs<RemoteMessageData>() ? 1 : 0;
        return 0;
    });
    auto listener = RemoteListener::Open(mine);
    ASSERT_TRUE(listener);
    ASSERT_NE(create_window(), 0u);
    // listen returns 1 once the library's window has its own listener, which makes two listed
    // windows.
    ASSERT_EQ(listen(), 1);

    EXPECT_EQ(ListRemoteWindows().size(), 2u);
    // Each listener is counted once, so the broadcast reports 2 and each window gets exactly one
    // message carrying RemoteMessageData.
    EXPECT_EQ(BroadcastRemoteMessage("Quillmoor_MustQuit", 1, 0), 2u);
    EXPECT_TRUE(WaitPumpingMessages(5s, [&] { return mine_received == 1 && received() == 1; }));
    EXPECT_EQ(mine_received, 1);
    EXPECT_EQ(received(), 1);
    close();
    DestroyWindow(mine);
}

}  // namespace
}  // namespace arv::platform
