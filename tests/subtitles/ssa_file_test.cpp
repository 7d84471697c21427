/*
 * Checks the SubStation Alpha reader TSSaSubtitleFile along with its section parser TSSASection.
 * Script, StyleRow and Event build a v4 script from pieces around fixed Format lines. The SsaFile
 * fixture writes that content to movie.ssa in a temporary folder, loads it with the log captured,
 * and may fill a frame list, after which tests inspect styles, per-style streams and frames. Other
 * tests call TSSASection directly for columns, numbers, times and colours, and ReadTrackHeader for
 * a header that has no events.
 */
#include "subtitles/ssa_file.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "tests/subtitles/subtitle_fixtures.h"

namespace arv {
namespace {

using Lines = std::vector<std::string>;

// 18 columns; StyleRow's default values follow this order.
const std::string kStyleFormat =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, "
    "BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
    "MarginV, AlphaLevel, Encoding\n";
const std::string kEventFormat =
    "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Script(const std::string& info, const std::string& styles, const std::string& events) {
    return "[Script Info]\nTitle: test\nScriptType: v4.00\n" + info + "\n[V4 Styles]\n" +
           kStyleFormat + styles + "\n[Events]\n" + kEventFormat + events;
}

// rest replaces every column after the name and must start with a comma. The default gives Arial
// 20, border style 1, outline 2, shadow 3, alignment 2, margins 10, 20 and 30, and charset 0.
std::string StyleRow(const std::string& name, const std::string& rest = "") {
    return "Style: " + name +
           (rest.empty() ? ",Arial,20,16777215,65535,0,0,0,0,1,2,3,2,10,20,30,0,0" : rest) + "\n";
}

// A v4 Dialogue row with Marked=0, an empty name and effect, and zero margins. Text is the last
// column, so it may hold commas.
std::string Event(const std::string& style, const std::string& text,
                  const std::string& start = "0:00:01.00", const std::string& end = "0:00:02.00") {
    return "Dialogue: Marked=0," + start + "," + end + "," + style + ",,0000,0000,0000,," + text +
           "\n";
}

class SsaFile : public ::testing::Test {
  protected:
    // Each call rewrites the same file and replaces file_, so no state from an earlier Read
    // remains, while log_ keeps collecting across calls. With fill false the result is Load's;
    // otherwise it is FillFrames' result into a new frame list.
    bool Read(const std::string& content, bool fill = true) {
        test::WriteFile(dir_ / "movie.ssa", content);
        file_ = std::make_unique<TSSaSubtitleFile>();
        file_->SetOnLog(log_.Sink());
        file_->SetFileName(dir_ / "movie.ssa");
        bool counted = file_->Load();
        if (!fill)
            return counted;
        frames_ = std::make_unique<TSubtitleFrameList>();
        return file_->FillFrames(frames_.get());
    }
    TTextSubtitleFrame& Frame(int i) {
        // A reference dynamic_cast throws std::bad_cast if the frame is not a text frame.
        return dynamic_cast<TTextSubtitleFrame&>(frames_->GetFrame(i));
    }

