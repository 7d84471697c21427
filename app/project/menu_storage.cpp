// The DVD menu choices of a project.
#include "app/project/menu_storage.h"

#include <algorithm>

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

template <class T>
void TMenuStorage::Change(T& field, T value) {
    if (value == field)
        return;
    field = value;
    if (OnChange)
        OnChange(*this);
}

void TMenuStorage::SetPresent(bool v) {
    Change(present_, v);
}

void TMenuStorage::SetEntries_per_pages(uint8_t v) {
    // Pages are counted by dividing by it; the options allow 1 to 10.
    Change(entries_per_pages_, std::clamp<uint8_t>(v, kMinEntriesPerPage, kMaxEntriesPerPage));
}

}  // namespace arv
