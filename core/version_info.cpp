// Version information of a module file and the packed version number.

#include "core/version_info.h"

#include <cctype>
#include <cstdlib>

#include "core/format.h"
#include "core/language_ids.h"
#include "platform/user_folders.h"
#include "platform/user_locale.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

// At most five parts are read from a version text; only the first four are packed.
constexpr int kMaxVersionParts = 5;

// Digits as an int; 0 when empty or beyond the 32-bit signed range.
uint32_t PartValue(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        // Checking after each digit keeps v from overflowing: any part above 2147483647 becomes 0.
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > 0x7FFFFFFF)
            return 0;
    }
    return static_cast<uint32_t>(v);
}

// Blanks around, sign, digits, one separator with digits, exponent.
std::optional<double> ReadNumber(std::string_view s, char sep) {
    size_t b = 0, e = s.size();
    // Only spaces are trimmed, not tabs.
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    s = s.substr(b, e - b);
    std::string plain;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        plain += s[i++];
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        plain += s[i++], ++digits;
    // sep is the user's decimal mark; it becomes "." in the text handed to strtod, so "1,5" with
    // sep ',' reads 1.5.
    if (i < s.size() && s[i] == sep) {
        plain += '.';
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            plain += s[i++], ++digits;
    }
    // Digits on either side of the separator count, so ".5" and "5." are numbers, while a lone
    // sign or separator is not.
    if (digits == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            plain += s[i++];
        size_t exp_digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
            plain += s[i++], ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    // Anything left after the number, such as the second dot of "1.2.3", rejects the whole text.
    if (i != s.size())
        return std::nullopt;
    return std::strtod(plain.c_str(), nullptr);
}

std::string WithoutParentheses(std::string s) {
    std::erase_if(s, [](char c) { return c == '(' || c == ')'; });
    return s;
}

}  // namespace

uint32_t PackVersion(uint32_t major, uint32_t minor, uint32_t release, uint32_t build) {
    return ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | ((release & 0x3F) << 10) |
           (build & 0x3FF);
}

uint32_t PackVersionText(std::string_view text) {
    uint32_t parts[kMaxVersionParts] = {};
    int count = 0;
    std::string digits;
    // A part ends at ".", "," or the last character; other characters are skipped without ending
    // one, so "1.2 b3" gives parts 1 and 23, and "1..2" gives 1, 0, 2.
    for (size_t i = 0; i < text.size() && count < kMaxVersionParts; ++i) {
        const char c = text[i];
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
        if (c == '.' || c == ',' || i + 1 == text.size()) {
            parts[count++] = PartValue(digits);
            digits.clear();
        }
    }
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

std::string PackedVersionToText(uint32_t packed) {
    return Format("%u.%u.%u.%u",
                  {packed >> 24, (packed >> 16) & 0xFF, (packed >> 10) & 0x3F, packed & 0x3FF});
}

double VersionTextToFloat(std::string_view text, char sep) {
    if (auto v = ReadNumber(text, sep))
        return *v;
    std::string s(text);
    if (auto comma = s.find(','); comma != std::string::npos)
        s[comma] = '.';
    size_t kept = s.find('.');
    if (kept != std::string::npos) {
        s[kept] = sep;
        if (kept + 1 == s.size())
            s += '0';
    }
    std::string cleaned;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool droppable =
            c == ' ' || c == ',' || c == '.' || std::isalpha(static_cast<unsigned char>(c));
        if (i == kept || !droppable)
            cleaned += c;
    }
    // Text that still doesn't read gives 0.0.
    return ReadNumber(cleaned, sep).value_or(0.0);
}

void TVersionInfo::SetFileName(const fs::path& file) {
    // Changing the file discards the old data and reads the new file at once.
    file_name_ = file;
    data_ = Data{};
    loaded_ = false;
    Load();
}

void TVersionInfo::UseApplicationFile() {
    SetFileName(platform::ExecutablePath());
}

bool TVersionInfo::InfoLoaded() const {
    // Get loads on demand, so this call may read the file.
    Get();
    return loaded_;
}

const TVersionInfo::Data& TVersionInfo::Get() const {
    // loaded_ stays false when the file has no version record, so each Get tries again; data_ then
    // holds only the size from the last try.
    if (!loaded_)
        Load();
    return data_;
}

void TVersionInfo::Load() const {
    std::error_code ec;
    if (file_name_.empty() || !fs::is_regular_file(file_name_, ec))
        return;
    Data d;
    // Fails when the file went away after the check; nothing is stored then.
    d.file_size = static_cast<int64_t>(fs::file_size(file_name_, ec));
    if (ec)
        return;
    d.record = platform::ReadVersionRecord(file_name_);
    if (!d.record || d.record->translations.empty()) {
        data_ = std::move(d);
        return;
    }
    const auto& rec = *d.record;
    d.translation = rec.translations[0];
    d.language_count = static_cast<int>(rec.translations.size());
    // The low 16 bits of the first translation hold the language, the high 16 the code page; only
    // this first translation selects the strings.
    const uint16_t lang = d.translation & 0xFFFF;
    const uint16_t code_page = d.translation >> 16;
    d.language_name = arv::LanguageName(lang);
    // Windows shows these digits in lower case.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Four lower-case hex digits each, language first: language 0x0012 and code page 0xABCD give
    // "0012abcd".
    for (uint16_t v : {lang, code_page})
        for (int shift = 12; shift >= 0; shift -= 4)
            hex += kHex[(v >> shift) & 0xF];
    d.prefix = "StringFileInfo\\" + hex + "\\";

    d.fixed = rec.fixed;
    d.file_date = static_cast<double>((static_cast<uint64_t>(rec.fixed.file_date_ls) << 16) |
                                      (rec.fixed.file_date_ms & 0xFFFF));
    auto str = [&](std::string_view key) { return rec.String(key).value_or(std::string()); };
    d.comments = str("Comments");
    d.company_name = str("CompanyName");
    d.file_description = str("FileDescription");
    // Parentheses are removed but their content stays.
    d.file_version = WithoutParentheses(str("FileVersion"));
    d.internal_name = str("InternalName");
    d.legal_copyright = str("LegalCopyright");
    d.legal_trademark = str("LegalTrademarks");
    d.original_filename = str("OriginalFilename");
    d.product_name = str("ProductName");
    d.product_version = WithoutParentheses(str("ProductVersion"));
    // The user's decimal separator decides how the version texts read as numbers.
    const char sep = platform::UserDecimalSeparator();
    d.file_version_float = VersionTextToFloat(d.file_version, sep);
    d.product_version_float = VersionTextToFloat(d.product_version, sep);
    data_ = std::move(d);
    // Only a file with at least one translation reaches this point.
    loaded_ = true;
}

}  // namespace arv
