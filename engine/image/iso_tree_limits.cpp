// The limits ISO 9660 sets on a tree that Joliet and UDF do not: 8 levels of
// folders and paths of 255 characters. The tree is written whole; readers that
// know only the ISO 9660 names may not reach what lies beyond, so it is told.

#include <functional>
#include <optional>
#include <string>

#include "engine/image/image_tree.h"

namespace arv::image {

namespace {

constexpr int kIsoLevels = 8;  // the root is the first
constexpr size_t kIsoPathLength = 255;

// The length of an entry's ISO 9660 path: its record name and those of the
// folders above it, each with its separator.
size_t IsoPathLength(const TBaseEntry& e) {
    size_t length = e.IsoRecordName.size();
    for (const TDirEntry* d = e.Parent; d && !d->IsRoot(); d = d->Parent)
        length += d->IsoRecordName.size() + 1;
    return length;
}

}  // namespace

void TImageTree::WarnOfIsoTreeLimits() const {
    std::optional<std::string> tooDeep, tooLong;
    std::function<void(const TDirEntry&)> walk = [&](const TDirEntry& dir) {
        for (const auto& f : dir.Files())
            if (!tooLong && !f->Imported && IsoPathLength(*f) > kIsoPathLength)
                tooLong = TreePath(*f);
        for (const auto& d : dir.Folders()) {
            if (!tooDeep && d->Depth() + 1 > kIsoLevels)
                tooDeep = TreePath(*d);
            if (!tooLong && IsoPathLength(*d) > kIsoPathLength)
                tooLong = TreePath(*d);
            walk(*d);
        }
    };
    walk(*root_);
    const char* whole = BuildJoliet && BuildUdf ? "; Joliet and UDF keep the whole tree"
                        : BuildJoliet           ? "; its Joliet names keep the whole tree"
                        : BuildUdf              ? "; its UDF names keep the whole tree"
                                                : "";
    if (tooDeep)
        LogFmt(EVT_WARNING,
               "The folder \"%s\" lies deeper than the 8 levels ISO 9660 allows: readers of the "
               "ISO 9660 names alone may not reach it%s",
               {*tooDeep, whole});
    if (tooLong)
        LogFmt(EVT_WARNING,
               "The ISO 9660 path of \"%s\" is longer than the 255 characters ISO 9660 allows: "
               "readers of the ISO 9660 names alone may not reach it%s",
               {*tooLong, whole});
}

}  // namespace arv::image
