// A disc with menus (6 titles, 4 per page: two pages), driven through
// libdvdnav as a player would, and judged by libdvdread, mpv and libavcodec's
// DVD subtitle decoder.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <dvdread/nav_read.h>
#include <gtest/gtest.h>

#include <memory>

#include "conversion/dvd/ifo_writer.h"
#include "conversion/menus/dvd_menu.h"
#include "platform/picture_file.h"
#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/dvd/mux_harness.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using Halt = test::DvdnavPlayer::Halt;

// Six titles at four per page make two pages: the first holds titles 1 to 4, the second titles 5
// and 6.
constexpr int kTitles = 6;
constexpr int kPerPage = 4;

class MenuDisc : public ::testing::Test {
  protected:
    // Muxes six 1.2 s titles without IFO files, builds and encodes the menu, then writes the IFO
    // files with the menu in them; tests may call WriteIfo again to rewrite them.
    void SetUp() override {
        test::LoadFFmpegForTest();
        test::MuxFolderSpec spec;
        test::MuxTitleSpec title;
        title.seconds = 1.2;
        title.audio_tracks = 1;
        spec.titles.assign(kTitles, title);
        spec.write_ifo = false;
        auto r = test::MakeMuxedFolder(dir_.path(), spec);
        ASSERT_TRUE(r.error.empty()) << r.error;
        video_ts_ = r.video_ts;
        titles_ = std::move(r.collections);

        // Only errors are collected, so a failed encode can report them; the callback is set
        // before BuildPages and EncodeMenuVob so their messages are caught.
        menus_.SetOnLog([this](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
            if (s == EVT_ERROR)
                errors_ += SafeFormat(fmt, args) + "\n";
        });
        menus_.menu_title = "Holiday films";
        menus_.SetEntriesPerPage(kPerPage);
        menus_.video_bit_rate = 1500000;  // small and quick; the layout is what counts here
        std::vector<std::string> names;
        for (int t = 1; t <= kTitles; ++t)
            names.push_back("Film number " + std::to_string(t));
        ASSERT_EQ(menus_.BuildPages(names), 2);
        // The returned store describes the menu VOB's cells and VOBUs; it is null when encoding
        // fails.
        store_ = menus_.EncodeMenuVob(video_ts_ / "VIDEO_TS.VOB");
        ASSERT_TRUE(store_) << errors_;
        // Even a successful encode must not have logged any error.
        ASSERT_EQ(errors_, "");
        WriteIfo(false, false, false);
    }

    void WriteIfo(bool auto_play, bool sequential, bool loop) {
        TIfoParametersContext params;
        params.AutoPlay = auto_play;
        params.SequentialPlay = sequential;
        params.LoopPlayback = loop;
        params.Menus = &menus_;
        std::vector<const TVobuCollection*> sets;
        for (const auto& c : titles_)
            sets.push_back(&c);
        TMenuSet set{store_.get(), menus_.PageCount(), menus_.EntriesPerPage()};
        // The IFO files are rewritten in place from the same titles, menu and store; only the
        // three playback flags change between calls.
        ASSERT_EQ(WriteIfoFiles(video_ts_, sets, &set, &params), 1);
    }

    // The menu page (0-based) whose cell holds the player's navigation pack, -1 when none.
    int PageOf(const test::DvdnavPlayer& player) const {
        // Cell p of the store belongs to page p, and each cell's sector range is inclusive at both
        // ends.
        const uint32_t sector = player.NavSector();
        for (int p = 0; p < menus_.PageCount(); ++p) {
            const TCell& c = store_->cells[static_cast<size_t>(p)];
            if (c.first_sector <= sector && sector <= c.last_sector)
                return p;
        }
        return -1;
    }

    test::TempDir dir_;
    fs::path video_ts_;
    std::vector<TVobuCollection> titles_;
    TDVD_Menu_collection menus_{true};
    std::unique_ptr<TVobuCollection> store_;
    std::string errors_;
};

