#pragma once
// Time values of the conversion engine: microseconds (the library's time base)
// rescaled from stream time bases and shown as text.

#include <cstdint>
#include <string>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

inline constexpr int64_t kMicroseconds = 1'000'000;
inline constexpr AVRational kMicrosecondBase{1, 1'000'000};

// A time stamp of a stream's time base in microseconds; AV_NOPTS_VALUE stays.
int64_t StreamTimeToMicroseconds(int64_t ts, AVRational timeBase);

// Microseconds that a count of samples at a rate (above 0) lasts, truncated.
int64_t SamplesToMicroseconds(int64_t samples, int sampleRate);

// Microseconds of sound the decoder drops from the start of an audio packet
// (the encoder's delay that MP4 and Matroska files mark on their first AAC or
// MP3 packets): the packet is heard that much after its time stamp.
int64_t SkippedAtStart(const AVPacket& packet, int sampleRate);

// "hh:nn:ss.zzz" of a duration in microseconds (hours grow past 23; a
// negative or unknown duration shows as "--:--:--.---").
std::string FormatDurationHms(int64_t microseconds);

}  // namespace arv
