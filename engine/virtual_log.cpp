// The engine's log, taking entries from any thread.

#include "engine/virtual_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/date_format.h"
#include "core/date_time.h"
#include "core/file_replace.h"
#include "core/log_environment.h"
#include "core/log_file_lines.h"
#include "core/stream.h"
#include "engine/stream_reader.h"
#include "platform/debug_output.h"
#include "platform/exception.h"
#include "platform/user_folders.h"

namespace arv::engine {
namespace {

// Compares the two paths byte by byte after lowering each byte's case, so paths of different
// lengths are never equal; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
bool SamePathIgnoringCase(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string x = a.string(), y = b.string();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
        return std::tolower(static_cast<unsigned char>(p)) ==
               std::tolower(static_cast<unsigned char>(q));
    });
}

// Folders named for a log are made only below one of the user's own: a path
// typed wrong must not leave folders in places that belong to others.
bool MayMakeFolder(const std::filesystem::path& folder) {
    // The error code keeps a failing absolute() or exists() from throwing; an empty result skips
    // the walk and then fails the stat below.
    std::error_code ec;
    auto existing = std::filesystem::absolute(folder, ec);
    // Walks up to the nearest part of the path that exists, e.g. from /home/u/logs/a/b up to
    // /home/u when only that exists; reaching the root without finding one refuses the folder.
    while (!existing.empty() && !std::filesystem::exists(existing, ec)) {
        if (existing == existing.parent_path())
            return false;
        existing = existing.parent_path();
    }
    struct stat st {};
    // The existing ancestor must be a directory owned by the effective user, so create_directories
    // only ever adds folders below the user's own.
    return ::stat(existing.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void MakeLogFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Errors from create_directories are dropped here: a folder that could not be made shows
    // later, when a write into it fails.
    if (MayMakeFolder(folder))
        std::filesystem::create_directories(folder, ec);
}

// A log named by a device or a pipe is written as it is; nothing else goes beside it.
bool IsSpecialFile(const std::filesystem::path& name) {
    std::error_code ec;
    // A status that cannot be read counts as no special file; a missing name is no special file
    // either.
    const auto status = std::filesystem::status(name, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
           !std::filesystem::is_directory(status);
}

// A log named by a folder ("/", "logs/", a folder that exists) is no file to write.
bool NamesFolder(const std::filesystem::path& name) {
    std::error_code ec;
    const auto last = name.filename();
    // A trailing slash leaves filename() empty, so "logs/" names a folder even before the folder
    // exists.
    return last.empty() || last == "." || last == ".." || std::filesystem::is_directory(name, ec);
}

// The program's own log name, for a log that has none of its own.
std::filesystem::path ProgramLogName() {
    // The executable's file name with its extension replaced, e.g. "arv" gives "arv.log" in
    // whatever folder the caller puts it.
    return platform::ExecutablePath().filename().replace_extension(".log");
}

}  // namespace

TVirtualLog::TVirtualLog(std::filesystem::path logFolder)
    : folder_(logFolder.empty() ? DefaultLogFolder() : std::move(logFolder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    crash_base_ = folder_;
    // The creating thread becomes the owner: only its own entries are notified directly, and all
    // others come back to it through the window.
    owner_ = std::this_thread::get_id();
    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    // Without the window, entries added off the owner thread could never be notified, so
    // construction fails instead.
    if (!window_)
        throw Exception("Cannot create a hidden window for TVirtualLog");
    // Setting the name also fixes the crash log's base beside it, before the first entry below
    // writes the crash log.
    SetLogFileName(folder_ / ProgramLogName());
    AddInfo(GetLogTexts().session_started);
}

TVirtualLog::~TVirtualLog() {
    AddInfo(GetLogTexts().session_closed);
    // Any error from the save is sent to the debug output rather than out of the destructor.
    if (autosave_) {
        try {
            SaveToFile(LogFileName());
        } catch (const std::exception& e) {
            platform::OutputDebugString(std::string("TVirtualLog: ") + e.what());
        }
    }
    const TNotifyEvent* events[] = {&OnCloseWithInfo, &OnCloseWithWarning, &OnCloseWithError,
                                    &OnCloseWithCritical};
    // Each close event fires only for a severity among the first four that some entry had, in the
    // order info, warning, error, critical.
    for (int i = 0; i < 4; ++i)
        if (seen_[i] && *events[i])
            (*events[i])(*this);
    platform::DestroyWindow(window_);
}

void TVirtualLog::LogExceptionRecord(const TExceptionRecord& record) {
    ReportExceptionRecord(
        record,
        [](const char* line, void* self) { static_cast<TVirtualLog*>(self)->AddError(line); },
        this);
}

void TVirtualLog::AddInfoFmt(std::string_view fmt, std::initializer_list<FormatArg> args) {
    AddInfo(SafeFormat(fmt, args));
}

void TVirtualLog::AddErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args) {
    AddError(SafeFormat(fmt, args));
}

void TVirtualLog::LogEvent(const void* sender, TSeverity severity, std::string_view fmt,
                           FormatArgs args) {
    Add(sender, severity, SafeFormat(fmt, args));
}

void TVirtualLog::Add(const void*, TSeverity severity, std::string_view text) {
    TVirtualLoggedEvent entry;
    {
        // The entry is stored and the crash log rewritten under the lock, so an entry reaches disk
        // even if the owner thread never handles its message.
        std::lock_guard lock(mutex_);
        entry.Text = std::string(text);
        entry.DateTime = Now();
        entry.Severity = severity;
        // The index is the entry's position in entries_, which only grows; HandleMessage uses it
        // to find the entry again.
        entry.Index = int32_t(entries_.size());
        entry.Stamp = MonotonicNanoseconds();
        entries_.push_back(entry);
        WriteCrashLog();
        // Severities outside 0 to 3 are stored but do not mark seen_, so they raise no close
        // event.
        if (const int n = int(severity); n >= 0 && n < 4)
            seen_[n] = true;
    }
    // The notification runs after the lock is released, so a hook may call back into the log (for
    // example Count) without deadlocking.
    if (std::this_thread::get_id() == owner_)
        Notify(entry);
    else
        platform::PostMessage(window_, WM_VIRTUAL_LOG_ENTRY, platform::WPARAM(entry.Index));
}

platform::LRESULT TVirtualLog::HandleMessage(platform::Message& msg) {
    if (msg.message != WM_VIRTUAL_LOG_ENTRY)
        return 0;
    TVirtualLoggedEvent entry;
    {
        std::lock_guard lock(mutex_);
        // An index beyond the held entries is ignored.
        if (msg.wParam >= entries_.size())
            return 0;
        // The entry is copied under the lock, because another thread may grow the vector while the
        // hook runs.
        entry = entries_[msg.wParam];
    }
    Notify(entry);
    return 0;
}

void TVirtualLog::Notify(const TVirtualLoggedEvent& entry) {
    // These fields are written only on the owner thread, so they are read there without the lock.
    last_entry_ = entry.Text;
    last_severity_ = entry.Severity;
    if (OnLogEntryAdded)
        OnLogEntryAdded(this, last_severity_, last_entry_);
}

size_t TVirtualLog::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void TVirtualLog::LogSystemReport() {
    AddInfo("OS : " + OperatingSystemText());
    const auto program = platform::ExecutablePath();
    AddInfoFmt("ExeName : \"%s\"", {program.string()});
    const auto library = CurrentLibraryPath();
    if (!library.empty()) {
        AddInfoFmt("DLL %s", {library.string()});
        AddInfoFmt("DLL Version %s", {ModuleVersionText(library)});
    }
}

std::vector<std::string> TVirtualLog::SortedLines(TSeveritySet filter) const {
    // The caller holds the lock. Pointers are sorted instead of entries, and they stay valid
    // because nothing is added meanwhile.
    std::vector<const TVirtualLoggedEvent*> sorted;
    for (const auto& entry : entries_)
        if (filter.Contains(entry.Severity))
            sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        // Newest stamp first; equal stamps put the higher index first, e.g. index 4 before index
        // 3.
        return a->Stamp != b->Stamp ? a->Stamp > b->Stamp : a->Index > b->Index;
    });
    std::vector<std::string> lines;
    lines.reserve(sorted.size());
    for (const auto* entry : sorted)
        lines.push_back(FormatLogLine(*entry));
    return lines;
}

