// The DVD-Video side of an image: title set extents, layer break, IFO check-and-fix.

#include "engine/image/dvd_structure.h"

#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "conversion/dvd/ifo_check_fix.h"
#include "core/byte_order.h"
#include "core/file_cluster.h"
#include "core/format.h"
#include "core/various_utils.h"
#include "core/wfile_stream.h"
#include "engine/image/sectors.h"
#include "platform/regular_file.h"

namespace arv::image {

namespace fs = std::filesystem;

namespace {

TFileEntry* FindIn(const TDirEntry& folder, std::string_view name) {
    for (auto& f : folder.Files()) {
        if (SameAsciiIgnoringCase(f->Name, name))
            return f.get();
    }
    return nullptr;
}

// True when the two files differ in size or content (compared in 64 KiB blocks).
bool FilesDiffer(const TFileEntry& a, const TFileEntry& b) {
    if (a.Size() != b.Size())
        return true;
    try {
        TWFileStream x(a.Source(), fmOpenRead | fmShareDenyNone);
        TWFileStream y(b.Source(), fmOpenRead | fmShareDenyNone);
        std::vector<uint8_t> bx(65536), by(65536);
        for (;;) {
            size_t nx = x.Read(bx), ny = y.Read(by);
            if (nx != ny ||
                !std::equal(bx.begin(), bx.begin() + static_cast<ptrdiff_t>(nx), by.begin()))
                return true;
            if (nx == 0)
                return false;
        }
    } catch (const Exception&) {
        return true;
    }
}

constexpr int kLastTitleSet = 99;

// The highest title set number a DVD file of the folder carries, 0 when none does.
int LastTitleSet(const TDirEntry& folder) {
    for (int n = kLastTitleSet; n >= 1; --n) {
        if (FindIn(folder, DvdSetFileName(n, 0, "IFO")) ||
            FindIn(folder, DvdSetFileName(n, 0, "BUP")))
            return n;
        for (int part = 0; part <= 9; ++part)
            if (FindIn(folder, DvdSetFileName(n, part, "VOB")))
                return n;
    }
    return 0;
}

// The sub-folder of a VIDEO_TS folder that carries the name of one of its DVD-Video
// files (any case), or none: it would stand where the disc needs that file, and the
// file beside it would be renamed in UDF, where players look for it.
const TDirEntry* FolderWithDvdFileName(const TDirEntry& folder) {
    auto dvdName = [](std::string_view name) {
        for (int n = 0; n <= kLastTitleSet; ++n) {
            for (const char* extension : {"IFO", "BUP"})
                if (SameAsciiIgnoringCase(name, DvdSetFileName(n, 0, extension)))
                    return true;
            for (int part = 0; part <= (n == 0 ? 0 : 9); ++part)
                if (SameAsciiIgnoringCase(name, DvdSetFileName(n, part, "VOB")))
                    return true;
        }
        return false;
    };
    for (const auto& sub : folder.Folders())
        if (dvdName(sub->Name))
            return sub.get();
    return nullptr;
}

// An entry that takes its content from another one: the copy an IFO or a BUP
// missing (or empty) beside the other is made from. An empty entry is pointed at
// the original; without one, a new entry is added.
void MakeCopyOf(TDirEntry& folder, const TFileEntry& original, std::string name,
                TFileEntry* empty = nullptr) {
    TFileEntry* made = empty;
    if (made) {
        made->ReplaceSource(original.Source(), false);
    } else {
        made = &folder.AddFile(std::move(name), original.Source(), original.Size(), original.Dates);
        made->Hidden = original.Hidden;
    }
    if (original.Content())
        made->SetContent(*original.Content());
}

// Which sets' IFOs were made from their BUPs: those must show they belong to their set.
using TMadeFromBup = std::bitset<kLastTitleSet + 1>;

// An IFO and its BUP are the same file: one missing is made from the other, with a
// warning; an empty IFO is as missing as one that is not there (readers fail on it).
// Done before the sets are measured, so the extents count it. Why set n's IFO can't
// be had is returned, naming it (a player starts from VIDEO_TS.IFO and plays a title
// set through its IFO); namedBy tells who asks for a set of which no file is there.
std::optional<std::string> AddMissingCopies(TImageTree& tree, TDirEntry& folder, int n,
                                            TMadeFromBup& madeFromBup,
                                            const std::string& namedBy = {}) {
    const std::string ifoName = DvdSetFileName(n, 0, "IFO");
    const std::string bupName = DvdSetFileName(n, 0, "BUP");
    TFileEntry* ifo = FindIn(folder, ifoName);
    const TFileEntry* bup = FindIn(folder, bupName);
    if (ifo && ifo->Size() > 0) {
        if (!bup) {
            tree.LogFmt(EVT_WARNING, "%s is missing; it is made from %s", {bupName, ifo->Name});
            MakeCopyOf(folder, *ifo, bupName);
        }
        return std::nullopt;
    }
    const std::string lacking = ifo ? ifo->Name + " is empty" : ifoName + " is missing";
    if (!bup)
        return Format("%s, and there is no %s to make it from%s", {lacking, bupName, namedBy});
    if (bup->Size() == 0)
        return Format("%s, and %s, its copy, is empty", {lacking, bup->Name});
    tree.LogFmt(EVT_WARNING, "%s; it is made from %s", {lacking, bup->Name});
    MakeCopyOf(folder, *bup, ifoName, ifo);
    madeFromBup.set(size_t(n));
    return std::nullopt;
}

// The last title set a video manager names: its count of title sets, and the set of
// each title its table lists (as far as the table holds them; the check of the
// video manager itself tells a damaged one).
int LastNamedTitleSet(TIfo& vmg) {
    int last = vmg.GetTitleSetCount();
    TVMG_PTT_SRPT_Table& titles = vmg.VmgTtSrpt();
    for (int t = 0; 8 + 12 * (t + 1) <= titles.GetSize() && t < titles.GetTitleCount(); ++t)
        last = std::max(last, titles.GetVtsNumber(t));
    return std::min(last, kLastTitleSet);
}

// Why the IFO of set n (0 the video manager) is not of its file's kind; made from
// its BUP, the BUP is named as the file at fault.
std::optional<std::string> WrongKind(const TIfo& ifo, int n, bool madeFromBup) {
    if (ifo.IsVts() == (n > 0))
        return std::nullopt;
    const std::string held =
        ifo.IsVts() ? "a title set's IFO (DVDVIDEO-VTS)" : "the video manager's IFO (DVDVIDEO-VMG)";
    const std::string wanted =
        n > 0 ? Format("title set %d's", {int64_t{n}}) : std::string("the video manager's");
    const std::string ifoName = DvdSetFileName(n, 0, "IFO");
    if (madeFromBup)
        return Format("%s holds %s, not %s: %s can't be made from it",
                      {DvdSetFileName(n, 0, "BUP"), held, wanted, ifoName});
    return Format("%s holds %s, not %s", {ifoName, held, wanted});
}

// The VIDEO_TS folder of a DVD-Video tree; failing that, the folder that holds a
// VIDEO_TS.IFO.
TDirEntry* DvdFolderOf(const TImageTree& tree) {
    if (TDirEntry* video = tree.Root().FindFolderNamed("VIDEO_TS"))
        return video;
    const TFileEntry* vmg = tree.FindFile("VIDEO_TS.IFO");
    return vmg ? vmg->Parent : nullptr;
}

// One past the last sector the cells of a table play; 0 without cells.
uint64_t CellsEnd(const TCell_Address_Table& cells) {
    uint64_t end = 0;
    for (int e = 0; e < cells.GetEntryCount(); ++e)
        end = std::max<uint64_t>(end, uint64_t{cells.GetCellLastSector(e)} + 1);
    return end;
}

// The whole sectors of set n's title VOB files, or of its menu VOB.
uint64_t VobSectors(const TDirEntry& folder, int n, bool title) {
    uint64_t sectors = 0;
    for (int p = title ? 1 : 0; p <= (title ? 9 : 0); ++p)
        if (const TFileEntry* vob = FindIn(folder, DvdSetFileName(n, p, "VOB")))
            sectors += vob->Size() / kSectorSize;
    return sectors;
}

// Why a VOB file of set n is not there for the video (what it should hold) that its
// IFO plays from it: missing, or empty.
std::string VobNotThere(int n, int part, const TFileEntry* vob, const std::string& ifoName,
                        std::string_view video) {
    if (vob)
        return Format("%s is empty: %s plays %s from it", {vob->Name, ifoName, std::string(video)});
    return Format("%s is missing: %s plays %s from it",
                  {DvdSetFileName(n, part, "VOB"), ifoName, std::string(video)});
}

// Why the title video of set n is not all there: a VOB file of it missing, empty
// or cut short of the cells its IFO plays (a file that follows a gap would be
// played in its place), or a part followed by another that is not whole sectors
// (the parts after it would not lie where the IFO plays them). Nothing when it is
// all there.
std::optional<std::string> MissingTitleVideo(const TDirEntry& folder, TIfo& ifo, int n,
                                             const std::string& ifoName) {
    const uint64_t needed = std::max<uint64_t>(1, CellsEnd(ifo.VtsCellAdt()));  // it plays some
    std::array<const TFileEntry*, 10> parts{};
    int lastPart = 0;
    for (int p = 1; p <= 9; ++p) {
        parts[size_t(p)] = FindIn(folder, DvdSetFileName(n, p, "VOB"));
        if (parts[size_t(p)])
            lastPart = p;
    }
    uint64_t held = 0;
    for (int p = 1; p <= lastPart; ++p) {
        const TFileEntry* vob = parts[size_t(p)];
        if (!vob || vob->Size() == 0)
            return VobNotThere(n, p, vob, ifoName, "title video");
        if (p < lastPart && vob->Size() % kSectorSize != 0)
            return Format(
                "%s is not whole sectors (%d bytes), and %s follows it: the title video "
                "after it would not lie where %s plays it",
                {vob->Name, int64_t(vob->Size()), DvdSetFileName(n, p + 1, "VOB"), ifoName});
        held += vob->Size() / kSectorSize;
    }
    if (held >= needed)
        return std::nullopt;
    const TFileEntry* last = parts[size_t(lastPart)];
    // A full part is followed by another one.
    if (!last || (lastPart < 9 && int64_t(last->Size()) >= kVobPartCapacity))
        return VobNotThere(n, lastPart + 1, nullptr, ifoName, "title video");
    return Format("%s is cut short: %s plays %d sectors of title video, its VOB files hold %d",
                  {last->Name, ifoName, int64_t(needed), int64_t(held)});
}

// Why the menu video of set n (0 the video manager) is not all there: its menu VOB
// missing, empty or cut short of the cells its IFO plays from it. Nothing when it
// is all there or the IFO plays no menu.
std::optional<std::string> MissingMenuVideo(const TDirEntry& folder, TIfo& ifo, int n,
                                            const std::string& ifoName) {
    const uint64_t needed = CellsEnd(n == 0 ? ifo.VmgMenuCellAdt() : ifo.VtsMenuCellAdt());
    if (needed == 0)
        return std::nullopt;
    const TFileEntry* vob = FindIn(folder, DvdSetFileName(n, 0, "VOB"));
    if (!vob || vob->Size() == 0)
        return VobNotThere(n, 0, vob, ifoName, "menu video");
    const uint64_t held = vob->Size() / kSectorSize;
    if (held >= needed)
        return std::nullopt;
    return Format("%s is cut short: %s plays %d sectors of menu video, it holds %d",
                  {vob->Name, ifoName, int64_t(needed), int64_t(held)});
}

// Why an IFO made from set n's BUP is another set's: its cells do not play the set's
// VOB files to their ends (a copy of another set's IFO plays other video, or a part).
std::optional<std::string> ForeignBup(const TDirEntry& folder, TIfo& ifo, int n) {
    for (const bool title : {true, false}) {
        const uint64_t played = CellsEnd(title ? ifo.VtsCellAdt() : ifo.VtsMenuCellAdt());
        const uint64_t held = VobSectors(folder, n, title);
        if (played == held)
            continue;
        return Format(
            "%s does not belong to title set %d: its cells play %d sectors of %s, "
            "the set's %s %d; %s can't be made from it",
            {DvdSetFileName(n, 0, "BUP"), int64_t{n}, int64_t(played),
             std::string(title ? "title video" : "menu video"),
             title ? std::string("title VOB files hold") : DvdSetFileName(n, 0, "VOB") + " holds",
             int64_t(held), DvdSetFileName(n, 0, "IFO")});
    }
    return std::nullopt;
}

}  // namespace

TDvdFileLookup DvdFolderLookup(const TDirEntry& folder, uint32_t base) {
    const TDirEntry* dir = &folder;
    return [dir, base](std::string_view name) -> std::optional<TDvdFileRef> {
        TFileEntry* f = FindIn(*dir, name);
        if (!f)
            return std::nullopt;
        TDvdFileRef ref{f->Size(), f->StartSector - std::min(base, f->StartSector), f->Source(), 0};
        if (f->Imported) {
            ref.source = dir->Tree().ImageFile;
            ref.offset = uint64_t{f->StartSector} * kSectorSize;
        }
        return ref;
    };
}

TLayerBreakFinder MakeDvdLayerBreakFinder() {
    return [](const TDirEntry& folder, uint32_t low, uint32_t high) -> std::optional<TCellBreak> {
        TFileEntry* ifo = FindIn(folder, "VIDEO_TS.IFO");
        if (!ifo)
            return std::nullopt;
        TTitleSetReAllocator sets(DvdFolderLookup(folder, ifo->StartSector), false);
        int64_t sector = 0;
        if (!sets.FindLayerBreak(low, high, sector))
            return std::nullopt;
        return TCellBreak{static_cast<uint32_t>(sector), sets.BreakCell,
                          DayFractionToClock(sets.BreakTime)};
    };
}

TIfoCheckAndFix::TIfoCheckAndFix() = default;

TIfoCheckAndFix::~TIfoCheckAndFix() {
    if (folder_.empty())
        return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

fs::path TIfoCheckAndFix::TemporaryFolder() {
    // Whoever cannot have corrected copies must learn which folder failed.
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        const char* named = std::getenv("TMPDIR");
        throw EFCreateError(
            Format("Cannot create a temporary folder for corrected IFO files: the temporary folder "
                   "\"%s\" cannot be used (%s)",
                   {std::string(named ? named : ""), ec.message()}));
    }
    return temp;
}

const fs::path& TIfoCheckAndFix::MadeFolder() {
    if (!folder_.empty())
        return folder_;
    const fs::path temp = TemporaryFolder();
    std::string templ = (temp / "arv-ifo-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw EFCreateError(
            Format("Cannot create a temporary folder for corrected IFO files in \"%s\": %s",
                   {temp.string(), std::string(std::strerror(errno))}));
    folder_ = templ;
    RemoveOnSignal(folder_);
    return folder_;
}

void TIfoCheckAndFix::RemoveOnSignal(const fs::path& path) {
    // Each job saves its copies under the same names: each is registered once.
    auto [at, added] = removed_on_signal_.try_emplace(path);
    if (added)
        at->second = std::make_unique<TRemovedOnSignal>(path);
}

int TIfoCheckAndFix::Run(TImageTree& tree) {
    TDirEntry* dvd = DvdFolderOf(tree);
    if (!dvd)
        return 0;
    TDirEntry& folder = *dvd;
    auto refuse = [&](const std::string& why) {
        tree.LogFmt(EVT_ERROR, "%s", {why});
        return kResultBogusIfo;
    };
    if (const TDirEntry* named = FolderWithDvdFileName(folder))
        return refuse(
            Format("The folder %s carries the name of a DVD-Video file, which a disc "
                   "holds there in its place",
                   {TreePath(*named)}));
    // The video manager first: the title sets it names must all be there.
    TMadeFromBup madeFromBup;
    if (const auto missing = AddMissingCopies(tree, folder, 0, madeFromBup))
        return refuse(*missing);
    const int lastFound = LastTitleSet(folder);
    int last = lastFound;
    // One that can't be loaded is named as damaged by its own check below.
    if (const auto manager = LoadDvdIfo(DvdFolderLookup(folder, 0), 0)) {
        if (const auto wrong = WrongKind(*manager, 0, madeFromBup[0]))
            return refuse(*wrong);
        last = std::max(last, LastNamedTitleSet(*manager));
        if (last == 0)
            return refuse(
                "VIDEO_TS.IFO names no title set, and the folder holds none "
                "(VTS_01_0.IFO and its VOB files): a DVD-Video disc plays title sets");
    }
    for (int n = 1; n <= last; ++n) {
        const std::string namedBy =
            n > lastFound ? Format(" (VIDEO_TS.IFO names title set %d)", {int64_t{n}}) : "";
        if (const auto missing = AddMissingCopies(tree, folder, n, madeFromBup, namedBy))
            return refuse(*missing);
    }
    TFileEntry* vmg = FindIn(folder, "VIDEO_TS.IFO");
    // Where the files will lie: one after the other from VIDEO_TS.IFO, in DVD order.
    TTitleSetReAllocator sets(DvdFolderLookup(folder, 0), false);

    auto bogus = [&](const TFileEntry& entry) {
        tree.LogFmt(EVT_ERROR, "%s contains bogus data and can't be repaired.", {entry.Name});
        return kResultBogusIfo;
    };
    auto save = [&](TIfo& ifo, int n) {
        char name[40];
        std::snprintf(name, sizeof name, "%.8X_VTS_%d.IFO", static_cast<unsigned>(getpid()), n);
        fs::path path = MadeFolder() / name;
        RemoveOnSignal(path);
        TWFileStream out(path, fmCreate);
        ifo.SaveToStream(out);
        return path;
    };
    // Checks one IFO: 0 to go on, the bogus result otherwise.
    auto check = [&](TFileEntry& ifoEntry, int n) -> int {
        TFileEntry* bup = FindIn(folder, n == 0 ? "VIDEO_TS.BUP" : DvdSetFileName(n, 0, "BUP"));
        std::unique_ptr<TIfo> ifo = sets.LoadIfo(n);
        if (!ifo) {
            // A file that can't be read is not damaged: say which it is.
            if (!platform::OpenFileForReading(ifoEntry.Source()).valid()) {
                tree.LogFmt(EVT_ERROR, "%s can't be read: %s",
                            {ifoEntry.Name, std::strerror(errno)});
                return kResultBogusIfo;
            }
            return bogus(ifoEntry);
        }
        if (n > 0) {
            if (auto wrong = WrongKind(*ifo, n, madeFromBup[size_t(n)]))
                return refuse(*wrong);
            if (auto missing = MissingTitleVideo(folder, *ifo, n, ifoEntry.Name))
                return refuse(*missing);
        }
        if (auto missing = MissingMenuVideo(folder, *ifo, n, ifoEntry.Name))
            return refuse(*missing);
        if (n > 0 && madeFromBup[size_t(n)])
            if (auto foreign = ForeignBup(folder, *ifo, n))
                return refuse(*foreign);
        bool changed;
        try {
            changed = CheckAndFixIfo(*ifo, sets);
        } catch (const Exception&) {
            return bogus(ifoEntry);
        }
        if (changed) {
            tree.LogFmt(EVT_WARNING, "%s/BUP reallocated to keep DVD VIDEO structure compatibility",
                        {ifoEntry.Name});
            fs::path copy = save(*ifo, n);
            ifoEntry.ReplaceSource(copy, true);
            if (bup)
                bup->ReplaceSource(copy, false);
        } else if (bup && FilesDiffer(ifoEntry, *bup)) {
            if (n == 0)
                tree.Log(EVT_WARNING,
                         "VIDEO_TS.BUP doesn't match VIDEO_TS.IFO. Regenerating BUP from IFO");
            else
                tree.LogFmt(EVT_WARNING, "%s doesn't match %s. Regenerating BUP from IFO",
                            {bup->Name, ifoEntry.Name});
            bup->ReplaceSource(ifoEntry.Source(), false);
        }
        return 0;
    };
    if (int r = check(*vmg, 0))
        return r;
    for (int n = 1; n <= kLastTitleSet; ++n) {
        TFileEntry* ifo = FindIn(folder, DvdSetFileName(n, 0, "IFO"));
        if (!ifo)
            break;
        if (int r = check(*ifo, n))
            return r;
    }
    return 0;
}

}  // namespace arv::image
