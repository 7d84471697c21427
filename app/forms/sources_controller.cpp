// The window side of adding sources and of project files.
#include "app/forms/sources_controller.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include "app/forms/dialog_parts.h"
#include "app/forms/file_pickers.h"
#include "app/forms/main_window.h"
#include "app/forms/movie_duration_dialog.h"
#include "app/project/project_file.h"
#include "core/format.h"
#include "core/version_info.h"
#include "platform/user_folders.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Caption of every warning box this controller shows.
constexpr const char* kProgramTitle = "VidmorphToDVD";

// The size is passed explicitly because a string_view need not end in a null character.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// URLs that are not local files, or that give an empty local path, are dropped.
std::vector<std::string> LocalFiles(const QMimeData& data) {
    std::vector<std::string> paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

// Built once; every key that Lookup and Format use below appears here verbatim, followed by the
// project file's texts and the message boxes' words, so all of them can be translated.
const std::vector<std::string>& TSourcesController::TextsEnglish() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = {
            "VidmorphToDVD recommend Opening IFO instead of VOB",
            "You are trying to open the file %s from a DVD source.",
            "Should I open the DVD title (%s) instead (recommended) ?",
            "At least one file can't be converted.",
            "See the log for more details.",
            "Select a multimedia file",
            "Save VidmorphToDVD Project",
            "Open VidmorphToDVD project",
            "VidmorphToDVD projects",
            "Any file",
            "Project \"%s\" can't be saved: %s",
            "Project \"%s\" can't be saved.",
            "This file doesn't seem to be a valid %s project file.",
            "This project file is too old to be loaded. A more recent project file is needed.",
            "At least one file can't be loaded.",
        };
        const auto& project = ProjectFileTextsEnglish();
        l.insert(l.end(), project.begin(), project.end());
        return WithMessageBoxWords(std::move(l));
    }();
    return lines;
}

// The adder works on the window's own segments, menu storage, settings, subtitle filter and log,
// so these must exist before the controller is constructed.
TSourcesController::TSourcesController(TFrm_ReelforgeMain& window)
    : window_(window),
      adder_(window.Segments(), window.MenuStorage(), window.Settings(), window.SubtitleFilter(),
             window.Log()) {
    // The actions must exist before UpdateActions enables them, and the adder's callbacks are set
    // before any file can be added.
    BuildActions();
    WireAdder();
    UpdateActions();
}

TSourcesController::~TSourcesController() = default;

// Each action is parented to the window, which owns it; triggering it calls the given member
// function on this controller.
void TSourcesController::BuildActions() {
    auto action = [this](const char* name, const char* text, void (TSourcesController::*run)()) {
        auto* a = new QAction(text, &window_);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
        return a;
    };
    act_add_segment_ =
        action("ActAddSegment", "Add video file", &TSourcesController::ActAddSegmentExecute);
    act_load_project_ =
        action("ActLoadProject", "Load Project", &TSourcesController::ActLoadProjectExecute);
    act_save_project_ =
        action("ActSaveProject", "Save Project", &TSourcesController::ActSaveProjectExecute);
    act_new_project_ =
        action("ActNewProject", "New Project", &TSourcesController::ActNewProjectExecute);
}

