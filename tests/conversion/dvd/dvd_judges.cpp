/*
 * Judges a written DVD folder through independent readers. StderrCapture redirects descriptor 2
 * into a file, so that whatever libdvdread prints can be filtered by Complaints and turned into a
 * test failure, as ReadTitleChain does. PlayWithDvdnav and DvdnavPlayer drive libdvdnav block by
 * block, skipping stills and waits, and record titles or (title, part) pairs at cell changes.
 * WalkNavPacks reads each VOBU's navigation pack and checks it against the title set's maps.
 * SubtitlePicture runs ffmpeg to draw a subtitle, and PixelsNear counts pixels of a colour in the
 * result.
 */
#include "tests/conversion/dvd/dvd_judges.h"

#include <dvdread/nav_read.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

// Flushing first keeps text already buffered in stderr out of the file. The old descriptor is kept
// in saved_ so Finish can put it back, and the file's own descriptor is closed once descriptor 2
// refers to it.
StderrCapture::StderrCapture(const fs::path& file) : file_(file) {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

// Flushes so that everything written during the capture is in the file before it is read. It then
// restores the saved descriptor and marks saved_ with −1, so the destructor does not restore it a
// second time.
std::string StderrCapture::Finish() {
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    return ReadFile(file_);
}

// Restores standard error when Finish was not called, as on an early return.
StderrCapture::~StderrCapture() {
    if (saved_ >= 0)
        Finish();
}

// Keeps each line that is not empty and holds none of the notice texts, adding a newline after
// each; an empty result means the readers printed nothing else.
std::string Complaints(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.find("**") != std::string::npos ||
            line.find("css") != std::string::npos ||
            line.find("Encrypted DVD support") != std::string::npos ||
            line.find("Region mask") != std::string::npos ||
            line.find("Couldn't find device name") != std::string::npos)
            continue;
        out += line + "\n";
    }
    return out;
}

Walk PlayWithDvdnav(const fs::path& root, int max_blocks) {
    Walk walk;
    dvdnav_t* nav = nullptr;
    // A folder that cannot be opened gives an empty walk with stopped false.
    if (dvdnav_open(&nav, root.c_str()) != DVDNAV_STATUS_OK)
        return walk;
    std::vector<uint8_t> buf(DVD_VIDEO_LB_LEN);
    int visits_of_first = 0;
    for (int i = 0; i < max_blocks; ++i) {
        int event = 0, len = 0;
        uint8_t* b = buf.data();
        if (dvdnav_get_next_block(nav, b, &event, &len) != DVDNAV_STATUS_OK)
            break;
        if (event == DVDNAV_STOP) {
            walk.stopped = true;
            break;
        }
        // Stills and waits are skipped so that playback goes on by itself as far as the disc lets
        // it.
        if (event == DVDNAV_STILL_FRAME)
            dvdnav_still_skip(nav);
        if (event == DVDNAV_WAIT)
            dvdnav_wait_skip(nav);
        if (event == DVDNAV_CELL_CHANGE) {
            int32_t title = 0, part = 0;
            // Title 0 is left out. Consecutive cells with the same (title, part) are recorded
            // once, so three cells of one chapter give a single pair.
            if (dvdnav_current_title_info(nav, &title, &part) == DVDNAV_STATUS_OK && title > 0) {
                if (walk.parts.empty() ||
                    walk.parts.back() != std::make_pair(int{title}, int{part})) {
                    walk.parts.emplace_back(title, part);
                    // Reaching title 1, part 1 a second time means playback came back to the
                    // start; the walk ends with stopped still false.
                    if (title == 1 && part == 1 && ++visits_of_first > 1)
                        break;  // looped
                }
            }
        }
    }
    dvdnav_close(nav);
    return walk;
}

DvdnavPlayer::DvdnavPlayer(const fs::path& root) {
    // nav_ is set to null on failure, so Open and the destructor see no session.
    if (dvdnav_open(&nav_, root.c_str()) != DVDNAV_STATUS_OK)
        nav_ = nullptr;
}

DvdnavPlayer::~DvdnavPlayer() {
    if (nav_)
        dvdnav_close(nav_);
}

