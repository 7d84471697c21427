// The engines the exports gave out, so only a live handle is followed, and
// the engines let go while their disc is closed, until it is. The engines of
// a thread go with it: a client thread that returns, or the main thread once
// the client returns from main, finishes their closes first.

#include "engine/api/kob_instances.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/log_consts.h"
#include "platform/debug_output.h"
#include "platform/procedure_frames.h"

namespace arv::engine::api {
namespace {

// Frees an engine as the library or its thread goes; what it throws is only reported.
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

struct InstanceList {
    // An engine's log uses these texts to its last line, and the list may
    // free engines when the process ends: made first, they go after it.
    InstanceList() { (void)GetLogTexts(); }

    std::mutex mutex;
    std::vector<std::unique_ptr<THeadlessEngine>> engines;
    // Let go by their clients; they go once their disc is closed.
    std::vector<std::shared_ptr<THeadlessEngine>> closing;

    // The library goes away with engines of threads that still run (their
    // own thread frees the others as it ends): freed here so that drives and
    // locks are let go.
    ~InstanceList() {
        ReportLeftovers(engines.size());
        for (auto& engine : engines)
            FreeQuietly(engine);
        for (auto& engine : closing)
            FreeQuietly(engine);
    }

    // The engine of a handle; null when none, or when the call comes from
    // another thread than the engine's (said in its log). Under the lock.
    std::vector<std::unique_ptr<THeadlessEngine>>::iterator Find(KobHandle handle,
                                                                 const char* call) {
        auto it = std::find_if(engines.begin(), engines.end(), [&](const auto& engine) {
            return reinterpret_cast<KobHandle>(engine.get()) == handle;
        });
        if (it != engines.end() && !(*it)->OnOwnerThread()) {
            (*it)->RefuseCallFromAnotherThread(call);
            return engines.end();
        }
        return it;
    }
};

InstanceList& Instances() {
    static InstanceList list;
    return list;
}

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
            TakeOwnedByThisThread(list.engines, leftover);
            TakeOwnedByThisThread(list.closing, closing);
        }
        ReportLeftovers(leftover.size());
        for (auto& engine : leftover) {
            engine->DetachClient();
            FreeQuietly(engine);
        }
        for (auto& engine : closing)
            FreeQuietly(engine);
    }
    template <typename Pointer>
    static void TakeOwnedByThisThread(std::vector<Pointer>& from, std::vector<Pointer>& to) {
        const auto mine = std::stable_partition(from.begin(), from.end(),
                                                [](const auto& e) { return !e->OnOwnerThread(); });
        std::move(mine, from.end(), std::back_inserter(to));
        from.erase(mine, from.end());
    }

    bool armed_ = false;
};

thread_local ThreadEngines t_thread_engines;

}  // namespace

KobHandle AddInstance(std::unique_ptr<THeadlessEngine> engine) {
    (void)platform::InsideProcedure();  // the thread's frames are made before its engines' guard
    t_thread_engines.Arm();
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    auto handle = reinterpret_cast<KobHandle>(engine.get());
    list.engines.push_back(std::move(engine));
    return handle;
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

void FreeOnceClosed(std::shared_ptr<THeadlessEngine> engine) {
    THeadlessEngine* closing = engine.get();
    const bool kept = closing->FinishCloseThen([closing] {
        // Called from the engine's own procedure: it goes once that has returned.
        platform::CallOutsideProcedures([closing] {
            std::shared_ptr<THeadlessEngine> last;
            {
                auto& list = Instances();
                std::lock_guard lock(list.mutex);
                const auto it = std::find_if(list.closing.begin(), list.closing.end(),
                                             [&](const auto& e) { return e.get() == closing; });
                if (it == list.closing.end())
                    return;
                last = std::move(*it);
                list.closing.erase(it);
            }
            last.reset();
        });
    });
    if (!kept)
        return;  // freed as this returns
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    list.closing.push_back(std::move(engine));
}

}  // namespace arv::engine::api
