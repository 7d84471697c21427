#pragma once
// The update check: decides whether a check is due, asks for permission,
// fetches the control file over HTTP on a worker thread, compares its version
// with ours and remembers the check in the registry. A controller without
// widgets: the owner supplies the events and how they reach its thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/settings/program_key.h"
#include "core/log_consts.h"
#include "core/text_storage.h"

namespace arv::app {

// The entry of a control file: the latest version and, when given, its date.
struct TUpdateEntry {
    std::string version;
    std::optional<TDateTime> date;
};

// The first non-empty line of a control file, either "version[TAB date]" or
// "hex=anything". Only a line that really holds a version counts: anything
// else (an HTML page, an error text) gives nullopt.
std::optional<TUpdateEntry> ParseUpdateControlFile(std::string_view body);

// Base + "/" (unless it ends with one) + control file; "http://" in front
// only when the address names no scheme.
std::string UpdateAddress(std::string_view base, std::string_view control_file);

// What the registry remembers of the last successful check.
struct TUpdateRecord {
    std::optional<TDateTime> last_check;
    std::string last_version;
};

struct TUpdateSchedule {
    bool check_on_first_launch = true;
    bool check_if_version_change = true;
    int32_t days_between_check = 5;
};

// A last check dated in the future (a clock set back) counts as due.
bool IsUpdateCheckDue(const TUpdateRecord& record, const TUpdateSchedule& schedule,
                      std::string_view current_version, TDateTime now, bool force);

// Result of one HTTP fetch.
struct THttpAnswer {
    int code = 0;  // HTTP status; 0 when the transfer failed
    std::string reason;
    std::string body;
};

struct THttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{30'000};
    size_t max_body = 64 * 1024;
};

// HTTP/1.0 GET without cookies; stops early when stop becomes true.
THttpAnswer FetchHttp(const std::string& address, const THttpLimits& limits,
                      const std::atomic<bool>& stop);

class TNetUpdater {
  public:
    // Runs a job on the owner's thread and returns once it has run (or at
    // once, for an owner that runs it directly).
    using Dispatch = std::function<void(const std::function<void()>&)>;

    struct Events {
        std::function<bool()> on_request;  // may refuse the connection
        std::function<void(bool update_available)> on_report;
        std::function<void(const std::string& reason, int code)> on_failure;
    };
    // How the updater itself asks and tells, for an event left unassigned:
    // the owner's boxes. Without a way to ask, the check goes ahead.
    struct Prompts {
        std::function<bool(const std::string& question)> ask_yes_no;
        std::function<void(const std::string& error)> show_error;
        std::function<bool(const std::string& address)> open_url;
    };
    // The English texts of those questions and boxes.
    [[nodiscard]] static const std::vector<std::string>& PromptTextsEnglish();

    TNetUpdater();
    // Asks a running check to stop (aborting its transfer) and waits for it.
    ~TNetUpdater();
    TNetUpdater(const TNetUpdater&) = delete;
    TNetUpdater& operator=(const TNetUpdater&) = delete;

    bool CheckOnFirstLaunch = true;
    bool CheckIfVersionChange = true;
    bool SimpleUpdate = true;  // kept; the check does not read it
    // Empty unless whoever ships the program sets them: no address, no check.
    std::string DownloadPage;
    std::string WebBaseForUpdateFiles;
    std::string ControlFile = "update/vidmorphtodvd.htm";
    int32_t DaysBetweenCheck = 5;
    std::string SaveKey = NetUpdateKey();
    // The version the check compares: set by SetVersionFileName.
    std::string CurrentVersion;

    // The file whose version is ours: empty names the running program; a
    // name that is no file is looked for in the program's folder; the
    // version is empty when neither holds it.
    void SetVersionFileName(const std::string& name);

    std::chrono::milliseconds StartDelay{1500};
    THttpLimits Limits;

    void SetEvents(Events events);
    void SetPrompts(Prompts prompts);
    // The table the questions are looked up in (the owner's, for language
    // packs); English until one is given. It must outlive the updater.
    void SetPromptTexts(const TTextStorage& texts);
    // Defaults to running jobs directly on the worker thread.
    void SetDispatch(Dispatch dispatch);

    // Starts a check unless an address part is empty or a check runs.
    // True when a worker was started.
    bool CheckNow(bool force);
    bool Running() const { return running_->load(); }
    std::string LatestVersion() const;
    bool UpdateAvailable() const;

  private:
    struct Shared;
    void Run(bool force);
    void Raise(const std::function<void(const Events&)>& job);
    // The reactions to an unassigned event, on the owner's thread.
    std::string PromptText(std::string_view english, FormatArgs args) const;
    bool AskBeforeCheck() const;
    void OfferDownloadPage() const;
    void ShowFailure(const std::string& reason, int code) const;
    bool WaitStart();

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> stop_{false};
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    std::thread worker_;
};

}  // namespace arv::app
