#pragma once
// The code pages that style captions and the style editor offer: a text for
// each page this system can convert, sorted by text, with "(No code page)"
// (number 0) always first.

#include <cstdint>
#include <string>
#include <vector>

namespace arv {

class TCodePageList {
  public:
    struct Entry {
        std::string Text;
        uint32_t CodePage;
    };

    explicit TCodePageList(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Text(int index) const {
        return entries_.at(static_cast<size_t>(index)).Text;
    }
    uint32_t CodePage(int index) const { return entries_.at(static_cast<size_t>(index)).CodePage; }
    // The entry of a page number; -1 when the list has none.
    int IndexOfCodePage(uint32_t code_page) const;

  private:
    std::vector<Entry> entries_;
};

// Built on first use, then shared by the whole process.
const TCodePageList& CodePageList();

}  // namespace arv
