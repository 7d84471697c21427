// A DVD-Video disc image made by our converter, written through the transfer
// buffer into the virtual writer after the set-up of each kind of medium: the
// medium then holds the image byte for byte, and libdvdread, lsdvd and udfinfo
// read it back from the drive.

#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/wfile_stream.h"
#include "device/virtual_drive.h"
#include "engine/headless_engine.h"
#include "engine/recovering_sink.h"
#include "engine/sector_transfer.h"
#include "engine/transfer_buffer.h"
#include "engine/write_engine.h"
#include "platform/window_messages.h"
#include "tests/engine/write_fakes.h"
#include "tests/support/test_support.h"

namespace arv::engine {
namespace {

namespace fs = std::filesystem;
using device::MediumKind;
using namespace std::chrono_literals;
using test::TFakeWriteClock;
using test::TWatchedVirtualDevice;

// Pauses of the long operations move the virtual writer's time and let the
// owner thread's timers run, so a format ends at its first poll.
class TPumpingLongOpClock final : public device::LongOpClock {
  public:
    explicit TPumpingLongOpClock(int64_t& now) : now_(now) {}
    int64_t NowMs() const override { return now_; }
    void Pause(std::chrono::milliseconds time, bool processMessages) override {
        now_ += time.count();
        if (processMessages)
            (void)platform::WaitPumpingMessages(1ms);
    }

