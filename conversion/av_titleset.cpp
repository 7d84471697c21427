// One output title: its input files, stream records and subtitle files.

#include "conversion/av_titleset.h"

#include <algorithm>
#include <array>
#include <limits>

#include "conversion/conversion_decisions.h"
#include "conversion/dvd/dvd_languages.h"
#include "conversion/ffmpeg/source_palette.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/vobsub_file.h"

namespace arv {

namespace {
// The canvas that text subtitle styles are rescaled to in PrepareSubtitles: 720 wide, 572 high for
// PAL or 476 for NTSC.
constexpr int kPalSubtitleHeight = 572;
constexpr int kNtscSubtitleHeight = 476;
constexpr int kSubtitleWidth = 720;

// Bit rate an encoded audio stream gets on the disc.
int64_t EncodedAudioRate(const AVCodecParameters& par, TAudioFormat format) {
    // The rate comes from the encoding the format chooses for the stream's channel count.
    return AudioEncodingFor(format, par.ch_layout.nb_channels).bit_rate;
}
}  // namespace

// The palette starts with two entries; a DVD folder or a DVD subtitle track later loads entries
// over it.
Tav_titleset::Tav_titleset() {
    vobus_.palette.AddColor(0x000000);
    vobus_.palette.AddColor(0xFFFFFF);
}

Tav_titleset::~Tav_titleset() {
    // The frame list is reset before the readers its frames were filled from are destroyed.
    ReleaseSubtitles();
}

// Matches by pointer identity; a null or foreign file gives -1, which AddInputFile takes as "no
// predecessor".
int Tav_titleset::FileIndexOf(const TAv_input_file* file) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].get() == file)
            return static_cast<int>(i);
    return -1;
}

// Records are owned through unique_ptr, so previous/next pointers stay valid while streams_ grows;
// index equals the record's position, as Stream(i) expects.
TAV_Input_Stream& Tav_titleset::AddStream(TAv_input_file& file, int fileIndex) {
    auto s = std::make_unique<TAV_Input_Stream>();
    s->input_file = &file;
    s->file_index = fileIndex;
    s->index = static_cast<int>(streams_.size());
    streams_.push_back(std::move(s));
    return *streams_.back();
}

TAv_input_file* Tav_titleset::AddInputFile(const TFileCluster& parts, int rateNum,
                                           TAv_input_file* predecessor, int rateDen,
                                           int64_t duration) {
    // The file is appended before Open; on failure it is popped, together with its ended_ entry,
    // and last_added_ falls back to the previous file so that the two lists stay parallel.
    auto owned = std::make_unique<TAv_input_file>();
    TAv_input_file& file = *owned;
    file.SetOnLog(OnLog());
    file.SetThreadCount(thread_count_);
    file.SetFiles(parts);
    files_.push_back(std::move(owned));
    ended_.push_back(false);
    last_added_ = &file;
    if (!file.Open()) {
        LogFmt(EVT_ERROR, "Input file \"%s\" can't be opened",
               {parts.Count() > 0 ? parts[0].FileName() : std::string()});
        files_.pop_back();
        ended_.pop_back();
        last_added_ = files_.empty() ? nullptr : files_.back().get();
        return nullptr;
    }
    // A negative duration keeps the one the container reports.
    if (duration >= 0)
        file.SetDuration(duration);
    if (rateNum > 0 && rateDen > 0)
        file.SetFrameRate(rateNum, rateDen);
    // A DVD folder brings the palette of its subpictures.
    if (file.GetFormatName() == kIfoFormatName) {
        std::array<uint32_t, 16> colours{};
        const auto* source = dynamic_cast<const TSourcePalette*>(file.Demuxer());
        if (source != nullptr && source->GetSourcePalette(colours))
            vobus_.palette.LoadEntries(colours);
    }

    // file_counter_ grows only for files with video, so a file without video shares the number of
    // the last video file (0 before any).
    if (file.HasVideo())
        ++file_counter_;
    file.SetFileNumber(file_counter_);
    // Only the first file with video sets the source aspect, rate and start time.
    if (file.HasVideo() && !have_video_source_) {
        have_video_source_ = true;
        source_aspect_ = file.DisplayAspect();
        source_rate_ = file.GetFrameRate();
        source_rate_num_ = file.FrameRateNum();
        source_rate_den_ = file.FrameRateDen();
        start_time_ = file.StartTime();
    }

    const int fileIndex = static_cast<int>(files_.size()) - 1;
    // A predecessor that is null or not in this titleset gives -1, and the new streams stay
    // unlinked.
    const int predecessorIndex = FileIndexOf(predecessor);
    for (int n = 0; n < file.GetStreamCount(); ++n) {
        // A stream its programme moved to a new PID joins where it is read.
        if (file.MovedFrom(n) >= 0)
            continue;
        AVStream* stream = file.GetStream(n);
        TAV_Input_Stream& s = AddStream(file, fileIndex);
        s.stream = stream;
        s.kind = stream->codecpar->codec_type;
        s.codec = stream->codecpar->codec_id;
        s.language = file.GetStreamLanguage(n);
        s.source_index = n;
        switch (s.Kind()) {
            case AVMEDIA_TYPE_VIDEO:
                ++video_count_;
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++audio_count_;
                // The DVD packs take DTS frames of three sizes only: a stream of
                // others (DTS-HD with its extension) is decoded instead.
                if (s.codec == AV_CODEC_ID_DTS)
                    s.frames_carried = DtsFramesCarried(file.FirstPacketSizes(n, 4));
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                ++subpicture_count_;
                LoadTrackPalette(*stream->codecpar);
                break;
            default:
                break;
        }
        if (predecessorIndex < 0)
            continue;
        // Links to the first stream of the same kind in the predecessor that has no follower yet,
        // so streams pair up in order: a second audio stream links to the predecessor's second
        // audio stream. A surplus stream stays unlinked.
        TAV_Input_Stream* match = nullptr;
        for (auto& p : streams_)
            if (p->file_index == predecessorIndex && p->Kind() == s.Kind() && p->next == nullptr) {
                match = p.get();
                break;
            }
        if (match == nullptr) {
            Log(EVT_WARNING, "Added file has a stream that doesn't match its predecessor");
            continue;
        }
        match->next = &s;
        s.previous = match;
    }
    return &file;
}

