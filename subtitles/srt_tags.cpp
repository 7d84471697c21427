// The markup tree of a text subtitle: text runs and the tags that style them.

#include "subtitles/srt_tags.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "subtitles/tag_regex.h"

namespace arv {

namespace {

// Only the ASCII letters a to z are changed, so other bytes, including those of UTF-8 sequences,
// pass through unchanged.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The sizes are compared first so that std::equal never reads past the end of b. Only ASCII case
// is folded.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return UpperAscii(x) == UpperAscii(y);
           });
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
    return out;
}

// A whole decimal number, optionally signed, as the stored sizes are written.
bool ReadInteger(std::string_view s, int64_t& value) {
    // A leading '+' is removed because std::from_chars does not accept it, while '-' is still
    // read. The whole string must be consumed: "12px" fails, "+" alone fails once emptied, and a
    // value outside int64_t fails with result_out_of_range.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Returns -1 for any character that is not a hexadecimal digit, which lets callers reject the
// whole value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = UpperAscii(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const TTagRegex& FontTagRegex() {
    // Group 1 is the tag name. The lazy ".*?" stops at the first '>', so only one tag is ever
    // covered.
    static const TTagRegex regex("<([a-zA-Z][a-zA-Z0-9]*).*?>");
    return regex;
}

const TTagRegex& FontAttributeRegex() {
    // Group 1 is the key and group 2 is the quoted value. A value containing anything but letters,
    // digits or '#' does not match at all.
    static const TTagRegex regex("([a-zA-Z][a-zA-Z0-9]*) *= *\"([a-zA-Z0-9#]*)\"");
    return regex;
}

// The length of the code at the start of an override block: from its
// backslash to the next backslash outside parentheses, as in \t(0,500,\fs30).
size_t SsaCodeLength(std::string_view block) {
    // The scan starts at 1 to step over the block's own leading backslash. Backslashes inside
    // parentheses belong to the code, so "\t(0,500,\fs30)\b1" gives the length up to "\b1". A ')'
    // seen at depth 0 is ignored.
    int depth = 0;
    for (size_t i = 1; i < block.size(); ++i) {
        if (block[i] == '(')
            ++depth;
        else if (block[i] == ')' && depth > 0)
            --depth;
        else if (block[i] == '\\' && depth == 0)
            return i;
    }
    // Without a further backslash, the code runs to the end of the block.
    return block.size();
}

void SetStyleBit(TFontDescription& font, uint8_t bit, bool on) {
    font.SetStyle(on ? (font.Style() | bit) : (font.Style() & ~bit));
}

}  // namespace

// ---- drawing context ----

platform::FontRequest ToFontRequest(const TFontDescription& font, bool antialiased) {
    platform::FontRequest request;
    request.family = font.Name();
    request.height = font.Height();
    request.bold = font.Style() & fsBold;
    request.italic = font.Style() & fsItalic;
    request.underline = font.Style() & fsUnderline;
    request.strike_out = font.Style() & fsStrikeOut;
    request.antialiased = antialiased;
    return request;
}

platform::Font& TDrawContext::CurrentFont() {
    // The font is looked up from the cache by a request built from the current description, so a
    // change to context.font takes effect on the next measure or draw.
    return fonts->Get(ToFontRequest(font));
}

platform::TextExtent TDrawContext::Extent(std::string_view text) {
    return CurrentFont().MeasureText(text, spacing);
}

std::vector<int> TDrawContext::Advances(std::string_view text) {
    return CurrentFont().CharacterAdvances(text, spacing);
}

void TDrawContext::DrawText(std::string_view text) {
    // Text is only queued together with the pen position and colour at this moment. Nothing
    // reaches the surface until FlushLine runs.
    if (!surface || surface->Empty())
        return;
    pending.push_back(
        {ToFontRequest(font), std::string(text), static_cast<uint8_t>(font.Color()), pen_x, pen_y});
}

void TDrawContext::FlushLine() {
    // Pending pieces are discarded even when there is no surface, so they cannot leak into the
    // next line.
    if (pending.empty() || !surface || surface->Empty()) {
        pending.clear();
        return;
    }
    std::vector<platform::TextPiece> pieces;
    pieces.reserve(pending.size());
    for (const PendingPiece& p : pending)
        pieces.push_back({&fonts->Get(p.font), p.text, p.value, spacing});
    platform::GrayBitmapView view{surface->Pixels().data(), surface->Width(), surface->Height(),
                                  surface->Stride()};
    // Only the first piece's position is passed, and the whole queued line is drawn from there.
    platform::DrawTextLine(view, pending.front().x, pending.front().y, pieces);
    pending.clear();
}

