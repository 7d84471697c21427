/* A client of the engine library at its process's end, in plain C through the
 * exported header only (the library loaded with dlopen), as an application
 * that quits, exits or forks does:
 *
 *   kob-process-end-client LIB LOG MODE [FOLDER [SECONDS]]
 *
 * worker-start FOLDER, worker-write FOLDER: a worker thread makes the engine,
 *   iterates the thread-default context Kob_Init gives it and starts a data
 *   job; main returns from main without joining it at the job's first event
 *   (start) or at its first write progress above 0 (write).
 * worker-idle FOLDER: a worker thread makes the engine and then waits for
 *   ever without iterating its context (no job); main returns, and the
 *   process's last exit handler prints "exit held N ms" since main returned.
 * exit-at-close FOLDER: main makes the engine and starts a data job; at the
 *   close's first event another thread calls exit(6), while main goes on
 *   iterating until event 9 and then returns 0.
 * fork-job FOLDER, fork-exit FOLDER, fork-free FOLDER, fork-init FOLDER: main
 *   makes the engine, then forks. The child starts a data job on the engine
 *   it inherited and frees it (ends 7), calls exit at once (3), frees the
 *   engine with no job (4), or makes an engine of its own (5). The parent
 *   waits up to 20 s for the child, then writes the folder with its own
 *   engine.
 * free-fork FOLDER, free-fork-init FOLDER: main makes the engine, starts a
 *   data job and, at the close's first event, calls Kob_Free from its loop
 *   (which waits for the close); meanwhile another thread forks, and the child
 *   calls exit(0) at once (after Kob_Init, printing its answer, with -init).
 *   The forking thread prints "child ended N" once the child has ended, main
 *   "free returned" once the free has.
 * thread-end-fork FOLDER: a worker makes the engine and starts a data job; at
 *   the close's first event it returns from its thread, whose end finishes the
 *   close; meanwhile main forks, the child makes an engine (printing Kob_Init's
 *   answer) and exits. Main prints "child ended N", then "worker ended".
 * fork-sleep FOLDER SECONDS: main makes the engine and starts a data job;
 *   during the write another thread forks a child every 50 ms (up to 8), each
 *   of which calls nothing and sleeps SECONDS. Main prints the job's result and
 *   how many children still live ("children alive N"), runs a second data job
 *   on the same engine and prints the same, then frees the engine and returns
 *   (the children live on). Each child's process id is printed ("child pid P").
 *
 * Prints each event ("event C V", but the image's progress, 1), each log line ("log: ..."), what it
 * does and, for the fork modes, "child ended N", "child signal N" or "child hung", then the
 * parent's "result N". The engine's log goes to LOG. */

#include <dlfcn.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/api/kob.h"

/* A child forked while the engine is being freed sets that engine aside,
 * untouched, and ends: what it holds was reached by the parent's threads, which
 * the child has not. With the leak checker in, such a child leaves the check to
 * the parent. */
static volatile int childOfAFree;
int __lsan_is_turned_off(void);
int __lsan_is_turned_off(void) {
    return childOfAFree;
}

#define KOB_FUNCTIONS(X)    \
    X(Kob_Init)             \
    X(Kob_Free)             \
    X(Kob_RegisterCallback) \
    X(Kob_SetLogFile)       \
    X(Kob_GetMediaStatus) X(Kob_GetWriteStatus) X(Kob_StartDataWriting) X(Kob_SetDontAutoEject)

static struct {
#define KOB_POINTER(name) __typeof__(name)* name;
    KOB_FUNCTIONS(KOB_POINTER)
#undef KOB_POINTER
} kob;

static const char* logFile;
static const char* folder;
static volatile int jobStarted, writing, closing, jobDone, jobResult, events;

static int LoadLibrary(const char* file) {
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "kob-process-end-client: %s\n", dlerror());
        return 0;
    }
