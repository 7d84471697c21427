#pragma once
// A small DVD-Video folder written with our IFO builders, for the independent
// readers (libdvdread, lsdvd, dvdunauthor) to judge.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace arv::test {

struct DvdFolderSpec {
    int cells = 3;          // one chapter per cell
    int cell_sectors = 10;  // sectors of each cell in VTS_01_1.VOB
    int cell_frames = 250;  // playing time of each cell
    bool pal = true;
    int resolution = 1;                       // 704 wide
    std::vector<uint8_t> title_pre_commands;  // 8 bytes each, put in the title PGC
    std::array<uint32_t, 16> palette{};       // 0x00BBGGRR
};

// Writes VIDEO_TS/ with VIDEO_TS.IFO/.BUP, VTS_01_0.IFO/.BUP and a VTS_01_1.VOB
// of the cells' sector count; returns the VIDEO_TS folder.
std::filesystem::path WriteDvdFolder(const std::filesystem::path& root, const DvdFolderSpec& spec);

// The title VOB: padding packs of the cells' sector count (the IFO readers need
// the file and its size, not its pictures).
std::vector<uint8_t> MakeVob(const DvdFolderSpec& spec);

}  // namespace arv::test
