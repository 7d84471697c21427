// The flat C exports of the engine library. Each one checks its handle
// against the instance list and its buffers, and lets nothing escape: an
// exception becomes a debugger-output line and the export's failure answer.

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/api/kob.h"
#include "engine/api/kob_instances.h"
#include "engine/headless_engine.h"
#include "platform/debug_output.h"
#include "platform/procedure_frames.h"

using arv::engine::THeadlessEngine;
namespace api = arv::engine::api;

namespace {

// Booleans cross the C boundary as -1 for true and 0 for false, so a true answer has every bit
// set; AsBool is the only place that maps a C++ bool to them.
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;

int32_t AsBool(bool value) {
    return value ? kTrue : kFalse;
}

// A null pointer from the client becomes an empty string, so the engine's setters and start calls
// never receive a null text.
std::string InText(const char* text) {
    return text ? std::string(text) : std::string();
}

// Writes "<export> failed: <reason>" to the debugger output. WithEngine's handlers and Kob_Free
// use it, and the export then gives its fallback answer.
void Report(const char* name, const char* what) {
    arv::platform::OutputDebugString(std::string(name) + " failed: " + what);
}

// A library has no window to show the failure in, and a client without an engine has
// nothing to ask: the reason goes to standard error.
void ReportInitFailure(const std::string& reason) {
    arv::platform::OutputErrorString(
        "Kob_Init failed: Error creating writing engine instance. Please Contact Arv Software. [" +
        reason + "]");
}

// Runs body on the handle's engine; fallback for an unknown handle, a call
// from another thread than the engine's, or a failure.
// The call is a frame of the engine's own: a client that frees the engine from
// a callback the body makes frees it once the body has returned.
template <typename R, typename Body>
R WithEngine(const char* name, KobHandle handle, R fallback, Body&& body) noexcept {
    // FindInstance gives null for a null handle, a handle not in the list, or a call from a thread
    // other than the engine's own. In the last case the refusal goes to the engine's log, so the
    // export only returns its fallback.
    try {
        THeadlessEngine* engine = api::FindInstance(handle, name);
        if (!engine)
            return fallback;
        // While this frame lives, platform::InsideProcedure reports true. A Kob_Free made from a
        // callback during body therefore only lets the engine go, and `*engine` stays valid until
        // body returns.
        arv::platform::ProcedureFrame frame;
        return body(*engine);
    } catch (const std::exception& e) {
        // After either handler the code falls through to return the fallback, so no exception
        // crosses the C boundary.
        Report(name, e.what());
    } catch (...) {
        Report(name, "unknown exception");
    }
    return fallback;
}

// The void form wraps body in a lambda returning 0, so it gets the same lookup, frame and
// handlers; the 0 is thrown away.
template <typename Body>
void WithEngine(const char* name, KobHandle handle, Body&& body) noexcept {
    (void)WithEngine(name, handle, 0, [&](THeadlessEngine& engine) {
        body(engine);
        return 0;
    });
}

// Copies a text the "length export" way: at most len - 1 bytes and a zero,
// nothing for a null or empty buffer; returns the whole text's length.
int32_t CopyOut(const std::string& text, char* buf, int32_t len) {
    // strlen stops at the first zero byte, and len - 1 leaves room for the terminator. For text
    // "ABCDE" and len 4, "ABC" and a zero are written and 5 is returned. A null buffer or len 0
    // writes nothing and still returns 5, so the caller can size the buffer as 6.
    if (buf && len > 0) {
        const size_t n = std::min(std::strlen(text.c_str()), size_t(len) - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    // The full length is returned even after truncation, clamped to INT32_MAX so it fits the
    // signed 32-bit result.
    return int32_t(std::min<size_t>(text.size(), size_t(std::numeric_limits<int32_t>::max())));
}

}  // namespace

extern "C" {

// Clearing the out handle first means every failure path leaves the caller with a null handle.
KOB_API int32_t Kob_Init(const char* app_text, intptr_t owner_window, KobHandle* engine) {
    if (engine)
        *engine = nullptr;
    try {
        // A child of fork() that inherited engines cannot make one either; the reason goes to
        // standard error.
        if (api::ForkedWithEngines()) {
            arv::platform::OutputErrorString(
                "Kob_Init failed: this process is a child of fork() made while the engine was in "
                "use; the engine cannot be used in it (the child may end, or exec a program)");
            return -1;
        }
        // The layer status is read before AddInstance takes ownership of the engine, and it
        // becomes the success answer.
        auto instance = std::make_unique<THeadlessEngine>();
        const int32_t status = instance->GetLayerStatus();
        // AddInstance lists the engine under its own thread, which ties the engine's cleanup to
        // that thread's end.
        KobHandle handle = api::AddInstance(std::move(instance));
        if (engine) {
            *engine = handle;
        } else {
            // Nobody could ever free an engine without its handle.
            api::TakeInstance(handle, "Kob_Init").reset();
            ReportInitFailure("no place for the engine's handle was given");
            return -1;
        }
        // On success the answer is the new engine's layer status; each failure path answers -1.
        return status;
    } catch (const std::exception& e) {
        ReportInitFailure(e.what());
    } catch (...) {
        ReportInitFailure("unknown exception");
    }
    return -1;
}

// Kob_Free goes through FreeInstance, not WithEngine. Outside an engine call the engine is freed
// before the return; from inside a callback it is only let go and goes once its job ends. An
// unknown handle, or a call from another thread, frees nothing.
KOB_API void Kob_Free(KobHandle engine) {
    try {
        api::FreeInstance(engine, "Kob_Free");
    } catch (const std::exception& e) {
        Report("Kob_Free", e.what());
    } catch (...) {
        Report("Kob_Free", "unknown exception");
    }
}

// The client's function pointer is wrapped so each callback receives this export's handle as its
// first argument. The handle is captured by value, so it does not depend on this call's arguments.
KOB_API void Kob_RegisterCallback(KobHandle engine, KobEngineCallback callback, void* user_data) {
    WithEngine("Kob_RegisterCallback", engine, [&](THeadlessEngine& e) {
        arv::engine::TEngineCallback bound;
        // A null callback leaves `bound` default-constructed, and that empty callback is
        // registered in place of any earlier one.
        if (callback)
            bound = [callback, engine](int32_t code, intptr_t value, void* userData) {
                callback(engine, code, value, userData);
            };
        e.RegisterCallback(std::move(bound), user_data);
    });
}

KOB_API void Kob_SetLogFile(KobHandle engine, const char* path) {
    WithEngine("Kob_SetLogFile", engine, [&](THeadlessEngine& e) { e.SetLogFile(InText(path)); });
}

KOB_API int32_t Kob_GetDvdWritersCount(KobHandle engine) {
    return WithEngine("Kob_GetDvdWritersCount", engine, 0,
                      [](THeadlessEngine& e) { return e.GetDvdWritersCount(); });
}

KOB_API int32_t Kob_GetDvdReadersCount(KobHandle engine) {
    return WithEngine("Kob_GetDvdReadersCount", engine, 0,
                      [](THeadlessEngine& e) { return e.GetDvdReadersCount(); });
}

// A null buffer or an index outside 0 .. count - 1 is refused before the engine is asked. A
// buf_len of 0 or less still answers true but writes nothing. A long name is cut short silently,
// since CopyOut's length is dropped.
KOB_API int32_t Kob_GetDvdWriterName(KobHandle engine, int32_t index, char* buf, int32_t buf_len) {
    return WithEngine("Kob_GetDvdWriterName", engine, kFalse, [&](THeadlessEngine& e) {
        if (!buf || index < 0 || index >= e.GetDvdWritersCount())
            return kFalse;
        std::string name;
        e.GetDvdWriterName(index, name);
        CopyOut(name, buf, buf_len);
        return kTrue;
    });
}

KOB_API int32_t Kob_GetDeviceName(KobHandle engine, char drive_letter, char* buf, int32_t buf_len) {
    return WithEngine("Kob_GetDeviceName", engine, kFalse, [&](THeadlessEngine& e) {
        std::string name;
        // An empty name counts as "no such device" and answers false. A null buffer with a found
        // name answers true and writes nothing.
        e.GetDeviceName(drive_letter, name);
        if (name.empty())
            return kFalse;
        CopyOut(name, buf, buf_len);
        return kTrue;
    });
}

KOB_API int32_t Kob_SetWriter(KobHandle engine, int32_t index) {
    return WithEngine("Kob_SetWriter", engine, kFalse, [&](THeadlessEngine& e) {
        // The index is checked against the current writer count, so the engine only sees a valid
        // index.
        if (index < 0 || index >= e.GetDvdWritersCount())
            return kFalse;
        e.SetWriter(index);
        return kTrue;
    });
}

KOB_API int32_t Kob_SetWriterBydosDevice(KobHandle engine, char drive_letter) {
    return WithEngine("Kob_SetWriterBydosDevice", engine, kFalse, [&](THeadlessEngine& e) {
        return AsBool(e.SetWriterBydosDevice(drive_letter));
    });
}

KOB_API char Kob_GetWriterDosDevice(KobHandle engine, int32_t index) {
    return WithEngine("Kob_GetWriterDosDevice", engine, char(0),
                      [&](THeadlessEngine& e) { return e.GetWriterDosDevice(index); });
}

// The status getters fall back to -1 for an unknown handle or an exception; the media type getter
// below falls back to 0.
KOB_API int32_t Kob_GetLayerStatus(KobHandle engine) {
    return WithEngine("Kob_GetLayerStatus", engine, -1,
                      [](THeadlessEngine& e) { return e.GetLayerStatus(); });
}

KOB_API int32_t Kob_GetMediaStatus(KobHandle engine) {
    return WithEngine("Kob_GetMediaStatus", engine, -1,
                      [](THeadlessEngine& e) { return e.GetMediaStatus(); });
}

KOB_API int32_t Kob_GetWriteStatus(KobHandle engine) {
    return WithEngine("Kob_GetWriteStatus", engine, -1,
                      [](THeadlessEngine& e) { return e.GetWriteStatus(); });
}

KOB_API int32_t Kob_GetMediaType(KobHandle engine) {
    return WithEngine("Kob_GetMediaType", engine, 0,
                      [](THeadlessEngine& e) { return int32_t(e.GetMediaType()); });
}

KOB_API void Kob_StartWriting(KobHandle engine, const char* path, const char* volume_label) {
    WithEngine("Kob_StartWriting", engine, [&](THeadlessEngine& e) {
        (void)e.SetStreamReader(nullptr);
        e.StartWriting(InText(path), InText(volume_label));
    });
}

KOB_API void Kob_StartDataWriting(KobHandle engine, const char* path, const char* volume_label) {
    WithEngine("Kob_StartDataWriting", engine, [&](THeadlessEngine& e) {
        (void)e.SetStreamReader(nullptr);
        e.StartDataWriting(InText(path), InText(volume_label));
    });
}

KOB_API void Kob_StartIsoWriting(KobHandle engine, const char* image_file) {
    WithEngine("Kob_StartIsoWriting", engine, [&](THeadlessEngine& e) {
        (void)e.SetStreamReader(nullptr);
        e.StartIsoWriting(InText(image_file));
    });
}

KOB_API void Kob_StartStreamWriting(KobHandle engine, TStreamReaderRecord* reader) {
    WithEngine("Kob_StartStreamWriting", engine,
               [&](THeadlessEngine& e) { e.StartStreamWriting(reader); });
}

KOB_API void Kob_Blank(KobHandle engine, int32_t eject_on_success, int32_t eject_on_failure) {
    WithEngine("Kob_Blank", engine, [&](THeadlessEngine& e) {
        (void)e.SetStreamReader(nullptr);
        // Any non-zero int counts as true, matching the other flag setters here.
        e.Blank(eject_on_success != 0, eject_on_failure != 0);
    });
}

KOB_API void Kob_AbortWrite(KobHandle engine) {
    WithEngine("Kob_AbortWrite", engine, [](THeadlessEngine& e) { e.AbortWrite(); });
}

KOB_API int32_t Kob_SetMediaToRom(KobHandle engine, int32_t flag) {
    return WithEngine("Kob_SetMediaToRom", engine, kFalse,
                      [&](THeadlessEngine& e) { return AsBool(e.SetMediaToRom(flag != 0)); });
}

// The flag is turned into a bool. An unknown handle or an exception gives 0.
KOB_API uint8_t Kob_GetWriterMode(KobHandle engine, int32_t flag) {
    return WithEngine("Kob_GetWriterMode", engine, uint8_t(0),
                      [&](THeadlessEngine& e) { return e.GetWriterMode(flag != 0); });
}

// Both ints become bools and are passed on in order; the answer is the engine's success as -1 or
// 0.
KOB_API int32_t Kob_SetWriterMode(KobHandle engine, int32_t a, int32_t b) {
    return WithEngine("Kob_SetWriterMode", engine, kFalse,
                      [&](THeadlessEngine& e) { return AsBool(e.SetWriterMode(a != 0, b != 0)); });
}

KOB_API int32_t Kob_OpenTray(KobHandle engine) {
    return WithEngine("Kob_OpenTray", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.OpenTray()); });
}

KOB_API int32_t Kob_CloseTray(KobHandle engine) {
    return WithEngine("Kob_CloseTray", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.CloseTray()); });
}

