// What a command line asks at start-up, and the queue of source paths.
#include "app/startup/start_up.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <utility>

#include "core/utf16.h"
#include "core/various_utils.h"
#include "platform/codepage.h"
#include "platform/regular_file.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Only the word TRUE counts, in any letter case; "1", "yes" or an empty value read as false.
bool IsTrue(std::string_view value) {
    return SameAsciiIgnoringCase(value, "TRUE");
}

// The whole text must parse as a decimal int: "12" gives 12, "-3" gives -3, while "12x", "" or a
// number beyond int's range each give 0.
int NumberOr0(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Turns a list file's bytes into UTF-8 by their byte-order mark: FF FE means UTF-16 with the low
// byte first, FE FF means the high byte first, and EF BB BF means UTF-8 with the mark cut off.
// Text without a mark goes through the user's ANSI code page.
std::string DecodeText(const std::string& bytes) {
    auto utf16 = [&](size_t start, bool big_endian) {
        std::u16string units;
        // Pairs bytes from just after the mark; a trailing odd byte is dropped. Low byte first,
        // the bytes 41 00 give the unit 0x0041.
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            const auto a = static_cast<unsigned char>(bytes[i]);
            const auto b = static_cast<unsigned char>(bytes[i + 1]);
            units.push_back(static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
        }
        return Utf16ToUtf8(units);
    };
    if (bytes.starts_with("\xFF\xFE"))
        return utf16(2, false);
    if (bytes.starts_with("\xFE\xFF"))
        return utf16(2, true);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return bytes.substr(3);
    return platform::CodePageToUtf8(bytes, platform::CP_ACP, true);
}

// Moves the paths that are too long to refused.
void RefuseTooLong(TStartupRequest& request) {
    // Accepted paths keep their order and refused ones are appended in theirs. This runs after
    // MakeAbsolute, so a relative path that only grows too long once made absolute is refused too.
    std::erase_if(request.paths, [&](const std::string& path) {
        if (!PathTooLong(path))
            return false;
        request.refused.push_back(path);
        return true;
    });
}

// Relative paths name files in this process's working folder: kept absolute,
// a saved project and another instance find them from anywhere.
std::string AbsolutePath(const std::string& path) {
    // When the absolute form can't be built, for example because the working folder can't be read,
    // the path is kept as given rather than dropped.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.string();
}

void MakeAbsolute(std::vector<std::string>& paths) {
    for (std::string& path : paths)
        path = AbsolutePath(path);
}

// The switches whose value is a path, and those whose value is not.
bool TakesPath(std::string_view name) {
    // Names match ignoring ASCII case, so "-FILE=x" counts as "file".
    return SameAsciiIgnoringCase(name, "file") || SameAsciiIgnoringCase(name, "fl") ||
           SameAsciiIgnoringCase(name, "out");
}
bool TakesOtherValue(std::string_view name) {
    return SameAsciiIgnoringCase(name, "auto") || SameAsciiIgnoringCase(name, "overwrite") ||
           SameAsciiIgnoringCase(name, "priority");
}

}  // namespace

// Counts bytes, not characters: the whole path must stay below PATH_MAX, and each part between
// slashes must stay within NAME_MAX. Empty parts from doubled slashes have length 0 and pass.
bool PathTooLong(std::string_view path) {
    if (path.size() >= PATH_MAX)
        return true;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end - start > NAME_MAX)
            return true;
        // Steps past the slash; a trailing slash ends the loop because start then equals the size.
        start = end + 1;
    }
    return false;
}

TStartupRequest ReadStartupRequest(const TCmdLine& command_line) {
    TStartupRequest request;
    request.update_control_files = command_line.HasParam("co");
    // The sources exclude each other: "file" wins over "fl", and either one means the bare
    // parameters are not looked at.
    if (command_line.HasParam("file")) {
        const std::string file = command_line.ValueOf("file");
        // An empty "file" value queues nothing rather than an empty path.
        if (!file.empty())
            request.paths.push_back(file);
    } else if (command_line.HasParam("fl")) {
        const std::string list = command_line.ValueOf("fl");
        // A list file whose own path is too long is refused without being read; the paths it holds
        // are neither queued nor refused.
        if (PathTooLong(list))
            request.refused.push_back(list);
        else
            request.paths = ReadPathList(list);
    } else {
        // A FileExists supplied with the command line replaces the check. The default accepts only
        // regular files, so folders and missing names are skipped without a trace, while too-long
        // names still go to refused.
        std::function<bool(const std::string&)> exists = command_line.FileExists;
        if (!exists)
            exists = [](const std::string& p) {
                std::error_code ec;
                return fs::is_regular_file(p, ec);
            };
        for (const std::string& entry : command_line.Entries()) {
            if (PathTooLong(entry))
                request.refused.push_back(entry);
            else if (exists(entry))
                request.paths.push_back(entry);
        }
    }
    // Made absolute before the length check, so the check sees the length the queued path will
    // really have.
    MakeAbsolute(request.paths);
    RefuseTooLong(request);
    request.auto_mode = IsTrue(command_line.ValueOf("auto"));
    request.overwrite_folder = IsTrue(command_line.ValueOf("overwrite"));
    // An absent or non-numeric priority gives 0, the same as an explicit 0.
    request.priority = NumberOr0(command_line.ValueOf("priority"));
    request.shutdown_when_finished = command_line.HasParam("shutdown");
    request.close_on_terminate = command_line.HasParam("close");
    request.working_folder = command_line.ValueOf("out");
    return request;
}

