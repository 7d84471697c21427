#pragma once
// What the tests that run the program whole share: the clip it is launched
// with (a short H.264/AAC video "Holiday.mkv" with an SRT of the same name
// beside it), libdvdread's and lsdvd's look at the disc made of it, and
// what a run leaves beside its DVD folder.

#include <filesystem>
#include <string>
#include <vector>

namespace arv::app::test_program {

// Made in folder (created when missing); the clip's path.
std::filesystem::path ClipWithSubtitles(const std::filesystem::path& folder, int seconds);

// The DVD made of that clip, a folder or a disc image: one title whose title
// set has the subtitle stream.
void ExpectOneTitleWithSubtitles(const std::filesystem::path& dvd);

// The names in folder that start with a point: a run's new disc waiting
// beside the DVD folder of that name, and its lock.
std::vector<std::string> HiddenNames(const std::filesystem::path& folder);

}  // namespace arv::app::test_program
