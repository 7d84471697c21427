/*
 * Tests font lookup and text rendering. FindFace resolves a family name, weight and slant to a
 * face file, going through substitutes and flagging synthetic bold or italic where needed. Font
 * opens a face for a FontRequest, then measures UTF-8 text or draws it into an 8-bit
 * GrayBitmapView, and FontCache hands out one Font per request. The Canvas helper owns the pixels
 * a view points at and reports bounding boxes and ink counts, so drawing is judged by where and
 * how many pixels get set. The metric expectations depend on the DejaVu and Liberation faces being
 * installed.
 */
#include "platform/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace arv::platform {
namespace {

// An 8-bit picture owning its pixels.
struct Canvas {
    int width;
    int height;
    std::vector<std::uint8_t> pixels;
    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}
    // The view uses the width as its stride, so rows are packed with no padding.
    GrayBitmapView View() { return {pixels.data(), width, height, width}; }
    std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Bounding box of the non-zero pixels: left, top, right, bottom (exclusive); all -1 if empty.
    std::array<int, 4> Box() const {
        // Starts with an inverted box so the first inked pixel sets all four edges. If no pixel is
        // inked, right stays -1 and the all -1 box is returned.
        std::array<int, 4> box{width, height, -1, -1};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (At(x, y)) {
                    box[0] = std::min(box[0], x);
                    box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x + 1);
                    box[3] = std::max(box[3], y + 1);
                }
        if (box[2] < 0)
            return {-1, -1, -1, -1};
        return box;
    }
    int Count() const {
        // Counts inked pixels, meaning any non-zero value.
        return static_cast<int>(
            std::count_if(pixels.begin(), pixels.end(), [](auto p) { return p; }));
    }
};

// Builds a FontRequest from the family, height, weight and slant; every other field keeps its
// default.
FontRequest Request(std::string family, int height, bool bold = false, bool italic = false) {
    FontRequest r;
    r.family = std::move(family);
    r.height = height;
    r.bold = bold;
    r.italic = italic;
    return r;
}

TEST(FindFaceTest, FindsFaceByFamilyWeightAndSlant) {
    struct Case {
        const char* family;
        bool bold;
        bool italic;
        const char* file;
    };
    const Case cases[] = {
        {"DejaVu Sans", false, false, "DejaVuSans.ttf"},
        {"DejaVu Sans", true, false, "DejaVuSans-Bold.ttf"},
        {"Liberation Sans", false, false, "LiberationSans-Regular.ttf"},
        {"Liberation Sans", true, false, "LiberationSans-Bold.ttf"},
        {"Liberation Sans", false, true, "LiberationSans-Italic.ttf"},
        {"Liberation Sans", true, true, "LiberationSans-BoldItalic.ttf"},
        {"liberation serif", true, false, "LiberationSerif-Bold.ttf"},
    };
    for (const auto& c : cases) {
        // Each case must resolve to the face's own file, never to a synthesised style; the
        // lower-case family shows that matching ignores case.
        FaceFile face = FindFace(c.family, c.bold, c.italic);
        EXPECT_EQ(face.path.filename(), c.file) << c.family << c.bold << c.italic;
        EXPECT_FALSE(face.synthetic_bold) << c.family;
        EXPECT_FALSE(face.synthetic_italic) << c.family;
    }
}

TEST(FindFaceTest, WindowsFamiliesResolveThroughSubstitutes) {
    // Arial resolves to Liberation Sans. Tahoma only needs to resolve to some existing face with a
    // non-empty family name.
    EXPECT_EQ(FindFace("Arial", false, false).family, "Liberation Sans");
    EXPECT_EQ(FindFace("Arial", true, false).path.filename(), "LiberationSans-Bold.ttf");
    FaceFile tahoma = FindFace("Tahoma", true, false);
    EXPECT_TRUE(std::filesystem::exists(tahoma.path));
    EXPECT_FALSE(tahoma.family.empty());
}

TEST(FindFaceTest, FamilyIsNeverParsedAsAPattern) {
    // Read as a fontconfig name, these would ask for a bold or light face.
    for (const char* family :
         {"DejaVu Sans:bold", "DejaVu Sans:weight=40", "Liberation Sans-12:italic"}) {
        // Whatever face comes back, its file name must not show a style that the suffix would have
        // asked for.
        FaceFile face = FindFace(family, false, false);
        const std::string file = face.path.filename().string();
        EXPECT_EQ(file.find("Bold"), std::string::npos) << family << " -> " << file;
        EXPECT_EQ(file.find("Light"), std::string::npos) << family << " -> " << file;
        EXPECT_EQ(file.find("Italic"), std::string::npos) << family << " -> " << file;
    }
}

