#pragma once
// Regular expressions for subtitle markup, through PCRE2. A compiled
// expression is shared by every thread; each search gets its own match data,
// and searches run under match and depth limits so that hostile text cannot
// make a search run away.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace arv {

class TTagRegex {
  public:
    // Throws arv::Exception when the pattern does not compile.
    explicit TTagRegex(std::string_view pattern);
    ~TTagRegex();
    TTagRegex(const TTagRegex&) = delete;
    TTagRegex& operator=(const TTagRegex&) = delete;

    struct Match {
        // Byte ranges [first, second) of the whole match (group 0) and of each
        // group; an unset group is {npos, npos}.
        std::vector<std::pair<std::size_t, std::size_t>> groups;
        std::size_t Start() const { return groups[0].first; }
        std::size_t End() const { return groups[0].second; }
        std::string_view Group(std::string_view subject, std::size_t index) const;
    };

    // The first match at or after byte `start`; with `anchored`, only one that
    // begins exactly there. Nothing when there is none or a limit was hit.
    std::optional<Match> Search(std::string_view subject, std::size_t start = 0,
                                bool anchored = false) const;

  private:
    void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace arv
