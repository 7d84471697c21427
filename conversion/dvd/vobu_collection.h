#pragma once
// What the multiplexer wrote for one title set (or the menu): its VOBUs and
// cells, the attributes of its streams and its statistics, which the IFO writer
// and the conversion run read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dvd_palette.h"

namespace arv {

class TMenuPageInfo;

struct TVobuData {
    int cell_id = 0;
    uint32_t start_sector = 0;  // relative to the first VOB of the set
    int vob_id = 0;
    int64_t start_pts = 0;  // 90 kHz
    int64_t end_pts = 0;
};

struct TCell {
    int cell_id = 0;
    int vob_id = 0;
    uint32_t first_sector = 0;
    uint32_t last_sector = 0;
    uint32_t last_vobu_start_sector = 0;
    int64_t start_pts = 0;
    int64_t duration = 0;  // 90 kHz
    int64_t base_pts = 0;  // PTS origin of the cell's VOB
    int vobu_count = 0;
    const TMenuPageInfo* menu_page = nullptr;
};

enum TAudioCoding : uint8_t { kAudioAc3 = 0, kAudioMpeg = 2, kAudioLpcm = 4, kAudioDts = 6 };

struct TMuxStatistics {
    int overflow_count = 0;
    int overflow_peak = 0;
    int underflow_count = 0;
    int underflow_peak = 0;
    int64_t audio_packs = 0;
    int64_t subpicture_packs = 0;
    int64_t audio_frames_dropped = 0;  // copied frames the packs cannot carry
};

// Entries of one time map: the unit in seconds and the sector of each entry,
// bit 31 set where the cell changes.
struct TTimeMapEntries {
    int unit = 0;
    std::vector<uint32_t> entries;
};

class TVobuCollection {
  public:
    static constexpr int kMaxAudio = 8;
    static constexpr int kMaxSubpictures = 32;
    static constexpr int kMaxTimeMapEntries = 2048;

    TVobuCollection() { Clear(); }

    // VOBUs and cells.
    std::vector<TVobuData> vobus;
    std::vector<TCell> cells;
    uint32_t last_sector = 0;
    int frame_rate = 25;

    // Streams. Audio streams count up to the last one written; those of them
    // that got no pack are listed but not marked available.
    int audio_count = 0;
    std::array<bool, kMaxAudio> audio_present{};
    std::array<std::string, kMaxAudio> audio_language{};
    std::array<uint8_t, kMaxAudio> audio_code_extension{};
    std::array<uint8_t, kMaxAudio> audio_coding{};
    std::array<uint8_t, kMaxAudio> audio_channels{};
    std::array<int, kMaxAudio> audio_sample_rate{};
    std::array<int, kMaxAudio> audio_bits{};  // LPCM quantisation
    std::array<bool, kMaxSubpictures> subpicture_present{};
    std::array<std::string, kMaxSubpictures> subpicture_language{};
    std::array<uint8_t, kMaxSubpictures> subpicture_code_extension{};
    // 4:3, wide, letterbox, pan-scan.
    std::array<std::array<bool, 4>, kMaxSubpictures> subpicture_display{};
    TDVDPalette palette;

    int64_t bytes_written = 0;
    TMuxStatistics statistics;
    bool wide = false;
    bool film = false;
    int forced_subpicture = -1;

    int GetVobuCount() const { return static_cast<int>(vobus.size()); }
    const TVobuData& GetVobu(int i) const { return vobus.at(static_cast<size_t>(i)); }
    // Sum of the VOBUs' durations in frames (a negative difference counts 0).
    int64_t GetTotalFrames() const;
    int64_t GetDurationMs() const;
    int64_t GetBytesWritten() const { return bytes_written; }
    int64_t GetAudioBytes() const { return statistics.audio_packs * 2048; }
    TTimeMapEntries BuildTimeMap(int interval_seconds) const;

    // A 2-letter code is stored lower-cased, a 3-letter code converted through the
    // language table, anything shorter than 2 characters clears it.
    void SetAudioLanguage(int i, std::string_view code);
    void SetSubpictureLanguage(int i, std::string_view code);
    // The IFO records of a stream (8 and 6 bytes).
    void GetAudioAttributes(int i, uint8_t* record) const;
    void GetSubpictureAttributes(int i, uint8_t* record) const;
    uint16_t GetAudioStreamControl(int i) const;
    uint32_t GetSubpictureStreamControl(int i) const;
    int SubpictureCount() const;

    void Clear();
};

}  // namespace arv