#define KOB_RESOLVE(name)                            \
    kob.name = (__typeof__(name)*)dlsym(lib, #name); \
    if (!kob.name) {                                 \
        fprintf(stderr, "no export %s\n", #name);    \
        return 0;                                    \
    }
    KOB_FUNCTIONS(KOB_RESOLVE)
#undef KOB_RESOLVE
    return 1;
}

static void OnEvent(KobHandle engine, int32_t code, intptr_t value, void* userData) {
    (void)engine;
    (void)userData;
    if (code == KOB_EVENT_LOG) {
        printf("log: %s\n", (const char*)value);
        fflush(stdout);
        return;
    }
    if (code != KOB_EVENT_FSBUILD_PROGRESS) { /* the image's many progress steps */
        printf("event %d %ld\n", (int)code, (long)value);
        fflush(stdout);
    }
    __atomic_add_fetch(&events, 1, __ATOMIC_SEQ_CST);
    if (code == KOB_EVENT_FSBUILD_START)
        __atomic_store_n(&jobStarted, 1, __ATOMIC_SEQ_CST);
    else if (code == KOB_EVENT_WRITE_PROGRESS && value > 0)
        __atomic_store_n(&writing, 1, __ATOMIC_SEQ_CST);
    else if (code == KOB_EVENT_FINALIZE_PROGRESS && value == 0)
        __atomic_store_n(&closing, 1, __ATOMIC_SEQ_CST);
    else if (code == KOB_EVENT_JOB_DONE) {
        jobResult = (int)value;
        __atomic_store_n(&jobDone, 1, __ATOMIC_SEQ_CST);
    }
}

/* An engine of the calling thread with the callback, the log and a medium
 * that is ready (or said not to be); NULL when it could not be made. */
static KobHandle MakeEngine(GMainContext** context) {
    KobHandle engine = NULL;
    if (kob.Kob_Init("process end client", 0, &engine) < 0 || !engine) {
        printf("no engine\n");
        fflush(stdout);
        return NULL;
    }
    /* The engine's sources are on the thread-default context, made for a
     * thread that had none. */
    *context = g_main_context_get_thread_default();
    if (!*context)
        *context = g_main_context_default();
    kob.Kob_RegisterCallback(engine, OnEvent, NULL);
    kob.Kob_SetLogFile(engine, logFile);
    kob.Kob_SetDontAutoEject(engine, 1);
    for (int i = 0; i < 300 && kob.Kob_GetMediaStatus(engine) == KOB_MEDIA_NOT_READY; ++i) {
        g_main_context_iteration(*context, FALSE);
        g_usleep(10000);
    }
    return engine;
}

static void WaitFor(volatile int* flag) {
    const gint64 giveUp = g_get_monotonic_time() + (gint64)300 * G_USEC_PER_SEC;
    while (!__atomic_load_n(flag, __ATOMIC_SEQ_CST) && g_get_monotonic_time() < giveUp)
        g_usleep(1000);
}

/* ---- a worker that owns the engine ---- */

static void* Worker(void* unused) {
    (void)unused;
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine)
        return NULL;
    kob.Kob_StartDataWriting(engine, folder, "WORKER");
    for (;;)
        g_main_context_iteration(context, TRUE);
    return NULL;
}

static volatile int idleEngineMade;

static void* IdleWorker(void* unused) {
    (void)unused;
    GMainContext* context = NULL;
    if (MakeEngine(&context))
        __atomic_store_n(&idleEngineMade, 1, __ATOMIC_SEQ_CST);
    for (;;)
        pause();
    return NULL;
}

static gint64 returnedAt;

/* Registered before the library is loaded, so it runs after the library's
 * own exit handlers. */
static void SayHowLongTheExitWasHeld(void) {
    if (returnedAt)
        printf("exit held %lld ms\n", (long long)((g_get_monotonic_time() - returnedAt) / 1000));
    fflush(stdout);
}

static int IdleWorkerThenReturn(void) {
    pthread_t worker;
    if (pthread_create(&worker, NULL, IdleWorker, NULL) != 0)
        return 2;
    WaitFor(&idleEngineMade);
    printf("main returns\n");
    fflush(stdout);
    returnedAt = g_get_monotonic_time();
    return 0;
}

static int WorkerThenReturn(volatile int* moment) {
    pthread_t worker;
    if (pthread_create(&worker, NULL, Worker, NULL) != 0)
        return 2;
    WaitFor(moment);
    printf("main returns\n");
    fflush(stdout);
    return 0;
}

/* ---- exit() from another thread ---- */

static void* ExitNow(void* unused) {
    (void)unused;
    printf("exit called\n");
    fflush(stdout);
    exit(6);
    return NULL;
}

