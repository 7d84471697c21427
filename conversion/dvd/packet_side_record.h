#pragma once
// The small record that travels with every packet handed to the DVD
// multiplexer: what kind of stream it belongs to, where it goes (cell, VOB) and,
// for video, what the multiplexer needs to cut VOBUs.

#include <cstdint>

namespace arv {

class TMenuPageInfo;

enum class TPacketKind : uint8_t { Video = 0, Subpicture = 1, Audio = 2 };

struct TPacketSideRecord {
    TPacketKind kind = TPacketKind::Video;
    // 0xC0/0xE0 video, 0x80 + n the n-th audio stream, 0x20 + n the n-th subpicture stream.
    uint8_t stream_id = 0;
    // Chapter of the packet's input file (1-based); for menus the cell the menu encoder sets.
    uint16_t cell_id = 0;
    // The input file's number within the title set; for menus the number the menu encoder sets.
    uint16_t vob_id = 0;
    // Video: picture type of the coded picture (1 = intra, which opens a GOP).
    uint8_t picture_type = 0;
    // Video: display number minus the coded number of the last key frame (low 8 bits).
    uint8_t temporal_reference = 0;
    // Menu subpicture packets: the page whose buttons go into the highlight information.
    // On Windows this shared a 32-bit field with the picture type; here it has its own.
    const TMenuPageInfo* menu_page = nullptr;
    // Video: 90 kHz time from the previous key frame to this picture; at a key frame the
    // length of the previous GOP, taken as the duration of the VOBU that it closes.
    int64_t gop_duration = 0;
    // Video: prohibited user operations of the VOBU that this picture opens.
    uint32_t user_operations = 0;

    bool StartsGop() const { return kind == TPacketKind::Video && picture_type == 1; }
};

}  // namespace arv
