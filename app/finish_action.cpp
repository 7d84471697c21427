#include "app/finish_action.h"

#include "platform/shell.h"

namespace arv::app {

void TFinishAction::Run() const {
    const auto text = [this](std::string_view english) {
        return texts != nullptr ? texts->Lookup(english) : std::string(english);
    };
    if (shutdownWhenFinished && shutdownWhenFinished()) {
        const bool off = powerOff ? powerOff() : platform::PowerOffComputer();
        if (!off && logError)
            logError(text("The computer could not be powered off"));
        // The window closes either way, as the user asked to be done.
        if (closeWindow)
            closeWindow();
        return;
    }
    if (closeOnTerminate && closeOnTerminate()) {
        if (closeWindow)
            closeWindow();
        return;
    }
    if (inform)
        inform(text("Operation complete."));
}

}  // namespace arv::app
