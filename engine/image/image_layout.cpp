// Sector layout of the whole image: the writers take their sectors, the files
// follow the metadata (after the layer-break padding), the trailing area ends it.

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/format.h"
#include "core/stream.h"
#include "engine/image/image_tree.h"
#include "engine/image/image_writers.h"
#include "engine/image/sectors.h"

namespace arv::image {

namespace {

constexpr uint32_t kLayer0Limit = 2086912;        // sectors below which one layer suffices
constexpr uint32_t kDualLayerCapacity = 2297889;  // smallest dual-layer capacity

// A profile of 0 passes, as do the four listed.
bool DualLayerProfile(int profile) {
    return profile == 0 || profile == 0x15 || profile == 0x16 || profile == 0x2A || profile == 0x2B;
}

}  // namespace

// Padding and LayerBreak are reset first, so every early return leaves a single-layer layout. With
// q = 20, files up to (2086912 - 20) × 2048 bytes stay on one layer.
void TImageTree::ChooseLayerBreak(uint32_t q) {
    layout_.padding = 0;
    LayerBreak = 0;
    if (!DualLayerProfile(Profile) || Capacity < kDualLayerCapacity || !BuildIso || !BuildUdf)
        return;
    if (q < kLayer0Limit && uint64_t{kLayer0Limit - q} * kSectorSize >= TotalFileBytes)
        return;
    // Extents are assigned from q without padding, only so that the IFO's StartSector gives the
    // base; BuildLayout assigns them again with padding.
    AssignFileExtents(q);
    TFileEntry* ifo = FindFile("VIDEO_TS.IFO");
    if (!ifo)
        return;
    // Example: 8,000,000,000 file bytes is 3906250 sectors, plus 20 + 256 is 3906526, halved is
    // 1953263, and rounded up to 16 is 1953264. With Capacity 4173824, high is 2086784.
    uint64_t low = (TotalFileBytes / kSectorSize + q + 256) / 2;
    low = (low + 15) / 16 * 16;
    uint64_t high = (Capacity - 256) / 2;
    if (high < low)
        return;
    TFileEntry* vob = FindFile("VIDEO_TS.VOB");
    if (!vob)
        vob = FindFile("VTS_01_1.VOB");
    std::optional<TCellBreak> found;
    uint32_t base = ifo->StartSector;
    // The finder searches the VOB's folder in sectors relative to the IFO's start, so a low below
    // that start skips the search.
    if (vob && LayerBreakFinder && low >= base)
        found = LayerBreakFinder(*vob->Parent, static_cast<uint32_t>(low - base),
                                 static_cast<uint32_t>(high - base));
    if (!found) {
        LogFmt(EVT_WARNING,
               "Optimal layer break can't be set within the possible range of [%d..%d].",
               {static_cast<int64_t>(low), static_cast<int64_t>(high)});
        return;
    }
    uint32_t brk = found->sector + base;
    // Example: brk 1953270 leaves 6 over 16, so padding is 10 and LayerBreak is 1953280. Padding
    // is never 0.
    layout_.padding = 16 - brk % 16;  // 16 when the break is already aligned
    LayerBreak = brk + layout_.padding;
    if (found->cell >= 1)
        LogFmt(EVT_INFO, "Optimal Layer Break is in cell %d, around %s",
               {found->cell, found->playTime});
    else
        LogFmt(EVT_WARNING,
               "Layer Break is around %s, optimal value can't be set within the possible range of "
               "[%d..%d].",
               {found->playTime, static_cast<int64_t>(low), static_cast<int64_t>(high)});
}

// Sectors are taken in order: volume descriptors from 16, one terminator, recognition, then
// metadata from at least 20. The layer break must be chosen before the files are placed, because
// its padding shifts them.
TImageMetadata TImageTree::BuildLayout() {
    TUnixTime now = VolumeDate ? VolumeDate : UnixNow();
    root_->Sort();
    if (BuildIso)
        WarnOfIsoTreeLimits();
    layout_ = {};

    std::vector<std::unique_ptr<TImageWriter>> writers;
    if (BuildIso)
        writers.push_back(MakeIsoWriter(*this, layout_, false));
    if (BuildJoliet)
        writers.push_back(MakeIsoWriter(*this, layout_, true));
    if (BuildUdf)
        writers.push_back(MakeUdfWriter(*this, layout_));

    uint32_t q = 16;
    for (auto& w : writers)
        w->AllocateVolumeDescriptors(q);
    layout_.terminator = q++;
    for (auto& w : writers)
        w->AllocateRecognition(q);
    q = std::max<uint32_t>(q, 20);
    for (auto& w : writers)
        w->AllocateMetadata(q);
    layout_.metadataEnd = q;

    ChooseLayerBreak(q);
    uint64_t fileSectors = 0;
    for (TFileEntry* f : FilesInOrder())
        fileSectors += SectorsOf(f->Size());
    layout_.fileSectors = fileSectors;
    uint64_t end = uint64_t{q} + layout_.padding + fileSectors;
    uint32_t trailingBase = BuildUdf ? 256 : 166;
    // Example: with UDF, end 1000 gives 1256, rounded up to 1264, so the trailing area is 264
    // sectors.
    uint64_t total = (end + trailingBase + 15) / 16 * 16;
    if (total > 0xFFFFFFFFull)
        throw Exception("The image is too large");
    AssignFileExtents(q + layout_.padding);
    layout_.dataEnd = static_cast<uint32_t>(end);
    layout_.trailingLength = static_cast<uint32_t>(total - end);
    // With UDF, the trailing area lies outside the volume space. With ISO 9660 only, its 166
    // sectors are counted in.
    layout_.volumeSpaceSize = BuildUdf ? layout_.dataEnd : layout_.dataEnd + 166;
    layout_.totalSectors = static_cast<uint32_t>(total);

    TImageMetadata metadata(layout_.metadataEnd, layout_.padding, layout_.dataEnd,
                            layout_.totalSectors, BuildUdf);
    // The root's dates are set before any writer emits descriptors that record them.
    root_->Dates = {now, now, now};
    Progress(0, kProgressLayoutWritten);
    for (auto& w : writers)
        w->WriteDescriptors(metadata);
    auto terminator = metadata.Sector(layout_.terminator);
    // This is the ISO 9660 volume descriptor set terminator (type 255, "CD001", version 1),
    // written between the descriptors and the metadata.
    terminator[0] = 255;
    std::memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    for (auto& w : writers)
        w->WriteMetadata(metadata);
    Progress(0, kProgressMetadataWritten);
    return metadata;
}

}  // namespace arv::image
