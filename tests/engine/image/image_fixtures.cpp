/*
 * Builds the fixture folders and images that the image tests read. WriteBytes is the base of every
 * fixture: it creates parent folders on demand, so MakeDataFolder and MakeAwkwardNamesFolder can
 * name deep paths directly. Both, like DvdFolder, call SettleAccessTimes as their last step, so
 * that reading the files while writing one image cannot change the access times the next image
 * records. DvdFolder authors a small PAL DVD-Video once per process with ffmpeg and dvdauthor, and
 * caches an empty path when a tool is missing or fails. A tree is set up and scanned first;
 * WriteImage or WriteSparseImage then builds its layout and streams the image.
 */
#include "tests/engine/image/image_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/wfile_stream.h"
#include "engine/image/dvd_video_job.h"
#include "engine/image/image_file.h"
#include "engine/image/image_stream.h"
#include "tests/support/test_support.h"

namespace arv::image::test {

namespace fs = std::filesystem;
using arv::test::Run;

// Writes size copies of fill, truncating any existing file, so size 0 gives an empty file.
void WriteBytes(const fs::path& file, size_t size, char fill) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string data(size, fill);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Images record access times, so reading a fixture must not move them. Under
// relatime a read moves an access time that is not after the change time, and
// setting the time sets the change time to now: an hour ahead stays after it.
void SettleAccessTimes(const fs::path& folder) {
    // The access time to set: the current wall-clock time plus 3600 seconds.
    timespec ahead{};
    clock_gettime(CLOCK_REALTIME, &ahead);
    ahead.tv_sec += 3600;
    auto settle = [&ahead](const fs::path& p) {
        // Entry 0 is the access time; UTIME_OMIT leaves the modification time alone, and
        // AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target.
        const timespec times[2] = {ahead, {0, UTIME_OMIT}};
        utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
    };
    // The folder itself first, then every entry below it, recursively.
    settle(folder);
    for (const auto& e : fs::recursive_directory_iterator(folder))
        settle(e.path());
}

void MakeDataFolder(const fs::path& folder) {
    WriteBytes(folder / "readme.txt", 1, 'r');
    // Ten folders deep (deep, then l1 to l9); 5000 bytes fill three 2048-byte sectors, the last
    // one partly.
    WriteBytes(folder / "deep/l1/l2/l3/l4/l5/l6/l7/l8/l9/bottom.bin", 5000, 'b');
    // These two names share their first characters, so their shortened ISO 9660 names collide and
    // have to be told apart.
    WriteBytes(folder / "a rather long file name sharing its start.txt", 10, '1');
    WriteBytes(folder / "a rather long file name sharing its start, twice.txt", 20, '2');
    WriteBytes(folder / "Ünïcödé folder/日本語のファイル.txt", 3000, 'u');
    WriteBytes(folder / "Ünïcödé folder/café.TXT", 7, 'c');
    WriteBytes(folder / "empty", 0);
    WriteBytes(folder / ".hidden", 4, 'h');
    // Exactly three sectors, with no partial sector at the end.
    WriteBytes(folder / "sub/many.dat", 2048 * 3, 'm');
    SettleAccessTimes(folder);
}

void MakeAwkwardNamesFolder(const fs::path& folder) {
    const char* names[] = {kAwkwardSemicolonName,
                           "#hash",
                           "amp&and",
                           "percent%20",
                           "quote'single",
                           "a b.txt",
                           "a_b.txt",
                           "two.dots.here",
                           "dir.with.dots & more/inner file.txt",
                           "deep/l1/l2/l3/l4/l5/l6/l7/l8/bottom.txt"};
    // Each file a byte longer than the one before, in a letter of its own.
    char fill = 'a';
    for (const char* name : names) {
        // Ten names take fills 'a' to 'j', so sizes run from 101 bytes up to 110.
        WriteBytes(folder / name, 101 + size_t(fill - 'a'), fill);
        ++fill;
    }
    SettleAccessTimes(folder);
}

std::vector<std::string> NonDCharacterIsoPaths(const std::string& listing) {
    // A folder name is one or more of A-Z, 0-9 and "_"; a file name has exactly one dot, either
    // side may be empty, and it may end in ";1".
    static const std::regex folder("[A-Z0-9_]+"), file("[A-Z0-9_]*\\.[A-Z0-9_]*(;1)?");
    std::vector<std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Headers and other tool output do not start with "/" and are skipped.
        if (!line.starts_with("/"))
            continue;
        std::vector<std::string> parts;
        // Splits after the leading "/": "/A/B.TXT;1" gives "A" (end 2, next at 3), then "B.TXT;1"
        // (end clamped to the size, 10), and at becomes 11, which ends the loop.
        for (size_t at = 1; at <= line.size();) {
            const size_t end = std::min(line.find('/', at), line.size());
            parts.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        // A listed path is a folder or a file; the folders above it are folders.
        bool ok = std::regex_match(parts.back(), folder) || std::regex_match(parts.back(), file);
        // Every part but the last has to match the folder pattern.
        for (size_t k = 0; k + 1 < parts.size(); ++k)
            ok = ok && std::regex_match(parts[k], folder);
        if (!ok)
            out.push_back(line);
    }
    return out;
}

fs::path DvdFolder() {
    // The lambda runs only on the first call; every later call returns the cached path, an empty
    // one included.
    static fs::path folder = [] {
        if (!arv::test::HaveTool("ffmpeg") || !arv::test::HaveTool("dvdauthor"))
            return fs::path();
        // Static, so the authored folder lives for the whole test process rather than just this
        // lambda.
        static arv::test::TempDir dir("arv-dvd-fixture");
        fs::path mpg = dir / "x.mpg", out = dir / "dvd";
        // Encodes two seconds of a 720x576, 25 fps test pattern with silent 48 kHz stereo as a PAL
        // DVD MPEG.
        auto r = Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=s=720x576:r=25", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo",
                      "-t", "2", "-target", "pal-dvd", mpg.string()});
        if (r.exit_code != 0)
            return fs::path();
        // Overwrites any existing value, and stays set for every later child process in this test
        // binary.
        setenv("VIDEO_FORMAT", "PAL", 1);
        // The first run adds the MPEG as a title under out; the second, with -T, writes the table
        // of contents over those titles. A failure in either gives the empty path.
        if (Run({"dvdauthor", "-o", out.string(), "-t", mpg.string()}).exit_code != 0 ||
            Run({"dvdauthor", "-o", out.string(), "-T"}).exit_code != 0)
            return fs::path();
        SettleAccessTimes(out);
        return out;
    }();
    return folder;
}

