/*
 * Checks how SRT text is read into subtitle frames and how those frames become subpicture packets.
 * The fixture writes the given text to movie.srt in a temporary directory, reads it into a new
 * frame list and captures the log. Some tests parse block layout, timing lines and code pages.
 * Others cover stream tables, extension lookup and the frame list's cursor. The packet tests
 * rewind the list with a style list and build packets until the next pts is INT64_MAX, then decode
 * each unit to check its rectangle, times and the bands of text rows.
 */
#include "subtitles/srt_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_time.h"
#include "tests/subtitles/subtitle_fixtures.h"

namespace arv {
namespace {

using Lines = std::vector<std::string>;

// Each Read replaces the file object and frame list, so a test may call Read several times in a
// loop.
class SrtFile : public ::testing::Test {
  protected:
    // Reads text as an SRT file into a frame list (stream 0 kept unless discarded).
    void Read(const std::string& content, bool discard = false) {
        test::WriteFile(dir_ / "movie.srt", content);
        file_ = std::make_unique<TSrtSubtitleFile>();
        file_->SetOnLog(log_.Sink());
        file_->SetFileName(dir_ / "movie.srt");
        file_->SetStreamDiscard(0, discard);
        frames_ = std::make_unique<TSubtitleFrameList>();
        result_ = file_->FillFrames(frames_.get());
    }
    TTextSubtitleFrame& Frame(int i) {
        return dynamic_cast<TTextSubtitleFrame&>(frames_->GetFrame(i));
    }

    test::TempDir dir_;
    test::LogCapture log_;
    std::unique_ptr<TSrtSubtitleFile> file_;
    std::unique_ptr<TSubtitleFrameList> frames_;
    bool result_ = false;
};

TEST_F(SrtFile, OneBlock) {
    // CRLF line ends are read, and the trailing "2" with no timing line adds no frame; the
    // duration is end minus start, 3000 ms.
    Read("1\r\n00:00:01,000 --> 00:00:04,000\r\nHello\r\n\r\n2\r\n");
    EXPECT_TRUE(result_);
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Start, 1000);
    EXPECT_EQ(Frame(0).Duration, 3000);
    EXPECT_EQ(Frame(0).Lines, Lines{"Hello"});
    EXPECT_FALSE(Frame(0).TextIsWide);
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
}

TEST_F(SrtFile, PointBeforeMilliseconds) {
    Read("1\n00:00:01.500 --> 00:00:02.000\nx\n");
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Start, 1500);
    EXPECT_EQ(Frame(0).Duration, 500);
}

// With equal starts, the frame read later is placed first.
TEST_F(SrtFile, EqualStartsPutTheLaterFrameFirst) {
    Read("1\n00:00:05,000 --> 00:00:06,000\nfirst\n\n2\n00:00:05,000 --> 00:00:07,000\nsecond\n");
    ASSERT_EQ(frames_->Count(), 2);
    EXPECT_EQ(Frame(0).Lines, Lines{"second"});
    EXPECT_EQ(Frame(1).Lines, Lines{"first"});
}

TEST_F(SrtFile, BlockWithoutTextAddsNoFrame) {
    Read("1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n");
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Lines, Lines{"B"});
    // A block with no text is not counted for its stream either.
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
}

TEST_F(SrtFile, TwoBlankLinesLeaveOne) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n");
    ASSERT_EQ(frames_->Count(), 2);
    // Only one blank line ends a block; the other stays as an empty text line of A.
    EXPECT_EQ(Frame(0).Lines, (Lines{"A", ""}));
}

// A number line counts as a new block only when a timing line follows it, so "1984" stays in the
// text.
TEST_F(SrtFile, NumberInTheTextStaysText) {
    Read(
        "1\n00:00:01,000 --> 00:00:03,000\nThe year\n1984\nwas long ago\n\n"
        "2\n00:00:04,000 --> 00:00:05,000\n42\n");
    ASSERT_EQ(frames_->Count(), 2);
    EXPECT_EQ(Frame(0).Lines, (Lines{"The year", "1984", "was long ago"}));
    EXPECT_EQ(Frame(1).Lines, Lines{"42"});
}

