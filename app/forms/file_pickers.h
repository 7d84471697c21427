#pragma once
// The file and folder pickers the windows ask, behind one seam: the program
// uses Qt's dialogs, a test installs answers of its own (ScopedFilePickers).

#include <QString>
#include <QStringList>

class QWidget;

namespace arv {
class TBrowseFolder;
}

namespace arv::app {

struct PickerRequest {
    QString title;
    QString folder;        // where the picker starts
    QString filter;        // "Videos (*.avi *.mkv);;Any file (*)"
    QString proposedName;  // for saving
    // A folder picker's checks: the picker tells it every folder the user
    // moves to and enables OK as it answers.
    TBrowseFolder* browse = nullptr;
};

class FilePickers {
  public:
    virtual ~FilePickers() = default;
    // The chosen files; empty when cancelled.
    virtual QStringList OpenFiles(QWidget* parent, const PickerRequest& request) = 0;
    // The chosen file name; empty when cancelled.
    virtual QString SaveFile(QWidget* parent, const PickerRequest& request) = 0;
    // The chosen folder; empty when cancelled.
    virtual QString Folder(QWidget* parent, const PickerRequest& request) = 0;
};

// The pickers in use: Qt's dialogs unless a test installed others.
FilePickers& Pickers();

// Installs pickers for the object's life, then restores the ones before.
class ScopedFilePickers {
  public:
    explicit ScopedFilePickers(FilePickers& pickers);
    ~ScopedFilePickers();
    ScopedFilePickers(const ScopedFilePickers&) = delete;
    ScopedFilePickers& operator=(const ScopedFilePickers&) = delete;

  private:
    FilePickers* previous_;
};

}  // namespace arv::app
