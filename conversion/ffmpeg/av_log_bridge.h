#pragma once
// FFmpeg's log lines: a thread-safe callback that formats each line itself and
// sends it to the debugger output, or, while a capture is on, sends lines of
// the important levels (error, warning, info) to the capture's sink through one
// queue and one idle-priority worker thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/format.h"

namespace arv::ffmpeg {

// Longer library lines are cut to this many characters.
inline constexpr size_t kMaxLogLine = 32767;

// The program's log levels 0, 1, 2 as FFmpeg's AV_LOG_ERROR, AV_LOG_INFO and
// AV_LOG_DEBUG; other values pass through.
int AvLogLevel(int level);

// On: every line goes to the debugger output, library level 2 (debug).
// Off: lines are dropped, library level 1 (info). A capture that runs goes on:
// these take over only where no capture runs.
void InstallDefaultLogCallbacks(bool on);

// (level, line without its line end). Called on the worker thread.
using TAvLogSink = std::function<void(int level, const std::string& line)>;

// Whether a line of that level is captured, asked as the library gives it.
using TAvLogFilter = std::function<bool(int level)>;

// Starts capturing into sink (replacing an earlier capture); lines of other
// levels, and those wanted refuses, go to the debugger output.
void StartAvLogCapture(TAvLogSink sink, TAvLogFilter wanted = {});
// Delivers the queued lines, stops the worker and goes back to the debugger
// output.
void StopAvLogCapture();

// Logs text through the library's log; text is an argument, never a format.
void AvLogText(void* object, int level, std::string_view text);
// Formats with the program's SafeFormat, then logs as AvLogText.
void AvLogFmt(void* object, int level, std::string_view fmt, FormatArgs args);
inline void AvLogFmt(void* object, int level, std::string_view fmt,
                     std::initializer_list<FormatArg> args) {
    AvLogFmt(object, level, fmt, FormatArgs(args.begin(), args.size()));
}

}  // namespace arv::ffmpeg
