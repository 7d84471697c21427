// Reading SubStation Alpha (.ssa, .ass) files: header, styles and events.

#include "subtitles/ssa_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/format.h"
#include "platform/codepage.h"
#include "subtitles/line_reader.h"
#include "subtitles/subtitle_text.h"
#include "subtitles/subtitle_time.h"

namespace arv {

namespace {

// Non-finite input gives 0, and clamping to ±9e18 keeps the cast to int64_t in range. nearbyint
// rounds in the current rounding mode, so under the default mode 2.5 gives 2 and 3.5 gives 4.
int64_t RoundEven(double v) {
    if (!std::isfinite(v))
        return 0;
    return static_cast<int64_t>(std::nearbyint(std::clamp(v, -9.0e18, 9.0e18)));
}

// An event line whose key (the text before its first ":") is "Dialogue".
bool IsDialogueLine(std::string_view line) {
    // With no ":" the whole line is the key. "Comment: 0,..." gives "Comment" and is refused,
    // while " dialogue :x" trims to "dialogue" and matches, since case is ignored.
    return SameAsciiIgnoringCase(Trim(line.substr(0, line.find(':'))), "Dialogue");
}

}  // namespace

// ---- TSSASection ----

void TSSASection::Clear() {
    // Clearing format_read_ makes the next AddLine look for a "Format:" line again.
    columns_.clear();
    values_.clear();
    format_read_ = false;
}

// The "Format:" prefix is compared case-sensitively. Column 0 is named "Format" and holds each
// row's key, so "Format: Name, Fontname" gives {"Format", "Name", "Fontname"} and returns 3. A
// bare "Format:" gives two columns, the second named "".
int TSSASection::SetFormat(std::string_view line) {
    constexpr std::string_view kFormat = "Format:";
    if (line.substr(0, kFormat.size()) != kFormat)
        return 0;
    columns_ = {"Format"};
    std::string_view rest = line.substr(kFormat.size());
    while (true) {
        size_t comma = rest.find(',');
        columns_.emplace_back(Trim(rest.substr(0, comma)));
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    // One empty value list per column, so rows read before a new format line are dropped.
    values_.assign(columns_.size(), {});
    return static_cast<int>(columns_.size());
}

// Each row first stores its key in column 0, whatever follows.
bool TSSASection::AddRow(std::string_view line) {
    if (columns_.empty())
        return false;
    size_t colon = line.find(':');
    values_[0].emplace_back(Trim(line.substr(0, colon)));
    if (colon == std::string_view::npos)
        return columns_.size() == 1;
    std::string_view rest = line.substr(colon + 1);
    size_t col = 1;
    // Example with columns {Format, Layer, Text} and the line "Dialogue: 0, a, b": Layer gets "0"
    // and Text gets "a, b", so commas inside the last column survive. col ends at 3 and the row is
    // complete.
    for (; col < columns_.size(); ++col) {
        if (col + 1 == columns_.size()) {
            values_[col].emplace_back(Trim(rest));  // the last column takes the rest
            ++col;
            break;
        }
        size_t comma = rest.find(',');
        values_[col].emplace_back(Trim(rest.substr(0, comma)));
        // The line ran out of commas. col steps past the column just filled, so that only the
        // columns after it are padded, and the row counts as incomplete.
        if (comma == std::string_view::npos) {
            ++col;
            break;
        }
        rest = rest.substr(comma + 1);
    }
    bool complete = col >= columns_.size();
    // Columns the row did not reach stay empty, so rows stay aligned.
    for (; col < columns_.size(); ++col)
        values_[col].emplace_back();
    return complete;
}

// Until a format is accepted, every line is offered to SetFormat. A refused line returns false,
// and ReadScript counts that as an error.
bool TSSASection::AddLine(std::string_view line) {
    if (format_read_)
        return AddRow(line);
    format_read_ = SetFormat(line) > 0;
    return format_read_;
}

// The first column whose name matches, ignoring ASCII case, is used. A missing column or a row
// outside the table gives nullptr, and every getter turns that into its zero value.
const std::string* TSSASection::Cell(std::string_view column, int row) const {
    for (size_t c = 0; c < columns_.size(); ++c)
        if (SameAsciiIgnoringCase(columns_[c], column)) {
            if (row < 0 || static_cast<size_t>(row) >= values_[c].size())
                return nullptr;
            return &values_[c][static_cast<size_t>(row)];
        }
    return nullptr;
}

std::string TSSASection::GetText(std::string_view column, int row) const {
    const std::string* cell = Cell(column, row);
    return cell ? *cell : std::string();
}

// Only the first "&H" or "&h" becomes "$". A sign may come first and "$" then means hexadecimal,
// so "&H00FF8000" reads 0x00FF8000 and "-&H10" reads -16. Any byte left unparsed, such as "1&H2",
// gives 0.
int64_t TSSASection::GetInt(std::string_view column, int row) const {
    const std::string* cell = Cell(column, row);
    if (!cell)
        return 0;
    std::string s = *cell;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '&' && (s[i + 1] == 'H' || s[i + 1] == 'h')) {
            s.replace(i, 2, "$");
            break;
        }
    std::string_view v = s;
    bool negative = !v.empty() && v[0] == '-';
    if (negative || (!v.empty() && v[0] == '+'))
        v.remove_prefix(1);
    int base = 10;
    if (!v.empty() && v[0] == '$') {
        base = 16;
        v.remove_prefix(1);
    }
    uint64_t u = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), u, base);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size())
        return 0;
    // A decimal value above INT64_MAX gives 0. A hexadecimal value of up to 64 bits is cast
    // instead, so values with the top bit set come out negative.
    if (base == 10 && u > static_cast<uint64_t>(INT64_MAX))
        return 0;
    int64_t r = static_cast<int64_t>(u);  // hexadecimal may fill all 64 bits
    return negative ? -r : r;
}

