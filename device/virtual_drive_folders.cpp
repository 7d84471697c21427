// Where virtual drives live (only under ARV_VIRTUAL_DRIVES).

#include "device/virtual_drive_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "device/virtual_drive.h"

namespace arv::device {

namespace fs = std::filesystem;

std::optional<fs::path> VirtualDriveRoot() {
    const char* root = std::getenv("ARV_VIRTUAL_DRIVES");
    if (!root || !*root)
        return std::nullopt;
    return fs::path(root);
}

namespace {

constexpr const char* kLetterFile = "letter";
constexpr char kFirstLetter = 'Z';
constexpr char kLastLetter = 'D';

// The letter kept in a drive's folder; 0 when none (or none that reads).
char KeptLetter(const fs::path& drive) {
    std::ifstream in(drive / kLetterFile);
    char letter = 0;
    if (!(in >> letter) || letter < kLastLetter || letter > kFirstLetter)
        return 0;
    return letter;
}

// Each kept letter once, in name order; then the others the free letters.
std::map<char, fs::path> LettersOf(const std::vector<fs::path>& drives) {
    std::map<char, fs::path> letters;
    std::vector<fs::path> without;
    for (const fs::path& drive : drives) {
        const char kept = KeptLetter(drive);
        if (kept != 0 && !letters.contains(kept))
            letters[kept] = drive;
        else
            without.push_back(drive);
    }
    char next = kFirstLetter;
    for (const fs::path& drive : without) {
        while (next >= kLastLetter && letters.contains(next))
            --next;
        if (next < kLastLetter)
            break;
        letters[next] = drive;
    }
    return letters;
}

// Where a file written at path lands, links and ".." resolved: where an open
// leads, and, for a link at path that a rename would replace, the link's own
// place.
std::vector<fs::path> PlacesOf(const fs::path& path) {
    const auto resolved = [](const fs::path& p) {
        std::error_code ec;
        fs::path real = fs::weakly_canonical(p, ec);
        return ec ? p.lexically_normal() : real;
    };
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    std::vector<fs::path> places{resolved(absolute)};
    const fs::path name = absolute.filename();
    if (!name.empty() && name != "." && name != "..")
        places.push_back(resolved(absolute.parent_path()) / name);
    return places;
}

// A folder as the file system knows it, whatever path reached it.
using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> IdOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FolderId{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<fs::path> DriveFolderHolding(const fs::path& root, const fs::path& path) {
    // Told by device and inode, so that another way to a drive's folder (a
    // bind mount of the drives folder, a link) is seen through.
    std::map<FolderId, fs::path> folders;
    for (const fs::path& drive : ListVirtualDrives(root))
        if (const auto id = IdOf(drive))
            folders.emplace(*id, drive);  // gone meanwhile: nothing of it to write over
    for (const fs::path& place : PlacesOf(path))
        for (fs::path at = place;; at = at.parent_path()) {
            if (const auto id = IdOf(at))
                if (const auto it = folders.find(*id); it != folders.end())
                    return it->second;
            if (at == at.parent_path())
                break;
        }
    return std::nullopt;
}

std::vector<fs::path> ListVirtualDrives(const fs::path& root) {
    struct Name {
        fs::path path;
        bool link = false;
        // Its own name before a link to it, else the first in name order.
        bool Before(const Name& other) const {
            return link != other.link ? !link : path < other.path;
        }
    };
    std::map<FolderId, Name> byFolder;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto id = IdOf(it->path());
        if (!VirtualDrive::IsDriveFolder(it->path()) || !id)
            continue;
        std::error_code linkError;
        const Name name{it->path(), it->is_symlink(linkError)};
        const auto [at, added] = byFolder.try_emplace(*id, name);
        if (!added && name.Before(at->second))
            at->second = name;
    }
    std::vector<fs::path> drives;
    for (const auto& [folder, name] : byFolder)
        drives.push_back(name.path);
    std::sort(drives.begin(), drives.end());
    return drives;
}

platform::LockFd HoldDriveRoot(const fs::path& root) {
    auto held = platform::LockFd::Open(root, O_RDONLY | O_DIRECTORY);
    if (!held.valid() || ::flock(held.get(), LOCK_EX) != 0)
        throw EVirtualDriveError("cannot hold the drives folder " + root.string() + ": " +
                                 std::strerror(errno));
    return held;
}

void AssignDriveLetter(const fs::path& new_drive) {
    std::vector<fs::path> others = ListVirtualDrives(new_drive.parent_path());
    std::erase_if(others,
                  [&](const fs::path& drive) { return drive.filename() == new_drive.filename(); });
    const std::map<char, fs::path> taken = LettersOf(others);
    // A drive made again in its own folder keeps its letter.
    if (const char kept = KeptLetter(new_drive); kept != 0 && !taken.contains(kept))
        return;
    for (char letter = kFirstLetter; letter >= kLastLetter; --letter)
        if (!taken.contains(letter)) {
            std::ofstream out(new_drive / kLetterFile, std::ios::trunc);
            out << letter << "\n";
            if (!out.flush())
                throw EVirtualDriveError("cannot write " + (new_drive / kLetterFile).string());
            return;
        }
}

std::map<char, fs::path> DriveLettersUnder(const fs::path& root) {
    return LettersOf(ListVirtualDrives(root));
}

}  // namespace arv::device
