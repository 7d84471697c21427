// Building, measuring and re-shaping the markup tree of a text subtitle.

#include "subtitles/srt_tag_parser.h"

#include <algorithm>
#include <numeric>
#include <typeinfo>

#include "platform/utf8.h"
#include "subtitles/line_breaks.h"

namespace arv {

namespace {

bool IsBreakTag(const TSrtBloc& node) {
    return dynamic_cast<const TSrtBRTag*>(&node) != nullptr;
}

// Characters that trimming removes.
bool IsBlank(char32_t c) {
    return c <= U' ';
}

void ParseAt(TSrtBloc& node, std::string& rest, int depth) {
    std::string text = node.Text();
    rest.clear();
    node.Children().Clear();
    if (depth >= kMaxTagDepth)
        return;            // too deep: the text stays as it is
    bool own_text = true;  // the node's text still holds `text`
    for (;;) {
        TFoundTag found = FindFirstTag(text);
        if (!found.tag) {
            if (!own_text && !text.empty())
                node.Children().Add(std::make_unique<TSrtBloc>(text));
            return;
        }
        const size_t p = found.position;
        const size_t after = std::min(text.size(), p + found.tag->TagLength());
        if (found.tag->Closing() && typeid(*found.tag) == typeid(node)) {
            // The node's own closing tag ends it.
            if (own_text)
                node.SetText(text.substr(0, p));
            else if (p > 0)
                node.Children().Add(std::make_unique<TSrtBloc>(text.substr(0, p)));
            rest = text.substr(after);
            return;
        }
        if (p > 0)
            node.Children().Add(std::make_unique<TSrtBloc>(text.substr(0, p)));
        node.SetText({});
        own_text = false;
        TSrtTag& child = *found.tag;
        child.SetText(text.substr(after));
        node.Children().Add(std::move(found.tag));
        std::string child_rest;
        ParseAt(child, child_rest, depth + 1);
        if (child_rest.empty())
            return;
        text = std::move(child_rest);
    }
}

void MeasureLinesAt(std::span<TLineRecord> lines, const TSrtBloc& node, size_t& line) {
    if (IsBreakTag(node))
        ++line;
    if (line < lines.size()) {
        lines[line].width += node.Width();
        lines[line].height = std::max(lines[line].height, node.Height());
    }
    for (const auto& child : node.Children())
        MeasureLinesAt(lines, *child, line);
}

// ---- wrapping to a width ----

// Each split nests the rest two levels deeper; past this the text stays as it is
// (far more lines than any frame holds).
constexpr int kMaxSplitDepth = 600;
constexpr size_t kMaxCutsPerLine = 300;

struct WrapState {
    int max_width;
    int mode;
    int max_height;  // 0: no bound
    int remaining;
    bool line_start = true;  // nothing placed on the line yet
    int used_height = 0;     // the lines above the current one
    int line_height = 0;     // the current line so far
    bool cut = false;        // lines below the picture were dropped

