#pragma once
// Test harness for the DVD multiplexer: the ffmpeg command line encodes a few
// seconds of MPEG-2 video and AC3 audio, libavformat reads the packets back,
// and they are fed with their side records into our multiplexer, which writes
// a VIDEO_TS folder for the independent readers to judge.

#include <filesystem>
#include <string>
#include <vector>

#include "conversion/dvd/ifo_parameters.h"
#include "conversion/dvd/vobu_collection.h"

namespace arv::test {

struct MuxTitleSpec {
    bool ntsc = false;
    bool wide = false;
    double seconds = 4;
    int audio_tracks = 1;  // AC3 stereo tracks
    std::vector<std::string> languages = {"en", "de"};
    int files = 1;             // input files (VOB ids) in the title
    double chapter_every = 0;  // seconds; 0 = one chapter per file
    // Existing MPEG-2/AC3 files to use instead of encoding new ones.
    std::vector<std::filesystem::path> sources;
};

struct MuxFolderSpec {
    std::vector<MuxTitleSpec> titles = {MuxTitleSpec{}};
    TIfoParametersContext parameters;
    long long part_size = 0x3FFF8000;  // VOB part size
    bool write_ifo = true;             // false: the caller writes the IFO files
};

struct MuxResult {
    std::filesystem::path video_ts;
    std::vector<TVobuCollection> collections;
    std::string error;  // empty on success
};

// Encodes, multiplexes and writes the IFO files into root/VIDEO_TS.
MuxResult MakeMuxedFolder(const std::filesystem::path& root, const MuxFolderSpec& spec);

}  // namespace arv::test
