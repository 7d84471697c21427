/*
 * Checks the MPEG-2 pack writers byte by byte: the program pack header with its system header and
 * SCR split, PES headers under each mix of PTS, DTS, extension and stuffing flags, and the
 * navigation pack written and read back. Time stamps above 33 bits must be cut and reported
 * through a warning hook, and navigation reads with damaged PCI lengths or a missing DSI start
 * code must stay inside the pack.
 */
#include "conversion/dvd/mpeg2_packs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/dvd/nav_pack.h"

namespace arv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Written(TMemoryStream& s) {
    return s.Data();
}

TEST(ProgramPack, HeaderSystemHeaderAndScr) {
    TMPEG2_program_pack pack;
    TMemoryStream s;
    // Without the system header the pack header alone is 14 bytes.
    EXPECT_EQ(pack.WriteTo(s, false), 14);
    EXPECT_EQ(Written(s), (Bytes{0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}));
    pack.SetAudioBound(2);
    TMemoryStream t;
    // The system header adds 24 bytes, 38 in all; the compared bytes start after the 14-byte pack
    // header.
    EXPECT_EQ(pack.WriteTo(t, true), 38);
    EXPECT_EQ(Bytes(t.Data().begin() + 14, t.Data().end()),
              (Bytes{0,    0,    1,    0xBB, 0,    0x12, 0x80, 0xC4, 0xE1, 0x08, 0xE1, 0x7F,
                     0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}));

    struct Case {
        double clock;
        uint64_t base;
        unsigned ext;
    };
    // The clock is in 27 MHz ticks: base is clock / 300 and ext the remainder, so 301 gives 1 and
    // 1, while 299.9 rounds to 300, giving base 1 and ext 0; the last case is the largest 33-bit
    // base.
    for (const Case& c : {Case{27'000'000, 90'000, 0}, Case{299.9, 1, 0}, Case{299.0, 0, 299},
                          Case{301, 1, 1}, Case{8589934591.0 * 300, 8589934591ULL, 0}}) {
        pack.SetScr(c.clock);
        // Skips the four start code bytes.
        const uint8_t* p = pack.Bytes().data() + 4;
        // Gathers the 33-bit base from the bit fields between the marker bits, as the MPEG-2 pack
        // header lays them out.
        const uint64_t base = (uint64_t(p[0] >> 3 & 7) << 30) | (uint64_t(p[0] & 3) << 28) |
                              (uint64_t(p[1]) << 20) | (uint64_t(p[2] >> 3) << 15) |
                              (uint64_t(p[2] & 3) << 13) | (uint64_t(p[3]) << 5) | (p[4] >> 3);
        // The 9-bit extension spans the low two bits of byte 4 and the top seven of byte 5.
        const unsigned ext = ((p[4] & 3u) << 7) | (p[5] >> 1);
        EXPECT_EQ(base, c.base) << c.clock;
        EXPECT_EQ(ext, c.ext) << c.clock;
        EXPECT_EQ(p[0] & 0xC4, 0x44);  // '01' and the markers
        EXPECT_EQ(p[2] & 4, 4);
        EXPECT_EQ(p[4] & 4, 4);
        EXPECT_EQ(p[5] & 1, 1);
    }
}

TEST(PesHeader, LayoutsByFlags) {
    {
        // First video packet: PTS, DTS, extension and P-STD buffer.
        TMPEG2_video_pack v;
        // 2004 is 0x07D4, the length bytes checked below.
        v.SetPacketLength(2028 - 24);
        v.SetMarkerBits(true);
        v.SetPtsDtsFlags(3);
        v.SetPts(0x1'2345'6789);
        v.SetDts(90000);
        v.SetExtension(true);
        v.SetPStdFlag(true);
        v.SetPStdBuffer(0x60E8);
        TMemoryStream s;
        // 9 fixed bytes plus 13 of header data: 5 PTS, 5 DTS, 1 extension flag byte and 2 P-STD
        // bytes.
        EXPECT_EQ(v.WriteTo(s), 22);
        const Bytes& b = s.Data();
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 9),
                  (Bytes{0, 0, 1, 0xE0, 0x07, 0xD4, 0x81, 0xC1, 13}));
        // The first prefix nibble is 3 for a PTS followed by a DTS, and the DTS prefix is 1.
        EXPECT_EQ(b[9] >> 4, 3);
        EXPECT_EQ(b[14] >> 4, 1);
        EXPECT_EQ(Bytes(b.begin() + 14, b.begin() + 19), (Bytes{0x11, 0x00, 0x05, 0xBF, 0x21}));
        // The extension flag byte, then the two P-STD buffer bytes.
        EXPECT_EQ(Bytes(b.begin() + 19, b.end()), (Bytes{0x1E, 0x60, 0xE8}));
    }
    {
        // DTS audio packet with a PTS and three stuffing bytes.
        TMPEG2_video_pack a(0x000001BD);
        a.SetPtsDtsFlags(2);
        a.SetPts(3600);
        a.SetThreeStuffingBytes(true);
        TMemoryStream s;
        // 9 fixed bytes, 5 of PTS and 3 of stuffing make 17, with a header length of 8.
        EXPECT_EQ(a.WriteTo(s), 17);
        const Bytes& b = s.Data();
        EXPECT_EQ(b[3], 0xBD);
        EXPECT_EQ(b[8], 8);
        EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 14), (Bytes{0x21, 0x00, 0x01, 0x1C, 0x21}));
        EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{0xFF, 0xFF, 0xFF}));
    }
    {
        // PTS alone with the extension: the extension follows the PTS directly.
        TMPEG2_video_pack v;
        v.SetPtsDtsFlags(2);
        v.SetPts(1);
        v.SetExtension(true);
        v.SetOneStuffingByte(true);
        TMemoryStream s;
        // 9 + 5 PTS + 1 extension + 1 stuffing = 16.
        EXPECT_EQ(v.WriteTo(s), 16);
        EXPECT_EQ(s.Data()[14], 0x0E);
        EXPECT_EQ(s.Data()[15], 0xFF);
        // Flags 1 is not a valid combination: nothing written.
        v.SetPtsDtsFlags(1);
        TMemoryStream none;
        // An invalid flag mix writes nothing and returns 0.
        EXPECT_EQ(v.WriteTo(none), 0);
        EXPECT_EQ(none.Size(), 0);
        // After Reset only the 9-byte header with no flags remains.
        v.Reset();
        TMemoryStream plain;
        EXPECT_EQ(v.WriteTo(plain), 9);
        EXPECT_EQ(plain.Data()[6], 0x80);
    }
}

