/*
 * Checks the DVD subpicture pieces: millisecond-to-tick dates, run-length coding of one row, the
 * layout of a whole encoded unit with its display and stop sequences, parsing and decoding back,
 * and resizing rows and units between picture heights. Most tests encode a TSubPImage with
 * TSPUH::Encode, then read the bytes at ControlOffset or Parse them into another TSPUH and Decode.
 * Refused and damaged input is checked to give 0 or stay within bounds.
 */
#include <gtest/gtest.h>

#include <random>

#include "subtitles/spu_resize.h"
#include "subtitles/spu_rle.h"
#include "subtitles/spu_unit.h"

namespace arv {
namespace {

// Maps each of the four codes to itself, so encoded values equal pixel values.
TSpuCodeMap IdentityMap() {
    TSpuCodeMap m{};
    for (uint8_t i = 0; i < 4; ++i)
        m[i] = i;
    return m;
}

// A rectangle over a picture that the test keeps alive.
TSubPRect RectOver(const std::vector<uint8_t>& pixels, uint16_t x, uint16_t y, uint16_t w,
                   uint16_t h, uint16_t mode = SPCM_STYLE) {
    TSubPRect r;
    r.X = x;
    r.Y = y;
    r.Width = w;
    r.Height = h;
    r.Stride = w;
    r.ColourMode = mode;
    r.Pixels = pixels;
    // Style mode takes four colours for codes 0 to 3; the top byte is transparency, so 0xFF000000
    // is invisible and 0x00FFFFFF opaque.
    if (mode == SPCM_STYLE)
        r.Colours = {0xFF000000, 0x80000000, 0x00000000, 0x00FFFFFF};
    return r;
}

TEST(SpuTicks, Table) {
    struct Case {
        int64_t ms;
        bool pal;
        uint32_t ticks;
    } cases[] = {
        {60000, true, 5273},  {59999, true, 5269}, {2000, true, 175}, {10, true, 0},
        {999, false, 84},     {0, true, 0},        {-5, true, 0},     {120000, false, 10546},
        {1040, true, 87 + 3}, {10000, true, 878},
    };
    // Short times, zero and negative ones all give 0 ticks.
    for (auto c : cases)
        EXPECT_EQ(SubtitleTicksFromMs(c.ms, c.pal), c.ticks) << c.ms << " " << c.pal;
}

// A row all background codes as one end-of-line code, two zero bytes, whatever its width.
TEST(SpuRle, EmptyLineIsOneEndOfLineCode) {
    std::vector<uint8_t> row(720, 0), out;
    EncodeLine(row, IdentityMap(), out);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x00}));
}

// 300 pixels of 3 then 10 of 0: a run holds at most 255, so the 3s are coded as 255 and 45, and
// the ten background pixels as a run of 10.
TEST(SpuRle, LongRunSplitsInto255AndRest) {
    std::vector<uint8_t> row(310, 0), out;
    std::fill_n(row.begin(), 300, 3);
    EncodeLine(row, IdentityMap(), out);
    // 000000 11111111 11 | 0000 101101 11 | 00 1010 00, padded to a byte
    EXPECT_EQ(out, (std::vector<uint8_t>{0x03, 0xFF, 0x0B, 0x72, 0x80}));
    // Filled with 9, which no code decodes to, so any pixel left unwritten would show.
    std::vector<uint8_t> back(310, 9);
    DecodeField(out, back, 310, 1, 310, 0);
    EXPECT_EQ(back, row);
}

// Alternating 1 and 2 needs a 4-bit code per pixel, 360 bytes for 720; the row is held to 180
// bytes: 356 pixels in 178 bytes plus a 2-byte end-of-line code, the rest read as background.
TEST(SpuRle, LineThatDoesNotFitIsCutToBackground) {
    std::vector<uint8_t> row(720), out;
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = 1 + (i & 1);
    EncodeLine(row, IdentityMap(), out);
    EXPECT_EQ(out.size(), 180u);
    std::vector<uint8_t> back(720, 9);
    DecodeField(out, back, 720, 1, 720, 0);
    for (size_t i = 0; i < 356; ++i)
        ASSERT_EQ(back[i], row[i]) << i;
    for (size_t i = 356; i < 720; ++i)
        ASSERT_EQ(back[i], 0) << i;
}

// The 7s are outside 0..3 and come back as background.
TEST(SpuRle, ValuesAboveThreeCountAsBackground) {
    std::vector<uint8_t> row = {7, 7, 0, 0, 2}, out;
    EncodeLine(row, IdentityMap(), out);
    std::vector<uint8_t> back(5, 9);
    DecodeField(out, back, 5, 1, 5, 0);
    EXPECT_EQ(back, (std::vector<uint8_t>{0, 0, 0, 0, 2}));
}