TEST(FindFaceTest, UnknownAndEmptyFamiliesStillGiveAFace) {
    EXPECT_TRUE(std::filesystem::exists(FindFace("No Such Family 123", false, false).path));
    EXPECT_TRUE(std::filesystem::exists(FindFace("", false, false).path));
    // A six-character family with an embedded NUL still yields an existing face.
    EXPECT_TRUE(std::filesystem::exists(FindFace(std::string("Ari\0al", 6), false, false).path));
}

// A face file that became a FIFO or a folder after fontconfig listed it is
// refused at once, not opened (FreeType would wait on the FIFO for ever).
TEST(FontTest, FaceFilesThatAreNoFilesAreRefusedWithoutWaiting) {
    test::TempDir dir;
    const std::filesystem::path fifo = test::MakeFifo(dir / "face.ttf");
    std::filesystem::create_directories(dir / "folder.ttf");
    for (const std::filesystem::path& path : {fifo, dir / "folder.ttf"}) {
        SCOPED_TRACE(path);
        FaceFile face = FindFace("DejaVu Sans", false, false);
        // Only the path is replaced, so every other field is that of a real face.
        face.path = path;
        bool refused = false;
        // EndsBesideFifo must report that the body finished, and the constructor must throw
        // EFontError for both the FIFO and the folder.
        EXPECT_TRUE(test::EndsBesideFifo(fifo, [&] {
            try {
                Font font(face, Request("DejaVu Sans", 20));
            } catch (const EFontError&) {
                refused = true;
            }
        })) << "it waited on the FIFO";
        EXPECT_TRUE(refused);
    }
}

TEST(FontTest, NegativeHeightIsEmHeightAndExtentsAreCellHigh) {
    Font font(Request("DejaVu Sans", -32));
    EXPECT_EQ(font.EmHeight(), 32);
    // DejaVu Sans: Windows ascent 1901 and descent 483 of 2048 units.
    EXPECT_EQ(font.Ascent(), 30);
    EXPECT_EQ(font.Descent(), 8);
    EXPECT_EQ(font.CellHeight(), 38);
    EXPECT_EQ(font.MeasureText("Hello").cy, font.CellHeight());
    EXPECT_EQ(font.MeasureText("").cx, 0);
    EXPECT_EQ(font.MeasureText("").cy, font.CellHeight());
}

TEST(FontTest, PositiveHeightIsCellHeight) {
    for (int h : {10, 24, 40, 77}) {
        Font font(Request("Liberation Sans", h));
        // A positive height is the whole cell, so the em height comes out smaller than it.
        EXPECT_EQ(font.CellHeight(), h);
        EXPECT_EQ(font.MeasureText("x").cy, h);
        EXPECT_LT(font.EmHeight(), h);
    }
}

TEST(FontTest, ExtentsAddUpAndGrowWithSizeAndSpacing) {
    Font font(Request("DejaVu Sans", -24));
    const int ab = font.MeasureText("AB").cx;
    EXPECT_EQ(ab, font.MeasureText("A").cx + font.MeasureText("B").cx);
    // Spacing is added after each character, so two characters with spacing 3 add 6.
    EXPECT_EQ(font.MeasureText("AB", 3).cx, ab + 2 * 3);
    // Spacing counts code points, not bytes: the five bytes of é t é are three characters, adding
    // 3 * 2.
    EXPECT_EQ(font.MeasureText("\xC3\xA9t\xC3\xA9", 2).cx,
              font.MeasureText("\xC3\xA9t\xC3\xA9").cx + 3 * 2);
    Font big(Request("DejaVu Sans", -48));
    // Doubling the size must grow the width by more than half.
    EXPECT_GT(big.MeasureText("AB").cx, ab * 3 / 2);
    // The pen advances by the measured width.
    Canvas canvas(200, 60);
    // DrawText takes the spacing and then the ink value, and returns the pen advance, which equals
    // the measured width ab + 2 * 3.
    EXPECT_EQ(font.DrawText(canvas.View(), 0, 0, "AB", 3, 1), ab + 6);
}

TEST(FontTest, BoldIsWiderThanRegular) {
    for (const char* family : {"DejaVu Sans", "Liberation Sans", "Tahoma", "Arial"}) {
        Font regular(Request(family, -32));
        Font bold(Request(family, -32, true));
        EXPECT_GT(bold.MeasureText("Hello world").cx, regular.MeasureText("Hello world").cx)
            << family;
        Canvas a(400, 60), b(400, 60);
        regular.DrawText(a.View(), 0, 0, "Hello world", 0, 1);
        bold.DrawText(b.View(), 0, 0, "Hello world", 0, 1);
        // Bold must lay down more than 10% more ink than regular, not just advance further.
        EXPECT_GT(b.Count(), a.Count() * 11 / 10) << family;
    }
}

