#include "core/log_environment.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace arv {

namespace {

std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Value of KEY=value in a shell-style assignment file, quotes removed.
std::string AssignedValue(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != '=')
            continue;
        std::string value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" stay.
std::string LocaleLanguage(std::string locale) {
    auto cut = locale.find_first_of(".@");
    if (cut != std::string::npos)
        locale.resize(cut);
    return locale.empty() ? "C" : locale;
}

}  // namespace

std::filesystem::path DefaultLogFolder() {
    // SEAM(user-folders): replace with the application-data folder of
    // platform/user_folders.h once it is on main; until then the same rule
    // ($XDG_DATA_HOME, else ~/.local/share).
    std::filesystem::path data = EnvText("XDG_DATA_HOME");
    if (data.empty() || data.is_relative())
        data = std::filesystem::path(EnvText("HOME")) / ".local" / "share";
    return data / "Arv";
}

std::filesystem::path ProgramFilePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path CurrentLibraryPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&CurrentLibraryPath), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    auto module = std::filesystem::canonical(info.dli_fname, ec);
    if (ec || module == std::filesystem::canonical(ProgramFilePath(), ec))
        return {};
    return module;
}

std::string ModuleVersionText(const std::filesystem::path& module) {
    // SEAM(version-info): read the module's version record through
    // core/version_info.h once it is on main. Until then every module of this
    // build carries the build's own version.
    (void)module;
    return ARV_BUILD_VERSION;
}

std::string OperatingSystemText() {
    std::string name = AssignedValue("/etc/os-release", "PRETTY_NAME");
    if (name.empty())
        name = AssignedValue("/usr/lib/os-release", "PRETTY_NAME");
    utsname u{};
    std::string kernel;
    if (uname(&u) == 0)
        kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    if (name.empty())
        return kernel;
    return kernel.empty() ? name : name + " - " + kernel;
}

std::string SystemDefaultLanguageName() {
    // SEAM(language-names): the language-identifier table gives the English
    // names once it exists; the locale's language code stands in until then.
    std::string lang = AssignedValue("/etc/default/locale", "LANG");
    if (lang.empty())
        lang = AssignedValue("/etc/locale.conf", "LANG");
    return LocaleLanguage(lang);
}

std::string UserDefaultLanguageName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = EnvText(name);
        if (!v.empty())
            return LocaleLanguage(v);
    }
    return SystemDefaultLanguageName();
}

}  // namespace arv
