/* arv-burn: writes a folder, an image file, a generated stream or nothing
 * (blank) to a drive through the engine library's C interface, the way any
 * client program does: the library is loaded at run time, every export is
 * looked up by name, and the thread that made the engine pumps its GLib
 * context until the job ends.
 *
 *   arv-burn [--lib FILE] [--drive LETTER] [--label TEXT] [--log FILE]
 *            [--check-events] [--prefer-sao] [--quiet] [--probe-status]
 *            [--abort-when STAGE] [--free-when STAGE] [--act-after MS] [--from-timer]
 *            [--free-in-callback CODE|init] [--loop-times] [--stall-read MS]
 *            [--remove-before-transfer FILE] [--grow-when-writing FILE]
 *            [--shrink-when-writing FILE] [--linger MS]
 *            (--dvd-video DIR | --data DIR | --image FILE | --blank |
 *             --watch SECONDS | --stream SECTORS |
 *             --stream-record null|negative|no-read|empty | --query |
 *             --tray open|close | --time-queries)
 *
 * --lib defaults to the library of the build tree; a FILE named without a
 *   folder is the one in the current folder.
 * --watch only reports the medium events of the selected writer for a while.
 * --abort-when and --free-when call Kob_AbortWrite or Kob_Free from the pumping
 *   loop, MS milliseconds (default 0) after the transfer started ("write"),
 *   the finalization started ("close") or a format started ("format"), or
 *   at once after the start export returned, the job still queued ("start"), and
 *   print how long the call took; with --from-timer the call comes from a GLib
 *   timeout source instead, as a window's handler would make it.
 * --free-in-callback calls Kob_Free from inside the callback, at the first
 *   event CODE after the start export (KOB_EVENT_LOG for a log line), or at
 *   the very first callback ("init": the log line Kob_RegisterCallback gives);
 *   it prints how long the free took and every event that still came after it.
 * --loop-times prints, for each stage of the job (the last kind of event seen:
 *   build, format, erase, write, close, end), the longest dispatch of a single
 *   iteration of the pumping loop, and the longest time the thread slept in
 *   one dispatch: how long the engine held the client's loop, and how much of
 *   that it waited of its own accord (a loaded machine adds to the first only).
 * --stall-read makes the stream's read function block MS milliseconds on its
 *   20th call, as a client whose source hangs.
 * --linger keeps the process (pumping its context) MS milliseconds more after
 *   the engine was freed, for what the engine finishes on its own meanwhile.
 * --probe-status reads Kob_GetWriteStatus while the disc is being closed.
 * --stream writes SECTORS generated sectors (sector n is filled with n's low
 *   byte, its first 4 bytes hold n) and prints the sectors the engine asked for.
 * --stream-record starts a stream job with a record that cannot be read from.
 * --query prints the status and speed answers of the selected writer.
 * --tray selects writer 0 and opens or closes its tray, as a second program
 *   may while another one writes; prints what the call answered and its time.
 * --time-queries prints the time the engine took to come up and the time of
 *   each query a burn dialog makes of writer 0, with the time the thread
 *   slept in it and its answer.
 * Prints the writers it sees, each event, the callbacks that came on another
 * thread than the one of Kob_Init, and "result N" last; exits 0 when the job
 * result is 17 (written) or 19 (erase started), 2 for bad arguments (named,
 * with the usage: an unknown option, a value missing or no number, two jobs,
 * a file name that reads as an option) or a library that cannot be used, 1
 * otherwise. */

#include <dlfcn.h>
#include <errno.h>
#include <glib.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/api/kob.h"
#include "tools/sleep_watch.h"

#define KOB_FUNCTIONS(X)                                                                        \
    X(Kob_Init)                                                                                 \
    X(Kob_Free)                                                                                 \
    X(Kob_RegisterCallback)                                                                     \
    X(Kob_SetLogFile)                                                                           \
    X(Kob_GetDvdWritersCount)                                                                   \
    X(Kob_GetDvdWriterName) X(Kob_GetWriterDosDevice) X(Kob_SetWriterBydosDevice)               \
        X(Kob_GetMediaStatus) X(Kob_GetWriteStatus) X(Kob_StartWriting) X(Kob_StartDataWriting) \
            X(Kob_StartIsoWriting) X(Kob_StartStreamWriting) X(Kob_Blank) X(Kob_AbortWrite)     \
                X(Kob_SetDontAutoEject) X(Kob_GetMediaType) X(Kob_SetPreferDVDRSao)             \
                    X(Kob_GetPreferDVDRSao) X(Kob_GetDriveStatus) X(Kob_GetWriteSpeeds)         \
                        X(Kob_GetMediaWriteSpeeds) X(Kob_DmaEnabled) X(Kob_DmaName)             \
                            X(Kob_SetWriter) X(Kob_OpenTray) X(Kob_CloseTray)