TEST(FontTest, SynthesisedBoldAndItalicWhereTheFaceLacksThem) {
    FaceFile plain = FindFace("DejaVu Sans", false, false);
    ASSERT_FALSE(plain.synthetic_bold);
    FaceFile emboldened = plain;
    // These copies of the plain face have only their synthetic flags set, which forces emboldening
    // and shearing on a face that has real regular glyphs.
    emboldened.synthetic_bold = true;
    FaceFile slanted = plain;
    slanted.synthetic_italic = true;

    Font regular(plain, Request("DejaVu Sans", -32));
    Font bold(emboldened, Request("DejaVu Sans", -32, true));
    Font italic(slanted, Request("DejaVu Sans", -32, false, true));
    EXPECT_GT(bold.MeasureText("IIII").cx, regular.MeasureText("IIII").cx);
    // A shear keeps the advance.
    EXPECT_EQ(italic.MeasureText("IIII").cx, regular.MeasureText("IIII").cx);

    Canvas r(100, 60), b(100, 60), i(100, 60);
    regular.DrawText(r.View(), 10, 5, "I", 0, 1);
    bold.DrawText(b.View(), 10, 5, "I", 0, 1);
    italic.DrawText(i.View(), 10, 5, "I", 0, 1);
    const auto rb = r.Box();
    const auto bb = b.Box();
    EXPECT_GT(bb[2] - bb[0], rb[2] - rb[0]);  // a thicker stem
    EXPECT_EQ(bb[3] - bb[1], rb[3] - rb[1]);  // no taller
    // Slanted: the stem's top row lies right of its bottom row.
    const auto ib = i.Box();
    // Returns the leftmost inked column of row y, or -1 for an empty row.
    auto first_in_row = [&](const Canvas& c, int y) {
        for (int x = 0; x < c.width; ++x)
            if (c.At(x, y))
                return x;
        return -1;
    };
    // The italic stem's top row starts more than 2 columns right of its bottom row, while both
    // rows of the upright stem start at the same column.
    EXPECT_GT(first_in_row(i, ib[1]), first_in_row(i, ib[3] - 1) + 2);
    EXPECT_EQ(first_in_row(r, rb[1]), first_in_row(r, rb[3] - 1));
}

TEST(FontTest, MonochromePixelsAreAllOrNothing) {
    // Without antialiasing, every combination of weight and slant must write only 0 or the ink
    // value 1.
    for (bool bold : {false, true})
        for (bool italic : {false, true}) {
            Font font(Request("DejaVu Sans", -27, bold, italic));
            Canvas canvas(400, 50);
            font.DrawText(canvas.View(), 3, 4, "Quick brown fox, jumps!", 1, 1);
            std::set<int> values(canvas.pixels.begin(), canvas.pixels.end());
            EXPECT_EQ(values, (std::set<int>{0, 1})) << bold << italic;
        }
    Font font(Request("DejaVu Sans", -27));
    Canvas canvas(400, 50);
    // With ink value 3 the only non-zero value is 3, so the value is written exactly as given.
    font.DrawText(canvas.View(), 3, 4, "Quick", 0, 3);
    std::set<int> values(canvas.pixels.begin(), canvas.pixels.end());
    EXPECT_EQ(values, (std::set<int>{0, 3}));
}

TEST(FontTest, AntialiasedGlyphsCarryCoverage) {
    FontRequest r = Request("DejaVu Sans", -27);
    r.antialiased = true;
    Font font(r);
    Canvas canvas(300, 50);
    font.DrawText(canvas.View(), 3, 4, "Quick brown", 0, 255);
    std::set<int> values(canvas.pixels.begin(), canvas.pixels.end());
    // Antialiasing yields many coverage levels, more than 20 distinct values, with full coverage
    // reaching 255.
    EXPECT_GT(values.size(), 20u);
    EXPECT_TRUE(values.count(255));
    // Scaled by the value asked.
    Canvas half(300, 50);
    font.DrawText(half.View(), 3, 4, "Quick brown", 0, 128);
    // Coverage is scaled by the ink value, so drawing with 128 peaks at exactly 128.
    EXPECT_EQ(*std::max_element(half.pixels.begin(), half.pixels.end()), 128);
}

TEST(FontTest, GlyphsStayInsideTheirCell) {
    Font font(Request("Liberation Sans", -40));
    Canvas canvas(300, 100);
    // H, the descender of g, the accented É, j, y and | reach toward the extremes of the cell.
    const std::string text = "Hg\xC3\x89jy|";
    const TextExtent extent = font.MeasureText(text);
    font.DrawText(canvas.View(), 20, 30, text, 0, 1);
    const auto box = canvas.Box();
    // Ink must stay inside the cell that starts at the drawing origin (20, 30), with 2 columns of
    // slack past the advance on the right.
    EXPECT_GE(box[0], 20);
    EXPECT_LE(box[2], 20 + extent.cx + 2);
    EXPECT_GE(box[1], 30);
    EXPECT_LE(box[3], 30 + extent.cy);
}