// A DVD subtitle track of a Matroska file carries the VobSub index header, with
// the colours its units are drawn in; the title's palette takes them, as it
// takes a DVD folder's.
void Tav_titleset::LoadTrackPalette(const AVCodecParameters& track) {
    // Only a DVD subtitle track with a non-empty extradata header can hold a palette.
    if (track.codec_id != AV_CODEC_ID_DVD_SUBTITLE || track.extradata == nullptr ||
        track.extradata_size <= 0)
        return;
    const std::string_view header(reinterpret_cast<const char*>(track.extradata),
                                  static_cast<size_t>(track.extradata_size));
    if (auto colours = IdxHeaderPalette(header))
        vobus_.palette.LoadEntries(*colours);
}

void Tav_titleset::AddExternalSubtitle(const TExternalSubtitleEntry& entry) {
    std::unique_ptr<TAbstractSubtitleFile> reader;
    // An unknown format returns before anything is pushed, so subtitle_files_ and subtitle_inputs_
    // stay the same length.
    switch (entry.SubtitleFormat()) {
        case SFF_SRT:
            reader = std::make_unique<TSrtSubtitleFile>();
            break;
        case SFF_SUBIDX:
            reader = std::make_unique<TSubIdxSubtitleFile>();
            break;
        case SFF_SSA:
            reader = std::make_unique<TSSaSubtitleFile>();
            break;
        default:
            return;
    }
    reader->SetOnLog(OnLog());
    entry.ApplyToSubtitleFile(reader.get());
    subtitle_files_.push_back(std::move(reader));
    // The reader is tied to the file added last when this is called; with none, PrepareSubtitles
    // leaves it out.
    subtitle_inputs_.push_back(last_added_);
}

