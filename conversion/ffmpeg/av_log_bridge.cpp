// FFmpeg's log lines, to the debugger output or a capture's sink.

#include "conversion/ffmpeg/av_log_bridge.h"

#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "platform/debug_output.h"

namespace arv::ffmpeg {
namespace {

enum class Mode { Drop, DebugOutput, Capture };

// One queue and one worker carry captured lines to the sink, so a burst of
// library lines never starts a burst of threads.
class TLogQueue {
  public:
    ~TLogQueue() { Stop(); }

    void Start(TAvLogSink sink, TAvLogFilter wanted) {
        Stop();
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
        wanted_ = std::move(wanted);
        stopping_ = false;
        worker_ = std::thread([this] { Run(); });
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            if (!worker_.joinable())
                return;
            stopping_ = true;
        }
        wake_.notify_all();
        worker_.join();
        std::lock_guard lock(mutex_);
        sink_ = nullptr;
        wanted_ = nullptr;
    }

    // False when the capture does not want the line (it goes elsewhere).
    bool Push(int level, std::string& line) {
        {
            std::lock_guard lock(mutex_);
            if (!worker_.joinable())
                return true;
            if (wanted_ && !wanted_(level))
                return false;
            lines_.emplace_back(level, std::move(line));
        }
        wake_.notify_one();
        return true;
    }

  private:
    void Run() {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
            if (lines_.empty())
                return;  // stopping, everything delivered
            auto [level, line] = std::move(lines_.front());
            lines_.pop_front();
            TAvLogSink sink = sink_;
            lock.unlock();
            if (sink)
                sink(level, line);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<int, std::string>> lines_;
    TAvLogSink sink_;
    TAvLogFilter wanted_;
    std::thread worker_;
    bool stopping_ = false;
};

std::atomic<Mode> g_mode{Mode::Drop};
// What the default callbacks asked for: the mode once no capture runs.
std::atomic<Mode> g_default_mode{Mode::Drop};
std::mutex g_mode_mutex;  // one change of mode at a time

TLogQueue& Queue() {
    static TLogQueue queue;
    return queue;
}

void LogCallback(void* object, int level, const char* fmt, va_list args) {
    Mode mode = g_mode.load();
    if (mode == Mode::Drop || level > Av().av_log_get_level())
        return;
    // Each thread keeps its own line state and buffer; nothing static is shared.
    // A line keeps at most kMaxLogLine characters.
    thread_local int printPrefix = 1;
    thread_local std::array<char, kMaxLogLine + 1> line;
    va_list copy;
    va_copy(copy, args);
    Av().av_log_format_line2(object, level, fmt, copy, line.data(), line.size(), &printPrefix);
    va_end(copy);
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    if (mode != Mode::Capture || level > AV_LOG_INFO || !Queue().Push(level, text))
        platform::OutputDebugString(text);
}

}  // namespace

int AvLogLevel(int level) {
    switch (level) {
        case 0:
            return AV_LOG_ERROR;
        case 1:
            return AV_LOG_INFO;
        case 2:
            return AV_LOG_DEBUG;
    }
    return level;
}

void InstallDefaultLogCallbacks(bool on) {
    std::lock_guard lock(g_mode_mutex);
    g_default_mode = on ? Mode::DebugOutput : Mode::Drop;
    // A capture the user switched on stays on: inputs are opened after it starts.
    if (g_mode != Mode::Capture)
        g_mode = g_default_mode.load();
    Av().av_log_set_callback(LogCallback);
    // Captured lines (information and above) pass either level.
    Av().av_log_set_level(AvLogLevel(on ? 2 : 1));
}

void StartAvLogCapture(TAvLogSink sink, TAvLogFilter wanted) {
    std::lock_guard lock(g_mode_mutex);
    Queue().Start(std::move(sink), std::move(wanted));
    g_mode = Mode::Capture;
    Av().av_log_set_callback(LogCallback);
}

void StopAvLogCapture() {
    std::lock_guard lock(g_mode_mutex);
    g_mode = Mode::DebugOutput;
    Queue().Stop();
}

void AvLogText(void* object, int level, std::string_view text) {
    std::string copy(text);
    Av().av_log(object, AvLogLevel(level), "%s", copy.c_str());
}

void AvLogFmt(void* object, int level, std::string_view fmt, FormatArgs args) {
    AvLogText(object, level, SafeFormat(fmt, args));
}

}  // namespace arv::ffmpeg
