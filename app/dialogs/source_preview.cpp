// The preview panel's still frame of a source at the second the user chose.
#include "app/dialogs/source_preview.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "conversion/av_time.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv::app {
namespace {

using ffmpeg::Av;

// Releases a packet's data when a reading loop leaves.
struct PacketFree {
    void operator()(AVPacket* packet) const { Av().av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The time of a decoded picture in its stream's time base.
int64_t PictureTime(const AVFrame& picture) {
    return picture.best_effort_timestamp != AV_NOPTS_VALUE ? picture.best_effort_timestamp
                                                           : picture.pts;
}

}  // namespace

int64_t PreviewSeekTarget(int position, AVRational time_base, int64_t stream_start) {
    int64_t target = 0;
    if (time_base.num > 0 && time_base.den > 0)
        target = Av().av_rescale(position, time_base.den, time_base.num);
    return stream_start == AV_NOPTS_VALUE ? target : target + stream_start;
}

AVRational PreviewAspect(double display_aspect, int width, int height) {
    double ratio = display_aspect;
    if (!(ratio > 0) && width > 0 && height > 0)
        ratio = static_cast<double>(width) / height;
    if (!(ratio > 0) || !std::isfinite(ratio))
        return {4, 3};
    AVRational best{1, 1};
    double best_error = std::numeric_limits<double>::max();
    for (int den = 1; den <= 100; ++den) {
        const int num = static_cast<int>(std::lround(ratio * den));
        if (num < 1 || num > 100)
            continue;
        const double error = std::abs(static_cast<double>(num) / den - ratio);
        if (error < best_error - 1e-12) {
            best_error = error;
            best = {num, den};
        }
    }
    return best;
}

TYuvPicture YuvPictureOf(const AVFrame& frame) {
    TYuvPicture picture;
    for (int p = 0; p < 3; ++p) {
        picture.plane[p] = frame.data[p];
        picture.stride[p] = frame.linesize[p];
    }
    picture.width = frame.width;
    picture.height = frame.height;
    return picture;
}

const std::vector<std::string>& TSourcePreview::TextsEnglish() {
    static const std::vector<std::string> lines = {
        "Seek throwed an exception. Seek bar disabled.",
        "The preview input could not seek back to its start",
        "Video decoding error. This video format might not be supported.",
    };
    return lines;
}

bool TSourcePreview::Open(const TFileCluster& files) {
    Close();
    input_.SetOnLog(OnLog());
    input_.SetFiles(files);
    if (input_.Open() && input_.MainVideoStream() >= 0 && input_.OpenDecoders() &&
        input_.Decoder(input_.MainVideoStream()) != nullptr)
        return true;
    input_.Close();
    return false;
}

void TSourcePreview::Close() {
    input_.Close();
}

bool TSourcePreview::Shows(const TFileCluster& files) const {
    const TFileCluster& open = input_.Files();
    return IsOpen() && files.Count() > 0 && open.Count() > 0 &&
           files[0].FileName() == open[0].FileName();
}

bool TSourcePreview::SeekToKeyBefore(int64_t target, int64_t first, AVPacket& key, bool& have_key) {
    const int main = input_.MainVideoStream();
    const AVRational time_base = input_.GetStream(main)->time_base;
    // Some formats land on the time asked for rather than on a key frame
    // before it: the search steps back, a second more each time, until the
    // first key frame read lies at or before the target.
    const int64_t step = std::max<int64_t>(1, PreviewSeekTarget(1, time_base, 0));
    int64_t back = 0;
    for (int attempt = 0; attempt < kSeekAttempts; ++attempt) {
        const int64_t at = std::max(first, target - back);
        if (!input_.SeekBackTo(main, at))
            return false;
        have_key = false;
        for (int n = 0; n < kMaxPackets && !have_key && input_.ReadPacket(key); ++n) {
            have_key = key.stream_index == main && (key.flags & AV_PKT_FLAG_KEY) != 0;
            if (!have_key)
                Av().av_packet_unref(&key);
        }
        // No key frame at all (past the end) also steps back.
        if (have_key) {
            const int64_t time = key.pts != AV_NOPTS_VALUE ? key.pts : key.dts;
            if (time == AV_NOPTS_VALUE || time <= target || at == first)
                return true;
            Av().av_packet_unref(&key);
            have_key = false;
        } else if (at == first) {
            return true;
        }
        back = back == 0 ? step : back * 2;
    }
    return true;
}

std::optional<int64_t> TSourcePreview::ShowFrame(int position, TArvPushPinPreview& pin) {
    if (!IsOpen())
        return std::nullopt;
    const AVStream* stream = input_.GetStream(input_.MainVideoStream());
    PacketPtr key(Av().av_packet_alloc());
    if (!key)
        return std::nullopt;
    // Without a seek the next picture read is the one shown.
    int64_t target = AV_NOPTS_VALUE;
    bool have_key = false;
    if (!seek_disabled_) {
        const int64_t first =
            Av().av_rescale_q(input_.StartTime(), kMicrosecondBase, stream->time_base);
        target = PreviewSeekTarget(position, stream->time_base, first);
        if (!SeekToKeyBefore(target, first, *key, have_key)) {
            seek_disabled_ = true;
            Log(EVT_WARNING, "Seek throwed an exception. Seek bar disabled.");
            target = AV_NOPTS_VALUE;
        }
    }
    return DecodeFrom(target, have_key ? key.get() : nullptr, pin);
}

std::optional<int64_t> TSourcePreview::DecodeFrom(int64_t target, AVPacket* key,
                                                  TArvPushPinPreview& pin) {
    const int main = input_.MainVideoStream();
    const AVStream* stream = input_.GetStream(main);
    input_.Decoder(main)->Flush();
    PacketPtr packet(Av().av_packet_alloc());
    ffmpeg::FramePtr picture = ffmpeg::NewFrame();
    if (!packet || !picture)
        return std::nullopt;
    bool have = false;  // picture holds a decoded picture
    bool done = false;  // and it is the one at the target
    // False on a decoding error; a null packet drains the decoder.
    const auto decode = [&](const AVPacket* p) {
        bool got = false;
        if (!input_.DecodeVideo(p, *picture, got))
            return false;
        if (got) {
            have = true;
            const int64_t time = PictureTime(*picture);
            done = target == AV_NOPTS_VALUE || time == AV_NOPTS_VALUE || time >= target;
        }
        return got || p != nullptr;
    };
    bool failed = false;
    // Pictures decoded from before the first key frame after a seek are
    // damaged; pictures before the target are only passed through.
    bool keyed = key != nullptr;
    if (key != nullptr) {
        failed = !decode(key);
        Av().av_packet_unref(key);
    }
    for (int n = 0; n < kMaxPackets && !done && !failed; ++n) {
        if (!input_.ReadPacket(*packet)) {
            // The end (or a damaged tail): the pictures still inside the
            // decoder are the last ones; the next request reads from the start.
            while (!done && decode(nullptr)) {
            }
            if (!input_.Seek(0))
                Log(EVT_DEBUG, "The preview input could not seek back to its start");
            break;
        }
        const bool video = packet->stream_index == main;
        keyed = keyed || (video && (packet->flags & AV_PKT_FLAG_KEY) != 0);
        if (video && keyed)
            failed = !decode(packet.get());
        Av().av_packet_unref(packet.get());
    }
    if (failed) {
        Log(EVT_ERROR, "Video decoding error. This video format might not be supported.");
        return std::nullopt;
    }
    if (!have || !Push(*picture, pin))
        return std::nullopt;
    const int64_t time = PictureTime(*picture);
    if (time == AV_NOPTS_VALUE)
        return int64_t{0};
    return StreamTimeToMicroseconds(time, stream->time_base) - input_.StartTime();
}

bool TSourcePreview::Push(const AVFrame& picture, TArvPushPinPreview& pin) {
    const TYuvPicture yuv = YuvPictureOf(picture);
    int width = 0;
    int height = 0;
    pin.GetSize(width, height);
    // The panel's size keeps its sign: a negative height shows the picture
    // upside down.
    if (width != yuv.width || std::abs(height) != yuv.height)
        if (pin.SetSize(yuv.width, height < 0 ? -yuv.height : yuv.height) != TPreviewResult::Ok)
            return false;
    return pin.SetYV12Frame(yuv) == TPreviewResult::Ok;
}

}  // namespace arv::app
