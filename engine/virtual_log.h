#pragma once
// The engine's log: the program's log design without displays, taking
// entries from any thread under a lock so that an entry is stored the moment
// it is added, whatever the owner thread's messages do. Entries carry a
// monotonic stamp, so entries of one clock second keep their real order in
// the file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/exception_report.h"
#include "core/format.h"
#include "core/log_consts.h"
#include "platform/window_messages.h"

namespace arv::engine {

// Posted to the log's window when an entry was added off the owner thread;
// wParam the entry's index.
inline constexpr platform::UINT WM_VIRTUAL_LOG_ENTRY = 1965;

struct TVirtualLoggedEvent : TLoggedEvent {
    int64_t Stamp = 0;  // CLOCK_MONOTONIC nanoseconds at creation
};

class TVirtualLog {
  public:
    using TNotifyEvent = std::function<void(TVirtualLog& sender)>;

    // logFolder: where a bare log-file name and the crash log go; empty takes
    // the "Arv" folder of the user's application-data folder.
    explicit TVirtualLog(std::filesystem::path logFolder = {});
    ~TVirtualLog();
    TVirtualLog(const TVirtualLog&) = delete;
    TVirtualLog& operator=(const TVirtualLog&) = delete;

    // Any thread.
    void AddInfo(std::string_view text) { Add(nullptr, EVT_INFO, text); }
    void AddError(std::string_view text) { Add(nullptr, EVT_ERROR, text); }
    void AddInfoFmt(std::string_view fmt, std::initializer_list<FormatArg> args);
    void AddErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args);
    void Add(const void* sender, TSeverity severity, std::string_view text);
    void LogEvent(const void* sender, TSeverity severity, std::string_view fmt, FormatArgs args);

    void LogSystemReport();
    // The report lines of a hardware or system exception, as errors.
    void LogExceptionRecord(const TExceptionRecord& record);
    // Writes the log file in its mode. Only on the owner thread while no
    // other thread adds entries; throws EFCreateError when neither the name
    // nor the bare name in the log folder can be written.
    void SaveToFile(const std::filesystem::path& name);
    // The file's lines of the held entries, newest first by stamp.
    std::vector<std::string> SessionLines() const;

    void SetLogFileName(const std::filesystem::path& name);
    std::filesystem::path LogFileName() const;
    std::filesystem::path CrashLogFileName() const;
    // The files this log writes into while it lives: its file, the crash log and
    // the file the crash log is rewritten through.
    std::vector<std::filesystem::path> OwnFiles() const;
    void SetLogFileMode(TLogFileMode mode) { mode_ = mode; }
    TLogFileMode LogFileMode() const { return mode_; }
    void SetLogFileSize(int lines) { file_size_ = lines; }
    int LogFileSize() const { return file_size_; }
    void SetCrashLog(bool on) { crash_log_ = on; }
    bool CrashLog() const { return crash_log_; }
    void SetAutosave(bool on) { autosave_ = on; }
    bool Autosave() const { return autosave_; }
    // Severities the log file takes (all nine unless set).
    TSeveritySet LogFileFilter() const { return log_file_filter_; }
    void SetLogFileFilter(TSeveritySet filter) { log_file_filter_ = filter; }
    // Kept for clients that set them; the engine's log has no display to use them.
    const std::string& DateFormat() const { return date_format_; }
    void SetDateFormat(std::string format) { date_format_ = std::move(format); }
    int LogSize() const { return log_size_; }
    void SetLogSize(int rows) { log_size_ = rows; }
    TSeveritySet Filter() const { return filter_; }
    void SetFilter(TSeveritySet filter) { filter_ = filter; }
    size_t Count() const;

    // Set on the owner thread (at once for its own entries, through the
    // window for the others).
    const std::string& LastLogEntry() const { return last_entry_; }
    TSeverity LastLogSeverity() const { return last_severity_; }
    TLogAddEvent OnLogEntryAdded;
    // Raised when the log goes, in this order, for each severity it held.
    TNotifyEvent OnCloseWithInfo, OnCloseWithWarning, OnCloseWithError, OnCloseWithCritical;

  private:
    platform::LRESULT HandleMessage(platform::Message& msg);
    void Notify(const TVirtualLoggedEvent& entry);
    // Inside the lock.
    void WriteCrashLog();
    std::vector<std::string> SortedLines(TSeveritySet filter) const;
    // What a save writes into file: the session, in front of what the file
    // held in incremental mode, cut to the file size.
    std::vector<std::string> FileLines(const std::filesystem::path& file,
                                       std::vector<std::string> session) const;

    mutable std::mutex mutex_;
    std::vector<TVirtualLoggedEvent> entries_;  // oldest first
    std::filesystem::path folder_;
    std::filesystem::path file_name_;
    std::filesystem::path crash_base_;
    TLogFileMode mode_ = LFM_NORMAL;
    int file_size_ = 0;
    TSeveritySet log_file_filter_ = kDefaultSeverityFilter;
    std::string date_format_ = "hh:nn:ss";
    int log_size_ = 0;
    TSeveritySet filter_ = kDefaultSeverityFilter;
    bool seen_[4] = {};  // info, warning, error, critical
    bool crash_log_ = true;
    bool crash_log_disabled_ = false;
    bool fallback_told_ = false;  // the log went elsewhere and the user was told
    bool autosave_ = true;
    std::string last_entry_;
    TSeverity last_severity_ = EVT_INFO;
    platform::HWND window_ = 0;
    std::thread::id owner_;
};

}  // namespace arv::engine
