// The engines the exports gave out, so only a live handle is followed, and
// the engines let go while their job ends, until it has. The engines of a
// thread go with it: a client thread that returns, or the main thread once
// the client returns from main, finishes their jobs first. The process's end
// has the threads that still run stop their engines themselves, and a child
// of fork() never touches what it inherited.

#include "engine/api/kob_instances.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/log_consts.h"
#include "platform/debug_output.h"
#include "platform/procedure_frames.h"
#include "platform/window_messages.h"

namespace arv::engine::api {
namespace {

using namespace std::chrono_literals;

// How long the process's end waits for a thread that still runs to take its
// engines back (it does at its loop's next iteration, which a job's step in
// progress, a folder's scan, may hold a while; an idle engine's thread that
// pumps answers at once, and one that does not pump holds the exit no more
// than a moment), and then for their jobs to end (a close included, which a
// free waits a minute for).
constexpr auto kOwnerAnswers = 20s;
constexpr auto kIdleOwnerAnswers = 2s;
constexpr auto kJobsEnd = 90s;

// Frees an engine as its thread goes; what it throws is only reported.
template <typename Pointer>
void FreeQuietly(Pointer& engine) noexcept {
    try {
        engine.reset();
    } catch (...) {
        platform::OutputDebugString("A leftover engine could not be freed");
    }
}

void ReportLeftovers(size_t count) {
    if (count > 0)
        platform::OutputDebugString(SafeFormat(
            "Not all the burning engine instances have been free. %d remaining", {int64_t(count)}));
}

KobHandle HandleOf(const THeadlessEngine* engine) {
    return reinterpret_cast<KobHandle>(const_cast<THeadlessEngine*>(engine));
}

struct InstanceList {
    // An engine's log uses these texts to its last line: made first, they go
    // after the process's end has let every engine go.
    InstanceList() { (void)GetLogTexts(); }

    std::mutex mutex;
    std::vector<std::unique_ptr<THeadlessEngine>> engines;
    // Let go by their clients; they go once their job has ended.
    std::vector<std::shared_ptr<THeadlessEngine>> closing;
    // A child of fork() holds copies of its parent's engines, whose threads
    // it does not have: they are never used, freed or reached again.
    std::vector<std::unique_ptr<THeadlessEngine>> inherited;
    std::vector<std::shared_ptr<THeadlessEngine>> inheritedClosing;
    bool inheritedReported = false;
    // Left the list and being freed, with the thread that frees them, for the
    // process's end to wait for (never followed: they may be gone already).
    struct Freeing {
        const THeadlessEngine* engine;
        std::thread::id thread;
    };
    std::vector<Freeing> freeing;
    // Being freed by a thread of the parent when the child's copy was made:
    // no thread of the child frees them.
    std::vector<Freeing> inheritedFreeing;

    // The engine of a handle; null when none, or when the call comes from
    // another thread than the engine's (said in its log). Under the lock.
    std::vector<std::unique_ptr<THeadlessEngine>>::iterator Find(KobHandle handle,
                                                                 const char* call) {
        auto it = std::find_if(engines.begin(), engines.end(), [&](const auto& engine) {
            return HandleOf(engine.get()) == handle;
        });
        if (it != engines.end() && !(*it)->OnOwnerThread()) {
            (*it)->RefuseCallFromAnotherThread(call);
            return engines.end();
        }
        if (it == engines.end())
            ReportInherited(handle, call);
        return it;
    }

    // A child calling on an engine of its parent hears why it is refused
    // (once: it cannot make one of its own either).
    void ReportInherited(KobHandle handle, const char* call) {
        auto made = [&](const auto& engine) { return HandleOf(engine.get()) == handle; };
        if (inheritedReported ||
            (std::none_of(inherited.begin(), inherited.end(), made) &&
             std::none_of(inheritedClosing.begin(), inheritedClosing.end(), made)))
            return;
        inheritedReported = true;
        platform::OutputErrorString(
            std::string(call) +
            ": this engine was made before fork() by the parent process; a child of fork() cannot "
            "use the engine, and the call is refused (the child may end, or exec a program)");
    }

