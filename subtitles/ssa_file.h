#pragma once
// SubStation Alpha files, (.ssa, "[V4 Styles]") and advanced (.ass, "[V4+
// Styles]"): the script header, the style table and the event table. Each
// style row is a style of the reader's own list and a source stream (row i =
// stream i); events become text frames. The header of a track inside a video
// (its script without events) gives that track's styles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/srt_file.h"

namespace arv {

// One table of the file: column names from its "Format:" line, then rows.
class TSSASection {
  public:
    void Clear();
    // Accepts only a line starting with "Format:" → number of columns (0: refused).
    int SetFormat(std::string_view line);
    // Key before the first ":", then comma-separated values; the last column
    // takes the rest of the line. False when some column got no value.
    bool AddRow(std::string_view line);
    // AddRow once the format is read, SetFormat before.
    bool AddLine(std::string_view line);
    bool FormatRead() const { return format_read_; }
    int RowCount() const { return columns_.empty() ? 0 : static_cast<int>(values_[0].size()); }

    std::string GetText(std::string_view column, int row) const;
    int64_t GetInt(std::string_view column, int row) const;
    double GetFloat(std::string_view column, int row) const;
    bool GetBool(std::string_view column, int row) const { return GetInt(column, row) != 0; }
    // &HTTBBGGRR (or the same number in decimal) as a style colour 0xTTRRGGBB.
    TSttColor GetColour(std::string_view column, int row) const;
    int64_t GetTime(std::string_view column, int row) const;

  private:
    const std::string* Cell(std::string_view column, int row) const;

    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> values_;
    bool format_read_ = false;
};

class TSSaSubtitleFile : public TSrtSubtitleFile {
  public:
    TSSaSubtitleFile() { format_ = SFF_SSA; }
    bool Load() override;
    bool FillFrames(TSubtitleFrameList* frameList) override;
    // Reads the script header of a track inside a video (UTF-8) → whether it
    // gave styles (then in Styles()).
    bool ReadTrackHeader(std::string_view header);

    // The file's own styles (after a load), for the project to take over.
    const TTypeSettingList& Styles() const { return styles_; }
    TTypeSettingList& Styles() { return styles_; }
    const TSSASection& StyleTable() const { return style_table_; }
    const TSSASection& EventTable() const { return events_; }
    int32_t PlayResX() const { return play_res_x_; }
    int32_t PlayResY() const { return play_res_y_; }

  private:
    void ResetScript();
    // The sections of a script → false when it does not start with "[Script Info]".
    bool ReadScript(const std::vector<std::string>& lines);
    void ReadScriptInfo(std::string_view line);
    void ReadStyles();
    // The stream of each style row: its own row among the first 32, else the
    // first of those that looks the same, else none (-1).
    void AssignStyleStreams();
    // One warning naming the styles whose lines have no stream, with their count.
    void ReportLinesLeftOut();
    // Adds the event frames (discarded streams skipped when asked).
    void AddEventFrames(TSubtitleFrameList& frames, bool skip_discarded);
    // The stream of an event row's style, or -1 when that style has none.
    int EventStream(int row);
    // A name cell as UTF-8: 8-bit files that are not UTF-8 hold names in the
    // user's ANSI page.
    std::string NameCell(const TSSASection& table, std::string_view column, int row) const;

    TTypeSettingList styles_;
    std::vector<int> style_streams_;
    TSSASection style_table_;
    TSSASection events_;
    bool unicode_ = false;
    bool bytes_are_utf8_ = false;
    int32_t play_res_x_ = 0;
    int32_t play_res_y_ = 0;
    int32_t wrap_style_ = -1;
    bool numpad_alignment_ = false;  // an ASS style table
    std::string title_, original_script_, script_type_;
    bool collisions_normal_ = true;
    int32_t play_depth_ = 100;
    int32_t timer_ = 100;
};

}  // namespace arv
