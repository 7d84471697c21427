#pragma once
// DVD folders made by dvdauthor from clips the ffmpeg command makes, cached in
// the test output folder.

#include <filesystem>
#include <string>
#include <vector>

namespace arv::test {

// PAL 4:3 clips: "a.mpg" (4 s, two AC3 streams, two subpictures laid in with
// spumux) and "b.mpg" (3 s, two AC3 streams).
std::filesystem::path DvdClipA();
std::filesystem::path DvdClipB();

// A folder with one title set: title 1 plays a then b (three chapters), title
// 2 plays b again; audio "en" and "fr", subpicture "de", a palette of our own.
// Returns the root (the folder holding VIDEO_TS).
std::filesystem::path DvdauthorFolder();
// The 16 colours of its palette (0xRRGGBB).
const std::vector<uint32_t>& DvdauthorPalette();

// Three title sets with one audio stream each: LPCM 24-bit ("ja"), DTS ("es")
// and MPEG audio ("nl").
std::filesystem::path DvdauthorMixedAudioFolder();
// A 2-second PAL clip for a DVD with one audio stream of the given codec options.
std::filesystem::path DvdSingleAudioClip(const std::string& name,
                                         const std::vector<std::string>& audio);

// A folder with one title set of one title: a PAL clip of the given seconds
// with one AC3 stream at 48 kHz. Returns the root (the folder holding VIDEO_TS).
std::filesystem::path DvdauthorOneTitleFolder(int seconds);

// A copy of a DVD root whose VTS_01_1.VOB is cut into VTS_01_1.VOB and
// VTS_01_2.VOB after the given number of packs.
std::filesystem::path SplitVobCopy(const std::filesystem::path& root,
                                   const std::filesystem::path& into, size_t packs);

}  // namespace arv::test
