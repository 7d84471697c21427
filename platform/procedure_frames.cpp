// The calling thread's depth in window procedures and library entry points,
// and the work that waits until it has left them all.

#include "platform/procedure_frames.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/debug_output.h"

namespace arv::platform {
namespace {

struct FrameState {
    int depth = 0;
    std::vector<std::function<void()>> deferred;
};

thread_local FrameState t_frames;

void Run(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        OutputDebugString(std::string("Deferred work failed: ") + e.what());
    } catch (...) {
        OutputDebugString("Deferred work failed");
    }
}

}  // namespace

ProcedureFrame::ProcedureFrame() {
    ++t_frames.depth;
}

ProcedureFrame::~ProcedureFrame() {
    if (--t_frames.depth > 0)
        return;
    // Work run here may enter and leave frames of its own and defer more:
    // that comes round in the next pass.
    while (t_frames.depth == 0 && !t_frames.deferred.empty()) {
        auto due = std::exchange(t_frames.deferred, {});
        for (auto& work : due)
            Run(work);
    }
}

bool InsideProcedure() {
    return t_frames.depth > 0;
}

void CallOutsideProcedures(std::function<void()> work) {
    if (!work)
        return;
    if (t_frames.depth == 0) {
        Run(work);
        return;
    }
    t_frames.deferred.push_back(std::move(work));
}

}  // namespace arv::platform
