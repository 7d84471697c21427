// The file and folder pickers the windows ask, behind one seam.
#include "app/forms/file_pickers.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialogs/browse_folder.h"

namespace arv::app {

namespace {

// Qt's own folder dialog driven by a TBrowseFolder: each folder the user moves
// to goes to its checks, and OK (button and Enter) follows their answer.
class TBrowseDialog final : public QFileDialog, public TFolderDialog {
  public:
    // The dialog is built non-native so that its own labels can go into Qt's grid and the OK
    // button can be found. The browse object is told Initialised before the selection signals are
    // connected, then Changed() hands it the starting folder.
    TBrowseDialog(QWidget* parent, const PickerRequest& request, TBrowseFolder& browse)
        : QFileDialog(parent, request.title, request.folder), browse_(browse) {
        setObjectName("DlgBrowseFolder");
        // A native dialog has no Qt child widgets; the grid layout, the button box and
        // "fileNameEdit" looked up below exist only in Qt's own dialog.
        setOption(QFileDialog::DontUseNativeDialog);
        setFileMode(QFileDialog::Directory);
        if (browse.Flags & BF_RETURNONLYFSDIRS)
            setOption(QFileDialog::ShowDirsOnly);
        title_ = new QLabel(request.title, this);
        title_->setObjectName("LbBrowseTitle");
        status_ = new QLabel(this);
        status_->setObjectName("LbBrowseStatus");
        status_->setVisible(browse.Flags & BF_STATUSTEXT);
        // The row count is read again for the second label, so the status lands below the title.
        // If the layout is not a grid, neither label is added to it.
        if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
            grid->addWidget(title_, grid->rowCount(), 0, 1, -1);
            grid->addWidget(status_, grid->rowCount(), 0, 1, -1);
        }
        // The last accept-role button found becomes OK. With none, EnableOk only records the
        // answer, and accept() still keeps to it.
        if (auto* box = findChild<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    ok_ = button;
        // Qt enables its button by its own rules after each change: ours win.
        if (ok_)
            ok_->installEventFilter(this);
        browse_.Initialised(*this);
        connect(this, &QFileDialog::directoryEntered, this, [this] { Changed(); });
        connect(this, &QFileDialog::currentChanged, this, [this] { Changed(); });
        // A folder typed by name counts as well.
        if (auto* typed = findChild<QLineEdit*>("fileNameEdit"))
            connect(typed, &QLineEdit::textChanged, this, [this] { Changed(); });
        // Until this point Select does not call Changed, so a Select made inside Initialised
        // reports nothing before the signals are wired.
        browse_open_ = true;
        Changed();
    }

    void SetCaption(const std::string& caption) override {
        setWindowTitle(QString::fromStdString(caption));
    }
    void SetStatus(const std::string& status) override {
        status_->setText(QString::fromStdString(status));
    }
    void Select(const std::filesystem::path& folder) override {
        setDirectory(QString::fromStdString(folder.string()));
        if (browse_open_)
            Changed();
    }
    // enabled_ is kept apart from the button so that accept() and the event filter can restore the
    // checks' answer.
    void EnableOk(bool enable) override {
        enabled_ = enable;
        if (ok_)
            ok_->setEnabled(enable);
    }

    // Enter can reach accept even while the button is disabled, so the checks' answer is enforced
    // here as well.
    void accept() override {
        if (enabled_)
            QFileDialog::accept();
    }
    // The folder OK would give: the highlighted one, else the one shown.
    std::filesystem::path Chosen() const {
        const QStringList selected = selectedFiles();
        return (selected.isEmpty() ? directory().absolutePath() : selected.front()).toStdString();
    }

  protected:
    // When Qt flips OK on its own, the state is set back to enabled_. The second EnabledChange
    // this raises finds the states equal, so the filter does not loop.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == ok_ && event->type() == QEvent::EnabledChange &&
            ok_->isEnabled() != enabled_)
            ok_->setEnabled(enabled_);
        return QFileDialog::eventFilter(watched, event);
    }

  private:
    void Changed() {
        // A handler that moves the selection itself is not told again.
        if (changing_)
            return;
        changing_ = true;
        browse_.SelectionChanged(*this, Chosen());
        changing_ = false;
    }

    TBrowseFolder& browse_;
    QLabel* title_;
    QLabel* status_;
    QAbstractButton* ok_ = nullptr;
    bool enabled_ = true;
    bool browse_open_ = false;
    bool changing_ = false;
};

class DialogPickers final : public FilePickers {
  public:
    QStringList OpenFiles(QWidget* parent, const PickerRequest& request) override {
        return QFileDialog::getOpenFileNames(parent, request.title, request.folder, request.filter);
    }
    QString SaveFile(QWidget* parent, const PickerRequest& request) override {
        // With no proposed name the picker starts in the folder. Otherwise it starts at folder
        // plus name: "/videos" and "a.mkv" give "/videos/a.mkv".
        const QString start = request.proposedName.isEmpty()
                                  ? request.folder
                                  : request.folder + "/" + request.proposedName;
        return QFileDialog::getSaveFileName(parent, request.title, start, request.filter);
    }
    QString Folder(QWidget* parent, const PickerRequest& request) override {
        // Without checks, Qt's ready-made folder picker is used; with them, the custom dialog lets
        // the checks gate OK.
        if (!request.browse)
            return QFileDialog::getExistingDirectory(parent, request.title, request.folder);
        TBrowseDialog dialog(parent, request, *request.browse);
        if (dialog.exec() != QDialog::Accepted)
            return {};
        // Chosen is read after exec returns, while the dialog is still in scope.
        return QString::fromStdString(dialog.Chosen().string());
    }
};

// The default pickers live for the whole program; g_current points at them whenever no
// ScopedFilePickers is alive.
DialogPickers g_dialogs;
FilePickers* g_current = &g_dialogs;

}  // namespace

FilePickers& Pickers() {
    return *g_current;
}

// Scopes nest: each one remembers the pickers before it. They must end in the reverse order of
// their creation for the right pickers to come back.
ScopedFilePickers::ScopedFilePickers(FilePickers& pickers) : previous_(g_current) {
    g_current = &pickers;
}

ScopedFilePickers::~ScopedFilePickers() {
    g_current = previous_;
}

}  // namespace arv::app