// An all-background 720×572 picture: each row is one 2-byte end-of-line code, 572 × 2 = 1144 bytes
// after the 4-byte header.
TEST(SpuUnit, FullTextMapLayout) {
    std::vector<uint8_t> map(720 * 572, 0);
    TSubPImage img;
    img.Start = 1000;
    img.End = 3000;
    img.Rects.push_back(RectOver(map, 0, 2, 720, 572));
    TSPUH spu;
    uint32_t size = spu.Encode(img);
    // 1144 bytes of codes, the display sequence with one rectangle, the stop sequence.
    EXPECT_EQ(size, 4u + 1144 + 24 + 6);
    auto d = spu.GetData();
    EXPECT_EQ(spu.UnitSize(), size);
    EXPECT_EQ(spu.ControlOffset(), 4 + 1144);
    // The display sequence starts here: date 0, a pointer to the stop sequence 24 bytes on, then
    // the commands 0x01, 0x03 with a colour word, 0x04 with a contrast word, 0x05 with the area,
    // 0x06 with field offsets, and 0xFF.
    const size_t D = 1148;
    EXPECT_EQ(spu.GetWord(D), 0);
    EXPECT_EQ(spu.GetWord(D + 2), D + 24);
    EXPECT_EQ(d[D + 4], 0x01);
    EXPECT_EQ(d[D + 5], 0x03);
    EXPECT_EQ(d[D + 8], 0x04);
    // Colours: background fully transparent (0), shadow $80 (7), outline and text opaque.
    EXPECT_EQ(spu.GetWord(D + 9), 0xFF70);
    EXPECT_EQ(d[D + 11], 0x05);
    const uint8_t area[] = {0x00, 0x02, 0xCF, 0x00, 0x22, 0x3D};  // 0..719, 2..573
    EXPECT_TRUE(std::equal(area, area + 6, d.begin() + D + 12));
    EXPECT_EQ(d[D + 18], 0x06);
    EXPECT_EQ(spu.GetWord(D + 19), 4);
    // Each field holds 286 rows of 2 bytes, so the second starts 572 bytes after the first.
    EXPECT_EQ(spu.GetWord(D + 21), 4 + 572);
    EXPECT_EQ(d[D + 23], 0xFF);
    EXPECT_EQ(spu.GetWord(D + 24), 175);  // 2000 ms in PAL
    // The stop sequence points to itself, which marks it as the last.
    EXPECT_EQ(spu.GetWord(D + 26), D + 24);
    EXPECT_EQ(d[D + 28], 0x02);
    EXPECT_EQ(d[D + 29], 0xFF);
}

// Contrast has one nibble per code, code 3 highest: transparency 0x10 gives E, 0x00 gives F, 0x80
// gives 7 and 0xFF gives 0, hence 0xEF70.
TEST(SpuUnit, ContrastFromTransparency) {
    std::vector<uint8_t> px(4, 3);
    TSubPImage img;
    img.End = 10;
    img.Rects.push_back(RectOver(px, 0, 0, 2, 2));
    img.Rects[0].Colours = {0xFF112233, 0x80000000, 0x00FFFFFF, 0x10FFFFFF};
    TSPUH spu;
    ASSERT_GT(spu.Encode(img), 0u);
    ASSERT_GT(spu.Parse(spu.GetData()), 0u);
    EXPECT_EQ(spu.GetControl(0).Contrast, 0xEF70);
}

TEST(SpuUnit, ZeroDurationHasNoStopSequence) {
    std::vector<uint8_t> px(16, 1);
    TSubPImage img;
    img.Start = img.End = 500;
    img.Rects.push_back(RectOver(px, 10, 20, 4, 4));
    TSPUH spu;
    uint32_t size = spu.Encode(img);
    ASSERT_GT(size, 0u);
    // With no stop sequence, the display sequence's next pointer points back to itself.
    EXPECT_EQ(spu.GetWord(spu.ControlOffset() + 2), spu.ControlOffset());
    // Size is header, codes and the 24-byte display sequence, rounded up to even.
    EXPECT_EQ(size, ((4u + (spu.ControlOffset() - 4) + 24) + 1) & ~1u);
    ASSERT_EQ(spu.Parse(spu.GetData()), size);
    EXPECT_EQ(spu.ControlCount(), 1);
    EXPECT_EQ(spu.Duration(), 0u);
}

