#pragma once
// The MPEG-2 encoder the span tests open for a span, as the converter opens
// one for a PAL title: the span's rate, buffer level and GOP time codes.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/video_spans.h"

namespace arv::test {

inline constexpr int64_t kDvdBuffer = 224 * 1024 * 8;

inline std::unique_ptr<ffmpeg::TFFmpegEncoder> PalSpanEncoder(const TSpanRate& r) {
    return std::make_unique<ffmpeg::TFFmpegEncoder>("mpeg2video", [&](AVCodecContext& c) {
        c.width = 720;
        c.height = 576;
        c.time_base = {1, 25};
        c.framerate = {25, 1};
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.bit_rate = r.bit_rate;
        c.rc_max_rate = 9'000'000;
        c.rc_buffer_size = static_cast<int>(kDvdBuffer);
        c.rc_initial_buffer_occupancy =
            static_cast<int>(std::clamp<int64_t>(r.initial_occupancy, 1, kDvdBuffer));
        c.gop_size = 12;
        c.max_b_frames = 2;
        c.thread_count = 1;
        ffmpeg::Av().av_opt_set(c.priv_data, "gop_timecode",
                                ffmpeg::GopTimeCodeText(r.first_picture, {25, 1}).c_str(), 0);
    });
}

}  // namespace arv::test
