/*
 * Tests a message layer in the style of window procedures, built on GLib main contexts. Each
 * hidden window runs its procedure on the thread that created it; messages reach it only while
 * that thread pumps its context. Pumping can be done by GLib iteration, ProcessMessages,
 * WaitPumpingMessages or WaitHandlingOwnMessages. Posts from other threads are queued, while sends
 * block the sender until the owner has handled the message. Timers, quit messages, registered
 * message ids, payload ownership and work deferred past procedures are checked as well.
 * Tracked::live is shared by every test, so each test must leave it at zero.
 */
#include "platform/window_messages.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/procedure_frames.h"

namespace arv::platform {
namespace {

using namespace std::chrono_literals;

// Counts live payloads so tests can see them freed.
struct Tracked {
    // Later tests compare this counter with exact numbers, so each test must free every Tracked
    // payload it makes.
    static inline std::atomic<int> live{0};
    explicit Tracked(int v) : value(v) { ++live; }
    // A move hands the count over: the moved-from object no longer decrements it. Tracked(1)
    // raises live to 1, moving it into a payload keeps 1, and the temporary's destruction leaves
    // 1.
    Tracked(Tracked&& o) noexcept : value(o.value), owned(o.owned) { o.owned = false; }
    ~Tracked() {
        if (owned)
            --live;
    }
    int value;
    bool owned = true;
};

// Pumps the calling thread's default context with GLib alone, as a client
// without Qt would, until pred holds or the time is up.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
    // g_main_context_get_thread_default returns NULL unless a context was pushed for this thread,
    // and then the global default context is used.
    GMainContext* ctx = g_main_context_get_thread_default();
    if (!ctx)
        ctx = g_main_context_default();
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // FALSE makes the iteration return at once when nothing is ready. The 1ms sleep keeps the
        // loop from spinning until the deadline.
        g_main_context_iteration(ctx, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WindowMessages, PostedMessageIsHandledByGlibIterationOnOwnerThread) {
    std::thread::id handled_on;
    std::vector<UINT> seen;
    HWND w = CreateHiddenWindow([&](Message& m) {
        handled_on = std::this_thread::get_id();
        seen.push_back(m.message);
        return LRESULT{0};
    });
    ASSERT_NE(w, 0u);
    // Posting from another thread only queues the message; it must not run the procedure on the
    // poster's thread.
    std::thread poster([&] { EXPECT_TRUE(PostMessage(w, WM_USER + 1, 7, 8)); });
    poster.join();
    EXPECT_TRUE(seen.empty());  // nothing happens before the owner pumps
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], WM_USER + 1);
    // The procedure must have run on the thread that created the window.
    EXPECT_EQ(handled_on, std::this_thread::get_id());
    DestroyWindow(w);
}

TEST(WindowMessages, PostsFromManyThreadsArriveInOrderPerSender) {
    // 8 senders × 500 posts = 4000 messages in all.
    constexpr int kThreads = 8, kPerThread = 500;
    std::map<WPARAM, std::vector<LPARAM>> got;
    bool wrong_thread = false;
    auto owner = std::this_thread::get_id();
    int total = 0;
    HWND w = CreateHiddenWindow([&](Message& m) {
        wrong_thread |= std::this_thread::get_id() != owner;
        if (m.message == WM_USER) {
            // wParam carries the sender's index and lParam its sequence number, so each sender's
            // list must read 0 to 499. The order between senders is not checked.
            got[m.wParam].push_back(m.lParam);
            ++total;
        }
        return LRESULT{0};
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([=] {
            for (int i = 0; i < kPerThread; ++i)
                PostMessage(w, WM_USER, static_cast<WPARAM>(t), i);
        });
    ASSERT_TRUE(PumpUntil([&] { return total == kThreads * kPerThread; }));
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(wrong_thread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), size_t{kPerThread});
        for (int i = 0; i < kPerThread; ++i)
            ASSERT_EQ(got[t][i], i);
    }
    DestroyWindow(w);
}

