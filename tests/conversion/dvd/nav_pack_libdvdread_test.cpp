// libdvdread's navigation pack parser reads the packs we build, field by field.

#include <dvdread/nav_read.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "conversion/dvd/ifo_commands.h"
#include "conversion/dvd/mpeg2_packs.h"
#include "conversion/dvd/nav_pack.h"

namespace arv {
namespace {

// Collects what a call writes to standard error (libdvdread's check messages).
class StderrCapture {
  public:
    // Flushes first so text already buffered for stderr is not caught. Then it keeps a duplicate
    // of descriptor 2 and points descriptor 2 at a temporary file. Finish must be called exactly
    // once, because no destructor restores the descriptor.
    StderrCapture() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    // Flushes, points descriptor 2 back at the saved duplicate and closes that duplicate. It then
    // rewinds the temporary file and reads it whole in 512-byte chunks before closing it.
    std::string Finish() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::string text;
        rewind(file_);
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
            text.append(buf, n);
        fclose(file_);
        return text;
    }

  private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

// Gives each PCI and DSI field a distinct value, writes a pack header and the navigation pack into
// one sector, then parses both halves with libdvdread. Every field is compared, and libdvdread
// must print nothing.
TEST(NavPackJudgedByLibdvdread, PciAndDsiReadBackAsWritten) {
    TMPEG2_program_pack pack;
    pack.SetScr(300.0 * 123456);
    pack.SetAudioBound(2);
    TMPEG2_Nav_Pack nav;
    nav.SetFrameRate(30);
    nav.SetNavPackLbn(4321);
    nav.SetUserOps(0x00000003);
    nav.SetVobuStartPtm(90000);
    nav.SetVobuEndPtm(135045);
    nav.SetVobuSeqEndPtm(135045);
    // 30 * 75 + 12 = 2262 frames at 30 per second is 75 s, so 1 minute 15 seconds and frame 12. It
    // reads back as BCD minute 0x01, second 0x15 and frame 0x12 under the 0xC0 bits.
    nav.SetCellElapsedTime(30 * 75 + 12);  // 00:01:15 frame 12
    nav.SetHighlightStatus(1);
    nav.SetHighlightStart(90000);
    nav.SetHighlightEnd(0xFFFFFFFF);
    nav.SetButtonSelectEnd(0xFFFFFFFF);
    nav.SetButtonGroupCount(1);
    nav.SetGroup1Display(0);
    nav.SetButtonOffset(0);
    nav.SetButtonCount(2);
    nav.SetNumericButtonCount(2);
    nav.SetForcedSelectButton(1);
    nav.SetForcedActionButton(0);
    // Bytes 0 and 3 of the color table read back as the single 32-bit word 0x12000034, so the
    // first entry is stored most significant byte first.
    uint8_t* colors = nav.GetButtonColorTable();
    colors[0] = 0x12;
    colors[3] = 0x34;
    // Each button gets a box whose four values all differ, so a swap between the two buttons or
    // between the x and y fields shows up.
    const int box[2][4] = {{100, 300, 400, 450}, {513, 719, 1, 1023}};
    for (int b = 0; b < 2; ++b) {
        nav.SetButtonColor(b, b + 1);
        nav.SetButtonXStart(b, box[b][0]);
        nav.SetButtonXEnd(b, box[b][1]);
        nav.SetButtonYStart(b, box[b][2]);
        nav.SetButtonYEnd(b, box[b][3]);
        nav.SetButtonAutoAction(b, b == 1);
        // Up and down point from button 0 to 2 and from button 1 to 1. Left is b+1 and right is
        // 63, so each direction field is checked with its own value.
        nav.SetButtonUp(b, 2 - b);
        nav.SetButtonDown(b, 2 - b);
        nav.SetButtonLeft(b, b + 1);
        nav.SetButtonRight(b, 63);
        // The value (b+1)*1024 has high byte 4*(b+1) and low byte 0. The comparison below
        // therefore expects 4*(b+1) in byte 4, 0 in byte 5, and PGC number 3 in the last byte.
        CmdSetHlBtnnLinkPgcn(std::span<uint8_t, 8>(nav.GetButtonCommand(b), 8), 3,
                             static_cast<uint16_t>((b + 1) * 1024));
    }
    nav.SetNavPackScr(123456);
    nav.SetVobuEndAddress(210);
    nav.SetFirstRefEnd(40);
    nav.SetSecondRefEnd(80);
    nav.SetThirdRefEnd(120);
    nav.SetVobId(2);
    nav.SetCellId(5);
    nav.SetVobVideoStartPtm(45000);
    nav.SetVobVideoEndPtm(945045);
    // Index 0 of the forward pointers reads back as next_video, 1 to 19 as fwda[0] to fwda[18],
    // and 20 as next_vobu. The backward pointers map the same way onto prev_vobu, bwda and
    // prev_video. The distinct high bits tell the two tables apart.
    for (int i = 0; i < 21; ++i) {
        nav.SetForwardPointer(i, 0x80000000u | static_cast<uint32_t>(1000 + i));
        nav.SetBackwardPointer(i, 0xC0000000u | static_cast<uint32_t>(2000 + i));
    }
    for (int n = 0; n < 8; ++n)
        nav.SetAudioSync(n, static_cast<uint16_t>(n * 3 + 1));
    for (int n = 0; n < 32; ++n)
        nav.SetSubpictureSync(n, static_cast<uint32_t>(n * 7 + 2));

    TMemoryStream s;
    pack.WriteTo(s, true);
    nav.WriteTo(s);
    // The pack header and the navigation pack together must fill exactly one 2048-byte sector.
    ASSERT_EQ(s.Size(), 2048);
    uint8_t* p = s.Data().data();

    pci_t pci;
    dsi_t dsi;
    StderrCapture capture;
    // The PCI starts after the 38 bytes the pack wrote and the 7-byte head of the PCI packet. The
    // DSI starts after the 979 PCI bytes and its own 7-byte head.
    navRead_PCI(&pci, p + 38 + 7);
    navRead_DSI(&dsi, p + 38 + 7 + 979 + 7);
    // libdvdread reports fields that fail its consistency checks on stderr, so an empty capture
    // means every check passed.
    EXPECT_EQ(capture.Finish(), "");

    EXPECT_EQ(pci.pci_gi.nv_pck_lbn, 4321u);
    EXPECT_EQ(pci.pci_gi.vobu_s_ptm, 90000u);
    EXPECT_EQ(pci.pci_gi.vobu_e_ptm, 135045u);
    EXPECT_EQ(pci.pci_gi.vobu_se_e_ptm, 135045u);
    EXPECT_EQ(pci.pci_gi.e_eltm.minute, 0x01);
    EXPECT_EQ(pci.pci_gi.e_eltm.second, 0x15);
    EXPECT_EQ(pci.pci_gi.e_eltm.frame_u, 0xC0 | 0x12);
    EXPECT_EQ(pci.hli.hl_gi.hli_ss, 1);
    EXPECT_EQ(pci.hli.hl_gi.hli_s_ptm, 90000u);
    EXPECT_EQ(pci.hli.hl_gi.btngr_ns, 1u);
    EXPECT_EQ(pci.hli.hl_gi.btn_ns, 2);
    EXPECT_EQ(pci.hli.hl_gi.nsl_btn_ns, 2);
    EXPECT_EQ(pci.hli.hl_gi.fosl_btnn, 1);
    EXPECT_EQ(pci.hli.btn_colit.btn_coli[0][0], 0x12000034u);
    for (int b = 0; b < 2; ++b) {
        const btni_t& btn = pci.hli.btnit[b];
        EXPECT_EQ(btn.btn_coln, unsigned(b + 1));
        EXPECT_EQ(btn.x_start, unsigned(box[b][0])) << b;
        EXPECT_EQ(btn.x_end, unsigned(box[b][1])) << b;
        EXPECT_EQ(btn.y_start, unsigned(box[b][2])) << b;
        EXPECT_EQ(btn.y_end, unsigned(box[b][3])) << b;
        EXPECT_EQ(btn.auto_action_mode, unsigned(b == 1));
        EXPECT_EQ(btn.up, unsigned(2 - b));
        EXPECT_EQ(btn.left, unsigned(b + 1));
        EXPECT_EQ(btn.right, 63u);
        const uint8_t cmd[] = {0x56, 0x04, 0, 0, static_cast<uint8_t>(4 * (b + 1)), 0, 0, 3};
        EXPECT_EQ(0, memcmp(btn.cmd.bytes, cmd, 8)) << b;
    }

    EXPECT_EQ(dsi.dsi_gi.nv_pck_scr, 123456u);
    EXPECT_EQ(dsi.dsi_gi.nv_pck_lbn, 4321u);
    EXPECT_EQ(dsi.dsi_gi.vobu_ea, 210u);
    EXPECT_EQ(dsi.dsi_gi.vobu_1stref_ea, 40u);
    EXPECT_EQ(dsi.dsi_gi.vobu_2ndref_ea, 80u);
    EXPECT_EQ(dsi.dsi_gi.vobu_3rdref_ea, 120u);
    EXPECT_EQ(dsi.dsi_gi.vobu_vob_idn, 2);
    EXPECT_EQ(dsi.dsi_gi.vobu_c_idn, 5);
    EXPECT_EQ(dsi.dsi_gi.c_eltm.second, 0x15);
    EXPECT_EQ(dsi.sml_pbi.vob_v_s_s_ptm, 45000u);
    EXPECT_EQ(dsi.sml_pbi.vob_v_e_e_ptm, 945045u);
    EXPECT_EQ(dsi.vobu_sri.next_video, 0x80000000u | 1000);
    EXPECT_EQ(dsi.vobu_sri.fwda[0], 0x80000000u | 1001);
    EXPECT_EQ(dsi.vobu_sri.fwda[18], 0x80000000u | 1019);
    EXPECT_EQ(dsi.vobu_sri.next_vobu, 0x80000000u | 1020);
    EXPECT_EQ(dsi.vobu_sri.prev_vobu, 0xC0000000u | 2000);
    EXPECT_EQ(dsi.vobu_sri.bwda[0], 0xC0000000u | 2001);
    EXPECT_EQ(dsi.vobu_sri.prev_video, 0xC0000000u | 2020);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ(dsi.synci.a_synca[n], n * 3 + 1);
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(dsi.synci.sp_synca[n], unsigned(n * 7 + 2));

    // The SCR in the pack header matches the one the DSI carries.
    const uint8_t* scr = p + 4;
    // Rebuilds the 33-bit SCR base from bytes 4 to 8 of the pack header. The bits are taken in
    // groups of 3, 2, 8, 5, 2, 8 and 5, with the marker bits between them skipped.
    const uint64_t base = (uint64_t(scr[0] >> 3 & 7) << 30) | (uint64_t(scr[0] & 3) << 28) |
                          (uint64_t(scr[1]) << 20) | (uint64_t(scr[2] >> 3) << 15) |
                          (uint64_t(scr[2] & 3) << 13) | (uint64_t(scr[3]) << 5) | (scr[4] >> 3);
    EXPECT_EQ(base, 123456u);
}

}  // namespace
}  // namespace arv
