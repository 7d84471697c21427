#pragma once
// The converter's main window outside its jobs: the "Video segments" tool
// window, three dock panels (preview, information, log) whose layout lives in
// the registry, the log view, the tray icon, the menu actions that open other
// windows, the first activation (engine binding, file filters, the command
// line's files) and the hand-over of further launches' command lines.
// main_window.cpp builds and starts it; main_window_actions.cpp holds the
// menus and remote commands, main_window_layout.cpp the panels' places and
// sizes, main_window_jobs.cpp the hand-over to the conversion and burn jobs.

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <vector>

#include "app/engine_binding/burning_engine.h"
#include "app/engine_binding/disc_drives.h"
#include "app/forms/qt_translatable.h"
#include "app/jobs/browse_tree.h"
#include "app/jobs/burn_job.h"
#include "app/jobs/conversion_job.h"
#include "app/jobs/finish_action.h"
#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/settings/param_holder.h"
#include "app/settings/reelforge_settings.h"
#include "app/settings/window_layout.h"
#include "app/startup/start_up.h"
#include "conversion/preview_source.h"
#include "core/extension_filter.h"
#include "core/lang_pack.h"
#include "core/logger.h"
#include "core/text_storage.h"
#include "platform/remote_messages.h"

namespace arv {
class TRemoteControl;
enum class ERemoteCommand : uint8_t;
}  // namespace arv

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QPushButton;

namespace arv::app {

class TConversionControls;
class TFrm_About;
class TFrm_AudioDelay;
class TFrm_CheckMedia;
class TFrm_AddChapter;
class TFrm_MovieDuration;
class TFrm_Options;
class TFrm_SelectLang;
class TFrm_TimeEdit;
class TFrm_TypeSettings;
class TG32_ProgressBar;
class TfrmFont;
class TLogView;
class TMenuPageController;
class TPreviewPanel;
class TPreviewWidget;
class TFrm_SearchUpdate;
class TProjectTreeView;
class TUpdateCheck;
class TSourcesController;
class TSessionEvents;

class TFrm_ReelforgeMain : public QMainWindow {
  public:
    // parameters: the command line after the program's name; instance: this
    // process's index among the running instances; program_folder: where the
    // language packs are looked for ("lang"), by default the program's own.
    TFrm_ReelforgeMain(std::vector<std::string> parameters, int instance,
                       std::filesystem::path program_folder = {});
    ~TFrm_ReelforgeMain() override;

    // The first activation's work; runs once (showing the window starts it).
    void AppEvtActivate();
    bool Activated() const { return activated_; }
    // The command line of a further launch.
    void AppInstancesCmdLineReceived(const std::vector<std::string>& parameters);

    TLog& Log() { return *log_; }
    TBurningEngine* Engine() { return engine_.get(); }
    TSourceQueue& Queue() { return queue_; }
    TBrowseTree& Copier() { return copier_; }
    TArvPushPinPreview& PreviewSource() { return preview_source_; }
    const TStartupRequest& Request() const { return request_; }
    TExtensionFilter& VideoFilter() { return video_filter_; }
    TExtensionFilter& SubtitleFilter() { return subtitle_filter_; }
    const QString& VideoDialogFilter() const { return video_dialog_filter_; }
    const QString& SubtitleDialogFilter() const { return subtitle_dialog_filter_; }
    QDockWidget* Panel(std::string_view name) const;
    TLangList& Languages() { return *languages_; }
    // The window's own texts ("TsMain") and the engine's ("TsEngine").
    TTextStorage& Texts() { return texts_; }
    TTextStorage& EngineTexts() { return engine_texts_; }
    TReelforgeSettings& Settings() { return *settings_; }
    TFrm_AddChapter& AddChapterDialog() { return *add_chapter_; }
    TPreviewPanel& Preview() { return *preview_panel_; }
    // The menu pages in the preview and the menu node's buttons.
    TMenuPageController& MenuPages() { return *menu_pages_; }
    TUpdateCheck& UpdateCheck() { return *update_check_; }
    // The session's lock and the screen saver (made at the first activation).
    TSessionEvents* SessionEvents() { return session_events_; }
    TFrm_MovieDuration& MovieDurationDialog() { return *movie_duration_; }
    // The subtitle style editor and the font dialog, for the windows that open them.
    TFrm_TypeSettings& TypeSettingsDialog() { return *type_settings_; }
    TfrmFont& FontDialog() { return *font_dialog_; }