TEST(PesHeader, TimeStampsAbove33BitsAreCutAndReported) {
    std::vector<std::string> warnings;
    SetTimeStampWarningHook([&](std::string_view text) { warnings.emplace_back(text); });
    uint8_t ts[5];
    // 2^33 + 5 is cut to 5, giving the same bytes as encoding 5.
    EncodeTimeStamp(ts, (uint64_t{1} << 33) + 5, 2);
    uint8_t expected[5];
    EncodeTimeStamp(expected, 5, 2);
    EXPECT_EQ(Bytes(ts, ts + 5), Bytes(expected, expected + 5));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("33 bits"), std::string::npos);
    // The hook is global, so it is cleared for later tests.
    SetTimeStampWarningHook(nullptr);
}

TEST(NavPack, WritesAndReadsBack) {
    TMPEG2_Nav_Pack nav;
    nav.SetFrameRate(25);
    nav.SetNavPackLbn(1234);
    // 25 x 61 + 3 frames at 25 fps is one minute, one second and three frames.
    nav.SetCellElapsedTime(25 * 61 + 3);
    nav.SetAudioSync(7, 0x1234);
    TMemoryStream s;
    nav.WriteTo(s);
    ASSERT_EQ(s.Size(), TMPEG2_Nav_Pack::kPacketsSize);
    // The PCI packet: start code, length 0x03D4 = 980 and substream byte 0; the DSI packet follows
    // at 6 + 980 = 986.
    EXPECT_EQ(Bytes(s.Data().begin(), s.Data().begin() + 7), (Bytes{0, 0, 1, 0xBF, 3, 0xD4, 0}));
    // DSI length 0x03FA with substream byte 1.
    EXPECT_EQ(Bytes(s.Data().begin() + 986, s.Data().begin() + 993),
              (Bytes{0, 0, 1, 0xBF, 3, 0xFA, 1}));
    // ReadFrom starts after the PCI start code, at its length field.
    s.SetPosition(4);
    TMPEG2_Nav_Pack back;
    EXPECT_EQ(back.ReadFrom(s), TMPEG2_Nav_Pack::kPacketsSize - 4);
    EXPECT_EQ(back.Pci(), nav.Pci());
    EXPECT_EQ(back.Dsi(), nav.Dsi());
    EXPECT_EQ(back.GetAudioSync(7), 0x1234);
    // The elapsed time is stored in BCD from DSI byte 28; byte 29 holds the one minute and byte 31
    // the three frames in its low digit.
    EXPECT_EQ(back.Dsi()[28 + 1], 0x01);  // one minute, BCD
    EXPECT_EQ(back.Dsi()[28 + 3], 0x43);
}

TEST(NavPack, DamagedLengthsStayInsideThePack) {
    // PCI length 0: nothing read.
    TMemoryStream zero(Bytes{0, 0, 0xAA});
    TMPEG2_Nav_Pack nav;
    // Only the two length bytes are consumed.
    EXPECT_EQ(nav.ReadFrom(zero), 2);
    EXPECT_EQ(zero.Position(), 2);

    // A PCI length past the pack stops at the pack's end, not in the next pack.
    Bytes pack(2048 - 42, 0x55);
    pack[0] = 0xFF;
    pack[1] = 0xFF;
    Bytes next(2048, 0x77);
    pack.insert(pack.end(), next.begin(), next.end());
    TMemoryStream s(pack);
    // The 0xFFFF length is capped at the pack's end, so the next pack's 0x77 bytes stay unread.
    EXPECT_EQ(nav.ReadFrom(s), 2048 - 42);
    EXPECT_EQ(s.Position(), 2048 - 42);

    // A truncated pack reads what is there.
    TMemoryStream cut(Bytes{0x03, 0xD4, 0x00, 1, 2, 3});
    EXPECT_EQ(nav.ReadFrom(cut), 6);
    EXPECT_EQ(nav.Pci()[2], 3);
    EXPECT_EQ(nav.Pci()[3], 0);

    // No DSI start code after the PCI: the four bytes are given back.
    TMPEG2_Nav_Pack good;
    TMemoryStream w;
    good.WriteTo(w);
    Bytes bytes = w.Data();
    // Changes the DSI start code's last byte so no DSI follows.
    bytes[986 + 3] = 0xBE;
    TMemoryStream r(bytes);
    r.SetPosition(4);
    // 2 length bytes plus 980 PCI bytes; the stream is left at 986, before the bad start code.
    EXPECT_EQ(nav.ReadFrom(r), 982);
    EXPECT_EQ(r.Position(), 986);
}

}  // namespace
}  // namespace arv
