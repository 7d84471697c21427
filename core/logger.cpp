// The converter's application log, with its crash log on disk.

#include "core/logger.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <typeinfo>

#include "core/crash_signals.h"
#include "core/date_format.h"
#include "core/date_time.h"
#include "core/log_environment.h"
#include "core/log_file_lines.h"
#include "platform/debug_output.h"
#include "platform/user_folders.h"

namespace arv {

namespace {

// Unqualified, readable class name of an exception ("EReadError").
std::string ClassName(const std::exception& e) {
    // typeid on a reference to a polymorphic type names the dynamic type, so a derived exception
    // gives its own mangled name. A status other than 0 or a null result from __cxa_demangle falls
    // back to that mangled text; everything up to the last "::" is then cut, so "arv::EReadError"
    // becomes "EReadError".
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the unique_ptr releases it with
    // std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

// The hidden window is created before the first AddInfo, because Add checks window_ to decide
// between adding directly and posting. For an executable "conv.exe" the log becomes
// "<folder>/conv.log" and the crash base "<folder>/conv_crash".
TLog::TLog(std::filesystem::path log_folder)
    : log_folder_(log_folder.empty() ? DefaultLogFolder() : std::move(log_folder)) {
    std::error_code ec;
    // Errors are ignored here; a folder that cannot be made shows up later, when a write into it
    // fails.
    std::filesystem::create_directories(log_folder_, ec);
    std::filesystem::path program = platform::ExecutablePath().filename();
    if (program.empty())
        program = "vidmorphtodvd";
    log_file_name_ = log_folder_ / program;
    log_file_name_.replace_extension(".log");
    crash_base_ = log_folder_ / (program.stem().string() + "_crash");

    os_text_ = OperatingSystemText();

    window_ =
        platform::CreateHiddenWindow([this](platform::Message& msg) { return HandleMessage(msg); });
    if (!window_)
        throw Exception("Cannot create a hidden window for TLog");

    // The crash log is not written for this entry: instance_index_ is still -1 until
    // SetInstanceIndex is called.
    AddInfo(GetLogTexts().session_started);
}

// Views are detached first, so the closing entry reaches neither a list nor a tree that may
// already be gone.
TLog::~TLog() {
    list_view_ = nullptr;
    tree_ = nullptr;
    // AddEntry is called directly instead of Add, so the closing entry is recorded now and not
    // posted to the window.
    AddEntry(EVT_INFO, GetLogTexts().session_closed);
    if (autosave_) {
        // A destructor must not let an exception out, so a failed save is only reported.
        try {
            SaveToFile(log_file_name_);
        } catch (const std::exception& e) {
            // Nowhere left to report it but the debugger output.
            platform::OutputDebugString(std::string("TLog: ") + e.what());
        }
    }
    const TNotifyEvent* events[] = {&OnCloseWithInfo, &OnCloseWithWarning, &OnCloseWithError,
                                    &OnCloseWithCritical};
    // Index n fires when an entry with severity value n was added during the session and that
    // handler is set; each handler runs at most once.
    for (int i = 0; i < 4; ++i)
        if (seen_[i] && *events[i])
            (*events[i])(*this);
    entries_.clear();
    StopCrashLog();
    // Drops lines still posted by other threads, freeing their copies.
    platform::DestroyWindow(window_);
}

void TLog::AddInfoFmt(std::string_view fmt, std::initializer_list<FormatArg> args) {
    AddInfo(SafeFormat(fmt, args));
}
void TLog::AddWarningFmt(std::string_view fmt, std::initializer_list<FormatArg> args) {
    AddWarning(SafeFormat(fmt, args));
}
void TLog::AddErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args) {
    AddError(SafeFormat(fmt, args));
}

// The sender is not used. Off the owner thread the text is copied into the message payload, and
// HandleMessage adds it later on the owner thread, so entries_ and the views are only touched
// there.
void TLog::Add(const void*, TSeverity severity, std::string_view text) {
    if (platform::IsOwnerThread(window_)) {
        AddEntry(severity, std::string(text));
        return;
    }
    platform::PostMessage(window_, kLogEntryMessage, static_cast<platform::WPARAM>(severity), 0,
                          platform::MakePayload(std::string(text)));
}

void TLog::LogEvent(const void* sender, TSeverity severity, std::string_view fmt, FormatArgs args) {
    Add(sender, severity, SafeFormat(fmt, args));
}

// The callback keeps the this pointer, so it must not be called once the log is destroyed.
TLogMessageEvent TLog::AsLogCallback() {
    return [this](const void* sender, TSeverity severity, std::string_view fmt, FormatArgs args) {
        LogEvent(sender, severity, fmt, args);
    };
}

// For example ("Burn", true) adds the info entry "[X] Burn".
void TLog::AddCheckItem(std::string_view text, bool checked) {
    AddInfo((checked ? "[X] " : "[ ] ") + std::string(text));
}

platform::LRESULT TLog::HandleMessage(platform::Message& msg) {
    if (msg.message == kLogEntryMessage) {
        // A message without a string payload is dropped; the text is moved out of the payload
        // instead of copied.
        if (auto* text = msg.PayloadAs<std::string>())
            AddEntry(static_cast<TSeverity>(msg.wParam), std::move(*text));
    }
    return 0;
}

void TLog::AddEntry(TSeverity severity, std::string text) {
    TLoggedEvent entry;
    entry.Severity = severity;
    entry.DateTime = Now();
    entry.Text = std::move(text);
    // Index is the count before the insert while position 0 holds the newest entry: the third
    // entry gets Index 2 and sits at the front.
    entry.Index = static_cast<int32_t>(entries_.size());
    // The last text and severity are set before ShowEntry, which passes them to OnLogEntryAdded.
    last_log_entry_ = entry.Text;
    last_log_severity_ = severity;
    entries_.push_front(std::move(entry));
    ShowEntry(entries_.front());
    auto n = static_cast<unsigned>(severity);
    if (n < 4)
        seen_[n] = true;
    // The crash log is rewritten whole after every entry.
    WriteCrashLog();
}

std::vector<std::string> TLog::ListCells(const TLoggedEvent& entry, int columns) const {
    std::string time = entry.DateTime == 0 ? "" : FormatDateTime(date_format_, entry.DateTime);
    // Any column count other than 2 or 3 gets the text alone; an entry with DateTime 0 gets an
    // empty time cell.
    switch (columns) {
        case 3:
            return {time, SeverityWord(entry), entry.Text};
        case 2:
            return {time, entry.Text};
        default:
            return {entry.Text};
    }
}

void TLog::ShowEntry(const TLoggedEvent& entry) {
    if (list_view_ && filter_.Contains(entry.Severity)) {
        int columns = list_view_->ColumnCount();
        if (columns >= 1 && columns <= 3) {
            list_view_->InsertTopRow(ListCells(entry, columns), static_cast<int>(entry.Severity));
            // With log_size_ at 100, inserting a 101st row deletes the bottom row, which is the
            // oldest; 0 means no limit.
            if (log_size_ > 0)
                while (list_view_->RowCount() > log_size_)
                    list_view_->DeleteLastRow();
        }
    }
    // The tree count and OnLogEntryAdded follow every entry, including entries the list filter
    // hides.
    if (tree_)
        tree_->SetRootNodeCount(entries_.size());
    if (OnLogEntryAdded)
        OnLogEntryAdded(this, last_log_severity_, last_log_entry_);
}

void TLog::RebuildListView() {
    if (!list_view_)
        return;
    int columns = list_view_->ColumnCount();
    list_view_->BeginUpdate();
    list_view_->Clear();
    if (columns >= 1 && columns <= 3) {
        std::vector<const TLoggedEvent*> shown;
        for (const auto& entry : entries_) {
            // The limit counts shown rows, so the loop stops after log_size_ entries that pass the
            // filter, not after log_size_ entries.
            if (log_size_ > 0 && static_cast<int>(shown.size()) >= log_size_)
                break;
            if (filter_.Contains(entry.Severity))
                shown.push_back(&entry);
        }
        // Oldest first, each on top: the newest ends at the top.
        for (auto it = shown.rbegin(); it != shown.rend(); ++it)
            list_view_->InsertTopRow(ListCells(**it, columns), static_cast<int>((*it)->Severity));
    }
    list_view_->EndUpdate();
}

void TLog::SetVTV(TLogTreeDisplay* tree) {
    tree_ = tree;
    if (tree_)
        tree_->SetRootNodeCount(entries_.size());
}

std::string TLog::TreeCellText(size_t node_index, int column) const {
    // Only a two-column tree gets text; node_index is a deque position, so 0 is the newest entry.
    if (!tree_ || tree_->ColumnCount() != 2 || node_index >= entries_.size())
        return "";
    const auto& entry = entries_[node_index];
    if (column == 0)
        return entry.DateTime == 0 ? "-" : FormatDateTime(date_format_, entry.DateTime);
    return entry.Text;
}

void TLog::SetDateFormat(std::string format) {
    date_format_ = std::move(format);
    // Only the list is rebuilt; the tree picks the new format up on its next TreeCellText calls.
    RebuildListView();
}

void TLog::LogSystemReport() {
    AddInfo("OS : " + os_text_);
    auto program = platform::ExecutablePath();
    AddInfoFmt("ExeName : \"%s\"", {program.string()});
    AddInfoFmt("Version %s", {ModuleVersionText(program)});
    auto library = CurrentLibraryPath();
    if (!library.empty()) {
        AddInfoFmt("DLL %s", {library.string()});
        AddInfoFmt("DLL Version %s", {ModuleVersionText(library)});
    }
    AddInfoFmt("System default language : %s", {SystemDefaultLanguageName()});
    AddInfoFmt("User default language : %s", {UserDefaultLanguageName()});
}

void TLog::LogException(const std::exception& e) {
    // Exceptions carrying an exception record are reported line by line from that record; any
    // other exception becomes one error entry, "Exception EReadError - <what>".
    if (auto* external = dynamic_cast<const EExternalException*>(&e)) {
        LogExceptionRecord(external->Record());
        return;
    }
    AddErrorFmt("Exception %s - %s", {ClassName(e), std::string(e.what())});
}

void TLog::LogExceptionRecord(const TExceptionRecord& record) {
    // The lambda captures nothing, so the log reaches it through the void* context, and each
    // reported line becomes its own error entry.
    ReportExceptionRecord(
        record, [](const char* line, void* self) { static_cast<TLog*>(self)->AddError(line); },
        this);
}

int TLog::BuildFileLines(std::vector<std::string>& lines, TSeveritySet filter, int limit,
                         int order) const {
    std::vector<const TLoggedEvent*> sorted;
    sorted.reserve(entries_.size());
    for (const auto& entry : entries_)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [order](const auto* a, const auto* b) {
        return CompareLoggedEvents(*a, *b, order) < 0;
    });
    std::vector<std::string> session;
    for (const auto* entry : sorted)
        if (filter.Contains(entry->Severity))
            session.push_back(FormatLogLine(*entry));
    lines.insert(lines.begin(), session.begin(), session.end());
    if (limit > 0) {
        // keep is at least the number of entries held: with limit 50, 200 entries and 500 lines,
        // 200 are kept, and the cut falls on the older lines at the end.
        size_t keep = std::max<size_t>(static_cast<size_t>(limit), entries_.size());
        if (lines.size() > keep)
            lines.resize(keep);
    }
    // Returns the session's lines only; lines already in the vector are not counted.
    return static_cast<int>(session.size());
}

void TLog::SaveToFile(const std::filesystem::path& name) {
    if (name.empty() || entries_.empty())
        return;
    std::filesystem::path folder = name.parent_path();
    if (folder.empty())
        folder = log_folder_;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Only a known instance owns its crash log; an unknown one must not delete
    // the file of the instance that does.
    if (crash_log_ && instance_index_ >= 0)
        std::filesystem::remove(CrashLogFileName(), ec);

    std::filesystem::path file = folder / name.filename();
    std::vector<std::string> lines;
    // Decorated mode adds the current time, as dd-mm-yy_hh-nn-ss, to the stem. Incremental mode
    // reads the earlier file back, up to kLogReadBackLimit bytes, and puts two blank lines above
    // it, so the session's lines, inserted on top, are set apart from it. Any other mode
    // overwrites the file.
    switch (log_file_mode_) {
        case LFM_DECORELOGFILE:
            file = folder / (name.stem().string() + "_" +
                             FormatDateTime("dd-mm-yy_hh-nn-ss", Now()) + ".log");
            break;
        case LFM_INCREMENTAL:
            if (std::filesystem::exists(file, ec))
                lines = ReadLogLines(file);
            lines.insert(lines.begin(), 2, std::string());
            break;
        default:
            break;
    }
    BuildFileLines(lines, log_file_filter_, log_file_size_);
    try {
        WriteLogLines(file, lines);
    } catch (const EFCreateError&) {
        // The retry uses the bare file name, resolved against the working directory; a second
        // EFCreateError goes to the caller.
        WriteLogLines(name.filename(), lines);
    }
}

void TLog::SetCrashLog(bool on) {
    crash_log_ = on;
    // Turning the crash log on writes nothing now; the next added entry writes it.
    if (!on)
        StopCrashLog();
}

void TLog::SetInstanceIndex(int index) {
    // A negative index is clamped to 0, so once this is called the instance counts as known.
    // Entries added before that are written here at once.
    instance_index_ = index < 0 ? 0 : index;
    if (!entries_.empty())
        WriteCrashLog();
}

std::filesystem::path TLog::CrashLogFileName() const {
    auto path = crash_base_;
    // Index 0 gives "conv_crash.log", index 2 gives "conv_crash_2.log".
    path +=
        instance_index_ < 1 ? std::string(".log") : "_" + std::to_string(instance_index_) + ".log";
    return path;
}

void TLog::WriteCrashLog() {
    if (!crash_log_ || crash_log_disabled_ || instance_index_ < 0)
        return;
    std::vector<std::string> lines;
    // Every severity but debug, newest first, no limit.
    BuildFileLines(lines, TSeveritySet(0x00FF), 0);
    auto path = CrashLogFileName();
    try {
        ReplaceLogLines(path, lines);
    } catch (const EFCreateError&) {
        // disabled is set before AddErrorFmt, so the AddEntry of that error returns early from
        // WriteCrashLog instead of failing again. The crash log then stays off for the rest of the
        // session, and the failure is reported once.
        crash_log_disabled_ = true;
        StopCrashLog();
        if (!crash_log_reported_) {
            crash_log_reported_ = true;
            AddErrorFmt(
                "Log file can't be saved on disk. Please select a different location - Current "
                "\"%s\"",
                {path.string()});
        }
        return;
    }
    // Runs after every successful write with the current path; crash_log_armed_ lets StopCrashLog
    // disarm only what was armed.
    ArmCrashLogSignals(path, SeverityWord(EVT_ERROR));
    crash_log_armed_ = true;
}

void TLog::StopCrashLog() {
    if (crash_log_armed_) {
        DisarmCrashLogSignals();
        crash_log_armed_ = false;
    }
}

}  // namespace arv
