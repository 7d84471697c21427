#pragma once
// Turns decoded audio (interleaved signed 16-bit, any rate, 1 to 6 channels)
// into the rate and channel count the audio encoder needs: places each source
// channel by its layout, mixes down with fixed integer formulas, resamples with
// libswresample, optionally applies the automatic gain, and interleaves.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "conversion/gain_curve.h"

namespace arv {

class TAv_audio_resampler {
  public:
    // Mixing slots of the source channels.
    enum Slot : uint8_t {
        kNone = 0,
        kCentre = 1,
        kFrontLeft = 2,
        kFrontRight = 3,
        kSurroundLeft = 6,
        kSurroundRight = 7,
        kLfe = 8
    };
    // Samples each working plane takes per step; longer input goes in steps.
    static constexpr int kPlaneSamples = 0x400200 / 2;

    TAv_audio_resampler();
    ~TAv_audio_resampler();
    TAv_audio_resampler(const TAv_audio_resampler&) = delete;
    TAv_audio_resampler& operator=(const TAv_audio_resampler&) = delete;

    // Slots from the decoder's channel layout. A mono layout uses the centre
    // slot; channels without a slot are left out of a mixdown.
    void SetChannelOrder(const AVChannelLayout& layout);
    const std::array<uint8_t, 6>& ChannelOrder() const { return order_; }

    // False when a count is outside 1..6, a rate is not positive or the
    // resampler cannot be made. Resets the gain to 0 dB and the level to -60.
    bool Setup(int outChannels, int inChannels, int inRate, int outRate);

    // Converts count samples per channel of interleaved input; output receives
    // the interleaved result. Returns the samples per channel produced.
    int Convert(std::span<const int16_t> input, int count, std::vector<int16_t>& output);
    // Delivers what the resampler still holds at the end of the stream.
    int Flush(std::vector<int16_t>& output);

    bool auto_gain = false;
    TKnotArray& GainCurve() { return curve_; }
    double GaindB() const { return gain_db_; }
    double LeveldB() const { return level_db_; }
    static constexpr double kGainRise = 4.0;   // dB per second
    static constexpr double kGainFall = 16.0;  // dB per second

  private:
    void Mix(std::span<const int16_t> input, int count);
    int Resample(int count, bool flush);
    void ApplyGain(int produced);
    void Interleave(int produced, std::vector<int16_t>& output) const;
    void FreeResampler();

    SwrContext* swr_ = nullptr;
    double ratio_ = 1;
    int in_channels_ = 0;
    int out_channels_ = 0;
    int work_channels_ = 0;
    int in_rate_ = 0;
    int out_rate_ = 0;
    std::array<uint8_t, 6> order_{};
    std::vector<std::vector<int16_t>> work_;  // mixed input, one plane per working channel
    std::vector<std::vector<int16_t>> out_;   // resampled, one plane per working channel
    TKnotArray curve_;
    double level_db_ = -60.0;
    double gain_db_ = 0;
};

}  // namespace arv
