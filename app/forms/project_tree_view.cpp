// The main window's project tree: the view, its actions and context menus.
#include "app/forms/project_tree_view.h"

#include <QAction>
#include <QDropEvent>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

#include "app/forms/audio_preview.h"
#include "app/forms/chapter_dialogs.h"
#include "app/forms/project_tree_editors.h"
#include "app/forms/select_lang_dialog.h"
#include "platform/shell.h"

namespace arv::app {

namespace {

// Creates an action owned by parent through Qt's object tree. The object name is fixed, while the
// text is the English caption.
QAction* NamedAction(QObject* parent, const char* name, const QString& text) {
    auto* action = new QAction(text, parent);
    action->setObjectName(name);
    return action;
}

// Creates a menu holding the given actions in order. Actions are shared between menus, so enabling
// or checking one shows in every menu that holds it.
QMenu* NamedMenu(QWidget* parent, const char* name, std::initializer_list<QAction*> actions) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(name);
    for (QAction* action : actions)
        menu->addAction(action);
    return menu;
}

}  // namespace

TProjectTreeView::TProjectTreeView(TVideo_segments_collection& segments, TMenuStorage& menu,
                                   QWidget* parent)
    : QTreeView(parent),
      model_(new TProjectTreeModel(segments, menu, this)),
      editors_(new TProjectTreeEditors(this)),
      audio_(new TAudioPreview(this)) {
    setObjectName("TVSegments");
    setModel(model_);
    // The editors delegate supplies the in-place editors for the model's editable nodes.
    setItemDelegate(editors_);
    setHeaderHidden(true);
    // Several whole rows can be selected; the selection helpers all read selectedRows().
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A click on a selected stream changes it, as F2 does.
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // Drags move rows inside the tree; dropEvent limits what is accepted.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    // Right clicks emit customContextMenuRequested, and the menu is chosen by ContextMenuFor.
    setContextMenuPolicy(Qt::CustomContextMenu);
    BuildActions();

    // Every structural change of the model reruns Changed, which updates the menu row, the actions
    // and the reported info.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { Changed(); });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { Changed(); });
    connect(model_, &QAbstractItemModel::rowsMoved, this, [this] { Changed(); });
    connect(
        model_, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& first, const QModelIndex&, const QList<int>& roles) {
            // An empty role list means every role changed, so it counts as a display change.
            if (roles.isEmpty() || roles.contains(Qt::DisplayRole))
                Changed();
            if (!first.isValid())
                return;
            const ENodeKind kind = model_->Kind(first);
            // Only edits of segment names, menu entries and the menu title row reach
            // OnMenuTextEdited.
            if (OnMenuTextEdited && (kind == ENodeKind::Segment || kind == ENodeKind::MenuText ||
                                     (kind == ENodeKind::MenuChild && first.row() == MC_TITLE)))
                OnMenuTextEdited(first);
        });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // The audio preview and a context menu belong to their node.
        audio_->Stop();
        // A cleared context node keeps ClickedOr from picking up the node of an earlier menu.
        context_index_ = QPersistentModelIndex();
        UpdateActions();
        if (OnFocusChanged)
            OnFocusChanged();
    });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { DoubleClicked(index); });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // ContextMenuFor returns null when the node gets no menu, and then nothing pops up.
        if (QMenu* menu = ContextMenuFor(indexAt(at)))
            menu->popup(viewport()->mapToGlobal(at));
    });
    // The first build of the tree also reports the initial segment info.
    Refresh();
}

TProjectTreeView::~TProjectTreeView() = default;

