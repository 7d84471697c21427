#pragma once
// The open dialog's answer in window tests: the files to give, and what the
// window asked for (the last request, and every request of any picker).

#include <vector>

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

}  // namespace arv::app::test_pickers
