// The scans of an opened input: start offsets per stream (with the first
// pictures of the main video that carry no time of their own), its length
// from its first time to its last (across a programme change too), and the
// duration of the main video stream.

#include <algorithm>
#include <limits>
#include <optional>

#include "conversion/av_input_file.h"
#include "conversion/av_time.h"
#include "conversion/clock_length.h"
#include "conversion/conversion_decisions.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/stream_description.h"
#include "conversion/stream_moves.h"

namespace arv {

using ffmpeg::Av;

namespace {
// Packets each audio and video stream must give before the offsets count as found.
constexpr int kStartPackets = 12;
// No stream is read further than this once every stream has shown its start.
constexpr int kMaxStartPackets = 48;
// A stream that has not started this long after the first packet is too late
// to be waited for: so late a start is not taken as a delay anyway.
constexpr int64_t kMaxStartWait = 90 * 1'000'000LL;
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
// Packets read at most to find the main video stream's first pictures.
constexpr int kMaxLeadPackets = 2000;

// A time of a packet: its presentation time, else its decoding time.
int64_t PacketTime(const AVPacket& packet) {
    return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
}
}  // namespace

TUntimedLead FindUntimedLead(std::span<const int64_t> times, AVRational time_base,
                             int64_t frame_us) {
    // Times closer than this to the first are made up, not shown apart.
    const int64_t close = frame_us / 4;
    size_t first = times.size();
    int64_t first_us = 0;
    int64_t made_up = 0;  // times close to the first one
    for (size_t i = 0; i < times.size(); ++i) {
        if (times[i] == AV_NOPTS_VALUE)
            continue;
        const int64_t us = StreamTimeToMicroseconds(times[i], time_base);
        if (first == times.size()) {
            first = i;
            first_us = us;
            continue;
        }
        if (us >= first_us && us - first_us < close) {
            ++made_up;
            continue;
        }
        // The first picture whose time moves on; alone, the first time is
        // one of its own.
        const size_t proper = made_up == 0 ? first : i;
        if (proper == 0)
            return {};
        return TUntimedLead{
            .count = static_cast<int64_t>(proper),
            .first = times[proper],
            .step = std::max<int64_t>(1, Av().av_rescale_q(frame_us, kMicrosecondBase, time_base))};
    }
    return {};
}

TUntimedLead TAv_input_file::LeadOf(std::span<const int64_t> times) const {
    const AVStream* stream = GetStream(main_video_);
    // Reordered pictures are not shown in the order they are read.
    if (stream == nullptr || stream->codecpar->video_delay > 0)
        return {};
    return FindUntimedLead(times, stream->time_base, frame_duration_);
}

const TUntimedLead& TAv_input_file::UntimedLead() {
    if (untimed_lead_)
        return *untimed_lead_;
    std::vector<int64_t> times;
    std::unique_ptr<ffmpeg::TDemuxer> reader = TryOwnReader("The first pictures cannot be read");
    try {
        ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
        for (int read = 0;
             reader && read < kMaxLeadPackets &&
             static_cast<int>(times.size()) < kMaxStartPackets && reader->ReadPacket(*packet) >= 0;
             ++read) {
            if (packet->stream_index == main_video_ && (packet->flags & AV_PKT_FLAG_DISCARD) == 0)
                times.push_back(PacketTime(*packet));
            Av().av_packet_unref(packet.get());
        }
    } catch (const std::exception& e) {
        LogFmt(EVT_DEBUG, "The first pictures cannot be read: %s", {std::string(e.what())});
    }
    untimed_lead_ = LeadOf(times);
    return *untimed_lead_;
}

void TAv_input_file::GiveUntimedLeadTime(AVPacket& packet, int64_t picture) {
    if (packet.stream_index != main_video_ || (packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        return;
    const int64_t time = UntimedLead().TimeOf(picture);
    if (time != AV_NOPTS_VALUE)
        packet.pts = packet.dts = time;
}

// The scan reads through a reader of its own, so the input stays at its start:
// no seek finds every stream's first packet again (a Matroska file seeks to
// the picture's first key frame, past sound that starts before it). A DVD
// folder is read itself and taken back to its start.
bool TAv_input_file::ScanStartOffsets() {
    const int count = GetStreamCount();
    if (count == 0)
        return false;
    std::unique_ptr<ffmpeg::TDemuxer> own =
        TryOwnReader("Start offsets read from the input itself");
    if (own && static_cast<int>(own->Context()->nb_streams) != count)
        own.reset();
    AVFormatContext* ctx = own ? own->Context() : Context();
    auto read = [&](AVPacket& packet) {
        if (!own)
            return ReadPacket(packet);
        try {
            return own->ReadPacket(packet) >= 0;
        } catch (const std::exception& e) {
            LogFmt(EVT_DEBUG, "Start offsets: %s", {std::string(e.what())});
            return false;
        }
    };
    auto microseconds = [&](int64_t ts, int stream) {
        return StreamTimeToMicroseconds(ts, ctx->streams[stream]->time_base);
    };
    std::vector<int> packets(static_cast<size_t>(count), kStartPackets);
    std::vector<int64_t> minPts(static_cast<size_t>(count), kNone);
    std::vector<int64_t> minDts(static_cast<size_t>(count), kNone);
    // Another programme than the picture's runs on a clock of its own; a
    // stream moved to a new PID starts where it takes over, not with the file.
    auto from_start = [this](int s) { return InPictureProgramme(s) && MovedFrom(s) < 0; };
    for (int i = 0; i < count; ++i) {
        const AVMediaType type = ctx->streams[i]->codecpar->codec_type;
        if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && from_start(i))
            packets[static_cast<size_t>(i)] = 0;
    }
    auto allCounted = [&] {
        for (int n : packets)
            if (n < kStartPackets)
                return false;
        return true;
    };
    // Audio that starts seconds after the picture (or the other way round)
    // lies behind many packets of the stream that started first.
    auto allStarted = [&] {
        for (int n : packets)
            if (n == 0)
                return false;
        return true;
    };
    int64_t first = kNone, latest = kNone;
    std::vector<int64_t> pictures;  // times of the main video's first pictures

    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    while (!cancel_ && read(*packet)) {
        const int s = packet->stream_index;
        if (s < 0 || s >= count) {
            Av().av_packet_unref(packet.get());
            continue;
        }
        const auto k = static_cast<size_t>(s);
        // A cut file's pictures and sound before its start are there only to
        // decode from: the streams start where the file is shown.
        const bool shown = (packet->flags & AV_PKT_FLAG_DISCARD) == 0 && from_start(s);
        if (shown && s == main_video_ && static_cast<int>(pictures.size()) < kMaxStartPackets)
            pictures.push_back(PacketTime(*packet));
        if (shown && (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE)) {
            ++packets[k];
            if (ctx->streams[s]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
                // Sound starts where it is heard, after what its decoder drops.
                const int64_t skipped =
                    SkippedAtStart(*packet, ctx->streams[s]->codecpar->sample_rate);
                int64_t pts = microseconds(packet->pts, s);
                int64_t dts = microseconds(packet->dts, s);
                if (pts != AV_NOPTS_VALUE)
                    pts += skipped;
                if (dts != AV_NOPTS_VALUE)
                    dts += skipped;
                if (pts != AV_NOPTS_VALUE && pts < minPts[k])
                    minPts[k] = pts;
                if (dts != AV_NOPTS_VALUE && dts < minDts[k])
                    minDts[k] = dts;
                const int64_t t = pts != AV_NOPTS_VALUE ? pts : dts;
                if (t != AV_NOPTS_VALUE) {
                    first = std::min(first, t);
                    latest = latest == kNone ? t : std::max(latest, t);
                }
            }
        }
        Av().av_packet_unref(packet.get());
        if (allCounted())
            break;
        if (packets[k] >= kMaxStartPackets &&
            (allStarted() || (first != kNone && latest - first > kMaxStartWait)))
            break;
    }
    cancel_ = false;
    if (!own)
        (void)Seek(0);  // a failure is logged
    // Pictures without a time of their own start where those after them put them.
    if (!untimed_lead_)
        untimed_lead_ = LeadOf(pictures);
    if (untimed_lead_->count > 0 && main_video_ < count) {
        const auto k = static_cast<size_t>(main_video_);
        minPts[k] = microseconds(untimed_lead_->TimeOf(0), main_video_);
        for (size_t i = static_cast<size_t>(untimed_lead_->count); i < pictures.size(); ++i)
            if (pictures[i] != AV_NOPTS_VALUE)
                minPts[k] = std::min(minPts[k], microseconds(pictures[i], main_video_));
        minDts[k] = minPts[k];
    }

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

// A container whose times start late may count its duration from 0 (a
// Matroska segment of a remux that kept a recording's times, an MP4 whose edit
// list starts empty): its end then lies at the duration, not that far after
// its first time. Its last packets say which it is.
int64_t TAv_input_file::LengthFromFirstTime(int64_t stated) const {
    // Starts earlier than this change the length by too little to ask.
    constexpr int64_t kLateStart = 1'000'000;
    // How near the stated duration the last packet ends when it counts from 0.
    constexpr int64_t kEndTolerance = 500'000;
    // Packets read from the last key frame before the end, at most.
    constexpr int kMaxEndPackets = 5000;
    if (stated == AV_NOPTS_VALUE || start_time_ < kLateStart || stated <= start_time_)
        return stated;
    std::unique_ptr<ffmpeg::TDemuxer> reader = TryOwnReader("The end of the input cannot be read");
    if (!reader || reader->Seek(-1, stated - kEndTolerance, AVSEEK_FLAG_BACKWARD) < 0)
        return stated;
    const AVFormatContext* ctx = reader->Context();
    int64_t end = AV_NOPTS_VALUE;
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    for (int read = 0; read < kMaxEndPackets; ++read) {
        try {
            if (reader->ReadPacket(*packet) < 0) {
                // The input ends where its stated duration counts from 0 to.
                const bool from_zero = end != AV_NOPTS_VALUE && end > stated - kEndTolerance;
                return from_zero ? stated - start_time_ : stated;
            }
        } catch (const std::exception& e) {
            LogFmt(EVT_DEBUG, "The end of the input cannot be read: %s", {std::string(e.what())});
            return stated;
        }
        const int s = packet->stream_index;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (s >= 0 && s < static_cast<int>(ctx->nb_streams) && ts != AV_NOPTS_VALUE) {
            const AVStream& stream = *ctx->streams[s];
            const AVMediaType type = stream.codecpar->codec_type;
            if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
                const int64_t until = StreamTimeToMicroseconds(
                    ts + std::max<int64_t>(0, packet->duration), stream.time_base);
                end = end == AV_NOPTS_VALUE ? until : std::max(end, until);
            }
        }
        Av().av_packet_unref(packet.get());
        // Going on past the duration: it counts from the first time.
        if (end != AV_NOPTS_VALUE && end > stated + kEndTolerance)
            return stated;
    }
    return stated;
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
    clock_.Reset();
    demuxer_ended_ = false;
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

namespace {
// Each programme's PMT version as the reader met it last.
std::vector<TPmtVersion> PmtVersions(const AVFormatContext& ctx) {
    std::vector<TPmtVersion> versions;
    for (unsigned p = 0; p < ctx.nb_programs; ++p)
        versions.push_back(
            {.programme = ctx.programs[p]->id, .version = ctx.programs[p]->pmt_version});
    return versions;
}
}  // namespace

// A programme that moves its picture and sound to new PIDs holds two streams
// of one kind. A reader of its own follows the packets and the PMT versions
// from the start until every picture and sound stream has begun, as far as the
// library looked to open the file; streams that begin only further on are
// judged from the file's end.
void TAv_input_file::FindMovedStreams() {
    // What follows the last PMT the library met in the first bytes it looked at.
    constexpr int64_t kReachBeyond = 1 << 20;
    constexpr int64_t kTailBytes = 4 << 20;
    constexpr int kMaxPackets = 100'000;
    const AVFormatContext& opened = *Context();
    moved_from_.assign(opened.nb_streams, -1);
    std::vector<TMovingStream> streams;
    for (unsigned i = 0; i < opened.nb_streams; ++i)
        streams.push_back({.kind = opened.streams[i]->codecpar->codec_type,
                           .programme = ProgrammeOf(static_cast<int>(i)),
                           .language = StreamLanguageTag(*opened.streams[i]),
                           .role = StreamRole(*opened.streams[i])});
    const bool two_of_a_kind = std::any_of(streams.begin(), streams.end(), [&](const auto& a) {
        return (a.kind == AVMEDIA_TYPE_VIDEO || a.kind == AVMEDIA_TYPE_AUDIO) && a.programme >= 0 &&
               std::count_if(streams.begin(), streams.end(), [&](const auto& b) {
                   return b.kind == a.kind && b.programme == a.programme;
               }) > 1;
    });
    if (!two_of_a_kind)
        return;
    std::unique_ptr<ffmpeg::TDemuxer> reader =
        TryOwnReader("Streams moved to new PIDs are not looked for");
    if (!reader)
        return;
    const AVFormatContext& ctx = *reader->Context();
    // The opened input's index of the reader's stream, by its PID.
    auto opened_index = [&](int stream) {
        if (stream < 0 || stream >= static_cast<int>(ctx.nb_streams))
            return -1;
        for (unsigned k = 0; k < opened.nb_streams; ++k)
            if (opened.streams[k]->id == ctx.streams[stream]->id)
                return static_cast<int>(k);
        return -1;
    };
    TStreamMoves moves(std::move(streams));
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    // The next packet's stream, by the opened input's index, with its byte position.
    auto next = [&](int64_t& pos) -> std::optional<int> {
        try {
            if (reader->ReadPacket(*packet) < 0)
                return std::nullopt;
        } catch (const std::exception& e) {
            LogFmt(EVT_DEBUG, "Streams moved to new PIDs are looked for so far: %s",
                   {std::string(e.what())});
            return std::nullopt;
        }
        pos = packet->pos;
        const int stream = opened_index(packet->stream_index);
        Av().av_packet_unref(packet.get());
        return stream;
    };
    const int64_t reach = opened.probesize + kReachBeyond;
    int64_t pos = 0;
    for (int n = 0; n < kMaxPackets && !moves.Judged() && pos <= reach; ++n) {
        const std::optional<int> stream = next(pos);
        if (!stream)
            break;
        moves.Read(*stream, PmtVersions(ctx));
    }
    const int64_t size = files_.GetTotalSize();
    if (!moves.AllStarted() && size > reach &&
        reader->Seek(-1, std::max<int64_t>(reach, size - kTailBytes), AVSEEK_FLAG_BYTE) >= 0) {
        moves.Skip();
        for (int n = 0; n < kMaxPackets; ++n) {
            const std::optional<int> stream = next(pos);
            if (!stream)
                break;
            moves.Read(*stream, PmtVersions(ctx));
        }
    }
    moved_from_ = moves.MovedFrom();
}

int TAv_input_file::MovedFrom(int n) const {
    return n >= 0 && n < static_cast<int>(moved_from_.size()) ? moved_from_[static_cast<size_t>(n)]
                                                              : -1;
}

// A transport stream's picture whose clock jumps: the length the container
// states runs from its first time to its last as read, which a clock that went
// back or far ahead makes anything from nothing to a day. A reader of its own
// takes the picture's times at bytes spread over the file: the main video's,
// and where its programme moved it to new PIDs, those of the streams that
// continue it.
TClockLength TAv_input_file::MeasurePictureClock() const {
    // A picture lies within these many bytes of wherever the file is looked at,
    // unless the programme changed; these many bytes stand for one sample.
    constexpr int64_t kProbeReach = 4 << 20;
    constexpr int64_t kSampleBytes = 1 << 20;
    constexpr int kMaxPackets = 100'000;
    std::unique_ptr<ffmpeg::TDemuxer> reader = TryOwnReader("The clock is not measured");
    const AVFormatContext* opened = Context();
    if (!reader || opened == nullptr || main_video_ < 0 ||
        main_video_ >= static_cast<int>(opened->nb_streams))
        return {};
    std::vector<int> pictures;  // the PIDs of the main video's line
    for (unsigned i = 0; i < opened->nb_streams; ++i)
        if (FirstBeforeMoves(static_cast<int>(i)) == main_video_)
            pictures.push_back(opened->streams[i]->id);
    const AVFormatContext& ctx = *reader->Context();
    // The time base of the reader's stream of a packet when it is a picture of
    // that line.
    auto picture_time_base = [&](int stream) -> std::optional<AVRational> {
        if (stream < 0 || stream >= static_cast<int>(ctx.nb_streams) ||
            std::find(pictures.begin(), pictures.end(), ctx.streams[stream]->id) == pictures.end())
            return std::nullopt;
        return ctx.streams[stream]->time_base;
    };
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    // The picture's times from byte from on, up to byte until (the first only
    // with first).
    auto read = [&](int64_t from, int64_t until, bool first) {
        std::vector<TClockSample> times;
        if (reader->Seek(-1, from, AVSEEK_FLAG_BYTE) < 0)
            return times;
        try {
            for (int n = 0; n < kMaxPackets && reader->ReadPacket(*packet) >= 0; ++n) {
                const int64_t pos = packet->pos;
                const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                const std::optional<AVRational> tb = picture_time_base(packet->stream_index);
                Av().av_packet_unref(packet.get());
                if (pos > until)
                    break;
                if (!tb || ts == AV_NOPTS_VALUE || pos < from)
                    continue;
                times.push_back({.pos = pos, .time = StreamTimeToMicroseconds(ts, *tb)});
                if (first)
                    break;
            }
        } catch (const std::exception& e) {
            LogFmt(EVT_DEBUG, "The clock is measured so far: %s", {std::string(e.what())});
        }
        return times;
    };
    const TClockProbe probe = [&](int64_t pos) -> std::optional<TClockSample> {
        const std::vector<TClockSample> times = read(pos, pos + kProbeReach, true);
        if (times.empty())
            return std::nullopt;
        return times.front();
    };
    const TClockRun run = [&](int64_t from, int64_t to) { return read(from, to, false); };
    return MeasureClock(probe, run, files_.GetTotalSize(), kSampleBytes);
}

// A recording across a programme change goes on in streams the library meets
// only where it reads them: the container states the length of the first
// programme alone. A reader of its own looks at the last part of the file for
// other streams, and halves the bytes before to find where they begin.
int64_t TAv_input_file::LengthAcrossProgrammes(int64_t stated, int64_t first_end) const {
    constexpr int64_t kTailBytes = 4 << 20;
    // Where the first programme stops is found to within these many bytes.
    constexpr int64_t kChangeBytes = 64 << 10;
    constexpr int kMaxPackets = 100'000;
    // What the first programme's last moments may leave in the multiplex after
    // the next programme's first packet.
    constexpr int kTrailingPackets = 16;
    // A new programme whose clock starts more than a step back before the
    // first one's end, or a gap's worth after it, runs on a clock of its own.
    const AVFormatContext* opened = Context();
    const std::unique_ptr<ffmpeg::TDemuxer> reader =
        TryOwnReader("The length across programmes is not looked for");
    if (!reader || opened == nullptr || stated == AV_NOPTS_VALUE)
        return stated;
    // Streams moved to new PIDs are measured with the ones they continue.
    auto known = [opened](int id) {
        for (unsigned i = 0; i < opened->nb_streams; ++i)
            if (opened->streams[i]->id == id)
                return true;
        return false;
    };
    struct TSeen {
        bool other;     // of a stream the opened file does not know
        int64_t time;   // microseconds
        int64_t until;  // its end
        int64_t pos;
    };
    const AVFormatContext* ctx = reader->Context();
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    // The next picture or sound packet with a time.
    auto next = [&]() -> std::optional<TSeen> {
        for (int read = 0; read < kMaxPackets; ++read) {
            try {
                if (reader->ReadPacket(*packet) < 0)
                    return std::nullopt;
            } catch (const std::exception& e) {
                LogFmt(EVT_DEBUG, "The input cannot be read on: %s", {std::string(e.what())});
                return std::nullopt;
            }
            const int s = packet->stream_index;
            const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            std::optional<TSeen> seen;
            if (s >= 0 && s < static_cast<int>(ctx->nb_streams) && ts != AV_NOPTS_VALUE) {
                const AVStream& stream = *ctx->streams[s];
                const AVMediaType type = stream.codecpar->codec_type;
                if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
                    seen = TSeen{!known(stream.id), StreamTimeToMicroseconds(ts, stream.time_base),
                                 StreamTimeToMicroseconds(
                                     ts + std::max<int64_t>(0, packet->duration), stream.time_base),
                                 packet->pos};
            }
            Av().av_packet_unref(packet.get());
            if (seen)
                return seen;
        }
        return std::nullopt;
    };
    auto seek = [&](int64_t pos) { return reader->Seek(-1, pos, AVSEEK_FLAG_BYTE) >= 0; };

    const int64_t size = files_.GetTotalSize();
    if (!seek(std::max<int64_t>(0, size - kTailBytes)))
        return stated;
    int64_t end = AV_NOPTS_VALUE;
    std::optional<TSeen> first_other;
    int old_after = 0;  // packets of the first programme after the others began
    while (const std::optional<TSeen> seen = next()) {
        end = end == AV_NOPTS_VALUE ? seen->until : std::max(end, seen->until);
        if (seen->other && !first_other)
            first_other = seen;
        else if (!seen->other && first_other)
            ++old_after;
    }
    // Streams that play beside the first programme's are no change of it.
    if (!first_other || first_other->pos < 0 || old_after > kTrailingPackets)
        return stated;
    int64_t old_at = 0, change = first_other->pos, change_time = first_other->time;
    while (change - old_at > kChangeBytes) {
        const int64_t middle = old_at + (change - old_at) / 2;
        std::optional<TSeen> seen;
        if (!seek(middle) || !(seen = next()))
            break;
        if (seen->other) {
            change = middle;
            change_time = seen->time;
        } else {
            old_at = middle;
        }
    }
    // On the first programme's clock the recording goes on from its end to
    // the new one's; on a clock of its own the new programme adds its own
    // length.
    const bool same_clock =
        change_time >= first_end - kClockStepBack && change_time <= first_end + kGapThreshold;
    const int64_t length = stated + (end - (same_clock ? first_end : change_time));
    return std::max(length, stated);
}

}  // namespace arv