TEST_F(MenuDisc, PlayerWalksTheMenus) {
    // libdvdnav's stderr goes to a file, keeping the test output quiet.
    test::StderrCapture quiet(dir_ / "dvdnav.log");
    test::DvdnavPlayer player(dir_.path());
    ASSERT_TRUE(player.Open());

    // First play lands on the first page with the first button highlighted.
    ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
    EXPECT_TRUE(player.InVmgm());
    EXPECT_EQ(PageOf(player), 0);
    // Four title buttons plus two arrow buttons: titles are buttons 1 to 4, the arrows 5 (left)
    // and 6 (right).
    EXPECT_EQ(player.ButtonCount(), kPerPage + 2);
    EXPECT_EQ(player.Highlight(), 1);
    EXPECT_TRUE(player.TakeTitlesPlayed().empty());

    // Moving around: the title buttons wrap, the arrows sit left and right.
    struct Move {
        // Pointer to the player's move method, its name for messages, and the button it must land
        // on.
        bool (test::DvdnavPlayer::*step)();
        const char* name;
        int lands_on;
    };
    // Traced from button 1: up wraps to 4, down wraps back to 1, down goes to 2, left reaches
    // arrow 5, right arrow 6; from an arrow, up goes to 4 and down to 1.
    const Move moves[] = {
        {&test::DvdnavPlayer::Up, "up", 4},       {&test::DvdnavPlayer::Down, "down", 1},
        {&test::DvdnavPlayer::Down, "down", 2},   {&test::DvdnavPlayer::Left, "left", 5},
        {&test::DvdnavPlayer::Right, "right", 6}, {&test::DvdnavPlayer::Left, "left", 5},
        {&test::DvdnavPlayer::Up, "up", 4},       {&test::DvdnavPlayer::Right, "right", 6},
        {&test::DvdnavPlayer::Down, "down", 1},   {&test::DvdnavPlayer::Up, "up", 4},
        {&test::DvdnavPlayer::Down, "down", 1},
    };
    // Keeps the previous highlight for the failure message.
    int from = 1;
    for (const Move& m : moves) {
        EXPECT_TRUE((player.*m.step)());
        EXPECT_EQ(player.Highlight(), m.lands_on) << m.name << " from " << from;
        from = player.Highlight();
    }

    // Next page, then the arrows of the last and first pages wrap around.
    struct PageStep {
        // Button to press, page it must lead to, and that page's button count.
        int button, page, buttons;
    };
    // On the second page, with two titles, the arrows are buttons 3 and 4: 6 on page 0 goes
    // forward, 4 on the last page wraps to page 0, 5 on page 0 wraps back to page 1, and 3 on page
    // 1 goes back to page 0.
    const PageStep steps[] = {{6, 1, 4}, {4, 0, 6}, {5, 1, 4}, {3, 0, 6}};
    for (const PageStep& s : steps) {
        ASSERT_TRUE(player.Select(s.button));
        ASSERT_TRUE(player.Activate());
        ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
        EXPECT_EQ(PageOf(player), s.page) << "after button " << s.button;
        EXPECT_EQ(player.ButtonCount(), s.buttons);
    }

    // A title button plays its title; its end comes back to the next title's button.
    ASSERT_TRUE(player.Select(4));
    ASSERT_TRUE(player.Activate());
    ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
    EXPECT_EQ(player.TakeTitlesPlayed(), std::vector<int>{4});
    EXPECT_EQ(PageOf(player), 1);
    EXPECT_EQ(player.Highlight(), 1);
    // After the last title, the first page with the first button.
    ASSERT_TRUE(player.Select(2));
    ASSERT_TRUE(player.Activate());
    ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
    EXPECT_EQ(player.TakeTitlesPlayed(), std::vector<int>{6});
    EXPECT_EQ(PageOf(player), 0);
    EXPECT_EQ(player.Highlight(), 1);
}

TEST_F(MenuDisc, EndOfTitleFollowsTheParameters) {
    // Auto play and sequential play without looping: every title in turn, then the menu.
    WriteIfo(true, true, false);
    {
        test::StderrCapture quiet(dir_ / "dvdnav.log");
        test::DvdnavPlayer player(dir_.path());
        // With auto play, PlayToMenu runs through every title before reaching the menu still.
        ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
        EXPECT_EQ(player.TakeTitlesPlayed(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(PageOf(player), 0);
        EXPECT_EQ(player.Highlight(), 1);
        // A title chosen in the menu goes on with the next ones.
        ASSERT_TRUE(player.Select(3));
        ASSERT_TRUE(player.Activate());
        ASSERT_EQ(player.PlayToMenu(), Halt::MenuStill);
        EXPECT_EQ(player.TakeTitlesPlayed(), (std::vector<int>{3, 4, 5, 6}));
    }
    // With looping the first title follows the last.
    WriteIfo(true, true, true);
    {
        test::StderrCapture quiet(dir_ / "dvdnav.log");
        test::DvdnavPlayer player(dir_.path());
        // Looping never reaches the menu, so the run stops at the 3000 limit; seven titles are
        // enough to see title 1 follow title 6.
        EXPECT_EQ(player.PlayToMenu(3000), Halt::BlockLimit);
        std::vector<int> played = player.TakeTitlesPlayed();
        ASSERT_GE(played.size(), 7u);
        EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 7),
                  (std::vector<int>{1, 2, 3, 4, 5, 6, 1}));
    }
}

