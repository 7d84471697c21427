#include "engine/stream_reader.h"

#include <time.h>

namespace arv::engine {

int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool TStreamReader::Install(TStreamReaderRecord* record) {
    slots_.reset();
    if (record && (!record->read || record->slot_count < 1 || record->total_sectors < 0)) {
        record_ = nullptr;
        return false;
    }
    record_ = record;
    if (!record)
        return true;
    slots_.emplace(uint32_t(record->total_sectors), uint32_t(record->slot_count));
    record->sectors_per_slot = int32_t(slots_->SectorsPerSlot());
    record->counter_frequency = KOB_STREAM_COUNTER_FREQUENCY;
    if (!slots_->Enabled() || !record->slot_times)
        record->write_timing = 0;
    record->last_slot = -1;
    return true;
}

uint32_t TStreamReader::TotalSectors() const {
    return record_ ? uint32_t(record_->total_sectors) : 0;
}

void TStreamReader::Read(std::span<uint8_t> sectors, int32_t count, int32_t position,
                         uint8_t* stop) const {
    if (record_ && size_t(count) * 2048 <= sectors.size())
        record_->read(record_->user_data, sectors.data(), count, position, stop);
}

void TStreamReader::NoteWritten(int64_t sector) {
    TStreamReaderRecord* record = record_;
    if (!record || !record->write_timing || !slots_ || sector < 0)
        return;
    // The slot index always stays inside the caller's array.
    const auto range = slots_->Reach(uint32_t(sector));
    if (!range)
        return;
    const int64_t now = MonotonicNanoseconds();
    std::unique_lock<std::mutex> own;
    if (record->lock)
        pthread_mutex_lock(record->lock);
    else
        own = std::unique_lock(own_lock_);
    for (uint32_t s = range->first; s <= range->last; ++s)
        record->slot_times[s] = now;
    record->last_slot = int32_t(range->last);
    if (record->lock)
        pthread_mutex_unlock(record->lock);
}

}  // namespace arv::engine
