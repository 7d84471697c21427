// A text subtitle and its style made into a full-frame picture of 2-bit codes.

#include "subtitles/subtitle_map.h"

#include <algorithm>

#include "platform/utf8.h"
#include "subtitles/line_breaks.h"
#include "subtitles/srt_tag_parser.h"

namespace arv {

namespace {

// Turns a text subtitle's lines into a picture. SetLines caps the text and SetStyle changes the
// style; either one makes the next Render redo the work. Render restores the given style,
// registers its colours in the shared palette, and then runs PrepareText, Measure,
// ApplyFontColours, WordWrap and Draw in that order. PrepareText joins the lines with <BR>, turns
// escapes into breaks or spaces by wrap style, parses the tags, applies the first alignment tag,
// and, when the style sets a line length, re-cuts every flattened line. ReplaceAll resumes after
// each inserted text, so a replacement is never searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// A source line as it reads once its escapes are resolved: "\\" is one
// backslash; "\N" and "\n" end a piece or read as a space, by wrap style.
std::vector<std::string> SplitAtEscapes(std::string_view line, E_Wrap_Style wrap_style) {
    // An empty line still yields one empty piece, so it keeps its place as a line.
    if (line.empty())
        return {std::string()};
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < line.size();) {
        // A backslash at the very end of the line is kept as a plain character.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            piece += line[i++];
            continue;
        }
        const char next = line[i + 1];
        i += 2;
        if (next == '\\') {
            piece += '\\';
        } else if (next == 'N' || next == 'n') {
            // Under WS_NO_WORDWRAP both escapes end a piece; under WS_EOL_WORDWRAP only \N does.
            // Otherwise both become spaces, so "a\Nb" gives "a", "b" in the first two styles and
            // "a b" in the others.
            const bool ends =
                wrap_style == WS_NO_WORDWRAP || (wrap_style == WS_EOL_WORDWRAP && next == 'N');
            if (ends) {
                pieces.push_back(std::move(piece));
                piece.clear();
            } else {
                piece += ' ';
            }
        } else {
            // Any other escape, such as "\h", is kept unchanged.
            piece += '\\';
            piece += next;
        }
    }
    // A trailing empty piece is dropped: "a\N" with breaking escapes gives only "a".
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

}  // namespace

std::vector<std::string> CutFlattenedLine(std::string_view line, E_Wrap_Style wrap_style,
                                          int line_break, const TBreakSet& breaks) {
    // WS_BOTTOM_WIDER returns the line uncut.
    if (wrap_style == WS_BOTTOM_WIDER)
        return {std::string(line)};
    const int limit = line_break;
    std::vector<std::string> out;
    for (std::string piece : SplitAtEscapes(line, wrap_style)) {
        // The cuts count characters: they work on code points.
        const std::u32string text = platform::Utf8ToUtf32(piece);
        TCountCutter cutter(text, breaks);
        switch (wrap_style) {
            case WS_SMART_EVEN: {
                const int length = static_cast<int>(text.size());
                if (length <= limit) {
                    out.push_back(std::move(piece));
                    break;
                }
                // Even lines: as many as needed, all of about the same length.
                const int target = length / (length / limit + 1);
                do
                    out.push_back(platform::Utf32ToUtf8(cutter.NextForward(target + 1, limit)));
                while (!cutter.Empty());
                break;
            }
            case WS_TOP_WIDER: {
                int maximum = limit;
                do {
                    // A cut may stop no earlier than three quarters of the limit: 30 characters
                    // for a limit of 40.
                    const std::u32string cut = cutter.NextBackward(limit * 3 / 4, maximum);
                    out.push_back(platform::Utf32ToUtf8(cut));
                    // Each following line is held to the previous line's length, but never below
                    // limit / 3: with limit 30, a cut of 25 allows 25 next, and a cut of 6 still
                    // allows 10.
                    maximum = std::max(static_cast<int>(cut.size()), limit / 3);
                } while (!cutter.Empty());
                break;
            }
            case WS_EOL_WORDWRAP:
                do
                    out.push_back(platform::Utf32ToUtf8(cutter.NextBackward(limit / 2, limit)));
                while (!cutter.Empty());
                break;
            default:
                // WS_NO_WORDWRAP keeps each piece whole; its breaks came from the escapes alone.
                out.push_back(std::move(piece));
                break;
        }
    }
    // Every source line keeps at least one line, so the lines map back onto it.
    if (out.empty())
        out.emplace_back();
    return out;
}

// The palette is held by reference and must outlive the map. given_style_ keeps the style as set,
// for Render to restore.
TSubtitleMap::TSubtitleMap(TDVDPalette& palette, const TTypeSettingEntry& style)
    : palette_(palette),
      given_style_(style),
      style_(style),
      tree_(std::make_unique<TSrtBloc>()),
      break_set_(DefaultBreakSet()) {}

