// The run of one titleset's transcoding: set-up of its output streams, the
// packet loop with its timestamp repair, the end of each file and of the run,
// and progress.

#include "conversion/transcoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <new>
#include <string>

#include "conversion/av_converter.h"
#include "conversion/av_time.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/transcoder_state.h"
#include "core/file_cluster_stream.h"
#include "core/format.h"
#include "subtitles/subtitle_frames.h"

namespace arv {

using ffmpeg::Av;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A subtitle codec that gives text, which our renderer draws.
bool IsTextSubtitle(AVCodecID codec) {
    const AVCodecDescriptor* d = Av().avcodec_descriptor_get(codec);
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0 &&
           Av().avcodec_find_decoder(codec) != nullptr;
}

// How the multiplexer carries an audio track of this codec.
TMuxCodec MuxCodecOf(AVCodecID codec) {
    switch (codec) {
        case AV_CODEC_ID_DTS:
            return TMuxCodec::Dts;
        case AV_CODEC_ID_MP2:
            return TMuxCodec::MpegAudio;
        case AV_CODEC_ID_PCM_S16BE:
            return TMuxCodec::Lpcm;
        default:
            return TMuxCodec::Ac3;
    }
}

}  // namespace

int64_t TStreamTiming::Shift(int64_t raw) const {
    int64_t shift = 0;
    for (const auto& [from, total] : shifts) {
        if (raw < from)
            break;
        shift = total;
    }
    return shift;
}

int64_t CloseGap(TStreamTiming& timing, TGapState& state, int64_t raw, int stream, bool no_gap_fix,
                 const TLoggingObject& log) {
    if (timing.last == AV_NOPTS_VALUE || raw == AV_NOPTS_VALUE)
        return 0;
    int64_t jump = raw - timing.last;
    if (jump <= kGapThreshold)
        return 0;
    if (!no_gap_fix) {
        ++timing.discontinuities;
        if (timing.discontinuities > state.count) {
            ++state.count;
            state.gap = jump;
            log.LogFmt(EVT_WARNING,
                       "Discontinuity #%d in stream#%d: %s of gap. This is frequent from TV source "
                       "(ADVs time)",
                       {state.count, stream, FormatDurationHms(jump)});
        } else {
            log.LogFmt(EVT_INFO, "Discontinuity #%d in stream#%d: %s of gap, %.1f ms of gap delta",
                       {timing.discontinuities, stream, FormatDurationHms(jump),
                        static_cast<double>(jump - state.gap) / 1000.0});
            jump = state.gap;
        }
    }
    const int64_t total = timing.shifts.empty() ? 0 : timing.shifts.back().second;
    timing.shifts.emplace_back(raw, total + jump);
    return jump;
}

TTranscoder::TTranscoder(AvConverter& converter, Tav_titleset& titleset, int index, bool pal,
                         bool pulldown_candidate)
    : converter_(converter),
      options_(converter.Job().options),
      titleset_(titleset),
      index_(index),
      pal_(pal),
      pulldown_candidate_(pulldown_candidate),
      frame90_(pal ? 3600 : 3003) {
    mux_.SetOnLog(converter_.OnLog());
}

TTranscoder::~TTranscoder() {
    // The span encoders open their encoders from the slots and the options: a
    // run that ends early (an abort, a read error) stops them before those go.
    if (video_) {
        video_->pipeline.reset();
        video_->spans.reset();
    }
}

int TTranscoder::SetUp() {
    ResetRunState();
    if (int r = AssignOutputSlots(); r != kTranscodeOk)
        return r;
    if (int r = SetUpVideo(); r != kTranscodeOk)
        return r;
    for (int slot = 1; slot < static_cast<int>(slots_.size()); ++slot) {
        if (slots_[static_cast<size_t>(slot)].kind == AVMEDIA_TYPE_SUBTITLE) {
            converter_.LogFmt(EVT_INFO, "Output Stream#%d - subtitle (%s)",
                              {slot, slots_[static_cast<size_t>(slot)].first->language});
            continue;
        }
        if (int r = SetUpAudio(slot); r != kTranscodeOk)
            return r;
    }
    NoteNtscAudio();
    LogSyncDelays();
    AlignFilesToFrames();
    return kTranscodeOk;
}