// The whole cell must parse as a number. A leading "+" or any trailing text makes the result 0.
double TSSASection::GetFloat(std::string_view column, int row) const {
    const std::string* cell = Cell(column, row);
    if (!cell || cell->empty())
        return 0;
    double v = 0;
    auto [end, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), v);
    if (ec != std::errc() || end != cell->data() + cell->size())
        return 0;
    return v;
}

// The bytes go to MakeSttColor from the lowest up. &H80FF0010 passes 0x10, 0x00, 0xFF, 0x80. A
// negative number keeps its two's-complement low bytes.
TSttColor TSSASection::GetColour(std::string_view column, int row) const {
    auto v = static_cast<uint64_t>(GetInt(column, row));
    return MakeSttColor(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24));
}

int64_t TSSASection::GetTime(std::string_view column, int row) const {
    const std::string* cell = Cell(column, row);
    return cell ? ReadSsaTime(*cell) : 0;
}

// ---- TSSaSubtitleFile ----

void TSSaSubtitleFile::ResetScript() {
    // A wrap style of -1 stands for "no WrapStyle line" and becomes WS_SMART_EVEN in ReadStyles.
    // PlayDepth and Timer start at 100.
    ZeroFrameCounts();
    style_table_.Clear();
    events_.Clear();
    styles_.Clear();
    style_streams_.clear();
    play_res_x_ = play_res_y_ = 0;
    wrap_style_ = -1;
    numpad_alignment_ = false;
    title_.clear();
    original_script_.clear();
    script_type_.clear();
    collisions_normal_ = true;
    play_depth_ = timer_ = 100;
}

// The reset comes first, so a second load starts from empty tables and counts.
bool TSSaSubtitleFile::Load() {
    ResetScript();
    if (!CheckFilesPresent())
        return false;

    auto text = ReadFirstFile("SSA/ASS file loading error: [%s]");
    if (!text)
        return false;
    unicode_ = text->IsUnicode();
    bytes_are_utf8_ = text->BytesAreUtf8;
    const auto& lines = text->Lines;
    const std::string name = GetFileName().string();
    // Text of fewer than six lines is reported as empty, without being parsed.
    if (lines.size() < 6) {
        LogFmt(EVT_WARNING, "subtitle file \"%s\" is empty.", {name});
        return false;
    }
    if (!ReadScript(lines)) {
        LogFmt(EVT_WARNING, "SSA header in subtitle file \"%s\" not found.", {name});
        return false;
    }
    // Both tables need a format line and at least one dialogue row. Failing here logs nothing.
    if (!style_table_.FormatRead() || !events_.FormatRead() || events_.RowCount() == 0)
        return false;

    ReadStyles();
    // With a frame list, frames are built for every stream, discarded ones included. Without one,
    // only each stream's frame count is kept, and rows whose style has no stream add to
    // error_count_.
    if (FrameList()) {
        AddEventFrames(*FrameList(), false);
    } else {
        for (int row = 0; row < events_.RowCount(); ++row) {
            int stream = EventStream(row);
            if (stream < 0)
                ++error_count_;  // its style has no stream
            else
                CountFrame(stream);
        }
    }
    ReportLinesLeftOut();
    return true;
}