TEST_F(SrtFile, TextWithoutNumberGivesNothing) {
    Read("just a line of text\n");
    EXPECT_FALSE(result_);
    EXPECT_EQ(frames_->Count(), 0);
    // The factory gives no file object for text it cannot read.
    EXPECT_EQ(TAbstractSubtitleFile::CreateFromFile(dir_ / "movie.srt"), nullptr);
}

TEST_F(SrtFile, DiscardedStreamCountsButAddsNothing) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n", true);
    EXPECT_TRUE(result_);
    EXPECT_EQ(frames_->Count(), 0);
    // A discarded stream still counts its frame but is not an active stream.
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
    EXPECT_EQ(file_->GetActiveStreamCount(), 0);
}

// Each says what is wrong with the file the user gave: not a VobSub pair's text.
TEST_F(SrtFile, MissingOrEmptyFile) {
    test::WriteFile(dir_ / "empty.srt", "");
    const struct {
        const char* name;
        std::string logged;
        TSeverity severity;
    } cases[] = {
        {"absent.srt", "subtitle file \"" + (dir_ / "absent.srt").string() + "\" is missing",
         EVT_ERROR},
        {"empty.srt", "subtitle file \"" + (dir_ / "empty.srt").string() + "\" is empty.",
         EVT_WARNING},
    };
    for (const auto& c : cases) {
        // The log is shared, so it is cleared before each case to keep the one-line check exact.
        log_.lines.clear();
        log_.severities.clear();
        TSrtSubtitleFile file;
        file.SetOnLog(log_.Sink());
        file.SetFileName(dir_ / c.name);
        EXPECT_FALSE(file.Load()) << c.name;
        ASSERT_EQ(log_.lines.size(), 1u) << c.name;
        EXPECT_EQ(log_.lines[0], c.logged);
        EXPECT_EQ(log_.severities[0], c.severity) << c.name;
        EXPECT_EQ(log_.lines[0].find(".sub or .idx"), std::string::npos);
    }
}

TEST_F(SrtFile, UnreadableFileIsLoggedAndAnswersTrue) {
    // A file that exists with a size but cannot be opened: a dangling name is
    // not enough, so take away the read right (root reads anyway: skip).
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    test::WriteFile(dir_ / "locked.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n");
    // With every permission removed the file exists and has a size but cannot be opened; Load
    // still returns true with no frames.
    std::filesystem::permissions(dir_ / "locked.srt", std::filesystem::perms::none);
    TSrtSubtitleFile file;
    file.SetOnLog(log_.Sink());
    file.SetFileName(dir_ / "locked.srt");
    EXPECT_TRUE(file.Load());
    EXPECT_FALSE(file.HasFrames());
    EXPECT_TRUE(log_.Contains("Srt file loading error: ["));
}

TEST_F(SrtFile, TimesAreWholeMilliseconds) {
    // Every millisecond of a second, and the last one of a day.
    for (int ms = 0; ms < 1000; ++ms) {
        char text[32];
        std::snprintf(text, sizeof text, "12:34:56,%03d", ms);
        ASSERT_EQ(ReadSrtTime(text), (12 * 3600 + 34 * 60 + 56) * 1000 + ms) << text;
    }
    EXPECT_EQ(ReadSrtTime("23:59:59,999"), 86399999);
    // Spaces are trimmed and a short milliseconds field is taken as given, so ",5" is 5 ms, not
    // 500.
    EXPECT_EQ(ReadSrtTime(" 0:0:1,5 "), 1005);
    EXPECT_EQ(ReadSrtTime("00:60:00,000"), std::nullopt);
    EXPECT_EQ(ReadSrtTime("00:00:00,1000"), std::nullopt);
    EXPECT_EQ(ReadSrtTime("abc"), std::nullopt);
    // Two fields are read as hours and minutes: 1 x 3600000 + 2 x 60000 = 3720000.
    EXPECT_EQ(ReadSrtTime("01:02"), 3720000);
}

TEST_F(SrtFile, BadTimingLineIsTriedAgainOnTheNextLine) {
    // A zero-length timing line is rejected and the next line is tried as the timing.
    Read("1\n00:00:00,000 --> 00:00:00,000\n00:00:02,000 --> 00:00:03,000\nA\n");
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Start, 2000);
}