bool Tav_titleset::PrepareSubtitles(bool pal) {
    // Frames are refilled from the start on each call.
    frames_ = TSubtitleFrameList();
    // Text subtitles without styles of the user's are drawn in the default one.
    const bool embedded = std::any_of(streams_.begin(), streams_.end(), [](const auto& s) {
        return s->Kind() == AVMEDIA_TYPE_SUBTITLE && !s->External() && !s->discard;
    });
    // Ensures at least one style exists whenever any subtitle may be drawn.
    if ((!subtitle_files_.empty() || embedded) && styles_.Count() == 0)
        styles_.Add();
    for (int i = 0; i < styles_.Count(); ++i)
        styles_.GetItem(i).Rescale(kSubtitleWidth, pal ? kPalSubtitleHeight : kNtscSubtitleHeight);
    for (size_t f = 0; f < subtitle_files_.size(); ++f) {
        TAbstractSubtitleFile& file = *subtitle_files_[f];
        TAv_input_file* input = subtitle_inputs_[f];
        // Every reader draws with the title's shared palette, including entries a DVD folder or
        // Matroska track loaded.
        file.SetPalette(&vobus_.palette);
        // A damaged, truncated to nothing or vanished subtitle file costs its
        // own subtitles, not the title.
        if (input == nullptr || !file.FillFrames(&frames_)) {
            // Frames a reader added before it failed are dropped, so none point to a stream that
            // never gets created.
            frames_.RemoveFramesOf(&file);
            LogFmt(EVT_WARNING, "Ext. Subtitle file %s could not be read - left out",
                   {file.GetFileName().string()});
            continue;
        }
        const int fileIndex = FileIndexOf(input);
        for (int n = 0; n < file.GetActiveStreamCount(); ++n) {
            const int source = file.GetActiveStreamIndex(n);
            // The stream is ours alone: the demuxer reads the input file and
            // knows nothing of it.
            TAV_Input_Stream& s = AddStream(*input, fileIndex);
            s.kind = AVMEDIA_TYPE_SUBTITLE;
            s.codec = AV_CODEC_ID_DVD_SUBTITLE;
            std::string code3;
            const std::string code2 = file.GetStreamLanguage(source);
            // A code that does not convert leaves the language empty, meaning unknown.
            if (!code2.empty() && ConvertLanguageCode2To3(code2, code3))
                s.language = code3;
            // Frames of this source stream are routed to the new record by its titleset index.
            frames_.AssignStreamNumber(&file, source, s.index);
            s.delay = file.GetStreamDelay(source);
            // Records start as discarded; subtitle streams from files are kept by default.
            s.discard = false;
            ++subpicture_count_;
        }
    }
    // Frames of streams left out have no stream to go to.
    frames_.RemoveUnassigned();
    frames_.Rewind(&styles_);
    return true;
}

void Tav_titleset::ComputeSyncDelays() {
    // Two passes: first every stream's total offset, then each becomes relative to the smallest
    // picture or sound offset.
    std::vector<int64_t> d(streams_.size());
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < streams_.size(); ++i) {
        const TAV_Input_Stream& s = *streams_[i];
        // An external stream has no offset in the file.
        const int64_t offset = s.input_file != nullptr && s.source_index >= 0
                                   ? s.input_file->GetPtsOffset(s.source_index)
                                   : 0;
        d[i] = s.delay + offset;
        // A subtitle delay moves the subtitles alone (those it moves before the
        // start are left out): the film starts where its pictures and sound do.
        if (s.Kind() != AVMEDIA_TYPE_SUBTITLE)
            smallest = std::min(smallest, d[i]);
    }
    // With no picture or sound stream, nothing is subtracted. For example, video at 200000 µs and
    // audio at 150000 µs become 50000 and 0; a subtitle at 100000 µs becomes -50000.
    if (smallest == std::numeric_limits<int64_t>::max())
        smallest = 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
        TAV_Input_Stream& s = *streams_[i];
        const int64_t delay = d[i] - smallest;
        // A delay above kMaxSyncDelay is only logged, and the stream keeps the delay it had before
        // this call.
        if (delay <= kMaxSyncDelay)
            s.delay = delay;
        else
            LogFmt(EVT_WARNING,
                   "Stream #%d delay (%.2f ms) is too big, your video file is not correctly "
                   "multiplexed.",
                   {s.index, static_cast<double>(delay) / 1000.0});
    }
}

int Tav_titleset::AssignStreamIds() {
    int audio = 0;
    int subpictures = 0;
    int unlinked = 0;
    // A stream continues its predecessor's id, else takes the next free one;
    // a DVD title has room for 8 audio and 32 subpicture streams.
    auto assign = [this](TAV_Input_Stream& s, uint8_t first, int& used, int room,
                         const char* kind) {
        // A predecessor's records come earlier in streams_, so its id is already set. A continued
        // stream reuses it and uses no new slot: the third new audio track gets 0x82.
        if (s.previous != nullptr && !s.previous->discard) {
            s.stream_id = s.previous->stream_id;
        } else if (used < room) {
            s.stream_id = static_cast<uint8_t>(first + used++);
        } else {
            LogFmt(EVT_WARNING, "Stream #%d: more than %d %s streams, discarded",
                   {s.index, room, std::string(kind)});
            s.discard = true;
        }
    };
    for (auto& p : streams_) {
        TAV_Input_Stream& s = *p;
        if (s.discard)
            continue;
        switch (s.Kind()) {
            case AVMEDIA_TYPE_VIDEO:
                s.stream_id = kVideoStreamId;
                break;
            case AVMEDIA_TYPE_AUDIO:
                assign(s, kFirstAudioStreamId, audio, TVobuCollection::kMaxAudio, "audio");
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                assign(s, kFirstSubpictureStreamId, subpictures, TVobuCollection::kMaxSubpictures,
                       "subtitle");
                break;
            default:
                break;
        }
        // Counts kept streams of any kind, video included, that start a new output track.
        if (!s.discard && s.previous == nullptr)
            ++unlinked;
    }
    return unlinked;
}