void TTranscoder::ResetRunState() {
    for (int f = 0; f < titleset_.InputFileCount(); ++f)
        titleset_.InputFile(f).Chapters().Reset();
    timing_.assign(static_cast<size_t>(titleset_.StreamCount()), TStreamTiming{});
    file_offset_.assign(static_cast<size_t>(titleset_.InputFileCount()) + 1, 0);
    file_lead_.assign(static_cast<size_t>(titleset_.InputFileCount()), 0);
    file_reach_.assign(static_cast<size_t>(titleset_.InputFileCount()), 0);
    slot_of_.assign(static_cast<size_t>(titleset_.StreamCount()), -1);
    slots_.assign(1, TSlot{AVMEDIA_TYPE_VIDEO, nullptr});
    audio_.clear();
}

// Streams the run cannot carry are dropped before any is numbered, so the
// disc's audio and subpicture numbers follow each other without gaps. A DVD
// title has room for 8 audio and 32 subpicture tracks: the first ones that can
// be converted take them, and the rest are left out before any decoder opens.
void TTranscoder::DropStreamsNotConverted() {
    int audio_tracks = 0;
    int subpicture_tracks = 0;
    std::string left_out;
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (s.Kind() == AVMEDIA_TYPE_VIDEO && s.source_index != s.input_file->MainVideoStream()) {
            converter_.LogFmt(EVT_WARNING,
                              "Discarding video stream #%d - I already have one video stream with "
                              "bigger resolution",
                              {i});
            s.discard = true;
        }
        if (s.Kind() != AVMEDIA_TYPE_VIDEO && s.OtherProgramme() && !s.discard) {
            converter_.LogFmt(EVT_WARNING,
                              "Discarding %s stream #%d - it belongs to programme %d, not to the "
                              "programme %d of the video stream",
                              {std::string(Av().av_get_media_type_string(s.Kind())), i,
                               s.input_file->ProgrammeOf(s.source_index),
                               s.input_file->ProgrammeOf(s.input_file->MainVideoStream())});
            s.discard = true;
        }
        if (s.Kind() == AVMEDIA_TYPE_SUBTITLE && s.codec != AV_CODEC_ID_DVD_SUBTITLE &&
            !IsTextSubtitle(s.codec) && !s.discard) {
            converter_.LogFmt(
                EVT_WARNING,
                "Discarding subtitle stream #%d - I don't have a decoder for that format", {i});
            s.discard = true;
        }
        if (s.discard)
            continue;
        if (s.Kind() != AVMEDIA_TYPE_VIDEO && s.Kind() != AVMEDIA_TYPE_AUDIO &&
            s.Kind() != AVMEDIA_TYPE_SUBTITLE) {
            converter_.LogFmt(EVT_WARNING, "Unknown input Stream #%d - Will be discarded", {i});
            s.discard = true;
            continue;
        }
        const bool opens_track = s.previous == nullptr || s.previous->discard;
        if (s.Kind() == AVMEDIA_TYPE_VIDEO || !opens_track)
            continue;
        const bool audio = s.Kind() == AVMEDIA_TYPE_AUDIO;
        int& tracks = audio ? audio_tracks : subpicture_tracks;
        if (tracks == (audio ? TVobuCollection::kMaxAudio : TVobuCollection::kMaxSubpictures)) {
            left_out += (left_out.empty() ? "#" : ", #") + std::to_string(s.file_index) + "." +
                        std::to_string(s.source_index);
            s.discard = true;
            continue;
        }
        // Audio that opens a track and is decoded needs its decoder now: a
        // track dropped later would leave its number empty on the disc.
        if (audio && !Tav_titleset::CopiesAudioTrack(s, options_.audio_format) &&
            DecoderOf(s) == nullptr)
            continue;  // dropped: no decoder opens
        ++tracks;
    }
    if (!left_out.empty())
        converter_.LogFmt(EVT_WARNING,
                          "A DVD title holds %d audio and %d subtitle streams: input streams %s "
                          "left out",
                          {TVobuCollection::kMaxAudio, TVobuCollection::kMaxSubpictures, left_out});
}

