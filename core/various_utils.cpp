// Small routines many parts share: line cutting, sizes, versions, durations.

#include "core/various_utils.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <system_error>
#include <type_traits>

#include "core/format.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

// Without blanks and control characters at both ends.
template <typename Str>
Str Trimmed(const Str& s) {
    // Compared unsigned: bytes of UTF-8 and 8-bit text above 127 are no blanks.
    using Unit = std::make_unsigned_t<typename Str::value_type>;
    // Every code unit up to the space, control characters included, is a blank.
    auto blank = [](auto c) { return static_cast<Unit>(c) <= Unit{' '}; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

template <typename Str>
bool IsBreak(const Str& text, int pos, const TBreakSet& breaks) {
    // pos counts from 1, so the character tested is text[pos - 1].
    return breaks.test(static_cast<uint32_t>(text[pos - 1]) & 0xFF);
}

// Moves the first count characters (1-based positions 1..count) into line.
template <typename Str>
void CutAt(Str& text, size_t count, Str& line, bool hyphen) {
    // A hyphenated cut keeps its piece untrimmed and adds "-"; a cut at a break trims the line,
    // dropping the break character when it is a blank. The rest is always trimmed.
    count = std::min(count, text.size());
    if (hyphen) {
        line = text.substr(0, count);
        line += typename Str::value_type('-');
    } else {
        line = Trimmed(text.substr(0, count));
    }
    text = Trimmed(text.substr(count));
}

template <typename Str>
void WrapForward(Str& text, const TBreakSet& breaks, int width, Str& line, int maximum) {
    // A width of 0 or less becomes 1 so that a hard cut still removes at least one character.
    width = std::max(width, 1);
    const int len = static_cast<int>(text.size());
    if (width >= len) {
        line = Trimmed(text);
        text.clear();
        return;
    }
    // back starts at width + 1 and fwd one past it; the loop tests them in turns, back first, so
    // for width 10 the order is 11, 12, 10, 13, 9 and on.
    int back = width + 1;
    int fwd = width + 2;
    // The forward search stops at maximum + 1 or the text's end, whichever comes first.
    const int fwd_last = std::min(len, maximum + 1);
    while (back >= 1 || fwd <= fwd_last) {
        if (back >= 1) {
            if (IsBreak(text, back, breaks))
                return CutAt(text, back, line, false);
            --back;
        }
        if (fwd <= fwd_last) {
            if (IsBreak(text, fwd, breaks))
                return CutAt(text, fwd, line, false);
            ++fwd;
        }
    }
    // No break within reach: width characters are cut and hyphenated.
    CutAt(text, width, line, true);
}

template <typename Str>
void WrapBackward(Str& text, const TBreakSet& breaks, int target, Str& line, int maximum) {
    const int len = static_cast<int>(text.size());
    if (maximum >= len) {
        line = Trimmed(text);
        text.clear();
        return;
    }
    // Only breaks from 2 * target - maximum up to maximum count: target 30 and maximum 40 accept
    // 20 to 40; the lower bound never drops below 1.
    const int lower = std::max(2 * target - maximum, 1);
    for (int p = maximum; p >= lower; --p)
        if (IsBreak(text, p, breaks))
            return CutAt(text, p, line, false);
    // A cut of 0 would leave the text as it was and its caller looping.
    CutAt(text, std::max((target + maximum) / 2, 1), line, true);
}

// The next run of digits (spaces and tabs inside it), from the cursor on.
int64_t NextNumber(std::string_view s, size_t& cursor) {
    // Spaces inside a run are dropped, so "1 000" reads 1000; runs longer than 18 characters read
    // 0, which keeps the value inside int64.
    auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == ' ' || c == '\t'; };
    while (cursor < s.size() && !in_run(s[cursor]))
        ++cursor;
    std::string run;
    while (cursor < s.size() && in_run(s[cursor])) {
        if (s[cursor] != ' ')
            run += s[cursor];
        ++cursor;
    }
    if (run.empty() || run.size() > 18)
        return 0;
    int64_t v = 0;
    for (char c : run) {
        if (c < '0' || c > '9')
            return 0;  // a tab inside the run: not a number
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

char LowerCaseAsciiChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool SameAsciiIgnoringCase(std::string_view a, std::string_view b) {
    // With a predicate, ranges::equal still compares lengths, so texts of different lengths are
    // never equal.
    return std::ranges::equal(
        a, b, [](char x, char y) { return LowerCaseAsciiChar(x) == LowerCaseAsciiChar(y); });
}

std::string Trim(std::string_view s) {
    return std::string(Trimmed(s));
}

void WrapWideText(std::u16string& text, const TBreakSet& breaks, int width, std::u16string& line,
                  int maximum) {
    WrapForward(text, breaks, width, line, maximum);
}

void WrapWideText(std::u32string& text, const TBreakSet& breaks, int width, std::u32string& line,
                  int maximum) {
    WrapForward(text, breaks, width, line, maximum);
}

void WrapWideTextBack(std::u16string& text, const TBreakSet& breaks, int target,
                      std::u16string& line, int maximum) {
    WrapBackward(text, breaks, target, line, maximum);
}

void WrapWideTextBack(std::u32string& text, const TBreakSet& breaks, int target,
                      std::u32string& line, int maximum) {
    WrapBackward(text, breaks, target, line, maximum);
}

int64_t GetDiskFreeBytes(const fs::path& path) {
    std::error_code ec;
    // If the current folder can't be read, "." is asked instead.
    fs::path p = path.empty() ? fs::current_path(ec) : path;
    if (ec)
        p = ".";
    // The path may not exist yet (an output folder to be made): ask the nearest
    // folder above it that does.
    while (!WideDirectoryExists(p)) {
        fs::path parent = p.parent_path();
        // A relative path without parent continues from "."; an absolute one from its root. A
        // parent equal to the path means nothing existing was found, and 0 is answered.
        if (parent.empty())
            parent = p.is_absolute() ? p.root_path() : fs::path(".");
        if (parent == p)
            return 0;
        p = parent;
    }
    struct statvfs st;
    if (::statvfs(p.c_str(), &st) != 0)
        return 0;
    // f_bavail counts blocks free to unprivileged users, each f_frsize bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int32_t CompareNumberedText(std::string_view a, std::string_view b) {
    size_t ca = 0, cb = 0;
    int64_t diff = 0;
    do {
        // Text between numbers is ignored, so "v2.0" equals "2.0"; once one text runs out its
        // numbers read 0, so "2.0" also equals "2.0.0".
        diff = NextNumber(a, ca) - NextNumber(b, cb);
    } while (diff == 0 && (ca < a.size() || cb < b.size()));
    // The 64-bit difference is clamped to the 32-bit range so its sign survives the narrowing.
    return diff < 0 ? static_cast<int32_t>(std::max<int64_t>(diff, INT32_MIN))
                    : static_cast<int32_t>(std::min<int64_t>(diff, INT32_MAX));
}

std::string FormatByteSize(int64_t bytes) {
    if (bytes < 1024)
        return Format("%-4d %s", {bytes, "b."});
    static constexpr const char* kUnits[] = {"Kb.", "Mb.", "Gb.", "Tb."};
    double v = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // Divides by 1024 until below 1024 or at Tb., where larger sizes keep more digits: 1536 bytes
    // gives 1.5 Kb.
    while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
        v /= 1024.0;
        ++unit;
    }
    // Decide on the value as three digits show it: 999.6 would print as 1E003.
    if (v < 999.5)
        return Format("%.3g %s", {v, kUnits[unit]});
    // From 999.5 up the value prints whole and at least 1000: 1023.9 Kb. prints "1023 Kb.".
    return Format("%u %s", {static_cast<uint64_t>(std::max(v, 1000.0)), kUnits[unit]});
}

std::string FormatMegabytes(int64_t bytes) {
    double v = static_cast<double>(bytes) / 1048576.0;
    if (bytes < 1048576)
        return Format("%1.2g %s", {v, "Mb."});
    return Format("%u %s", {static_cast<uint64_t>(v), "Mb."});
}

std::string FormatMinSec(char separator, TDateTime duration) {
    // Whole milliseconds as a time of day is decoded, then whole seconds.
    const int64_t ms = std::llround(std::fabs(duration) * 86'400'000.0);
    const int64_t seconds = ms / 1000;
    return Format("%.2d%s%.2d", {seconds / 60, std::string(1, separator), seconds % 60});
}

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    // alignment must be a power of two: 13 to 8 is (13 + 7) & ~7 = 16. A value within alignment -
    // 1 of 2^32 wraps to a small result.
    return (value + alignment - 1) & ~(alignment - 1);
}

int64_t AlignUp64(uint32_t alignment, int64_t value) {
    const int64_t a = alignment;
    // alignment is widened first so the mask covers all 64 bits; note the argument order is the
    // reverse of AlignUp.
    return (value + a - 1) & ~(a - 1);
}

int64_t MinInt64Of(std::span<const int64_t> values) {
    if (values.empty())
        return 0;
    return *std::min_element(values.begin(), values.end());
}

uint32_t SwapBytes32(uint32_t value) {
    return __builtin_bswap32(value);
}

uint32_t SwapBytes16(uint32_t value) {
    // 0x12345678 gives 0x12347856.
    return (value & 0xFFFF0000u) | ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
}

std::string OsDescription() {
    struct utsname u;
    // If uname fails, a fixed name is answered.
    if (::uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

}  // namespace arv
