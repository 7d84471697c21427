// Where the program finds its data files.
#include "app/startup/program_data.h"

namespace arv {

std::filesystem::path InstalledDataFolder() {
    // The folder comes from the ARV_INSTALL_DATA_DIR macro, which is defined outside this code.
    return ARV_INSTALL_DATA_DIR;
}

std::filesystem::path ProgramDataPath(const std::filesystem::path& folder,
                                      const std::filesystem::path& relative) {
    // Paths that cannot be checked count as absent. When neither exists, the path beside the
    // program is returned, so the caller's error names it.
    std::error_code ec;
    const std::filesystem::path own = folder / relative;
    if (std::filesystem::exists(own, ec))
        return own;
    const std::filesystem::path installed = InstalledDataFolder() / relative;
    return std::filesystem::exists(installed, ec) ? installed : own;
}

}  // namespace arv