    // The project: its segments and menu settings.
    TVideo_segments_collection& Segments() { return segments_model_; }
    TMenuStorage& MenuStorage() { return menu_storage_; }
    // Adding sources, project files and drops on the tree.
    TSourcesController& Sources() { return *sources_; }
    // After the project changed (sources added, a project loaded or cleared):
    // the views show it again.
    void ProjectChanged();

    // The tree that shows the project.
    TProjectTreeView& Tree() { return *tree_; }

    // The conversion job and its controls; the Convert/Cancel action.
    TConversionJob& Job() { return *job_; }
    TConversionControls& JobControls() { return *job_controls_; }
    void ActConvertExecute();

    // The job flags (the jobs set them).
    bool converting = false;
    bool burning = false;
    bool copying = false;

    // The action that opens the log file.
    void OpenLogFile();
    // The options dialog on that page (the last one shown when below 0).
    void ShowOptions(int page = -1);

    // Burning (made at the first activation) and the remote control.
    TBurnJob* BurnJob() { return burn_job_.get(); }
    TRemoteControl* Remote() { return remote_.get(); }
    TFrm_CheckMedia& CheckMediaDialog() { return *check_media_; }
    // "Burn existing DVD": a folder holding a DVD structure is picked and burnt.
    void ActBurnDvdExecute();
    // The end of every job: power-off, close, or the box that tells how the
    // job ended.
    void FinishAction(EJobOutcome outcome = EJobOutcome::Done);
    // The audio delay dialog of "Set Delay".
    TFrm_AudioDelay& AudioDelayDialog() { return *audio_delay_; }
    // Tests replace the power-off.
    void SetPowerOff(std::function<bool()> power_off) {
        job_->Window.PowerOff = std::move(power_off);
    }
    void RunRemoteCommand(ERemoteCommand command);
    // The program's exit code once the window has closed: 1 when the last
    // job's completion status is "failed", else 0, however it was ended.
    int ExitCode() const;
    // The program is asked to end (SIGTERM, SIGINT, SIGHUP): open boxes go
    // unanswered, then the window closes as on a Yes to the cancel question
    // (a disc being closed is waited for), and a job cut short is "failed".
    // Another program's "terminate" takes the same road.
    void QuitOnSignal(int signal);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildWindow();
    void BuildMenus();
    QDockWidget* AddPanel(const char* name, const QString& caption, QWidget* content,
                          Qt::DockWidgetArea area);
    void RestoreLayout();
    QSize FirstStartSize() const;
    // Brings the restored window whole on its screen once; waits for the
    // desktop's frame unless told to go on without it.
    void KeepWholeWindowOnScreen(bool frame_or_not);
    // A docked panel's saved size, set once every panel has its place.
    struct TDockSize {
        QDockWidget* panel;
        int width;
        int height;
    };
    void RestorePanelLayout(QDockWidget* panel, Qt::DockWidgetArea default_area,
                            std::vector<TDockSize>& sizes);
    void SavePanelLayout(QDockWidget* panel);
    void KeepSidePanelWidths(QDockWidget* leaving);
    void SaveLayout();
    void BuildFileFilters();
    void PreviewSelection();
    void ListenForCommandLines();
    void QueueFromRequest(const TStartupRequest& request);
    void LogRefusedPaths(const TStartupRequest& request);
    void LogLogEntryAdded(TSeverity severity);
    // The log panel shows when a warning, an error or a critical entry came
    // before the layout was restored (which hides the panels it stored so).
    void ShowEarlierWarnings();
    void SetTrayMode(bool in_tray);
    // After a language switch: what the window shows from code, again.
    void Retext();
    // The hint of "Open Log file": where the log file is, in the table's words.
    void ShowLogFileHint();
    // Opens a file with the desktop's program for it; a box says so, naming
    // the file, when that can't be done.
    void OpenWithDesktop(const std::filesystem::path& file);
    void BuildConversionJob();
    void BindJobToBurning();
    void ApplyJobRequest(const TStartupRequest& request);
    void ConversionPreviewState(bool converting);
    void StartRemoteControl();
    void ListenToTheSession();
    TBurnJobView BurnView();
    // A burn queued or running (the engine starts a queued one at its next tick).
    bool BurnBusy() const;
    // The close of a window whose job runs: true when the window may close.
    bool CloseRunningJob();
    // The settings that take effect at once after Options.
    void ApplySettingsNow();
    // The road of every request to end the program; why names it in the log.
    void Quit(const std::string& why);
    // A job still running as the window goes (its loop was left without a
    // close) ends as on a request to end, while all its end reaches exists.
    void EndRunningJobForGood();

