// One opened input of a conversion: its streams, geometry, rate and chapters.

#include "conversion/av_input_file.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "conversion/av_time.h"
#include "conversion/conversion_decisions.h"
#include "conversion/decoders/disc_titleset.h"
#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/sd_colours.h"
#include "conversion/stream_description.h"
#include "core/date_time.h"
#include "core/file_cluster_stream.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"
#include "platform/exception.h"

namespace arv {

using ffmpeg::Av;

namespace {

// Film material shown at 24000/1001 frames a second.
constexpr AVRational kFilmRate{24000, 1001};

// Divides numerator by denominator, giving 0 when the denominator is 0, so an unset rate reads as
// no rate; {24000, 1001} gives about 23.976.
double RateOf(AVRational r) {
    return r.den != 0 ? static_cast<double>(r.num) / r.den : 0.0;
}

// Clockwise quarter turns that make the stream's pictures upright, from its
// display matrix; 0 without one or for an angle between quarter turns.
int QuarterTurnsOf(const AVStream& stream) {
    // The side data must hold the whole 3x3 matrix of int32 values, 36 bytes; anything shorter is
    // treated as no matrix.
    size_t size = 0;
    const uint8_t* matrix = Av().av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t))
        return 0;
    // The matrix turns counterclockwise by the angle it gives.
    const double angle = -Av().av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(angle))
        return 0;
    // Rounds to the nearest quarter turn and accepts it only within one degree: 269.5 gives 3
    // turns, while 45 rounds to 1 turn but lies 45 degrees off and gives 0.
    const long turns = std::lround(angle / 90.0);
    if (std::fabs(angle - static_cast<double>(turns) * 90.0) > 1.0)
        return 0;
    // Brings negative turns into 0..3: an angle of -90 gives turns -1, and ((-1 % 4) + 4) % 4 is
    // 3.
    return static_cast<int>(((turns % 4) + 4) % 4);
}

// The programme lists the stream.
bool Holds(const AVProgram& programme, int stream) {
    const unsigned* first = programme.stream_index;
    const unsigned* last = first + programme.nb_stream_indexes;
    // A negative index is rejected before the cast, so it cannot wrap to a large unsigned value
    // that might match a listed index.
    return stream >= 0 && std::find(first, last, static_cast<unsigned>(stream)) != last;
}

// True when the library knows a format for the file, by its name or its head.
bool LibraryKnowsFormat(const std::string& name, TStream& stream) {
    // The lower-cased file name is first looked up as a format name. Only when that fails are the
    // file's first bytes probed.
    std::string lower = WideExtractFileName(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerCaseAsciiChar);
    if (Av().av_find_input_format(lower.c_str()) != nullptr)
        return true;
    // The buffer is kInputProbeBytes plus the zeroed padding the probe requires after its data.
    // Only the first part is filled by the read.
    std::vector<uint8_t> head(kInputProbeBytes + AVPROBE_PADDING_SIZE, 0);
    size_t n = stream.Read(std::span<uint8_t>(head.data(), kInputProbeBytes));
    // Rewinds so the demuxer opened afterwards reads the stream from its first byte, not from
    // where the probe stopped.
    stream.Seek(0, SeekOrigin::Begin);
    AVProbeData probe{};
    probe.filename = name.c_str();
    probe.buf = head.data();
    probe.buf_size = static_cast<int>(n);
    return Av().av_probe_input_format(&probe, 1) != nullptr;
}

}  // namespace

// Every input starts with a chapter mark at time 0.
TAv_input_file::TAv_input_file() {
    chapters_.AddMark(0);
}

TAv_input_file::~TAv_input_file() {
    Close();
}

void TAv_input_file::SetFiles(const TFileCluster& parts) {
    // Closes before replacing the files, so no demuxer keeps reading the old cluster.
    // opened_files_ is cleared until the next Open fills it for the new files.
    Close();
    opened_files_.Clear();
    files_ = parts;
}

void TAv_input_file::Close() {
    // A closed input keeps its lists as they are; only an open one is cleared.
    if (!IsOpen())
        return;
    // Decoders go before the demuxer whose streams they were opened for. read_stream_ is nulled
    // with the demuxer because it points at the stream handed to it.
    CloseDecoders();
    demuxer_.reset();
    read_stream_ = nullptr;
    audio_streams_.clear();
    subtitle_streams_.clear();
    picture_programme_.clear();
    moved_from_.clear();
    // The clock follower is rebuilt by FollowClock on the next Open of a transport stream.
    clock_ = TClockFollower();
}

bool TAv_input_file::OpenDemuxer(const std::string& name) {
    std::unique_ptr<TStream> stream;
    // Disc paths are given an empty memory stream. No cluster is opened and no PID plan is made
    // for them.
    const bool onDisc = decoders::ParseDiscPath(name).has_value();
    try {
        // A disc's files are read through its drive by the format itself.
        ts_plan_.reset();
        if (onDisc) {
            stream = std::make_unique<TMemoryStream>();
        } else {
            stream = std::make_unique<TFileClusterReadOnlyStream>(
                std::make_unique<TFileCluster>(files_));
            // Only a file whose stream yields a PID plan is wrapped in TPmtChangeStream.
            // OpenOwnReader builds the same wrapping from the stored plan.
            ts_plan_ = TTsPidPlan::Of(*stream);
            if (ts_plan_)
                stream = std::make_unique<TPmtChangeStream>(std::move(stream), ts_plan_);
        }
    } catch (const std::exception& e) {
        // Any failure while building the stream is reported as a missing file.
        last_result_ = AVERROR(ENOENT);
        LogFmt(EVT_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\"",
               {static_cast<uint32_t>(last_result_), name});
        Log(EVT_INFO, e.what());
        return false;
    }
    // A disc path counts as known without probing. A probe that throws leaves known false, which
    // only picks the error message if opening fails.
    bool known = onDisc;
    try {
        if (!onDisc)
            known = LibraryKnowsFormat(name, *stream);
    } catch (const std::exception& e) {
        // Only chooses the message below: an unknown format is reported then.
        LogFmt(EVT_DEBUG, "Probing \"%s\" failed: %s", {name, std::string(e.what())});
    }
    // The raw pointer is taken before the move, because stream is empty afterwards. ReadPosition
    // asks it for the read offset.
    TStream* raw = stream.get();
    try {
        // Opening goes through the format registry, which may use its own formats or the
        // library's.
        demuxer_ = ffmpeg::TFormatRegistry::Instance().OpenInput(std::move(stream), name);
    } catch (const std::exception& e) {
        // Neither our formats nor the library's could read it.
        last_result_ = AVERROR_INVALIDDATA;
        if (!known)
            LogFmt(EVT_ERROR, "Cannot determine format of input file \"%s\"", {name});
        else
            LogFmt(EVT_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\"",
                   {static_cast<uint32_t>(last_result_), name});
        Log(EVT_INFO, e.what());
        return false;
    }
    // Set only after a successful open, so read_stream_ stays null whenever demuxer_ failed.
    read_stream_ = raw;
    return true;
}

