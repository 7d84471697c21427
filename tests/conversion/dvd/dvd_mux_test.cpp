// The multiplexer's output judged by independent readers: libdvdread (IFOs and
// navigation packs), libdvdnav (playback as a player does it), lsdvd, ffprobe,
// ffmpeg and mpv.
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/ifo_writer.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/dvd/mux_harness.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

using test::CellSeconds;
using test::Complaints;
using test::NavCheck;
using test::PlayWithDvdnav;
using test::StderrCapture;
using test::Walk;
using test::WalkNavPacks;

// Six seconds of PAL with a chapter every 2 s must come out as three chapters and three cells.
// Every reader below judges the same folder, so a failure names the reader that disagrees.
TEST(DvdMux, PalTitleIsReadByLibdvdreadLsdvdAndFfmpeg) {
    test::TempDir dir;
    test::MuxFolderSpec spec;
    spec.titles[0].seconds = 6;
    spec.titles[0].audio_tracks = 2;
    spec.titles[0].chapter_every = 2;
    spec.parameters.LoopPlayback = false;
    // r.error is empty on success; otherwise its text is printed before anything is opened.
    auto r = test::MakeMuxedFolder(dir.path(), spec);
    ASSERT_TRUE(r.error.empty()) << r.error;

    // What libdvdread prints to stderr is captured here, and Complaints must find nothing at the
    // end, so a warning alone fails the test.
    StderrCapture capture(dir / "dvdread.log");
    dvd_reader_t* dvd = DVDOpen(dir.path().c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ifo_handle_t* vts = ifoOpen(dvd, 1);
    ASSERT_NE(vmg, nullptr);
    ASSERT_NE(vts, nullptr);
    EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, 1);
    EXPECT_EQ(vmg->tt_srpt->title[0].nr_of_ptts, 3);
    EXPECT_EQ(vmg->vmgi_mat->vmg_nr_of_title_sets, 1);
    const vtsi_mat_t& mat = *vts->vtsi_mat;
    EXPECT_EQ(mat.vts_video_attr.video_format, 1);  // PAL
    EXPECT_EQ(mat.vts_video_attr.display_aspect_ratio, 0);
    EXPECT_EQ(mat.vts_video_attr.picture_size, 0);  // 720 wide
    ASSERT_EQ(mat.nr_of_vts_audio_streams, 2);
    EXPECT_EQ(mat.vts_audio_attr[0].lang_code, ('e' << 8) | 'n');
    EXPECT_EQ(mat.vts_audio_attr[1].lang_code, ('d' << 8) | 'e');
    EXPECT_EQ(mat.vts_audio_attr[0].audio_format, 0);  // AC3
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
    ASSERT_EQ(pgc->nr_of_cells, 3);
    double total = 0;
    // Three cells of about 2 s each must add up to the 6 s title within half a second, while the
    // PGC's own time must match within 0.05 s.
    for (int c = 0; c < pgc->nr_of_cells; ++c)
        total += CellSeconds(pgc->cell_playback[c].playback_time);
    EXPECT_NEAR(total, 6.0, 0.5);
    EXPECT_NEAR(CellSeconds(pgc->playback_time), 6.0, 0.05);
    // WalkNavPacks reads the navigation packs of title set 1. Six seconds must yield at least ten
    // VOBUs, and each cell id from 1 to 3 must appear in them.
    NavCheck nav = WalkNavPacks(dvd, vts, 1);
    EXPECT_GE(nav.vobus, 10);
    EXPECT_EQ(nav.cells, (std::set<int>{1, 2, 3}));
    ifoClose(vts);
    ifoClose(vmg);
    DVDClose(dvd);
    EXPECT_EQ(Complaints(capture.Finish()), "");

    ARV_REQUIRE_TOOL("lsdvd");
    auto l = test::Run({"lsdvd", "-x", dir.path().string()});
    EXPECT_NE(l.output.find("Title: 01, Length: 00:00:06"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Chapters: 03"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Format: PAL, Aspect ratio: 4/3"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Language: en - English, Format: ac3"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Language: de - Deutsch, Format: ac3"), std::string::npos) << l.output;

    const std::string vob = (r.video_ts / "VTS_01_1.VOB").string();
    auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name:format=duration", "-of", "compact", vob});
    EXPECT_NE(probe.output.find("codec_name=mpeg2video"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find("codec_name=ac3"), std::string::npos) << probe.output;
    // The container duration is taken from ffprobe's compact output and must be 6 s within 0.1.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.output, m, std::regex("duration=([0-9.]+)")))
        << probe.output;
    EXPECT_NEAR(std::stod(m[1]), 6.0, 0.1);
    // Decoding both video and audio to the null muxer must end with exit code 0 and print nothing
    // at error level.
    auto decode = test::Run(
        {"ffmpeg", "-v", "error", "-i", vob, "-map", "0:v", "-map", "0:a", "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.output, "");

    // Every picture arrives and decode times run on without gaps.
    auto frames = test::Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "packet=dts", "-of", "default=nw=1", vob});
    std::vector<long> pts;
    const std::regex pts_line("dts=([0-9]+)");
    for (auto it = std::sregex_iterator(frames.output.begin(), frames.output.end(), pts_line);
         it != std::sregex_iterator(); ++it)
        pts.push_back(std::stol((*it)[1]));
    // At 25 fps, 6 s is 150 pictures. With PAL's 3600-tick frame duration at 90 kHz, consecutive
    // DTS values must differ by exactly 3600.
    ASSERT_EQ(pts.size(), 150u);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_EQ(pts[i] - pts[i - 1], 3600) << i;
}

// Two NTSC 16:9 titles of 3 s each are cut into VOB parts of at most 300 sectors. This exercises
// the part split, the title set sector addresses in the VMG and playback across titles.
TEST(DvdMux, TwoNtscWideTitleSetsInSmallPartsPlayInSequence) {
    test::TempDir dir;
    test::MuxFolderSpec spec;
    test::MuxTitleSpec title;
    title.ntsc = true;
    title.wide = true;
    title.seconds = 3;
    title.chapter_every = 1.5;
    spec.titles = {title, title};
    spec.titles[1].files = 2;  // a second VOB id: a new clock
    // 300 sectors of 2048 bytes gives 614400 bytes per VOB part.
    spec.part_size = 300 * 2048;
    spec.parameters.LoopPlayback = false;
    auto r = test::MakeMuxedFolder(dir.path(), spec);
    ASSERT_TRUE(r.error.empty()) << r.error;

    // Parts are cut exactly at the part size, on pack boundaries.
    uint64_t vts1_vob_bytes = 0;
    // Parts are counted from VTS_01_1 up to the first missing number. Only a part followed by
    // another must be full; the last one may be shorter.
    for (int part = 1; part <= 9; ++part) {
        fs::path p = r.video_ts / ("VTS_01_" + std::to_string(part) + ".VOB");
        if (!fs::exists(p))
            break;
        uint64_t size = fs::file_size(p);
        EXPECT_EQ(size % 2048, 0u);
        EXPECT_LE(size, 300u * 2048);
        if (fs::exists(r.video_ts / ("VTS_01_" + std::to_string(part + 1) + ".VOB"))) {
            EXPECT_EQ(size, 300u * 2048);
        }
        vts1_vob_bytes += size;
    }
    EXPECT_TRUE(fs::exists(r.video_ts / "VTS_01_2.VOB"));

    StderrCapture capture(dir / "dvdread.log");
    dvd_reader_t* dvd = DVDOpen(dir.path().c_str());
    ASSERT_NE(dvd, nullptr);
    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr);
    EXPECT_EQ(vmg->vmgi_mat->vmg_nr_of_title_sets, 2);
    ASSERT_EQ(vmg->tt_srpt->nr_of_srpts, 2);
    // The second title set starts after the VMG and the whole first title set.
    const uint64_t vmg_sectors = (fs::file_size(r.video_ts / "VIDEO_TS.IFO") * 2) / 2048;
    const uint64_t vts1_sectors =
        (fs::file_size(r.video_ts / "VTS_01_0.IFO") * 2 + vts1_vob_bytes) / 2048;
    EXPECT_EQ(vmg->tt_srpt->title[0].title_set_sector, vmg_sectors);
    EXPECT_EQ(vmg->tt_srpt->title[1].title_set_sector, vmg_sectors + vts1_sectors);
    for (int t = 1; t <= 2; ++t) {
        ifo_handle_t* vts = ifoOpen(dvd, t);
        ASSERT_NE(vts, nullptr) << t;
        EXPECT_EQ(vts->vtsi_mat->vts_video_attr.video_format, 0);  // NTSC
        EXPECT_EQ(vts->vtsi_mat->vts_video_attr.display_aspect_ratio, 3);
        const c_adt_t* cadt = vts->vts_c_adt;
        // last_byte is the offset of the table's last byte, so adding 1 gives its length.
        // Subtracting the header and dividing by the entry size gives the cell count.
        const int entries =
            static_cast<int>((cadt->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t));
        ASSERT_GT(entries, 0);
        // For title set 1, the last cell must end on the last sector of its VOB parts.
        if (t == 1) {
            EXPECT_EQ(cadt->cell_adr_table[entries - 1].last_sector + 1, vts1_vob_bytes / 2048);
        }
        // A cell that opens a new VOB starts a new clock; chapter cells within a VOB are seamless.
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        // Cell 0 always opens a VOB. A later cell opens one only when its vob_id_nr differs from
        // the cell before it.
        for (int c = 0; c < pgc->nr_of_cells; ++c) {
            bool opens_vob =
                c == 0 || pgc->cell_position[c].vob_id_nr != pgc->cell_position[c - 1].vob_id_nr;
            EXPECT_EQ(pgc->cell_playback[c].stc_discontinuity, opens_vob ? 1 : 0)
                << "title " << t << " cell " << c;
        }
        NavCheck nav = WalkNavPacks(dvd, vts, t);
        EXPECT_GT(nav.vobus, 4);
        ifoClose(vts);
    }
    ifoClose(vmg);
    DVDClose(dvd);
    EXPECT_EQ(Complaints(capture.Finish()), "");

    auto l = test::Run({"lsdvd", "-x", dir.path().string()});
    EXPECT_NE(l.output.find("Format: NTSC, Aspect ratio: 16/9"), std::string::npos) << l.output;
    EXPECT_NE(l.output.find("Title: 02, Length: 00:00:06"), std::string::npos) << l.output;

    // Without looping: title 1, then title 2, then the end.
    StderrCapture quiet(dir / "dvdnav.log");
    // PlayWithDvdnav plays the folder as a player does and records each (title, part) pair it
    // enters. With LoopPlayback off, it must start at title 1, pass into title 2 and then stop.
    Walk walk = PlayWithDvdnav(dir.path());
    quiet.Finish();
    ASSERT_FALSE(walk.parts.empty());
    EXPECT_EQ(walk.parts.front(), std::make_pair(1, 1));
    std::set<std::pair<int, int>> seen(walk.parts.begin(), walk.parts.end());
    // Part 2 of title 1 is the chapter that starts at 1.5 s.
    EXPECT_TRUE(seen.count({1, 2}));
    EXPECT_TRUE(seen.count({2, 1}));
    EXPECT_EQ(walk.parts.back().first, 2);
    EXPECT_TRUE(walk.stopped);
}