static int ExitAtTheClose(void) {
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine)
        return 2;
    kob.Kob_StartDataWriting(engine, folder, "EXIT");
    int exitStarted = 0;
    while (!jobDone) {
        g_main_context_iteration(context, TRUE);
        if (closing && !exitStarted) {
            pthread_t other;
            exitStarted = pthread_create(&other, NULL, ExitNow, NULL) == 0;
        }
    }
    printf("main returns\n");
    fflush(stdout);
    return 0;
}

/* ---- fork() ---- */

static int Child(const char* mode, KobHandle inherited) {
    if (!strcmp(mode, "fork-exit"))
        exit(3);
    if (!strcmp(mode, "fork-free")) {
        kob.Kob_Free(inherited);
        exit(4);
    }
    if (!strcmp(mode, "fork-init")) {
        KobHandle engine = NULL;
        const int32_t status = kob.Kob_Init("child", 0, &engine);
        printf("child init %d\n", (int)status);
        fflush(stdout);
        if (engine)
            kob.Kob_Free(engine);
        exit(5);
    }
    const int before = events;
    kob.Kob_StartDataWriting(inherited, folder, "CHILD");
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(NULL, FALSE);
        g_usleep(10000);
    }
    printf("child events %d status %d\n", events - before, (int)kob.Kob_GetWriteStatus(inherited));
    fflush(stdout);
    kob.Kob_Free(inherited);
    exit(7);
}

static void ReportChild(pid_t child) {
    int status = 0;
    const gint64 giveUp = g_get_monotonic_time() + (gint64)20 * G_USEC_PER_SEC;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 || g_get_monotonic_time() > giveUp) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            printf("child hung\n");
            fflush(stdout);
            return;
        }
        g_main_context_iteration(NULL, FALSE);
        g_usleep(10000);
    }
    if (WIFEXITED(status))
        printf("child ended %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printf("child signal %d\n", WTERMSIG(status));
    fflush(stdout);
}

/* ---- fork() while the engine is being freed ---- */

static volatile int freeCalled, workerEnding;

/* Forks once `flag` is set and the free it announces has begun; the child
 * ends at once (making an engine first when asked), the parent waits for it. */
static void ForkAndWaitForTheChild(volatile int* flag, int childInits) {
    WaitFor(flag);
    g_usleep(300000); /* the free (or the thread's end) is under way */
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        childOfAFree = 1;
        if (childInits) {
            KobHandle engine = NULL;
            printf("child init %d\n", (int)kob.Kob_Init("child", 0, &engine));
            fflush(stdout);
        }
        exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        printf("fork failed\n");
    else if (WIFEXITED(status))
        printf("child ended %d\n", WEXITSTATUS(status));
    else
        printf("child signal %d\n", WTERMSIG(status));
    fflush(stdout);
}

static void* ForkWhileFreeing(void* childInits) {
    ForkAndWaitForTheChild(&freeCalled, childInits != NULL);
    return NULL;
}

static int FreeAtTheCloseWhileAThreadForks(int childInits) {
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine)
        return 2;
    kob.Kob_StartDataWriting(engine, folder, "FREE");
    while (!closing && !jobDone)
        g_main_context_iteration(context, TRUE);
    pthread_t forker;
    if (pthread_create(&forker, NULL, ForkWhileFreeing, childInits ? (void*)1 : NULL) != 0)
        return 2;
    __atomic_store_n(&freeCalled, 1, __ATOMIC_SEQ_CST);
    kob.Kob_Free(engine);
    printf("free returned\n");
    fflush(stdout);
    pthread_join(forker, NULL);
    return 0;
}

/* Leaves its engine, never freed, to the thread's end at the close's start. */
static void* WorkerEndingAtTheClose(void* unused) {
    (void)unused;
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine) {
        __atomic_store_n(&workerEnding, 1, __ATOMIC_SEQ_CST);
        return NULL;
    }
    kob.Kob_StartDataWriting(engine, folder, "WORKER");
    while (!closing && !jobDone)
        g_main_context_iteration(context, TRUE);
    __atomic_store_n(&workerEnding, 1, __ATOMIC_SEQ_CST);
    return NULL;
}

static int ThreadEndFinishesTheCloseWhileMainForks(void) {
    pthread_t worker;
    if (pthread_create(&worker, NULL, WorkerEndingAtTheClose, NULL) != 0)
        return 2;
    ForkAndWaitForTheChild(&workerEnding, 1);
    pthread_join(worker, NULL);
    printf("worker ended\n");
    fflush(stdout);
    return 0;
}

