#pragma once
// The project tree's small pictures, drawn in code at 16 pixels: one per kind
// of node that has one, and the two that show a conversion's progress on the
// segment nodes.

#include <QIcon>

#include <cstdint>

namespace arv::app {

enum class ETreeImage : uint8_t {
    None,
    Menu,
    Segment,
    Converting,  // the title being converted
    Converted,   // a title already converted
    Audio,
    Subtitles,
    Chapters,
    MenuText,
    Details,
    Background,
    Font,
};

// The picture of that kind (a null icon for None); made once, then shared.
const QIcon& TreeIcon(ETreeImage image);

}  // namespace arv::app
