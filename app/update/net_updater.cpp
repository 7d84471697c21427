// The update check: when, the question, the control file fetched and compared.
#include "app/update/net_updater.h"

#include <curl/curl.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/date_time.h"
#include "core/various_utils.h"
#include "core/version_info.h"
#include "platform/exception.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace arv::app {
namespace {

// The questions and boxes for unassigned events; a table line holds no line
// break, so two-line texts are two lines joined when shown.
constexpr std::string_view kAskBeforeCheck =
    "Do you want to check Internet for an updated version ? ";
constexpr std::string_view kUpdateAvailable = "An updated version is available on Internet. ";
constexpr std::string_view kOpenDownloadPage = "Do you want to open the download page ?";
constexpr std::string_view kUnreachable = "Unable to reach the Internet update site.";
constexpr std::string_view kFailureCode = "%d : %s";

// Passed to the failure event as the code when a fetched file yields no update entry.
constexpr int kIrrelevantDataCode = 100;
constexpr std::string_view kIrrelevantData = "Tx error: Irrelevant update data";

// Strips spaces, tabs, CR and LF from both ends as a view of the same buffer, so the result lives
// only as long as its source.
std::string_view Trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// True only when s is non-empty and test holds for every byte; each byte is cast to unsigned char
// first, as the <cctype> tests require for values above 127.
bool AllOf(std::string_view s, int (*test)(int)) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!test(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "1.2.3.4": two to four runs of digits joined by points.
bool IsVersionText(std::string_view s) {
    // "1.20.3" gives three parts and passes. "7" alone (one part), "1..2" (an empty part) and
    // "1.2.3.4.5" (five parts) fail. The 9-digit cap keeps each part within int range.
    int parts = 0;
    while (true) {
        const size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        if (part.size() > 9 || !AllOf(part, &::isdigit))
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        s.remove_prefix(dot + 1);
    }
    return parts >= 2 && parts <= 4;
}

// "YYYY/MM/DD HH:NN:SS", read by position; nullopt when it does not read.
std::optional<TDateTime> ParseEntryDate(std::string_view s) {
    // Only the digit fields at offsets 0, 5, 8, 11, 14 and 17 are read; the characters between
    // them are not checked.
    s = Trim(s.substr(0, 20));
    if (s.size() < 19)
        return std::nullopt;
    int fields[6] = {};
    static constexpr size_t kPos[6][2] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}};
    for (int i = 0; i < 6; ++i) {
        const std::string_view f = s.substr(kPos[i][0], kPos[i][1]);
        if (!AllOf(f, &::isdigit))
            return std::nullopt;
        fields[i] = std::stoi(std::string(f));
    }
    if (fields[1] < 1 || fields[1] > 12 || fields[2] < 1 || fields[2] > 31 || fields[3] > 23 ||
        fields[4] > 59 || fields[5] > 59)
        return std::nullopt;
    return EncodeDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
}

// "scheme://" at the very start; "http://" inside a query is no scheme.
bool HasScheme(std::string_view address) {
    const size_t end = address.find("://");
    if (end == std::string_view::npos || end == 0 ||
        !std::isalpha(static_cast<unsigned char>(address[0])))
        return false;
    for (char c : address.substr(0, end))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Shared by the three libcurl callbacks of one transfer: it holds where the body and reason go,
// the size cap, whether the cap was hit, and the stop flag.
struct Transfer {
    THttpAnswer* answer;
    size_t max_body;
    bool too_large = false;
    const std::atomic<bool>* stop;
};

// libcurl treats a return other than size*count as an error, so returning 0 ends the transfer.
// With a cap of 4096 and 4000 bytes held, a 200-byte chunk aborts and sets too_large.
size_t KeepBody(char* data, size_t size, size_t count, void* target) {
    auto* t = static_cast<Transfer*>(target);
    const size_t n = size * count;
    if (t->answer->body.size() + n > t->max_body) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    t->answer->body.append(data, n);
    return n;
}

// Keeps the reason phrase of the last status line.
size_t KeepStatusLine(char* data, size_t size, size_t count, void* target) {
    // Called once per header line. Each status line overwrites the reason, so after interim or
    // redirect responses the last one remains. "HTTP/1.1 404 Not Found\r\n" gives "Not Found"; a
    // status line with no phrase gives an empty reason.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto* t = static_cast<Transfer*>(target);
        const size_t code_start = line.find(' ');
        const size_t reason_start =
            code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
        t->answer->reason = reason_start == std::string_view::npos
                                ? std::string()
                                : std::string(Trim(line.substr(reason_start + 1)));
    }
    return size * count;
}