std::unique_ptr<ffmpeg::TDemuxer> TAv_input_file::OpenOwnReader() const {
    // No second reader can be opened for an empty cluster or a disc path. Any other failure throws
    // from OpenInput.
    if (files_.Count() == 0 || decoders::ParseDiscPath(files_[0].FileName()))
        return nullptr;
    // A separate stream and demuxer over the same files and PID plan. Reading from it leaves the
    // main demuxer's position untouched.
    std::unique_ptr<TStream> stream =
        std::make_unique<TFileClusterReadOnlyStream>(std::make_unique<TFileCluster>(files_));
    if (ts_plan_)
        stream = std::make_unique<TPmtChangeStream>(std::move(stream), ts_plan_);
    return ffmpeg::TFormatRegistry::Instance().OpenInput(std::move(stream), files_[0].FileName());
}

// Wraps OpenOwnReader for callers that go on without a reader: failures are logged at debug level
// as "what: reason" and give nullptr.
std::unique_ptr<ffmpeg::TDemuxer> TAv_input_file::TryOwnReader(std::string_view what) const {
    try {
        return OpenOwnReader();
    } catch (const std::exception& e) {
        LogFmt(EVT_DEBUG, "%s: %s", {std::string(what), std::string(e.what())});
        return nullptr;
    }
}

std::vector<int> TAv_input_file::FirstPacketSizes(int stream, int count) const {
    // Packets read at most: streams are interleaved within seconds.
    constexpr int kMaxPackets = 2000;
    std::vector<int> sizes;
    // The disc and empty-cluster checks come first, so OpenOwnReader below cannot return nullptr.
    if (!IsOpen() || files_.Count() == 0 || decoders::ParseDiscPath(files_[0].FileName()))
        return sizes;
    try {
        auto demuxer = OpenOwnReader();
        ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
        // Stops at count sizes, at 2000 packets read from all streams, or at the first failed
        // read. The result may hold fewer than count sizes, or none.
        for (int read = 0; read < kMaxPackets && static_cast<int>(sizes.size()) < count &&
                           demuxer->ReadPacket(*packet) == 0;
             ++read) {
            if (packet->stream_index == stream)
                sizes.push_back(packet->size);
            // Each packet is unreferenced before the next read, so no payloads pile up.
            Av().av_packet_unref(packet.get());
        }
    } catch (const std::exception& e) {
        // Sizes gathered before a failure are still returned.
        LogFmt(EVT_WARNING, "Stream #%d: its first packets cannot be read: %s",
               {stream, std::string(e.what())});
    }
    return sizes;
}

