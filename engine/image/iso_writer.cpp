// ISO 9660 and Joliet: volume descriptor, path tables and directories.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "core/byte_order.h"
#include "core/format.h"
#include "core/stream.h"
#include "core/utf16.h"
#include "engine/image/image_writers.h"
#include "engine/image/iso_volume_descriptor.h"
#include "engine/image/sectors.h"

namespace arv::image {

namespace {

// Writes one name set: joliet_ picks the ISO 9660 or Joliet record names, extents, sizes and
// layout fields. AllocateMetadata must run before both Write methods, since they read the
// path_order_, number_, path table sectors and directory extents it sets.
class TIsoWriter : public TImageWriter {
  public:
    TIsoWriter(TImageTree& tree, TImageLayout& layout, bool joliet)
        : TImageWriter(tree, layout), joliet_(joliet) {}

    // Takes one sector for this descriptor and records it in the layout.
    void AllocateVolumeDescriptors(uint32_t& next) override {
        descriptor_ = next++;
        (joliet_ ? layout_.jolietDescriptor : layout_.isoDescriptor) = descriptor_;
    }

    void AllocateMetadata(uint32_t& next) override;
    void WriteDescriptors(TImageMetadata& out) override;
    void WriteMetadata(TImageMetadata& out) override;

  private:
    // The name bytes of a record: 8-bit ISO, or UCS-2 big-endian for Joliet.
    std::string RecordName(const TBaseEntry& e) const {
        // The cut keeps a record under 256 bytes: 33 + 220 + 1 pad = 254, or 33 + 214 + 1 + 6
        // system-use bytes = 254. Joliet names take two bytes per unit and are not cut here.
        if (!joliet_)
            return e.IsoRecordName.substr(0, tree_.SystemUseBytes ? 214 : 220);
        std::string bytes(e.JolietRecordName.size() * 2, '\0');
        PutUtf16BE(reinterpret_cast<unsigned char*>(bytes.data()), e.JolietRecordName);
        return bytes;
    }
    size_t RecordLength(size_t nameLength) const {
        // 33 fixed bytes, one pad byte when the name length is even so the record stays even, then
        // the system-use bytes: a 12-byte name gives 46, and a 13-byte name also gives 46.
        return 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + (tree_.SystemUseBytes ? 6 : 0);
    }
    uint32_t& Extent(TDirEntry& d) const { return joliet_ ? d.JolietExtent : d.IsoExtent; }
    uint32_t& DirSize(TDirEntry& d) const { return joliet_ ? d.JolietSize : d.IsoSize; }
    // The root's path table name is one zero byte. The length field is one byte, and Joliet cuts
    // at 254 so that no UCS-2 unit is split.
    std::string PathTableName(const TDirEntry& d) const {
        if (d.IsRoot())
            return std::string(1, '\0');
        std::string name = RecordName(d);
        return name.substr(0, joliet_ ? 254 : 255);
    }
    size_t WriteRecord(uint8_t* p, uint32_t extent, uint32_t size, TUnixTime date, uint8_t flags,
                       std::string_view name, bool systemUse) const;
    void WritePathTable(TImageMetadata& out, uint32_t sector, bool bigEndian) const;
    void WriteDirectory(TImageMetadata& out, TDirEntry& dir) const;

