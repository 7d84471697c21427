// The layer break of a DVD-Video image file.

#include "engine/image/layer_break_in_isofile.h"

#include "conversion/dvd/title_set_reallocator.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/image_tree.h"

namespace arv::image {

TLayerBreakInIsofile::TLayerBreakInIsofile(const std::filesystem::path& image, uint32_t capacity)
    : image_(image), capacity_(capacity > 0 ? capacity : kDefaultCapacity) {
    // The image and its numbered parts (image.001, ...) read as one stream.
    auto cluster = std::make_unique<TFileCluster>();
    cluster->LoadNumberedParts(image_);
    TFileClusterReadOnlyStream stream(std::move(cluster));
    image_size_ = static_cast<uint64_t>(stream.Size());

    TImageTree tree;
    tree.ImageFile = image_;
    if (!tree.LoadFromImage(stream))
        return;
    TDirEntry* video = tree.FindFolder("VIDEO_TS");
    if (!video)
        return;
    // On the image's own sectors: the IFOs are read from the image file.
    TTitleSetReAllocator sets(DvdFolderLookup(*video, 0), true);
    int64_t sector = 0;
    if (sets.FindLayerBreak(static_cast<int64_t>(image_size_ / 4096), capacity_ / 2, sector)) {
        found_ = true;
        layer_break_ = static_cast<uint32_t>(sector);
    }
}

}  // namespace arv::image