std::vector<std::string> TVirtualLog::SessionLines() const {
    std::lock_guard lock(mutex_);
    return SortedLines(kDefaultSeverityFilter);
}

// Runs inside the lock on every added entry and rewrites the whole crash log each time.
void TVirtualLog::WriteCrashLog() {
    if (!crash_log_ || crash_log_disabled_ || crash_base_.empty())
        return;
    auto path = crash_base_;
    path += ".log";
    try {
        // Every rewrite goes through ReplaceLogLines, and the filter passed is fixed and
        // independent of log_file_filter_.
        ReplaceLogLines(path, SortedLines(TSeveritySet(0x00FF)));
    } catch (const std::exception&) {
        // The first failure switches the crash log off for good, so one entry describes it instead
        // of a failure per entry.
        crash_log_disabled_ = true;
        TVirtualLoggedEvent entry;
        entry.Text = SafeFormat(
            "Log file can't be saved on disk. Please select a different location - Current \"%s\"",
            {path.string()});
        entry.DateTime = Now();
        entry.Severity = EVT_ERROR;
        entry.Index = int32_t(entries_.size());
        entry.Stamp = MonotonicNanoseconds();
        // The error entry is pushed directly: it is neither notified nor counted in seen_, and it
        // cannot re-enter WriteCrashLog.
        entries_.push_back(std::move(entry));
    }
}