// Output streams: the video, then audio and subpictures in stream order; a
// stream of a later file continues the stream of the file before it.
int TTranscoder::AssignOutputSlots() {
    DropStreamsNotConverted();
    titleset_.AssignStreamIds();
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (s.discard)
            continue;
        if (s.Kind() == AVMEDIA_TYPE_VIDEO) {
            slot_of_[static_cast<size_t>(i)] = 0;
            if (slots_[0].first == nullptr)
                slots_[0].first = &s;
            continue;
        }
        const TAV_Input_Stream* root = &s;
        while (root->previous != nullptr && !root->previous->discard)
            root = root->previous;
        if (root != &s && slot_of_[static_cast<size_t>(root->index)] >= 0) {
            slot_of_[static_cast<size_t>(i)] = slot_of_[static_cast<size_t>(root->index)];
            continue;
        }
        slot_of_[static_cast<size_t>(i)] = static_cast<int>(slots_.size());
        slots_.push_back(TSlot{s.Kind(), &s});
    }
    // A decoder is kept only for a stream that has an output to feed.
    std::erase_if(decoders_,
                  [&](const auto& d) { return slot_of_[static_cast<size_t>(d.first)] < 0; });
    if (slots_[0].first == nullptr) {
        converter_.Log(EVT_ERROR, "No decodable video stream found. Can't convert.");
        return kTranscodeDecoderOpen;
    }
    audio_.resize(slots_.size());
    return kTranscodeOk;
}

// A 525-line disc carries AC-3 or LPCM audio in each title: MPEG audio is
// only an extra there, which some players do not play.
void TTranscoder::NoteNtscAudio() const {
    if (pal_)
        return;
    bool mpeg = false;
    for (const auto& a : audio_) {
        if (!a)
            continue;
        if (a->codec != AV_CODEC_ID_MP2)
            return;
        mpeg = true;
    }
    if (mpeg)
        converter_.LogFmt(EVT_WARNING,
                          "NTSC title #%d has MPEG audio only: DVD-Video asks 525-line discs for "
                          "AC-3 or LPCM audio, and some players play no other. For NTSC discs "
                          "choose the audio format Automatic, AC-3 or PCM.",
                          {index_ + 1});
}

void TTranscoder::LogSyncDelays() {
    for (int i = 0; i < titleset_.StreamCount(); ++i)
        if (slot_of_[static_cast<size_t>(i)] >= 0 && titleset_.Stream(i).delay != 0)
            converter_.LogFmt(EVT_INFO, "Stream #%d Sync. delay : %3.2f ms",
                              {i, static_cast<double>(titleset_.Stream(i).delay) / 1000.0});
}

// A file whose picture starts between two frames of the title moves, all its
// streams together, to the nearest frame: its first picture then shows at its
// own time and the sound stays with it, where rounding the picture alone to a
// frame would part them by up to half a frame. Sound moved before the title's
// start loses at most that half frame.
void TTranscoder::AlignFilesToFrames() {
    const double frame = video_->frame_us;
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        const TAV_Input_Stream& s = titleset_.Stream(i);
        if (slot_of_[static_cast<size_t>(i)] != 0)
            continue;
        const double phase = std::fmod(static_cast<double>(s.delay), frame);
        file_lead_[static_cast<size_t>(s.file_index)] =
            phase >= frame / 2 ? std::llround(frame - phase) : -std::llround(phase);
    }
}

void TTranscoder::WriteHeader() {
    const TConverterOptions& o = options_;
    TFileCluster& cluster = converter_.output_;
    output_ = cluster.OpenWriteStream();
    mux_.SetParameters(o.standard, &titleset_.Vobus());
    std::vector<TMuxStreamInfo> infos(slots_.size());
    for (size_t slot = 1; slot < slots_.size(); ++slot) {
        const TAV_Input_Stream& s = *slots_[slot].first;
        TMuxStreamInfo& info = infos[slot];
        info.language = s.language;
        if (slots_[slot].kind == AVMEDIA_TYPE_SUBTITLE) {
            info.codec = TMuxCodec::Subpicture;
            continue;
        }
        const TAudioOut& a = *audio_[slot];
        info.codec = MuxCodecOf(a.codec);
        info.channels = a.channels;
        info.sample_rate = 48000;
    }
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_1.VOB", index_ + 1);
    mux_.WriteHeader(*output_, std::filesystem::path(cluster.Path()) / name, std::move(infos),
                     o.mux_preload_us);
}