int64_t Tav_titleset::GetDuration() const {
    // Only files with video count, and an unknown (negative) duration adds 0.
    int64_t total = 0;
    for (const auto& f : files_)
        if (f->HasVideo())
            total += std::max<int64_t>(0, f->GetDuration());
    return total;
}

int64_t Tav_titleset::GetExpectedDuration() const {
    // A file without a known duration adds nothing.
    return GetDuration();
}

void Tav_titleset::ForEachKeptAudio(
    const std::function<void(const TAV_Input_Stream&, const TAV_Input_Stream&)>& fn) const {
    for (const auto& s : streams_) {
        // Subtitle streams, discarded streams, external streams and streams of another programme
        // never reach the callback.
        if (s->Kind() != AVMEDIA_TYPE_AUDIO || s->discard || s->External() || s->OtherProgramme())
            continue;
        const TAV_Input_Stream* first = s.get();
        // Walks back through kept predecessors to the stream that opens the output track.
        while (first->previous != nullptr && !first->previous->discard)
            first = first->previous;
        fn(*s, *first);
    }
}

bool Tav_titleset::CopiesAudioTrack(const TAV_Input_Stream& first, TAudioFormat format) {
    const AVCodecParameters& head = *first.stream->codecpar;
    // The head's codec decides whether the user's format can keep the codec at all.
    if (!FormatKeepsAudioCodec(format, head.codec_id))
        return false;
    // The walk stops at the end of the chain or at a discarded link. Every file on the way must
    // allow copying, carry its frames and match the head's codec and channel count.
    for (const TAV_Input_Stream* s = &first; s != nullptr && !s->discard; s = s->next) {
        const AVCodecParameters& par = *s->stream->codecpar;
        if (!AudioCopyAllowed(par.codec_id, par.sample_rate, par.bit_rate,
                              par.ch_layout.nb_channels) ||
            !s->frames_carried || par.codec_id != head.codec_id ||
            par.ch_layout.nb_channels != head.ch_layout.nb_channels)
            return false;
    }
    return true;
}

namespace {
// Bit rate of an output audio track on the disc.
int64_t TrackRate(const TAV_Input_Stream& first, TAudioFormat format) {
    const AVCodecParameters& par = *first.stream->codecpar;
    if (!Tav_titleset::CopiesAudioTrack(first, format))
        return EncodedAudioRate(par, format);
    int64_t rate = 0;
    // A copied track is budgeted at the highest bit rate among its files.
    for (const TAV_Input_Stream* s = &first; s != nullptr && !s->discard; s = s->next)
        rate = std::max(rate, s->stream->codecpar->bit_rate);
    return rate;
}
}  // namespace

int64_t Tav_titleset::GetAudioBitrate(TAudioFormat format) const {
    int64_t total = 0;
    ForEachKeptAudio([&](const TAV_Input_Stream& s, const TAV_Input_Stream& first) {
        // Only the head of each track adds, so a track spread over several files counts once.
        if (&s == &first)
            total += TrackRate(first, format);
    });
    return total;
}

int64_t Tav_titleset::GetAudioSize(TAudioFormat format) const {
    int64_t bits = 0;
    ForEachKeptAudio([&](const TAV_Input_Stream& s, const TAV_Input_Stream& first) {
        // Each stream adds its own file's duration at its track's rate: 120000000 µs gives 120000
        // ms, and at 192000 bit/s that is 23040000 bits, or 2880000 bytes.
        const int64_t ms = std::max<int64_t>(0, s.input_file->GetDuration()) / 1000;
        bits += ms * TrackRate(first, format) / 1000;
    });
    return bits / 8;
}

int64_t Tav_titleset::GetInputBytes() const {
    int64_t total = 0;
    for (const auto& f : files_)
        total += f->OpenedFiles().GetTotalSize();
    return total;
}

int64_t Tav_titleset::GetBytesRead() const {
    int64_t total = 0;
    for (const auto& f : files_)
        total += f->ReadPosition();
    return total;
}

void Tav_titleset::ReleaseSubtitles() {
    // Frames are cleared before the readers and their file ties.
    frames_ = TSubtitleFrameList();
    subtitle_files_.clear();
    subtitle_inputs_.clear();
}

}  // namespace arv