    bool joliet_;
    uint32_t descriptor_ = 0;
    uint32_t path_l_ = 0, path_m_ = 0, path_bytes_ = 0;
    std::vector<TDirEntry*> path_order_;
    // The path table number of each folder, 1 for the root, used for the parent field.
    std::unordered_map<const TDirEntry*, uint16_t> number_;
};

void TIsoWriter::AllocateMetadata(uint32_t& next) {
    // Path table: level by level, within a level by parent number then record order.
    path_order_.clear();
    number_.clear();
    path_order_.push_back(&tree_.Root());
    for (size_t i = 0; i < path_order_.size(); ++i) {
        for (TBaseEntry* e : path_order_[i]->RecordOrder(joliet_))
            if (e->IsFolder())
                path_order_.push_back(static_cast<TDirEntry*>(e));
    }
    // Breadth-first over record order is level order with parents in number order.
    std::stable_sort(
        path_order_.begin(), path_order_.end(),
        [](const TDirEntry* a, const TDirEntry* b) { return a->Depth() < b->Depth(); });
    // Parent numbers are 16 bits, so more than 65535 folders cannot be numbered.
    if (path_order_.size() > 0xFFFF)
        throw Exception("Too many folders for a path table");
    path_bytes_ = 0;
    for (size_t i = 0; i < path_order_.size(); ++i) {
        number_[path_order_[i]] = static_cast<uint16_t>(i + 1);
        size_t n = PathTableName(*path_order_[i]).size();
        // An entry is 8 bytes plus the name, padded to even: "DOCS" takes 12 bytes and the root
        // 10.
        path_bytes_ += static_cast<uint32_t>(8 + n + (n % 2));
    }
    // The L table and then the M table, each rounded to whole sectors.
    uint32_t s = static_cast<uint32_t>(SectorsOf(path_bytes_));
    path_l_ = next;
    path_m_ = next + s;
    next += 2 * s;
    (joliet_ ? layout_.jolietPathTableL : layout_.isoPathTableL) = path_l_;
    (joliet_ ? layout_.jolietPathTableM : layout_.isoPathTableM) = path_m_;
    (joliet_ ? layout_.jolietPathTableBytes : layout_.isoPathTableBytes) = path_bytes_;

    // Directory extents, depth first in the tree's order.
    std::function<void(TDirEntry&)> assign = [&](TDirEntry& dir) {
        // The "." and ".." records are 33 bytes plus a one-byte name, with no pad since that
        // length is odd.
        size_t dotLength = 34 + (tree_.SystemUseBytes ? 6 : 0);
        uint32_t used = static_cast<uint32_t>(2 * dotLength), sectors = 1;
        for (TBaseEntry* e : dir.RecordOrder(joliet_)) {
            if (!e->IsFolder() && static_cast<TFileEntry*>(e)->Size() > kIso9660FileLimit)
                throw Exception(TooLargeForIso9660(static_cast<TFileEntry*>(e)->Source()));
            size_t length = RecordLength(RecordName(*e).size());
            // A record never crosses a sector: one that does not fit starts the next sector.
            // WriteDirectory packs by the same rule, so the two must stay in step or records
            // overflow the extent.
            if (used + length > kSectorSize) {
                ++sectors;
                used = 0;
            }
            used += static_cast<uint32_t>(length);
        }
        // Extents are given in preorder, a folder before its subfolders, at whole-sector sizes.
        Extent(dir) = next;
        DirSize(dir) = sectors * kSectorSize;
        next += sectors;
        for (auto& sub : dir.Folders())
            assign(*sub);
    };
    assign(tree_.Root());
}

// The length is computed as in RecordLength but with an explicit systemUse, so the descriptor's
// root record can be 34 bytes. A date that cannot be converted leaves the date bytes zero.
size_t TIsoWriter::WriteRecord(uint8_t* p, uint32_t extent, uint32_t size, TUnixTime date,
                               uint8_t flags, std::string_view name, bool systemUse) const {
    size_t length = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0) + (systemUse ? 6 : 0);
    std::memset(p, 0, length);
    p[0] = static_cast<uint8_t>(length);
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, size);
    if (auto w = ToWallTime(date, tree_.OffsetMinutes)) {
        // Years count from 1900 in one byte, clamped to 0..255; the offset byte is in 15-minute
        // units.
        p[18] = static_cast<uint8_t>(std::clamp(w->year - 1900, 0, 255));
        p[19] = static_cast<uint8_t>(w->month);
        p[20] = static_cast<uint8_t>(w->day);
        p[21] = static_cast<uint8_t>(w->hour);
        p[22] = static_cast<uint8_t>(w->minute);
        p[23] = static_cast<uint8_t>(w->second);
        p[24] = static_cast<uint8_t>(static_cast<int8_t>(tree_.OffsetMinutes / 15));
    }
    p[25] = flags;
    PutBoth16(p + 28, 1);
    p[32] = static_cast<uint8_t>(name.size());
    std::memcpy(p + 33, name.data(), name.size());
    return length;
}