TEST(WindowMessages, PayloadReachesProcedureAndIsFreedAfterIt) {
    std::string text;
    HWND w = CreateHiddenWindow([&](Message& m) {
        if (auto* s = m.PayloadAs<std::string>())
            text = *s;
        // A payload asked for as the wrong type must give nullptr, not a cast.
        EXPECT_EQ(m.PayloadAs<int>(), nullptr);
        return LRESULT{0};
    });
    ASSERT_TRUE(PostMessage(w, 1965, 2, 0, MakePayload(std::string("status text"))));
    ASSERT_TRUE(PostMessage(w, 1966, 0, 0, MakePayload(Tracked(1))));
    // Only the Tracked payload is counted, and it stays alive while its message waits in the
    // queue.
    EXPECT_EQ(Tracked::live, 1);
    // The payload is freed once its procedure call has finished, which drops live to 0.
    ASSERT_TRUE(PumpUntil([&] { return Tracked::live == 0; }));
    EXPECT_EQ(text, "status text");
    DestroyWindow(w);
}

TEST(WindowMessages, DestroyDropsQueuedMessagesAndFreesPayloads) {
    int handled = 0;
    bool got_destroy = false;
    HWND w = CreateHiddenWindow([&](Message& m) {
        if (m.message == WM_DESTROY)
            got_destroy = true;
        else
            ++handled;
        return LRESULT{0};
    });
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i)
            PostMessage(w, WM_USER, 0, 0, MakePayload(Tracked(i)));
    });
    poster.join();
    EXPECT_EQ(Tracked::live, 10);
    // Destroying runs WM_DESTROY at once and frees all 10 queued payloads without handing their
    // messages to the procedure.
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(got_destroy);
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_FALSE(IsWindow(w));
    // A second destroy of the same handle reports failure.
    EXPECT_FALSE(DestroyWindow(w));
    // Posting to a dead window fails and still frees the payload.
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0, MakePayload(Tracked(99))));
    EXPECT_EQ(Tracked::live, 0);
    // Pumping afterwards delivers nothing: the queued messages were dropped, not held back.
    ProcessMessages();
    EXPECT_EQ(handled, 0);
}

TEST(WindowMessages, SendMessageFromOwnerThreadCallsDirectly) {
    HWND w = CreateHiddenWindow([](Message& m) { return static_cast<LRESULT>(m.wParam * 2); });
    // On the owner thread the procedure is called directly: 21 × 2 = 42. Window 0 gives 0.
    EXPECT_EQ(SendMessage(w, WM_USER, 21), 42);
    EXPECT_EQ(SendMessage(0, WM_USER, 21), 0);
    DestroyWindow(w);
}

TEST(WindowMessages, SendMessageAcrossThreadsBlocksUntilOwnerHandledIt) {
    auto owner = std::this_thread::get_id();
    std::atomic<bool> handled{false};
    HWND w = CreateHiddenWindow([&](Message& m) {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        handled = true;
        return static_cast<LRESULT>(m.lParam + 1);
    });
    std::atomic<LRESULT> result{0};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        // This call blocks until the owner thread pumps and the procedure returns 41 + 1.
        result = SendMessage(w, WM_USER, 0, 41);
        EXPECT_TRUE(handled.load());
        returned = true;
    });
    // For 50ms nobody pumps, so the sender must still be waiting.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());  // owner has not pumped yet
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    sender.join();
    EXPECT_EQ(result, 42);
    DestroyWindow(w);
}

TEST(WindowMessages, SendersWaitingOnDestroyedWindowAreReleased) {
    HWND w = CreateHiddenWindow([](Message&) { return LRESULT{5}; });
    std::atomic<bool> returned{false};
    LRESULT result = -1;
    std::thread sender([&] {
        result = SendMessage(w, WM_USER);
        returned = true;
    });
    // Let the sender queue its message, then destroy without pumping it.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(returned.load());
    DestroyWindow(w);
    sender.join();
    EXPECT_TRUE(returned);
    // The released sender gets 0, not the 5 its procedure would have returned.
    EXPECT_EQ(result, 0);
}

