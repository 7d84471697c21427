#pragma once
// The converter's application log: keeps the session's entries (newest first),
// accepts them from any thread, shows them through the main window's views,
// writes the log file when it goes away and keeps a crash log on disk that a
// session ending abnormally leaves behind.

#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception_report.h"
#include "core/log_consts.h"
#include "core/log_display.h"
#include "platform/window_messages.h"

namespace arv {

// Posted to the logger's hidden window by other threads: wParam the severity,
// payload a copy of the text.
inline constexpr platform::UINT kLogEntryMessage = 1965;

class TLog {
  public:
    using TNotifyEvent = std::function<void(TLog& sender)>;

    // log_folder: where the log and crash-log files go; empty takes the
    // default, the "Arv" folder of the user's application-data folder.
    // Throws Exception("Cannot create a hidden window for TLog").
    explicit TLog(std::filesystem::path log_folder = {});
    ~TLog();
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    // Adding entries; from any thread (off the owner thread they are posted).
    void AddInfo(std::string_view text) { Add(nullptr, EVT_INFO, text); }
    void AddWarning(std::string_view text) { Add(nullptr, EVT_WARNING, text); }
    void AddError(std::string_view text) { Add(nullptr, EVT_ERROR, text); }
    void AddInfoFmt(std::string_view fmt, std::initializer_list<FormatArg> args);
    void AddWarningFmt(std::string_view fmt, std::initializer_list<FormatArg> args);
    void AddErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args);
    void Add(const void* sender, TSeverity severity, std::string_view text);
    // The log-callback receiver of TLoggingObject.
    void LogEvent(const void* sender, TSeverity severity, std::string_view fmt, FormatArgs args);
    TLogMessageEvent AsLogCallback();
    void AddCheckItem(std::string_view text, bool checked);

    // Index 0 is the newest entry. Throws std::out_of_range.
    const TLoggedEvent& GetEvent(size_t index) const { return entries_.at(index); }
    size_t Count() const { return entries_.size(); }

    void LogSystemReport();
    void LogException(const std::exception& e);
    void LogExceptionRecord(const TExceptionRecord& record);

    // Writes the log file (nothing when name is empty or no entry is held).
    // Retries once under the bare file name; a second failure throws EFCreateError.
    void SaveToFile(const std::filesystem::path& name);

    // The lines of the entries whose severity is in `filter`, sorted by `order`,
    // inserted at the top of `lines`; with limit > 0 the end of `lines` is cut
    // to max(limit, entries held). Returns the number of inserted lines.
    int BuildFileLines(std::vector<std::string>& lines, TSeveritySet filter, int limit,
                       int order = 0) const;

    // Views (not owned; detach with nullptr before they go away).
    void SetListView(TLogListDisplay* view) { list_view_ = view; }
    void SetVTV(TLogTreeDisplay* tree);
    // Cell text for the tree: column 0 the time ("-" without one), others the text.
    std::string TreeCellText(size_t node_index, int column) const;

    // Properties.
    const std::string& DateFormat() const { return date_format_; }
    void SetDateFormat(std::string format);
    int LogSize() const { return log_size_; }
    void SetLogSize(int rows) { log_size_ = rows; }
    TSeveritySet Filter() const { return filter_; }
    void SetFilter(TSeveritySet filter) { filter_ = filter; }
    int LogFileSize() const { return log_file_size_; }
    void SetLogFileSize(int lines) { log_file_size_ = lines; }
    TLogFileMode LogFileMode() const { return log_file_mode_; }
    void SetLogFileMode(TLogFileMode mode) { log_file_mode_ = mode; }
    TSeveritySet LogFileFilter() const { return log_file_filter_; }
    void SetLogFileFilter(TSeveritySet filter) { log_file_filter_ = filter; }
    bool Autosave() const { return autosave_; }
    void SetAutosave(bool on) { autosave_ = on; }
    bool CrashLog() const { return crash_log_; }
    void SetCrashLog(bool on);
    const std::filesystem::path& LogFileName() const { return log_file_name_; }
    void SetLogFileName(std::filesystem::path name) { log_file_name_ = std::move(name); }
    const std::filesystem::path& LogFolder() const { return log_folder_; }
    const std::string& OSText() const { return os_text_; }
    const std::string& LastLogEntry() const { return last_log_entry_; }
    TSeverity LastLogSeverity() const { return last_log_severity_; }

    // This process's index among the running instances (0 for the first). The
    // crash log stays off until it is known: each instance has its own file,
    // and before that a second instance would overwrite the first one's.
    int InstanceIndex() const { return instance_index_; }
    void SetInstanceIndex(int index);
    std::filesystem::path CrashLogFileName() const;

    platform::HWND WindowHandle() const { return window_; }

    TLogAddEvent OnLogEntryAdded;
    TNotifyEvent OnCloseWithInfo, OnCloseWithWarning, OnCloseWithError, OnCloseWithCritical;

  private:
    platform::LRESULT HandleMessage(platform::Message& msg);
    void AddEntry(TSeverity severity, std::string text);
    void ShowEntry(const TLoggedEvent& entry);
    std::vector<std::string> ListCells(const TLoggedEvent& entry, int columns) const;
    void RebuildListView();
    void WriteCrashLog();
    void StopCrashLog();

    std::deque<TLoggedEvent> entries_;
    std::string date_format_ = "hh:nn:ss";
    int log_size_ = 0;
    TSeveritySet filter_ = kDefaultSeverityFilter;
    bool seen_[4] = {};
    int log_file_size_ = 0;
    TLogFileMode log_file_mode_ = LFM_NORMAL;
    TSeveritySet log_file_filter_ = kDefaultSeverityFilter;
    std::string os_text_;
    bool autosave_ = true;
    bool crash_log_ = true;
    bool crash_log_reported_ = false;
    bool crash_log_disabled_ = false;
    bool crash_log_armed_ = false;
    int instance_index_ = -1;  // unknown
    platform::HWND window_ = 0;
    std::string last_log_entry_;
    TSeverity last_log_severity_ = EVT_INFO;
    std::filesystem::path log_folder_;
    std::filesystem::path crash_base_;
    std::filesystem::path log_file_name_;
    TLogListDisplay* list_view_ = nullptr;
    TLogTreeDisplay* tree_ = nullptr;
};

}  // namespace arv