struct Kob {
#define KOB_POINTER(name) __typeof__(name)* name;
    KOB_FUNCTIONS(KOB_POINTER)
#undef KOB_POINTER
};

enum Stage { STAGE_NONE, STAGE_START, STAGE_WRITE, STAGE_CLOSE, STAGE_FORMAT };

struct Run {
    struct Kob kob;
    KobHandle engine;
    pthread_t owner;
    int quiet;
    int done;
    int result;
    int jobDoneCount;
    int offThreadCallbacks;
    const char* removeBeforeTransfer;
    const char* growWhenWriting;
    const char* shrinkWhenWriting;
    /* an action on the engine, once its stage is reached */
    enum Stage abortWhen, freeWhen;
    gint64 stageReachedAt; /* monotonic µs; 0 while the stage is not reached */
    int fromTimer, actAfterMs, freed;
    int probeStatus, closing, statusWhileClosing;
    /* what the event check looks at */
    int sawScanStart, sawBuild, sawFinalizeStart, lastProgress, progressFell, reached65535;
    int eventAfterDone;
    /* Kob_Free from inside the callback: at this event code (-1: never) */
    int freeInCallback, freeOnInit, started, eventsAfterFree;
    /* the stage a loop iteration ended in, and each stage's longest iteration
     * and longest sleep inside one */
    const char* stage;
    long longestMs[6];
    long longestSleepMs[6];
};

static const char* const kStages[6] = {"build", "format", "erase", "write", "close", "end"};

struct Stream {
    int32_t total;
    int stallMs;
    gint64 highestAsked; /* one past the last sector asked for */
    int lowestAsked;
    int calls;
};

static int LoadLibrary(const char* given, struct Kob* kob) {
    /* A file, as every other file this command is given: a name without a
     * folder is one in the current folder, never one dlopen would look up on
     * the library path. */
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s%s", strchr(given, '/') ? "" : "./", given) >=
        (int)sizeof file) {
        fprintf(stderr, "arv-burn: %s is no library: the name is too long\n", given);
        return 0;
    }
    /* Loading reads the file: a pipe or a device named by mistake would never end. */
    struct stat st;
    if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
        fprintf(stderr, "arv-burn: %s is no library: not a regular file\n", file);
        return 0;
    }
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "arv-burn: %s\n", dlerror());
        return 0;
    }
