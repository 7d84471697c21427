#pragma once
// The logic of the folder picker: its settings, the events that judge a
// choice, and the steps a dialog goes through. The window's picker (Qt) shows
// the dialog and calls Initialised and SelectionChanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/log_consts.h"

namespace arv {

enum TBROWSEFLAG : uint32_t {
    BF_BROWSEFORCOMPUTER = 1u << 0,
    BF_BROWSEFORPRINTER = 1u << 1,
    BF_BROWSEINCLUDEFILES = 1u << 2,
    BF_BROWSEINCLUDEURLS = 1u << 3,
    BF_DONTGOBELOWDOMAIN = 1u << 4,
    BF_EDITBOX = 1u << 5,
    BF_NEWDIALOGSTYLE = 1u << 6,
    BF_NONEWFOLDERBUTTON = 1u << 7,
    BF_RETURNFSANCESTORS = 1u << 8,
    BF_RETURNONLYFSDIRS = 1u << 9,
    BF_SHAREABLE = 1u << 10,
    BF_STATUSTEXT = 1u << 11,
    BF_UAHINT = 1u << 12,
    BF_USENEWUI = 1u << 13,
    BF_VALIDATE = 1u << 14,
};
using TBROWSEFLAGS = uint32_t;

// What an open dialog offers the picker.
class TFolderDialog {
  public:
    virtual ~TFolderDialog() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetStatus(const std::string& status) = 0;
    virtual void Select(const std::filesystem::path& folder) = 0;
    virtual void EnableOk(bool enable) = 0;
};

class TBrowseFolder : public TLoggingObject {
  public:
    std::string Title;
    std::filesystem::path Path;
    std::string Status;
    std::string Caption;
    TBROWSEFLAGS Flags = BF_RETURNONLYFSDIRS | BF_STATUSTEXT;

    std::function<void(bool& enable_ok)> OnEnableOk;
    std::function<void(std::string& status)> OnSelInit;
    std::function<void(std::string& status)> OnSelChange;

    // Shows the dialog through show (the window's seam), which returns the
    // chosen folder or nothing; true when a folder was chosen (it becomes Path).
    using Show = std::function<std::optional<std::filesystem::path>(TBrowseFolder&)>;
    bool Execute(const Show& show);

    // The dialog's steps.
    void Initialised(TFolderDialog& dialog);
    void SelectionChanged(TFolderDialog& dialog, const std::filesystem::path& folder);

    // Setting these while the dialog is open updates it too.
    void SetCaption(const std::string& caption);
    void SetPath(const std::filesystem::path& path);

  private:
    // Runs an event handler when one is set; what it throws is logged, never
    // passed to the dialog.
    template <typename Handler, typename Argument>
    void Guarded(const char* event, const Handler& handler, Argument& argument) const;

    TFolderDialog* open_ = nullptr;
};

}  // namespace arv
