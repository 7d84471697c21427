// The image rules of a DVD-Video writing job, shared with arv-mkimage.

#include "engine/image/dvd_video_job.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "core/format.h"
#include "core/stream.h"

namespace arv::image {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVideoFolder = "VIDEO_TS";
constexpr std::string_view kAudioFolder = "AUDIO_TS";

constexpr std::string_view kVideoManager = "VIDEO_TS.IFO";
constexpr std::string_view kVideoManagerCopy = "VIDEO_TS.BUP";

// The entry of source with an upper-case name in any case (the name a case-blind
// file system would find), or nothing.
std::optional<fs::path> FindEntry(const fs::path& source, std::string_view upperName) {
    std::error_code ec;
    if (fs::symlink_status(source / upperName, ec).type() != fs::file_type::not_found && !ec)
        return source / upperName;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() == upperName.size() &&
            std::equal(name.begin(), name.end(), upperName.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            }))
            return it->path();
    }
    return std::nullopt;
}

}  // namespace

bool ScanDvdVideoFolder(TImageTree& tree, const fs::path& source) {
    tree.Reset();
    std::string target(kVideoFolder);
    if (auto video = FindEntry(source, kVideoFolder)) {
        std::error_code ec;
        bool folder = fs::is_directory(*video, ec);
        if (fs::is_symlink(*video, ec)) {
            if (!folder)
                throw EFOpenError(
                    Format("\"%s\" is a link that leads to no folder", {video->string()}));
            tree.FollowFolderLink(video->filename().string());
        }
        if (folder)
            target.clear();
    }
    // Without a VIDEO_TS folder the source must be one itself: its video manager, or
    // the copy it is made from, says so.
    if (!target.empty()) {
        auto isFile = [&](std::string_view name) {
            std::error_code ec;
            auto found = FindEntry(source, name);
            return found && fs::is_regular_file(*found, ec);
        };
        if (!isFile(kVideoManager) && !isFile(kVideoManagerCopy))
            throw ENoDvdVideoFolder(Format(
                "The folder \"%s\" holds no DVD-Video: neither a %s folder nor a %s or %s file",
                {source.string(), std::string(kVideoFolder), std::string(kVideoManager),
                 std::string(kVideoManagerCopy)}));
    }
    tree.SetSourceFolder(source);
    tree.SetTargetFolder(target);
    tree.SetIncludeHidden(true);
    tree.SetIncludeSystem(true);
    tree.BuildIso = true;
    tree.BuildJoliet = false;
    tree.BuildUdf = true;
    tree.SystemUseBytes = true;
    tree.VersionSuffix = true;
    tree.UpperCaseDvdNames = true;
    bool done = tree.ScanSource();
    // A VIDEO_TS folder without a file holds no DVD-Video either (one that
    // can't be read is the caller's to report).
    if (done && target.empty() && tree.UnreadableFolders().empty()) {
        const TDirEntry* video = tree.Root().FindFolderNamed(kVideoFolder);
        if (!video || video->Files().empty())
            throw ENoDvdVideoFolder(
                Format("The folder \"%s\" holds no DVD-Video: its %s folder holds no file",
                       {source.string(), std::string(kVideoFolder)}));
    }
    if (!tree.Root().FindFolderNamed(kAudioFolder))
        tree.ForceFolder(kAudioFolder);
    return done;
}

}  // namespace arv::image
