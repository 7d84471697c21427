#pragma once
// The disc writing engine's interface as both sides see it: the engine
// library implements it over its drives, the program's binding implements it
// over the library's exports. The operations keep this order in every
// implementation.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace arv {

// Event codes of the engine (there is no 6).
enum class TEngineEventCode : uint8_t {
    HE_FSBUILD_START = 0,
    HE_FSBUILD_PROGRESS = 1,
    HE_MEDIA_INSERTED = 2,
    HE_MEDIA_REMOVED = 3,
    HE_ERASE_PROGRESS = 4,
    HE_FORMAT_PROGRESS = 5,
    HE_WRITE_PROGRESS = 7,
    HE_FINALIZE_PROGRESS = 8,
    HE_JOB_DONE = 9,
    HE_LOG = 10,
    HE_DRIVES_CHANGED = 11,
};

// How a job ended (0 while one runs or when none ran).
enum TJobResult : int32_t {
    JR_OK = 0,
    JR_NO_FILES = 1,
    JR_TOO_BIG = 5,
    JR_NO_MEDIA = 6,
    JR_BLANK_FAILED = 7,
    JR_IFO_BOGUS = 9,
    JR_NOTHING_TO_ERASE = 10,
    JR_NOT_READY = 11,
    JR_SETUP_FAILED = 12,
    JR_START_FAILED = 13,
    JR_ERASED_NOT_READY = 14,
    JR_NOT_FINALIZED = 15,
    JR_WRITE_FAILED = 16,
    JR_DONE = 17,
    JR_ERASE_STARTED = 19,
};

// -1 no drive, 0 blank, 1 erasable, 2 not ready, 3 unusable, 4 not for DVD-Video.
using TMediaStatusCode = int32_t;
// 0 ready, 1 no device access layer, 2 no writer found.
using TLayerStatusCode = int32_t;
// 0 ready, 1 not ready, 2 becoming ready, 3 tray open, 4 in use, 5 no such drive.
using TDriveStatusCode = uint8_t;

class TAbstractHeadlessEngine;
// (Sender, Code, Value): events 0 to 9 carry 16-bit values; event 10 the
// address of the log line's text; event 11 the value 0.
using TEngineEvent =
    std::function<void(TAbstractHeadlessEngine& sender, uint8_t code, intptr_t value)>;

class TAbstractHeadlessEngine {
  public:
    virtual ~TAbstractHeadlessEngine() = default;

    virtual int32_t GetLayerBreak() = 0;
    virtual void SetLayerBreak(int32_t sector) = 0;
    virtual TMediaStatusCode GetMediaStatus() = 0;
    virtual int32_t GetDvdWritersCount() = 0;
    virtual int32_t GetDvdReadersCount() = 0;
    virtual int32_t GetWriteStatus() = 0;
    virtual TLayerStatusCode GetLayerStatus() = 0;
    virtual uint16_t GetMediaType() = 0;
    virtual void GetDvdWriterName(int32_t index, std::string& name) = 0;
    virtual TEngineEvent GetOnEvent() = 0;
    virtual void SetOnEvent(TEngineEvent handler) = 0;
    virtual bool GetEnablePolling() = 0;
    virtual void SetEnablePolling(bool flag) = 0;
    virtual bool GetSendWebStats() = 0;
    virtual void SetSendWebStats(bool flag) = 0;
    virtual bool GetDontAutoEject() = 0;
    virtual void SetDontAutoEject(bool flag) = 0;
    virtual bool GetPreferDVDRSao() = 0;
    virtual void SetPreferDVDRSao(bool flag) = 0;
    virtual bool GetCheckAndFixIfo() = 0;
    virtual void SetCheckAndFixIfo(bool flag) = 0;
    virtual void GetDvdWriterList(std::vector<std::string>& list) = 0;
    virtual void GetDriveList(std::vector<std::string>* list) = 0;
    virtual void StartWriting(const std::string& path, const std::string& label) = 0;
    virtual void StartDataWriting(const std::string& path, const std::string& label) = 0;
    virtual void StartIsoWriting(const std::string& fileName) = 0;
    virtual void Blank(bool ejectOnSuccess, bool ejectOnFailure) = 0;
    virtual void SetWriter(int32_t index) = 0;
    virtual void AbortWrite() = 0;
    virtual bool OpenTray() = 0;
    virtual bool CloseTray() = 0;
    virtual bool LockTray() = 0;
    virtual bool UnlockTray() = 0;
    virtual void GetMediaVolumeName(std::string& text) = 0;
    virtual int64_t EmptyMediaSize() = 0;
    virtual void GetSuitableMediaList(uint32_t sectors, std::string& text) = 0;
    virtual uint8_t GetWriterMode(bool flag) = 0;
    virtual bool SetWriterMode(bool a, bool b) = 0;
    virtual bool SetMediaToRom(bool flag) = 0;
    virtual TDriveStatusCode GetDriveStatus(char letter) = 0;
    virtual void GetDeviceName(char letter, std::string& text) = 0;
    virtual bool SetWriterBydosDevice(char letter) = 0;
    virtual char GetWriterDosDevice(int32_t index) = 0;
    virtual int32_t DmaEnabled(char letter) = 0;
    virtual void DmaName(char letter, std::string& text) = 0;
    virtual void GetWriterSupportedMediaList(std::string& text) = 0;
    virtual bool IsDvdWriter() = 0;
};

}  // namespace arv
