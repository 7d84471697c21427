// The registry as a tree of folders with one values file per key.

#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>

#include "platform/debug_output.h"
#include "platform/lock_fd.h"
#include "platform/regular_file.h"
#include "platform/user_folders.h"

namespace arv::platform {

namespace fs = std::filesystem;

namespace {

// These files live in key folders beside the subkey folders. ValidComponent refuses their names as
// key names, so a subkey can never clash with them.
constexpr const char* kValuesFile = ".values";
constexpr const char* kLockFile = ".lock";
constexpr const char* kTempPrefix = ".values.tmp-";
// ReadValuesText asks for one byte more than this limit, so it can tell a file that reaches the
// limit from one that passes it.
constexpr size_t kMaxValuesFile = 1 << 20;
// Used only when it is an existing folder this process may write; otherwise RegistryRoot falls
// back to the config folder.
constexpr const char* kMachineRoot = "/var/lib/arv/registry";

// flock on the root's lock file, held for the object's life.
class RootLock {
  public:
    // The file is first opened read-write and created if missing. The read-only retry still yields
    // a lock on a root this process may not write. If opening or locking fails, ok() is false.
    RootLock(const fs::path& root, bool exclusive) {
        const fs::path file = root / kLockFile;
        fd_ = LockFd::Open(file, O_RDWR | O_CREAT, 0644);
        if (!fd_.valid())
            fd_ = LockFd::Open(file, O_RDONLY);
        if (!fd_.valid())
            return;
        // The call is retried when a signal interrupts it. Any other error drops the descriptor,
        // so ok() reports false.
        while (flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                fd_.reset();
                return;
            }
        }
    }
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    bool ok() const { return fd_.valid(); }

  private:
    LockFd fd_;  // closing it releases the lock
};

// A part must be one non-empty folder name other than "." and "..". It may not be one of the
// registry's own file names. So Folder never climbs out of root_ and never lands on a values, lock
// or temporary file.
bool ValidComponent(std::string_view c) {
    if (c.empty() || c == "." || c == ".." || c == kValuesFile || c == kLockFile ||
        c.starts_with(kTempPrefix))
        return false;
    return c.find('/') == std::string_view::npos && c.find('\0') == std::string_view::npos;
}

// FormatRegistryValues skips Unknown values before calling this, so the empty word is never
// written.
const char* TypeWord(RegDataType t) {
    switch (t) {
        case RegDataType::String:
            return "string";
        case RegDataType::Integer:
            return "integer";
        case RegDataType::Binary:
            return "binary";
        default:
            return "";
    }
}

constexpr char kHex[] = "0123456789abcdef";

// Keeps each value on one line and makes the escapes reversible. In names, '=' is hex-escaped so
// the parser's stop at '=' finds the real separator. A leading '#' is also escaped, so the line is
// not taken for a comment. For example, name "a=b" is written "a\x3db". Text values keep '=' as
// is, because they are read to the end of the line.
void Escape(std::string& out, std::string_view text, bool is_name) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F || (is_name && (c == '=' || (i == 0 && c == '#')))) {
            // Byte 0x1B becomes "\x1b": the high nibble 1 gives '1' and the low nibble 11 gives
            // 'b'.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else
            out += static_cast<char>(c);
    }
}

