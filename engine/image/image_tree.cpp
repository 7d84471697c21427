// The folders and files of a disc image and their names in each file system.

#include "engine/image/image_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <system_error>

#include "core/byte_order.h"
#include "core/format.h"
#include "core/utf16.h"
#include "core/various_utils.h"
#include "engine/image/dvd_structure.h"
#include "engine/image/files_read_whole.h"
#include "engine/image/iso_volume_descriptor.h"
#include "engine/image/sectors.h"
#include "engine/image/udf_descriptors.h"
#include "platform/utf8.h"

namespace arv::image {

namespace fs = std::filesystem;

namespace {

constexpr TUnixTime kYear2101 = 4133980800;  // 2101-01-01 00:00 UTC

// Only ASCII a-z change; other bytes, including UTF-8 sequences, stay as they are.
std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// ISO 9660 names hold only d-characters (A-Z, 0-9, "_"): letters are upper-cased and
// every other character becomes "_", as a character outside ASCII already has.
std::string ToDCharacters(std::string_view narrow) {
    std::string out = UpperAscii(std::string(narrow));
    for (char& c : out)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return out;
}

// Whether an entry's ISO name is its own name upper-cased (nothing mapped or cut):
// such names claim theirs first, so a mapped name never takes a real one's place.
bool KeepsItsName(const TBaseEntry& e) {
    // For example, file "Readme" has ISO name "README."; dropping the dot gives "README", which
    // matches, so it keeps its name. "read me.txt" maps to "READ_ME.TXT" and does not.
    const std::string upper = UpperAscii(e.Name);
    std::string_view iso = e.IsoName;
    if (!e.IsFolder() && iso.ends_with('.') && upper.find('.') == std::string::npos)
        iso.remove_suffix(1);  // the separator every ISO file name carries
    return iso == upper;
}

// A name as a log line shows it: the bytes that are no UTF-8, and control
// characters, as "\xHH".
std::string ShownName(std::string_view name) {
    // A replacement character spelt out in the name as its own three bytes is kept. One produced
    // from undecodable bytes is escaped. For example, byte 0xFF shows as "\xFF" and a tab as
    // "\x09".
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t at = 0; at < name.size();) {
        const size_t start = at;
        const char32_t c = platform::DecodeUtf8(name, at);
        const bool replaced = (c == platform::kReplacementCharacter &&
                               name.substr(start, at - start) != "\xEF\xBF\xBD") ||
                              c < 0x20 || c == 0x7F;
        for (size_t k = start; k < at; ++k) {
            if (!replaced) {
                out += name[k];
                continue;
            }
            const auto byte = static_cast<unsigned char>(name[k]);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// A folder of the DVD-Video structure (VIDEO_TS or AUDIO_TS at the root) or a
// DVD file in one, in a tree that names them in upper case.
bool IsDvdName(const TBaseEntry& e) {
    // Applies only when the tree's UpperCaseDvdNames is set and the entry has a parent.
    const TDirEntry* parent = e.Parent;
    if (!parent || !parent->Tree().UpperCaseDvdNames)
        return false;
    auto dvdFolder = [](const TDirEntry& d) {
        return d.Parent && d.Parent->IsRoot() &&
               (SameAsciiIgnoringCase(d.Name, "VIDEO_TS") ||
                SameAsciiIgnoringCase(d.Name, "AUDIO_TS"));
    };
    if (e.IsFolder())
        return dvdFolder(static_cast<const TDirEntry&>(e));
    // A file counts as a DVD file when its upper-cased name gets a nonzero ComputeSortKey.
    return dvdFolder(*parent) && ComputeSortKey(UpperAscii(ToIso8Bit(e.Name))) != 0;
}

// Dates from the file system, taken as UTC: a year after 2100 becomes this
// year (the rest of the date kept; 29 February the 28th in a common year), a
// date before 1900 or beyond any calendar becomes now.
TUnixTime FsDate(const struct timespec& ts) {
    // For example, a modification time in March 2200 becomes the same day and time of the current
    // year.
    if (ts.tv_sec < -2208988800LL)  // before 1900
        return UnixNow();
    if (ts.tv_sec < kYear2101)
        return ts.tv_sec;
    auto date = ToWallTime(ts.tv_sec, 0);
    const auto now = ToWallTime(UnixNow(), 0);
    if (!date || !now)
        return UnixNow();
    date->year = now->year;
    if (date->month == 2 && date->day == 29 && !std::chrono::year(date->year).is_leap())
        date->day = 28;
    return FromWallTime(*date, 0).value_or(UnixNow());
}

TEntryDates NowDates() {
    TUnixTime now = UnixNow();
    return {now, now, now};
}

// Compares two names the way ISO 9660 orders directory records: the part before
// the last dot, then the extension, the shorter one padded with spaces.
template <class S>
int PaddedCompare(const S& a, const S& b) {
    // Code units are compared unsigned, and the shorter name is padded with spaces. For example,
    // "A" sorts before "A1", because ' ' (0x20) is below '1'.
    size_t n = std::max(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        auto x = k < a.size() ? a[k] : ' ';
        auto y = k < b.size() ? b[k] : ' ';
        if (x != y)
            return static_cast<unsigned>(x) < static_cast<unsigned>(y) ? -1 : 1;
    }
    return 0;
}

template <class S>
bool RecordNameLess(const S& a, const S& b) {
    // The ";" suffix is ignored, and the name splits at its last dot. For example, "A.TXT;1" sorts
    // before "A_B.DOC", because base "A" padded with a space is below "A_B".
    S coreA = a.substr(0, a.find(';')), coreB = b.substr(0, b.find(';'));
    size_t dotA = coreA.rfind('.'), dotB = coreB.rfind('.');
    S baseA = coreA.substr(0, dotA), baseB = coreB.substr(0, dotB);
    S extA = dotA == S::npos ? S() : coreA.substr(dotA + 1);
    S extB = dotB == S::npos ? S() : coreB.substr(dotB + 1);
    if (int c = PaddedCompare(baseA, baseB))
        return c < 0;
    return PaddedCompare(extA, extB) < 0;
}

template <class S>
S Widen(std::string_view ascii) {
    return S(ascii.begin(), ascii.end());
}

// At most n units of a name; a 16-bit name is never cut inside a surrogate pair.
std::string Prefix(const std::string& s, size_t n) {
    return s.substr(0, n);
}
std::u16string Prefix(const std::u16string& s, size_t n) {
    return std::u16string(Utf16Prefix(s, n));
}

// A name that collides in its folder gets mark and a number before its extension
// ("~1", or "_1" where only d-characters may stand), within maxLength.
template <class S>
S MakeUnique(const S& core, bool hasExtension, size_t maxLength, const std::set<S>& used,
             std::string_view mark = "~") {
    // With ISO's "_" mark and a 31-character limit, a taken "README.TXT" becomes "README_1.TXT",
    // then "README_2.TXT" and so on. The base is cut to make room: a 27-character base with ".TXT"
    // keeps 25 characters before "_1.TXT".
    if (!used.contains(core))
        return core;
    size_t dot = hasExtension ? core.rfind('.') : S::npos;
    S base = core.substr(0, dot);
    S ext = dot == S::npos ? S() : core.substr(dot);
    for (int n = 1;; ++n) {
        S tag = Widen<S>(std::string(mark) + std::to_string(n));
        S e = Prefix(ext, maxLength > tag.size() ? maxLength - tag.size() : 0);
        size_t room = maxLength > tag.size() + e.size() ? maxLength - tag.size() - e.size() : 0;
        S candidate = Prefix(base, room) + tag + e;
        if (!used.contains(candidate))
            return candidate;
    }
}

}  // namespace

// For example, "archive.tar.gz" becomes "ARCHIVE_TAR.GZ", and a name without a dot gets a bare
// trailing "." separator. A 40-character extension keeps 29 characters, which leaves 1 for the
// name.
std::string MakeIsoFileName(std::string_view name) {
    const std::string narrow = ToIso8Bit(name);
    const size_t dot = narrow.rfind('.');
    const std::string base = narrow.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : narrow.substr(dot + 1);
    // Name and extension share 30 characters. The extension stays whole where it can, so
    // a reader of these names still knows the kind of file; the name keeps at least one.
    const std::string kept = ext.substr(0, 29);
    return ToDCharacters(base.substr(0, 30 - kept.size())) + "." + ToDCharacters(kept);
}

// Folders have no extension; the first 31 characters are kept.
std::string MakeIsoFolderName(std::string_view name) {
    return ToDCharacters(ToIso8Bit(name).substr(0, 31));
}

std::string TooLargeForIso9660(const fs::path& source) {
    return Format("\"%s\" is 4 GiB or larger, which ISO 9660 cannot hold", {source.string()});
}

// Orders DVD files so that sorting by descending key lays them out as DVD-Video expects.
// VIDEO_TS.IFO gives 11199, VIDEO_TS.VOB 11198, VIDEO_TS.BUP 11188. VTS_01_0.IFO gives 11187, then
// VTS_01_0.VOB through VTS_01_9.VOB give 11186 down to 11177, and VTS_01_0.BUP 11176. Each title
// set takes 12 values, and audio adds 10000. Other names give 0.
uint32_t ComputeSortKey(std::string_view n) {
    if (n.empty() || (n[0] != 'A' && n[0] != 'V'))
        return 0;
    int audio = 0, set = 0, part = 0;
    auto digit = [&](size_t i) { return i < n.size() && n[i] >= '0' && n[i] <= '9'; };
    if (n.starts_with("VIDEO_TS")) {
    } else if (n.starts_with("AUDIO_TS")) {
        audio = 1;
    } else if (n.starts_with("VTS_") || n.starts_with("ATS_")) {
        audio = n[0] == 'A';
        if (!digit(4) || !digit(5) || n.size() < 8 || n[6] != '_' || !digit(7))
            return 0;
        set = (n[4] - '0') * 10 + (n[5] - '0');
        part = n[7] - '0';
    } else {
        return 0;
    }
    // Only a 12-character name has an extension here, as in "VTS_01_1.VOB".
    std::string_view ext = n.size() == 12 ? n.substr(8) : std::string_view();
    if (ext == (audio ? ".AOB" : ".VOB"))
        return static_cast<uint32_t>(audio * 10000 - 12 * set - part + 11198);
    if (ext == ".IFO")
        return static_cast<uint32_t>(audio * 10000 - 12 * set + 11199);
    if (ext == ".BUP")
        return static_cast<uint32_t>(audio * 10000 - 12 * set + 11188);
    return 0;
}

// Keeps the extension when it fits. For example, with limit 10, "abcdefghijkl.txt" becomes
// "abcdef.txt". An extension of limit length or more is cut along with the rest.
std::u16string CutRecordName(std::u16string name, size_t limit) {
    if (name.size() <= limit)
        return name;
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && name.size() - dot < limit)
        return Prefix(name, limit - (name.size() - dot)) + name.substr(dot);
    return Prefix(name, limit);
}

// Each character below 0x20, and each of * / : ; ? \, becomes "_"; the length stays the same.
std::u16string JolietAllowedName(std::u16string name) {
    for (char16_t& c : name)
        if (c < 0x20 || c == u'*' || c == u'/' || c == u':' || c == u';' || c == u'?' || c == u'\\')
            c = u'_';
    return name;
}

// Path below the root joined with "/"; the root's own name is left out.
std::string TreePath(const TBaseEntry& e) {
    std::string path = e.Name;
    for (const TDirEntry* d = e.Parent; d && !d->IsRoot(); d = d->Parent)
        path = d->Name + "/" + path;
    return path;
}

// --- entries ---

TFileEntry::TFileEntry(TDirEntry& parent, std::string name, fs::path source, uint64_t size,
                       const TEntryDates& dates)
    : TBaseEntry(false), tree_(parent.Tree()), source_(std::move(source)), size_(size) {
    Parent = &parent;
    Name = std::move(name);
    Dates = dates;
    // The ISO name is derived once, from the name given here.
    IsoName = MakeIsoFileName(Name);
    // Keyed by the name itself: "VTS 01_1.VOB" maps to a DVD file's ISO name but is none.
    if (SameAsciiIgnoringCase(parent.Name, "VIDEO_TS"))
        SortKey = ComputeSortKey(UpperAscii(ToIso8Bit(Name)));
    // Numbers and tree totals are kept in step with each entry's life: the destructor takes the
    // size back out of the totals.
    Number = tree_.NextFileNumber++;
    tree_.TotalFileBytes += size_;
    tree_.TotalFileSectors += SectorsOf(size_);
}

TFileEntry::~TFileEntry() {
    tree_.TotalFileBytes -= size_;
    tree_.TotalFileSectors -= SectorsOf(size_);
    if (DeleteSource) {
        std::error_code ec;
        fs::remove(source_, ec);
    }
}

// Imported files keep their image sectors and are not changed. A source whose size cannot be read
// counts as 0 bytes. In-memory content is dropped, so the new file is read instead.
void TFileEntry::ReplaceSource(const fs::path& source, bool deleteSource) {
    if (Imported)
        return;
    std::error_code ec;
    uint64_t size = fs::file_size(source, ec);
    if (ec)
        size = 0;
    tree_.TotalFileBytes = tree_.TotalFileBytes - size_ + size;
    tree_.TotalFileSectors = tree_.TotalFileSectors - SectorsOf(size_) + SectorsOf(size);
    source_ = source;
    size_ = size;
    content_.reset();
    DeleteSource = deleteSource;
}

// The content's length becomes the file's size, and the tree totals move by the difference.
void TFileEntry::SetContent(std::vector<uint8_t> bytes) {
    const uint64_t size = bytes.size();
    tree_.TotalFileBytes = tree_.TotalFileBytes - size_ + size;
    tree_.TotalFileSectors = tree_.TotalFileSectors - SectorsOf(size_) + SectorsOf(size);
    size_ = size;
    content_ = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

TDirEntry::TDirEntry(TImageTree& tree, TDirEntry* parent, std::string name,
                     const TEntryDates& dates)
    : TBaseEntry(true), tree_(tree) {
    Parent = parent;
    Name = std::move(name);
    IsoName = MakeIsoFolderName(Name);
    Dates = dates;
    Number = tree.NextFolderNumber++;
}

// No duplicate check is made here; the reader and ForceFolder look for an existing folder first.
TDirEntry& TDirEntry::AddFolder(std::string name, const TEntryDates& dates) {
    folders_.push_back(std::make_unique<TDirEntry>(tree_, this, std::move(name), dates));
    return *folders_.back();
}

TFileEntry& TDirEntry::AddFile(std::string name, fs::path source, uint64_t size,
                               const TEntryDates& dates) {
    files_.push_back(
        std::make_unique<TFileEntry>(*this, std::move(name), std::move(source), size, dates));
    return *files_.back();
}

int TDirEntry::Depth() const {
    return Parent ? Parent->Depth() + 1 : 0;
}

// Files are ordered by descending SortKey, then by byte order of name; folders by name. Record
// names are then given, and the recursion into subfolders comes last.
void TDirEntry::Sort() {
    std::stable_sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) {
        if (a->SortKey != b->SortKey)
            return a->SortKey > b->SortKey;
        return a->Name < b->Name;
    });
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const auto& a, const auto& b) { return a->Name < b->Name; });

    // Record names, unique within this folder (DVD names never collide, so stay as they are).
    const bool su = tree_.SystemUseBytes;
    // The Joliet length limit drops from 110 to 107 when system-use bytes are written.
    const size_t jolietLimit = su ? 107 : 110;
    const std::u16string version = u";1";
    std::set<std::string> isoUsed;
    auto isoName = [&](TBaseEntry& e, bool file) {
        std::string iso = MakeUnique(e.IsoName, file, 31, isoUsed, "_");
        isoUsed.insert(iso);
        e.IsoRecordName = file && tree_.VersionSuffix ? iso + ";1" : iso;
    };
    // The keeping pass runs first, so an unchanged name such as "DATA" is taken before a mapped
    // name could turn into it.
    for (bool keeping : {true, false}) {
        for (auto& f : folders_)
            if (KeepsItsName(*f) == keeping)
                isoName(*f, false);
        for (auto& f : files_)
            if (KeepsItsName(*f) == keeping)
                isoName(*f, true);
    }
    // Joliet names: a name that needs no change claims it first, so a changed name
    // never takes a real one's place.
    std::set<std::u16string> jolietUsed, udfUsed;
    auto jolietName = [&](TBaseEntry& e, bool file, bool keeping) {
        const std::u16string whole = Utf8ToUtf16(e.Name);
        const bool suffix = file && tree_.VersionSuffix;
        // For example, a file with ";1" has 108 units left for its name.
        const size_t coreLimit = jolietLimit - (suffix ? 2 : 0);
        const std::u16string allowed = JolietAllowedName(whole);
        std::u16string joliet = CutRecordName(allowed, coreLimit);
        // Each pass handles only its own entries: the first pass takes names Joliet leaves
        // unchanged, the second takes the rest.
        if ((joliet == whole) != keeping)
            return;
        const bool cut = joliet.size() < whole.size();
        joliet = MakeUnique(joliet, file, coreLimit, jolietUsed);
        jolietUsed.insert(joliet);
        e.JolietRecordName = suffix ? joliet + version : joliet;
        // The warnings name what is written, kept apart from its neighbours.
        if (tree_.BuildJoliet && allowed != whole)
            tree_.LogFmt(EVT_WARNING,
                         "The name \"%s\" holds characters that Joliet does not allow; it is "
                         "written as \"%s\"",
                         {ShownName(TreePath(e)), Utf16ToUtf8(joliet)});
        if (tree_.BuildJoliet && cut)
            tree_.LogFmt(EVT_WARNING,
                         "The name \"%s\" is longer than Joliet allows; it is cut to \"%s\"",
                         {e.Name, Utf16ToUtf8(joliet)});
    };
    for (bool keeping : {true, false}) {
        for (auto& f : folders_)
            jolietName(*f, false, keeping);
        for (auto& f : files_)
            jolietName(*f, true, keeping);
    }
    // UDF names take no keeping pass: folders claim names first, then files, in sort order.
    auto name = [&](TBaseEntry& e, bool file) {
        if ((tree_.BuildJoliet || tree_.BuildUdf) && !platform::IsValidUtf8(e.Name))
            tree_.LogFmt(EVT_WARNING, "The name \"%s\" is not valid UTF-8; it is written as \"%s\"",
                         {ShownName(e.Name), Utf16ToUtf8(Utf8ToUtf16(e.Name))});
        // UDF has no version suffix; a shortened name must not take another's place.
        std::u16string wide = Utf8ToUtf16(IsDvdName(e) ? UpperAscii(e.Name) : e.Name);
        size_t udfLimit = udf::IdentifierCharLimit(wide);
        std::u16string udfName = MakeUnique(CutRecordName(wide, udfLimit), file, udfLimit, udfUsed);
        udfUsed.insert(udfName);
        e.UdfRecordName = Utf16ToUtf8(udfName);
    };
    for (auto& f : folders_)
        name(*f, false);
    for (auto& f : files_)
        name(*f, true);
    // Subfolders are handled after this folder's record names are all set.
    for (auto& f : folders_)
        f->Sort();
}

