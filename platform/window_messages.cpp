// Window messages on GLib main contexts: windows, queues, timers and message ids.

#include "platform/window_messages.h"

#include <glib.h>
#include <strings.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/procedure_frames.h"

namespace arv::platform {

namespace {

using Clock = std::chrono::steady_clock;

class ThreadQueue;

// The answer a blocked sender waits for; guarded by the waiter's queue mutex.
struct Reply {
    // The sender's own queue: its mutex guards done and result, and its condition variable wakes
    // the sender.
    std::shared_ptr<ThreadQueue> waiter;
    bool done = false;
    LRESULT result = 0;
};

struct QueuedMessage {
    Message msg;
    // Null for posted messages and timer ticks, so Deliver completes nothing for them.
    std::shared_ptr<Reply> reply;  // set for sent messages
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    Clock::duration interval;
    // Moved forward from the dispatch time, not from the old due time, so missed intervals never
    // pile up.
    Clock::time_point due;
    // Unique for each SetTimer call. It tells DispatchPending whether the timer was killed or
    // restarted after its tick was picked.
    uint64_t generation;
};

struct Window {
    HWND handle = 0;
    std::shared_ptr<ThreadQueue> queue;
    WindowProc proc;
    // Enqueue reads this under the same mutex that Drop uses to clear it, so no message is queued
    // after Drop has run.
    bool alive = true;  // guarded by the queue mutex
    // The exchange lets only the first DestroyWindow call for a window proceed.
    std::atomic<bool> destroying{false};
};

void CompleteReply(const std::shared_ptr<Reply>& reply, LRESULT result);

// GSource must be the first member so the pointers GLib hands back can be cast. GLib allocates the
// struct as raw memory, so the weak_ptr lives on the heap and is deleted in SourceFinalize. Being
// weak, it does not keep the queue alive.
struct QueueSource {
    GSource base;
    std::weak_ptr<ThreadQueue>* queue;
};

// One per thread that owns windows: its messages, timers and quit request, and
// the GLib source that hands them to the window procedures when the thread's
// context is iterated.
class ThreadQueue : public std::enable_shared_from_this<ThreadQueue> {
  public:
    // Takes a context reference that the destructor releases; the constructing thread becomes the
    // owner.
    explicit ThreadQueue(GMainContext* context)
        : owner_(std::this_thread::get_id()), context_(g_main_context_ref(context)) {}
    ~ThreadQueue();
    // Needs shared_from_this, so it may run only after a shared_ptr owns the queue.
    void Attach();

    bool IsOwner() const { return std::this_thread::get_id() == owner_; }
    GMainContext* Context() const { return context_; }

    // False when the window is gone; the message is then destroyed by the caller.
    bool Enqueue(Window& window, QueuedMessage& item, bool sent);
    // Marks the window dead (no message lands after this) and takes its messages.
    void Drop(Window& window, std::deque<QueuedMessage>& dropped);

    bool SetTimer(HWND hwnd, UINT_PTR id, Clock::duration interval);
    bool KillTimer(HWND hwnd, UINT_PTR id);

    void RequestQuit(int code);
    bool QuitPending(int* code, bool take);

    // Ready for dispatch now; otherwise *timeout_ms (when given) is the wait
    // until the next timer, or -1.
    bool Ready(gint* timeout_ms);
    void DispatchPending();
    void DispatchSent();

    // Blocks the calling (owner) thread until reply is done, handling messages
    // sent to this thread meanwhile.
    LRESULT WaitForReply(const std::shared_ptr<Reply>& reply);
    void Complete(Reply& reply, LRESULT result);

  private:
    // Wakes a blocked iteration of the context so that prepare runs again and sees the new work.
    void Wake() { g_main_context_wakeup(context_); }
    bool PopSent(QueuedMessage& out);
    void Deliver(QueuedMessage& item);