    test::TempDir dir_;
    test::LogCapture log_;
    std::unique_ptr<TSSaSubtitleFile> file_;
    std::unique_ptr<TSubtitleFrameList> frames_;
};

// PlayResX and PlayResY give every style its render size, and a font size of 20 becomes height
// -20. Colour bytes are swapped, so &H00FF0000 reads as 0x000000FF. Bold -1 is true, border style
// 3 gives an opaque box with outline 0, and charset 204 maps to page 1251. The event in the
// unknown style goes to the first style; it starts at 1000 and is frame 0, though it was listed
// second.
TEST_F(SsaFile, StylesAndEvents) {
    ASSERT_TRUE(
        Read(Script("PlayResX: 384\nPlayResY: 288",
                    StyleRow("Default") + StyleRow("Title",
                                                   ",Times,30,&H00FF0000,&H0000FFFF,&H00000000,"
                                                   "&H00000000,-1,1,3,2,2,6,1,2,3,0,204"),
                    Event("Title", "Hi, there, friends", "0:00:01.50", "0:00:03.00") +
                        Event("Unknown", "to the first style"))));
    const auto& styles = file_->Styles();
    ASSERT_EQ(styles.Count(), 2);
    const auto& d = styles.GetItem(0);
    EXPECT_EQ(d.Name(), "Default");
    EXPECT_EQ(d.RenderResX(), 384);
    EXPECT_EQ(d.RenderResY(), 288);
    EXPECT_EQ(d.Font().Name(), "Arial");
    EXPECT_EQ(d.Font().Height(), -20);
    EXPECT_EQ(d.CText(), 0x00FFFFFFu);
    EXPECT_EQ(d.CBackground(), 0xFFFFFF00u);  // &H0000FFFF: yellow, made transparent
    EXPECT_EQ(d.CShadow(), 0x80000000u);      // a transparency of 0 becomes half
    EXPECT_EQ(d.OutlineSize(), 2);
    EXPECT_EQ(d.ShadowOffset(), 3);
    EXPECT_FALSE(d.OpaqueBox());
    EXPECT_EQ(d.Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(d.LeftMargin(), 10);
    EXPECT_EQ(d.RightMargin(), 20);
    EXPECT_EQ(d.VertMargin(), 30);
    EXPECT_EQ(d.CodePage(), DefaultAnsiCodePage());  // charset 0: the default page
    const auto& t = styles.GetItem(1);
    EXPECT_EQ(t.CText(), 0x000000FFu);  // &H00FF0000 is blue in the file's order
    EXPECT_TRUE(t.Font().Bold());       // -1
    EXPECT_TRUE(t.Font().Italic());
    EXPECT_TRUE(t.OpaqueBox());
    EXPECT_EQ(t.OutlineSize(), 0);
    EXPECT_EQ(t.Align(), STTA_TOPCENTER);  // 6: top-title, centred
    EXPECT_EQ(t.CodePage(), 1251u);
    EXPECT_EQ(file_->GetStreamStyle(0), "Default");
    EXPECT_EQ(file_->GetStreamStyle(1), "Title");
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
    EXPECT_EQ(file_->GetStreamFrameCount(1), 1u);

    ASSERT_EQ(frames_->Count(), 2);
    auto& first = Frame(0);
    EXPECT_EQ(first.Start, 1000);
    EXPECT_EQ(first.StyleName, "Default");
    auto& title = Frame(1);
    EXPECT_EQ(title.Start, 1500);
    // 0:00:03.00 minus 0:00:01.50 gives 1500 ms.
    EXPECT_EQ(title.Duration, 1500);
    EXPECT_EQ(title.Lines, Lines{"Hi, there, friends"});
    EXPECT_EQ(title.SourceStream, 1);
    EXPECT_FALSE(title.TextIsWide);
}

// Section headers match without regard to case. A first line that is not the script header fails
// and logs a message naming the file, and a header with nothing after it fails with "is empty".
// "[V4+ Styles]" replaces the 11 characters of "[V4 Styles]" and is still read as the style table.
TEST_F(SsaFile, HeaderChecks) {
    EXPECT_TRUE(Read("[script info]\n" + Script("", StyleRow("Default"), Event("Default", "x"))
                                             .substr(std::string("[Script Info]\n").size())));
    EXPECT_FALSE(Read("[Script]\n1\n2\n3\n4\n5\n6\n"));
    EXPECT_TRUE(log_.Contains("SSA header in subtitle file \""));
    EXPECT_FALSE(Read("[Script Info]\n\n"));
    EXPECT_TRUE(log_.Contains("\" is empty."));
    // "[V4+ Styles]", the header of advanced (ASS) scripts, is a style table too.
    std::string plus = Script("", StyleRow("Default"), Event("Default", "x"));
    plus.replace(plus.find("[V4 Styles]"), 11, "[V4+ Styles]");
    EXPECT_TRUE(Read(plus, false));
    EXPECT_EQ(file_->Styles().Count(), 1);
}

// An advanced SubStation script as players and editors write it today: its
// own colour column names and alignments numbered like a keypad.
TEST_F(SsaFile, AdvancedScriptsAreRead) {
    // A v4.00+ script names OutlineColour in place of TertiaryColour and adds columns for
    // underline, scale, spacing and angle, yet values are still found by column name. Alignments
    // 2, 8 and 4 follow the keypad and give bottom centre, top centre and middle left, and Layer
    // replaces Marked in the events.
    const std::string script =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
        "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
        "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Arial,60,&H00FFFFFF,&H000000FF,&H00202020,&H80000000,0,0,0,0,100,100,0,0,"
        "1,3,1,2,40,40,50,1\n"
        "Style: Sign,Arial,48,&H00FF0000,&H000000FF,&H00000000,&H80000000,0,-1,0,0,100,100,0,0,"
        "1,2,0,8,20,20,30,1\n"
        "Style: Left,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,"
        "1,2,0,4,20,20,30,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
        "Text\n"
        "Dialogue: 0,0:00:01.00,0:00:02.50,Sign,,0,0,0,,{\\i1}Blue, up top\n"
        "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Below\\Nand more\n";
    ASSERT_TRUE(Read(script));
    const TTypeSettingList& styles = file_->Styles();
    ASSERT_EQ(styles.Count(), 3);
    const TTypeSettingEntry& base = styles.GetItem(0);
    EXPECT_EQ(base.COutline(), 0x00202020u);
    EXPECT_EQ(base.Align(), STTA_BOTTOM_CENTER);
    EXPECT_EQ(base.RenderResX(), 1920);
    EXPECT_EQ(base.OutlineSize(), 3);
    const TTypeSettingEntry& sign = styles.GetItem(1);
    EXPECT_EQ(sign.CText(), 0x000000FFu);  // &H00FF0000 is blue in the file's BGR order
    EXPECT_EQ(sign.Align(), STTA_TOPCENTER);
    EXPECT_TRUE(sign.Font().Style() & fsItalic);
    EXPECT_EQ(styles.GetItem(2).Align(), STTA_MIDDLE_LEFT);
    ASSERT_EQ(frames_->Count(), 2);
    EXPECT_EQ(Frame(0).StyleName, "Sign");
    EXPECT_EQ(Frame(0).Start, 1000);
    EXPECT_EQ(Frame(0).Duration, 1500);
    EXPECT_EQ(Frame(0).Lines, Lines{"{\\i1}Blue, up top"});
    EXPECT_EQ(Frame(1).SourceStream, 0);
}

// The script header of an ASS track inside a video (no events) gives its styles.
TEST(SsaTrackHeader, GivesTheTracksStyles) {
    // CRLF line ends and a five-column Format are enough. &H0000FFFF reads as 0x00FFFF00 after the
    // byte swap, and text with no script header, or empty text, returns false.
    TSSaSubtitleFile track;
    EXPECT_TRUE(track.ReadTrackHeader(
        "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
        "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment\r\n"
        "Style: Top,DejaVu Sans,20,&H0000FFFF,8\r\n\r\n"
        "[Events]\r\nFormat: Layer, Start, End, Style, Text\r\n"));
    ASSERT_EQ(track.Styles().Count(), 1);
    EXPECT_EQ(track.Styles().GetItem(0).Name(), "Top");
    EXPECT_EQ(track.Styles().GetItem(0).Align(), STTA_TOPCENTER);
    EXPECT_EQ(track.Styles().GetItem(0).CText(), 0x00FFFF00u);
    EXPECT_EQ(track.Styles().GetItem(0).RenderResY(), 288);
    EXPECT_FALSE(track.ReadTrackHeader("no script at all"));
    EXPECT_FALSE(track.ReadTrackHeader(""));
}

// Which value is which comes from the Format line, not from a fixed order. The blank after each
// comma is trimmed, so " Big" matches the style Big. Alignment 11 reads as middle right, and 4
// falls back to bottom centre.
TEST_F(SsaFile, ColumnsFollowTheFormatLine) {
    std::string content =
        "[Script Info]\n; comment\n\n[V4 Styles]\n"
        "Format: Fontsize, Name, Alignment, Fontname\n"
        "Style: 40, Big, 11, Verdana\n"
        "Style: 10, Small, 4, Verdana\n"
        "[Events]\nFormat: Start, End, Text, Style\n"
        "Dialogue: 0:00:05.00, 0:00:06.00, odd column order, Big\n";
    ASSERT_TRUE(Read(content));
    EXPECT_EQ(file_->Styles().GetItem(0).Font().Height(), -40);
    EXPECT_EQ(file_->Styles().GetItem(0).Align(), STTA_MIDDLE_RIGHT);   // 11: mid-title, right
    EXPECT_EQ(file_->Styles().GetItem(1).Align(), STTA_BOTTOM_CENTER);  // 4: none, the default
    // The last column takes the rest of the line: here the style.
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Lines, Lines{"odd column order"});
    EXPECT_EQ(Frame(0).StyleName, "Big");
    EXPECT_EQ(Frame(0).Start, 5000);
}

// Only dialogue is a subtitle: comments (and pictures, sounds, commands) are
// neither counted nor shown, however many there are.
TEST_F(SsaFile, OnlyDialogueLinesAreEvents) {
    // The row kind matches without case, so lowercase "dialogue:" counts. Over 100000 comment rows
    // and the Picture, Sound and Command rows yield no frame and no error.
    std::string events;
    for (int i = 0; i < 100000; ++i)
        events +=
            "Comment: Marked=0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,"
            "TRANSLATOR NOTE: do not show\n";
    events += "dialogue: Marked=0,0:00:03.00,0:00:04.00,Default,,0000,0000,0000,,Shown\n";
    events += "Picture: Marked=0,0:00:05.00,0:00:06.00,Default,,0000,0000,0000,,a.bmp\n";
    events += "Sound: Marked=0,0:00:05.00,0:00:06.00,Default,,0000,0000,0000,,a.wav\n";
    events += "Command: Marked=0,0:00:05.00,0:00:06.00,Default,,0000,0000,0000,,run\n";
    ASSERT_TRUE(Read(Script("", StyleRow("Default"), events)));
    EXPECT_EQ(file_->GetTotalFrameCount(), 1u);
    EXPECT_EQ(file_->ErrorCount(), 0u);
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Lines, Lines{"Shown"});
    EXPECT_EQ(Frame(0).Start, 3000);