bool TAv_input_file::Open() {
    // Open always starts from a closed input. All derived state below is reset, so nothing from an
    // earlier file survives a failed reopen.
    Close();
    duration_scanned_ = false;
    offsets_scanned_ = false;
    has_video_ = false;
    is_ts_ = false;
    main_video_ = -1;
    main_still_ = false;
    width_ = height_ = 0;
    pix_fmt_ = AV_PIX_FMT_NONE;
    frame_rate_ = {0, 1};
    sample_aspect_ = {1, 1};
    display_aspect_ = 0;
    quarter_turns_ = 0;
    frame_duration_ = 0;
    film_source_ = false;
    video_count_ = 0;
    audio_bitrate_sum_ = 0;
    start_time_ = 0;
    container_duration_ = AV_NOPTS_VALUE;
    cancel_ = false;
    demuxer_ended_ = false;

    if (files_.Count() == 0) {
        // An empty cluster fails with an empty file name in the message.
        LogFmt(EVT_ERROR, "Cannot determine format of input file \"%s\"", {std::string()});
        return false;
    }
    const std::string name = files_[0].FileName();
    // Without the loaded library nothing can be demuxed; the error code is ENOSYS.
    if (!ffmpeg::FFmpegLoaded()) {
        last_result_ = AVERROR(ENOSYS);
        LogFmt(EVT_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\"",
               {static_cast<uint32_t>(last_result_), name});
        Log(EVT_INFO, "FFmpeg is not available");
        return false;
    }
    // The library's default log handling comes back with every opening.
    ffmpeg::InstallDefaultLogCallbacks(true);
    if (!OpenDemuxer(name))
        return false;

    const std::string format = demuxer_->FormatName();
    // Transport streams alone get moved-stream detection, clock following and recording
    // measurement below.
    is_ts_ = format == "mpegts";
    if (format == kIfoFormatName && decoders::ParseDiscPath(name)) {
        // A title set on a disc in a drive: the demuxer reads its files
        // through the drive; no file of ours can shrink under the run.
        opened_files_.Clear();
    } else if (format == kIfoFormatName) {
        // A DVD folder is read from the title VOBs named after the IFO.
        opened_files_.LoadTitlesetVobs(name, false);
        // A folder whose IFO names no title VOBs cannot be read, so the input is closed again.
        if (opened_files_.Count() == 0) {
            LogFmt(EVT_ERROR, "[Code 0x%.8xh] - Cannot open input file \"%s\"",
                   {static_cast<uint32_t>(AVERROR(ENOENT)), name});
            Close();
            return false;
        }
    } else {
        // Any other format reads exactly the files it was given.
        opened_files_ = files_;
    }
    // The cluster is listed only when it has more than one part, numbered from 1.
    if (files_.Count() > 1) {
        Log(EVT_INFO, "Cluster of files opened:");
        for (int i = 0; i < files_.Count(); ++i)
            LogFmt(EVT_INFO, "#%d - \"%s\"", {i + 1, WideExtractFileName(files_[i].FileName())});
    }

    AVFormatContext* ctx = demuxer_->Context();
    // Without a stated start time, start_time_ stays 0.
    if (ctx->start_time != AV_NOPTS_VALUE)
        start_time_ = ctx->start_time;
    container_duration_ = LengthFromFirstTime(ctx->duration);
    LogFmt(EVT_INFO, "Opening file \"%s\"", {name});
    LogFmt(EVT_INFO, "%d Stream(s) found - est. duration %s",
           {static_cast<int>(ctx->nb_streams), FormatDurationHms(container_duration_)});
    // One zero offset per stream. SetPtsOffset and SetDtsOffset grow these lists for higher
    // indices.
    pts_offsets_.assign(ctx->nb_streams, 0);
    dts_offsets_.assign(ctx->nb_streams, 0);
    // Marks a length the library estimated from the bitrate rather than read from timestamps.
    duration_guessed_ = ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
    untimed_lead_.reset();
    // Order matters. Moved streams must be known before ExamineStreams skips them. FollowClock
    // needs main_video_ and the picture programme. MeasureRecording needs the frame duration found
    // on the video.
    if (is_ts_)
        FindMovedStreams();
    ExamineStreams();
    if (is_ts_)
        FollowClock();
    if (is_ts_)
        MeasureRecording(name);
    // A video whose rate is below kMinSourceFrameRate fails the whole open and closes the input.
    if (has_video_ && RateOf(frame_rate_) < kMinSourceFrameRate) {
        LogFmt(EVT_ERROR,
               "\"%s\": its video has %.6f frames per second, fewer than a DVD title can show",
               {name, RateOf(frame_rate_)});
        Close();
        return false;
    }
    if (!has_video_)
        LogFmt(EVT_WARNING, "No video stream found in \"%s\"", {name});
    // An unknown or non-positive length only warns; Open still succeeds.
    if (container_duration_ == AV_NOPTS_VALUE || container_duration_ <= 0)
        LogFmt(EVT_WARNING, "Duration of \"%s\" is unknown", {name});
    return true;
}

void TAv_input_file::ExamineStreams() {
    // Every stream is logged. Only those not moved from another are sorted into video, audio and
    // subtitle lists.
    AVFormatContext* ctx = demuxer_->Context();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVStream& stream = *ctx->streams[i];
        const int index = static_cast<int>(i);
        LogFmt(EVT_INFO, "Stream #%d - %s", {index, DescribeStream(stream)});
        if (MovedFrom(index) >= 0)
            continue;  // met where it is read
        const int type = stream.codecpar->codec_type;
        // Data and unknown types are logged and left out of every list.
        switch (stream.codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                ExamineVideo(index, stream);
                break;
            case AVMEDIA_TYPE_AUDIO:
                ExamineAudio(index, stream);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                subtitle_streams_.push_back(index);
                break;
            case AVMEDIA_TYPE_DATA:
                LogFmt(EVT_WARNING, "Stream #%d (data): skipped (codec type %d)", {index, type});
                break;
            default:
                LogFmt(EVT_WARNING, "Stream #%d (unknown): skipped (codec type %d)", {index, type});
                break;
        }
    }
    // Of several programmes, the picture's own gives the sound and subtitles;
    // a stream moved to a new PID is where the one it took over from was.
    picture_programme_.clear();
    // With one programme or no main video, the list stays empty, and InPictureProgramme then
    // accepts every stream.
    if (main_video_ < 0 || ctx->nb_programs < 2)
        return;
    // Marks are kept on each stream's first stream before moves. Example: programmes {0,1,2} and
    // {3,4} with main video 0 give {T,T,T,F,F}.
    std::vector<bool> in(ctx->nb_streams, false);
    bool found = false;
    for (unsigned p = 0; p < ctx->nb_programs; ++p) {
        const AVProgram& programme = *ctx->programs[p];
        const unsigned* first = programme.stream_index;
        const unsigned* last = first + programme.nb_stream_indexes;
        // A programme counts if any of its streams, traced back through its moves, is the main
        // video.
        if (std::none_of(first, last, [&](unsigned n) {
                return FirstBeforeMoves(static_cast<int>(n)) == main_video_;
            }))
            continue;
        found = true;
        for (const unsigned* n = first; n != last; ++n)
            if (*n < ctx->nb_streams)
                in[static_cast<size_t>(FirstBeforeMoves(static_cast<int>(*n)))] = true;
    }
    // Each moved stream takes the mark of its first stream: a stream 5 moved from 1 gets in[1].
    for (unsigned n = 0; n < ctx->nb_streams; ++n)
        in[n] = in[static_cast<size_t>(FirstBeforeMoves(static_cast<int>(n)))];
    // If no programme holds the main video, the list stays empty and every stream counts.
    if (found)
        picture_programme_ = std::move(in);
}

