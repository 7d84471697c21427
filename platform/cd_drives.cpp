// Optical drives as drive letters, found under /sys/block.

#include "platform/cd_drives.h"

#include <array>
#include <charconv>
#include <mutex>

namespace arv::platform {

namespace fs = std::filesystem;

namespace {

// srN maps to the letter N places after D, so sr0 is D and sr22 is Z; higher N get no letter.
constexpr char kFirstDriveLetter = 'D';  // /dev/sr0

// Both accessors take this lock, so the string is never read while it is being assigned.
std::mutex g_virtual_mutex;
std::string g_virtual_letters;

// N of a block device named srN.
std::optional<int> OpticalIndex(std::string_view name) {
    // Only "sr" followed by digits alone passes; for example, sr, sr1a and sda are rejected
    // because from_chars must consume up to the name's end.
    if (name.size() < 3 || !name.starts_with("sr"))
        return std::nullopt;
    int index = -1;
    auto [end, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), index);
    if (ec != std::errc() || end != name.data() + name.size() || index < 0)
        return std::nullopt;
    return index;
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string CdDriveLettersIn(const fs::path& sys_block, std::string_view virtual_letters) {
    std::array<bool, 26> present{};
    std::error_code ec;
    // A missing or unreadable directory sets ec and yields no entries instead of throwing, so only
    // virtual letters remain.
    for (const auto& entry : fs::directory_iterator(sys_block, ec)) {
        auto index = OpticalIndex(entry.path().filename().string());
        if (index && *index <= 'Z' - kFirstDriveLetter)
            present[static_cast<size_t>(kFirstDriveLetter - 'A' + *index)] = true;
    }
    // Virtual letters are upper-cased and kept only within C..Z. Duplicates, including letters
    // shared with real drives, merge in the set.
    for (char c : virtual_letters) {
        c = Upper(c);
        if (c >= 'C' && c <= 'Z')
            present[static_cast<size_t>(c - 'A')] = true;
    }
    std::string letters;
    // The result is in letter order, without repeats.
    for (char c = 'C'; c <= 'Z'; ++c)
        if (present[static_cast<size_t>(c - 'A')])
            letters += c;
    return letters;
}

std::string GetCdDriveLetters() {
    return CdDriveLettersIn("/sys/block", VirtualCdDriveLetters());
}

void SetVirtualCdDriveLetters(std::string_view letters) {
    std::lock_guard lock(g_virtual_mutex);
    g_virtual_letters = letters;
}

std::string VirtualCdDriveLetters() {
    std::lock_guard lock(g_virtual_mutex);
    return g_virtual_letters;
}

std::optional<fs::path> CdDevicePathForLetter(char letter) {
    letter = Upper(letter);
    // Letters below D, including a virtual C, have no device path.
    if (letter < kFirstDriveLetter || letter > 'Z')
        return std::nullopt;
    return fs::path("/dev/sr" + std::to_string(letter - kFirstDriveLetter));
}

}  // namespace arv::platform
