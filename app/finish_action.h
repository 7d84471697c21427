#pragma once
// The end of every job: power the machine off and close, close, or tell the
// user the operation is complete. The window's two check actions choose; the
// power-off itself goes through a helper that tests replace.

#include <functional>
#include <string_view>

#include "core/text_storage.h"

namespace arv::app {

struct TFinishAction {
    std::function<bool()> shutdownWhenFinished;  // "Shutdown when finished" checked
    std::function<bool()> closeOnTerminate;      // "Close on terminate" checked
    std::function<void()> closeWindow;
    std::function<void(std::string_view)> inform;  // an information box
    std::function<void(std::string_view)> logError;
    // platform::PowerOffComputer unless replaced.
    std::function<bool()> powerOff;
    // The table of the texts told ("Operation complete."); English without one.
    const TTextStorage* texts = nullptr;

    void Run() const;
};

}  // namespace arv::app
