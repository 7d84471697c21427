#pragma once
// SubRip (.srt) files: numbered blocks of a timing line and text lines, read
// into text frames of source stream 0.

#include "subtitles/subtitle_file.h"

namespace arv {

class TSrtSubtitleFile : public TAbstractSubtitleFile {
  public:
    TSrtSubtitleFile() { format_ = SFF_SRT; }
    // False when the file is missing or empty; true otherwise, also when it
    // could not be read (logged, no frames).
    bool Load() override;

    // The two times of a timing line (characters 1-12 and 18-29), or nullopt.
    static std::optional<std::pair<int64_t, int64_t>> ReadTimingLine(std::string_view line);
    // A line that reads as a timing line, or is meant as one ("-->").
    static bool IsTimingLine(std::string_view line);
};

}  // namespace arv
