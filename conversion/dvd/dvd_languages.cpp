// The DVD language table: codes, names and locale identifiers.

#include "conversion/dvd/dvd_languages.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/various_utils.h"

namespace arv {

namespace {

// clang-format off
constexpr std::array<TDvdLanguage, kDvdLanguageCount> kLanguages{{
    {0, "", "", "Unspecified"},
    {1, "aa", "aar", "Afar"},
    {1, "ab", "abk", "Abkhazian"},
    {0x436, "af", "afr", "Afrikaans"},
    {1, "am", "amh", "Amharic"},
    {0x401, "ar", "ara", "Arabic"},
    {0x44D, "as", "asm", "Assamese"},
    {1, "ay", "aym", "Aymara"},
    {0x82C, "az", "aze", "Azerbaijani"},
    {1, "ba", "bak", "Bashkir"},
    {0x423, "be", "bel", "Byelorussian"},
    {0x402, "bg", "bul", "Bulgarian"},
    {1, "bh", "bih", "Bihari"},
    {1, "bi", "bis", "Bislama"},
    {0x445, "bn", "ben", "Bengali, Bangla"},
    {1, "bo", "tib", "Tibetan"},
    {1, "bo", "bod", "Tibetan"},
    {1, "br", "bre", "Breton"},
    {0x403, "ca", "cat", "Català"},
    {1, "co", "cos", "Corsican"},
    {0x405, "cs", "cze", "Czech, Ceske"},
    {0x405, "cs", "ces", "Czech, Ceske"},
    {1, "cy", "wel", "Welsh"},
    {1, "cy", "cym", "Welsh"},
    {0x406, "da", "dan", "Dansk"},
    {0x407, "de", "deu", "German"},
    {0x407, "de", "ger", "German"},
    {1, "dz", "dzo", "Dzongkha"},
    {0x408, "el", "gre", "Greek"},
    {0x408, "el", "ell", "Greek"},
    {0x409, "en", "eng", "English"},
    {1, "eo", "epo", "Esperanto"},
    {0xC0A, "es", "spa", "Español"},
    {0x425, "et", "est", "Estonian"},
    {0x42D, "eu", "baq", "Basque"},
    {0x42D, "eu", "eus", "Basque"},
    {0x429, "fa", "per", "Persian"},
    {0x429, "fa", "fas", "Persian"},
    {0x40B, "fi", "fin", "Finnish"},
    {1, "fj", "fij", "Fijian"},
    {0x438, "fo", "fao", "Faroese"},
    {0x40C, "fr", "fre", "Français"},
    {0x40C, "fr", "fra", "Français"},
    {1, "fy", "fry", "Frisian"},
    {1, "ga", "gle", "Irish"},
    {0x43C, "gd", "gla", "Scots Gaelic"},
    {0x456, "gl", "glg", "Galician"},
    {1, "gn", "grn", "Guarani"},
    {0x447, "gu", "guj", "Gujarati"},
    {1, "ha", "hau", "Hausa"},
    {0x40D, "he", "heb", "Hebrew"},
    {0x439, "hi", "hin", "Hindi"},
    {0x41A, "hr", "hrv", "Croatian"},
    {0x41A, "hr", "scr", "Croatian"},
    {0x40E, "hu", "hun", "Hungarian"},
    {0x42B, "hy", "arm", "Armenian"},
    {0x42B, "hy", "hye", "Armenian"},
    {1, "ia", "ina", "Interlingua"},
    {0x421, "id", "ind", "Indonesian"},
    {1, "ie", "ile", "Interlingue"},
    {1, "ik", "ipk", "Inupiak"},
    {0x421, "in", "ind", "Indonesian"},
    {0x40F, "is", "ice", "Icelandic"},
    {0x40F, "is", "isl", "Icelandic"},
    {0x410, "it", "ita", "Italiano"},
    {1, "iu", "iku", "Inuktitut"},
    {0x40D, "iw", "heb", "Hebrew"},
    {0x411, "ja", "jpn", "Japanese"},
    {1, "ji", "yid", "Yiddish"},
    {1, "jv", "jav", "Javanese"},
    {1, "jw", "jav", "Javanese"},
    {0x437, "ka", "geo", "Georgian"},
    {0x437, "ka", "kat", "Georgian"},
    {0x43F, "kk", "kaz", "Kazakh"},
    {1, "kl", "kal", "Kalaallisut"},
    {1, "km", "khm", "Khmer"},
    {0x44B, "kn", "kan", "Kannada"},
    {0x412, "ko", "kor", "Korean"},
    {1, "ks", "kas", "Kashmiri"},
    {1, "ku", "kur", "Kurdish"},
    {1, "ky", "kir", "Kirghiz"},
    {1, "la", "lat", "Latin"},
    {1, "ln", "lin", "Lingala"},
    {1, "lo", "lao", "Laothian"},
    {0x427, "lt", "lit", "Lithuanian"},
    {0x426, "lv", "lav", "Latvian, Lettish"},
    {1, "mg", "mlg", "Malagasy"},
    {1, "mi", "mao", "Maori"},
    {1, "mi", "mri", "Maori"},
    {0x42F, "mk", "mac", "Macedonian"},
    {0x42F, "mk", "mkd", "Macedonian"},
    {0x44C, "ml", "mal", "Malayalam"},
    {0x450, "mn", "mon", "Mongolian"},
    {1, "mo", "mol", "Moldavian"},
    {0x44E, "mr", "mar", "Marathi"},
    {0x43E, "ms", "may", "Malay"},
    {0x43E, "ms", "msa", "Malay"},
    {0x43A, "mt", "mlt", "Maltese"},
    {1, "my", "bur", "Burmese"},
    {1, "my", "mya", "Burmese"},
    {1, "na", "nau", "Nauru"},
    {0x861, "ne", "nep", "Nepali"},
    {0x413, "nl", "nld", "Dutch, Flemish"},
    {0x413, "nl", "dut", "Dutch, Flemish"},
    {0x414, "no", "nor", "Norsk"},
    {1, "oc", "oci", "Occitan"},
    {1, "om", "orm", "Afan, Oromo"},
    {0x448, "or", "ori", "Oriya"},
    {0x446, "pa", "pan", "Punjabi"},
    {0x415, "pl", "pol", "Polish"},
    {1, "ps", "pus", "Pashto, Pushto"},
    {0x416, "pt", "por", "Portugues"},
    {1, "qu", "que", "Quechua"},
    {0x417, "rm", "roh", "Rhaeto-Romance"},
    {1, "rn", "run", "Kirundi"},
    {0x418, "ro", "rum", "Romanian"},
    {0x418, "ro", "ron", "Romanian"},
    {0x419, "ru", "rus", "Russian"},
    {1, "rw", "kin", "Kinyarwanda"},
    {0x44F, "sa", "san", "Sanskrit"},
    {1, "sd", "snd", "Sindhi"},
    {1, "sg", "sag", "Sangho"},
    {1, "sh", "scr", "Serbo-Croatian"},
    {1, "si", "sin", "Sinhalese"},
    {0x41B, "sk", "slo", "Slovak"},
    {0x41B, "sk", "slk", "Slovak"},
    {0x424, "sl", "slv", "Slovenian"},
    {1, "sm", "smo", "Samoan"},
    {1, "sn", "sna", "Shona"},
    {1, "so", "som", "Somali"},
    {0x41C, "sq", "alb", "Albanian"},
    {0x41C, "sq", "sqi", "Albanian"},
    {0x41A, "sr", "scc", "Serbian"},
    {0x41A, "sr", "srp", "Serbian"},
    {1, "ss", "ssw", "Siswati"},
    {1, "st", "sot", "Sesotho"},
    {1, "su", "sun", "Sundanese"},
    {0x41D, "sv", "swe", "Svenska"},
    {0x441, "sw", "swa", "Swahili"},
    {0x449, "ta", "tam", "Tamil"},
    {0x44A, "te", "tel", "Telugu"},
    {1, "tg", "tgk", "Tajik"},
    {0x41E, "th", "tha", "Thai"},
    {1, "ti", "tir", "Tigrinya"},
    {1, "tk", "tuk", "Turkmen"},
    {1, "tl", "tgl", "Tagalog"},
    {0x432, "tn", "tsn", "Setswana"},
    {1, "to", "ton", "Tonga"},
    {0x41F, "tr", "tur", "Turkish"},
    {0x431, "ts", "tso", "Tsonga"},
    {0x444, "tt", "tat", "Tatar"},
    {1, "tw", "twi", "Twi"},
    {1, "ug", "uig", "Uighur"},
    {0x422, "uk", "ukr", "Ukrainian"},
    {0x420, "ur", "urd", "Urdu"},
    {0x443, "uz", "uzb", "Uzbek"},
    {0x42A, "vi", "vie", "Vietnamese"},
    {1, "vo", "vol", "Volapuk"},
    {1, "wo", "wol", "Wolof"},
    {0x434, "xh", "xho", "Xhosa"},
    {0x43D, "yi", "yid", "Yiddish"},
    {1, "yo", "yor", "Yoruba"},
    {1, "za", "zha", "Zhuang"},
    {0x804, "zh", "chi", "Chinese"},
    {0x804, "zh", "zho", "Chinese"},
}};
// clang-format on

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for
// itself (a Windows-1252 letter read as Latin-1).
char32_t NextCodePoint(std::string_view s, size_t& i) {
    // A lead byte in 0xC0..0xF7 announces one to three continuation bytes; any other byte,
    // including a lone continuation byte, is returned as its own value and i moves by one.
    auto b = static_cast<unsigned char>(s[i]);
    // Lead bytes 0xC0..0xDF take one continuation byte, 0xE0..0xEF two and 0xF0..0xF7 three.
    int extra = (b >= 0xC0 && b < 0xE0)   ? 1
                : (b >= 0xE0 && b < 0xF0) ? 2
                : (b >= 0xF0 && b < 0xF8) ? 3
                                          : 0;
    // A sequence cut short by the end of the text falls back to its lead byte alone: the last
    // continuation byte needs index i + extra to exist.
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return b;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte and
    // 0x07 for four-byte sequences. For "é" as C3 A9 this gives 3, and then (3 << 6) | 0x29 =
    // 0xE9.
    char32_t cp = b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // A Latin-1 "é" (0xE9) followed by 'e' fails this test, so 0xE9 is returned and only one
        // byte is consumed, leaving 'e' for the next call.
        if ((c & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Moves past the lead byte and all its continuation bytes.
    i += extra + 1;
    return cp;
}

// Lower case of ASCII and of the letters of the Windows-1252 repertoire.
char32_t FoldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // Latin-1 capitals 0xC0..0xDE sit 32 below their small letters, as in 0xC9 É to 0xE9 é. 0xD7
    // is excluded because it is the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    // These capitals lie outside the Latin-1 block and are matched by their Unicode code points. Y
    // diaeresis folds to 0xFF because its small form is in Latin-1.
    switch (c) {
        case 0x160:
            return 0x161;  // S caron
        case 0x152:
            return 0x153;  // OE
        case 0x17D:
            return 0x17E;  // Z caron
        case 0x178:
            return 0xFF;  // Y diaeresis
        default:
            return c;
    }
}

// Table codes are all lower case, so lookups lower the input first.
std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = LowerCaseAsciiChar(c);
    return out;
}

}  // namespace

// The span views a static array, so records and their string views stay valid for the whole run.
std::span<const TDvdLanguage> DvdLanguageTable() {
    return kLanguages;
}

// Code points are compared after folding, so a UTF-8 "é" and a raw Latin-1 byte 0xE9 compare
// equal. The order follows code points, which puts accented letters after every ASCII letter. When
// one text is a prefix of the other, the shorter one is less.
int CompareTextIgnoreCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca = FoldCase(NextCodePoint(a, i));
        char32_t cb = FoldCase(NextCodePoint(b, j));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // Text that is left over in a means it is longer, so it sorts after.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

const TDvdLanguage& GetUserDefaultLanguage() {
    // A user always has a language: a locale that names none of the table
    // ("C", "POSIX", "C.UTF-8", or nothing set) stands for English, as a
    // record without a code would label every stream of a disc "unknown".
    const TDvdLanguage& english = FindLanguageByCode("en");
    // Only the first non-empty variable decides; an unusable value does not fall through to the
    // next one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v)
            continue;
        std::string_view locale(v);
        // "de_DE.UTF-8" is cut to "de", giving German, and "C.UTF-8" is cut to "C".
        size_t end = locale.find_first_of("_.@");
        locale = locale.substr(0, end == std::string_view::npos ? locale.size() : end);
        // One-letter or long names such as "C" or "POSIX" cannot be codes, so they give English.
        if (locale.size() != 2 && locale.size() != 3)
            return english;
        const TDvdLanguage& found = FindLanguageByCode(locale);
        // A code missing from the table, such as "und", finds record 0, whose Code2 is empty, and
        // so also gives English.
        return found.Code2.empty() ? english : found;
    }
    return english;
}

