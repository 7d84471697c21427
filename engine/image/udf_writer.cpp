// The UDF 1.02 bridge: recognition sequence, volume descriptor sequences,
// integrity sequence, anchor, file set and the file entries of every folder and file.

#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/byte_order.h"
#include "core/stream.h"
#include "engine/image/image_writers.h"
#include "engine/image/sectors.h"
#include "engine/image/udf_descriptors.h"

namespace arv::image {

namespace {

// Fixed absolute sectors: the main sequence takes 32 to 37 and the reserve sequence 48 to 53, six
// descriptors each. The integrity descriptor is at 64 with its terminator at 65, and the anchor is
// at 256.
constexpr uint32_t kMainSequence = 32, kReserveSequence = 48, kIntegrity = 64, kAnchor = 256;
// Unique ids 1-15 are reserved; ours count from here (the root has 0).
constexpr uint32_t kFirstUniqueId = 28;

// AllocateMetadata must run before WriteDescriptors and WriteMetadata. They read the sectors,
// unique ids and identifier area sizes it records, and EntryInfo's unique_id_.at throws for an
// entry it never saw.
class TUdfWriter : public TImageWriter {
  public:
    using TImageWriter::TImageWriter;

    // Takes three sectors for the recognition sequence and moves next past the anchor. For
    // example, next = 16 places recognition at 16 to 18 and leaves next at 257; a next already
    // above 256 is only advanced by three.
    void AllocateRecognition(uint32_t& next) override {
        layout_.udfRecognition = next;
        next += 3;
        layout_.udfMainSequence = kMainSequence;
        layout_.udfReserveSequence = kReserveSequence;
        layout_.udfIntegrity = kIntegrity;
        layout_.udfAnchor = kAnchor;
        next = std::max(next, kAnchor + 1);
    }
    void AllocateMetadata(uint32_t& next) override;
    void WriteDescriptors(TImageMetadata& out) override;
    void WriteMetadata(TImageMetadata& out) override;

  private:
    struct TDirArea {
        uint32_t bytes = 0;  // identifier area length
    };
    // The recording date is the root folder's creation date, and the volume set id is the date
    // prefix followed by the label.
    udf::TVolumeInfo Volume() const {
        udf::TVolumeInfo info;
        info.label = tree_.VolumeLabel();
        info.recorded = tree_.Root().Dates.creation;
        info.offsetMinutes = tree_.OffsetMinutes;
        info.volumeSetId = udf::VolumeSetPrefix(info.recorded, info.offsetMinutes) + info.label;
        info.force16 = tree_.UdfForce16;
        return info;
    }
    // The file set, file entries, identifier areas and file data are addressed from the partition
    // start that AllocateMetadata sets.
    uint32_t Rel(uint32_t sector) const { return sector - layout_.udfPartitionStart; }
    void WriteSequence(TImageMetadata& out, uint32_t start) const;
    void WriteFolder(TImageMetadata& out, TDirEntry& dir) const;
    udf::TFileEntryInfo EntryInfo(const TBaseEntry& e) const {
        udf::TFileEntryInfo info;
        info.access = e.Dates.lastAccess;
        info.modification = e.Dates.lastWrite;
        info.attribute = e.Dates.creation;
        info.offsetMinutes = tree_.OffsetMinutes;
        info.uniqueId = unique_id_.at(&e);
        return info;
    }

