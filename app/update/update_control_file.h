#pragma once
// The maintainers' side of the update check: the control file kept next to
// the program gets the running version as its new first line, unless it
// already names this version or a later one.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/log_consts.h"

namespace arv::app {

struct TControlFileUpdate {
    enum class Outcome : uint8_t { Written, NotNewer, Failed };
    Outcome outcome = Outcome::Failed;
    std::filesystem::path file;
    std::string latest;   // the file's latest version before the change
    std::string message;  // for the user when nothing was written
};

// "version<TAB>YYYY/MM/DD HH:NN:SS": the first line the file gets.
std::string ControlFileLine(std::string_view version, TDateTime when);

// Reads program_folder/control_file (when it exists) and, when the current
// version is newer than its latest one, puts the new line on top, creating
// the file's folder when missing. The file is replaced whole.
TControlFileUpdate UpdateControlFile(const std::filesystem::path& program_folder,
                                     std::string_view control_file,
                                     std::string_view current_version, TDateTime now);

}  // namespace arv::app
