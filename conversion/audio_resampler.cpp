// Decoded audio turned into the rate and channels the audio encoder needs.

#include "conversion/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"

namespace arv {

using ffmpeg::Av;

TAv_audio_resampler::TAv_audio_resampler() {
    // Before SetChannelOrder is called, the first two input channels are placed front left and
    // front right and any others have no slot.
    order_ = {kFrontLeft, kFrontRight, kNone, kNone, kNone, kNone};
    // The gain curve is built here, before any Setup; ApplyGain reads it through GainAt.
    curve_.MakeLevels(50, 0, -100);
    curve_.MakeRamp(-100, 20);
}

TAv_audio_resampler::~TAv_audio_resampler() {
    FreeResampler();
}

void TAv_audio_resampler::FreeResampler() {
    if (swr_ != nullptr)
        Av().swr_free(&swr_);
}

void TAv_audio_resampler::SetChannelOrder(const AVChannelLayout& layout) {
    // Channels beyond the sixth, and positions that match no case, keep kNone and so drop out of a
    // mixdown.
    order_.fill(kNone);
    int n = std::min(layout.nb_channels, 6);
    // A mono source goes to the centre slot whatever its layout names, so the mono formula's ce /
    // 2 term carries it.
    if (n == 1) {
        order_[0] = kCentre;
        return;
    }
    for (int i = 0; i < n; ++i) {
        switch (Av().av_channel_layout_channel_from_index(&layout, i)) {
            case AV_CHAN_FRONT_LEFT:
                order_[i] = kFrontLeft;
                break;
            case AV_CHAN_FRONT_RIGHT:
                order_[i] = kFrontRight;
                break;
            case AV_CHAN_FRONT_CENTER:
                order_[i] = kCentre;
                break;
            case AV_CHAN_LOW_FREQUENCY:
                order_[i] = kLfe;
                break;
            case AV_CHAN_SIDE_LEFT:
            case AV_CHAN_BACK_LEFT:
                order_[i] = kSurroundLeft;
                break;
            case AV_CHAN_SIDE_RIGHT:
            case AV_CHAN_BACK_RIGHT:
                order_[i] = kSurroundRight;
                break;
            default:
                break;
        }
    }
}

bool TAv_audio_resampler::Setup(int outChannels, int inChannels, int inRate, int outRate) {
    // A previous context is freed first, so calling Setup again replaces it instead of leaking it.
    FreeResampler();
    if (!ffmpeg::FFmpegLoaded())
        return false;
    if (outChannels < 1 || outChannels > 6 || inChannels < 1 || inChannels > 6 || inRate <= 0 ||
        outRate <= 0)
        return false;
    out_channels_ = outChannels;
    in_channels_ = inChannels;
    // Only the smaller count is resampled: narrowing happens in Mix before resampling, widening in
    // Interleave after it.
    work_channels_ = std::min(outChannels, inChannels);
    in_rate_ = inRate;
    out_rate_ = outRate;
    ratio_ = static_cast<double>(outRate) / inRate;
    // With equal rates no context is made, and Resample just copies the working planes.
    if (inRate != outRate) {
        AVChannelLayout layout{};
        Av().av_channel_layout_default(&layout, work_channels_);
        // Input and output share one default layout and planar S16, so libswresample changes only
        // the rate.
        int err = Av().swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16P, outRate, &layout,
                                           AV_SAMPLE_FMT_S16P, inRate, 0, nullptr);
        Av().av_channel_layout_uninit(&layout);
        // The polyphase filter: 16 taps, 2^10 phases, no linear interpolation, full band.
        if (err >= 0)
            err = Av().av_opt_set_int(swr_, "filter_size", 16, 0);
        if (err >= 0)
            err = Av().av_opt_set_int(swr_, "phase_shift", 10, 0);
        if (err >= 0)
            err = Av().av_opt_set_int(swr_, "linear_interp", 0, 0);
        if (err >= 0)
            err = Av().av_opt_set_double(swr_, "cutoff", 1.0, 0);
        if (err >= 0)
            err = Av().swr_init(swr_);
        if (err < 0) {
            FreeResampler();
            return false;
        }
    }
    // Each working plane starts empty; Mix sizes it to the step.
    work_.assign(work_channels_, {});
    out_.assign(work_channels_, {});
    gain_db_ = 0;
    level_db_ = -60.0;
    return true;
}

