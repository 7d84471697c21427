// Reading a titleset's packets in time order, with each stream's timing state.

#include "conversion/av_time.h"
#include "conversion/av_titleset.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {
// Assumed length of an audio packet that tells nothing about itself.
constexpr int64_t kDefaultAudioPacket = 32'000;
}  // namespace

TAV_Input_Stream* Tav_titleset::FindStream(const TAv_input_file& file, int streamIndex) {
    for (auto& s : streams_)
        if (s->input_file == &file && s->source_index >= 0 && s->source_index == streamIndex)
            return s.get();
    return nullptr;
}

TAV_Input_Stream* Tav_titleset::NextCandidate() {
    TAV_Input_Stream* best = nullptr;
    for (auto& p : streams_) {
        TAV_Input_Stream& s = *p;
        // Files are read one after another: nothing of a file before the
        // previous one has ended.
        if (s.file_index > 0 && !ended_[static_cast<size_t>(s.file_index - 1)])
            break;
        if (s.Kind() == AVMEDIA_TYPE_SUBTITLE || s.file_index < 0 ||
            ended_[static_cast<size_t>(s.file_index)])
            continue;
        if (best == nullptr || s.next_time < best->next_time)
            best = &s;
    }
    return best;
}

void Tav_titleset::UpdateTiming(TAV_Input_Stream& s, const AVPacket& packet, int64_t& jump) {
    const AVStream& stream = *s.stream;
    const AVCodecParameters& par = *stream.codecpar;
    const AVRational tb = stream.time_base;
    int64_t v;
    if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par.frame_size > 0 && par.sample_rate > 0)
            v = kMicroseconds * par.frame_size / par.sample_rate;
        else
            v = kDefaultAudioPacket;
    } else {
        v = s.input_file->FrameDuration();
    }

    if (par.codec_type != AVMEDIA_TYPE_AUDIO && par.codec_type != AVMEDIA_TYPE_VIDEO) {
        if (packet.pts == AV_NOPTS_VALUE) {
            s.current_time = AV_NOPTS_VALUE;
            s.has_timestamp = false;
        } else {
            // A subtitle stream has no start of its own: it is on its file's clock.
            if (s.first_timestamp == AV_NOPTS_VALUE)
                s.first_timestamp = s.input_file->StartPts();
            const int64_t t = StreamTimeToMicroseconds(packet.pts, tb) - s.input_file->StartPts();
            jump = s.current_time == AV_NOPTS_VALUE ? 0 : t - s.current_time;
            s.current_time = t;
            s.last_timestamp = t;
            s.has_timestamp = true;
        }
        s.has_duration = false;
        s.duration = 0;
        return;
    }

    // A cut file's packets before its start are decoded only to reach it:
    // they neither start the stream's time nor move it.
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        return;
    const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (ts == AV_NOPTS_VALUE) {
        s.current_time = s.next_time;
        s.has_timestamp = false;
    } else {
        const int64_t t = StreamTimeToMicroseconds(ts, tb);
        // The stream starts where it is heard, as its start offset says.
        const int64_t heard =
            par.codec_type == AVMEDIA_TYPE_AUDIO ? t + SkippedAtStart(packet, par.sample_rate) : t;
        if (s.first_timestamp == AV_NOPTS_VALUE || heard < s.first_timestamp)
            s.first_timestamp = heard;
        const int64_t w = t - s.first_timestamp - s.gap_offset;
        const bool accepted = s.last_timestamp == AV_NOPTS_VALUE ||
                              (w > s.last_timestamp && w - s.last_timestamp < kMaxTimestampStep);
        if (accepted) {
            s.has_timestamp = true;
            s.last_timestamp = w;
            jump = w - s.current_time;
            s.current_time = w;
            if (s.packets_read > 0)
                v = w / s.packets_read;
        } else {
            s.current_time = s.next_time;
        }
    }
    s.has_duration = packet.duration > 0;
    if (s.has_duration)
        v = StreamTimeToMicroseconds(packet.duration, tb);
    s.duration = v;
    s.next_time = s.current_time + v;
}

TAV_Input_Stream* Tav_titleset::ReadNextPacket(AVPacket& packet, int64_t& jump, bool& fileEnded) {
    while (true) {
        TAV_Input_Stream* candidate = NextCandidate();
        if (candidate == nullptr)
            return nullptr;
        jump = 0;
        TAv_input_file& file = *candidate->input_file;
        if (!file.ReadPacket(packet)) {
            ended_[static_cast<size_t>(candidate->file_index)] = true;
            fileEnded = true;
            return candidate;
        }
        TAV_Input_Stream* s = FindStream(file, packet.stream_index);
        if (s == nullptr) {
            Av().av_packet_unref(&packet);
            continue;
        }
        if (s->Kind() == AVMEDIA_TYPE_VIDEO)
            file.GiveUntimedLeadTime(packet, s->packets_read);
        UpdateTiming(*s, packet, jump);
        if ((packet.flags & AV_PKT_FLAG_DISCARD) == 0)
            ++s->packets_read;
        if (s->discard) {
            Av().av_packet_unref(&packet);
            continue;
        }
        return s;
    }
}

}  // namespace arv
