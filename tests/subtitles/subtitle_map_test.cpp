/*
 * Checks TSubtitleMap8 and TSubtitleMap32 by reading back their code surface, whose pixels hold 0
 * for background, 1 for shadow, 2 for outline and 3 for text, in the order the rectangle's colours
 * list them. Helpers turn a surface into masks, counts and bounds. OutlineMismatches and
 * ShadowMismatches rebuild the expected outline and shadow from the text pixels alone, so each
 * geometry test comes down to a count of wrong pixels that must be zero. Every rendering follows
 * SetLines, then Render, then Codes, and SetStyle may replace the style between renderings of one
 * map. SavePicture also leaves PNG files for a person to inspect.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "platform/picture_file.h"
#include "subtitles/srt_tag_parser.h"
#include "subtitles/subtitle_map32.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// The default style with a face every machine here has.
TTypeSettingEntry FixedStyle() {
    TTypeSettingEntry style;
    style.Font().SetName("DejaVu Sans");
    return style;
}

// A row-major yes/no image. At answers false outside the rectangle, so neighbourhood scans may
// step past the edges without checks of their own.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> on;
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height &&
               on[static_cast<size_t>(y) * width + x];
    }
};

// One mask byte per surface pixel, taken in Pixels order, which At reads back as rows of Width
// entries.
Mask CodesWhere(const TCodeSurface& codes, std::function<bool(uint8_t)> test) {
    Mask m{codes.Width(), codes.Height(), std::vector<uint8_t>(codes.Pixels().size())};
    for (size_t i = 0; i < m.on.size(); ++i)
        m.on[i] = test(codes.Pixels()[i]);
    return m;
}

int Count(const TCodeSurface& codes, uint8_t code) {
    return static_cast<int>(std::count(codes.Pixels().begin(), codes.Pixels().end(), code));
}

// The distinct codes on the surface; tests compare this set with {0, 1, 2, 3} to show that no
// stray code appears.
std::set<int> CodesUsed(const TCodeSurface& codes) {
    return std::set<int>(codes.Pixels().begin(), codes.Pixels().end());
}

struct Bounds {
    // Starts inverted so the first match sets all four sides; if no pixel matches, x0 and y0 stay
    // at INT32_MAX and x1 and y1 at -1.
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;  // inclusive
};

Bounds BoundsOf(const TCodeSurface& codes, uint8_t code) {
    Bounds b;
    for (int y = 0; y < codes.Height(); ++y)
        for (int x = 0; x < codes.Width(); ++x)
            if (codes.Get(x, y) == code) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// Pixels off the expected outline: every non-text pixel within `size` steps of
// the text (4-connexity steps, or 8 with full connexity) is code 2, no other.
int OutlineMismatches(const TCodeSurface& codes, int size, bool full) {
    // The text mask is built once so that each pixel's neighbourhood scan reads flags rather than
    // codes.
    const Mask text = CodesWhere(codes, [](uint8_t c) { return c == 3; });
    int wrong = 0;
    for (int y = 0; y < codes.Height(); ++y)
        for (int x = 0; x < codes.Width(); ++x) {
            if (text.At(x, y))
                continue;
            // Scans the square of side 2*size+1 around each non-text pixel. With size 0 only the
            // pixel itself is looked at, and it is not text, so no pixel may hold code 2.
            bool near = false;
            for (int dy = -size; dy <= size && !near; ++dy)
                for (int dx = -size; dx <= size && !near; ++dx) {
                    // Chebyshev distance with full connexity and Manhattan distance otherwise. For
                    // size 2, a text pixel at (+2, +2) makes its neighbour part of the outline
                    // only with full connexity, because 2 + 2 = 4 exceeds 2.
                    const int d =
                        full ? std::max(std::abs(dx), std::abs(dy)) : std::abs(dx) + std::abs(dy);
                    near = d <= size && text.At(x + dx, y + dy);
                }
            // Counts both kinds of error: code 2 where no text is near, and a near pixel that
            // holds some other code.
            if (near != (codes.Get(x, y) == 2))
                ++wrong;
        }
    return wrong;
}

// Pixels off the expected shadow: code 1 exactly where text and outline moved
// by (dx, dy) land on nothing.
int ShadowMismatches(const TCodeSurface& codes, int dx, int dy) {
    const Mask drawn = CodesWhere(codes, [](uint8_t c) { return c >= 2; });
    int wrong = 0;
    for (int y = 0; y < codes.Height(); ++y)
        for (int x = 0; x < codes.Width(); ++x) {
            // With (3, 3), pixel (13, 13) must be shadow exactly when (10, 10) holds outline or
            // text and (13, 13) holds neither.
            const bool expected = !drawn.At(x, y) && drawn.At(x - dx, y - dy);
            if (expected != (codes.Get(x, y) == 1))
                ++wrong;
        }
    return wrong;
}

std::vector<std::string> Lines(std::initializer_list<const char*> lines) {
    return std::vector<std::string>(lines.begin(), lines.end());
}

// The codes of the lines drawn with the style.
TCodeSurface RenderCodes(const TTypeSettingEntry& style, std::vector<std::string> lines) {
    // A fresh palette for each call, so colours added by earlier renderings do not shift the
    // codes; the surface is returned by value and stays valid after the map is gone.
    TDVDPalette palette;
    TSubtitleMap8 map(palette, style);
    map.SetLines(std::move(lines));
    map.Render();
    return map.Codes();
}

// Leaves the map's picture for a person to look at, over a blue-grey frame so
// that white text and transparent areas both show.
void SavePicture(const TSubtitleMap32& map, const std::string& name) {
    TBitmap32 frame(map.Width(), map.Height(), Color32(70, 90, 120));
    TBitmap32 picture = map.Picture();
    // Blend mode lets the transparent parts of the picture show the frame instead of overwriting
    // it.
    picture.draw_mode = TDrawMode::Blend;
    picture.DrawTo(frame, 0, 0);
    const auto path = test::OutputDir("subtitle_map") / (name + ".png");
    // A fatal assertion here returns from SavePicture only; the calling test goes on with its
    // other checks.
    ASSERT_TRUE(SavePng(path, frame)) << path;
    // An independent reader must see a picture of the frame's size.
    if (test::HaveTool("ffprobe")) {
        // With csv=p=0 ffprobe prints just "width,height" and a newline, which is the form the
        // comparison builds; hosts without ffprobe skip this check.
        auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                "-of", "csv=p=0", path.string()});
        EXPECT_EQ(probe.exit_code, 0) << probe.output;
        EXPECT_EQ(probe.output,
                  std::to_string(map.Width()) + "," + std::to_string(map.Height()) + "\n");
    }
}

TEST(SubtitleMapTest, DefaultStyleDrawsTextOutlineAndShadow) {
    TDVDPalette palette;
    TSubtitleMap32 map(palette, FixedStyle());
    map.SetLines(Lines({"Hg"}));
    map.Render();
    SavePicture(map, "default_style_Hg");
    const TCodeSurface& codes = map.Codes();
    // The default style renders to a 720 by 572 surface, which every placement number below
    // assumes.
    ASSERT_EQ(codes.Width(), 720);
    ASSERT_EQ(codes.Height(), 572);
    EXPECT_EQ(CodesUsed(codes), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(map.TextColourCount(), 1);

    // The outline: exactly the pixels within 2 steps (4-connexity) of the text;
    // the shadow: text and outline moved 3 right and 3 down, where they left nothing.
    EXPECT_EQ(OutlineMismatches(codes, 2, false), 0);
    EXPECT_EQ(ShadowMismatches(codes, 3, 3), 0);

    // The text block sits on the bottom margin, centred.
    platform::FontCache fonts;
    // A separate draw context with the same font measures "Hg" apart from the map, giving the
    // extent the placement checks use.
    TDrawContext probe;
    probe.fonts = &fonts;
    probe.font = FixedStyle().Font();
    const platform::TextExtent extent = probe.Extent("Hg");
    const Bounds t = BoundsOf(codes, 3);
    // These checks take 33 pixels as the bottom margin. The text must end above row 539 (572 -
    // 33), start no more than one line height above that row, and, because of the g's descender,
    // reach to within the font's descent of it.
    EXPECT_LT(t.y1, 572 - 33);
    EXPECT_GE(t.y0, 572 - 33 - extent.cy);
    EXPECT_GE(t.y1, 572 - 33 - probe.CurrentFont().Descent() - 1);  // the g's descender
    // The ink must lie inside the centred cell; for an extent 60 wide that means columns 330 to
    // 390.
    EXPECT_GE(t.x0, (720 - extent.cx) / 2);
    EXPECT_LE(t.x1, (720 - extent.cx) / 2 + extent.cx);
}

TEST(SubtitleMapTest, OutlineIsAsWideAsAsked) {
    struct Case {
        int size;
        bool full;
    };
    // Sizes 0, 1 and 3 are measured in 4-connexity steps, and 2 and 4 in 8-connexity steps.
    for (const Case c : {Case{0, false}, {1, false}, {3, false}, {2, true}, {4, true}}) {
        TTypeSettingEntry style = FixedStyle();
        style.SetOutlineSize(c.size);
        style.SetFullConnexity(c.full);
        // With the shadow offset at 0 no pixel may take code 1, and the second check confirms this
        // alongside the outline width.
        style.SetShadowOffset(0);
        const TCodeSurface codes = RenderCodes(style, Lines({"Ox"}));
        EXPECT_EQ(OutlineMismatches(codes, c.size, c.full), 0) << c.size << " " << c.full;
        EXPECT_EQ(Count(codes, 1), 0);
    }
}

TEST(SubtitleMapTest, ShadowFallsWhereShadowAlignPoints) {
    // Each alignment gives a unit direction that is scaled by the offset. For example,
    // STTA_BOTTOM_LEFT with offset 5 expects the shadow at (-5, +5), which is left and down.
    const std::pair<E_Subtitle_Align, std::pair<int, int>> directions[] = {
        {STTA_BOTTOM_LEFT, {-1, 1}}, {STTA_BOTTOM_CENTER, {0, 1}}, {STTA_BOTTOM_RIGHT, {1, 1}},
        {STTA_MIDDLE_LEFT, {-1, 0}}, {STTA_MIDDLE_RIGHT, {1, 0}},  {STTA_TOPLEFT, {-1, -1}},
        {STTA_TOPCENTER, {0, -1}},   {STTA_TOPRIGHT, {1, -1}}};
    for (const auto& [align, d] : directions) {
        for (int offset : {1, 5}) {
            TTypeSettingEntry style = FixedStyle();
            style.SetShadowAlign(align);
            style.SetShadowOffset(offset);
            const TCodeSurface codes = RenderCodes(style, Lines({"Shadow"}));
            EXPECT_EQ(ShadowMismatches(codes, d.first * offset, d.second * offset), 0)
                << static_cast<int>(align) << " offset " << offset;
            EXPECT_GT(Count(codes, 1), 0);
        }
    }
}

TEST(SubtitleMapTest, NoShadowWhenCentredOrWithoutOffset) {
    // Middle-centre alignment points in no direction and offset 0 moves nothing. Either way no
    // code 1 appears, while the outline is still drawn.
    for (auto [align, offset] : {std::pair{STTA_MIDDLE_CENTER, 3}, {STTA_BOTTOM_RIGHT, 0}}) {
        TTypeSettingEntry style = FixedStyle();
        style.SetShadowAlign(align);
        style.SetShadowOffset(offset);
        const TCodeSurface codes = RenderCodes(style, Lines({"No shadow"}));
        EXPECT_EQ(Count(codes, 1), 0);
        EXPECT_GT(Count(codes, 2), 0);
    }
}

TEST(SubtitleMapTest, BlockPlacementFollowsAlign) {
    // Alignments 0 to 8 form a 3 by 3 grid: a % 3 picks left, centre or right, and a / 3 picks
    // bottom, middle or top.
    for (int a = 0; a <= 8; ++a) {
        TTypeSettingEntry style = FixedStyle();
        style.SetAlign(static_cast<E_Subtitle_Align>(a));
        style.SetOutlineSize(0);
        style.SetShadowOffset(0);
        style.SetLeftMargin(50);
        style.SetRightMargin(70);
        style.SetVertMargin(40);
        TDVDPalette palette;
        TSubtitleMap8 map(palette, style);
        map.SetLines(Lines({"Place me"}));
        map.Render();
        const platform::TextExtent e = map.MeasureText("Place me");
        const Bounds t = BoundsOf(map.Codes(), 3);
        // For a = 5, a % 3 = 2 places the cell at 720 - e.cx - 70 and a / 3 = 1 places it at (572
        // - e.cy) / 2. With e.cx = 100 and e.cy = 30 that is (550, 271).
        const int cell_x = a % 3 == 0 ? 50 : a % 3 == 1 ? (720 - e.cx) / 2 : 720 - e.cx - 70;
        const int cell_y = a / 3 == 0 ? 572 - e.cy - 40 : a / 3 == 1 ? (572 - e.cy) / 2 : 40;
        EXPECT_GE(t.x0, cell_x) << a;
        // The ink may begin up to 3 pixels right of the cell's left edge, which allows a small gap
        // before the first glyph's ink.
        EXPECT_LE(t.x0, cell_x + 3) << a;
        EXPECT_LE(t.x1, cell_x + e.cx) << a;
        EXPECT_GE(t.y0, cell_y) << a;
        EXPECT_LT(t.y1, cell_y + e.cy) << a;
    }
}

// Override blocks with codes the renderer does not know draw nothing: the ink
// is that of the bare text, pixel for pixel. {\an8} takes that subtitle to the
// top, as the style would.
TEST(SubtitleMapTest, OverrideBlocksLeaveNoInk) {
    const TTypeSettingEntry style = FixedStyle();
    const TCodeSurface bare = RenderCodes(style, Lines({"Fading line"}));
    for (const char* text : {"{\\fad(200,200)}Fading line", "{\\c&H0000FF&}Fading line",
                             "{\\pos(10,10)}Fading line", "Fading{\\blur3} line"}) {
        const TCodeSurface marked = RenderCodes(style, Lines({text}));
        // std::equal with four iterators also fails when the two surfaces differ in size.
        EXPECT_TRUE(std::equal(bare.Pixels().begin(), bare.Pixels().end(), marked.Pixels().begin(),
                               marked.Pixels().end()))
            << text;
    }
    // A subtitle made only of an override block leaves no text pixel at all.
    EXPECT_EQ(Count(RenderCodes(style, Lines({"{\\pos(10,10)}"})), 3), 0);

    const Bounds bottom = BoundsOf(RenderCodes(style, Lines({"Top"})), 3);
    const Bounds top = BoundsOf(RenderCodes(style, Lines({"{\\an8}Top"})), 3);
    // These are loose limits on the 572-row frame: the bottom placement starts below row 400, and
    // the {\an8} one ends above row 100.
    EXPECT_GT(bottom.y0, 400);
    EXPECT_LT(top.y1, 100);
    EXPECT_EQ(top.x1 - top.x0, bottom.x1 - bottom.x0);  // the same word, as wide
}

TEST(SubtitleMapTest, ColouredFontRunsTakeTheShadowAndOutlineCodes) {
    TTypeSettingEntry style = FixedStyle();
    {
        // A subtitle entirely in one colour: that colour is the text colour.
        TDVDPalette palette;
        TSubtitleMap32 map(palette, style);
        map.SetLines(Lines({"<font color=\"#FF8000\">Orange</font>"}));
        map.Render();
        SavePicture(map, "font_colour_orange");
        EXPECT_EQ(map.TextColourCount(), 1);
        // With a single colour the map rewrites its own style's text colour, so Style() no longer
        // matches the style it was given.
        EXPECT_EQ(map.Style().CText(), 0xFF8000u);
        EXPECT_EQ(CodesUsed(map.Codes()), (std::set<int>{0, 1, 2, 3}));
        EXPECT_GE(palette.FindColor(0xFF8000), 0);
    }
    {
        // Plain text and one coloured run: the run takes the shadow's code.
        TDVDPalette palette;
        TSubtitleMap32 map(palette, style);
        map.SetLines(Lines({"White <font color=\"#FF0000\">red</font>"}));
        map.Render();
        SavePicture(map, "two_colours");
        EXPECT_EQ(map.TextColourCount(), 2);
        EXPECT_EQ(map.Style().CText(), style.CText());
        // The second colour is written into the shadow slot, so the red run renders as code 1 and
        // the subtitle gets no shadow of its own.
        EXPECT_EQ(map.Style().CShadow(), 0xFF0000u);
        const Bounds red = BoundsOf(map.Codes(), 1);
        const Bounds white = BoundsOf(map.Codes(), 3);
        EXPECT_GT(red.x0, white.x0 + 20);     // the red run follows the white one
        EXPECT_GT(Count(map.Codes(), 2), 0);  // outlined, not shadowed
    }
    {
        // A third colour gives up the outline too.
        TTypeSettingEntry no_shadow = style;
        TDVDPalette palette;
        TSubtitleMap8 map(palette, no_shadow);
        const char* text = "W <font color=\"#FF0000\">r</font> <font color=\"#00FF00\">g</font>";
        map.SetLines(Lines({text}));
        map.Render();
        EXPECT_EQ(map.TextColourCount(), 3);
        // The third colour takes the outline slot. With text, shadow and outline all used for
        // glyph colours, only the glyphs' own pixels may be non-zero.
        EXPECT_EQ(map.Style().COutline(), 0x00FF00u);
        // Nothing but the glyphs themselves: the same pixels as a plain rendering
        // without outline and shadow.
        TTypeSettingEntry bare = style;
        bare.SetOutlineSize(0);
        bare.SetShadowOffset(0);
        TDVDPalette palette2;
        TSubtitleMap8 plain(palette2, bare);
        plain.SetLines(Lines({text}));
        plain.Render();
        const Mask a = CodesWhere(map.Codes(), [](uint8_t c) { return c != 0; });
        const Mask b = CodesWhere(plain.Codes(), [](uint8_t c) { return c != 0; });
        // Only the position of the ink is compared, not the code it carries.
        EXPECT_EQ(a.on, b.on);
    }
}

TEST(SubtitleMapTest, OpaqueBoxIsFilledAndCastsItsShadow) {
    TTypeSettingEntry style = FixedStyle();
    style.SetOpaqueBox(true);
    TDVDPalette palette;
    TSubtitleMap32 map(palette, style);
    map.SetLines(Lines({"Boxed text", "second line"}));
    map.Render();
    SavePicture(map, "opaque_box");
    const TCodeSurface& codes = map.Codes();
    EXPECT_EQ(Count(codes, 2), 0);  // no outline
    const Bounds box = BoundsOf(codes, 1);
    const Bounds text = BoundsOf(codes, 3);
    EXPECT_LE(box.x0, text.x0);
    EXPECT_GE(box.x1, text.x1);
    // Inside the box every pixel is box or text; the box's shadow lies 3 right and 3 below.
    int holes = 0;
    // The bounds of code 1 take in the shadow band as well, 3 right and 3 down, so the scan stops
    // 3 short of the right and bottom edges, where the corners between box and shadow are empty.
    for (int y = box.y0; y <= box.y1 - 3; ++y)
        for (int x = box.x0; x <= box.x1 - 3; ++x)
            if (codes.Get(x, y) == 0)
                ++holes;
    EXPECT_EQ(holes, 0);
    EXPECT_EQ(codes.Get(box.x1, box.y1), 1);
    // (box.x0, box.y1) lies below the box and left of its shadow.
    EXPECT_EQ(codes.Get(box.x0, box.y1), 0);  // the box's own corner area below-left is free
    // (box.x1, box.y0 + 1) lies right of the box but above the row where its shadow starts, at
    // box.y0 + 3.
    EXPECT_EQ(codes.Get(box.x1, box.y0 + 1), 0);
    EXPECT_EQ(codes.Get(box.x1, box.y0 + 3), 1);
}

TEST(SubtitleMapTest, LineBreakRecutsLongLines) {
    const std::string long_line =
        "This subtitle line is much longer than forty characters and must be cut evenly";
    TTypeSettingEntry style = FixedStyle();
    // A small font lets the 79-character line fit the width, so only the line-break rule can cut
    // it.
    style.Font().SetSize(8);
    TDVDPalette palette;
    TSubtitleMap8 map(palette, style);
    map.SetLines({long_line});
    map.Render();
    auto lines = FlattenLines(map.Tree());
    ASSERT_EQ(lines.size(), 2u);  // 79 characters: two even lines of about 40
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 41u) << line;
    // The halves join back into the original exactly, so the space at the cut stays in one of them
    // rather than being dropped.
    EXPECT_EQ(lines[0] + lines[1], long_line);

    // LineBreak 0: no re-cut; the line fits the width and stays whole.
    style.SetLineBreak(0);
    // The new style is set before SetLines, so the changed rule applies when the same text is laid
    // out again.
    map.SetStyle(style);
    map.SetLines({long_line});
    map.Render();
    EXPECT_EQ(FlattenLines(map.Tree()).size(), 1u);
}

TEST(SubtitleMapTest, WrapsByWidthWhenTheLineIsTooWide) {
    TTypeSettingEntry style = FixedStyle();
    style.SetLineBreak(0);
    TDVDPalette palette;
    TSubtitleMap8 map(palette, style);
    map.SetLines({"A rather long subtitle line that cannot fit the width of the frame at all"});
    map.Render();
    EXPECT_GE(FlattenLines(map.Tree()).size(), 2u);
    const Bounds all = BoundsOf(map.Codes(), 3);
    // The wrapped ink stays within 38 pixels of each side, give or take 3.
    EXPECT_GE(all.x0, 38 - 3);
    EXPECT_LE(all.x1, 720 - 38 + 3);
}

TEST(SubtitleMapTest, NoWordWrapBreaksOnlyAtEscapes) {
    TTypeSettingEntry style = FixedStyle();
    style.SetWrapStyle(WS_NO_WORDWRAP);
    TDVDPalette palette;
    TSubtitleMap8 map(palette, style);
    map.SetLines({"one\\Ntwo\\nthree", "A rather long subtitle line that cannot fit the width"});
    map.Render();
    // With WS_NO_WORDWRAP both \N and \n break the line, and a line too wide for the frame stays
    // whole.
    EXPECT_EQ(FlattenLines(map.Tree()),
              (std::vector<std::string>{"one", "two", "three",
                                        "A rather long subtitle line that cannot fit the width"}));

    style.SetWrapStyle(WS_SMART_EVEN);
    map.SetStyle(style);
    map.SetLines({"one\\Ntwo\\nthree"});
    map.Render();
    // WS_SMART_EVEN turns both escapes into spaces here, and the short text stays on one line.
    EXPECT_EQ(FlattenLines(map.Tree()), (std::vector<std::string>{"one two three"}));

    style.SetWrapStyle(WS_EOL_WORDWRAP);
    map.SetStyle(style);
    map.SetLines({"one\\Ntwo\\nthree"});
    map.Render();
    // WS_EOL_WORDWRAP keeps only \N as a break; \n becomes a space.
    EXPECT_EQ(FlattenLines(map.Tree()), (std::vector<std::string>{"one", "two three"}));
}

TEST(SubtitleMapTest, CutsFlattenedLinesByWrapStyle) {
    const TBreakSet& breaks = TSubtitleMap::DefaultBreakSet();
    const std::string text = "one two three four five six seven eight nine ten";  // 48
    auto even = CutFlattenedLine(text, WS_SMART_EVEN, 20, breaks);
    // 48 characters at width 20 need at least three lines; even cutting gives exactly three, none
    // longer than 20.
    ASSERT_EQ(even.size(), 3u);
    for (const auto& l : even)
        EXPECT_LE(l.size(), 20u);
    auto top = CutFlattenedLine(text, WS_TOP_WIDER, 20, breaks);
    ASSERT_GE(top.size(), 3u);
    EXPECT_GE(top[0].size(), top.back().size());
    // WS_BOTTOM_WIDER leaves this text uncut at this width.
    EXPECT_EQ(CutFlattenedLine(text, WS_BOTTOM_WIDER, 20, breaks), std::vector<std::string>{text});
    // Empty input gives one empty line, not an empty list.
    EXPECT_EQ(CutFlattenedLine("", WS_EOL_WORDWRAP, 20, breaks), std::vector<std::string>{""});
    // An escaped backslash comes out as a single backslash.
    EXPECT_EQ(CutFlattenedLine("a\\\\b", WS_SMART_EVEN, 20, breaks),
              std::vector<std::string>{"a\\b"});
    // A trailing \N ends the line without adding an empty line after it.
    EXPECT_EQ(CutFlattenedLine("a\\N", WS_NO_WORDWRAP, 20, breaks), std::vector<std::string>{"a"});
}

TEST(SubtitleMapTest, EachSubtitleStartsFromTheGivenColours) {
    TDVDPalette palette;
    TSubtitleMap8 map(palette, FixedStyle());
    map.SetLines(Lines({"a <font color=\"#FF0000\">b</font>"}));
    map.Render();
    EXPECT_EQ(map.TextColourCount(), 2);
    // The next rendering restores the shadow colour that the two-colour subtitle took over, so
    // shadow pixels return.
    map.SetLines(Lines({"plain"}));
    map.Render();
    EXPECT_EQ(map.TextColourCount(), 1);
    EXPECT_EQ(map.Style().CShadow(), FixedStyle().CShadow());
    EXPECT_GT(Count(map.Codes(), 1), 0);
}

TEST(SubtitleMapTest, PaletteGainsTheStyleColoursInOrder) {
    TDVDPalette palette;
    TTypeSettingEntry style = FixedStyle();
    // This shadow colour differs from every other style colour, so it needs an entry of its own in
    // the palette.
    style.SetCShadow(0x80404040);
    TSubtitleMap8 map(palette, style);
    map.SetLines(Lines({"x"}));
    // SetLines marks the map dirty and Render clears the mark.
    EXPECT_TRUE(map.Dirty());
    map.Render();
    EXPECT_FALSE(map.Dirty());
    ASSERT_EQ(palette.Count(), 3);  // background and outline are both black
    EXPECT_EQ(palette.GetColor(0), style.CBackground());
    EXPECT_EQ(palette.GetColor(1), style.CShadow());
    EXPECT_EQ(palette.GetColor(2), style.CText());
}

TEST(SubtitleMapTest, RectangleAndColourPicture) {
    TDVDPalette palette;
    TSubtitleMap32 map(palette, FixedStyle());
    map.SetLines(Lines({"Rect"}));
    map.Render();
    const TSubPRect rect = map.GetRect();
    EXPECT_EQ(rect.X, 0);
    EXPECT_EQ(rect.Y, 2);
    EXPECT_EQ(rect.Width, 720);
    EXPECT_EQ(rect.Height, 572);
    EXPECT_EQ(rect.ColourMode, SPCM_STYLE);
    EXPECT_EQ(rect.Stride, 720u);
    EXPECT_TRUE(rect.PixelsCover());
    const TTypeSettingEntry& s = map.Style();
    EXPECT_EQ(rect.Colours,
              (std::vector<TSttColor>{s.CBackground(), s.CShadow(), s.COutline(), s.CText()}));
    // Painted back: opacity is 255 minus the transparency byte.
    const TBitmap32& picture = map.Picture();
    const Bounds text = BoundsOf(map.Codes(), 3);
    ASSERT_GE(text.x0, 0);
    for (int y = text.y0; y <= text.y1; ++y)
        for (int x = text.x0; x <= text.x1; ++x) {
            const uint8_t code = map.Codes().Get(x, y);
            const TColor32 expected[] = {0x00000000, 0x7F000000, 0xFF000000, 0xFFFFFFFF};
            ASSERT_EQ(picture.Pixel(x, y), expected[code]) << x << "," << y;
        }
}

TEST(SubtitleMapTest, OddAndEmptyFramesAndHostileSizes) {
    TTypeSettingEntry style = FixedStyle();
    // A render resolution of 0 by 0 gives an empty rectangle, even when there is text to draw.
    style.SetRenderResX(0);
    style.SetRenderResY(0);
    TDVDPalette palette;
    TSubtitleMap8 empty(palette, style);
    empty.SetLines(Lines({"<b>nothing</b> to draw"}));
    empty.Render();
    EXPECT_EQ(empty.GetRect().Width, 0);

    style.SetRenderResX(101);
    style.SetRenderResY(40);
    TSubtitleMap8 odd(palette, style);
    odd.SetLines(Lines({"Odd"}));
    odd.Render();
    // An odd width of 101 gives a rectangle 100 wide, while the stride stays 101.
    EXPECT_EQ(odd.GetRect().Width, 100);
    EXPECT_EQ(odd.GetRect().Stride, 101u);

    // The limit uses the thread's CPU time rather than wall time. The 20 seconds bound the work
    // done for a size-100000 font with a 2000-pixel outline.
    const auto started = test::ThreadCpuTime();
    TTypeSettingEntry big = FixedStyle();
    big.Font().SetSize(100000);
    big.SetOutlineSize(2000);
    TSubtitleMap8 huge(palette, big);
    huge.SetLines(Lines({"{\\fs99999}x<font size=\"99999\">y</font>"}));
    huge.Render();
    // Even at these sizes the surface holds no more than the four codes.
    EXPECT_LE(CodesUsed(huge.Codes()).size(), 4u);
    EXPECT_LT(test::ThreadCpuTime() - started, std::chrono::seconds(20));
}

TEST(SubtitleMapTest, TwoThreadsRenderAtOnce) {
    const std::vector<std::vector<std::string>> subtitles = {
        {"First <i>line</i>", "second line"},
        {"<font color=\"#00FF00\">green</font> and {\\b0}thin"},
        {"A rather long subtitle line that will wrap somewhere around here"}};
    // Each call owns its palette and map, so any interference between the threads can only come
    // from state the renderer keeps outside them.
    auto render_all = [&]() {
        std::vector<std::vector<uint8_t>> out;
        TDVDPalette palette;
        TSubtitleMap8 map(palette, FixedStyle());
        for (const auto& lines : subtitles) {
            map.SetLines(lines);
            map.Render();
            out.emplace_back(map.Codes().Pixels().begin(), map.Codes().Pixels().end());
        }
        return out;
    };
    // One rendering on the main thread, before the threads start, serves as the reference.
    const auto expected = render_all();
    std::vector<std::vector<uint8_t>> a, b;
    std::thread ta([&] {
        for (int i = 0; i < 3; ++i)
            a = render_all();
    });
    std::thread tb([&] {
        for (int i = 0; i < 3; ++i)
            b = render_all();
    });
    ta.join();
    tb.join();
    // a and b are read only after both joins, so these reads see each thread's last results.
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
}

TEST(SubtitleMapTest, PicturesForAPerson) {
    struct Sample {
        const char* name;
        std::vector<std::string> lines;
        E_Subtitle_Align align;
        bool full_connexity;
    };
    const Sample samples[] = {
        {"two_lines_markup",
         {"<i>Italic</i> and <b>bold</b>, <u>under</u> <s>struck</s>",
          "{\\fs30}Bigger{\\fs20} smaller"},
         STTA_BOTTOM_CENTER,
         false},
        {"top_left_full_connexity", {"Top left, full connexity"}, STTA_TOPLEFT, true},
        {"wrapped_accents",
         {"\xC3\x89t\xC3\xA9 \xC3\xA0 la plage, "
          "une tr\xC3\xA8s longue ligne qui doit \xC3\xAAtre coup\xC3\xA9"
          "e"},
         STTA_MIDDLE_CENTER,
         false},
    };
    for (const auto& s : samples) {
        TTypeSettingEntry style = FixedStyle();
        style.SetAlign(s.align);
        style.SetFullConnexity(s.full_connexity);
        style.SetCText(0x00FFFF00);
        TDVDPalette palette;
        TSubtitleMap32 map(palette, style);
        map.SetLines(s.lines);
        map.Render();
        // Each sample must use all four codes before its picture is saved, so the text, outline
        // and shadow all appear in every picture.
        EXPECT_EQ(CodesUsed(map.Codes()), (std::set<int>{0, 1, 2, 3})) << s.name;
        SavePicture(map, s.name);
    }
}

}  // namespace
}  // namespace arv
