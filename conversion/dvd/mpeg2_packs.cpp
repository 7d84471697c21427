// Builders of pack, system and PES headers of the DVD program stream.

#include "conversion/dvd/mpeg2_packs.h"

#include <cmath>
#include <mutex>

#include "core/byte_order.h"
#include "core/format.h"
#include "platform/debug_output.h"

namespace arv {

namespace {

// Largest value a 33-bit MPEG-2 time stamp or clock reference base can hold; a larger value keeps
// only its low 33 bits.
constexpr uint64_t kMask33 = (uint64_t{1} << 33) - 1;

// Function-local statics, so the mutex and the hook are built on first use, whatever the order of
// static initialisation.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}
TTimeStampWarning& Hook() {
    static TTimeStampWarning hook;
    return hook;
}

// Copied verbatim behind the pack header by Reset; SetAudioBound later edits one of its bytes in
// place.
constexpr std::array<uint8_t, 24> kSystemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4,
                                                   0xE1, 0x00, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8,
                                                   0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};

}  // namespace

void SetTimeStampWarningHook(TTimeStampWarning hook) {
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

uint64_t CutTo33Bits(uint64_t value) {
    if (value <= kMask33)
        return value;
    const std::string text = SafeFormat(
        "MPEG-2 time stamp %d does not fit in 33 bits; cut to %d",
        {static_cast<unsigned long long>(value), static_cast<unsigned long long>(value & kMask33)});
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // calls SetTimeStampWarningHook does not deadlock on the non-recursive mutex, and a concurrent
    // replacement cannot destroy the function while it runs.
    TTimeStampWarning hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    if (hook)
        hook(text);
    else
        platform::OutputDebugString(text);
    // Example: 2^33 + 5 is reported and becomes 5.
    return value & kMask33;
}

void EncodeTimeStamp(uint8_t* out, uint64_t value, uint8_t prefix) {
    const uint64_t v = CutTo33Bits(value);
    // Layout: the prefix fills the top nibble, followed by bits 32-30 and a marker bit; bits 29-15
    // and bits 14-0 each fill 15 bits followed by a marker. Example: value 0 with prefix 2 gives
    // 21 00 01 00 01.
    out[0] = static_cast<uint8_t>(prefix * 16 + ((v >> 30) & 7) * 2 + 1);
    out[1] = static_cast<uint8_t>((v >> 22) & 0xFF);
    out[2] = static_cast<uint8_t>(((v >> 15) & 0x7F) * 2 + 1);
    out[3] = static_cast<uint8_t>((v >> 7) & 0xFF);
    out[4] = static_cast<uint8_t>((v & 0x7F) * 2 + 1);
}

uint64_t DecodeTimeStamp(const uint8_t* in) {
    // Prefix and marker bits are dropped, so any value of up to 33 bits round-trips through
    // EncodeTimeStamp.
    return (uint64_t{(in[0] >> 1) & 7u} << 30) | (uint64_t{in[1]} << 22) |
           (uint64_t{static_cast<uint8_t>(in[2] >> 1)} << 15) | (uint64_t{in[3]} << 7) |
           (in[4] >> 1u);
}

// ---- pack header ----

void TMPEG2_program_pack::Reset() {
    bytes_.fill(0);
    // Pack start code 00 00 01 BA; byte 13 set to 0xF8 keeps the reserved bits set and a stuffing
    // count of zero.
    bytes_[2] = 0x01;
    bytes_[3] = 0xBA;
    SetScr(0);
    SetMuxRate(kDefaultMuxRate);
    bytes_[13] = 0xF8;
    // The system header sits right after the 14-byte pack header, so WriteTo can emit both with
    // one write.
    std::copy(kSystemHeader.begin(), kSystemHeader.end(), bytes_.begin() + kHeaderSize);
}

void TMPEG2_program_pack::SetScr(double clock) {
    // Negative values and NaN, which fails every comparison, both become 0.
    if (!(clock >= 0))
        clock = 0;
    // The 27 MHz clock splits into a 90 kHz base (clock / 300) and a 0..299 extension. Example:
    // 600 gives base 2 and extension 0; 450 gives base 1 and extension 150.
    const double ticks = clock / 300;
    uint64_t base = static_cast<uint64_t>(std::trunc(ticks));
    const double remainder = (ticks - static_cast<double>(base)) * 300;
    uint64_t ext = static_cast<uint64_t>(std::trunc(remainder));
    // Floating-point error can leave a remainder just under 300, which is rounded up into the
    // base. Example: 599.8 gives base 1 and remainder 299.8, so the base becomes 2 and the
    // extension 0.
    if (ext > 298 && remainder > 299.5) {
        ext = 0;
        base += 1;
    }
    base = CutTo33Bits(base);
    uint8_t* p = bytes_.data() + 4;
    // Bytes 4-9 hold '01', base bits 32-30, a marker, bits 29-15, a marker, bits 14-0, a marker,
    // the 9-bit extension and a final marker.
    p[0] = static_cast<uint8_t>(0x44 | ((base >> 30) & 7) << 3 | ((base >> 28) & 3));
    p[1] = static_cast<uint8_t>(base >> 20);
    p[2] = static_cast<uint8_t>(((base >> 15) & 0x1F) << 3 | 0x04 | ((base >> 13) & 3));
    p[3] = static_cast<uint8_t>(base >> 5);
    p[4] = static_cast<uint8_t>((base & 0x1F) << 3 | 0x04 | ((ext >> 7) & 3));
    p[5] = static_cast<uint8_t>((ext & 0x7F) << 1 | 1);
}

void TMPEG2_program_pack::SetMuxRate(uint32_t rate) {
    // A 22-bit rate followed by two marker bits. Example: the default 25200 gives 01 89 C3.
    bytes_[10] = static_cast<uint8_t>(rate >> 14);
    bytes_[11] = static_cast<uint8_t>((rate >> 6) & 0xFF);
    bytes_[12] = static_cast<uint8_t>((rate << 2) + 3);
}

void TMPEG2_program_pack::SetStuffing(int count) {
    // Only the low three bits count, so stuffing is 0..7 bytes; the reserved bits above are kept.
    bytes_[13] = static_cast<uint8_t>((bytes_[13] & ~7) | (count & 7));
}

void TMPEG2_program_pack::SetAudioBound(int count) {
    uint8_t& b = bytes_[kHeaderSize + 9];
    // Byte 9 of the system header holds the audio bound in its top six bits; the two flag bits
    // below are left as they are.
    b = static_cast<uint8_t>(((count & 0x3F) << 2) | (b & 3));
}

int TMPEG2_program_pack::WriteTo(TStream& stream, bool with_system_header) const {
    const size_t n = with_system_header ? bytes_.size() : kHeaderSize;
    stream.WriteBuffer(std::span<const uint8_t>(bytes_.data(), n));
    return static_cast<int>(n);
}

// ---- PES header ----

void TMPEG2_video_pack::Reset() {
    packet_length_ = kDefaultPacketLength;
    // Sets the '10' marker bits, with no PTS/DTS and no extension; the stream id is not touched.
    flags1_ = 0x80;
    flags2_ = 0;
    pts_.fill(0);
    dts_.fill(0);
    extension_flags_ = 0x0E;
    pstd_buffer_ = 0;
    extension_ = pstd_ = one_stuffing_ = three_stuffing_ = false;
}

void TMPEG2_video_pack::SetPtsDtsFlags(int flags) {
    flags2_ = static_cast<uint8_t>((flags2_ & 0x3F) | ((flags & 3) << 6));
}

void TMPEG2_video_pack::SetPts(uint64_t pts) {
    // WriteTo rewrites this prefix from the flags then in force, so SetPts may come before or
    // after SetPtsDtsFlags.
    EncodeTimeStamp(pts_.data(), pts, (flags2_ >> 6) == 3 ? 3 : 2);
}

void TMPEG2_video_pack::SetDts(uint64_t dts) {
    EncodeTimeStamp(dts_.data(), dts, 1);
}

void TMPEG2_video_pack::SetMarkerBits(bool bit0) {
    // Mask 0x3E clears bit 6 and bit 0, so bits 7-6 always end up '10'.
    flags1_ = static_cast<uint8_t>((flags1_ & 0x3E) | 0x80 | (bit0 ? 1 : 0));
}

void TMPEG2_video_pack::SetExtension(bool on) {
    extension_ = on;
    flags2_ = static_cast<uint8_t>((flags2_ & ~1) | (on ? 1 : 0));
}

void TMPEG2_video_pack::SetPStdFlag(bool on) {
    pstd_ = on;
    extension_flags_ = static_cast<uint8_t>((extension_flags_ & ~0x10) | (on ? 0x10 : 0));
}

int TMPEG2_video_pack::WriteTo(TStream& stream) {
    // The largest header is 9 + 10 time-stamp bytes + 1 extension flag byte + 2 P-STD bytes + 1
    // stuffing byte = 23 bytes, within 32.
    std::array<uint8_t, 32> buf{};
    const int flags = flags2_ >> 6;
    if (flags == 1)
        return 0;
    PutBE32(buf.data(), stream_id_);
    PutBE16(buf.data() + 4, packet_length_);
    buf[6] = flags1_;
    buf[7] = flags2_;
    size_t n = 9;
    if (flags == 2) {
        // Keeps the three high time-stamp bits and sets prefix 0010 and the marker bit.
        pts_[0] = static_cast<uint8_t>((pts_[0] & 0x0E) | 0x21);
        std::copy(pts_.begin(), pts_.end(), buf.begin() + 9);
        n = 14;
    } else if (flags == 3) {
        pts_[0] = static_cast<uint8_t>((pts_[0] & 0x0E) | 0x31);
        dts_[0] = static_cast<uint8_t>((dts_[0] & 0x0E) | 0x11);
        std::copy(pts_.begin(), pts_.end(), buf.begin() + 9);
        std::copy(dts_.begin(), dts_.end(), buf.begin() + 14);
        n = 19;
    }
    // Three stuffing bytes are only written without the extension; the single stuffing byte is
    // written in either case.
    if (extension_) {
        buf[n++] = extension_flags_;
        if (pstd_) {
            PutBE16(buf.data() + n, pstd_buffer_);
            n += 2;
        }
        if (one_stuffing_)
            buf[n++] = 0xFF;
    } else {
        if (three_stuffing_) {
            buf[n++] = 0xFF;
            buf[n++] = 0xFF;
            buf[n++] = 0xFF;
        }
        if (one_stuffing_)
            buf[n++] = 0xFF;
    }
    // The header data length counts everything after byte 8. Example: PTS only plus one stuffing
    // byte gives n = 15 and a length of 6.
    buf[8] = static_cast<uint8_t>(n - 9);
    stream.WriteBuffer(std::span<const uint8_t>(buf.data(), n));
    return static_cast<int>(n);
}

}  // namespace arv