void TAv_audio_resampler::Mix(std::span<const int16_t> input, int count) {
    for (auto& plane : work_)
        plane.resize(count);
    const int16_t* in = input.data();
    if (in_channels_ == work_channels_) {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < work_channels_; ++c)
                work_[c][i] = *in++;
        return;
    }
    for (int i = 0; i < count; ++i) {
        int s[9] = {};
        // Unmapped channels are written to s[0], which no formula reads, so they are dropped.
        for (int c = 0; c < in_channels_; ++c)
            s[order_[c]] = *in++;
        const int l = s[kFrontLeft], r = s[kFrontRight], ce = s[kCentre];
        const int sl = s[kSurroundLeft], sr = s[kSurroundRight], lfe = s[kLfe];
        int m[5] = {};
        switch (work_channels_) {
            case 1:
                // For example, l = 1000, r = 2000 and ce = 0 give (1000 + 2000) / 4 + 0 = 750.
                m[0] = (l + r) / 4 + ce / 2;
                break;
            case 2:
                m[0] = ((l + ce + lfe) * 2 + sl) / 7;
                m[1] = ((r + ce + lfe) * 2 + sr) / 7;
                break;
            case 3:
                m[0] = (3 * l + sl + lfe) / 5;
                m[1] = ce;
                m[2] = (3 * r + sr + lfe) / 5;
                break;
            case 4:
                m[0] = ((l + ce) * 2 + lfe) / 5;
                m[1] = ((r + ce) * 2 + lfe) / 5;
                m[2] = sl;
                m[3] = sr;
                break;
            case 5:
                m[0] = (2 * l + lfe) / 3;
                m[1] = ce;
                m[2] = (2 * r + lfe) / 3;
                m[3] = sl;
                m[4] = sr;
                break;
        }
        for (int c = 0; c < work_channels_; ++c)
            work_[c][i] = static_cast<int16_t>(m[c]);
    }
}

// Resamples the working planes into the output planes, after what they hold.
int TAv_audio_resampler::Resample(int count, bool flush) {
    // Convert calls this once per step, so each call appends after the samples the earlier steps
    // produced.
    size_t start = out_.empty() ? 0 : out_[0].size();
    if (swr_ == nullptr) {
        for (int c = 0; c < work_channels_; ++c)
            out_[c].insert(out_[c].end(), work_[c].begin(), work_[c].begin() + count);
        return count;
    }
    // This is an upper bound for count input samples plus whatever the context still buffers; with
    // flush only the buffered samples count.
    int room = Av().swr_get_out_samples(swr_, flush ? 0 : count);
    if (room <= 0)
        return 0;
    std::vector<uint8_t*> outPtr(work_channels_);
    std::vector<const uint8_t*> inPtr(work_channels_);
    for (int c = 0; c < work_channels_; ++c) {
        out_[c].resize(start + room);
        outPtr[c] = reinterpret_cast<uint8_t*>(out_[c].data() + start);
        inPtr[c] = reinterpret_cast<const uint8_t*>(work_[c].data());
    }
    int produced = Av().swr_convert(swr_, outPtr.data(), room, flush ? nullptr : inPtr.data(),
                                    flush ? 0 : count);
    // An error from swr_convert counts as nothing produced, and the planes are cut back to what
    // was actually written.
    produced = std::max(produced, 0);
    for (auto& plane : out_)
        plane.resize(start + produced);
    return produced;
}

