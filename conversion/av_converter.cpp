// The conversion engine's entry object, which converts its titlesets into a VIDEO_TS folder.

#include "conversion/av_converter.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "conversion/conversion_decisions.h"
#include "conversion/dvd/ifo_writer.h"
#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/transcoder.h"
#include "platform/cpu_features.h"
#include "platform/thread_scheduling.h"

namespace arv {

namespace {

constexpr platform::UINT kMsgStart = platform::WM_USER + 1;
constexpr platform::UINT kMsgEnd = platform::WM_USER + 2;

// Nice values of the priority indexes 1..6; 0 is the idle class.
constexpr int kNiceOf[] = {19, 10, 5, 0, -5, -10, -15};
// The conversion thread hands the decoder its packets and takes its pictures:
// each wait for a processor there holds up the decoder and every stage after
// it, so it asks to be woken promptly (the decoder threads inherit this).
constexpr std::chrono::microseconds kPacingSlice{100};

// A title shorter than this (seconds) from files that state at least the
// other is no film but a damaged file's remains.
constexpr double kShortestTitle = 1.0;
constexpr double kManySeconds = 5.0;

}  // namespace

AvConverter::AvConverter() {
    Clear();
}

AvConverter::~AvConverter() {
    // The capture's sink calls this object: it ends first.
    if (log_engine_)
        ffmpeg::StopAvLogCapture();
    Abort();
    // Senders waiting on the window are released when it goes.
    if (owner_window_)
        platform::DestroyWindow(owner_window_);
    if (thread_.joinable())
        thread_.join();
}

void AvConverter::Clear() {
    options_ = TConverterOptions{};
    options_.thread_count = platform::UsableProcessors();
    titlesets_.clear();
    names_.clear();
    menus_.Clear();
    current_ = nullptr;
}

Tav_titleset& AvConverter::AddTitleset(const std::string& name) {
    titlesets_.push_back(std::make_unique<Tav_titleset>());
    names_.push_back(name);
    current_ = titlesets_.back().get();
    current_->SetOnLog(OnLog());
    current_->SetThreadCount(options_.thread_count);
    return *current_;
}

void AvConverter::SetOutputFolder(const std::filesystem::path& folder) {
    std::string path = folder.string();
    if (path.empty() || path.back() != '/')
        path += '/';
    output_folder_ = path;
}

void AvConverter::SetLogEngineMessages(bool on) {
    log_engine_ = on;
    if (!on) {
        ffmpeg::StopAvLogCapture();
        return;
    }
    // The sink gets the library's own levels: errors and warnings stay warnings
    // (the run reports its own failures), information stays information. A
    // line counts when the library gives it during a run, however late the
    // idle-priority worker hands it on.
    ffmpeg::StartAvLogCapture(
        [this](int level, const std::string& line) {
            std::string clean;
            for (char c : line)
                if (static_cast<unsigned char>(c) >= ' ')
                    clean += c;
            if (clean.size() > 8191)
                clean.resize(8191);
            LogFmt(level <= AV_LOG_WARNING ? EVT_WARNING : EVT_INFO, "ENG:%s", {clean});
        },
        [this](int level) { return level <= AV_LOG_INFO && running_; });
}

void AvConverter::SetPriority(int index) {
    priority_ = std::clamp(index, 0, 6);
    if (running_)
        ApplyThreadPriority();
}

// Applies the stored priority to the conversion thread (its id is kept while it
// runs). Raising above normal needs a privilege; a refusal is logged only.
void AvConverter::ApplyThreadPriority() {
    const pid_t tid = thread_tid_.load();
    if (tid == 0)
        return;
    sched_param param{};
    const int policy = priority_ == 0 ? SCHED_IDLE : SCHED_OTHER;
    if (sched_setscheduler(tid, policy, &param) != 0)
        LogFmt(EVT_WARNING, "Thread priority %d refused: %s",
               {priority_, std::string(std::strerror(errno))});
    if (priority_ > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceOf[priority_]) != 0)
        LogFmt(EVT_WARNING, "Thread priority %d refused: %s",
               {priority_, std::string(std::strerror(errno))});
    // A kernel without the hint leaves the thread as it was.
    (void)platform::PreferShortTimeSlices(tid, kPacingSlice);
}

