// Adding source files to the project as segments.
#include "app/project/source_adding.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "app/settings/converter_settings.h"
#include "conversion/dvd/title_set_reallocator.h"
#include "conversion/menus/user_chapters.h"
#include "core/logger.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"

namespace arv::app {

namespace fs = std::filesystem;

namespace {

// Turns a run of paths into project segments. AddFiles sorts the queue, lets a project file
// replace the run or a VIDEO_TS.IFO expand into its title sets' IFOs, then hands each non-subtitle
// path to AddOne. AddOne opens the path and rejects sources with no video or no known duration. It
// records every file read in the sorted taken list, so that later paths already covered are
// skipped, then builds the segment through CreateSegment, which also picks up subtitle files named
// like the video. Each Ui callback is optional and checked before use. kMaxAutoChapters caps the
// automatic chapters of one segment.
constexpr int kMaxAutoChapters = 255;

// The comparison ignores case, so "Movie.VOB" matches "vob".
bool HasExtension(std::string_view path, std::string_view ext) {
    return SameAsciiIgnoringCase(WideExtractFileExt(path, true), ext);
}

// The taken list stays sorted; the same file is held once.
void InsertSorted(std::vector<std::string>& list, std::string name) {
    // lower_bound finds where name belongs; inserting only when that slot holds a different name
    // keeps the vector sorted and free of duplicates, which the binary_search in Contains relies
    // on.
    const auto at = std::lower_bound(list.begin(), list.end(), name);
    if (at == list.end() || *at != name)
        list.insert(at, std::move(name));
}

bool Contains(const std::vector<std::string>& sorted, const std::string& name) {
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

// Paths are compared after lexical normalisation only, so "a/./b.vob" and "a/b.vob" match, but
// links and differences of case are not resolved.
std::string Normal(const fs::path& path) {
    return path.lexically_normal().string();
}

}  // namespace

// The extension becomes .ifo and a digit 1 to 9 at index 7 becomes 0, e.g. "VTS_01_3.VOB" gives
// "VTS_01_0.ifo"; a name shorter than eight characters, or with another character there, only has
// its extension changed.
std::string IfoNameForVob(std::string_view vob_file_name) {
    std::string name = WideChangeFileExt(WideExtractFileName(vob_file_name), ".ifo");
    if (name.size() > 7 && name[7] >= '1' && name[7] <= '9')
        name[7] = '0';
    return name;
}

// Returns an empty path when no name in the folder matches or the match is not a regular file; a
// bare file name is looked up in the current directory, and the error_code overload keeps a
// filesystem error from throwing.
fs::path ExistingIfoForVob(const fs::path& vob) {
    const fs::path folder = vob.has_parent_path() ? vob.parent_path() : fs::path(".");
    // DVD folders copied from discs keep any case ("VTS_01_0.IFO", "vts_01_0.ifo").
    const auto found = ResolveNameIgnoringCase(folder, IfoNameForVob(vob.filename().string()));
    if (!found)
        return {};
    std::error_code ec;
    if (!fs::is_regular_file(*found, ec))
        return {};
    return *found;
}

// For "film.mkv" this finds "film.srt" and "film.en.ass" but not "film2.srt" or an entry named
// just "film."; the file itself and directories are skipped, an unreadable folder ends the scan
// with what was found, and sorting gives a stable order.
std::vector<fs::path> FilesNamedLike(const fs::path& file) {
    const std::string stem = WideExtractFileBaseName(file.filename().string());
    const std::string prefix = stem + ".";
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || !name.starts_with(prefix))
            continue;
        if (name == file.filename().string())
            continue;
        std::error_code type_ec;
        if (it->is_directory(type_ec))
            continue;
        found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A name without "VTS_" is used as is; otherwise the folder names the segment, stepping past a
// folder named exactly "VIDEO_TS" (case-sensitive), e.g. "/discs/Holiday/VIDEO_TS/VTS_01_0.IFO"
// gives "Holiday"; with no folder name left the result is "DVD Titleset".
std::string FriendlyNameFor(const fs::path& first_file) {
    const std::string name = WideExtractFileBaseName(first_file.filename().string());
    if (name.find("VTS_") == std::string::npos)
        return name;
    fs::path folder = first_file.parent_path();
    if (folder.filename().empty())
        folder = folder.parent_path();  // a trailing delimiter
    std::string folder_name = folder.filename().string();
    if (folder_name == "VIDEO_TS")
        folder_name = folder.parent_path().filename().string();
    return folder_name.empty() ? std::string("DVD Titleset") : folder_name;
}

// The Format calls in this file pass these same strings.
const std::vector<std::string>& TSourceAdder::TextsEnglish() {
    static const std::vector<std::string> lines = {
        "The limit in number of segments (%d) has been reached. No other segments can be added.",
        "File \"%s\" is unsupported or not A/V file",
        "DVD folder \"%s\" can't be read: %s",
        "File \"%s\" is already inside a file cluster. Skipped",
        "File \"%s\" not added (doesn't contain a video stream)",
        "File \"%s\" not added (Unknown duration)",
        "Skipping subtitle file \"%s\". Reason: Empty or unsupported format",
        "Subtitle File \"%s\" ignored, it is already included in this video segments.",
    };
    return lines;
}

// Only references are held: the collection, menu, settings, filter and log must outlive the adder.
TSourceAdder::TSourceAdder(TVideo_segments_collection& segments, TMenuStorage& menu,
                           const TReelforgeSettings& settings,
                           const TExtensionFilter& subtitle_filter, TLog& log)
    : segments_(segments),
      menu_(menu),
      settings_(settings),
      subtitle_filter_(subtitle_filter),
      log_(log) {}

void TSourceAdder::Changed() {
    if (OnProjectChanged)
        OnProjectChanged();
}

// Sorts the queue in place so files are added in name order, and always leaves it empty.
// result.added counts new segments and result.failed is set when any path could not be opened or
// read; a project file ends the run with nothing added.
TSourceAdder::TRunResult TSourceAdder::AddFiles(std::vector<std::string>& queue) {
    TRunResult result;
    // The hourglass goes, whatever ends the run.
    struct Busy {
        const std::function<void(bool)>& set;
        explicit Busy(const std::function<void(bool)>& s) : set(s) {
            if (set)
                set(true);
        }
        ~Busy() {
            if (set)
                set(false);
        }
    } busy(Ui.SetBusy);
    std::sort(queue.begin(), queue.end());

    // First pass: a project file replaces the run; a DVD folder's VIDEO_TS.IFO
    // stands for its title sets.
    const std::vector<std::string> first = queue;
    for (const std::string& path : first) {
        if (HasExtension(path, "morphproj")) {
            queue.clear();
            if (Ui.LoadProject)
                Ui.LoadProject(path);
            result.project_loaded = true;
            break;
        }
        if (SameAsciiIgnoringCase(WideExtractFileName(path), "VIDEO_TS.IFO")) {
            ExpandDvdFolder(path, queue);
            break;
        }
    }

    std::vector<std::string> taken;
    bool failed = false;
    const std::vector<std::string> second = queue;
    for (const std::string& path : second) {
        if (IsSubtitle(path))
            continue;  // subtitles come with their video
        // The limit is checked before each path, so a run stops at kMaxSegments and the remaining
        // paths are dropped without counting as failures.
        if (segments_.Count() >= kMaxSegments) {
            log_.AddWarning(
                texts_.Format("The limit in number of segments (%d) has been reached. No other "
                              "segments can be added.",
                              {kMaxSegments}));
            break;
        }
        try {
            // AddOne returns false only for a failed open or a source without video; duplicates, a
            // cancelled IFO question and an unknown duration return true and are not failures.
            if (!AddOne(path, taken, result.added))
                failed = true;
        } catch (const std::exception& e) {
            // A file that breaks while being read is one failed file, not the end of the run.
            log_.AddWarning(texts_.Format("File \"%s\" is unsupported or not A/V file", {path}));
            log_.AddInfo(e.what());
            failed = true;
        }
    }

    // A subtitle file beside a video that cannot be read is news for the user too.
    if ((failed || std::exchange(unread_subtitles_, false)) && Ui.ShowAddFailure)
        Ui.ShowAddFailure();
    result.failed = failed;
    queue.clear();
    return result;
}

// Replaces the queue with the title sets' IFO paths; when the folder cannot be read the warning
// names it, the queue stays empty, and the run adds nothing.
void TSourceAdder::ExpandDvdFolder(const fs::path& video_ts_ifo, std::vector<std::string>& queue) {
    const fs::path folder = video_ts_ifo.parent_path();
    queue.clear();
    try {
        const TTitleSetReAllocator sets(folder);
        // The list starts with VIDEO_TS.IFO; only the title sets' IFOs are added.
        const std::vector<std::string>& files = sets.Files();
        for (size_t i = 1; i < files.size(); ++i)
            if (HasExtension(files[i], "IFO"))
                queue.push_back((folder / files[i]).string());
    } catch (const std::exception& e) {
        log_.AddWarning(texts_.Format("DVD folder \"%s\" can't be read: %s",
                                      {folder.string(), std::string(e.what())}));
    }
}

// path is taken by value because a Yes to the IFO question replaces it with the IFO's path, which
// is then checked against taken again.
bool TSourceAdder::AddOne(std::string path, std::vector<std::string>& taken, int& added) {
    if (Contains(taken, Normal(path))) {
        log_.AddWarning(texts_.Format("File \"%s\" is already inside a file cluster. Skipped",
                                      {WideExtractFileName(path)}));
        return true;
    }
    if (HasExtension(path, "vob")) {
        // Offered only when the title set's IFO is there to be opened.
        const fs::path ifo = ExistingIfoForVob(path);
        // Without the question callback, or without an IFO beside it, a VOB is opened as itself.
        if (!ifo.empty() && Ui.AskOpenIfo) {
            switch (Ui.AskOpenIfo(WideExtractFileName(path), ifo.filename().string())) {
                case EOpenIfoAnswer::Cancel:
                    return true;
                case EOpenIfoAnswer::Yes:
                    path = ifo.string();
                    if (Contains(taken, Normal(path))) {
                        log_.AddWarning(
                            texts_.Format("File \"%s\" is already inside a file cluster. Skipped",
                                          {WideExtractFileName(path)}));
                        return true;
                    }
                    break;
                case EOpenIfoAnswer::No:
                    break;
            }
        }
    }

    auto input = std::make_unique<TAv_input_file>();
    input->SetOnLog(log_.AsLogCallback());
    bool opened = false;
    // Any exception while loading the cluster or opening it is logged as information and treated
    // as a failed open.
    try {
        TFileCluster parts;
        parts.LoadFromFile(path);
        input->SetFiles(parts);
        opened = input->Open();
    } catch (const std::exception& e) {
        log_.AddInfo(e.what());
        opened = false;
    }
    if (!opened) {
        log_.AddWarning(texts_.Format("File \"%s\" is unsupported or not A/V file", {path}));
        return false;
    }
    if (!input->HasVideo()) {
        log_.AddWarning(
            texts_.Format("File \"%s\" not added (doesn't contain a video stream)", {path}));
        return false;
    }
    // A source without a known duration goes on only if AskDuration exists and returns true; a
    // refusal is logged but returns true, so it does not count as a failed file.
    if (input->GetDuration() <= 0 && !(Ui.AskDuration && Ui.AskDuration(*input))) {
        log_.AddWarning(
            texts_.Format("File \"%s\" not added (Unknown duration)", {WideExtractFileName(path)}));
        return true;
    }
    // The files are taken before the segment is built, so they stay taken even when CreateSegment
    // throws.
    TakeFiles(*input, taken);
    const int before = segments_.Count();
    try {
        // If creation throws, the segment it appended is removed and the exception goes on to
        // AddFiles, which logs the file as unsupported.
        CreateSegment(*input);
    } catch (...) {
        if (segments_.Count() > before)
            segments_.Delete(segments_.Count() - 1);  // no half-made segment stays
        throw;
    }
    const bool first_segment = before == 0;
    // Menu defaults are applied only for the project's first segment, so a project that already
    // has segments keeps its menu choices.
    if (first_segment)
        ApplyMenuDefaults();
    ++added;
    Changed();
    if (Ui.ProcessMessages)
        Ui.ProcessMessages();
    return true;
}

// Marks every file of the opened cluster in normalised form. With VTS_01_0.IFO first in the sorted
// queue, the VTS_01_1.VOB that comes after it is then reported as already inside a file cluster.
void TSourceAdder::TakeFiles(const TAv_input_file& input, std::vector<std::string>& taken) const {
    const TFileCluster& files = input.Files();
    for (int i = 0; i < files.Count(); ++i)
        InsertSorted(taken, Normal(files[i].FileName()));
    // A title set's IFO reads its VOBs: they are taken as well.
    if (input.GetFormatName() == kIfoFormatName && files.Count() > 0) {
        TFileCluster vobs;
        vobs.LoadTitlesetVobs(files[0].FileName(), false);
        for (int i = 0; i < vobs.Count(); ++i)
            InsertSorted(taken, Normal(vobs[i].FileName()));
    }
}

void TSourceAdder::ApplyMenuDefaults() {
    const TReelforgeSettings& s = settings_;
    menu_.SetPresent(s.Auth_Integrate_Menu);
    menu_.SetAuto_play(s.Auth_Auto_Start);
    menu_.SetLoop_playback(s.Auth_Loop_Playback);
    menu_.SetSequential_play(s.Auth_Sequential_Playback);
    menu_.SetBackground(s.Menu_Default_Background);
    // The page of a segment is its number divided by this: never 0.
    menu_.SetEntries_per_pages(static_cast<uint8_t>(std::clamp(s.Menu_Entries_Per_Pages, 1, 255)));
    menu_.SetTitle(s.Menu_Default_title);
    menu_.SetTitle_Font(s.Menu_Title_Font);
    menu_.SetItems_Font(s.Menu_Font);
}

// The segment is in the collection from its first line, which is why AddOne deletes the last
// segment when this throws.
TVideoSegmentstorage& TSourceAdder::CreateSegment(TAv_input_file& input) {
    const TReelforgeSettings& s = settings_;
    TVideoSegmentstorage& segment = segments_.Add();
    TAvFileCluster& source = segment.FileSet().Add();
    source.SetCluster(input.Files());
    source.SetFile_type(input.GetFormatName());
    source.SetFrame_rate(input.GetFrameRate());
    source.SetDuration_from_file(input.ContainerDuration());
    source.SetDuration_from_user(input.GetDuration());
    source.SetSync_Ok(input.ScanStartOffsets());
    source.SetStart_Pts(input.StartPts());
    source.SetStart_Dts(input.StartDts());
    source.SetReal_frame_rate(input.FrameRateNum());
    source.SetReal_frame_rate_base(input.FrameRateDen());

    const int64_t duration = input.GetDuration();
    if (AutoChapterSeconds(s, duration) > 0) {
        // Every interval, but none in the title's last second.
        int n = 0;
        // The interval in milliseconds times 90 gives 90 kHz ticks, e.g. 300000 ms puts marks at
        // 27,000,000, 54,000,000 and so on. Counting stops at the first mark MarkFitsTitle
        // rejects, or at 255.
        while (n < kMaxAutoChapters && MarkFitsTitle((n + 1) * s.Chap_Duration_Ms * 90, duration))
            ++n;
        segment.Chapters().AddChapters(n, s.Chap_Duration_Ms);
    }

    const AVRational sar = input.SampleAspect();
    // Without a height no aspect is set. A valid sample aspect scales both sides, e.g. 720x576
    // with SAR 16:15 gives 11520/8640 = 1.333; a term of zero or less ignores it and the pixel
    // shape is used.
    if (input.Height() > 0) {
        const bool has_sar = sar.num > 0 && sar.den > 0;
        const double width = has_sar ? double(sar.num) * input.Width() : input.Width();
        const double height = has_sar ? double(input.Height()) * sar.den : input.Height();
        // The shape it is shown at: a picture turned a quarter is as high as it was wide.
        const double aspect = input.QuarterTurns() % 2 != 0 ? height / width : width / height;
        source.SetAspect_ratio(static_cast<float>(aspect));
    }

    // Because skipped streams leave gaps, segment stream numbers need not match input indices.
    // Each added stream records the index of the source it came from (here the only one) and its
    // PTS/DTS offsets.
    for (int i = 0; i < input.GetStreamCount(); ++i) {
        const AVStream* stream = input.GetStream(i);
        // A stream its programme moved to a new PID goes on in the one before.
        if (stream == nullptr || input.MovedFrom(i) >= 0)
            continue;
        Tsegment_stream& added = segment.Streams().AddInputStream(*stream, s.Aud_default_language);
        added.SetFile_index(segment.FileSet().Count() - 1);
        added.SetPts_Offset(input.GetPtsOffset(i));
        added.SetDts_Offset(input.GetDtsOffset(i));
        // Compression is set only when the settings ask for it and AudioCopiedAsIs does not report
        // the codec as copied unchanged.
        added.SetCompress_audio(s.Aud_Compressor && !AudioCopiedAsIs(stream->codecpar->codec_id));
        added.SetCompress_audio_maxgain(s.Aud_Compressor_MaxGain);
    }

    // The type settings are set before any subtitle file is looked for and loaded.
    segment.External_Subts().SetType_setting_list(s.Stt_TypeSettings);
    FindSubtitleFiles(segment);
    if (s.Stt_auto_select_on_dvd)
        segment.SelectSubtitleByLanguage(s.Stt_default_language);

    if (input.Files().Count() > 0)
        segment.SetFriendly_name(FriendlyNameFor(input.Files()[0].FileName()));
    return segment;
}

// Looks beside the first file of the first source and skips files the segment already holds. A
// file that fails to load is dropped by LoadSubtitle, which sets unread_subtitles_ for the run to
// report.
void TSourceAdder::FindSubtitleFiles(TVideoSegmentstorage& segment) {
    if (segment.FileSet().Empty() || segment.FileSet()[0].Cluster().Count() == 0)
        return;
    const fs::path first = segment.FileSet()[0].Cluster()[0].FileName();
    for (const fs::path& file : FilesNamedLike(first)) {
        if (!IsSubtitle(file.string()) || segment.External_Subts().ContainsFile(file))
            continue;
        [[maybe_unused]] const bool loaded = LoadSubtitle(segment, file);
    }
}

// The entry is appended first and deleted again if LoadStreams fails, so no failed entry stays;
// unread_subtitles_ is left set for the caller to report.
bool TSourceAdder::LoadSubtitle(TVideoSegmentstorage& segment, const fs::path& file) {
    TExternal_Subt& subtitle = segment.External_Subts().Add();
    subtitle.SetFilename(file.string());
    if (subtitle.LoadStreams(settings_.Stt_default_language))
        return true;
    log_.AddWarning(
        texts_.Format("Skipping subtitle file \"%s\". Reason: Empty or unsupported format",
                      {file.filename().string()}));
    segment.External_Subts().Delete(segment.External_Subts().Count() - 1);
    unread_subtitles_ = true;
    return false;
}

// Reports its own load failure by clearing the flag. Selection by language runs only while the
// segment has no default subtitle, so a choice already made is kept.
bool TSourceAdder::AddSubtitleFile(TVideoSegmentstorage& segment, const fs::path& file) {
    if (!LoadSubtitle(segment, file)) {
        if (std::exchange(unread_subtitles_, false) && Ui.ShowAddFailure)
            Ui.ShowAddFailure();
        return false;
    }
    if (settings_.Stt_auto_select_on_dvd && segment.NoDefaultSubtitle())
        segment.SelectSubtitleByLanguage(settings_.Stt_default_language);
    Changed();
    return true;
}

// A file the segment already holds is refused with a warning and returns false, without setting
// unread_subtitles_.
bool TSourceAdder::AttachDroppedSubtitle(TVideoSegmentstorage& segment, const fs::path& file) {
    if (segment.External_Subts().ContainsFile(file)) {
        log_.AddWarning(texts_.Format(
            "Subtitle File \"%s\" ignored, it is already included in this video segments.",
            {file.filename().string()}));
        return false;
    }
    return AddSubtitleFile(segment, file);
}

}  // namespace arv::app