void TVirtualLog::SetLogFileName(const std::filesystem::path& name) {
    std::lock_guard lock(mutex_);
    // A name that differs only in case changes nothing, and the crash log stays where it is.
    if (SamePathIgnoringCase(name, file_name_))
        return;
    file_name_ = name;
    std::filesystem::path base;
    if (!name.empty()) {
        // The crash log goes beside the named file, e.g. /var/x/app.log gives
        // /var/x/app_crash.log; a bare name uses folder_.
        auto folder = name.has_parent_path() ? name.parent_path() : folder_;
        if (IsSpecialFile(name) || NamesFolder(name))
            folder = folder_;  // no crash log beside a device, a pipe or a folder
        // A name that is a folder takes the program's log name for its stem; an empty name leaves
        // base empty, which turns crash-log writes off.
        base = folder / ((NamesFolder(name) ? ProgramLogName() : name).stem().string() + "_crash");
        // The log may be named in a folder still to be made; the crash log lives there
        // from now on. A folder that cannot be made shows at the crash log's first write.
        std::error_code ec;
        MakeLogFolder(folder);
        if (base != crash_base_) {
            // The running crash log moves along with the log file.
            auto from = crash_base_, to = base;
            from += ".log";
            to += ".log";
            // The destination is removed first so the rename can take its place; both errors are
            // ignored.
            std::filesystem::remove(to, ec);
            if (!crash_base_.empty())
                std::filesystem::rename(from, to, ec);
        }
    }
    crash_base_ = base;
}

std::filesystem::path TVirtualLog::LogFileName() const {
    std::lock_guard lock(mutex_);
    return file_name_;
}

std::filesystem::path TVirtualLog::CrashLogFileName() const {
    std::lock_guard lock(mutex_);
    auto path = crash_base_;
    if (!path.empty())
        path += ".log";
    return path;
}

std::vector<std::filesystem::path> TVirtualLog::OwnFiles() const {
    std::vector<std::filesystem::path> files;
    if (const auto file = LogFileName(); !file.empty())
        files.push_back(file.has_parent_path() ? file : folder_ / file);
    if (const auto crash = CrashLogFileName(); !crash.empty()) {
        files.push_back(crash);
        files.push_back(ReplacementFileFor(crash));
    }
    return files;
}

void TVirtualLog::SaveToFile(const std::filesystem::path& name) {
    if (name.empty())
        return;
    std::vector<std::string> session;
    std::filesystem::path crash;
    {
        std::lock_guard lock(mutex_);
        // With no entries nothing is written, and an existing file stays untouched.
        if (entries_.empty())
            return;
        session = SortedLines(log_file_filter_);
        if (crash_log_ && !crash_base_.empty()) {
            crash = crash_base_;
            crash += ".log";
        }
    }
    // The file and the crash log are written outside the lock. The crash log is removed first,
    // since the saved file now holds the session.
    std::error_code ec;
    if (!crash.empty())
        std::filesystem::remove(crash, ec);
    const auto folder = name.has_parent_path() ? name.parent_path() : folder_;
    MakeLogFolder(folder);
    auto file = folder / name.filename();
    // The decorated mode writes a new file on each save: the stem, an underscore, the current time
    // as dd-mm-yy_hh-nn-ss, then ".log".
    if (mode_ == LFM_DECORELOGFILE)
        file = folder /
               (name.stem().string() + "_" + FormatDateTime("dd-mm-yy_hh-nn-ss", Now()) + ".log");
    try {
        WriteLogLines(file, FileLines(file, session));
    } catch (const EFCreateError&) {
        // errno is read at once, before any later call can overwrite it.
        const int error = errno;  // what the failed open or write left
        // The fallback is the bare name in folder_, or the program's log name when the name was a
        // folder; a failure here leaves the catch as EFCreateError.
        const auto fallback = folder_ / (NamesFolder(name) ? ProgramLogName() : name.filename());
        // The earlier sessions there stay, as in the file the log was meant for.
        auto lines = FileLines(fallback, session);
        if (!fallback_told_) {
            // Said once, where the user looks: on standard error and at the top of
            // the file that takes the log instead.
            fallback_told_ = true;
            const std::string note =
                SafeFormat("Log file \"%s\" can't be written (%s); the log goes to \"%s\" instead",
                           {file.string(), std::string(std::strerror(error)), fallback.string()});
            platform::OutputErrorString(note);
            lines.insert(lines.begin(), note);
        }
        WriteLogLines(fallback, lines);
    }
}

std::vector<std::string> TVirtualLog::FileLines(const std::filesystem::path& file,
                                                std::vector<std::string> session) const {
    const size_t sessionLines = session.size();
    std::vector<std::string> lines = std::move(session);
    // Only the incremental mode reads the file, so in the other modes the file is replaced by the
    // session alone.
    if (mode_ == LFM_INCREMENTAL) {
        // The session, two lines of one blank each, then the earlier content.
        lines.push_back(" ");
        lines.push_back(" ");
        const auto earlier = ReadLogLines(file);
        lines.insert(lines.end(), earlier.begin(), earlier.end());
    }
    if (file_size_ > 0) {
        // The cap never cuts the session itself. With file_size_ 100, 30 session lines and 200
        // earlier lines, 232 lines are cut to 100; with 150 session lines, 150 are kept and no
        // earlier line.
        const size_t keep = std::max<size_t>(size_t(file_size_), sessionLines);
        if (lines.size() > keep)
            lines.resize(keep);
    }
    return lines;
}

}  // namespace arv::engine
