#pragma once
// The disc writing engine library, loaded at run time: "libarv_kob.so" beside
// the executable first, then through the library path. Its exports are bound
// by name; any of them may be missing (its entry stays null). One load per
// process, counted: the last release unloads it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/api/kob.h"

namespace arv::app {

using ::KobHandle;

// The exports the binding uses, in the order they are resolved; their types
// come from the library's C header.
#define ARV_KOB_BOUND_EXPORTS(X)                                                                  \
    X(Kob_Init)                                                                                   \
    X(Kob_Free) X(Kob_GetDvdWritersCount) X(Kob_GetDvdReadersCount) X(Kob_GetDvdWriterName) X(    \
        Kob_SetWriter) X(Kob_GetLayerStatus) X(Kob_GetMediaStatus) X(Kob_GetWriteStatus)          \
        X(Kob_GetMediaType) X(Kob_StartWriting) X(Kob_StartDataWriting) X(Kob_StartIsoWriting) X( \
            Kob_Blank) X(Kob_RegisterCallback) X(Kob_AbortWrite) X(Kob_CloseTray) X(Kob_OpenTray) \
            X(Kob_EmptyMediaSize) X(Kob_GetDriveStatus) X(Kob_GetDeviceName)                      \
                X(Kob_SetWriterBydosDevice) X(Kob_GetWriterDosDevice) X(Kob_GetMediaVolumeName)   \
                    X(Kob_LockTray) X(Kob_UnlockTray) X(Kob_SetMediaToRom) X(Kob_GetWriterMode)   \
                        X(Kob_SetWriterMode) X(Kob_GetWriteSpeeds) X(Kob_SetWriteSpeed)           \
                            X(Kob_GetMediaWriteSpeeds) X(Kob_GetEnablePolling)                    \
                                X(Kob_SetEnablePolling) X(Kob_GetSendWebStats)                    \
                                    X(Kob_SetSendWebStats) X(Kob_GetDontAutoEject)                \
                                        X(Kob_SetDontAutoEject) X(Kob_StartStreamWriting)         \
                                            X(Kob_GetWriterSupportedMediaList) X(Kob_IsDvdWriter) \
                                                X(Kob_GetPreferDVDRSao) X(Kob_SetPreferDVDRSao)   \
                                                    X(Kob_GetSuitableMediaList) X(Kob_DmaEnabled) \
                                                        X(Kob_DmaName) X(Kob_SetLayerBreak)       \
                                                            X(Kob_GetLayerBreak)                  \
                                                                X(Kob_GetCheckAndFixIfo)          \
                                                                    X(Kob_SetCheckAndFixIfo)

struct TKobExports {
#define ARV_KOB_ENTRY(name) decltype(&::name) name = nullptr;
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
