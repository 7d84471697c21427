#pragma once
// The engines the exports gave out: a handle is used only while it is in
// this list, so a freed or made-up handle is refused instead of followed, and
// only on the thread that made its engine (in a child of fork(), never: the
// child is told so).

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
// Kob_Free: the engine goes at once, or, called from inside one of the
// engine's own calls (the client's callback), as LetGo lets it go.
void FreeInstance(KobHandle handle, const char* call);
// Nothing reaches the client any more, and the engine goes on the owner
// thread once the call it is in has returned: at once when no job runs, else
// once the job has ended on the engine's own timers (a write stopped, a close
// finished). The engine, or null for a handle FindInstance refuses.
THeadlessEngine* LetGo(KobHandle handle, const char* call);
// This process is a child of fork() made while engines of its parent lived:
// it cannot use the engine.
bool ForkedWithEngines();

}  // namespace arv::engine::api
