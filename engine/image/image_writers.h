#pragma once
// The parts of an image (ISO 9660, Joliet, UDF) as writers over one tree: each
// first takes the sectors it needs, then writes its descriptors, then its data.

#include <cstdint>
#include <memory>

#include "engine/image/image_metadata.h"
#include "engine/image/image_tree.h"

namespace arv::image {

class TImageWriter {
  public:
    TImageWriter(TImageTree& tree, TImageLayout& layout) : tree_(tree), layout_(layout) {}
    virtual ~TImageWriter() = default;

    // Sectors from 16 on, before the set terminator.
    virtual void AllocateVolumeDescriptors(uint32_t& next) {}
    // Sectors right after the set terminator (UDF recognition and its fixed areas).
    virtual void AllocateRecognition(uint32_t& next) {}
    // Path tables, directories, file entries.
    virtual void AllocateMetadata(uint32_t& next) = 0;
    // Called once the files are placed and the layout values are final.
    virtual void WriteDescriptors(TImageMetadata& out) = 0;
    virtual void WriteMetadata(TImageMetadata& out) = 0;

  protected:
    TImageTree& tree_;
    TImageLayout& layout_;
};

std::unique_ptr<TImageWriter> MakeIsoWriter(TImageTree& tree, TImageLayout& layout, bool joliet);
std::unique_ptr<TImageWriter> MakeUdfWriter(TImageTree& tree, TImageLayout& layout);

}  // namespace arv::image
