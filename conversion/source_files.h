#pragma once
// A titleset made straight from video files with every stream kept, as the
// command-line driver and the tests need it (the program's project model does
// the same with the user's choices).

#include <filesystem>
#include <span>

#include "conversion/av_titleset.h"

namespace arv {

// Appends the files (each with its numbered parts) one after another, finds
// their streams' start offsets, keeps every stream, and marks a chapter every
// chapter_seconds in each file (0: one chapter per file). A subtitle file
// (.srt, .ssa, .idx/.sub) is attached to the video file before it; see
// AddSubtitleFile. False (logged by the titleset) when a file does not open.
// The titleset's styles (the user's) are set before, so that a file's styles
// can take their places.
bool AddSourceFiles(Tav_titleset& titleset, std::span<const std::filesystem::path> files,
                    double chapter_seconds = 0);

// A chapter mark every chapter_seconds of the file (none in its last second;
// none at all for 0).
void AddChapterMarks(TAv_input_file& file, double chapter_seconds);

// Attaches an external subtitle file to the file added last. Its streams keep
// the languages the file names (VobSub); an SRT or SSA file takes a two-letter
// code before its extension ("film.fr.srt"). The styles of an SSA or ASS file
// join the titleset's styles, replacing those of the same name. False for a
// file of no subtitle format.
bool AddSubtitleFile(Tav_titleset& titleset, const std::filesystem::path& file);

}  // namespace arv
