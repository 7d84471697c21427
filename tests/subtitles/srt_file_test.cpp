#include "subtitles/srt_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_time.h"
#include "tests/subtitles/subtitle_fixtures.h"

namespace arv {
namespace {

using Lines = std::vector<std::string>;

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
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
}

TEST_F(SrtFile, TwoBlankLinesLeaveOne) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n");
    ASSERT_EQ(frames_->Count(), 2);
    EXPECT_EQ(Frame(0).Lines, (Lines{"A", ""}));
}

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
    EXPECT_EQ(TAbstractSubtitleFile::CreateFromFile(dir_ / "movie.srt"), nullptr);
}

TEST_F(SrtFile, DiscardedStreamCountsButAddsNothing) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nA\n", true);
    EXPECT_TRUE(result_);
    EXPECT_EQ(frames_->Count(), 0);
    EXPECT_EQ(file_->GetStreamFrameCount(0), 1u);
    EXPECT_EQ(file_->GetActiveStreamCount(), 0);
}

TEST_F(SrtFile, MissingOrEmptyFile) {
    auto file = std::make_unique<TSrtSubtitleFile>();
    file->SetOnLog(log_.Sink());
    file->SetFileName(dir_ / "absent.srt");
    EXPECT_FALSE(file->Load());
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "subtitle file (absent.sub or .idx) is missing");
    EXPECT_EQ(log_.severities[0], EVT_ERROR);
    test::WriteFile(dir_ / "empty.srt", "");
    file->SetFileName(dir_ / "empty.srt");
    EXPECT_FALSE(file->Load());
}

TEST_F(SrtFile, UnreadableFileIsLoggedAndAnswersTrue) {
    // A file that exists with a size but cannot be opened: a dangling name is
    // not enough, so take away the read right (root reads anyway: skip).
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    test::WriteFile(dir_ / "locked.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n");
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
    EXPECT_EQ(ReadSrtTime(" 0:0:1,5 "), 1005);
    EXPECT_EQ(ReadSrtTime("00:60:00,000"), std::nullopt);
    EXPECT_EQ(ReadSrtTime("00:00:00,1000"), std::nullopt);
    EXPECT_EQ(ReadSrtTime("abc"), std::nullopt);
    EXPECT_EQ(ReadSrtTime("01:02"), 3720000);
}

TEST_F(SrtFile, BadTimingLineIsTriedAgainOnTheNextLine) {
    Read("1\n00:00:00,000 --> 00:00:00,000\n00:00:02,000 --> 00:00:03,000\nA\n");
    ASSERT_EQ(frames_->Count(), 1);
    EXPECT_EQ(Frame(0).Start, 2000);
}

TEST_F(SrtFile, FormatFromExtension) {
    for (const char* name : {"a.SRT", "b.ass", "c.Ssa", "d.IDX", "e.sub", "f.txt"})
        test::WriteFile(dir_ / name, "x");
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "a.SRT"), SFF_SRT);
    EXPECT_EQ(TAbstractSubtitleFile::GetFormatFromExtension(dir_ / "b.ass"), SFF_UNKNOWN);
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
    EXPECT_EQ(frames_->GetNextPts(), std::numeric_limits<int64_t>::max());
    TTypeSettingList styles;
    frames_->Rewind(&styles);
    EXPECT_EQ(frames_->GetNextPts(), 90000);
    EXPECT_EQ(frames_->AssignStreamNumber(file_.get(), 0, 5), 2);
    EXPECT_EQ(frames_->GetFrame(1).OutputStream, 5);
    EXPECT_EQ(frames_->AssignStreamNumber(file_.get(), 1, 6), 0);
    TSrtSubtitleFile other;
    auto extra = std::make_unique<TTextSubtitleFrame>(&other);
    extra->Start = 1500;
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
        EXPECT_EQ(img.Rects[0].Height, 572);
        int text_pixels = 0;
        for (int y = 0; y < 572; ++y)
            for (int x = 0; x < 720; ++x)
                text_pixels += img.Rects[0].Pixels[y * img.Rects[0].Stride + x] == 3;
        EXPECT_GT(text_pixels, 50);
        ++n;
    }
    EXPECT_EQ(n, 2);
    EXPECT_EQ(file_->ProvidedCount(), 2u);
    EXPECT_EQ(styles.Count(), 1);  // the default style, added on first use
    // The default style's colours (black and white) entered the title palette.
    EXPECT_EQ(palette.Count(), 2);
    EXPECT_GE(palette.FindColor(0xFFFFFF), 0);
}

TEST_F(SrtPacket, StyleWithoutFrameSizeGivesNoUnit) {
    Read("1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    TTypeSettingList styles;
    styles.Add().SetRenderResX(0);
    frames_->Rewind(&styles);
    TSpuPacket packet;
    EXPECT_EQ(frames_->BuildNextPacket(packet), 0);
    EXPECT_EQ(packet.Size(), 0);
    EXPECT_TRUE(log_.Contains("rectangle without pixels"));
}

}  // namespace
}  // namespace arv
