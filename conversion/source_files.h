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
// chapter_seconds in each file (0: one chapter per file). False (logged by the
// titleset) when a file does not open.
bool AddSourceFiles(Tav_titleset& titleset, std::span<const std::filesystem::path> files,
                    double chapter_seconds = 0);

}  // namespace arv
