#pragma once
// Reading the 2048-byte packs of DVD VOB files: the PES packets of a pack and
// the navigation pack's search information. Every length read from the data
// is held to the pack, so a damaged pack yields fewer packets, never a read
// outside it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace arv::decoders {

inline constexpr size_t kVobPackSize = 2048;
inline constexpr int64_t kNoPesTime = INT64_MIN;

// Stream codes: the MPEG stream id with 0x100 added (0x1E0 video, 0x1C0 MPEG
// audio, 0x1BF private stream 2), or the private stream 1 substream (0x20
// subpicture, 0x80 AC3, 0x88 DTS, 0xA0 LPCM).
struct TPesPacket {
    int code = 0;
    int64_t pts = kNoPesTime;
    int64_t dts = kNoPesTime;
    std::span<const uint8_t> payload;
    // Audio substreams: the first access unit pointer (0 when none) and, for
    // LPCM, the 3-byte audio header in front of the samples.
    int first_access = 0;
    std::span<const uint8_t> lpcm_header;
};

// The packets of one pack, in order; empty when it does not start with a pack header.
std::vector<TPesPacket> SplitPack(std::span<const uint8_t> pack);

// The data search information of a navigation pack.
struct TNavInfo {
    uint32_t vobu_start_ptm = 0;  // 90 kHz, from the presentation control information
    uint32_t vob_start_ptm = 0;
    uint32_t vob_end_ptm = 0;
    uint32_t next_vobu = 0;  // sectors to the next VOBU; 0 when none
    // Sectors from the navigation pack to the first pack of audio stream n; 0 when none.
    int audio_sync[8] = {};
};
std::optional<TNavInfo> ReadNavInfo(std::span<const uint8_t> pack);

// The first bytes of the first access unit of an audio packet.
std::span<const uint8_t> FirstAccessUnit(const TPesPacket& packet);

}  // namespace arv::decoders
