// Where a line of subtitle text may end (UAX #14 and the style's break characters).

#include "subtitles/line_breaks.h"

#include <linebreak.h>

#include <algorithm>
#include <mutex>

namespace arv {

namespace {

// Scripts that hyphenate a word cut in two (Latin, Greek, Cyrillic, Armenian);
// a cut elsewhere (ideographs, Thai, Arabic) adds nothing.
bool HyphenatesAfter(char32_t c) {
    // Everything below U+0590 (Latin, Greek, Cyrillic, Armenian blocks) counts as hyphenating;
    // blanks are excluded so a cut after a space gains no hyphen.
    return c < 0x0590 && !IsLineBlank(c);
}

}  // namespace

std::vector<bool> LineBreakOpportunities(std::u32string_view text, const TBreakSet& extra) {
    static std::once_flag ready;
    // The library's tables are set up exactly once, even with several threads, before any text is
    // classified.
    std::call_once(ready, init_linebreak);
    std::vector<bool> breaks(text.size(), false);
    if (text.empty())
        return breaks;
    static_assert(sizeof(utf32_t) == sizeof(char32_t));
    std::vector<char> codes(text.size());
    // The library writes one break class per character into codes; the last character's class is
    // never read by the loop below.
    set_linebreaks_utf32(reinterpret_cast<const utf32_t*>(text.data()), text.size(), nullptr,
                         codes.data());
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char32_t c = text[i];
        // extra.test() is called only for characters up to U+00FF, so wider characters never index
        // the set.
        breaks[i] = codes[i] == LINEBREAK_ALLOWBREAK || codes[i] == LINEBREAK_MUSTBREAK ||
                    (c <= 0xFF && extra.test(c));
    }
    return breaks;
}

TCountCutter::TCountCutter(std::u32string_view text, const TBreakSet& extra)
    : text_(text), breaks_(LineBreakOpportunities(text, extra)), end_(text.size()) {
    // Trailing blanks are cut off by pulling end_ back, leading ones by SkipBlanks, so Length
    // counts only the trimmed text.
    while (end_ > 0 && IsLineBlank(text_[end_ - 1]))
        --end_;
    SkipBlanks();
}

void TCountCutter::SkipBlanks() {
    while (begin_ < end_ && IsLineBlank(text_[begin_]))
        ++begin_;
}

bool TCountCutter::BreaksAfter(int count) const {
    // count is relative to begin_: the flag checked belongs to the last character of the candidate
    // line, and counts outside 1..Length are never breaks.
    return count >= 1 && count <= Length() && breaks_[begin_ + static_cast<size_t>(count) - 1];
}

std::u32string TCountCutter::Take(int count, bool hyphen) {
    // At least one character is always taken while text remains, so a caller looping until Empty
    // cannot stall.
    count = std::clamp(count, 1, std::max(1, Length()));
    const size_t cut = std::min(end_, begin_ + static_cast<size_t>(count));
    size_t last = cut;
    // Trailing blanks leave only the returned line; begin_ still moves to the cut, and SkipBlanks
    // then drops the blanks that would start the next line.
    if (!hyphen)
        while (last > begin_ && IsLineBlank(text_[last - 1]))
            --last;
    std::u32string line(text_.substr(begin_, last - begin_));
    // The hyphen is added only when the cut falls inside the text and follows a character of a
    // hyphenating script.
    if (hyphen && last > begin_ && last < end_ && HyphenatesAfter(text_[last - 1]))
        line += U'-';
    begin_ = cut;
    SkipBlanks();
    return line;
}

std::u32string TCountCutter::NextForward(int width, int maximum) {
    width = std::max(width, 1);
    const int length = Length();
    if (width >= length)
        return Take(length, false);
    // Nearest break first, looking back and forth in turn.
    int back = width + 1;
    // The search alternates around width + 1: for width 10 it tries 11, 12, 10, 13, 9, 14 and so
    // on, back down to 1 and forward to forth_last.
    int forth = width + 2;
    const int forth_last = std::min(length, maximum + 1);
    while (back >= 1 || forth <= forth_last) {
        if (back >= 1 && BreaksAfter(back))
            return Take(back, false);
        --back;
        if (forth <= forth_last && BreaksAfter(forth))
            return Take(forth, false);
        ++forth;
    }
    return Take(width, true);
}

std::u32string TCountCutter::NextBackward(int target, int maximum) {
    const int length = Length();
    if (maximum >= length)
        return Take(length, false);
    const int lower = std::max(2 * target - maximum, 1);
    for (int p = maximum; p >= lower; --p)
        if (BreaksAfter(p))
            return Take(p, false);
    // With target 30 and maximum 40 the scan above covered 40 down to 20; failing that, the
    // hyphenated cut falls at (30 + 40) / 2 = 35.
    return Take(std::max((target + maximum) / 2, 1), true);
}

}  // namespace arv