// A non-zero return makes libcurl abort, so setting stop_ also cuts short a transfer already in
// progress.
int StopWhenAsked(void* target, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(target)->stop->load() ? 1 : 0;
}

// A date is stored as the raw bytes of a double; a value of the wrong size, or one that is NaN or
// infinite, reads as no previous check.
std::optional<TDateTime> ReadDate(const platform::TRegistry& reg, std::string_view name) {
    if (!reg.ValueExists(name))
        return std::nullopt;
    const std::vector<uint8_t> bytes = reg.ReadBinaryData(name);
    double value = 0;
    if (bytes.size() != sizeof value)
        return std::nullopt;
    std::memcpy(&value, bytes.data(), sizeof value);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Writes the double's bytes as they lie in memory, the form ReadDate copies back.
void WriteDate(platform::TRegistry& reg, std::string_view name, TDateTime value) {
    uint8_t bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    reg.WriteBinaryData(name, bytes);
}

}  // namespace

// Only the first non-blank line matters. It is either a version text, optionally followed by a tab
// and a "YYYY/MM/DD HH:NN:SS" date, or up to 8 hex digits before '=' giving a packed version.
std::optional<TUpdateEntry> ParseUpdateControlFile(std::string_view body) {
    std::string_view line;
    while (!body.empty()) {
        const size_t end = body.find('\n');
        line = Trim(body.substr(0, end));
        // Advances body past the line; a last line without '\n' empties it, which ends the loop.
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!line.empty())
            break;
    }
    if (line.empty())
        return std::nullopt;
    const size_t tab = line.find('\t');
    const std::string_view version = Trim(line.substr(0, tab));
    if (IsVersionText(version)) {
        TUpdateEntry entry{std::string(version), std::nullopt};
        if (tab != std::string_view::npos)
            entry.date = ParseEntryDate(line.substr(tab + 1));
        return entry;
    }
    const size_t equal = line.find('=');
    if (equal == std::string_view::npos)
        return std::nullopt;
    const std::string_view hex = Trim(line.substr(0, equal));
    if (hex.size() > 8 || !AllOf(hex, &::isxdigit))
        return std::nullopt;
    // hex is 1 to 8 hex digits here, so the base-16 parse fits in 32 bits.
    const auto packed = static_cast<uint32_t>(std::stoul(std::string(hex), nullptr, 16));
    return TUpdateEntry{PackedVersionToText(packed), std::nullopt};
}

std::string UpdateAddress(std::string_view base, std::string_view control_file) {
    std::string address(base);
    if (!address.ends_with('/'))
        address += '/';
    address += control_file;
    if (!HasScheme(address))
        address.insert(0, "http://");
    return address;
}

bool IsUpdateCheckDue(const TUpdateRecord& record, const TUpdateSchedule& schedule,
                      std::string_view current_version, TDateTime now, bool force) {
    if (force)
        return true;
    if (!record.last_check)
        return schedule.check_on_first_launch;
    // A negative difference means the clock is now earlier than the last check, which also makes a
    // check due. With days_between_check 7, 6.9 days floors to 6 and is not due, while 7.2 floors
    // to 7 and is.
    const double days = now - *record.last_check;
    if (days < 0 || std::floor(days) >= schedule.days_between_check)
        return true;
    return schedule.check_if_version_change && record.last_version != current_version;
}

THttpAnswer FetchHttp(const std::string& address, const THttpLimits& limits,
                      const std::atomic<bool>& stop) {
    static std::once_flag curl_ready;
    // libcurl's global init runs once per process before the first easy handle.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    THttpAnswer answer;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.reason = "Cannot start an HTTP transfer";
        return answer;
    }
    Transfer transfer{&answer, limits.max_body, false, &stop};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    // Restricts the transfer to http and https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    // Keeps libcurl from using signals for its timeouts, since the transfer runs on a worker
    // thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &KeepStatusLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenAsked);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // libcurl calls the progress function only while NOPROGRESS is off, so StopWhenAsked depends
    // on this line.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    // Any libcurl failure gives code 0 and no body. The reason names the size cap first, then
    // libcurl's error buffer, then its generic text for rc.
    if (rc != CURLE_OK) {
        answer.code = 0;
        answer.body.clear();
        answer.reason = transfer.too_large ? "The answer is larger than " +
                                                 std::to_string(limits.max_body) + " bytes"
                        : error[0] != 0 ? std::string(error)
                                        : std::string(curl_easy_strerror(rc));
        return answer;
    }
    long code = 0;
    // A completed transfer reports the server's status even when it is not 200; callers judge the
    // code.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    answer.code = static_cast<int>(code);
    return answer;
}

