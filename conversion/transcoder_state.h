#pragma once
// What the files of TTranscoder share: its video and audio outputs, the failure
// that ends a titleset, and the guard around one packet's work.

#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conversion/av_converter.h"
#include "conversion/dvd/mpeg2_video_packets.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/shown_lateness.h"
#include "conversion/sound_timing.h"
#include "conversion/transcoder.h"
#include "conversion/video_decode_spans.h"
#include "conversion/video_span_cutter.h"
#include "core/stream.h"
#include "platform/exception.h"

namespace arv {

// Bytes per sample of a stream's decoded pictures: 2 beyond 8 bits.
inline int SampleBytes(const AVCodecParameters& source) {
    const AVPixFmtDescriptor* format =
        ffmpeg::Av().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source.format));
    return format != nullptr && format->comp[0].depth > 8 ? 2 : 1;
}

// A failure that ends the titleset with a result code.
struct TTranscodeError {
    int code;
};

struct TTranscoder::TVideoOut {
    std::unique_ptr<ffmpeg::TFFmpegEncoder> encoder;
    AVRational rate{25, 1};
    double frame_us = 40000;
    int width = 720, height = 576;
    // How the pictures of the stream shown last keep their shape; the file
    // whose letterbox was logged last; the pads and shape of the pictures
    // shown last.
    TShapeFit fit;
    const TAV_Input_Stream* fit_stream = nullptr;
    int pads_file = -1;
    std::optional<TShapeNote> shown_shape;
    ffmpeg::FramePtr decoded = ffmpeg::NewFrame();
    std::unique_ptr<TPulldown> pulldown;
    bool pattern_built = false;
    bool top_field_first = true;
    int64_t frames_written = 0;
    std::vector<std::pair<int64_t, int>> file_starts;  // (first frame index, file)
    TChapterPictures chapter_pictures;                 // of the file being placed
    int last_file = -1;
    int64_t last_time = AV_NOPTS_VALUE;  // title time of the last picture placed
    // How late the pictures show, for the sound to follow; whether those of
    // the file being placed keep their lateness (their rate fits the frames).
    TShownLateness lateness;
    bool steady = false;
    TMpeg2VideoPackets packetizer;
    int vob = 0;   // file number of the last key frame
    int cell = 0;  // cell (chapter) of the title, counted over its files
    int64_t packets = 0;
    int span_encoders = 1;  // more than one: encoded in parallel spans
    bool long_gap_reported = false;
    bool decode_in_spans = false;
    // Decoded in parallel spans (null: one decoder on the conversion thread): the
    // cutter of the file being read, the last key frame it saw and the steps of
    // the last packet.
    std::unique_ptr<TSpanCutter> cutter;
    TAV_Input_Stream* cutter_stream = nullptr;
    int next_span = 0;
    ffmpeg::PacketPtr key;
    int64_t last_pts = AV_NOPTS_VALUE;
    // The time of the file's last picture and where it stops being shown
    // (microseconds on the title's clock), and whether that is the file's own
    // end: a file's still picture is held for as long as the file.
    int64_t shown_from = 0, shown_until = AV_NOPTS_VALUE;
    bool still = false;
    // The last picture placed when one decoder decodes on the conversion thread.
    TVideoJob last_job;
    // Pictures of the cut file that come before its start: decoded, never shown.
    std::set<int64_t> hidden_pts;
    int64_t hold_pts = AV_NOPTS_VALUE;  // the decision that holds the last picture
    // The span and time of the last picture placed, and a span whose close
    // waits for the next picture placed (-1: none).
    int decided_span = -1;
    int64_t decided_pts = AV_NOPTS_VALUE;
    int closing_span = -1;
    std::vector<TSpanCutter::TStep> steps;
    int64_t expected_pictures = 0;
    int64_t encoded_at_progress = 0;  // pictures the spans had encoded at the last report
    // Scaling and encoding on their own threads; they use the encoder and the
    // options, so they go first.
    std::unique_ptr<TSpanDecoding> spans;
    std::unique_ptr<TVideoPipeline> pipeline;

    int64_t Fields(int64_t index) const {
        return index >= 0 ? pulldown->FieldsOf(0, index) : 2 * index;
    }
};

struct TTranscoder::TAudioOut {
    bool copy = false;
    int slot = 0;
    int channels = 2;
    // The encoder's speakers (a channel mask); 0 when it takes sound by its
    // channel count only (LPCM).
    uint64_t speakers = 0;
    AVCodecID codec = AV_CODEC_ID_AC3;  // on the disc
    std::unique_ptr<ffmpeg::TFFmpegEncoder> encoder;
    std::unique_ptr<TAudioFrameQueue> queue;
    SwrContext* pre = nullptr;  // sample format and more than 5.1 channels
    AVChannelLayout pre_layout{};
    int pre_format = -1, pre_rate = 0;
    TAv_audio_resampler resampler;
    int64_t queued = 0;  // samples at 48 kHz given to the encoder
    // Samples at 48 kHz before the encoder's first (a copied track whose sound
    // goes on encoded).
    int64_t encoded_from = 0;
    const TAV_Input_Stream* fed_by = nullptr;  // the input stream of the last frame
    // Where each frame goes, and the frames that wait for their pictures in
    // the same order: decoded 16-bit samples at the source's rate, or packets
    // copied as they came.
    TSoundTiming timing{TSoundTiming::kNoLimit, false};
    struct THeldSamples {
        std::vector<int16_t> samples;
        int count = 0;
        int rate = 0;
    };
    struct THeldPacket {
        ffmpeg::PacketPtr packet;
        TMuxPacket mux;
        int64_t length = 0;  // microseconds
    };
    std::deque<THeldSamples> held_samples;
    std::deque<THeldPacket> held_packets;
    int64_t copied_end = AV_NOPTS_VALUE;  // title microseconds, where the last copied packet ends
    std::vector<int16_t> out;             // the resampler's, reused
    ffmpeg::FramePtr decoded = ffmpeg::NewFrame();
    ffmpeg::FramePtr frame = ffmpeg::NewFrame();
    ffmpeg::PacketPtr encoded = ffmpeg::NewPacket();  // the encoder's output, reused
    int64_t packets = 0;

    ~TAudioOut() {
        if (pre)
            ffmpeg::Av().swr_free(&pre);
        ffmpeg::Av().av_channel_layout_uninit(&pre_layout);
    }
};

// One packet's work. A packet that does not decode, or a failure that leaves
// the output sound, is logged and the work goes on with the next packet.
template <typename Work>
void TTranscoder::GuardPacket(const TAV_Input_Stream& s, int64_t number, const Work& work) {
    try {
        if (!work())
            converter_.LogFmt(EVT_WARNING, "Error while decoding stream #%d.%d",
                              {s.file_index, s.source_index});
    } catch (const TTranscodeError&) {
        throw;
    } catch (const EWriteError&) {
        throw;  // the output is broken: nothing later can be written
    } catch (const std::bad_alloc&) {
        throw TTranscodeError{OutOfMemory()};
    } catch (const EOutOfMemory&) {
        throw TTranscodeError{OutOfMemory()};
    } catch (const std::exception& e) {
        converter_.LogFmt(EVT_ERROR, "Exception [%s] while reading packet #%d - Skipped",
                          {std::string(e.what()), number});
    }
}

}  // namespace arv
