// Launches of the real program: at most four run; a fifth hands its command
// line to the running ones over the message sockets and ends with 0.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <memory>

#include "app/startup/start_up.h"
#include "platform/instance_slots.h"
#include "platform/remote_messages.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

using namespace platform;

TEST(Instances, AFifthLaunchHandsItsCommandLineOverAndEnds) {
    // This process listens like an instance, to see what is handed over.
    std::vector<std::string> received;
    const UINT message = RegisterWindowMessage(kCommandLineMessage);
    const HWND window = CreateHiddenWindow([&](Message& msg) -> LRESULT {
        if (msg.message == message)
            if (const auto* data = msg.PayloadAs<RemoteMessageData>())
                received = DecodeCommandLine(data->payload);
        return 0;
    });
    auto listener = RemoteListener::Open(window);
    ASSERT_TRUE(listener.has_value());

    std::vector<std::unique_ptr<test::SpawnedProcess>> running;
    for (int i = 0; i < kMaxInstances; ++i) {
        running.push_back(
            std::make_unique<test::SpawnedProcess>(std::vector<std::string>{ARV_PROGRAM}));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances) == i + 1; },
            20000))
            << "instance " << i;
    }
    test::SpawnedProcess fifth({ARV_PROGRAM, "-file=/films/holiday.avi", "-auto=TRUE"});
    EXPECT_EQ(fifth.Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, (std::vector<std::string>{"-file=/films/holiday.avi", "-auto=TRUE"}));
    EXPECT_EQ(InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances), kMaxInstances);
    for (auto& process : running)
        EXPECT_FALSE(process->Wait(std::chrono::milliseconds(1)).has_value());  // still running

    // Paths no file system takes, handed over: each instance refuses them and runs on.
    // In a folder that exists, so that the name itself is looked at.
    const std::string too_long = "/tmp/" + std::string(300, 'x') + ".avi";
    received.clear();
    test::SpawnedProcess sixth({ARV_PROGRAM, too_long});
    EXPECT_EQ(sixth.Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    QTest::qWait(2000);  // time for the instances to read it
    for (auto& process : running)
        EXPECT_FALSE(process->Wait(std::chrono::milliseconds(1)).has_value());  // still running
    EXPECT_EQ(InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances), kMaxInstances);

    // Once one ends, a launch gets its place.
    running.back()->Signal(SIGTERM);
    EXPECT_TRUE(running.back()->Wait().has_value());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances) == 3; }, 10000));
    test::SpawnedProcess another({ARV_PROGRAM});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances) == 4; }, 20000));
    EXPECT_FALSE(another.Wait(std::chrono::milliseconds(200)).has_value());
    listener.reset();
    DestroyWindow(window);
}

// Asked how to call it, the program prints its usage on standard output and
// ends with 0: no window, no instance, nothing handed over.
TEST(Instances, HelpPrintsTheUsageWithoutAWindow) {
    for (const char* help : {"--help", "-h"}) {
        SCOPED_TRACE(help);
        const auto asked =
            test::RunWithin({"bash", "-c", "exec \"$@\" 2>/dev/null", "bash", ARV_PROGRAM, help},
                            std::chrono::seconds(60));
        ASSERT_TRUE(asked.has_value()) << "it opened its window";
        EXPECT_EQ(asked->exit_code, 0);
        EXPECT_TRUE(asked->output.starts_with("usage: vidmorphtodvd ")) << asked->output;
        EXPECT_NE(asked->output.find("-auto=TRUE"), std::string::npos) << asked->output;
        EXPECT_EQ(InstanceSlot::CountHeld(kInstanceSlotName, kMaxInstances), 0);
    }
}

}  // namespace
}  // namespace arv::app
