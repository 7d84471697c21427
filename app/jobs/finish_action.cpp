// The end of every job: power-off, close, or the box that tells how it ended.
#include "app/jobs/finish_action.h"

#include "platform/shell.h"

namespace arv::app {

namespace {

std::string TextOf(const TTextStorage* texts, std::string_view english) {
    return texts != nullptr ? texts->Lookup(english) : std::string(english);
}

}  // namespace

std::string FinishText(EJobOutcome outcome, const TTextStorage* texts) {
    switch (outcome) {
        case EJobOutcome::Cancelled:
            return TextOf(texts, "Operation cancelled.");
        case EJobOutcome::Failed:
            return TextOf(texts, "Operation failed.") + "\r\n" +
                   TextOf(texts, "See the log for more details.");
        case EJobOutcome::Done:
            break;
    }
    return TextOf(texts, "Operation complete.");
}

void TFinishAction::Run() const {
    const bool shutdown = shutdownWhenFinished && shutdownWhenFinished();
    // Only a job done powers the computer off: after a cancel or a failure
    // someone has to look at what is left, so the computer stays on.
    if (shutdown && outcome == EJobOutcome::Done) {
        const bool off = powerOff ? powerOff() : platform::PowerOffComputer();
        if (!off && logError)
            logError(TextOf(texts, "The computer could not be powered off"));
        // The window closes either way, as the user asked to be done.
        if (closeWindow)
            closeWindow();
        return;
    }
    if (shutdown || (closeOnTerminate && closeOnTerminate())) {
        if (closeWindow)
            closeWindow();
        return;
    }
    if (inform)
        inform(FinishText(outcome, texts));
}

}  // namespace arv::app
