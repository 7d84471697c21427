#pragma once
// Sound with a tone of its own on each speaker, made by the ffmpeg command
// line, and the judge that tells which tone a channel carries: where each
// source channel landed.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace arv::test {

struct TSpeakerTone {
    const char* speaker;  // ffmpeg's name of the speaker: "FL", "LFE"...
    int hertz;
};

// Each speaker's own tone, in the order given ("FL", "FR", "FC", "LFE", "BL",
// "BR", "SL", "SR", "BC").
std::vector<TSpeakerTone> SpeakerTones(const std::vector<std::string>& speakers);

// ffmpeg arguments for a stream of that layout with a tone on each speaker,
// seconds long: one sine input per tone (after first_input inputs of the
// caller's) and the filter graph that joins them into the stream "[a]".
std::vector<std::string> SpeakerToneArgs(const std::string& layout,
                                         const std::vector<TSpeakerTone>& tones, int first_input,
                                         double seconds);

// Quieter than this amplitude (about -50 dBFS), a tone is not heard.
inline constexpr double kQuietTone = 100;

// The amplitude of one frequency in one channel of interleaved 16-bit
// samples, full scale 32768 (Goertzel).
double ToneAmplitude(std::span<const int16_t> samples, int channels, int channel, double hertz,
                     int rate);

// The index of the tone a channel carries, louder than all the others
// together; -1 when it carries none (silence, or tones mixed together).
int LoudestTone(std::span<const int16_t> samples, int channels, int channel,
                const std::vector<TSpeakerTone>& tones, int rate);

}  // namespace arv::test
