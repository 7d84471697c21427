// What the application log reads from the system.

#include "core/log_environment.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/language_ids.h"
#include "core/version_info.h"
#include "platform/user_folders.h"

namespace arv {

namespace {

// Value of KEY=value in a shell-style assignment file, quotes removed.
std::string AssignedValue(const std::filesystem::path& file, std::string_view key) {
    // A file that does not open yields no lines, so the result is "".
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The '=' must follow the key directly, so "PRETTY_NAME_X=..." is not taken for
        // "PRETTY_NAME".
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        // Only a matching pair of quotes is removed: "\"Debian\"" gives Debian, while a lone
        // leading quote is kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

}  // namespace

std::filesystem::path DefaultLogFolder() {
    return platform::AppDataFolder() / "Arv";
}

std::filesystem::path CurrentLibraryPath() {
    Dl_info info{};
    // dladdr on a function of this code names the object file that contains it, the library or the
    // executable.
    if (!dladdr(reinterpret_cast<void*>(&CurrentLibraryPath), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    auto module = std::filesystem::canonical(info.dli_fname, ec);
    // Canonical paths are compared so links to the executable still count as the program itself
    // and yield an empty path.
    if (ec || module == std::filesystem::canonical(platform::ExecutablePath(), ec))
        return {};
    return module;
}

std::string ModuleVersionText(const std::filesystem::path& module) {
    return TVersionInfo(module).FileVersion();
}

std::string OperatingSystemText() {
    // The second file is read only when the first gives no name.
    std::string name = AssignedValue("/etc/os-release", "PRETTY_NAME");
    if (name.empty())
        name = AssignedValue("/usr/lib/os-release", "PRETTY_NAME");
    utsname u{};
    std::string kernel;
    // Kernel text is "sysname release machine" when uname succeeds.
    if (uname(&u) == 0)
        kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // Either part alone is returned when the other is empty; both empty gives "".
    if (name.empty())
        return kernel;
    return kernel.empty() ? name : name + " - " + kernel;
}

std::string SystemDefaultLanguageName() {
    return LanguageName(SystemDefaultLanguageId());
}

std::string UserDefaultLanguageName() {
    return LanguageName(UserDefaultLanguageId());
}

}  // namespace arv
