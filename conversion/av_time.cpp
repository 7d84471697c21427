// Time values of the conversion engine, rescaled and shown as text.

#include "conversion/av_time.h"

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/format.h"

namespace arv {

int64_t StreamTimeToMicroseconds(int64_t ts, AVRational timeBase) {
    // An unknown time stamp passes through unchanged, and a time base with a zero denominator
    // cannot be rescaled, so both give AV_NOPTS_VALUE.
    if (ts == AV_NOPTS_VALUE || timeBase.den == 0)
        return AV_NOPTS_VALUE;
    return ffmpeg::Av().av_rescale_q(ts, timeBase, kMicrosecondBase);
}

int64_t SamplesToMicroseconds(int64_t samples, int sampleRate) {
    // Multiplying before dividing keeps precision: 1024 samples at 48000 Hz give 1024 * 1000000 /
    // 48000 = 21333 µs, truncated.
    return samples * kMicroseconds / sampleRate;
}

int64_t SkippedAtStart(const AVPacket& packet, int sampleRate) {
    if (sampleRate <= 0)
        return 0;
    size_t size = 0;
    const uint8_t* data =
        ffmpeg::Av().av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (data == nullptr || size < 4)
        return 0;
    // The skip-samples side data begins with a little-endian 32-bit count of samples dropped at
    // the start.
    const uint32_t samples = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                             static_cast<uint32_t>(data[2]) << 16 |
                             static_cast<uint32_t>(data[3]) << 24;
    return SamplesToMicroseconds(samples, sampleRate);
}

std::string FormatDurationHms(int64_t microseconds) {
    if (microseconds < 0 || microseconds == AV_NOPTS_VALUE)
        return "--:--:--.---";
    // 3723004567 µs gives 3723004 ms, shown as 01:02:03.004.
    int64_t ms = microseconds / 1000;
    return Format("%.2d:%.2d:%.2d.%.3d",
                  {ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000});
}

}  // namespace arv