    // Ends the current line; false (the state cut) when a line of `height`
    // below it would leave the picture.
    bool NextLine(int height) {
        used_height += line_height;
        line_height = 0;
        remaining = mode == 1 ? max_width - remaining : max_width;
        line_start = true;
        if (max_height > 0 && used_height + height > max_height)
            cut = true;
        return !cut;
    }
};

// Moves the node's text after `keep` characters, with all its children, to a
// new line: node -> line break -> plain node (the rest, the old children).
void SplitNode(TSrtBloc& node, std::u32string_view text, size_t keep) {
    auto tail = std::make_unique<TSrtBloc>(platform::Utf32ToUtf8(text.substr(keep)));
    while (node.Children().Count() > 0)
        tail->Children().Add(node.Children().Extract(&node.Children().Item(0)));
    auto line_break = std::make_unique<TSrtBRTag>();
    line_break->Children().Add(std::move(tail));
    node.Children().Add(std::move(line_break));
    node.SetText(platform::Utf32ToUtf8(text.substr(0, keep)));
}

// One node's text laid out over lines.
struct TextCuts {
    std::vector<size_t> starts;  // where each line after the first starts
    size_t end = 0;              // where the kept text ends
    bool dropped = false;        // the text from `end` on lies below the picture
};

// The longest start of text[from..) that fits `room`: the last break (or the
// end) whose line, with the blanks it ends with (they are measured with it
// when the line is placed), is no wider. 0 when none fits. Scans no further
// than one line's width.
size_t LastFittingBreak(std::span<const int> advances, const std::vector<bool>& breaks, size_t from,
                        int room) {
    size_t best = 0;
    int width = 0;
    for (size_t i = from; i < advances.size(); ++i) {
        width += advances[i];
        if (width > room)
            break;
        if (i + 1 == advances.size() || breaks[i])
            best = i + 1;
    }
    return best;
}

// The end of the next cluster from `from` (a character with an advance starts
// one; marks and joiners after it belong to it).
size_t ClusterEnd(std::span<const int> advances, size_t from) {
    size_t end = from + 1;
    while (end < advances.size() && advances[end] == 0)
        ++end;
    return end;
}

// Where a word too long for any line is cut: after the most clusters that fit
// `room`, at least one.
size_t EdgeCut(std::span<const int> advances, size_t from, int room) {
    size_t cut = ClusterEnd(advances, from);
    int width = std::accumulate(advances.begin() + static_cast<std::ptrdiff_t>(from),
                                advances.begin() + static_cast<std::ptrdiff_t>(cut), 0);
    while (cut < advances.size()) {
        const size_t end = ClusterEnd(advances, cut);
        const int more = std::accumulate(advances.begin() + static_cast<std::ptrdiff_t>(cut),
                                         advances.begin() + static_cast<std::ptrdiff_t>(end), 0);
        if (width + more > room)
            break;
        width += more;
        cut = end;
    }
    return cut;
}

// Lays the node's text out from the state's place, moving the state over the
// lines it makes. Each step scans at most about one line of text, so the whole
// text costs time in proportion to its length.
TextCuts PlanCuts(std::u32string_view text, std::span<const int> advances,
                  const std::vector<bool>& breaks, int height, WrapState& state) {
    TextCuts cuts{{}, text.size(), false};
    for (size_t from = 0; from < text.size();) {
        size_t cut = LastFittingBreak(advances, breaks, from, state.remaining);
        if (cut == 0 && state.line_start) {
            // Nothing fits even a line of its own (a narrower line under the
            // top-wider style): the first word stays whole when the frame
            // holds it, else it is cut at the frame's edge.
            if (LastFittingBreak(advances, breaks, from, state.max_width) > 0) {
                cut = from;
                while (cut + 1 < text.size() && !breaks[cut])
                    ++cut;
                ++cut;
            } else {
                cut = EdgeCut(advances, from, state.max_width);
                while (cut < text.size() && IsLineBlank(text[cut]))
                    ++cut;  // blanks after the cut hang at the line's end
            }
        } else if (cut == 0) {
            cut = from;  // the whole text starts the next line
        }
        const int width = std::accumulate(advances.begin() + static_cast<std::ptrdiff_t>(from),
                                          advances.begin() + static_cast<std::ptrdiff_t>(cut), 0);
        state.remaining -= width;
        state.line_height = std::max(state.line_height, height);
        if (width > 0)
            state.line_start = false;
        if (cut >= text.size())
            break;
        if (!state.NextLine(height) || cuts.starts.size() >= kMaxCutsPerLine) {
            cuts.end = cut;
            cuts.dropped = true;
            break;
        }
        cuts.starts.push_back(cut);
        from = cut;
    }
    return cuts;
}

// Applies the cuts: the node keeps the first line; each further line becomes
// a line break holding a plain node, the last one taking the node's children
// (which go when the text was cut off).
void ApplyCuts(TSrtBloc& node, std::u32string_view text, const TextCuts& cuts,
               TDrawContext& context) {
    if (cuts.dropped)
        node.Children().Clear();
    // From the last line up, so that each line break holds the lines after it.
    std::unique_ptr<TSrtBloc> below;
    for (size_t k = cuts.starts.size(); k-- > 0;) {
        const size_t start = cuts.starts[k];
        const size_t end = k + 1 < cuts.starts.size() ? cuts.starts[k + 1] : cuts.end;
        auto line =
            std::make_unique<TSrtBloc>(platform::Utf32ToUtf8(text.substr(start, end - start)));
        if (below) {
            line->Children().Add(std::move(below));
        } else {
            while (node.Children().Count() > 0)
                line->Children().Add(node.Children().Extract(&node.Children().Item(0)));
        }
        line->MeasureOwnText(context);
        auto line_break = std::make_unique<TSrtBRTag>();
        line_break->MeasureOwnText(context);
        line_break->Children().Add(std::move(line));
        below = std::move(line_break);
    }
    if (below)
        node.Children().Add(std::move(below));
    const size_t first_end = cuts.starts.empty() ? cuts.end : cuts.starts.front();
    node.SetText(platform::Utf32ToUtf8(text.substr(0, first_end)));
    node.MeasureOwnText(context);
}

// Wraps the node and what follows it in drawing order → false when the node
// lies below the picture and is to be dropped.
bool WrapAt(TSrtBloc& node, WrapState& state, TDrawContext& context, int depth) {
    if (state.cut)
        return false;
    const TFontDescription saved = context.font;
    node.ApplyFont(context);
    if (IsBreakTag(node) && !state.NextLine(node.Height())) {
        context.font = saved;
        return false;
    }
    state.line_height = std::max(state.line_height, node.Height());
    bool dropped = false;
    // A line break node's own text (after an explicit break) wraps like any other.
    if (node.Width() > state.remaining && !node.Text().empty() && depth < kMaxSplitDepth) {
        const std::u32string text = platform::Utf8ToUtf32(node.Text());
        const std::vector<int> advances = context.Advances(node.Text());
        const std::vector<bool> breaks = LineBreakOpportunities(text, context.break_set);
        // Planned on a copy: the walk below meets the new lines as it meets
        // any other and moves the state over them itself.
        WrapState plan = state;
        const TextCuts cuts = PlanCuts(text, advances, breaks, node.Height(), plan);
        if (!cuts.starts.empty() || cuts.dropped)
            ApplyCuts(node, text, cuts, context);
        dropped = cuts.dropped;
    }
    state.remaining -= node.Width();
    if (node.Width() > 0)
        state.line_start = false;
    for (int i = 0; i < node.Children().Count(); ++i)
        if (!WrapAt(node.Children().Item(i), state, context, depth + 1)) {
            node.Children().EraseFrom(i);
            break;
        }
    // Whatever follows in drawing order lies below the picture too.
    if (dropped)
        state.cut = true;
    context.font = saved;
    return true;
}

// ---- flattening and re-breaking ----

void FlattenAt(const TSrtBloc& node, std::vector<std::string>& lines) {
    if (IsBreakTag(node))
        lines.emplace_back();
    lines.back() += node.Text();
    for (const auto& child : node.Children())
        FlattenAt(*child, lines);
}

struct Segment {
    TSrtBloc* node;
    TStrBlocList* parent;  // the list holding the node; null for the root
    size_t start = 0;      // character offset in the line's text
    size_t length = 0;
};

// Nodes in drawing order, grouped by line (a line break node starts a group).
void CollectSegments(TSrtBloc& node, TStrBlocList* parent,
                     std::vector<std::vector<Segment>>& groups) {
    if (IsBreakTag(node) || groups.empty())
        groups.emplace_back();
    groups.back().push_back({&node, parent});
    for (int i = 0; i < node.Children().Count(); ++i)
        CollectSegments(node.Children().Item(i), &node.Children(), groups);
}

// Drops the blanks that open a line, across nodes without other text.
void TrimLineStart(std::vector<Segment>& group) {
    for (Segment& s : group) {
        const std::u32string text = platform::Utf8ToUtf32(s.node->Text());
        size_t i = 0;
        while (i < text.size() && IsBlank(text[i]))
            ++i;
        if (i > 0)
            s.node->SetText(platform::Utf32ToUtf8(std::u32string_view(text).substr(i)));
        if (i < text.size())
            return;
    }
}

// Skips blanks and line escapes between two lines of the source text.
size_t SkipSeparators(std::u32string_view s, size_t k) {
    for (;;) {
        if (k < s.size() && IsBlank(s[k]))
            ++k;
        else if (k + 1 < s.size() && s[k] == U'\\' && (s[k + 1] == U'N' || s[k + 1] == U'n'))
            k += 2;
        else
            return k;
    }
}

// Matches a cut line at k (after separators); answers the end, or npos. The
// cutting routines may have turned "\\" into "\" (`unescaped`), escapes into
// blanks and appended a hyphen to a word cut without a break.
size_t MatchLineAs(std::u32string_view s, size_t k, std::u32string_view line, bool unescaped) {
    size_t i = 0;
    while (i < line.size()) {
        if (unescaped && line[i] == U'\\' && k + 1 < s.size() && s[k] == U'\\' &&
            s[k + 1] == U'\\') {
            ++i;
            k += 2;
        } else if (k < s.size() && s[k] == line[i]) {
            ++i;
            ++k;
        } else if (IsBlank(line[i]) && k + 1 < s.size() && s[k] == U'\\' &&
                   (s[k + 1] == U'N' || s[k + 1] == U'n')) {
            ++i;
            k += 2;
        } else if (i + 1 == line.size() && line[i] == U'-') {
            ++i;
        } else {
            return std::u32string_view::npos;
        }
    }
    return k;
}

size_t MatchLine(std::u32string_view s, size_t k, std::u32string_view line) {
    const size_t end = MatchLineAs(s, k, line, true);
    return end != std::u32string_view::npos ? end : MatchLineAs(s, k, line, false);
}

// Starts a new line at character `cut` of the group's text.
void BreakAt(std::vector<Segment>& group, size_t cut) {
    for (Segment& s : group) {
        if (s.length == 0 || cut < s.start || cut >= s.start + s.length)
            continue;
        if (cut > s.start) {
            const std::u32string text = platform::Utf8ToUtf32(s.node->Text());
            SplitNode(*s.node, text, cut - s.start);
        } else if (s.parent) {
            // The line starts with this node: a line break takes its place and holds it.
            auto line_break = std::make_unique<TSrtBRTag>();
            TSrtBRTag* holder = line_break.get();
            std::unique_ptr<TSrtBloc> node = s.parent->Replace(s.node, std::move(line_break));
            holder->Children().Add(std::move(node));
        }
        return;
    }
}

}  // namespace

TFoundTag FindFirstTag(std::string_view text) {
    const TSrtTagFactory& factory = SrtTagFactory();
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '<' && text[i] != '{')
            continue;
        if (auto tag = factory.FindTag(text, i))
            return {i, std::move(tag)};
    }
    return {};
}

