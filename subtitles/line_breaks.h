#pragma once
// Where a line of subtitle text may end. The Unicode line breaking algorithm
// (UAX #14) gives the places in every script (between ideographs, after spaces
// and hyphens, after a slash in a long address); a style's break characters
// add their own places in Latin text. Each routine here runs in time linear in
// the text.

#include <string>
#include <string_view>
#include <vector>

#include "core/various_utils.h"

namespace arv {

// One flag per character: true where a line may end after it. The last
// character never counts (the text ends there anyway). `extra` names 8-bit
// characters after which a line may end too; characters beyond U+00FF are
// never taken from it.
std::vector<bool> LineBreakOpportunities(std::u32string_view text, const TBreakSet& extra);

// Characters a line never starts or ends with on a cut: the blanks.
constexpr bool IsLineBlank(char32_t c) {
    return c <= U' ';
}

// Cuts a piece of text into lines of about a count of characters, as the wrap
// styles ask (the LineBreak re-cut): each routine takes the next line off the
// front of the text at a break opportunity, blanks trimmed on both sides.
class TCountCutter {
  public:
    TCountCutter(std::u32string_view text, const TBreakSet& extra);

    bool Empty() const { return begin_ >= end_; }
    // Characters left.
    int Length() const { return static_cast<int>(end_ - begin_); }
    // The next line of at most `width` characters, or the nearest break on
    // either side of it up to `maximum`; a hyphenated cut at `width` when no
    // break is near.
    std::u32string NextForward(int width, int maximum);
    // The next line ending at the last break at or before `maximum` (but not
    // before 2 × target - maximum); a hyphenated cut between target and
    // maximum when there is none.
    std::u32string NextBackward(int target, int maximum);

  private:
    // Whether a cut after `count` characters of what is left meets a break.
    bool BreaksAfter(int count) const;
    std::u32string Take(int count, bool hyphen);
    void SkipBlanks();

    std::u32string_view text_;
    std::vector<bool> breaks_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace arv