// An unreadable file gives an empty list, the same result as a file with no lines.
std::vector<std::string> ReadPathList(const fs::path& file) {
    const std::optional<std::string> bytes = platform::ReadRegularFile(file);
    if (!bytes)
        return {};
    std::vector<std::string> paths;
    // Any std::exception thrown while decoding or splitting lands in the handler below.
    try {
        const std::string text = DecodeText(*bytes);
        size_t start = 0;
        // The loop runs once more with start equal to the size, so a last line without a final
        // newline is kept. "a\r\nb" gives "a" then "b"; blank lines are dropped.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                paths.push_back(std::move(line));
            start = end + 1;
        }
    } catch (const std::exception&) {
        return {};  // an unreadable list queues nothing
    }
    return paths;
}

std::vector<std::string> AbsoluteParameters(std::span<const std::string> parameters) {
    std::vector<std::string> result;
    bool value_is_not_a_path = false;  // the parameter before was "-auto" and the like
    for (const std::string& raw : parameters) {
        const std::string p = Trim(raw);
        // std::exchange reads and resets the flag in one step, so it affects only the single
        // parameter right after a bare "-auto", "-overwrite" or "-priority".
        const bool after_switch = std::exchange(value_is_not_a_path, false);
        // A switch is "-" followed by at least one more character; a lone "-" is handled as a
        // plain parameter.
        if (p.size() > 1 && p[0] == '-') {
            const size_t eq = p.find('=');
            // The name is trimmed, so for "-file=a.avi", eq is 5 and the name is "file"; the
            // result is "-file=" followed by the absolute form of "a.avi".
            const std::string name = Trim(p.substr(1, eq == std::string::npos ? eq : eq - 1));
            const std::string value = eq == std::string::npos ? "" : Trim(p.substr(eq + 1));
            // A value starting with '/' is already absolute and stays as given; whenever nothing
            // changes, the raw untrimmed parameter is kept.
            if (!value.empty() && value[0] != '/' && TakesPath(name))
                result.push_back(p.substr(0, eq + 1) + AbsolutePath(value));
            else
                result.push_back(raw);
            // Only a switch without '=' takes its value from the next parameter: "-auto TRUE"
            // keeps "TRUE" untouched, while "-auto=TRUE" sets no flag.
            value_is_not_a_path = eq == std::string::npos && TakesOtherValue(name);
        } else if (!p.empty() && p[0] != '/' && p[0] != '=' && !after_switch) {
            result.push_back(AbsolutePath(p));
        } else {
            result.push_back(raw);
        }
    }
    return result;
}

// Each parameter is followed by one zero byte, so {"a","bc"} becomes a 0 b c 0, and an empty
// parameter leaves just its zero byte.
std::vector<uint8_t> EncodeCommandLine(std::span<const std::string> parameters) {
    std::vector<uint8_t> payload;
    for (const std::string& p : parameters) {
        payload.insert(payload.end(), p.begin(), p.end());
        payload.push_back(0);
    }
    return payload;
}

// Splits at every zero byte. A lone zero comes back as an empty string, and bytes after the last
// zero still form a final parameter.
std::vector<std::string> DecodeCommandLine(std::span<const uint8_t> payload) {
    std::vector<std::string> parameters;
    std::string current;
    for (uint8_t byte : payload) {
        if (byte == 0) {
            parameters.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(byte));
        }
    }
    if (!current.empty())
        parameters.push_back(std::move(current));
    return parameters;
}

void TSourceQueue::AddFiles() {
    // A call made while a run is under way returns at once; Receive parks paths arriving then in
    // waiting_ instead.
    if (adding_)
        return;
    adding_ = true;
    // Sorted before the copy, so AddRun sees the paths in sorted order.
    std::sort(paths_.begin(), paths_.end());
    // A copy: AddRun may process messages, and the queue is ours until the end.
    std::vector<std::string> run = paths_;
    if (AddRun)
        AddRun(run);
    // paths_ is cleared once AddRun returns, whatever the run did with its copy.
    paths_.clear();
    // adding_ is reset before OnRunEnd, so the callback may start a new run or hand paths to
    // Receive directly.
    adding_ = false;
    if (OnRunEnd)
        OnRunEnd();
    // Hand-overs that waited run one at a time in arrival order, each through a nested AddFiles
    // that pops the next.
    if (!waiting_.empty()) {
        paths_ = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        AddFiles();
    }
}

bool TSourceQueue::Receive(std::vector<std::string> paths, bool converting) {
    // Paths sent while converting are dropped, and false tells the caller so.
    if (converting)
        return false;
    if (adding_) {
        // A hand-over arriving mid-run is kept whole as its own later run, not merged into the
        // current queue.
        waiting_.push_back(std::move(paths));
        return true;
    }
    // Outside a run, the new paths replace whatever was queued instead of being added to it.
    paths_ = std::move(paths);
    AddFiles();
    return true;
}

}  // namespace arv::app
