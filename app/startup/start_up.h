#pragma once
// What a command line asks of the program at start-up, and the queue of
// source paths waiting to be added. A running instance also receives the
// command lines of further launches here: they are read like its own, never
// taken while converting, and never replace a queue that is being added.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/startup/command_line.h"

namespace arv::app {

// Name of the remote message that carries a further launch's command line.
inline constexpr std::string_view kCommandLineMessage = "VIDMORPHTODVD_CMDLINE";
// Instances of the program that may run at once.
inline constexpr int kMaxInstances = 4;
// Names of the instance slots and of the marker other programs look for.
inline constexpr std::string_view kInstanceSlotName = "VIDMORPHTODVD_INSTANCE";
inline constexpr std::string_view kRunningMarkerName = "VIDMORPHTODVD_RUNNING";

struct TStartupRequest {
    std::vector<std::string> paths;  // in command-line order
    bool auto_mode = false;          // "auto" = TRUE (any case)
    bool overwrite_folder = false;   // "overwrite" = TRUE
    int priority = 0;                // "priority", 0 when absent or not a number
    bool shutdown_when_finished = false;
    bool close_on_terminate = false;
    bool update_control_files = false;  // "co"
    std::string working_folder;         // "out": this run's working folder
    std::vector<std::string> refused;   // paths no file system can take, left out
};

// A path no file system here can name: a part longer than 255 bytes, or the
// whole longer than 4095.
bool PathTooLong(std::string_view path);

// "file" queues its value; else "fl" names a list file; else every parameter
// that names an existing file is queued. Paths too long for any file system
// are refused, never queued.
TStartupRequest ReadStartupRequest(const TCmdLine& command_line);
// A list of paths, one a line: UTF-16 (either order) or UTF-8 after their
// byte-order marks, else 8-bit text of the user's code page. Empty when the
// file can't be read.
std::vector<std::string> ReadPathList(const std::filesystem::path& file);

// A further launch's parameters as a running instance reads them in its own
// working folder: relative paths (plain parameters and the values of "file",
// "fl" and "out") made absolute against this process's working folder; the
// other switches and their values stay as given.
std::vector<std::string> AbsoluteParameters(std::span<const std::string> parameters);

// A command line as the payload of the hand-over message, and back.
std::vector<uint8_t> EncodeCommandLine(std::span<const std::string> parameters);
std::vector<std::string> DecodeCommandLine(std::span<const uint8_t> payload);

// QueuedPaths and the runs of AddFiles over it.
class TSourceQueue {
  public:
    // Adds one run's paths, sorted, to the project (the window's adding
    // step). It may process window messages, so a hand-over can arrive
    // during a run.
    std::function<void(std::vector<std::string>& run)> AddRun;
    // Runs after a run's last path (the window then starts a conversion when
    // asked to).
    std::function<void()> OnRunEnd;

    std::vector<std::string>& Paths() { return paths_; }
    bool Adding() const { return adding_; }

    // Sorts the queue, adds each path, clears the queue. Hand-overs that
    // arrived meanwhile run after it, one by one.
    void AddFiles();
    // The command line of a further launch: ignored while converting, kept
    // for later while a run adds files, else it replaces the queue and runs.
    // Returns whether the paths were taken (now or for later).
    bool Receive(std::vector<std::string> paths, bool converting);

  private:
    std::vector<std::string> paths_;
    std::vector<std::vector<std::string>> waiting_;
    bool adding_ = false;
};

}  // namespace arv::app