    bool ForkedWithEngines() const {
        return !inherited.empty() || !inheritedClosing.empty() || !inheritedFreeing.empty();
    }

    // Takes an engine of the list to be freed by the caller (FreeTaken); it
    // counts as listed until it is freed. Under the lock.
    template <typename Pointer>
    Pointer TakeToFree(std::vector<Pointer>& from, typename std::vector<Pointer>::iterator it) {
        Pointer engine = std::move(*it);
        from.erase(it);
        freeing.push_back({engine.get(), std::this_thread::get_id()});
        return engine;
    }

    // True until an engine of the list (either kind) has been freed. Under the lock.
    bool Holds(const THeadlessEngine* engine) const {
        auto same = [&](const auto& e) { return e.get() == engine; };
        return std::any_of(engines.begin(), engines.end(), same) ||
               std::any_of(closing.begin(), closing.end(), same) ||
               std::any_of(freeing.begin(), freeing.end(),
                           [&](const Freeing& f) { return f.engine == engine; });
    }
};

void PrepareFork();
void ParentAfterFork();
void ChildAfterFork();

InstanceList& Instances() {
    // Never destroyed: threads that still run when the process exits (and a
    // thread that ends beside the exit) reach it to their end.
    static InstanceList* const list = [] {
        auto* made = new InstanceList;
        (void)pthread_atfork(&PrepareFork, &ParentAfterFork, &ChildAfterFork);
        return made;
    }();
    return *list;
}

// ---- fork() ----

// The list is not in the middle of a change when the child's copy is made.
void PrepareFork() {
    Instances().mutex.lock();
}

void ParentAfterFork() {
    Instances().mutex.unlock();
}

// The child's only thread: the engines it copied, those being freed
// included, belong to threads it does not have (their condition variables,
// their joins), so they are set aside whole, and nothing of their windows is
// handled in the child; the child's end waits for none of them.
void ChildAfterFork() {
    auto& list = Instances();
    std::move(list.engines.begin(), list.engines.end(), std::back_inserter(list.inherited));
    std::move(list.closing.begin(), list.closing.end(), std::back_inserter(list.inheritedClosing));
    list.inheritedFreeing.insert(list.inheritedFreeing.end(), list.freeing.begin(),
                                 list.freeing.end());
    list.engines.clear();
    list.closing.clear();
    list.freeing.clear();
    if (list.ForkedWithEngines())
        platform::AbandonExistingWindows();
    list.mutex.unlock();
}

// Frees an engine taken with TakeToFree, and then lets it leave the list.
template <typename Pointer>
void FreeTaken(Pointer& engine) {
    const THeadlessEngine* freed = engine.get();
    FreeQuietly(engine);
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.freeing, [&](const auto& f) { return f.engine == freed; });
}

// The engine of the list goes once its job has ended (on the engine's own
// timers; at once when none runs), after the call of the engine's that the
// owner thread is in has returned. It stays listed, among the closing ones.
void FreeOnceEnded(THeadlessEngine* ending) {
    auto drop = [ending] {
        std::shared_ptr<THeadlessEngine> last;
        {
            auto& list = Instances();
            std::lock_guard lock(list.mutex);
            const auto it = std::find_if(list.closing.begin(), list.closing.end(),
                                         [&](const auto& e) { return e.get() == ending; });
            if (it == list.closing.end())
                return;
            last = list.TakeToFree(list.closing, it);
        }
        FreeTaken(last);
    };
    platform::CallOutsideProcedures([ending, drop] {
        if (!ending->FinishJobThen([drop] { platform::CallOutsideProcedures(drop); }))
            drop();
    });
}

// ---- the process's end ----

// Which of `asked` are still listed: in the list of engines not yet let go
// (takenBackOnly), or in either list. Under the lock.
std::vector<const THeadlessEngine*> StillListed(const InstanceList& list,
                                                const std::vector<const THeadlessEngine*>& asked,
                                                bool takenBackOnly) {
    std::vector<const THeadlessEngine*> left;
    std::copy_if(asked.begin(), asked.end(), std::back_inserter(left), [&](const auto* engine) {
        if (!takenBackOnly)
            return list.Holds(engine);
        return std::any_of(list.engines.begin(), list.engines.end(),
                           [&](const auto& e) { return e.get() == engine; });
    });
    return left;
}

// Waits until none of `asked` is listed (with takenBackOnly: in the list of
// engines not yet let go) or the time is up; the ones still there then.
std::vector<const THeadlessEngine*> WaitUntilUnlisted(std::vector<const THeadlessEngine*> asked,
                                                      bool takenBackOnly,
                                                      std::chrono::seconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    auto& list = Instances();
    for (;;) {
        {
            std::lock_guard lock(list.mutex);
            asked = StillListed(list, asked, takenBackOnly);
        }
        if (asked.empty() || std::chrono::steady_clock::now() > giveUp)
            return asked;
        std::this_thread::sleep_for(20ms);
    }
}

// Run by exit() (after the exiting thread's own engines went with its
// thread-local objects), before the library's other objects go: an engine
// whose thread still runs is never freed here, under that thread. Its thread
// is asked to let it go itself, which stops its job (or finishes the close
// it is in) on that thread's own loop; the exit waits for that, a while. An
// engine whose thread does not answer is left to it.
class ProcessEnd {
  public:
    ~ProcessEnd() {
        std::vector<const THeadlessEngine*> asked;
        std::vector<const THeadlessEngine*> idle;
        {
            auto& list = Instances();
            std::lock_guard lock(list.mutex);
            for (const auto& engine : list.engines) {
                if (engine->OnOwnerThread())
                    continue;
                engine->AskOwnerToLetGo();
                (engine->HoldsJob() ? asked : idle).push_back(engine.get());
            }
            for (const auto& engine : list.closing)
                if (!engine->OnOwnerThread())
                    asked.push_back(engine.get());
            // Being freed by a thread that still runs (a free waiting for a close).
            for (const auto& f : list.freeing)
                if (f.thread != std::this_thread::get_id())
                    asked.push_back(f.engine);
        }
        if (asked.empty() && idle.empty())
            return;
        ReportLeftovers(asked.size() + idle.size());
        auto unanswered = WaitUntilUnlisted(asked, true, kOwnerAnswers);
        const auto idleUnanswered = WaitUntilUnlisted(idle, true, kIdleOwnerAnswers);
        std::erase_if(idle, [&](const auto* engine) {
            return std::find(idleUnanswered.begin(), idleUnanswered.end(), engine) !=
                   idleUnanswered.end();
        });
        std::erase_if(asked, [&](const auto* engine) {
            return std::find(unanswered.begin(), unanswered.end(), engine) != unanswered.end();
        });
        asked.insert(asked.end(), idle.begin(), idle.end());
        unanswered.insert(unanswered.end(), idleUnanswered.begin(), idleUnanswered.end());
        const auto unended = WaitUntilUnlisted(asked, false, kJobsEnd);
        if (!unanswered.empty() || !unended.empty())
            platform::OutputDebugString(SafeFormat(
                "The process ends while engines of threads that still run have not ended (%d not "
                "taken back by their thread, %d whose job goes on); they are left to their threads",
                {int64_t(unanswered.size()), int64_t(unended.size())}));
    }
};

// The engines of the thread it lives on, as that thread ends: when a client
// returns from main, the main thread's objects of this kind go before the
// library's statics, while the thread's window messages and the engine's
// timers still work. An engine whose disc is being closed closes it then (on
// its own timers, up to the free's cap), so the process ends once the disc
// is closed; one the client never freed is freed without reaching the
// client, whose data may be gone.
class ThreadEngines {
  public:
    // Made on the thread's first engine, after the thread's message queue
    // and procedure frames (so it goes before them).
    void Arm() { armed_ = true; }
    ~ThreadEngines() {
        if (armed_)
            FreeThisThreadsEngines();
    }

