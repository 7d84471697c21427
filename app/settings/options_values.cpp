// The options dialog's control values turned into settings and back.
#include "app/settings/options_values.h"

#include <algorithm>
#include <cctype>

#include "core/various_utils.h"

namespace arv {

int32_t ClampTargetSize(int64_t megabytes) {
    return static_cast<int32_t>(std::clamp<int64_t>(megabytes, kTargetSizeMin, kTargetSizeMax));
}

int32_t TargetSizeFromText(std::string_view text) {
    // Anything before the first digit is skipped, so "Custom: 4 700 MB" reads as 4700; after that,
    // any character other than a digit or a space ends the number.
    const size_t first = text.find_first_of("0123456789");
    if (first == std::string_view::npos)
        return kTargetSizeDvd5;
    int64_t value = 0;
    for (char c : text.substr(first)) {
        if (c == ' ')
            continue;
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Long digit runs saturate rather than wrap; the clamp below bounds them.
        value = std::min<int64_t>(value * 10 + (c - '0'), int64_t{kTargetSizeMax} * 10);
    }
    // Small and saturated values land on the bounds: "100" gives 330, and "99999" saturates at
    // 85000 and gives 8500.
    return ClampTargetSize(value);
}

int32_t TargetSizeOfEntry(TTargetSizeEntry entry) {
    return entry == TTargetSizeEntry::Dvd9 ? kTargetSizeDvd9 : kTargetSizeDvd5;
}

int32_t QminOfEntry(int index) {
    if (index == 0)
        return 1;
    // Index 1 and every unknown index map to qmin 2; EntryOfQmin likewise maps any qmin other than
    // 1 or 3 to entry 1.
    return index == 2 ? 3 : 2;
}

int EntryOfQmin(int32_t qmin) {
    if (qmin == 1)
        return 0;
    return qmin == 3 ? 2 : 1;
}

int SpeedEntryOf(std::span<const std::string> entries, std::string_view speed) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (SameAsciiIgnoringCase(entries[i], speed))
            return static_cast<int>(i);
    return 0;
}

int WriterEntryOf(std::span<const int32_t> letters, uint8_t letter) {
    if (letters.empty())
        return -1;
    // Only the low byte of each list value is compared, both sides uppercased, so 'd' finds an
    // entry holding 'D'; with no match, entry 0 is returned.
    const auto wanted = std::toupper(letter);
    for (size_t i = 0; i < letters.size(); ++i)
        if (std::toupper(letters[i] & 0xFF) == wanted)
            return static_cast<int>(i);
    return 0;
}

}  // namespace arv
