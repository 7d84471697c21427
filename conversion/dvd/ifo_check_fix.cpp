// The sector addresses of an IFO brought in line with its set's files.

#include "conversion/dvd/ifo_check_fix.h"

namespace arv {

namespace {

// Writes value when it differs; true when it did.
bool Fix(TIfo& ifo, size_t offset, uint32_t value) {
    // Compares before writing, so the answer tells whether the stored value was out of line;
    // callers OR these answers into their own result.
    if (ifo.GetBE32(offset) == value)
        return false;
    ifo.SetBE32(offset, value);
    return true;
}

}  // namespace

// A title set IFO has its own IFO-end, menu-start, title-start and last-sector fields recomputed
// from the layout in `sets`. Otherwise the IFO is treated as set 0, and each title's start sector
// in its title search table is rewritten as well.
bool CheckAndFixIfo(TIfo& ifo, const TTitleSetReAllocator& sets) {
    if (ifo.IsVts()) {
        const int n = ifo.TitleSetNumber();
        const auto ifoLast = static_cast<uint32_t>(sets.GetIfoLastSector(n));
        const bool ifoChanged = Fix(ifo, 0x1C, ifoLast);
        const uint32_t menu = ifoLast + 1;
        bool menuChanged = false;
        // The menu VOBs start right after the IFO. A stored 0 with an unchanged IFO end is kept,
        // since 0 marks a set without menu VOBs. A moved IFO end, or a nonzero start that
        // disagrees, is rewritten.
        if (ifoChanged || (ifo.GetMenuVobsSector() != 0 && ifo.GetMenuVobsSector() != menu))
            menuChanged = Fix(ifo, 0xC0, menu);
        // Title VOBs follow the menu VOBs. For example, IFO last sector 20 and 100 menu sectors
        // give menu 21 and title 121; with no menu sectors, title equals menu.
        const uint32_t title = menu + static_cast<uint32_t>(sets.GetMenuVobSectors(n));
        bool titleChanged = false;
        if (ifoChanged || menuChanged ||
            (ifo.GetTtSrptOrVobsSector() != 0 && ifo.GetTtSrptOrVobsSector() != title))
            titleChanged = Fix(ifo, 0xC4, title);
        // The field at 0x0C holds the set's last sector counted from the set's own start, hence
        // the difference.
        const bool lastChanged =
            Fix(ifo, 0x0C, static_cast<uint32_t>(sets.GetLastSector(n) - sets.GetStartSector(n)));
        return ifoChanged || menuChanged || titleChanged || lastChanged;
    }

    // Set 0 starts the disc, so its 0x0C gets GetLastSector(0) unchanged, with no start
    // subtracted.
    const auto ifoLast = static_cast<uint32_t>(sets.GetIfoLastSector(0));
    const bool ifoChanged = Fix(ifo, 0x1C, ifoLast);
    bool changed = ifoChanged;
    if (ifoChanged || (ifo.GetMenuVobsSector() != 0 && ifo.GetMenuVobsSector() != ifoLast + 1))
        changed |= Fix(ifo, 0xC0, ifoLast + 1);
    changed |= Fix(ifo, 0x0C, static_cast<uint32_t>(sets.GetLastSector(0)));
    TVMG_PTT_SRPT_Table& titles = ifo.VmgTtSrpt();
    if (!titles.IsEmpty()) {
        // A title whose set number lies outside 1..Count()-1 is given start sector 0.
        for (int t = 0; t < titles.GetTitleCount(); ++t) {
            const int v = titles.GetVtsNumber(t);
            const uint32_t start =
                v >= 1 && v < sets.Count() ? static_cast<uint32_t>(sets.GetStartSector(v)) : 0;
            if (titles.GetVtsStartSector(t) != start) {
                titles.SetVtsStartSector(t, start);
                changed = true;
            }
        }
    }
    return changed;
}

}  // namespace arv
