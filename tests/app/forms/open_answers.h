#pragma once
// The open dialog's answer in window tests: the files to give, and what the
// window asked for.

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

}  // namespace arv::app::test_pickers
