// File-system routines by UTF-8 name that both deliverables use.

#include "core/unicode_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/various_utils.h"
#include "platform/regular_file.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

// Only "/" is a folder delimiter here; a backslash stays part of a name in the path-text routines
// below.
constexpr char kDelimiter = '/';

// Maps the two low access bits to the open() access flag; the value 3, which no fmOpen constant
// has, falls to read-only, though both openers reject it before calling this.
int AccessFlags(uint32_t access) {
    switch (access & 3) {
        case fmOpenWrite:
            return O_WRONLY;
        case fmOpenReadWrite:
            return O_RDWR;
        default:
            return O_RDONLY;
    }
}

// Retries only when a signal interrupts open(); any other failure answers -1 with errno as open()
// set it. The mode 0666, reduced by the process umask, matters only when O_CREAT makes a new file.
int OpenRetrying(const fs::path& name, int flags) {
    int fd;
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Position of the last "." of the name part, or npos when a delimiter comes first.
size_t ExtensionDot(std::string_view path) {
    // Searching for both characters at once finds a dot only when no delimiter follows it: "a.b/c"
    // has no extension, "dir/c.tar.gz" gives the dot before "gz", and a leading dot as in
    // "/x/.cfg" also counts.
    size_t p = path.find_last_of("./");
    return p != std::string_view::npos && path[p] == '.' ? p : std::string_view::npos;
}

}  // namespace

int WideFileOpen(const fs::path& name, uint32_t mode) {
    // Rejects access 3 and share nibbles above fmShareDenyNone; fmCreate (0xFFFF) fails both
    // tests, so creating goes through WideCreateFile.
    if (name.empty() || (mode & 3) > 2 || (mode & 0xF0) > 0x40)
        return kInvalidHandle;
    // What is only read is a document or a disc: never a FIFO or a device that
    // would make the open or the reads wait for ever.
    if (AccessFlags(mode) == O_RDONLY) {
        // release() passes ownership of the descriptor to the caller, who must close it.
        platform::UniqueFd fd = platform::OpenFileForReading(name, true);
        return fd.valid() ? fd.release() : kInvalidHandle;
    }
    int fd = OpenRetrying(name, AccessFlags(mode));
    if (fd < 0)
        return kInvalidHandle;
    // Windows refuses to open a folder as a file; so do we.
    struct stat st;
    // A failing fstat is not treated as an error: the descriptor is then returned as it is.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        // Set after close() so the caller sees EISDIR rather than whatever close() left in errno.
        errno = EISDIR;
        return kInvalidHandle;
    }
    return fd;
}

int WideCreateFile(const fs::path& name, uint32_t access, TCreateDisposition disposition) {
    if (name.empty() || (access & 3) > 2)
        return kInvalidHandle;
    // Share bits are not checked here, and no folder test follows the open.
    int flags = AccessFlags(access);
    switch (disposition) {
        case TCreateDisposition::CreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case TCreateDisposition::CreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case TCreateDisposition::OpenExisting:
            break;
        case TCreateDisposition::OpenAlways:
            flags |= O_CREAT;
            break;
        // Without O_CREAT a missing file makes open() fail, so the answer is -1.
        case TCreateDisposition::TruncateExisting:
            flags |= O_TRUNC;
            break;
    }
    int fd = OpenRetrying(name, flags);
    return fd < 0 ? kInvalidHandle : fd;
}

bool WideDeleteFile(const fs::path& name) {
    // Only the name is removed; a descriptor already open on the file keeps working.
    return !name.empty() && ::unlink(name.c_str()) == 0;
}

int64_t WideFileSize(const fs::path& name) {
    struct stat st;
    // stat follows links, so a link reports its target's size; a folder answers 0 like a missing
    // name, so 0 alone can't tell an empty file from a failure.
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    return static_cast<int64_t>(st.st_size);
}

bool WideFileExists(const fs::path& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WideDirectoryExists(const fs::path& name) {
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WideDirectoryIsEmpty(const fs::path& name) {
    std::error_code ec;
    fs::directory_iterator it(name, ec);
    // An error opening the listing answers true, so a missing or unreadable folder counts as
    // empty; "." and ".." are never listed.
    return ec || it == fs::directory_iterator();
}

bool WideForceDirectories(const fs::path& path) {
    if (path.empty())
        return true;
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories answers false also when everything existed already.
    return !ec && WideDirectoryExists(path);
}

std::optional<fs::path> ResolveNameIgnoringCase(const fs::path& folder, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    fs::path exact = folder / name;
    std::error_code ec;
    // symlink_status lets a dangling link with the exact name count as existing, and it is
    // returned as is.
    if (fs::exists(fs::symlink_status(exact, ec)))
        return exact;
    std::optional<std::string> best;
    fs::directory_iterator it(folder, ec);
    // An error stops the scan; entries seen before it still count. With "vts_01_1.vob" and
    // "Vts_01_1.vob" both present, byte order picks "Vts_01_1.vob", as upper case sorts first.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (SameAsciiIgnoringCase(entry, name) && (!best || entry < *best))
            best = std::move(entry);
    }
    if (!best)
        return std::nullopt;
    return folder / *best;
}

std::string WideIncludeTrailingBackslash(std::string_view path) {
    if (path.empty())
        return {};
    std::string out(path);
    // "a" becomes "a/", "a/" stays; an empty path stays empty rather than becoming "/".
    if (out.back() != kDelimiter)
        out += kDelimiter;
    return out;
}

std::string WideExcludeTrailingBackslash(std::string_view path) {
    // Removes one delimiter only: "a//" gives "a/", and "/" gives an empty text.
    if (!path.empty() && path.back() == kDelimiter)
        path.remove_suffix(1);
    return std::string(path);
}

std::string WideExtractFileName(std::string_view path) {
    size_t p = path.rfind(kDelimiter);
    // A path ending in "/" has an empty name.
    return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string WideExtractFilePath(std::string_view path, bool with_delimiter) {
    size_t p = path.rfind(kDelimiter);
    if (p == std::string_view::npos)
        return {};
    // "/x/y.txt" gives "/x/" with the delimiter and "/x" without; "y.txt" alone has no folder and
    // gives an empty text.
    return std::string(path.substr(0, with_delimiter ? p + 1 : p));
}

std::string WideExtractFileExt(std::string_view path, bool without_dot) {
    size_t p = ExtensionDot(path);
    if (p == std::string_view::npos)
        return {};
    // "a.idx" gives "idx" or ".idx"; a name ending in a dot gives an empty text or ".".
    return std::string(path.substr(without_dot ? p + 1 : p));
}

std::string WideExtractFileBaseName(std::string_view path) {
    std::string name = WideExtractFileName(path);
    // Only the last dot is cut: "a.tar.gz" gives "a.tar".
    size_t p = name.rfind('.');
    if (p != std::string::npos)
        name.resize(p);
    return name;
}

std::string WideChangeFileExt(std::string_view path, std::string_view extension) {
    size_t p = ExtensionDot(path);
    // With no extension the new one is appended: "a/b" and ".sub" give "a/b.sub", while "a.idx"
    // gives "a.sub".
    std::string out(p == std::string_view::npos ? path : path.substr(0, p));
    out += extension;
    return out;
}

}  // namespace arv