// One cell of a VOB as a file of its own (each menu page has its own clock).
fs::path CellVob(const fs::path& vob, const TCell& cell, const fs::path& out) {
    // The whole VOB is read into memory; sectors are 2048 bytes and the cell's range is inclusive,
    // so first 10, last 12 takes bytes 20480 to 26623.
    const std::string bytes = test::ReadFile(vob);
    test::WriteFile(out, std::string_view(bytes).substr(
                             size_t{cell.first_sector} * 2048,
                             size_t{cell.last_sector - cell.first_sector + 1} * 2048));
    return out;
}

// The first subpicture unit of the menu VOB, decoded by libavcodec.
struct DecodedHighlight {
    // 0 or 1, since decoding stops after the first subtitle.
    int subtitles = 0;
    std::vector<std::pair<int, int>> opaque;  // screen pixels
};

// Returns an empty result if the file cannot be opened or has no DVD subtitle stream; with several
// such streams the last one is used.
DecodedHighlight DecodeFirstSubpicture(const fs::path& vob) {
    DecodedHighlight out;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, vob.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(in, nullptr);
    int index = -1;
    for (unsigned s = 0; s < in->nb_streams; ++s)
        if (in->streams[s]->codecpar->codec_id == AV_CODEC_ID_DVD_SUBTITLE)
            index = static_cast<int>(s);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (index >= 0)
        avcodec_parameters_to_context(ctx, in->streams[index]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    // Stops at the first packet that decodes to a subtitle.
    while (index >= 0 && out.subtitles == 0 && av_read_frame(in, pkt) >= 0) {
        if (pkt->stream_index == index) {
            AVSubtitle sub{};
            int got = 0;
            if (avcodec_decode_subtitle2(ctx, &sub, &got, pkt) >= 0 && got) {
                ++out.subtitles;
                for (unsigned r = 0; r < sub.num_rects; ++r) {
                    const AVSubtitleRect* rect = sub.rects[r];
                    // For bitmap subtitles data[0] holds palette indices and data[1] a palette of
                    // 32-bit ARGB entries; any nonzero alpha byte counts as opaque.
                    const auto* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
                    for (int y = 0; y < rect->h; ++y)
                        for (int x = 0; x < rect->w; ++x) {
                            uint8_t i = rect->data[0][y * rect->linesize[0] + x];
                            if (palette[i] >> 24)
                                out.opaque.emplace_back(rect->x + x, rect->y + y);
                        }
                }
                // Freed only when a subtitle was produced.
                avsubtitle_free(&sub);
            }
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&in);
    return out;
}

TEST_F(MenuDisc, IndependentJudgesAcceptTheMenu) {
    // libdvdread: the menu's program chains, cells and attributes.
    {
        test::StderrCapture capture(dir_ / "dvdread.log");
        dvd_reader_t* dvd = DVDOpen(dir_.path().c_str());
        ASSERT_NE(dvd, nullptr);
        ifo_handle_t* vmg = ifoOpen(dvd, 0);
        ASSERT_NE(vmg, nullptr);
        ASSERT_NE(vmg->pgci_ut, nullptr);
        // The menu must sit in a single language unit.
        ASSERT_EQ(vmg->pgci_ut->nr_of_lus, 1);
        const pgcit_t* pgcit = vmg->pgci_ut->lu[0].pgcit;
        // With six titles this is 11 program chains; the pages are chains 1 and 2, checked next.
        EXPECT_EQ(pgcit->nr_of_pgci_srp, 1 + 2 + kTitles + 2);
        for (int p = 1; p <= 2; ++p) {
            const pgc_t* page = pgcit->pgci_srp[p].pgc;
            ASSERT_EQ(page->nr_of_cells, 1);
            // A still time of 255 holds the page's last frame without end.
            EXPECT_EQ(page->cell_playback[0].still_time, 255);
        }
        EXPECT_EQ(vmg->tt_srpt->nr_of_srpts, kTitles);
        EXPECT_EQ(vmg->vmgi_mat->nr_of_vmgm_subp_streams, 1);
        ASSERT_NE(vmg->menu_c_adt, nullptr);
        // last_byte is the offset of the table's last byte, so adding 1 and removing the header
        // size leaves the entries, each one cell address.
        const int cells =
            static_cast<int>((vmg->menu_c_adt->last_byte + 1 - C_ADT_SIZE) / sizeof(cell_adr_t));
        EXPECT_EQ(cells, 3) << "two pages and the black still";
        ifoClose(vmg);

        // Once a page's buttons appear, every later navigation pack of the page
        // carries them: a player at the page's still frame reads the last one.
        dvd_file_t* vob = DVDOpenFile(dvd, 0, DVD_READ_MENU_VOBS);
        ASSERT_NE(vob, nullptr);
        std::vector<int> with_buttons(2, 0), after_first(2, 0);
        // VOB ids 1 and 2 are the pages (page index is id minus 1).
        for (const TVobuData& v : store_->vobus) {
            if (v.vob_id > 2)
                continue;  // the black still
            unsigned char block[DVD_VIDEO_LB_LEN];
            ASSERT_EQ(DVDReadBlocks(vob, static_cast<int>(v.start_sector), 1, block), 1);
            pci_t pci;
            // The PCI packet data starts at byte 0x2D of the navigation pack's sector.
            navRead_PCI(&pci, block + 0x2D);
            const size_t page = static_cast<size_t>(v.vob_id - 1);
            // A pack with hli_ss 1 counts as carrying buttons: six on the first page, four on the
            // second, the first button in colour set 1.
            if (pci.hli.hl_gi.hli_ss == 1) {
                ++with_buttons[page];
                EXPECT_EQ(pci.hli.hl_gi.btn_ns, page == 0 ? 6 : 4);
                EXPECT_EQ(pci.hli.btnit[0].btn_coln, 1);
            } else {
                // Once a page has shown buttons, any later pack without them fails here.
                EXPECT_EQ(with_buttons[page], 0) << "a VOBU without buttons after the first";
            }
            ++after_first[page];
        }
        for (size_t p = 0; p < 2; ++p) {
            // More than five packs per page must carry buttons, and at most one, the first, may
            // lack them.
            EXPECT_GT(with_buttons[p], 5) << "page " << p + 1;
            EXPECT_GE(with_buttons[p], after_first[p] - 1) << "page " << p + 1;
        }
        DVDCloseFile(vob);
        DVDClose(dvd);
        // The captured libdvdread output must hold no complaint.
        EXPECT_EQ(test::Complaints(capture.Finish()), "");
    }

    // libavcodec: the highlight subpicture covers the buttons' rectangles and nothing else.
    DecodedHighlight hl = DecodeFirstSubpicture(video_ts_ / "VIDEO_TS.VOB");
    ASSERT_EQ(hl.subtitles, 1);
    ASSERT_FALSE(hl.opaque.empty());
    TMenuPage& first = menus_.GetPage(0);
    // Opaque pixels counted per button of page 0; button rectangles are inclusive.
    std::vector<int> hits(static_cast<size_t>(first.ButtonCount()), 0);
    for (auto [x, y] : hl.opaque) {
        bool inside = false;
        for (int b = 0; b < first.ButtonCount(); ++b) {
            TMenuButtonInfo info = first.Button(b);
            if (info.x_start <= x && x <= info.x_end && info.y_start <= y && y <= info.y_end) {
                inside = true;
                ++hits[static_cast<size_t>(b)];
            }
        }
        EXPECT_TRUE(inside) << "pixel " << x << "," << y << " outside every button";
        // One stray pixel is enough; stopping avoids a flood of failures.
        if (!inside)
            break;
    }
    for (int b = 0; b < first.ButtonCount(); ++b)
        EXPECT_GT(hits[static_cast<size_t>(b)], 20) << "button " << b + 1;

    // mpv plays the menu VOB and the disc without a complaint; a screenshot of
    // the first page, with its markers, is kept for a person to look at.
    ARV_REQUIRE_TOOL("mpv");
    const std::string vob = (video_ts_ / "VIDEO_TS.VOB").string();
    // timeout bounds each run to 120 s; with messages limited to errors, any output at all is a
    // complaint.
    auto play = test::Run({"timeout", "120", "mpv", "--no-config", "--untimed", "--no-audio",
                           "--vo=null", "--msg-level=all=error", vob});
    EXPECT_EQ(play.exit_code, 0) << play.output;
    EXPECT_EQ(play.output, "");
    auto disc =
        test::Run({"timeout", "120", "mpv", "--no-config", "--untimed", "--no-audio", "--vo=null",
                   "--msg-level=all=error", "--dvd-device=" + dir_.path().string(), "dvd://"});
    EXPECT_EQ(disc.exit_code, 0) << disc.output;
    // The first page's cell alone, so its clock starts at 0 and its subpicture is seen.
    const fs::path page_vob = CellVob(vob, store_->cells[0], dir_ / "page1.vob");
    const fs::path frame = dir_ / "frame.png";
    // -ss after the input decodes and drops frames up to 9 s of the page's own clock before
    // grabbing one.
    auto grab = test::Run({"ffmpeg", "-v", "error", "-y", "-i", page_vob.string(), "-ss", "9",
                           "-frames:v", "1", frame.string()});
    ASSERT_EQ(grab.exit_code, 0) << grab.output;
    // The decoded markers as a player shows them: the first button selected.
    std::optional<TBitmap32> shot = LoadPicture(frame);
    ASSERT_TRUE(shot);
    const TMenuButtonInfo selected = first.Button(0);
    // Subpicture x coordinates are on a 720-wide frame and are scaled to the screenshot's width; y
    // is used as is.
    const double sx = shot->Width() / 720.0;
    for (auto [x, y] : hl.opaque) {
        const bool in_selected = selected.x_start <= x && x <= selected.x_end &&
                                 selected.y_start <= y && y <= selected.y_end;
        // Pixels of the selected first button take colours[6], the rest colours[4].
        shot->SetPixelS(static_cast<int>(x * sx), y, first.colours[in_selected ? 6 : 4]);
    }
    ASSERT_TRUE(SavePng(test::OutputDir("menus") / "menu_page_1.png", *shot));
}

TEST(MenuVob, NtscPageAndStill) {
    test::LoadFFmpegForTest();
    test::TempDir dir;
    // Constructed with false, the menu is checked below for 480-line frames at 30 fps.
    TDVD_Menu_collection menus(false);
    std::string errors;
    menus.SetOnLog([&](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
        if (s == EVT_ERROR)
            errors += SafeFormat(fmt, args) + "\n";
    });
    menus.video_bit_rate = 1000000;
    ASSERT_EQ(menus.BuildPages({"One", "Two", "Three"}), 1);
    int formats = 0;
    // Must be called exactly once per encode, with height 480 and rate 30.
    menus.on_video_format = [&](int w, int h, int, int, int rate) {
        ++formats;
        EXPECT_EQ(h, 480);
        EXPECT_EQ(rate, 30);
    };
    auto store = menus.EncodeMenuVob(dir / "VIDEO_TS.VOB");
    ASSERT_TRUE(store) << errors;
    EXPECT_EQ(formats, 1);
    EXPECT_EQ(store->frame_rate, 30);
    // The page's cell points at its page; the black still's cell points at none.
    ASSERT_EQ(store->cells.size(), 2u) << "the page and the black still";
    EXPECT_EQ(store->cells[0].menu_page, &menus.GetPage(0));
    EXPECT_EQ(store->cells[1].menu_page, nullptr);
    EXPECT_TRUE(store->subpicture_present[0]);
    const auto frames =
        test::ProbeValues(dir / "VIDEO_TS.VOB", {"-show_frames", "-select_streams", "v"}, "height");
    EXPECT_EQ(frames.size(), 301u);
    EXPECT_EQ(frames.front(), "480");
    // Each cell is decoded as a file of its own, since each has its own clock.
    test::ExpectCleanDecode(CellVob(dir / "VIDEO_TS.VOB", store->cells[0], dir / "page.vob"));
    test::ExpectCleanDecode(CellVob(dir / "VIDEO_TS.VOB", store->cells[1], dir / "still.vob"));

    // The highlight lies inside the 476-line area.
    DecodedHighlight hl = DecodeFirstSubpicture(dir / "VIDEO_TS.VOB");
    ASSERT_EQ(hl.subtitles, 1);
    // Every opaque pixel must lie above row 478.
    for (auto [x, y] : hl.opaque)
        ASSERT_LT(y, 478);
}

}  // namespace
}  // namespace arv
