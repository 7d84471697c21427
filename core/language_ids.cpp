// Windows language identifiers, their English names and the user's language.

#include "core/language_ids.h"

#include <array>

#include "core/format.h"
#include "platform/user_locale.h"

namespace arv {

namespace {

// Fallback id returned when the normalized locale name is empty or no row shares its language.
constexpr uint16_t kEnglishUnitedStates = 0x0409;

// Rows are searched front to back and the first hit wins, so order decides ties: for "es" the
// first row with sub-language 1 is Traditional Sort (040Ah), not Modern Sort. The two rows with an
// empty locale never match a locale name, because the name checked is never empty and the language
// pass skips them; they can only be reached by id through TLAnguage::Lookup.
constexpr std::array<LanguageRow, 146> kRows{{
    {0x0000, "Language Neutral", ""},
    {0x0400, "Process Default Language", ""},
    {0x0436, "Afrikaans", "af_ZA"},
    {0x041C, "Albanian", "sq_AL"},
    {0x0401, "Arabic (Saudi Arabia)", "ar_SA"},
    {0x0801, "Arabic (Iraq)", "ar_IQ"},
    {0x0C01, "Arabic (Egypt)", "ar_EG"},
    {0x1001, "Arabic (Libya)", "ar_LY"},
    {0x1401, "Arabic (Algeria)", "ar_DZ"},
    {0x1801, "Arabic (Morocco)", "ar_MA"},
    {0x1C01, "Arabic (Tunisia)", "ar_TN"},
    {0x2001, "Arabic (Oman)", "ar_OM"},
    {0x2401, "Arabic (Yemen)", "ar_YE"},
    {0x2801, "Arabic (Syria)", "ar_SY"},
    {0x2C01, "Arabic (Jordan)", "ar_JO"},
    {0x3001, "Arabic (Lebanon)", "ar_LB"},
    {0x3401, "Arabic (Kuwait)", "ar_KW"},
    {0x3801, "Arabic (U.A.E.)", "ar_AE"},
    {0x3C01, "Arabic (Bahrain)", "ar_BH"},
    {0x4001, "Arabic (Qatar)", "ar_QA"},
    {0x042B, "Armenian", "hy_AM"},
    {0x044D, "Assamese", "as_IN"},
    {0x042C, "Azeri (Latin)", "az_AZ"},
    {0x082C, "Azeri (Cyrillic)", "az_AZ@cyrillic"},
    {0x042D, "Basque", "eu_ES"},
    {0x0423, "Belarussian", "be_BY"},
    {0x0445, "Bengali", "bn_IN"},
    {0x0402, "Bulgarian", "bg_BG"},
    {0x0455, "Burmese", "my_MM"},
    {0x0403, "Catalan", "ca_ES"},
    {0x0404, "Chinese (Taiwan Region)", "zh_TW"},
    {0x0804, "Chinese (PRC)", "zh_CN"},
    {0x0C04, "Chinese (Hong Kong SAR, PRC)", "zh_HK"},
    {0x1004, "Chinese (Singapore)", "zh_SG"},
    {0x1404, "Chinese (Macau)", "zh_MO"},
    {0x041A, "Croatian", "hr_HR"},
    {0x0405, "Czech", "cs_CZ"},
    {0x0406, "Danish", "da_DK"},
    {0x0413, "Dutch (Netherlands)", "nl_NL"},
    {0x0813, "Dutch (Belgium)", "nl_BE"},
    {0x0409, "English (United States)", "en_US"},
    {0x0809, "English (United Kingdom)", "en_GB"},
    {0x0C09, "English (Australian)", "en_AU"},
    {0x1009, "English (Canadian)", "en_CA"},
    {0x1409, "English (New Zealand)", "en_NZ"},
    {0x1809, "English (Ireland)", "en_IE"},
    {0x1C09, "English (South Africa)", "en_ZA"},
    {0x2009, "English (Jamaica)", "en_JM"},
    {0x2409, "English (Caribbean)", "en_AG"},
    {0x2809, "English (Belize)", "en_BZ"},
    {0x2C09, "English (Trinidad)", "en_TT"},
    {0x3009, "English (Zimbabwe)", "en_ZW"},
    {0x3409, "English (Philippines)", "en_PH"},
    {0x0425, "Estonian", "et_EE"},
    {0x0438, "Faeroese", "fo_FO"},
    {0x0429, "Farsi", "fa_IR"},
    {0x040B, "Finnish", "fi_FI"},
    {0x040C, "French (Standard)", "fr_FR"},
    {0x080C, "French (Belgian)", "fr_BE"},
    {0x0C0C, "French (Canadian)", "fr_CA"},
    {0x100C, "French (Switzerland)", "fr_CH"},
    {0x140C, "French (Luxembourg)", "fr_LU"},
    {0x180C, "French (Monaco)", "fr_MC"},
    {0x0456, "Galician", "gl_ES"},
    {0x0437, "Georgian", "ka_GE"},
    {0x0407, "German (Standard)", "de_DE"},
    {0x0807, "German (Switzerland)", "de_CH"},
    {0x0C07, "German (Austria)", "de_AT"},
    {0x1007, "German (Luxembourg)", "de_LU"},
    {0x1407, "German (Liechtenstein)", "de_LI"},
    {0x0408, "Greek", "el_GR"},
    {0x0447, "Gujarati", "gu_IN"},
    {0x040D, "Hebrew", "he_IL"},
    {0x0439, "Hindi", "hi_IN"},
    {0x040E, "Hungarian", "hu_HU"},
    {0x040F, "Icelandic", "is_IS"},
    {0x0421, "Indonesian", "id_ID"},
    {0x0410, "Italian (Standard)", "it_IT"},
    {0x0810, "Italian (Switzerland)", "it_CH"},
    {0x0411, "Japanese", "ja_JP"},
    {0x044B, "Kannada", "kn_IN"},
    {0x0860, "Kashmiri (India)", "ks_IN"},
    {0x043F, "Kazakh", "kk_KZ"},
    {0x0457, "Konkani", "kok_IN"},
    {0x0412, "Korean", "ko_KR"},
    {0x0812, "Korean (Johab)", "ko_KR@johab"},
    {0x0426, "Latvian", "lv_LV"},
    {0x0427, "Lithuanian", "lt_LT"},
    {0x0827, "Lithuanian (Classic)", "lt_LT@classic"},
    {0x042F, "Macedonian", "mk_MK"},
    {0x043E, "Malay (Malaysian)", "ms_MY"},
    {0x083E, "Malay (Brunei Darussalam)", "ms_BN"},
    {0x044C, "Malayalam", "ml_IN"},
    {0x0458, "Manipuri", "mni_IN"},
    {0x044E, "Marathi", "mr_IN"},
    {0x0861, "Nepali (India)", "ne_IN"},
    {0x0414, "Norwegian (Bokmal)", "nb_NO"},
    {0x0814, "Norwegian (Nynorsk)", "nn_NO"},
    {0x0448, "Oriya", "or_IN"},
    {0x0415, "Polish", "pl_PL"},
    {0x0416, "Portuguese (Brazil)", "pt_BR"},
    {0x0816, "Portuguese (Standard)", "pt_PT"},
    {0x0446, "Punjabi", "pa_IN"},
    {0x0418, "Romanian", "ro_RO"},
    {0x0419, "Russian", "ru_RU"},
    {0x044F, "Sanskrit", "sa_IN"},
    {0x0C1A, "Serbian (Cyrillic)", "sr_RS"},
    {0x081A, "Serbian (Latin)", "sr_RS@latin"},
    {0x0459, "Sindhi", "sd_IN"},
    {0x041B, "Slovak", "sk_SK"},
    {0x0424, "Slovenian", "sl_SI"},
    {0x040A, "Spanish (Traditional Sort)", "es_ES@traditional"},
    {0x080A, "Spanish (Mexican)", "es_MX"},
    {0x0C0A, "Spanish (Modern Sort)", "es_ES"},
    {0x100A, "Spanish (Guatemala)", "es_GT"},
    {0x140A, "Spanish (Costa Rica)", "es_CR"},
    {0x180A, "Spanish (Panama)", "es_PA"},
    {0x1C0A, "Spanish (Dominican Republic)", "es_DO"},
    {0x200A, "Spanish (Venezuela)", "es_VE"},
    {0x240A, "Spanish (Colombia)", "es_CO"},
    {0x280A, "Spanish (Peru)", "es_PE"},
    {0x2C0A, "Spanish (Argentina)", "es_AR"},
    {0x300A, "Spanish (Ecuador)", "es_EC"},
    {0x340A, "Spanish (Chile)", "es_CL"},
    {0x380A, "Spanish (Uruguay)", "es_UY"},
    {0x3C0A, "Spanish (Paraguay)", "es_PY"},
    {0x400A, "Spanish (Bolivia)", "es_BO"},
    {0x440A, "Spanish (El Salvador)", "es_SV"},
    {0x480A, "Spanish (Honduras)", "es_HN"},
    {0x4C0A, "Spanish (Nicaragua)", "es_NI"},
    {0x500A, "Spanish (Puerto Rico)", "es_PR"},
    {0x0430, "Sutu", "st_ZA"},
    {0x0441, "Swahili (Kenya)", "sw_KE"},
    {0x041D, "Swedish", "sv_SE"},
    {0x081D, "Swedish (Finland)", "sv_FI"},
    {0x0449, "Tamil", "ta_IN"},
    {0x0444, "Tatar (Tatarstan)", "tt_RU"},
    {0x044A, "Telugu", "te_IN"},
    {0x041E, "Thai", "th_TH"},
    {0x041F, "Turkish", "tr_TR"},
    {0x0422, "Ukrainian", "uk_UA"},
    {0x0420, "Urdu (Pakistan)", "ur_PK"},
    {0x0820, "Urdu (India)", "ur_IN"},
    {0x0443, "Uzbek (Latin)", "uz_UZ"},
    {0x0843, "Uzbek (Cyrillic)", "uz_UZ@cyrillic"},
    {0x042A, "Vietnamese", "vi_VN"},
}};

// Everything before the first '_' or '@', or the whole string when neither occurs: "de_AT" gives
// "de", "kok_IN" gives "kok", "sr_RS@latin" gives "sr".
std::string_view LanguagePart(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_@"));
}

}  // namespace

std::span<const LanguageRow> LanguageTable() {
    return kRows;
}

// Three passes over the table, each stricter match first: full locale, locale without modifier,
// then language only.
uint16_t LanguageIdFromLocale(std::string_view locale) {
    std::string name = platform::NormalizeLocaleName(locale);
    if (name.empty())
        return kEnglishUnitedStates;
    for (const auto& row : kRows)
        if (name == row.locale)
            return row.id;
    // Drops any "@modifier" so a variant missing from the table still finds its base row:
    // "sr_RS@foo" becomes "sr_RS" and gives 0C1Ah.
    std::string_view plain = std::string_view(name).substr(0, name.find('@'));
    for (const auto& row : kRows)
        if (plain == row.locale)
            return row.id;
    // Language-only pass: "de_XX" gives "de", and de_DE (0407h) is returned at once because 0407h
    // >> 10 is 1.
    std::string_view language = LanguagePart(name);
    const LanguageRow* first = nullptr;
    for (const auto& row : kRows) {
        // The empty-locale rows are skipped here; otherwise a name starting with '_' or '@' has an
        // empty language part and would match them.
        if (*row.locale == 0 || LanguagePart(row.locale) != language)
            continue;
        // The bits above the low 10 are the sub-language; a language without a sub-language-1 row
        // falls back to its first row, as "ks" does with 0860h.
        if ((row.id >> 10) == 1)
            return row.id;
        if (!first)
            first = &row;
    }
    return first ? first->id : kEnglishUnitedStates;
}

uint16_t UserDefaultLanguageId() {
    return LanguageIdFromLocale(platform::UserLocaleName());
}

uint16_t SystemDefaultLanguageId() {
    return LanguageIdFromLocale(platform::SystemLocaleName());
}

// Both fields are reset first, so a failed lookup leaves index -1 and Name() returns an empty
// string.
bool TLAnguage::Lookup(uint16_t id) {
    index_ = -1;
    exact_ = false;
    for (size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].id == id) {
            index_ = static_cast<int>(i);
            exact_ = true;
            return true;
        }
    }
    // Low 10 bits only. In this table only row 0000h lies below 0400h, so this pass succeeds only
    // for ids whose low 10 bits are zero: 0C00h gives "Language Neutral" (not exact), while 4009h
    // gives false.
    const uint16_t primary = id & 0x3FF;
    for (size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].id == primary) {
            index_ = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

// Also guards against a default-constructed or failed lookup, where index_ is -1.
std::string TLAnguage::Name() const {
    if (index_ < 0 || index_ >= static_cast<int>(kRows.size()))
        return {};
    return kRows[index_].name;
}

// The id is printed twice, decimal and hex: 0407h gives "1031 (0x0407h) - German (Standard)"; an
// id with no row leaves the name part empty.
std::string TLAnguage::LanguageText(uint16_t id) {
    Lookup(id);
    return SafeFormat("%d (0x%.4xh) - %s", {static_cast<int>(id), static_cast<int>(id), Name()});
}

std::string TLAnguage::GetSystemLanguageText() {
    return LanguageText(SystemDefaultLanguageId());
}

std::string TLAnguage::GetUserLanguageText() {
    return LanguageText(UserDefaultLanguageId());
}

// A fresh object per call, so no lookup state is shared between calls.
std::string LanguageName(uint16_t id) {
    TLAnguage lang;
    lang.Lookup(id);
    return lang.Name();
}

}  // namespace arv