void TAv_audio_resampler::ApplyGain(int produced) {
    if (!auto_gain || produced <= 0)
        return;
    double sum = 0;
    for (int i = 0; i < produced; ++i) {
        int total = 0;
        for (int c = 0; c < work_channels_; ++c)
            total += std::abs(static_cast<int>(out_[c][i]));
        // The level uses the mean absolute value across channels for each sample.
        double mean = total / work_channels_;  // integer mean
        sum += mean * mean;
    }
    double meanSquare = sum / produced;
    // The mean square is scaled to full scale: if every sample has magnitude 3277, (3277 / 32768)²
    // ≈ 0.01, which gives about −20 dB.
    level_db_ = meanSquare == 0 ? -100.0 : 10 * std::log10(meanSquare / 32768 / 32768);
    double target = curve_.GainAt(level_db_);
    double dt = static_cast<double>(produced) / out_rate_;
    // The gain may only move a limited amount per call: 4800 samples at 48000 Hz last 0.1 s, so it
    // can rise by at most 0.4 dB or fall by at most 1.6 dB.
    gain_db_ = std::clamp(target, gain_db_ - kGainFall * dt, gain_db_ + kGainRise * dt);
    double factor = std::pow(10.0, gain_db_ / 10);
    if (factor == 1.0)
        return;
    for (auto& plane : out_)
        for (int i = 0; i < produced; ++i)
            plane[i] = static_cast<int16_t>(ffmpeg::RoundClamp(-32767, 32767, plane[i] * factor));
}

void TAv_audio_resampler::Interleave(int produced, std::vector<int16_t>& output) const {
    const int o = out_channels_;
    // The output starts zeroed, so any channel no case writes stays at zero.
    output.assign(static_cast<size_t>(produced) * o, 0);
    int16_t* dst = output.data();
    auto put = [&](int i, std::initializer_list<int> values) {
        int c = 0;
        for (int v : values)
            dst[static_cast<size_t>(i) * o + c++] = static_cast<int16_t>(v);
    };
    for (int i = 0; i < produced; ++i) {
        if (work_channels_ == o) {
            for (int c = 0; c < o; ++c)
                dst[static_cast<size_t>(i) * o + c] = out_[c][i];
        } else if (work_channels_ == 1) {
            const int x = out_[0][i];
            switch (o) {
                case 2:
                    put(i, {x, x});
                    break;
                case 3:
                    put(i, {x / 4, x / 2, x / 4});
                    break;
                case 4:
                    put(i, {x / 2, x / 2, x / 8, x / 8});
                    break;
                case 5:
                    // Mono is spread over the channels: for x = 1000 the values are 200, 500, 200,
                    // 100 and 100.
                    put(i, {x / 5, x / 2, x / 5, x / 10, x / 10});
                    break;
                case 6:
                    put(i, {x / 5, x / 2, x / 5, x / 10, x / 10, x / 3});
                    break;
            }
        } else if (work_channels_ == 2 && o == 6) {
            const int l = out_[0][i], r = out_[1][i];
            // For l = r = 900 the values are 300, 900, 300, 90, 90 and 450.
            put(i, {l / 3, (l + r) / 2, r / 3, l / 10, r / 10, (l + r) / 4});
        }
        // Other widenings are never asked for; they stay silent.
    }
}

int TAv_audio_resampler::Convert(std::span<const int16_t> input, int count,
                                 std::vector<int16_t>& output) {
    output.clear();
    // A working count of zero means Setup never succeeded, so nothing is converted.
    if (work_channels_ == 0)
        return 0;
    // count is limited to the whole frames the input holds: 1000 values with 3 input channels
    // allow at most 333.
    count = std::clamp(count, 0, static_cast<int>(input.size() / in_channels_));
    // Clearing here keeps each call's output to this call's samples only, which is what ApplyGain
    // and Interleave index from 0.
    for (auto& plane : out_)
        plane.clear();
    // The working planes take at most kPlaneSamples: longer input goes in steps.
    int produced = 0;
    for (int done = 0; done < count;) {
        int step = std::min(count - done, kPlaneSamples);
        Mix(input.subspan(static_cast<size_t>(done) * in_channels_), step);
        produced += Resample(step, false);
        done += step;
    }
    ApplyGain(produced);
    Interleave(produced, output);
    return produced;
}

int TAv_audio_resampler::Flush(std::vector<int16_t>& output) {
    output.clear();
    // Without a context the copy path holds nothing back, so there is nothing to deliver.
    if (swr_ == nullptr)
        return 0;
    for (auto& plane : out_)
        plane.clear();
    int produced = Resample(0, true);
    ApplyGain(produced);
    Interleave(produced, output);
    return produced;
}

}  // namespace arv
