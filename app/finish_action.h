#pragma once
// The end of every job: power the machine off and close, close, or tell the
// user how the job ended. The window's two check actions choose; the
// power-off itself goes through a helper that tests replace.

#include <cstdint>
#include <functional>
#include <string_view>

namespace arv::app {

// How a job ended, as the end box tells it.
enum class EJobOutcome : uint8_t { Done, Cancelled, Failed };

// "Operation complete.", "Operation cancelled." or the failure's text.
[[nodiscard]] std::string_view FinishText(EJobOutcome outcome);

struct TFinishAction {
    std::function<bool()> shutdownWhenFinished;  // "Shutdown when finished" checked
    std::function<bool()> closeOnTerminate;      // "Close on terminate" checked
    std::function<void()> closeWindow;
    std::function<void(std::string_view)> inform;  // an information box
    std::function<void(std::string_view)> logError;
    // platform::PowerOffComputer unless replaced.
    std::function<bool()> powerOff;
    EJobOutcome outcome = EJobOutcome::Done;

    void Run() const;
};

}  // namespace arv::app
