// Sound with a tone of its own on each speaker, and the judge of a channel.

#include "tests/conversion/ffmpeg/speaker_tones.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace arv::test {

// Picks the tone of each named speaker, in the order the names are given. An unknown name adds
// nothing; a repeated name adds its tone again.
std::vector<TSpeakerTone> SpeakerTones(const std::vector<std::string>& speakers) {
    static const TSpeakerTone kTones[] = {{"FL", 300},  {"FR", 500},  {"FC", 700},
                                          {"LFE", 100}, {"BL", 900},  {"BR", 1100},
                                          {"SL", 1300}, {"SR", 1500}, {"BC", 1700}};
    std::vector<TSpeakerTone> tones;
    for (const std::string& speaker : speakers)
        for (const TSpeakerTone& t : kTones)
            if (std::string_view(t.speaker) == speaker)
                tones.push_back(t);
    return tones;
}

// Adds one sine input per tone, numbered from first_input, and a join filter that puts channel 0
// of tone i on its speaker. For FL and FR with first_input 1, the graph is
// "[1:a][2:a]join=inputs=2:channel_layout=<layout>:map=0.0-FL|1.0-FR[a]".
std::vector<std::string> SpeakerToneArgs(const std::string& layout,
                                         const std::vector<TSpeakerTone>& tones, int first_input,
                                         double seconds) {
    std::vector<std::string> args;
    std::string graph, map;
    for (size_t i = 0; i < tones.size(); ++i) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=f=" + std::to_string(tones[i].hertz) +
                                     ":sample_rate=48000:d=" + std::to_string(seconds)});
        graph += "[" + std::to_string(first_input + static_cast<int>(i)) + ":a]";
        map += (i ? "|" : "") + std::to_string(i) + ".0-" + tones[i].speaker;
    }
    graph += "join=inputs=" + std::to_string(tones.size()) + ":channel_layout=" + layout +
             ":map=" + map + "[a]";
    args.insert(args.end(), {"-filter_complex", graph});
    return args;
}

// Goertzel filter over every channels-th sample, starting at channel. It gives the amplitude of
// the one frequency, 2·√power / n, and 0 when the channel has no samples.
double ToneAmplitude(std::span<const int16_t> samples, int channels, int channel, double hertz,
                     int rate) {
    const double k = 2 * std::cos(2 * M_PI * hertz / rate);
    double s1 = 0, s2 = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < samples.size();
         i += static_cast<size_t>(channels), ++n) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Rounding can take the power slightly below zero, hence the max before the square root.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return n > 0 ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n) : 0;
}

// Returns the index of the loudest tone, or -1 when it is too quiet or carries no more than half
// the summed power. For amplitudes 1000, 800 and 800 the sum is 2,280,000, while 1000² x 2 =
// 2,000,000 is not greater, so the result is -1.
int LoudestTone(std::span<const int16_t> samples, int channels, int channel,
                const std::vector<TSpeakerTone>& tones, int rate) {
    int loudest = -1;
    double best = 0, all = 0;
    for (size_t t = 0; t < tones.size(); ++t) {
        const double a = ToneAmplitude(samples, channels, channel, tones[t].hertz, rate);
        all += a * a;
        if (a > best) {
            best = a;
            loudest = static_cast<int>(t);
        }
    }
    // A tone mixed in beside others is not the one the channel carries.
    return best >= kQuietTone && best * best * 2 > all ? loudest : -1;
}

}  // namespace arv::test
