#pragma once
// The image rules of a DVD-Video writing job, shared by the engine's jobs and
// arv-mkimage so that both build the same disc from the same folder.

#include <filesystem>

#include "engine/image/image_tree.h"
#include "platform/exception.h"

namespace arv::image {

// A DVD-Video job's source that holds no DVD-Video folder: neither a VIDEO_TS folder
// with a file in it nor a VIDEO_TS.IFO (or its copy VIDEO_TS.BUP) of its own. Written anyway it
// would become a data disc, or a disc without a title.
class ENoDvdVideoFolder : public Exception {
  public:
    using Exception::Exception;
};

// Resets the tree, sets it up for a DVD-Video image and scans source into it: ISO 9660
// with ";1" and system-use bytes, UDF (its DVD names in upper case, as the ISO 9660
// ones), no Joliet, hidden and system files included.
// The content goes into a VIDEO_TS folder unless source holds one (any case; a link
// to a folder is followed), and an empty AUDIO_TS is added when the root has none.
// Raises EFOpenError when source's VIDEO_TS is a link that leads to no folder, and
// ENoDvdVideoFolder (naming source) when source is no DVD-Video folder or its
// VIDEO_TS folder holds no file.
// Returns false when the scan was cancelled.
bool ScanDvdVideoFolder(TImageTree& tree, const std::filesystem::path& source);

}  // namespace arv::image