    // A file of comments alone has nothing to show.
    EXPECT_FALSE(Read(
        Script("", StyleRow("Default"), Event("Default", "note").replace(0, 8, "Comment")), false));
    EXPECT_EQ(file_->GetTotalFrameCount(), 0u);
}

TEST_F(SsaFile, Times) {
    TSSASection s;
    // The count includes the leading row-kind column, so "Format: Start" gives 2.
    ASSERT_EQ(s.SetFormat("Format: Start"), 2);
    s.AddRow("Dialogue: 0:00:01.50");
    s.AddRow("Dialogue: 10:00:01.50");
    s.AddRow("Dialogue: 1:23:45.67");
    s.AddRow("Dialogue: 0:00:00.01");
    // Column names match without case. Times in h:mm:ss.cc become milliseconds, with the
    // hundredths times 10: .67 gives 670 and .01 gives 10. A row past the end or a missing column
    // reads as 0.
    EXPECT_EQ(s.GetTime("start", 0), 1500);
    EXPECT_EQ(s.GetTime("Start", 1), 0);  // 11 characters
    EXPECT_EQ(s.GetTime("Start", 2), ((1 * 60 + 23) * 60 + 45) * 1000 + 670);
    EXPECT_EQ(s.GetTime("Start", 3), 10);
    EXPECT_EQ(s.GetTime("Start", 9), 0);
    EXPECT_EQ(s.GetTime("End", 0), 0);
}

