#pragma once
// The main window's project tree: a tree view over the project with the
// actions that reorder, remove and edit what it shows, its context menus and
// double clicks, and the in-place editors. It reports the segment count and
// status line and which segment has the focus; the window shows them.

#include <QTreeView>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms/project_tree_model.h"
#include "app/project/project_tree_texts.h"

class QAction;
class QMenu;

namespace arv::app {

class TAudioPreview;
class TFrm_AddChapter;
class TFrm_SelectLang;
class TProjectTreeEditors;

class TProjectTreeView : public QTreeView {
  public:
    TProjectTreeView(TVideo_segments_collection& segments, TMenuStorage& menu,
                     QWidget* parent = nullptr);
    ~TProjectTreeView() override;

    TProjectTreeModel& Model() { return *model_; }
    // Brings the tree in line with the project (after changes made elsewhere).
    void Refresh();
    // While converting every editing path is closed.
    void SetConverting(bool on);
    bool Converting() const { return model_->Converting(); }
    // Whether an in-place editor is open.
    bool Editing() const { return state() == QAbstractItemView::EditingState; }

    // The dialogs the actions show (owned by the window) and where "Add
    // Chapter" proposes the next mark.
    void SetDialogs(TFrm_AddChapter* add_chapter, TFrm_SelectLang* select_lang);
    void SetChapterInterval(int64_t ms) { chapter_interval_ms_ = ms; }

    // The segment of the focused node when exactly one node is selected.
    TVideoSegmentstorage* FocusedSegment() const;
    int FocusedSegmentIndex() const;
    // The information panel's text for the focused segment.
    std::string FileDetails() const;

    QAction* ActRemoveSegment() const { return act_remove_; }
    QAction* ActMoveUp() const { return act_up_; }
    QAction* ActMoveDown() const { return act_down_; }
    QAction* ActExpandCollapse() const { return act_expand_; }
    QAction* ActAddChapter() const { return act_add_chapter_; }
    QAction* ActRemoveChapter() const { return act_remove_chapter_; }
    QAction* ActRemoveSubtitle() const { return act_remove_subtitle_; }
    QAction* ActEditSubtitles() const { return act_edit_subtitles_; }
    QAction* ActSetDefaultSubtitle() const { return act_default_subtitle_; }
    QAction* ActSubtitleSettings() const { return act_subtitle_settings_; }
    QAction* ActSetLanguage() const { return act_set_language_; }
    QAction* ActPlayAudio() const { return act_play_audio_; }
    QAction* ActSetDelay() const { return act_set_delay_; }
    QAction* ActAddSubtitle() const { return act_add_subtitle_; }

    // "Play audio" plays through this (tests give it a silent output).
    TAudioPreview& AudioPreview() { return *audio_; }
    // Attaches a subtitle file to a segment (the window's source adding);
    // false when the file gives nothing.
    std::function<bool(TVideoSegmentstorage& segment, const std::filesystem::path& file)>
        AddSubtitleFile;
    // The subtitle files' filter of the open dialog.
    std::function<QString()> SubtitleDialogFilter;
    // The style editor the subtitle editor's "..." button opens: edits the
    // list with that style shown and the sample text; true on OK, with the
    // chosen style's name.
    using StyleEditor = std::function<bool(TTypeSettingList& styles, std::string& style_name,
                                           const std::string& sample_text)>;
    void SetStyleEditor(StyleEditor editor);

    // The context menu a node gets (null for none); the view shows it on a
    // right click. While converting every node gets the priority menu.
    QMenu* ContextMenuFor(const QModelIndex& index);
    // The conversion's priority menu (the window's menu bar holds it).
    void SetPriorityMenu(QMenu* menu) { priority_menu_ = menu; }

    // The actions of the nodes; public so that the window and tests reach them
    // without a mouse.
    void RemoveSelected();
    void MoveSelectedUp();
    void MoveSelectedDown();
    void ToggleExpanded();
    void AddChapter();
    void RemoveSelectedChapters();
    void RemoveSelectedSubtitleFiles();
    void SetDefaultSubtitle(bool on);
    void EditChapter(const QModelIndex& chapter);
    void EditAudioLanguage(const QModelIndex& stream);
    // "Play audio" on an audio stream node: plays it, or stops what plays.
    void PlayAudio(const QModelIndex& stream);
    // "Set Delay" on an audio stream node: the stream's offset editor on its
    // source-detail line.
    void SetDelay(const QModelIndex& stream);
    // "Add Subtitle channel": subtitle files chosen by the user go to the
    // focused segment.
    void AddSubtitleChannel();

    // The count, duration and status line after every change.
    std::function<void(const TSegmentInfo& info)> OnSegmentInfo;
    // After the focus moved or the focused segment changed.
    std::function<void()> OnFocusChanged;
    // "Set Delay" asks for the audio delay in milliseconds through this (the
    // window's audio delay dialog); true on OK. Unset: the in-tree editor.
    std::function<bool(int& milliseconds)> EditAudioDelay;
    // A double click on a root node (the window toggles the preview).
    std::function<void(const QModelIndex& root)> OnRootDoubleClicked;
    // After a segment name, a menu text or the menu title was edited.
    std::function<void(const QModelIndex& index)> OnMenuTextEdited;

    // After a language switch: the captions the tree's code sets.
    void Retext();

  protected:
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // The tree table's text for an English one.
    QString Text(std::string_view english) const;
    // The menu title or a menu entry, typed in a box.
    void EditText(const QModelIndex& index, std::string_view title, std::string_view label);
    void BuildActions();
    void UpdateActions();
    void Changed();
    void DoubleClicked(const QModelIndex& index);
    std::vector<int> SelectedSegments() const;
    QModelIndexList SelectedOfKind(ENodeKind kind) const;
    bool FirstSelectedInSegment() const;
    QModelIndex ClickedOr(ENodeKind kind) const;
    void BuildStreamActions();

    TProjectTreeModel* model_;
    TProjectTreeEditors* editors_;
    TAudioPreview* audio_;
    TFrm_AddChapter* add_chapter_ = nullptr;
    TFrm_SelectLang* select_lang_ = nullptr;
    int64_t chapter_interval_ms_ = 300000;
    bool expanded_ = false;
    QPersistentModelIndex context_index_;

    QAction* act_remove_;
    QAction* act_up_;
    QAction* act_down_;
    QAction* act_expand_;
    QAction* act_add_chapter_;
    QAction* act_remove_chapter_;
    QAction* act_remove_subtitle_;
    QAction* act_edit_subtitles_;
    QAction* act_default_subtitle_;
    QAction* act_subtitle_settings_;
    QAction* act_set_language_;
    QAction* act_play_audio_;
    QAction* act_set_delay_;
    QAction* act_add_subtitle_;
    QMenu* menu_segment_;
    QMenu* menu_subtitles_;
    QMenu* menu_subtitle_file_;
    QMenu* menu_subtitle_stream_;
    QMenu* menu_chapters_;
    QMenu* menu_chapter_;
    QMenu* menu_audio_;
    QMenu* priority_menu_ = nullptr;
};

}  // namespace arv::app
