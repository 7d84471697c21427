#pragma once
// Builders of the MPEG-2 program stream (ISO/IEC 13818-1) in its DVD-Video form:
// the pack header with the system header, and the header of one PES packet.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/stream.h"

namespace arv {

// Time stamps and clock references carry 33 bits; a larger value is cut and
// reported through this hook (by default to the debugger output).
using TTimeStampWarning = std::function<void(std::string_view text)>;
void SetTimeStampWarningHook(TTimeStampWarning hook);
// The value cut to 33 bits, reporting the cut when there was one.
uint64_t CutTo33Bits(uint64_t value);

// 5-byte time stamp with a 4-bit prefix (0010 PTS alone, 0011 PTS before DTS, 0001 DTS).
void EncodeTimeStamp(uint8_t* out, uint64_t value, uint8_t prefix);
// The 33-bit value of such a time stamp.
uint64_t DecodeTimeStamp(const uint8_t* in);

class TMPEG2_program_pack {
  public:
    static constexpr int kHeaderSize = 14;
    static constexpr int kSystemHeaderSize = 24;
    static constexpr uint32_t kDefaultMuxRate = 25200;  // 10.08 Mbit/s in units of 50 bytes/s

    TMPEG2_program_pack() { Reset(); }
    void Reset();
    // System clock reference in 27 MHz units.
    void SetScr(double clock);
    void SetMuxRate(uint32_t rate);
    void SetStuffing(int count);
    void SetAudioBound(int count);
    // Writes the pack header, and the system header when asked; returns the bytes written.
    int WriteTo(TStream& stream, bool with_system_header) const;

    const std::array<uint8_t, kHeaderSize + kSystemHeaderSize>& Bytes() const { return bytes_; }

  private:
    std::array<uint8_t, kHeaderSize + kSystemHeaderSize> bytes_{};
};

// The header of one PES packet (video, audio or subpicture alike).
class TMPEG2_video_pack {
  public:
    static constexpr uint16_t kDefaultPacketLength = 2028;

    explicit TMPEG2_video_pack(uint32_t stream_id = 0x000001E0) {
        SetStreamId(stream_id);
        Reset();
    }
    // Restores the defaults; the stream id stays as set.
    void Reset();
    // The whole first four bytes, e.g. 0x000001BD for private stream 1.
    void SetStreamId(uint32_t start_code_and_id) { stream_id_ = start_code_and_id; }
    void SetPacketLength(uint16_t length) { packet_length_ = length; }
    // 0 none, 2 PTS, 3 PTS and DTS.
    void SetPtsDtsFlags(int flags);
    void SetPts(uint64_t pts);
    void SetDts(uint64_t dts);
    // '10' in bits 7-6 of the first flag byte, bit 0 from the flag.
    void SetMarkerBits(bool bit0);
    void SetExtension(bool on);
    void SetPStdFlag(bool on);
    void SetPStdBuffer(uint16_t value) { pstd_buffer_ = value; }
    void SetOneStuffingByte(bool on) { one_stuffing_ = on; }
    void SetThreeStuffingBytes(bool on) { three_stuffing_ = on; }

    // Writes the header; returns its length (0, writing nothing, for PTS/DTS flags 1).
    int WriteTo(TStream& stream);

  private:
    uint32_t stream_id_ = 0x000001E0;
    uint16_t packet_length_ = kDefaultPacketLength;
    uint8_t flags1_ = 0x80;
    uint8_t flags2_ = 0;
    std::array<uint8_t, 5> pts_{};
    std::array<uint8_t, 5> dts_{};
    uint8_t extension_flags_ = 0x0E;
    uint16_t pstd_buffer_ = 0;
    bool extension_ = false;
    bool pstd_ = false;
    bool one_stuffing_ = false;
    bool three_stuffing_ = false;
};

}  // namespace arv
