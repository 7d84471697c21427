#pragma once
// Windows language identifiers and their English names, the key of language
// packs and of the system report in the log; and the identifier of the
// user's and the system's language, taken from their locales.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace arv {

struct LanguageRow {
    uint16_t id;
    const char* name;
    const char* locale;  // "ll_CC[@modifier]" this identifier stands for; "" when none
};

// The 146 rows, in search order.
std::span<const LanguageRow> LanguageTable();

// The identifier for a locale name ("de_AT.UTF-8" -> 0C07h): the row of that
// locale (with modifier, then without), else the language's first row with
// sub-language 1, else its first row; English (United States) for the C
// locale or an unknown language.
uint16_t LanguageIdFromLocale(std::string_view locale);
// The identifiers of the user's locale and of the system's default locale.
uint16_t UserDefaultLanguageId();
uint16_t SystemDefaultLanguageId();

class TLAnguage {
  public:
    TLAnguage() = default;

    // The first row with exactly this identifier (exact), else the first row
    // whose identifier is the identifier's low 10 bits (not exact); false and
    // index -1 when neither exists.
    bool Lookup(uint16_t id);
    int Index() const { return index_; }
    bool Exact() const { return exact_; }
    // Name of the current row; empty when there is none.
    std::string Name() const;

    // "%d (0x%.4xh) - %s" over the system's (the user's) default language.
    std::string GetSystemLanguageText();
    std::string GetUserLanguageText();
    std::string LanguageText(uint16_t id);

  private:
    int index_ = -1;
    bool exact_ = false;
};

// Name of the row an identifier looks up to (see TLAnguage::Lookup); "" when none.
std::string LanguageName(uint16_t id);

}  // namespace arv