TEST(WindowMessages, ThreadsSendingToEachOtherDoNotDeadlock) {
    // A worker owns window B and, from B's procedure, sends to A on the main thread
    // while the main thread is blocked sending to B.
    HWND a = CreateHiddenWindow([](Message& m) { return static_cast<LRESULT>(100 + m.wParam); });
    std::atomic<HWND> b{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        HWND mine = CreateHiddenWindow([&](Message& m) {
            // This nested send to A runs while the main thread is itself blocked sending to B. The
            // main thread must serve A's message while it waits, or both threads would block for
            // good: 100 + 5 = 105.
            return m.message == WM_USER ? SendMessage(a, WM_USER, m.wParam) : LRESULT{0};
        });
        b = mine;
        // Pumping in 20ms slices lets the worker notice stop soon after the send returns.
        while (!stop)
            WaitPumpingMessages(20ms);
        DestroyWindow(mine);
    });
    while (b == 0)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(SendMessage(b, WM_USER, 5), 105);
    stop = true;
    worker.join();
    DestroyWindow(a);
}

TEST(WindowMessages, WorkerThreadWindowIsPumpedByItsOwnContext) {
    std::atomic<int> handled{0};
    std::atomic<HWND> w{0};
    std::atomic<bool> main_saw_nothing{true};
    std::thread worker([&] {
        GMainContext* ctx = g_main_context_new();
        // The new context is pushed before the window is created, so the window binds to this
        // context rather than the global default.
        g_main_context_push_thread_default(ctx);
        w = CreateHiddenWindow([&](Message& m) {
            handled += m.message == WM_USER;
            return LRESULT{0};
        });
        while (handled == 0)
            g_main_context_iteration(ctx, TRUE);  // blocks until our message wakes it
        DestroyWindow(w);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    });
    while (w == 0)
        std::this_thread::sleep_for(1ms);
    // Pumping the main thread must not run the worker's window.
    ProcessMessages();
    // This post wakes the worker's blocking iteration, and the worker then destroys its window and
    // leaves.
    PostMessage(w, WM_USER);
    worker.join();
    EXPECT_EQ(handled, 1);
}

TEST(WindowMessages, TimersFireOnlyWhilePumpingAndMergeTicks) {
    int ticks = 0;
    HWND w = CreateHiddenWindow([&](Message& m) {
        if (m.message == WM_TIMER && m.wParam == 3)
            ++ticks;
        return LRESULT{0};
    });
    // A successful SetTimer returns the timer's id; for a destroyed window it returns 0, as
    // checked at the end.
    EXPECT_EQ(SetTimer(w, 3, 60), 3u);
    // About four 60ms intervals pass while nobody pumps.
    std::this_thread::sleep_for(250ms);  // several intervals, nobody pumps
    EXPECT_EQ(ticks, 0);
    ProcessMessages();
    EXPECT_EQ(ticks, 1);  // the missed ticks merged into one
    ProcessMessages();
    EXPECT_EQ(ticks, 1);  // next one only after another interval
    // While the thread pumps, further ticks follow about 60ms apart.
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(KillTimer(w, 3));
    EXPECT_FALSE(KillTimer(w, 3));
    int before = ticks;
    // 80ms is longer than one interval, so a timer that was still running would have ticked by
    // now.
    std::this_thread::sleep_for(80ms);
    ProcessMessages();
    EXPECT_EQ(ticks, before);
    DestroyWindow(w);
    EXPECT_EQ(SetTimer(w, 1, 10), 0u);
}

