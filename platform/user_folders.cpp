// The user's folders and the program's own file.

#include "platform/user_folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace arv::platform {

namespace fs = std::filesystem;

namespace {

// An environment folder counts only when set and absolute (relative values
// are to be ignored).
fs::path EnvFolder(const char* name) {
    // Only an absolute value counts; an unset variable and a relative one both give an empty path,
    // which callers treat as "not set".
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    return fs::path(value);
}

// With no known home this stays empty instead of becoming a relative path like ".config" that
// would resolve against the working folder.
fs::path HomeOr(const char* relative) {
    fs::path home = HomeFolder();
    return home.empty() ? fs::path() : home / relative;
}

// Empty when the folder is fine, else why not.
std::string CheckPrivate(const fs::path& folder) {
    // lstat, not stat, so a symbolic link is reported as one rather than judged by its target; on
    // failure the reason is the system's error text.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    if (st.st_uid != geteuid())
        return "owned by another user";
    // Mode bits 077 are the group and other permissions; any of them set means someone besides the
    // owner can reach the folder.
    if ((st.st_mode & 077) != 0)
        return "open to other users";
    return {};
}

std::string NotPrivate(const fs::path& folder, const std::string& why) {
    return "The folder " + folder.string() + " is not private: " + why;
}

// The private folder this process made when the usual one was taken; kept for
// the process's life, so that all of its sockets and locks stay together.
std::mutex g_fallback_mutex;
// Guarded by g_fallback_mutex; once set, every later RuntimeFolder call returns it instead of
// trying the shared name again.
fs::path g_fallback;
std::string g_fallback_reason;

// Registered with atexit when the fallback is made, so the whole folder and everything in it go at
// normal exit.
void RemoveFallback() {
    std::error_code ec;
    fs::remove_all(g_fallback, ec);
}

}  // namespace

fs::path HomeFolder() {
    if (fs::path home = EnvFolder("HOME"); !home.empty())
        return home;
    // getpwuid_r copies the entry's strings into this buffer; found stays null when the user has
    // no entry, and only an absolute home is accepted.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return {};
}

fs::path AppDataFolder() {
    fs::path dir = EnvFolder("XDG_DATA_HOME");
    return dir.empty() ? HomeOr(".local/share") : dir;
}

fs::path ConfigFolder() {
    fs::path dir = EnvFolder("XDG_CONFIG_HOME");
    return dir.empty() ? HomeOr(".config") : dir;
}

fs::path DocumentsFolder() {
    // xdg-user-dir prints the folder followed by a newline; trailing line ends are stripped, and
    // an answer that is relative or spans lines falls back to ~/Documents.
    if (auto r = RunAndCapture({"xdg-user-dir", "DOCUMENTS"}); r && r->exit_code == 0) {
        std::string out = r->output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        if (!out.empty() && out[0] == '/' && out.find('\n') == std::string::npos)
            return fs::path(out);
    }
    return HomeOr("Documents");
}

void EnsurePrivateFolder(const fs::path& folder) {
    // An existing folder (EEXIST) is not an error, but it must then pass the same ownership and
    // permission check as a fresh one.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw EPrivateFolderError("Cannot create the private folder " + folder.string() + ": " +
                                  std::strerror(errno));
    if (std::string why = CheckPrivate(folder); !why.empty())
        throw EPrivateFolderError(NotPrivate(folder, why));
}

fs::path TemporaryFolder() {
    fs::path dir = EnvFolder("TMPDIR");
    return dir.empty() ? fs::path("/tmp") : dir;
}

fs::path RuntimeFolder() {
    // A runtime folder that fails the check is passed over without an error; RuntimeDirPassedOver
    // reports why.
    if (fs::path dir = EnvFolder("XDG_RUNTIME_DIR"); !dir.empty() && CheckPrivate(dir).empty())
        return dir;
    std::lock_guard lock(g_fallback_mutex);
    if (!g_fallback.empty())
        return g_fallback;
    // With uid 1000 and TMPDIR unset, this is /tmp/arv-runtime-1000, and the fallback pattern is
    // /tmp/arv-runtime-1000-XXXXXX.
    const std::string name = "arv-runtime-" + std::to_string(geteuid());
    fs::path dir = TemporaryFolder() / name;
    try {
        EnsurePrivateFolder(dir);
        return dir;
    } catch (const EPrivateFolderError& e) {
        // Anyone may make that name first (another user, to lock us out): a
        // folder of a name nobody can guess takes its place.
        std::string pattern = (TemporaryFolder() / (name + "-XXXXXX")).string();
        // mkdtemp replaces the six X's in pattern in place and creates the folder with mode 0700.
        if (mkdtemp(pattern.data()) == nullptr)
            throw EPrivateFolderError(std::string(e.what()) +
                                      "; no other private folder: " + std::strerror(errno));
        g_fallback = pattern;
        EnsurePrivateFolder(g_fallback);
        // The reason kept is the check's message about the usual name, which RuntimeFolderFallback
        // hands out.
        g_fallback_reason = e.what();
        std::atexit(RemoveFallback);
        return g_fallback;
    }
}

std::optional<TRuntimeFolderFallback> RuntimeFolderFallback() {
    std::lock_guard lock(g_fallback_mutex);
    if (g_fallback.empty())
        return std::nullopt;
    return TRuntimeFolderFallback{g_fallback_reason, g_fallback};
}

std::optional<std::string> RuntimeDirPassedOver() {
    const fs::path dir = EnvFolder("XDG_RUNTIME_DIR");
    if (dir.empty())
        return std::nullopt;
    if (std::string why = CheckPrivate(dir); !why.empty())
        return NotPrivate(dir, why);
    return std::nullopt;
}

fs::path PrivateRuntimeFolder(std::string_view name) {
    fs::path dir = RuntimeFolder() / std::string(name);
    EnsurePrivateFolder(dir);
    return dir;
}

fs::path ExecutablePath() {
    std::error_code ec;
    // The link points to the running program's file; on any error the result is empty, and so is
    // ExecutableFolder's.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path ExecutableFolder() {
    return ExecutablePath().parent_path();
}

}  // namespace arv::platform