void SetUpDvdTree(TImageTree& tree, const fs::path& source) {
    tree.SetVolumeLabel("TESTDVD");
    // The boolean result is dropped; a folder without DVD-Video raises ENoDvdVideoFolder, which
    // reaches the caller.
    ScanDvdVideoFolder(tree, source);
}

void WriteImage(TImageTree& tree, const fs::path& image) {
    TImageStream stream(tree, tree.BuildLayout());
    WriteImageFile(stream, image);
}

void WriteSparseImage(TImageTree& tree, const fs::path& image) {
    TImageStream stream(tree, tree.BuildLayout());
    // Files above 1 MiB are left as holes: reading multi-GB sparse sources is slow.
    std::vector<std::pair<int64_t, int64_t>> skip;
    // Each range runs from the file's first byte to the end of its last sector: 1,500,000 bytes at
    // sector 300 give 614,400 to 614,400 + 733 × 2048 = 2,115,584.
    for (TFileEntry* f : tree.FilesInOrder())
        if (f->Size() > (1u << 20))
            skip.emplace_back(
                int64_t{f->StartSector} * 2048,
                int64_t{f->StartSector} * 2048 + (int64_t(f->Size()) + 2047) / 2048 * 2048);
    TWFileStream out(image, fmCreate);
    std::vector<uint8_t> buffer(256 * 2048);
    for (int64_t pos = 0; pos < stream.Size();) {
        auto hole = std::find_if(skip.begin(), skip.end(),
                                 [pos](auto& r) { return pos >= r.first && pos < r.second; });
        // Inside a skipped range: jump to its end, and seek the stream there as well, so the next
        // read continues from that point.
        if (hole != skip.end()) {
            pos = hole->second;
            stream.Seek(pos, SeekOrigin::Begin);
            continue;
        }
        int64_t limit = stream.Size() - pos;
        // Shortens the read so it ends where the next skipped range begins; a read never exceeds
        // the 512 KiB buffer.
        for (auto& r : skip)
            if (r.first > pos)
                limit = std::min(limit, r.first - pos);
        auto chunk = std::span(buffer).first(
            static_cast<size_t>(std::min<int64_t>(limit, int64_t(buffer.size()))));
        size_t n = stream.Read(chunk);
        if (n == 0)
            break;
        // Chunks that are all zeros are not written either, so they also stay holes.
        if (!std::all_of(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n),
                         [](uint8_t b) { return b == 0; })) {
            out.Seek(pos, SeekOrigin::Begin);
            out.WriteBuffer(chunk.first(n));
        }
        pos += static_cast<int64_t>(n);
    }
    // Setting the size makes trailing holes and skipped ranges still count in the file's length.
    out.SetSize(stream.Size());
}

}  // namespace arv::image::test
