// A subtitle map painted back in the style's colours, for the style preview.

#include "subtitles/subtitle_map32.h"

namespace arv {

// Output runs at the end of every Draw, once the codes are complete; each code picks one of four
// colours, built from the style's background, shadow, outline and text colours in that order.
void TSubtitleMap32::Output() {
    const TTypeSettingEntry& s = Style();
    const TSttColor colours[4] = {s.CBackground(), s.CShadow(), s.COutline(), s.CText()};
    TColor32 painted[4];
    for (int i = 0; i < 4; ++i)
        painted[i] = Color32(SttRed(colours[i]), SttGreen(colours[i]), SttBlue(colours[i]),
                             SttOpacity(colours[i]));
    // The picture is resized only when the map's size has changed, for example after SetStyle with
    // another render size.
    if (picture_.Width() != Width() || picture_.Height() != Height())
        picture_.SetSize(Width(), Height());
    const TCodeSurface& codes = Codes();
    for (int y = 0; y < Height(); ++y) {
        const uint8_t* in = codes.Row(y);
        TColor32* out = picture_.Row(y);
        // The "& 3" keeps each index inside the four-entry table.
        for (int x = 0; x < Width(); ++x)
            out[x] = painted[in[x] & 3];
    }
}

}  // namespace arv
