// The engines the exports gave out, so only a live handle is followed, and
// the engines let go while their disc is closed, until it is.

#include "engine/api/kob_instances.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "core/log_consts.h"
#include "platform/debug_output.h"
#include "platform/procedure_frames.h"

namespace arv::engine::api {
namespace {

struct InstanceList {
    // An engine's log uses these texts to its last line, and the list may
    // free engines when the process ends: made first, they go after it.
    InstanceList() { (void)GetLogTexts(); }

    std::mutex mutex;
    std::vector<std::unique_ptr<THeadlessEngine>> engines;
    // Let go by their clients; they go once their disc is closed.
    std::vector<std::shared_ptr<THeadlessEngine>> closing;

    // The library goes away (process exit or unload) with engines its client
    // did not free, or that still close a disc: they are freed here so drives
    // and locks are let go (a close is waited for as a free waits for it).
    ~InstanceList() {
        if (!engines.empty())
            platform::OutputDebugString(
                SafeFormat("Not all the burning engine instances have been free. %d remaining",
                           {int64_t(engines.size())}));
        auto free = [](auto& engine) {
            try {
                engine.reset();
            } catch (...) {
                platform::OutputDebugString("A leftover engine could not be freed");
            }
        };
        std::for_each(engines.begin(), engines.end(), free);
        std::for_each(closing.begin(), closing.end(), free);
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

}  // namespace

KobHandle AddInstance(std::unique_ptr<THeadlessEngine> engine) {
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