    std::thread::id owner_;
    GMainContext* context_;
    GSource* source_ = nullptr;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedMessage> sent_;
    std::deque<QueuedMessage> posted_;
    std::vector<Timer> timers_;
    uint64_t timer_generation_ = 0;
    bool quit_ = false;
    int quit_code_ = 0;
};

// ---- window registry -------------------------------------------------------

std::mutex g_windows_mutex;
// FindWindow returns a copy of the shared_ptr, so a window erased by another thread stays valid
// for the caller.
std::unordered_map<HWND, std::shared_ptr<Window>> g_windows;
// Starts at 1 so 0 never names a window, and only grows under g_windows_mutex.
HWND g_next_handle = 1;
// Windows below this handle are abandoned (a fork() child's copies).
std::atomic<HWND> g_abandoned_below{0};

// Handles only grow, so every window made before AbandonExistingWindows is below the mark. With
// handles 1 to 5 in use, the mark becomes 6 and window 6 is served.
bool Abandoned(HWND hwnd) {
    return hwnd < g_abandoned_below.load(std::memory_order_relaxed);
}

std::shared_ptr<Window> FindWindow(HWND hwnd) {
    std::lock_guard lock(g_windows_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

// ---- GLib source -----------------------------------------------------------

gboolean SourcePrepare(GSource* source, gint* timeout) {
    // Once the queue is gone, the source never becomes ready and sets no timeout.
    auto queue = reinterpret_cast<QueueSource*>(source)->queue->lock();
    if (!queue) {
        *timeout = -1;
        return FALSE;
    }
    return queue->Ready(timeout);
}

gboolean SourceCheck(GSource* source) {
    auto queue = reinterpret_cast<QueueSource*>(source)->queue->lock();
    return queue && queue->Ready(nullptr);
}

gboolean SourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto queue = reinterpret_cast<QueueSource*>(source)->queue->lock();
    if (queue)
        queue->DispatchPending();
    return G_SOURCE_CONTINUE;
}

// GLib calls this when the source's last reference is dropped.
void SourceFinalize(GSource* source) {
    auto* s = reinterpret_cast<QueueSource*>(source);
    delete s->queue;
    s->queue = nullptr;
}

GSourceFuncs g_source_funcs = {SourcePrepare,  SourceCheck, SourceDispatch,
                               SourceFinalize, nullptr,     nullptr};

// ---- ThreadQueue -----------------------------------------------------------

void ThreadQueue::Attach() {
    source_ = g_source_new(&g_source_funcs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source_)->queue =
        new std::weak_ptr<ThreadQueue>(shared_from_this());
    g_source_set_name(source_, "arv window messages");
    // A procedure that waits while pumping (a nested iteration) still gets messages.
    g_source_set_can_recurse(source_, TRUE);
    // The context takes its own reference; source_ keeps another until the destructor.
    g_source_attach(source_, context_);
}

ThreadQueue::~ThreadQueue() {
    // Senders still blocked on messages queued here are released with 0.
    for (auto* list : {&sent_, &posted_})
        for (auto& item : *list)
            if (item.reply)
                CompleteReply(item.reply, 0);
    if (source_) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    g_main_context_unref(context_);
}

bool ThreadQueue::Enqueue(Window& window, QueuedMessage& item, bool sent) {
    {
        std::lock_guard lock(mutex_);
        if (!window.alive)
            return false;
        (sent ? sent_ : posted_).push_back(std::move(item));
    }
    // Only sent messages wake the condition variable, because the owner may be blocked in
    // WaitForReply and must serve them there. Posted messages wait for the context, which Wake
    // reaches.
    if (sent)
        changed_.notify_all();
    Wake();
    return true;
}

void ThreadQueue::Drop(Window& window, std::deque<QueuedMessage>& dropped) {
    std::lock_guard lock(mutex_);
    window.alive = false;
    HWND hwnd = window.handle;
    for (auto* list : {&sent_, &posted_}) {
        // stable_partition keeps the order of other windows' messages. The caller completes the
        // taken replies and frees their payloads outside this lock.
        auto keep = std::stable_partition(list->begin(), list->end(),
                                          [hwnd](const auto& m) { return m.msg.hwnd != hwnd; });
        std::move(keep, list->end(), std::back_inserter(dropped));
        list->erase(keep, list->end());
    }
    std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

bool ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, Clock::duration interval) {
    {
        std::lock_guard lock(mutex_);
        // Removing the old entry first makes a restart replace it, and the new generation causes a
        // tick already picked for the old entry to be skipped.
        std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        timers_.push_back({hwnd, id, interval, Clock::now() + interval, ++timer_generation_});
    }
    Wake();
    return true;
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(mutex_);
    return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

void ThreadQueue::RequestQuit(int code) {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        quit_code_ = code;
    }
    Wake();
}

bool ThreadQueue::QuitPending(int* code, bool take) {
    std::lock_guard lock(mutex_);
    bool pending = quit_;
    // The code is written only when a request is pending, and only take clears the request.
    if (pending && code)
        *code = quit_code_;
    if (take)
        quit_ = false;
    return pending;
}

bool ThreadQueue::Ready(gint* timeout_ms) {
    std::lock_guard lock(mutex_);
    // Timers of abandoned windows are pruned here, so they never make the source ready.
    std::erase_if(timers_, [](const Timer& t) { return Abandoned(t.hwnd); });
    if (!sent_.empty() || !posted_.empty()) {
        if (timeout_ms)
            *timeout_ms = 0;
        return true;
    }
    if (timers_.empty()) {
        if (timeout_ms)
            *timeout_ms = -1;
        return false;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
                    return a.due < b.due;
                })->due;
    auto now = Clock::now();
    if (next <= now) {
        if (timeout_ms)
            *timeout_ms = 0;
        return true;
    }
    if (timeout_ms) {
        // The wait is rounded up, so a timer due in 2.3 ms gives 3 and the loop does not wake
        // early and spin. It is capped to the range of gint.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        *timeout_ms = static_cast<gint>(std::min<int64_t>(ms, G_MAXINT));
    }
    return false;
}

bool ThreadQueue::PopSent(QueuedMessage& out) {
    std::lock_guard lock(mutex_);
    if (sent_.empty())
        return false;
    out = std::move(sent_.front());
    sent_.pop_front();
    return true;
}

void ThreadQueue::Deliver(QueuedMessage& item) {
    LRESULT result = 0;
    // The procedure runs only when the window still exists and belongs to this queue. The reply is
    // completed anyway, with 0 otherwise, so a sender never stays blocked.
    auto window = Abandoned(item.msg.hwnd) ? nullptr : FindWindow(item.msg.hwnd);
    if (window && window->queue.get() == this) {
        ProcedureFrame frame;
        result = window->proc(item.msg);
    }
    if (item.reply)
        CompleteReply(item.reply, result);
}

void ThreadQueue::DispatchSent() {
    QueuedMessage item;
    while (PopSent(item)) {
        Deliver(item);
        // Resetting the item frees the payload before the next message is handled.
        item = {};  // frees the payload before the next one
    }
}

void ThreadQueue::DispatchPending() {
    // Only what was posted before we started: a procedure that posts to itself
    // does not keep this loop going forever.
    size_t budget;
    {
        std::lock_guard lock(mutex_);
        // For example, with 3 messages posted at the start, a procedure that posts 2 more only
        // sees those 2 handled in the next round.
        budget = posted_.size();
    }
    for (;;) {
        // Sent messages are drained before each posted one, so they jump ahead of the posted
        // queue.
        DispatchSent();
        QueuedMessage item;
        {
            std::lock_guard lock(mutex_);
            if (budget == 0 || posted_.empty())
                break;
            item = std::move(posted_.front());
            posted_.pop_front();
            --budget;
        }
        Deliver(item);
    }

    // Each due timer fires once, however many intervals passed since.
    std::vector<std::pair<Timer, uint64_t>> due;
    {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        // Ticks are picked and rescheduled under the lock before any procedure runs. With an
        // interval of 10 ms, a last due time of 0 and a dispatch at 35, there is one tick and the
        // next is due at 45.
        for (auto& t : timers_) {
            if (t.due <= now) {
                due.emplace_back(t, t.generation);
                t.due = now + t.interval;
            }
        }
    }
    for (auto& [t, generation] : due) {
        {
            // Killed or restarted by an earlier procedure of this round.
            std::lock_guard lock(mutex_);
            if (std::none_of(timers_.begin(), timers_.end(),
                             [&](const Timer& x) { return x.generation == generation; }))
                continue;
        }
        QueuedMessage tick;
        tick.msg.hwnd = t.hwnd;
        tick.msg.message = WM_TIMER;
        tick.msg.wParam = t.id;
        Deliver(tick);
    }
}

// Runs on the waiter's queue. Setting done under its mutex pairs with the predicate in
// WaitForReply, so the wakeup cannot be lost.
void ThreadQueue::Complete(Reply& reply, LRESULT result) {
    {
        std::lock_guard lock(mutex_);
        reply.done = true;
        reply.result = result;
    }
    changed_.notify_all();
}

LRESULT ThreadQueue::WaitForReply(const std::shared_ptr<Reply>& reply) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes either for the reply or for a message sent to this thread. The lock is dropped
        // while those are handled, because their procedures may send in turn.
        changed_.wait(lock, [&] { return reply->done || !sent_.empty(); });
        if (reply->done)
            return reply->result;
        lock.unlock();
        DispatchSent();
        lock.lock();
    }
}

