// Chapters every few seconds through the command-line converter: libdvdread
// finds each chapter of the disc where --chapters asks for it, on the picture
// nearest its mark, and the log says where each starts.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/conversion/dvd/dvd_judges.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

class ChapterMarks : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ARV_REQUIRE_TOOL("ffmpeg"); }
    test::TempDir dir_;
};

// Each file of a title opens a chapter where the one before ends, also when
// the first file's last group of pictures is too short to make a VOBU of its
// own: 2.1 seconds are 53 pictures, the last 2 of them a group of their own.
TEST_F(ChapterMarks, EachFileStartsAChapterWhereTheOneBeforeEnds) {
    auto clip = [](const std::string& name, const std::string& seconds) {
        return test::MediaFixture(
            name, {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=" + seconds, "-c:v", "libx264",
                   "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    };
    const fs::path first = clip("files_first.mp4", "2.1");
    const fs::path second = clip("files_second.mp4", "1.5");
    const auto r = test::Run({ARV_CONVERT, "--out", dir_.path().string(), "--pal", "--chapters",
                              "0", first.string(), second.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<double> cells = test::ReadTitleChain(dir_.path() / first.stem()).cell_seconds;
    ASSERT_EQ(cells.size(), 2u) << r.output;
    EXPECT_NEAR(cells[0], 2.12, 0.021);
    EXPECT_NEAR(cells[0] + cells[1], 3.62, 0.1);
}

struct GridCase {
    const char* what;
    const char* rate;  // of the source's pictures
    std::vector<std::string> options;
    double tolerance;  // seconds a chapter may lie from its mark
};

void PrintTo(const GridCase& c, std::ostream* os) {
    *os << c.what;
}

class ChapterGrid : public ::testing::TestWithParam<GridCase> {
  protected:
    static void SetUpTestSuite() { ARV_REQUIRE_TOOL("ffmpeg"); }
    test::TempDir dir_;
};

// A 10.5-second clip with a chapter every 3 seconds: four chapters of 3, 3, 3
// and 1.5 seconds, each starting on the picture nearest its mark (under
// pulldown the nearest that starts a frame), and every picture still
// decodes.
TEST_P(ChapterGrid, EveryMarkStartsAChapterWhereAsked) {
    const GridCase& c = GetParam();
    const fs::path clip = test::MediaFixture(
        std::string("grid_") + c.what + ".mp4",
        {"-f", "lavfi", "-i", std::string("testsrc2=s=160x120:d=10.5:r=") + c.rate, "-c:v",
         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    std::vector<std::string> argv{ARV_CONVERT, "--out", dir_.path().string(), "--chapters", "3"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(clip.string());
    const auto r = test::Run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path root = dir_.path() / clip.stem();

    const test::TitleChain chain = test::ReadTitleChain(root);
    EXPECT_EQ(chain.programs, chain.cells);
    const std::vector<double>& cells = chain.cell_seconds;
    ASSERT_EQ(cells.size(), 4u) << r.output;
    double start = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_NEAR(start, 3.0 * static_cast<double>(i), c.tolerance) << "chapter " << i + 1;
        start += cells[i];
    }
    EXPECT_NEAR(start, 10.5, 0.1);
    // Zero-padded seconds, as the log's other times are.
    for (const char* line :
         {"Chapter #2 start at 0:0(2\\.9|3\\.0)", "Chapter #3 start at 0:0(5\\.9|6\\.0)",
          "Chapter #4 start at 0:0(8\\.9|9\\.0)"})
        EXPECT_TRUE(std::regex_search(r.output, std::regex(line))) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find("left out"), std::string::npos) << r.output;

    const auto decode =
        test::Run({"ffmpeg", "-v", "error", "-i", (root / "VIDEO_TS" / "VTS_01_1.VOB").string(),
                   "-f", "null", "-"});
    EXPECT_EQ(decode.exit_code, 0);
    EXPECT_EQ(decode.output, "");
}

INSTANTIATE_TEST_SUITE_P(Sources, ChapterGrid,
                         ::testing::Values(
                             // Half a frame either side of the mark.
                             GridCase{"pal_spans", "25", {"--pal"}, 0.021},
                             GridCase{"pal_one_encoder", "25", {"--pal", "--one-encoder"}, 0.021},
                             GridCase{"ntsc", "30000/1001", {"--ntsc"}, 0.017},
                             // Pictures of two and three fields: up to two fields either side.
                             GridCase{"film", "24000/1001", {"--ntsc"}, 0.034}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace arv