// Follows MovedFrom back to the first stream, for example 7 from 4 from 2 gives 2. The walk takes
// at most moved_from_.size() steps, so a loop in the moves cannot hang it.
int TAv_input_file::FirstBeforeMoves(int n) const {
    // Each move takes over from a stream that played before it.
    for (size_t k = 0; k < moved_from_.size() && MovedFrom(n) >= 0; ++k)
        n = MovedFrom(n);
    return n;
}

bool TAv_input_file::InPictureProgramme(int n) const {
    // With no picture programme known, every stream belongs to it.
    if (picture_programme_.empty())
        return true;
    return n >= 0 && n < static_cast<int>(picture_programme_.size()) &&
           picture_programme_[static_cast<size_t>(n)];
}

// Gives the id of the first programme that lists the stream, or -1 when none does or the input is
// closed.
int TAv_input_file::ProgrammeOf(int n) const {
    const AVFormatContext* ctx = Context();
    if (ctx == nullptr || n < 0)
        return -1;
    for (unsigned p = 0; p < ctx->nb_programs; ++p)
        if (Holds(*ctx->programs[p], n))
            return ctx->programs[p]->id;
    return -1;
}

void TAv_input_file::MeasureRecording(const std::string& name) {
    // A recording's sound ends this near its last picture (microseconds): the
    // last packets a recorder writes.
    constexpr int64_t kSoundTail = 1'000'000;
    // Pictures that go on this far past the end the library states are no
    // rounding of it.
    constexpr int64_t kPicturesPastEnd = 500'000;
    // The picture clock's end plus one frame gives where the pictures stop.
    const TClockLength clock = MeasurePictureClock();
    // The last picture lasts its frame.
    const int64_t pictures_end = clock.end + frame_duration_;
    const bool stated = container_duration_ != AV_NOPTS_VALUE;
    // Without a stated length, the pictures' end stands in for the container's end.
    int64_t first_end = stated ? start_time_ + container_duration_ : pictures_end;
    // With neither a stated length nor a measured one, the length stays unknown.
    if (!stated && clock.length <= 0)
        return;
    if (!stated) {
        // The library states no length when the file's end holds none of the
        // streams it met at the start (they moved to new PIDs long before).
        container_duration_ = clock.length + frame_duration_;
        LogFmt(EVT_INFO, "The length of \"%s\" is measured on its pictures: the recording lasts %s",
               {name, FormatDurationHms(container_duration_)});
    } else if (clock.jumps > 0) {
        container_duration_ = clock.length + frame_duration_;
        first_end = pictures_end;
        LogFmt(EVT_INFO, "The clock of \"%s\" jumps: the recording lasts %s",
               {name, FormatDurationHms(container_duration_)});
    } else if (clock.length > 0 && first_end - pictures_end > kSoundTail) {
        // The container states the end of the stream whose times run on
        // furthest: sound whose times alone jumped ahead, by whatever step,
        // states an end its recording never reaches.
        container_duration_ = pictures_end - start_time_;
        first_end = pictures_end;
        LogFmt(EVT_INFO,
               "A stream of \"%s\" has times past the end of its pictures: the recording lasts %s",
               {name, FormatDurationHms(container_duration_)});
    } else if (clock.length > 0 && pictures_end - first_end > kPicturesPastEnd) {
        // The library states the end of the streams it met at the start: where
        // the programme moved them to new PIDs, those that continue them go on.
        container_duration_ = clock.length + frame_duration_;
        first_end = pictures_end;
        LogFmt(EVT_INFO,
               "The pictures of \"%s\" go on past the end it states: the recording lasts %s",
               {name, FormatDurationHms(container_duration_)});
    }
    // The length may change again when the programme changes; only a different result is logged.
    const int64_t length = LengthAcrossProgrammes(container_duration_, first_end);
    if (length != container_duration_)
        LogFmt(EVT_INFO, "The programme of \"%s\" changes: the recording lasts %s",
               {name, FormatDurationHms(length)});
    container_duration_ = length;
}

void TAv_input_file::FollowClock() {
    const AVFormatContext* ctx = demuxer_->Context();
    std::vector<TClockFollower::TClockStream> streams;
    // One entry per stream, in stream order, so the follower's indices match the stream indices.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream& stream = *ctx->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        TClockFollower::TRole role = TClockFollower::TRole::None;
        // A stream moved to a new PID follows its own clock, as a new
        // programme's stream does.
        if (InPictureProgramme(static_cast<int>(i)) && MovedFrom(static_cast<int>(i)) < 0 &&
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            // Video and audio detect clock jumps; subtitles are moved along with them.
            if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
                role = TClockFollower::TRole::Detects;
            else if (type == AVMEDIA_TYPE_SUBTITLE)
                role = TClockFollower::TRole::Moves;
        }
        streams.push_back({.time_base = stream.time_base, .role = role});
    }
    // The follower is built once per Open and becomes the clock that ReadPacket and SeekTo use.
    clock_ = TClockFollower(std::move(streams), main_video_);
}

void TAv_input_file::LogClockSteps() {
    // A transport stream's times count 33 bits of 90 kHz ticks, over and
    // over: a clock that goes back before the first time read comes round
    // almost a whole count ahead.
    constexpr int64_t kClockCount = (int64_t{1} << 33) * kMicroseconds / 90'000;
    const std::string name = files_.Count() > 0 ? files_[0].FileName() : std::string();
    // Steps are taken from the follower, so each one is logged once.
    for (TClockFollower::TStep step : clock_.TakeSteps()) {
        // The step's time is shown relative to start_pts_, never below zero.
        const std::string at = FormatDurationHms(std::max<int64_t>(0, step.at - start_pts_));
        // A step with a stream index is one stream's own jump. Its stream stays with the pictures,
        // so it is logged and skipped.
        if (step.stream >= 0) {
            LogFmt(EVT_WARNING,
                   "The times of stream #%d of \"%s\" jump %s by %s at %s while its pictures go "
                   "on: it stays with them",
                   {step.stream, name, std::string(step.jump < 0 ? "back" : "ahead"),
                    FormatDurationHms(std::llabs(step.jump)), at});
            continue;
        }
        // A forward jump of more than half the count is really a backward one across the wrap. A
        // jump of 95,440 s becomes about 3.7 s back.
        if (step.jump > kClockCount / 2)
            step.jump -= kClockCount;
        // To the millisecond shown, which the ticks' rounding can miss.
        const int64_t by = (std::llabs(step.jump) + 500) / 1000 * 1000;
        LogFmt(EVT_WARNING,
               "The clock of \"%s\" jumps %s by %s at %s: the recording goes on from there",
               {name, std::string(step.jump < 0 ? "back" : "ahead"), FormatDurationHms(by), at});
    }
}

