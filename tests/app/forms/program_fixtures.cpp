/*
 * Helpers for the program tests: they make a clip with a subtitle file beside it and judge a
 * finished DVD. ClipWithSubtitles builds one cached clip per length and copies it, with a two-cue
 * SRT, into a folder under fixed names. ExpectOneTitleWithSubtitles reads the disc's IFO files
 * with libdvdread and, when lsdvd is installed, its listing.
 */
#include "tests/app/forms/program_fixtures.h"

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::app::test_program {

namespace fs = std::filesystem;

fs::path ClipWithSubtitles(const fs::path& folder, int seconds) {
    const std::string d = std::to_string(seconds);
    // The fixture name carries the length, so each length gets its own file, and -shortest ends
    // the output with the shorter input.
    const fs::path made =
        test::MediaFixture("program-clip-" + d + ".mkv",
                           {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + d, "-f", "lavfi",
                            "-i", "sine=f=440:sample_rate=48000:d=" + d, "-c:v", "libx264",
                            "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
    fs::create_directories(folder);
    const fs::path clip = folder / "Holiday.mkv";
    // Overwriting lets a test call this again on the same folder.
    fs::copy_file(made, clip, fs::copy_options::overwrite_existing);
    // The cues run at 1-3 s and 4-6 s, and the SRT shares the clip's stem, Holiday.
    test::WriteFile(folder / "Holiday.srt",
                    "1\n00:00:01,000 --> 00:00:03,000\nFirst line\n\n"
                    "2\n00:00:04,000 --> 00:00:06,000\nSecond line\n\n");
    return clip;
}

void ExpectOneTitleWithSubtitles(const fs::path& dvd) {
    dvd_reader_t* reader = DVDOpen(dvd.c_str());
    ASSERT_NE(reader, nullptr) << dvd;
    // IFO 0 is the video manager and IFO 1 is the first title set.
    ifo_handle_t* vmg = ifoOpen(reader, 0);
    ifo_handle_t* vts = ifoOpen(reader, 1);
    EXPECT_NE(vmg, nullptr);
    EXPECT_NE(vts, nullptr);
    if (vmg != nullptr) {
        EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, 1);
    }
    if (vts != nullptr) {
        EXPECT_EQ(vts->vtsi_mat->nr_of_vts_subp_streams, 1);
    }
    // The handles are closed in reverse order, before the reader.
    if (vts != nullptr)
        ifoClose(vts);
    if (vmg != nullptr)
        ifoClose(vmg);
    DVDClose(reader);
    if (test::HaveTool("lsdvd")) {
        const auto listing = test::Run({"lsdvd", "-s", dvd.string()});
        EXPECT_NE(listing.output.find("Subpictures: 01"), std::string::npos) << listing.output;
    }
}

// The names in folder that start with a point (a run's work folder, its lock).
std::vector<std::string> HiddenNames(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code, a missing or unreadable folder yields an empty list instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace arv::app::test_program
