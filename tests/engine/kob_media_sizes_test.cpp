// Media used to their own size through the C interface, as a client program
// drives the engine: the size the engine reports, offers and checks is the
// inserted medium's; a run of exactly that size is taken and one sector more
// is refused before anything is written; a run that fills a CD-R to its last
// sector is written whole; a run filling a double-layer disc gets a layer
// break within layer 0; a BD-RE is written over in place job after job, and
// blanked like a DVD+RW. Runs of gigabytes are stopped once their writing is
// under way: what they show is decided before it.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "device/virtual_drive.h"
#include "engine/api/kob.h"
#include "tests/engine/virtual_writers.h"
#include "tests/support/test_support.h"

namespace {

using arv::device::MediumKind;
using arv::device::TraitsOf;
using arv::device::VirtualDrive;
using namespace std::chrono_literals;

constexpr int64_t kSector = 2048;
// Sectors on the medium after which a job counts as under way: its file
// system's descriptors and folders are written by then.
constexpr uint32_t kUnderWay = 2048;

// What a client keeps of its engine's callbacks.
struct Heard {
    bool done = false;
    int32_t result = -1;
    std::vector<std::string> log;
};

void OnEvent(KobHandle, int32_t code, intptr_t value, void* userData) {
    auto* heard = static_cast<Heard*>(userData);
    if (code == KOB_EVENT_LOG)
        heard->log.emplace_back(reinterpret_cast<const char*>(value));
    else if (code == KOB_EVENT_JOB_DONE) {
        heard->done = true;
        heard->result = int32_t(value);
    }
}

// A stream of zeros but for its first and last sector, which name their
// position: cheap to write to a sparse medium image, and its ends checkable.
struct MarkedStream {
    int32_t total = 0;
    static std::string Mark(int64_t n) { return "ARV-SECTOR-" + std::to_string(n); }
    static void Read(void* userData, uint8_t* buffer, int32_t count, int32_t position, uint8_t*) {
        const auto* s = static_cast<MarkedStream*>(userData);
        std::memset(buffer, 0, size_t(count) * kSector);
        for (int32_t i = 0; i < count; ++i) {
            const int64_t n = int64_t(position) + i;
            if (n == 0 || n == s->total - 1) {
                const std::string mark = Mark(n);
                std::memcpy(buffer + size_t(i) * kSector, mark.data(), mark.size());
            }
        }
    }
};

class KobMediaSizes : public ::testing::Test {
  protected:
    void TearDown() override {
        if (engine)
            Kob_Free(engine);
    }

    std::filesystem::path Drive() const { return drives.Writer(); }
    arv::device::MediumState Medium() { return VirtualDrive(Drive()).State().medium.value(); }