  private:
    int64_t& now_;
};

// The converter's DVD folder of a short clip and its disc image, made once.
struct ConvertedDisc {
    fs::path folder;
    fs::path image;
};

const ConvertedDisc& Converted() {
    static arv::test::TempDir dir("arv-write-profiles");
    static ConvertedDisc disc = [] {
        ConvertedDisc d;
        const fs::path clip = dir / "clip.mp4";
        auto made =
            arv::test::Run({"ffmpeg", "-v",      "error",     "-y",
                            "-f",     "lavfi",   "-i",        "testsrc2=s=320x240:r=25:d=3",
                            "-f",     "lavfi",   "-i",        "sine=f=440:sample_rate=48000:d=3",
                            "-c:v",   "libx264", "-preset",   "ultrafast",
                            "-c:a",   "aac",     "-shortest", clip.string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        auto converted =
            arv::test::Run({ARV_CONVERT_PROGRAM, "--out", (dir / "out").string(), clip.string()});
        EXPECT_EQ(converted.exit_code, 0) << converted.output;
        d.folder = dir / "out" / "clip";
        d.image = dir / "clip.iso";
        auto imaged = arv::test::Run(
            {ARV_MKIMAGE, "--dvd-video", "--label", "CLIP", d.folder.string(), d.image.string()});
        EXPECT_EQ(imaged.exit_code, 0) << imaged.output;
        return d;
    }();
    return disc;
}

struct Profile {
    MediumKind kind;
    const char* name;
    int profile;  // as set up, after any format
    bool preferDao;
    bool format;
    int mode;
    uint8_t writeType;  // of the write parameters page the drive keeps
};
// The set-up leaves the page's write type as the drive had it, or writes no page.
constexpr uint8_t kUnchecked = 0xFF;

struct Outcome {
    std::vector<bool> ends;
    std::vector<std::string> reports;
    std::vector<std::string> log;
    TBufferStats stats;
};

// Set-up and transfer of the image as the writing job runs them.
Outcome WriteImage(TWatchedVirtualDevice& v, TWriteEngine& engine, const fs::path& image,
                   const std::function<void(uint32_t)>& throttle = {}) {
    Outcome o;
    TWFileStream file(image, fmOpenRead);
    const uint32_t total = uint32_t((file.Size() + 2047) / 2048);
    engine.SetTotalSectors(total);
    engine.SetLog([&](TSeverity, std::string_view text) { o.log.emplace_back(text); });
    if (!engine.SetupForMedia())
        return o;
    struct Source final : TSectorSource {
        Source(TStream& stream, std::function<void(uint32_t)> hook)
            : inner(stream), before(std::move(hook)) {}
        TStreamSectorSource inner;
        std::function<void(uint32_t)> before;
        bool ReadSectors(uint32_t position, std::span<uint8_t> sectors) override {
            if (before)
                before(position);
            return inner.ReadSectors(position, sectors);
        }
    } source(file, throttle);
    TFakeWriteClock writerClock;
    TRecoveringWriteSink sink(*v.device, writerClock);
    sink.SetWriteMode(engine.WriteMode());
    TBuffer buffer;
    TBufferHooks hooks;
    hooks.OnEnd = [&](bool aborted) { o.ends.push_back(aborted); };
    hooks.OnReport = [&](std::string_view text) { o.reports.emplace_back(text); };
    buffer.SetHooks(std::move(hooks));
    buffer.SetFirstSector(engine.FirstSector());
    buffer.SetEndSector(engine.EndSector());
    EXPECT_TRUE(buffer.Start(source, sink, true));
    platform::WaitPumpingMessages(120s, [&] { return !o.ends.empty(); });
    o.stats = buffer.Stats();
    return o;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    return text;
}

TEST(WriteProfiles, EveryMediumHoldsTheConvertedImageByteForByte) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("cmp");
    ARV_REQUIRE_TOOL("lsdvd");
    ARV_REQUIRE_TOOL("udfinfo");
    const ConvertedDisc& disc = Converted();
    ASSERT_TRUE(fs::exists(disc.image));
    const Profile profiles[] = {
        {MediumKind::DvdMinusR, "DVD-R disc at once", 0x11, true, false, 1, 2},
        {MediumKind::DvdMinusR, "DVD-R packet", 0x11, false, false, 2, 0},
        {MediumKind::DvdMinusRw, "DVD-RW restricted overwrite", 0x13, false, true, 3, 0},
        {MediumKind::DvdMinusRw, "DVD-RW sequential", 0x14, false, false, 4, 0},
        {MediumKind::DvdPlusR, "DVD+R", 0x1B, false, false, 5, 2},
        {MediumKind::DvdPlusRw, "DVD+RW", 0x1A, false, true, 6, 2},
        {MediumKind::DvdMinusRDl, "DVD-R DL", 0x15, false, false, 16, 2},
        {MediumKind::DvdPlusRDl, "DVD+R DL", 0x2B, false, false, 8, kUnchecked},
        {MediumKind::DvdRam, "DVD-RAM", 0x12, false, false, 9, 0},
        {MediumKind::BdR, "BD-R", 0x41, false, false, 17, kUnchecked},
        {MediumKind::BdRe, "BD-RE", 0x43, false, true, 18, kUnchecked},
    };
    arv::test::TempDir out("arv-write-out");
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.name);
        TWatchedVirtualDevice v(p.kind);
        v.f.drive->SetOperationTimes(0, 0, 0, 0);
        TFakeWriteClock clock;
        TPumpingLongOpClock longOpClock(v.f.now);
        TWriteEngine engine(*v.device, clock, longOpClock);
        engine.SetPreferDiscAtOnce(p.preferDao);
        engine.GetCurrentProfile();
        if (p.format) {
            ASSERT_TRUE(engine.FormatIfNeeded());
            engine.GetCurrentProfile();
        }
        ASSERT_EQ(engine.CurrentProfile(), p.profile);
        Outcome o = WriteImage(v, engine, disc.image);
        ASSERT_EQ(engine.WriteMode(), p.mode) << Joined(o.log);
        ASSERT_EQ(o.ends, std::vector<bool>{false}) << Joined(o.reports) << Joined(o.log);
        // The writer started on a three-quarter ring. (With a source much faster
        // than the drive the reader's nap may let the ring run dry now and then;
        // the stalling source below is the underrun check.)
        EXPECT_GE(o.stats.filled_at_writer_start,
                  std::min<uint32_t>(600, uint32_t(fs::file_size(disc.image) / 2048)));

        const auto state = v.f.drive->State();
        if (p.writeType != kUnchecked) {
            ASSERT_GE(state.writeParameters.size(), 3u);
            EXPECT_EQ(state.writeParameters[2] & 0x0F, p.writeType);
            EXPECT_TRUE(state.writeParameters[2] & 0x40);  // underrun protection on
        }
        if (p.kind == MediumKind::DvdPlusRDl) {
            const uint32_t total = uint32_t(fs::file_size(disc.image) / 2048);
            EXPECT_EQ(state.medium->layer0, std::max(512000u, (total + 256) / 2 / 16 * 16));
        }

        const fs::path medium =
            out / (std::to_string(p.profile) + "-" + std::to_string(p.mode) + ".iso");
        v.f.drive->ExtractImage(medium);
        // Rewritable media hand out their whole recorded range; the image is its start.
        ASSERT_GE(fs::file_size(medium), fs::file_size(disc.image));
        fs::resize_file(medium, fs::file_size(disc.image));
        auto same = arv::test::Run({"cmp", disc.image.string(), medium.string()});
        EXPECT_EQ(same.exit_code, 0) << same.output;

        auto listed = arv::test::Run({"lsdvd", medium.string()});
        EXPECT_EQ(listed.exit_code, 0) << listed.output;
        EXPECT_NE(listed.output.find("Title: 01"), std::string::npos) << listed.output;
        auto udf = arv::test::Run({"udfinfo", medium.string()});
        EXPECT_EQ(udf.exit_code, 0) << udf.output;
        EXPECT_NE(udf.output.find("label=CLIP"), std::string::npos) << udf.output;
        dvd_reader_t* dvd = DVDOpen(medium.c_str());
        ASSERT_NE(dvd, nullptr);
        ifo_handle_t* vmg = ifoOpen(dvd, 0);
        EXPECT_NE(vmg, nullptr);
        if (vmg) {
            EXPECT_GE(vmg->tt_srpt->nr_of_srpts, 1);
            ifoClose(vmg);
        }
        DVDClose(dvd);
        fs::remove(medium);
    }
}

// A source that stalls now and then keeps ahead of the drive on average: the
// writer starts on a three-quarter ring, never finds it empty, and the reader
// naps while the ring is full.
TEST(WriteProfiles, StallingSourceNeverUnderrunsTheDrive) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("cmp");
    const ConvertedDisc& disc = Converted();
    ASSERT_TRUE(fs::exists(disc.image));
    TWatchedVirtualDevice v(MediumKind::DvdPlusR);
    // The drive takes 250 us a sector (8 MB/s), well below the source's
    // average, however fast the machine writes the medium's file: the ring
    // holds 200 ms of its work, far more than a loaded machine keeps the
    // reader from running.
    v.before = [](const device::ScsiRequest& r) {
        if (r.cdb.size() >= 9 && r.cdb[0] == 0x2A)
            std::this_thread::sleep_for(
                std::chrono::microseconds(250 * ((r.cdb[7] << 8) | r.cdb[8])));
    };
    TFakeWriteClock clock;
    TWriteEngine engine(*v.device, clock);
    engine.GetCurrentProfile();
    Outcome o = WriteImage(v, engine, disc.image, [](uint32_t position) {
        if (position % 320 == 0)
            std::this_thread::sleep_for(5ms);
    });
    ASSERT_EQ(o.ends, std::vector<bool>{false}) << Joined(o.reports) << Joined(o.log);
    const uint32_t total = uint32_t(fs::file_size(disc.image) / 2048);
    EXPECT_GE(o.stats.filled_at_writer_start, std::min(600u, total));
    EXPECT_EQ(o.stats.underruns, 0u);
    EXPECT_GT(o.stats.reader_naps, 0u);
    EXPECT_LE(o.stats.longest_nap_ms, 100u);
    arv::test::TempDir out("arv-write-out");
    v.f.drive->ExtractImage(out / "medium.iso");
    auto same = arv::test::Run({"cmp", disc.image.string(), (out / "medium.iso").string()});
    EXPECT_EQ(same.exit_code, 0) << same.output;
}

