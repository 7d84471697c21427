#pragma once
// The DVD folder of a conversion: its name from the first source and the
// checks that keep the user's own files safe. A DVD folder may sit among the
// user's files (a working folder like the Videos folder), so only the disc's
// own sub-folders are ever replaced (dvd_folder_stage.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text_storage.h"

namespace arv {

// The first source's file name without extension, trimmed of blanks, then
// without trailing points ("Movie. " gives "Movie"); may be empty.
std::string DvdFolderName(const std::filesystem::path& first_source);

enum class EOutputFolderProblem : uint8_t {
    None,
    EmptyName,     // the name would make the working folder itself the DVD folder
    SourceInside,  // a source file lies in the DVD folder or below it
};

struct TOutputFolder {
    std::filesystem::path dvd_folder;  // the parent of VIDEO_TS
    std::filesystem::path video_ts;
    EOutputFolderProblem problem = EOutputFolderProblem::None;
};

// The DVD folder for the sources (the first names it) inside the working folder.
TOutputFolder PlanOutputFolder(const std::filesystem::path& working_folder,
                               std::span<const std::filesystem::path> sources);

// True when any of the files lies in folder or below it (links resolved, so
// another spelling of the same place counts).
bool AnyFileUnder(const std::filesystem::path& folder,
                  std::span<const std::filesystem::path> files);

// The error text, in the table's words, when the file system of folder has
// less than targetMegabytes free; nothing when it has enough.
[[nodiscard]] std::optional<std::string> FreeSpaceShortage(const std::filesystem::path& folder,
                                                           int64_t targetMegabytes,
                                                           const TTextStorage& texts);

// Why the working folder can't hold DVD folders: not set, not an absolute
// path, a NUL character in it (a damaged setting), not a folder, or a folder
// of another user; nothing when it may be used (a missing one is created).
[[nodiscard]] std::optional<std::string> WorkingFolderProblem(std::string_view folder);

// A path for a message: control characters (a NUL among them) shown as "?".
std::string PrintablePath(std::string_view path);

}  // namespace arv