// Streams are handed out by row order: rows below kMaxSubtitleStreams map to themselves. A later
// row that SameLook finds equal to, say, row 3 shares stream 3. A row matching none keeps -1.
void TSSaSubtitleFile::AssignStyleStreams() {
    style_streams_.assign(static_cast<size_t>(styles_.Count()), -1);
    for (int row = 0; row < styles_.Count(); ++row) {
        if (row < kMaxSubtitleStreams) {
            style_streams_[static_cast<size_t>(row)] = row;
            continue;
        }
        // A DVD title has no more subpicture streams; a style drawn exactly
        // like one that has a stream shares it.
        const TTypeSettingEntry& style = styles_.GetItem(row);
        for (int k = 0; k < kMaxSubtitleStreams; ++k)
            if (style.SameLook(styles_.GetItem(k))) {
                style_streams_[static_cast<size_t>(row)] = k;
                break;
            }
    }
}

// Event rows without a stream are counted, and their style names are kept once each in first-seen
// order. With 23 such names, 20 are listed and then " and 3 more".
void TSSaSubtitleFile::ReportLinesLeftOut() {
    constexpr size_t kNamesShown = 20;
    int lines = 0;
    std::vector<std::string> names;
    for (int row = 0; row < events_.RowCount(); ++row) {
        if (EventStream(row) >= 0)
            continue;
        ++lines;
        std::string name = NameCell(events_, "Style", row);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    if (lines == 0)
        return;
    std::string listed;
    for (size_t i = 0; i < std::min(names.size(), kNamesShown); ++i)
        listed += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > kNamesShown)
        listed += arv::Format(" and %d more", {static_cast<int64_t>(names.size() - kNamesShown)});
    LogFmt(EVT_WARNING,
           "Subtitle file \"%s\": a DVD title holds %d subtitle streams; lines left out: %d, in "
           "styles %s",
           {GetFileName().string(), static_cast<int64_t>(kMaxSubtitleStreams),
            static_cast<int64_t>(lines), listed});
}

