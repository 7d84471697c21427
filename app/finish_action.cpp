/*
 * Decides what happens when a job ends: a shutdown request comes first, then closing the window,
 * otherwise a message for the outcome. FinishText maps each outcome to that message.
 */
#include "app/finish_action.h"

#include "platform/shell.h"

namespace arv::app {

std::string_view FinishText(EJobOutcome outcome) {
    switch (outcome) {
        case EJobOutcome::Cancelled:
            return "Operation cancelled.";
        case EJobOutcome::Failed:
            return "Operation failed.\r\nSee the log for more details.";
        case EJobOutcome::Done:
            break;
    }
    // Done breaks out to this line, as does any value outside the three cases.
    return "Operation complete.";
}

// Each hook may be empty and is then skipped. When powerOff is set, it replaces the platform
// power-off.
void TFinishAction::Run() const {
    if (shutdownWhenFinished && shutdownWhenFinished()) {
        const bool off = powerOff ? powerOff() : platform::PowerOffComputer();
        if (!off && logError)
            logError("The computer could not be powered off");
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
        inform(FinishText(outcome));
}

}  // namespace arv::app
