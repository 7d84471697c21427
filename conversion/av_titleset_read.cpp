// Reading a titleset's packets in time order, with each stream's timing state.

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "conversion/av_time.h"
#include "conversion/av_titleset.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/stream_description.h"
#include "core/format.h"

namespace arv {

using ffmpeg::Av;

namespace {
// Assumed length of an audio packet that tells nothing about itself.
constexpr int64_t kDefaultAudioPacket = 32'000;
// A stream a file brings while it is read continues the stream of its kind
// before it once it has given this many packets while that one gave no more
// than a few (what its last moments left in the multiplex): a programme that
// plays beside the converted one goes on meanwhile.
constexpr size_t kFollowPackets = 25;
constexpr int kTrailingPackets = 8;

const char* KindName(AVMediaType kind) {
    switch (kind) {
        case AVMEDIA_TYPE_VIDEO:
            return "video";
        case AVMEDIA_TYPE_AUDIO:
            return "audio";
        default:
            return "other";
    }
}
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

TAV_Input_Stream* Tav_titleset::AddNewStream(TAv_input_file& file, const AVPacket& packet) {
    // Programmes are a transport stream's: other formats' late streams (a
    // program stream's first subpicture) are left as they always were.
    AVStream* stream = file.GetStream(packet.stream_index);
    if (stream == nullptr || !file.IsTransportStream())
        return nullptr;
    TAV_Input_Stream& s = AddStream(file, FileIndexOf(&file));
    s.stream = stream;
    s.kind = stream->codecpar->codec_type;
    s.codec = stream->codecpar->codec_id;
    s.language = file.GetStreamLanguage(packet.stream_index);
    s.source_index = packet.stream_index;
    const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (ts != AV_NOPTS_VALUE)
        s.appeared = StreamTimeToMicroseconds(ts, stream->time_base) - file.StartPts();
    // Pictures and sound go on; a new programme's subtitles and data stay
    // discarded (its DVB subtitles are so from the start).
    if (s.Kind() != AVMEDIA_TYPE_VIDEO && s.Kind() != AVMEDIA_TYPE_AUDIO)
        return &s;
    auto waiting = [this](const TAV_Input_Stream& o) {
        return std::any_of(waiting_.begin(), waiting_.end(), [&](const TWaitingStream& w) {
            return w.stream == &o || w.followed == &o;
        });
    };
    auto free_to_follow = [&](const TAV_Input_Stream& o) {
        const bool left_out_new = o.appeared != AV_NOPTS_VALUE && o.previous == nullptr;
        return &o != &s && o.input_file == &file && o.Kind() == s.Kind() && !o.External() &&
               !o.replaced && !left_out_new && !waiting(o);
    };
    // The stream whose PID the programme moved it to, else the first stream
    // of its kind in the file that nothing continues yet: one of its language
    // before one of another, then one of its role (a commentary), then one
    // that goes to the disc before one that does not.
    TAV_Input_Stream* followed = FindStream(file, file.MovedFrom(packet.stream_index));
    const bool moved = followed != nullptr && free_to_follow(*followed);
    if (!moved) {
        followed = nullptr;
        auto unlike = [&](const TAV_Input_Stream& o) {
            return std::tuple(o.language != s.language,
                              StreamRole(*o.stream) != StreamRole(*stream), o.discard);
        };
        for (auto& p : streams_) {
            TAV_Input_Stream& o = *p;
            if (free_to_follow(o) && (followed == nullptr || unlike(o) < unlike(*followed)))
                followed = &o;
        }
    }
    if (followed == nullptr)
        LeaveOutNewStream(s, "no stream of the programme before it goes on in it");
    else
        waiting_.push_back(TWaitingStream{&s, followed, {}, 0, moved});
    return &s;
}

bool Tav_titleset::HoldForFollower(TAV_Input_Stream& s, AVPacket& packet) {
    for (size_t i = 0; i < waiting_.size(); ++i) {
        TWaitingStream& w = waiting_[i];
        if (w.stream == &s) {
            ffmpeg::PacketPtr held = ffmpeg::NewPacket();
            Av().av_packet_move_ref(held.get(), &packet);
            w.held.push_back(std::move(held));
            if (w.held.size() >= kFollowPackets)
                Follow(i);
            return true;
        }
        if (w.followed == &s && !w.moved && ++w.followed_packets > kTrailingPackets) {
            LeaveOutNewStream(*w.stream,
                              SafeFormat("stream #%d.%d goes on beside it",
                                         {w.followed->file_index, w.followed->source_index}));
            waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
            return false;
        }
    }
    if (!s.replaced)
        return false;
    Av().av_packet_unref(&packet);
    return true;
}

void Tav_titleset::Follow(size_t waiting) {
    TWaitingStream w = std::move(waiting_[waiting]);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(waiting));
    TAV_Input_Stream& s = *w.stream;
    TAV_Input_Stream& o = *w.followed;
    s.previous = &o;
    s.next = o.next;
    if (o.next != nullptr)
        o.next->previous = &s;
    o.next = &s;
    o.replaced = true;
    // The stream goes on as the one it continues: the user's choices, its
    // output stream, and its clock, which a programme change keeps.
    s.discard = o.discard;
    s.stream_id = o.stream_id;
    s.delay = o.delay;
    s.auto_gain = o.auto_gain;
    s.max_gain = o.max_gain;
    s.first_timestamp = o.first_timestamp;
    s.gap_offset = o.gap_offset;
    s.last_timestamp = o.last_timestamp;
    s.current_time = o.current_time;
    s.next_time = o.next_time;
    s.duration = o.duration;
    s.packets_read = o.packets_read;
    if (o.last_timestamp != AV_NOPTS_VALUE)
        FollowOnItsClock(s, o, w.held);
    LogFmt(EVT_INFO,
           w.moved ? "The programme moves its streams to new PIDs at %s: stream #%d.%d "
                     "continues stream #%d.%d"
                   : "The programme changes at %s: stream #%d.%d continues stream #%d.%d",
           {FormatDurationHms(s.appeared), s.file_index, s.source_index, o.file_index,
            o.source_index});
    for (auto& p : w.held)
        released_.emplace_back(&s, std::move(p));
}

// A new programme on a clock that goes back goes on where the stream it
// continues stopped (a clock far ahead is a gap, closed as any other). The
// streams of one change take one step, so the programme keeps its own sync.
void Tav_titleset::FollowOnItsClock(TAV_Input_Stream& s, const TAV_Input_Stream& o,
                                    const std::vector<ffmpeg::PacketPtr>& held) {
    const int64_t end = o.last_timestamp + o.duration;
    s.shown_after = end;
    const auto first = std::find_if(held.begin(), held.end(), [](const ffmpeg::PacketPtr& p) {
        return p->pts != AV_NOPTS_VALUE || p->dts != AV_NOPTS_VALUE;
    });
    if (first == held.end())
        return;
    const int64_t ts = (*first)->pts != AV_NOPTS_VALUE ? (*first)->pts : (*first)->dts;
    const int64_t w =
        StreamTimeToMicroseconds(ts, s.stream->time_base) - s.first_timestamp - s.gap_offset;
    const bool same_step = clock_step_.file == s.file_index && clock_step_.step != 0 &&
                           std::llabs(w + clock_step_.step - end) < kClockStepBack;
    if (!same_step && w >= end - kClockStepBack)
        return;
    const int64_t step = same_step ? clock_step_.step : end - w;
    s.first_timestamp -= step;
    clock_step_ = {s.file_index, step};
}

void Tav_titleset::HideOverlap(TAV_Input_Stream& s, AVPacket& packet) {
    // The overlap of two programmes lasts a moment, never longer than this.
    constexpr int64_t kOverlap = 1'000'000;
    const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (s.shown_after == AV_NOPTS_VALUE || s.first_timestamp == AV_NOPTS_VALUE ||
        ts == AV_NOPTS_VALUE)
        return;
    const AVRational tb = s.stream->time_base;
    const int64_t w = StreamTimeToMicroseconds(ts, tb) - s.first_timestamp - s.gap_offset;
    const int64_t until = w + std::max<int64_t>(0, StreamTimeToMicroseconds(packet.duration, tb));
    if (until <= s.shown_after)
        packet.flags |= AV_PKT_FLAG_DISCARD;
    else if (w > s.shown_after + kOverlap)
        s.shown_after = AV_NOPTS_VALUE;
}

bool Tav_titleset::FollowAtEnd(int fileIndex) {
    bool any = false;
    for (size_t i = 0; i < waiting_.size();) {
        if (waiting_[i].stream->file_index == fileIndex) {
            Follow(i);
            any = true;
        } else {
            ++i;
        }
    }
    return any;
}

void Tav_titleset::LeaveOutNewStream(TAV_Input_Stream& s, std::string_view reason) {
    s.discard = true;
    LogFmt(EVT_WARNING, "Stream #%d.%d (%s) starts at %s and is left out from there: %s",
           {s.file_index, s.source_index, std::string(KindName(s.Kind())),
            FormatDurationHms(s.appeared), std::string(reason)});
}

TAV_Input_Stream* Tav_titleset::ReadNextPacket(AVPacket& packet, int64_t& jump, bool& fileEnded) {
    while (true) {
        TAV_Input_Stream* s = nullptr;
        jump = 0;
        if (!released_.empty()) {
            // The first packets of a stream that began to continue another.
            s = released_.front().first;
            Av().av_packet_move_ref(&packet, released_.front().second.get());
            released_.pop_front();
        } else {
            TAV_Input_Stream* candidate = NextCandidate();
            if (candidate == nullptr)
                return nullptr;
            TAv_input_file& file = *candidate->input_file;
            if (!file.ReadPacket(packet)) {
                if (FollowAtEnd(candidate->file_index))
                    continue;
                ended_[static_cast<size_t>(candidate->file_index)] = true;
                fileEnded = true;
                return candidate;
            }
            s = FindStream(file, packet.stream_index);
            if (s == nullptr)
                s = AddNewStream(file, packet);
            if (s == nullptr || HoldForFollower(*s, packet)) {
                Av().av_packet_unref(&packet);
                continue;
            }
        }
        HideOverlap(*s, packet);
        if (s->Kind() == AVMEDIA_TYPE_VIDEO)
            s->input_file->GiveUntimedLeadTime(packet, s->packets_read);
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
