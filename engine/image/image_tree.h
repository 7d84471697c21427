#pragma once
// The folders and files of a disc image, read from a source folder, with the
// names each carries in the ISO 9660, Joliet and UDF parts and their order.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_consts.h"
#include "core/stream.h"
#include "engine/image/disc_time.h"
#include "engine/image/files_read_whole.h"

namespace arv::image {

class TImageTree;
class TDirEntry;

// Progress steps sent through the progress hook.
enum TImageProgress : int {
    kProgressScanStarts = 1,
    kProgressFolderFound = 2,
    kProgressFileFound = 3,
    kProgressScanEnded = 4,
    kProgressLayoutWritten = 6,
    kProgressMetadataWritten = 7,
    kProgressFileData = 8,
};

// Questions put to the query hook; without a hook the answer is no, so a source that
// cannot be read as scanned fails the image.
enum TImageQuery : int {
    kQueryCannotOpen = 1,
    kQueryFileBigger = 2,
    kQueryFileSmaller = 3,
};

struct TEntryDates {
    TUnixTime creation = 0, lastWrite = 0, lastAccess = 0;  // UTC
};

class TBaseEntry {
  public:
    virtual ~TBaseEntry() = default;
    bool IsFolder() const { return is_folder_; }

    std::string Name;     // as found on disk (UTF-8); empty for the root
    std::string IsoName;  // 8-bit ISO name before record limits
    TDirEntry* Parent = nullptr;
    TEntryDates Dates;
    bool Hidden = false;
    int Number = 0;  // creation order

    // Names as written in the directory records: limits applied and made unique in
    // their folder (set by TDirEntry::Sort).
    std::string IsoRecordName;
    std::u16string JolietRecordName;
    std::string UdfRecordName;
    // UDF file entry sector (absolute).
    uint32_t UdfEntrySector = 0;

  protected:
    explicit TBaseEntry(bool folder) : is_folder_(folder) {}

  private:
    bool is_folder_;
};

class TFileEntry : public TBaseEntry {
  public:
    TFileEntry(TDirEntry& parent, std::string name, std::filesystem::path source, uint64_t size,
               const TEntryDates& dates);
    ~TFileEntry() override;

    // Points an entry that is not imported at another source file (a corrected copy),
    // taking that file's size; deleteSource removes the file when the entry goes.
    void ReplaceSource(const std::filesystem::path& source, bool deleteSource);

    uint64_t Size() const { return size_; }
    const std::filesystem::path& Source() const { return source_; }
    // What the file read at the scan, for a file whose status does not give the
    // size of what it reads (files_read_whole.h): the image holds these bytes.
    // Null for the others, which are read from their source as the image goes.
    const std::shared_ptr<const std::vector<uint8_t>>& Content() const { return content_; }
    void SetContent(std::vector<uint8_t> bytes);
    uint32_t SortKey = 0;
    uint32_t StartSector = 0;
    bool Imported = false;
    bool DeleteSource = false;

  private:
    TImageTree& tree_;
    std::filesystem::path source_;
    uint64_t size_ = 0;
    std::shared_ptr<const std::vector<uint8_t>> content_;
};

class TDirEntry : public TBaseEntry {
  public:
    TDirEntry(TImageTree& tree, TDirEntry* parent, std::string name, const TEntryDates& dates);

    TDirEntry& AddFolder(std::string name, const TEntryDates& dates);
    TFileEntry& AddFile(std::string name, std::filesystem::path source, uint64_t size,
                        const TEntryDates& dates);

    const std::vector<std::unique_ptr<TDirEntry>>& Folders() const { return folders_; }
    const std::vector<std::unique_ptr<TFileEntry>>& Files() const { return files_; }
    bool IsRoot() const { return Parent == nullptr; }
    TImageTree& Tree() const { return tree_; }
    int Depth() const;

    // Files by sort key (higher first) then name, sub-folders by name, recursively;
    // then the record names of every child, made unique within the folder.
    void Sort();
    // Children (folders and files) in ISO or Joliet directory record order.
    std::vector<TBaseEntry*> RecordOrder(bool joliet) const;

    TDirEntry* FindFolderNamed(std::string_view name) const;  // case-insensitive
    uint32_t FileCount() const;
    uint32_t FolderCount() const;

