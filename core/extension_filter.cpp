// The file extensions the converter opens, and the open dialogs' filters.

#include "core/extension_filter.h"

#include <algorithm>

#include "core/various_utils.h"

namespace arv {

namespace {

// The pattern of the any-file line.
constexpr std::string_view kAnyFilePattern = "*";  // every name, with or without a point

// The uses taken when a caller asks with an empty set.
TUsageSet DefaultUsage() {
    return MakeUsageSet({0, 1, 2, 3});
}

std::string PatternOf(std::string_view ext) {
    return "*." + std::string(ext);
}

// The ordering compares lowered ASCII characters, so a text sorts before any longer text it is a
// prefix of.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerCaseAsciiChar(x) < LowerCaseAsciiChar(y);
    });
}

// The separator goes only between items; an empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    return text;
}

}  // namespace

TUsageSet MakeUsageSet(std::initializer_list<int> members) {
    TUsageSet set;
    // Members outside 0..255 are skipped, so bitset::set never receives an out-of-range position.
    for (int m : members)
        if (m >= 0 && m < 256)
            set.set(static_cast<size_t>(m));
    return set;
}

bool MatchExtensionMask(std::string_view text, std::string_view mask) {
    size_t t = 0;
    size_t m = 0;
    // The loop runs only while text remains, so "*" against an empty text ends with m at 0 and
    // fails. Likewise "av?" matches "avi" but not "av".
    while (t < text.size() && m < mask.size()) {
        if (mask[m] == '*')
            return true;
        if (mask[m] != '?' && LowerCaseAsciiChar(mask[m]) != LowerCaseAsciiChar(text[t]))
            return false;
        ++t;
        ++m;
    }
    return t == text.size() && m == mask.size();
}

int TExtensionFilter::CompareExtensions(std::string_view a, std::string_view b) const {
    // Equal ignoring case gives 0; otherwise the case-insensitive order picks -1 or 1.
    return SameAsciiIgnoringCase(a, b) ? 0 : (LessIgnoringCase(a, b) ? -1 : 1);
}

void TExtensionFilter::Clear() {
    // Entries point at groups, so both lists are emptied together.
    entries_.clear();
    groups_.clear();
}

TExtensiongroup* TExtensionFilter::AddGroup(std::string_view name, int32_t id) {
    TExtensiongroup* group = nullptr;
    for (const auto& g : groups_) {
        // A non-zero id matches by id, and id 0 matches by name. A match is renamed and keeps its
        // Count and entries.
        if (id != 0 ? g->Id == id : CompareExtensions(g->Name, name) == 0) {
            group = g.get();
            break;
        }
    }
    if (!group)
        group = groups_.emplace_back(std::make_unique<TExtensiongroup>()).get();
    group->Name = std::string(name);
    group->Id = id;
    return group;
}

void TExtensionFilter::AddExtension(std::string_view ext, std::string_view description,
                                    bool replace, TExtensiongroup* group, const TUsageSet& usage) {
    if (ext.empty())
        return;
    TExtensionEntry* entry = nullptr;
    // Duplicates are found through CompareExtensions, so they ignore case by default. Without
    // replace, the first registration stands unchanged.
    for (const auto& e : entries_)
        if (CompareExtensions(e->Ext, ext) == 0) {
            if (!replace)
                return;
            entry = e.get();
            break;
        }
    // A new entry adds one to its group's Count. A replaced entry that changes group moves its
    // count from the old group to the new one.
    if (!entry) {
        entry = entries_.emplace_back(std::make_unique<TExtensionEntry>()).get();
        if (group)
            ++group->Count;
    } else if (entry->Group != group) {
        if (entry->Group)
            --entry->Group->Count;
        if (group)
            ++group->Count;
    }
    // A replacement takes the new spelling, description and uses.
    entry->Ext = std::string(ext);
    entry->Description = std::string(description);
    entry->Usage = usage;
    entry->Group = group;
}