void TIsoWriter::WriteDescriptors(TImageMetadata& out) {
    // The bias is the negated offset, so the descriptor's date offset matches the records'
    // OffsetMinutes / 15.
    TIsoVD vd(-tree_.OffsetMinutes);
    std::string label = tree_.VolumeLabel();
    // The Joliet level is set before the text fields, since SetText chooses its encoding by
    // IsJoliet.
    if (joliet_) {
        vd.SetType(2);
        vd.SetJolietLevel(1);
    } else {
        // Only the primary label is trimmed of leading and trailing spaces; an all-space label
        // becomes empty.
        size_t a = label.find_first_not_of(' '), b = label.find_last_not_of(' ');
        label = a == std::string::npos ? std::string() : label.substr(a, b - a + 1);
    }
    TUnixTime date = tree_.Root().Dates.creation;
    vd.SetSystemId("");
    vd.SetVolumeId(label);
    vd.SetVolumeSetId(label);
    vd.SetPublisherId("");
    vd.SetDataPreparerId("");
    vd.SetApplicationId("");
    vd.SetCreationDate(date);
    vd.SetModificationDate(date);
    // A zero time writes all-'0' digits, so there is no expiration or effective date.
    vd.SetExpirationDate(0);
    vd.SetEffectiveDate(0);
    vd.SetVolumeSetSize(1);
    vd.SetVolumeSequenceNumber(1);
    vd.SetLogicalBlockSize(2048);
    vd.SetPathTableSize(path_bytes_);
    vd.SetLPathTable(path_l_);
    vd.SetMPathTable(path_m_);
    vd.SetVolumeSpaceSize(layout_.volumeSpaceSize);
    vd.SetFileStructureVersion(1);
    TDirEntry& root = tree_.Root();
    // Written without system-use bytes to fill exactly the 34 bytes GetRootRecord gives; the name
    // is a single zero byte.
    WriteRecord(vd.GetRootRecord().data(), Extent(root), DirSize(root), root.Dates.creation, 2,
                std::string_view("\0", 1), false);
    auto sector = out.Sector(descriptor_);
    std::copy(vd.GetData().begin(), vd.GetData().end(), sector.begin());
}

void TIsoWriter::WritePathTable(TImageMetadata& out, uint32_t sector, bool bigEndian) const {
    // Whole sectors, zero after the last entry; the order and padding match AllocateMetadata, so
    // the entries fill exactly path_bytes_.
    std::vector<uint8_t> table(SectorsOf(path_bytes_) * kSectorSize);
    size_t pos = 0;
    for (TDirEntry* dir : path_order_) {
        std::string name = PathTableName(*dir);
        uint8_t* p = &table[pos];
        p[0] = static_cast<uint8_t>(name.size());
        // The root is its own parent, number 1.
        uint16_t parent = dir->IsRoot() ? 1 : number_.at(dir->Parent);
        if (bigEndian) {
            PutBE32(p + 2, Extent(*dir));
            PutBE16(p + 6, parent);
        } else {
            PutLE32(p + 2, Extent(*dir));
            PutLE16(p + 6, parent);
        }
        std::memcpy(p + 8, name.data(), name.size());
        pos += 8 + name.size() + (name.size() % 2);
    }
    out.Write(sector, table);
}

void TIsoWriter::WriteDirectory(TImageMetadata& out, TDirEntry& dir) const {
    std::vector<uint8_t> data(DirSize(dir));
    size_t pos = 0;
    auto put = [&](uint32_t extent, uint32_t size, TUnixTime date, uint8_t flags,
                   std::string_view name) {
        size_t length = RecordLength(name.size());
        // A record that would cross a sector starts the next one, leaving zeros at the end of the
        // previous sector, as AllocateMetadata counted.
        if (pos % kSectorSize + length > kSectorSize)
            pos = (pos / kSectorSize + 1) * kSectorSize;
        WriteRecord(&data[pos], extent, size, date, flags, name, tree_.SystemUseBytes);
        pos += length;
    };
    // The root's ".." record points at the root itself.
    TDirEntry& parent = dir.IsRoot() ? dir : *dir.Parent;
    put(Extent(dir), DirSize(dir), dir.Dates.creation, 2, std::string_view("\0", 1));
    put(Extent(parent), DirSize(parent), parent.Dates.creation, 2, std::string_view("\1", 1));
    for (TBaseEntry* e : dir.RecordOrder(joliet_)) {
        std::string name = RecordName(*e);
        if (e->IsFolder()) {
            auto& sub = *static_cast<TDirEntry*>(e);
            // A folder's record in its parent carries its lastWrite date, while its own "." record
            // carries its creation date.
            put(Extent(sub), DirSize(sub), sub.Dates.lastWrite, 2, name);
        } else {
            auto& file = *static_cast<TFileEntry*>(e);
            // The 32-bit size cast relies on the kIso9660FileLimit check in AllocateMetadata.
            put(file.StartSector, static_cast<uint32_t>(file.Size()), file.Dates.lastWrite, 0,
                name);
        }
    }
    out.Write(Extent(dir), data);
    for (auto& sub : dir.Folders())
        WriteDirectory(out, *sub);
}

void TIsoWriter::WriteMetadata(TImageMetadata& out) {
    // The L table is little-endian and the M table big-endian.
    WritePathTable(out, path_l_, false);
    WritePathTable(out, path_m_, true);
    WriteDirectory(out, tree_.Root());
}

}  // namespace

std::unique_ptr<TImageWriter> MakeIsoWriter(TImageTree& tree, TImageLayout& layout, bool joliet) {
    return std::make_unique<TIsoWriter>(tree, layout, joliet);
}

}  // namespace arv::image