// Folders and non-imported files, sorted by ISO or Joliet record name. The sort is stable, so
// equal names keep folders before files.
std::vector<TBaseEntry*> TDirEntry::RecordOrder(bool joliet) const {
    std::vector<TBaseEntry*> out;
    for (auto& f : folders_)
        out.push_back(f.get());
    for (auto& f : files_)
        if (!f->Imported)
            out.push_back(f.get());
    std::stable_sort(out.begin(), out.end(), [joliet](const TBaseEntry* a, const TBaseEntry* b) {
        return joliet ? RecordNameLess(a->JolietRecordName, b->JolietRecordName)
                      : RecordNameLess(a->IsoRecordName, b->IsoRecordName);
    });
    return out;
}

// The first folder whose name matches, ignoring ASCII case, or null.
TDirEntry* TDirEntry::FindFolderNamed(std::string_view name) const {
    for (auto& f : folders_)
        if (SameAsciiIgnoringCase(f->Name, name))
            return f.get();
    return nullptr;
}

// Counts all files below this folder, at every depth.
uint32_t TDirEntry::FileCount() const {
    uint32_t n = static_cast<uint32_t>(files_.size());
    for (auto& f : folders_)
        n += f->FileCount();
    return n;
}

uint32_t TDirEntry::FolderCount() const {
    uint32_t n = static_cast<uint32_t>(folders_.size());
    for (auto& f : folders_)
        n += f->FolderCount();
    return n;
}

