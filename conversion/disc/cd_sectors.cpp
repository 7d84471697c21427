// CD sector routines: addresses, raw sector headers, scrambler, subchannel.

#include "conversion/disc/cd_sectors.h"

#include <algorithm>

namespace arv::disc {

namespace {

// CD timing: 75 frames a second, 4500 a minute.
constexpr int64_t kFramesPerSecond = 75;
constexpr int64_t kFramesPerMinute = 60 * kFramesPerSecond;
// 100 minutes: negative addresses wrap below this.
constexpr int64_t kAddressWrap = 100 * kFramesPerMinute;
// Positions the sync is looked for at: one raw sector and one byte.
constexpr size_t kSyncSearchPositions = 2337;
constexpr size_t kHeaderSize = 4;

// Two BCD digits into a number: 0x59 becomes 5 x 10 + 9 = 59. Nibbles above 9 are not checked.
int FromBcd(uint8_t value) {
    return (value >> 4) * 10 + (value & 0x0F);
}

// The output bit is bit 0 of the register. Feedback is bit 0 XOR bit 1 and enters at bit 14, after
// a right shift of one. Eight steps fill each byte from bit 0 up.
std::array<uint8_t, kScrambledSize> MakeScramblerSequence() {
    // 15-bit shift register, x^15 + x + 1, preset to 1, least significant bit first.
    std::array<uint8_t, kScrambledSize> sequence{};
    uint16_t reg = 1;
    for (uint8_t& byte : sequence) {
        for (int bit = 0; bit < 8; ++bit) {
            byte |= uint8_t((reg & 1) << bit);
            const uint16_t feedback = (reg ^ (reg >> 1)) & 1;
            reg = uint16_t((reg >> 1) | (feedback << 14));
        }
    }
    return sequence;
}

}  // namespace

// A negative address counts back from 100 minutes: -150 becomes 449850, which is 99:58:00.
Msf LbaToMsf(int64_t lba) {
    if (lba < 0)
        lba += kAddressWrap;
    return {int(lba / kFramesPerMinute), int((lba / kFramesPerSecond) % 60),
            int(lba % kFramesPerSecond)};
}

// The sequence is built once, on the first call; a function-local static makes that first build
// thread-safe.
const std::array<uint8_t, kScrambledSize>& ScramblerSequence() {
    static const auto sequence = MakeScramblerSequence();
    return sequence;
}

// Only the header is descrambled, by XOR with the first four bytes of the sequence, since it
// follows the sync. For header bytes 00 02 00 the address is (0 x 60 + 2) x 75 + 0 = 150.
std::optional<SectorHeader> FindSectorHeader(std::span<const uint8_t> raw) {
    if (raw.size() < kSyncSize + kHeaderSize)
        return std::nullopt;
    // This caps the search so the sync and header always fit: a 2352-byte input gives min(2337,
    // 2352 - 16 + 1) = 2337 positions.
    const size_t last = std::min(kSyncSearchPositions, raw.size() - kSyncSize - kHeaderSize + 1);
    const auto& scrambler = ScramblerSequence();
    for (size_t at = 0; at < last; ++at) {
        if (!std::equal(kSectorSync.begin(), kSectorSync.end(), raw.begin() + at))
            continue;
        std::array<uint8_t, kHeaderSize> header{};
        for (size_t i = 0; i < kHeaderSize; ++i)
            header[i] = raw[at + kSyncSize + i] ^ scrambler[i];
        const int64_t address =
            (int64_t(FromBcd(header[0])) * 60 + FromBcd(header[1])) * kFramesPerSecond +
            FromBcd(header[2]);
        return SectorHeader{at, address, header[3]};
    }
    return std::nullopt;
}

// Up to 2340 bytes after the sync are XORed; a shorter input is done as far as it reaches, and one
// of 12 bytes or fewer stays unchanged.
void Descramble(std::span<uint8_t> raw) {
    const auto& scrambler = ScramblerSequence();
    const size_t n = std::min(kScrambledSize, raw.size() > kSyncSize ? raw.size() - kSyncSize : 0);
    for (size_t i = 0; i < n; ++i)
        raw[kSyncSize + i] ^= scrambler[i];
}

// Bit 7 - c of input byte i becomes bit i of channel c's 96 bits. For example, bit 0x40 of byte 9
// (channel Q) sets bit 0x40 of channels[12 + 1].
void DeinterleaveSubchannel(std::span<uint8_t, kSubchannelSize> data) {
    std::array<uint8_t, kSubchannelSize> channels{};
    for (size_t i = 0; i < kSubchannelSize; ++i)
        for (int channel = 0; channel < 8; ++channel)
            if (data[i] & (0x80 >> channel)) {
                const size_t bitIndex = i;  // bit position inside the channel's 96 bits
                channels[size_t(channel) * 12 + bitIndex / 8] |= uint8_t(0x80 >> (bitIndex % 8));
            }
    // The packed channels overwrite the input in place.
    std::copy(channels.begin(), channels.end(), data.begin());
}

}  // namespace arv::disc
