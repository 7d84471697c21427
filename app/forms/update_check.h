#pragma once
// The main window's side of the update check: starting it at launch when the
// settings ask for it and from the "Check update" menu entry, asking the user
// before a scheduled check, telling the outcome in the log or in message
// boxes, opening the download page, and the maintainers' control file.
//
// The check's worker hands its events to the window thread and waits for
// them; closing the window releases that wait and stops the check, so a
// check that hangs on the network never holds the window open.

#include <QMessageBox>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/update/net_updater.h"
#include "core/text_storage.h"

class QWidget;

namespace arv {
class TLog;
class TReelforgeSettings;
}  // namespace arv

namespace arv::app {

class TFrm_SearchUpdate;

class TUpdateCheck : public QObject {
  public:
    using UrlOpener = std::function<bool(const std::string& address)>;

    TUpdateCheck(QWidget& window, TReelforgeSettings& settings, TLog& log,
                 TFrm_SearchUpdate& prompt);
    ~TUpdateCheck() override;

    // Null once cancelled.
    TNetUpdater* Updater() { return updater_.get(); }
    // Both addresses of the check are known.
    bool Configured() const;
    // Reads "WebBaseForUpdateFiles", "ControlFile" and "DownloadPage" from the
    // machine-wide NetUpdateKey(), set by whoever ships the program; without
    // them there is no check.
    void ReadShippedAddresses();

    // The check at launch, when the settings ask for it; true when it started.
    bool StartAtLaunch();
    // The menu entry: from now on the outcome is told in message boxes, and
    // the check runs whatever the schedule says.
    bool CheckFromMenu();
    // Releases a worker waiting for the window and stops the check; nothing
    // starts afterwards.
    void Cancel();

    // The "co" switch: the control file beside the program gets this version.
    void UpdateControlFile(const std::filesystem::path& program_folder);

    // Opens the download page; tests put their own in place.
    UrlOpener OpenUrl;

    // "TsUpdate": what the check shows and logs, for language packs.
    TTextStorage& Texts() { return texts_; }
    // "TsEngine", the window's: the failure line comes from it. Until one is
    // given, the English line.
    void UseEngineTexts(const TTextStorage& texts) { engine_texts_ = &texts; }
    // The English lines of "TsUpdate".
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

  private:
    struct Gate;
    void UseLaunchHandlers();
    void UseMenuHandlers();
    bool AskUser();
    void OfferDownload();
    void Dispatch(const std::function<void()>& job);
    bool Cancelled() const;
    void LogFailure(const std::string& reason);
    QMessageBox::StandardButton Box(QMessageBox::Icon icon, const std::string& text,
                                    QMessageBox::StandardButtons buttons);

    QWidget& window_;
    TReelforgeSettings& settings_;
    TLog& log_;
    TFrm_SearchUpdate& prompt_;
    TTextStorage texts_{TextsEnglish()};
    const TTextStorage* engine_texts_ = nullptr;
    std::shared_ptr<Gate> gate_;
    std::unique_ptr<TNetUpdater> updater_;
    int running_jobs_ = 0;  // events running on the window thread
};

}  // namespace arv::app