int TTranscoder::Run() {
    start_ms_ = NowMs();
    int result = SetUp();
    if (result != kTranscodeOk)
        return result;
    try {
        WriteHeader();
    } catch (const std::exception& e) {
        converter_.Log(EVT_ERROR,
                       "Could not write header for output file (incorrect codec paramters?)");
        converter_.LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
        return kTranscodeHeader;
    }
    ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
    try {
        while (!converter_.AbortRequested()) {
            converter_.PauseGate();
            if (converter_.AbortRequested())
                break;
            int64_t jump = 0;
            bool file_ended = false;
            TAV_Input_Stream* s = titleset_.ReadNextPacket(*packet, jump, file_ended);
            if (s == nullptr)
                break;
            if (file_ended) {
                EndOfFile(s->file_index);
                continue;
            }
            GuardPacket(*s, packet_count_, [&] { return ProcessPacket(*s, jump, *packet); });
            ++packet_count_;
            Av().av_packet_unref(packet.get());
        }
        if (!converter_.AbortRequested())
            Finish();
        // The last pictures take a while to encode: an abort meanwhile counts too.
        if (converter_.AbortRequested()) {
            converter_.Log(EVT_ERROR, "Conversion aborted by user");
            return kTranscodeAborted;
        }
    } catch (const TTranscodeError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();  // while the last pictures were taken
    } catch (const EOutOfMemory&) {
        return OutOfMemory();
    } catch (const EWriteError& e) {
        converter_.LogFmt(
            EVT_ERROR, "Cannot write \"%s\": %s",
            {output_ ? output_->CurrentPartName() : std::string(), std::string(e.what())});
        return kTranscodeWriteError;
    }
    // A copied track that lost frames would play with holes.
    if (titleset_.Vobus().statistics.audio_frames_dropped > 0) {
        converter_.LogFmt(EVT_ERROR, "%d audio frames could not be written to the disc",
                          {titleset_.Vobus().statistics.audio_frames_dropped});
        return kTranscodeEncodeError;
    }
    if (video_->packets == 0) {
        const bool sound = std::any_of(audio_.begin(), audio_.end(),
                                       [](const auto& a) { return a && a->packets > 0; });
        converter_.Log(EVT_ERROR,
                       sound ? "The input file contains no image, only sound: a DVD title needs "
                               "pictures. Maybe the file is corrupted or unsupported."
                             : "The input file contains no image and no sound. Maybe the file is "
                               "corrupted or unsupported.");
        return kTranscodeNothingEncoded;
    }
    for (size_t slot = 1; slot < slots_.size(); ++slot)
        if (audio_[slot] && audio_[slot]->packets == 0)
            converter_.LogFmt(
                EVT_WARNING,
                "Stream #%d has produced NO data (empty). Result may miss some stream(s).",
                {static_cast<int>(slot)});
    return kTranscodeOk;
}

