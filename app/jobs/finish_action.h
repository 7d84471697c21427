#pragma once
// The end of every job: power the machine off and close, close, or tell the
// user how the job ended. The window's two check actions choose; only a job
// done powers off (after any other end "Shutdown when finished" closes the
// window alone). The power-off itself goes through a helper that tests
// replace.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/text_storage.h"

namespace arv::app {

// How a job ended, as the end box tells it.
enum class EJobOutcome : uint8_t { Done, Cancelled, Failed };

// "Operation complete.", "Operation cancelled." or the failure's two lines,
// in the table's words (English without one).
[[nodiscard]] std::string FinishText(EJobOutcome outcome, const TTextStorage* texts = nullptr);

struct TFinishAction {
    std::function<bool()> shutdownWhenFinished;  // "Shutdown when finished" checked
    std::function<bool()> closeOnTerminate;      // "Close on terminate" checked
    std::function<void()> closeWindow;
    std::function<void(std::string_view)> inform;  // an information box
    std::function<void(std::string_view)> logError;
    // platform::PowerOffComputer unless replaced.
    std::function<bool()> powerOff;
    // The table of the texts told (the end box, the power-off's failure);
    // English without one.
    const TTextStorage* texts = nullptr;
    EJobOutcome outcome = EJobOutcome::Done;

    void Run() const;
};

}  // namespace arv::app
