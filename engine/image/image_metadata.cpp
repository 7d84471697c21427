// The sectors of an image that are not file data.

#include "engine/image/image_metadata.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/stream.h"
#include "engine/image/sectors.h"
#include "engine/image/udf_descriptors.h"

namespace arv::image {

// Only sectors below metadataEnd are kept in memory; padding, file data and the trailing area are
// never stored.
TImageMetadata::TImageMetadata(uint32_t metadataEnd, uint32_t padding, uint32_t dataEnd,
                               uint32_t totalSectors, bool udfAnchors)
    : bytes_(size_t{metadataEnd} * kSectorSize),
      metadata_end_(metadataEnd),
      padding_(padding),
      data_end_(dataEnd),
      total_sectors_(totalSectors),
      udf_anchors_(udfAnchors) {}

// Sectors at or past metadataEnd are refused, so nothing can be written into the file or trailing
// area.
std::span<uint8_t, 2048> TImageMetadata::Sector(uint32_t sector) {
    if (sector >= metadata_end_)
        throw Exception("Metadata sector out of range");
    return std::span<uint8_t, 2048>(&bytes_[size_t{sector} * kSectorSize], kSectorSize);
}

// A write may span several sectors and is checked only against the end of the whole buffer.
void TImageMetadata::Write(uint32_t sector, std::span<const uint8_t> bytes) {
    size_t offset = size_t{sector} * kSectorSize;
    if (offset + bytes.size() > bytes_.size())
        throw Exception("Metadata sector out of range");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<ptrdiff_t>(offset));
}

// Zero-filling first makes padding, file sectors, and a trailing area without UDF read as zeros. A
// stored sector copies kSectorSize bytes, so out must hold at least that many.
void TImageMetadata::ReadSector(uint32_t sector, std::span<uint8_t> out) const {
    std::fill(out.begin(), out.end(), 0);
    if (sector < metadata_end_) {
        std::memcpy(out.data(), &bytes_[size_t{sector} * kSectorSize], kSectorSize);
    } else if (sector >= data_end_ && sector < total_sectors_ && udf_anchors_) {
        // Every sector of the trailing area holds an anchor, tagged with its own number.
        udf::MakeAnchor(out, sector, 32, 48);
    }
}

}  // namespace arv::image