int64_t TTranscoder::TitleTime(const TAV_Input_Stream& s, int64_t timestamp) const {
    if (timestamp == AV_NOPTS_VALUE || s.first_timestamp == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const int64_t raw = StreamTimeToMicroseconds(timestamp, s.stream->time_base);
    return raw - s.first_timestamp - timing_[static_cast<size_t>(s.index)].Shift(raw) + s.delay +
           file_offset_[static_cast<size_t>(s.file_index)] +
           file_lead_[static_cast<size_t>(s.file_index)];
}

int TTranscoder::SlotOf(TAV_Input_Stream& s) {
    constexpr int kUndecided = -2;
    if (s.index >= static_cast<int>(slot_of_.size())) {
        slot_of_.resize(static_cast<size_t>(titleset_.StreamCount()), kUndecided);
        timing_.resize(static_cast<size_t>(titleset_.StreamCount()));
    }
    if (slot_of_[static_cast<size_t>(s.index)] == kUndecided) {
        const int slot = FollowingSlot(s);
        slot_of_[static_cast<size_t>(s.index)] = slot;
    }
    return slot_of_[static_cast<size_t>(s.index)];
}

int TTranscoder::FollowingSlot(TAV_Input_Stream& s) {
    TAV_Input_Stream* before = s.previous;
    if (s.discard || before == nullptr || before->index >= static_cast<int>(slot_of_.size()) ||
        slot_of_[static_cast<size_t>(before->index)] < 0)
        return -1;
    const int slot = slot_of_[static_cast<size_t>(before->index)];
    const AVCodecParameters& par = *s.stream->codecpar;
    std::string why;
    if (s.Kind() == AVMEDIA_TYPE_VIDEO) {
        why = VideoFollowProblem(s);
    } else if (s.Kind() == AVMEDIA_TYPE_AUDIO) {
        // A stream copied to the disc takes frames of its own kind alone: other
        // sound goes on encoded.
        TAudioOut& a = *audio_[static_cast<size_t>(slot)];
        if (a.copy && (par.codec_id != a.codec || par.ch_layout.nb_channels != a.channels ||
                       !Tav_titleset::CopiesAudioTrack(s, options_.audio_format)))
            why = EncodeTrackOn(a, s);
        if (why.empty() && !a.copy) {
            slot_of_[static_cast<size_t>(s.index)] = slot;
            if (DecoderOf(s) == nullptr)
                why = "its sound can't be decoded";
        }
    }
    if (!why.empty()) {
        titleset_.LeaveOutNewStream(s, why);
        return -1;
    }
    // The stream before it has stopped: what its decoder holds goes first.
    if (video_->cutter_stream == before)
        EndVideoSpans();
    FlushStream(*before);
    timing_[static_cast<size_t>(s.index)] = timing_[static_cast<size_t>(before->index)];
    return slot;
}

std::string TTranscoder::EncodeTrackOn(TAudioOut& a, const TAV_Input_Stream& s) {
    const AVCodecParameters& par = *s.stream->codecpar;
    const std::string carried = Av().avcodec_get_name(a.codec);
    if (a.codec != AV_CODEC_ID_AC3)
        return "the disc's audio stream carries " + carried + " as it came, not " +
               Av().avcodec_get_name(par.codec_id);
    try {
        OpenAudioEncoder(a, AudioEncodingFor(TAudioFormat::Ac3, a.channels));
    } catch (const std::exception& e) {
        return "the disc's audio stream carries " + carried +
               " as it came, and no encoder opens for the rest: " + e.what();
    }
    // The encoded sound starts where the copied sound ends, which goes out first.
    ReleaseSound(a, true);
    a.copy = false;
    a.timing = SoundTimingOf(s, false);
    if (a.copied_end != AV_NOPTS_VALUE)
        a.encoded_from = std::max<int64_t>(0, a.copied_end * 48000 / kMicroseconds);
    a.queued = a.encoded_from;
    converter_.LogFmt(EVT_INFO,
                      "Stream #%d.%d continues output stream #%d, which carries %s as it came: "
                      "encoded to %s from %s on",
                      {s.file_index, s.source_index, a.slot, carried, carried,
                       FormatDurationHms(SamplesToMicroseconds(a.encoded_from, 48000))});
    return {};
}

void TTranscoder::FlushStream(TAV_Input_Stream& s) {
    PumpAudio();
    if (!decoders_.count(s.index))
        return;
    if (s.Kind() == AVMEDIA_TYPE_VIDEO)
        DecodeVideo(s, nullptr);
    else if (s.Kind() == AVMEDIA_TYPE_AUDIO)
        DecodeAudio(s, nullptr);
    decoders_.erase(s.index);
}

void TTranscoder::NoteFileReach(const TAV_Input_Stream& s, const AVPacket& packet) {
    if ((packet.flags & AV_PKT_FLAG_DISCARD) != 0)
        return;
    const int64_t t = TitleTime(s, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
    if (t == AV_NOPTS_VALUE)
        return;
    const auto file = static_cast<size_t>(s.file_index);
    const int64_t duration =
        packet.duration > 0 ? StreamTimeToMicroseconds(packet.duration, s.stream->time_base) : 0;
    file_reach_[file] =
        std::max(file_reach_[file], t + duration - file_offset_[file] - file_lead_[file]);
}

// A file cut short (an interrupted download, a damaged end) makes a title
// shorter than the file says it is: the user hears why.
void TTranscoder::ReportEarlyEnd(int file) {
    // Ends this near the stated length are the container's rounding.
    constexpr double kReadShare = 0.9;
    constexpr int64_t kMissing = 1'000'000;
    const TAv_input_file& input = titleset_.InputFile(file);
    const int64_t stated = input.ContainerDuration();
    const int64_t reached = file_reach_[static_cast<size_t>(file)];
    if (input.DurationGuessed() || stated == AV_NOPTS_VALUE || stated <= 0 ||
        static_cast<double>(reached) >= kReadShare * static_cast<double>(stated) ||
        stated - reached < kMissing)
        return;
    converter_.LogFmt(EVT_WARNING,
                      "The file \"%s\" ends early: it was read to %.2f s of the %.2f s it states",
                      {input.Files().Count() > 0 ? input.Files()[0].FileName() : std::string(),
                       static_cast<double>(std::max<int64_t>(0, reached)) / 1e6,
                       static_cast<double>(stated) / 1e6});
}

// The gap rule is for the programme's clock: sound whose times jump to where
// the pictures read are has a hole of its own (a dropout), and pictures whose
// times jump to where the sound read is have one (a still screen); each keeps
// its times, and the hole is filled where the stream is placed (silence, the
// last picture held).
bool TTranscoder::OwnHole(const TAV_Input_Stream& s) const {
    const int64_t t = ReachedTime(s);
    if (converter_.Job().no_gap_fix || t == AV_NOPTS_VALUE)
        return false;
    if (s.Kind() == AVMEDIA_TYPE_AUDIO)
        return pictures_read_ != AV_NOPTS_VALUE && PicturesReach(t, pictures_read_);
    return s.Kind() == AVMEDIA_TYPE_VIDEO && sound_read_ != AV_NOPTS_VALUE &&
           SoundReaches(t, sound_read_);
}

// How far the stream's times read so far reach on the title's clock.
void TTranscoder::NoteRead(const TAV_Input_Stream& s, int64_t& read) const {
    const int64_t t = ReachedTime(s);
    if (t != AV_NOPTS_VALUE && (read == AV_NOPTS_VALUE || t > read))
        read = t;
}

int64_t TTranscoder::ReachedTime(const TAV_Input_Stream& s) const {
    if (s.last_timestamp == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    const auto file = static_cast<size_t>(s.file_index);
    return s.last_timestamp + s.delay + file_offset_[file] + file_lead_[file];
}

bool TTranscoder::ProcessPacket(TAV_Input_Stream& s, int64_t jump, AVPacket& packet) {
    const int slot = SlotOf(s);
    if (slot < 0)
        return true;
    // Timestamp jumps of more than 30 s: the stream and every later time of it
    // move back by the gap.
    const AVMediaType kind = s.Kind();
    if ((kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO) && jump > kGapThreshold &&
        !OwnHole(s)) {
        const int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        const int64_t raw = StreamTimeToMicroseconds(ts, s.stream->time_base);
        TStreamTiming& timing = timing_[static_cast<size_t>(s.index)];
        timing.last = raw - jump;
        const int64_t closed =
            CloseGap(timing, gaps_, raw, s.index, converter_.Job().no_gap_fix, converter_);
        s.gap_offset += closed;
        s.current_time -= closed;
        s.next_time -= closed;
        s.last_timestamp -= closed;
    }
    if (kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO)
        NoteFileReach(s, packet);
    if (kind == AVMEDIA_TYPE_VIDEO) {
        NoteRead(s, pictures_read_);
        NoteVideoEnd(s, packet);
        if (!video_->decode_in_spans)
            return DecodeVideo(s, &packet);
        CutVideo(s, packet);
        return true;
    }
    if (kind == AVMEDIA_TYPE_AUDIO) {
        NoteRead(s, sound_read_);
        TAudioOut& a = *audio_[static_cast<size_t>(slot)];
        if (a.copy) {
            CopyPacket(s, packet);
            return true;
        }
        if (video_->decode_in_spans) {
            DeferAudio(s, packet);
            return true;
        }
        return DecodeAudio(s, &packet);
    }
    if (kind == AVMEDIA_TYPE_SUBTITLE) {
        if (s.codec != AV_CODEC_ID_DVD_SUBTITLE)
            return DecodeSubtitle(s, packet);
        CopyPacket(s, packet);
    }
    return true;
}

ffmpeg::TDecoder* TTranscoder::DecoderOf(TAV_Input_Stream& s) {
    auto it = decoders_.find(s.index);
    if (it != decoders_.end())
        return it->second.get();
    const AVCodecParameters& par = *s.stream->codecpar;
    const int threads = s.Kind() == AVMEDIA_TYPE_VIDEO && !video_->decode_in_spans
                            ? TVideoPipeline::DecoderThreadsFor(options_.thread_count, par.width,
                                                                par.height, SampleBytes(par))
                            : 1;
    try {
        auto decoder = ffmpeg::TFormatRegistry::Instance().OpenDecoder(par, threads);
        // Samples a decoder skips at the start (an MP3's encoder delay) move
        // its first frame's time on only when it knows the packets' time base.
        if (auto* library = dynamic_cast<ffmpeg::TFFmpegDecoder*>(decoder.get());
            library != nullptr && s.Kind() == AVMEDIA_TYPE_AUDIO)
            library->Context()->pkt_timebase = s.stream->time_base;
        s.decoder_opened = true;
        return decoders_.emplace(s.index, std::move(decoder)).first->second.get();
    } catch (const std::exception& e) {
        if (s.Kind() == AVMEDIA_TYPE_VIDEO) {
            converter_.LogFmt(EVT_ERROR, "Error while opening decoder for stream #%d.%d",
                              {s.file_index, s.source_index});
            converter_.LogFmt(EVT_ERROR, "%s", {std::string(e.what())});
            throw TTranscodeError{kTranscodeDecoderOpen};
        }
        converter_.LogFmt(EVT_WARNING,
                          "Unsupported decoder (id=%d) for input stream #%d.%d, discarding stream",
                          {static_cast<int>(s.codec), s.file_index, s.source_index});
        s.discard = true;
        slot_of_[static_cast<size_t>(s.index)] = -1;
        return nullptr;
    }
}

void TTranscoder::EndOfFile(int file) {
    PumpAudio();
    // A read error would cut the title short as if the file ended there.
    TAv_input_file& input = titleset_.InputFile(file);
    if (input.ReadFailed()) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        Av().av_strerror(input.LastResult(), reason, sizeof reason);
        converter_.LogFmt(EVT_ERROR, "Cannot read \"%s\": %s",
                          {input.Files().Count() > 0 ? input.Files()[0].FileName() : std::string(),
                           std::string(reason)});
        throw TTranscodeError{kTranscodeReadError};
    }
    for (int i = 0; i < titleset_.StreamCount(); ++i) {
        TAV_Input_Stream& s = titleset_.Stream(i);
        if (video_->cutter_stream == &s)
            EndVideoSpans();
        if (s.file_index == file)
            FlushStream(s);
    }
    if (!video_->spans)
        HoldLastPicture();
    // The file's pictures are all shown: its sound goes where they are.
    ReleaseAllSound(true);
    // The next file starts where the pictures of this one end.
    file_offset_[static_cast<size_t>(file) + 1] =
        static_cast<int64_t>(static_cast<double>(video_->frames_written) * video_->frame_us);
    // An input that shrank under us was not read to its end; one that grew (a
    // recording still being written) was read as far as it went at the start.
    const TFileCluster& parts = titleset_.InputFile(file).OpenedFiles();
    bool grew = false;
    for (int p = 0; p < parts.Count(); ++p) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(parts[p].FileName(), ec);
        if (ec || static_cast<int64_t>(size) < parts[p].FileSize()) {
            converter_.LogFmt(EVT_ERROR, "Input file \"%s\" can't be read any more",
                              {parts[p].FileName()});
            throw TTranscodeError{kTranscodeReadError};
        }
        grew = grew || static_cast<int64_t>(size) > parts[p].FileSize();
    }
    if (grew)
        converter_.LogFmt(
            EVT_WARNING,
            "The file \"%s\" is still being written: it was read to %.2f s, as far "
            "as it went when the conversion began",
            {input.Files().Count() > 0 ? input.Files()[0].FileName() : std::string(),
             static_cast<double>(std::max<int64_t>(0, file_reach_[static_cast<size_t>(file)])) /
                 1e6});
    ReportEarlyEnd(file);
}

void TTranscoder::Finish() {
    TVideoOut& v = *video_;
    if (v.spans) {
        PumpAudio();
        EndVideoSpans();
        v.spans->Finish();
    } else {
        v.pipeline->Finish();
    }
    TakeVideoResults(true);
    SayChaptersLeftOut();
    if (v.packets > 0) {
        TMuxPacket p = v.packetizer.SequenceEnd(
            TimeLead() + (v.pulldown ? v.Fields(v.frames_written) * frame90_ / 2
                                     : v.frames_written * frame90_),
            0);
        SetVobAndCell(p);
        mux_.WritePacket(p);
    }
    // The pictures have been written with every subtitle due while they show:
    // what is left starts after the video, and the title is as long as its video.
    if (const int late = titleset_.SubtitleFrames().FramesLeft(); late > 0)
        converter_.LogFmt(
            EVT_WARNING, "%d subtitle entries start after the end of the video - left out", {late});
    ReleaseAllSound(true);
    for (size_t slot = 1; slot < slots_.size(); ++slot)
        if (audio_[slot] && !audio_[slot]->copy)
            EncodeAudio(*audio_[slot], true);
    mux_.WriteTrailer();
    output_.reset();
}

// Files follow each other in one VOB; the cell is the current one of the video.
void TTranscoder::SetVobAndCell(TMuxPacket& p) const {
    p.side.vob_id = 1;
    p.side.cell_id = static_cast<uint16_t>(std::max(video_->cell, 1));
}

// Going on would write a title with holes, or fail again at once.
int TTranscoder::OutOfMemory() {
    converter_.LogFmt(EVT_ERROR, "Not enough memory to convert packet #%d", {packet_count_});
    return kTranscodeNoBuffer;
}

// An encoder that refuses a frame ends the titleset: its output would miss pictures.
void TTranscoder::FailEncoding(const char* kind, int err) {
    converter_.LogFmt(EVT_ERROR, "%s encoder failed: %s",
                      {std::string(kind), ffmpeg::AvErrorText(err)});
    throw TTranscodeError{kTranscodeEncodeError};
}

void TTranscoder::Progress() {
    const TVideoOut& v = *video_;
    const int64_t titleset_bytes = titleset_.GetInputBytes();
    int64_t read = titleset_.GetBytesRead();
    int64_t pictures = v.frames_written;
    // The spans read ahead of what they encoded: the input counts as far as
    // the pictures encoded reach into the title.
    if (v.spans) {
        pictures = v.spans->EncodedPictures();
        if (v.expected_pictures > 0)
            read = std::min(read, static_cast<int64_t>(static_cast<double>(titleset_bytes) *
                                                       static_cast<double>(pictures) /
                                                       static_cast<double>(v.expected_pictures)));
    }
    const int64_t done = converter_.done_bytes_ + read;
    if (converter_.OnProgress)
        converter_.OnProgress(converter_, converter_.total_bytes_, titleset_bytes, done);
    if (!converter_.OnStatusText)
        return;
    std::string format(kEncodingStatusFormat);
    if (converter_.OnStatusFormat)
        converter_.OnStatusFormat(converter_, format);
    // Both divisors are at least one, so the first key frame reports sensibly.
    const int64_t elapsed = std::max<int64_t>(1, NowMs() - start_ms_);
    const double fps = 1000.0 * static_cast<double>(pictures) / static_cast<double>(elapsed);
    const double speed = fps * v.rate.den / v.rate.num;
    // The spans' encoders work far ahead of what is written: the figure is
    // what they made, over the pictures they took at the title's rate.
    const int64_t kbits = v.spans ? v.spans->EncodedBytes() * 8 * v.rate.num /
                                        std::max<int64_t>(1, pictures * v.rate.den * 1000)
                                  : video_bytes_ * 8 * 90 / std::max<int64_t>(1, encoded_duration_);
    converter_.OnStatusText(converter_, SafeFormat(format, {pictures, fps, speed, kbits}));
}

}  // namespace arv
