#pragma once
// The file extensions the converter opens, grouped by kind and tagged with the
// uses they serve: builds the filter text of the open dialogs in Qt's syntax
// ("Description (*.a *.b);;Other (*.c)") and tells whether a file name has a
// registered extension.

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arv {

// A set of uses 0..255; an empty set when asked for means {0, 1, 2, 3}.
using TUsageSet = std::bitset<256>;
TUsageSet MakeUsageSet(std::initializer_list<int> members);

struct TExtensiongroup {
    std::string Name;
    int32_t Count = 0;  // entries in the group
    int32_t Id = 0;     // 0: none
};

struct TExtensionEntry {
    std::string Ext;  // without the point; may hold "*" and "?"
    std::string Description;
    TUsageSet Usage;
    TExtensiongroup* Group = nullptr;
};

// One line of a filter: a description and its patterns ("*.avi").
struct TFilterLine {
    std::string Description;
    std::vector<std::string> Patterns;
};

// "*" takes the rest of the text (at least one character), "?" any one
// character, others match without regard to ASCII case; both must run out.
bool MatchExtensionMask(std::string_view text, std::string_view mask);

class TExtensionFilter {
  public:
    enum Flags : uint32_t {
        kAllSupportedFirst = 1,
        kAnyFileLast = 2,
        kLinePerGroup = 4,
        kPatternsInDescription = 8,
    };
    enum SortMode : int {
        kRegistrationOrder = 0,
        kSortLinesAndPatterns = 1,
        kSortLines = 2,
        kSortPatterns = 3,
    };

    TExtensionFilter() = default;
    virtual ~TExtensionFilter() = default;
    TExtensionFilter(const TExtensionFilter&) = delete;
    TExtensionFilter& operator=(const TExtensionFilter&) = delete;

    // 0 when the two extension texts are equal; this one ignores ASCII case.
    virtual int CompareExtensions(std::string_view a, std::string_view b) const;

    void Clear();
    TExtensiongroup* AddGroup(std::string_view name, int32_t id);
    void AddExtension(std::string_view ext, std::string_view description, bool replace,
                      TExtensiongroup* group, const TUsageSet& usage);

    // The dialog lines for the uses asked for (see Flags and SortMode).
    std::vector<TFilterLine> BuildLines(const TUsageSet& usage, int sort_mode, int32_t group_id,
                                        uint32_t flags) const;
    // The same lines in Qt's filter syntax, separated by ";;".
    std::string BuildFilter(const TUsageSet& usage, int sort_mode, int32_t group_id,
                            uint32_t flags) const;

    bool IsSupported(std::string_view file_name) const;

    const std::vector<std::unique_ptr<TExtensiongroup>>& Groups() const { return groups_; }
    const std::vector<std::unique_ptr<TExtensionEntry>>& Entries() const { return entries_; }

    std::string AllSupportedText = "All supported files";
    std::string AnyFileText = "Any files";

  private:
    std::vector<std::unique_ptr<TExtensiongroup>> groups_;
    std::vector<std::unique_ptr<TExtensionEntry>> entries_;
};

}  // namespace arv
