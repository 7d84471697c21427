#pragma once
// CD sector routines: addresses as minutes, seconds and frames, the sync and
// header of a raw sector, the CD-ROM scrambler and the subchannel layout.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace arv::disc {

inline constexpr size_t kRawSectorSize = 2352;
inline constexpr size_t kSyncSize = 12;
inline constexpr size_t kScrambledSize = kRawSectorSize - kSyncSize;  // 2340
inline constexpr size_t kSubchannelSize = 96;
inline constexpr std::array<uint8_t, kSyncSize> kSectorSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

struct Msf {
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    friend bool operator==(const Msf&, const Msf&) = default;
};

// 75 frames a second; a negative address (the lead-in) counts back from
// 100 minutes.
Msf LbaToMsf(int64_t lba);

struct SectorHeader {
    size_t syncOffset = 0;
    int64_t address = 0;  // (minutes x 60 + seconds) x 75 + frames
    uint8_t mode = 0;
};
// The first sync pattern among the first 2337 positions with its scrambled
// header read back; nothing when no sync starts there.
std::optional<SectorHeader> FindSectorHeader(std::span<const uint8_t> raw);

// The ECMA-130 scrambler sequence over the 2340 bytes after the sync.
const std::array<uint8_t, kScrambledSize>& ScramblerSequence();
// XORs the bytes after the sync with the sequence (scrambling and
// descrambling are the same operation). raw holds at least 2352 bytes.
void Descramble(std::span<uint8_t> raw);

// 96 subchannel bytes carrying P..W in bits 7..0 become 8 channels of 12
// bytes each, P first.
void DeinterleaveSubchannel(std::span<uint8_t, kSubchannelSize> data);

}  // namespace arv::disc