// The scan takes the first match in table order. So "scr" finds Croatian before Serbo-Croatian,
// and "ind" finds the "id" record before the "in" one.
const TDvdLanguage& FindLanguageByCode(std::string_view code) {
    std::string lower = LowerAscii(code);
    if (lower.size() == 2) {
        for (const auto& l : kLanguages)
            if (l.Code2 == lower)
                return l;
    } else if (lower.size() >= 3) {
        // Codes longer than three characters match on their first three: "fren" finds "fre",
        // Français.
        for (const auto& l : kLanguages)
            if (l.Code3 == std::string_view(lower).substr(0, 3))
                return l;
    }
    // Empty or one-character codes, and codes that are not in the table, end here.
    return kLanguages[0];
}

std::string StreamLanguageOrDefault(std::string_view tag, std::string_view default_code2) {
    // Tags of five or more characters go straight to the default. "engl" is allowed through and
    // resolves to "en" by its first three letters.
    if (!tag.empty() && tag.size() <= 4) {
        const TDvdLanguage& found = FindLanguageByCode(tag);
        // Only record 0 has an empty Code2, so this check rejects unknown codes.
        if (!found.Code2.empty())
            return std::string(found.Code2);
    }
    return std::string(default_code2);
}

namespace {
// Looks the code up by one of a record's codes and answers its other code.
bool ConvertLanguageCode(std::string_view code, std::string_view TDvdLanguage::*from,
                         std::string_view TDvdLanguage::*to, std::string& out) {
    const std::string lower = LowerAscii(code);
    // Record 0 has empty codes, so an empty input would otherwise succeed and yield an empty code.
    if (lower.empty())
        return false;
    // The first match in table order wins. "yid" gives "ji" and "jav" gives "jw", because those
    // rows come before "yi" and "jv", while "heb" gives "he".
    for (const auto& l : kLanguages)
        if (l.*from == lower) {
            out = l.*to;
            return true;
        }
    return false;
}
}  // namespace

