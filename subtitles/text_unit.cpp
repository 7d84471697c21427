// One subpicture unit showing the text subtitles due at the same time.

#include "subtitles/text_unit.h"

#include <memory>
#include <vector>

#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"
#include "subtitles/subtitle_map8.h"

namespace arv {

namespace {

// How far a subtitle's ink moves (rows, up when negative) so that it covers
// none of the ink placed before it, kept inside the picture.
int StackOffset(const TCodeBox& ink, bool upwards, const std::vector<TCodeBox>& placed,
                int height) {
    // For example, ink on rows 500..540 moving upwards past a box on rows 480..520 gets dy = 480 −
    // 540 = −60.
    int dy = 0;
    // Each round moves past one box at least.
    for (size_t round = 0; round <= placed.size(); ++round) {
        bool moved = false;
        for (const TCodeBox& p : placed) {
            const TCodeBox at{ink.x0, ink.y0 + dy, ink.x1, ink.y1 + dy};
            if (!at.Overlaps(p))
                continue;
            // dy is assigned, not added: it is measured from the ink's first position so the ink
            // sits just past p.
            dy = upwards ? p.y0 - ink.y1 : p.y1 - ink.y0;
            moved = true;
        }
        if (!moved)
            break;
    }
    // These clamps run last, so near an edge the picture bounds win over stacking.
    if (ink.y0 + dy < 0)
        dy = -ink.y0;
    if (ink.y1 + dy > height)
        dy = height - ink.y1;
    return dy;
}

}  // namespace

int BuildTextUnit(std::span<const TTextUnitPart> parts, int64_t start_ms, int64_t duration_ms,
                  int stream_index, TSpuPacket& packet) {
    packet.Clear();
    if (parts.empty())
        return 0;
    TTextSubtitleFrame& first = *parts[0].frame;
    TDVDPalette own_palette;
    // Every part draws into the first frame's palette, so all the colours end up in one palette.
    TDVDPalette& palette = first.DrawingPalette(own_palette);

    std::unique_ptr<TSubtitleMap8> base = first.Render(*parts[0].style, palette);
    // With one part, the rect's pixels view base's surface; base lives until this function
    // returns, after encoding.
    TSubPRect rect = base->GetRect();
    if (parts.size() > 1) {
        // The parts are combined in a copy, so the base map's surface stays as drawn.
        TCodeSurface codes = base->Codes();
        std::vector<TCodeBox> placed{codes.InkBox()};
        for (const TTextUnitPart& part : parts.subspan(1)) {
            std::unique_ptr<TSubtitleMap8> map = part.frame->Render(*part.style, palette);
            const TCodeBox ink = map->Codes().InkBox();
            if (ink.Empty())
                continue;
            // Bottom-aligned parts (Align 0..2) stack upwards away from the bottom edge; all
            // others stack downwards.
            const bool upwards = map->Style().Align() <= STTA_BOTTOM_RIGHT;
            const int dy = StackOffset(ink, upwards, placed, codes.Height());
            codes.OverlayInk(map->Codes(), dy);
            placed.push_back({ink.x0, ink.y0 + dy, ink.x1, ink.y1 + dy});
        }
        // The rect takes its own copy of the combined codes. Its colours stay those of the first
        // part's style.
        rect.OwnPixels({codes.Pixels().begin(), codes.Pixels().end()});
    }

    TSubPImage image;
    image.Start = start_ms;
    image.End = start_ms + duration_ms;
    image.Rects.push_back(std::move(rect));
    image.Forced = false;
    // A render height above 480, such as 576, marks the image as PAL.
    image.PAL = parts[0].style->RenderResY() > 480;
    TSPUH spu;
    spu.SetPalette(&palette);
    // Encoder messages go out through the first frame's log.
    spu.SetOnLog([&first](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
        first.Log(severity, fmt, args);
    });
    const uint32_t size = spu.Encode(image);
    if (size == 0)
        return 0;  // refused (logged): the packet carries nothing
    FillOwnedSpuPacket(packet, spu.GetData(), start_ms, duration_ms, stream_index);
    // Frames are counted as shown only after the encode succeeds.
    for (const TTextUnitPart& part : parts)
        part.frame->CountShown();
    return static_cast<int>(size);
}

}  // namespace arv
