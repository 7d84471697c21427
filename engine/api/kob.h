#ifndef ARV_KOB_H
#define ARV_KOB_H
/* The disc writing engine's C interface (libarv_kob.so).
 *
 * Call order: Kob_Init; Kob_RegisterCallback; optionally Kob_SetLogFile;
 * Kob_GetDvdWritersCount and Kob_GetDvdWriterName; Kob_SetWriter or
 * Kob_SetWriterBydosDevice; settings; one start export or Kob_Blank; then
 * events until KOB_EVENT_JOB_DONE; Kob_GetWriteStatus; Kob_Free.
 *
 * Every export must be called on the thread that called Kob_Init for that
 * engine: a call from another thread is refused as an unknown handle is (the
 * export does nothing and answers false, 0, or -1 where -1 is said below) and
 * the engine's log names it (KOB_EVENT_LOG, delivered on the engine's own
 * thread). That thread must iterate the GLib main context the engine is on
 * meanwhile: the job timer, the log lines of the transfer threads and the
 * drive-change notices all arrive through it. It is the context that is the
 * thread's default when Kob_Init is called (g_main_context_get_thread_default):
 * on the main thread without one, the global default context (the one
 * g_main_context_iteration(NULL, ...) iterates); on another thread without
 * one, a new context that Kob_Init pushes as the thread's default, kept until
 * the thread ends: that thread iterates g_main_context_get_thread_default(),
 * not NULL. A thread may push a context of its own before Kob_Init. A
 * format or erase a job needs runs while the client's loop goes on. No wait
 * inside an export or the engine's timer runs the client's own sources, so
 * Kob_Free and Kob_AbortWrite are safe from any of them, and from inside the
 * callback. The engine's pauses for a drive to settle are timers of its own:
 * no export or event holds the client's loop for them.
 *
 * Booleans are int32_t: false 0, true -1 on the way out, any non-zero value
 * true on the way in. Texts in are zero-terminated UTF-8. Texts out go into a
 * caller buffer of buf_len bytes: the "length" exports return the length of
 * the whole text; with buf null they only return it; otherwise at most
 * buf_len - 1 bytes and a terminating zero are written (nothing at all when
 * buf_len is 0 or less).
 *
 * An engine handle that Kob_Init did not give out (or that Kob_Free took back)
 * is refused: the export does nothing and answers false, 0, or -1 where -1 is
 * said below. No export lets an exception or a signal of its own escape.
 *
 * The process's end: exit() (or a return from main) never frees an engine
 * under a thread that still runs it. That thread is asked to let its engine
 * go at its loop's next iteration, which ends the job there, as a free from
 * inside the callback does (a write is stopped, a close is finished), without
 * calling the client back; the exit waits for it (up to 20 s for the thread to
 * answer, 2 s when the engine has no job, then up to 90 s for the job). An engine whose thread does not
 * answer is left to it. The exiting thread's own engines go with it, as any
 * thread's do when it ends.
 *
 * A child of fork() cannot use an engine its parent made before the fork:
 * every export refuses such a handle as an unknown one (Kob_Free of it does
 * nothing), and when the parent had engines (also one being freed), Kob_Init
 * answers -1 in the child; the first refusal says so on standard error. The
 * child may make those calls, and end in any way (exit, _exit, a return from
 * main) or exec a program; nothing in it waits for the parent's threads. It
 * holds none of the parent's locks (of drives, of their claims, of the
 * engines' running marker), so the parent's jobs, and other programs' once
 * the parent has ended, go on while it lives. */

#include <stdint.h>

#include "engine/stream_reader_record.h"

#if defined(ARV_KOB_BUILDING)
#include "platform/export.h"
#define KOB_API ARV_EXPORT
#else
#define KOB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KobEngine* KobHandle;

enum {
    KOB_EVENT_FSBUILD_START = 0,
    KOB_EVENT_FSBUILD_PROGRESS = 1,
    KOB_EVENT_MEDIA_INSERTED = 2,
    KOB_EVENT_MEDIA_REMOVED = 3,
    KOB_EVENT_ERASE_PROGRESS = 4,
    KOB_EVENT_FORMAT_PROGRESS = 5,
    KOB_EVENT_WRITE_PROGRESS = 7, /* 0..65535 */
    KOB_EVENT_FINALIZE_PROGRESS = 8,
    KOB_EVENT_JOB_DONE = 9,       /* value: the job result */
    KOB_EVENT_LOG = 10,           /* value: address of a const char* line, valid
                                     only during the call */
    KOB_EVENT_DRIVES_CHANGED = 11 /* value: number of drives now seen */
};

