// The user's and the system's locale names.

#include "platform/user_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

namespace arv::platform {

namespace {

// The first variable that is set and non-empty decides, even when it normalizes to empty: LC_ALL=C
// gives "" without looking at LANG.
std::string FromEnvironment(std::initializer_list<const char*> names) {
    for (const char* n : names) {
        const char* v = std::getenv(n);
        if (v && *v)
            return NormalizeLocaleName(v);
    }
    return {};
}

// LANG=... from a shell-style assignment file; quotes removed.
std::string LangFromFile(const char* path) {
    // A missing file reads as no lines. Only lines beginning exactly with "LANG=" count, and the
    // first one found returns, even if empty.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("LANG="))
            continue;
        std::string v = line.substr(5);
        // Quotes are removed only when the same kind encloses both ends: "\"en_US.UTF-8\"" becomes
        // en_US.UTF-8.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return NormalizeLocaleName(v);
    }
    return {};
}

}  // namespace

std::string NormalizeLocaleName(std::string_view name) {
    if (name == "C" || name == "POSIX" || name.starts_with("C."))
        return {};
    std::string_view modifier;
    // For "de_DE.UTF-8@euro" the modifier is "@euro" and name is "de_DE.UTF-8"; cutting at the dot
    // leaves "de_DE", and the result is "de_DE@euro".
    if (auto at = name.find('@'); at != std::string_view::npos) {
        modifier = name.substr(at);
        name = name.substr(0, at);
    }
    if (auto dot = name.find('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    if (name.empty())
        return {};
    return std::string(name) + std::string(modifier);
}

std::string UserLocaleName() {
    return FromEnvironment({"LC_ALL", "LC_MESSAGES", "LANG"});
}

std::string UserCtypeLocaleName() {
    return FromEnvironment({"LC_ALL", "LC_CTYPE", "LANG"});
}

bool UserCtypeIsUtf8() {
    std::string_view name;
    // The raw variable is read here, not NormalizeLocaleName's result, because normalizing drops
    // the character set this test needs.
    for (const char* n : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(n); v && *v) {
            name = v;
            break;
        }
    if (name.empty() || name == "C" || name == "POSIX")
        return true;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;  // "de_DE" names the language's legacy set
    // The set runs from after the dot to an '@' or the end; "en_US.UTF-8@x" yields "UTF-8", which
    // becomes "utf8" once dashes are removed and letters lowered.
    std::string charset(name.substr(dot + 1, name.find('@', dot) - dot - 1));
    std::erase(charset, '-');
    for (char& c : charset)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return charset == "utf8";
}

char UserDecimalSeparator() {
    // An empty name makes newlocale take LC_NUMERIC from the environment (LC_ALL, LC_NUMERIC,
    // LANG).
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", nullptr);
    if (!loc)
        return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    // Only a one-byte radix is used; a missing or multi-byte one gives '.'. The character is
    // copied before freelocale because radix points into loc.
    char sep = radix && radix[0] && !radix[1] ? radix[0] : '.';
    freelocale(loc);
    return sep;
}

std::string SystemLocaleName() {
    for (const char* file : {"/etc/default/locale", "/etc/locale.conf"})
        if (std::string name = LangFromFile(file); !name.empty())
            return name;
    return FromEnvironment({"LANG"});
}

}  // namespace arv::platform
