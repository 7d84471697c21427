// The main window's side of the update check.
#include "app/forms/update_check.h"

#include <QMessageBox>
#include <QWidget>

#include <condition_variable>
#include <mutex>

#include "app/forms/dialog_parts.h"
#include "app/forms/update_prompt.h"
#include "app/jobs/conversion_job.h"
#include "app/settings/program_key.h"
#include "app/settings/reelforge_settings.h"
#include "app/update/update_control_file.h"
#include "core/date_time.h"
#include "core/logger.h"
#include "core/version_info.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/user_folders.h"

namespace arv::app {
namespace {

constexpr const char* kProgramName = "VidmorphToDVD";

// One event handed to the window thread.
struct Call {
    // Pending until the window thread picks the call up, Running while the job runs, then Done.
    // Abandoned marks a call the worker gave up before it started, so the queued lambda that
    // arrives later returns without touching the job.
    enum class State : uint8_t { Pending, Running, Done, Abandoned };
    State state = State::Pending;
};

}  // namespace

// Built once, on first use. The entries are keys that texts_ looks up: the message-box words, this
// file's lines, then the updater's prompt texts.
const std::vector<std::string>& TUpdateCheck::TextsEnglish() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = WithMessageBoxWords({
            "The update addresses can't be read: %s",
            "The settings can't be saved: %s",
            "Newer version (%s) is available on internet",
            "Update is available.",
            "Do you want to open the update site.",
            "Can't open \"%s\"",
            "Version is up to date",
            "Your version is up to date.",
            "Check for update failed, Internet access might be unavailable.",
            "See the log for more details.",
            "Update file \"%s\" now starts with version %s",
            "Update file \"%s\" not written: %s",
            "Current version (%s) is lower or equal to the latest version stored in the update "
            "file (%s) - Update file not modified",
        });
        // The updater's own questions, for events left unassigned.
        const auto& prompts = TNetUpdater::PromptTextsEnglish();
        // The prompt texts share this table, so the updater's own questions are translated along
        // with the rest.
        l.insert(l.end(), prompts.begin(), prompts.end());
        return l;
    }();
    return lines;
}

// Shared by the worker's waits and the window: once cancelled, no wait
// starts and a waiting worker leaves unless its event already runs.
struct TUpdateCheck::Gate {
    // The mutex guards cancelled and each Call's state; changed wakes any worker blocked in
    // Dispatch.
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
};