DvdnavPlayer::Halt DvdnavPlayer::PlayToMenu(int max_blocks) {
    if (!nav_)
        return Halt::Error;
    std::vector<uint8_t> buf(DVD_VIDEO_LB_LEN);
    for (int i = 0; i < max_blocks; ++i) {
        int event = 0, len = 0;
        uint8_t* b = buf.data();
        if (dvdnav_get_next_block(nav_, b, &event, &len) != DVDNAV_STATUS_OK)
            return Halt::Error;
        switch (event) {
            case DVDNAV_STOP:
                return Halt::Stopped;
            case DVDNAV_WAIT:
                dvdnav_wait_skip(nav_);
                break;
            case DVDNAV_STILL_FRAME:
                // In a menu domain the still is left unskipped and control returns, so the caller
                // can move between and press buttons on it; stills elsewhere are skipped.
                if (dvdnav_is_domain_vmgm(nav_) || dvdnav_is_domain_vtsm(nav_))
                    return Halt::MenuStill;
                dvdnav_still_skip(nav_);
                break;
            case DVDNAV_CELL_CHANGE: {
                int32_t title = 0, part = 0;
                if (dvdnav_is_domain_vts(nav_) &&
                    dvdnav_current_title_info(nav_, &title, &part) == DVDNAV_STATUS_OK) {
                    // Only the first cell of a title in the title domain records that title. A
                    // cell change outside the domain resets last_title_ to 0, so the same title
                    // played again after a menu is recorded again.
                    if (title != last_title_)
                        titles_.push_back(title);
                    last_title_ = title;
                } else {
                    last_title_ = 0;
                }
                break;
            }
            default:
                break;
        }
    }
    return Halt::BlockLimit;
}

bool DvdnavPlayer::InVmgm() const {
    return nav_ && dvdnav_is_domain_vmgm(nav_);
}

int DvdnavPlayer::Highlight() const {
    int32_t button = 0;
    if (!nav_ || dvdnav_get_current_highlight(nav_, &button) != DVDNAV_STATUS_OK)
        return 0;
    return button;
}

pci_t* DvdnavPlayer::Pci() const {
    return nav_ ? dvdnav_get_current_nav_pci(nav_) : nullptr;
}

int DvdnavPlayer::ButtonCount() const {
    pci_t* pci = Pci();
    // No PCI, or a highlight status of zero, counts as no buttons.
    return pci && pci->hli.hl_gi.hli_ss ? pci->hli.hl_gi.btn_ns : 0;
}

uint32_t DvdnavPlayer::NavSector() const {
    pci_t* pci = Pci();
    // Also 0 when there is no PCI.
    return pci ? pci->pci_gi.nv_pck_lbn : 0;
}