// With looping on, the two-title folder must play title 1, then title 2, then title 1 again, and
// the walk must not end in a stop.
TEST(DvdMux, LoopPlaybackStartsAgainAfterTheLastTitle) {
    test::TempDir dir;
    test::MuxFolderSpec spec;
    spec.titles[0].seconds = 2;
    spec.titles.push_back(spec.titles[0]);
    spec.parameters.LoopPlayback = true;
    auto r = test::MakeMuxedFolder(dir.path(), spec);
    ASSERT_TRUE(r.error.empty()) << r.error;
    StderrCapture quiet(dir / "dvdnav.log");
    Walk walk = PlayWithDvdnav(dir.path());
    quiet.Finish();
    ASSERT_GE(walk.parts.size(), 3u);
    EXPECT_EQ(walk.parts[0], std::make_pair(1, 1));
    EXPECT_EQ(walk.parts[1], std::make_pair(2, 1));
    EXPECT_EQ(walk.parts[2], std::make_pair(1, 1));
    EXPECT_FALSE(walk.stopped);
}

TEST(DvdMux, MpvPlaysTheFolderToItsEnd) {
    ARV_REQUIRE_TOOL("mpv");
    test::TempDir dir;
    test::MuxFolderSpec spec;
    spec.titles[0].seconds = 3;
    spec.parameters.LoopPlayback = false;
    auto r = test::MakeMuxedFolder(dir.path(), spec);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // timeout limits mpv to 120 s. --untimed, --no-audio and --vo=null let it run without a clock,
    // sound or display, so exit code 0 means it reached the end without an error.
    auto play =
        test::Run({"timeout", "120", "mpv", "--no-config", "--untimed", "--no-audio", "--vo=null",
                   "--msg-level=all=error", "--dvd-device=" + dir.path().string(), "dvd://"});
    EXPECT_EQ(play.exit_code, 0) << play.output;
}

