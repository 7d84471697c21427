// Where virtual drives live (only under ARV_VIRTUAL_DRIVES).

#include "device/virtual_drive_folders.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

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

}  // namespace

std::vector<fs::path> ListVirtualDrives(const fs::path& root) {
    std::vector<fs::path> drives;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (VirtualDrive::IsDriveFolder(it->path()))
            drives.push_back(it->path());
    std::sort(drives.begin(), drives.end());
    return drives;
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