TUpdateCheck::TUpdateCheck(QWidget& window, TReelforgeSettings& settings, TLog& log,
                           TFrm_SearchUpdate& prompt)
    : window_(window),
      settings_(settings),
      log_(log),
      prompt_(prompt),
      gate_(std::make_shared<Gate>()),
      updater_(std::make_unique<TNetUpdater>()) {
    // The prompts' open_url calls through this member, so replacing OpenUrl also covers links the
    // updater opens by itself.
    OpenUrl = [](const std::string& address) { return platform::OpenUrl(address); };
    // The program's own file, by its name: found in the program's folder.
    updater_->SetVersionFileName(platform::ExecutablePath().filename().string());
    // The updater hands each of its events to Dispatch, so every handler below runs on the window
    // thread.
    updater_->SetDispatch([this](const std::function<void()>& job) { Dispatch(job); });
    // An event left unassigned is answered by the updater through these boxes.
    TNetUpdater::Prompts prompts;
    prompts.ask_yes_no = [this](const std::string& question) {
        return Box(QMessageBox::Question, question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    prompts.show_error = [this](const std::string& error) {
        Box(QMessageBox::Critical, error, QMessageBox::Ok);
    };
    prompts.open_url = [this](const std::string& address) { return OpenUrl(address); };
    updater_->SetPrompts(std::move(prompts));
    updater_->SetPromptTexts(texts_);
    // The addresses are read before the launch handlers are installed, so StartAtLaunch can be
    // called as soon as construction ends.
    ReadShippedAddresses();
    UseLaunchHandlers();
}

TUpdateCheck::~TUpdateCheck() {
    // When Cancel returns early because a job is still running, the updater is kept here, and the
    // destruction of the updater_ member after this body stops it.
    Cancel();
}

// The key is opened read-only under the local machine root. A missing key leaves every address as
// it was, and so does a missing value for its own field. A registry exception only adds a warning.
void TUpdateCheck::ReadShippedAddresses() {
    if (!updater_)
        return;
    try {
        platform::TRegistry reg(platform::RootKey::LocalMachine);
        if (!reg.OpenKeyReadOnly(NetUpdateKey()))
            return;
        const auto read = [&](std::string_view name, std::string& field) {
            if (reg.ValueExists(name))
                field = reg.ReadString(name);
        };
        read("WebBaseForUpdateFiles", updater_->WebBaseForUpdateFiles);
        read("ControlFile", updater_->ControlFile);
        read("DownloadPage", updater_->DownloadPage);
    } catch (const Exception& e) {
        log_.AddWarning(
            texts_.Format("The update addresses can't be read: %s", {std::string(e.what())}));
    }
}

bool TUpdateCheck::Configured() const {
    // Only the base address and the control file are required; DownloadPage may be empty.
    return updater_ && !updater_->WebBaseForUpdateFiles.empty() && !updater_->ControlFile.empty();
}

// This runs on the worker thread and blocks until the job has run on the window thread, or until a
// cancel arrives before the job starts. Once cancelled, it returns at once and the job never runs.
void TUpdateCheck::Dispatch(const std::function<void()>& job) {
    std::unique_lock lock(gate_->mutex);
    if (gate_->cancelled)
        return;
    // The call is shared with the queued lambda, so its state outlives this frame when the lambda
    // runs late; the gate is captured by value for the same reason.
    auto call = std::make_shared<Call>();
    // The job lives on the worker's stack: it runs only while the worker
    // still waits for it.
    QMetaObject::invokeMethod(
        this,
        [this, gate = gate_, call, &job] {
            {
                std::lock_guard guard(gate->mutex);
                if (call->state != Call::State::Pending)
                    return;
                call->state = Call::State::Running;
            }
            // Cancel reads this count to tell whether it was called from inside a running job's
            // nested event loop.
            ++running_jobs_;
            job();
            --running_jobs_;
            {
                std::lock_guard guard(gate->mutex);
                call->state = Call::State::Done;
            }
            gate->changed.notify_all();
        },
        Qt::QueuedConnection);
    // The wait releases the lock, which lets the lambda take it. A cancel during Running keeps the
    // worker waiting until Done, because the job still refers to the worker's stack.
    gate_->changed.wait(lock, [&] {
        return call->state == Call::State::Done ||
               (gate_->cancelled && call->state == Call::State::Pending);
    });
    // The state is set while the lock is still held, so a lambda that arrives later sees it not
    // Pending and skips the job.
    if (call->state == Call::State::Pending)
        call->state = Call::State::Abandoned;
}

// The flag is set under the lock and then every waiter is woken. Workers whose event hasn't
// started leave, and later Dispatch calls return without posting.
void TUpdateCheck::Cancel() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->cancelled = true;
    }
    gate_->changed.notify_all();
    if (running_jobs_ > 0) {
        // Closed from inside an event (the prompt's own loop): the worker
        // waits for that event, so it is answered first and the worker is
        // waited for later, by the destructor.
        prompt_.reject();
        return;
    }
    updater_.reset();  // stops the transfer and waits for the worker
}

bool TUpdateCheck::Cancelled() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->cancelled;
}

// Returns false without an updater or when checking is switched off; otherwise returns CheckNow's
// result. The handlers installed by the constructor apply here.
bool TUpdateCheck::StartAtLaunch() {
    if (!updater_ || !settings_.Gen_CheckForUpdate)
        return false;
    return updater_->CheckNow(false);
}

// Switches to the menu handlers before checking, so the outcome is always shown in a box and the
// user is not asked first.
bool TUpdateCheck::CheckFromMenu() {
    if (!updater_)
        return false;
    UseMenuHandlers();
    return updater_->CheckNow(true);
}

// This is the launch on_request handler and runs on the window thread. If the window is cancelled
// while the prompt is open (Cancel rejects the prompt), the result is false and the settings are
// not touched.
bool TUpdateCheck::AskUser() {
    if (!settings_.Gen_CheckForUpdate)
        return false;
    if (settings_.Gen_BypassPromptForUpdateDialog)
        return true;
    const bool yes = prompt_.Execute(kProgramName);
    if (Cancelled())
        return false;
    if (prompt_.DontAsk()) {
        // "Do not ask again" keeps the answer given: no stops the checks.
        if (yes)
            settings_.Gen_BypassPromptForUpdateDialog = true;
        else
            settings_.Gen_CheckForUpdate = false;
    }
    // The settings are saved after every prompt, even when "Do not ask again" is unchecked; a
    // failure only adds a warning.
    try {
        settings_.SaveToRegistry();
    } catch (const Exception& e) {
        log_.AddWarning(texts_.Format("The settings can't be saved: %s", {std::string(e.what())}));
    }
    return yes;
}

