// Sources that cannot become part of an image: unreadable files, an output that
// would overwrite a source, linked VIDEO_TS folders and entries that are no files.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "engine/image/image_file.h"
#include "engine/image/image_stream.h"
#include "engine/image/image_tree.h"
#include "tests/conversion/dvd/dvd_folder_fixture.h"
#include "tests/engine/image/image_fixtures.h"
#include "tests/support/test_support.h"

namespace arv::image {
namespace {

namespace fs = std::filesystem;
using test::Contains;
using test::WriteBytes;

// A sysfs attribute that reports 4096 bytes but whose read fails (EINVAL on the
// loopback device): a real read error without any special privilege.
const fs::path kUnreadable = "/sys/class/net/lo/speed";

// True when the file cannot be opened or its first byte cannot be read, so an empty file counts as
// failing too. Tests use it to skip where this machine cannot produce the read failure they need.
bool ReadFails(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char c;
    return !in || !in.read(&c, 1);
}

// Opens files as an unprivileged user on this thread while it lives, so that a
// mode-000 file is unreadable even when the tests run as root.
class UnprivilegedFileAccess {
  public:
    // setfsuid returns the previous file-system uid, which is kept so the destructor can restore
    // it. Without root nothing is switched, and -1 tells the destructor to leave the uid alone.
    UnprivilegedFileAccess() : was_(geteuid() == 0 ? setfsuid(65534) : -1) {}
    ~UnprivilegedFileAccess() {
        if (was_ >= 0)
            setfsuid(static_cast<uid_t>(was_));
    }