void AvConverter::SetPaused(bool paused) {
    {
        std::lock_guard lock(pause_mutex_);
        paused_ = paused;
    }
    pause_cv_.notify_all();
}

void AvConverter::PauseGate() {
    std::unique_lock lock(pause_mutex_);
    pause_cv_.wait(lock, [this] { return !paused_ || abort_ == 1; });
}

void AvConverter::Abort() {
    abort_ = 1;
    SetPaused(false);
}

void AvConverter::Start() {
    if (busy_ || running_)
        return;
    if (thread_.joinable())
        thread_.join();
    // Cleared here only, so an abort during set-up or between titlesets stays.
    abort_ = 0;
    if (!owner_window_ || !platform::IsOwnerThread(owner_window_)) {
        if (owner_window_)
            platform::DestroyWindow(owner_window_);
        owner_window_ = platform::CreateHiddenWindow([this](platform::Message& m) {
            if (m.message == kMsgStart) {
                busy_ = true;
                if (OnStart)
                    OnStart(*this);
            } else if (m.message == kMsgEnd) {
                busy_ = false;
                if (OnEnd)
                    OnEnd(*this);
            }
            return platform::LRESULT{0};
        });
    }
    job_ = NextJob();
    running_ = true;
    thread_ = std::thread([this] {
        thread_tid_ = platform::CurrentThreadId();
        ApplyThreadPriority();
        try {
            RunJob();
        } catch (const std::exception& e) {
            LogFmt(EVT_ERROR, "Exception raised in conversion Thread with message \"%s\"",
                   {std::string(e.what())});
            succeeded_ = false;
            if (last_result_ == kTranscodeOk)
                last_result_ = kConversionFailed;
            RemoveRunOutput();
            RaiseOnOwner(kMsgEnd);
        }
        thread_tid_ = 0;
        running_ = false;
    });
}

void AvConverter::WaitForEnd() {
    while (running_ || busy_)
        platform::WaitPumpingMessages(std::chrono::milliseconds(50),
                                      [this] { return !running_ && !busy_; });
    if (thread_.joinable())
        thread_.join();
}

// Start and end run on the owner's thread; the run waits until it handled them.
void AvConverter::RaiseOnOwner(int which) {
    const auto msg = static_cast<platform::UINT>(which);
    if (owner_window_ && platform::IsWindow(owner_window_)) {
        platform::SendMessage(owner_window_, msg);
        return;
    }
    // No owner (RunConversion called directly): raise here.
    busy_ = msg == kMsgStart;
    if (msg == kMsgStart && OnStart)
        OnStart(*this);
    if (msg == kMsgEnd && OnEnd)
        OnEnd(*this);
}

int64_t AvConverter::GetAudioSize() const {
    return AudioSize(options_.audio_format);
}

int64_t AvConverter::AudioSize(TAudioFormat format) const {
    int64_t n = 0;
    for (const auto& t : titlesets_)
        n += t->GetAudioSize(format);
    return n;
}

int64_t AvConverter::GetOriginalFilesSize() const {
    int64_t n = 0;
    for (const auto& t : titlesets_)
        n += t->GetInputBytes();
    return n;
}

int64_t AvConverter::GetVideoBudget() const {
    return VideoBudget(TargetSize, IncludeOriginals, options_.audio_format);
}

int64_t AvConverter::VideoBudget(int64_t target_size, bool include_originals,
                                 TAudioFormat audio_format) const {
    int64_t budget = target_size - AudioSize(audio_format);
    if (include_originals)
        budget -= GetOriginalFilesSize();
    return budget < 0 ? 0 : budget;
}

