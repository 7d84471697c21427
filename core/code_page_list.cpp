// The code pages that style captions and the style editor offer.

#include "core/code_page_list.h"

#include <algorithm>

#include "platform/codepage.h"

namespace arv {

int TCodePageList::IndexOfCodePage(uint32_t code_page) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].CodePage == code_page)
            return static_cast<int>(i);
    return -1;
}

const TCodePageList& CodePageList() {
    static const TCodePageList list = [] {
        std::vector<TCodePageList::Entry> entries;
        for (uint32_t page : platform::CodePageList()) {
            auto name = platform::IconvNameOf(page);
            if (!name)
                continue;
            // Two pages may share a character set name: the number tells them apart.
            entries.push_back({*name + " (" + std::to_string(page) + ")", page});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.Text < b.Text; });
        entries.insert(entries.begin(), {"(No code page)", 0});
        return TCodePageList(std::move(entries));
    }();
    return list;
}

}  // namespace arv