KOB_API int32_t Kob_LockTray(KobHandle engine) {
    return WithEngine("Kob_LockTray", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.LockTray()); });
}

KOB_API int32_t Kob_UnlockTray(KobHandle engine) {
    return WithEngine("Kob_UnlockTray", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.UnlockTray()); });
}

// The size comes back as a 64-bit value, with 0 for failure.
KOB_API int64_t Kob_EmptyMediaSize(KobHandle engine) {
    return WithEngine("Kob_EmptyMediaSize", engine, int64_t(0),
                      [](THeadlessEngine& e) { return e.EmptyMediaSize(); });
}

KOB_API int32_t Kob_GetCheckAndFixIfo(KobHandle engine) {
    return WithEngine("Kob_GetCheckAndFixIfo", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.GetCheckAndFixIfo()); });
}

KOB_API void Kob_SetCheckAndFixIfo(KobHandle engine, int32_t flag) {
    WithEngine("Kob_SetCheckAndFixIfo", engine,
               [&](THeadlessEngine& e) { e.SetCheckAndFixIfo(flag != 0); });
}

// The top bit of the engine's drive status is masked off, so 0x83 becomes 0x03. Failure gives
// KOB_DRIVE_NONE.
KOB_API uint8_t Kob_GetDriveStatus(KobHandle engine, char drive_letter) {
    return WithEngine(
        "Kob_GetDriveStatus", engine, uint8_t(KOB_DRIVE_NONE),
        [&](THeadlessEngine& e) { return uint8_t(e.GetDriveStatus(drive_letter) & 0x7F); });
}

