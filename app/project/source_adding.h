#pragma once
// Adding source files to the project: each queued path is opened with the
// conversion's input reader and becomes a segment with its streams, automatic
// chapters and the subtitle files lying beside it. A project file in the queue
// replaces the run by a project load; a DVD folder's VIDEO_TS.IFO stands for
// its title sets. What needs a person (questions, boxes, the duration dialog)
// is asked through TSourceAddingUi, so the logic runs without windows.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "app/settings/reelforge_settings.h"
#include "core/extension_filter.h"
#include "core/text_storage.h"

namespace arv {
class TLog;
}

namespace arv::app {

// Segments a project may hold (the DVD's title limit, less the menu).
inline constexpr int kMaxSegments = 64;

enum class EOpenIfoAnswer : uint8_t { Yes, No, Cancel };

struct TSourceAddingUi {
    // A title VOB was queued and its title set's IFO exists: open that instead?
    std::function<EOpenIfoAnswer(const std::string& vob_name, const std::string& ifo_name)>
        AskOpenIfo;
    // The input's duration is unknown: true when the user gave one (set on the input).
    std::function<bool(TAv_input_file& input)> AskDuration;
    // At least one file could not be added, or a subtitle file could not be
    // read (the details are in the log).
    std::function<void()> ShowAddFailure;
    // A project file was queued: load it in place of the run.
    std::function<void(const std::filesystem::path& file)> LoadProject;
    // Lets the window breathe between files.
    std::function<void()> ProcessMessages;
    // Hourglass on (true) and off.
    std::function<void(bool busy)> SetBusy;
};

// The IFO name a VOB's title set goes by: the extension becomes ".ifo" and a
// part number 1 to 9 in the 8th character becomes 0 ("VTS_01_3.VOB" gives
// "VTS_01_0.ifo").
std::string IfoNameForVob(std::string_view vob_file_name);
// The title set IFO of a VOB as it exists in the VOB's folder (its name's case
// as found on disk); empty when there is none.
std::filesystem::path ExistingIfoForVob(const std::filesystem::path& vob);

// The files beside file named like it with any extension ("name.*"), in name
// order; the name is matched as it stands, never as a pattern. Folders and
// file itself are left out.
std::vector<std::filesystem::path> FilesNamedLike(const std::filesystem::path& file);

// A segment's name from its first file: the name without extension; for a DVD
// title set the folder's name (the one above a VIDEO_TS folder), else
// "DVD Titleset".
std::string FriendlyNameFor(const std::filesystem::path& first_file);

class TSourceAdder {
  public:
    TSourceAdder(TVideo_segments_collection& segments, TMenuStorage& menu,
                 const TReelforgeSettings& settings, const TExtensionFilter& subtitle_filter,
                 TLog& log);

    TSourceAddingUi Ui;
    // After segments or subtitles were added (the tree shows them again).
    std::function<void()> OnProjectChanged;

    struct TRunResult {
        int added = 0;                // segments made
        bool failed = false;          // a file could not be added (the box was shown)
        bool project_loaded = false;  // the run was a project load
    };
    // Adds the queued paths (sorted first) and clears the queue.
    TRunResult AddFiles(std::vector<std::string>& queue);

    // A new segment from an opened input with video.
    TVideoSegmentstorage& CreateSegment(TAv_input_file& input);
    // Attaches the subtitle files lying beside the segment's first file.
    void FindSubtitleFiles(TVideoSegmentstorage& segment);
    // Attaches one subtitle file; false when it loads nothing (logged, not
    // kept, and the box shown).
    bool AddSubtitleFile(TVideoSegmentstorage& segment, const std::filesystem::path& file);
    // A subtitle dropped on a segment: refused (logged) when the segment uses it already.
    bool AttachDroppedSubtitle(TVideoSegmentstorage& segment, const std::filesystem::path& file);

    bool IsSubtitle(std::string_view path) const { return subtitle_filter_.IsSupported(path); }

    // "TsSources": the lines the adding logs, for language packs.
    TTextStorage& Texts() { return texts_; }
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

  private:
    // The DVD folder's title-set IFOs in place of the queue.
    void ExpandDvdFolder(const std::filesystem::path& video_ts_ifo,
                         std::vector<std::string>& queue);
    // One path of the second pass; false when it failed (the box is due).
    bool AddOne(std::string path, std::vector<std::string>& taken, int& added);
    // Appends the file as an external subtitle; one that loads nothing is
    // logged, removed again and noted for the box.
    [[nodiscard]] bool LoadSubtitle(TVideoSegmentstorage& segment,
                                    const std::filesystem::path& file);
    void TakeFiles(const TAv_input_file& input, std::vector<std::string>& taken) const;
    void ApplyMenuDefaults();
    void Changed();

    TVideo_segments_collection& segments_;
    TMenuStorage& menu_;
    const TReelforgeSettings& settings_;
    const TExtensionFilter& subtitle_filter_;
    TLog& log_;
    TTextStorage texts_{TextsEnglish()};
    bool unread_subtitles_ = false;  // a subtitle file could not be read: the box is due
};

}  // namespace arv::app