void TAv_input_file::ExamineVideo(int index, AVStream& stream) {
    // Every video stream counts toward the video count, whether or not it becomes the main one.
    has_video_ = true;
    ++video_count_;
    const AVCodecParameters& par = *stream.codecpar;
    // A cover picture is the main video only of a file without moving pictures.
    const bool still = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    // The areas are computed in 64 bits so large dimensions cannot overflow int.
    const bool larger =
        static_cast<int64_t>(par.width) * par.height > static_cast<int64_t>(width_) * height_;
    // A moving video beats a still whatever the sizes. Otherwise the larger area wins, and a tie
    // keeps the earlier stream. Example: a 600x600 cover, then a 1920x1080 video, replaces it; a
    // later 3000x3000 cover does not.
    const bool replaces = (main_video_ >= 0 && still != main_still_) ? !still : larger;
    if (!replaces)
        return;
    main_video_ = index;
    main_still_ = still;
    width_ = par.width;
    height_ = par.height;
    pix_fmt_ = static_cast<AVPixelFormat>(par.format);

    // The stream's sample aspect is preferred, then the codec's. A zero denominator falls back to
    // square pixels.
    AVRational sar =
        stream.sample_aspect_ratio.num != 0 ? stream.sample_aspect_ratio : par.sample_aspect_ratio;
    if (sar.den == 0)
        sar = {1, 1};
    sample_aspect_ = sar;
    // Display aspect is sample aspect times width over height. For 720x576 at 16:15, that is about
    // 1.333.
    display_aspect_ = height_ > 0 ? RateOf(sar) * width_ / height_ : 0.0;
    // A zero numerator in the sample aspect leaves the display aspect at 0, and a fallback is
    // chosen.
    if (display_aspect_ == 0) {
        if (par.codec_id == AV_CODEC_ID_MPEG2VIDEO && width_ == 480) {
            // Half-width pictures of a 4:3 programme.
            sample_aspect_ = Av().av_d2q(4.0 * height_ / (3.0 * width_), 1000);
            display_aspect_ = RateOf(sample_aspect_) * width_ / height_;
        } else {
            sample_aspect_ = {1, 1};
            display_aspect_ = height_ > 0 ? static_cast<double>(width_) / height_ : 0.0;
        }
    }
    quarter_turns_ = QuarterTurnsOf(stream);
    if (quarter_turns_ != 0)
        LogFmt(EVT_INFO, "Stream #%d - pictures turned by %d degrees to stand upright",
               {index, quarter_turns_ * 90});
    // An odd number of quarter turns swaps width and height, so 16:9 becomes 9:16.
    if (quarter_turns_ % 2 != 0 && display_aspect_ > 0)
        display_aspect_ = 1.0 / display_aspect_;

    // r_frame_rate comes first, then avg_frame_rate. A still, or a rate without a positive
    // numerator, gets denominator 0, meaning no rate.
    AVRational rate = stream.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream.avg_frame_rate;
    if (rate.num <= 0 || still)
        rate.den = 0;  // a still's rate says nothing
    frame_rate_ = rate;
    const AVRational tb = still ? AVRational{0, 1} : stream.time_base;
    const double tbRate = tb.num > 0 ? static_cast<double>(tb.den) / tb.num : 0.0;
    // A time base of 23 to 30 ticks a second is taken as one tick per frame. With no rate, the
    // tick is used whatever its size. Example: 1/25 gives a 40,000 µs frame and a rate of 25/1.
    if (tb.num > 0 && tb.den > 0 && (rate.den == 0 || (tbRate >= 23 && tbRate <= 30))) {
        // The container counts frames: one tick is one frame.
        frame_duration_ = Av().av_rescale_q(1, tb, kMicrosecondBase);
        frame_rate_ = {tb.den, tb.num};
    } else if (rate.den != 0) {
        // 30000/1001 gives 1,000,000 * 1001 / 30000, which is 33,366 µs after integer division.
        frame_duration_ = kMicroseconds * rate.den / rate.num;
    } else {
        // Reached by stills, whose time base is forced to {0, 1}, and by streams with neither a
        // usable rate nor a time base.
        frame_duration_ = 40'000;  // nothing to go by: a PAL frame
        frame_rate_ = {25, 1};
    }

    // Progressive pictures at the NTSC film rate come from film.
    const bool progressive =
        par.field_order == AV_FIELD_PROGRESSIVE || par.field_order == AV_FIELD_UNKNOWN;
    const double streamRate = RateOf(rate);
    // The film test uses the stream's own rate, not one derived from the time base, and allows a
    // 0.01 margin.
    film_source_ = progressive && std::fabs(streamRate - RateOf(kFilmRate)) < 0.01;
    if (film_source_) {
        const AVRational decoderRate = stream.avg_frame_rate;
        LogFmt(EVT_INFO, "video stream comes from film source: %2.2f (%d/%d) -> %2.2f (%d/%d)",
               {RateOf(decoderRate), decoderRate.num, decoderRate.den, streamRate, rate.num,
                rate.den});
        frame_rate_ = kFilmRate;
        // 1,000,000 * 1001 / 24000 is 41,708 µs after integer division.
        frame_duration_ = kMicroseconds * kFilmRate.den / kFilmRate.num;
    }
}