// The answer is the volume name's full length, so 0 means either failure or an empty name.
KOB_API int32_t Kob_GetMediaVolumeName(KobHandle engine, char* buf, int32_t buf_len) {
    return WithEngine("Kob_GetMediaVolumeName", engine, 0, [&](THeadlessEngine& e) {
        std::string text;
        e.GetMediaVolumeName(text);
        return CopyOut(text, buf, buf_len);
    });
}

KOB_API int32_t Kob_GetWriteSpeeds(KobHandle engine, int32_t* speeds, int32_t count) {
    return WithEngine("Kob_GetWriteSpeeds", engine, kFalse, [&](THeadlessEngine& e) {
        // The span covers exactly `count` entries of the caller's array. A null array or a count
        // of 0 or less is refused before the engine is asked.
        if (!speeds || count <= 0)
            return kFalse;
        return AsBool(e.GetWriteSpeeds(std::span<int32_t>(speeds, size_t(count))));
    });
}

KOB_API int32_t Kob_SetWriteSpeed(KobHandle engine, int32_t speed) {
    return WithEngine("Kob_SetWriteSpeed", engine, kFalse,
                      [&](THeadlessEngine& e) { return AsBool(e.SetWriteSpeed(speed)); });
}

KOB_API int32_t Kob_GetMediaWriteSpeeds(KobHandle engine, float* speeds, int32_t count) {
    return WithEngine("Kob_GetMediaWriteSpeeds", engine, kFalse, [&](THeadlessEngine& e) {
        if (!speeds || count <= 0)
            return kFalse;
        return AsBool(e.GetMediaWriteSpeeds(std::span<float>(speeds, size_t(count))));
    });
}

