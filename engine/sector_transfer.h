#pragma once
// The two ends of a sector transfer: where the sectors come from and where they go.

#include <cstdint>
#include <span>

#include "core/stream.h"

namespace arv::engine {

class TSectorSource {
  public:
    virtual ~TSectorSource() = default;
    // Fills `sectors` (whole sectors) with the run's sectors from `position` on. False
    // when the source ended before them; a read failure may also raise.
    [[nodiscard]] virtual bool ReadSectors(uint32_t position, std::span<uint8_t> sectors) = 0;
    // From any thread: the transfer is being stopped (true) or starts (false);
    // a source that waits or retries gives up early once stopped.
    virtual void SetStopRequested(bool) {}
};

class TSectorSink {
  public:
    virtual ~TSectorSink() = default;
    // Writes `sectors` (whole sectors) at `position`. False, or an exception, when they
    // could not be written: the transfer then stops as failed.
    [[nodiscard]] virtual bool WriteSectors(uint32_t position,
                                            std::span<const uint8_t> sectors) = 0;
    // From any thread: the transfer is being stopped (true) or starts (false);
    // a sink that waits or retries gives up early once stopped, leaving nothing
    // it was given half-reported.
    virtual void SetStopRequested(bool) {}
};

// Reads sector `position` at byte position × sector size of a stream (an image stream,
// an image file).
class TStreamSectorSource final : public TSectorSource {
  public:
    explicit TStreamSectorSource(TStream& stream, uint32_t sectorSize = 2048)
        : stream_(stream), sector_size_(sectorSize) {}
    [[nodiscard]] bool ReadSectors(uint32_t position, std::span<uint8_t> sectors) override;

  private:
    TStream& stream_;
    uint32_t sector_size_;
    int64_t next_ = -1;  // the stream's position after the last read, -1 before the first
};

}  // namespace arv::engine
