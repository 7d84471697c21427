#pragma once
// Fixture folders for the image tests: a data folder with deep, long and
// non-ASCII names, and a small DVD-Video folder authored by independent tools.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image/image_tree.h"

namespace arv::image::test {

// Fills folder with the data fixture.
void MakeDataFolder(const std::filesystem::path& folder);
// Fills folder with names ISO 9660 does not allow (spaces, ";", ",", "#", "&", "%",
// "'", dots in a folder's name, a name that maps onto another file's) and a tree
// 9 levels deep, each file with content of its own.
void MakeAwkwardNamesFolder(const std::filesystem::path& folder);
// Its name with a ";", which Joliet does not allow, and the Joliet name it gets.
inline constexpr const char* kAwkwardSemicolonName = "spaces and ;semicolons, commas.txt";
inline constexpr const char* kAwkwardJolietName = "spaces and _semicolons, commas.txt";
// The paths of an `isoinfo -f` listing (ISO 9660 names, no Joliet) that hold
// anything but d-characters: folders "NAME", files "NAME.EXT" with an optional ";1".
std::vector<std::string> NonDCharacterIsoPaths(const std::string& listing);
// Images carry each file's access time. This sets it past the modification time,
// so that reading the files for one image does not change the next image.
void SettleAccessTimes(const std::filesystem::path& folder);
// A DVD-Video folder (holding VIDEO_TS) made once per test binary with ffmpeg and the
// DVD authoring tool; empty when the tools are missing.
std::filesystem::path DvdFolder();
// Scans source into a fresh tree as a DVD-Video job does, labelled TESTDVD.
void SetUpDvdTree(TImageTree& tree, const std::filesystem::path& source);
// Builds the layout and writes the image file; returns the metadata end.
void WriteImage(TImageTree& tree, const std::filesystem::path& image);
// As WriteImage, but the data of files above 1 MiB is left as a hole (multi-GB
// images of sparse files, whose metadata and IFOs are what the test reads).
void WriteSparseImage(TImageTree& tree, const std::filesystem::path& image);
void WriteBytes(const std::filesystem::path& file, size_t size, char fill = 'x');
// True when text holds part (tool output checks).
bool Contains(std::string_view text, std::string_view part);

}  // namespace arv::image::test