void TAv_input_file::ExamineAudio(int index, AVStream& stream) {
    AVCodecParameters& par = *stream.codecpar;
    // Streams past kMaxInputAudioStreams are left out of the list but still add to the bitrate sum
    // below.
    if (static_cast<int>(audio_streams_.size()) < kMaxInputAudioStreams) {
        audio_streams_.push_back(index);
    } else {
        LogFmt(EVT_WARNING, "Stream #%d (audio): more than %d audio streams, left out",
               {index, kMaxInputAudioStreams});
    }
    if (par.ch_layout.nb_channels <= 0) {
        LogFmt(EVT_WARNING, "Stream #%d (audio): Cannot get # of channels, assuming 2", {index});
        // The codec parameters are changed in place, so later users see a two-channel layout.
        Av().av_channel_layout_default(&par.ch_layout, 2);
    }
    // A stream with no stated bitrate adds 448 kbit/s for 6 channels and 192 kbit/s otherwise. A
    // stream that had no channel count is now 2 channels and adds 192 kbit/s.
    if (par.bit_rate > 0)
        audio_bitrate_sum_ += par.bit_rate;
    else
        audio_bitrate_sum_ += par.ch_layout.nb_channels == 6 ? 448'000 : 192'000;
    // A missing sample rate is set to 48000 in place.
    if (par.sample_rate <= 0)
        par.sample_rate = 48000;
}

bool TAv_input_file::ReadPacket(AVPacket& packet) {
    if (!IsOpen())
        return false;
    // Without an active clock, packets come straight from the demuxer in the order read.
    if (!clock_.Active())
        return ReadFromDemuxer(packet);
    // The clock's packets go on in the order read, those of a sound that
    // waits for the picture later.
    while (true) {
        // Ready packets are handed out before any new read, so packets the follower held back come
        // out first.
        if (ffmpeg::PacketPtr ready = clock_.Pop()) {
            Av().av_packet_move_ref(&packet, ready.get());
            return true;
        }
        // After the end, only held packets remain; ReadFromDemuxer is not called again until a
        // seek clears the flag.
        if (demuxer_ended_)
            return false;  // as the demuxer said at its end
        ffmpeg::PacketPtr read = ffmpeg::NewPacket();
        if (!ReadFromDemuxer(*read)) {
            demuxer_ended_ = true;
            // Sound whose times jumped after the last picture goes on by a
            // step of its own, said as any other.
            clock_.End();
            LogClockSteps();
            continue;
        }
        clock_.Push(std::move(read));
        // Steps are logged as soon as a push reveals them.
        LogClockSteps();
    }
}

bool TAv_input_file::ReadFromDemuxer(AVPacket& packet) {
    // read_failed_ tells a read error apart from the normal end of the data, since both return
    // false.
    read_failed_ = false;
    try {
        last_result_ = demuxer_->ReadPacket(packet);
        if (last_result_ >= 0)
            return true;
        // Demuxers report a failed read as the end of the data; the I/O context
        // keeps the error.
        const AVFormatContext* context = demuxer_->Context();
        // The stored error replaces the demuxer's result only when it is a real error, not the end
        // of the file.
        if (context != nullptr && context->pb != nullptr && context->pb->error < 0 &&
            context->pb->error != AVERROR_EOF) {
            last_result_ = context->pb->error;
            read_failed_ = true;
        }
        return false;
    } catch (const std::exception&) {
        // Exceptions from the demuxer are reported as EIO failures.
        last_result_ = AVERROR(EIO);
        read_failed_ = true;
        return false;
    }
}

bool TAv_input_file::Seek(int64_t time) {
    // Stream -1 means the time is in microseconds, which is how SeekTo reports it on failure.
    return SeekTo(-1, time, 0);
}

// Seeks in the stream's own time base to the position at or before the timestamp.
bool TAv_input_file::SeekBackTo(int stream, int64_t timestamp) {
    return SeekTo(stream, timestamp, AVSEEK_FLAG_BACKWARD);
}

bool TAv_input_file::SeekTo(int stream, int64_t timestamp, int flags) {
    // The follower's held packets and the end flag are cleared before seeking, even when the seek
    // then fails.
    clock_.Reset();
    demuxer_ended_ = false;
    // A closed input fails with EINVAL.
    int result = AVERROR(EINVAL);
    if (IsOpen()) {
        try {
            result = demuxer_->Seek(stream, timestamp, flags);
        } catch (const std::exception&) {
            result = AVERROR(EIO);
        }
    }
    last_result_ = result;
    if (result >= 0)
        return true;
    // For the message, stream timestamps are turned into microseconds and shown in seconds.
    const int64_t time = stream < 0 ? timestamp : ToMicroseconds(timestamp, stream);
    LogFmt(EVT_WARNING, "%s: could not seek to position %0.3f",
           {files_.Count() > 0 ? files_[0].FileName() : std::string(),
            static_cast<double>(time) / kMicroseconds});
    return false;
}

