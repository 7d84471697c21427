// The removal of a DVD folder once it is on a disc, with its safety checks.
#include "app/jobs/burned_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Goes through the absolute path so that symlinks in the part that exists are resolved. On any
// error it falls back to the lexically normalised input, which may still be relative.
fs::path Canonical(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}

// Tries a non-empty HOME first, then the password entry of the real user. It returns an empty path
// when neither gives one, and the caller then skips the home check.
fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return Canonical(home);
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return Canonical(pw->pw_dir);
    return {};
}

// a lies on the way from the root to b (or is b).
bool Contains(const fs::path& a, const fs::path& b) {
    // Walks a's elements in step with b's: b running out first, or any element differing, means
    // no. For example, a=/home and b=/home/me give true; a=/home/me/dvd and b=/home/me give false.
    auto ai = a.begin();
    auto bi = b.begin();
    for (; ai != a.end(); ++ai, ++bi)
        if (bi == b.end() || *ai != *bi)
            return false;
    return true;
}

// Mount points as the kernel lists them (the fifth field, with octal escapes).
bool ListedAsMountPoint(const fs::path& folder) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string field;
        // Reads up to five whitespace-separated fields, so that field ends up holding the fifth
        // one, the mount point.
        for (int i = 0; i < 5 && fields >> field; ++i) {
        }
        std::string point;
        for (size_t i = 0; i < field.size(); ++i) {
            // A backslash and three octal digits stand for one byte: "\040" becomes a space (octal
            // 40 is 32).
            if (field[i] == '\\' && i + 3 < field.size()) {
                point.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                point.push_back(field[i]);
            }
        }
        if (!point.empty() && fs::path(point) == folder)
            return true;
    }
    return false;
}

bool IsMountPoint(const fs::path& folder) {
    struct stat self {};
    struct stat parent {};
    // A folder that can't be stat'ed counts as no mount point here. HasDvdStructure later refuses
    // a missing folder anyway.
    if (stat(folder.c_str(), &self) != 0 || stat((folder / "..").c_str(), &parent) != 0)
        return false;
    // A device different from the parent's is a mount boundary. An inode equal to the parent's
    // means the folder is its file system's root, as "/" is its own "..". A bind mount on the same
    // device passes both tests, so the kernel's list is checked next.
    if (self.st_dev != parent.st_dev || self.st_ino == parent.st_ino)
        return true;
    return ListedAsMountPoint(folder);
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

bool HasDvdStructure(const fs::path& folder) {
    return IsFile(folder / "VIDEO_TS.IFO") || IsFile(folder / "VIDEO_TS" / "VIDEO_TS.IFO");
}

bool IsProtectedFolder(const fs::path& folder) {
    const fs::path f = Canonical(folder);
    if (f.empty() || f == f.root_path())
        return true;
    // True when f is the home folder or any folder above it. For home=/home/me, /home is protected
    // but /home/me/dvd is not.
    if (const fs::path home = HomeFolder(); !home.empty() && Contains(f, home))
        return true;
    return IsMountPoint(f);
}

TFolderRemoval RemoveBurnedFolder(const fs::path& folder) {
    if (folder.empty())
        return {false, "no folder"};
    // The protection checks run before the DVD check, and both run before anything is deleted.
    // Whatever error remove_all reports becomes the reason.
    if (IsProtectedFolder(folder))
        return {false, "the folder is the root, the home folder or a mount point"};
    if (!HasDvdStructure(folder))
        return {false, "the folder holds no DVD structure"};
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        return {false, ec.message()};
    return {true, {}};
}

}  // namespace arv::app
