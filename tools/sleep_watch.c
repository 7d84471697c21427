/* The watcher of a thread's sleeps: see sleep_watch.h. */
#define _GNU_SOURCE
#include "tools/sleep_watch.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* One look at the watched thread. */
struct Sample {
    long long atUs;
    char state;               /* 'S' asleep, 'D' waiting for the disk, 'R' running or runnable */
    unsigned long long moves; /* its context switches so far */
    unsigned long stretch;    /* the stretch it belongs to (0: none) */
};

/* The mutex guards stop, stretch, lastStretch, asleepUs and last; statusPath is written before the
   watcher thread starts and only read afterwards. */
struct SleepWatch {
    pthread_t watcher;
    char statusPath[64];
    pthread_mutex_t mutex;
    pthread_cond_t stretchBegun;
    int stop;
    unsigned long stretch; /* the running stretch, 0 between stretches */
    /* Numbers the stretches from 1 up, so a sample kept from an ended stretch never joins an
       interval of the next one. */
    unsigned long lastStretch;
    long long asleepUs;
    struct Sample last;
};

static long long NowUs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

/* The thread's state and context switches from its status file. */
static int Look(const char* path, struct Sample* sample) {
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    char line[256];
    int found = 0;
    unsigned long long count = 0;
    /* moves ends up as the sum of the voluntary and the nonvoluntary counts. */
    sample->moves = 0;
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "State:", 6)) {
            const char* s = line + 6;
            while (*s == ' ' || *s == '\t')
                ++s;
            sample->state = *s;
            found |= 1;
        } else if (sscanf(line, "voluntary_ctxt_switches: %llu", &count) == 1) {
            sample->moves += count;
            found |= 2;
        } else if (sscanf(line, "nonvoluntary_ctxt_switches: %llu", &count) == 1) {
            sample->moves += count;
            found |= 4;
        }
    }
    fclose(f);
    /* True only when the State line and both switch counts were all found; otherwise the sample is
       incomplete. */
    return found == 7;
}

/* Looks at the thread every millisecond while a stretch runs. */
static void* Watch(void* data) {
    struct SleepWatch* w = (struct SleepWatch*)data;
    const struct timespec pause = {0, 1000000};
    for (;;) {
        pthread_mutex_lock(&w->mutex);
        /* Between stretches the watcher sleeps here instead of sampling; the loop also absorbs
           spurious wakeups. */
        while (!w->stop && !w->stretch)
            pthread_cond_wait(&w->stretchBegun, &w->mutex);
        const int stop = w->stop;
        const unsigned long stretch = w->stretch;
        pthread_mutex_unlock(&w->mutex);
        if (stop)
            break;
        struct Sample now = {NowUs(), 0, 0, stretch};
        /* The file is read without holding the lock, so Begin and End are not held up by the read. */
        if (Look(w->statusPath, &now)) {
            pthread_mutex_lock(&w->mutex);
            /* Drops the sample when the stretch ended, or a new one began, while the file was
               being read. */
            if (w->stretch == stretch) {
                /* An interval counts only when both ends belong to this stretch, both find the
                   thread asleep and no switch came between. For example, samples at 1000 and 2050
                   µs, both 'S' with 42 switches, add 1050 µs. */
                if (w->last.stretch == stretch && w->last.state == 'S' && now.state == 'S' &&
                    w->last.moves == now.moves)
                    w->asleepUs += now.atUs - w->last.atUs;
                /* Kept even when nothing was added, so the next interval is measured from this
                   sample. */
                w->last = now;
            }
            pthread_mutex_unlock(&w->mutex);
        }
        nanosleep(&pause, NULL);
    }
    return NULL;
}

struct SleepWatch* SleepWatch_Start(void) {
    struct SleepWatch* w = (struct SleepWatch*)calloc(1, sizeof *w);
    if (!w)
        return NULL;
    /* The thread id is the caller's, so the watch follows the thread that called Start, not the
       watcher. */
    snprintf(w->statusPath, sizeof w->statusPath, "/proc/self/task/%ld/status",
             (long)syscall(SYS_gettid));
    struct Sample probe;
    /* The status file is read once here, so a system that cannot show the thread's state gives
       NULL before any thread is made. */
    if (!Look(w->statusPath, &probe)) {
        free(w);
        return NULL;
    }
    pthread_mutex_init(&w->mutex, NULL);
    pthread_cond_init(&w->stretchBegun, NULL);
    if (pthread_create(&w->watcher, NULL, Watch, w) != 0) {
        pthread_cond_destroy(&w->stretchBegun);
        pthread_mutex_destroy(&w->mutex);
        free(w);
        return NULL;
    }
    return w;
}

void SleepWatch_Begin(struct SleepWatch* w) {
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    w->stretch = ++w->lastStretch;
    w->asleepUs = 0;
    pthread_cond_signal(&w->stretchBegun);
    pthread_mutex_unlock(&w->mutex);
}

long SleepWatch_End(struct SleepWatch* w) {
    if (!w)
        return 0;
    pthread_mutex_lock(&w->mutex);
    w->stretch = 0;
    /* Truncates: 1999 µs gives 1 ms. */
    const long ms = (long)(w->asleepUs / 1000);
    pthread_mutex_unlock(&w->mutex);
    return ms;
}

void SleepWatch_Stop(struct SleepWatch* w) {
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    w->stop = 1;
    pthread_cond_signal(&w->stretchBegun);
    pthread_mutex_unlock(&w->mutex);
    /* Joined before the mutex is destroyed, because the watcher still locks it until it sees stop. */
    pthread_join(w->watcher, NULL);
    pthread_cond_destroy(&w->stretchBegun);
    pthread_mutex_destroy(&w->mutex);
    free(w);
}