TEST_F(SsaFile, Cells) {
    TSSASection s;
    // A line that is not a Format line gives no columns.
    EXPECT_EQ(s.SetFormat("Style: a"), 0);
    EXPECT_EQ(s.SetFormat("Format: A, B, C"), 4);
    // Numbers may be decimal, &H hex (&HFF is 255) or $ hex ($10 is 16).
    EXPECT_TRUE(s.AddRow("K: &HFF, $10, -3"));
    // The short row is still stored, which makes RowCount 2; cells it lacks read as 0 or "".
    EXPECT_FALSE(s.AddRow("K: 1.5"));  // too few values
    EXPECT_EQ(s.RowCount(), 2);
    EXPECT_EQ(s.GetInt("A", 0), 255);
    EXPECT_EQ(s.GetInt("B", 0), 16);
    EXPECT_EQ(s.GetInt("C", 0), -3);
    // "1.5" does not read as an integer and gives 0, but it reads as a float.
    EXPECT_EQ(s.GetInt("A", 1), 0);
    EXPECT_DOUBLE_EQ(s.GetFloat("A", 1), 1.5);
    EXPECT_EQ(s.GetText("C", 1), "");
    // The "Format" column returns the row kind, here "K".
    EXPECT_EQ(s.GetText("Format", 1), "K");
    EXPECT_TRUE(s.GetBool("C", 0));
    TSSASection colour;
    colour.SetFormat("Format: C");
    colour.AddRow("S: &H80112233");
    // GetColour swaps the three colour bytes and keeps the top one: &H80112233 becomes 0x80332211.
    EXPECT_EQ(colour.GetColour("C", 0), 0x80332211u);
}