int64_t AvConverter::GetTotalDuration() const {
    int64_t n = 0;
    for (const auto& t : titlesets_)
        n += t->GetDuration();
    return n;
}

void AvConverter::SetVideoBitrate(int64_t rate) {
    ApplyVideoRate(options_, rate, current_ ? current_->GetAudioBitrate(options_.audio_format) : 0);
}

// A rate of 0 or less (no size left) leaves the rates as they are.
void AvConverter::ApplyVideoRate(TConverterOptions& options, int64_t rate, int64_t audio_rate) {
    if (rate <= 0)
        return;
    const TVideoRates r = LimitVideoRate(rate, audio_rate);
    if (r.peak_raised)
        LogFmt(EVT_WARNING, "Video peak bit rate raised to %d kbit/s: audio takes %d kbit/s",
               {static_cast<int>(r.max_rate / 1000), static_cast<int>(audio_rate / 1000)});
    if (r.below_minimum)
        LogFmt(EVT_WARNING,
               "Video bit rate of %d kbit/s is below 1 Mbit/s: the titles are long for the "
               "target size, pictures will show blocks",
               {static_cast<int>(r.bit_rate / 1000)});
    options.rc_max_rate = r.max_rate;
    options.rc_min_rate = 0;
    options.video_bit_rate = r.bit_rate;
    options.bit_rate_tolerance = r.max_rate;
}

TConversionJob AvConverter::NextJob() const {
    TConversionJob job;
    job.options = options_;
    job.target_size = TargetSize;
    job.include_originals = IncludeOriginals;
    job.preview_pictures = PreviewPictures;
    job.no_gap_fix = NoGapFix;
    job.video_standard = video_standard_;
    job.tv_screen = tv_screen_;
    job.ifo_parameters = ifo_parameters_;
    job.output_folder = output_folder_;
    return job;
}

TDiscStandardChoice AvConverter::DiscStandard(int titleset) {
    return ChooseDiscStandard(job_.video_standard, Titleset(0).SourceFrameRate(),
                              Titleset(titleset).SourceFrameRate());
}

std::unique_ptr<TMenuWorker> AvConverter::StartMenuWorker() {
    if (!job_.ifo_parameters.MenusPresent || TitlesetCount() == 0)
        return nullptr;
    const bool pal = DiscStandard(TitlesetCount() - 1).standard.pal;
    return std::make_unique<TMenuWorker>(
        menus_, names_, pal, std::filesystem::path(output_.Path()) / "VIDEO_TS.VOB",
        [this] { PauseGate(); }, [this] { return AbortRequested(); });
}

bool AvConverter::WriteDisc(const std::vector<const TVobuCollection*>& finished, bool pal,
                            std::unique_ptr<TMenuWorker> early) {
    const std::filesystem::path folder = output_.Path();
    std::unique_ptr<TDVD_Menu_collection> made;  // the worker's pages, when its menu is used
    std::unique_ptr<TVobuCollection> menu_store;
    TMenuSet menu_set;
    TIfoParametersContext parameters = job_.ifo_parameters;
    parameters.Menus = nullptr;
    if (parameters.MenusPresent) {
        if (OnTitleset)
            OnTitleset(*this, 0);
        if (early && early->Fits(finished.size(), pal)) {
            TMenuWorker::TResult taken = TakeMenus(*early);
            made = std::move(taken.menus);
            menu_store = std::move(taken.store);
        } else {
            early.reset();  // made for other titles: stopped, and made again here
            menu_store = EncodeMenus(finished.size(), pal);
        }
        if (!menu_store || AbortRequested()) {
            Log(EVT_ERROR,
                AbortRequested() ? "Conversion aborted by user" : "The menus could not be encoded");
            last_result_ = AbortRequested() ? kTranscodeAborted : kTranscodeNothingEncoded;
            return false;
        }
        TDVD_Menu_collection* pages = made ? made.get() : &menus_;
        menu_set = {menu_store.get(), pages->PageCount(), pages->EntriesPerPage()};
        parameters.Menus = pages;
    }
    if (WriteIfoFiles(folder, finished, menu_store ? &menu_set : nullptr, &parameters) != 1) {
        Log(EVT_ERROR, "IFO files could not be written");
        last_result_ = kTranscodeWriteError;
        return false;
    }
    return true;
}

