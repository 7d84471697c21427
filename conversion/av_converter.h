#pragma once
// The conversion engine's entry object: the main window (or the command-line
// driver) fills it with titlesets and settings, and it converts them on a
// thread of its own into a VIDEO_TS folder: per titleset the screen format,
// PAL or NTSC, the video bit rate from the remaining size and soft pulldown are
// decided, the titleset is transcoded into the DVD multiplexer, and at the end
// the menus and the IFO and BUP files are written.
//
// Start and end are raised on the thread that called Start, through its window
// messages (it must pump them); every other event is raised on the conversion
// thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "conversion/av_titleset.h"
#include "conversion/converter_options.h"
#include "conversion/menu_worker.h"
#include "conversion/menus/dvd_menu.h"
#include "core/file_cluster.h"
#include "core/log_consts.h"
#include "platform/window_messages.h"

struct AVFrame;

namespace arv {

struct TDiscStandardChoice;

// Result codes of a titleset's transcoding; any nonzero one ends the run
// without IFO files.
enum TTranscodeResult : int {
    kTranscodeOk = 0,
    kTranscodeNoBuffer = -3,
    kTranscodeNoFifo = -4,
    kTranscodeNoPicture = -6,
    kTranscodeUnknownStream = -7,
    kTranscodeNoEncoder = -9,
    kTranscodeEncoderOpen = -10,
    kTranscodeDecoderOpen = -12,
    kTranscodeHeader = -13,
    kTranscodeNothingEncoded = -14,
    kTranscodeAborted = -15,
    kTranscodeReadError = -16,
    kTranscodeWriteError = -17,
    kTranscodeEncodeError = -19,
    // The run ended on an error outside a titleset's transcoding.
    kConversionFailed = -18,
};

// The status line of a run, offered to OnStatusFormat: frames written, frames
// a second, speed against real time, average video bit rate.
inline constexpr std::string_view kEncodingStatusFormat =
    "Encoding frame %d - %.1f fps (%.2fx) - average video bitrate %d kbits/s";

class AvConverter : public TLoggingObject {
  public:
    AvConverter();
    ~AvConverter() override;
    AvConverter(const AvConverter&) = delete;
    AvConverter& operator=(const AvConverter&) = delete;

    // Option defaults; drops the titlesets and names.
    void Clear();
    // A new titleset; it becomes the current one. Its log goes to this object's;
    // the name is its menu button's text.
    Tav_titleset& AddTitleset(const std::string& name);
    int TitlesetCount() const { return static_cast<int>(titlesets_.size()); }
    Tav_titleset& Titleset(int i) { return *titlesets_.at(static_cast<size_t>(i)); }
    const std::vector<std::string>& TitlesetNames() const { return names_; }

    void SetVideoStandard(int standard) { video_standard_ = standard; }  // 0 auto, 1 PAL, 2 NTSC
    void SetTvScreen(int screen) { tv_screen_ = screen; }                // 0 auto, 1 4:3, 2 16:9
    // The quantizer floor and the lambda floors that go with it.
    void SetQmin(int q) {
        options_.qmin = q;
        options_.lmin = options_.mb_lmin = q * 118;
    }
    // Library log lines of levels 0 and 1 go to the log as "ENG:" lines.
    void SetLogEngineMessages(bool on);
    // 0 idle .. 6 time critical, applied to the conversion thread only.
    void SetPriority(int index);
    // A cooperative gate: the run waits at its next packet round.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    void Abort();
    // Starts a run unless one is going on; the run works on a copy of the
    // options and job settings taken here.
    void Start();
    // Pumps the calling thread's messages until the run has ended.
    void WaitForEnd();

    int64_t GetAudioSize() const;
    int64_t GetOriginalFilesSize() const;
    int64_t GetVideoBudget() const;
    int64_t GetTotalDuration() const;
    // The video rates for the current titleset's audio; a rate of 0 or less
    // leaves them as they are.
    void SetVideoBitrate(int64_t rate);
    // The video rates (bit/s) the run gave the titleset being converted; for
    // the run's own events (OnTitleset and later), on its thread.
    struct TRunRates {
        int64_t min = 0;
        int64_t average = 0;
        int64_t max = 0;
    };
    TRunRates RunVideoRates() const {
        return {job_.options.rc_min_rate, job_.options.video_bit_rate, job_.options.rc_max_rate};
    }

    // The VIDEO_TS folder (must exist).
    void SetOutputFolder(const std::filesystem::path& folder);
    std::filesystem::path OutputFolder() const { return output_folder_; }
    TIfoParametersContext& IfoParameters() { return ifo_parameters_; }
    // The menu pages' settings (title, fonts, background, entries per page).
    TDVD_Menu_collection& Menus() { return menus_; }
    TConverterOptions& Options() { return options_; }
    const TConverterOptions& Options() const { return options_; }