void ParseTree(TSrtBloc& node, std::string& rest) {
    ParseAt(node, rest, 0);
}

void ParseTree(TSrtBloc& root) {
    std::string rest;
    ParseAt(root, rest, 0);
}

void MeasureLines(std::span<TLineRecord> lines, const TSrtBloc& tree) {
    for (TLineRecord& line : lines) {
        line.width = 0;
        line.height = 0;
    }
    size_t line = 0;
    MeasureLinesAt(lines, tree, line);
}

std::optional<E_Subtitle_Align> FirstAlignment(const TSrtBloc& tree) {
    if (const auto* ssa = dynamic_cast<const TSsaTag*>(&tree); ssa && ssa->Alignment())
        return ssa->Alignment();
    for (const auto& child : tree.Children())
        if (auto align = FirstAlignment(*child))
            return align;
    return std::nullopt;
}

bool HasVisibleText(const TSrtBloc& node) {
    if (const auto* font = dynamic_cast<const TSrtFontTag*>(&node); font && font->HasColour())
        return false;
    if (!node.Text().empty())
        return true;
    return std::any_of(node.Children().begin(), node.Children().end(),
                       [](const auto& child) { return HasVisibleText(*child); });
}

int CollectFontColours(TDVDPalette& palette, const TSrtBloc& node) {
    int count = 0;
    for (const auto& child : node.Children())
        count += CollectFontColours(palette, *child);
    const auto* font = dynamic_cast<const TSrtFontTag*>(&node);
    if (font && font->HasColour()) {
        const bool shows_text =
            !node.Text().empty() ||
            std::any_of(node.Children().begin(), node.Children().end(),
                        [](const auto& child) { return HasVisibleText(*child); });
        if (shows_text) {
            palette.AddColor(font->Colour());
            ++count;
        }
    }
    return count;
}

