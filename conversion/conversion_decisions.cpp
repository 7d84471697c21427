// The per-titleset choices of a run and the small rules of the transcoding loop.

#include "conversion/conversion_decisions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "conversion/soft_pulldown.h"

namespace arv {

namespace {

// A zero denominator gives 0, so the callers below treat a missing rate as zero. For example,
// {30000, 1001} gives 29.97.
double ToDouble(AVRational r) {
    return r.den ? static_cast<double>(r.num) / r.den : 0;
}

}  // namespace

TAspectChoice ChooseAspect(int user, double source_aspect) {
    switch (user) {
        case 1:
            return {false, "Fullscreen (4:3) set by user"};
        case 2:
            return {true, "Widescreen (16:9) set by user"};
        default:
            if (source_aspect > 1.5)
                return {true, "Widescreen (16:9) set automatically"};
            return {false, "Fullscreen (4:3) set automatically"};
    }
}

// Values other than 1 or 2 choose from the source rate. Only the three windows, around 25, twice
// it and half it, give PAL. Every other rate gives NTSC, including 0 and 23.976.
TStandardChoice ChooseStandard(int user, float source_rate) {
    switch (user) {
        case 1:
            return {true, "PAL 25 FPS output format set by user"};
        case 2:
            return {false, "NTSC 29.97 FPS output format set by user"};
        default:
            // Half PAL's rate doubles to it: every picture shown twice.
            if ((source_rate > 24.1f && source_rate < 27.485f) ||
                (source_rate > 48.2f && source_rate < 54.97f) ||
                (source_rate > 12.05f && source_rate < 13.7425f))
                return {true, "PAL 25 FPS output format set automatically"};
            return {false, "NTSC 29.97 FPS output format set automatically"};
    }
}

// In automatic mode the disc follows the first title's rate. converted marks a title whose own
// rate would have chosen the other standard: a first rate of 25 and a source of 29.97 give a PAL
// disc, converted. A forced standard never converts.
TDiscStandardChoice ChooseDiscStandard(int user, float first_rate, float source_rate) {
    TDiscStandardChoice choice;
    choice.standard = ChooseStandard(user, user == 0 ? first_rate : source_rate);
    choice.converted = ChooseStandard(user, source_rate).pal != choice.standard.pal;
    return choice;
}

// A candidate needs a rate below the target within the window, a target at most 1.5 times the
// rate, and a rate from Mpeg2FrameRate. Otherwise the rate is the target itself. For NTSC from
// 23.976 the ratio is 1.25.
TPulldownChoice ChoosePulldown(bool pal, AVRational source) {
    const float f = static_cast<float>(ToDouble(source));
    const double target = pal ? 25.0 : 30000.0 / 1001.0;
    TPulldownChoice c;
    const bool in_range = pal ? (f >= 16.5f && f < 25.0f) : (f >= 19.5f && f < 29.97f);
    // Three fields for every picture is the most pulldown can give.
    const std::optional<TFrameRate> encoder = Mpeg2FrameRate(ToDouble(source));
    c.candidate = in_range && target / f <= 1.5 + 1e-6 && encoder.has_value();
    if (c.candidate)
        c.rate = {static_cast<int>(encoder->num), static_cast<int>(encoder->den)};
    else
        c.rate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
    return c;
}

// The target is compared as 29.97, and only rates more than 0.01 below it count. An encoder rate
// equal to the target therefore needs no pulldown.
bool PulldownNeeded(bool candidate, bool pal, AVRational encoder_rate) {
    const double target = pal ? 25.0 : 29.97;
    const double r = ToDouble(encoder_rate);
    return candidate && r < target && target - r > 0.01;
}

// Bytes over microseconds, times 8,000,000, gives bits per second, with 96% of the budget spent.
// 1,000,000 bytes over 8,000,000 µs gives 960,000. With no time left the whole titleset's length
// is used; with none at all, the maximum.
int64_t ComputeVideoRate(int64_t budget_bytes, int64_t remaining_us, int64_t titleset_us) {
    long double rate = static_cast<long double>(budget_bytes) * 8'000'000.0L * 0.96L;
    if (remaining_us <= 0)
        remaining_us = titleset_us;
    if (remaining_us <= 0)
        return kMaxVideoRate;
    rate /= static_cast<long double>(remaining_us);
    if (rate > kMaxVideoRate)
        rate = kMaxVideoRate;
    return static_cast<int64_t>(rate);
}

// The peak leaves room for the audio and is only raised back to the minimum, which is flagged. A
// wanted rate under the minimum is flagged, not raised.
TVideoRates LimitVideoRate(int64_t wanted, int64_t audio_rate) {
    TVideoRates r;
    r.max_rate = std::min(kMaxVideoRate - audio_rate, kMaxVideoRate);
    if (r.max_rate < kMinVideoRate) {
        r.max_rate = kMinVideoRate;
        r.peak_raised = true;
    }
    r.bit_rate = std::min(wanted, r.max_rate);
    r.below_minimum = r.bit_rate < kMinVideoRate;
    return r;
}

// The frame is 16:9 or 4:3 by the target. A wider source gets bars above and below, a narrower one
// at the sides. With a 16:9 target, a 2.35 source and 480 lines: (9 − 16/2.35)/9·240 ≈ 58, cut to
// a multiple of 8, so 56. Pads of 8 or less are dropped.
TPads ComputeLetterbox(double target_aspect, double source_aspect, int width, int height) {
    TPads p;
    const double a = target_aspect;
    const double w = a >= 1.5 ? 16 : 4;
    const double h = a >= 1.5 ? 9 : 3;
    const float s = static_cast<float>(source_aspect);
    if (s <= 0 || std::fabs(s - a) < 0.02)
        return p;
    if (s > a) {
        int top = static_cast<int>(std::nearbyint((h - w / s) / h * height / 2));
        top -= top % 8;
        if (top > 8)
            p.top = p.bottom = top;
    } else {
        int left = static_cast<int>(std::nearbyint((w - h * s) / w * width / 2));
        left -= left % 8;
        if (left > 8)
            p.left = p.right = left;
    }
    return p;
}

// A picture is dropped only when even the next step leaves it short of the middle of its frame.
// With ahead −0.6 and step 1, 0.4 < 0.5. From 0.5 ahead, the rounded count is given: 1.6 gives 2.
TFramePlace PlaceOnFrames(double ahead, double step) {
    // When the rate is halved the next picture comes right at the middle of
    // the frame after: times rounded to milliseconds must not drop both.
    const double next = step > 0 && step < 1 ? step : 1;
    const double margin = next < 1 ? 0.05 : 0;
    if (ahead + next < 0.5 - margin)
        return {.shown = false};
    return {.before = ahead >= 0.5 ? static_cast<int>(std::floor(ahead + 0.5)) : 0};
}

// Half the rate, rounded: 25 gives 13 and 29.97 gives 15.
int GopSize(AVRational rate) {
    return static_cast<int>(std::nearbyint(ToDouble(rate) * 0.5 + 0.5));
}

// Only 48 kHz with 1 to 6 channels. AC-3 needs a known rate up to 448 kb/s, and DTS one of the
// four listed rates; other codecs are never copied.
bool AudioCopyAllowed(AVCodecID codec, int sample_rate, int64_t bit_rate, int channels) {
    if (sample_rate != 48000 || channels < 1 || channels > 6)
        return false;
    if (codec == AV_CODEC_ID_AC3)
        return bit_rate > 0 && bit_rate <= 448'000;
    if (codec == AV_CODEC_ID_DTS)
        return bit_rate == 768'000 || bit_rate == 1'536'000 || bit_rate == 754'500 ||
               bit_rate == 1'509'000;
    return false;
}

// PCM takes 16 bits per sample per channel at 48 kHz, so stereo is 1,536,000 bit/s. Automatic and
// Ac3 leave the codec fields as they are and take the bit rate from Ac3BitRate.
TAudioEncoding AudioEncodingFor(TAudioFormat format, int source_channels) {
    TAudioEncoding e;
    switch (format) {
        case TAudioFormat::Mpeg1:
            e.codec = AV_CODEC_ID_MP2;
            e.encoder = "mp2";
            e.sample_format = AV_SAMPLE_FMT_S16;
            e.frame_samples = 1152;
            e.channels = std::clamp(source_channels, 1, 2);
            e.bit_rate = e.channels > 1 ? 224'000 : 128'000;
            return e;
        case TAudioFormat::Pcm:
            e.codec = AV_CODEC_ID_PCM_S16BE;  // DVD LPCM holds big-endian samples
            e.encoder = "pcm_s16be";
            e.sample_format = AV_SAMPLE_FMT_S16;
            e.frame_samples = 480;  // 10 ms
            e.channels = std::clamp(source_channels, 1, 6);
            e.bit_rate = int64_t{48000} * 16 * e.channels;
            return e;
        case TAudioFormat::Automatic:
        case TAudioFormat::Ac3:
            break;
    }
    e.channels = std::clamp(source_channels, 1, 6);
    e.bit_rate = Ac3BitRate(e.channels);
    return e;
}

// The source layout is kept when it has exactly channels speakers and is among those taken.
// Otherwise a taken layout of that size must share strictly more speakers with the source than
// usual does to replace it; ties keep the earlier choice.
uint64_t EncodedSpeakers(uint64_t source, int channels, std::span<const uint64_t> taken,
                         uint64_t usual) {
    if (source == 0 || taken.empty())
        return usual;
    if (std::popcount(source) == channels &&
        std::find(taken.begin(), taken.end(), source) != taken.end())
        return source;
    uint64_t best = usual;
    int kept = std::popcount(source & usual);
    for (uint64_t layout : taken)
        if (std::popcount(layout) == channels && std::popcount(source & layout) > kept) {
            best = layout;
            kept = std::popcount(source & layout);
        }
    return best;
}

// Mpeg1 and Pcm always re-encode.
bool FormatKeepsAudioCodec(TAudioFormat format, AVCodecID codec) {
    switch (format) {
        case TAudioFormat::Automatic:
            return codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_DTS;
        case TAudioFormat::Ac3:
            return codec == AV_CODEC_ID_AC3;
        case TAudioFormat::Mpeg1:
        case TAudioFormat::Pcm:
            break;
    }
    return false;
}

// The first frame sets the pattern: if it is 1006 every frame must be, otherwise every frame must
// be 2012 or 2013. No frames give false.
bool DtsFramesCarried(std::span<const int> frame_sizes) {
    if (frame_sizes.empty())
        return false;
    const bool pairs = frame_sizes.front() == 1006;
    return std::all_of(frame_sizes.begin(), frame_sizes.end(), [pairs](int size) {
        return pairs ? size == 1006 : size == 2012 || size == 2013;
    });
}

// The codec is checked before the container, so ADPCM in AVI gets the block tolerance. The ADPCM
// test relies on FFmpeg numbering those codecs together, just before AMR_NB.
int64_t SoundTimesTolerance(AVCodecID codec, std::string_view format) {
    // Containers keep times to the millisecond at least.
    constexpr int64_t kMillisecondTimes = 2'000;
    // Windows Media audio carries one time for a packet of several frames.
    constexpr int64_t kWindowsMediaPacketTimes = 1'000'000;
    // ADPCM comes in blocks whose times are those of the blocks' bytes.
    constexpr int64_t kAdpcmBlockTimes = 500'000;
    // AVI keeps no times for its sound: they are counted from its bytes,
    // which a stream of varying bit rate stored as a constant one gets wrong.
    constexpr int64_t kAviCountedTimes = 32'000;
    switch (codec) {
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
        case AV_CODEC_ID_WMAPRO:
            return kWindowsMediaPacketTimes;
        default:
            break;
    }
    if (codec >= AV_CODEC_ID_ADPCM_IMA_QT && codec < AV_CODEC_ID_AMR_NB)
        return kAdpcmBlockTimes;
    if (format == "avi")
        return kAviCountedTimes;
    return kMillisecondTimes;
}

// True when one rate is a whole multiple of the other within the relative margin. 50 against 25
// gives 2, true; 29.97 against 25 gives 1.199, false.
bool PicturesKeepTheirLateness(AVRational source, AVRational frames) {
    // Rates that differ by less than this share fit (times rounded to a
    // container's ticks) are the same.
    constexpr double kSameRate = 1e-4;
    const double s = ToDouble(source);
    const double f = ToDouble(frames);
    if (s <= 0 || f <= 0)
        return false;
    const double ratio = s >= f ? s / f : f / s;
    return std::fabs(ratio - std::nearbyint(ratio)) < kSameRate * ratio;
}

}  // namespace arv