/* ---- fork() children that live on ---- */

enum { kSleepingChildren = 8 };
static pid_t sleepers[kSleepingChildren];
static volatile int sleeperCount;
static int sleepSeconds;

/* A child that calls nothing: its output goes nowhere, so that it does not
 * hold the parent's, and it sleeps. */
static void Sleep(void) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    sleep((unsigned)sleepSeconds);
    exit(0);
}

static void* ForkDuringTheWrite(void* unused) {
    (void)unused;
    WaitFor(&writing);
    while (sleeperCount < kSleepingChildren && !__atomic_load_n(&jobDone, __ATOMIC_SEQ_CST)) {
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            Sleep();
        if (child < 0)
            break;
        sleepers[sleeperCount] = child;
        __atomic_add_fetch(&sleeperCount, 1, __ATOMIC_SEQ_CST);
        printf("child pid %d\n", (int)child);
        fflush(stdout);
        g_usleep(50000);
    }
    return NULL;
}

static void SayHowManyChildrenLive(void) {
    int alive = 0;
    for (int i = 0; i < sleeperCount; ++i)
        alive += waitpid(sleepers[i], NULL, WNOHANG) == 0;
    printf("children alive %d of %d\n", alive, (int)sleeperCount);
    fflush(stdout);
}

static int RunJobToItsEnd(KobHandle engine, GMainContext* context, const char* label) {
    __atomic_store_n(&jobDone, 0, __ATOMIC_SEQ_CST);
    kob.Kob_StartDataWriting(engine, folder, label);
    while (!__atomic_load_n(&jobDone, __ATOMIC_SEQ_CST))
        g_main_context_iteration(context, TRUE);
    printf("result %d\n", (int)kob.Kob_GetWriteStatus(engine));
    fflush(stdout);
    return 0;
}

static int ForkSleepersDuringTheWrite(void) {
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine)
        return 2;
    pthread_t forker;
    if (pthread_create(&forker, NULL, ForkDuringTheWrite, NULL) != 0)
        return 2;
    RunJobToItsEnd(engine, context, "FIRST");
    pthread_join(forker, NULL);
    SayHowManyChildrenLive();
    RunJobToItsEnd(engine, context, "SECOND");
    SayHowManyChildrenLive();
    kob.Kob_Free(engine);
    return 0;
}

static int ForkThenWrite(const char* mode) {
    GMainContext* context = NULL;
    KobHandle engine = MakeEngine(&context);
    if (!engine)
        return 2;
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0)
        return Child(mode, engine);
    ReportChild(child);
    kob.Kob_StartDataWriting(engine, folder, "PARENT");
    while (!jobDone)
        g_main_context_iteration(context, TRUE);
    printf("result %d\n", (int)kob.Kob_GetWriteStatus(engine));
    fflush(stdout);
    kob.Kob_Free(engine);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: kob-process-end-client LIB LOG MODE FOLDER\n");
        return 2;
    }
    logFile = argv[2];
    const char* mode = argv[3];
    folder = argv[4];
    atexit(SayHowLongTheExitWasHeld);
    if (!LoadLibrary(argv[1]))
        return 2;
    if (!strcmp(mode, "worker-start"))
        return WorkerThenReturn(&jobStarted);
    if (!strcmp(mode, "worker-write"))
        return WorkerThenReturn(&writing);
    if (!strcmp(mode, "worker-idle"))
        return IdleWorkerThenReturn();
    if (!strcmp(mode, "exit-at-close"))
        return ExitAtTheClose();
    if (!strcmp(mode, "free-fork") || !strcmp(mode, "free-fork-init"))
        return FreeAtTheCloseWhileAThreadForks(!strcmp(mode, "free-fork-init"));
    if (!strcmp(mode, "thread-end-fork"))
        return ThreadEndFinishesTheCloseWhileMainForks();
    if (!strcmp(mode, "fork-sleep")) {
        sleepSeconds = argc > 5 ? atoi(argv[5]) : 60;
        return ForkSleepersDuringTheWrite();
    }
    if (!strncmp(mode, "fork-", 5))
        return ForkThenWrite(mode);
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
