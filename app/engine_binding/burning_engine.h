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

#include "app/engine_binding/engine_library.h"
#include "core/abstract_headless_engine.h"
#include "core/log_consts.h"

namespace arv::app {

// A list entry with the number stored beside its text (a drive letter, a
// speed in kB/s).
struct TNumberedText {
    std::string text;
    int32_t number = 0;
};

class TBurningEngine final : public TAbstractHeadlessEngine {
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
    // reason when the library or its engine is missing, as one of the
    // English formats of TextsEnglish with its arguments.
    TBurningEngine(std::string_view app_text, intptr_t owner_window, TLogMessageEvent log = {});
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();
    // Aborts a running job and waits for its end (at most kCloseWait), then
    // frees the engine and releases the library.
    ~TBurningEngine() override;
    TBurningEngine(const TBurningEngine&) = delete;
    TBurningEngine& operator=(const TBurningEngine&) = delete;

    bool Usable() const { return usable_; }
    bool MediaReady() const { return media_ready_; }
    // A job was started and its end (event 9) has not come yet.
    bool JobRunning() const { return job_running_; }
    KobHandle EngineHandle() const { return handle_; }

    // The engine interface, in its order.
    int32_t GetLayerBreak() override;
    void SetLayerBreak(int32_t sector) override;
    int32_t GetMediaStatus() override;
    int32_t GetDvdWritersCount() override;
    int32_t GetDvdReadersCount() override;
    int32_t GetWriteStatus() override;
    int32_t GetLayerStatus() override;
    uint16_t GetMediaType() override;
    void GetDvdWriterName(int32_t index, std::string& name) override;
    TEngineEvent GetOnEvent() override { return on_event_; }
    void SetOnEvent(TEngineEvent handler) override { on_event_ = std::move(handler); }
    bool GetEnablePolling() override;
    void SetEnablePolling(bool flag) override;
    bool GetSendWebStats() override;
    void SetSendWebStats(bool flag) override;
    bool GetDontAutoEject() override;
    void SetDontAutoEject(bool flag) override;
    bool GetPreferDVDRSao() override;
    void SetPreferDVDRSao(bool flag) override;
    bool GetCheckAndFixIfo() override;
    void SetCheckAndFixIfo(bool flag) override;
    void GetDvdWriterList(std::vector<std::string>& list) override;
    // Nothing for a null list.
    void GetDriveList(std::vector<std::string>* list) override;
    void StartWriting(const std::string& path, const std::string& label) override;
    void StartDataWriting(const std::string& path, const std::string& label) override;
    void StartIsoWriting(const std::string& file) override;
    void Blank(bool eject_on_success, bool eject_on_failure) override;
    void SetWriter(int32_t index) override;
    void AbortWrite() override;
    bool OpenTray() override;
    bool CloseTray() override;
    bool LockTray() override;
    bool UnlockTray() override;
    void GetMediaVolumeName(std::string& name) override;
    int64_t EmptyMediaSize() override;
    void GetSuitableMediaList(uint32_t sectors, std::string& text) override;
    uint8_t GetWriterMode(bool flag) override;
    bool SetWriterMode(bool a, bool b) override;
    bool SetMediaToRom(bool flag) override;
    uint8_t GetDriveStatus(char letter) override;
    void GetDeviceName(char letter, std::string& name) override;
    bool SetWriterBydosDevice(char letter) override;
    char GetWriterDosDevice(int32_t index) override;
    int32_t DmaEnabled(char letter) override;
    void DmaName(char letter, std::string& name) override;
    void GetWriterSupportedMediaList(std::string& text) override;
    bool IsDvdWriter() override;

    // Writer names with their drive letters.
    void GetDvdWriterEntries(std::vector<TNumberedText>& list);
    // Names of the drives "D" to "Z" that have one, with their letters.
    void GetDriveEntries(std::vector<TNumberedText>& list);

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
    void Report(TSeverity severity, std::string_view fmt,
                std::initializer_list<FormatArg> args) const;
    void StartedJob() { job_running_ = true; }

    TLogMessageEvent load_log_;
    TLogMessageEvent on_log_;
    TEngineEvent on_event_;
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
