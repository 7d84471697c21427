// Converts video files into a DVD-Video folder with the user's settings (the
// defaults for a fresh user), which the options below override:
//   vidmorph_convert [--out FOLDER] [--pal|--ntsc] [--4:3|--16:9] [--chapters SECONDS]
//                    [--threads N] [--bitrate BITS] [--one-encoder] [FILE...]
// The files make one title, played one after another. A subtitle file (.srt,
// .ssa, .ass, .idx) given after a video is attached to it; a two-letter code
// before its extension names its language ("film.fr.srt"). Text subtitles are
// drawn in the user's subtitle styles (those of an SSA or ASS file first). Without files a
// 30-second sample is generated with the ffmpeg command line first.
// --one-encoder encodes the video in one run, not in parallel spans.
// --bitrate fixes the video's bit rate: 0 (the default) sizes it to the target
// size of the settings, other rates are 1 Mbit/s at least.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs/dvd_folder_stage.h"
#include "app/jobs/output_folder.h"
#include "app/settings/converter_settings.h"
#include "app/startup/remote_control.h"
#include "conversion/av_converter.h"
#include "conversion/conversion_decisions.h"
#include "conversion/decoders/own_parts.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/source_files.h"
#include "core/format.h"
#include "platform/child_process.h"
#include "platform/memory_arenas.h"
#include "platform/quit_signals.h"
#include "platform/user_folders.h"

namespace fs = std::filesystem;

namespace {

// On stdout with exit code 0 when asked for (--help), else on stderr with 2.
int Usage(bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: vidmorph_convert [--out FOLDER] [--pal|--ntsc] [--4:3|--16:9]\n"
                 "                        [--chapters SECONDS] [--threads N] [--bitrate BITS]\n"
                 "                        [--one-encoder]\n"
                 "                        [VIDEO [SUBTITLE...]...]\n"
                 "  --bitrate BITS  the video's bits per second: 0 (the default) for the\n"
                 "                  target size's, else from %lld to 1000000000; at most\n"
                 "                  %lld less the audio's are used\n",
                 static_cast<long long>(arv::kMinVideoRate),
                 static_cast<long long>(arv::kMaxVideoRate));
    return asked ? 0 : 2;
}

// The number an option's value gives, within [least, most]; nothing, after a
// line that says what the option takes, when it gives none (nothing either
// when the value is missing, which the caller has told).
template <typename T>
std::optional<T> OptionNumber(std::string_view option, std::optional<std::string_view> text,
                              T least, T most, const char* takes) {
    if (!text)
        return std::nullopt;
    T value{};
    const char* end = text->data() + text->size();
    const auto [stop, ec] = std::from_chars(text->data(), end, value);
    if (text->empty() || ec != std::errc() || stop != end || !(value >= least && value <= most)) {
        std::fprintf(stderr, "vidmorph_convert: %.*s takes %s, not \"%.*s\"\n", int(option.size()),
                     option.data(), takes, int(text->size()), text->data());
        return std::nullopt;
    }
    return value;
}

bool MakeSample(const fs::path& file) {
    std::printf("Generating a 30-second sample: %s\n", file.c_str());
    auto r = arv::platform::RunAndCapture(
        {"ffmpeg",    "-v",         "error",   "-y",
         "-f",        "lavfi",      "-i",      "testsrc2=s=1280x720:r=25:d=30",
         "-f",        "lavfi",      "-i",      "sine=f=440:sample_rate=44100:d=30",
         "-c:v",      "libx264",    "-preset", "veryfast",
         "-pix_fmt",  "yuv420p",    "-c:a",    "aac",
         "-shortest", file.string()},
        {std::chrono::milliseconds(300000), 1 << 20, true});
    if (!r || r->exit_code != 0) {
        std::fprintf(stderr, "ffmpeg could not make the sample%s%s\n", r ? ": " : "",
                     r ? r->output.c_str() : "");
        return false;
    }
    return true;
}