TEST(SpuUnit, StopDatesShortAndLong) {
    std::vector<uint8_t> px(16, 1);
    struct Case {
        int64_t duration;
        bool pal;
        uint16_t ticks;
    } cases[] = {{10, true, 3}, {10, false, 2}, {2000, true, 175}, {20 * 60000, true, 0xFFFF}};
    for (auto c : cases) {
        TSubPImage img;
        img.End = c.duration;
        img.PAL = c.pal;
        img.Rects.push_back(RectOver(px, 0, 0, 4, 4));
        TSPUH spu;
        ASSERT_GT(spu.Encode(img), 0u);
        // Stop date after the 24-byte display sequence; 20 minutes exceeds 16 bits and is held at
        // 0xFFFF.
        EXPECT_EQ(spu.GetWord(spu.ControlOffset() + 24), c.ticks) << c.duration;
    }
}

TEST(SpuUnit, OddSizeIsPaddedWithFF) {
    // One row coded in 1 byte gives an odd total before padding.
    for (uint16_t w = 1; w < 8; ++w) {
        std::vector<uint8_t> px(w, 1);
        TSubPImage img;
        img.End = 100;
        img.Rects.push_back(RectOver(px, 0, 0, w, 1));
        TSPUH spu;
        uint32_t size = spu.Encode(img);
        ASSERT_EQ(size % 2, 0u);
        // Header, codes, display sequence and a 6-byte stop sequence; one padding byte, 0xFF,
        // makes an odd total even.
        size_t unpadded = spu.ControlOffset() + 24 + 6;
        if (unpadded != size) {
            EXPECT_EQ(unpadded + 1, size);
            EXPECT_EQ(spu.GetData()[size - 1], 0xFF);
        }
    }
}

TEST(SpuUnit, ParseStopDate) {
    std::vector<uint8_t> px(16, 1);
    TSubPImage img;
    img.End = 2000;
    img.Rects.push_back(RectOver(px, 0, 0, 4, 4));
    TSPUH spu;
    ASSERT_GT(spu.Encode(img), 0u);
    TSPUH parsed;
    ASSERT_GT(parsed.Parse(spu.GetData()), 0u);
    ASSERT_EQ(parsed.ControlCount(), 2);
    EXPECT_EQ(parsed.GetControl(1).State, SPU_STATE_STOP);
    // 2000 ms was written as 175 ticks, which read back as 1991 ms.
    EXPECT_EQ(parsed.Duration(), 1991u);
    EXPECT_EQ(parsed.DisplayCount(), 1);
}

// Random codes 0..3 survive encode, parse and decode; the decoded rectangle is in palette mode
// with a stride padded to a multiple of 16.
TEST(SpuUnit, RoundTrip) {
    std::mt19937 rng(7);
    std::vector<uint8_t> a(37 * 11);
    for (auto& v : a)
        v = static_cast<uint8_t>(rng() % 4);
    TDVDPalette pal;
    pal.AddColor(0x000000);
    pal.AddColor(0xFFFFFF);
    TSubPImage img;
    img.Start = 4000;
    img.End = 6000;
    img.Forced = true;
    img.Rects.push_back(RectOver(a, 100, 400, 37, 11));
    TSPUH spu;
    spu.SetPalette(&pal);
    ASSERT_GT(spu.Encode(img), 0u);

    TSPUH back;
    back.SetPalette(&pal);
    ASSERT_GT(back.Parse(spu.GetData()), 0u);
    // The start time goes in as 1000 units per millisecond; Start reads back as 4000 ms and End
    // 1991 ms later, from the stop date.
    back.SetStartTime(4000 * 1000);
    TSubPImage out;
    back.Decode(out);
    EXPECT_TRUE(out.Forced);
    EXPECT_EQ(out.Start, 4000);
    EXPECT_EQ(out.End, 4000 + 1991);
    ASSERT_EQ(out.Rects.size(), 1u);
    for (size_t k = 0; k < 1; ++k) {
        const auto& src = img.Rects[k];
        const auto& r = out.Rects[k];
        EXPECT_EQ(r.X, src.X);
        EXPECT_EQ(r.Y, src.Y);
        EXPECT_EQ(r.Width, src.Width);
        EXPECT_EQ(r.Height, src.Height);
        EXPECT_EQ(r.ColourMode, SPCM_PALETTE);
        EXPECT_EQ(r.Stride % 16, 0u);
        for (int y = 0; y < r.Height; ++y)
            for (int x = 0; x < r.Width; ++x)
                ASSERT_EQ(r.Pixels[y * r.Stride + x], src.Pixels[y * src.Stride + x])
                    << k << " " << x << "," << y;
    }
}