#define KOB_RESOLVE(name)                                                   \
    kob->name = (__typeof__(name)*)dlsym(lib, #name);                       \
    if (!kob->name) {                                                       \
        fprintf(stderr, "arv-burn: the library has no export %s\n", #name); \
        return 0;                                                           \
    }
    KOB_FUNCTIONS(KOB_RESOLVE)
#undef KOB_RESOLVE
    return 1;
}

static void AppendBytes(const char* file, int count) {
    FILE* f = fopen(file, "ab");
    if (!f)
        return;
    for (int i = 0; i < count; ++i)
        fputc('+', f);
    fclose(f);
}

/* Kob_AbortWrite or Kob_Free, whichever is asked for, timed. */
static void Act(struct Run* run) {
    const gint64 start = g_get_monotonic_time();
    if (run->abortWhen != STAGE_NONE) {
        run->abortWhen = STAGE_NONE;
        run->kob.Kob_AbortWrite(run->engine);
        printf("abort returned after %ld ms\n", (long)((g_get_monotonic_time() - start) / 1000));
    } else if (run->freeWhen != STAGE_NONE) {
        run->freeWhen = STAGE_NONE;
        run->kob.Kob_Free(run->engine);
        printf("free returned after %ld ms\n", (long)((g_get_monotonic_time() - start) / 1000));
        run->freed = 1;
    }
    fflush(stdout);
}

static void FreeInCallback(struct Run* run, int code) {
    const gint64 start = g_get_monotonic_time();
    run->freed = 1;
    run->kob.Kob_Free(run->engine);
    printf("free in callback at event %d returned after %ld ms\n", code,
           (long)((g_get_monotonic_time() - start) / 1000));
}

static void SetStage(struct Run* run, int32_t code) {
    switch (code) {
        case KOB_EVENT_FSBUILD_START:
        case KOB_EVENT_FSBUILD_PROGRESS:
            run->stage = kStages[0];
            break;
        case KOB_EVENT_FORMAT_PROGRESS:
            run->stage = kStages[1];
            break;
        case KOB_EVENT_ERASE_PROGRESS:
            run->stage = kStages[2];
            break;
        case KOB_EVENT_WRITE_PROGRESS:
            run->stage = kStages[3];
            break;
        case KOB_EVENT_FINALIZE_PROGRESS:
            run->stage = kStages[4];
            break;
        case KOB_EVENT_JOB_DONE:
            run->stage = kStages[5];
            break;
        default:
            break;
    }
}

static gboolean ActFromTimer(gpointer data) {
    Act((struct Run*)data);
    return G_SOURCE_REMOVE;
}

static void StageReached(struct Run* run, enum Stage stage) {
    if ((run->abortWhen == stage || run->freeWhen == stage) && !run->stageReachedAt) {
        if (run->fromTimer)
            g_timeout_add((guint)run->actAfterMs, ActFromTimer, run);
        else
            run->stageReachedAt = g_get_monotonic_time();
    }
}

static void OnEvent(KobHandle engine, int32_t code, intptr_t value, void* userData) {
    struct Run* run = (struct Run*)userData;
    (void)engine;
    if (!pthread_equal(pthread_self(), run->owner))
        __atomic_add_fetch(&run->offThreadCallbacks, 1, __ATOMIC_RELAXED);
    if (run->freed) {
        run->eventsAfterFree++;
        printf("event %d after the free\n", (int)code);
        fflush(stdout);
        return;
    }
    if (run->freeInCallback >= 0 && (run->started || run->freeOnInit) &&
        (run->freeOnInit || code == run->freeInCallback)) {
        if (code == KOB_EVENT_LOG)
            printf("log: %s\n", (const char*)value);
        else
            printf("event %d %ld\n", (int)code, (long)value);
        FreeInCallback(run, (int)code);
        fflush(stdout);
        return;
    }
    SetStage(run, code);
    if (code == KOB_EVENT_LOG) {
        const char* line = (const char*)value;
        if (!run->quiet)
            printf("log: %s\n", line);
        if (strstr(line, "Write started ") != NULL) {
            StageReached(run, STAGE_WRITE);
            if (run->growWhenWriting) {
                AppendBytes(run->growWhenWriting, 5000);
                run->growWhenWriting = NULL;
            }
            if (run->shrinkWhenWriting) {
                if (truncate(run->shrinkWhenWriting, 10) != 0)
                    perror("arv-burn: truncate");
                run->shrinkWhenWriting = NULL;
            }
        }
        fflush(stdout);
        return;
    }
    printf("event %d %ld\n", (int)code, (long)value);
    if (run->done)
        run->eventAfterDone = 1;
    switch (code) {
        case KOB_EVENT_FSBUILD_START:
            run->sawScanStart = 1;
            break;
        case KOB_EVENT_FSBUILD_PROGRESS:
            run->sawBuild = 1;
            if (value == 0 && run->removeBeforeTransfer) {
                unlink(run->removeBeforeTransfer);
                run->removeBeforeTransfer = NULL;
            }
            break;
        case KOB_EVENT_WRITE_PROGRESS:
            if (value < run->lastProgress)
                run->progressFell = 1;
            run->lastProgress = (int)value;
            if (value == 65535)
                run->reached65535 = 1;
            break;
        case KOB_EVENT_FORMAT_PROGRESS:
            if (value == 0)
                StageReached(run, STAGE_FORMAT);
            break;
        case KOB_EVENT_FINALIZE_PROGRESS:
            if (value == 0) {
                run->sawFinalizeStart = 1;
                run->closing = 1;
                StageReached(run, STAGE_CLOSE);
            }
            break;
        case KOB_EVENT_JOB_DONE:
            run->done = 1;
            run->result = (int)value;
            run->jobDoneCount++;
            break;
        default:
            break;
    }
    fflush(stdout);
}

/* Sector n of the generated stream: n's low byte, with n in its first 4 bytes. */
static void ReadStream(void* userData, uint8_t* buffer, int32_t count, int32_t position,
                       uint8_t* stopFlag) {
    struct Stream* s = (struct Stream*)userData;
    (void)stopFlag;
    s->calls++;
    if (s->stallMs > 0 && s->calls == 20)
        g_usleep((gulong)s->stallMs * 1000);
    if (position < s->lowestAsked)
        s->lowestAsked = position;
    if ((gint64)position + count > s->highestAsked)
        s->highestAsked = (gint64)position + count;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t n = (uint32_t)(position + i);
        uint8_t* sector = buffer + (size_t)i * 2048;
        memset(sector, (int)(n & 0xFF), 2048);
        memcpy(sector, &n, sizeof n);
    }
}

