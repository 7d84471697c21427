#pragma once
// The disc writing engine library, loaded at run time: "libarv_kob.so" beside
// the executable first, then through the library path. Its exports are bound
// by name; any of them may be missing (its entry stays null). One load per
// process, counted: the last release unloads it.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace arv::app {

// The engine's handle, as wide as a pointer.
using KobHandle = struct KobEngine*;
using KobEngineCallback = void (*)(KobHandle engine, int32_t code, intptr_t value, void* user_data);

// The exports the binding uses, in the order they are resolved.
#define ARV_KOB_BOUND_EXPORTS(X)                                                           \
    X(Kob_Init, int32_t, const char* app_text, intptr_t owner_window, KobHandle* engine)   \
    X(Kob_Free, void, KobHandle)                                                           \
    X(Kob_GetDvdWritersCount, int32_t, KobHandle)                                          \
    X(Kob_GetDvdReadersCount, int32_t, KobHandle)                                          \
    X(Kob_GetDvdWriterName, int32_t, KobHandle, int32_t index, char* buf, int32_t buf_len) \
    X(Kob_SetWriter, int32_t, KobHandle, int32_t index)                                    \
    X(Kob_GetLayerStatus, int32_t, KobHandle)                                              \
    X(Kob_GetMediaStatus, int32_t, KobHandle)                                              \
    X(Kob_GetWriteStatus, int32_t, KobHandle)                                              \
    X(Kob_GetMediaType, int32_t, KobHandle)                                                \
    X(Kob_StartWriting, void, KobHandle, const char* path, const char* label)              \
    X(Kob_StartDataWriting, void, KobHandle, const char* path, const char* label)          \
    X(Kob_StartIsoWriting, void, KobHandle, const char* image_file)                        \
    X(Kob_Blank, void, KobHandle, int32_t eject_on_success, int32_t eject_on_failure)      \
    X(Kob_RegisterCallback, void, KobHandle, KobEngineCallback callback, void* user_data)  \
    X(Kob_AbortWrite, void, KobHandle)                                                     \
    X(Kob_CloseTray, int32_t, KobHandle)                                                   \
    X(Kob_OpenTray, int32_t, KobHandle)                                                    \
    X(Kob_EmptyMediaSize, int64_t, KobHandle)                                              \
    X(Kob_GetDriveStatus, uint8_t, KobHandle, char letter)                                 \
    X(Kob_GetDeviceName, int32_t, KobHandle, char letter, char* buf, int32_t buf_len)      \
    X(Kob_SetWriterBydosDevice, int32_t, KobHandle, char letter)                           \
    X(Kob_GetWriterDosDevice, char, KobHandle, int32_t index)                              \
    X(Kob_GetMediaVolumeName, int32_t, KobHandle, char* buf, int32_t buf_len)              \
    X(Kob_LockTray, int32_t, KobHandle)                                                    \
    X(Kob_UnlockTray, int32_t, KobHandle)                                                  \
    X(Kob_SetMediaToRom, int32_t, KobHandle, int32_t flag)                                 \
    X(Kob_GetWriterMode, uint8_t, KobHandle, int32_t flag)                                 \
    X(Kob_SetWriterMode, int32_t, KobHandle, int32_t a, int32_t b)                         \
    X(Kob_GetWriteSpeeds, int32_t, KobHandle, int32_t* speeds, int32_t count)              \
    X(Kob_SetWriteSpeed, int32_t, KobHandle, int32_t speed)                                \
    X(Kob_GetMediaWriteSpeeds, int32_t, KobHandle, float* factors, int32_t count)          \
    X(Kob_GetEnablePolling, int32_t, KobHandle)                                            \
    X(Kob_SetEnablePolling, void, KobHandle, int32_t flag)                                 \
    X(Kob_GetSendWebStats, int32_t, KobHandle)                                             \
    X(Kob_SetSendWebStats, void, KobHandle, int32_t flag)                                  \
    X(Kob_GetDontAutoEject, int32_t, KobHandle)                                            \
    X(Kob_SetDontAutoEject, void, KobHandle, int32_t flag)                                 \
    X(Kob_StartStreamWriting, void, KobHandle, void* reader)                               \
    X(Kob_GetWriterSupportedMediaList, int32_t, KobHandle, char* buf, int32_t buf_len)     \
    X(Kob_IsDvdWriter, int32_t, KobHandle)                                                 \
    X(Kob_GetPreferDVDRSao, int32_t, KobHandle)                                            \
    X(Kob_SetPreferDVDRSao, void, KobHandle, int32_t flag)                                 \
    X(Kob_GetSuitableMediaList, int32_t, KobHandle, int64_t size_bytes, char* buf,         \
      int32_t buf_len)                                                                     \
    X(Kob_DmaEnabled, int32_t, KobHandle, char letter)                                     \
    X(Kob_DmaName, int32_t, KobHandle, char letter, char* buf, int32_t buf_len)            \
    X(Kob_SetLayerBreak, void, KobHandle, int32_t sector)                                  \
    X(Kob_GetLayerBreak, int32_t, KobHandle)                                               \
    X(Kob_GetCheckAndFixIfo, int32_t, KobHandle)                                           \
    X(Kob_SetCheckAndFixIfo, void, KobHandle, int32_t flag)

struct TKobExports {
#define ARV_KOB_ENTRY(name, result, ...) result (*name)(__VA_ARGS__) = nullptr;
    ARV_KOB_BOUND_EXPORTS(ARV_KOB_ENTRY)
#undef ARV_KOB_ENTRY
};

// Asks for the library: loads it on the first request; true when loaded.
[[nodiscard]] bool LoadEngineLibrary();
// Drops one request; the last one unloads the library.
void ReleaseEngineLibrary();
bool EngineLibraryLoaded();
// The bound entry points (all null while the library is not loaded).
const TKobExports& EngineExports();
// The file the library was loaded from (empty while not loaded).
std::filesystem::path EngineLibraryFile();

// Tests load a library of their own choosing instead (nullopt: the usual
// search). Takes effect at the next load.
void SetEngineLibraryForTests(std::optional<std::filesystem::path> file);

}  // namespace arv::app
