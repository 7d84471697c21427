#pragma once
// The DVD-Video side of an image: the title set extents of its VIDEO_TS folder,
// the layer-break search over them, and the IFO check-and-fix before writing.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "conversion/dvd/title_set_reallocator.h"
#include "engine/image/image_tree.h"
#include "engine/image/removed_on_signal.h"

namespace arv::image {

// The files of an image folder as a DVD set lookup; sectors relative to base.
// Imported entries are read from the tree's image file at their sector.
TDvdFileLookup DvdFolderLookup(const TDirEntry& folder, uint32_t base);

// The layer-break search the image tree runs for a DVD-Video folder.
TLayerBreakFinder MakeDvdLayerBreakFinder();

// Corrected IFO copies live in a private temporary folder of this object (one per
// engine instance), made with the first copy and removed with the object (or by a
// signal that ends the process, RemoveUnfinishedWorkOnSignals); the tree's entries
// are pointed at them.
class TIfoCheckAndFix {
  public:
    static constexpr int kResultBogusIfo = 9;

    TIfoCheckAndFix();
    ~TIfoCheckAndFix();
    TIfoCheckAndFix(const TIfoCheckAndFix&) = delete;
    TIfoCheckAndFix& operator=(const TIfoCheckAndFix&) = delete;

    // The system's temporary folder, in which the private folder is made; raises
    // EFCreateError naming TMPDIR when it cannot be used.
    static std::filesystem::path TemporaryFolder();

    // Checks VIDEO_TS.IFO and every VTS_nn_0.IFO of the tree and their BUPs (a missing
    // BUP is made from its IFO and a missing or empty IFO from its BUP, with a warning);
    // 0 when the job may go on, kResultBogusIfo when an IFO is missing or empty without
    // a BUP, damaged or unreadable, the title or menu video an IFO plays is not all
    // there, or a folder carries the name of a DVD file (logged through the tree,
    // naming the file). Raises EFCreateError when a corrected copy cannot be saved.
    // Sizes may change: build the layout after this step.
    int Run(TImageTree& tree);

    // Empty until the first corrected copy is saved.
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    const std::filesystem::path& MadeFolder();
    void RemoveOnSignal(const std::filesystem::path& path);

    std::filesystem::path folder_;
    std::map<std::filesystem::path, std::unique_ptr<TRemovedOnSignal>> removed_on_signal_;
};

}  // namespace arv::image
