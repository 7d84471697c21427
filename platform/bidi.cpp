// Right-to-left text order by the Unicode bidirectional algorithm (FriBidi).

#include "platform/bidi.h"

#include <fribidi.h>

#include <algorithm>
#include <numeric>

namespace arv::platform {

// FriBidi is called in three steps: character types, bracket types for bracket pairing, then the
// levels. The paragraph direction starts neutral, so the first strong character decides it. An
// empty line returns an empty vector without calling FriBidi.
std::vector<std::uint8_t> BidiLevels(std::u32string_view line) {
    const auto n = static_cast<FriBidiStrIndex>(line.size());
    std::vector<std::uint8_t> levels(line.size(), 0);
    if (n == 0)
        return levels;
    std::vector<FriBidiChar> chars(line.begin(), line.end());
    std::vector<FriBidiCharType> types(line.size());
    std::vector<FriBidiBracketType> brackets(line.size());
    std::vector<FriBidiLevel> fribidi_levels(line.size());
    fribidi_get_bidi_types(chars.data(), n, types.data());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                            fribidi_levels.data()) == 0)
        return levels;  // out of memory inside FriBidi: logical order
    const FriBidiLevel base = FRIBIDI_DIR_TO_LEVEL(direction);
    // Walks back from the line's end over explicit, boundary-neutral and whitespace characters,
    // stopping at the first other one. For example, in a right-to-left paragraph ending in two
    // spaces, both spaces get level 1.
    for (FriBidiStrIndex i = n; i > 0 && FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(types[i - 1]); --i)
        fribidi_levels[i - 1] = base;
    std::transform(fribidi_levels.begin(), fribidi_levels.end(), levels.begin(),
                   [](FriBidiLevel l) { return static_cast<std::uint8_t>(l); });
    return levels;
}

std::vector<std::size_t> VisualRunOrder(std::span<const std::uint8_t> run_levels) {
    std::vector<std::size_t> order(run_levels.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (run_levels.empty())
        return order;
    // With no odd level, lowest_odd stays 255 and nothing is reversed. For example, levels
    // {0,1,2}: at level 2, run 2 alone reverses; at level 1, runs 1 and 2 reverse, giving order
    // {0,2,1}.
    const std::uint8_t highest = *std::max_element(run_levels.begin(), run_levels.end());
    std::uint8_t lowest_odd = 255;
    for (std::uint8_t l : run_levels)
        if (l & 1)
            lowest_odd = std::min(lowest_odd, l);
    // From the highest level down to the lowest odd one, every stretch of runs
    // at that level or above is reversed.
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (std::size_t i = 0; i < order.size();) {
            // Levels are looked up through order, because earlier passes have already moved runs.
            if (run_levels[order[i]] < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < order.size() && run_levels[order[j]] >= level)
                ++j;
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i),
                         order.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }
    return order;
}

}  // namespace arv::platform
