#pragma once
// The DVD-Video side of an image: the title set extents of its VIDEO_TS folder,
// the layer-break search over them, and the IFO check-and-fix before writing.

#include <filesystem>
#include <string>

#include "conversion/dvd/title_set_reallocator.h"
#include "engine/image/image_tree.h"

namespace arv::image {

// The files of an image folder as a DVD set lookup; sectors relative to base.
// Imported entries are read from the tree's image file at their sector.
TDvdFileLookup DvdFolderLookup(const TDirEntry& folder, uint32_t base);

// The layer-break search the image tree runs for a DVD-Video folder.
TLayerBreakFinder MakeDvdLayerBreakFinder();

// Corrected IFO copies live in a private temporary folder of this object (one per
// engine instance), removed with it; the tree's entries are pointed at them.
class TIfoCheckAndFix {
  public:
    static constexpr int kResultBogusIfo = 9;

    TIfoCheckAndFix();
    ~TIfoCheckAndFix();
    TIfoCheckAndFix(const TIfoCheckAndFix&) = delete;
    TIfoCheckAndFix& operator=(const TIfoCheckAndFix&) = delete;

    // Checks VIDEO_TS.IFO and every VTS_nn_0.IFO of the tree and their BUPs (a missing
    // BUP is made from its IFO, with a warning); 0 when the job may go on,
    // kResultBogusIfo when an IFO is damaged or unreadable, or the title video a title
    // set IFO plays is not all there (logged through the tree, naming the VOB). Sizes
    // may change: build the layout after this step.
    int Run(TImageTree& tree);

    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

}  // namespace arv::image