// --- tree ---

TImageTree::TImageTree() : LayerBreakFinder(MakeDvdLayerBreakFinder()) {
    Reset();
}
TImageTree::~TImageTree() = default;

void TImageTree::Reset() {
    // The old tree is destroyed before the counters restart, and its file destructors take their
    // sizes back out of the totals. The new root gets folder number 1.
    root_.reset();
    NextFolderNumber = 1;
    NextFileNumber = 1;
    root_ = std::make_unique<TDirEntry>(*this, nullptr, std::string(), NowDates());
    layout_ = {};
    LayerBreak = 0;
    followed_links_.clear();
    unreadable_folders_.clear();
    left_out_.clear();
}

void TImageTree::SetSourceFolder(fs::path folder) {
    source_ = std::move(folder);
}
void TImageTree::SetTargetFolder(std::string folder) {
    target_ = std::move(folder);
}
void TImageTree::SetIncludeHidden(bool on) {
    // Ignored during a scan, so a scan sees one setting throughout.
    if (!scanning_)
        include_hidden_ = on;
}
void TImageTree::SetIncludeSystem(bool on) {
    if (!scanning_)
        include_system_ = on;
}

void TImageTree::FollowFolderLink(std::string name) {
    followed_links_.insert(std::move(name));
}

// The source folder, then each followed link name below it; empty when no source is set.
std::vector<fs::path> TImageTree::SourceFolders() const {
    std::vector<fs::path> out;
    if (source_.empty())
        return out;
    out.push_back(source_);
    for (const std::string& name : followed_links_)
        out.push_back(source_ / name);
    return out;
}

