/* arv-burn: writes a folder, an image file or nothing (blank) to a drive
 * through the engine library's C interface, the way any client program does:
 * the library is loaded at run time, every export is looked up by name, and
 * the thread that made the engine pumps its GLib context until the job ends.
 *
 *   arv-burn [--lib FILE] [--drive LETTER] [--label TEXT] [--log FILE]
 *            [--check-events] [--abort-on-start] [--remove-before-transfer FILE]
 *            [--quiet] (--dvd-video DIR | --data DIR | --image FILE | --blank |
 *                       --watch SECONDS)
 *
 * --lib defaults to the library of the build tree.
 * --watch only reports the medium events of the selected writer for a while.
 * Prints the writers it sees, each event, and "result N" last; exits 0 when
 * the job result is 17 (written) or 19 (erase started), 2 for bad arguments or
 * a library that cannot be used, 1 otherwise. */

#include <dlfcn.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "engine/api/kob.h"

#define KOB_FUNCTIONS(X)                                                                          \
    X(Kob_Init)                                                                                   \
    X(Kob_Free)                                                                                   \
    X(Kob_RegisterCallback)                                                                       \
    X(Kob_SetLogFile) X(Kob_GetDvdWritersCount) X(Kob_GetDvdWriterName) X(Kob_GetWriterDosDevice) \
        X(Kob_SetWriterBydosDevice) X(Kob_GetMediaStatus) X(Kob_GetWriteStatus)                   \
            X(Kob_StartWriting) X(Kob_StartDataWriting) X(Kob_StartIsoWriting) X(Kob_Blank)       \
                X(Kob_AbortWrite) X(Kob_SetDontAutoEject) X(Kob_GetMediaType)

struct Kob {
#define KOB_POINTER(name) __typeof__(name)* name;
    KOB_FUNCTIONS(KOB_POINTER)
#undef KOB_POINTER
};

struct Run {
    struct Kob kob;
    KobHandle engine;
    int quiet;
    int done;
    int result;
    int jobDoneCount;
    int abortOnStart;
    const char* removeBeforeTransfer;
    /* what the event check looks at */
    int sawScanStart, sawBuild, sawFinalizeStart, lastProgress, progressFell, reached65535;
    int eventAfterDone;
};

static int LoadLibrary(const char* file, struct Kob* kob) {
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

static void OnEvent(KobHandle engine, int32_t code, intptr_t value, void* userData) {
    struct Run* run = (struct Run*)userData;
    if (code == KOB_EVENT_LOG) {
        const char* line = (const char*)value;
        if (!run->quiet)
            printf("log: %s\n", line);
        if (run->abortOnStart && strstr(line, "Write started ") != NULL) {
            run->kob.Kob_AbortWrite(engine);
            run->abortOnStart = 0;
        }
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
        case KOB_EVENT_FINALIZE_PROGRESS:
            if (value == 0)
                run->sawFinalizeStart = 1;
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
            "                [--check-events] [--abort-on-start] [--remove-before-transfer FILE]\n"
            "                [--quiet] (--dvd-video DIR | --data DIR | --image FILE | --blank |\n"
            "                           --watch SECONDS)\n");
    return asked ? 0 : 2;
}

int main(int argc, char** argv) {
    const char* libFile = ARV_KOB_DEFAULT;
    const char* label = "DVD";
    const char* logFile = NULL;
    const char* job = NULL;
    const char* source = NULL;
    char letter = 0;
    int checkEvents = 0;
    int watchSeconds = 0;
    struct Run run;
    memset(&run, 0, sizeof run);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const int more = i + 1 < argc;
        if (!strcmp(a, "--help") || !strcmp(a, "-h"))
            return Usage(1);
        else if (!strcmp(a, "--lib") && more)
            libFile = argv[++i];
        else if (!strcmp(a, "--drive") && more)
            letter = argv[++i][0];
        else if (!strcmp(a, "--label") && more)
            label = argv[++i];
        else if (!strcmp(a, "--log") && more)
            logFile = argv[++i];
        else if (!strcmp(a, "--check-events"))
            checkEvents = 1;
        else if (!strcmp(a, "--abort-on-start"))
            run.abortOnStart = 1;
        else if (!strcmp(a, "--remove-before-transfer") && more)
            run.removeBeforeTransfer = argv[++i];
        else if (!strcmp(a, "--quiet"))
            run.quiet = 1;
        else if (!strcmp(a, "--blank"))
            job = a;
        else if (!strcmp(a, "--watch") && more) {
            job = a;
            watchSeconds = atoi(argv[++i]);
        } else if ((!strcmp(a, "--dvd-video") || !strcmp(a, "--data") || !strcmp(a, "--image")) &&
                   more) {
            job = a;
            source = argv[++i];
        } else
            return Usage(0);
    }
    if (!job)
        return Usage(0);
    if (!LoadLibrary(libFile, &run.kob))
        return 2;

    const int32_t status = run.kob.Kob_Init("arv-burn", 0, &run.engine);
    if (status < 0 || !run.engine) {
        fprintf(stderr, "arv-burn: the engine could not be made\n");
        return 2;
    }
    run.kob.Kob_RegisterCallback(run.engine, OnEvent, &run);
    if (logFile)
        run.kob.Kob_SetLogFile(run.engine, logFile);
    run.kob.Kob_SetDontAutoEject(run.engine, 1);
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
        const gint64 end = g_get_monotonic_time() + (gint64)watchSeconds * G_USEC_PER_SEC;
        while (g_get_monotonic_time() < end) {
            g_main_context_iteration(NULL, FALSE);
            g_usleep(10000);
        }
        run.kob.Kob_Free(run.engine);
        printf("watched\n");
        return 0;
    }

    if (!strcmp(job, "--dvd-video"))
        run.kob.Kob_StartWriting(run.engine, source, label);
    else if (!strcmp(job, "--data"))
        run.kob.Kob_StartDataWriting(run.engine, source, label);
    else if (!strcmp(job, "--image"))
        run.kob.Kob_StartIsoWriting(run.engine, source);
    else
        run.kob.Kob_Blank(run.engine, 0, 0);

    /* The engine runs its job from a timer of this thread's context. */
    while (!run.done)
        g_main_context_iteration(NULL, TRUE);
    /* Anything still arriving (a second event 9) shows up in the next moments. */
    for (int i = 0; i < 50; ++i) {
        g_main_context_iteration(NULL, FALSE);
        g_usleep(10000);
    }
    const int32_t result = run.kob.Kob_GetWriteStatus(run.engine);
    run.kob.Kob_Free(run.engine);
    if (checkEvents) {
        const int folderJob = !strcmp(job, "--dvd-video") || !strcmp(job, "--data");
        printf("events %s\n", EventsOk(&run, folderJob) ? "ok" : "wrong");
        if (!EventsOk(&run, folderJob))
            return 1;
    }
    printf("result %d\n", (int)result);
    return result == KOB_JR_DONE || result == KOB_JR_ERASE_STARTED ? 0 : 1;
}
