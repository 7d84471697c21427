#pragma once
// Where the program finds its data files (menu background, language packs):
// beside the program first, as in the build tree, then in the installed data
// folder.

#include <filesystem>
#include <string_view>

namespace arv {

// The installed data folder (<prefix>/share/vidmorphtodvd).
std::filesystem::path InstalledDataFolder();
// folder / relative when it exists there, else the installed one when that
// exists, else folder / relative.
std::filesystem::path ProgramDataPath(const std::filesystem::path& folder,
                                      const std::filesystem::path& relative);

}  // namespace arv