enum {
    KOB_JR_OK = 0,
    KOB_JR_NO_FILES = 1,
    KOB_JR_TOO_BIG = 5,
    KOB_JR_NO_MEDIA = 6,
    KOB_JR_BLANK_FAILED = 7,
    KOB_JR_IFO_BOGUS = 9,
    KOB_JR_NOTHING_TO_ERASE = 10,
    KOB_JR_NOT_READY = 11,
    KOB_JR_SETUP_FAILED = 12,
    KOB_JR_START_FAILED = 13,
    KOB_JR_ERASED_NOT_READY = 14,
    KOB_JR_NOT_FINALIZED = 15,
    KOB_JR_WRITE_FAILED = 16,
    KOB_JR_DONE = 17,
    KOB_JR_ERASE_STARTED = 19
};

/* Kob_GetMediaStatus */
enum {
    KOB_MEDIA_NO_DRIVE = -1,
    KOB_MEDIA_BLANK = 0,
    KOB_MEDIA_ERASABLE = 1,
    KOB_MEDIA_NOT_READY = 2,
    KOB_MEDIA_UNUSABLE = 3,
    KOB_MEDIA_NOT_FOR_DVD_VIDEO = 4
};

/* Kob_GetLayerStatus and Kob_Init */
enum { KOB_LAYER_READY = 0, KOB_LAYER_NO_ACCESS = 1, KOB_LAYER_NO_WRITER = 2 };

/* Kob_GetDriveStatus */
enum {
    KOB_DRIVE_READY = 0,
    KOB_DRIVE_NOT_READY = 1,
    KOB_DRIVE_BECOMING_READY = 2,
    KOB_DRIVE_TRAY_OPEN = 3,
    KOB_DRIVE_IN_USE = 4,
    KOB_DRIVE_NONE = 5
};

/* Called on the thread of Kob_Init only. For events 0 to 9 value is the
 * event's 16-bit value; for KOB_EVENT_LOG the address of the text. */
typedef void (*KobEngineCallback)(KobHandle engine, int32_t code, intptr_t value, void* user_data);

/* Layer status (0, 1 or 2), or -1 when the engine could not be made (also in
 * a child of fork(), see above); *engine is null then. owner_window is kept
 * for symmetry with other clients and may be 0. */
KOB_API int32_t Kob_Init(const char* app_text, intptr_t owner_window, KobHandle* engine);
/* While the disc is being closed, waits for the close (handling only the
 * engine's own messages) up to a minute, else ends the job with 15 and says
 * so; a job waiting for a format or erase ends with 16 without writing; a
 * write in progress is stopped, the disc left unfinished, and the job ends
 * with 16; the job's last log line (which says what became of it) and its
 * event 9 come before the return. A drive command still held by the drive is
 * left to end on its own, and the drive is let go once it has come back.
 * Called from inside the callback it returns at once and no event reaches the
 * client after it: the job ends the same way (one that has not started
 * writing ends with 16; a write is stopped, and a run stopped within its last
 * 512 sectors is closed) once the engine's call that made the callback has
 * returned, on the engine's own timers while the client's loop goes on (no
 * iteration of it is held for the drive's pauses), and the engine goes then;
 * a disc being closed is closed first (up to a minute, else the close is
 * abandoned as above). A client that returns from main (or whose thread ends)
 * meanwhile ends once the job has: the thread's end finishes it. An engine
 * never freed goes as its thread ends, without calling the client back (its
 * log file says what became of its job). */
KOB_API void Kob_Free(KobHandle engine);
KOB_API void Kob_RegisterCallback(KobHandle engine, KobEngineCallback callback, void* user_data);
/* A non-empty path starts the engine's log file there; null or empty stops it. */
KOB_API void Kob_SetLogFile(KobHandle engine, const char* path);

KOB_API int32_t Kob_GetDvdWritersCount(KobHandle engine);
KOB_API int32_t Kob_GetDvdReadersCount(KobHandle engine);
/* True with the description copied when 0 <= index < writers count and buf is
 * not null; false otherwise, buf untouched. */
KOB_API int32_t Kob_GetDvdWriterName(KobHandle engine, int32_t index, char* buf, int32_t buf_len);
/* True when the drive with that letter has a description; copied when buf is
 * not null. */
KOB_API int32_t Kob_GetDeviceName(KobHandle engine, char drive_letter, char* buf, int32_t buf_len);
KOB_API int32_t Kob_SetWriter(KobHandle engine, int32_t index);
KOB_API int32_t Kob_SetWriterBydosDevice(KobHandle engine, char drive_letter);
/* The writer's letter, 0 out of range. */
KOB_API char Kob_GetWriterDosDevice(KobHandle engine, int32_t index);
KOB_API int32_t Kob_GetLayerStatus(KobHandle engine); /* -1 for a bad handle */
KOB_API int32_t Kob_GetMediaStatus(KobHandle engine); /* -1 for a bad handle */
/* The last job's result; 0 while a job runs, up to its event 9. -1 for a bad handle. */
KOB_API int32_t Kob_GetWriteStatus(KobHandle engine);
KOB_API int32_t Kob_GetMediaType(KobHandle engine); /* MMC profile number */