    std::vector<std::string> parameters_;
    TTextStorage texts_;
    TTextStorage engine_texts_;
    TTextStorage burn_texts_{BurnJobTextsEnglish()};
    // The menu title setting as the last language switch put it.
    std::string menu_title_shown_;
    std::filesystem::path program_folder_;
    TWindowRegistry registry_;
    std::unique_ptr<TLog> log_;
    TLogView* log_view_ = nullptr;
    TSourceQueue queue_;
    TStartupRequest request_;
    TBrowseTree copier_;
    TArvPushPinPreview preview_source_;
    TExtensionFilter video_filter_;
    TExtensionFilter subtitle_filter_;
    QString video_dialog_filter_;
    QString subtitle_dialog_filter_;
    std::unique_ptr<TReelforgeSettings> settings_;
    TParamHolder ph_;
    std::unique_ptr<TBurningEngine> engine_;
    TQtApplicationNode windows_;
    std::unique_ptr<TLangList> languages_;
    bool activated_ = false;
    // The restored layout has taken effect: from then on it is saved.
    bool layout_shown_ = false;
    bool place_check_pending_ = false;

    QDockWidget* dkp_preview_ = nullptr;
    QDockWidget* dkp_info_ = nullptr;
    QDockWidget* dkp_log_ = nullptr;
    TPreviewPanel* preview_panel_ = nullptr;
    TMenuPageController* menu_pages_ = nullptr;
    TPreviewWidget* preview_ = nullptr;
    TProjectTreeView* tree_ = nullptr;
    QLabel* segment_count_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* info_ = nullptr;
    TG32_ProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* convert_ = nullptr;
    QAction* act_tray_ = nullptr;
    QAction* act_check_update_ = nullptr;
    QAction* act_open_log_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QSystemTrayIcon tray_;

    TFrm_About* about_ = nullptr;
    TFrm_AudioDelay* audio_delay_ = nullptr;
    TFrm_AddChapter* add_chapter_ = nullptr;
    TFrm_TimeEdit* time_edit_ = nullptr;
    TFrm_SelectLang* select_lang_ = nullptr;
    TFrm_MovieDuration* movie_duration_ = nullptr;
    TFrm_Options* options_ = nullptr;
    TFrm_SearchUpdate* search_update_ = nullptr;
    std::unique_ptr<TUpdateCheck> update_check_;
    TFrm_TypeSettings* type_settings_ = nullptr;
    TSessionEvents* session_events_ = nullptr;
    TfrmFont* font_dialog_ = nullptr;

    TVideo_segments_collection segments_model_;
    TMenuStorage menu_storage_;
    std::unique_ptr<TSourcesController> sources_;
    std::unique_ptr<TConversionJob> job_;
    TConversionControls* job_controls_ = nullptr;
    TFrm_CheckMedia* check_media_ = nullptr;
    // A close waits for its job's end.
    bool closing_ = false;

    QAction* act_burn_dvd_ = nullptr;
    std::unique_ptr<TRemoteControl> remote_;
    bool quitting_ = false;  // asked to end by a signal: nothing is asked any more
    int quit_tries_ = 0;     // boxes closed on the way to the quit
    std::unique_ptr<TBurnJob> burn_job_;
    std::unique_ptr<TDiscDrives> disc_drives_;
    platform::HWND remote_window_ = 0;

    platform::HWND message_window_ = 0;
    std::optional<platform::RemoteListener> listener_;
    platform::UINT command_line_message_ = 0;
};

}  // namespace arv::app