// The engine instance's image job over the write engine: a DVD-R in a virtual
// writer ends written and finalized, holding the image.
TEST(WriteProfiles, ImageJobOfTheEngineWritesAndFinalizes) {
    ARV_REQUIRE_TOOL("ffmpeg");
    ARV_REQUIRE_TOOL("cmp");
    const ConvertedDisc& disc = Converted();
    ASSERT_TRUE(fs::exists(disc.image));
    arv::test::TempDir drives("arv-write-drives");
    const fs::path folder = drives / "drive0";
    device::VirtualDrive::Create(folder, "ARVTEST", "Virtual Writer", "2.10");
    {
        device::VirtualDrive drive(folder);
        drive.InsertMedium(MediumKind::DvdMinusR);
        drive.SetOperationTimes(0, 0, 0, 0);
    }
    setenv("ARV_VIRTUAL_DRIVES", drives.path().c_str(), 1);
    std::vector<std::pair<int, int>> events;
    std::vector<std::string> log;
    bool finished = false;
    {
        THeadlessEngine engine;
        engine.RegisterCallback(
            [&](int32_t code, intptr_t value, void*) {
                if (code == 10 && value)
                    log.emplace_back(reinterpret_cast<const char*>(value));
                events.emplace_back(code, int(value));
                finished = finished || code == 9;
            },
            nullptr);
        ASSERT_EQ(engine.GetDvdWritersCount(), 1);
        engine.SetWriter(0);
        engine.StartIsoWriting(disc.image.string());
        platform::WaitPumpingMessages(300s, [&] { return finished; });
        ASSERT_TRUE(finished);
        EXPECT_EQ(engine.GetWriteStatus(), 17) << Joined(log);
    }
    unsetenv("ARV_VIRTUAL_DRIVES");
    device::VirtualDrive drive(folder);
    const auto state = drive.State();
    EXPECT_TRUE(state.medium->discClosed);  // packet writing: track and session closed
    arv::test::TempDir out("arv-write-out");
    drive.ExtractImage(out / "medium.iso");
    auto same = arv::test::Run({"cmp", disc.image.string(), (out / "medium.iso").string()});
    EXPECT_EQ(same.exit_code, 0) << same.output;
}

}  // namespace
}  // namespace arv::engine
