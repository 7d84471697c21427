// Pages, buttons, neighbours, commands and the highlight of the disc menu.
#include <gtest/gtest.h>

#include <array>

#include "conversion/menus/dvd_menu.h"
#include "platform/picture_file.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

// Builds the labels "Title 1" through "Title n" in order; n of zero or less gives an empty list.
std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i)
        names.push_back("Title " + std::to_string(i));
    return names;
}

// The VMGM program chain a JumpSS button command names.
int JumpTarget(const TMenuButton& b) {
    // Fails the test, without stopping it, unless the first two command bytes match. The target is
    // then read from bytes 2 and 3, high byte first: bytes 0x00, 0x09 give 9.
    EXPECT_EQ(b.command[0], 0x30);
    EXPECT_EQ(b.command[1], 0x06);
    return b.command[2] << 8 | b.command[3];
}

// Four titles fit a page here, so nine titles split 4, 4, 1. Every page, even the one holding a
// single title, gets its two arrow buttons after its titles.
TEST(MenuPages, NineTitlesMakeThreePagesWithArrows) {
    TDVD_Menu_collection menus(true);
    ASSERT_EQ(menus.BuildPages(Names(9)), 3);
    const int titles[] = {4, 4, 1};
    for (int p = 0; p < 3; ++p) {
        TMenuPage& page = menus.GetPage(p);
        EXPECT_EQ(page.TitleButtonCount(), titles[p]);
        EXPECT_EQ(page.Count(), titles[p] + 2) << "previous and next arrows";
        EXPECT_EQ(page.navigation_mode, TMenuPage::kPaged);
    }
    // Buttons of the second page jump to program chains 3 + 2 + 4 + k.
    TMenuPage& second = menus.GetPage(1);
    // Page p (from 0) is program chain 2 + p, so the title chains begin at 2 + page count. With
    // three pages that is 5, and the second page's first title, the fifth, is chain 5 + 4 = 9.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(JumpTarget(second.GetButton(k)), 9 + k);
    // Previous: the last page (program chain pages + 1) from the first page, else the page before.
    EXPECT_EQ(JumpTarget(menus.GetPage(0).GetButton(4)), 4);
    // Previous from the second page is the first page, chain 2.
    EXPECT_EQ(JumpTarget(second.GetButton(4)), 2);
    // Next: the page after, and the first page (program chain 2) from the last one.
    EXPECT_EQ(JumpTarget(second.GetButton(5)), 4);
    // The last page holds one title, so its previous arrow is index 1 and its next arrow index 2.
    // Next wraps back to the first page.
    EXPECT_EQ(JumpTarget(menus.GetPage(2).GetButton(2)), 2);
}

// Three titles fit one page, so the page is kSingle and gets no arrow buttons. With one page, the
// title chains start at 3 = 2 + 1.
TEST(MenuPages, ThreeTitlesMakeOnePageWithoutArrows) {
    TDVD_Menu_collection menus(true);
    ASSERT_EQ(menus.BuildPages(Names(3)), 1);
    TMenuPage& page = menus.GetPage(0);
    EXPECT_EQ(page.Count(), 3);
    EXPECT_EQ(page.navigation_mode, TMenuPage::kSingle);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(JumpTarget(page.GetButton(k)), 3 + k);
        // With no arrows to move to, left and right lead back to the button itself. Neighbours are
        // 1-based, so index k gives k + 1.
        EXPECT_EQ(page.GetButton(k).LeftNumber(), k + 1);
        EXPECT_EQ(page.GetButton(k).RightNumber(), k + 1);
    }
    // No page label: the text layer under the label's place stays empty.
    page.RenderLayers(720, 540);
    bool label = false;
    for (int y = 470; y < 500; ++y)
        for (int x = 330; x < 390; ++x)
            label = label || AlphaOf(page.text_layer.Pixel(x, y)) != 0;
    EXPECT_FALSE(label);
}