TEST(WindowMessages, GlibLoopWakesForTimerWithoutPolling) {
    int ticks = 0;
    HWND w = CreateHiddenWindow([&](Message& m) {
        ticks += m.message == WM_TIMER;
        return LRESULT{0};
    });
    SetTimer(w, 1, 20);
    auto start = std::chrono::steady_clock::now();
    // TRUE lets the iteration block, so it returns only when a source is ready. The timer must
    // therefore wake the context itself. The 15ms lower bound gives the 20ms interval some slack.
    while (ticks == 0)
        g_main_context_iteration(g_main_context_default(), TRUE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
    DestroyWindow(w);
}

TEST(WindowMessages, ClientMainLoopServesWindowsAndTimers) {
    // A nullptr context makes the loop run the global default context.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<UINT> seen;
    HWND w = CreateHiddenWindow([&](Message& m) {
        seen.push_back(m.message);
        if (m.message == WM_TIMER) {
            // Killing the timer inside the procedure keeps it to one WM_TIMER before the loop
            // quits.
            KillTimer(m.hwnd, m.wParam);
            g_main_loop_quit(loop);
        }
        return LRESULT{0};
    });
    std::thread worker([&] {
        // Posted first, then the timer is started, so the user message must come before the timer
        // message.
        PostMessage(w, WM_USER + 7);
        SetTimer(w, 9, 15);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 7, WM_TIMER}));
    DestroyWindow(w);
}

TEST(WindowMessages, RegisteredNamesGiveEqualIdsFromC000) {
    UINT a = RegisterWindowMessage("Test_Message_A");
    UINT b = RegisterWindowMessage("Test_Message_B");
    // Registered ids start at kFirstRegisteredMessage and must fit in 16 bits.
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_GE(b, kFirstRegisteredMessage);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("Test_Message_A"), a);
    // Names are matched without regard to case.
    EXPECT_EQ(RegisterWindowMessage("test_message_a"), a);
    // An empty name gets no id and gives 0.
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
    std::vector<UINT> from_threads(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { from_threads[i] = RegisterWindowMessage("Test_Message_C"); });
    for (auto& t : threads)
        t.join();
    for (UINT id : from_threads)
        EXPECT_EQ(id, from_threads[0]);
}