/* 0, 1, 7 rising to 65535, 8 from 0, and one 9 with 17 that nothing follows. */
static int EventsOk(const struct Run* run, int folderJob) {
    int ok = run->jobDoneCount == 1 && run->result == KOB_JR_DONE && run->reached65535 &&
             !run->progressFell && run->sawFinalizeStart && !run->eventAfterDone;
    if (folderJob)
        ok = ok && run->sawScanStart && run->sawBuild;
    return ok;
}

/* On stdout with exit code 0 when asked for (--help), else on stderr with 2. */
static int Usage(int asked) {
    fprintf(asked ? stdout : stderr,
            "usage: arv-burn [--lib FILE] [--drive LETTER] [--label TEXT] [--log FILE]\n"
            "                [--check-events] [--prefer-sao] [--quiet] [--probe-status]\n"
            "                [--abort-when start|write|close|format]\n"
            "                [--free-when start|write|close|format] [--act-after MS]\n"
            "                [--from-timer] [--free-in-callback CODE|init] [--loop-times]\n"
            "                [--stall-read MS]\n"
            "                [--remove-before-transfer FILE]\n"
            "                [--grow-when-writing FILE] [--shrink-when-writing FILE]\n"
            "                [--linger MS]\n"
            "                (--dvd-video DIR | --data DIR | --image FILE | --blank |\n"
            "                 --watch SECONDS | --stream SECTORS |\n"
            "                 --stream-record null|negative|no-read|empty | --query |\n"
            "                 --tray open|close | --time-queries)\n");
    return asked ? 0 : 2;
}

/* The argument at fault, then the usage: exit code 2. */
static int Refuse(const char* fault, const char* argument) {
    fprintf(stderr, "arv-burn: %s %s\n", fault, argument);
    return Usage(0);
}

/* Options followed by a value. */
static int TakesValue(const char* option) {
    static const char* const kValued[] = {"--lib",
                                          "--drive",
                                          "--label",
                                          "--log",
                                          "--abort-when",
                                          "--free-when",
                                          "--act-after",
                                          "--linger",
                                          "--stall-read",
                                          "--free-in-callback",
                                          "--tray",
                                          "--watch",
                                          "--dvd-video",
                                          "--data",
                                          "--image",
                                          "--stream",
                                          "--stream-record",
                                          "--remove-before-transfer",
                                          "--grow-when-writing",
                                          "--shrink-when-writing"};
    for (size_t i = 0; i < sizeof kValued / sizeof kValued[0]; ++i)
        if (!strcmp(option, kValued[i]))
            return 1;
    return 0;
}

/* Options that name the job; one is given. */
static int IsJob(const char* option) {
    static const char* const kJobs[] = {
        "--dvd-video", "--data",          "--image", "--blank", "--watch",
        "--stream",    "--stream-record", "--query", "--tray",  "--time-queries"};
    for (size_t i = 0; i < sizeof kJobs / sizeof kJobs[0]; ++i)
        if (!strcmp(option, kJobs[i]))
            return 1;
    return 0;
}

/* A whole number from 0 to INT_MAX in decimal digits; 0 when text is none. */
static int ParseCount(const char* text, int* value) {
    char* end = NULL;
    errno = 0;
    const long n = strtol(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end || errno || n > INT_MAX)
        return 0;
    *value = (int)n;
    return 1;
}

static int ParseStage(const char* text, enum Stage* stage) {
    if (!strcmp(text, "start"))
        *stage = STAGE_START;
    else if (!strcmp(text, "write"))
        *stage = STAGE_WRITE;
    else if (!strcmp(text, "close"))
        *stage = STAGE_CLOSE;
    else if (!strcmp(text, "format"))
        *stage = STAGE_FORMAT;
    else
        return 0;
    return 1;
}

static gboolean Wake(gpointer unused) {
    (void)unused;
    return G_SOURCE_CONTINUE;
}

static void Pump(int milliseconds) {
    const gint64 end = g_get_monotonic_time() + (gint64)milliseconds * 1000;
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(NULL, FALSE);
        g_usleep(10000);
    }
}

static long MsSince(gint64 start) {
    return (long)((g_get_monotonic_time() - start) / 1000);
}

/* One iteration of the default context, as g_main_context_iteration(NULL,
 * TRUE) does it; sets how long its dispatch took (the sources' own work,
 * without the wait for one to become ready) and how long the thread slept in
 * it, in milliseconds. */
