#pragma once
// The open dialog's answer in window tests: the files to give, and what the
// window asked for.

#include <filesystem>

#include "app/forms/file_pickers.h"

namespace arv::app::test_pickers {

class OpenAnswers final : public FilePickers {
  public:
    QStringList files;
    PickerRequest asked;
    QStringList OpenFiles(QWidget*, const PickerRequest& request) override {
        asked = request;
        return files;
    }
    QString SaveFile(QWidget*, const PickerRequest&) override { return {}; }
    QString Folder(QWidget*, const PickerRequest&) override { return {}; }
};

// The folder picker's answer: the folder to give, and the title it was asked
// under.
class FolderAnswer final : public FilePickers {
  public:
    explicit FolderAnswer(std::filesystem::path folder) : folder_(std::move(folder)) {}
    QStringList OpenFiles(QWidget*, const PickerRequest&) override { return {}; }
    QString SaveFile(QWidget*, const PickerRequest&) override { return {}; }
    QString Folder(QWidget*, const PickerRequest& request) override {
        title = request.title;
        return QString::fromStdString(folder_.string());
    }
    QString title;

  private:
    std::filesystem::path folder_;
};

}  // namespace arv::app::test_pickers
