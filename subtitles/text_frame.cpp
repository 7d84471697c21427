#include "platform/codepage.h"
#include "subtitles/spu_packet.h"
#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_map8.h"
#include "subtitles/subtitle_text.h"

namespace arv {

void TTextSubtitleFrame::DecodeText(const TTypeSettingEntry& style) {
    if (TextIsWide)
        return;
    uint32_t code_page = style.CodePage();
    if (code_page == platform::CP_UTF8 && !BytesAreUtf8)
        code_page = platform::GetACP();
    for (auto& line : Lines)
        line = Decode8BitText(line, code_page);
    TextIsWide = true;
}

int TTextSubtitleFrame::BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) {
    DecodeText(style);
    TAbstractSubtitleFile* file = File();
    TDVDPalette own_palette;
    TDVDPalette& palette = Palette                   ? *Palette
                           : file && file->Palette() ? *file->Palette()
                                                     : own_palette;

    TSubtitleMap8 map(palette, style);
    map.SetLines(Lines);
    map.Render();
    if (file)
        file->ReportMissingCharacters(map.MissingCharacters());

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
        packet.Clear();
        return 0;
    }
    FillOwnedSpuPacket(packet, spu.GetData(), Start, Duration, OutputStream);
    if (file)
        file->CountProvided();
    return static_cast<int>(size);
}

}  // namespace arv