    std::unordered_map<const TBaseEntry*, uint32_t> unique_id_;
    std::unordered_map<const TDirEntry*, TDirArea> areas_;
    uint64_t next_unique_id_ = 0;
};

// The partition opens with the file set and its terminator. Folders are then laid out depth-first:
// each folder's entry sector, then its identifier area, then one entry sector per non-imported
// file, then its sub-folders. Unique ids follow the same order, with 0 for the root. For example,
// next = 257 and a root holding one file give file set 257, terminator 258, root entry 259, area
// 260 (if it fits one sector) and file entry 261.
void TUdfWriter::AllocateMetadata(uint32_t& next) {
    layout_.udfPartitionStart = next;
    layout_.udfFileSet = next;
    next += 2;
    unique_id_.clear();
    areas_.clear();
    uint32_t uid = kFirstUniqueId;
    // std::function lets the lambda call itself for sub-folders.
    std::function<void(TDirEntry&)> assign = [&](TDirEntry& dir) {
        dir.UdfEntrySector = next;
        unique_id_[&dir] = dir.IsRoot() ? 0 : uid++;
        // Every area starts with the parent entry, whose name is empty.
        uint32_t bytes = static_cast<uint32_t>(udf::FileIdentifierLength(""));
        for (auto& sub : dir.Folders())
            bytes += static_cast<uint32_t>(udf::FileIdentifierLength(sub->UdfRecordName));
        for (auto& f : dir.Files())
            if (!f->Imported)
                bytes += static_cast<uint32_t>(udf::FileIdentifierLength(f->UdfRecordName));
        areas_[&dir].bytes = bytes;
        // One sector is for the folder's own file entry; the identifier area follows it directly.
        next += 1 + static_cast<uint32_t>(SectorsOf(bytes));
        for (auto& f : dir.Files()) {
            if (f->Imported)
                continue;
            f->UdfEntrySector = next++;
            unique_id_[f.get()] = uid++;
        }
        for (auto& sub : dir.Folders())
            assign(*sub);
    };
    assign(tree_.Root());
    // The integrity descriptor names the next id: one above the highest used.
    next_unique_id_ = uid;
}

// Writes six descriptors in consecutive sectors. The partition runs from the partition start up to
// dataEnd. The logical volume descriptor gets the file set as a partition-relative sector but the
// integrity sequence as absolute sector 64.
void TUdfWriter::WriteSequence(TImageMetadata& out, uint32_t start) const {
    udf::TVolumeInfo info = Volume();
    udf::MakePrimaryVD(out.Sector(start), start, info);
    udf::MakeImplUseVD(out.Sector(start + 1), start + 1, info);
    udf::MakePartitionVD(out.Sector(start + 2), start + 2, layout_.udfPartitionStart,
                         layout_.dataEnd - layout_.udfPartitionStart);
    udf::MakeLogicalVD(out.Sector(start + 3), start + 3, info, Rel(layout_.udfFileSet), true,
                       kIntegrity);
    udf::MakeUnallocatedSpaceVD(out.Sector(start + 4), start + 4);
    udf::MakeTerminator(out.Sector(start + 5), start + 5);
}

// Each recognition sector carries its five-character identifier at byte 1 and structure version 1
// at byte 6. Both volume sequences are written from the same values and differ only in location.
void TUdfWriter::WriteDescriptors(TImageMetadata& out) {
    static constexpr const char* kRecognition[] = {"BEA01", "NSR02", "TEA01"};
    for (uint32_t k = 0; k < 3; ++k) {
        auto s = out.Sector(layout_.udfRecognition + k);
        std::memcpy(&s[1], kRecognition[k], 5);
        s[6] = 1;
    }
    WriteSequence(out, kMainSequence);
    WriteSequence(out, kReserveSequence);
    udf::MakeIntegrity(out.Sector(kIntegrity), kIntegrity, Volume(),
                       layout_.dataEnd - layout_.udfPartitionStart, next_unique_id_,
                       tree_.GetFileCount(), tree_.GetFolderCount() + 1);
    udf::MakeTerminator(out.Sector(kIntegrity + 1), kIntegrity + 1);
    udf::MakeAnchor(out.Sector(kAnchor), kAnchor, kMainSequence, kReserveSequence);
}

// Walks the tree in the same order as AllocateMetadata, so every identifier points at the entry
// sector assigned there.
void TUdfWriter::WriteFolder(TImageMetadata& out, TDirEntry& dir) const {
    uint32_t areaBytes = areas_.at(&dir).bytes;
    uint32_t areaStart = Rel(dir.UdfEntrySector + 1);
    udf::TFileEntryInfo info = EntryInfo(dir);
    info.directory = true;
    // Links: the parent's identifier (or the root's own) and each sub-folder's parent entry.
    info.linkCount = static_cast<uint16_t>(std::min<size_t>(dir.Folders().size() + 1, 0xFFFF));
    info.size = areaBytes;
    info.dataLocation = areaStart;
    udf::MakeFileEntry(out.Sector(dir.UdfEntrySector), Rel(dir.UdfEntrySector), info);

    std::vector<uint8_t> area(SectorsOf(areaBytes) * kSectorSize);
    size_t pos = 0;
    auto add = [&](const std::string& name, bool folder, const TBaseEntry& target) {
        // An identifier's tag location is the partition-relative sector where it starts. For
        // example, an identifier starting at byte 2100 of the area is tagged areaStart + 1.
        uint32_t location = areaStart + static_cast<uint32_t>(pos / kSectorSize);
        pos += udf::MakeFileIdentifier(std::span(area).subspan(pos), location, name, folder,
                                       Rel(target.UdfEntrySector), unique_id_.at(&target));
    };
    // The root's parent entry points at the root itself.
    const TDirEntry& parent = dir.IsRoot() ? dir : *dir.Parent;
    add("", true, parent);
    for (auto& sub : dir.Folders())
        add(sub->UdfRecordName, true, *sub);
    for (auto& f : dir.Files())
        if (!f->Imported)
            add(f->UdfRecordName, false, *f);
    out.Write(dir.UdfEntrySector + 1, area);

    for (auto& f : dir.Files()) {
        if (f->Imported)
            continue;
        udf::TFileEntryInfo fi = EntryInfo(*f);
        // Files always get one link, since each appears in exactly one folder's area.
        fi.linkCount = 1;
        fi.size = f->Size();
        fi.dataLocation = Rel(f->StartSector);
        udf::MakeFileEntry(out.Sector(f->UdfEntrySector), Rel(f->UdfEntrySector), fi);
    }
    for (auto& sub : dir.Folders())
        WriteFolder(out, *sub);
}

// The file set at the partition start names the root's entry; the whole tree follows it.
void TUdfWriter::WriteMetadata(TImageMetadata& out) {
    udf::MakeFileSet(out.Sector(layout_.udfFileSet), Rel(layout_.udfFileSet), Volume(),
                     Rel(tree_.Root().UdfEntrySector));
    udf::MakeTerminator(out.Sector(layout_.udfFileSet + 1), Rel(layout_.udfFileSet + 1));
    WriteFolder(out, tree_.Root());
}

}  // namespace

std::unique_ptr<TImageWriter> MakeUdfWriter(TImageTree& tree, TImageLayout& layout) {
    return std::make_unique<TUdfWriter>(tree, layout);
}

}  // namespace arv::image
