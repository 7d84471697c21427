// Text subtitle frames: their lines decoded from the style's code page and drawn into units.

#include "platform/codepage.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_map8.h"
#include "subtitles/subtitle_text.h"
#include "subtitles/subtitle_time.h"
#include "subtitles/text_unit.h"

namespace arv {

void TTextSubtitleFrame::DecodeText(const TTypeSettingEntry& style) {
    // Lines are decoded only once. Later calls, even with another style's code page, leave them as
    // they are.
    if (TextIsWide)
        return;
    uint32_t code_page = style.CodePage();
    // Lines marked as not UTF-8 are read in the system's ANSI page when the style asks for UTF-8.
    if (code_page == platform::CP_UTF8 && !BytesAreUtf8)
        code_page = platform::GetACP();
    for (auto& line : Lines)
        line = Decode8BitText(line, code_page);
    TextIsWide = true;
}

int TTextSubtitleFrame::BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) {
    const TTextUnitPart part{this, &style};
    // A single frame makes a unit of one part.
    return BuildTextUnit({&part, 1}, Start, Duration, OutputStream, packet);
}

// The palette is chosen in this order: the frame's own, then its file's, then the caller's
// fallback.
TDVDPalette& TTextSubtitleFrame::DrawingPalette(TDVDPalette& fallback) const {
    if (Palette)
        return *Palette;
    if (File() && File()->Palette())
        return *File()->Palette();
    return fallback;
}

std::unique_ptr<TSubtitleMap8> TTextSubtitleFrame::Render(const TTypeSettingEntry& style,
                                                          TDVDPalette& palette) {
    // Lines are decoded before SetLines, since the map takes UTF-8.
    DecodeText(style);
    // Each call draws with a new map, so no fonts or surfaces are shared between calls.
    auto map = std::make_unique<TSubtitleMap8>(palette, style);
    map->SetLines(Lines);
    map->Render();
    if (File())
        File()->ReportMissingCharacters(map->MissingCharacters());
    // The cut warning is logged at most once per frame, however many times the frame is rendered.
    if (map->TextCut() && !cut_reported_) {
        cut_reported_ = true;
        const std::string where = File() ? " of \"" + File()->GetFileName().string() + "\"" : "";
        Log(EVT_WARNING,
            "The subtitle at %s%s is too long for one picture: cut to what it can show",
            {FormatSrtTime(Start), where});
    }
    return map;
}

// A frame is counted with its file once, however many units show it.
void TTextSubtitleFrame::CountShown() {
    if (shown_)
        return;
    shown_ = true;
    if (File())
        File()->CountProvided();
}

void TTextSubtitleFrame::Log(TSeverity severity, std::string_view fmt, FormatArgs args) const {
    // Messages go to the file when there is one, otherwise to OnLog; with neither, they are
    // dropped.
    if (File())
        File()->LogFmt(severity, fmt, args);
    else if (OnLog)
        OnLog(this, severity, fmt, args);
}

void TTextSubtitleFrame::Log(TSeverity severity, std::string_view fmt,
                             std::initializer_list<FormatArg> args) const {
    Log(severity, fmt, FormatArgs(args.begin(), args.size()));
}

}  // namespace arv