bool TAv_input_file::OpenDecoders() {
    // Opening is tried only once; later calls return the first result until CloseDecoders clears
    // the flag.
    if (decoders_tried_)
        return decoders_opened_;
    if (!IsOpen())
        return false;
    decoders_tried_ = true;
    AVFormatContext* ctx = demuxer_->Context();
    decoders_.clear();
    // The decoder list is indexed by stream. Entries stay null for other media types and for
    // decoders that failed to open.
    decoders_.resize(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters& par = *ctx->streams[i]->codecpar;
        if (par.codec_type != AVMEDIA_TYPE_VIDEO && par.codec_type != AVMEDIA_TYPE_AUDIO &&
            par.codec_type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        try {
            decoders_[i] = ffmpeg::TFormatRegistry::Instance().OpenDecoder(par, thread_count_);
            // The result is true as soon as one stream's decoder opens.
            decoders_opened_ = true;
        } catch (const std::exception& e) {
            // A codec the library has no decoder for only warns. A decoder that exists but will
            // not open is an error with EINVAL.
            if (Av().avcodec_find_decoder(par.codec_id) == nullptr) {
                LogFmt(EVT_WARNING, "Unsupported decoder (id=%d) for input stream #%d",
                       {static_cast<int>(par.codec_id), static_cast<int>(i)});
            } else {
                last_result_ = AVERROR(EINVAL);
                LogFmt(EVT_ERROR, "[Code 0x%.8xh] - Decoder %s won't open",
                       {static_cast<uint32_t>(last_result_),
                        std::string(Av().avcodec_get_name(par.codec_id))});
                Log(EVT_INFO, e.what());
            }
        }
    }
    return decoders_opened_;
}

// The picture (YUV 4:2:0) is replaced by its upright copy, so the preview
// shows it as the conversion does.
void TAv_input_file::TurnUpright(AVFrame& picture) {
    // For one or three quarter turns, width and height swap: 1920x1080 becomes 1080x1920.
    const bool sideways = quarter_turns_ % 2 != 0;
    const int w = sideways ? picture.height : picture.width;
    const int h = sideways ? picture.width : picture.height;
    // The target frame is reused while its size matches, and replaced only when the size changes.
    if (!turned_ || turned_->width != w || turned_->height != h) {
        turned_ = ffmpeg::NewFrame();
        turned_->format = AV_PIX_FMT_YUV420P;
        turned_->width = w;
        turned_->height = h;
        if (Av().av_frame_get_buffer(turned_.get(), 0) < 0)
            throw EOutOfMemory();
    }
    // The picture handed out earlier may still reference turned_'s buffer. Making it writable
    // avoids drawing over that picture.
    if (Av().av_frame_make_writable(turned_.get()) < 0)
        throw EOutOfMemory();
    ffmpeg::TurnPicture(ffmpeg::TPictureRef::Of(picture), picture.width, picture.height,
                        ffmpeg::TPictureRef::Of(*turned_), quarter_turns_);
    // Timestamps and other properties are copied before the source is released. The caller's frame
    // then references turned_.
    Av().av_frame_copy_props(turned_.get(), &picture);
    Av().av_frame_unref(&picture);
    Av().av_frame_ref(&picture, turned_.get());
}

void TAv_input_file::CloseDecoders() {
    decoders_.clear();
    decoded_.reset();
    converted_.reset();
    turned_.reset();
    // Clearing both flags lets OpenDecoders try again from the start.
    decoders_tried_ = false;
    decoders_opened_ = false;
}

ffmpeg::TDecoder* TAv_input_file::Decoder(int n) const {
    // Gives null for any index outside the list, including -1 when there is no main video.
    if (n < 0 || n >= static_cast<int>(decoders_.size()))
        return nullptr;
    return decoders_[static_cast<size_t>(n)].get();
}

bool TAv_input_file::DecodeVideo(const AVPacket* packet, AVFrame& picture, bool& got) {
    got = false;
    ffmpeg::TDecoder* decoder = Decoder(main_video_);
    if (decoder == nullptr)
        return false;
    try {
        if (!decoded_)
            decoded_ = ffmpeg::NewFrame();
        bool have = false;
        // EAGAIN from the send means a picture is waiting. It is received first, and the same
        // packet is then sent again.
        int result = decoder->SendPacket(packet);
        if (result == AVERROR(EAGAIN)) {
            // A picture is waiting: take it, then the packet fits in.
            have = decoder->ReceiveFrame(*decoded_) == 0;
            result = decoder->SendPacket(packet);
        }
        // EOF and EAGAIN are not failures here; any other error is stored and ends the call.
        if (result < 0 && result != AVERROR_EOF && result != AVERROR(EAGAIN)) {
            last_result_ = result;
            return false;
        }
        // Receives only if the send path has not already produced a picture.
        if (!have) {
            result = decoder->ReceiveFrame(*decoded_);
            have = result == 0;
            if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
                last_result_ = result;
                return false;
            }
        }
        // A call that yields no picture still succeeds, with got left false.
        if (!have)
            return true;
        Av().av_frame_unref(&picture);
        // Preview pictures are BT.601 YUV 4:2:0, as the picture on the disc.
        if (decoded_->format == AV_PIX_FMT_YUV420P && decoded_->color_range != AVCOL_RANGE_JPEG &&
            ColourPathFor(TSourceColours::Of(*decoded_)) == TColourPath::AsIs) {
            Av().av_frame_ref(&picture, decoded_.get());
        } else {
            const int w = decoded_->width;
            const int h = decoded_->height;
            // The conversion frame is reused while its size matches, and reallocated only when the
            // size changes.
            if (!converted_ || converted_->width != w || converted_->height != h) {
                converted_ = ffmpeg::NewFrame();
                converted_->format = AV_PIX_FMT_YUV420P;
                converted_->width = w;
                converted_->height = h;
                if (Av().av_frame_get_buffer(converted_.get(), 0) < 0)
                    throw EOutOfMemory();
            }
            Av().av_frame_make_writable(converted_.get());
            // An unsupported conversion is logged and skipped; the call succeeds without a
            // picture.
            if (!converter_.Convert(*decoded_, ffmpeg::TPictureRef::Of(*converted_), w, h)) {
                Log(EVT_WARNING, "pixel format conversion not handled");
                Av().av_frame_unref(decoded_.get());
                return true;
            }
            Av().av_frame_copy_props(converted_.get(), decoded_.get());
            // The copied properties are overwritten with the colour tags of the converted picture.
            converted_->colorspace = AVCOL_SPC_SMPTE170M;
            converted_->color_primaries = AVCOL_PRI_BT709;
            converted_->color_trc = AVCOL_TRC_SMPTE170M;
            converted_->color_range = AVCOL_RANGE_MPEG;
            Av().av_frame_ref(&picture, converted_.get());
        }
        // The decoder's frame is released so the next receive can fill it. The caller's picture
        // keeps its own reference.
        Av().av_frame_unref(decoded_.get());
        // Turning comes last, on the passed-through or converted 4:2:0 picture.
        if (quarter_turns_ != 0)
            TurnUpright(picture);
        got = true;
        return true;
    } catch (const std::exception& e) {
        LogFmt(EVT_ERROR, "Cannot decode a picture: %s", {std::string(e.what())});
        got = false;
        return false;
    }
}

