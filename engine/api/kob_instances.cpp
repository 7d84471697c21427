// The engines the exports gave out, so only a live handle is followed.

#include "engine/api/kob_instances.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/format.h"
#include "platform/debug_output.h"

namespace arv::engine::api {
namespace {

struct InstanceList {
    std::mutex mutex;
    std::vector<std::unique_ptr<THeadlessEngine>> engines;

    // The library goes away (process exit or unload) with engines its client
    // did not free: they are freed here so drives and locks are let go.
    ~InstanceList() {
        if (engines.empty())
            return;
        platform::OutputDebugString(
            SafeFormat("Not all the burning engine instances have been free. %d remaining",
                       {int64_t(engines.size())}));
        for (auto& engine : engines) {
            try {
                engine.reset();
            } catch (...) {
                platform::OutputDebugString("A leftover engine could not be freed");
            }
        }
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

THeadlessEngine* FindInstance(KobHandle handle) {
    if (!handle)
        return nullptr;
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    for (const auto& engine : list.engines)
        if (reinterpret_cast<KobHandle>(engine.get()) == handle)
            return engine.get();
    return nullptr;
}

std::unique_ptr<THeadlessEngine> TakeInstance(KobHandle handle) {
    auto& list = Instances();
    std::lock_guard lock(list.mutex);
    auto it = std::find_if(list.engines.begin(), list.engines.end(), [&](const auto& engine) {
        return reinterpret_cast<KobHandle>(engine.get()) == handle;
    });
    if (it == list.engines.end())
        return nullptr;
    auto engine = std::move(*it);
    list.engines.erase(it);
    return engine;
}

}  // namespace arv::engine::api