void TSourcesController::AddProjectActions(QMenu& menu) {
    // The four actions go in front of the menu's last entry, with a separator between them and
    // that entry; in an empty menu they are simply appended and no separator is added.
    QAction* before = menu.actions().isEmpty() ? nullptr : menu.actions().back();
    for (QAction* a : {act_add_segment_, act_new_project_, act_load_project_, act_save_project_})
        menu.insertAction(before, a);
    if (before)
        menu.insertSeparator(before);
    // Whether a job runs or the project is empty is read when the menu opens.
    connect(&menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
}

// Saving stays possible during a conversion and needs only a non-empty project, while adding,
// loading and starting anew are blocked while converting.
void TSourcesController::UpdateActions() {
    act_add_segment_->setEnabled(!window_.converting);
    act_load_project_->setEnabled(!window_.converting);
    act_new_project_->setEnabled(!window_.converting);
    act_save_project_->setEnabled(!window_.Segments().Empty());
}

void TSourcesController::Warn(const char* name, const std::string& text) {
    ShowMessageBox(&window_, texts_, QMessageBox::Warning, kProgramTitle, Text(text),
                   QMessageBox::Ok, name);
}

// In English this gives "VidmorphToDVD projects (*.Morphproj);;Any file (*)", two filter entries
// separated by Qt's double semicolon.
QString TSourcesController::ProjectFilter() const {
    return Text(texts_.Lookup("VidmorphToDVD projects") + " (*.Morphproj);;" +
                texts_.Lookup("Any file") + " (*)");
}

// Installs the callbacks through which the adder asks the window for decisions, dialogs and
// feedback while it works.
void TSourcesController::WireAdder() {
    TSourceAddingUi& ui = adder_.Ui;
    ui.AskOpenIfo = [this](const std::string& vob, const std::string& ifo) {
        const QString text = Text(
            texts_.Format("You are trying to open the file %s from a DVD source.", {vob}) + "\r\n" +
            texts_.Format("Should I open the DVD title (%s) instead (recommended) ?", {ifo}));
        // Cancel, and any other way of closing the box, both map to Cancel.
        switch (ShowMessageBox(
            &window_, texts_, QMessageBox::Question,
            Text(texts_.Lookup("VidmorphToDVD recommend Opening IFO instead of VOB")), text,
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, "MsgOpenIfo")) {
            case QMessageBox::Yes:
                return EOpenIfoAnswer::Yes;
            case QMessageBox::No:
                return EOpenIfoAnswer::No;
            default:
                return EOpenIfoAnswer::Cancel;
        }
    };
    ui.AskDuration = [this](TAv_input_file& input) {
        return window_.MovieDurationDialog().Execute(input);
    };
    ui.ShowAddFailure = [this] {
        Warn("MsgAddFailure", texts_.Lookup("At least one file can't be converted.") + "\r\n" +
                                  texts_.Lookup("See the log for more details."));
    };
    // The result is dropped because LoadProject already shows its own warnings.
    ui.LoadProject = [this](const fs::path& file) { (void)LoadProject(file); };
    ui.ProcessMessages = [] { QApplication::processEvents(); };
    // Override cursors stack in Qt, so every busy true must be matched by one false to restore the
    // normal cursor.
    ui.SetBusy = [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    adder_.OnProjectChanged = [this] { window_.ProjectChanged(); };
}

// AutoMode is one-shot: it is cleared before StartConversion runs, so the conversion starts once
// after this batch, whatever the adder reported.
void TSourcesController::AddFiles(std::vector<std::string>& queue) {
    (void)adder_.AddFiles(queue);
    UpdateActions();
    if (AutoMode) {
        AutoMode = false;
        if (StartConversion)
            StartConversion();
    }
}

// The remembered folder is used only when the setting asks for it and a file was picked before;
// otherwise the user's Documents folder.
QString TSourcesController::StartFolder() const {
    if (window_.Settings().Gen_RememberLastOpenedFolder && !last_folder_.isEmpty())
        return last_folder_;
    return QString::fromStdString(platform::DocumentsFolder().string());
}

void TSourcesController::RememberFolder(const QString& file) {
    last_folder_ = QFileInfo(file).absolutePath();
}

// Also ignored while converting, so a run cannot receive new segments through this action.
void TSourcesController::ActAddSegmentExecute() {
    if (window_.converting)
        return;
    PickerRequest request;
    request.title = Text(texts_.Lookup("Select a multimedia file"));
    request.folder = StartFolder();
    request.filter = window_.VideoDialogFilter();
    const QStringList chosen = Pickers().OpenFiles(&window_, request);
    if (chosen.isEmpty()) {
        // An empty selection cancels a pending automatic start.
        AutoMode = false;
        return;
    }
    RememberFolder(chosen.front());
    std::vector<std::string> paths;
    for (const QString& file : chosen)
        paths.push_back(file.toStdString());
    // A run in progress (its boxes let the window work) keeps these for after it.
    (void)window_.Queue().Receive(std::move(paths), window_.converting);
}

// Like StartFolder, but the fallback is the working folder from the settings.
QString TSourcesController::ProjectFolder() const {
    if (window_.Settings().Gen_RememberLastOpenedFolder && !last_folder_.isEmpty())
        return last_folder_;
    return QString::fromStdString(window_.Settings().Gen_Workingfolder);
}

// Read from the application file on every call; it is passed to both saving and loading.
std::string TSourcesController::AppVersion() const {
    TVersionInfo version;
    version.UseApplicationFile();
    return version.FileVersion();
}

void TSourcesController::ActSaveProjectExecute() {
    TVideo_segments_collection& segments = window_.Segments();
    if (segments.Empty())
        return;
    PickerRequest request;
    request.title = Text(texts_.Lookup("Save VidmorphToDVD Project"));
    request.folder = ProjectFolder();
    request.filter = ProjectFilter();
    request.proposedName = Text(segments.Project_Name() + std::string(kProjectExtension));
    const QString chosen = Pickers().SaveFile(&window_, request);
    // Checked again after the picker returns, so nothing is saved if the project has become empty
    // in the meantime.
    if (chosen.isEmpty() || segments.Empty())
        return;
    RememberFolder(chosen);
    try {
        (void)SaveProjectFile(chosen.toStdString(), segments, window_.MenuStorage(), AppVersion(),
                              window_.Log(), &texts_);
    } catch (const std::exception& e) {
        // The log gets the exception's reason and the user a shorter message; SaveProjectFile's
        // return value is not looked at.
        window_.Log().AddError(texts_.Format("Project \"%s\" can't be saved: %s",
                                             {chosen.toStdString(), std::string(e.what())}));
        Warn("MsgProjectNotSaved",
             texts_.Format("Project \"%s\" can't be saved.", {chosen.toStdString()}));
    }
    // Runs after a failed save as well.
    window_.ProjectChanged();  // the project took the file's name
}

void TSourcesController::ActLoadProjectExecute() {
    if (window_.converting)
        return;
    PickerRequest request;
    request.title = Text(texts_.Lookup("Open VidmorphToDVD project"));
    request.folder = ProjectFolder();
    request.filter = ProjectFilter();
    request.proposedName = Text(window_.Segments().Project_Name() + std::string(kProjectExtension));
    // Several files may be chosen, but only the first is loaded and its folder remembered.
    const QStringList chosen = Pickers().OpenFiles(&window_, request);
    if (chosen.isEmpty())
        return;
    RememberFolder(chosen.front());
    (void)LoadProject(chosen.front().toStdString());
}

// A file that is not a project, or is too old, gives a warning and false before anything else
// happens; a loaded one refreshes the window and actions first, then warns about files that could
// not be found, and returns the result's own verdict.
bool TSourcesController::LoadProject(const fs::path& file) {
    const TProjectLoadResult result =
        LoadProjectFile(file, window_.Segments(), window_.MenuStorage(), AppVersion(),
                        window_.Settings().Stt_default_language, window_.Log(), &texts_);
    switch (result.Status) {
        case EProjectLoad::NotAProjectFile:
            Warn("MsgNotAProject",
                 texts_.Format("This file doesn't seem to be a valid %s project file.",
                               {std::string(kProjectAppName)}));
            return false;
        case EProjectLoad::TooOld:
            Warn("MsgProjectTooOld",
                 texts_.Lookup("This project file is too old to be loaded. A more recent project "
                               "file is needed."));
            return false;
        case EProjectLoad::Loaded:
            break;
    }
    window_.ProjectChanged();
    UpdateActions();
    if (result.FilesMissing)
        Warn("MsgProjectFilesMissing", texts_.Lookup("At least one file can't be loaded.") +
                                           "\r\n" + texts_.Lookup("See the log for more details."));
    return result.Succeeded();
}

void TSourcesController::ActNewProjectExecute() {
    if (window_.converting)
        return;
    // The menu settings stay as they are.
    window_.Segments().Clear();
    window_.ProjectChanged();
    UpdateActions();
}

// A subtitle dropped onto a segment is attached to that segment; any other file, and a subtitle
// dropped where there is no segment, goes to the queue with the rest, in the order dropped.
void TSourcesController::DropFiles(const std::vector<std::string>& paths,
                                   TVideoSegmentstorage* target) {
    if (window_.converting || paths.empty())
        return;
    std::vector<std::string> rest;
    for (const std::string& path : paths) {
        if (target != nullptr && adder_.IsSubtitle(path)) {
            (void)adder_.AttachDroppedSubtitle(*target, path);
            continue;
        }
        rest.push_back(path);
    }
    if (!rest.empty())
        (void)window_.Queue().Receive(std::move(rest), window_.converting);
}

void TSourcesController::SetDropTarget(QAbstractItemView* view, SegmentAtPoint segment_at) {
    // The filter is removed from the previous viewport first, so at most one viewport is watched;
    // a null view just clears the target.
    if (drop_viewport_)
        drop_viewport_->removeEventFilter(this);
    drop_view_ = view;
    drop_viewport_ = view != nullptr ? view->viewport() : nullptr;
    segment_at_ = std::move(segment_at);
    if (view == nullptr)
        return;
    view->setAcceptDrops(true);
    drop_viewport_->setAcceptDrops(true);
    // The filter sits on the viewport because an item view receives drag and drop events there.
    drop_viewport_->installEventFilter(this);
}

// Walks up to the top-level row; top-level row 0 is not a segment, so row r stands for segment r -
// 1: a child of row 3 gives segment 2, while row 0 or a row past the last segment gives null.
TVideoSegmentstorage* TSourcesController::SegmentByTopLevelRow(QAbstractItemView& view,
                                                               TVideo_segments_collection& segments,
                                                               const QPoint& viewport_point) {
    QModelIndex index = view.indexAt(viewport_point);
    if (!index.isValid())
        return nullptr;
    while (index.parent().isValid())
        index = index.parent();
    const int segment = index.row() - 1;
    return segment >= 0 && segment < segments.Count() ? &segments[segment] : nullptr;
}

// Only drops from outside the application that carry URLs are handled here; anything else, and
// every other event, goes on to the view.
bool TSourcesController::eventFilter(QObject* watched, QEvent* event) {
    if (drop_viewport_ == nullptr || watched != drop_viewport_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            // Moves inside the tree are the view's own.
            if (drag->source() != nullptr || !drag->mimeData()->hasUrls())
                return false;
            // During a conversion the drag is refused but still consumed, so the view does not
            // accept it either.
            if (window_.converting)
                drag->ignore();
            else
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->source() != nullptr || !drop->mimeData()->hasUrls())
                return false;
            drop->acceptProposedAction();
            // The position is in viewport coordinates, the same ones indexAt expects in
            // SegmentByTopLevelRow.
            const QPoint at = drop->position().toPoint();
            TVideoSegmentstorage* target = segment_at_ ? segment_at_(at) : nullptr;
            DropFiles(LocalFiles(*drop->mimeData()), target);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace arv::app