void CompleteReply(const std::shared_ptr<Reply>& reply, LRESULT result) {
    reply->waiter->Complete(*reply, result);
}

// ---- the calling thread's queue --------------------------------------------

bool IsMainThread() {
    // On Linux, the main thread's thread id equals the process id.
    return gettid() == getpid();
}

struct ThreadState {
    std::shared_ptr<ThreadQueue> queue;
    GMainContext* pushed = nullptr;

    ~ThreadState() {
        // This thread's queue reference is dropped before its private context is popped and
        // released.
        queue.reset();
        if (pushed) {
            g_main_context_pop_thread_default(pushed);
            g_main_context_unref(pushed);
        }
    }
};

thread_local ThreadState t_state;

// The queue is created lazily on a thread's first use, together with its context and GLib source.
std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!t_state.queue) {
        GMainContext* context = g_main_context_get_thread_default();
        if (!context && IsMainThread()) {
            context = g_main_context_default();
        } else if (!context) {
            // The global default context belongs to the main thread; a worker
            // gets its own so that its windows are served on it.
            t_state.pushed = g_main_context_new();
            g_main_context_push_thread_default(t_state.pushed);
            context = t_state.pushed;
        }
        t_state.queue = std::make_shared<ThreadQueue>(context);
        t_state.queue->Attach();
    }
    return t_state.queue;
}