// Walks a path split at "\\" or "/", skipping empty parts. Missing folders are created, dated with
// VolumeDate if it is set and otherwise now. An empty path gives the root.
TDirEntry& TImageTree::ForceFolder(std::string_view path) {
    TDirEntry* dir = root_.get();
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find_first_of("\\/", pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty()) {
            TDirEntry* next = dir->FindFolderNamed(part);
            TEntryDates dates =
                VolumeDate ? TEntryDates{VolumeDate, VolumeDate, VolumeDate} : NowDates();
            dir = next ? next : &dir->AddFolder(std::string(part), dates);
        }
        pos = end + 1;
    }
    return *dir;
}

// Each own file is resolved to a canonical folder plus file name, so it can be matched during the
// scan. The result is false when the scan was cancelled or another scan was running.
bool TImageTree::ScanSource() {
    Progress(0, kProgressScanStarts);
    if (scanning_)
        return false;
    scanning_ = true;
    own_files_.clear();
    for (const fs::path& own : OwnFiles) {
        std::error_code ec;
        // Only the folder is made canonical, so a log file that does not exist yet still matches.
        const fs::path folder = fs::weakly_canonical(fs::absolute(own.parent_path(), ec), ec);
        if (!ec && own.has_filename())
            own_files_.push_back(folder / own.filename());
    }
    ScanFolder(source_, ForceFolder(target_), true);
    scanning_ = false;
    Progress(0, kProgressScanEnded);
    return !Cancel;
}