// Each pair is the value asked for and the value kept: 0 rises to 1, 30 falls to 24, and values
// from 1 to 24 stand as given.
TEST(MenuPages, EntriesPerPageAreClamped) {
    TDVD_Menu_collection menus(true);
    const std::array<std::pair<int, int>, 4> cases{{{0, 1}, {30, 24}, {24, 24}, {7, 7}}};
    for (auto [asked, kept] : cases) {
        menus.SetEntriesPerPage(asked);
        EXPECT_EQ(menus.EntriesPerPage(), kept) << asked;
    }
    // Pages built at four entries must not survive a change of entries per page, since their
    // button layout would no longer match.
    menus.SetEntriesPerPage(4);
    menus.BuildPages(Names(6));
    menus.SetEntriesPerPage(5);
    EXPECT_EQ(menus.PageCount(), 0) << "a change discards the pages";
}

TEST(MenuPages, NeighboursWrapAroundTheTitles) {
    TDVD_Menu_collection menus(true);
    menus.BuildPages(Names(6));
    // Neighbour numbers are 1-based button numbers. Up and down cycle through the titles only:
    // title 1 goes up to 4, and title 4 goes down to 1. Left from a title leads to previous (5)
    // and right to next (6). The arrows lead left and right to each other.
    TMenuPage& page = menus.GetPage(0);  // 4 titles, previous (5), next (6)
    struct Expected {
        int up, down, left, right;
    };
    const Expected expected[] = {
        {4, 2, 5, 6}, {1, 3, 5, 6}, {2, 4, 5, 6}, {3, 1, 5, 6}, {4, 1, 6, 6}, {4, 1, 5, 5},
    };
    for (int b = 0; b < 6; ++b) {
        TMenuButtonInfo info = page.Button(b);
        EXPECT_EQ(info.up, expected[b].up) << "button " << b + 1;
        EXPECT_EQ(info.down, expected[b].down) << "button " << b + 1;
        EXPECT_EQ(info.left, expected[b].left) << "button " << b + 1;
        EXPECT_EQ(info.right, expected[b].right) << "button " << b + 1;
    }
    // A single title is its own neighbour every way.
    menus.BuildPages(Names(1));
    TMenuButtonInfo only = menus.GetPage(0).Button(0);
    EXPECT_EQ(only.up, 1);
    EXPECT_EQ(only.down, 1);
}

// With four titles, the band is cut into five steps of 0.16, so title k (from 0) sits at 0.1 +
// 0.16 * (k + 1): 0.26 for the first title, 0.74 for the fourth.
TEST(MenuPages, ButtonPlacesAndHighlightRectangles) {
    TDVD_Menu_collection menus(true);
    menus.BuildPages(Names(6));
    TMenuPage& page = menus.GetPage(0);
    // Titles share the band from 10 % to 90 % of the height.
    EXPECT_FLOAT_EQ(page.GetButton(0).y, 0.8f / 5 + 0.1f);
    EXPECT_FLOAT_EQ(page.GetButton(3).y, 0.8f / 5 * 4 + 0.1f);
    const TMenuButtonInfo first = page.Button(0);
    // The highlight square is 18 pixels, inclusive of both ends, set 26 pixels left of the title's
    // x. At 15 % of 720 that is 108 - 26 = 82.
    EXPECT_EQ(first.x_start, static_cast<int>(720 * 0.15f) - 26);
    EXPECT_EQ(first.x_end, first.x_start + 17);
    // For PAL the y is scaled to 572 lines and 8 is subtracted: int(572 * 0.26) = 148, so y_start
    // is 140.
    EXPECT_EQ(first.y_start, static_cast<int>(572 * page.GetButton(0).y) - 8);
    EXPECT_EQ(first.y_end, first.y_start + 17);
    const TMenuButtonInfo next = page.Button(5);
    // The next arrow sits at 88 % across and 90 % down: 633 - 26 = 607 and 514 - 8 = 506.
    EXPECT_EQ(next.x_start, static_cast<int>(720 * 0.88f) - 26);
    EXPECT_EQ(next.y_start, static_cast<int>(572 * 0.9f) - 8);
    // NTSC pages place the rectangles in the 476-line area.
    TDVD_Menu_collection ntsc(false);
    ntsc.BuildPages(Names(2));
    EXPECT_EQ(ntsc.GetPage(0).Button(0).y_start,
              static_cast<int>(476 * ntsc.GetPage(0).GetButton(0).y) - 8);
}