TEST_F(SsaFile, EncodingSetsTheStyleCodePage) {
    // Charset 178 in the Encoding column gives page 1256 and right-to-left reading order.
    ASSERT_TRUE(Read(Script("", StyleRow("Arabic", ",Arial,20,0,0,0,0,0,0,1,2,3,2,1,2,3,0,178"),
                            Event("Arabic", "x"))));
    EXPECT_EQ(file_->Styles().GetItem(0).CodePage(), 1256u);
    EXPECT_TRUE(file_->Styles().GetItem(0).RTLReadingOrder());
}

TEST_F(SsaFile, SizesStayWithinTheFrame) {
    // Style A's size 5000 and outline 900 are held to PlayResY 288, and its shadow -4 is raised to
    // 0. Style B's size 0 becomes 1.
    ASSERT_TRUE(Read(Script("PlayResY: 288",
                            StyleRow("A", ",Arial,5000,0,0,0,0,0,0,1,900,-4,2,0,0,0,0,0") +
                                StyleRow("B", ",Arial,0,0,0,0,0,0,0,1,2,3,2,0,0,0,0,0"),
                            Event("A", "x"))));
    EXPECT_EQ(file_->Styles().GetItem(0).Font().Height(), -288);
    EXPECT_EQ(file_->Styles().GetItem(0).OutlineSize(), 288);
    EXPECT_EQ(file_->Styles().GetItem(0).ShadowOffset(), 0);
    EXPECT_EQ(file_->Styles().GetItem(1).Font().Height(), -1);
    // Without a play resolution the render size stays 0 and is taken as target pixels.
    ASSERT_TRUE(Read(Script("", StyleRow("A"), Event("A", "x"))));
    // auto copies the style, so Rescale leaves the file's own entry alone; 720 by 572 leaves
    // height -20 unchanged.
    auto style = file_->Styles().GetItem(0);
    EXPECT_EQ(style.RenderResY(), 0);
    style.Rescale(720, 572);
    EXPECT_EQ(style.Font().Height(), -20);
}

// A DVD title has 32 subpicture streams: a style past them that looks like
// one of the first 32 shares its stream, so none of its lines is lost.
TEST_F(SsaFile, StylesPast32ThatLookAlikeShareAStream) {
    // 200 identical styles, S0 to S199, with one event each.
    std::string styles, events;
    for (int i = 0; i < 200; ++i) {
        styles += StyleRow("S" + std::to_string(i));
        events += Event("S" + std::to_string(i), "event " + std::to_string(i));
    }
    ASSERT_TRUE(Read(Script("", styles, events)));
    EXPECT_EQ(file_->Styles().Count(), 200);  // all kept for merging
    EXPECT_EQ(file_->GetTotalFrameCount(), 200u);
    EXPECT_EQ(file_->ErrorCount(), 0u);
    ASSERT_EQ(frames_->Count(), 200);
    for (int i = 0; i < frames_->Count(); ++i)
        EXPECT_LT(frames_->GetFrame(i).SourceStream, 32);
    EXPECT_FALSE(log_.Contains("lines left out"));

    // A file whose only line is in style 150 is read.
    ASSERT_TRUE(Read(Script("", styles, Event("S150", "only"))));
    EXPECT_EQ(file_->GetTotalFrameCount(), 1u);
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Lines, (Lines{"only"}));
}

// Lines of styles that have no stream and look like none that has are left
// out with one warning naming them.
TEST_F(SsaFile, LinesOfStylesPast32AreNamedWhenLeftOut) {
    std::string styles, events;
    for (int i = 0; i < 40; ++i) {
        // Each style its own font size: no two look alike.
        styles +=
            StyleRow("S" + std::to_string(i), ",Arial," + std::to_string(10 + i) +
                                                  ",16777215,65535,0,0,0,0,1,2,3,2,10,20,30,0,0");
    }
    events = Event("S0", "first") + Event("S39", "second") + Event("S35", "third") +
             Event("S39", "fourth");
    ASSERT_TRUE(Read(Script("", styles, events)));
    EXPECT_EQ(file_->GetTotalFrameCount(), 1u);
    EXPECT_EQ(file_->ErrorCount(), 3u);
    std::vector<std::string> warnings;
    // log_ holds lines and severities in parallel vectors; only the warnings are gathered here.
    for (size_t i = 0; i < log_.lines.size(); ++i)
        if (log_.severities[i] == EVT_WARNING)
            warnings.push_back(log_.lines[i]);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("lines left out: 3, in styles S39, S35"), std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("32 subtitle streams"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("movie.ssa"), std::string::npos) << warnings[0];
}