  private:
    // The file-system uid to restore, or -1 when none was changed.
    int was_;
};

TEST(ImageSources, UnreadableFileFailsTheImageUnlessTheQueryAcceptsZeros) {
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    WriteBytes(src / "ok.bin", 3000, 'o');
    WriteBytes(src / "locked.bin", 5000, 'l');
    // Both folders are opened to everyone so the unprivileged uid can still walk them; only
    // locked.bin becomes mode 000.
    fs::permissions(src.path(), fs::perms::all);
    fs::permissions(out.path(), fs::perms::all);
    fs::permissions(src / "locked.bin", fs::perms::none);
    TImageTree tree;
    tree.SetSourceFolder(src.path());
    // The scan runs before the uid drops, so locked.bin is in the tree and only its later read
    // fails.
    tree.ScanSource();
    {
        UnprivilegedFileAccess nobody;
        // Probe first: ok.bin must stay readable, which shows the folders can still be walked, and
        // locked.bin must really refuse, or the rest proves nothing.
        if (ReadFails(src / "ok.bin") || !ReadFails(src / "locked.bin"))
            GTEST_SKIP() << "cannot make a file unreadable here";
        // No hook: the image fails with the file's name and the system's reason.
        TImageStream stream(tree, tree.BuildLayout());
        // Without OnQuery the open failure must throw EStreamError whose message holds the full
        // path and the system's reason.
        try {
            WriteImageFile(stream, out / "a.iso");
            ADD_FAILURE() << "the image was written";
        } catch (const EStreamError& e) {
            EXPECT_TRUE(Contains(e.what(), (src / "locked.bin").string())) << e.what();
            EXPECT_TRUE(Contains(e.what(), "Permission denied")) << e.what();
        }
        // A failed write leaves no partial image behind.
        EXPECT_FALSE(fs::exists(out / "a.iso"));

        // A hook that accepts a zeroed file gets the image it asked for.
        std::vector<int> asked;
        // The hook records each query code and returns true, accepting zeros in place of the file;
        // exactly one query, kQueryCannotOpen, is expected for the one locked file.
        tree.OnQuery = [&](int code, const std::string&) {
            asked.push_back(code);
            return true;
        };
        TImageStream accepting(tree, tree.BuildLayout());
        EXPECT_GT(WriteImageFile(accepting, out / "b.iso"), 0u);
        EXPECT_EQ(asked, std::vector<int>{kQueryCannotOpen});
    }
}

TEST(ImageSources, FileCutShortDuringTheReadIsReported) {
    arv::test::TempDir src("arv-img-src");
    WriteBytes(src / "a.bin", 5 * 2048, 'a');
    TImageTree tree;
    tree.SetSourceFolder(src.path());
    tree.ScanSource();
    TImageStream stream(tree, tree.BuildLayout());
    // StartSector times 2048 gives the file's byte offset in the image stream.
    const uint32_t start = tree.FindFile("a.bin")->StartSector;
    std::vector<uint8_t> sector(2048);
    stream.Seek(int64_t{start} * 2048, SeekOrigin::Begin);
    // The first sector is read while the file is still whole: 5 x 2048 = 10240 bytes.
    ASSERT_EQ(stream.Read(sector), 2048u);
    EXPECT_EQ(sector[0], 'a');
    // The file is cut to 2048 + 100 = 2148 bytes. The next read needs sectors 2 to 5, so the
    // stream must throw an EReadError naming 2148 against the expected 10240, not pad with zeros.
    fs::resize_file(src / "a.bin", 2048 + 100);
    try {
        std::vector<uint8_t> rest(4 * 2048);
        stream.Read(rest);
        ADD_FAILURE() << "the short file was read as zeros";
    } catch (const EReadError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "File \"" + (src / "a.bin").string() + "\" SMALLER (2148) than expected (10240)");
    }
}

TEST(ImageSources, ReadErrorFailsTheToolWithNameAndReason) {
    if (!ReadFails(kUnreadable))
        GTEST_SKIP() << kUnreadable << " is readable here";
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    WriteBytes(src / "a.bin", 3000, 'a');
    // The link is scanned as a file of the size sysfs reports; its read then fails with EINVAL.
    fs::create_symlink(kUnreadable, src / "speed");
    fs::path image = out / "x.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, src.path().string(), image.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The error names the link as it lies in the source, not its target.
    EXPECT_TRUE(Contains(r.output, (src / "speed").string())) << r.output;
    EXPECT_TRUE(Contains(r.output, "Invalid argument")) << r.output;
    EXPECT_FALSE(fs::exists(image));
    // Nothing at all is left in the output folder, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// The tool run as an unprivileged user when we are root, so that mode 000
// really keeps it out.
arv::test::CommandResult RunUnprivileged(std::vector<std::string> argv) {
    // As root, setpriv runs the tool as uid and gid 65534 with no extra groups; otherwise argv is
    // run unchanged.
    if (geteuid() == 0)
        argv.insert(argv.begin(),
                    {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return arv::test::Run(argv);
}

TEST(ImageSources, UnreadableFileOrFolderFailsTheToolNamingIt) {
    // setpriv is needed only when running as root.
    if (geteuid() == 0)
        ARV_REQUIRE_TOOL("setpriv");
    for (const char* locked : {"locked.bin", "locked-folder"}) {
        arv::test::TempDir src("arv-img-src"), out("arv-img-out");
        WriteBytes(src / "ok.bin", 3000, 'o');
        WriteBytes(src / "locked-folder/inner.bin", 3000, 'i');
        WriteBytes(src / "locked.bin", 3000, 'l');
        // Every entry is opened first, so the unprivileged run can read all but the one entry
        // locked below.
        for (const auto& entry : fs::recursive_directory_iterator(src.path()))
            fs::permissions(entry.path(), fs::perms::all);
        fs::permissions(src.path(), fs::perms::all);
        fs::permissions(out.path(), fs::perms::all);
        fs::permissions(src / locked, fs::perms::none);
        const fs::path image = out / "x.iso";
        auto r = RunUnprivileged({ARV_MKIMAGE, src.path().string(), image.string()});
        // Permissions come back before the checks, so the locked folder can be walked and removed
        // again when the test ends.
        fs::permissions(src / locked, fs::perms::all);
        EXPECT_EQ(r.exit_code, 1) << locked << "\n" << r.output;
        EXPECT_TRUE(Contains(r.output, (src / locked).string())) << locked << "\n" << r.output;
        EXPECT_FALSE(fs::exists(image)) << locked;
    }
}

class OutputInSource : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteBytes(src_ / "VIDEO_TS/VTS_01_1.VOB", 40000, 'v');
        WriteBytes(src_ / "VIDEO_TS/VIDEO_TS.BUP", 10, 'b');
        fs::create_directories(elsewhere_.path());
        // link.iso lies outside the source, but its target is a source file.
        fs::create_symlink(src_ / "VIDEO_TS/VIDEO_TS.BUP", elsewhere_ / "link.iso");
        test::SettleAccessTimes(src_.path());
    }
    arv::test::TempDir src_{"arv-img-src"}, elsewhere_{"arv-img-out"};
};

// Each target is tried with and without --dvd-video; every run must end 1 with "inside its
// source".
TEST_F(OutputInSource, IsRefusedBeforeAnythingIsWritten) {
    const struct {
        fs::path target;
        const char* what;
    } cases[] = {
        {src_ / "VIDEO_TS/VTS_01_1.VOB", "a source file"},
        {src_ / "VIDEO_TS/new.iso", "a new file inside the source"},
        {src_ / "VIDEO_TS/../VIDEO_TS/VTS_01_1.VOB", "a source through .."},
        {elsewhere_ / "link.iso", "a link to a source file"},
        {src_.path(), "the source folder itself"},
    };
    for (const auto& c : cases) {
        for (bool dvd : {true, false}) {
            std::vector<std::string> argv{ARV_MKIMAGE};
            if (dvd)
                argv.push_back("--dvd-video");
            argv.push_back(src_.path().string());
            argv.push_back(c.target.string());
            auto r = arv::test::Run(argv);
            EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.output;
            EXPECT_TRUE(Contains(r.output, "inside its source")) << c.what << "\n" << r.output;
        }
        // After each case the VOB keeps its size, the BUP behind link.iso keeps its 10 bytes and
        // new.iso was never made: nothing was written through any path.
        EXPECT_EQ(fs::file_size(src_ / "VIDEO_TS/VTS_01_1.VOB"), 40000u) << c.what;
        EXPECT_EQ(arv::test::ReadFile(src_ / "VIDEO_TS/VIDEO_TS.BUP"), std::string(10, 'b'));
        EXPECT_FALSE(fs::exists(src_ / "VIDEO_TS/new.iso")) << c.what;
    }
    EXPECT_TRUE(arv::test::ReadFile(src_ / "VIDEO_TS/VTS_01_1.VOB") == std::string(40000, 'v'));
}

// The paths 7-Zip extracts from the UDF part of an image.
std::vector<std::string> ExtractUdf(const fs::path& image, const fs::path& into) {
    // -tudf makes 7z read the UDF tree, -y answers its prompts. The relative paths, folders
    // included, are returned sorted so they compare as one vector.
    auto x = arv::test::Run({"7z", "x", "-tudf", "-y", "-o" + into.string(), image.string()});
    EXPECT_EQ(x.exit_code, 0) << x.output;
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(into))
        out.push_back(fs::relative(e.path(), into).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ImageSources, LinkedVideoTsIsFollowedAndOtherOddEntriesAreLogged) {
    ARV_REQUIRE_TOOL("7z");
    arv::test::TempDir real("arv-img-real"), src("arv-img-src"), out("arv-img-out");
    const fs::path video = arv::test::WriteDvdFolder(real.path(), {});
    WriteBytes(real / "other/x.txt", 3, 'x');
    // VIDEO_TS is a link to a folder elsewhere; in DVD-Video mode it is followed.
    fs::create_directory_symlink(real / "VIDEO_TS", src / "VIDEO_TS");
    WriteBytes(src / "notes.txt", 5, 'n');
    fs::create_directory_symlink(real / "other", src / "linked-folder");
    fs::create_symlink(src / "missing", src / "dangling");
    // A named pipe: an entry that is no regular file.
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);
    fs::path image = out / "dvd.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, "--dvd-video", src.path().string(), image.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The folder link, the dangling link and the pipe are each named in the output, yet the run
    // ends 0.
    for (const char* name : {"linked-folder", "dangling", "pipe"})
        EXPECT_TRUE(Contains(r.output, (src / name).string())) << name << "\n" << r.output;
    auto files = ExtractUdf(image, out / "x");
    // Only the linked VIDEO_TS files and notes.txt come through; AUDIO_TS appears though the
    // source holds none.
    EXPECT_EQ(files, (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS", "VIDEO_TS/VIDEO_TS.BUP",
                                               "VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VTS_01_0.BUP",
                                               "VIDEO_TS/VTS_01_0.IFO", "VIDEO_TS/VTS_01_1.VOB",
                                               "notes.txt"}));
    // The extracted VOB is byte for byte the one behind the link.
    EXPECT_TRUE(arv::test::ReadFile(out / "x/VIDEO_TS/VTS_01_1.VOB") ==
                arv::test::ReadFile(video / "VTS_01_1.VOB"));
}

TEST(ImageSources, DanglingVideoTsLinkIsRefused) {
    arv::test::TempDir src("arv-img-src"), out("arv-img-out");
    WriteBytes(src / "notes.txt", 5, 'n');
    // VIDEO_TS links to a path that does not exist.
    fs::create_directory_symlink(src / "gone", src / "VIDEO_TS");
    fs::path image = out / "dvd.iso";
    auto r = arv::test::Run({ARV_MKIMAGE, "--dvd-video", src.path().string(), image.string()});
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The refusal names the link's own path.
    EXPECT_TRUE(Contains(r.output, (src / "VIDEO_TS").string())) << r.output;
    EXPECT_FALSE(fs::exists(image));
}

}  // namespace
}  // namespace arv::image