TMenuWorker::TResult AvConverter::TakeMenus(TMenuWorker& worker) {
    TMenuWorker::TResult r = worker.Take();
    if (r.menus)
        r.menus->SetOnLog(OnLog());
    if (r.format && OnVideoFormat)
        OnVideoFormat(*this, r.format->width, r.format->height, r.format->aspect_num,
                      r.format->aspect_den, r.format->rate);
    for (const TMenuWorker::TLine& line : r.log)
        LogFmt(line.severity, "%s", {line.text});
    return r;
}

std::unique_ptr<TVobuCollection> AvConverter::EncodeMenus(size_t titles, bool pal) {
    menus_.SetOnLog(OnLog());
    menus_.SetStandard(pal);
    menus_.on_video_format = [this](int w, int h, int a, int b, int rate) {
        if (OnVideoFormat)
            OnVideoFormat(*this, w, h, a, b, rate);
    };
    // Each menu frame passes the pause gate too.
    menus_.on_preview = [this](const AVFrame& picture, int) {
        PauseGate();
        if (job_.preview_pictures && OnPreviewPicture)
            OnPreviewPicture(*this, picture);
    };
    menus_.should_stop = {};
    std::vector<std::string> names(names_.begin(), names_.begin() + static_cast<long>(titles));
    menus_.BuildPages(names);
    // Menus are 4:3 whatever the titles are: every player shows a 4:3 menu
    // as drawn, and its buttons' highlight areas stay where they were drawn.
    return menus_.EncodeMenuVob(std::filesystem::path(output_.Path()) / "VIDEO_TS.VOB", false);
}

void AvConverter::NoteRunOutputFolder() {
    run_files_before_.clear();
    run_vobs_.clear();
    run_output_noted_ = true;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(output_.Path(), ec))
        run_files_before_.insert(entry.path().filename().string());
}

// A failed run leaves nothing that looks like a disc: the files it added to the
// output folder and the VOBs it wrote go; whatever was there before stays.
void AvConverter::RemoveRunOutput() {
    if (!run_output_noted_)
        return;
    run_output_noted_ = false;
    const std::filesystem::path folder = output_.Path();
    std::vector<std::filesystem::path> doomed(run_vobs_.begin(), run_vobs_.end());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && !run_files_before_.count(entry.path().filename().string()))
            doomed.push_back(entry.path());
    for (const auto& path : doomed) {
        std::error_code removed;
        if (std::filesystem::remove(path, removed))
            LogFmt(EVT_INFO, "Removed \"%s\" of the failed run", {path.string()});
        else if (removed)
            LogFmt(EVT_WARNING, "Cannot remove \"%s\": %s", {path.string(), removed.message()});
    }
    run_vobs_.clear();
}

bool AvConverter::RunConversion() {
    if (busy_)
        return false;
    job_ = NextJob();
    return RunJob();
}

