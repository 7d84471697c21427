// The subtitles of one titleset's transcoding: subpicture units written between
// the pictures when their time comes, and text tracks inside the video decoded
// for our renderer.

#include <algorithm>
#include <string>
#include <utility>

#include "conversion/av_converter.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/track_subtitles.h"
#include "conversion/transcoder.h"
#include "conversion/transcoder_state.h"
#include "subtitles/subtitle_frames.h"

namespace arv {

using ffmpeg::Av;

// Subpicture units whose time has come, between the pictures.
void TTranscoder::WriteSubtitles(int64_t until) {
    TSubtitleFrameList& frames = titleset_.SubtitleFrames();
    // Units of a subtitle file moved earlier go out that much sooner.
    int64_t earliest_delay = 0;
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        const TAV_Input_Stream& s = titleset_.Stream(i);
        if (s.Kind() == AVMEDIA_TYPE_SUBTITLE && s.External())
            earliest_delay = std::min(earliest_delay, s.delay);
    }
    // Drawing a unit takes a while: an abort is seen between two.
    while (frames.GetNextPts() != INT64_MAX &&
           TimeLead() + frames.GetNextPts() + earliest_delay * 9 / 100 <= until &&
           !converter_.AbortRequested()) {
        TSpuPacket unit;
        if (frames.BuildNextPacket(unit) <= 0)
            continue;
        const int index = unit.stream_index;
        if (index < 0 || index >= titleset_.StreamCount() ||
            slot_of_[static_cast<size_t>(index)] < 0)
            continue;
        const TAV_Input_Stream& s = titleset_.Stream(index);
        if (s.Kind() != AVMEDIA_TYPE_SUBTITLE)
            continue;
        // A track inside the video has its delay in its frames' times already.
        const int64_t shown_at = unit.pts + (s.External() ? s.delay * 9 / 100 : 0);
        if (shown_at < 0)
            continue;  // moved before the film's start
        TMuxPacket p;
        p.pts = p.dts = TimeLead() + shown_at;
        p.duration = unit.duration;
        p.data = unit.Data();
        p.stream_index = slot_of_[static_cast<size_t>(index)];
        p.side.kind = TPacketKind::Subpicture;
        p.side.stream_id = s.stream_id;
        SetVobAndCell(p);
        WriteSubpicture(p);
    }
}

void TTranscoder::WriteSubpicture(const TMuxPacket& p) {
    if (p.duration > 0)
        subtitles_shown_.emplace_back(p.pts, p.pts + p.duration);
    mux_.WritePacket(p);
}

// Units may be written ahead of the pictures (tracks inside the file), so each
// one's time on screen is kept until it has passed.
bool TTranscoder::SubtitleShownAt(int64_t time) {
    std::erase_if(subtitles_shown_, [time](const auto& shown) { return shown.second <= time; });
    return std::any_of(subtitles_shown_.begin(), subtitles_shown_.end(),
                       [time](const auto& shown) { return shown.first <= time; });
}

// Text subtitles inside the video file

bool TTranscoder::DecodeSubtitle(TAV_Input_Stream& s, const AVPacket& packet) {
    auto& decoder = text_decoders_[s.index];
    if (!decoder) {
        try {
            decoder = std::make_unique<ffmpeg::TFFmpegDecoder>(*s.stream->codecpar);
            decoder->Context()->pkt_timebase = s.stream->time_base;
        } catch (const std::exception& e) {
            converter_.LogFmt(EVT_WARNING,
                              "Subtitle stream #%d.%d can't be decoded - discarded: %s",
                              {s.file_index, s.source_index, std::string(e.what())});
            text_decoders_.erase(s.index);
            s.discard = true;
            slot_of_[static_cast<size_t>(s.index)] = -1;
            return false;
        }
        track_styles_[s.index] =
            TrackStyles(*s.stream->codecpar, titleset_.TypeSettings(), 720, pal_ ? 572 : 476);
    }
    AVSubtitle sub{};
    int got = 0;
    if (Av().avcodec_decode_subtitle2(decoder->Context(), &sub, &got,
                                      const_cast<AVPacket*>(&packet)) < 0)
        return false;
    if (!got)
        return true;
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    int64_t duration_ms = 0;
    if (packet.duration > 0)
        duration_ms = Av().av_rescale_q(packet.duration, s.stream->time_base, {1, 1000});
    else if (sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX)
        duration_ms = sub.end_display_time - sub.start_display_time;
    const int64_t shown_after_us = static_cast<int64_t>(sub.start_display_time) * 1000;
    TTrackTextEvent event = TrackTextEvent(sub);
    Av().avsubtitle_free(&sub);
    if (t == AV_NOPTS_VALUE || duration_ms <= 0 || event.lines.empty())
        return true;  // nothing to show, or no time to show it at
    OutputSubtitle(s, std::move(event), t + shown_after_us, duration_ms);
    return true;
}

// One text event of a track inside the video joins the titleset's subtitle
// frames, drawn by our renderer as an external SRT line is when its time comes
// (with the events of its track that overlap it).
void TTranscoder::OutputSubtitle(const TAV_Input_Stream& s, TTrackTextEvent event, int64_t start_us,
                                 int64_t duration_ms) {
    if (start_us < 0)
        return;
    auto frame = std::make_unique<TTextSubtitleFrame>(nullptr);
    frame->Lines = std::move(event.lines);
    frame->StyleName = std::move(event.style);
    frame->TrackStyles = track_styles_[s.index];
    frame->TextIsWide = true;
    frame->Palette = &titleset_.Palette();
    frame->OnLog = [this](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
        converter_.LogFmt(severity, fmt, args);
    };
    frame->Start = start_us / 1000;
    frame->Duration = duration_ms;
    titleset_.SubtitleFrames().AddAssignedFrame(std::move(frame), s.index);
}

}  // namespace arv