// Every rectangle goes into the one display sequence; a sequence shows one
// area, so decoding finds the last one.
TEST(SpuUnit, TwoRectanglesShareOneSequence) {
    std::vector<uint8_t> a(4 * 4, 1), b(8 * 2, 2);
    TSubPImage img;
    img.End = 1000;
    img.Rects.push_back(RectOver(a, 0, 0, 4, 4));
    img.Rects.push_back(RectOver(b, 100, 200, 8, 2));
    TSPUH spu;
    uint32_t size = spu.Encode(img);
    ASSERT_GT(size, 0u);
    // A second rectangle adds an area command and a field-offset command, 7 + 5 bytes, to the
    // 24-byte sequence.
    EXPECT_EQ(spu.GetWord(spu.ControlOffset() + 2), spu.ControlOffset() + 36);
    TSPUH back;
    back.Parse(spu.GetData());
    TSubPImage out;
    back.Decode(out);
    ASSERT_EQ(out.Rects.size(), 1u);
    // The second area overrides the first: X 100, height 2, and pixel 7 of the 8-wide first row is
    // 2.
    EXPECT_EQ(out.Rects[0].X, 100);
    EXPECT_EQ(out.Rects[0].Height, 2);
    EXPECT_EQ(out.Rects[0].Pixels[7], 2);
}

// Each refusal returns 0 and logs one line: a negative start, an end before the start, too few
// pixels for 4×5, and a unit too big.
TEST(SpuUnit, RefusedImagesAreLogged) {
    std::vector<std::string> log;
    auto sink = [&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log.push_back(SafeFormat(fmt, args));
    };
    std::vector<uint8_t> px(16, 1);
    TSPUH spu;
    spu.SetOnLog(sink);

    TSubPImage negative;
    negative.Start = -40;
    negative.End = 100;
    negative.Rects.push_back(RectOver(px, 0, 0, 4, 4));
    EXPECT_EQ(spu.Encode(negative), 0u);
    TSubPImage backwards;
    backwards.Start = 100;
    backwards.End = 50;
    EXPECT_EQ(spu.Encode(backwards), 0u);

    TSubPImage short_pixels;
    // 4×5 needs 20 pixels; the buffer holds 16.
    short_pixels.Rects.push_back(RectOver(px, 0, 0, 4, 5));
    EXPECT_EQ(spu.Encode(short_pixels), 0u);

    // Noise coded at full size needs about 100 KB: more than a DVD unit may hold.
    std::mt19937 rng(1);
    std::vector<uint8_t> noise(720 * 576);
    for (auto& v : noise)
        v = static_cast<uint8_t>(rng() % 4);
    TSubPImage big;
    big.End = 1000;
    big.Rects.push_back(RectOver(noise, 0, 0, 720, 576));
    EXPECT_EQ(spu.Encode(big), 0u);
    // A refused encode leaves no data behind.
    EXPECT_EQ(spu.GetSize(), 0u);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[3].find("more than a DVD allows"), std::string::npos) << log[3];
}

// Three bytes are too short for a header; a size word of 0 is refused too, and no control sequence
// is read.
TEST(SpuUnit, ParseRefusesTooLittle) {
    TSPUH spu;
    const uint8_t three[] = {0, 8, 0};
    EXPECT_EQ(spu.Parse(three), 0u);
    const uint8_t zero[] = {0, 0, 0, 4, 0, 0};
    EXPECT_EQ(spu.Parse(zero), 0u);
    EXPECT_EQ(spu.ControlCount(), 0);
}

// Damaged units: every command and offset is bounded, every loop ends.
TEST(SpuUnit, DamagedUnitsNeverCrash) {
    std::vector<uint8_t> px(20 * 10);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i % 4);
    TSubPImage img;
    img.End = 1500;
    img.Rects.push_back(RectOver(px, 5, 5, 20, 10));
    TSPUH good;
    ASSERT_GT(good.Encode(img), 0u);
    std::vector<uint8_t> unit(good.GetData().begin(), good.GetData().end());

    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bad = unit;
        int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
        // One round in five also truncates the unit at a random length.
        if (round % 5 == 0)
            bad.resize(rng() % bad.size());
        TSPUH spu;
        spu.Parse(bad);
        TSubPImage out;
        spu.Decode(out);
        // Whatever was read, a decoded rectangle stays within 720×576 and has pixels for all its
        // rows.
        for (const auto& r : out.Rects) {
            ASSERT_LE(r.Width, 720);
            ASSERT_LE(r.Height, 576);
            ASSERT_TRUE(r.PixelsCover());
        }
    }
    // A sequence whose next pointer goes backwards, a CHG_COLCON of size 0.
    std::vector<uint8_t> loop = {0, 16, 0, 4, 0, 0, 0, 4, 0x07, 0, 0, 0x07, 0, 0, 0xFF, 0};
    TSPUH spu;
    // The whole 16-byte unit is consumed and at least one sequence is kept despite the looping
    // pointer.
    EXPECT_EQ(spu.Parse(loop), 16u);
    EXPECT_GE(spu.ControlCount(), 1);
}