  private:
    static void FreeThisThreadsEngines() {
        std::vector<std::unique_ptr<THeadlessEngine>> leftover;
        std::vector<std::shared_ptr<THeadlessEngine>> closing;
        {
            auto& list = Instances();
            std::lock_guard lock(list.mutex);
            TakeOwnedByThisThread(list, list.engines, leftover);
            TakeOwnedByThisThread(list, list.closing, closing);
        }
        ReportLeftovers(leftover.size());
        for (auto& engine : leftover) {
            engine->DetachClient();
            FreeTaken(engine);
        }
        for (auto& engine : closing)
            FreeTaken(engine);
    }
    template <typename Pointer>
    static void TakeOwnedByThisThread(InstanceList& list, std::vector<Pointer>& from,
                                      std::vector<Pointer>& to) {
        for (size_t i = 0; i < from.size();) {
            if (from[i]->OnOwnerThread())
                to.push_back(list.TakeToFree(from, from.begin() + ptrdiff_t(i)));
            else
                ++i;
        }
    }

    bool armed_ = false;
};

thread_local ThreadEngines t_thread_engines;

// The process ends while the engine's thread still runs (on that thread,
// from its loop): the engine leaves the list and goes as a client's free from
// its callback goes, its job ended on its own timers first.
void LetGoAtTheProcessEnd(KobHandle handle) {
    if (THeadlessEngine* engine = LetGo(handle, "the process's end"))
        engine->LogProcessEnd();
}

}  // namespace