/* A start while a job is pending or a transfer runs is ignored. */
KOB_API void Kob_StartWriting(KobHandle engine, const char* path, const char* volume_label);
KOB_API void Kob_StartDataWriting(KobHandle engine, const char* path, const char* volume_label);
KOB_API void Kob_StartIsoWriting(KobHandle engine, const char* image_file);
/* The record stays the caller's; keep it alive and unchanged until event 9. A
 * record that cannot be read from (null, no read function, a negative size)
 * ends the job with 13 and its reason, an empty stream with 1; the read
 * function is asked only for the stream's own sectors. */
KOB_API void Kob_StartStreamWriting(KobHandle engine, TStreamReaderRecord* reader);
KOB_API void Kob_Blank(KobHandle engine, int32_t eject_on_success, int32_t eject_on_failure);
/* Returns within about a second whatever the drive does; the job then ends
 * with event 9. A format or erase the drive cannot stop runs to its end, and
 * the job then ends with 16 without writing; a close runs to its end. Each
 * phase of a job that changes the medium (an erase, a format, the write)
 * starts with its event at value 0 (4, 5 or 7) before the drive is sent
 * anything for it, so every job's first event comes before the medium
 * changes. A stop asked at that event or before it (also at the job's first
 * log line, and at the write's announcement, the line "Write started N
 * sectors to write"; inside the callback, or from the loop or a timer source
 * right after it) ends the job with 16 before the phase sends the drive
 * anything that changes the medium. */
KOB_API void Kob_AbortWrite(KobHandle engine);

KOB_API int32_t Kob_SetMediaToRom(KobHandle engine, int32_t flag);
KOB_API uint8_t Kob_GetWriterMode(KobHandle engine, int32_t flag);
KOB_API int32_t Kob_SetWriterMode(KobHandle engine, int32_t a, int32_t b);
KOB_API int32_t Kob_OpenTray(KobHandle engine);
KOB_API int32_t Kob_CloseTray(KobHandle engine);
KOB_API int32_t Kob_LockTray(KobHandle engine);
KOB_API int32_t Kob_UnlockTray(KobHandle engine);
/* 2048-byte sectors the inserted medium holds once empty (blank, erased, or
 * written over in place), as the drive reports it; the usual size of its kind
 * where the drive does not say; 0 without a medium. While a job runs on the
 * drive, the size last read. A job is refused (5) only for more than this. */
KOB_API int64_t Kob_EmptyMediaSize(KobHandle engine);
KOB_API int32_t Kob_GetCheckAndFixIfo(KobHandle engine);
KOB_API void Kob_SetCheckAndFixIfo(KobHandle engine, int32_t flag);
KOB_API uint8_t Kob_GetDriveStatus(KobHandle engine, char drive_letter);
KOB_API int32_t Kob_GetMediaVolumeName(KobHandle engine, char* buf, int32_t buf_len);
/* Write speeds in kB/s into speeds[0..count). */
KOB_API int32_t Kob_GetWriteSpeeds(KobHandle engine, int32_t* speeds, int32_t count);
KOB_API int32_t Kob_SetWriteSpeed(KobHandle engine, int32_t speed);
/* Speed factors of the inserted medium into speeds[0..count). */
KOB_API int32_t Kob_GetMediaWriteSpeeds(KobHandle engine, float* speeds, int32_t count);
KOB_API int32_t Kob_GetEnablePolling(KobHandle engine);
KOB_API void Kob_SetEnablePolling(KobHandle engine, int32_t flag);
KOB_API int32_t Kob_GetDualLayerWriteCapability(KobHandle engine, int32_t index);
KOB_API int32_t Kob_GetSendWebStats(KobHandle engine);
KOB_API void Kob_SetSendWebStats(KobHandle engine, int32_t flag);
KOB_API int32_t Kob_GetDontAutoEject(KobHandle engine);
KOB_API void Kob_SetDontAutoEject(KobHandle engine, int32_t flag);
KOB_API int32_t Kob_GetPreferDVDRSao(KobHandle engine);
KOB_API void Kob_SetPreferDVDRSao(KobHandle engine, int32_t flag);
KOB_API int32_t Kob_GetWriterSupportedMediaList(KobHandle engine, char* buf, int32_t buf_len);
/* Media kinds that take size_bytes (plus 512 sectors of file system),
 * largest first; the inserted medium's kind by what that medium holds. */
KOB_API int32_t Kob_GetSuitableMediaList(KobHandle engine, int64_t size_bytes, char* buf,
                                         int32_t buf_len);
KOB_API int32_t Kob_IsDvdWriter(KobHandle engine);
/* The drive's transfer-mode value (0 off an IDE bus); -2 when no drive has the
 * letter, -1 when its transfer mode is unknown. */
KOB_API int32_t Kob_DmaEnabled(KobHandle engine, char drive_letter);
KOB_API int32_t Kob_DmaName(KobHandle engine, char drive_letter, char* buf, int32_t buf_len);
KOB_API void Kob_SetLayerBreak(KobHandle engine, int32_t sector);
KOB_API int32_t Kob_GetLayerBreak(KobHandle engine);

#ifdef __cplusplus
}
#endif

#endif