// Converts exact two-letter codes only, with no prefix matching.
bool ConvertLanguageCode2To3(std::string_view code, std::string& code3) {
    return ConvertLanguageCode(code, &TDvdLanguage::Code2, &TDvdLanguage::Code3, code3);
}

// A code found as either the bibliographic or the terminology form gives the same two letters:
// "fre" and "fra" both give "fr".
bool ConvertLanguageCode3To2(std::string_view code, std::string& code2) {
    return ConvertLanguageCode(code, &TDvdLanguage::Code3, &TDvdLanguage::Code2, code2);
}

namespace {
// Codes that were replaced, and their replacements: both stay in the table so
// that old files read, but a list offers each language once.
constexpr std::pair<std::string_view, std::string_view> kReplacedCodes[] = {
    {"iw", "he"},
    {"in", "id"},
    {"ji", "yi"},
    {"jw", "jv"},
};
}  // namespace

// The returned view is either a static literal or the caller's own view, so it lives only as long
// as the argument when nothing is replaced.
std::string_view CurrentLanguageCode2(std::string_view code) {
    for (const auto& [old_code, current] : kReplacedCodes)
        if (SameAsciiIgnoringCase(code, old_code))
            return current;
    return code;
}

// Without sorted_unique, every one of the 165 records is listed in table order, duplicates and
// replaced codes included. Record 0 appears as "Unspecified ()".
std::vector<TLanguageListItem> FillLanguageList(bool sorted_unique) {
    std::vector<TLanguageListItem> items;
    items.reserve(kLanguages.size());
    // A record is kept only when its code is not a replaced one; "iw" maps to "he", which differs,
    // so Hebrew (iw) is dropped.
    for (const auto& l : kLanguages)
        if (!sorted_unique || CurrentLanguageCode2(l.Code2) == l.Code2)
            items.emplace_back(std::string(l.Name) + " (" + std::string(l.Code2) + ")", &l);
    if (sorted_unique) {
        auto less = [](const TLanguageListItem& a, const TLanguageListItem& b) {
            return CompareTextIgnoreCase(a.first, b.first) < 0;
        };
        // The sort is stable, so records with equal text keep their table order, and the earlier
        // row survives the unique step below.
        std::stable_sort(items.begin(), items.end(), less);
        auto same = [](const TLanguageListItem& a, const TLanguageListItem& b) {
            return CompareTextIgnoreCase(a.first, b.first) == 0;
        };
        // std::unique removes only adjacent equals, which the sort has arranged. "Tibetan (bo)"
        // from the "tib" and "bod" rows ends up listed once.
        items.erase(std::unique(items.begin(), items.end(), same), items.end());
    }
    return items;
}

}  // namespace arv