// Each of these passes the current nav pack's PCI to libdvdnav and reports whether it accepted the
// move, selection or activation.
bool DvdnavPlayer::Up() {
    return dvdnav_upper_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Down() {
    return dvdnav_lower_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Left() {
    return dvdnav_left_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Right() {
    return dvdnav_right_button_select(nav_, Pci()) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Select(int button) {
    return dvdnav_button_select(nav_, Pci(), button) == DVDNAV_STATUS_OK;
}
bool DvdnavPlayer::Activate() {
    return dvdnav_button_activate(nav_, Pci()) == DVDNAV_STATUS_OK;
}

std::vector<int> DvdnavPlayer::TakeTitlesPlayed() {
    // Returns the titles recorded so far and leaves the list empty.
    return std::exchange(titles_, {});
}

NavCheck WalkNavPacks(dvd_reader_t* dvd, ifo_handle_t* vts, int title_set) {
    NavCheck check;
    dvd_file_t* vob = DVDOpenFile(dvd, title_set, DVD_READ_TITLE_VOBS);
    EXPECT_NE(vob, nullptr);
    if (!vob)
        return check;
    const vobu_admap_t* map = vts->vts_vobu_admap;
    // Each VOBU start sector takes 4 bytes after a header of VOBU_ADMAP_SIZE bytes, so a last byte
    // of VOBU_ADMAP_SIZE + 11 gives 3 entries.
    const int count = static_cast<int>((map->last_byte + 1 - VOBU_ADMAP_SIZE) / 4);
    const c_adt_t* cadt = vts->vts_c_adt;
    for (int i = 0; i < count; ++i) {
        const uint32_t sector = map->vobu_start_sectors[i];
        unsigned char block[DVD_VIDEO_LB_LEN];
        // Sectors are relative to the title VOBs opened above.
        if (DVDReadBlocks(vob, static_cast<int>(sector), 1, block) != 1) {
            ADD_FAILURE() << "cannot read VOBU " << i;
            break;
        }
        EXPECT_EQ(block[38 + 3], 0xBF);  // PCI packet after pack and system headers
        pci_t pci;
        dsi_t dsi;
        navRead_PCI(&pci, block + 0x2D);
        navRead_DSI(&dsi, block + 0x407);
        // Both the PCI and the DSI must name the sector they were read from.
        EXPECT_EQ(pci.pci_gi.nv_pck_lbn, sector);
        EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, sector);
        EXPECT_LT(pci.pci_gi.vobu_s_ptm, pci.pci_gi.vobu_e_ptm);
        if (i + 1 < count) {
            const uint32_t next = map->vobu_start_sectors[i + 1];
            // vobu_ea is the VOBU's last sector relative to its start, so sector + vobu_ea + 1
            // must be the next map entry. next_vobu is compared only when it is not 0x3FFFFFFF,
            // using its low 30 bits as the distance. The last VOBU has no next entry and skips
            // both checks.
            EXPECT_EQ(sector + dsi.dsi_gi.vobu_ea + 1, next) << "VOBU " << i;
            if (dsi.vobu_sri.next_vobu != 0x3FFFFFFF) {
                EXPECT_EQ(dsi.vobu_sri.next_vobu & 0x3FFFFFFF, next - sector);
            }
        }
        // The cell the pack names holds its sector.
        bool inside = false;
        const int entries =
            static_cast<int>((cadt->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t));
        for (int c = 0; c < entries; ++c) {
            const cell_adr_t& a = cadt->cell_adr_table[c];
            // The last table entry with the pack's VOB and cell ids decides; if no entry matches,
            // inside stays false and the check fails.
            if (a.vob_id == dsi.dsi_gi.vobu_vob_idn && a.cell_id == dsi.dsi_gi.vobu_c_idn)
                inside = a.start_sector <= sector && sector <= a.last_sector;
        }
        EXPECT_TRUE(inside) << "VOBU " << i << " outside its cell";
        check.cells.insert(dsi.dsi_gi.vobu_c_idn);
        ++check.vobus;
    }
    DVDCloseFile(vob);
    return check;
}

double CellSeconds(const dvd_time_t& t) {
    // Fields are BCD, so 0x59 reads as 59. The top two bits of frame_u select 25 fps when they are
    // 01 and 29.97 otherwise, and the low six bits hold the frame count. For example, 01:02:03
    // with frame_u 0x52 gives 3600 + 120 + 3 + 12/25 = 3723.48 seconds.
    auto bcd = [](uint8_t v) { return (v >> 4) * 10 + (v & 15); };
    double fps = (t.frame_u & 0xC0) == 0x40 ? 25.0 : 29.97;
    return bcd(t.hour) * 3600 + bcd(t.minute) * 60 + bcd(t.second) + bcd(t.frame_u & 0x3F) / fps;
}

TitleChain ReadTitleChain(const fs::path& root, int title_set) {
    TitleChain chain;
    // The log is kept in root. The capture spans opening and reading, and on the early return its
    // destructor restores stderr.
    StderrCapture capture(root / "dvdread.log");
    dvd_reader_t* dvd = DVDOpen(root.c_str());
    EXPECT_NE(dvd, nullptr) << root;
    if (dvd == nullptr)
        return chain;
    if (ifo_handle_t* vts = ifoOpen(dvd, title_set)) {
        // Only the set's first program chain and the first title's chapters are read.
        const pgc_t* pgc = vts->vts_pgcit->pgci_srp[0].pgc;
        chain.programs = pgc->nr_of_programs;
        chain.cells = pgc->nr_of_cells;
        chain.chapters = vts->vts_ptt_srpt->title[0].nr_of_ptts;
        for (int c = 0; c < pgc->nr_of_cells; ++c)
            chain.cell_seconds.push_back(CellSeconds(pgc->cell_playback[c].playback_time));
        chain.seconds = CellSeconds(pgc->playback_time);
        ifoClose(vts);
    } else {
        ADD_FAILURE() << "no title set " << title_set << " in " << root;
    }
    DVDClose(dvd);
    // Anything libdvdread printed beyond its notices fails the test.
    EXPECT_EQ(Complaints(capture.Finish()), "");
    return chain;
}

std::string SubtitlePicture(const fs::path& folder, double seconds, int n, const fs::path& raw) {
    const fs::path video_ts = folder / "VIDEO_TS";
    // Overlays subpicture stream n on the video. -ifo_palette takes the subtitle colours from the
    // title set's IFO, and -ss placed after the input makes ffmpeg decode up to that time and
    // write one rgb24 frame to raw.
    const std::string graph = "[0:v][0:s:" + std::to_string(n) + "]overlay[o]";
    auto r = test::Run({"ffmpeg",
                        "-v",
                        "error",
                        "-y",
                        "-ifo_palette",
                        (video_ts / "VTS_01_0.IFO").string(),
                        "-i",
                        (video_ts / "VTS_01_1.VOB").string(),
                        "-filter_complex",
                        graph,
                        "-map",
                        "[o]",
                        "-ss",
                        std::to_string(seconds),
                        "-frames:v",
                        "1",
                        "-f",
                        "rawvideo",
                        "-pix_fmt",
                        "rgb24",
                        raw.string()});
    // A failed run reports ffmpeg's output; the returned bytes are then whatever raw holds.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return test::ReadFile(raw);
}

// Covers rows from y0 up to but not including y1. A pixel counts when each channel differs from
// the target by less than 60; for example, (200, 30, 30) counts for (255, 0, 0). Bytes are cast to
// uint8_t because char may be signed.
int PixelsNear(const std::string& rgb, int y0, int y1, int r, int g, int b) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < 720; ++x) {
            const size_t p = (static_cast<size_t>(y) * 720 + x) * 3;
            if (std::abs(static_cast<uint8_t>(rgb[p]) - r) < 60 &&
                std::abs(static_cast<uint8_t>(rgb[p + 1]) - g) < 60 &&
                std::abs(static_cast<uint8_t>(rgb[p + 2]) - b) < 60)
                ++n;
        }
    return n;
}

}  // namespace arv::test