// State shared by the owner, the worker thread and dispatched jobs. A shared_ptr holds it, so a
// job posted to the owner's thread can still check alive after the updater is gone.
struct TNetUpdater::Shared {
    // Recursive: an event may read the updater's state.
    std::recursive_mutex mutex;
    bool alive = true;
    Events events;
    Prompts prompts;
    const TTextStorage* texts = nullptr;
    Dispatch dispatch;
    std::string latest_version;
    bool update_available = false;
};

// The English wordings of the updater's prompts, for a text table to translate; PromptText looks
// texts up by these same wordings.
const std::vector<std::string>& TNetUpdater::PromptTextsEnglish() {
    static const std::vector<std::string> lines = {
        std::string(kAskBeforeCheck), std::string(kUpdateAvailable), std::string(kOpenDownloadPage),
        std::string(kUnreachable), std::string(kFailureCode)};
    return lines;
}

TNetUpdater::TNetUpdater() : shared_(std::make_shared<Shared>()) {
    SetVersionFileName({});
}

void TNetUpdater::SetVersionFileName(const std::string& name) {
    // An empty name reads the running executable's version. Otherwise the name is tried as given,
    // then beside the executable; when neither is a regular file, CurrentVersion becomes empty.
    std::filesystem::path file;
    std::error_code ec;
    if (name.empty())
        file = platform::ExecutablePath();
    else if (std::filesystem::is_regular_file(name, ec))
        file = name;
    else if (const auto beside = platform::ExecutablePath().parent_path() / name;
             std::filesystem::is_regular_file(beside, ec))
        file = beside;
    CurrentVersion = file.empty() ? std::string() : TVersionInfo(file).FileVersion();
}

void TNetUpdater::SetPrompts(Prompts prompts) {
    std::lock_guard lock(shared_->mutex);
    shared_->prompts = std::move(prompts);
}

void TNetUpdater::SetPromptTexts(const TTextStorage& texts) {
    std::lock_guard lock(shared_->mutex);
    shared_->texts = &texts;
}

// Called with the shared lock held (from Raise).
std::string TNetUpdater::PromptText(std::string_view english, FormatArgs args) const {
    // Without a table, the English format is filled in directly.
    return shared_->texts ? shared_->texts->Format(english, args) : SafeFormat(english, args);
}

bool TNetUpdater::AskBeforeCheck() const {
    const Prompts& p = shared_->prompts;
    // With no yes/no prompt set, the check goes ahead without asking.
    return !p.ask_yes_no || p.ask_yes_no(PromptText(kAskBeforeCheck, {}));
}

void TNetUpdater::OfferDownloadPage() const {
    const Prompts& p = shared_->prompts;
    // The page opens only on a yes answer and when an opener is set; the two lines are translated
    // separately and joined with a newline.
    if (p.ask_yes_no &&
        p.ask_yes_no(PromptText(kUpdateAvailable, {}) + "\n" + PromptText(kOpenDownloadPage, {})) &&
        p.open_url)
        (void)p.open_url(DownloadPage);
}

void TNetUpdater::ShowFailure(const std::string& reason, int code) const {
    const Prompts& p = shared_->prompts;
    if (!p.show_error)
        return;
    // The format takes the code, then the reason: 404 and "Not Found" give "404 : Not Found".
    const FormatArg args[] = {code, reason};
    p.show_error(PromptText(kUnreachable, {}) + "\n" + PromptText(kFailureCode, args));
}

// Order matters: stop_ wakes a worker still in its start delay, alive=false turns any job already
// dispatched into a no-op, and only then does the join wait for the worker.
TNetUpdater::~TNetUpdater() {
    {
        std::lock_guard lock(wait_mutex_);
        stop_ = true;
    }
    wait_cv_.notify_all();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
    }
    if (worker_.joinable())
        worker_.join();
}

void TNetUpdater::SetEvents(Events events) {
    std::lock_guard lock(shared_->mutex);
    shared_->events = std::move(events);
}

void TNetUpdater::SetDispatch(Dispatch dispatch) {
    std::lock_guard lock(shared_->mutex);
    shared_->dispatch = std::move(dispatch);
}

std::string TNetUpdater::LatestVersion() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->latest_version;
}

bool TNetUpdater::UpdateAvailable() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->update_available;
}

