/*
 * Checks the font description's point-size to height conversion at 96 dpi, its colour byte order,
 * the style mask, and the property table that stores Height but derives Size from it.
 */
#include "subtitles/font_description.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(FontDescription, SizeAndHeightAt96Dpi) {
    // Height is minus size × 96 / 72, rounded: 10 gives -13.33, so -13; 8 gives -10.67, so -11.
    struct Case {
        int32_t size, height;
    } cases[] = {{24, -32}, {8, -11}, {9, -12}, {10, -13}, {12, -16}, {0, 0}};
    for (auto c : cases) {
        TFontDescription f;
        f.SetSize(c.size);
        EXPECT_EQ(f.Height(), c.height) << c.size;
        EXPECT_EQ(f.Size(), c.size) << c.size;
    }
    TFontDescription f;
    f.SetHeight(-27);
    EXPECT_EQ(f.Size(), 20);  // 20.25 points
    f.SetHeight(30);          // cell height: the size reads negative
    EXPECT_EQ(f.Size(), -23);
}

TEST(FontDescription, ColourBytesInWindowsOrder) {
    TFontDescription f;
    // The low byte is red and the third byte blue, as in 0x00BBGGRR.
    f.SetColor(0x00336699);
    EXPECT_EQ(f.Red(), 0x99);
    EXPECT_EQ(f.Green(), 0x66);
    EXPECT_EQ(f.Blue(), 0x33);
}

TEST(FontDescription, StyleKeepsFourBits) {
    TFontDescription f;
    // Only the four style flags survive; the higher bits are dropped.
    f.SetStyle(0xFF);
    EXPECT_EQ(f.Style(), fsBold | fsItalic | fsUnderline | fsStrikeOut);
    EXPECT_TRUE(f.Bold());
}

TEST(FontDescription, SizeIsNotStored) {
    const auto& props = TFontDescription::Properties();
    std::vector<std::string> names;
    for (const auto& p : props)
        names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"Charset", "Color", "Height", "Name", "Pitch",
                                               "Size", "Style"}));
    EXPECT_FALSE(FindProperty(props, "Size")->Stored);
    EXPECT_TRUE(FindProperty(props, "Height")->Stored);
    TFontDescription f;
    // Setting the unstored Size writes Height, 24 giving -32.
    EXPECT_TRUE(FindProperty(props, "Size")->Set(f, int64_t{24}));
    EXPECT_EQ(f.Height(), -32);
    auto* pitch = FindProperty(props, "Pitch");
    // A bare number is refused; the index found for an identifier is taken.
    EXPECT_FALSE(pitch->Set(f, int64_t{3}));
    EXPECT_TRUE(pitch->Set(f, *pitch->IdentifierIndex("fpFixed")));
    EXPECT_EQ(f.Pitch(), TFontPitch::fpFixed);
}

}  // namespace
}  // namespace arv
