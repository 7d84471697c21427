#pragma once
// The engine's side of a client stream: reads through the client's record on
// the reader thread and notes, from the writer thread, when writing first
// reached each of the record's timing slots.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "engine/stream_reader_record.h"

namespace arv::engine {

// CLOCK_MONOTONIC in nanoseconds, the clock of the timing slots.
int64_t MonotonicNanoseconds();

class TStreamReader {
  public:
    // Why a record cannot be read from (no record, no read function, a
    // negative total, a slot count below 1); empty when it can.
    static std::string Refusal(const TStreamReaderRecord* record);
    // Takes the record (nullptr forgets it): sectors per slot = total / slots,
    // the counter frequency, timing off when a slot would hold no sector, and
    // the last slot -1. A record with a refusal is refused (false) and nothing
    // is kept.
    [[nodiscard]] bool Install(TStreamReaderRecord* record);
    TStreamReaderRecord* Record() const { return record_; }
    bool Installed() const { return record_ != nullptr; }
    uint32_t TotalSectors() const;

    // Fills sectors with count sectors from position (reader thread). *stop
    // is non-zero on entry for the last block; the client may set it.
    void Read(std::span<uint8_t> sectors, int32_t count, int32_t position, uint8_t* stop) const;
    // Writing reached `sector` (relative to the stream's start; writer thread).
    void NoteWritten(int64_t sector);

  private:
    TStreamReaderRecord* record_ = nullptr;
    std::mutex own_lock_;
};

}  // namespace arv::engine
