#pragma once
// The sectors of an image that are not file data: descriptors, path tables,
// directories and UDF structures (0..M-1), the layer-break padding, and the trailing area.

#include <cstdint>
#include <span>
#include <vector>

namespace arv::image {

class TImageMetadata {
  public:
    TImageMetadata() = default;
    TImageMetadata(uint32_t metadataEnd, uint32_t padding, uint32_t dataEnd, uint32_t totalSectors,
                   bool udfAnchors);

    // A writable sector of the metadata area (below M).
    std::span<uint8_t, 2048> Sector(uint32_t sector);
    // Writes bytes starting at a sector of the metadata area (may span sectors).
    void Write(uint32_t sector, std::span<const uint8_t> bytes);
    // Any sector that is not file data: metadata, padding or trailing area.
    void ReadSector(uint32_t sector, std::span<uint8_t> out) const;

    uint32_t MetadataEnd() const { return metadata_end_; }
    uint32_t Padding() const { return padding_; }
    uint32_t DataEnd() const { return data_end_; }
    uint32_t TotalSectors() const { return total_sectors_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t metadata_end_ = 0, padding_ = 0, data_end_ = 0, total_sectors_ = 0;
    bool udf_anchors_ = false;
};

}  // namespace arv::image
