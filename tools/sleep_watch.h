/* How long a thread sleeps of its own accord while a stretch of its work runs:
 * the time it waits on a timer, a condition or a poll, apart from the time it
 * waits for a processor or for the disk, which a loaded machine adds. A
 * watcher thread samples the thread's state and its count of context
 * switches; a time between two samples that both find it asleep, with no
 * switch in between, was spent asleep in one wait. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct SleepWatch;

/* Watches the calling thread until SleepWatch_Stop; NULL when the system
 * cannot show the thread's state. The calls below take NULL as a watch that
 * sees nothing. */
struct SleepWatch* SleepWatch_Start(void);
/* A stretch of the watched thread's work starts (on that thread). */
void SleepWatch_Begin(struct SleepWatch* watch);
/* The stretch ends: how long the thread slept in it, in milliseconds. */
long SleepWatch_End(struct SleepWatch* watch);
void SleepWatch_Stop(struct SleepWatch* watch);

#ifdef __cplusplus
}
#endif