int32_t TDrawContext::ClampFontSize(int64_t points) const {
    // The upper bound is the frame height if set, else the surface height, else INT32_MAX. For
    // example, with frame_height 0 and a surface 480 high, 600 points gives 480 and 0 gives 1. The
    // max with 1 keeps clamp's low bound from exceeding its high bound.
    int64_t bound = frame_height > 0               ? frame_height
                    : surface && !surface->Empty() ? surface->Height()
                                                   : std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::clamp<int64_t>(points, 1, std::max<int64_t>(1, bound)));
}

// ---- node list ----

void TStrBlocList::Add(std::unique_ptr<TSrtBloc> node) {
    items_.push_back(std::move(node));
}

std::unique_ptr<TSrtBloc> TStrBlocList::Extract(const TSrtBloc* node) {
    // The node is found by address. The caller receives ownership, and a node that is absent
    // yields null with the list unchanged.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [node](const auto& item) { return item.get() == node; });
    if (it == items_.end())
        return nullptr;
    std::unique_ptr<TSrtBloc> out = std::move(*it);
    items_.erase(it);
    return out;
}

std::unique_ptr<TSrtBloc> TStrBlocList::Replace(const TSrtBloc* old,
                                                std::unique_ptr<TSrtBloc> node) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [old](const auto& item) { return item.get() == old; });
    if (it == items_.end())
        return nullptr;
    // After the swap, `node` holds the old element, which is handed back to the caller. When `old`
    // is absent, the new node is released as the parameter goes out of scope.
    std::swap(*it, node);
    return node;
}

// An index that is negative or past the end does nothing. Otherwise every item from index onward
// is erased.
void TStrBlocList::EraseFrom(int index) {
    if (index >= 0 && static_cast<size_t>(index) < items_.size())
        items_.erase(items_.begin() + index, items_.end());
}

void TStrBlocList::Clear() {
    items_.clear();
}

// ---- plain node ----

int TSrtBloc::LineCount() const {
    // A node without children gives 0 here.
    int count = 0;
    for (const auto& child : children_)
        count += child->LineCount();
    return count;
}

void TSrtBloc::MeasureOwnText(TDrawContext& context) {
    // An empty node still takes the height of a space, so a line made only of such nodes keeps a
    // line's height while adding no width.
    if (!text_.empty()) {
        const platform::TextExtent extent = context.Extent(text_);
        width_ = extent.cx;
        height_ = extent.cy;
    } else {
        width_ = 0;
        height_ = context.Extent(" ").cy;
    }
}

void TSrtBloc::Measure(TDrawContext& context) {
    // The font is saved and restored so that this node's styling reaches its descendants but not
    // its later siblings.
    const TFontDescription saved = context.font;
    ApplyFont(context);
    MeasureOwnText(context);
    for (const auto& child : children_)
        child->Measure(context);
    context.font = saved;
}

void TSrtBloc::Draw(TDrawContext& context) {
    const TFontDescription saved = context.font;
    // draw_depth counts nested Draw calls, and the line is flushed only when the outermost call
    // returns. Because of this, a whole tree is drawn as one queued line unless a line break
    // flushes it earlier.
    ++context.draw_depth;
    ApplyFont(context);
    if (!text_.empty()) {
        context.DrawText(text_);
        // This uses width_ from the last Measure, so Measure must run before Draw.
        context.pen_x += width_;
    }
    for (const auto& child : children_)
        child->Draw(context);
    context.font = saved;
    if (--context.draw_depth == 0)
        context.FlushLine();
}

// ---- tags ----

std::unique_ptr<TSrtTag> TSrtTag::MatchAt(std::string_view text, size_t pos) const {
    // The prototype is cloned, so matching never changes the registered one. closing_ is set
    // before MatchName because the name matchers read Closing().
    if (pos >= text.size() || text[pos] != OpeningBracket())
        return nullptr;
    size_t name = pos + 1;
    bool closing = false;
    if (name < text.size() && text[name] == '/') {
        closing = true;
        ++name;
    }
    if (name >= text.size())
        return nullptr;  // no room for a name
    std::unique_ptr<TSrtTag> node = Clone();
    node->closing_ = closing;
    if (!node->MatchName(text, name))
        return nullptr;
    return node;
}