TEST(FontTest, UnderlineAndStrikeOutFromTheFontTables) {
    FontRequest plain_request = Request("Liberation Sans", -40);
    FontRequest lined_request = plain_request;
    lined_request.underline = true;
    lined_request.strike_out = true;
    Font plain(plain_request);
    Font lined(lined_request);
    auto [ul_top, ul_rows] = lined.UnderlineRows();
    auto [st_top, st_rows] = lined.StrikeOutRows();
    // Liberation Sans, 2048 units: underline 150 thick with its top 67 below the
    // baseline (post), strike-out 102 thick with its top 530 above (OS/2).
    EXPECT_EQ(ul_rows, 3);
    EXPECT_EQ(st_rows, 2);
    EXPECT_EQ(ul_top, lined.Ascent() + 2);
    EXPECT_LE(ul_top + ul_rows, lined.CellHeight());
    EXPECT_EQ(st_top, lined.Ascent() - 10);

    Canvas canvas(300, 60);
    const int width = lined.DrawText(canvas.View(), 5, 5, "a b", 2, 1);
    // Both lines must run unbroken across the whole advance, including the space and the spacing
    // gaps.
    for (int row : {5 + ul_top, 5 + st_top})
        for (int x = 5; x < 5 + width; ++x)
            ASSERT_EQ(canvas.At(x, row), 1) << "row " << row << " x " << x;
    Canvas bare(300, 60);
    plain.DrawText(bare.View(), 5, 5, "a b", 2, 1);
    // In the plain text the same row is blank there, showing that the ink found above came from
    // the line and not from glyphs.
    EXPECT_EQ(bare.At(5 + width / 2, 5 + ul_top), 0);  // the gap of the space
}

TEST(FontTest, ClipsAtEveryEdgeAndSurvivesOddText) {
    Font font(Request("DejaVu Sans", -30, true, true));
    Canvas canvas(40, 20);
    // Positions off every edge and far outside must be clipped, with no writes out of bounds; the
    // 40 x 20 canvas still gets some ink from the partly visible draws.
    for (auto [x, y] : {std::pair{-15, -12}, {30, 10}, {-200, 0}, {0, 100}, {10, -100}})
        font.DrawText(canvas.View(), x, y, "Wide text", 0, 1);
    EXPECT_GT(canvas.Count(), 0);
    // Invalid UTF-8, control characters and glyphs the face lacks draw without harm.
    Canvas other(200, 50);
    // The explicit length keeps the embedded NUL and the bytes after it in the text.
    font.DrawText(other.View(), 0, 0, std::string("\xFF\x01\t\0\xE4\xB8\xAD", 7), 0, 1);
    EXPECT_GE(font.MeasureText(std::string("\xFF\x01\t\0", 4)).cx, 0);
}

TEST(FontTest, CacheKeepsOneFontPerRequest) {
    FontCache cache;
    Font& a = cache.Get(Request("DejaVu Sans", -20));
    Font& b = cache.Get(Request("DejaVu Sans", -20));
    Font& c = cache.Get(Request("DejaVu Sans", -20, true));
    // Equal requests return the same Font object, compared by address; a bold request gets a
    // different one.
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &c);
}

TEST(FontTest, ThreadsDrawAtTheSameTime) {
    // Each thread has its own fonts; faces are found and opened concurrently.
    const std::vector<FontRequest> requests = {
        Request("DejaVu Sans", -24), Request("Liberation Sans", -30, true),
        Request("Tahoma", -18, false, true), Request("Arial", 36, true, true)};
    // Each call renders the four requests over 20 rounds; out is cleared at the start of each
    // round, so only the last round's canvases remain.
    auto render = [&](std::vector<std::vector<std::uint8_t>>& out) {
        for (int round = 0; round < 20; ++round) {
            out.clear();
            for (const auto& r : requests) {
                Font font(r);
                Canvas canvas(320, 48);
                font.DrawText(canvas.View(), 2, 2, "Thread-safe text 0123", 1, 1);
                out.push_back(canvas.pixels);
            }
        }
    };
    std::vector<std::vector<std::uint8_t>> reference;
    // The single-threaded reference is rendered first. Four threads then render at the same time
    // into their own result vectors, and each must match it pixel for pixel.
    render(reference);
    std::vector<std::vector<std::uint8_t>> results[4];
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&render, &r] { render(r); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, reference);
}

}  // namespace
}  // namespace arv::platform