// A numbered block whose timing does not read shows nothing; its lines never
// join the block before it.
TEST_F(SrtFile, ABlockWhoseTimingDoesNotReadShowsNothing) {
    for (const char* broken : {"00:00:0X,000 --> garbage", "-->", "1 --> 2"}) {
        SCOPED_TRACE(broken);
        // Block 2 is dropped whole; "World" never joins "Hello", and block 3 keeps its own start.
        Read(std::string("1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n") + broken +
             "\nWorld\n\n3\n00:00:04,000 --> 00:00:05,000\nAgain\n");
        ASSERT_EQ(frames_->Count(), 2);
        EXPECT_EQ(Frame(0).Lines, (Lines{"Hello"}));
        EXPECT_EQ(Frame(1).Lines, (Lines{"Again"}));
        EXPECT_EQ(Frame(1).Start, 4000);
    }
}

TEST_F(SrtFile, FormatFromExtension) {
    // Extensions match in any case, but the file must exist: a missing name or a directory gives
    // SFF_UNKNOWN.
    for (const char* name : {"a.SRT", "b.ass", "c.Ssa", "d.IDX", "e.sub", "f.txt"})
        test::WriteFile(dir_ / name, "x");
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "a.SRT"), SFF_SRT);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "b.ass"), SFF_SSA);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "c.Ssa"), SFF_SSA);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "d.IDX"), SFF_SUBIDX);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "e.sub"), SFF_SUBIDX);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "f.txt"), SFF_UNKNOWN);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "missing.srt"), SFF_UNKNOWN);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_.path()), SFF_UNKNOWN);
}

TEST_F(SrtFile, StreamTablesAndFileNames) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n");
    file_->SetStreamLanguage(0, "fra");
    // Three-letter codes are stored as two letters.
    EXPECT_EQ(file_->GetStreamLanguage(0), "fr");
    file_->SetStreamLanguage(33, "de");  // stream numbers wrap at 32
    EXPECT_EQ(file_->GetStreamLanguage(1), "de");
    EXPECT_EQ(file_->GetActiveStreamCount(), 1);
    EXPECT_EQ(file_->GetActiveStreamIndex(0), 0);
    EXPECT_EQ(file_->GetActiveStreamIndex(1), -1);
    EXPECT_EQ(file_->GetActiveStreamLanguage(0), "fr");
    EXPECT_TRUE(file_->UsesFile(dir_ / "MOVIE.SRT"));
    EXPECT_FALSE(file_->UsesFile(dir_ / "movie.sub"));
    file_->SetStreamDelay(0, -40);
    file_->SetStreamStyle(0, "Title");
    // Clear empties languages, frames and the file name but keeps each stream's delay and style.
    file_->Clear();
    EXPECT_EQ(file_->GetStreamLanguage(0), "");
    EXPECT_EQ(file_->GetTotalFrameCount(), 0u);
    EXPECT_EQ(file_->GetStreamDelay(0), -40);
    EXPECT_EQ(file_->GetStreamStyle(0), "Title");
    EXPECT_EQ(file_->GetFileName(), std::filesystem::path());
}

TEST_F(SrtFile, FrameListCursorAndStreams) {
    Read("1\n00:00:02,000 --> 00:00:03,000\nA\n\n2\n00:00:01,000 --> 00:00:02,000\nB\n");
    ASSERT_EQ(frames_->Count(), 2);
    // Before Rewind there is no cursor, so the next pts is the INT64_MAX sentinel.
    EXPECT_EQ(frames_->GetNextPts(), std::numeric_limits<int64_t>::max());
    TTypeSettingList styles;
    frames_->Rewind(&styles);
    // Rewind starts at the earliest frame, B at 1000 ms, which is 90000 ticks.
    EXPECT_EQ(frames_->GetNextPts(), 90000);
    // Stream 0 of this file owns both frames, so 2 are assigned; file stream 1 has none.
    EXPECT_EQ(frames_->AssignStreamNumber(file_.get(), 0, 5), 2);
    EXPECT_EQ(frames_->GetFrame(1).OutputStream, 5);
    EXPECT_EQ(frames_->AssignStreamNumber(file_.get(), 1, 6), 0);
    TSrtSubtitleFile other;
    auto extra = std::make_unique<TTextSubtitleFrame>(&other);
    extra->Start = 1500;
    // Start 1500 sorts between the two frames, at index 1.
    EXPECT_EQ(frames_->AddFrame(std::move(extra)), 1);
    EXPECT_EQ(frames_->GetFrame(1).OutputStream, 1);  // a second file, a second key
    EXPECT_EQ(frames_->AddFrame(nullptr), -1);
}

