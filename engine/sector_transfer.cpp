// The two ends of a sector transfer.

#include "engine/sector_transfer.h"

namespace arv::engine {

bool TStreamSectorSource::ReadSectors(uint32_t position, std::span<uint8_t> sectors) {
    int64_t offset = int64_t{position} * sector_size_;
    // Sequential runs read on without a seek, which would reopen an image's source file.
    if (offset != next_ && stream_.Seek(offset, SeekOrigin::Begin) != offset)
        return false;
    size_t n = stream_.Read(sectors);
    next_ = offset + int64_t(n);
    return n == sectors.size();
}

}  // namespace arv::engine
