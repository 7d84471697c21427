// The engine's side of a client stream and its timing slots.

#include "engine/stream_reader.h"

#include <time.h>

namespace arv::engine {

// Seconds and nanoseconds are folded into one count: 2 s and 5 ns give 2000000005.
int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The checks run in order, and the first one that fails is the one reported.
std::string TStreamReader::Refusal(const TStreamReaderRecord* record) {
    if (!record)
        return "No stream record was given";
    if (!record->read)
        return "The stream record has no read function";
    if (record->total_sectors < 0)
        return "The stream record gives a negative size of " +
               std::to_string(record->total_sectors) + " sectors";
    if (record->slot_count < 1)
        return "The stream record gives " + std::to_string(record->slot_count) +
               " timing slots; at least 1 is needed";
    return {};
}

// A null record skips the check, clears record_ and succeeds.
bool TStreamReader::Install(TStreamReaderRecord* record) {
    if (record && !Refusal(record).empty()) {
        record_ = nullptr;
        return false;
    }
    record_ = record;
    if (!record)
        return true;
    // Integer division: 1000 sectors in 3 slots gives 333 per slot, leaving sector 999 to the
    // clamped last slot. 10 sectors in 20 slots gives 0, which turns timing off.
    record->sectors_per_slot = record->total_sectors / record->slot_count;
    record->counter_frequency = KOB_STREAM_COUNTER_FREQUENCY;
    if (record->sectors_per_slot == 0)
        record->write_timing = 0;
    // With no array to store into, timing is turned off.
    if (!record->slot_times)
        record->write_timing = 0;
    record->last_slot = -1;
    return true;
}

uint32_t TStreamReader::TotalSectors() const {
    return record_ ? uint32_t(record_->total_sectors) : 0;
}

void TStreamReader::Read(std::span<uint8_t> sectors, int32_t count, int32_t position,
                         uint8_t* stop) const {
    // The read is skipped, leaving the buffer untouched, unless the buffer holds `count` sectors
    // of 2048 bytes.
    if (record_ && count > 0 && size_t(count) * 2048 <= sectors.size())
        record_->read(record_->user_data, sectors.data(), count, position, stop);
}

void TStreamReader::NoteWritten(int64_t sector) {
    TStreamReaderRecord* record = record_;
    if (!record || !record->write_timing || record->sectors_per_slot <= 0 || sector < 0)
        return;
    // With 333 sectors per slot, sector 700 falls in slot 2.
    int64_t slot = sector / record->sectors_per_slot;
    // The store stays inside the caller's array: the stream's last partial
    // slot belongs to the last slot.
    if (slot >= record->slot_count)
        slot = record->slot_count - 1;
    // The time is taken before the lock, so waiting for the lock does not shift the stored time.
    const int64_t now = MonotonicNanoseconds();
    std::unique_lock<std::mutex> own;
    if (record->lock)
        pthread_mutex_lock(record->lock);
    else
        own = std::unique_lock(own_lock_);
    // Every slot passed since the last note gets the same time. With last_slot -1 and slot 2,
    // slots 0, 1 and 2 are stored; a later note in slot 2 stores nothing.
    for (int64_t s = record->last_slot + 1; s <= slot; ++s)
        record->slot_times[s] = now;
    if (slot > record->last_slot)
        record->last_slot = int32_t(slot);
    if (record->lock)
        pthread_mutex_unlock(record->lock);
}

}  // namespace arv::engine
