#pragma once
// Shared helpers for the test suites: temporary folders, running the
// independent tools (ffprobe, lsdvd, xorriso...) and reading their output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arv::test {

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "arv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Moves the process into a folder for the object's life.
class InFolder {
  public:
    explicit InFolder(const std::filesystem::path& folder);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::filesystem::path before_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output.
CommandResult Run(const std::vector<std::string>& argv);
// The same, for a program that must end in time: nullopt when it did not (it
// is killed then). A program killed by a signal gives 128 + the signal.
std::optional<CommandResult> RunWithin(const std::vector<std::string>& argv,
                                       std::chrono::seconds limit);

// A 3-second generated clip (mpeg4 picture, AAC tone) converted by the given
// converter program (bench/vidmorph_convert) into work/dvd/clip, which is
// returned; test failures when ffmpeg or the converter fail.
std::filesystem::path ConvertedShortClip(const std::filesystem::path& converter,
                                         const std::filesystem::path& work);

// The given command-line converter (bench/vidmorph_convert) on input with two
// threads and the options into out, within 300 seconds; with one_decoder, one
// decoder and encoder in place of parallel spans.
CommandResult RunConverter(const std::filesystem::path& converter,
                           const std::filesystem::path& input, const std::filesystem::path& out,
                           bool one_decoder = false, const std::vector<std::string>& options = {});

// True when an executable of that name is on PATH.
bool HaveTool(std::string_view name);

// The length of title 1 of a DVD folder or image as lsdvd reads it, in seconds
// (-1, and a test failure, when lsdvd names none).
double LsdvdTitleSeconds(const std::filesystem::path& dvd);
// A file's duration as ffprobe reads its container.
double ProbedDuration(const std::filesystem::path& file);

// An AddressSanitizer build: a library of ours preloaded into a program built
// without it would need the sanitizer's runtime loaded first.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Compiles the locale name (such as "de_DE.UTF-8") into folder with localedef,
// so that LOCPATH=folder makes it available whatever the system has installed.
CommandResult CompileLocale(const std::filesystem::path& folder, std::string_view name);

// The names of this process's threads, so that a failing count says which
// thread stayed.
std::vector<std::string> ThreadNames();

// The processor time the calling thread has used: what a piece of work costs,
// however busy the machine is meanwhile (which lengthens its wall time).
std::chrono::nanoseconds ThreadCpuTime();

// A FIFO nobody writes to at path: whoever opens it for reading waits for ever.
std::filesystem::path MakeFifo(const std::filesystem::path& path);

// Runs work and tells whether it ended within limit. When it does not (it
// waits to read the FIFO), the FIFO is opened for writing and closed again,
// which ends the reader's wait, so the test goes on.
bool EndsBesideFifo(const std::filesystem::path& fifo, const std::function<void()>& work,
                    std::chrono::seconds limit = std::chrono::seconds(10));

// Folder where tests leave files for a person to look at (screenshots, PNGs).
std::filesystem::path OutputDir(std::string_view suite);

// Folder of the checked-in fixtures.
std::filesystem::path DataDir();

std::string ReadFile(const std::filesystem::path& path);
// The file's lines without their line feeds.
std::vector<std::string> ReadLines(const std::filesystem::path& path);
// The number each non-empty line of a tool's output starts with (ffprobe's
// "-of csv=p=0" lists).
std::vector<double> NumbersByLine(const std::string& output);
// The bytes of a text, for stream calls.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
void WriteFile(const std::filesystem::path& path, std::string_view content);

// What a folder holds, to compare byte for byte: each entry's path relative to
// the folder with its content ("dir" for a folder, "link -> target" for a
// link, which is not followed); empty when the folder does not exist.
std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder);

// Waits (a minute at most) until the clock that dates file changes, which
// moves in ticks, has passed the last change of file, so that a change made
// now shows in the file's time. False when it has not by then.
bool WaitForClockPast(const std::filesystem::path& file);

// Reads the test options and gives the binary its own temporary registry,
// runtime, configuration and data folders (set up when the tests start).
void InitTests(int& argc, char** argv);
// InitTests, then every selected test; the entry of a plain test binary.
int RunAllTests(int& argc, char** argv);

}  // namespace arv::test

// Skips the current test when a judge tool is missing (CI installs them all).
#define ARV_REQUIRE_TOOL(name)                           \
    do {                                                 \
        if (!::arv::test::HaveTool(name))                \
            GTEST_SKIP() << name << " is not installed"; \
    } while (0)

// Compiles a locale into folder for LOCPATH (CompileLocale), or skips the
// current test when localedef is missing or cannot make it.
#define ARV_REQUIRE_COMPILED_LOCALE(folder, name)                                          \
    do {                                                                                   \
        ARV_REQUIRE_TOOL("localedef");                                                     \
        const auto arv_made_locale = ::arv::test::CompileLocale(folder, name);             \
        if (arv_made_locale.exit_code != 0)                                                \
            GTEST_SKIP() << "cannot compile " << (name) << ": " << arv_made_locale.output; \
    } while (0)