bool AvConverter::RunJob() {
    output_.SetPath(job_.output_folder);
    NoteRunOutputFolder();
    RaiseOnOwner(kMsgStart);
    succeeded_ = false;
    last_result_ = 0;
    duplicated_ = dropped_ = 0;
    total_bytes_ = GetOriginalFilesSize();
    done_bytes_ = 0;
    int64_t remaining = GetTotalDuration();
    int64_t budget =
        VideoBudget(job_.target_size, job_.include_originals, job_.options.audio_format);
    std::vector<const TVobuCollection*> finished;
    int stopped_at = TitlesetCount();
    bool last_pal = true;
    std::unique_ptr<TMenuWorker> menu_worker = StartMenuWorker();

    for (int i = 0; i < TitlesetCount(); ++i) {
        Tav_titleset& ts = Titleset(i);
        // Frame statistics are the titleset's own.
        duplicated_ = dropped_ = 0;
        if (AbortRequested()) {
            Log(EVT_ERROR, "Conversion aborted");
            last_result_ = kTranscodeAborted;
            finished.clear();
            break;
        }
        // 1. Bit rate from what is left.
        ApplyVideoRate(job_.options, ComputeVideoRate(budget, remaining, ts.GetDuration()),
                       ts.GetAudioBitrate(job_.options.audio_format));
        if (OnTitleset)
            OnTitleset(*this, i + 1);
        // 2. Screen format and standard.
        const TAspectChoice aspect = ChooseAspect(job_.tv_screen, ts.SourceAspect());
        Log(EVT_INFO, aspect.log);
        job_.options.frame_aspect = aspect.wide ? 16.0f / 9.0f : 4.0f / 3.0f;
        ts.Vobus().wide = aspect.wide;
        const AVRational source{ts.SourceRateNum(), std::max(1, ts.SourceRateDen())};
        const float f = ts.SourceFrameRate();
        const TDiscStandardChoice disc = DiscStandard(i);
        const TStandardChoice standard = disc.standard;
        Log(EVT_INFO, standard.log);
        if (disc.converted)
            LogFmt(EVT_INFO,
                   "Title #%d (%.2f fps) is converted to %s: a disc holds one video standard, "
                   "the one of its first title",
                   {i + 1, static_cast<double>(f), std::string(standard.pal ? "PAL" : "NTSC")});
        last_pal = standard.pal;
        job_.options.width = 720;
        job_.options.height = standard.pal ? 576 : 480;
        LogFmt(EVT_INFO, "Video source original frame rate: %.2f", {static_cast<double>(f)});
        const TPulldownChoice pulldown = ChoosePulldown(standard.pal, source);
        job_.options.standard = standard.pal ? "pal" : "ntsc";
        ts.Vobus().frame_rate = standard.pal ? 25 : 30;
        if (!pulldown.candidate)
            Log(EVT_INFO, "No pulldown: Frame duplication/removal will be used.");
        job_.options.frame_rate = pulldown.rate;

        // 3. Output files.
        output_.PrepareOutputVobs(i + 1, false);
        output_.DeleteFiles();
        for (int part = 0; part < output_.Count(); ++part)
            run_vobs_.insert(output_[part].FileName());
        if (OnVideoFormat)
            OnVideoFormat(*this, job_.options.width, job_.options.height, aspect.wide ? 16 : 4,
                          aspect.wide ? 9 : 3, ts.Vobus().frame_rate);

        // Output set-up: subtitles and stream ids.
        if (!ts.PrepareSubtitles(standard.pal)) {
            Log(EVT_ERROR, "Subtitle preparation failed, Some files may be missing/corrupted.");
            last_result_ = kTranscodeUnknownStream;
            finished.clear();
            break;
        }
        for (const auto& file : ts.SubtitleFiles())
            LogFmt(
                EVT_INFO, "Ext. Subtitle file %s loaded - %d entries found",
                {file->GetFileName().string(), static_cast<int64_t>(file->GetTotalFrameCount())});
        if (ts.SubtitleFrames().Count() > 0)
            LogFmt(EVT_INFO, "External Subtitles: Total %d entries built",
                   {ts.SubtitleFrames().Count()});
        // Stream ids are given by the transcoder, once it knows what it drops.
        ts.ComputeSyncDelays();

        int result;
        {
            TTranscoder transcoder(*this, ts, i, standard.pal, pulldown.candidate);
            result = transcoder.Run();
        }
        last_result_ = result;
        if (result != 0 || AbortRequested()) {
            if (result == 0)
                last_result_ = kTranscodeAborted;
            finished.clear();
            break;
        }
        if (duplicated_ > 0)
            LogFmt(EVT_WARNING, "%d frames duplicated", {static_cast<int64_t>(duplicated_)});
        if (dropped_ > 0)
            LogFmt(EVT_WARNING, "%d frames dropped", {static_cast<int64_t>(dropped_)});
        const TMuxStatistics& store = ts.Vobus().statistics;
        if (store.overflow_count > 0)
            LogFmt(EVT_WARNING, "P-SDT buffer overflow %d times, %d bytes peak",
                   {store.overflow_count, store.overflow_peak});
        if (store.underflow_count > 0)
            LogFmt(EVT_WARNING, "P-SDT buffer Underflow %d times, %d bytes peak",
                   {store.underflow_count, store.underflow_peak});
        finished.push_back(&ts.Vobus());
        // Entries that did not reach the disc are something the user lost.
        for (const auto& file : ts.SubtitleFiles())
            LogFmt(file->ProvidedCount() < file->GetActiveFrameCount() ? EVT_WARNING : EVT_INFO,
                   "Ext. Subtitle file %s has provided %d / %d entries",
                   {file->GetFileName().string(), static_cast<int64_t>(file->ProvidedCount()),
                    static_cast<int64_t>(file->GetTotalFrameCount())});
        ts.ReleaseSubtitles();
        done_bytes_ += ts.GetInputBytes();
        if (OnProgress)
            OnProgress(*this, total_bytes_, ts.GetInputBytes(), done_bytes_);
        budget -= ts.Vobus().GetBytesWritten() - ts.Vobus().GetAudioBytes();
        // What a player shows: the title as written, which gaps in the audio
        // may make longer than its pictures.
        const double generated =
            std::max(static_cast<double>(ts.GeneratedDuration()) / 1e6,
                     static_cast<double>(ts.Vobus().GetTotalFrames()) / ts.Vobus().frame_rate);
        const double expected = static_cast<double>(ts.GetExpectedDuration()) / 1e6;
        LogFmt(EVT_INFO, "Generated duration %.2f sec., expected %.2f sec.", {generated, expected});
        // Under a second of files that state many seconds is what a damaged or
        // cut file let be read, not the film: no disc is made of it.
        if (generated < kShortestTitle && expected >= kManySeconds) {
            LogFmt(EVT_ERROR,
                   "The title lasts %.2f s of the %.2f s its files state: too little of them can "
                   "be read to make a disc",
                   {generated, expected});
            last_result_ = kTranscodeReadError;
            finished.clear();
            break;
        }
        const double ratio = expected > 0 ? generated / expected : 1;
        if (ratio < 0.9 || ratio > 1.1)
            Log(EVT_WARNING,
                "Estimated Duration of the video was inaccurate. Output size may greatly differ "
                "from target size.");
        remaining -= ts.GetDuration();
        if (budget < 0 && i + 1 < TitlesetCount()) {
            stopped_at = i + 1;
            break;
        }
        if (remaining < 0)
            remaining = 0;
    }
    if (!finished.empty() && stopped_at < TitlesetCount()) {
        std::string left;
        for (int i = stopped_at; i < TitlesetCount(); ++i)
            left += (left.empty() ? "\"" : ", \"") + names_[static_cast<size_t>(i)] + "\"";
        LogFmt(EVT_WARNING, "Target size reached: titleset(s) %s left out of the disc", {left});
    }

    if (!finished.empty() && !WriteDisc(finished, last_pal, std::move(menu_worker)))
        finished.clear();
    // A run that failed stops the menu before its output is taken away.
    menu_worker.reset();
    succeeded_ = !finished.empty();
    if (!succeeded_)
        RemoveRunOutput();
    RaiseOnOwner(kMsgEnd);
    return succeeded_;
}

}  // namespace arv
