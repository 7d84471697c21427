#pragma once
// What the application log reads from the system: where its files go, the
// program and module paths and versions, the operating system and languages.

#include <filesystem>
#include <string>

namespace arv {

// The "Arv" folder of the user's application-data folder.
std::filesystem::path DefaultLogFolder();
// Path of the shared library this code is linked into, or empty when it is
// linked into the program itself.
std::filesystem::path CurrentLibraryPath();
// File version of a module as "a.b.c.d", or empty when it has none.
std::string ModuleVersionText(const std::filesystem::path& module);
// "Debian GNU/Linux 12 (bookworm) - Linux 6.1.0-18-amd64 x86_64" from
// /etc/os-release and uname.
std::string OperatingSystemText();
// Names of the system's and the user's default languages.
std::string SystemDefaultLanguageName();
std::string UserDefaultLanguageName();

}  // namespace arv