bool TSrtSimpleTag::MatchName(std::string_view text, size_t pos) {
    // There must be a character after the name for the '>' check. The length covers brackets,
    // slash and name: "<i>" gives 1+1+1=3 and "</i>" gives 2+1+1=4.
    if (pos + name_.size() >= text.size())
        return false;
    if (!EqualsNoCase(text.substr(pos, name_.size()), name_) || text[pos + name_.size()] != '>')
        return false;
    SetTagLength((Closing() ? 2 : 1) + name_.size() + 1);
    return true;
}

void TSrtBRTag::ApplyFont(TDrawContext& context) const {
    // A negative line_index skips line handling. Otherwise the current line is flushed and the pen
    // moves to the next line's start. Past the last line record, the pen is left where it was.
    if (context.line_index < 0)
        return;
    context.FlushLine();
    ++context.line_index;
    if (static_cast<size_t>(context.line_index) < context.lines.size()) {
        context.pen_x = context.lines[context.line_index].x;
        context.pen_y = context.lines[context.line_index].y;
    }
}

bool TSrtFontTag::MatchName(std::string_view text, size_t pos) {
    if (Closing()) {
        // "</font>" is always 7 characters.
        if (pos + 5 > text.size() || !EqualsNoCase(text.substr(pos, 5), "font>"))
            return false;
        SetTagLength(7);
        return true;
    }
    // An opening tag has no slash, so pos-1 is the '<'. The tag runs to the first '>' or, failing
    // that, to the end of the text.
    const size_t open = pos - 1;
    const size_t close = text.find('>', open);
    const std::string_view tag = text.substr(
        open, close == std::string_view::npos ? std::string_view::npos : close - open + 1);
    auto name = FontTagRegex().Search(tag, 0, true);
    // The whole name must be FONT, so "<fontx>" is rejected even though it starts with "font".
    if (!name || UpperCase(name->Group(tag, 1)) != "FONT")
        return false;
    // The attributes: from after "<font" to before the final ">".
    std::string_view attributes = tag.size() > 6 ? tag.substr(5, tag.size() - 6) : "";
    while (!attributes.empty()) {
        auto attribute = FontAttributeRegex().Search(attributes);
        if (!attribute)
            break;
        const std::string key = UpperCase(attribute->Group(attributes, 1));
        const std::string_view value = attribute->Group(attributes, 2);
        if (key == "SIZE") {
            // A size that does not read leaves the one before it in this tag.
            int64_t size = 0;
            if (ReadInteger(value, size)) {
                has_size_ = true;
                size_ = static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX));
            }
        } else if (key == "FACE") {
            has_face_ = true;
            face_ = value;
        } else if (key == "COLOR") {
            has_colour_ = true;
            uint32_t colour = 0;
            // The first character, normally '#', is skipped. Any non-hex digit makes the whole tag
            // fail, so it stays text. "#FF8000" gives 0xFF8000, and "#80FF8000" also ends as
            // 0xFF8000 after the mask.
            for (char c : value.substr(std::min<size_t>(1, value.size()))) {
                const int digit = HexDigit(c);
                if (digit < 0)
                    return false;
                colour = (colour << 4) | static_cast<uint32_t>(digit);
            }
            // #AARRGGBB and longer forms keep the low 24 bits: the colour.
            colour_ = colour & 0x00FFFFFFu;
        }
        // Parsing resumes after the matched attribute. An attribute of an unknown key is passed
        // over.
        attributes.remove_prefix(std::min(attributes.size(), attribute->End() + 1));
    }
    SetTagLength(tag.size());
    return true;
}

void TSrtFontTag::ApplyFont(TDrawContext& context) const {
    if (has_size_)
        context.font.SetSize(context.ClampFontSize(size_));
    if (has_face_)
        context.font.SetName(face_);
    // The colour is applied only through the callback, whose result becomes the font colour.
    // Without a callback, colour_ has no effect.
    if (has_colour_ && context.colour_callback)
        context.font.SetColor(context.colour_callback(colour_));
}

bool TSsaTag::AcceptAlignment(std::string_view code) {
    // "\an7" is read as numpad and "\a5" as the other form. Only the first valid alignment in a
    // tag is kept, though later ones still count as read.
    const bool numpad = code.size() > 2 && code[2] == 'n';
    int64_t value = 0;
    if (!ReadInteger(code.substr(numpad ? 3 : 2), value))
        return false;
    const auto align = SsaAlignment(value, numpad);
    if (!align)
        return false;
    if (!alignment_)
        alignment_ = align;
    return true;
}

