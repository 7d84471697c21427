/* A stand-in for the disc writing engine library with the exports the
 * binding tests need; built once whole and once without Kob_GetMediaStatus.
 * The FakeKob_ functions let a test drive it. Events go through the default
 * GLib main context, as the real engine's do. */
#include <glib.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The engine is only an address: Kob_Init hands out &engine, and every event passes the same
   pointer back to the callback. */
typedef struct KobEngine {
    int unused;
} KobEngine;
typedef KobEngine* KobHandle;
typedef void (*KobEngineCallback)(KobHandle, int32_t, intptr_t, void*);

/* All state is file-wide and shared between the exports and the FakeKob_ controls below, and
   FakeKob_Reset restores every field except callback and callback_data. */
static KobEngine engine;
static KobEngineCallback callback;
static void* callback_data;
static int32_t init_status;
static int32_t media_status;
static int frees;
static int aborts;
/* Starts at 1, so an abort schedules an end event unless a test turns this off. */
static int end_on_abort = 1;
static char last_path[256];
static char last_label[64];

/* Returns init_status as it is, and fills out only when that status is 0, so a test makes
   initialisation fail with FakeKob_SetInitStatus. */
int32_t Kob_Init(const char* app_text, intptr_t owner, KobHandle* out) {
    (void)app_text;
    (void)owner;
    *out = init_status == 0 ? &engine : NULL;
    return init_status;
}
void Kob_Free(KobHandle e) {
    (void)e;
    ++frees;
}
void Kob_RegisterCallback(KobHandle e, KobEngineCallback cb, void* data) {
    (void)e;
    callback = cb;
    callback_data = data;
}
int32_t Kob_GetDvdWritersCount(KobHandle e) {
    (void)e;
    return 2;
}
/* Returns -1 on success and 0 for an index outside 0..1 or a null buffer, and the text is cut to
   len by snprintf; index 1 writes "VIRTUAL WRITER 1". */
int32_t Kob_GetDvdWriterName(KobHandle e, int32_t index, char* buf, int32_t len) {
    (void)e;
    if (index < 0 || index >= 2 || !buf)
        return 0;
    snprintf(buf, (size_t)len, "VIRTUAL WRITER %d", (int)index);
    return -1;
}
char Kob_GetWriterDosDevice(KobHandle e, int32_t index) {
    (void)e;
    /* Writer 0 maps to 'E' and writer 1 to 'F', but Kob_GetDeviceName accepts only 'C' and 'E', so
       writer 1's letter has no device name. */
    return index == 0 ? 'E' : index == 1 ? 'F' : 0;
}
int32_t Kob_GetDeviceName(KobHandle e, char letter, char* buf, int32_t len) {
    (void)e;
    if (letter != 'C' && letter != 'E')
        return 0;
    /* A null buffer still reports success, which lets a caller test a letter without reading its
       name. */
    if (buf)
        snprintf(buf, (size_t)len, "drive %c", letter);
    return -1;
}
#ifndef FAKE_KOB_WITHOUT_MEDIA_STATUS
int32_t Kob_GetMediaStatus(KobHandle e) {
    (void)e;
    return media_status;
}
#endif
/* count is not consulted and four slots are written, so the caller's array needs room for four
   floats, yet only the first three are within the returned count. */
int32_t Kob_GetMediaWriteSpeeds(KobHandle e, float* factors, int32_t count) {
    (void)e;
    (void)count;
    factors[0] = 4.0f;
    factors[1] = 2.4f;
    factors[2] = 0.0f;
    factors[3] = 8.0f;
    return 3;
}
int32_t Kob_GetWriteSpeeds(KobHandle e, int32_t* speeds, int32_t count) {
    (void)e;
    (void)count;
    speeds[0] = 5540;
    speeds[1] = 3324;
    return 2;
}
/* At most len-1 characters are copied and terminated, but the full length is returned, so with len
   8 the buffer holds 7 characters while 36 comes back and the caller can see the cut. */
int32_t Kob_GetMediaVolumeName(KobHandle e, char* buf, int32_t len) {
    static const char name[] = "A_VOLUME_NAME_LONGER_THAN_THE_BUFFER";
    (void)e;
    if (buf && len > 0) {
        int32_t n = (int32_t)strlen(name) < len - 1 ? (int32_t)strlen(name) : len - 1;
        memcpy(buf, name, (size_t)n);
        buf[n] = 0;
    }
    return (int32_t)strlen(name);
}
void Kob_StartIsoWriting(KobHandle e, const char* file) {
    (void)e;
    snprintf(last_path, sizeof last_path, "%s", file);
}

void Kob_StartWriting(KobHandle e, const char* path, const char* label) {
    (void)e;
    snprintf(last_path, sizeof last_path, "%s", path);
    snprintf(last_label, sizeof last_label, "%s", label);
}

/* Runs once on the default GLib main context and removes itself; nothing is raised if no callback
   is registered. */
static gboolean RaiseJobDone(gpointer unused) {
    (void)unused;
    if (callback)
        callback(&engine, 9, 16, callback_data);
    return G_SOURCE_REMOVE;
}
void Kob_AbortWrite(KobHandle e) {
    (void)e;
    ++aborts;
    /* The end event comes 100 ms later and only when a loop dispatches the default context; with
       end_on_abort 0 it never comes. */
    if (end_on_abort)
        g_timeout_add(100, RaiseJobDone, NULL);
}

/* Test controls. */
void FakeKob_Reset(void) {
    init_status = 0;
    media_status = 0;
    frees = 0;
    aborts = 0;
    end_on_abort = 1;
    last_path[0] = 0;
    last_label[0] = 0;
}
void FakeKob_SetInitStatus(int32_t status) {
    init_status = status;
}
void FakeKob_SetMediaStatus(int32_t status) {
    media_status = status;
}
void FakeKob_SetEndOnAbort(int end) {
    end_on_abort = end;
}
int FakeKob_Frees(void) {
    return frees;
}
int FakeKob_Aborts(void) {
    return aborts;
}
const char* FakeKob_LastPath(void) {
    return last_path;
}
const char* FakeKob_LastLabel(void) {
    return last_label;
}
/* Unlike the abort path, this calls the registered callback at once on the caller's thread. */
void FakeKob_Raise(int32_t code, intptr_t value) {
    if (callback)
        callback(&engine, code, value, callback_data);
}
