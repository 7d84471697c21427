// The two ends of a job's transfer: the image or the client's stream, and the sink.

#include "engine/job_source.h"

#include <algorithm>

namespace arv::engine {

// Rounds the size up to whole 2048-byte sectors, with a negative size counted as 0. For example,
// 5000 bytes gives 3.
uint32_t TJobSource::SectorsOf(TStream& stream) {
    return uint32_t((uint64_t(std::max<int64_t>(stream.Size(), 0)) + 2047) / 2048);
}

// With a reader, at is the position within the client's stream. asked is how many of the run's
// sectors lie inside total_, and the rest are zeroed. For example, first_ = 100, total_ = 10,
// position 106 and count 8 give at = 6 and asked = 4.
bool TJobSource::ReadSectors(uint32_t position, std::span<uint8_t> sectors) {
    const uint32_t count = uint32_t(sectors.size() / 2048);
    if (reader_) {
        const int64_t at = int64_t(position) - first_;
        const int64_t asked = std::clamp<int64_t>(int64_t(total_) - at, 0, count);
        std::fill(sectors.begin() + size_t(asked) * 2048, sectors.end(), uint8_t(0));
        if (asked == 0)
            return true;
        // stop is preset when this read reaches the stream's last sector. A stop flag set then is
        // not an abort, so the result is true either for the last block or when the client left
        // stop clear.
        uint8_t stop = at + asked >= total_ ? 1 : 0;
        const uint8_t last = stop;
        reader_->Read(sectors.first(size_t(asked) * 2048), int32_t(asked), int32_t(at), &stop);
        return last || !stop;
    }
    // Only the part inside the stream is read; the run's rounding is zeros.
    const uint32_t inside =
        position >= stream_sectors_ ? 0 : std::min(count, stream_sectors_ - position);
    std::fill(sectors.begin() + size_t(inside) * 2048, sectors.end(), uint8_t(0));
    if (inside == 0)
        return true;
    const int64_t offset = int64_t(position) * 2048;
    // Seeks only when not continuing from the previous read. next_ starts at -1, so the first read
    // always seeks.
    if (offset != next_ && stream_->Seek(offset, SeekOrigin::Begin) != offset)
        return false;
    // want is capped at the stream's end, so a short final sector counts as complete and its tail
    // is zeroed below.
    const int64_t want = std::min<int64_t>(int64_t(inside) * 2048, stream_->Size() - offset);
    const size_t got = stream_->Read(sectors.first(size_t(inside) * 2048));
    next_ = offset + int64_t(got);
    if (int64_t(got) < want)
        return false;
    std::fill(sectors.begin() + got, sectors.begin() + size_t(inside) * 2048, uint8_t(0));
    return true;
}

// The reader is told the stream-relative position only after the underlying sink accepted the
// write.
bool TTimedSink::WriteSectors(uint32_t position, std::span<const uint8_t> sectors) {
    if (!sink_.WriteSectors(position, sectors))
        return false;
    reader_.NoteWritten(int64_t(position) - first_);
    return true;
}

}  // namespace arv::engine
