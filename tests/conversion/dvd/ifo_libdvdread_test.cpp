// libdvdread and lsdvd read the IFO files our builders write.

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "dvd_folder_fixture.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// Collects libdvdread's log lines at levels up to DVD_LOGGER_LEVEL_WARN in the enum's order, one
// per line. priv must point to the DvdReadLog given to DVDOpen2, and vsnprintf cuts each line to
// 1023 characters.
struct DvdReadLog {
    std::string errors;
    static void Log(void* priv, dvd_logger_level_t level, const char* fmt, va_list args) {
        char line[1024];
        vsnprintf(line, sizeof line, fmt, args);
        if (level <= DVD_LOGGER_LEVEL_WARN)
            static_cast<DvdReadLog*>(priv)->errors += std::string(line) + "\n";
    }
};

// Unpacks libdvdread's two-byte language code, high byte first: ('e' << 8) | 'n' gives "en".
std::string Lang(uint16_t code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Reads a two-digit BCD byte: 0x30 gives 30.
int Bcd(uint8_t b) {
    return (b >> 4) * 10 + (b & 15);
}

class IfoJudgedByLibdvdread : public ::testing::Test {
  protected:
    // Four palette entries are set before the folder is written, so the palette checks below have
    // known input.
    void SetUp() override {
        spec_.palette[0] = 0xFFFFFF;
        spec_.palette[1] = 0x0000FF;
        spec_.palette[2] = 0x00FF00;
        spec_.palette[3] = 0x000000;
        folder_ = test::WriteDvdFolder(dir_.path(), spec_);
    }
    test::TempDir dir_{"arv-dvdread"};
    test::DvdFolderSpec spec_;
    std::filesystem::path folder_;
};

// Opens the fixture folder through libdvdread and compares the VMG and title set 1 with the spec
// field by field. Any message logged after opening fails the test at the end.
TEST_F(IfoJudgedByLibdvdread, VideoManagerAndTitleSetReadBackAsWritten) {
    DvdReadLog log;
    dvd_logger_cb cb{&DvdReadLog::Log};
    dvd_reader_t* dvd = DVDOpen2(&log, &cb, dir_.path().c_str());
    ASSERT_NE(dvd, nullptr);
    log.errors.clear();  // opening a folder warns about the missing CSS library and device

    ifo_handle_t* vmg = ifoOpen(dvd, 0);
    ASSERT_NE(vmg, nullptr) << log.errors;
    ASSERT_NE(vmg->tt_srpt, nullptr);
    EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, 1);
    EXPECT_EQ(vmg->tt_srpt->title[0].nr_of_ptts, 3);
    EXPECT_EQ(vmg->tt_srpt->title[0].title_set_nr, 1);
    EXPECT_EQ(vmg->vmgi_mat->vmg_nr_of_title_sets, 1);
    ASSERT_NE(vmg->first_play_pgc, nullptr);
    ASSERT_NE(vmg->first_play_pgc->command_tbl, nullptr);
    EXPECT_EQ(vmg->first_play_pgc->command_tbl->nr_of_pre, 1);
    // The first-play PGC's single pre-command must be exactly these eight bytes, the same as the
    // "jump title 1" case in the command builder test.
    const uint8_t jump[] = {0x30, 0x02, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(vmg->first_play_pgc->command_tbl->pre_cmds[0].bytes, jump, 8));
    ASSERT_NE(vmg->vts_atrt, nullptr);
    EXPECT_EQ(vmg->vts_atrt->nr_of_vtss, 1);
    EXPECT_EQ(vmg->vts_atrt->vts[0].nr_of_vtstt_audio_streams, 2);
    EXPECT_EQ(vmg->vts_atrt->vts[0].vtstt_vobs_video_attr.picture_size, 1);

    ifo_handle_t* vts = ifoOpen(dvd, 1);
    ASSERT_NE(vts, nullptr) << log.errors;
    const vtsi_mat_t* mat = vts->vtsi_mat;
    EXPECT_EQ(mat->vts_video_attr.mpeg_version, 1);
    EXPECT_EQ(mat->vts_video_attr.video_format, 1);
    EXPECT_EQ(mat->vts_video_attr.display_aspect_ratio, 3);
    EXPECT_EQ(mat->vts_video_attr.picture_size, 1);  // 704 wide
    EXPECT_EQ(mat->nr_of_vts_audio_streams, 2);
    EXPECT_EQ(Lang(mat->vts_audio_attr[0].lang_code), "en");
    EXPECT_EQ(Lang(mat->vts_audio_attr[1].lang_code), "de");
    EXPECT_EQ(mat->vts_audio_attr[0].lang_type, 1);
    EXPECT_EQ(mat->vts_audio_attr[1].channels, 5);
    EXPECT_EQ(mat->nr_of_vts_subp_streams, 2);
    EXPECT_EQ(Lang(mat->vts_subp_attr[0].lang_code), "en");
    EXPECT_EQ(Lang(mat->vts_subp_attr[1].lang_code), "fr");

    ASSERT_NE(vts->vts_ptt_srpt, nullptr);
    ASSERT_EQ(vts->vts_ptt_srpt->nr_of_srpts, 1);
    EXPECT_EQ(vts->vts_ptt_srpt->title[0].nr_of_ptts, 3);
    EXPECT_EQ(vts->vts_ptt_srpt->title[0].ptt[2].pgcn, 1);
    EXPECT_EQ(vts->vts_ptt_srpt->title[0].ptt[2].pgn, 3);

    ASSERT_NE(vts->vts_pgcit, nullptr);
    ASSERT_EQ(vts->vts_pgcit->nr_of_pgci_srp, 1);
    const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
    ASSERT_NE(pgc, nullptr);
    EXPECT_EQ(pgc->nr_of_programs, 3);
    EXPECT_EQ(pgc->nr_of_cells, 3);
    // The PGC lasts 30 s and each of its three cells lasts 10 s. The frame_u value 0x40 carries
    // the same top two bits that each cell is checked for.
    EXPECT_EQ(Bcd(pgc->playback_time.second), 30);
    EXPECT_EQ(pgc->playback_time.frame_u, 0x40);
    for (int c = 0; c < 3; ++c) {
        const cell_playback_t& cell = pgc->cell_playback[c];
        EXPECT_EQ(Bcd(cell.playback_time.second), 10) << c;
        EXPECT_EQ(cell.playback_time.frame_u & 0xC0, 0x40) << c;
        // Cells lie back to back, 10 sectors each: cell c covers sectors 10c to 10c+9. This fits
        // VOBU 2 starting at sector 20 below.
        EXPECT_EQ(cell.first_sector, 10u * c);
        EXPECT_EQ(cell.last_sector, 10u * c + 9);
        EXPECT_EQ(pgc->program_map[c], c + 1);
        EXPECT_EQ(pgc->cell_position[c].cell_nr, c + 1);
    }
    // The entries set in SetUp read back in a converted form, not as the RGB values given; lsdvd
    // shows the same values.
    EXPECT_EQ(pgc->palette[0], 0x00EB8080u);
    EXPECT_EQ(pgc->palette[1], 0x0051EF5Au);
    EXPECT_EQ(pgc->audio_control[1], 0x8100);
    ASSERT_NE(vts->vts_c_adt, nullptr);
    EXPECT_EQ(vts->vts_c_adt->nr_of_vobs, 1);
    ASSERT_NE(vts->vts_vobu_admap, nullptr);
    EXPECT_EQ(vts->vts_vobu_admap->vobu_start_sectors[2], 20u);
    ASSERT_NE(vts->vts_tmapt, nullptr);
    EXPECT_EQ(vts->vts_tmapt->tmap[0].tmu, 10);

    ifoClose(vts);
    ifoClose(vmg);
    DVDClose(dvd);
    EXPECT_EQ(log.errors, "");
}

// lsdvd must exit 0 and show the same title: three chapters and three cells, 30 s, a width of 704,
// the converted palette and the de and fr languages, with no CHECK_VALUE text anywhere.
TEST_F(IfoJudgedByLibdvdread, LsdvdListsTheTitle) {
    ARV_REQUIRE_TOOL("lsdvd");
    auto r = test::Run({"lsdvd", "-x", dir_.path().string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("Chapters: 03"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Cells: 03"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Length: 00:00:30"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Width: 704"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Palette: eb8080 51ef5a"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Language: de"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Language: fr"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("CHECK_VALUE"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace arv