TSubtitleMap::~TSubtitleMap() = default;

const TBreakSet& TSubtitleMap::DefaultBreakSet() {
    static const TBreakSet set = [] {
        TBreakSet s;
        // The default break characters are tab, space, comma, hyphen, full stop, colon and
        // semicolon.
        for (char c : std::string_view("\t ,-.:;"))
            s.set(static_cast<unsigned char>(c));
        return s;
    }();
    return set;
}

void TSubtitleMap::SetStyle(const TTypeSettingEntry& style) {
    given_style_ = style;
    style_ = style;
    dirty_ = true;
}

void TSubtitleMap::SetLines(std::vector<std::string> lines) {
    lines_cut_ = false;
    size_t characters = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        size_t byte = 0;
        // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), with a running total
        // across all lines, up to kMaxSubtitleCharacters.
        for (; byte < line.size() && characters < kMaxSubtitleCharacters; ++byte)
            characters += (static_cast<unsigned char>(line[byte]) & 0xC0) != 0x80;
        // Up to the next character's first byte.
        while (byte < line.size() && (static_cast<unsigned char>(line[byte]) & 0xC0) == 0x80)
            ++byte;
        // Cuts when a line was truncated, or when the cap is reached while lines remain; the lines
        // after this one are dropped. Reaching the cap exactly at the end of the last line cuts
        // nothing.
        if (byte < line.size() || (characters >= kMaxSubtitleCharacters && i + 1 < lines.size())) {
            line.resize(byte);
            lines.resize(i + 1);
            lines_cut_ = true;
            break;
        }
    }
    lines_ = std::move(lines);
    dirty_ = true;
}

void TSubtitleMap::Render() {
    // Without a change since the last Render, the existing picture stands.
    if (!dirty_)
        return;
    // Each subtitle starts from the style as given: an earlier subtitle's FONT
    // colours must not carry over.
    style_ = given_style_;
    text_colour_count_ = 1;
    wrap_cut_ = false;
    // The style's four colours enter the palette before any tag colours do.
    palette_.AddColor(style_.CBackground());
    palette_.AddColor(style_.COutline());
    palette_.AddColor(style_.CShadow());
    palette_.AddColor(style_.CText());
    PrepareText();
    Measure();
    ApplyFontColours();
    WordWrap();
    Draw();
    dirty_ = false;
}

void TSubtitleMap::PrepareText() {
    const E_Wrap_Style wrap = style_.WrapStyle();
    std::string joined;
    for (size_t i = 0; i < lines_.size(); ++i) {
        std::string line = lines_[i];
        switch (wrap) {
            case WS_SMART_EVEN:
            case WS_TOP_WIDER:
                ReplaceAll(line, "\\N", " ");
                ReplaceAll(line, "\\n", " ");
                break;
            case WS_EOL_WORDWRAP:
                ReplaceAll(line, "\\N", "<BR>");
                ReplaceAll(line, "\\n", " ");
                break;
            case WS_NO_WORDWRAP:
                ReplaceAll(line, "\\N", "<BR>");
                ReplaceAll(line, "\\n", "<BR>");
                break;
            default:
                break;
        }
        if (i > 0)
            joined += "<BR>";
        joined += line;
    }
    tree_->SetText(std::move(joined));
    ParseTree(*tree_);
    // {\an8} and the like move this subtitle, not the others of its style.
    if (auto align = FirstAlignment(*tree_))
        style_.SetAlign(*align);

    // A line length of 0 leaves the lines as the tags and escapes broke them.
    if (style_.LineBreak() == 0)
        return;
    std::vector<std::string> cut;
    for (const std::string& line : FlattenLines(*tree_)) {
        auto lines = CutFlattenedLine(line, wrap, style_.LineBreak(), break_set_);
        cut.insert(cut.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
    }
    // The cut lines replace the tree's line breaks.
    ReBreakLines(cut, *tree_);
}

void TSubtitleMap::ApplyFontColours() {
    TDVDPalette gathered;
    // The style's text colour is gathered first, and only when text is visible, so that it takes
    // index 0 ahead of the tag colours.
    if (HasVisibleText(*tree_))
        gathered.AddColor(style_.CText());
    CollectFontColours(gathered, *tree_);
    text_colour_count_ = gathered.Count();
    if (text_colour_count_ >= 1)
        style_.SetCText(gathered.GetColor(0));
    if (text_colour_count_ >= 2)
        style_.SetCShadow(gathered.GetColor(1));
    if (text_colour_count_ >= 3)
        style_.SetCOutline(gathered.GetColor(2));
    // Only the first three gathered colours go into the shared palette, one for each of the three
    // slots they can fill.
    for (int i = 0; i < std::min(text_colour_count_, 3); ++i)
        palette_.AddColor(gathered.GetColor(i));
}

}  // namespace arv
