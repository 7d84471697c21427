#pragma once
// The window side of the conversion job: the Convert/Cancel button and menu
// action, pause, the priority menu, "Shutdown when finished" and "Close on
// terminate", the progress bar and status label, the job state display and
// the message boxes the job asks for.

#include <QObject>

#include <functional>

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QPushButton;

namespace arv::app {

class TConversionJob;
class TG32_ProgressBar;
class TJobTimeDisplay;

class TConversionControls : public QObject {
  public:
    // The widgets belong to the window; the menu "Conversion" is added to its
    // menu bar.
    TConversionControls(QMainWindow& window, TConversionJob& job, QPushButton& convert,
                        TG32_ProgressBar& progress, QLabel& status);

    QAction* ConvertAction() const { return act_convert_; }
    QAction* PauseAction() const { return act_pause_; }
    QAction* ShutdownAction() const { return act_shutdown_; }
    QAction* CloseOnTerminateAction() const { return act_close_; }
    // "Priority" (Idle ... Time critical), enabled while converting.
    QMenu* PriorityMenu() const { return priority_menu_; }
    // The remaining time of the running job in the status label.
    TJobTimeDisplay& TimeDisplay() { return *time_display_; }

    // The burn side of the state display (the burn job tells it).
    std::function<bool()> Burning;
    // The burn closes the disc: Cancel can't stop it.
    std::function<bool()> Finalizing;
    // Runs after every refresh of the job state (the window's other controls).
    std::function<void(bool converting)> AfterStateChange;

    // Buttons, captions and menus for the job state.
    void RefreshJobState();
    // After a language switch: the captions and the job's word in the new
    // language; a running estimate goes on.
    void Retext();
    // Pauses or resumes the conversion (only while converting); the pause
    // action follows.
    void Pause(bool on);
    // The command line's "shutdown" and "close".
    void CheckFinishActions(bool shutdown, bool close);

  private:
    void BuildMenu();
    void BindWindow();
    void SetCaption(const QString& caption);
    // The running job's word, in the job table's language.
    QString JobWord() const;

    QMainWindow& window_;
    TConversionJob& job_;
    QPushButton& convert_;
    TG32_ProgressBar& progress_;
    QLabel& status_;
    QAction* act_convert_ = nullptr;
    QAction* act_pause_ = nullptr;
    QMenu* priority_menu_ = nullptr;
    QAction* act_shutdown_ = nullptr;
    QAction* act_close_ = nullptr;
    TJobTimeDisplay* time_display_ = nullptr;
};

}  // namespace arv::app
