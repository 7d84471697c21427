#pragma once
// The per-titleset choices of a conversion run and the small rules of the
// transcoding loop, as pure functions so that their edge cases can be tested
// without media: screen format, video standard, pulldown, bit rate, letterbox,
// frame-rate sync, audio copy and the tolerance of sound times.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "conversion/ffmpeg/ffmpeg_headers.h"

namespace arv {

// DVD limits the run keeps to.
inline constexpr int64_t kMaxVideoRate = 8'500'000;
// Below this the pictures show their blocks: a rate under it is used (a long
// title has to fit its medium) but said in the log. Audio that leaves less
// than this for the video's peak keeps the peak here, never at 0 bit/s.
inline constexpr int64_t kMinVideoRate = 1'000'000;
// Timestamp jumps above this are discontinuities (microseconds).
inline constexpr int64_t kGapThreshold = 30'000'000;
// Audio and video time stamps further ahead than this are not believed.
inline constexpr int64_t kMaxTimestampStep = 8 * 3600 * 1'000'000LL;
// A clock that goes back by more than this (a new programme's, a recorder's
// that was reset) runs on a clock of its own (microseconds).
inline constexpr int64_t kClockStepBack = 1'000'000;
// Silence or repeated pictures fill gaps up to this (microseconds); a longer
// gap that is left is a broken time stamp, not something a title should hold,
// unless it is a stream's own hole that the pictures run on over.
inline constexpr int64_t kMaxFilledGap = 60'000'000;
// The streams of a programme lie this far apart in its multiplex at most
// (microseconds): the picture and sound of one moment are read this near.
inline constexpr int64_t kStreamsApart = 2'000'000;

// Whether the pictures read so far reach the time of the sound read now (both
// on one clock). Sound whose times jump ahead to where the pictures are lacks
// the sound between: a hole of its own, kept and filled. Sound that jumps
// ahead of the pictures tells a jump of the programme's clock, which the
// pictures meet too, or of the sound's times alone.
[[nodiscard]] constexpr bool PicturesReach(int64_t sound_time, int64_t pictures_time) {
    return pictures_time >= sound_time - kStreamsApart;
}

// Whether the sound read so far reaches the time of the picture read now (both
// on one clock). Pictures whose times jump ahead to where the sound is lack
// the pictures between (a screen that stood still and was not recorded): a
// hole of their own, over which the last picture is held.
[[nodiscard]] constexpr bool SoundReaches(int64_t picture_time, int64_t sound_time) {
    return sound_time >= picture_time - kStreamsApart;
}

// A video source slower than this is not something a DVD title can show.
inline constexpr double kMinSourceFrameRate = 1.0;

struct TAspectChoice {
    bool wide = false;
    const char* log = "";
};
// user: 0 automatic, 1 4:3, 2 16:9. Automatic takes 16:9 above 1.5.
TAspectChoice ChooseAspect(int user, double source_aspect);

struct TStandardChoice {
    bool pal = false;
    const char* log = "";
};
// user: 0 automatic, 1 PAL, 2 NTSC. Automatic: PAL for 24.1..27.485 and
// 48.2..54.97 fps (both open), else NTSC.
TStandardChoice ChooseStandard(int user, float source_rate);

// The standard of a title on a disc: a disc holds one standard, so with the
// automatic choice its first title (first_rate) decides for every title. The
// log line is the disc's choice; converted tells a title whose own rate
// would have chosen the other standard.
struct TDiscStandardChoice {
    TStandardChoice standard;
    bool converted = false;
};
TDiscStandardChoice ChooseDiscStandard(int user, float first_rate, float source_rate);

struct TPulldownChoice {
    bool candidate = false;  // soft pulldown may be used
    AVRational rate{25, 1};  // the encoder's frame-rate option
};
// Soft pulldown shows each picture of the source's own rate for two or three
// fields, so the encoder runs at that rate: a source whose rate is no MPEG-2
// rate (22 fps), or whose target ratio is above 1.5 (repeated fields cannot
// reach it), is converted by duplicating frames instead. (A rate between,
// rounded to the nearest MPEG-2 rate first, would move pictures twice.)
TPulldownChoice ChoosePulldown(bool pal, AVRational source);

// Whether the encoder rate really needs soft pulldown towards the target.
bool PulldownNeeded(bool candidate, bool pal, AVRational encoder_rate);

// Video bit rate of a titleset: 96 % of the remaining budget over the remaining
// duration (microseconds), at most kMaxVideoRate. A zero remaining duration
// falls back to this titleset's duration; both zero give kMaxVideoRate.
int64_t ComputeVideoRate(int64_t budget_bytes, int64_t remaining_us, int64_t titleset_us);

struct TVideoRates {
    int64_t bit_rate = 0;
    int64_t max_rate = 0;
    bool peak_raised = false;    // audio left less than kMinVideoRate for the peak
    bool below_minimum = false;  // the average is under kMinVideoRate
};
// The rates the encoder gets from a wanted rate (above 0) and the titleset's
// audio bit rate: the average is the wanted rate up to the peak, however low.
TVideoRates LimitVideoRate(int64_t wanted, int64_t audio_rate);

struct TPads {
    int top = 0, bottom = 0, left = 0, right = 0;
    bool Any() const { return top || bottom || left || right; }
    bool operator==(const TPads&) const = default;
};
// Borders that keep the source's display aspect inside a frame of the target
// aspect (4:3 or 16:9), in multiples of 8; none when they would be 8 or less.
TPads ComputeLetterbox(double target_aspect, double source_aspect, int width, int height);

// Where frame-rate sync puts a decoded picture. Each frame shows the latest
// picture whose time lies before the middle of the frame after it, as a
// picture fills the frames from its time to the next picture's. ahead is the
// picture's time in output frames minus the frames already written; step is
// how many frames after the picture before it this one comes (0 when not
// known), and so about how far after it the next one will come. A picture is
// dropped when its frame has passed, or when the next one will come before
// the middle of the frame after the next free one; a picture half a frame or
// more ahead has frames before it, which show the picture before it.
struct TFramePlace {
    bool shown = true;
    int before = 0;
};
[[nodiscard]] TFramePlace PlaceOnFrames(double ahead, double step);

// Group-of-pictures length for a frame rate: Round(rate / 2 + 0.5).
int GopSize(AVRational rate);

// True when an AC3 or DTS stream can go to the disc as it is: 48 kHz, at most
// 6 channels, AC3 up to 448 kbit/s, DTS at 768 or 1536 kbit/s.
bool AudioCopyAllowed(AVCodecID codec, int sample_rate, int64_t bit_rate, int channels);

// True when DTS frames of these sizes (the first few of a stream) fit the DVD
// packs: 1006 bytes (two to a pack), 2012 or 2013 bytes (one to a pack).
bool DtsFramesCarried(std::span<const int> frame_sizes);

// How far (microseconds) a sound frame may lie from its time before it is
// moved: a little for the containers that keep times to the millisecond, more
// for a codec or container whose times are only rough.
int64_t SoundTimesTolerance(AVCodecID codec, std::string_view format);

// Whether pictures of the source rate keep one lateness on frames of the
// frame rate: a rate that fits them one for one, or at a whole ratio.
bool PicturesKeepTheirLateness(AVRational source, AVRational frames);

// AC3 bit rate of a re-encoded stream.
inline int64_t Ac3BitRate(int channels) {
    return channels > 2 ? 448'000 : 192'000;
}

// The user's audio format for the disc. Automatic copies AC3 and DTS and
// encodes the rest to AC3.
enum class TAudioFormat : uint8_t { Automatic, Ac3, Mpeg1, Pcm };

// How a re-encoded track is written in a format.
struct TAudioEncoding {
    AVCodecID codec = AV_CODEC_ID_AC3;
    const char* encoder = "ac3";  // FFmpeg's encoder name
    AVSampleFormat sample_format = AV_SAMPLE_FMT_FLTP;
    int frame_samples = 1536;  // samples per channel in each frame given to it
    int channels = 2;
    int64_t bit_rate = 192'000;
};

// The encoding of a track of source_channels in format: AC3 up to 5.1,
// MPEG-1 Layer II up to stereo, 16-bit 48 kHz LPCM up to 5.1 (within the
// DVD's 6.144 Mbit/s for LPCM).
TAudioEncoding AudioEncodingFor(TAudioFormat format, int source_channels);

// The speakers (a channel mask) a re-encoded track of channels channels is
// written for, from its source's speakers (0 when not known) and the masks of
// the layouts its encoder takes (none listed: it takes any). Each channel
// keeps its own speaker: the source's speakers when the encoder takes them;
// else, of the layouts of that count, the one that keeps most of the source's
// speakers, usual (that count's usual layout) on a tie.
uint64_t EncodedSpeakers(uint64_t source, int channels, std::span<const uint64_t> taken,
                         uint64_t usual);

// True when a track of this codec may go to the disc as it is in format (the
// stream's own limits are AudioCopyAllowed's).
bool FormatKeepsAudioCodec(TAudioFormat format, AVCodecID codec);

}  // namespace arv
