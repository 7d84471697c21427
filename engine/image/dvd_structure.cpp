// The DVD-Video side of an image: title set extents, layer break, IFO check-and-fix.

#include "engine/image/dvd_structure.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "conversion/dvd/ifo_check_fix.h"
#include "core/byte_order.h"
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

TIfoCheckAndFix::TIfoCheckAndFix() {
    // Whoever cannot make an engine for this must learn which folder failed.
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        const char* named = std::getenv("TMPDIR");
        throw EFCreateError(
            Format("Cannot create a temporary folder for corrected IFO files: the temporary folder "
                   "\"%s\" cannot be used (%s)",
                   {std::string(named ? named : ""), ec.message()}));
    }
    std::string templ = (temp / "arv-ifo-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw EFCreateError(
            Format("Cannot create a temporary folder for corrected IFO files in \"%s\": %s",
                   {temp.string(), std::string(std::strerror(errno))}));
    folder_ = templ;
}

TIfoCheckAndFix::~TIfoCheckAndFix() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

int TIfoCheckAndFix::Run(TImageTree& tree) {
    TFileEntry* vmg = tree.FindFile("VIDEO_TS.IFO");
    if (!vmg || !vmg->Parent)
        return 0;
    TDirEntry& folder = *vmg->Parent;
    // Where the files will lie: one after the other from VIDEO_TS.IFO, in DVD order.
    TTitleSetReAllocator sets(DvdFolderLookup(folder, 0), false);

    auto bogus = [&](const TFileEntry& entry) {
        tree.LogFmt(EVT_ERROR, "%s contains bogus data and can't be repaired.", {entry.Name});
        return kResultBogusIfo;
    };
    auto save = [&](TIfo& ifo, int n) {
        char name[40];
        std::snprintf(name, sizeof name, "%.8X_VTS_%d.IFO", static_cast<unsigned>(getpid()), n);
        fs::path path = folder_ / name;
        TWFileStream out(path, fmCreate);
        ifo.SaveToStream(out);
        return path;
    };
    // Checks one IFO: 0 to go on, the bogus result otherwise.
    auto check = [&](TFileEntry& ifoEntry, int n) -> int {
        TFileEntry* bup = FindIn(folder, n == 0 ? "VIDEO_TS.BUP" : DvdSetFileName(n, 0, "BUP"));
        std::unique_ptr<TIfo> ifo = sets.LoadIfo(n);
        if (!ifo) {
            if (ifoEntry.Size() == 0 && n > 0) {
                tree.LogFmt(EVT_WARNING, "%s is empty.", {ifoEntry.Name});
                return 0;
            }
            // A file that can't be read is not damaged: say which it is.
            if (!platform::OpenFileForReading(ifoEntry.Source()).valid()) {
                tree.LogFmt(EVT_ERROR, "%s can't be read: %s",
                            {ifoEntry.Name, std::strerror(errno)});
                return kResultBogusIfo;
            }
            return bogus(ifoEntry);
        }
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
    for (int n = 1; n <= 99; ++n) {
        TFileEntry* ifo = FindIn(folder, DvdSetFileName(n, 0, "IFO"));
        if (!ifo)
            break;
        if (int r = check(*ifo, n))
            return r;
    }
    return 0;
}

}  // namespace arv::image