bool WrapToWidth(TSrtBloc& tree, int max_width, int mode, TDrawContext& context, int max_height) {
    WrapState state{max_width, mode, max_height, max_width};
    WrapAt(tree, state, context, 0);
    return state.cut;
}

std::vector<std::string> FlattenLines(const TSrtBloc& tree) {
    std::vector<std::string> lines(1);
    FlattenAt(tree, lines);
    return lines;
}

void ReBreakLines(std::span<const std::string> lines, TSrtBloc& tree) {
    std::vector<std::vector<Segment>> groups;
    CollectSegments(tree, nullptr, groups);
    size_t t = 0;  // next cut line
    for (auto& group : groups) {
        TrimLineStart(group);
        std::u32string text;
        for (Segment& s : group) {
            const std::u32string part = platform::Utf8ToUtf32(s.node->Text());
            s.start = text.size();
            s.length = part.size();
            text += part;
        }
        // Find where each cut line of this source line begins.
        std::vector<size_t> cuts;
        size_t q = 0;
        bool first = true;
        while (t < lines.size()) {
            if (!first && SkipSeparators(text, q) >= text.size())
                break;  // this source line is used up
            const size_t start = SkipSeparators(text, q);
            const size_t end = MatchLine(text, start, platform::Utf8ToUtf32(lines[t]));
            if (end == std::u32string::npos) {
                t = lines.size();  // the lines do not fit the tree: keep the rest as it is
                break;
            }
            if (!first && start > 0 && (cuts.empty() || cuts.back() != start) &&
                cuts.size() < kMaxCutsPerLine)
                cuts.push_back(start);
            q = end;
            first = false;
            ++t;
        }
        // Last first, so that earlier positions still name the same nodes.
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it)
            BreakAt(group, *it);
    }
}

}  // namespace arv