bool TSsaTag::AcceptCode(std::string_view code) {
    // Blanks between codes separate them.
    while (!code.empty() && (code.back() == ' ' || code.back() == '\t'))
        code.remove_suffix(1);
    if (code.size() >= 3 && code[1] == 'a')
        return AcceptAlignment(code);
    // Any digit other than 1 turns the style off, so "\b0" and "\b7" both clear bold.
    if (code.size() == 3) {
        if (code[2] < '0' || code[2] > '9')
            return false;
        const bool on = code[2] == '1';
        switch (code[1]) {
            case 'b':
                bold_ = {true, on};
                return true;
            case 'i':
                italic_ = {true, on};
                return true;
            case 'u':
                underline_ = {true, on};
                return true;
            case 's':
                strike_out_ = {true, on};
                return true;
            default:
                return false;
        }
    }
    if (code.size() < 4)
        return false;
    if (code.substr(1, 2) == "fn") {
        has_face_ = true;
        // "\fnArial" sets the face to "Arial".
        face_ = code.substr(3);
        return true;
    }
    if (code.substr(1, 2) == "fs") {
        int64_t size = 0;
        // An unreadable size still counts as a read code, but it clears has_size_, undoing an
        // earlier \fs in the same block.
        has_size_ = ReadInteger(code.substr(3), size);
        if (has_size_)
            size_ = static_cast<int32_t>(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX));
        return true;
    }
    return false;
}

bool TSsaTag::MatchName(std::string_view text, size_t pos) {
    // pos follows "{" or "{/", so open is the '{'.
    const size_t open = pos - (Closing() ? 2 : 1);
    const size_t close = text.find('}', pos);
    const bool closed = close != std::string_view::npos;
    std::string_view block = text.substr(pos, closed ? close - pos : std::string_view::npos);
    // Braces around anything but codes are text.
    if (block.empty() || block.front() != '\\')
        return false;
    // In a closed block, codes that do not read are skipped: "{\b1\xyz}" still sets bold.
    while (!block.empty()) {
        const size_t length = SsaCodeLength(block);
        if (!AcceptCode(block.substr(0, length)) && !closed)
            return false;  // an unclosed brace is text unless every code reads
        block.remove_prefix(length);
    }
    // The length includes both braces. An unclosed block runs to the end of the text.
    SetTagLength(closed ? close - open + 1 : text.size() - open);
    return true;
}

void TSsaTag::ApplyFont(TDrawContext& context) const {
    const std::pair<Switch, uint8_t> switches[] = {{bold_, fsBold},
                                                   {italic_, fsItalic},
                                                   {underline_, fsUnderline},
                                                   {strike_out_, fsStrikeOut}};
    // Only switches that a code set are applied, each setting or clearing its style bit.
    for (const auto& [s, bit] : switches)
        if (s.has)
            SetStyleBit(context.font, bit, s.on);
    if (has_face_)
        context.font.SetName(face_);
    if (has_size_)
        context.font.SetSize(context.ClampFontSize(size_));
}

// ---- factory ----

void TSrtTagFactory::Register(std::unique_ptr<TSrtTag> prototype) {
    prototypes_.push_back(std::move(prototype));
}

std::unique_ptr<TSrtTag> TSrtTagFactory::FindTag(std::string_view text, size_t pos) const {
    // Prototypes are tried in registration order, and the first match wins.
    for (const auto& prototype : prototypes_)
        if (auto node = prototype->MatchAt(text, pos))
            return node;
    return nullptr;
}

const TSrtTagFactory& SrtTagFactory() {
    // Built once on first call. BR is registered first, and the FONT tag is tried before SSA
    // blocks.
    static const TSrtTagFactory factory = [] {
        TSrtTagFactory f;
        f.Register(std::make_unique<TSrtBRTag>());
        f.Register(std::make_unique<TSrtITag>());
        f.Register(std::make_unique<TSrtBTag>());
        f.Register(std::make_unique<TSrtUTag>());
        f.Register(std::make_unique<TSrtSTag>());
        f.Register(std::make_unique<TSrtFontTag>());
        f.Register(std::make_unique<TSsaTag>());
        return f;
    }();
    return factory;
}

}  // namespace arv