KOB_API int32_t Kob_GetEnablePolling(KobHandle engine) {
    return WithEngine("Kob_GetEnablePolling", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.GetEnablePolling()); });
}

KOB_API void Kob_SetEnablePolling(KobHandle engine, int32_t flag) {
    WithEngine("Kob_SetEnablePolling", engine,
               [&](THeadlessEngine& e) { e.SetEnablePolling(flag != 0); });
}

KOB_API int32_t Kob_GetDualLayerWriteCapability(KobHandle engine, int32_t index) {
    return WithEngine("Kob_GetDualLayerWriteCapability", engine, kFalse, [&](THeadlessEngine& e) {
        return AsBool(e.GetDualLayerWriteCapability(index));
    });
}

KOB_API int32_t Kob_GetSendWebStats(KobHandle engine) {
    return WithEngine("Kob_GetSendWebStats", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.GetSendWebStats()); });
}

KOB_API void Kob_SetSendWebStats(KobHandle engine, int32_t flag) {
    WithEngine("Kob_SetSendWebStats", engine,
               [&](THeadlessEngine& e) { e.SetSendWebStats(flag != 0); });
}

KOB_API int32_t Kob_GetDontAutoEject(KobHandle engine) {
    return WithEngine("Kob_GetDontAutoEject", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.GetDontAutoEject()); });
}

