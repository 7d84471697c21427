#pragma once
// The multiplexer's working records: per-stream state and the VOBU being built.

#include <array>
#include <optional>
#include <vector>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/menu_page_info.h"

namespace arv {

inline constexpr int kNoAudioPack = 0x3FFF;

inline bool IsAudioCodec(TMuxCodec c) {
    return c == TMuxCodec::Ac3 || c == TMuxCodec::Dts || c == TMuxCodec::Lpcm ||
           c == TMuxCodec::MpegAudio;
}

struct TDvdMux::Stream {
    TMuxStreamInfo info;
    int number = 0;
    uint8_t pes_id = 0xE0;
    uint8_t sub_id = 0;
    bool identified_once = false;
    // The stream's first pack in a VOB carries the P-STD buffer size.
    bool first_pack_written = false;

    // Data waiting for the next pack.
    std::vector<uint8_t> pending;
    std::vector<int> pending_picture_ends;  // video: pictures whose last byte is pending
    std::optional<int64_t> pending_pts;     // audio: PTS of the first frame beginning in pending
    int frames_begun = 0;
    int first_frame_offset = -1;
    bool dts_size_reported = false;

    // Subpictures: where the last unit was written and when it ends (raw 90 kHz).
    bool unit_seen = false;
    uint32_t last_unit_sector = 0;
    int64_t last_unit_end = 0;

    void ResetForVob() { first_pack_written = false; }
};

struct TDvdMux::Vobu {
    Vobu() {
        packs.reserve(204800);
        packs.resize(2048);  // the navigation pack, written when the VOBU is complete
        first_audio_pack.fill(kNoAudioPack);
    }
    void AddPack(const std::vector<uint8_t>& pack) {
        packs.insert(packs.end(), pack.begin(), pack.end());
        ++pack_count;
    }

    std::vector<uint8_t> packs;
    int pack_count = 1;
    uint32_t start_sector = 0;
    Vobu* next = nullptr;
    size_t cell_index = 0;
    int index_in_cell = 0;
    int64_t start_pts = 0;
    int64_t duration = 0;
    uint32_t user_operations = 0;
    int vob_id = 0;
    int cell_id = 0;
    int64_t cell_base_pts = 0;
    int64_t cell_start_pts = 0;
    int64_t vob_video_start_ptm = 0;
    int64_t vob_video_end_ptm = 0;
    const TMenuPageInfo* menu_page = nullptr;
    int64_t highlight_start_pts = 0;
    double nav_scr = 0;
    bool first_picture_stamped = false;
    struct Picture {
        uint8_t type;
        int last_pack;  // index of the pack that holds its last byte
    };
    std::vector<Picture> pictures;
    std::array<int, 8> first_audio_pack{};
    std::array<uint32_t, 32> subpicture_sync{};
};

}  // namespace arv
