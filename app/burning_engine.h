#pragma once
// The program's binding to the disc writing engine library: every operation
// calls the matching export; when the library, its engine or an export is
// missing, the operation answers a fixed "unusable" value instead. Events of
// the engine arrive on the thread that created the binding (its message loop)
// and go to OnEvent; log lines go to OnLog with their severity.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_library.h"
#include "core/log_consts.h"

namespace arv::app {

class TBurningEngine;
// (Sender, Code, Value): the engine's event codes and values.
using TBurningEvent = std::function<void(TBurningEngine& sender, uint8_t code, intptr_t value)>;

// A list entry with the number stored beside its text (a drive letter, a
// speed in kB/s).
struct TNumberedText {
    std::string text;
    int32_t number = 0;
};

class TBurningEngine {
  public:
    static constexpr uint8_t kMediaInserted = 2;
    static constexpr uint8_t kMediaRemoved = 3;
    static constexpr uint8_t kJobDone = 9;
    static constexpr uint8_t kLogLine = 10;
    // How long closing waits for an aborted job to end before the engine is
    // freed anyway.
    static constexpr std::chrono::milliseconds kCloseWait{15000};

    // Loads the library (when not loaded yet) and creates its engine; the
    // binding stays usable as an object whatever fails. log receives the
    // reason when the library or its engine is missing.
    TBurningEngine(std::string_view app_text, intptr_t owner_window, TLogMessageEvent log = {});
    // Aborts a running job and waits for its end (at most kCloseWait), then
    // frees the engine and releases the library.
    ~TBurningEngine();
    TBurningEngine(const TBurningEngine&) = delete;
    TBurningEngine& operator=(const TBurningEngine&) = delete;

    bool Usable() const { return usable_; }
    bool MediaReady() const { return media_ready_; }
    // A job was started and its end (event 9) has not come yet.
    bool JobRunning() const { return job_running_; }
    KobHandle EngineHandle() const { return handle_; }

    // The engine interface, in its order.
    int32_t GetLayerBreak();
    void SetLayerBreak(int32_t sector);
    int32_t GetMediaStatus();
    int32_t GetDvdWritersCount();
    int32_t GetDvdReadersCount();
    int32_t GetWriteStatus();
    int32_t GetLayerStatus();
    uint16_t GetMediaType();
    void GetDvdWriterName(int32_t index, std::string& name);
    TBurningEvent GetOnEvent() const { return on_event_; }
    void SetOnEvent(TBurningEvent handler) { on_event_ = std::move(handler); }
    bool GetEnablePolling();
    void SetEnablePolling(bool flag);
    bool GetSendWebStats();
    void SetSendWebStats(bool flag);
    bool GetDontAutoEject();
    void SetDontAutoEject(bool flag);
    bool GetPreferDVDRSao();
    void SetPreferDVDRSao(bool flag);
    bool GetCheckAndFixIfo();
    void SetCheckAndFixIfo(bool flag);
    // Writer names with their drive letters.
    void GetDvdWriterList(std::vector<TNumberedText>& list);
    // Names of the drives "D" to "Z" that have one, with their letters.
    void GetDriveList(std::vector<TNumberedText>& list);
    void StartWriting(const std::string& path, const std::string& label);
    void StartDataWriting(const std::string& path, const std::string& label);
    void StartIsoWriting(const std::string& file);
    void Blank(bool eject_on_success, bool eject_on_failure);
    void SetWriter(int32_t index);
    void AbortWrite();
    bool OpenTray();
    bool CloseTray();
    bool LockTray();
    bool UnlockTray();
    void GetMediaVolumeName(std::string& name);
    int64_t EmptyMediaSize();
    void GetSuitableMediaList(uint32_t sectors, std::string& text);
    uint8_t GetWriterMode(bool flag);
    bool SetWriterMode(bool a, bool b);
    bool SetMediaToRom(bool flag);
    uint8_t GetDriveStatus(char letter);
    void GetDeviceName(char letter, std::string& name);
    bool SetWriterBydosDevice(char letter);
    char GetWriterDosDevice(int32_t index);
    int32_t DmaEnabled(char letter);
    void DmaName(char letter, std::string& name);
    void GetWriterSupportedMediaList(std::string& text);
    bool IsDvdWriter();

    // The burn dialog's speeds: "x8", "x2.4"... with the speed in kB/s.
    void GetWriteSpeeds(std::vector<TNumberedText>& list);
    void SetWriteSpeed(const std::vector<TNumberedText>& list, size_t index);

    void SetOnLog(TLogMessageEvent sink) { on_log_ = std::move(sink); }
    // Shortens the wait of the destructor (tests of an engine that never ends).
    void SetCloseWait(std::chrono::milliseconds wait) { close_wait_ = wait; }

    // Called by the engine's callback; public for the callback only.
    void DispatchEvent(uint8_t code, intptr_t value);

  private:
    const TKobExports& Kob() const { return EngineExports(); }
    void Report(TSeverity severity, std::string_view text) const;
    void StartedJob() { job_running_ = true; }

    TLogMessageEvent load_log_;
    TLogMessageEvent on_log_;
    TBurningEvent on_event_;
    KobHandle handle_ = nullptr;
    bool library_ = false;
    bool usable_ = false;
    bool media_ready_ = false;
    bool job_running_ = false;
    std::chrono::milliseconds close_wait_ = kCloseWait;
};

// The display name of an MMC profile number; empty for others.
std::string_view MediaProfileName(uint16_t profile);
// Splits an engine log line into its severity and its text (the prefix and
// colon removed, the blank after the colon kept).
std::pair<TSeverity, std::string> SplitEngineLogLine(std::string_view line);
// A speed factor as the burn dialog shows it: "x2.4", "x8".
std::string SpeedFactorText(float factor);

}  // namespace arv::app
