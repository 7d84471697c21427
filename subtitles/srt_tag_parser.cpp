#include "subtitles/srt_tag_parser.h"

#include <algorithm>
#include <typeinfo>

#include "platform/utf8.h"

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
    int remaining;
    bool line_start = true;  // nothing placed on the line yet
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

void WrapAt(TSrtBloc& node, WrapState& state, TDrawContext& context, int depth) {
    const TFontDescription saved = context.font;
    node.ApplyFont(context);
    if (IsBreakTag(node)) {
        state.remaining = state.mode == 1 ? state.max_width - state.remaining : state.max_width;
        state.line_start = true;
    }
    // A line break node's own text (after an explicit break) wraps like any other.
    if (node.Width() > state.remaining && !node.Text().empty() && depth < kMaxSplitDepth) {
        const std::u32string text = platform::Utf8ToUtf32(node.Text());
        const auto fits = [&](size_t count) {
            return context.Extent(platform::Utf32ToUtf8(std::u32string_view(text).substr(0, count)))
                       .cx <= state.remaining;
        };
        size_t b = text.size();
        while (b > 0 && !fits(b)) {
            --b;
            while (b > 0 && !context.break_set[text[b - 1] & 0xFF])
                --b;
        }
        if (b == 0 && state.line_start) {
            // A word longer than the whole line stays whole; what follows it
            // still moves on.
            b = 1;
            while (b < text.size() && !context.break_set[text[b - 1] & 0xFF])
                ++b;
        }
        if (b < text.size()) {
            SplitNode(node, text, b);
            node.MeasureOwnText(context);
            node.Children().Item(0).Measure(context);
        }
    }
    state.remaining -= node.Width();
    if (node.Width() > 0)
        state.line_start = false;
    for (int i = 0; i < node.Children().Count(); ++i)
        WrapAt(node.Children().Item(i), state, context, depth + 1);
    context.font = saved;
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

void WrapToWidth(TSrtBloc& tree, int max_width, int mode, TDrawContext& context) {
    WrapState state{max_width, mode, max_width};
    WrapAt(tree, state, context, 0);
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
