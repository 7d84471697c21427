#pragma once
// The engines the exports gave out: a handle is used only while it is in
// this list, so a freed or made-up handle is refused instead of followed.

#include <memory>

#include "engine/api/kob.h"
#include "engine/headless_engine.h"

namespace arv::engine::api {

// Takes the engine into the list; returns its handle.
KobHandle AddInstance(std::unique_ptr<THeadlessEngine> engine);
// The engine of a handle in the list, or null.
THeadlessEngine* FindInstance(KobHandle handle);
// Takes the engine out of the list; null when the handle is not in it.
std::unique_ptr<THeadlessEngine> TakeInstance(KobHandle handle);

}  // namespace arv::engine::api