int64_t TAv_input_file::GetDuration() const {
    // A duration set by SetDuration overrides the measured one. An unknown length gives -1.
    if (user_duration_)
        return *user_duration_;
    return container_duration_ == AV_NOPTS_VALUE ? -1 : container_duration_;
}

void TAv_input_file::SetDuration(int64_t duration) {
    // Any negative value removes the override, and the measured length applies again.
    if (duration < 0)
        user_duration_.reset();
    else
        user_duration_ = duration;
}

double TAv_input_file::DurationAsDateTime() const {
    const int64_t d = GetDuration();
    // Microseconds become milliseconds and then a fraction of a day. Example: 5,400,000,000 µs
    // (1.5 h) gives 0.0625. A zero or unknown length gives 0.
    return d <= 0 ? 0.0 : static_cast<double>(d) / 1000.0 / kMsPerDay;
}

int TAv_input_file::GetStreamCount() const {
    // A closed input has no streams, so GetStream rejects every index.
    return IsOpen() ? static_cast<int>(demuxer_->Context()->nb_streams) : 0;
}

AVStream* TAv_input_file::GetStream(int n) const {
    // Bounds-checked against the stream count, which is 0 for a closed input.
    if (n < 0 || n >= GetStreamCount())
        return nullptr;
    return demuxer_->Context()->streams[n];
}

AVFormatContext* TAv_input_file::Context() const {
    return IsOpen() ? demuxer_->Context() : nullptr;
}

std::string TAv_input_file::GetFormatName() const {
    // A closed input reports its format as "unknown".
    return IsOpen() ? demuxer_->FormatName() : "unknown";
}

std::string TAv_input_file::GetStreamInfoText(int n) const {
    const AVStream* stream = GetStream(n);
    return stream != nullptr ? DescribeStream(*stream) : "Not a valid stream";
}

std::string TAv_input_file::GetStreamLanguage(int n) const {
    const AVStream* stream = GetStream(n);
    return stream != nullptr ? StreamLanguageTag(*stream) : "";
}

float TAv_input_file::GetFrameRate() const {
    // An unset rate (denominator 0) gives 0.
    return frame_rate_.den != 0 ? static_cast<float>(frame_rate_.num) / frame_rate_.den : 0.0f;
}

int TAv_input_file::GetAudioStream(int n) const {
    // Maps a position in the audio list to a stream index, or -1 outside the list.
    return n >= 0 && n < AudioStreamCount() ? audio_streams_[static_cast<size_t>(n)] : -1;
}

int TAv_input_file::GetSubtitleStream(int n) const {
    // Maps a position in the subtitle list to a stream index, or -1 outside the list.
    return n >= 0 && n < SubtitleStreamCount() ? subtitle_streams_[static_cast<size_t>(n)] : -1;
}

namespace {
// Indices outside the list read as offset 0.
int64_t OffsetAt(const std::vector<int64_t>& offsets, int stream) {
    return stream >= 0 && stream < static_cast<int>(offsets.size())
               ? offsets[static_cast<size_t>(stream)]
               : 0;
}
// Negative indices are ignored. Higher ones grow the list with zeros: setting stream 5 on a list
// of 3 makes it 6 long.
void SetOffsetAt(std::vector<int64_t>& offsets, int stream, int64_t value) {
    if (stream < 0)
        return;
    if (stream >= static_cast<int>(offsets.size()))
        offsets.resize(static_cast<size_t>(stream) + 1, 0);
    offsets[static_cast<size_t>(stream)] = value;
}
}  // namespace

int64_t TAv_input_file::GetPtsOffset(int stream) const {
    return OffsetAt(pts_offsets_, stream);
}
void TAv_input_file::SetPtsOffset(int stream, int64_t value) {
    SetOffsetAt(pts_offsets_, stream, value);
}
int64_t TAv_input_file::GetDtsOffset(int stream) const {
    return OffsetAt(dts_offsets_, stream);
}
void TAv_input_file::SetDtsOffset(int stream, int64_t value) {
    SetOffsetAt(dts_offsets_, stream, value);
}

// With no open stream, the position is 0.
int64_t TAv_input_file::ReadPosition() const {
    if (read_stream_ == nullptr)
        return 0;
    try {
        // The demuxer may seek past the end (a damaged size field); no more than
        // the whole file is ever read.
        return std::clamp<int64_t>(read_stream_->Seek(0, SeekOrigin::Current), 0,
                                   OpenedFiles().GetTotalSize());
    } catch (const std::exception& e) {
        // Progress only: the start stands in for a position that cannot be taken.
        LogFmt(EVT_DEBUG, "Cannot take the read position: %s", {std::string(e.what())});
        return 0;
    }
}

// An invalid stream gives AV_NOPTS_VALUE. Otherwise the timestamp is converted from that stream's
// time base.
int64_t TAv_input_file::ToMicroseconds(int64_t ts, int stream) const {
    const AVStream* s = GetStream(stream);
    return s != nullptr ? StreamTimeToMicroseconds(ts, s->time_base) : AV_NOPTS_VALUE;
}

}  // namespace arv
