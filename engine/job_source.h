#pragma once
// The two ends of a job's transfer: the sectors come from the image (a
// layout's stream, an image file) or from the client's stream record, and go
// to the write side's sink, which notes the client's timing slots.

#include <cstdint>
#include <span>

#include "core/stream.h"
#include "engine/sector_transfer.h"
#include "engine/stream_reader.h"

namespace arv::engine {

class TJobSource final : public TSectorSource {
  public:
    // Sectors of a stream; past its end the run is padded with zeros.
    explicit TJobSource(TStream& stream) : stream_(&stream), stream_sectors_(SectorsOf(stream)) {}
    // The client's stream of `total` sectors written from firstSector on: the
    // client is asked only for its own sectors, by their place in the stream;
    // the run's rounding to whole blocks is zeros.
    TJobSource(const TStreamReader& reader, uint32_t firstSector, uint32_t total)
        : reader_(&reader), first_(firstSector), total_(total) {}

    // False when the stream read short inside its size or the client set its
    // stop flag before the last block: the transfer then ends as aborted.
    [[nodiscard]] bool ReadSectors(uint32_t position, std::span<uint8_t> sectors) override;

  private:
    static uint32_t SectorsOf(TStream& stream);

    TStream* stream_ = nullptr;
    uint32_t stream_sectors_ = 0;
    int64_t next_ = -1;
    const TStreamReader* reader_ = nullptr;
    uint32_t first_ = 0;
    uint32_t total_ = 0;
};

class TTimedSink final : public TSectorSink {
  public:
    TTimedSink(TSectorSink& sink, TStreamReader& reader, uint32_t firstSector)
        : sink_(sink), reader_(reader), first_(firstSector) {}
    [[nodiscard]] bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override;
    void SetStopRequested(bool requested) override { sink_.SetStopRequested(requested); }

  private:
    TSectorSink& sink_;
    TStreamReader& reader_;
    uint32_t first_;
};

}  // namespace arv::engine
