// Dates and times as text by a Delphi-style pattern.

#include "core/date_format.h"

#include <strings.h>

#include <cctype>

#include "core/date_time.h"

namespace arv {

namespace {
// Pads with leading zeros up to width and never shortens. Example: Padded(7, 2) gives "07", and
// Padded(2024, 2) stays "2024".
std::string Padded(int v, int width) {
    std::string s = std::to_string(v);
    return s.size() < static_cast<size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}
// The length of the run of the same letter starting at i, ignoring case. For example, "MMm" counts
// as 3.
size_t Run(std::string_view p, size_t i) {
    size_t n = 0;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
    while (i + n < p.size() && std::tolower(static_cast<unsigned char>(p[i + n])) == c)
        ++n;
    return n;
}
}  // namespace

std::string FormatDateTime(std::string_view p, TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    bool twelve = false;
    // Any "am/pm" anywhere in the pattern, in any case, switches every hour field to the 12-hour
    // clock. There, 0 shows as 12 and 13 shows as 1.
    for (size_t i = 0; i + 5 <= p.size(); ++i)
        if (strncasecmp(p.data() + i, "am/pm", 5) == 0)
            twelve = true;
    int shown_hour = twelve ? (h % 12 == 0 ? 12 : h % 12) : h;

    std::string out;
    bool after_hour = false;
    for (size_t i = 0; i < p.size();) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
        // Quoted text is copied without its quotes. An unclosed quote takes the rest of the
        // pattern.
        if (p[i] == '"' || p[i] == '\'') {
            size_t end = p.find(p[i], i + 1);
            if (end == std::string_view::npos)
                end = p.size();
            out.append(p.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        if (strncasecmp(p.data() + i, "am/pm", 5) == 0 && i + 5 <= p.size()) {
            // Always written in lower case, whatever case the pattern uses.
            out += h < 12 ? "am" : "pm";
            i += 5;
            continue;
        }
        size_t n = Run(p, i);
        switch (c) {
            case 'y':
                out += n <= 2 ? Padded(y % 100, 2) : Padded(y, 4);
                break;
            case 'm':
                // An 'm' run gives minutes when the last letter before it was 'h', otherwise the
                // month. Characters that are not letters, such as ':', keep that state. Example:
                // "d/m/yy h:mm am/pm" on 5 March 2024 at 14:07 gives "5/3/24 2:07 pm".
                out += after_hour ? Padded(mi, n >= 2 ? 2 : 1) : Padded(mo, n >= 2 ? 2 : 1);
                break;
            case 'd':
                out += Padded(d, n >= 2 ? 2 : 1);
                break;
            case 'h':
                out += Padded(shown_hour, n >= 2 ? 2 : 1);
                break;
            case 'n':
                out += Padded(mi, n >= 2 ? 2 : 1);
                break;
            case 's':
                out += Padded(s, n >= 2 ? 2 : 1);
                break;
            case 'z':
                // Three or more 'z' give three-digit milliseconds; a shorter run gives them
                // unpadded.
                out += n >= 3 ? Padded(ms, 3) : std::to_string(ms);
                break;
            default:
                out.append(p.substr(i, n));
                break;
        }
        if (c == 'h')
            after_hour = true;
        else if (std::isalpha(static_cast<unsigned char>(c)))
            after_hour = false;
        i += n;
    }
    return out;
}

}  // namespace arv