static void IterateTimed(struct SleepWatch* watch, long* dispatchMs, long* sleptMs) {
    GMainContext* context = g_main_context_default();
    GPollFD fds[64];
    gint priority = 0, timeout = 0;
    *dispatchMs = *sleptMs = 0;
    if (!g_main_context_acquire(context))
        return;
    g_main_context_prepare(context, &priority);
    gint count = g_main_context_query(context, priority, &timeout, fds, 64);
    if (count > 64)
        count = 64; /* the rest are polled on the next round */
    g_poll(fds, (guint)count, timeout);
    if (g_main_context_check(context, priority, fds, count)) {
        const gint64 start = g_get_monotonic_time();
        SleepWatch_Begin(watch);
        g_main_context_dispatch(context);
        *sleptMs = SleepWatch_End(watch);
        *dispatchMs = MsSince(start);
    }
    g_main_context_release(context);
}

/* A second program's tray call on writer 0. */
static int MoveTray(struct Run* run, const char* how) {
    struct Kob* k = &run->kob;
    k->Kob_SetWriter(run->engine, 0);
    const gint64 start = g_get_monotonic_time();
    const int32_t done =
        !strcmp(how, "open") ? k->Kob_OpenTray(run->engine) : k->Kob_CloseTray(run->engine);
    printf("tray %s returned %s after %ld ms\n", how, done ? "true" : "false", MsSince(start));
    return done ? 0 : 1;
}

/* Each query of writer 0 that a burn dialog makes, with its time, the time
 * the thread slept in it, and its answer. */
static void TimeQueries(struct Run* run, struct SleepWatch* watch, long initMs, long initSleptMs) {
    struct Kob* k = &run->kob;
    printf("query Kob_Init %ld ms slept %ld ms\n", initMs, initSleptMs);
    gint64 start = g_get_monotonic_time();
    SleepWatch_Begin(watch);
    const int32_t selected = k->Kob_SetWriter(run->engine, 0);
    printf("query Kob_SetWriter %ld ms slept %ld ms answer %d\n", MsSince(start),
           SleepWatch_End(watch), (int)selected);
    start = g_get_monotonic_time();
    SleepWatch_Begin(watch);
    const int32_t type = k->Kob_GetMediaType(run->engine);
    printf("query Kob_GetMediaType %ld ms slept %ld ms answer %d\n", MsSince(start),
           SleepWatch_End(watch), (int)type);
    float factors[8] = {0};
    start = g_get_monotonic_time();
    SleepWatch_Begin(watch);
    const int32_t gotFactors = k->Kob_GetMediaWriteSpeeds(run->engine, factors, 8);
    printf("query Kob_GetMediaWriteSpeeds %ld ms slept %ld ms answer %d\n", MsSince(start),
           SleepWatch_End(watch), (int)gotFactors);
    const char letter = k->Kob_GetWriterDosDevice(run->engine, 0);
    start = g_get_monotonic_time();
    SleepWatch_Begin(watch);
    const int status = (int)k->Kob_GetDriveStatus(run->engine, letter);
    printf("query Kob_GetDriveStatus %ld ms slept %ld ms answer %d\n", MsSince(start),
           SleepWatch_End(watch), status);
}

/* The status and speed answers a client shows before it writes; the speeds
 * only of a drive that is ready. */