    // Job settings. The options, these and the IFO parameters are copied when a
    // run starts: changing them during a run changes the next run.
    int64_t TargetSize = 4'509'925'376;
    bool IncludeOriginals = false;
    bool PreviewPictures = false;
    bool NoGapFix = false;

    // Run state, readable from any thread.
    bool Busy() const { return busy_; }
    bool Succeeded() const { return succeeded_; }
    int LastResult() const { return last_result_; }
    int64_t DuplicatedFrames() const { return duplicated_; }
    int64_t DroppedFrames() const { return dropped_; }

    // Events.
    std::function<void(AvConverter&)> OnStart;
    std::function<void(AvConverter&)> OnEnd;
    std::function<void(AvConverter&, int index)> OnTitleset;
    std::function<void(AvConverter&, int width, int height, int aspect_a, int aspect_b, int rate)>
        OnVideoFormat;
    std::function<void(AvConverter&, int64_t total, int64_t titleset_total, int64_t done)>
        OnProgress;
    // Offers the status line's format (kEncodingStatusFormat) for translation;
    // the translation must keep its conversions.
    std::function<void(AvConverter&, std::string& format)> OnStatusFormat;
    std::function<void(AvConverter&, const std::string& text)> OnStatusText;
    std::function<void(AvConverter&, const AVFrame& picture)> OnPreviewPicture;

    // The thread body, public for callers that run it on a thread of their own;
    // it takes its copy of the settings when it begins.
    bool RunConversion();

  private:
    friend class TTranscoder;
    TConversionJob NextJob() const;
    // The current run's copy of the settings (the run's thread only).
    const TConversionJob& Job() const { return job_; }
    bool RunJob();
    int64_t VideoBudget(int64_t target_size, bool include_originals,
                        TAudioFormat audio_format) const;
    int64_t AudioSize(TAudioFormat format) const;
    // The video rates for a rate request, given the audio beside it.
    void ApplyVideoRate(TConverterOptions& options, int64_t rate, int64_t audio_rate);
    void PauseGate();
    bool AbortRequested() const { return abort_ == 1; }
    void RaiseOnOwner(int which);
    void ApplyThreadPriority();
    // The standard of titleset i on this run's disc (the first titleset's
    // with the automatic choice).
    TDiscStandardChoice DiscStandard(int titleset);
    // Starts the menu on a worker when the disc has one, for every titleset and
    // the standard the last one will have.
    std::unique_ptr<TMenuWorker> StartMenuWorker();
    // Menus and IFO files for the titlesets done; false when they could not be
    // made. The worker's menu is taken when it fits them, else the menu is made here.
    bool WriteDisc(const std::vector<const TVobuCollection*>& finished, bool pal,
                   std::unique_ptr<TMenuWorker> early);
    // The menu encoded here, on the conversion thread.
    std::unique_ptr<TVobuCollection> EncodeMenus(size_t titles, bool pal);
    // The worker's menu and pages, with what it logged and reported raised here.
    TMenuWorker::TResult TakeMenus(TMenuWorker& worker);
    void NoteRunOutputFolder();
    void RemoveRunOutput();

    Tav_titlesetList titlesets_;
    std::vector<std::string> names_;
    Tav_titleset* current_ = nullptr;
    TConverterOptions options_;
    // Written before a run's thread starts (Start) or as RunConversion begins,
    // then read by the run alone.
    TConversionJob job_;
    std::string output_folder_;  // for the next run, with its final '/'
    TFileCluster output_;        // the run's VOB parts, in the run's folder
    TIfoParametersContext ifo_parameters_;
    TDVD_Menu_collection menus_;
    int video_standard_ = 0;
    int tv_screen_ = 0;
    int priority_ = 3;
    bool log_engine_ = false;

    std::atomic<bool> busy_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> abort_{0};
    std::atomic<bool> succeeded_{false};
    std::atomic<int> last_result_{0};
    std::atomic<bool> paused_{false};
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;

    // Counters of the run.
    std::atomic<int64_t> duplicated_{0}, dropped_{0};
    int64_t total_bytes_ = 0, done_bytes_ = 0;

    // What the output folder held when the run started, and the VOBs it wrote.
    std::set<std::string> run_files_before_;
    std::set<std::string> run_vobs_;
    bool run_output_noted_ = false;

    std::thread thread_;
    std::atomic<int> thread_tid_{0};
    platform::HWND owner_window_ = 0;
};

}  // namespace arv
