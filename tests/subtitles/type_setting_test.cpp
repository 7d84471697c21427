/*
 * Checks TTypeSettingEntry defaults and setters, the unique default names a TTypeSettingList hands
 * out, rescaling to other frame sizes, lookups by name, merging and copying lists, and the
 * property descriptors that mirror the setters. Entries added to a list know their list through
 * Collection(), which NameInUse, MergeFrom and the copy and move constructors all depend on. A
 * bare entry has no list, so nothing counts as taken for it.
 */
#include "subtitles/type_setting.h"

#include <gtest/gtest.h>

#include <map>

namespace arv {
namespace {

TEST(TypeSetting, DefaultsOfAStandaloneStyle) {
    TTypeSettingEntry e;
    EXPECT_EQ(e.Name(), "Default");
    EXPECT_EQ(e.RenderResX(), 720);
    EXPECT_EQ(e.RenderResY(), 572);
    EXPECT_EQ(e.Font().Name(), "Tahoma");
    EXPECT_EQ(e.Font().Size(), 24);
    EXPECT_EQ(e.Font().Height(), -32);
    EXPECT_EQ(e.Font().Style(), fsBold);
    EXPECT_FALSE(e.RTLReadingOrder());
    EXPECT_EQ(e.CText(), 0x00FFFFFFu);
    EXPECT_EQ(e.CShadow(), 0x80000000u);
    EXPECT_EQ(e.COutline(), 0x00000000u);
    EXPECT_EQ(e.CBackground(), 0xFF000000u);
    EXPECT_EQ(e.LeftMargin(), 38);
    EXPECT_EQ(e.RightMargin(), 38);
    EXPECT_EQ(e.VertMargin(), 33);
    EXPECT_EQ(e.Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(e.OutlineSize(), 2);
    EXPECT_EQ(e.ShadowOffset(), 3);
    EXPECT_EQ(e.ShadowAlign(), STTA_BOTTOM_RIGHT);
    EXPECT_EQ(e.ScaleX(), 100);
    EXPECT_EQ(e.ScaleY(), 100);
    EXPECT_EQ(e.LineBreak(), 40);
    EXPECT_EQ(e.WrapStyle(), WS_SMART_EVEN);
    EXPECT_FALSE(e.FullConnexity());
}

// The RTL flag set by code page 1256 does not survive LoadDefaults, so reloading defaults also
// resets the reading order.
TEST(TypeSetting, LoadDefaultsKeepsReadingOrderLeftToRight) {
    TTypeSettingEntry e;
    e.SetCodePage(1256);
    ASSERT_TRUE(e.RTLReadingOrder());
    e.LoadDefaults();
    EXPECT_FALSE(e.RTLReadingOrder());
}

// Default names are "Default" for the first entry, then "style #N". N moves past any name already
// taken, compared without letter case. The third entry of the first list gets #4 because "STYLE
// #3" is taken. In the second list, "Style #2" only blocks #2, so the third entry gets #3.
TEST(TypeSetting, DefaultNamesInAList) {
    TTypeSettingList list;
    EXPECT_EQ(list.Add().Name(), "Default");
    EXPECT_EQ(list.Add().Name(), "style #2");
    // A name in another letter case still counts as taken.
    list.GetItem(1).SetName("STYLE #3");
    EXPECT_EQ(list.Add().Name(), "style #4");

    TTypeSettingList other;
    other.Add();
    other.Add().SetName("Style #2");
    EXPECT_EQ(other.Add().Name(), "style #3");
    // The entry itself does not count as another one.
    EXPECT_FALSE(other.GetItem(2).NameInUse("style #3"));
    EXPECT_TRUE(other.GetItem(0).NameInUse("STYLE #3"));
}

// Case folding knows letters outside ASCII: "Ü" matches "ü". A letter without its umlaut is a
// different name.
TEST(TypeSetting, NameInUseFoldsUnicodeCase) {
    TTypeSettingList list;
    list.Add().SetName("Überschrift");
    auto& e = list.Add();
    EXPECT_TRUE(e.NameInUse("üBERSCHRIFT"));
    EXPECT_FALSE(e.NameInUse("Uberschrift"));
    TTypeSettingEntry lone;
    EXPECT_FALSE(lone.NameInUse("Default"));
}

// Values above 4 are out of range, and the setter keeps whatever style was there before.
TEST(TypeSetting, WrapStyleAboveFourIsIgnored) {
    TTypeSettingEntry e;
    e.SetWrapStyle(WS_NO_WORDWRAP);
    e.SetWrapStyle(static_cast<E_Wrap_Style>(5));
    EXPECT_EQ(e.WrapStyle(), WS_NO_WORDWRAP);
}

// Code pages 1256, 1255, 38598 and 708 switch the reading order to right-to-left. Any other value,
// including 0 and unknown ones, leaves it left-to-right, and CodePage() returns the value
// unchanged.
TEST(TypeSetting, CodePageSetsReadingOrder) {
    struct Case {
        uint32_t cp;
        bool rtl;
    } cases[] = {{1256, true},  {1255, true},   {38598, true},  {708, true},
                 {1252, false}, {65001, false}, {12345, false}, {0, false}};
    for (auto c : cases) {
        TTypeSettingEntry e;
        e.SetCodePage(c.cp);
        EXPECT_EQ(e.RTLReadingOrder(), c.rtl) << c.cp;
        EXPECT_EQ(e.CodePage(), c.cp);
    }
}

// Setting a font copies its colour into CText. The alpha byte 0x80 stays from CText, and the
// font's 0x000000FF has its red and blue bytes swapped, giving 0x80FF0000.
TEST(TypeSetting, FontColourGoesIntoTextColour) {
    TTypeSettingEntry e;
    e.SetCText(0x80FFFFFF);
    TFontDescription f;
    f.SetName("DejaVu Sans");
    f.SetColor(0x000000FF);  // red in Windows order
    e.SetFont(f);
    EXPECT_EQ(e.CText(), 0x80FF0000u);
    EXPECT_EQ(e.Font().Name(), "DejaVu Sans");
    // A missing font changes nothing; setting CText leaves the font's colour.
    e.SetFont(nullptr);
    EXPECT_EQ(e.Font().Name(), "DejaVu Sans");
    e.SetCText(0x0000FF00);
    EXPECT_EQ(e.Font().Color(), 0x000000FF);
}

// Rescaling to the default 720x572 changes nothing. Going to 476 lines scales the vertical sizes
// by 476/572. The margin becomes 33*0.832 = 27.46 → 27, the font height -32*0.832 = -26.6 → -27,
// and ScaleY 83.2 → 83. The width is unchanged, so the horizontal sizes stay.
TEST(TypeSetting, RescaleToNtscAndBack) {
    TTypeSettingEntry e;
    e.Rescale(720, 572);
    EXPECT_EQ(e.VertMargin(), 33);
    EXPECT_EQ(e.Font().Height(), -32);

    e.Rescale(720, 476);
    EXPECT_EQ(e.LeftMargin(), 38);
    EXPECT_EQ(e.RightMargin(), 38);
    EXPECT_EQ(e.VertMargin(), 27);
    EXPECT_EQ(e.Font().Height(), -27);
    EXPECT_EQ(e.ScaleY(), 83);
    EXPECT_EQ(e.RenderResY(), 476);
}

// A target height of 0 leaves every vertical size and RenderResY alone. The horizontal factor is
// 360/720 = 0.5, which halves the margins (38 → 19), the outline (2 → 1), ScaleX (100 → 50), the
// shadow offset and the spacing.
TEST(TypeSetting, RescaleWidthTouchesOnlyHorizontalSizes) {
    TTypeSettingEntry e;
    e.SetSpacing(5);
    e.Rescale(360, 0);
    EXPECT_EQ(e.LeftMargin(), 19);
    EXPECT_EQ(e.RightMargin(), 19);
    EXPECT_EQ(e.ShadowOffset(), 2);  // 1.5 rounds to even
    EXPECT_EQ(e.OutlineSize(), 1);
    EXPECT_EQ(e.ScaleX(), 50);
    EXPECT_EQ(e.Spacing(), 2);  // 2.5 rounds to even
    EXPECT_EQ(e.RenderResX(), 360);
    EXPECT_EQ(e.VertMargin(), 33);
    EXPECT_EQ(e.Font().Height(), -32);
    EXPECT_EQ(e.RenderResY(), 572);
}

// With a stored frame of 0x0 there is no factor to scale by. The sizes are kept as they are and
// the frame simply takes the target size.
TEST(TypeSetting, RescaleFromAZeroFrameTakesSizesAsTargetPixels) {
    TTypeSettingEntry e;
    e.SetRenderResX(0);
    e.SetRenderResY(0);
    e.Rescale(720, 476);
    EXPECT_EQ(e.RenderResX(), 720);
    EXPECT_EQ(e.RenderResY(), 476);
    EXPECT_EQ(e.LeftMargin(), 38);
    EXPECT_EQ(e.VertMargin(), 33);
    EXPECT_EQ(e.Font().Height(), -32);
}

// GetStyle never fails: an empty list first gets a "Default" entry. A name with no exact,
// case-sensitive match falls back to item 0.
TEST(TypeSetting, GetStyleAddsADefaultToAnEmptyList) {
    TTypeSettingList list;
    auto& s = list.GetStyle("Anything");
    EXPECT_EQ(s.Name(), "Default");
    EXPECT_EQ(list.Count(), 1);
    list.Add().SetName("Title");
    EXPECT_EQ(&list.GetStyle("Title"), &list.GetItem(1));
    EXPECT_EQ(&list.GetStyle("unknown"), &list.GetItem(0));
    EXPECT_EQ(&list.GetStyle("title"), &list.GetItem(0));  // exact comparison
}

// IndexOfName returns the last entry with the name and sets the index to -1 on a miss. FindByName
// compares with letter case and returns null when nothing matches.
TEST(TypeSetting, IndexOfNameFindsTheLastDuplicate) {
    TTypeSettingList list;
    list.Add().SetName("A");
    list.Add().SetName("B");
    list.Add().SetName("A");
    int index = 7;
    EXPECT_TRUE(list.IndexOfName("A", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.IndexOfName("C", index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.FindByName("B"), &list.GetItem(1));
    EXPECT_EQ(list.FindByName("b"), nullptr);
}

// MergeFrom overwrites entries of the same name with the other list's values, so Default's margin
// becomes 99. Names the list lacks are appended and adopted by this list, and entries only this
// list has stay.
TEST(TypeSetting, MergeFromOverwritesAndAppends) {
    TTypeSettingList mine;
    mine.Add().SetLeftMargin(1);
    mine.Add().SetName("Mine");
    TTypeSettingList theirs;
    theirs.Add().SetLeftMargin(99);
    auto& title = theirs.Add();
    title.SetName("Title");
    title.SetRenderResY(288);

    mine.MergeFrom(theirs);
    ASSERT_EQ(mine.Count(), 3);
    EXPECT_EQ(mine.GetItem(0).Name(), "Default");
    EXPECT_EQ(mine.GetItem(0).LeftMargin(), 99);
    EXPECT_EQ(mine.GetItem(1).Name(), "Mine");
    EXPECT_EQ(mine.GetItem(2).Name(), "Title");
    EXPECT_EQ(mine.GetItem(2).RenderResY(), 288);
    EXPECT_EQ(mine.GetItem(2).Collection(), &mine);
}

// A copied or moved list owns new entries whose Collection() points at the new list, so renames in
// the copy do not reach the source.
TEST(TypeSetting, CopiesAreDeep) {
    TTypeSettingList a;
    a.Add().SetName("X");
    TTypeSettingList b = a;
    b.GetItem(0).SetName("Y");
    EXPECT_EQ(a.GetItem(0).Name(), "X");
    EXPECT_EQ(b.GetItem(0).Collection(), &b);
    TTypeSettingList c = std::move(b);
    EXPECT_EQ(c.GetItem(0).Collection(), &c);
}

// When the lookup knows the code page, its name is appended after ", ". Otherwise the description
// is the style name alone.
TEST(TypeSetting, DescriptionNamesTheCodePageWhenListed) {
    TTypeSettingEntry e;
    e.SetCodePage(1251);
    std::map<uint32_t, std::string> known = {{1251, "Cyrillic"}};
    auto lookup = [&](uint32_t cp) -> std::optional<std::string> {
        auto it = known.find(cp);
        return it == known.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(e.GetDescription(lookup), "Default, Cyrillic");
    e.SetCodePage(4242);
    EXPECT_EQ(e.GetDescription(lookup), "Default");
}

TEST(TypeSetting, PropertiesInStoredOrder) {
    const auto& props = TTypeSettingEntry::Properties();
    std::vector<std::string> names;
    for (const auto& p : props)
        names.push_back(p.Name);
    std::vector<std::string> expected = {
        "Name",         "RenderResX",      "RenderResY",  "Font",
        "CodePage",     "RTLReadingOrder", "CText",       "CShadow",
        "COutline",     "CBackground",     "LeftMargin",  "RightMargin",
        "VertMargin",   "Align",           "OutlineSize", "ShadowOffset",
        "ShadowAlign",  "OpaqueBox",       "ScaleX",      "ScaleY",
        "Angle",        "Spacing",         "LineBreak",   "WrapStyle",
        "FullConnexity"};
    EXPECT_EQ(names, expected);
}

// Object-valued descriptors and those without a default (monostate) are skipped. Every other
// default must equal what a fresh entry reports.
TEST(TypeSetting, DescriptorDefaultsMatchLoadDefaults) {
    TTypeSettingEntry e;
    for (const auto& p : TTypeSettingEntry::Properties()) {
        if (p.Kind == TPropertyKind::Object || std::holds_alternative<std::monostate>(p.Default))
            continue;
        EXPECT_EQ(p.Get(e), p.Default) << p.Name;
    }
}

// FindProperty matches "codepage" to "CodePage" without letter case, and Set goes through
// SetCodePage, so the RTL side effect happens. IdentifierIndex also ignores case. WrapStyle
// refuses 5 but accepts 4. A margin refuses a string value and clamps integers to 0..4096. Font is
// an Object whose Children address the font's own fields.
TEST(TypeSetting, DescriptorsReadAndWriteThroughTheSetters) {
    TTypeSettingEntry e;
    const auto& props = TTypeSettingEntry::Properties();
    auto* cp = FindProperty(props, "codepage");
    ASSERT_NE(cp, nullptr);
    EXPECT_TRUE(cp->Set(e, int64_t{1255}));
    EXPECT_TRUE(e.RTLReadingOrder());  // went through SetCodePage

    auto* wrap = FindProperty(props, "WrapStyle");
    EXPECT_EQ(wrap->IdentifierIndex("ws_no_wordwrap"), 3);
    EXPECT_FALSE(wrap->Set(e, int64_t{5}));
    EXPECT_TRUE(wrap->Set(e, int64_t{4}));
    EXPECT_EQ(e.WrapStyle(), WS_BOTTOM_WIDER);

    // A stored margin is kept within what a picture can hold.
    auto* margin = FindProperty(props, "LeftMargin");
    EXPECT_FALSE(margin->Set(e, std::string("12")));
    EXPECT_TRUE(margin->Set(e, int64_t{70000}));
    EXPECT_EQ(e.LeftMargin(), 4096);
    EXPECT_TRUE(margin->Set(e, int64_t{-5}));
    EXPECT_EQ(e.LeftMargin(), 0);
    EXPECT_TRUE(margin->Set(e, int64_t{300}));
    EXPECT_EQ(e.LeftMargin(), 300);

    auto* ctext = FindProperty(props, "CText");
    EXPECT_EQ(ctext->Max, 0xFFFFFFFF);

    auto* font = FindProperty(props, "Font");
    ASSERT_EQ(font->Kind, TPropertyKind::Object);
    auto* face = FindProperty(font->Children, "Name");
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->Set(e, std::string("DejaVu Serif")));
    EXPECT_EQ(e.Font().Name(), "DejaVu Serif");
    auto* style = FindProperty(font->Children, "Style");
    EXPECT_EQ(style->Kind, TPropertyKind::Set);
    EXPECT_EQ(style->Get(e), TPropertyValue(int64_t{fsBold}));
}

}  // namespace
}  // namespace arv
