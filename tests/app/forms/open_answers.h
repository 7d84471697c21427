#pragma once
// The open dialog's answer in window tests: the files to give, and what the
// window asked for (the last request, and every request of any picker).

#include <vector>

#include <filesystem>

#include "app/dialogs/browse_folder.h"
#include "app/forms/file_pickers.h"

namespace arv::app::test_pickers {

class OpenAnswers final : public FilePickers {
  public:
    QStringList files;
    PickerRequest asked;
    std::vector<PickerRequest> requests;
    QStringList OpenFiles(QWidget*, const PickerRequest& request) override {
        asked = request;
        requests.push_back(request);
        return files;
    }
    QString SaveFile(QWidget*, const PickerRequest& request) override {
        requests.push_back(request);
        return {};
    }
    QString Folder(QWidget*, const PickerRequest& request) override {
        requests.push_back(request);
        return {};
    }
};

// The folder picker's answer: the folder to give, and the title it was asked
// under. A picker with checks is told the folder as a dialog would; a
// disabled OK can't be pressed, so the answer is then a cancel.
class FolderAnswer final : public FilePickers {
  public:
    explicit FolderAnswer(std::filesystem::path folder) : folder_(std::move(folder)) {}
    QStringList OpenFiles(QWidget*, const PickerRequest&) override { return {}; }
    QString SaveFile(QWidget*, const PickerRequest&) override { return {}; }
    QString Folder(QWidget*, const PickerRequest& request) override {
        title = request.title;
        if (request.browse) {
            Dialog dialog;
            request.browse->Initialised(dialog);
            request.browse->SelectionChanged(dialog, folder_);
            ok_enabled = dialog.ok;
            if (!dialog.ok)
                return {};
        }
        return QString::fromStdString(folder_.string());
    }
    QString title;
    bool ok_enabled = false;

  private:
    struct Dialog final : TFolderDialog {
        void SetCaption(const std::string&) override {}
        void SetStatus(const std::string&) override {}
        void Select(const std::filesystem::path&) override {}
        void EnableOk(bool enable) override { ok = enable; }
        bool ok = true;
    };
    std::filesystem::path folder_;
};

}  // namespace arv::app::test_pickers