// ---- registered messages ---------------------------------------------------

struct Caseless {
    // strcasecmp orders names without regard to case, so names that differ only in case share one
    // entry.
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

}  // namespace

HWND CreateHiddenWindow(WindowProc proc) {
    if (!proc)
        return 0;
    auto window = std::make_shared<Window>();
    // Creating a window sets up the calling thread's queue if it has none yet.
    window->queue = CurrentQueue();
    window->proc = std::move(proc);
    std::lock_guard lock(g_windows_mutex);
    window->handle = g_next_handle++;
    g_windows.emplace(window->handle, window);
    return window->handle;
}

bool DestroyWindow(HWND hwnd) {
    auto window = FindWindow(hwnd);
    if (!window || window->destroying.exchange(true))
        return false;
    // WM_DESTROY reaches the procedure only when the owner thread destroys the window; from any
    // other thread, no WM_DESTROY is delivered.
    if (window->queue->IsOwner()) {
        Message msg;
        msg.hwnd = hwnd;
        msg.message = WM_DESTROY;
        ProcedureFrame frame;
        window->proc(msg);
    }
    {
        std::lock_guard lock(g_windows_mutex);
        // Leaving the registry first stops new lookups. Drop then makes a Post that already found
        // the window fail in Enqueue.
        g_windows.erase(hwnd);
    }
    std::deque<QueuedMessage> dropped;
    window->queue->Drop(*window, dropped);
    for (auto& item : dropped)
        if (item.reply)
            CompleteReply(item.reply, 0);
    return true;  // `dropped` frees the payloads here
}

bool IsWindow(HWND hwnd) {
    return FindWindow(hwnd) != nullptr;
}

