// The two scans of an opened input: start offsets per stream and the duration
// of the main video stream.

#include <limits>

#include "conversion/av_input_file.h"
#include "conversion/av_time.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {
// Packets each audio and video stream must give before the offsets count as found.
constexpr int kStartPackets = 12;
// No stream is read further than this.
constexpr int kMaxStartPackets = 48;
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
}  // namespace

bool TAv_input_file::ScanStartOffsets() {
    const int count = GetStreamCount();
    if (count == 0)
        return false;
    AVFormatContext* ctx = Context();
    std::vector<int> packets(static_cast<size_t>(count), kStartPackets);
    std::vector<int64_t> minPts(static_cast<size_t>(count), kNone);
    std::vector<int64_t> minDts(static_cast<size_t>(count), kNone);
    for (int i = 0; i < count; ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
            packets[static_cast<size_t>(i)] = 0;
    }
    auto allCounted = [&] {
        for (int n : packets)
            if (n < kStartPackets)
                return false;
        return true;
    };

    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    while (!cancel_ && ReadPacket(*packet)) {
        const int s = packet->stream_index;
        if (s < 0 || s >= count) {
            Av().av_packet_unref(packet.get());
            continue;
        }
        const auto k = static_cast<size_t>(s);
        // A cut file's pictures and sound before its start are there only to
        // decode from: the streams start where the file is shown.
        const bool shown = (packet->flags & AV_PKT_FLAG_DISCARD) == 0;
        if (shown && (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE)) {
            ++packets[k];
            if (ctx->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
                const int64_t pts = ToMicroseconds(packet->pts, s);
                const int64_t dts = ToMicroseconds(packet->dts, s);
                if (pts != AV_NOPTS_VALUE && pts < minPts[k])
                    minPts[k] = pts;
                if (dts != AV_NOPTS_VALUE && dts < minDts[k])
                    minDts[k] = dts;
            }
        }
        Av().av_packet_unref(packet.get());
        if (packets[k] >= kMaxStartPackets || allCounted())
            break;
    }
    cancel_ = false;

    auto smallest = [](const std::vector<int64_t>& values) {
        int64_t m = kNone;
        for (int64_t v : values)
            m = std::min(m, v);
        return m == kNone ? 0 : m;
    };
    start_pts_ = smallest(minPts);
    start_dts_ = smallest(minDts);
    pts_offsets_.assign(static_cast<size_t>(count), 0);
    dts_offsets_.assign(static_cast<size_t>(count), 0);
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        if (minPts[i] != kNone)
            pts_offsets_[i] = minPts[i] - start_pts_;
        if (minDts[i] != kNone)
            dts_offsets_[i] = minDts[i] - start_dts_;
    }
    offsets_scanned_ = allCounted();
    return offsets_scanned_;
}

int64_t TAv_input_file::ScanDuration() {
    if (!IsOpen())
        return 0;
    const int64_t total = files_.GetTotalSize();
    int64_t sum = 0;
    bool cancelled = false;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    while (true) {
        if (cancel_) {
            cancelled = true;
            break;
        }
        if (!ReadPacket(*packet))
            break;
        // Pictures before a cut file's start are not shown.
        if (packet->stream_index == main_video_ && (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
            const int64_t d = packet->duration > 0 ? ToMicroseconds(packet->duration, main_video_)
                                                   : frame_duration_;
            sum += d;
            if (OnScanProgress)
                OnScanProgress(this, sum, total, ReadPosition());
        }
        Av().av_packet_unref(packet.get());
    }
    cancel_ = false;
    const int64_t position = ReadPosition();
    if (cancelled) {
        if (position > 0)
            sum = static_cast<int64_t>(static_cast<double>(sum) * static_cast<double>(total) /
                                       static_cast<double>(position));
    } else {
        duration_scanned_ = true;
    }

    // Back to the start; a format that cannot seek is opened again.
    int result = AVERROR(ENOSYS);
    try {
        result = Av().av_seek_frame(Context(), -1, 0, AVSEEK_FLAG_BACKWARD);
    } catch (const std::exception& e) {
        // The input is opened again below, as for a format that cannot seek.
        LogFmt(EVT_DEBUG, "Cannot seek back to the start: %s", {std::string(e.what())});
    }
    if (result < 0) {
        const bool scanned = duration_scanned_;
        const bool offsets = offsets_scanned_;
        const int64_t pts = start_pts_;
        const int64_t dts = start_dts_;
        const auto ptsOffsets = pts_offsets_;
        const auto dtsOffsets = dts_offsets_;
        Close();
        if (Open()) {
            duration_scanned_ = scanned;
            offsets_scanned_ = offsets;
            start_pts_ = pts;
            start_dts_ = dts;
            pts_offsets_ = ptsOffsets;
            dts_offsets_ = dtsOffsets;
        }
    }
    return sum;
}

}  // namespace arv
