// The program's parameters as a searchable list of names and values.
#include "app/startup/command_line.h"

#include <algorithm>
#include <filesystem>

#include "core/property_descriptor.h"
#include "core/various_utils.h"

namespace arv {

namespace {

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

const std::vector<std::string>& TCmdLine::KnownSwitches() {
    static const std::vector<std::string> names = {
        "co", "file", "fl", "auto", "overwrite", "priority", "shutdown", "close", "out"};
    return names;
}

bool TCmdLine::IsSwitch(const std::string& p) const {
    // "-" or "/" alone, and any empty-named form, stay plain entries.
    if (p.size() < 2)
        return false;
    if (p[0] == '-')
        return true;
    if (p[0] != '/')
        return false;
    // The name is the part between "/" and the first "="; with no "=", npos - 1 is still past the
    // end and substr takes the rest. "/out=x" gives "out".
    const std::string_view name = std::string_view(p).substr(1, p.find('=') - 1);
    const auto& known = KnownSwitches();
    if (std::none_of(known.begin(), known.end(),
                     [&](const std::string& k) { return SameAsciiIgnoringCase(k, name); }))
        return false;
    // The whole parameter, "=" part included, is tested as a path, so a file literally named
    // "/out=x" keeps it an entry.
    return !(FileExists ? FileExists(p) : Exists(p));
}

void TCmdLine::Parse(std::span<const std::string> parameters) {
    // Each call replaces the entries of an earlier parse.
    entries_.clear();
    for (const std::string& raw : parameters) {
        const std::string p = Trim(raw);
        if (p.empty())
            continue;
        // "=x" is no name with a value: the "=" goes, the rest is the entry.
        if (p[0] == '=') {
            const std::string value = Trim(p.substr(1));
            if (!value.empty())
                entries_.push_back(value);
            continue;
        }
        if (!IsSwitch(p)) {
            entries_.push_back(p);
            continue;
        }
        // The search starts after the leading sign, and only the first "=" splits: "-out=a=b"
        // gives the entries "out" and "a=b".
        const size_t eq = p.find('=', 1);
        // Names keep their case; HasParam and ValueOf compare them without regard to case.
        const std::string name = Trim(p.substr(1, eq == std::string::npos ? eq : eq - 1));
        if (!name.empty())
            entries_.push_back(name);
        if (eq != std::string::npos) {
            const std::string value = Trim(p.substr(eq + 1));
            if (!value.empty())
                entries_.push_back(value);
        }
    }
}

bool TCmdLine::HasParam(std::string_view name) const {
    // Values are searched too, so a value "auto" after "-out" also makes HasParam("auto") true.
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const std::string& e) { return SameAsciiIgnoringCase(e, name); });
}

std::string TCmdLine::ValueOf(std::string_view name) const {
    // The bound i + 1 < size keeps the last entry from having a value: a trailing "out" gives an
    // empty string.
    for (size_t i = 0; i + 1 < entries_.size(); ++i)
        if (SameAsciiIgnoringCase(entries_[i], name))
            return entries_[i + 1];
    return {};
}

}  // namespace arv
