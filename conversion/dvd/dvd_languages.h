#pragma once
// The DVD language table: ISO 639 codes, names and Windows locale identifiers
// used by the stream and subtitle languages of a project and the IFO fields.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace arv {

struct TDvdLanguage {
    int32_t Lcid;            // Windows locale identifier; 1 when none, 0 for "Unspecified"
    std::string_view Code2;  // ISO 639-1 (empty for "Unspecified")
    std::string_view Code3;  // ISO 639-2
    std::string_view Name;   // UTF-8
};

inline constexpr size_t kDvdLanguageCount = 165;

// All records in their fixed order (record 0 is "Unspecified"); several languages
// appear twice with their bibliographic and terminology 3-letter codes.
std::span<const TDvdLanguage> DvdLanguageTable();

// From the ISO 639 prefix of LC_ALL, LC_MESSAGES or LANG (the first one set);
// English when that names no language of the table.
const TDvdLanguage& GetUserDefaultLanguage();
// 2 characters: by Code2; 3 or more: by Code3 of the first three; otherwise, or
// when nothing matches, the first record.
const TDvdLanguage& FindLanguageByCode(std::string_view code);
// The two-letter code of a stream's language tag as files carry it ("fre",
// "en"); the default when the tag names no language of the table (none,
// "und", an unknown code, more than four characters).
std::string StreamLanguageOrDefault(std::string_view tag, std::string_view default_code2);
bool ConvertLanguageCode2To3(std::string_view code, std::string& code3);
bool ConvertLanguageCode3To2(std::string_view code, std::string& code2);

// One item per record, "Name (xx)", with its record; with sorted_unique the items
// are sorted case-insensitively and equal texts kept once.
using TLanguageListItem = std::pair<std::string, const TDvdLanguage*>;
// With sorted_unique a language whose 2-letter code was replaced (Hebrew "iw",
// Indonesian "in", Yiddish "ji", Javanese "jw") is listed once, under its
// current code.
std::vector<TLanguageListItem> FillLanguageList(bool sorted_unique);
// The current 2-letter code for a replaced one (stored files still hold
// them); any other code as it is.
std::string_view CurrentLanguageCode2(std::string_view code);

// Case-insensitive comparison of UTF-8 text that folds the accented letters of
// the Windows-1252 repertoire as well as ASCII.
int CompareTextIgnoreCase(std::string_view a, std::string_view b);

}  // namespace arv