// Folders made by this run, removed again (when empty) after a failure.
class TCreatedFolders {
  public:
    bool Create(const fs::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return true;
            std::fprintf(stderr, "Cannot use %s: it is not a folder\n", folder.c_str());
            return false;
        }
        if (errno == ELOOP) {
            std::fprintf(stderr, "Cannot use %s: %s\n", folder.c_str(), std::strerror(ELOOP));
            return false;
        }
        if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "Cannot use %s: it is not a folder (a link to nothing)\n",
                         folder.c_str());
            return false;
        }
        // Each missing level, so that a failure takes away exactly those.
        if (folder.has_parent_path() && folder.parent_path() != folder &&
            !Create(folder.parent_path()))
            return false;
        std::error_code ec;
        if (!fs::create_directory(folder, ec) && ec) {
            std::fprintf(stderr, "Cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
            return false;
        }
        made_.push_back(folder);
        return true;
    }
    void RemoveEmpty() {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            std::error_code ec;
            if (fs::is_empty(*it, ec) && !ec)
                fs::remove(*it, ec);
        }
        made_.clear();
    }

  private:
    std::vector<fs::path> made_;
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does: the conversion's workers share one arena, and
    // their pictures are mapped apart from it.
    (void)arv::platform::ShareOneMemoryArena();
    (void)arv::platform::MapLargeBlocksApart();
    fs::path out = fs::current_path() / "dvd-output";
    int standard = 0, screen = 0, threads = 0;
    double chapters = 0;
    long long bitrate = 0;
    bool spans = true;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 < argc)
                return argv[++i];
            std::fprintf(stderr, "vidmorph_convert: %s needs a value\n", a.c_str());
            return std::nullopt;
        };
        if (a == "--out") {
            const auto folder = value();
            if (folder && folder->empty())
                std::fprintf(stderr, "vidmorph_convert: --out takes a folder, not \"\"\n");
            if (!folder || folder->empty())
                return Usage();
            out = *folder;
        } else if (a == "--chapters") {
            // 0: as the settings say; a chapter is a second long at least.
            constexpr const char* kTakes = "seconds: 0, or from 1 to 1e9";
            const auto text = value();
            auto seconds = OptionNumber<double>(a, text, 0, 1e9, kTakes);
            if (seconds && *seconds > 0 && *seconds < 1)
                seconds = OptionNumber<double>(a, text, 1, 1e9, kTakes);
            if (!seconds)
                return Usage();
            chapters = *seconds;
        } else if (a == "--threads") {
            // 0, as for --bitrate: the converter's own choice.
            const auto count = OptionNumber<int>(a, value(), 0, 1024, "a count from 0 to 1024");
            if (!count)
                return Usage();
            threads = *count;
        } else if (a == "--bitrate") {
            // One rule for small values: below the lowest video rate a picture
            // is all blocks, so none is taken for another (0, or that rate).
            const std::string takes = "bits per second: 0, or from " +
                                      std::to_string(arv::kMinVideoRate) + " to 1000000000";
            const auto text = value();
            auto bits = OptionNumber<long long>(a, text, 0, 1'000'000'000, takes.c_str());
            if (bits && *bits > 0 && *bits < arv::kMinVideoRate)
                bits = OptionNumber<long long>(a, text, arv::kMinVideoRate, 1'000'000'000,
                                               takes.c_str());
            if (!bits)
                return Usage();
            bitrate = *bits;
        } else if (a == "--pal") {
            standard = 1;
        } else if (a == "--ntsc") {
            standard = 2;
        } else if (a == "--4:3") {
            screen = 1;
        } else if (a == "--16:9") {
            screen = 2;
        } else if (a == "--one-encoder") {
            spans = false;
        } else if (a == "-h" || a == "--help") {
            return Usage(true);
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            files.emplace_back(a);
        }
    }

    arv::ffmpeg::InitFFmpeg(arv::decoders::RegisterOwnParts);
    if (!arv::ffmpeg::FFmpegReady()) {
        std::fprintf(stderr, "FFmpeg libraries missing: %s\n",
                     arv::ffmpeg::FFmpegLoadText().c_str());
        return 1;
    }
    // A file-size limit makes a write fail with its reason instead of killing us.
    std::signal(SIGXFSZ, SIG_IGN);
    TCreatedFolders folders;
    std::error_code ec;
    out = fs::absolute(out, ec);
    if (!folders.Create(out))
        return 1;
    if (files.empty()) {
        files.push_back(out / "sample.mp4");
        if (!fs::exists(files.back()) && !MakeSample(files.back()))
            return 1;
    }
    // The disc folder is named as the program names it, inside --out only.
    const arv::TOutputFolder plan = arv::PlanOutputFolder(out, files);
    if (plan.problem != arv::EOutputFolderProblem::None) {
        if (plan.problem == arv::EOutputFolderProblem::EmptyName)
            std::fprintf(stderr,
                         "The first video's name gives no folder name: rename the file "
                         "and try again.\n");
        else
            std::fprintf(stderr,
                         "The folder \"%s\" holds a video of the project.\nMove the video or "
                         "choose another --out folder.\n",
                         plan.dvd_folder.c_str());
        folders.RemoveEmpty();
        return 1;
    }
    const fs::path root = plan.dvd_folder;

    arv::AvConverter converter;
    converter.SetOnLog(
        [](const void*, arv::TSeverity severity, std::string_view fmt, arv::FormatArgs args) {
            const char* word = severity == arv::EVT_ERROR     ? "error"
                               : severity == arv::EVT_WARNING ? "warning"
                                                              : "info";
            std::printf("[%s] %s\n", word, arv::SafeFormat(fmt, args).c_str());
            std::fflush(stdout);
        });
    arv::TReelforgeSettings settings(arv::platform::ExecutableFolder());
    arv::LoadSettingsOrDefaults(settings, &converter);
    if (standard > 0)
        settings.TvFmt_Video_Standard = static_cast<arv::e_video_standard>(standard);
    if (screen > 0)
        settings.TvFmt_TV_Screen = static_cast<arv::e_tv_screen>(screen);
    arv::ApplySettingsToConverter(settings, converter);
    if (threads > 0)
        converter.Options().thread_count = threads;
    converter.Options().parallel_spans = spans;
    if (bitrate > 0) {
        // A fixed rate: a target size that gives it over the whole duration.
        converter.TargetSize = 0;  // set below once the duration is known
    }
    arv::Tav_titleset& title = converter.AddTitleset(files.front().stem().string());
    // Text subtitles are drawn in the user's styles, as in the program; an SSA
    // or ASS file's own styles take the places of those of the same name.
    title.SetTypeSettings(settings.Stt_TypeSettings);
    if (!arv::AddSourceFiles(title, files)) {
        folders.RemoveEmpty();
        return 1;
    }
    arv::ApplySettingsToTitleset(settings, title, chapters);
    // The new disc is built beside any earlier one, which it replaces only
    // once it is complete; no other run may work on the folder meanwhile.
    arv::EStageProblem problem = arv::EStageProblem::None;
    std::string reason;
    std::optional<arv::TDvdFolderStage> stage = arv::TDvdFolderStage::Begin(root, problem, reason);
    if (!stage) {
        if (problem == arv::EStageProblem::InUse)
            std::fprintf(stderr, "The folder %s is in use by another conversion\n", root.c_str());
        else
            std::fprintf(stderr, "The folder %s can't be prepared: %s\n", root.c_str(),
                         reason.c_str());
        folders.RemoveEmpty();
        return 1;
    }
    converter.SetOutputFolder(stage->StagingVideoTs());
    // Rounded up (and a byte more), so that the rate the run takes from it
    // is not a bit below the one asked for.
    if (bitrate > 0)
        converter.TargetSize =
            static_cast<int64_t>(std::ceil(static_cast<long double>(bitrate) *
                                           converter.GetTotalDuration() / 8e6L / 0.96L) +
                                 1 + converter.GetAudioSize());
    int last_percent = -1;
    converter.OnProgress = [&](arv::AvConverter&, int64_t total, int64_t, int64_t done) {
        const int percent = arv::RemoteProgress(done, total) * 100 / 65535;
        if (percent / 10 != last_percent / 10)
            std::printf("Progress: %d %%\n", percent);
        last_percent = percent;
    };
    // A signal to end (a logout, `timeout`, Ctrl+C) cancels the conversion,
    // whose work folder then goes as after any failure.
    int quit_signal = 0;
    const arv::platform::QuitSignals quit([&](int signal) {
        quit_signal = signal;
        converter.Abort();
    });
    const auto started = std::chrono::steady_clock::now();
    converter.Start();
    converter.WaitForEnd();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("Conversion time: %.2f s, peak memory: %ld MiB\n", seconds, usage.ru_maxrss / 1024);
    if (quit_signal != 0 || !converter.Succeeded()) {
        if (quit_signal != 0)
            std::fprintf(stderr, "Conversion cancelled: %s\n", strsignal(quit_signal));
        else
            std::fprintf(stderr, "Conversion failed (result %d)\n", converter.LastResult());
        stage.reset();
        folders.RemoveEmpty();
        return quit_signal != 0 ? 128 + quit_signal : 1;
    }
    if (!stage->Commit(reason)) {
        std::fprintf(stderr, "The new folder can't replace %s: %s\n", root.c_str(), reason.c_str());
        return 1;
    }
    std::printf("DVD folder: %s\n", root.c_str());
    return 0;
}
