#pragma once
// Windows code pages over iconv: which page is which iconv character set,
// the pseudo pages (ANSI, OEM, Mac), and conversion to and from UTF-8 that
// fails clearly on an unknown page or on bytes the page cannot carry.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace arv::platform {

inline constexpr uint32_t CP_ACP = 0;         // the user's ANSI page
inline constexpr uint32_t CP_OEMCP = 1;       // the user's OEM page
inline constexpr uint32_t CP_MACCP = 2;       // the Mac page (10000)
inline constexpr uint32_t CP_THREAD_ACP = 3;  // as CP_ACP
inline constexpr uint32_t CP_SYMBOL = 42;     // bytes 20h-FFh as U+F020-U+F0FF
inline constexpr uint32_t CP_UTF7 = 65000;
inline constexpr uint32_t CP_UTF8 = 65001;

class ECodePageError : public Exception {
  public:
    enum class Kind { UnknownCodePage, InvalidInput, Unrepresentable };
    ECodePageError(Kind kind, uint32_t code_page, size_t offset, const std::string& what)
        : Exception(what), kind_(kind), code_page_(code_page), offset_(offset) {}
    Kind kind() const { return kind_; }
    uint32_t code_page() const { return code_page_; }
    // Byte offset in the input where the conversion stopped.
    size_t offset() const { return offset_; }

  private:
    Kind kind_;
    uint32_t code_page_;
    size_t offset_;
};

// The ANSI and OEM pages that Windows uses for a locale ("ru_RU" -> 1251 and
// 866); 1252 and 437 for the C locale and languages we do not know.
uint32_t AnsiCodePageForLocale(std::string_view locale);
uint32_t OemCodePageForLocale(std::string_view locale);
// The same for the user's character locale.
uint32_t GetACP();
uint32_t GetOEMCP();

// Pseudo pages to the real page; other numbers unchanged.
uint32_t ResolveCodePage(uint32_t code_page);
// iconv's name of a page (after resolving); nullopt when we know none.
std::optional<std::string> IconvNameOf(uint32_t code_page);
// Known to us and available in this system's iconv.
bool IsValidCodePage(uint32_t code_page);
// Every valid page, ascending.
std::vector<uint32_t> CodePageList();

// Bytes of a page to UTF-8. Invalid or cut-off byte sequences throw, or
// become U+FFFD each when replace_invalid.
std::string CodePageToUtf8(std::string_view bytes, uint32_t code_page,
                           bool replace_invalid = false);
// UTF-8 to bytes of a page. Invalid UTF-8 throws; a character the page cannot
// carry throws, or becomes default_char when one is given.
std::string Utf8ToCodePage(std::string_view utf8, uint32_t code_page,
                           std::optional<char> default_char = std::nullopt);

// The code page of a Windows character set number (a font's or a style's
// charset byte); nullopt for an unknown number.
std::optional<uint32_t> CodePageFromCharset(int64_t charset);

}  // namespace arv::platform