QMessageBox::StandardButton TUpdateCheck::Box(QMessageBox::Icon icon, const std::string& text,
                                              QMessageBox::StandardButtons buttons) {
    return ShowMessageBox(&window_, texts_, icon, kProgramName, QString::fromStdString(text),
                          buttons);
}

void TUpdateCheck::LogFailure(const std::string& reason) {
    // Used only when no engine table has been set. It is built once and shared between calls.
    static const TTextStorage english{EngineTextsEnglish()};
    const TTextStorage& engine = engine_texts_ != nullptr ? *engine_texts_ : english;
    log_.AddWarning(engine.Format("Unable to reach the Internet update site (%s)", {reason}));
}

// The newer version is logged before the user is asked, so it stays on record even when the answer
// is No.
void TUpdateCheck::OfferDownload() {
    log_.AddInfo(
        texts_.Format("Newer version (%s) is available on internet", {updater_->LatestVersion()}));
    const auto answer = Box(QMessageBox::Question,
                            texts_.Lookup("Update is available.") + "\n" +
                                texts_.Lookup("Do you want to open the update site."),
                            QMessageBox::Yes | QMessageBox::No);
    // The page is opened only on Yes; the short-circuit skips OpenUrl otherwise, and a failed open
    // is logged as a warning.
    if (answer == QMessageBox::Yes && !OpenUrl(updater_->DownloadPage))
        log_.AddWarning(texts_.Format("Can't open \"%s\"", {updater_->DownloadPage}));
}

void TUpdateCheck::UseLaunchHandlers() {
    TNetUpdater::Events events;
    events.on_request = [this] { return AskUser(); };
    events.on_report = [this](bool update_available) {
        if (update_available)
            OfferDownload();
        else
            log_.AddInfo(texts_.Lookup("Version is up to date"));
    };
    // At launch a failure is only logged, and the numeric code the updater passes is ignored.
    events.on_failure = [this](const std::string& reason, int) { LogFailure(reason); };
    updater_->SetEvents(std::move(events));
}

void TUpdateCheck::UseMenuHandlers() {
    TNetUpdater::Events events;
    events.on_request = [] { return true; };
    events.on_report = [this](bool update_available) {
        if (update_available)
            OfferDownload();
        else
            Box(QMessageBox::Information, texts_.Lookup("Your version is up to date."),
                QMessageBox::Ok);
    };
    // From the menu a failure is both logged and shown in a box pointing the user to the log.
    events.on_failure = [this](const std::string& reason, int) {
        LogFailure(reason);
        Box(QMessageBox::Warning,
            texts_.Lookup("Check for update failed, Internet access might be unavailable.") + "\n" +
                texts_.Lookup("See the log for more details."),
            QMessageBox::Ok);
    };
    updater_->SetEvents(std::move(events));
}

// Writes the current version and Now() into the control file in program_folder. Each of the three
// outcomes is reported differently: Written is logged, NotNewer gets an information box, and
// Failed gets a warning.
void TUpdateCheck::UpdateControlFile(const std::filesystem::path& program_folder) {
    if (!updater_)
        return;
    const TControlFileUpdate result = app::UpdateControlFile(program_folder, updater_->ControlFile,
                                                             updater_->CurrentVersion, Now());
    switch (result.outcome) {
        case TControlFileUpdate::Outcome::Written:
            log_.AddInfo(texts_.Format("Update file \"%s\" now starts with version %s",
                                       {result.file.string(), updater_->CurrentVersion}));
            break;
        case TControlFileUpdate::Outcome::NotNewer:
            Box(QMessageBox::Information,
                texts_.Format("Current version (%s) is lower or equal to the latest version "
                              "stored in the update file (%s) - Update file not modified",
                              {updater_->CurrentVersion, result.latest}),
                QMessageBox::Ok);
            break;
        case TControlFileUpdate::Outcome::Failed:
            log_.AddWarning(texts_.Format("Update file \"%s\" not written: %s",
                                          {result.file.string(), result.message}));
            break;
    }
}

}  // namespace arv::app
