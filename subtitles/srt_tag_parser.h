#pragma once
// Building, measuring and re-shaping the markup tree of a text subtitle.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dvd_palette.h"
#include "subtitles/srt_tags.h"

namespace arv {

// Nesting deeper than this is not parsed further: the rest stays as text.
inline constexpr int kMaxTagDepth = 64;

struct TFoundTag {
    size_t position = std::string_view::npos;  // byte offset of the bracket
    std::unique_ptr<TSrtTag> tag;              // the matched node; null when none
};

// The first "<" or "{" (the last character excluded) at which a tag matches.
TFoundTag FindFirstTag(std::string_view text);

// Parses the node's text into children. `rest` receives the text after the
// node's closing tag, empty when the node runs to the end.
void ParseTree(TSrtBloc& node, std::string& rest);
// The same for a root node holding a whole subtitle.
void ParseTree(TSrtBloc& root);

// Each line's width (sum of its node widths) and height (largest node height);
// a line break node starts the next line.
void MeasureLines(std::span<TLineRecord> lines, const TSrtBloc& tree);

// The place the subtitle's first alignment code asks for, if any.
std::optional<E_Subtitle_Align> FirstAlignment(const TSrtBloc& tree);

// Whether text outside coloured FONT tags will be drawn.
bool HasVisibleText(const TSrtBloc& node);

// Adds the colours of coloured FONT tags that show text to the palette,
// children first; answers how many were met.
int CollectFontColours(TDVDPalette& palette, const TSrtBloc& node);

// Splits nodes where lines may end (the Unicode line breaking rules and the
// context's break characters) so that no line is wider than max_width. Mode 0
// gives every line the whole width; mode 1 gives each line the width the line
// above it used (top line wider). A word wider than max_width is cut at that
// width. Lines that would end below max_height (0: no bound) are dropped →
// whether any were. Time grows with the text's length, not its square.
bool WrapToWidth(TSrtBloc& tree, int max_width, int mode, TDrawContext& context,
                 int max_height = 0);

// The text of each line, markup removed.
std::vector<std::string> FlattenLines(const TSrtBloc& tree);

// Breaks the tree's lines where the given lines (its flattened lines cut
// shorter) break, keeping all characters and markup. Separators stay at the
// end of the line they follow; leading blanks of a line are dropped.
void ReBreakLines(std::span<const std::string> lines, TSrtBloc& tree);

}  // namespace arv
