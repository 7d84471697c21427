// A DVD-Video image streamed through the transfer buffer into a file.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/wfile_stream.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/dvd_video_job.h"
#include "engine/image/image_stream.h"
#include "engine/sector_transfer.h"
#include "engine/transfer_buffer.h"
#include "platform/window_messages.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed volume date given both to the tool and to the tree, so the two images can match byte for
// byte.
constexpr int64_t kDate = 1700000000;

class TFileSink final : public TSectorSink {
  public:
    explicit TFileSink(const fs::path& path) : file_(path, fmCreate) {}
    // Each block lands at position * 2048 bytes, so its place in the file follows its sector
    // number; a seek that misses or a short write refuses the block.
    bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override {
        int64_t offset = int64_t{position} * 2048;
        return file_.Seek(offset, SeekOrigin::Begin) == offset &&
               file_.Write(sectors) == sectors.size();
    }

  private:
    TWFileStream file_;
};

struct Transfer {
    std::vector<bool> ends;
    std::vector<std::string> reports;
};

// Streams the tree's image through a buffer into `target`, as the writing job will.
Transfer StreamImage(image::TImageTree& tree, const fs::path& target,
                     std::function<void()> onWriterStart = {}) {
    // The hooks capture result by reference and the buffer lives only in this call, so it must
    // wait for the end before returning.
    Transfer result;
    image::TImageStream stream(tree, tree.BuildLayout());
    TStreamSectorSource source(stream);
    TFileSink sink(target);
    TBuffer buffer;
    TBufferHooks hooks;
    hooks.OnEnd = [&](bool aborted) { result.ends.push_back(aborted); };
    hooks.OnReport = [&](std::string_view text) { result.reports.emplace_back(text); };
    // Wrapped so the caller's action runs when the writer thread starts; the sector arguments are
    // ignored.
    if (onWriterStart)
        hooks.OnWriterStart = [&](uint32_t, uint32_t) { onWriterStart(); };
    buffer.SetHooks(std::move(hooks));
    // The run's end sector is the image size in whole 2048-byte sectors.
    buffer.SetEndSector(uint32_t(stream.Size() / 2048));
    EXPECT_TRUE(buffer.Start(source, sink, true));
    platform::WaitPumpingMessages(120s, [&] { return !result.ends.empty(); });
    platform::WaitPumpingMessages(100ms);
    return result;
}

void SetUpJob(image::TImageTree& tree, const fs::path& folder) {
    // Same date and label as the tool's command line, so both images agree.
    tree.VolumeDate = kDate;
    image::ScanDvdVideoFolder(tree, folder);
    tree.SetVolumeLabel("TESTDVD");
}

TEST(TransferImage, StreamedDvdImageEqualsTheToolsImage) {
    ARV_REQUIRE_TOOL("cmp");
    fs::path folder = image::test::DvdFolder();
    if (folder.empty())
        GTEST_SKIP() << "ffmpeg or the DVD authoring tool is missing";
    arv::test::TempDir out("arv-transfer");
    fs::path reference = out / "tool.iso", streamed = out / "streamed.iso";
    auto made = arv::test::Run({ARV_MKIMAGE, "--dvd-video", "--label", "TESTDVD", "--date",
                                std::to_string(kDate), folder.string(), reference.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;

    image::TImageTree tree;
    SetUpJob(tree, folder);
    image::TIfoCheckAndFix fixer;
    // The IFO check must report 0 before the image is streamed.
    ASSERT_EQ(fixer.Run(tree), 0);
    Transfer t = StreamImage(tree, streamed);
    ASSERT_EQ(t.ends, std::vector<bool>{false});
    EXPECT_TRUE(t.reports.empty());
    // cmp exits 0 only when the two files are identical.
    auto same = arv::test::Run({"cmp", reference.string(), streamed.string()});
    EXPECT_EQ(same.exit_code, 0) << same.output;
}

TEST(TransferImage, SourceFileThatShrinksMidWriteFailsTheTransfer) {
    arv::test::TempDir src("arv-transfer-src"), out("arv-transfer-out");
    fs::path vob = src / "VIDEO_TS/VTS_01_1.VOB";
    // Far beyond the ring, so most of it is read after the writer started.
    image::test::WriteBytes(vob, 8u << 20, 'v');
    image::TImageTree tree;
    SetUpJob(tree, src.path());
    // Shrinking the source to 4096 bytes when the writer starts makes later reads come up short,
    // which must abort with one report.
    Transfer t = StreamImage(tree, out / "streamed.iso", [&] { fs::resize_file(vob, 4096); });
    EXPECT_EQ(t.ends, std::vector<bool>{true});
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_NE(t.reports[0].find("Reading the source failed"), std::string::npos) << t.reports[0];
}

}  // namespace
}  // namespace arv::engine