// Only the first 16 bytes of the table are set; the last eight stay zero.
TEST(MenuPages, ButtonColourTable) {
    TDVD_Menu_collection menus(true);
    menus.BuildPages(Names(2));
    const std::array<uint8_t, 24> expected{0x88, 0x60, 0xFF, 0xF0, 0x88, 0xA0, 0xFF, 0xF0,
                                           0xCB, 0xA0, 0x88, 0x80, 0xFE, 0xD0, 0x88, 0x80,
                                           0,    0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(menus.GetPage(0).ButtonColours(), expected);
}

// Five titles give a first page of four titles plus arrows at indices 4 and 5. Markers are 16 x 16
// bitmaps.
TEST(MenuPages, MarkersOfTitlesAndArrows) {
    TDVD_Menu_collection menus(true);
    menus.BuildPages(Names(5));
    TMenuPage& page = menus.GetPage(0);
    const TBitmap32& square = page.GetButton(0).marker;
    // The title marker is a 15 x 15 square from the origin, so its pixel at (15, 15) stays clear.
    EXPECT_NE(AlphaOf(square.Pixel(0, 0)), 0);
    EXPECT_NE(AlphaOf(square.Pixel(14, 14)), 0);
    EXPECT_EQ(AlphaOf(square.Pixel(15, 15)), 0);
    const TBitmap32& left = page.GetButton(4).marker;  // previous: points left
    // The previous arrow's tip is at the left middle, (1, 8). The top-left corner is clear while
    // the top-right one is drawn, so the shape widens to the right.
    EXPECT_NE(AlphaOf(left.Pixel(1, 8)), 0);
    EXPECT_EQ(AlphaOf(left.Pixel(1, 1)), 0);
    EXPECT_NE(AlphaOf(left.Pixel(15, 1)), 0);
    const TBitmap32& right = page.GetButton(5).marker;  // next: points right
    // The next arrow mirrors it, with its tip at the right middle.
    EXPECT_NE(AlphaOf(right.Pixel(14, 8)), 0);
    EXPECT_EQ(AlphaOf(right.Pixel(14, 1)), 0);
}

// A file that does not exist and one that cannot be decoded must both fall back to the plain
// background, each logging a line that mentions the menu background.
TEST(MenuPages, PlainBackgroundWhenThePictureCannotBeRead) {
    test::TempDir dir;
    const std::array<std::string, 2> pictures{"missing.jpg", "broken.png"};
    // The file opens with the 8-byte PNG signature, so it looks like a PNG, but the bytes after it
    // are text.
    test::WriteFile(dir / "broken.png", "\x89PNG\r\n\x1a\n but not a picture");
    for (const auto& name : pictures) {
        TDVD_Menu_collection menus(true);
        std::string log;
        menus.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
            log += SafeFormat(fmt, args) + "\n";
        });
        menus.background_file = dir / name;
        ASSERT_EQ(menus.BuildPages(Names(2)), 1) << name;
        EXPECT_NE(log.find("Menu background"), std::string::npos) << name;
        TMenuPage& page = menus.GetPage(0);
        // Until RenderLayers runs, no background bitmap exists.
        EXPECT_TRUE(page.background.Empty());
        page.RenderLayers(720, 540);
        // The blue-to-white gradient from left to right.
        EXPECT_EQ(page.background.Pixel(0, 100), 0xFF0000FFu);
        EXPECT_GT(RedOf(page.background.Pixel(719, 100)), 240);
    }
}

