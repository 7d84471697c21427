// The project tree's actions on streams: playing an audio stream, its delay,
// and adding subtitle files to a segment.
#include <QAction>
#include <QMessageBox>

#include "app/forms/audio_preview.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/file_pickers.h"
#include "app/forms/project_tree_editors.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/qt_translatable.h"

namespace arv::app {

namespace {

// Creates an action owned by parent through Qt's object tree, so it is deleted with the view. Its
// text is the English caption, which later calls may replace with a translated one.
QAction* StreamAction(QObject* parent, const char* name, const QString& text) {
    auto* action = new QAction(text, parent);
    action->setObjectName(name);
    return action;
}

}  // namespace

void TProjectTreeView::BuildStreamActions() {
    act_play_audio_ = StreamAction(this, "ActPlayAudio", "Play Audio");
    act_set_delay_ = StreamAction(this, "ActSetDelay", "Set Delay");
    act_add_subtitle_ = StreamAction(this, "ActAddSubtitle", "Add Subtitle channel");
    // Play Audio and Set Delay act on ClickedOr, so a node opened by its context menu or the
    // current node both work. When neither is an audio stream, ClickedOr gives an invalid index,
    // which PlayAudio and SetDelay reject.
    connect(act_play_audio_, &QAction::triggered, this,
            [this] { PlayAudio(ClickedOr(ENodeKind::AudioStream)); });
    connect(act_set_delay_, &QAction::triggered, this,
            [this] { SetDelay(ClickedOr(ENodeKind::AudioStream)); });
    connect(act_add_subtitle_, &QAction::triggered, this, [this] { AddSubtitleChannel(); });
    // "Play Audio" or "Stop Audio", from the tree's table.
    TextsFromCode(act_play_audio_);
    // Playback starts stopped, so the caption starts as the start caption. OnStopped restores it
    // whenever playback ends, which keeps the caption in step with Playing().
    act_play_audio_->setText(Text("Play Audio"));
    audio_->OnStopped = [this] { act_play_audio_->setText(Text("Play Audio")); };
    // The device opens with the first samples: its refusal comes after the start.
    audio_->OnDeviceRefused = [this] {
        // The warning's texts come from the model's table, so they follow the current language.
        ShowMessageBox(this, model_->Texts(), QMessageBox::Warning, windowTitle(),
                       Text("The audio device can't play this stream") + "\n" +
                           Text("See the log for more details."),
                       QMessageBox::Ok);
    };
}

void TProjectTreeView::SetStyleEditor(StyleEditor editor) {
    editors_->EditStyles = std::move(editor);
}

void TProjectTreeView::PlayAudio(const QModelIndex& stream) {
    // The same action toggles: while anything plays, a trigger stops it, whichever stream was
    // clicked.
    if (audio_->Playing()) {
        audio_->Stop();
        return;
    }
    const TVideoSegmentstorage* segment = model_->SegmentOf(stream);
    // Playback reads the first entry of the segment's file set, so a segment with an empty set is
    // refused along with invalid and non-audio nodes.
    if (segment == nullptr || !stream.isValid() || model_->Kind(stream) != ENodeKind::AudioStream ||
        segment->FileSet().Count() == 0)
        return;
    // The node's row is the stream's number among the source's audio streams.
    if (!audio_->Play(segment->FileSet()[0].Cluster(), stream.row())) {
        // Play returned false, so nothing plays and the caption stays at the start caption.
        ShowMessageBox(this, model_->Texts(), QMessageBox::Warning, windowTitle(),
                       Text("There is no available decoder for this audio format.") + "\n" +
                           Text("During conversion, this audio track will be voided."),
                       QMessageBox::Ok);
        return;
    }
    // Only a successful start switches the caption to the stop caption.
    act_play_audio_->setText(Text("Stop Audio"));
}

void TProjectTreeView::SetDelay(const QModelIndex& stream) {
    TVideoSegmentstorage* segment = model_->SegmentOf(stream);
    // Nothing is edited while converting.
    if (segment == nullptr || Converting() || !stream.isValid() ||
        model_->Kind(stream) != ENodeKind::AudioStream)
        return;
    // The node's row selects the segment's audio stream, and its index in the full stream list
    // selects the detail line. A missing stream gives -1 and stops here.
    const Tsegment_stream* audio = segment->GetAudioStream(stream.row());
    const int position = audio == nullptr ? -1 : segment->Streams().IndexOf(audio);
    if (position < 0)
        return;
    // The offset is edited on the stream's source-detail line.
    const QModelIndex details = model_->index(SC_DETAILS, 0, TProjectTreeModel::RootOf(stream));
    const QModelIndex line = model_->index(kDetailHeaderLines + position, 0, details);
    if (!line.isValid() || !model_->Editable(line))
        return;
    // With the window's dialog set, the current value is read from the line's edit role and
    // written back only on OK. The in-tree editor is not opened.
    if (EditAudioDelay) {
        int milliseconds = model_->data(line, Qt::EditRole).toInt();
        if (EditAudioDelay(milliseconds))
            model_->setData(line, milliseconds, Qt::EditRole);
        return;
    }
    // The root and the details node are expanded so the line is visible before its in-place editor
    // opens.
    expand(details.parent());
    expand(details);
    scrollTo(line);
    setCurrentIndex(line);
    edit(line);
}

void TProjectTreeView::AddSubtitleChannel() {
    TVideoSegmentstorage* segment = FocusedSegment();
    if (segment == nullptr || Converting() || !AddSubtitleFile)
        return;
    PickerRequest request;
    request.title = Text("Select a subtitle file");
    // The picker starts in the folder of the segment's first source file when there is one;
    // otherwise it uses its own default.
    if (segment->FileSet().Count() > 0 && segment->FileSet()[0].Cluster().Count() > 0)
        request.folder = QString::fromStdString(
            std::filesystem::path(segment->FileSet()[0].Cluster()[0].FileName())
                .parent_path()
                .string());
    if (SubtitleDialogFilter)
        request.filter = SubtitleDialogFilter();
    const QStringList chosen = Pickers().OpenFiles(this, request);
    // An empty list means the user cancelled.
    if (chosen.isEmpty())
        return;
    // The adding may change the project under the selection; the segment is
    // found again by its position.
    const int position = FocusedSegmentIndex();
    for (const QString& file : chosen) {
        // The position is checked again for each file because an adding may change the segment
        // count. The loop stops rather than index out of range, and each result is ignored.
        if (position < 0 || position >= model_->Segments().Count())
            break;
        (void)AddSubtitleFile(model_->Segments()[position],
                              std::filesystem::path(file.toStdString()));
    }
    // One rebuild after all files, whether or not each file gave anything.
    Refresh();
}

}  // namespace arv::app
