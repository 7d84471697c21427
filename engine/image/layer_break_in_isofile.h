#pragma once
// The layer break of a DVD-Video image file: a cell boundary near the middle,
// found through the image's own directory tree and IFO files.

#include <cstdint>
#include <filesystem>

namespace arv::image {

class TLayerBreakInIsofile {
  public:
    static constexpr uint32_t kDefaultCapacity = 4173824;  // sectors of a dual-layer DVD

    // Runs the search at once; a missing image file raises the stream's open error.
    TLayerBreakInIsofile(const std::filesystem::path& image, uint32_t capacity);

    bool Found() const { return found_; }
    uint32_t LayerBreak() const { return layer_break_; }
    uint64_t ImageSize() const { return image_size_; }
    uint32_t Capacity() const { return capacity_; }

  private:
    std::filesystem::path image_;
    uint64_t image_size_ = 0;
    uint32_t capacity_;
    uint32_t layer_break_ = 0;
    bool found_ = false;
};

}  // namespace arv::image