    // A fresh medium of the kind, and the engine (made once) seeing it ready.
    void Insert(MediumKind kind) {
        VirtualDrive(Drive()).InsertMedium(kind);
        if (!engine) {
            ASSERT_EQ(Kob_Init("sizes test", 0, &engine), KOB_LAYER_READY);
            Kob_RegisterCallback(engine, OnEvent, &heard);
            Kob_SetDontAutoEject(engine, 1);
        }
        for (int i = 0; i < 300 && Kob_GetMediaStatus(engine) == KOB_MEDIA_NOT_READY; ++i)
            Pump(10ms);
        ASSERT_NE(Kob_GetMediaStatus(engine), KOB_MEDIA_NOT_READY);
    }
    static void Pump(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
    }
    // Starts a job and pumps the loop until its event 9; the job's result.
    // With stopAt, the job is stopped once the medium holds that many sectors.
    int32_t RunJob(const std::function<void()>& start, std::optional<uint32_t> stopAt = {}) {
        heard = Heard{};
        start();
        const auto giveUp = std::chrono::steady_clock::now() + 600s;
        auto nextLook = std::chrono::steady_clock::now();
        while (!heard.done && std::chrono::steady_clock::now() < giveUp) {
            if (!g_main_context_iteration(nullptr, FALSE))
                g_usleep(2000);
            if (stopAt && std::chrono::steady_clock::now() >= nextLook) {
                nextLook = std::chrono::steady_clock::now() + 20ms;
                if (Medium().written >= *stopAt) {
                    Kob_AbortWrite(engine);
                    stopAt.reset();
                }
            }
        }
        EXPECT_TRUE(heard.done) << "no event 9";
        return Kob_GetWriteStatus(engine);
    }
    int32_t WriteStream(int64_t sectors, std::optional<uint32_t> stopAt = {}) {
        stream.total = int32_t(sectors);
        record = TStreamReaderRecord{};
        record.user_data = &stream;
        record.total_sectors = int32_t(sectors);
        record.read = MarkedStream::Read;
        record.slot_count = 1;
        record.slot_times = &slot;
        return RunJob([&] { Kob_StartStreamWriting(engine, &record); }, stopAt);
    }
    // A job of that size is under way, past its checks: stopped once the
    // medium holds kUnderWay sectors, it ends as stopped, not refused.
    void ExpectStoppedUnderWay(int32_t result) {
        EXPECT_EQ(result, KOB_JR_WRITE_FAILED) << LogText();
        EXPECT_GE(Medium().written, kUnderWay);
        EXPECT_FALSE(Logged("Can't write")) << LogText();
    }
    std::string Suitable(int64_t bytes) {
        std::vector<char> text(size_t(Kob_GetSuitableMediaList(engine, bytes, nullptr, 0)) + 1);
        (void)Kob_GetSuitableMediaList(engine, bytes, text.data(), int32_t(text.size()));
        return text.data();
    }
    bool Logged(std::string_view part) const {
        for (const auto& line : heard.log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string LogText() const {
        std::string text;
        for (const auto& line : heard.log)
            text += line + "\n";
        return text;
    }
    // The bytes of a sector of the medium, from the drive's sparse image.
    std::string SectorOnMedium(int64_t n) {
        std::ifstream image(VirtualDrive(Drive()).ImagePath(), std::ios::binary);
        std::string bytes(size_t(kSector), '\0');
        image.seekg(n * kSector);
        image.read(bytes.data(), kSector);
        return image ? bytes : std::string();
    }
    // The medium holds the marked stream of that size to its last sector.
    void ExpectMarkedStreamOnMedium(int64_t sectors) {
        EXPECT_EQ(Medium().written, uint32_t(sectors));
        EXPECT_TRUE(SectorOnMedium(0).starts_with(MarkedStream::Mark(0)));
        EXPECT_TRUE(SectorOnMedium(sectors - 1).starts_with(MarkedStream::Mark(sectors - 1)));
    }
    // dvd+rw-mediainfo on the drive through the SG_IO bridge.
    std::string MediaInfo() {
        return arv::test::Run({"env", std::string("LD_PRELOAD=") + ARV_VDRIVE_BRIDGE_LIB,
                               "ARV_VDRIVE_BRIDGE=/dev/sr9=" + Drive().string(), "dvd+rw-mediainfo",
                               "/dev/sr9"})
            .output;
    }
    std::filesystem::path Folder(const std::string& name,
                                 const std::map<std::string, std::string>& files) {
        const auto folder = work / name;
        for (const auto& [file, content] : files) {
            std::filesystem::create_directories((folder / file).parent_path());
            arv::test::WriteFile(folder / file, content);
        }
        return folder;
    }

    arv::test::VirtualWriters drives{"Sizes Writer", 100};
    arv::test::TempDir work{"arv-sizes"};
    KobHandle engine = nullptr;
    Heard heard;
    MarkedStream stream;
    TStreamReaderRecord record{};
    int64_t slot = 0;
};

// Every writable kind reports its own size, offers itself for it and not for
// one sector more, and refuses a stream one sector over before writing.
TEST_F(KobMediaSizes, OneSectorOverEveryMediumIsRefusedBeforeWriting) {
    const struct {
        MediumKind kind;
        std::string_view listed;  // its words in the suitable media list
    } rows[] = {
        {MediumKind::DvdMinusR, "DVD-R, DVD-RW"},
        {MediumKind::DvdMinusRw, "DVD-R, DVD-RW"},
        {MediumKind::DvdMinusRDl, "double Layer DVD-R"},
        {MediumKind::DvdPlusR, "DVD+R, DVD+RW"},
        {MediumKind::DvdPlusRw, "DVD+R, DVD+RW"},
        {MediumKind::DvdPlusRDl, "double Layer DVD+R"},
        {MediumKind::DvdRam, "DVD-RAM"},
        {MediumKind::CdR, "CD-R, CD-RW"},
        {MediumKind::BdR, "blu ray R, blu ray RW"},
        {MediumKind::BdRe, "blu ray R, blu ray RW"},
    };
    for (const auto& row : rows) {
        const int64_t capacity = TraitsOf(row.kind).capacity;
        SCOPED_TRACE(std::string(TraitsOf(row.kind).name));
        Insert(row.kind);
        EXPECT_EQ(Kob_EmptyMediaSize(engine), capacity);
        // The list adds 512 sectors of file system to the bytes it is given.
        const std::string fits = Suitable((capacity - 512) * kSector);
        EXPECT_NE(fits.find(row.listed), std::string::npos) << fits;
        const std::string over = Suitable((capacity - 511) * kSector);
        EXPECT_EQ(over.find(row.listed), std::string::npos) << over;

        EXPECT_EQ(WriteStream(capacity + 1), KOB_JR_TOO_BIG) << LogText();
        EXPECT_EQ(Medium().written, 0u);
        EXPECT_TRUE(Logged("Requires a media with at least")) << LogText();
        for (const auto& line : heard.log) {
            if (line.find("suitable media(s)") != std::string::npos) {
                EXPECT_EQ(line.find(row.listed), std::string::npos) << line;
            }
        }
    }
}

// Every writable kind takes a stream of exactly the size the engine reports:
// its writing begins (it is stopped then).
TEST_F(KobMediaSizes, AStreamOfExactlyTheMediumsSizeIsTakenByEveryMedium) {
    for (const auto& traits : arv::device::AllMediumTraits()) {
        if (!traits.recordable)
            continue;
        SCOPED_TRACE(std::string(traits.name));
        Insert(traits.kind);
        const int64_t size = Kob_EmptyMediaSize(engine);
        ASSERT_EQ(size, traits.capacity);
        ExpectStoppedUnderWay(WriteStream(size, kUnderWay));
    }
}

// A stream of exactly the size the engine reports fills a CD-R to its last
// sector; so does an image file. The CD-R's size is no whole number of the
// engine's 16-sector blocks: a run padded to whole blocks would not fit.
TEST_F(KobMediaSizes, AStreamOrImageOfExactlyTheMediumsSizeIsWrittenWhole) {
    const int64_t size = TraitsOf(MediumKind::CdR).capacity;
    ASSERT_NE(size % 16, 0);
    Insert(MediumKind::CdR);
    ASSERT_EQ(Kob_EmptyMediaSize(engine), size);
    ASSERT_EQ(WriteStream(size), KOB_JR_DONE) << LogText();
    ExpectMarkedStreamOnMedium(size);

    // The image: sparse but for its first and last sector.
    const auto image = work / "brim.iso";
    {
        std::ofstream out(image, std::ios::binary);
        out << MarkedStream::Mark(0);
        out.seekp((size - 1) * kSector);
        const std::string last = MarkedStream::Mark(size - 1);
        out << last << std::string(size_t(kSector) - last.size(), '\0');
    }
    ASSERT_EQ(std::filesystem::file_size(image), uint64_t(size * kSector));
    Insert(MediumKind::CdR);
    ASSERT_EQ(RunJob([&] { Kob_StartIsoWriting(engine, image.c_str()); }), KOB_JR_DONE)
        << LogText();
    ExpectMarkedStreamOnMedium(size);
}

// A run filling a DVD+R DL to its end gets the automatic layer break, which
// stays within what layer 0 holds: the break is set before the writing.
TEST_F(KobMediaSizes, ARunFillingADoubleLayerDvdPlusRKeepsLayer0WithinItsCapacity) {
    Insert(MediumKind::DvdPlusRDl);
    const int64_t size = Kob_EmptyMediaSize(engine);
    ASSERT_EQ(size, 4173824);
    ExpectStoppedUnderWay(WriteStream(size, kUnderWay));
    const uint32_t layer0 = Medium().layer0;
    EXPECT_EQ(layer0, 2086912u);
    EXPECT_TRUE(Logged("Setting to 2086912")) << LogText();
    if (arv::test::HaveTool("dvd+rw-mediainfo") && !arv::test::kSanitizedBuild) {
        const std::string info = MediaInfo();
        EXPECT_NE(info.find("L0 Data Zone Capacity: 2086912*2KB"), std::string::npos) << info;
    }
}

// A 5 GB data folder (sparse files, each below ISO 9660's 4 GiB) goes on a
// BD-R: the folder job's limit is the medium's size. Its file system, written
// first, holds both files whole.
TEST_F(KobMediaSizes, AFiveGigabyteFolderGoesOnABdR) {
    ARV_REQUIRE_TOOL("isoinfo");
    const auto folder = Folder("five", {{"readme.txt", "five gigabytes\n"}});
    constexpr uintmax_t kPart = 2'500'000'000;
    for (const char* name : {"part1.bin", "part2.bin"}) {
        std::ofstream(folder / name, std::ios::binary).flush();
        std::filesystem::resize_file(folder / name, kPart);
    }
    Insert(MediumKind::BdR);
    ExpectStoppedUnderWay(
        RunJob([&] { Kob_StartDataWriting(engine, folder.c_str(), "FIVE"); }, kUnderWay));
    const auto listing =
        arv::test::Run({"isoinfo", "-l", "-J", "-i", VirtualDrive(Drive()).ImagePath().string()});
    EXPECT_EQ(listing.exit_code, 0) << listing.output;
    for (const char* name : {"part1.bin", "part2.bin", "readme.txt"})
        EXPECT_NE(listing.output.find(name), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find(std::to_string(kPart)), std::string::npos) << listing.output;
}

// A written BD-RE takes the next data job over what it holds, and a blank
// empties it as it does a DVD+RW.
TEST_F(KobMediaSizes, ABdReIsWrittenOverJobAfterJobAndBlanked) {
    ARV_REQUIRE_TOOL("7z");
    ARV_REQUIRE_TOOL("isoinfo");
    const auto first =
        Folder("first", {{"one.txt", "first job\n"}, {"sub/big.bin", std::string(3'000'000, 'f')}});
    const auto second = Folder(
        "second", {{"two.txt", "second job\n"}, {"other/data.bin", std::string(1'000'000, 's')}});
    Insert(MediumKind::BdRe);
    ASSERT_EQ(RunJob([&] { Kob_StartDataWriting(engine, first.c_str(), "FIRST"); }), KOB_JR_DONE)
        << LogText();
    ASSERT_EQ(RunJob([&] { Kob_StartDataWriting(engine, second.c_str(), "SECOND"); }), KOB_JR_DONE)
        << LogText();
    const auto image = work / "second.iso";
    VirtualDrive(Drive()).ExtractImage(image);
    const auto unpacked = work / "unpacked";
    const auto x = arv::test::Run({"7z", "x", "-y", "-o" + unpacked.string(), image.string()});
    ASSERT_EQ(x.exit_code, 0) << x.output;
    const auto diff = arv::test::Run({"diff", "-r", second.string(), unpacked.string()});
    EXPECT_EQ(diff.exit_code, 0) << diff.output;

    ASSERT_EQ(RunJob([&] { Kob_Blank(engine, 0, 0); }), KOB_JR_ERASE_STARTED) << LogText();
    const auto blanked = work / "blanked.iso";
    VirtualDrive(Drive()).ExtractImage(blanked);
    const auto info = arv::test::Run({"isoinfo", "-d", "-i", blanked.string()});
    EXPECT_EQ(info.output.find("Volume id:"), std::string::npos) << info.output;
    // And it is written again after the blank.
    ASSERT_EQ(RunJob([&] { Kob_StartDataWriting(engine, first.c_str(), "AGAIN"); }), KOB_JR_DONE)
        << LogText();
}

}  // namespace