void TProjectTreeView::BuildActions() {
    act_remove_ = NamedAction(this, "ActRemoveSegment", "Remove video file");
    act_remove_->setShortcut(QKeySequence::Delete);
    // Only while the tree itself has the focus: an editor keeps its Delete key.
    act_remove_->setShortcutContext(Qt::WidgetShortcut);
    // Added to the widget so that its Delete shortcut is live inside the tree.
    addAction(act_remove_);
    act_up_ = NamedAction(this, "ActMoveUp", "Move video up");
    act_down_ = NamedAction(this, "ActMoveDown", "Move video down");
    act_expand_ = NamedAction(this, "ActExpandCollapse", "Expand/Collapse tree");
    act_add_chapter_ = NamedAction(this, "ActAddChapter", "Add Chapter");
    act_remove_chapter_ = NamedAction(this, "ActRemoveChapter", "Remove Chapter");
    act_remove_subtitle_ = NamedAction(this, "ActRemoveSubtitle", "Remove Subtitle channel");
    act_edit_subtitles_ = NamedAction(this, "ActEditSubtitles", "Edit subtitles");
    act_default_subtitle_ = NamedAction(this, "ActSetDefaultSubtitle", "Set as default subtitle");
    // Checkable, so triggered carries the new state to SetDefaultSubtitle.
    act_default_subtitle_->setCheckable(true);
    act_set_language_ = NamedAction(this, "ActSetLanguage", "Set Language");
    act_subtitle_settings_ =
        NamedAction(this, "ActChangeSubtitleSettings", "Change renderer settings");

    connect(act_remove_, &QAction::triggered, this, [this] { RemoveSelected(); });
    connect(act_up_, &QAction::triggered, this, [this] { MoveSelectedUp(); });
    connect(act_down_, &QAction::triggered, this, [this] { MoveSelectedDown(); });
    connect(act_expand_, &QAction::triggered, this, [this] { ToggleExpanded(); });
    connect(act_add_chapter_, &QAction::triggered, this, [this] { AddChapter(); });
    connect(act_remove_chapter_, &QAction::triggered, this, [this] { RemoveSelectedChapters(); });
    connect(act_remove_subtitle_, &QAction::triggered, this,
            [this] { RemoveSelectedSubtitleFiles(); });
    connect(act_edit_subtitles_, &QAction::triggered, this, [this] {
        // Only the first selected file is opened. Group rows below 1 hold no file, so row - 1
        // indexes the segment's external subtitle list. Only SRT and SSA files go to the shell.
        const QModelIndexList files = SelectedOfKind(ENodeKind::SubtitleGroup);
        TVideoSegmentstorage* segment = FocusedSegment();
        if (files.isEmpty() || segment == nullptr || files.front().row() < 1)
            return;
        const TExternal_Subt& file = segment->External_Subts()[files.front().row() - 1];
        if (file.Format() == SFF_SRT || file.Format() == SFF_SSA)
            (void)platform::ShellOpenFile(file.filename());
    });
    connect(act_default_subtitle_, &QAction::triggered, this,
            [this](bool on) { SetDefaultSubtitle(on); });
    // The clicked stream's language and style, in its in-place editor.
    connect(act_subtitle_settings_, &QAction::triggered, this, [this] {
        const QModelIndex stream = ClickedOr(ENodeKind::SubtitleStream);
        if (stream.isValid() && model_->Editable(stream)) {
            setCurrentIndex(stream);
            edit(stream);
        }
    });
    // Set Language opens the stream's in-place editor, whereas a double click uses the language
    // dialog.
    connect(act_set_language_, &QAction::triggered, this, [this] {
        const QModelIndex stream = ClickedOr(ENodeKind::AudioStream);
        if (stream.isValid() && model_->Editable(stream)) {
            setCurrentIndex(stream);
            edit(stream);
        }
    });

    // The stream actions must exist before the menus below take them.
    BuildStreamActions();

    menu_segment_ = NamedMenu(this, "PmSegment", {act_remove_, act_up_, act_down_, act_expand_});
    menu_subtitles_ = NamedMenu(this, "PmSubtitles", {act_add_subtitle_, act_remove_subtitle_});
    menu_subtitle_file_ = NamedMenu(this, "PmSubtitleFile",
                                    {act_add_subtitle_, act_remove_subtitle_, act_edit_subtitles_});
    menu_subtitle_stream_ =
        NamedMenu(this, "PmSubtitleStream", {act_default_subtitle_, act_subtitle_settings_});
    menu_chapters_ = NamedMenu(this, "PmChapters", {act_add_chapter_});
    menu_chapter_ = NamedMenu(this, "PmChapter", {act_add_chapter_, act_remove_chapter_});
    // The audio menu shares act_play_audio_, whose caption ContextMenuFor refreshes before the
    // menu shows.
    menu_audio_ = NamedMenu(this, "PmAudio", {act_play_audio_, act_set_language_, act_set_delay_});
}