TEST_F(SsaFile, DiscardedStylesAreLeftOut) {
    // Built without the fixture, so nothing is logged. Discarding stream 0 drops style A's event,
    // renaming stream 1 changes its frame's StyleName, and a null frame list makes FillFrames
    // return false.
    test::WriteFile(dir_ / "d.ssa",
                    Script("", StyleRow("A") + StyleRow("B"), Event("A", "a") + Event("B", "b")));
    TSSaSubtitleFile file;
    file.SetFileName(dir_ / "d.ssa");
    ASSERT_TRUE(file.Load());
    file.SetStreamDiscard(0, true);
    file.SetStreamStyle(1, "Project style");
    TSubtitleFrameList frames;
    ASSERT_TRUE(file.FillFrames(&frames));
    ASSERT_EQ(frames.Count(), 1);
    EXPECT_EQ(frames.GetFrame(0).StyleName, "Project style");
    EXPECT_FALSE(file.FillFrames(nullptr));
}

// Event text in the style's code page, and files with byte-order marks, read
// back as the text iconv started from.
TEST_F(SsaFile, CodePagesAndByteOrderMarks) {
    // For each accented sample the script is converted to the sample's charset, with or without a
    // byte-order mark, and the style's charset column is set to match. A file with a mark is read
    // as wide text; otherwise DecodeText uses the style's code page to get back the UTF-8 text.
    ARV_REQUIRE_TOOL("iconv");
    for (const auto& c : test::AccentedTexts()) {
        std::string script = Script("",
                                    StyleRow("S", ",Arial,20,0,0,0,0,0,0,1,2,3,2,1,2,3,0," +
                                                      std::to_string(c.windows_charset)),
                                    Event("S", c.text));
        ASSERT_TRUE(Read(c.bom + test::Iconv(script, c.charset))) << c.charset;
        ASSERT_EQ(frames_->Count(), 1);
        auto& f = Frame(0);
        EXPECT_EQ(f.TextIsWide, !c.bom.empty()) << c.charset;
        TTypeSettingEntry style = file_->Styles().GetItem(0);
        if (c.windows_charset == 0)  // the user's ANSI page: pin it
            style.SetCodePage(c.code_page);
        f.DecodeText(style);
        EXPECT_EQ(f.Lines, Lines{c.text}) << c.charset;
    }
}

TEST_F(SsaFile, OverrideBlocksStayInTheText) {
    // Override blocks are kept in the frame's lines exactly as written.
    ASSERT_TRUE(Read(Script("", StyleRow("A"), Event("A", "{\\b1}bold{\\b0} text"))));
    EXPECT_EQ(Frame(0).Lines, Lines{"{\\b1}bold{\\b0} text"});
}

}  // namespace
}  // namespace arv

namespace arv {
namespace {

// Names in an 8-bit file are in the user's ANSI page; they become UTF-8 and
// still tie events to their styles.
TEST_F(SsaFile, EightBitNamesBecomeUtf8) {
    // The CP1252 bytes match the user's ANSI page only where that page is 1252; elsewhere the test
    // is skipped. The names with accents become UTF-8 and still tie the event to style 1, giving
    // it stream 1.
    ARV_REQUIRE_TOOL("iconv");
    if (platform::GetACP() != 1252)
        GTEST_SKIP() << "the user's ANSI page is not 1252";
    ASSERT_TRUE(Read(test::Iconv(
        Script("", StyleRow("Défaut") + StyleRow("Titré"), Event("Titré", "x")), "CP1252")));
    EXPECT_EQ(file_->Styles().GetItem(1).Name(), "Titré");
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).SourceStream, 1);
    EXPECT_EQ(Frame(0).StyleName, "Titré");
}

}  // namespace
}  // namespace arv