// The UTF-8 flags are set after the reset and before reading, so NameCell keeps the names as they
// are. Events are not required here: success means at least one style row was read.
bool TSSaSubtitleFile::ReadTrackHeader(std::string_view header) {
    ResetScript();
    // A track inside a video carries its script in UTF-8.
    unicode_ = true;
    bytes_are_utf8_ = true;
    const TTextLines text =
        SplitTextLines({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
    if (!ReadScript(text.Lines) || !style_table_.FormatRead())
        return false;
    ReadStyles();
    return styles_.Count() > 0;
}

// The first line must be "[Script Info]", trimmed and with case ignored. Lines of one character or
// less, ";" comments and "!:" lines are skipped everywhere.
bool TSSaSubtitleFile::ReadScript(const std::vector<std::string>& lines) {
    if (lines.empty() || !SameAsciiIgnoringCase(Trim(lines[0]), "[Script Info]"))
        return false;
    enum class Section { Info, Styles, Events, Other } section = Section::Info;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (line.size() <= 1 || line[0] == ';' || line.substr(0, 2) == "!:")
            continue;
        // A line that starts with "[" or ends with "]" but names no known section is not skipped:
        // it falls through to the current section's handler.
        if (line.front() == '[' || line.back() == ']') {
            if (SameAsciiIgnoringCase(line, "[Script Info]")) {
                section = Section::Info;
                continue;
            }
            if (SameAsciiIgnoringCase(line, "[V4 Styles]")) {
                section = Section::Styles;
                continue;
            }
            // Advanced SubStation (ASS) scripts: numpad alignments, an
            // outline colour of its own name.
            if (SameAsciiIgnoringCase(line, "[V4+ Styles]") ||
                SameAsciiIgnoringCase(line, "[V4 Styles+]")) {
                section = Section::Styles;
                numpad_alignment_ = true;
                continue;
            }
            if (SameAsciiIgnoringCase(line, "[Events]")) {
                section = Section::Events;
                continue;
            }
            if (SameAsciiIgnoringCase(line, "[Fonts]") ||
                SameAsciiIgnoringCase(line, "[Graphics]")) {
                section = Section::Other;
                continue;
            }
        }
        switch (section) {
            case Section::Info:
                ReadScriptInfo(line);
                break;
            case Section::Styles:
                // Each style line the table refuses counts as an error. This includes any line
                // before the style format line.
                if (!style_table_.AddLine(line))
                    ++error_count_;
                break;
            case Section::Events:
                // Only dialogue is shown: comments, pictures, sounds and
                // commands are no subtitles.
                if (events_.FormatRead() && !IsDialogueLine(line))
                    break;
                if (!events_.AddLine(line))
                    ++error_count_;
                break;
            case Section::Other:
                break;
        }
    }
    return true;
}

// Keys are matched case-sensitively at the start of the line, and only the first matching key is
// read. A number that cannot be read or is above INT32_MAX becomes 0.
void TSSaSubtitleFile::ReadScriptInfo(std::string_view line) {
    auto value = [&](std::string_view key) -> std::optional<std::string> {
        if (line.substr(0, key.size()) != key)
            return std::nullopt;
        return Trim(line.substr(key.size()));
    };
    auto number = [](std::string_view v) {
        auto n = ReadDecimal(v);
        return static_cast<int32_t>(n && *n <= INT32_MAX ? *n : 0);
    };
    if (auto v = value("PlayResX:"))
        play_res_x_ = number(*v);
    else if (auto v = value("PlayResY:"))
        play_res_y_ = number(*v);
    else if (auto v = value("WrapStyle:"))
        wrap_style_ = number(*v);
    else if (auto v = value("Title:"))
        title_ = *v;
    else if (auto v = value("Original Script:"))
        original_script_ = *v;
    else if (auto v = value("ScriptType:"))
        script_type_ = *v;
    else if (value("Collisions:"))
        collisions_normal_ = line.find("Normal") != std::string_view::npos;
    else if (auto v = value("PlayDepth:"))
        play_depth_ = number(*v);
    else if (auto v = value("Timer:"))
        timer_ = number(*v);
}

void TSSaSubtitleFile::ReadStyles() {
    const TSSASection& t = style_table_;
    // Pixel sizes are kept within the frame they refer to.
    const int64_t frame_height = play_res_y_ > 0 ? std::min(play_res_y_, 0xFFFF) : 576;
    auto pixels = [&](double v) { return std::clamp<int64_t>(RoundEven(v), 0, frame_height); };
    for (int row = 0; row < t.RowCount(); ++row) {
        TTypeSettingEntry& e = styles_.Add();
        e.SetName(NameCell(t, "Name", row));
        // Only the first kMaxSubtitleStreams rows name the style of their own stream.
        if (row < kMaxSubtitleStreams)
            SetStreamStyle(row, e.Name());
        e.SetRenderResX(static_cast<uint16_t>(std::clamp(play_res_x_, 0, 0xFFFF)));
        e.SetRenderResY(static_cast<uint16_t>(std::clamp(play_res_y_, 0, 0xFFFF)));
        e.Font().SetName(NameCell(t, "Fontname", row));
        // The height is stored negated. With PlayResY 720, Fontsize 20.5 rounds to 20 and gives
        // -20, Fontsize 0 gives -1, and Fontsize 1000 gives -720.
        e.Font().SetHeight(static_cast<int32_t>(
            -std::clamp<int64_t>(RoundEven(t.GetFloat("Fontsize", row)), 1, frame_height)));
        e.SetCText(t.GetColour("PrimaryColour", row));
        TSttColor shadow = t.GetColour("BackColour", row);
        // When SttTransparency reports 0 for the shadow colour, bit 31 is set.
        if (SttTransparency(shadow) == 0)
            shadow |= 0x80000000u;
        e.SetCShadow(shadow);
        TSttColor outline = t.GetColour("TertiaryColour", row);
        // A value of 0, which is also what a missing column reads, moves on to the next column
        // name. An outline of exactly 0 therefore falls through to OutlineColor and then
        // OutlineColour.
        if (outline == 0)
            outline = t.GetColour("OutlineColor", row);
        if (outline == 0)
            outline = t.GetColour("OutlineColour", row);
        e.SetCOutline(outline);
        // The background always gets 0xFF in its top byte.
        e.SetCBackground(t.GetColour("SecondaryColour", row) | 0xFF000000u);
        uint8_t style = 0;
        if (t.GetBool("Bold", row))
            style |= fsBold;
        if (t.GetBool("Italic", row))
            style |= fsItalic;
        if (t.GetBool("Underline", row))
            style |= fsUnderline;
        if (t.GetBool("Strikeout", row))
            style |= fsStrikeOut;
        e.Font().SetStyle(style);
        auto scale = [&](std::string_view col) {
            auto v = static_cast<uint16_t>(t.GetInt(col, row));
            // A missing or unreadable scale reads 0 and becomes 100.
            return v == 0 ? uint16_t{100} : v;
        };
        e.SetScaleX(scale("ScaleX"));
        e.SetScaleY(scale("ScaleY"));
        e.SetSpacing(static_cast<uint8_t>(t.GetInt("Spacing", row)));
        e.SetAngle(static_cast<int32_t>(RoundEven(t.GetFloat("Angle", row))));
        // Border styles 0 and 1 take outline and shadow in pixels, held to 0..frame height. Style
        // 3 is an opaque box with neither. Any other value leaves the entry's own settings.
        switch (t.GetInt("BorderStyle", row)) {
            case 0:
            case 1:
                e.SetOpaqueBox(false);
                e.SetOutlineSize(static_cast<uint16_t>(pixels(t.GetFloat("Outline", row))));
                e.SetShadowOffset(static_cast<uint16_t>(pixels(t.GetFloat("Shadow", row))));
                break;
            case 3:
                e.SetOpaqueBox(true);
                e.SetOutlineSize(0);
                e.SetShadowOffset(0);
                break;
            default:
                break;
        }
        if (auto align = SsaAlignment(t.GetInt("Alignment", row), numpad_alignment_))
            e.SetAlign(*align);
        // Margins and spacing are cast to 16 and 8 bits, keeping only the low bits of the value
        // read.
        e.SetLeftMargin(static_cast<uint16_t>(t.GetInt("MarginL", row)));
        e.SetRightMargin(static_cast<uint16_t>(t.GetInt("MarginR", row)));
        e.SetVertMargin(static_cast<uint16_t>(t.GetInt("MarginV", row)));
        // The ANSI (0) and default (1) sets name no page of their own: the
        // style keeps the default page, under which UTF-8 files read as UTF-8.
        if (const int64_t charset = t.GetInt("Encoding", row); charset > 1)
            if (auto cp = platform::CodePageFromCharset(charset))
                e.SetCodePage(*cp);
        // WrapStyle 0, 1 and 2 have their own modes. No WrapStyle line (-1), 3 or any other value
        // gives WS_SMART_EVEN.
        switch (wrap_style_) {
            case 0:
                e.SetWrapStyle(WS_TOP_WIDER);
                break;
            case 1:
                e.SetWrapStyle(WS_EOL_WORDWRAP);
                break;
            case 2:
                e.SetWrapStyle(WS_NO_WORDWRAP);
                break;
            default:
                e.SetWrapStyle(WS_SMART_EVEN);
                break;
        }
    }
    // This must follow the loop, because rows past the stream limit are compared with the first
    // rows.
    AssignStyleStreams();
}

std::string TSSaSubtitleFile::NameCell(const TSSASection& table, std::string_view column,
                                       int row) const {
    std::string text = table.GetText(column, row);
    // Text from a Unicode or UTF-8 file is returned as read. Otherwise it is decoded from the ANSI
    // code page.
    return unicode_ || bytes_are_utf8_ ? text : Decode8BitText(text, platform::CP_ACP);
}

int TSSaSubtitleFile::EventStream(int row) {
    // The style is found by address among the list's items. A style returned by GetStyle that is
    // not one of those items gives -1.
    const TTypeSettingEntry& style = styles_.GetStyle(NameCell(events_, "Style", row));
    for (size_t i = 0; i < style_streams_.size(); ++i)
        if (&styles_.GetItem(static_cast<int>(i)) == &style)
            return style_streams_[i];
    return -1;
}

void TSSaSubtitleFile::AddEventFrames(TSubtitleFrameList& frames, bool skip_discarded) {
    for (int row = 0; row < events_.RowCount(); ++row) {
        int stream = EventStream(row);
        if (stream < 0 || (skip_discarded && GetStreamDiscard(stream)))
            continue;
        auto frame = std::make_unique<TTextSubtitleFrame>(this);
        const std::string& stored = GetStreamStyle(stream);
        // A name stored for the stream wins over the event's own style name. This keeps frames
        // that share a stream under one style.
        frame->StyleName = stored.empty() ? NameCell(events_, "Style", row) : stored;
        frame->SourceStream = static_cast<uint8_t>(stream);
        // Text of a file with a byte-order mark is already Unicode; 8-bit text
        // is decoded with its style's code page.
        frame->TextIsWide = unicode_;
        frame->BytesAreUtf8 = bytes_are_utf8_;
        std::string text = events_.GetText("Text", row);
        frame->Lines =
            SplitTextLines({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).Lines;
        frame->Start = events_.GetTime("Start", row);
        // Duration is End minus Start, both read by ReadSsaTime. A missing End cell reads 0.
        frame->Duration = events_.GetTime("End", row) - frame->Start;
        frames.AddFrame(std::move(frame));
    }
}

bool TSSaSubtitleFile::FillFrames(TSubtitleFrameList* frameList) {
    if (!HasFrames() || !frameList)
        return false;
    // The list is stored before frames are added, so it stays attached to this file.
    frame_list_ = frameList;
    AddEventFrames(*frameList, true);
    return true;
}

}  // namespace arv
