#pragma once
// Work that must wait until the calling thread has left the library's code:
// an object freed from a callback it is itself making (a client that lets the
// engine go from inside its event handler) may only go once none of its
// frames is left on the stack. Every window procedure call counts as such a
// frame, and so does each ProcedureFrame an entry point holds.

#include <functional>

namespace arv::platform {

// The calling thread is inside a window procedure or a library entry point
// while one of these lives.
class ProcedureFrame {
  public:
    ProcedureFrame();
    // The outermost frame of the thread runs the work deferred meanwhile.
    ~ProcedureFrame();
    ProcedureFrame(const ProcedureFrame&) = delete;
    ProcedureFrame& operator=(const ProcedureFrame&) = delete;
};

// True while the calling thread is inside at least one frame.
bool InsideProcedure();

// Runs work at once when the calling thread is in no frame, else when its
// outermost frame ends. Work that throws is reported on the debugger output.
void CallOutsideProcedures(std::function<void()> work);

}  // namespace arv::platform