static void Query(struct Run* run, char letter) {
    struct Kob* k = &run->kob;
    const char lower = (char)(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    const int status = (int)k->Kob_GetDriveStatus(run->engine, letter);
    printf("drive status %c %d\n", letter, status);
    printf("drive status %c %d\n", lower, (int)k->Kob_GetDriveStatus(run->engine, lower));
    printf("drive status none %d\n", (int)k->Kob_GetDriveStatus(run->engine, 'A'));
    printf("writer by letter %c %s\n", lower,
           k->Kob_SetWriterBydosDevice(run->engine, lower) ? "yes" : "no");
    if (status != KOB_DRIVE_READY && status != KOB_DRIVE_IN_USE)
        return;
    int32_t speeds[8] = {0};
    const int32_t gotSpeeds = k->Kob_GetWriteSpeeds(run->engine, speeds, 8);
    printf("write speeds %s", gotSpeeds ? "yes" : "no");
    for (int i = 0; i < 8 && speeds[i]; ++i)
        printf(" %d", (int)speeds[i]);
    printf("\n");
    float factors[8] = {0};
    const int32_t gotFactors = k->Kob_GetMediaWriteSpeeds(run->engine, factors, 8);
    printf("media speeds %s", gotFactors ? "yes" : "no");
    for (int i = 0; i < 8 && factors[i] > 0; ++i)
        printf(" %.1f", factors[i]);
    printf("\n");
    printf("dma %c %d\n", lower, (int)k->Kob_DmaEnabled(run->engine, lower));
    printf("dma none %d\n", (int)k->Kob_DmaEnabled(run->engine, 'A'));
    char name[128] = "";
    k->Kob_DmaName(run->engine, lower, name, (int32_t)sizeof name);
    printf("dma name %s\n", name);
}

int main(int argc, char** argv) {
    const char* libFile = ARV_KOB_DEFAULT;
    const char* label = "DVD";
    const char* logFile = NULL;
    const char* job = NULL;
    const char* source = NULL;
    char letter = 0;
    int checkEvents = 0;
    int preferSao = 0;
    int watchSeconds = 0;
    int lingerMs = 0;
    int loopTimes = 0;
    struct Stream stream;
    struct Run run;
    memset(&run, 0, sizeof run);
    memset(&stream, 0, sizeof stream);
    run.freeInCallback = -1;
    run.stage = kStages[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (TakesValue(a) && i + 1 == argc)
            return Refuse("a value is needed after", a);
        /* A file named by a value that reads as an option is an option forgotten. */
        const char* value = TakesValue(a) ? argv[i + 1] : "";
        const int pathValue = !strcmp(a, "--lib") || !strcmp(a, "--log") ||
                              !strcmp(a, "--dvd-video") || !strcmp(a, "--data") ||
                              !strcmp(a, "--image");
        if (pathValue && value[0] == '-')
            return Refuse("a file name is needed (./NAME for one that starts with \"-\") after", a);
        if (!strcmp(a, "--help") || !strcmp(a, "-h"))
            return Usage(1);
        else if (!strcmp(a, "--lib"))
            libFile = argv[++i];
        else if (!strcmp(a, "--drive")) {
            const char* given = argv[++i];
            if (!g_ascii_isalpha(given[0]) || given[1])
                return Refuse("--drive takes one drive letter, not", given);
            letter = given[0];
        } else if (!strcmp(a, "--label"))
            label = argv[++i];
        else if (!strcmp(a, "--log"))
            logFile = argv[++i];
        else if (!strcmp(a, "--check-events"))
            checkEvents = 1;
        else if (!strcmp(a, "--prefer-sao"))
            preferSao = 1;
        else if (!strcmp(a, "--probe-status"))
            run.probeStatus = 1;
        else if (!strcmp(a, "--abort-when")) {
            if (!ParseStage(argv[++i], &run.abortWhen))
                return Refuse("--abort-when takes start, write, close or format, not", argv[i]);
        } else if (!strcmp(a, "--free-when")) {
            if (!ParseStage(argv[++i], &run.freeWhen))
                return Refuse("--free-when takes start, write, close or format, not", argv[i]);
        } else if (!strcmp(a, "--act-after")) {
            if (!ParseCount(argv[++i], &run.actAfterMs))
                return Refuse("--act-after takes milliseconds, not", argv[i]);
        } else if (!strcmp(a, "--linger")) {
            if (!ParseCount(argv[++i], &lingerMs))
                return Refuse("--linger takes milliseconds, not", argv[i]);
        } else if (!strcmp(a, "--from-timer"))
            run.fromTimer = 1;
        else if (!strcmp(a, "--free-in-callback")) {
            const char* code = argv[++i];
            run.freeOnInit = !strcmp(code, "init");
            if (run.freeOnInit)
                run.freeInCallback = KOB_EVENT_LOG;
            else if (!ParseCount(code, &run.freeInCallback))
                return Refuse("--free-in-callback takes an event code or init, not", code);
        } else if (!strcmp(a, "--loop-times"))
            loopTimes = 1;
        else if (!strcmp(a, "--stall-read")) {
            if (!ParseCount(argv[++i], &stream.stallMs))
                return Refuse("--stall-read takes milliseconds, not", argv[i]);
        } else if (!strcmp(a, "--remove-before-transfer"))
            run.removeBeforeTransfer = argv[++i];
        else if (!strcmp(a, "--grow-when-writing"))
            run.growWhenWriting = argv[++i];
        else if (!strcmp(a, "--shrink-when-writing"))
            run.shrinkWhenWriting = argv[++i];
        else if (!strcmp(a, "--quiet"))
            run.quiet = 1;
        else if (job && IsJob(a)) {
            fprintf(stderr, "arv-burn: %s and %s: one job at a time\n", job, a);
            return Usage(0);
        } else if (!strcmp(a, "--blank") || !strcmp(a, "--query") || !strcmp(a, "--time-queries"))
            job = a;
        else if (!strcmp(a, "--tray")) {
            job = a;
            source = argv[++i];
            if (strcmp(source, "open") != 0 && strcmp(source, "close") != 0)
                return Refuse("--tray takes open or close, not", source);
        } else if (!strcmp(a, "--watch")) {
            job = a;
            if (!ParseCount(argv[++i], &watchSeconds))
                return Refuse("--watch takes seconds, not", argv[i]);
        } else if (!strcmp(a, "--stream")) {
            job = a;
            source = argv[++i];
            int sectors = 0;
            if (!ParseCount(source, &sectors))
                return Refuse("--stream takes a number of sectors, not", source);
        } else if (!strcmp(a, "--stream-record")) {
            job = a;
            source = argv[++i];
            if (strcmp(source, "null") && strcmp(source, "negative") && strcmp(source, "no-read") &&
                strcmp(source, "empty"))
                return Refuse("--stream-record takes null, negative, no-read or empty, not",
                              source);
        } else if (!strcmp(a, "--dvd-video") || !strcmp(a, "--data") || !strcmp(a, "--image")) {
            job = a;
            source = argv[++i];
        } else
            return Refuse("unknown option", a);
    }
    if (!job) {
        fputs("arv-burn: no job given\n", stderr);
        return Usage(0);
    }
    if (!LoadLibrary(libFile, &run.kob))
        return 2;

    run.owner = pthread_self();
    const int timeQueries = !strcmp(job, "--time-queries");
    struct SleepWatch* sleepWatch = loopTimes || timeQueries ? SleepWatch_Start() : NULL;
    if ((loopTimes || timeQueries) && !sleepWatch) {
        fprintf(stderr, "arv-burn: the thread's sleeps cannot be watched here\n");
        return 2;
    }
    const gint64 initStart = g_get_monotonic_time();
    SleepWatch_Begin(sleepWatch);
    const int32_t status = run.kob.Kob_Init("arv-burn", 0, &run.engine);
    const long initSleptMs = SleepWatch_End(sleepWatch);
    const long initMs = MsSince(initStart);
    if (status < 0 || !run.engine) {
        fprintf(stderr, "arv-burn: the engine could not be made\n");
        return 2;
    }
    run.kob.Kob_RegisterCallback(run.engine, OnEvent, &run);
    if (logFile)
        run.kob.Kob_SetLogFile(run.engine, logFile);
    run.kob.Kob_SetDontAutoEject(run.engine, 1);
    if (preferSao) {
        run.kob.Kob_SetPreferDVDRSao(run.engine, 1);
        printf("prefer sao %s\n", run.kob.Kob_GetPreferDVDRSao(run.engine) ? "yes" : "no");
    }
    const int32_t writers = run.kob.Kob_GetDvdWritersCount(run.engine);
    for (int32_t i = 0; i < writers; ++i) {
        char name[256];
        if (run.kob.Kob_GetDvdWriterName(run.engine, i, name, (int32_t)sizeof name))
            printf("writer %d: %s\n", (int)i, name);
    }
    if (letter && !run.kob.Kob_SetWriterBydosDevice(run.engine, letter)) {
        fprintf(stderr, "arv-burn: no writer has the letter %c\n", letter);
        run.kob.Kob_Free(run.engine);
        return 1;
    }
    if (!strcmp(job, "--tray") || !strcmp(job, "--time-queries")) {
        int code = 0;
        if (!strcmp(job, "--tray"))
            code = MoveTray(&run, source);
        else
            TimeQueries(&run, sleepWatch, initMs, initSleptMs);
        SleepWatch_Stop(sleepWatch);
        run.kob.Kob_Free(run.engine);
        printf("callbacks off the owner thread %d\n", run.offThreadCallbacks);
        return code;
    }
    if (!strcmp(job, "--query")) {
        Query(&run, run.kob.Kob_GetWriterDosDevice(run.engine, 0));
        run.kob.Kob_Free(run.engine);
        printf("callbacks off the owner thread %d\n", run.offThreadCallbacks);
        return 0;
    }
    /* A medium just inserted needs a moment before the drive is ready. */
    for (int i = 0; i < 300 && run.kob.Kob_GetMediaStatus(run.engine) == KOB_MEDIA_NOT_READY; ++i) {
        g_main_context_iteration(NULL, FALSE);
        g_usleep(10000);
    }
    printf("medium: status %d type %d\n", (int)run.kob.Kob_GetMediaStatus(run.engine),
           (int)run.kob.Kob_GetMediaType(run.engine));
    fflush(stdout);

    if (!strcmp(job, "--watch")) {
        /* The engine polls the medium from its timer: events 2 and 3. */
        Pump(watchSeconds * 1000);
        run.kob.Kob_Free(run.engine);
        printf("watched\n");
        return 0;
    }

    TStreamReaderRecord record;
    int64_t slots[4] = {0};
    memset(&record, 0, sizeof record);
    record.user_data = &stream;
    record.read = ReadStream;
    record.slot_count = 4;
    record.slot_times = slots;
    record.write_timing = 1;
    run.started = 1;
    if (!strcmp(job, "--dvd-video"))
        run.kob.Kob_StartWriting(run.engine, source, label);
    else if (!strcmp(job, "--data"))
        run.kob.Kob_StartDataWriting(run.engine, source, label);
    else if (!strcmp(job, "--image"))
        run.kob.Kob_StartIsoWriting(run.engine, source);
    else if (!strcmp(job, "--stream")) {
        stream.total = record.total_sectors = atoi(source);
        run.kob.Kob_StartStreamWriting(run.engine, &record);
    } else if (!strcmp(job, "--stream-record")) {
        record.total_sectors = 100;
        if (!strcmp(source, "negative"))
            record.total_sectors = -5;
        else if (!strcmp(source, "no-read"))
            record.read = NULL;
        else if (!strcmp(source, "empty"))
            record.total_sectors = 0;
        else if (strcmp(source, "null") != 0)
            return Usage(0);
        run.kob.Kob_StartStreamWriting(run.engine, strcmp(source, "null") ? &record : NULL);
    } else
        run.kob.Kob_Blank(run.engine, 0, 0);

    if (run.abortWhen == STAGE_START || run.freeWhen == STAGE_START)
        Act(&run);
    /* The engine runs its job from a timer of this thread's context; the loop
     * wakes at least every 100 ms and gives up on a job that never ends. */
    g_timeout_add(100, Wake, NULL);
    const gint64 giveUp = g_get_monotonic_time() + (gint64)600 * G_USEC_PER_SEC;
    while (!run.done && !run.freed) {
        if (loopTimes) {
            long iterationMs = 0, sleptMs = 0;
            IterateTimed(sleepWatch, &iterationMs, &sleptMs);
            for (int i = 0; i < 6; ++i) {
                if (run.stage != kStages[i])
                    continue;
                if (iterationMs > run.longestMs[i])
                    run.longestMs[i] = iterationMs;
                if (sleptMs > run.longestSleepMs[i])
                    run.longestSleepMs[i] = sleptMs;
            }
        } else {
            g_main_context_iteration(NULL, TRUE);
        }
        if (g_get_monotonic_time() > giveUp) {
            printf("no event 9 after 600 s\n");
            return 3;
        }
        if (run.probeStatus && run.closing && !run.done && !run.statusWhileClosing)
            run.statusWhileClosing = run.kob.Kob_GetWriteStatus(run.engine);
        if (!run.stageReachedAt ||
            g_get_monotonic_time() < run.stageReachedAt + (gint64)run.actAfterMs * 1000)
            continue;
        run.stageReachedAt = 0;
        Act(&run);
    }
    SleepWatch_Stop(sleepWatch);
    if (loopTimes) {
        for (int i = 0; i < 6; ++i) {
            printf("longest iteration in stage %s: %ld ms\n", kStages[i], run.longestMs[i]);
            printf("longest sleep in stage %s: %ld ms\n", kStages[i], run.longestSleepMs[i]);
        }
    }
    if (run.freed) {
        /* Nothing may reach the client any more. */
        Pump(500 + lingerMs);
        printf("events after the free %d\n", run.eventsAfterFree);
        printf("callbacks off the owner thread %d\n", run.offThreadCallbacks);
        printf("result freed\n");
        return run.jobDoneCount == 0 || run.done ? 0 : 1;
    }
    /* Anything still arriving (a second event 9) shows up in the next moments. */
    Pump(500);
    const int32_t result = run.kob.Kob_GetWriteStatus(run.engine);
    run.kob.Kob_Free(run.engine);
    Pump(lingerMs);
    if (run.probeStatus)
        printf("status while closing %d\n", run.statusWhileClosing);
    if (!strcmp(job, "--stream"))
        printf("stream asked from %d to %ld of %d\n", stream.lowestAsked, (long)stream.highestAsked,
               (int)stream.total);
    printf("callbacks off the owner thread %d\n", run.offThreadCallbacks);
    if (checkEvents) {
        const int folderJob = !strcmp(job, "--dvd-video") || !strcmp(job, "--data");
        printf("events %s\n", EventsOk(&run, folderJob) ? "ok" : "wrong");
        if (!EventsOk(&run, folderJob))
            return 1;
    }
    printf("result %d\n", (int)result);
    return result == KOB_JR_DONE || result == KOB_JR_ERASE_STARTED ? 0 : 1;
}