    // Directory extents (set by the layout).
    uint32_t IsoExtent = 0, IsoSize = 0, JolietExtent = 0, JolietSize = 0;

  private:
    TImageTree& tree_;
    std::vector<std::unique_ptr<TDirEntry>> folders_;
    std::vector<std::unique_ptr<TFileEntry>> files_;
};

// Layout values, in sectors (the session base is 0).
struct TImageLayout {
    uint32_t isoDescriptor = 0, jolietDescriptor = 0, terminator = 0;
    uint32_t udfRecognition = 0, udfMainSequence = 0, udfReserveSequence = 0, udfIntegrity = 0,
             udfAnchor = 0;
    uint32_t isoPathTableL = 0, isoPathTableM = 0, isoPathTableBytes = 0;
    uint32_t jolietPathTableL = 0, jolietPathTableM = 0, jolietPathTableBytes = 0;
    uint32_t udfPartitionStart = 0, udfFileSet = 0;
    uint32_t metadataEnd = 0;  // M
    uint32_t padding = 0;      // P, in front of the files for the layer break
    uint32_t dataEnd = 0;      // E
    uint32_t trailingLength = 0;
    uint32_t volumeSpaceSize = 0;
    uint32_t totalSectors = 0;
    uint64_t fileSectors = 0;  // F
};

// A cell boundary found for the layer break, relative to the start of VIDEO_TS.IFO.
struct TCellBreak {
    uint32_t sector = 0;
    int cell = 0;          // 0 when no cell number is known
    std::string playTime;  // "hh:nn:ss"
};
// Asks the DVD structures of a folder (VIDEO_TS, its files placed) for a cell boundary
// between low and high; nothing when there is none.
using TLayerBreakFinder = std::function<std::optional<TCellBreak>(const TDirEntry& dvdFolder,
                                                                  uint32_t low, uint32_t high)>;

class TImageMetadata;

class TImageTree : public TLoggingObject {
  public:
    TImageTree();
    ~TImageTree() override;

    void Reset();
    void SetSourceFolder(std::filesystem::path folder);
    void SetTargetFolder(std::string folder);  // "\\" or "/" separated; empty = root
    void SetIncludeHidden(bool on);
    void SetIncludeSystem(bool on);
    // A link to a folder of this name directly in the source folder is scanned as the
    // folder it leads to; other links to folders are left out (and logged).
    void FollowFolderLink(std::string name);
    // Files of the writing program itself (the log it writes meanwhile): a scan
    // leaves them out, each logged. Kept over Reset.
    std::vector<std::filesystem::path> OwnFiles;
    // Reads the source folder into the target folder; false when cancelled. Links that
    // lead nowhere and entries that are neither files nor folders are logged and left out.
    bool ScanSource();
    // The folders a scan reads: the source folder and the links it follows.
    std::vector<std::filesystem::path> SourceFolders() const;
    // Folders the last scan could not list (each logged): they stand empty in the tree.
    const std::vector<std::filesystem::path>& UnreadableFolders() const {
        return unreadable_folders_;
    }
    // Entries the last scan saw listed but could not look at (each logged), with
    // the reason: they are missing from the tree.
    struct TLeftOut {
        std::filesystem::path path;
        std::string reason;
    };
    const std::vector<TLeftOut>& LeftOut() const { return left_out_; }
    void SetVolumeLabel(std::string label) { volume_label_ = std::move(label); }
    const std::string& VolumeLabel() const { return volume_label_; }

    uint32_t GetFileCount() const { return root_->FileCount(); }
    uint32_t GetFolderCount() const { return root_->FolderCount(); }
    TFileEntry* FindFile(std::string_view name) const;
    TDirEntry* FindFolder(std::string_view path) const;
    TDirEntry& Root() const { return *root_; }
    // Finds or creates the folder path below the root.
    TDirEntry& ForceFolder(std::string_view path);

    // Reads the directory tree of an image (through UDF when it has it, else the Joliet
    // or ISO path table) as imported entries; false when no tree could be read.
    bool LoadFromImage(TStream& image);
    // What LoadFromImage found.
    struct TImportedVolume {
        bool iso = false, joliet = false, udf = false;
        uint32_t udfPartitionStart = 0, udfFileSet = 0, udfRoot = 0;
        uint32_t isoPathTable = 0, isoPathTableBytes = 0;
        uint32_t jolietPathTable = 0, jolietPathTableBytes = 0;
        std::string volumeLabel;
        TUnixTime recorded = 0;
    } Imported;