void TProjectTreeView::SetDialogs(TFrm_AddChapter* add_chapter, TFrm_SelectLang* select_lang) {
    add_chapter_ = add_chapter;
    select_lang_ = select_lang;
}

void TProjectTreeView::Refresh() {
    // Segments sit at row - 1, so row 0 is the menu node; it is hidden while the project has no
    // menu.
    model_->Refresh();
    if (model_->rowCount() > 0)
        setRowHidden(0, {}, !model_->Menu().present());
    Changed();
}

void TProjectTreeView::SetConverting(bool on) {
    // A conversion takes the project as it stands: an open edit is dropped.
    if (on && Editing())
        if (QWidget* editor = indexWidget(currentIndex()))
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    model_->SetConverting(on);
    UpdateActions();
}

void TProjectTreeView::Changed() {
    if (model_->rowCount() > 0)
        setRowHidden(0, {}, !model_->Menu().present());
    UpdateActions();
    // The window gets the count, duration and status line after every change.
    if (OnSegmentInfo)
        OnSegmentInfo(SegmentInfo(model_->Texts(), model_->Segments()));
}

// ---- selection ------------------------------------------------------------

std::vector<int> TProjectTreeView::SelectedSegments() const {
    // Segment roots sit one row below their index because of the menu row. The result is sorted,
    // so callers can use front and back as the first and last segment.
    std::vector<int> segments;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (model_->Kind(index) == ENodeKind::Segment)
            segments.push_back(index.row() - 1);
    std::sort(segments.begin(), segments.end());
    return segments;
}

QModelIndexList TProjectTreeView::SelectedOfKind(ENodeKind kind) const {
    QModelIndexList found;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (model_->Kind(index) == kind)
            found.append(index);
    return found;
}

bool TProjectTreeView::FirstSelectedInSegment() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty())
        return false;
    // This takes the smallest selected index in QModelIndex order. Moving is enabled when that
    // node lies in a segment, even if other selected rows do not.
    return model_->SegmentOf(*std::min_element(selected.begin(), selected.end())) != nullptr;
}

QModelIndex TProjectTreeView::ClickedOr(ENodeKind kind) const {
    // The node under the mouse of the last context menu, else the current
    // one (an action reached by its shortcut).
    const QModelIndex current = currentIndex();
    // The current node is tried first, then the node of the last context menu. The result is
    // invalid when neither is of the kind.
    if (current.isValid() && model_->Kind(current) == kind)
        return current;
    if (context_index_.isValid() && model_->Kind(context_index_) == kind)
        return context_index_;
    return {};
}

TVideoSegmentstorage* TProjectTreeView::FocusedSegment() const {
    const int segment = FocusedSegmentIndex();
    return segment < 0 ? nullptr : &model_->Segments()[segment];
}

int TProjectTreeView::FocusedSegmentIndex() const {
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Exactly one row must be selected, and it must lie inside a segment; its root's row minus one
    // is the segment index.
    if (selected.size() != 1 || model_->SegmentOf(selected.front()) == nullptr)
        return -1;
    return TProjectTreeModel::RootOf(selected.front()).row() - 1;
}

std::string TProjectTreeView::FileDetails() const {
    return FileDetailsText(model_->Texts(), FocusedSegment());
}

