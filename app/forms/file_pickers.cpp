#include "app/forms/file_pickers.h"

#include <QFileDialog>

namespace arv::app {

namespace {

class DialogPickers final : public FilePickers {
  public:
    QStringList OpenFiles(QWidget* parent, const PickerRequest& request) override {
        return QFileDialog::getOpenFileNames(parent, request.title, request.folder, request.filter);
    }
    QString SaveFile(QWidget* parent, const PickerRequest& request) override {
        const QString start = request.proposedName.isEmpty()
                                  ? request.folder
                                  : request.folder + "/" + request.proposedName;
        return QFileDialog::getSaveFileName(parent, request.title, start, request.filter);
    }
    QString Folder(QWidget* parent, const PickerRequest& request) override {
        return QFileDialog::getExistingDirectory(parent, request.title, request.folder);
    }
};

DialogPickers g_dialogs;
FilePickers* g_current = &g_dialogs;

}  // namespace

FilePickers& Pickers() {
    return *g_current;
}

ScopedFilePickers::ScopedFilePickers(FilePickers& pickers) : previous_(g_current) {
    g_current = &pickers;
}

ScopedFilePickers::~ScopedFilePickers() {
    g_current = previous_;
}

}  // namespace arv::app