// Accented text in several code pages and with byte-order marks; iconv makes
// the bytes, and the frames must read back the text it started from.
TEST_F(SrtFile, CodePagesAndByteOrderMarks) {
    ARV_REQUIRE_TOOL("iconv");
    for (const auto& c : test::AccentedTexts()) {
        std::string utf8 = "1\r\n00:00:01,000 --> 00:00:02,000\r\n" + c.text + "\r\n";
        Read(c.bom + test::Iconv(utf8, c.charset));
        ASSERT_EQ(frames_->Count(), 1) << c.charset;
        auto& f = Frame(0);
        // Only text with a byte-order mark is read as wide.
        EXPECT_EQ(f.TextIsWide, !c.bom.empty());
        TTypeSettingEntry style;
        style.SetCodePage(c.code_page);  // not used for wide text
        f.DecodeText(style);
        EXPECT_EQ(f.Lines, Lines{c.text}) << c.charset;
    }
}

using SrtPacket = SrtFile;

TEST_F(SrtPacket, FramesBecomeSubpictureUnits) {
    Read(
        "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:04,000 --> 00:00:04,500\n"
        "Second <i>line</i>\n");
    TDVDPalette palette;
    file_->SetPalette(&palette);
    TTypeSettingList styles;
    frames_->Rewind(&styles);
    int n = 0;
    // The loop ends when the list gives INT64_MAX as the next pts.
    while (frames_->GetNextPts() != std::numeric_limits<int64_t>::max()) {
        TSpuPacket packet;
        int64_t pts = frames_->GetNextPts();
        int size = frames_->BuildNextPacket(packet);
        ASSERT_GT(size, 0);
        EXPECT_EQ(packet.pts, pts);
        EXPECT_TRUE(packet.OwnsData());
        TSPUH spu;
        ASSERT_EQ(spu.Parse(packet.Data()), static_cast<uint32_t>(size));
        TSubPImage img;
        spu.Decode(img);
        ASSERT_EQ(img.Rects.size(), 1u);
        EXPECT_EQ(img.Rects[0].Y, 2);
        // The rectangle covers rows 2 to 573 of the 720x576 picture.
        EXPECT_EQ(img.Rects[0].Height, 572);
        int text_pixels = 0;
        for (int y = 0; y < 572; ++y)
            for (int x = 0; x < 720; ++x)
                text_pixels += img.Rects[0].Pixels[y * img.Rects[0].Stride + x] == 3;
        EXPECT_GT(text_pixels, 50);
        ++n;
    }
    EXPECT_EQ(n, 2);
    // Counts cues handed out, one per frame here.
    EXPECT_EQ(file_->ProvidedCount(), 2u);
    EXPECT_EQ(styles.Count(), 1);  // the default style, added on first use
    // The default style's colours (black and white) entered the title palette.
    EXPECT_EQ(palette.Count(), 2);
    EXPECT_GE(palette.FindColor(0xFFFFFF), 0);
}

// A unit as libavcodec-free decoding gives it: the rows of text (code 3)
// grouped into bands, top to bottom, each as its first and last row.
struct Unit {
    int64_t start = 0;     // milliseconds
    int64_t duration = 0;  // milliseconds
    // Each band is a run of rows with ink, given as its first and last row.
    std::vector<std::pair<int, int>> bands;
};

std::vector<Unit> PlayAll(TSubtitleFrameList& frames, TTypeSettingList& styles) {
    frames.Rewind(&styles);
    std::vector<Unit> units;
    // The guard stops a list that never reaches INT64_MAX; packets with no bytes are skipped.
    for (int guard = 0; guard < 10000 && frames.GetNextPts() != INT64_MAX; ++guard) {
        TSpuPacket packet;
        if (frames.BuildNextPacket(packet) <= 0)
            continue;
        TSPUH spu;
        EXPECT_GT(spu.Parse(packet.Data()), 0u);
        TSubPImage img;
        spu.Decode(img);
        // Ticks are divided by 90 to get milliseconds.
        Unit u{packet.pts / 90, packet.duration / 90, {}};
        const TSubPRect& r = img.Rects.at(0);
        int first = -1;
        // The extra pass at y == Height finds no ink, so a band that touches the bottom row is
        // still closed; ink on rows 5 to 9 gives (5, 9).
        for (int y = 0; y <= r.Height; ++y) {
            bool ink = false;
            for (int x = 0; y < r.Height && x < r.Width && !ink; ++x)
                ink = r.Pixels[static_cast<size_t>(y) * r.Stride + x] == 3;
            if (ink && first < 0)
                first = y;
            if (!ink && first >= 0) {
                u.bands.emplace_back(first, y - 1);
                first = -1;
            }
        }
        units.push_back(u);
    }
    EXPECT_EQ(frames.GetNextPts(), INT64_MAX);
    return units;
}

