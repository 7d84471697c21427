/*
 * Opens input files one after another as a single title: for each it picks the largest video
 * stream and the audio streams, maps them onto slots, and keeps its clock offsets and chapter
 * marks. The first file creates the slots (video slot 0, then one per audio stream); each later
 * file fills them in order, and streams left without a slot are dropped when read. ReadNextPacket
 * drains the files in order, and when one ends it sets the next file's offset so that file's times
 * follow on. The totals of duration, bytes and audio bitrate sum over the files and slots for
 * estimates and progress.
 */
#include "conversion/titleset_source.h"

#include <algorithm>

#include "conversion/conversion_decisions.h"
#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/unicode_utils.h"
#include "core/wfile_stream.h"

namespace arv {

using ffmpeg::Av;

namespace {

// The title clock's time base, which every stream timestamp is rescaled to.
constexpr AVRational kMicroseconds{1, 1'000'000};

std::string LanguageOf(const AVStream& s) {
    const AVDictionaryEntry* e = Av().av_dict_get(s.metadata, "language", nullptr, 0);
    return e && e->value ? e->value : "";
}

}  // namespace

// On an open failure the error is logged and nothing is added. The raw stream pointer is kept
// before the stream's ownership moves into the demuxer.
bool TTitlesetSource::AddInputFile(const std::filesystem::path& path) {
    auto file = std::make_unique<TSourceFile>();
    file->path = path;
    try {
        auto stream = std::make_unique<TWFileStream>(path, fmOpenRead | fmShareDenyNone);
        file->stream = stream.get();
        file->size = stream->Size();
        file->demuxer = ffmpeg::TFormatRegistry::Instance().OpenInput(std::move(stream), path);
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "Input file \"%s\" can't be opened", {path.string()});
        LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
        return false;
    }
    AVFormatContext* ctx = file->demuxer->Context();
    // -1 marks a stream with no slot, so ReadNextPacket drops its packets.
    file->slot_of_stream.assign(ctx->nb_streams, -1);
    // A missing container start or duration counts as 0.
    file->start_us = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
    file->duration_us = ctx->duration == AV_NOPTS_VALUE ? 0 : ctx->duration;
    LogFmt(EVT_INFO, "Opening file \"%s\"", {path.string()});
    LogFmt(EVT_INFO, "%d Stream(s) found - est. duration %s",
           {static_cast<int>(ctx->nb_streams), DurationText(file->duration_us)});

    // The strict comparison keeps the first of several streams with equal areas. Attached pictures
    // such as cover art never count.
    int64_t best_area = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        const AVCodecParameters* p = s->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(s->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            static_cast<int64_t>(p->width) * p->height > best_area) {
            best_area = static_cast<int64_t>(p->width) * p->height;
            file->video_stream = static_cast<int>(i);
        }
    }
    if (file->video_stream < 0) {
        LogFmt(EVT_ERROR, "No decodable video stream found. Can't convert.", {});
        return false;
    }
    const AVStream* v = ctx->streams[file->video_stream];
    const AVCodecParameters* vp = v->codecpar;
    // The sample aspect ratio comes from the codec parameters, else from the stream, else it is
    // taken as square. For example, 720x576 with 16:15 gives 16*720/(15*576) = 4/3.
    AVRational sar = vp->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = v->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = {1, 1};
    // When the height is 0 the aspect ratio is taken as 4/3.
    file->display_aspect = vp->height > 0 ? static_cast<double>(sar.num) * vp->width /
                                                (static_cast<double>(sar.den) * vp->height)
                                          : 4.0 / 3.0;
    AVRational rate = v->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = v->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = {25, 1};
    file->frame_rate = rate;

    // Slots: the first file makes them; later files fill them in order.
    const bool first = files_.empty();
    // The first file's video codec parameters describe slot 0. The pointer refers into that file's
    // demuxer context.
    if (first) {
        TSourceSlot video;
        video.kind = AVMEDIA_TYPE_VIDEO;
        video.stream_id = 0xC0;
        video.parameters = vp;
        slots_.push_back(video);
    }
    // Every file's chosen video stream goes to slot 0.
    file->slot_of_stream[static_cast<size_t>(file->video_stream)] = 0;
    int audio = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        LogFmt(EVT_INFO, "Stream #%d - %s",
               {static_cast<int>(i), std::string(Av().avcodec_get_name(s->codecpar->codec_id))});
        // Audio streams without channels are skipped and do not use up an audio number.
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO || s->codecpar->ch_layout.nb_channels < 1)
            continue;
        if (audio >= TVobuCollection::kMaxAudio)
            break;
        if (first) {
            TSourceSlot a;
            a.kind = AVMEDIA_TYPE_AUDIO;
            // Audio slots get stream ids 0x80, 0x81 and so on, in the first file's stream order.
            a.stream_id = static_cast<uint8_t>(0x80 + audio);
            a.language = LanguageOf(*s);
            a.parameters = s->codecpar;
            slots_.push_back(a);
        }
        // A later file's n-th audio stream fills slot 1 + n only if the first file created that
        // slot. Otherwise it stays unmapped and is dropped.
        if (1 + audio < SlotCount())
            file->slot_of_stream[i] = 1 + audio;
        else
            LogFmt(EVT_WARNING, "Added file has a stream that doesn't match its predecessor", {});
        ++audio;
    }
    // File numbers start at 1.
    file->number = FileCount() + 1;
    files_.push_back(std::move(file));
    MarkChapters(*files_.back());
    return true;
}