KobHandle AddInstance(std::unique_ptr<THeadlessEngine> engine) {
    (void)platform::InsideProcedure();  // the thread's frames are made before its engines' guard
    t_thread_engines.Arm();
    auto& list = Instances();
    // Made after the list, so that exit() runs it first; it outlives every
    // engine of a thread that ends before the process.
    static ProcessEnd processEnd;
    auto handle = HandleOf(engine.get());
    engine->SetOnLetGo([handle] { LetGoAtTheProcessEnd(handle); });
    std::lock_guard lock(list.mutex);
    list.engines.push_back(std::move(engine));
    return handle;
}

bool ForkedWithEngines() {
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    return list.ForkedWithEngines();
}

THeadlessEngine* FindInstance(KobHandle handle, const char* call) {
    if (!handle)
        return nullptr;
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    const auto it = list.Find(handle, call);
    return it == list.engines.end() ? nullptr : it->get();
}

std::unique_ptr<THeadlessEngine> TakeInstance(KobHandle handle, const char* call) {
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    const auto it = list.Find(handle, call);
    if (it == list.engines.end())
        return nullptr;
    auto engine = std::move(*it);
    list.engines.erase(it);
    return engine;
}

void FreeInstance(KobHandle handle, const char* call) {
    if (!platform::InsideProcedure()) {
        std::unique_ptr<THeadlessEngine> taken;
        {
            auto& list = Instances();
            std::lock_guard lock(list.mutex);
            const auto it = list.Find(handle, call);
            if (it == list.engines.end())
                return;
            taken = list.TakeToFree(list.engines, it);
        }
        FreeTaken(taken);  // what the engine still reports comes before the return
        return;
    }
    // Freed from inside one of the engine's own calls (the client's
    // callback): nothing reaches the client from now on, and the engine goes
    // once that call has unwound and its job has ended on its own timers,
    // not in the client's loop (a close it is in goes on).
    (void)LetGo(handle, call);
}

THeadlessEngine* LetGo(KobHandle handle, const char* call) {
    THeadlessEngine* engine = nullptr;
    {
        auto& list = Instances();
        std::lock_guard lock(list.mutex);
        const auto it = list.Find(handle, call);
        if (it == list.engines.end())
            return nullptr;
        list.closing.push_back(std::move(*it));
        list.engines.erase(it);
        engine = list.closing.back().get();
    }
    engine->DetachClient();
    FreeOnceEnded(engine);
    return engine;
}

}  // namespace arv::engine::api