// Source row y holds the value y, so the first column of the result names the source row each
// output row took.
TEST(SpuResample, EnlargeShrinkAndSteepShrink) {
    auto rows = [](int h) {
        std::vector<uint8_t> px(static_cast<size_t>(h) * 4);
        for (int y = 0; y < h; ++y)
            std::fill_n(px.begin() + y * 4, 4, static_cast<uint8_t>(y));
        return px;
    };
    auto first_column = [](const TSubPRect& r) {
        std::vector<int> v;
        for (int y = 0; y < r.Height; ++y)
            v.push_back(r.Pixels[y * r.Stride]);
        return v;
    };
    struct Case {
        int h, H;
        std::vector<int> expected;
    } cases[] = {
        {5, 6, {0, 0, 1, 2, 3, 4}},  // e = 6: row 0 twice
        {6, 5, {0, 2, 3, 4, 5}},     // e = 5: one row skipped
        {4, 4, {0, 1, 2, 3}},
        {10, 3, {0, 2, 4}},  // less than half: step stays 2, never past the end
        {100, 2, {0, 2}},
        {3, 1, {0}},
    };
    for (const auto& c : cases) {
        auto src_px = rows(c.h);
        TSubPRect src = RectOver(src_px, 0, 0, 4, static_cast<uint16_t>(c.h), SPCM_PARSED);
        TSubPRect dst;
        dst.Width = 4;
        dst.Height = static_cast<uint16_t>(c.H);
        dst.Stride = 4;
        dst.OwnPixels(std::vector<uint8_t>(static_cast<size_t>(c.H) * 4));
        ASSERT_TRUE(ResampleRows(src, dst));
        EXPECT_EQ(first_column(dst), c.expected) << c.h << "->" << c.H;
    }
    auto px = rows(4);
    TSubPRect src = RectOver(px, 0, 0, 4, 4, SPCM_PARSED);
    TSubPRect other;
    other.Width = 3;
    other.Height = 4;
    other.Stride = 3;
    // Widths differ, 4 against 3, so ResampleRows refuses.
    EXPECT_FALSE(ResampleRows(src, other));
}

TEST(SpuResize, NtscUnitToPal) {
    std::vector<uint8_t> px(8 * 10, 3);
    TSubPImage img;
    img.Start = 2000;
    img.End = 4000;
    img.PAL = false;
    img.Rects.push_back(RectOver(px, 16, 400, 8, 10));
    TSPUH spu;
    ASSERT_GT(spu.Encode(img), 0u);
    // Converting to PAL scales rows by 576/480: Y 400 becomes 480 and height 10 becomes 12, while
    // X, colours and contrast stay.
    auto resized = ResizeSpuUnitByStandard(spu.GetData(), 2000 * 90, true);
    ASSERT_FALSE(resized.empty());
    TSPUH back;
    ASSERT_GT(back.Parse(resized), 0u);
    TSubPImage out;
    back.Decode(out);
    ASSERT_EQ(out.Rects.size(), 1u);
    EXPECT_EQ(out.Rects[0].Y, 480);
    EXPECT_EQ(out.Rects[0].Height, 12);
    EXPECT_EQ(out.Rects[0].X, 16);
    TSPUH orig;
    orig.Parse(spu.GetData());
    EXPECT_EQ(back.GetControl(0).Colour, orig.GetControl(0).Colour);
    EXPECT_EQ(back.GetControl(0).Contrast, orig.GetControl(0).Contrast);
    // Same size within 10 %: kept as it was.
    auto same = ResizeSpuUnit(spu.GetData(), 0, 576, 572);
    TSPUH kept;
    kept.Parse(same);
    TSubPImage k;
    kept.Decode(k);
    // The 10 rows come back unscaled.
    EXPECT_EQ(k.Rects[0].Height, 10);
}

}  // namespace
}  // namespace arv
