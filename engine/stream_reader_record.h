#ifndef ARV_STREAM_READER_RECORD_H
#define ARV_STREAM_READER_RECORD_H
/* The caller's record for Kob_StartStreamWriting: how the engine reads the
 * stream and where it notes when writing reached each slot of it. Plain C,
 * pointer-sized fields, native byte order. */

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buffer with count 2048-byte sectors of the stream from sector
 * position on; a negative position asks for sectors before the stream's start.
 * *stop_flag is non-zero on entry for the run's last block; setting it on an
 * earlier block ends the transfer as an abort. Runs on the engine's reader
 * thread, the only client code that runs off the thread of Kob_Init. */
typedef void (*KobStreamReadFunction)(void* user_data, uint8_t* buffer, int32_t count,
                                      int32_t position, uint8_t* stop_flag);

typedef struct TStreamReaderRecord {
    void* user_data;       /* passed back to read */
    int32_t total_sectors; /* 2048-byte sectors of the stream */
    int32_t reserved0;
    KobStreamReadFunction read;
    int32_t write_timing; /* non-zero: note slot times; the engine clears it
                             when sectors_per_slot comes out 0 */
    int32_t reserved1;
    pthread_mutex_t* lock;     /* taken around each timing store; null: the
                                  engine uses a lock of its own */
    int64_t counter_frequency; /* stored by the engine: 1e9 (CLOCK_MONOTONIC ns) */
    int32_t sectors_per_slot;  /* stored by the engine: total_sectors / slot_count */
    int32_t slot_count;        /* set by the caller; at least 1 */
    int32_t last_slot;         /* -1 at installation, then the last slot stored */
    int32_t reserved2;
    int64_t* slot_times; /* the caller's slot_count entries: CLOCK_MONOTONIC
                            time in ns at which writing first reached a slot */
} TStreamReaderRecord;

#define KOB_STREAM_COUNTER_FREQUENCY 1000000000LL

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define KOB_STATIC_ASSERT static_assert
#else
#define KOB_STATIC_ASSERT _Static_assert
#endif
KOB_STATIC_ASSERT(sizeof(void*) == 8, "the record is laid out for 64-bit processes");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, user_data) == 0, "user_data");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, total_sectors) == 8, "total_sectors");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, read) == 16, "read");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, write_timing) == 24, "write_timing");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, lock) == 32, "lock");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, counter_frequency) == 40, "counter_frequency");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, sectors_per_slot) == 48, "sectors_per_slot");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, slot_count) == 52, "slot_count");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, last_slot) == 56, "last_slot");
KOB_STATIC_ASSERT(offsetof(TStreamReaderRecord, slot_times) == 64, "slot_times");
KOB_STATIC_ASSERT(sizeof(TStreamReaderRecord) == 72, "record size");
#undef KOB_STATIC_ASSERT

#endif