KOB_API void Kob_SetDontAutoEject(KobHandle engine, int32_t flag) {
    WithEngine("Kob_SetDontAutoEject", engine,
               [&](THeadlessEngine& e) { e.SetDontAutoEject(flag != 0); });
}

KOB_API int32_t Kob_GetPreferDVDRSao(KobHandle engine) {
    return WithEngine("Kob_GetPreferDVDRSao", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.GetPreferDVDRSao()); });
}

KOB_API void Kob_SetPreferDVDRSao(KobHandle engine, int32_t flag) {
    WithEngine("Kob_SetPreferDVDRSao", engine,
               [&](THeadlessEngine& e) { e.SetPreferDVDRSao(flag != 0); });
}

KOB_API int32_t Kob_GetWriterSupportedMediaList(KobHandle engine, char* buf, int32_t buf_len) {
    return WithEngine("Kob_GetWriterSupportedMediaList", engine, 0, [&](THeadlessEngine& e) {
        std::string text;
        e.GetWriterSupportedMediaList(text);
        return CopyOut(text, buf, buf_len);
    });
}

KOB_API int32_t Kob_GetSuitableMediaList(KobHandle engine, int64_t size_bytes, char* buf,
                                         int32_t buf_len) {
    return WithEngine("Kob_GetSuitableMediaList", engine, 0, [&](THeadlessEngine& e) {
        // Negative sizes count as 0. The bytes become whole 2048-byte sectors, rounded down, plus
        // 512 more. For example, 4,700,000,000 bytes gives 2,294,921 + 512 = 2,295,433 sectors.
        const uint64_t sectors = uint64_t(std::max<int64_t>(size_bytes, 0)) / 2048 + 512;
        std::string text;
        // Sector counts above UINT32_MAX are clamped, so the cast to uint32_t never wraps.
        e.GetSuitableMediaList(uint32_t(std::min<uint64_t>(sectors, UINT32_MAX)), text);
        return CopyOut(text, buf, buf_len);
    });
}

KOB_API int32_t Kob_IsDvdWriter(KobHandle engine) {
    return WithEngine("Kob_IsDvdWriter", engine, kFalse,
                      [](THeadlessEngine& e) { return AsBool(e.IsDvdWriter()); });
}

// This export's fallback is -2, not the 0 or -1 used elsewhere.
KOB_API int32_t Kob_DmaEnabled(KobHandle engine, char drive_letter) {
    return WithEngine("Kob_DmaEnabled", engine, -2,
                      [&](THeadlessEngine& e) { return e.DmaEnabled(drive_letter); });
}

KOB_API int32_t Kob_DmaName(KobHandle engine, char drive_letter, char* buf, int32_t buf_len) {
    // As with the other list and name texts, the answer is the text's full length from CopyOut, or
    // 0 on failure.
    return WithEngine("Kob_DmaName", engine, 0, [&](THeadlessEngine& e) {
        std::string text;
        e.DmaName(drive_letter, text);
        return CopyOut(text, buf, buf_len);
    });
}

// The sector number is passed through unchecked; any range rules are left to the engine.
KOB_API void Kob_SetLayerBreak(KobHandle engine, int32_t sector) {
    WithEngine("Kob_SetLayerBreak", engine, [&](THeadlessEngine& e) { e.SetLayerBreak(sector); });
}

KOB_API int32_t Kob_GetLayerBreak(KobHandle engine) {
    return WithEngine("Kob_GetLayerBreak", engine, 0,
                      [](THeadlessEngine& e) { return e.GetLayerBreak(); });
}

}  // extern "C"
