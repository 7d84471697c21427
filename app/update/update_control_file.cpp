// The maintainers' side of the update check: the control file's first line.
#include "app/update/update_control_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/update/net_updater.h"
#include "core/date_time.h"
#include "core/file_replace.h"
#include "core/format.h"
#include "core/stream.h"
#include "core/various_utils.h"
#include "platform/regular_file.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;

// Only a regular file: a FIFO in its place would make the open wait for ever.
std::string ReadWholeFile(const fs::path& file) {
    // Any result but a regular file's text becomes an EFOpenError naming the file and the errno
    // text.
    std::optional<std::string> text = platform::ReadRegularFile(file);
    if (!text)
        throw EFOpenError("Cannot open \"" + file.string() + "\": " + std::strerror(errno));
    return std::move(*text);
}

}  // namespace

std::string ControlFileLine(std::string_view version, TDateTime when) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    DecodeDateTime(when, year, month, day, hour, minute, second, ms);
    char date[32];
    // Zero-padded fixed widths give a 19-character date for a four-digit year, and the decoded
    // milliseconds are dropped.
    std::snprintf(date, sizeof date, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return std::string(version) + '\t' + date;
}

TControlFileUpdate UpdateControlFile(const fs::path& program_folder, std::string_view control_file,
                                     std::string_view current_version, TDateTime now) {
    TControlFileUpdate result;
    // relative_path drops any root, so "/update/x.htm" still lands inside program_folder.
    result.file = program_folder / fs::path(std::string(control_file)).relative_path();
    try {
        std::string text;
        std::error_code ec;
        // An error from the existence check counts as no file, leaving text and latest empty.
        if (fs::exists(result.file, ec)) {
            text = ReadWholeFile(result.file);
            // A first line that doesn't parse leaves latest empty, yet the old text is still kept
            // below the new line.
            if (const auto entry = ParseUpdateControlFile(text))
                result.latest = entry->version;
        }
        // A current version not above the stored one leaves the file untouched.
        if (CompareNumberedText(current_version, result.latest) <= 0) {
            result.outcome = TControlFileUpdate::Outcome::NotNewer;
            result.message = SafeFormat(
                "Current version (%s) is lower or equal to the latest version stored in the "
                "update file (%s) - Update file not modified",
                {std::string(current_version), result.latest});
            return result;
        }
        fs::create_directories(result.file.parent_path(), ec);
        // The new line and a CRLF go in front of the whole old text, so earlier entries stay below
        // it.
        ReplaceFileContents(result.file, ControlFileLine(current_version, now) + "\r\n" + text);
        result.outcome = TControlFileUpdate::Outcome::Written;
    } catch (const Exception& e) {
        result.outcome = TControlFileUpdate::Outcome::Failed;
        result.message = e.what();
    }
    return result;
}

}  // namespace arv::app