// Cue A from 1 s to 6 s and cue B from 2 s to 4 s: A alone, then both (B
// stacked above A at the bottom of the picture, below it at the top), then A
// alone again in its old place; each keeps its own start and end.
TEST_F(SrtPacket, OverlappingCuesAreShownTogether) {
    for (const E_Subtitle_Align align : {STTA_BOTTOM_CENTER, STTA_TOPCENTER}) {
        SCOPED_TRACE(static_cast<int>(align));
        Read(
            "1\n00:00:01,000 --> 00:00:06,000\nA first and long\n\n"
            "2\n00:00:02,000 --> 00:00:04,000\nB\n");
        TDVDPalette palette;
        file_->SetPalette(&palette);
        TTypeSettingList styles;
        // The alignment goes on the first style, the one these cues use.
        styles.Add().SetAlign(align);
        const std::vector<Unit> units = PlayAll(*frames_, styles);
        ASSERT_EQ(units.size(), 3u);
        // Each unit keeps its own cue's times: the first runs A's full 5000 ms though the stacked
        // unit takes over at 2 s, and the third resumes A at 4 s until 6 s.
        const int64_t times[3][2] = {{1000, 5000}, {2000, 2000}, {4000, 2000}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(units[i].start, times[i][0]) << i;
            EXPECT_EQ(units[i].duration, times[i][1]) << i;
        }
        ASSERT_EQ(units[0].bands.size(), 1u);
        ASSERT_EQ(units[1].bands.size(), 2u);
        ASSERT_EQ(units[2].bands.size(), 1u);
        // A never moves; B is on the side away from the picture's edge.
        EXPECT_EQ(units[2].bands[0], units[0].bands[0]);
        const bool bottom = align == STTA_BOTTOM_CENTER;
        // At the bottom B is above A, so A is the second band; at the top A is the first.
        EXPECT_EQ(units[1].bands[bottom ? 1 : 0], units[0].bands[0]);
        // Two cues are handed out, though three units are made.
        EXPECT_EQ(file_->ProvidedCount(), 2u);
    }
}

// An overlap shorter than a picture (sloppy times) makes no stacked unit, and
// thousands of cues at one time make one unit of the first few.
TEST_F(SrtPacket, OverlapsAreBounded) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:01,990 --> 00:00:03,000\nB\n");
    TTypeSettingList styles;
    std::vector<Unit> units = PlayAll(*frames_, styles);
    ASSERT_EQ(units.size(), 2u);
    // The 10 ms overlap from 1990 to 2000 makes no stacked unit, so B's unit shows one band.
    EXPECT_EQ(units[1].start, 1990);
    EXPECT_EQ(units[1].bands.size(), 1u);

    std::string many;
    for (int i = 1; i <= 3000; ++i)
        many += std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\nline " + std::to_string(i) +
                "\n\n";
    Read(many);
    ASSERT_EQ(frames_->Count(), 3000);
    units = PlayAll(*frames_, styles);
    ASSERT_EQ(units.size(), 1u);
    // 3000 cues at the same time give one unit stacking only kMaxStacked of them.
    EXPECT_EQ(units[0].bands.size(), TSubtitleFrameList::kMaxStacked);
}

TEST_F(SrtPacket, StyleWithoutFrameSizeGivesNoUnit) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    TTypeSettingList styles;
    // A render width of zero leaves no pixels to draw into, so no packet is built and the failure
    // is logged.
    styles.Add().SetRenderResX(0);
    frames_->Rewind(&styles);
    TSpuPacket packet;
    EXPECT_EQ(frames_->BuildNextPacket(packet), 0);
    EXPECT_EQ(packet.Size(), 0);
    EXPECT_TRUE(log_.Contains("rectangle without pixels"));
}

}  // namespace
}  // namespace arv
