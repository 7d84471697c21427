// The quit signals as calls on the thread that pumps messages: the process
// lives on, each signal is told, and without the watch they end it again.
#include "platform/quit_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "platform/window_messages.h"

namespace arv::platform {
namespace {

TEST(QuitSignals, EachSignalIsACallInTheLoop) {
    std::vector<int> told;
    {
        QuitSignals watch([&](int signal) { told.push_back(signal); });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            ASSERT_EQ(raise(signal), 0);
            EXPECT_TRUE(WaitPumpingMessages(std::chrono::seconds(20), [&] {
                return !told.empty() && told.back() == signal;
            })) << signal;
        }
    }
    EXPECT_EQ(told, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    // Without the watch each signal has its default action again.
    for (const int signal : QuitSignals::Watched()) {
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
}  // namespace arv::platform
