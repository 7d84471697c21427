// The folder picker's logic: its settings, the judging of a choice, its steps.
#include "app/dialogs/browse_folder.h"

#include <exception>

namespace arv {

template <typename Handler, typename Argument>
void TBrowseFolder::Guarded(const char* event, const Handler& handler, Argument& argument) const {
    // With no handler set, the argument keeps the value the caller gave it; for example, enable
    // stays true.
    if (!handler)
        return;
    try {
        handler(argument);
    } catch (const std::exception& e) {
        // Only std::exception types are caught here. The argument keeps whatever the handler wrote
        // before it threw.
        LogFmt(EVT_ERROR, "%s: %s", {event, e.what()});
    }
}

bool TBrowseFolder::Execute(const Show& show) {
    if (!show)
        return false;
    const std::optional<std::filesystem::path> chosen = show(*this);
    // Cleared as soon as show returns, so SetCaption and SetPath no longer reach a dialog that has
    // closed.
    open_ = nullptr;
    // An empty path counts the same as a cancel, and Path is left unchanged.
    if (!chosen || chosen->empty())
        return false;
    Path = *chosen;
    return true;
}

void TBrowseFolder::Initialised(TFolderDialog& dialog) {
    open_ = &dialog;
    Guarded("OnSelInit", OnSelInit, Status);
    dialog.SetStatus(Status);
    if (!Caption.empty())
        dialog.SetCaption(Caption);
    if (!Path.empty())
        dialog.Select(Path);
}

void TBrowseFolder::SelectionChanged(TFolderDialog& dialog, const std::filesystem::path& folder) {
    Path = folder;
    bool enable = true;
    Guarded("OnEnableOk", OnEnableOk, enable);
    dialog.EnableOk(enable);
    std::string status = Status;
    // The handler edits a copy, so the dialog's status is rewritten only when the text actually
    // changed.
    Guarded("OnSelChange", OnSelChange, status);
    if (status != Status) {
        Status = status;
        dialog.SetStatus(Status);
    }
}

void TBrowseFolder::SetCaption(const std::string& caption) {
    Caption = caption;
    if (open_)
        open_->SetCaption(caption);
}

void TBrowseFolder::SetPath(const std::filesystem::path& path) {
    Path = path;
    if (open_)
        open_->Select(path);
}

}  // namespace arv
