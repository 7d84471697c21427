#pragma once
// The DVD folder of a conversion: its name from the first source, the checks
// that keep the user's own files safe, and clearing what an earlier run left.
// A DVD folder may sit among the user's files (a working folder like the
// Videos folder), so only the disc's own sub-folders are ever removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text_storage.h"

namespace arv {

// The sub-folders a conversion makes and may therefore replace.
inline constexpr std::string_view kDvdSubFolders[] = {"VIDEO_TS", "AUDIO_TS", "ORIGINAL"};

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

// Removes VIDEO_TS, AUDIO_TS and ORIGINAL of dvd_folder with their content;
// nothing else of the folder is touched, and a link in their place is removed
// as a link. False with the reason in error when one of them stays.
[[nodiscard]] bool ClearDvdStructure(const std::filesystem::path& dvd_folder, std::string& error);

}  // namespace arv
