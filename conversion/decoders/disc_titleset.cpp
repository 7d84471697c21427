// A DVD title set read from the disc in a drive.

#include "conversion/decoders/disc_titleset.h"

#include <cctype>
#include <mutex>

#include "core/format.h"

namespace arv::decoders {

namespace {

constexpr std::string_view kVideoFolder = "VIDEO_TS";
constexpr int kMaxVobParts = 9;

// The lookup is shared by every title set; the mutex keeps SetDiscDrives from replacing it while a
// letter is being resolved.
struct TDriveRegistry {
    std::mutex mutex;
    TDriveLookup lookup;
};

TDriveRegistry& Drives() {
    static TDriveRegistry registry;
    return registry;
}

device::TAbstractDevice* DriveOf(char letter) {
    auto& registry = Drives();
    std::lock_guard lock(registry.mutex);
    // The lookup runs under the lock, so a replacement waits for it; with no lookup set every
    // letter has no drive.
    return registry.lookup ? registry.lookup(letter) : nullptr;
}

std::string TitleSetFile(int titleSet, int part, const char* extension) {
    // Title set 0 names the video manager: (0, 0, "IFO") gives "VIDEO_TS/VIDEO_TS.IFO", (3, 1,
    // "VOB") gives "VIDEO_TS/VTS_03_1.VOB".
    return std::string(kVideoFolder) + "/" +
           (titleSet > 0 ? Format("VTS_%.2d_%d.%s", {titleSet, part, extension})
                         : Format("VIDEO_TS.%s", {extension}));
}

}  // namespace

std::optional<TDiscPath> ParseDiscPath(std::string_view name) {
    if (!name.starts_with(kDiscPathPrefix))
        return std::nullopt;
    name.remove_prefix(kDiscPathPrefix.size());
    // A letter and colon must follow the prefix; "drive:e:\VIDEO_TS\X" gives letter 'E' and path
    // "VIDEO_TS\X", only leading separators dropped.
    if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
        return std::nullopt;
    TDiscPath path{static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))), {}};
    name.remove_prefix(2);
    while (!name.empty() && (name.front() == '/' || name.front() == '\\'))
        name.remove_prefix(1);
    path.path = std::string(name);
    return path;
}

std::string DiscPathName(char letter, std::string_view path) {
    return std::string(kDiscPathPrefix) + letter + ":/" + std::string(path);
}

void SetDiscDrives(TDriveLookup lookup) {
    auto& registry = Drives();
    std::lock_guard lock(registry.mutex);
    registry.lookup = std::move(lookup);
}

TDiscTitleSet::TDiscTitleSet(char letter)
    : letter_(letter), driver_([letter] { return DriveOf(letter); }) {
    // Both checks come after the read; a missing drive is reported before an unreadable directory.
    directory_ = disc::TDiscDirectory::Read(driver_);
    if (driver_.Device() == nullptr)
        throw Exception(Format("There is no drive %s:", {std::string(1, letter)}));
    if (!directory_)
        throw Exception(Format("The disc in drive %s: has no readable ISO 9660 file system",
                               {std::string(1, letter)}));
}

bool TDiscTitleSet::LoadIfo(TIfo& ifo, int titleSet, std::string& error) {
    // The BUP copy is tried only when the IFO is absent or fails to load; error keeps the reason
    // of the last file tried.
    for (const char* extension : {"IFO", "BUP"}) {
        const std::string path = TitleSetFile(titleSet, 0, extension);
        const std::string name = DiscPathName(letter_, path);
        const auto file = directory_->Find(path);
        if (!file) {
            error = name + ": not on the disc";
            continue;
        }
        try {
            disc::TDiscFileStream stream(driver_, {*file});
            ifo.SetFileName(name);
            ifo.SetTitleSetNumber(titleSet);
            // Success needs bytes read, a valid IFO and no load error; an exception becomes the
            // error text and the next file is tried.
            if (ifo.LoadFromStream(stream) > 0 && ifo.IsValid() && !ifo.LoadError())
                return true;
            error =
                name + ": " +
                (ifo.LoadErrorText().empty() ? "not a DVD information file" : ifo.LoadErrorText());
        } catch (const std::exception& e) {
            error = name + ": " + e.what();
        }
    }
    return false;
}

std::vector<disc::TDiscFileEntry> TDiscTitleSet::Vobs(int titleSet, bool menu) const {
    std::vector<disc::TDiscFileEntry> parts;
    // Menus and the video manager have only part 0; title parts start at 1 and stop at the first
    // missing one, so parts 1 and 3 without 2 give one part.
    if (menu || titleSet == 0) {
        if (auto file = directory_->Find(TitleSetFile(titleSet, 0, "VOB")))
            parts.push_back(std::move(*file));
        return parts;
    }
    for (int part = 1; part <= kMaxVobParts; ++part) {
        auto file = directory_->Find(TitleSetFile(titleSet, part, "VOB"));
        if (!file)
            break;
        parts.push_back(std::move(*file));
    }
    return parts;
}

std::unique_ptr<TStream> TDiscTitleSet::OpenVobs(int titleSet, bool menu) {
    auto parts = Vobs(titleSet, menu);
    if (parts.empty())
        return nullptr;
    // The parts are read as one stream in numbered order; no parts gives nullptr.
    return std::make_unique<disc::TDiscFileStream>(driver_, std::move(parts));
}

}  // namespace arv::decoders