bool TNetUpdater::CheckNow(bool force) {
    // Refuses when a needed setting is empty or a check is still running.
    if (WebBaseForUpdateFiles.empty() || ControlFile.empty() || SaveKey.empty() || running_->load())
        return false;
    if (worker_.joinable())
        worker_.join();  // a finished check
    running_->store(true);
    // The lambda holds its own copy of the shared running_ flag, so it can clear the flag after
    // Run returns.
    worker_ = std::thread([this, force, running = running_] {
        Run(force);
        running->store(false);
    });
    return true;
}

bool TNetUpdater::WaitStart() {
    std::unique_lock lock(wait_mutex_);
    // Waits for StartDelay or until the destructor sets stop_; true means the delay passed without
    // a stop.
    return !wait_cv_.wait_for(lock, StartDelay, [this] { return stop_.load(); });
}

// Runs job with the events on the owner's thread, unless the owner is going.
void TNetUpdater::Raise(const std::function<void(const Events&)>& job) {
    Dispatch dispatch;
    {
        // The dispatcher is copied under the lock and called outside it, so it is never invoked
        // with the mutex held.
        std::lock_guard lock(shared_->mutex);
        dispatch = shared_->dispatch;
    }
    // The job runs under the shared lock and only while alive. It is captured by reference, so
    // dispatch has to run it before Raise returns.
    const auto run = [shared = shared_, &job] {
        std::lock_guard lock(shared->mutex);
        if (shared->alive)
            job(shared->events);
    };
    if (dispatch)
        dispatch(run);
    else
        run();
}

void TNetUpdater::Run(bool force) {
    // Returns without any event when the updater is destroyed during the start delay.
    if (!WaitStart())
        return;
    const TUpdateSchedule schedule{CheckOnFirstLaunch, CheckIfVersionChange, DaysBetweenCheck};
    try {
        platform::TRegistry reg;
        // A key that can't be opened ends the check without any event.
        if (!reg.OpenKey(SaveKey, true))
            return;
        TUpdateRecord record{ReadDate(reg, "NetUpdate_LastCheck"),
                             reg.ReadString("NetUpdate_LastVersion")};
        // When no check is due, nothing is asked or fetched.
        if (!IsUpdateCheckDue(record, schedule, CurrentVersion, Now(), force))
            return;
        bool allowed = false;
        // A set on_request decides in place of the built-in question; allowed stays false when the
        // updater is gone before the job runs.
        Raise([&](const Events& e) { allowed = e.on_request ? e.on_request() : AskBeforeCheck(); });
        if (!allowed || stop_)
            return;
        const THttpAnswer answer =
            FetchHttp(UpdateAddress(WebBaseForUpdateFiles, ControlFile), Limits, stop_);
        // A stop during the transfer ends here, so the aborted fetch is never reported as a
        // failure.
        if (stop_)
            return;
        // Any status but 200, including 0 from a failed transfer, goes to on_failure or the
        // built-in box. The record is left as it was, so the next start tries again.
        if (answer.code != 200) {
            Raise([&](const Events& e) {
                if (e.on_failure)
                    e.on_failure(answer.reason, answer.code);
                else
                    ShowFailure(answer.reason, answer.code);
            });
            return;
        }
        const std::optional<TUpdateEntry> entry = ParseUpdateControlFile(answer.body);
        if (!entry) {
            Raise([&](const Events& e) {
                if (e.on_failure)
                    e.on_failure(std::string(kIrrelevantData), kIrrelevantDataCode);
                else
                    ShowFailure(std::string(kIrrelevantData), kIrrelevantDataCode);
            });
            return;
        }
        // The check date and version are written only after a file that parses, so failures leave
        // the schedule unchanged.
        WriteDate(reg, "NetUpdate_LastCheck", Now());
        reg.WriteString("NetUpdate_LastVersion", CurrentVersion);
        // An update counts only when the fetched version compares greater than CurrentVersion; an
        // equal or older one reports false.
        const bool newer = CompareNumberedText(entry->version, CurrentVersion) > 0;
        {
            // Stored before the report, so on_report can read LatestVersion and UpdateAvailable;
            // the recursive mutex lets those calls relock while the job holds the lock.
            std::lock_guard lock(shared_->mutex);
            shared_->latest_version = entry->version;
            shared_->update_available = newer;
        }
        Raise([&](const Events& e) {
            if (e.on_report)
                e.on_report(newer);
            else if (newer)
                OfferDownloadPage();
        });
    } catch (const Exception& error) {
        // The record stays as it was, so the next start checks again.
        Raise([&](const Events& e) {
            // Exceptions from the registry or elsewhere in the check are reported with code 0, the
            // same code a failed transfer carries.
            if (e.on_failure)
                e.on_failure(error.what(), 0);
            else
                ShowFailure(error.what(), 0);
        });
    }
}

}  // namespace arv::app