// Chapter marks are rebuilt for every file already added.
void TTitlesetSource::SetChapterInterval(double seconds) {
    chapter_interval_ = seconds;
    for (auto& f : files_)
        MarkChapters(*f);
}

// A mark at the start and one every interval, none in the last second.
void TTitlesetSource::MarkChapters(TSourceFile& file) const {
    // Marks are in 90 kHz ticks, and duration_us * 9 / 100 converts microseconds to ticks. For a
    // 600 s file (54,000,000 ticks) with a 300 s interval, 27,000,000 gets a mark but 54,000,000
    // does not, since it is not below 53,910,000.
    file.chapters.Clear();
    file.chapters.AddMark(0);
    if (chapter_interval_ <= 0)
        return;
    const int64_t step = static_cast<int64_t>(chapter_interval_ * 90000);
    for (int64_t t = step; t < file.duration_us * 9 / 100 - 90000; t += step)
        file.chapters.AddMark(t);
}

int64_t TTitlesetSource::GetDuration() const {
    int64_t d = 0;
    for (const auto& f : files_)
        d += f->duration_us;
    return d;
}

int64_t TTitlesetSource::GetInputBytes() const {
    int64_t n = 0;
    for (const auto& f : files_)
        n += f->size;
    return n;
}

// A finished file counts in full. A file still open counts its I/O position, clamped to 0..size.
int64_t TTitlesetSource::GetBytesRead() const {
    int64_t n = 0;
    for (const auto& f : files_) {
        if (f->ended)
            n += f->size;
        else if (f->demuxer && f->demuxer->Context()->pb)
            n += std::clamp<int64_t>(f->demuxer->Context()->pb->pos, 0, f->size);
    }
    return n;
}

// Each audio slot counts its own bitrate when it can be copied, or else the AC-3 rate for its
// channels, capped at 6. The slot parameters are the first file's.
int64_t TTitlesetSource::GetAudioBitrate() const {
    int64_t rate = 0;
    for (const TSourceSlot& s : slots_) {
        if (s.kind != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodecParameters& p = *s.parameters;
        rate += AudioCopyAllowed(p.codec_id, p.sample_rate, p.bit_rate, p.ch_layout.nb_channels)
                    ? p.bit_rate
                    : Ac3BitRate(std::min(p.ch_layout.nb_channels, 6));
    }
    return rate;
}

int64_t TTitlesetSource::GetAudioSize() const {
    // Bits per second times milliseconds, divided by 1000 and then 8, gives bytes. For example,
    // 192,000 b/s over 60 s is 192,000 * 60,000 / 1000 / 8 = 1,440,000.
    return GetAudioBitrate() * (GetDuration() / 1000) / 1000 / 8;
}

void TTitlesetSource::Rewind() {
    current_ = 0;
    for (auto& f : files_) {
        f->ended = false;
        f->end_us = 0;
    }
}

// A timestamp with no value passes through unchanged. Otherwise it is rescaled to microseconds,
// the file's own start is subtracted, and its offset on the title clock is added.
int64_t TTitlesetSource::TitleTime(int file, int stream, int64_t timestamp) const {
    if (timestamp == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const TSourceFile& f = *files_.at(static_cast<size_t>(file));
    const AVStream* s = f.demuxer->Context()->streams[stream];
    return Av().av_rescale_q(timestamp, s->time_base, kMicroseconds) - f.start_us + f.offset_us;
}

TTitlesetSource::TRead TTitlesetSource::ReadNextPacket(AVPacket& packet) {
    TRead r;
    while (current_ < FileCount()) {
        TSourceFile& f = *files_[static_cast<size_t>(current_)];
        r.file = current_;
        const int err = f.demuxer->ReadPacket(packet);
        // Any read error ends the file as end of file does, but only errors other than AVERROR_EOF
        // are logged. The call returns with file_ended set and carries no packet, so the caller
        // reads again for the next file.
        if (err < 0) {
            if (err != AVERROR_EOF)
                LogFmt(EVT_WARNING, "%s: %s", {f.path.string(), ffmpeg::AvErrorText(err)});
            f.ended = true;
            ++current_;
            // The next file starts at this file's end, but at least 1 µs after this file's offset,
            // so the clock moves forward even past an empty file.
            if (current_ < FileCount())
                files_[static_cast<size_t>(current_)]->offset_us =
                    std::max(f.end_us, f.offset_us + 1);
            r.file_ended = true;
            return r;
        }
        const int slot = packet.stream_index < static_cast<int>(f.slot_of_stream.size())
                             ? f.slot_of_stream[static_cast<size_t>(packet.stream_index)]
                             : -1;
        // Packets of unmapped streams are released here, and the loop reads on.
        if (slot < 0) {
            Av().av_packet_unref(&packet);
            continue;
        }
        // The end of the file on the titleset clock, for the next file to follow.
        const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        // The end is taken from video packets, or from any mapped packet while no end is known
        // yet. For example, a pts at 10 s on the title clock with a 40 ms duration gives 10.04 s,
        // and end_us only ever grows.
        if (ts != AV_NOPTS_VALUE && (slot == 0 || f.end_us == 0)) {
            const AVStream* s = f.demuxer->Context()->streams[packet.stream_index];
            const int64_t end = TitleTime(current_, packet.stream_index, ts) +
                                Av().av_rescale_q(packet.duration, s->time_base, kMicroseconds);
            f.end_us = std::max(f.end_us, end);
        }
        r.slot = slot;
        return r;
    }
    r.end = true;
    return r;
}

}  // namespace arv