bool IsOwnerThread(HWND hwnd) {
    auto window = FindWindow(hwnd);
    return window && window->queue->IsOwner();
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadPtr payload) {
    auto window = FindWindow(hwnd);
    if (!window)
        return false;
    // WM_QUIT is never queued: it sets the owner thread's quit request, and its payload is freed
    // on return.
    if (msg == WM_QUIT) {
        window->queue->RequestQuit(static_cast<int>(wParam));
        return true;
    }
    QueuedMessage item;
    item.msg = {hwnd, msg, wParam, lParam, std::move(payload)};
    // When Enqueue fails, the item and its payload are destroyed as this function returns.
    return window->queue->Enqueue(*window, item, false);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadPtr payload) {
    auto window = FindWindow(hwnd);
    if (!window)
        return 0;
    Message message{hwnd, msg, wParam, lParam, std::move(payload)};
    if (window->queue->IsOwner()) {
        ProcedureFrame frame;
        return window->proc(message);
    }
    // The caller's queue is the waiter and is created if this thread has none, so it can handle
    // sends aimed at it while it blocks.
    auto self = CurrentQueue();
    auto reply = std::make_shared<Reply>();
    reply->waiter = self;
    QueuedMessage item{std::move(message), reply};
    if (!window->queue->Enqueue(*window, item, true))
        return 0;
    return self->WaitForReply(reply);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    auto window = FindWindow(hwnd);
    if (!window)
        return 0;
    // A zero interval would fire on every iteration; keep the smallest sane one.
    auto interval = std::chrono::milliseconds(std::max<UINT>(elapseMs, 1));
    window->queue->SetTimer(hwnd, id, interval);
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
    auto window = FindWindow(hwnd);
    return window && window->queue->KillTimer(hwnd, id);
}

void AbandonExistingWindows() {
    // The child's only thread: no other one changes the handles meanwhile.
    g_abandoned_below = g_next_handle;
}

UINT RegisterWindowMessage(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, UINT, Caseless> ids;
    if (name.empty())
        return 0;
    std::lock_guard lock(mutex);
    auto [it, added] = ids.try_emplace(std::string(name), 0);
    if (added) {
        // The id comes from the map's size. The first name gets 0xC000, and the 16385th would get
        // 0x10000, so it is removed and 0 is returned.
        UINT next = kFirstRegisteredMessage + static_cast<UINT>(ids.size() - 1);
        if (next > 0xFFFF) {
            ids.erase(it);
            return 0;
        }
        it->second = next;
    }
    return it->second;
}

void PostQuitMessage(int exitCode) {
    CurrentQueue()->RequestQuit(exitCode);
}

bool QuitMessagePending(int* exitCode) {
    return CurrentQueue()->QuitPending(exitCode, false);
}

bool TakeQuitMessage(int* exitCode) {
    return CurrentQueue()->QuitPending(exitCode, true);
}

bool ProcessMessages() {
    auto queue = CurrentQueue();
    // Our own messages directly: this works even while another loop owns the
    // context (g_main_context_iteration then does nothing).
    queue->DispatchPending();
    // Each iteration runs without blocking. The loop stops when nothing was dispatched, or after
    // 64 iterations, so sources that are always ready cannot hold the call.
    for (int i = 0; i < 64 && g_main_context_iteration(queue->Context(), FALSE); ++i) {
    }
    return !queue->QuitPending(nullptr, false);
}

bool ProcessOwnMessages() {
    auto queue = CurrentQueue();
    queue->DispatchPending();
    return !queue->QuitPending(nullptr, false);
}

namespace {

// The pump runs before done is checked, so done sees the effect of handled messages. Each sleep is
// capped to the time left: a total of 25 ms with a step of 10 ms pumps at about 0, 10, 20 and 25
// ms. Reaching the deadline returns true.
bool WaitWhilePumping(bool (*pump)(), std::chrono::milliseconds total,
                      const std::function<bool()>& done, std::chrono::milliseconds step) {
    auto deadline = Clock::now() + total;
    if (step <= std::chrono::milliseconds::zero())
        step = std::chrono::milliseconds(1);
    for (;;) {
        if (!pump())
            return false;
        if (done && done())
            return true;
        auto now = Clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    }
}

}  // namespace

bool WaitPumpingMessages(std::chrono::milliseconds total, const std::function<bool()>& done,
                         std::chrono::milliseconds step) {
    return WaitWhilePumping(&ProcessMessages, total, done, step);
}

bool WaitHandlingOwnMessages(std::chrono::milliseconds total, const std::function<bool()>& done,
                             std::chrono::milliseconds step) {
    return WaitWhilePumping(&ProcessOwnMessages, total, done, step);
}

}  // namespace arv::platform