TEST(WindowMessages, QuitStopsWaitEarlyAndStaysUntilTaken) {
    auto start = std::chrono::steady_clock::now();
    HWND w = CreateHiddenWindow([](Message& m) {
        if (m.message == WM_USER)
            PostQuitMessage(3);
        return LRESULT{0};
    });
    PostMessage(w, WM_USER);
    // A wait that ran its course would take a minute.
    EXPECT_FALSE(WaitPumpingMessages(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    int code = 0;
    // The quit stays pending after the wait, carrying the code 3 from PostQuitMessage.
    EXPECT_TRUE(QuitMessagePending(&code));
    EXPECT_EQ(code, 3);
    // ProcessMessages returns false while a quit is pending. TakeQuitMessage removes it, and
    // ProcessMessages returns true again.
    EXPECT_FALSE(ProcessMessages());
    EXPECT_TRUE(TakeQuitMessage());
    EXPECT_FALSE(QuitMessagePending());
    EXPECT_TRUE(ProcessMessages());
    // A quit posted to a window from another thread reaches its owner thread.
    std::thread([&] { PostMessage(w, WM_QUIT, 4); }).join();
    EXPECT_TRUE(TakeQuitMessage(&code));
    EXPECT_EQ(code, 4);
    DestroyWindow(w);
}

TEST(WindowMessages, WaitStopsWhenDoneAndPumpsMeanwhile) {
    int handled = 0;
    HWND w = CreateHiddenWindow([&](Message&) {
        ++handled;
        return LRESULT{0};
    });
    std::thread([&] { PostMessage(w, WM_USER); }).join();
    // The wait returns true as soon as the predicate holds, and it pumps meanwhile so that the
    // predicate can become true.
    EXPECT_TRUE(WaitPumpingMessages(5000ms, [&] { return handled == 1; }));
    auto start = std::chrono::steady_clock::now();
    // With no predicate, the wait runs the full 40ms and still returns true.
    EXPECT_TRUE(WaitPumpingMessages(40ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    DestroyWindow(w);
}

// A library's wait handles its own windows' messages and timers but never runs
// the other sources of the thread's context: those are its client's.
TEST(WindowMessages, AWaitHandlingOwnMessagesRunsNoOtherSource) {
    int handled = 0, ticks = 0, clientRuns = 0;
    HWND w = CreateHiddenWindow([&](Message& m) {
        if (m.message == WM_TIMER)
            ++ticks;
        else
            ++handled;
        return LRESULT{0};
    });
    // A client source on the default context ticks every 1ms and counts its runs in clientRuns.
    const guint client = g_timeout_add(
        1,
        [](gpointer data) {
            ++*static_cast<int*>(data);
            return gboolean(G_SOURCE_CONTINUE);
        },
        &clientRuns);
    std::thread([&] { PostMessage(w, WM_USER); }).join();
    SetTimer(w, 1, 5);
    // With a 5ms timer, two ticks and the posted message must all arrive through the library's own
    // wait.
    EXPECT_TRUE(WaitHandlingOwnMessages(5000ms, [&] { return handled == 1 && ticks >= 2; }));
    EXPECT_TRUE(WaitHandlingOwnMessages(30ms));
    // The client's source never ran, although it was due many times.
    EXPECT_EQ(clientRuns, 0);
    // A client's own pump runs both.
    EXPECT_TRUE(WaitPumpingMessages(5000ms, [&] { return clientRuns > 0; }));
    g_source_remove(client);
    DestroyWindow(w);
}

TEST(WindowMessages, ProcedureMayDestroyItsOwnWindow) {
    HWND w = 0;
    int after = 0;
    // w is assigned before any message is posted, so the procedure reads the real handle through
    // its reference.
    w = CreateHiddenWindow([&](Message& m) {
        if (m.message == WM_USER)
            DestroyWindow(w);
        else if (m.message != WM_DESTROY)
            ++after;
        return LRESULT{0};
    });
    PostMessage(w, WM_USER);
    // Queued before the destroy, this message must be dropped along with the window.
    PostMessage(w, WM_USER + 1);
    ProcessMessages();
    ProcessMessages();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(after, 0);
}

// An object let go from inside a procedure nested in another one (a handler
// that pumps) goes only once the outermost procedure has returned; outside
// every procedure it goes at once.
TEST(ProcedureFrames, DeferredWorkWaitsForTheOutermostProcedure) {
    std::vector<std::string> order;
    HWND w = 0;
    w = CreateHiddenWindow([&](Message& m) {
        if (m.message == WM_USER) {
            order.push_back("outer in");
            // A send to its own window from the owner thread calls the procedure again inside the
            // first call.
            SendMessage(w, WM_USER + 1);  // nested, on the owner thread
            order.push_back("outer out");
        } else if (m.message == WM_USER + 1) {
            // Inside the nested procedure the work is deferred until the outermost procedure
            // returns, so it comes after "outer out".
            CallOutsideProcedures([&] { order.push_back("deferred"); });
            order.push_back("inner out");
        }
        return LRESULT{0};
    });
    ASSERT_NE(w, 0u);
    PostMessage(w, WM_USER);
    ASSERT_TRUE(PumpUntil([&] { return order.size() >= 4; }));
    EXPECT_EQ(order, (std::vector<std::string>{"outer in", "inner out", "outer out", "deferred"}));
    // Once every procedure has returned, the thread no longer counts as inside one.
    EXPECT_FALSE(InsideProcedure());

    bool ranAtOnce = false;
    // Outside every procedure the work runs at once.
    CallOutsideProcedures([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);
    bool ran = false;
    {
        // An entry point that is not a procedure counts the same way.
        ProcedureFrame frame;
        // This task throws, and the next one must still run when the frame ends; the exception
        // must not reach the test.
        CallOutsideProcedures([&] { throw std::runtime_error("reported, not thrown"); });
        CallOutsideProcedures([&] { ran = true; });
        EXPECT_FALSE(ran);
    }
    // The frame's end ran the work it had deferred.
    EXPECT_TRUE(ran);
    DestroyWindow(w);
}

}  // namespace
}  // namespace arv::platform