bool TImageTree::IsOwnFile(const fs::path& realFolder, const std::string& name) const {
    return std::find(own_files_.begin(), own_files_.end(), realFolder / name) != own_files_.end();
}

// Lists a folder and filters its items: links to folders are dropped unless named at the top;
// special files and the engine's own files are dropped; unreachable items are recorded as left
// out. The rest become entries in name order, with subfolders scanned at once.
void TImageTree::ScanFolder(const fs::path& folder, TDirEntry& into, bool top) {
    struct Item {
        std::string name;
        struct stat st;
    };
    std::vector<Item> items;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // The folder stays empty in the tree: whoever images it must hear of that.
        unreadable_folders_.push_back(folder);
        LogFmt(EVT_WARNING, "Can't read folder \"%s\": %s", {folder.string(), ec.message()});
        return;
    }
    std::error_code realEc;
    // Empty when there are no own files to look for, which turns the check below off.
    const fs::path realFolder =
        own_files_.empty() ? fs::path() : fs::weakly_canonical(folder, realEc);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        Item item{it->path().filename().string(), {}};
        const std::string path = it->path().string();
        if (lstat(path.c_str(), &item.st) != 0) {
            if (errno == ENOENT)
                continue;  // gone since it was listed
            // There but out of reach (a path longer than the system takes): a loss,
            // never a quiet gap in the image.
            const std::string reason = std::strerror(errno);
            left_out_.push_back({path, reason});
            LogFmt(EVT_ERROR, "Can't read \"%s\": %s", {path, reason});
            continue;
        }
        // Links to folders are not followed (no loops) unless named for it at the top;
        // links to files give the file.
        if (S_ISLNK(item.st.st_mode)) {
            // stat follows the link, so the item takes on its target's type and size.
            if (stat(path.c_str(), &item.st) != 0) {
                LogFmt(EVT_WARNING, "Link \"%s\" leads nowhere and is left out", {path});
                continue;
            }
            if (S_ISDIR(item.st.st_mode) && !(top && followed_links_.contains(item.name))) {
                LogFmt(EVT_WARNING, "Link to a folder \"%s\" is left out", {path});
                continue;
            }
        }
        if (!S_ISDIR(item.st.st_mode) && !S_ISREG(item.st.st_mode)) {
            LogFmt(EVT_WARNING, "\"%s\" is neither a file nor a folder and is left out", {path});
            continue;
        }
        // It changes while the disc is written.
        if (S_ISREG(item.st.st_mode) && !realFolder.empty() && IsOwnFile(realFolder, item.name)) {
            LogFmt(EVT_INFO, "\"%s\" is left out: the writing engine logs into it", {path});
            continue;
        }
        items.push_back(std::move(item));
    }
    // readdir order is not reproducible: create the entries in name order.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.name < b.name; });
    for (const Item& item : items) {
        // The attribute and modification dates both come from the modification time; the access
        // date comes from the access time.
        TEntryDates dates{FsDate(item.st.st_mtim), FsDate(item.st.st_mtim),
                          FsDate(item.st.st_atim)};
        // Hidden folders are always added with the flag set; only hidden files depend on
        // include_hidden_.
        bool hidden = item.name.starts_with('.');
        if (S_ISDIR(item.st.st_mode)) {
            Progress(0, kProgressFolderFound);
            // Cancel is checked once per subfolder; a cancel returns at once and leaves the tree
            // partly filled.
            if (Cancel)
                return;
            TDirEntry& sub = into.AddFolder(item.name, dates);
            sub.Hidden = hidden;
            ScanFolder(folder / item.name, sub, false);
        } else {
            if (hidden && !include_hidden_)
                continue;
            const fs::path path = folder / item.name;
            std::optional<std::vector<uint8_t>> content;
            if (const auto kind = read_whole_.KindOf(path, item.st);
                kind != TFilesReadWhole::TKind::None) {
                auto read = TFilesReadWhole::Read(path);
                // What the kernel's files read can't be had any other way; a file
                // empty by its status is what its status says.
                if (read.failure &&
                    (kind == TFilesReadWhole::TKind::KernelFile || read.beyondLimit)) {
                    left_out_.push_back({path, *read.failure});
                    LogFmt(EVT_ERROR, "Can't read \"%s\": %s", {path.string(), *read.failure});
                    continue;
                }
                // Any other failure keeps the file with whatever bytes were read.
                if (read.failure)
                    LogFmt(EVT_WARNING, "\"%s\" can't be read (%s): it is written empty",
                           {path.string(), *read.failure});
                content = std::move(read.bytes);
            }
            // The stat size is entered first; SetContent then replaces it with the length actually
            // read.
            TFileEntry& file =
                into.AddFile(item.name, path, static_cast<uint64_t>(item.st.st_size), dates);
            file.Hidden = hidden;
            if (content)
                file.SetContent(std::move(*content));
            Progress(0, kProgressFileFound);
        }
    }
}