// Frame durations are in 90 kHz ticks: 3003 gives NTSC's 29.97 fps and 3600 gives PAL's 25. A
// standard name other than these two yields 25 fps.
TEST(DvdMux, StandardParameters) {
    TDvdMux mux;
    mux.SetParameters("ntsc", nullptr);
    EXPECT_EQ(mux.FrameDuration(), 3003);
    EXPECT_EQ(mux.GopLength(), 15);
    mux.SetParameters("pal", nullptr);
    EXPECT_EQ(mux.FrameDuration(), 3600);
    EXPECT_EQ(mux.GopLength(), 12);
    mux.SetParameters("anything", nullptr);
    EXPECT_EQ(mux.FrameRate(), 25);
}

TEST(DvdMux, TimeMapEntriesAndWidenedUnit) {
    // with_vobus builds VOBUs of 45000 ticks (0.5 s at 90 kHz) that cover the given seconds, with
    // the last one trimmed to end exactly there.
    auto with_vobus = [](double seconds) {
        TVobuCollection c;
        for (int64_t t = 0; t < seconds * 90000; t += 45000)
            c.vobus.push_back({1, static_cast<uint32_t>(t / 1000), 1, t, t + 45000});
        c.vobus.back().end_pts = static_cast<int64_t>(seconds * 90000);
        return c;
    };
    // With 4-second units, 7.9 s gives two entries, while 1.9 s, shorter than one unit, gives
    // none.
    EXPECT_EQ(with_vobus(7.9).BuildTimeMap(4).entries.size(), 2u);
    EXPECT_TRUE(with_vobus(1.9).BuildTimeMap(4).entries.empty());
    // A title of three hours does not fit 2048 entries of 4 s: the unit widens.
    auto map = with_vobus(3 * 3600).BuildTimeMap(4);
    EXPECT_GT(map.unit, 4);
    EXPECT_LE(map.entries.size(), 2048u);
}

// With an empty list of title sets, WriteIfoFiles returns 0 and creates no file.
TEST(DvdMux, NoTitleSetWritesNothing) {
    test::TempDir dir;
    EXPECT_EQ(WriteIfoFiles(dir.path(), {}), 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace arv
