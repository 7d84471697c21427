/*
 * Gives a menu its default fonts (bold white Tahoma at 18 for items, and at 24, also underlined,
 * for the title) and setters that store a new value and raise OnChange only when it differs.
 */
#include "app/menu_storage.h"

namespace arv {

TMenuStorage::TMenuStorage() {
    items_font_.SetName("Tahoma");
    items_font_.SetSize(18);
    items_font_.SetStyle(fsBold);
    items_font_.SetColor(0x00FFFFFF);
    title_font_.SetName("Tahoma");
    title_font_.SetSize(24);
    title_font_.SetStyle(fsBold | fsUnderline);
    title_font_.SetColor(0x00FFFFFF);
}

void TMenuStorage::SetPresent(bool v) {
    if (v == present_)
        return;
    present_ = v;
    if (OnChange)
        OnChange(*this);
}

void TMenuStorage::SetEntries_per_pages(uint8_t v) {
    if (v == entries_per_pages_)
        return;
    entries_per_pages_ = v;
    if (OnChange)
        OnChange(*this);
}

}  // namespace arv
