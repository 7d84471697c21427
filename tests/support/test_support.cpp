/*
 * Implements the shared test helpers: scoped objects for a temporary folder and for the working
 * folder, runners that call platform::RunAndCapture with standard error merged, and readers that
 * turn files and tool output into strings, lines, numbers or folder snapshots. ConvertedShortClip,
 * RunConverter, LsdvdTitleSeconds and ProbedDuration build command lines for ffmpeg, the
 * converter, lsdvd and ffprobe on top of Run. Timing helpers cover file change times, per-thread
 * processor time and a watchdog that frees work stuck reading a FIFO. Several helpers record
 * trouble as GoogleTest failures and go on instead of throwing.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/child_process.h"

namespace arv::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    // mkdtemp replaces the trailing XXXXXX in place and makes the folder with mode 0700;
    // "arv-test" gives a folder such as the temporary folder's arv-test- followed by six
    // characters.
    std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code form keeps a failing removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

CommandResult Run(const std::vector<std::string>& argv) {
    // An hour stands for no limit; when RunWithin gives nullopt, the result is exit code -1 with a
    // "cannot start" message.
    if (auto result = RunWithin(argv, std::chrono::hours(1)))
        return *std::move(result);
    return {-1, "cannot start " + (argv.empty() ? std::string() : argv[0])};
}

std::optional<CommandResult> RunWithin(const std::vector<std::string>& argv,
                                       std::chrono::seconds limit) {
    platform::ChildOptions options;
    options.timeout = limit;
    // SIZE_MAX, the largest size_t, as max_output; merge_stderr puts both streams in the one
    // output.
    options.max_output = SIZE_MAX;
    options.merge_stderr = true;
    auto r = platform::RunAndCapture(argv, options);
    if (!r)
        return std::nullopt;
    return CommandResult{r->exit_code, std::move(r->output)};
}

bool HaveTool(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current folder.
        if (dir.empty())
            continue;
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

CommandResult CompileLocale(const fs::path& folder, std::string_view name) {
    // "de_DE.UTF-8" gives source de_DE and charmap UTF-8; "de_DE", without a dot, takes the whole
    // name as source (substr with npos) and UTF-8 as charmap; the output is folder/name either
    // way.
    const size_t dot = name.find('.');
    const std::string source(name.substr(0, dot));
    const std::string charmap(dot == std::string_view::npos ? "UTF-8" : name.substr(dot + 1));
    return Run({"localedef", "-i", source, "-f", charmap, (folder / name).string()});
}

// before_ is taken in the initializer list, before the change; if current_path(folder) throws, no
// destructor runs and the process stays where it was.
InFolder::InFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
}

InFolder::~InFolder() {
    fs::current_path(before_);
}

fs::path OutputDir(std::string_view suite) {
    // ARV_TEST_OUTPUT overrides the built-in ARV_TEST_OUTPUT_DIR; the suite folder is created on
    // each call.
    const char* base = std::getenv("ARV_TEST_OUTPUT");
    if (!base)
        base = ARV_TEST_OUTPUT_DIR;
    fs::path dir = fs::path(base) / suite;
    fs::create_directories(dir);
    return dir;
}

fs::path DataDir() {
    const char* base = std::getenv("ARV_TEST_DATA");
    if (!base)
        base = ARV_TEST_DATA_DIR;
    return fs::path(base);
}

std::string ReadFile(const fs::path& path) {
    // Binary mode keeps bytes as they are; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    // getline drops the line feed but keeps any carriage return; a last line without a line feed
    // is still included.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<double> NumbersByLine(const std::string& output) {
    std::vector<double> numbers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            numbers.push_back(std::atof(line.c_str()));
    return numbers;
}

std::map<std::string, std::string> FolderSnapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return entries;
    // The error_code overloads end the walk quietly at the first error, so a snapshot can be
    // partial; links to folders are not descended into, and names are relative, such as "a/b.txt".
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_symlink())
            entries[name] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            entries[name] = "dir";
        else
            entries[name] = ReadFile(it->path());
    }
    return entries;
}

bool WaitForClockPast(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        // The coarse clock is the one the kernel dates file changes by.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // Strictly later only: an equal time means a change made now could carry the same stamp.
        // Polled every millisecond.
        if (now.tv_sec > st.st_mtim.tv_sec ||
            (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path ConvertedShortClip(const fs::path& converter, const fs::path& work) {
    const fs::path clip = work / "clip.mp4";
    // A 320x240, 25-frame-per-second test pattern and a sine tone, three seconds each, cut to the
    // shorter stream.
    const auto made =
        Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
             "testsrc=duration=3:size=320x240:rate=25", "-f", "lavfi", "-i", "sine=duration=3",
             "-shortest", "-c:v", "mpeg4", "-c:a", "aac", clip.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    const auto converted =
        Run({converter.string(), "--out", (work / "dvd").string(), clip.string()});
    EXPECT_EQ(converted.exit_code, 0) << converted.output;
    // The path is returned even when either step failed; the EXPECT_EQ lines have already recorded
    // that.
    return work / "dvd" / "clip";
}

CommandResult RunConverter(const fs::path& converter, const fs::path& input, const fs::path& out,
                           bool one_decoder, const std::vector<std::string>& options) {
    // timeout stops the converter after 300 seconds, and then its exit code is not the converter's
    // own.
    std::vector<std::string> argv{"timeout", "300",   converter.string(), "--threads",
                                  "2",       "--out", out.string()};
    if (one_decoder)
        argv.push_back("--one-encoder");
    argv.insert(argv.end(), options.begin(), options.end());
    // The input path always comes last, after the extra options.
    argv.push_back(input.string());
    return Run(argv);
}

std::filesystem::path MakeFifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    // An existing path makes mkfifo fail, which is recorded as a test failure while the path is
    // still returned.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

bool EndsBesideFifo(const std::filesystem::path& fifo, const std::function<void()>& work,
                    std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool released = false;
    // The work keeps its own thread (objects it logs to may belong to it); a
    // watchdog ends its wait on the FIFO: a writer that comes and goes gives
    // the waiting reader its end of file.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate form ignores spurious wakeups and returns false only when limit passed
        // with done still unset.
        if (ended.wait_for(lock, limit, [&] { return done; }))
            return;
        released = true;
        // O_NONBLOCK makes the open fail instead of blocking when nobody has the FIFO open for
        // reading, so the watchdog never hangs itself; such a failure is ignored.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    work();
    {
        // done is set under the mutex so the watchdog cannot miss it between checking the
        // predicate and starting to wait.
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_one();
    watchdog.join();
    return !released;
}

std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    // /proc/self/task holds one entry per thread, and each comm file holds its name.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::chrono::nanoseconds ThreadCpuTime() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

double LsdvdTitleSeconds(const std::filesystem::path& dvd) {
    const CommandResult l = Run({"lsdvd", dvd.string()});
    std::smatch m;
    // Matches for example "Title: 01, Length: 00:01:03.040", which gives 0 * 3600 + 1 * 60 + 3.04
    // = 63.04 seconds.
    static const std::regex title("Title: 01, Length: ([0-9]+):([0-9]+):([0-9.]+)");
    if (!std::regex_search(l.output, m, title)) {
        ADD_FAILURE() << l.output;
        return -1;
    }
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stod(m[3]);
}

double ProbedDuration(const std::filesystem::path& file) {
    const CommandResult p = Run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                 "-of", "csv=p=0", file.string()});
    // The output must start with a number (leading spaces are skipped); otherwise std::stod throws
    // std::invalid_argument.
    return std::stod(p.output);
}

}  // namespace arv::test