void TProjectTreeView::UpdateActions() {
    const bool idle = !Converting();
    const QModelIndexList selected = selectionModel()->selectedRows();
    // Remove is enabled when the first selected row in index order is a root node, either the menu
    // or a segment.
    const bool root_first = !selected.isEmpty() &&
                            !std::min_element(selected.begin(), selected.end())->parent().isValid();
    act_remove_->setEnabled(idle && root_first);
    act_up_->setEnabled(idle && FirstSelectedInSegment());
    act_down_->setEnabled(idle && FirstSelectedInSegment());
    const bool segment = FocusedSegment() != nullptr;
    act_add_chapter_->setEnabled(idle && segment);
    act_remove_chapter_->setEnabled(idle && !SelectedOfKind(ENodeKind::Chapter).isEmpty());
    act_remove_subtitle_->setEnabled(idle && segment);
    // These depend only on the conversion; their handlers check the node.
    act_set_language_->setEnabled(idle);
    act_set_delay_->setEnabled(idle);
    act_add_subtitle_->setEnabled(idle && segment);
    act_default_subtitle_->setEnabled(idle && segment);
}

// ---- actions --------------------------------------------------------------

void TProjectTreeView::RemoveSelected() {
    // Direct calls and the Delete key reach this even when the action is disabled, so the action's
    // state is checked here.
    if (!act_remove_->isEnabled())
        return;
    const QModelIndexList selected = selectionModel()->selectedRows();
    // The menu's selection is read before clearSelection drops it.
    const bool menu_selected = std::any_of(
        selected.begin(), selected.end(),
        [this](const QModelIndex& index) { return model_->Kind(index) == ENodeKind::Menu; });
    const std::vector<int> segments = SelectedSegments();
    // Clearing the selection also stops the audio and resets the context node through the
    // selection handler.
    clearSelection();
    model_->RemoveSegments(segments);
    if (menu_selected)
        model_->Menu().SetPresent(false);
    Refresh();
}

void TProjectTreeView::MoveSelectedUp() {
    if (!act_up_->isEnabled())
        return;
    std::vector<int> segments = SelectedSegments();
    // When no segment root is selected, the segment holding the focused node moves. -1 means there
    // is none, and the next check rejects it.
    if (segments.empty())
        segments.push_back(FocusedSegmentIndex());
    // The topmost segment can't rise. For example, {2, 3} moves to start at 1.
    if (segments.front() <= 0)
        return;
    model_->MoveSegments(segments, segments.front() - 1, false);
}

void TProjectTreeView::MoveSelectedDown() {
    if (!act_down_->isEnabled())
        return;
    std::vector<int> segments = SelectedSegments();
    if (segments.empty())
        segments.push_back(FocusedSegmentIndex());
    // For example, with 4 segments a selection of {1, 3} does not move, since 3 + 1 = 4 is past
    // the end.
    if (segments.back() < 0 || segments.back() + 1 >= model_->Segments().Count())
        return;
    model_->MoveSegments(segments, segments.back() + 1, true);
}

void TProjectTreeView::ToggleExpanded() {
    // One flag serves all roots, so a toggle sets every root to the same state whatever each one
    // showed before.
    expanded_ = !expanded_;
    for (int row = 0; row < model_->rowCount(); ++row)
        setExpanded(model_->index(row, 0), expanded_);
}

void TProjectTreeView::AddChapter() {
    TVideoSegmentstorage* segment = FocusedSegment();
    if (segment == nullptr || add_chapter_ == nullptr || Converting())
        return;
    // The dialog works in seconds and chapters in milliseconds. The proposal uses
    // chapter_interval_ms_, which defaults to 300000.
    add_chapter_->SetLatest(LatestChapterSeconds(*segment));
    add_chapter_->SetSeconds(
        static_cast<int>(ProposedChapterSeconds(*segment, chapter_interval_ms_)));
    if (add_chapter_->exec() != QDialog::Accepted)
        return;
    // Widened to 64 bits before multiplying; for example, 90 s is stored as 90000.
    segment->Chapters().AddChapter(int64_t{add_chapter_->Seconds()} * 1000);
    Refresh();
}