// Reports one lost item for a message, unreadable folders first.
std::optional<std::string> FirstLeftOut(const TImageTree& tree) {
    if (!tree.UnreadableFolders().empty())
        return Format("the content of \"%s\" (the folder cannot be listed)",
                      {tree.UnreadableFolders().front().string()});
    if (!tree.LeftOut().empty())
        return Format("\"%s\" (%s)",
                      {tree.LeftOut().front().path.string(), tree.LeftOut().front().reason});
    return std::nullopt;
}

// Searches depth-first by file name only, ignoring ASCII case: a folder's own files before its
// subfolders. The first match wins.
TFileEntry* TImageTree::FindFile(std::string_view name) const {
    std::function<TFileEntry*(const TDirEntry&)> search = [&](const TDirEntry& dir) -> TFileEntry* {
        for (auto& f : dir.Files())
            if (SameAsciiIgnoringCase(f->Name, name))
                return f.get();
        for (auto& d : dir.Folders())
            if (TFileEntry* found = search(*d))
                return found;
        return nullptr;
    };
    return search(*root_);
}

TDirEntry* TImageTree::FindFolder(std::string_view path) const {
    TDirEntry* dir = root_.get();
    // One leading separator is ignored. Any missing part gives null.
    size_t pos = path.starts_with('\\') || path.starts_with('/') ? 1 : 0;
    while (dir && pos < path.size()) {
        size_t end = path.find_first_of("\\/", pos);
        if (end == std::string_view::npos)
            end = path.size();
        dir = dir->FindFolderNamed(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return dir;
}

// Pre-order: a folder's own files, then each subfolder in turn. After Sort, this is the order
// AssignFileExtents lays files out in, and the order TImageStream searches.
std::vector<TFileEntry*> TImageTree::FilesInOrder() const {
    std::vector<TFileEntry*> out;
    std::function<void(const TDirEntry&)> walk = [&](const TDirEntry& dir) {
        for (auto& f : dir.Files())
            if (!f->Imported)
                out.push_back(f.get());
        for (auto& d : dir.Folders())
            walk(*d);
    };
    walk(*root_);
    return out;
}

// Files are placed back to back. For example, from 300, files of 5000, 0 and 2048 bytes start at
// 300, 303 and 303; the empty file takes no sector.
void TImageTree::AssignFileExtents(uint32_t start) {
    uint64_t sector = start;
    for (TFileEntry* f : FilesInOrder()) {
        f->StartSector = static_cast<uint32_t>(sector);
        sector += SectorsOf(f->Size());
    }
}

}  // namespace arv::image
