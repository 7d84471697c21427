#pragma once
// The engines the exports gave out: a handle is used only while it is in
// this list, so a freed or made-up handle is refused instead of followed, and
// only on the thread that made its engine.

#include <memory>

#include "engine/api/kob.h"
#include "engine/headless_engine.h"

namespace arv::engine::api {

// Takes the engine into the list; returns its handle.
KobHandle AddInstance(std::unique_ptr<THeadlessEngine> engine);
// The engine of a handle in the list, or null. A call from another thread
// than the engine's own gets null too, and the engine's log names the call.
THeadlessEngine* FindInstance(KobHandle handle, const char* call);
// Takes the engine out of the list; null as FindInstance answers null.
std::unique_ptr<THeadlessEngine> TakeInstance(KobHandle handle, const char* call);
// An engine its client let go from inside a callback, on the owner thread
// once that call has returned: freed at once, unless its disc is being
// closed; then it is kept until the close has ended on its own timers.
void FreeOnceClosed(std::shared_ptr<THeadlessEngine> engine);

}  // namespace arv::engine::api