void TProjectTreeView::EditChapter(const QModelIndex& chapter) {
    TVideoSegmentstorage* segment = model_->SegmentOf(chapter);
    if (segment == nullptr || add_chapter_ == nullptr || Converting() ||
        model_->Kind(chapter) != ENodeKind::Chapter || chapter.row() >= segment->Chapters().Count())
        return;
    add_chapter_->SetLatest(LatestChapterSeconds(*segment));
    // Integer division truncates: a start of 90500 ms shows as 90 s.
    add_chapter_->SetSeconds(static_cast<int>(segment->Chapters()[chapter.row()].start() / 1000));
    if (add_chapter_->exec() != QDialog::Accepted)
        return;
    segment->Chapters().SetChapterStart(chapter.row(), int64_t{add_chapter_->Seconds()} * 1000);
    Refresh();
}

void TProjectTreeView::EditAudioLanguage(const QModelIndex& stream_index) {
    Tsegment_stream* stream = model_->StreamOf(stream_index);
    if (stream == nullptr || select_lang_ == nullptr || Converting())
        return;
    std::string code = stream->language();
    // Execute edits the code in place; only on OK is it written through the model, which notifies
    // the view.
    if (select_lang_->Execute(code))
        model_->setData(stream_index, QString::fromStdString(code), Qt::EditRole);
}

void TProjectTreeView::RemoveSelectedChapters() {
    TVideoSegmentstorage* segment = nullptr;
    std::vector<int> chapters;
    // The segment is the one of the last selected chapter, and all selected chapter rows go to
    // that segment's list.
    for (const QModelIndex& index : SelectedOfKind(ENodeKind::Chapter)) {
        segment = model_->SegmentOf(index);
        chapters.push_back(index.row());
    }
    if (segment == nullptr || Converting())
        return;
    clearSelection();
    segment->Chapters().DeleteItems(chapters);
    Refresh();
}

void TProjectTreeView::RemoveSelectedSubtitleFiles() {
    TVideoSegmentstorage* segment = nullptr;
    std::vector<int> files;
    // Group rows below 1 hold no file and are skipped; a file's index is its row minus one.
    for (const QModelIndex& index : SelectedOfKind(ENodeKind::SubtitleGroup))
        if (index.row() >= 1) {
            segment = model_->SegmentOf(index);
            files.push_back(index.row() - 1);
        }
    if (segment == nullptr || Converting())
        return;
    clearSelection();
    segment->External_Subts().DeleteItems(files);
    Refresh();
}

void TProjectTreeView::SetDefaultSubtitle(bool on) {
    const QModelIndex stream = ClickedOr(ENodeKind::SubtitleStream);
    TVideoSegmentstorage* segment = model_->SegmentOf(stream);
    if (segment == nullptr || Converting() || !stream.isValid())
        return;
    // A subtitle file's stream keeps its own default flag. Any other stream is set on the segment,
    // with file -1 and the stream's row.
    if (TExternal_Subt_Stream* external = model_->ExternalStreamOf(stream))
        external->SetDefaultStream(on);
    else
        segment->SetDefaultSubtitle(-1, stream.row(), on);
    Refresh();
}

void TProjectTreeView::Retext() {
    act_play_audio_->setText(Text(audio_->Playing() ? "Stop Audio" : "Play Audio"));
}

QString TProjectTreeView::Text(std::string_view english) const {
    // The English text is the lookup key in the model's texts table.
    return QString::fromStdString(model_->Texts().Lookup(english));
}

void TProjectTreeView::EditText(const QModelIndex& index, std::string_view title,
                                std::string_view label) {
    QInputDialog dialog(this);
    dialog.setObjectName("DlgEditText");
    dialog.setWindowTitle(Text(title));
    dialog.setLabelText(Text(label));
    dialog.setOkButtonText(Text("OK"));
    dialog.setCancelButtonText(Text("Cancel"));
    // The box starts with the node's current edit value, and the model changes only on OK.
    dialog.setTextValue(model_->data(index, Qt::EditRole).toString());
    if (dialog.exec() == QDialog::Accepted)
        model_->setData(index, dialog.textValue(), Qt::EditRole);
}