// Covering 720 x 540 from 1920 x 800 scales by max(720 / 1920, 540 / 800) = 0.675. That keeps 720
// / 0.675, about 1067 source columns centred at 427 to 1493, which is exactly the green band, so
// both edges of the frame come out green.
TEST(MenuPages, WideBackgroundIsCroppedToCoverTheFrame) {
    test::TempDir dir;
    // 1920 x 800: red sides, green middle of 1067 pixels.
    TBitmap32 picture(1920, 800, Color32(255, 0, 0));
    picture.FillRect(TRect{427, 0, 1493, 800}, Color32(0, 255, 0));
    ASSERT_TRUE(SavePng(dir / "wide.png", picture));
    TDVD_Menu_collection menus(true);
    menus.background_file = dir / "wide.png";
    menus.BuildPages(Names(1));
    TMenuPage& page = menus.GetPage(0);
    page.RenderLayers(720, 540);
    ASSERT_EQ(page.background.Width(), 720);
    ASSERT_EQ(page.background.Height(), 540);
    EXPECT_GT(GreenOf(page.background.Pixel(2, 270)), 200);
    EXPECT_GT(GreenOf(page.background.Pixel(717, 270)), 200);
}

// DrawFrame takes the fade level from 0 to 255 and the height before the width. Level 0 shows
// black where the background would be; 255 shows it fully.
TEST(MenuPages, FrameFadesTheBackgroundInUnderTheText) {
    TDVD_Menu_collection menus(true);
    menus.menu_title = "My disc";
    menus.BuildPages(Names(2));
    TMenuPage& page = menus.GetPage(0);
    page.RenderLayers(720, 540);
    TBitmap32 frame;
    page.DrawFrame(frame, 0, true, 540, 720);
    EXPECT_EQ(frame.Pixel(700, 500), 0xFF000000u) << "black before the fade";
    page.DrawFrame(frame, 255, true, 540, 720);
    EXPECT_EQ(frame.Pixel(0, 500), 0xFF0000FFu);
    // The title is drawn from the first frame on.
    int bright = 0;
    // Even at fade level 0, the title's box near the top middle must hold at least 50 bright red
    // pixels.
    page.DrawFrame(frame, 0, true, 540, 720);
    for (int y = 30; y < 80; ++y)
        for (int x = 300; x < 420; ++x)
            bright += RedOf(frame.Pixel(x, y)) > 200;
    EXPECT_GT(bright, 50);
    // Saves the last frame for inspection by eye; the result is not checked.
    SavePng(test::OutputDir("menus") / "page_layers.png", frame);
}

// Width stays 720 in every case. The second flag alone picks a height of 406 rather than 540,
// whatever the first flag.
TEST(MenuPages, PreviewBitmapSizes) {
    TBitmap32 b;
    TMenuPage::SizePreviewBitmap(b, true, true);
    EXPECT_EQ(b.Width(), 720);
    EXPECT_EQ(b.Height(), 406);
    TMenuPage::SizePreviewBitmap(b, true, false);
    EXPECT_EQ(b.Height(), 540);
    TMenuPage::SizePreviewBitmap(b, false, false);
    EXPECT_EQ(b.Height(), 540);
    // The settled page the preview shows is drawn at that size.
    for (const bool pal : {true, false}) {
        TDVD_Menu_collection menus(pal);
        ASSERT_EQ(menus.BuildPages(Names(3)), 1);
        TBitmap32 page;
        // DrawSettledPage's last argument works like that second flag, for both PAL and NTSC
        // collections.
        menus.DrawSettledPage(0, page, true);
        EXPECT_EQ(page.Width(), 720);
        EXPECT_EQ(page.Height(), 406);
        menus.DrawSettledPage(0, page);
        EXPECT_EQ(page.Width(), 720);
        EXPECT_EQ(page.Height(), 540);
    }
}

}  // namespace
}  // namespace arv