    // Gives every part its sectors and writes the metadata; the image stream serves it.
    TImageMetadata BuildLayout();
    const TImageLayout& Layout() const { return layout_; }
    // Files that are not imported, in file order (valid after BuildLayout).
    std::vector<TFileEntry*> FilesInOrder() const;

    // Parts to build.
    bool BuildIso = true, BuildJoliet = true, BuildUdf = false;
    bool SystemUseBytes = false;  // six zero bytes after each ISO/Joliet directory record
    // The DVD-Video folders (VIDEO_TS, AUDIO_TS at the root) and the DVD files in
    // them carry upper-case names in UDF too, where players look them up.
    bool UpperCaseDvdNames = false;
    bool VersionSuffix = true;  // ";1" on file names
    bool UdfForce16 = false;
    // Local time offset east of UTC in minutes written with every date; 0 writes UTC.
    int OffsetMinutes = 0;
    // Volume date; 0 takes the time of BuildLayout.
    TUnixTime VolumeDate = 0;
    // Medium, for the layer break.
    uint32_t Capacity = 0;
    int Profile = 0;
    TLayerBreakFinder LayerBreakFinder;  // the DVD title set search unless replaced
    // The image file a tree was loaded from (imported entries are read from it).
    std::filesystem::path ImageFile;
    uint32_t LayerBreak = 0;  // padded break sector, 0 when none was chosen

    std::atomic<bool> Cancel{false};
    std::function<void(int value, int step)> OnProgress;
    // Returns the answer; not set means no.
    std::function<bool(int code, const std::string& path)> OnQuery;

    // Totals of the file entries (kept by TFileEntry).
    uint64_t TotalFileBytes = 0, TotalFileSectors = 0;
    int NextFolderNumber = 1, NextFileNumber = 1;

    void Progress(int value, int step) const {
        if (OnProgress)
            OnProgress(value, step);
    }
    bool Query(int code, const std::string& path) const { return OnQuery && OnQuery(code, path); }

  private:
    void ScanFolder(const std::filesystem::path& folder, TDirEntry& into, bool top);
    bool IsOwnFile(const std::filesystem::path& folder, const std::string& name) const;
    void ChooseLayerBreak(uint32_t q);
    // Logs the first folder deeper than ISO 9660's 8 levels and the first path longer
    // than its 255 characters (after the record names are set).
    void WarnOfIsoTreeLimits() const;
    void AssignFileExtents(uint32_t start);

    std::unique_ptr<TDirEntry> root_;
    std::filesystem::path source_;
    std::string target_;
    std::set<std::string> followed_links_;
    std::vector<std::filesystem::path> own_files_;  // OwnFiles with real folders, for a scan
    TFilesReadWhole read_whole_;
    bool include_hidden_ = true, include_system_ = true;
    bool scanning_ = false;
    std::vector<std::filesystem::path> unreadable_folders_;
    std::vector<TLeftOut> left_out_;
    std::string volume_label_;
    TImageLayout layout_;
};

// The first thing the last scan of a tree could not take in, named with its
// reason ("\"path\" (reason)"), or nothing when the scan took in everything.
std::optional<std::string> FirstLeftOut(const TImageTree& tree);

// The largest file an ISO 9660 directory record can give the size of (4 GiB - 1).
inline constexpr uint64_t kIso9660FileLimit = 0xFFFFFFFFull;
// Why a file above that limit cannot go on the disc, naming it.
std::string TooLargeForIso9660(const std::filesystem::path& source);

// Names and order rules, shared with the readers of images.
std::string MakeIsoFileName(std::string_view name);
std::string MakeIsoFolderName(std::string_view name);
// The DVD order key of a file directly in a VIDEO_TS folder (0 when it has none).
uint32_t ComputeSortKey(std::string_view isoName);
// Cuts a record name to limit characters, keeping the extension (from the last dot) when it fits.
std::u16string CutRecordName(std::u16string name, size_t limit);
// The name with each character Joliet does not allow (control characters, * / : ; ? \)
// replaced by "_".
std::u16string JolietAllowedName(std::u16string name);
// The path of an entry below the root in its own names, as the user knows it.
std::string TreePath(const TBaseEntry& e);

}  // namespace arv::image
