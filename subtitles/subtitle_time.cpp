// Times written in subtitle files, read as whole milliseconds.

#include "subtitles/subtitle_time.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

namespace arv {

// from_chars accepts a leading '-', so the first character is checked. The end check rejects
// trailing characters such as "12a", and a value too large to fit fails through ec.
std::optional<int64_t> ReadDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-')
        return std::nullopt;
    return v;
}

std::optional<int64_t> ReadSrtTime(std::string_view text) {
    std::string t(text);
    // Only the first '.' becomes ','.
    if (auto dot = t.find('.'); dot != std::string::npos)
        t[dot] = ',';
    // Only spaces are skipped, not tabs.
    size_t b = t.find_first_not_of(' ');
    size_t e = t.find_last_not_of(' ');
    if (b == std::string::npos)
        return std::nullopt;
    std::string_view s(t.data() + b, e - b + 1);

    int64_t parts[4] = {0, 0, 0, 0};
    const int64_t limits[4] = {23, 59, 59, 999};
    int n = 0;
    size_t pos = 0;
    // Each round reads one run of digits. ':' may follow only the first two parts, and ',' only
    // the third. "01:02:03,004" gives 3723004 and "01:02" gives 3720000. After four parts any
    // separator fails, so limits[n] never reads past its end.
    while (true) {
        size_t stop = pos;
        while (stop < s.size() && s[stop] >= '0' && s[stop] <= '9')
            ++stop;
        auto v = ReadDecimal(s.substr(pos, stop - pos));
        // An empty run, as in "1::2", gives no value and so fails. "01:02:03,5" reads as 5 ms, not
        // 500.
        if (!v || *v > limits[n])
            return std::nullopt;
        parts[n++] = *v;
        if (stop == s.size())
            break;
        char sep = s[stop];
        if (n < 3 ? sep != ':' : (n != 3 || sep != ','))
            return std::nullopt;
        pos = stop + 1;
    }
    // A single number such as "12" is rejected.
    if (n < 2)
        return std::nullopt;
    return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

int64_t ReadSsaTime(std::string_view text) {
    if (text.size() != 10)
        return 0;
    auto part = [&](size_t at, size_t len) {
        return ReadDecimal(text.substr(at, len)).value_or(0);
    };
    // The separators are not checked; "1:02:03.45" gives 3723450.
    return ((part(0, 1) * 60 + part(2, 2)) * 60 + part(5, 2)) * 1000 + part(8, 2) * 10;
}

std::string FormatSrtTime(int64_t ms) {
    // Negative times are written as 0; 3723004 gives "01:02:03,004".
    ms = std::max<int64_t>(ms, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld",
                  static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace arv