// Both cases are accepted, although this file only writes lowercase; -1 means the character is not
// a hex digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads escaped text up to an unescaped stop character (or the end); pos
// ends on the stop character. nullopt on a bad escape.
std::optional<std::string> Unescape(std::string_view line, size_t& pos, char stop) {
    std::string out;
    while (pos < line.size() && line[pos] != stop) {
        char c = line[pos++];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end of the line has nothing to escape.
        if (pos >= line.size())
            return std::nullopt;
        char e = line[pos++];
        switch (e) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (pos + 2 > line.size())
                    return std::nullopt;
                int hi = HexDigit(line[pos]), lo = HexDigit(line[pos + 1]);
                if (hi < 0 || lo < 0)
                    return std::nullopt;
                // "\x3d" gives 3*16+13 = 61, which is '='.
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// A line has the form NAME=TYPE:DATA. Blank lines, '#' comments and any line that does not parse
// give nullopt; readers skip them and FindRegistryValuesDamage counts them.
std::optional<RegistryValue> ParseLine(std::string_view line) {
    if (line.empty() || line[0] == '#')
        return std::nullopt;
    size_t pos = 0;
    RegistryValue v;
    auto name = Unescape(line, pos, '=');
    // pos at the end means no unescaped '=' was found, so the line is not a value.
    if (!name || pos >= line.size())
        return std::nullopt;
    v.name = std::move(*name);
    ++pos;
    // The first ':' after the '=' ends the type word.
    size_t colon = line.find(':', pos);
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view type = line.substr(pos, colon - pos);
    pos = colon + 1;
    std::string_view rest = line.substr(pos);
    if (type == "string") {
        v.type = RegDataType::String;
        // ForEachLine has already removed the line end, so stopping at '\n' reads to the end of
        // the line.
        auto text = Unescape(line, pos, '\n');
        if (!text)
            return std::nullopt;
        v.text = std::move(*text);
    } else if (type == "integer") {
        v.type = RegDataType::Integer;
        int64_t n = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        // Both signed and unsigned 32-bit spellings are taken, and each goes through uint32_t. So
        // "4294967295" and "-1" both store -1. Anything outside INT32_MIN..UINT32_MAX, or any
        // trailing character, rejects the line.
        if (ec != std::errc() || end != rest.data() + rest.size() || n < INT32_MIN ||
            n > int64_t{UINT32_MAX})
            return std::nullopt;
        v.integer = static_cast<int32_t>(static_cast<uint32_t>(n));
    } else if (type == "binary") {
        v.type = RegDataType::Binary;
        // Two hex digits per byte. An odd count or a non-hex character rejects the line, and an
        // empty data part gives zero bytes.
        if (rest.size() % 2 != 0)
            return std::nullopt;
        for (size_t i = 0; i < rest.size(); i += 2) {
            int hi = HexDigit(rest[i]), lo = HexDigit(rest[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            v.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
    } else {
        return std::nullopt;
    }
    return v;
}

// Returns the raw text, or nullopt when no regular file could be read. A missing file (ENOENT) is
// silent, since a key without values has no file. Any other reason is reported on the debugger
// output.
std::optional<std::string> ReadValuesText(const fs::path& folder) {
    const fs::path file = folder / kValuesFile;
    // A FIFO or a device in the file's place would never end: not values.
    // Values beyond the limit are not read: every look-up reads the file
    // again, so a huge one would stall the program.
    std::optional<std::string> text = ReadRegularFile(file, kMaxValuesFile + 1);
    if (!text) {
        if (errno != ENOENT)
            OutputDebugString("Registry values not read: " + file.string() + ": " +
                              std::strerror(errno));
        return std::nullopt;
    }
    // A line cut at the limit is no value.
    if (text->size() > kMaxValuesFile) {
        // When limit+1 bytes came in, the text is cut after the last '\n' in the first
        // kMaxValuesFile bytes. With no '\n' there, nothing is kept.
        const size_t last_line_end = text->rfind('\n', kMaxValuesFile - 1);
        text->resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
    }
    return text;
}

std::vector<RegistryValue> ReadValues(const fs::path& folder) {
    const std::optional<std::string> text = ReadValuesText(folder);
    // A missing or unreadable file reads as no values at all.
    return text ? ParseRegistryValues(*text) : std::vector<RegistryValue>{};
}

// Calls line for each line of a values file, without its line end.
template <typename Line>
void ForEachLine(std::string_view text, const Line& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view one = text.substr(start, end - start);
        // A "\r\n" line end loses its '\r' as well, so files with CRLF line ends still parse.
        if (!one.empty() && one.back() == '\r')
            one.remove_suffix(1);
        line(one);
        // A final '\n' ends the loop without giving an extra empty line.
        start = end + 1;
    }
}

// Writes a sibling temporary file and renames it over the values file.
bool WriteValues(const fs::path& folder, const std::vector<RegistryValue>& values) {
    // The name joins the pid, a per-process random seed and a counter. This keeps concurrent
    // writers in other processes and in other threads here apart. O_EXCL makes a clash fail
    // instead of two writers sharing one file.
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    const fs::path temp = folder / (std::string(kTempPrefix) + std::to_string(getpid()) + "-" +
                                    std::to_string(seed) + "-" + std::to_string(counter++));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const std::string text = FormatRegistryValues(values);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried. A zero or failing write stops the loop, and the done
        // check below counts it as failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // A failing close also counts as not written.
    const bool written = close(fd) == 0 && done == text.size();
    // The temporary file sits in the same folder, so rename swaps in the new text in one step.
    // Readers see either the old file or the whole new one. On any failure the temporary file is
    // removed and the old values stay.
    if (!written || rename(temp.c_str(), (folder / kValuesFile).c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Quoted(std::string_view name) {
    return "'" + std::string(name) + "'";
}

}  // namespace

// A non-empty ARV_REGISTRY_ROOT puts both roots under it, as "user" and "machine". Without it, the
// machine root is kMachineRoot when that is a writable folder. Otherwise both roots live under the
// user's config folder.
fs::path RegistryRoot(RootKey root) {
    const bool user = root == RootKey::CurrentUser;
    if (const char* moved = std::getenv("ARV_REGISTRY_ROOT"); moved && *moved)
        return fs::path(moved) / (user ? "user" : "machine");
    if (!user && IsFolder(kMachineRoot) && access(kMachineRoot, W_OK) == 0)
        return kMachineRoot;
    return ConfigFolder() / "Arv" / (user ? "registry" : "machine-registry");
}

// Writes one line per value, in vector order. For example, integer "Size" = 5 gives
// "Size=integer:5", and binary "Data" {0x0A, 0xFF} gives "Data=binary:0aff".
std::string FormatRegistryValues(const std::vector<RegistryValue>& values) {
    std::string out;
    for (const auto& v : values) {
        if (v.type == RegDataType::Unknown)
            continue;
        Escape(out, v.name, true);
        out += '=';
        out += TypeWord(v.type);
        out += ':';
        if (v.type == RegDataType::String) {
            Escape(out, v.text, false);
        } else if (v.type == RegDataType::Integer) {
            out += std::to_string(v.integer);
        } else {
            for (uint8_t b : v.bytes) {
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        }
        out += '\n';
    }
    return out;
}

// The result holds each name once, at the place its first line had, with the value of its last
// readable line. Unparsable lines are skipped.
std::vector<RegistryValue> ParseRegistryValues(std::string_view text) {
    std::vector<RegistryValue> values;
    std::unordered_map<std::string, size_t> index;
    ForEachLine(text, [&](std::string_view line) {
        if (auto v = ParseLine(line)) {
            // A name seen before takes the later value (found by name, so a
            // file of many values is read in one pass).
            const auto [at, added] = index.try_emplace(v->name, values.size());
            if (added)
                values.push_back(std::move(*v));
            else
                values[at->second] = std::move(*v);
        }
    });
    return values;
}

std::vector<std::string> UnreadableRegistryValueNames(std::string_view text) {
    return FindRegistryValuesDamage(text).unreadable;
}

// unreadable lists the names whose last line was bad. nameless_lines counts non-comment lines with
// no readable name. cut_short names the final line when the text does not end in '\n'.
RegistryValuesDamage FindRegistryValuesDamage(std::string_view text) {
    RegistryValuesDamage damage;
    // By name, the later line decides, as for the values read.
    std::vector<std::string>& names = damage.unreadable;
    std::unordered_map<std::string, bool> unreadable;
    std::optional<std::string> last_name;
    ForEachLine(text, [&](std::string_view line) {
        // Reset on every line, so after the loop it holds only the final line's name.
        last_name.reset();
        if (auto v = ParseLine(line)) {
            // A later good line clears an earlier bad mark for the same name.
            if (auto it = unreadable.find(v->name); it != unreadable.end())
                it->second = false;
            last_name = v->name;
            return;
        }
        if (line.empty() || line[0] == '#')
            return;
        size_t pos = 0;
        std::optional<std::string> name = Unescape(line, pos, '=');
        if (!name || pos >= line.size()) {
            ++damage.nameless_lines;
            return;
        }
        last_name = *name;
        const auto [at, added] = unreadable.try_emplace(*name, true);
        // Set even when the name is already present, so a good line followed by a bad one marks
        // the name unreadable again.
        at->second = true;
        if (added)
            names.push_back(std::move(*name));
    });
    // Names keep the order in which they were first found bad, and those that ended good are
    // dropped. "a=integer:x" then "a=integer:1" reports nothing; the reverse order reports "a".
    std::erase_if(names, [&](const std::string& name) { return !unreadable[name]; });
    // For example, text "a=string:x" without a final newline gives cut_short "a", even though that
    // line parsed.
    if (!text.empty() && text.back() != '\n' && last_name)
        damage.cut_short = std::move(last_name);
    return damage;
}

TRegistry::TRegistry(RootKey root) {
    SetRootKey(root);
}

void TRegistry::SetRootKey(RootKey root) {
    // Closing first means a key opened under the old root is never resolved against the new one.
    CloseKey();
    root_key_ = root;
    root_ = RegistryRoot(root);
}

// A leading backslash starts from the root; otherwise the path starts from the open key, or the
// root when none is open. One trailing backslash is dropped. With "\Soft" open, "App\Win" gives
// Soft, App, Win, and "\" gives the root as an empty path. An empty or reserved part, as in
// "a\\b", fails the whole path.
std::optional<TRegistry::Path> TRegistry::Resolve(std::string_view key) const {
    Path path;
    if (key.starts_with('\\'))
        key.remove_prefix(1);
    else if (current_)
        path = *current_;
    if (key.ends_with('\\'))
        key.remove_suffix(1);
    if (key.empty())
        return path;
    size_t start = 0;
    for (;;) {
        size_t end = key.find('\\', start);
        std::string_view part =
            key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!ValidComponent(part))
            return std::nullopt;
        path.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return path;
}

fs::path TRegistry::Folder(const Path& path) const {
    fs::path folder = root_;
    for (const auto& part : path)
        folder /= part;
    return folder;
}

bool TRegistry::OpenKey(std::string_view key, bool can_create) {
    auto path = Resolve(key);
    if (!path)
        return false;
    // A missing folder is created only when can_create. On failure the previously open key stays
    // open.
    if (!IsFolder(Folder(*path)) && (!can_create || !MakeKeyFolder(*path)))
        return false;
    current_ = std::move(*path);
    // Opening a key for writing clears any earlier read-only state.
    read_only_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(std::string_view key) {
    if (!OpenKey(key, false))
        return false;
    read_only_ = true;
    return true;
}

void TRegistry::CloseKey() {
    current_.reset();
    read_only_ = false;
}

std::string TRegistry::CurrentPath() const {
    // Gives "" when no key is open, "\" for the root, and "\A\B" for a nested key.
    if (!current_)
        return {};
    std::string out;
    for (const auto& part : *current_)
        out += "\\" + part;
    return out.empty() ? "\\" : out;
}

bool TRegistry::MakeKeyFolder(const Path& path) {
    std::error_code ec;
    // The root must exist first, because the lock file lives inside it.
    fs::create_directories(root_, ec);
    RootLock lock(root_, true);
    fs::create_directories(Folder(path), ec);
    // Success is judged by the folder existing, so a key that already existed counts as made.
    return IsFolder(Folder(path));
}

bool TRegistry::CreateKey(std::string_view key) {
    auto path = Resolve(key);
    return path && MakeKeyFolder(*path);
}

bool TRegistry::KeyExists(std::string_view key) const {
    auto path = Resolve(key);
    return path && IsFolder(Folder(*path));
}

bool TRegistry::DeleteKey(std::string_view key) {
    auto path = Resolve(key);
    // An empty path is the root, and the root is never deleted.
    if (!path || path->empty() || !IsFolder(Folder(*path)))
        return false;
    RootLock lock(root_, true);
    std::error_code ec;
    fs::remove_all(Folder(*path), ec);
    return !ec;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::vector<std::string> names;
    // With no key open, the root's own subkeys are listed.
    const fs::path folder = Folder(current_.value_or(Path{}));
    if (!IsFolder(folder))
        return names;
    RootLock lock(root_, false);
    std::error_code ec;
    // A listing error ends the loop quietly. The sort below gives a stable order whatever order
    // the directory returns.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool TRegistry::HasSubKeys() const {
    return !GetKeyNames().empty();
}

// Every look-up reads and parses the whole values file again under a shared lock. So values
// written by other processes are seen at once.
std::optional<RegistryValue> TRegistry::Find(std::string_view name) const {
    const fs::path folder = Folder(current_.value_or(Path{}));
    if (!IsFolder(folder))
        return std::nullopt;
    RootLock lock(root_, false);
    for (auto& v : ReadValues(folder))
        if (v.name == name)
            return std::move(v);
    return std::nullopt;
}

bool TRegistry::ValueExists(std::string_view name) const {
    return Find(name).has_value();
}

std::vector<std::string> TRegistry::GetUnreadableValueNames() const {
    return GetValuesDamage().unreadable;
}

RegistryValuesDamage TRegistry::GetValuesDamage() const {
    const fs::path folder = Folder(current_.value_or(Path{}));
    if (!IsFolder(folder))
        return {};
    RootLock lock(root_, false);
    const std::optional<std::string> text = ReadValuesText(folder);
    return text ? FindRegistryValuesDamage(*text) : RegistryValuesDamage{};
}

RegDataType TRegistry::GetDataType(std::string_view name) const {
    auto v = Find(name);
    return v ? v->type : RegDataType::Unknown;
}

// Gives the text length in bytes for a string, 4 for an integer and the byte count for binary
// data; -1 when absent.
int64_t TRegistry::GetDataSize(std::string_view name) const {
    auto v = Find(name);
    if (!v)
        return -1;
    switch (v->type) {
        case RegDataType::String:
            return static_cast<int64_t>(v->text.size());
        case RegDataType::Integer:
            return 4;
        default:
            return static_cast<int64_t>(v->bytes.size());
    }
}

std::vector<std::string> TRegistry::GetValueNames() const {
    const fs::path folder = Folder(current_.value_or(Path{}));
    std::vector<std::string> names;
    if (!IsFolder(folder))
        return names;
    RootLock lock(root_, false);
    for (auto& v : ReadValues(folder))
        names.push_back(std::move(v.name));
    return names;
}

// Throws both when the value is absent and when it has another type. ReadString, by contrast,
// returns an empty string when the value is absent.
RegistryValue TRegistry::Need(std::string_view name, RegDataType type) const {
    auto v = Find(name);
    if (!v)
        throw ERegistryException("Failed to get data for " + Quoted(name));
    if (v->type != type)
        throw ERegistryException("Invalid data type for " + Quoted(name));
    return std::move(*v);
}

void TRegistry::Store(RegistryValue value) {
    // Copied before the value is moved away, so the error messages can still name it.
    const std::string name = value.name;
    if (read_only_)
        throw ERegistryException("Failed to set data for " + Quoted(name));
    const fs::path folder = Folder(current_.value_or(Path{}));
    std::error_code ec;
    // The root is created here because the root key itself may hold values, and its folder may not
    // exist yet.
    fs::create_directories(root_, ec);  // values of the root key itself
    if (!IsFolder(folder))
        throw ERegistryException("Failed to set data for " + Quoted(name));
    // The read, change and write below all run under one exclusive lock. So concurrent Store and
    // DeleteValue calls, even in other processes, cannot lose each other's changes.
    RootLock lock(root_, true);
    if (!lock.ok())
        throw ERegistryException("Failed to set data for " + Quoted(name));
    auto values = ReadValues(folder);
    auto same = std::find_if(values.begin(), values.end(),
                             [&](const RegistryValue& o) { return o.name == name; });
    // Replacing in place keeps the value where it already is in the file.
    if (same != values.end())
        *same = std::move(value);
    else
        values.push_back(std::move(value));
    if (!WriteValues(folder, values))
        throw ERegistryException("Failed to set data for " + Quoted(name));
}

bool TRegistry::DeleteValue(std::string_view name) {
    if (read_only_)
        return false;
    const fs::path folder = Folder(current_.value_or(Path{}));
    if (!IsFolder(folder))
        return false;
    RootLock lock(root_, true);
    if (!lock.ok())
        return false;
    auto values = ReadValues(folder);
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const RegistryValue& o) { return o.name == name; });
    if (it == values.end())
        return false;
    values.erase(it);
    return WriteValues(folder, values);
}

std::string TRegistry::ReadString(std::string_view name) const {
    auto v = Find(name);
    if (!v)
        return {};
    if (v->type != RegDataType::String)
        throw ERegistryException("Invalid data type for " + Quoted(name));
    return std::move(v->text);
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
    RegistryValue v;
    v.name = name;
    v.type = RegDataType::String;
    v.text = value;
    Store(std::move(v));
}

int32_t TRegistry::ReadInteger(std::string_view name) const {
    return Need(name, RegDataType::Integer).integer;
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
    RegistryValue v;
    v.name = name;
    v.type = RegDataType::Integer;
    v.integer = value;
    Store(std::move(v));
}

std::vector<uint8_t> TRegistry::ReadBinaryData(std::string_view name) const {
    return Need(name, RegDataType::Binary).bytes;
}

size_t TRegistry::ReadBinaryData(std::string_view name, std::span<uint8_t> buffer) const {
    auto bytes = ReadBinaryData(name);
    // Throws before copying anything when the buffer is too small, and returns the number of bytes
    // copied.
    if (bytes.size() > buffer.size())
        throw ERegistryException("Failed to get data for " + Quoted(name));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return bytes.size();
}

void TRegistry::WriteBinaryData(std::string_view name, std::span<const uint8_t> data) {
    RegistryValue v;
    v.name = name;
    v.type = RegDataType::Binary;
    v.bytes.assign(data.begin(), data.end());
    Store(std::move(v));
}

}  // namespace arv::platform
