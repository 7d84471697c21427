#include "platform/codepage.h"
#include "subtitles/spu_packet.h"
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_map8.h"

namespace arv {

namespace {
// 8-bit text in a code page; bytes the page does not define become U+FFFD, and
// a page this system does not know falls back to the user's ANSI page.
std::string Decode8Bit(const std::string& bytes, uint32_t code_page) {
    for (uint32_t cp : {code_page, platform::CP_ACP}) {
        try {
            return platform::CodePageToUtf8(bytes, cp, true);
        } catch (const platform::ECodePageError&) {
        }
    }
    return platform::CodePageToUtf8(bytes, 1252, true);
}
}  // namespace

void TTextSubtitleFrame::DecodeText(const TTypeSettingEntry& style) {
    if (TextIsWide)
        return;
    for (auto& line : Lines)
        line = Decode8Bit(line, style.CodePage());
    TextIsWide = true;
}

int TTextSubtitleFrame::BuildPacket(AVPacket& packet, const TTypeSettingEntry& style) {
    DecodeText(style);
    TAbstractSubtitleFile* file = File();
    TDVDPalette own_palette;
    TDVDPalette& palette = file && file->Palette() ? *file->Palette() : own_palette;

    TSubtitleMap8 map(palette, style);
    map.SetLines(Lines);
    map.Render();

    TSubPImage image;
    image.Start = Start;
    image.End = Start + Duration;
    image.Rects.push_back(map.GetRect());
    image.Forced = false;
    image.PAL = style.RenderResY() > 480;
    TSPUH spu;
    spu.SetPalette(&palette);
    if (file)
        spu.SetOnLog(file->OnLog());
    uint32_t size = spu.Encode(image);
    if (size == 0) {
        // Refused (logged): the packet carries nothing.
        packet.data = nullptr;
        packet.size = 0;
        return 0;
    }
    FillOwnedSpuPacket(packet, spu.GetData(), Start, Duration, OutputStream);
    if (file)
        file->CountProvided();
    return static_cast<int>(size);
}

}  // namespace arv