QMenu* TProjectTreeView::ContextMenuFor(const QModelIndex& index) {
    // The node is stored even when invalid or while converting, so ClickedOr sees this click.
    context_index_ = index;
    if (Converting())
        return priority_menu_;
    if (!index.isValid())
        return nullptr;
    switch (model_->Kind(index)) {
        case ENodeKind::Segment:
            return menu_segment_;
        case ENodeKind::SegmentChild:
            if (index.row() == SC_SUBTITLES)
                return menu_subtitles_;
            if (index.row() == SC_CHAPTERS)
                return menu_chapters_;
            return nullptr;
        case ENodeKind::AudioStream:
            // Playback may have stopped or started since the caption was last set, so it is
            // refreshed before the menu shows.
            act_play_audio_->setText(Text(audio_->Playing() ? "Stop Audio" : "Play Audio"));
            return menu_audio_;
        case ENodeKind::Chapter:
            return menu_chapter_;
        case ENodeKind::SubtitleGroup: {
            if (index.row() < 1)
                return nullptr;
            const TVideoSegmentstorage* segment = model_->SegmentOf(index);
            // The file's index is its row minus one, as in the other group handlers.
            const TExternal_Subt& file = segment->External_Subts()[index.row() - 1];
            act_edit_subtitles_->setEnabled(file.Format() == SFF_SRT || file.Format() == SFF_SSA);
            return menu_subtitle_file_;
        }
        case ENodeKind::SubtitleStream: {
            const TVideoSegmentstorage* segment = model_->SegmentOf(index);
            // The parent's row minus one gives the file index, the same shift used for subtitle
            // group rows.
            const int file = index.parent().row() - 1;
            // The check mark shows the stream's current default state before the menu opens.
            act_default_subtitle_->setChecked(segment->IsDefaultSubtitle(file, index.row()));
            // Only the streams of text files have renderer settings.
            act_subtitle_settings_->setEnabled(model_->ExternalStreamOf(index) != nullptr &&
                                               model_->Editable(index));
            return menu_subtitle_stream_;
        }
        default:
            return nullptr;
    }
}

void TProjectTreeView::DoubleClicked(const QModelIndex& index) {
    // Double clicks edit nothing while converting.
    if (!index.isValid() || Converting())
        return;
    switch (model_->Kind(index)) {
        case ENodeKind::Menu:
        case ENodeKind::Segment:
            if (OnRootDoubleClicked)
                OnRootDoubleClicked(index);
            break;
        case ENodeKind::MenuChild:
            // Of the menu's children, only the title row is edited in a text box.
            if (index.row() == MC_TITLE)
                EditText(index, "Edit menu title", "Type the text that will appear as menu title");
            break;
        case ENodeKind::MenuText:
            EditText(index, "Edit menu entry", "Type the text that will appear in menu");
            break;
        case ENodeKind::AudioStream:
            EditAudioLanguage(index);
            break;
        case ENodeKind::Chapter:
            EditChapter(index);
            break;
        default:
            break;
    }
}

// ---- keys, drag and drop --------------------------------------------------

void TProjectTreeView::keyPressEvent(QKeyEvent* event) {
    // Delete removes the selection when the shortcut did not already (the
    // tree without the window's focus); an editor keeps its own Delete key.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && !Editing()) {
        // trigger runs RemoveSelected, which does nothing while act_remove_ is disabled.
        act_remove_->trigger();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TProjectTreeView::dropEvent(QDropEvent* event) {
    // No drop is accepted while converting.
    if (Converting()) {
        event->ignore();
        return;
    }
    // Only segments move, inside this tree (files from outside are the
    // window's). The model does the moving, so the drag's source has nothing
    // to remove afterwards.
    if (TProjectTreeModel::DraggedSegments(event->mimeData()).empty()) {
        event->ignore();
        return;
    }
    // The base view performs the move through the model.
    QTreeView::dropEvent(event);
    event->setDropAction(Qt::CopyAction);
}

}  // namespace arv::app
