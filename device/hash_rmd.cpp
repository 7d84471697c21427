// RIPEMD-128 and RIPEMD-160, with the buffering the stored digests were made with.

#include "device/hash_rmd.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/byte_order.h"

namespace arv::device {
namespace {

// Message-word order and rotations of the left and right lines, five rounds of
// sixteen steps; RIPEMD-128 uses the first four rounds.
constexpr uint8_t kWordLeft[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                   7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                   3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                   1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                                   4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// The right line reads the message words in its own order; the step loops index these four tables
// with the step number j, 0 to 79.
constexpr uint8_t kWordRight[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kShiftLeft[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kShiftRight[80] = {
    8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
    12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
    12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
    12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

// Indexed by round number. The left line's round 0 adds nothing, and the right line's round 4 adds
// nothing.
constexpr uint32_t kConstLeft[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kConst160Right[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};
// RIPEMD-128's right line runs only four rounds, so it needs only four constants, the last of them
// zero.
constexpr uint32_t kConst128Right[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// Both sizes start from this chain. RIPEMD-128 compresses and outputs only the first four words,
// so h[4] stays at its start value.
constexpr uint32_t kInitialChain[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// The five boolean functions by round number.
uint32_t RoundFunction(int round, uint32_t x, uint32_t y, uint32_t z) {
    // The left line calls this with its own round number, 0 to 4. The right line calls it with 4 -
    // round (160) or 3 - round (128), so it runs the same functions in reverse order. Any value
    // above 3 gets the last function.
    switch (round) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        case 3:
            return (x & z) | (y & ~z);
        default:
            return x ^ (y | ~z);
    }
}

// Each 64-byte block becomes sixteen little-endian words; bytes 4i..4i+3 give word i.
void ReadWords(const std::array<uint8_t, 64>& block, uint32_t (&words)[16]) {
    for (int i = 0; i < 16; ++i)
        words[i] = GetLE32(&block[4 * static_cast<size_t>(i)]);
}

// One line of the compression: its working words a..e (RIPEMD-128 uses a..d).
struct Line {
    uint32_t a, b, c, d, e;
};

// t = rotl(a + f(b, c, d) + word + constant, shift) + e. The line then moves on as (a, b, c, d, e)
// = (e, t, b, rotl(c, 10), d).
void Step160(Line& l, int round, uint32_t word, uint32_t constant, int shift) {
    const uint32_t t =
        std::rotl(l.a + RoundFunction(round, l.b, l.c, l.d) + word + constant, shift) + l.e;
    l = {l.e, t, l.b, std::rotl(l.c, 10), l.d};
}

// The four-word step has no e term and no rotation of c: (a, b, c, d) becomes (d, t, b, c), and e
// is kept at zero.
void Step128(Line& l, int round, uint32_t word, uint32_t constant, int shift) {
    const uint32_t t =
        std::rotl(l.a + RoundFunction(round, l.b, l.c, l.d) + word + constant, shift);
    l = {l.d, t, l.b, l.c, 0};
}

void Compress160(std::array<uint32_t, 5>& h, const uint32_t (&x)[16]) {
    Line left{h[0], h[1], h[2], h[3], h[4]};
    Line right = left;
    for (int j = 0; j < 80; ++j) {
        const int round = j / 16;
        Step160(left, round, x[kWordLeft[j]], kConstLeft[round], kShiftLeft[j]);
        // The right line takes the round's constant in forward order but the boolean function in
        // reverse order.
        Step160(right, 4 - round, x[kWordRight[j]], kConst160Right[round], kShiftRight[j]);
    }
    // Each chain word is combined with one word from each line, at a rotated position. A temporary
    // holds the new h[0], because h[1] is overwritten before h[0] is rebuilt.
    const uint32_t t = h[1] + left.c + right.d;
    h[1] = h[2] + left.d + right.e;
    h[2] = h[3] + left.e + right.a;
    h[3] = h[4] + left.a + right.b;
    h[4] = h[0] + left.b + right.c;
    h[0] = t;
}

void Compress128(std::array<uint32_t, 5>& h, const uint32_t (&x)[16]) {
    Line left{h[0], h[1], h[2], h[3], 0};
    Line right = left;
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        Step128(left, round, x[kWordLeft[j]], kConstLeft[round], kShiftLeft[j]);
        Step128(right, 3 - round, x[kWordRight[j]], kConst128Right[round], kShiftRight[j]);
    }
    const uint32_t t = h[1] + left.c + right.d;
    h[1] = h[2] + left.d + right.a;
    h[2] = h[3] + left.a + right.b;
    h[3] = h[0] + left.b + right.c;
    h[0] = t;
}

// Update and Final call this first, so both throw once Done has cleared the flag, for example
// after a Final.
void RequireInitialized(bool initialized) {
    if (!initialized)
        throw ERipeMdError("RipeMD : not initialized");
}

}  // namespace

// Init runs here, so a new object can take Update at once. The size stays at the base class's 160
// until SetHashSize changes it.
THash_RMD::THash_RMD(Buffering buffering) : buffering_(buffering) {
    Init();
}

THash_RMD::~THash_RMD() {
    Done();
}

// 129 to 160 bits give 160, and 128 or less give 128. The chain is not reset, so a change takes
// effect at the next block that is compressed.
void THash_RMD::SetHashSize(int bits) {
    if (bits != hashSize_)
        hashSize_ = bits > 128 ? 160 : 128;
}

// Done first clears the counts, the block and the flag, and only then is the chain loaded. The
// flag is set last.
void THash_RMD::Init() {
    Done();
    std::copy(std::begin(kInitialChain), std::end(kInitialChain), chain_.begin());
    initialized_ = true;
}

// Everything is wiped, including the chain, so an Update or Final after this throws until Init
// runs again.
void THash_RMD::Done() {
    count_ = 0;
    bitsLow_ = 0;
    bitsHigh_ = 0;
    block_.fill(0);
    chain_.fill(0);
    initialized_ = false;
}

// The size is read again at every block.
void THash_RMD::Compress() {
    uint32_t words[16];
    ReadWords(block_, words);
    if (hashSize_ == 128)
        Compress128(chain_, words);
    else
        Compress160(chain_, words);
}

// The message length in bits is kept as two 32-bit halves. The low half adds length x 8 and
// carries into the high half when it wraps, and the high half adds length >> 29. For example,
// 0x20000000 bytes add 0 to the low half and 1 to the high half.
void THash_RMD::Update(std::span<const uint8_t> data) {
    RequireInitialized(initialized_);
    const uint64_t length = data.size();
    const uint32_t addLow = uint32_t(length << 3);
    bitsLow_ += addLow;
    if (bitsLow_ < addLow)
        ++bitsHigh_;
    bitsHigh_ += uint32_t(length >> 29);

    // Input smaller than the free room is only buffered. Input that exactly fills the block
    // triggers a compression, so count_ stays below 64 on return.
    while (!data.empty()) {
        const size_t room = block_.size() - count_;
        if (data.size() < room) {
            std::memcpy(block_.data() + count_, data.data(), data.size());
            count_ += data.size();
            return;
        }
        // With Stored buffering count_ is not advanced. From count_ 10, feeding 100 bytes fills
        // bytes 10..63 and compresses; the last 46 bytes then land at 10..55 (count_ 56), and
        // bytes 0..9 still hold old input. With Published buffering they go to 0..45 (count_ 46).
        std::memcpy(block_.data() + count_, data.data(), room);
        Compress();
        data = data.subspan(room);
        // The stored buffering goes on filling from the same position.
        if (buffering_ == Buffering::Published)
            count_ = 0;
    }
}

void THash_RMD::Final(std::span<uint8_t> digest) {
    RequireInitialized(initialized_);
    const bool published = buffering_ == Buffering::Published;
    // count_ is always below 64 here, so the marker byte fits in the block.
    block_[count_] = 0x80;
    // Stored leaves the old bytes between the marker and the length field; only Published zeroes
    // them.
    if (published)
        std::fill(block_.begin() + count_ + 1, block_.end(), 0);
    // A marker at byte 56 or later overlaps the length field. That block is compressed as it is,
    // and the length goes into one more block, which Stored buffering again does not clear.
    if (count_ > 55) {
        Compress();
        if (published)
            std::fill(block_.begin(), block_.end(), 0);
    }
    // The bit count is stored little-endian in the last eight bytes, low half first.
    PutLE32(&block_[56], bitsLow_);
    PutLE32(&block_[60], bitsHigh_);
    Compress();
    // At most the size's 16 or 20 bytes are written, fewer if the span is shorter. Byte i is byte
    // i % 4 of chain word i / 4, so byte 5 is chain_[1] >> 8.
    const size_t bytes = std::min<size_t>(digest.size(), size_t(hashSize_ / 8));
    for (size_t i = 0; i < bytes; ++i)
        digest[i] = uint8_t(chain_[i / 4] >> (8 * (i % 4)));
    // The state is wiped after the digest, so the object needs Init before it can hash again.
    Done();
}

// The size is set before any Update, so every block is compressed with the 128-bit function.
std::array<uint8_t, 16> RipeMd128(std::span<const uint8_t> data, THash_RMD::Buffering buffering) {
    THash_RMD hash(buffering);
    hash.SetHashSize(128);
    hash.Update(data);
    std::array<uint8_t, 16> digest{};
    hash.Final(digest);
    return digest;
}

// This relies on the default size of 160.
std::array<uint8_t, 20> RipeMd160(std::span<const uint8_t> data, THash_RMD::Buffering buffering) {
    THash_RMD hash(buffering);
    hash.Update(data);
    std::array<uint8_t, 20> digest{};
    hash.Final(digest);
    return digest;
}

}  // namespace arv::device