std::vector<TFilterLine> TExtensionFilter::BuildLines(const TUsageSet& asked, int sort_mode,
                                                      int32_t group_id, uint32_t flags) const {
    const TUsageSet usage = asked.none() ? DefaultUsage() : asked;
    auto included = [&](const TExtensionEntry& e) {
        // An entry with no uses is shown for every request; otherwise it needs at least one use in
        // common with the request.
        return e.Usage.none() || (e.Usage & usage).any();
    };

    std::vector<TFilterLine> lines;
    std::vector<std::string> all_supported;
    // Per-group mode gives one line per group, named after the group, with its included entries in
    // registration order. A group with none is left out, and ungrouped entries get lines of their
    // own only when no group_id is asked for.
    if (flags & kLinePerGroup) {
        for (const auto& g : groups_) {
            if (group_id != 0 && g->Id != group_id)
                continue;
            TFilterLine line{g->Name, {}};
            for (const auto& e : entries_)
                if (e->Group == g.get() && included(*e))
                    line.Patterns.push_back(PatternOf(e->Ext));
            if (!line.Patterns.empty())
                lines.push_back(std::move(line));
        }
        if (group_id == 0)
            for (const auto& e : entries_)
                if (!e->Group && included(*e))
                    lines.push_back({e->Description, {PatternOf(e->Ext)}});
    } else {
        // Otherwise each entry gets its own line. An empty description falls back to the group's
        // name or, with no group, to text such as "avi files".
        for (const auto& e : entries_) {
            if (!included(*e))
                continue;
            std::string description = e->Description;
            if (description.empty())
                description = e->Group ? e->Group->Name : e->Ext + " files";
            lines.push_back({std::move(description), {PatternOf(e->Ext)}});
        }
    }
    // This covers every included entry, group_id notwithstanding.
    if (flags & kAllSupportedFirst)
        for (const auto& e : entries_)
            if (included(*e))
                all_supported.push_back(PatternOf(e->Ext));

    const bool sort_lines = sort_mode == kSortLinesAndPatterns || sort_mode == kSortLines;
    const bool sort_patterns = sort_mode == kSortLinesAndPatterns || sort_mode == kSortPatterns;
    // A stable sort keeps registration order among patterns that differ only in case.
    if (sort_patterns) {
        for (auto& line : lines)
            std::stable_sort(line.Patterns.begin(), line.Patterns.end(), LessIgnoringCase);
        std::stable_sort(all_supported.begin(), all_supported.end(), LessIgnoringCase);
    }
    // Only the gathered lines are sorted; the all-supported line goes before them and the any-file
    // line after them.
    if (sort_lines)
        std::stable_sort(lines.begin(), lines.end(),
                         [](const TFilterLine& a, const TFilterLine& b) {
                             return LessIgnoringCase(a.Description, b.Description);
                         });

    std::vector<TFilterLine> result;
    // The all-supported line is left out when no entry is included.
    if ((flags & kAllSupportedFirst) && !all_supported.empty())
        result.push_back({AllSupportedText, std::move(all_supported)});
    for (auto& line : lines)
        result.push_back(std::move(line));
    if (flags & kAnyFileLast)
        result.push_back({AnyFileText, {std::string(kAnyFilePattern)}});
    return result;
}

// Qt's dialogs read the patterns from the parentheses, so they always travel
// in the text; the patterns-in-description flag changes nothing here.
std::string TExtensionFilter::BuildFilter(const TUsageSet& usage, int sort_mode, int32_t group_id,
                                          uint32_t flags) const {
    std::vector<std::string> parts;
    for (const auto& line : BuildLines(usage, sort_mode, group_id, flags))
        parts.push_back(line.Description + " (" + Join(line.Patterns, " ") + ")");
    return Join(parts, ";;");
}

bool TExtensionFilter::IsSupported(std::string_view file_name) const {
    // Only '/' separates folders here.
    const size_t slash = file_name.find_last_of('/');
    const std::string_view name =
        slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const size_t point = name.find_last_of('.');
    // A name without a point is never supported. "clip." gives an empty extension, which no
    // registered mask matches, while ".avi" gives "avi".
    if (name.empty() || point == std::string_view::npos)
        return false;
    const std::string_view ext = name.substr(point + 1);
    // Every registered entry counts, whatever its uses.
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& e) { return MatchExtensionMask(ext, e->Ext); });
}

}  // namespace arv
