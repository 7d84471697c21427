// The engine's events and log lines: raised on any thread, delivered to the
// client on the owner thread, and kept in the engine's log file.

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "device/abstract_device.h"
#include "device/access_layer.h"
#include "engine/headless_engine.h"
#include "engine/virtual_log.h"
#include "platform/debug_output.h"

namespace arv::engine {
namespace {

std::string_view SeverityPrefix(TSeverity severity) {
    switch (severity) {
        case EVT_INFO:
            return "Info: ";
        case EVT_WARNING:
            return "Warning: ";
        case EVT_ERROR:
            return "Error: ";
        case EVT_CRITICAL:
            return "Critical error: ";
        case EVT_FILE:
            return "File: ";
        case EVT_READ:
            return "Read: ";
        case EVT_WRITE:
            return "Write: ";
        default:
            return "Unknown: ";
    }
}

}  // namespace

// ---- events and log lines ----

void THeadlessEngine::RaiseEvent(uint8_t code, uint16_t value) {
    if (std::this_thread::get_id() == owner_thread_) {
        FireEngineEvent(code, value);
        return;
    }
    // The image's progress comes from the reader thread for every few blocks:
    // only its latest value waits, in one message.
    if (code == uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS)) {
        if (posted_progress_.exchange(value) >= 0)
            return;
        value = 0;
    }
    platform::PostMessage(window_, WM_ENGINE_EVENT, code, value);
}

void THeadlessEngine::DeliverPostedEvent(uint8_t code, uint16_t value) {
    if (code == uint8_t(TEngineEventCode::HE_FSBUILD_PROGRESS)) {
        const int latest = posted_progress_.exchange(-1);
        // Progress of a job that has ended meanwhile is no news.
        if (latest < 0 || !job_open_)
            return;
        value = uint16_t(latest);
    }
    FireEngineEvent(code, value);
}

void THeadlessEngine::FireEngineEvent(uint8_t code, uint16_t value) {
    try {
        if (on_event_ && !client_gone_)
            on_event_(*this, code, value);
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("Engine event handler failed: ") + e.what());
    } catch (...) {
        platform::OutputDebugString("Engine event handler failed");
    }
    try {
        // Checked again: the event handler may have let the engine go.
        if (callback_ && !client_gone_)
            callback_(code, value, user_data_.load());
    } catch (const std::exception& e) {
        platform::OutputDebugString(std::string("Engine callback failed: ") + e.what());
    } catch (...) {
        platform::OutputDebugString("Engine callback failed");
    }
    if (code == uint8_t(TEngineEventCode::HE_JOB_DONE)) {
        busy_ = false;
        UpdateTimer();
        JobEnded();
        if (writers_stale_)
            BuildWriterList(false);
    }
}

void THeadlessEngine::LogEngineMessage(TSeverity severity, std::string_view fmt, FormatArgs args) {
    {
        std::lock_guard lock(log_mutex_);
        if (log_)
            log_->LogEvent(this, severity, fmt, args);
    }
    if (!OnOwnerThread()) {
        // Whether the line reaches a client is decided on the owner thread,
        // which alone changes the callbacks.
        std::string line = std::string(SeverityPrefix(severity)) + SafeFormat(fmt, args);
        platform::PostMessage(window_, WM_ENGINE_LOGLINE, 0,
                              reinterpret_cast<intptr_t>(user_data_.load()),
                              platform::MakePayload(std::move(line)));
        return;
    }
    if ((!callback_ && !on_event_) || client_gone_)
        return;
    DeliverLogLine(std::string(SeverityPrefix(severity)) + SafeFormat(fmt, args),
                   user_data_.load());
}

void THeadlessEngine::DeliverLogLine(const std::string& text, void* userData) {
    // A client that raises must not lose the lines after this one.
    const auto address = reinterpret_cast<intptr_t>(text.c_str());
    try {
        if (callback_ && !client_gone_)
            callback_(int32_t(TEngineEventCode::HE_LOG), address, userData);
    } catch (...) {
        platform::OutputDebugString("Engine callback failed on a log line: " + text);
    }
    try {
        // Checked again: the callback may have let the engine go.
        if (on_event_ && !client_gone_)
            on_event_(*this, uint8_t(TEngineEventCode::HE_LOG), address);
    } catch (...) {
        platform::OutputDebugString("Engine event handler failed on a log line: " + text);
    }
}

void THeadlessEngine::BufferLog(std::string_view text) {
    // The transfer reports only what stopped it: a source or sink failure.
    Log(EVT_ERROR, "%s", {std::string(text)});
}

void THeadlessEngine::RegisterCallback(TEngineCallback callback, void* userData) {
    if (client_gone_)
        return;
    callback_ = std::move(callback);
    user_data_ = userData;
    last_media_state_ = 2;
    Log(EVT_INFO, "%s", {aspi_->GetAccessLayerDescription()});
    LogUnusableVirtualDrives();
}

void THeadlessEngine::SetLogFile(const std::filesystem::path& path) {
    {  // the log being replaced saves itself
        std::lock_guard lock(log_mutex_);
        log_.reset();
        log_file_name_.clear();
    }
    if (path.empty())
        return;
    // The log's folder is made when missing; a name typed wrong then shows.
    const std::filesystem::path folder = path.parent_path();
    std::error_code ec;
    const bool folderMissing = !folder.empty() && !std::filesystem::exists(folder, ec);
    auto log = std::make_unique<TVirtualLog>();
    log->SetLogFileMode(LFM_INCREMENTAL);
    log->SetLogFileName(path);
    log->SetLogFileSize(2000);
    log->LogSystemReport();
    {
        std::lock_guard lock(log_mutex_);
        log_ = std::move(log);
        log_file_name_ = path;
    }
    if (folderMissing && std::filesystem::is_directory(folder, ec))
        Log(EVT_WARNING, "The folder \"%s\" of the log file did not exist; it was made",
            {std::filesystem::absolute(folder, ec).string()});
    Log(EVT_INFO, "%s", {aspi_->GetAccessLayerDescription()});
    LogUnusableVirtualDrives();
    if (auto* drive = SelectedDrive())
        Log(EVT_INFO, "Current Drive selected : %s", {drive->GetDescription()});
    else
        Log(EVT_INFO, "No Drive selected now");
}

void THeadlessEngine::SaveLogFile() {
    std::lock_guard lock(log_mutex_);
    if (log_ && !log_file_name_.empty())
        log_->SaveToFile(log_file_name_);
}

}  // namespace arv::engine
