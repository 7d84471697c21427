#pragma once
// The window side of adding sources and of project files: the "Add video
// file", "Load Project", "Save Project" and "New Project" actions, the boxes
// and the duration dialog the adding asks for, and the drop of files from
// other programs on the project tree.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/project/source_adding.h"

class QAbstractItemView;
class QAction;
class QMenu;

namespace arv::app {

class TFrm_ReelforgeMain;

class TSourcesController : public QObject {
  public:
    explicit TSourcesController(TFrm_ReelforgeMain& window);
    ~TSourcesController() override;

    TSourceAdder& Adder() { return adder_; }
    // "TsProject": the boxes, pickers and project lines, for language packs.
    TTextStorage& Texts() { return texts_; }
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

    // The actions, named for tests and language packs.
    QAction* ActAddSegment() const { return act_add_segment_; }
    QAction* ActLoadProject() const { return act_load_project_; }
    QAction* ActSaveProject() const { return act_save_project_; }
    QAction* ActNewProject() const { return act_new_project_; }
    // Puts the project actions into a menu (before its last action, if any).
    void AddProjectActions(QMenu& menu);

    // Adds the queued paths of one run (the source queue's adding step).
    void AddFiles(std::vector<std::string>& queue);
    void ActAddSegmentExecute();
    void ActSaveProjectExecute();
    void ActLoadProjectExecute();
    void ActNewProjectExecute();
    // Reads a project file in place of the project; true when at least one
    // segment was loaded. A refused file leaves the project as it was.
    bool LoadProject(const std::filesystem::path& file);

    // Files dropped on the project tree: subtitles dropped on a segment are
    // attached to it; the rest is added like chosen files. Refused while
    // converting.
    void DropFiles(const std::vector<std::string>& paths, TVideoSegmentstorage* target);
    // Takes file drops from other programs on the view; segment_at names the
    // segment of a point of the view's viewport (null outside one). Drags
    // inside the view are left to it.
    using SegmentAtPoint = std::function<TVideoSegmentstorage*(const QPoint& viewport_point)>;
    void SetDropTarget(QAbstractItemView* view, SegmentAtPoint segment_at);
    // The segment shown by the top-level row of the point (row 0 is the menu).
    static TVideoSegmentstorage* SegmentByTopLevelRow(QAbstractItemView& view,
                                                      TVideo_segments_collection& segments,
                                                      const QPoint& viewport_point);

    // An automatic run ("-auto=true"): after the next adding run the
    // conversion starts by itself; a cancelled add dialog clears it.
    bool AutoMode = false;
    // Set by the Convert action's owner: started at the end of an automatic run.
    std::function<void()> StartConversion;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildActions();
    void WireAdder();
    void UpdateActions();
    QString StartFolder() const;
    QString ProjectFolder() const;
    void RememberFolder(const QString& file);
    std::string AppVersion() const;
    QString ProjectFilter() const;
    void Warn(const char* name, const std::string& text);

    TFrm_ReelforgeMain& window_;
    TTextStorage texts_{TextsEnglish()};
    TSourceAdder adder_;
    QAction* act_add_segment_ = nullptr;
    QAction* act_load_project_ = nullptr;
    QAction* act_save_project_ = nullptr;
    QAction* act_new_project_ = nullptr;
    QPointer<QAbstractItemView> drop_view_;
    // Kept apart: while the view is being destroyed its viewport still gets
    // events, and the view can no longer be asked for it.
    QPointer<QWidget> drop_viewport_;
    SegmentAtPoint segment_at_;
    QString last_folder_;
};

}  // namespace arv::app
