// Windows code pages over iconv, and conversion to and from UTF-8.

#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/user_locale.h"

namespace arv::platform {

namespace {

// One row of kPages. IconvNameOf binary-searches the rows by page, so a new row must keep the
// table ascending, or lookups of later pages fail. Two pages may share one iconv name.
struct PageName {
    uint32_t page;
    const char* iconv;
};

// Windows page numbers and glibc's names for them, ascending.
constexpr PageName kPages[] = {
    {37, "IBM037"},          {437, "CP437"},
    {500, "IBM500"},         {708, "ISO-8859-6"},
    {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},          {852, "CP852"},
    {855, "CP855"},          {857, "CP857"},
    {858, "CP858"},          {860, "CP860"},
    {861, "CP861"},          {862, "CP862"},
    {863, "CP863"},          {864, "CP864"},
    {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},          {870, "IBM870"},
    {874, "CP874"},          {875, "IBM875"},
    {932, "CP932"},          {936, "CP936"},
    {949, "CP949"},          {950, "CP950"},
    {1026, "IBM1026"},       {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},      {1250, "CP1250"},
    {1251, "CP1251"},        {1252, "CP1252"},
    {1253, "CP1253"},        {1254, "CP1254"},
    {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},        {1258, "CP1258"},
    {1361, "JOHAB"},         {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},       {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},     {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},       {20932, "EUC-JP"},
    {21866, "KOI8-U"},       {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},  {28605, "ISO-8859-15"},
    {50220, "ISO-2022-JP"},  {51932, "EUC-JP"},
    {51936, "EUC-CN"},       {51949, "EUC-KR"},
    {54936, "GB18030"},      {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// FindLocale takes the first row that fits, so rows for a region or modifier must come before the
// row for the bare language.
struct LocalePages {
    const char* language;  // "ll", "ll_CC" or "ll_CC@modifier" / "ll@modifier"
    uint16_t ansi;
    uint16_t oem;
};

// Most specific entries first.
constexpr LocalePages kLocalePages[] = {
    {"en_US", 1252, 437},       {"en", 1252, 850}, {"zh_TW", 950, 950},        {"zh_HK", 950, 950},
    {"zh_MO", 950, 950},        {"zh", 936, 936},  {"sr@latin", 1250, 852},    {"sr", 1251, 855},
    {"uz@cyrillic", 1251, 866}, {"uz", 1254, 857}, {"az@cyrillic", 1251, 866}, {"az", 1254, 857},
    {"cs", 1250, 852},          {"hu", 1250, 852}, {"pl", 1250, 852},          {"ro", 1250, 852},
    {"sk", 1250, 852},          {"sl", 1250, 852}, {"hr", 1250, 852},          {"sq", 1250, 852},
    {"bs", 1250, 852},          {"ru", 1251, 866}, {"uk", 1251, 866},          {"be", 1251, 866},
    {"bg", 1251, 866},          {"mk", 1251, 866}, {"kk", 1251, 866},          {"ky", 1251, 866},
    {"tt", 1251, 866},          {"mn", 1251, 866}, {"el", 1253, 737},          {"tr", 1254, 857},
    {"he", 1255, 862},          {"yi", 1255, 862}, {"ar", 1256, 720},          {"fa", 1256, 720},
    {"ur", 1256, 720},          {"et", 1257, 775}, {"lv", 1257, 775},          {"lt", 1257, 775},
    {"vi", 1258, 1258},         {"th", 874, 874},  {"ja", 932, 932},           {"ko", 949, 949},
};

// A locale whose normalized name is empty gets 1252 and 437. A named locale missing from
// kLocalePages still gets 1252 for ANSI, but 850 for OEM.
constexpr uint32_t kDefaultAnsi = 1252;
constexpr uint32_t kDefaultOem = 437;
constexpr uint32_t kWesternOem = 850;
constexpr uint32_t kMacPage = 10000;

// Returns the first matching row, or null when the normalized name is empty or no row fits its
// language.
const LocalePages* FindLocale(std::string_view locale) {
    std::string name = NormalizeLocaleName(locale);
    if (name.empty())
        return nullptr;
    std::string_view n = name;
    std::string_view modifier;
    // The modifier keeps its '@'. Example: "sr_RS@latin" gives n "sr_RS", modifier "@latin" and
    // language "sr".
    if (auto at = n.find('@'); at != std::string_view::npos) {
        modifier = n.substr(at);
        n = n.substr(0, at);
    }
    const std::string_view language = n.substr(0, n.find('_'));
    // Carrying on the example, with_modifier is "sr@latin".
    const std::string with_modifier = std::string(language) + std::string(modifier);
    // The first pass tries the full name without modifier, then language plus modifier. Example:
    // "sr_RS@latin" finds the "sr@latin" row (1250, 852), not "sr". "en_GB" finds nothing in this
    // pass.
    for (const auto& e : kLocalePages)
        if (n == e.language || (!modifier.empty() && with_modifier == e.language))
            return &e;
    // The second pass falls back to the bare language. Example: "en_GB" reaches the "en" row
    // (1252, 850).
    for (const auto& e : kLocalePages)
        if (language == e.language)
            return &e;
    return nullptr;
}

// RAII for an iconv descriptor.
class Converter {
  public:
    // iconv_open returns (iconv_t)-1 when it cannot open the pair; ok() tests for that value, and
    // the destructor closes only a descriptor that did open.
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    // Copies are disabled so each descriptor is closed exactly once.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// Length of the valid UTF-8 sequence at the start of s, 0 when invalid.
size_t Utf8SequenceLength(std::string_view s, uint32_t* code_point = nullptr) {
    if (s.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    size_t len;
    uint32_t cp;
    uint32_t min;
    if (b0 < 0x80) {
        if (code_point)
            *code_point = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        // Each lead byte gives the sequence length, its own payload bits, and the smallest code
        // point that length may carry.
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of s counts as invalid.
    if (s.size() < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Example: E2 82 AC builds cp 0x2, then 0x82, then 0x20AC, and returns 3.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and UTF-16
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    if (code_point)
        *code_point = cp;
    return len;
}

// Writes one to three bytes only, so only code points below U+10000 are encoded. The callers here
// pass at most U+F0FF, or U+FFFD.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Builds the message for the kind and throws it; the function never returns, so callers need no
// code after the call.
[[noreturn]] void Fail(ECodePageError::Kind kind, uint32_t page, size_t offset) {
    std::string what;
    switch (kind) {
        case ECodePageError::Kind::UnknownCodePage:
            what = "Unknown code page " + std::to_string(page);
            break;
        case ECodePageError::Kind::InvalidInput:
            what = "Invalid character sequence at byte " + std::to_string(offset) +
                   " for code page " + std::to_string(page);
            break;
        case ECodePageError::Kind::Unrepresentable:
            what = "Character at byte " + std::to_string(offset) +
                   " cannot be represented in code page " + std::to_string(page);
            break;
    }
    throw ECodePageError(kind, page, offset, what);
}

// Needs no iconv. Bytes below 20h stay as they are; every other byte b becomes U+F000 + b.
// Example: 41h becomes U+F041, written as EF 81 81.
std::string SymbolToUtf8(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes)
        AppendUtf8(out, b < 0x20 ? b : 0xF000u + b);
    return out;
}

std::string Utf8ToSymbol(std::string_view utf8, std::optional<char> default_char) {
    std::string out;
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp = 0;
        const size_t len = Utf8SequenceLength(utf8.substr(pos), &cp);
        if (len == 0)
            Fail(ECodePageError::Kind::InvalidInput, CP_SYMBOL, pos);
        // Accepts both forms SymbolToUtf8 can produce: U+0000–U+00FF pass through as one byte, and
        // U+F000–U+F0FF keep their low byte (U+F041 gives 41h). Anything else takes default_char,
        // or throws.
        if (cp <= 0xFF)
            out += static_cast<char>(cp);
        else if (cp >= 0xF000 && cp <= 0xF0FF)
            out += static_cast<char>(cp & 0xFF);
        else if (default_char)
            out += *default_char;
        else
            Fail(ECodePageError::Kind::Unrepresentable, CP_SYMBOL, pos);
        pos += len;
    }
    return out;
}

// One iconv pass over the input. on_error(offset) decides what an
// unconvertible spot becomes: it appends to out and returns the bytes to
// skip, or throws.
template <typename OnError>
std::string Run(const Converter& cd, uint32_t page, std::string_view input, OnError on_error) {
    std::string out;
    std::array<char, 4096> buf;
    size_t pos = 0;
    // Appends the bytes iconv wrote, from the start of buf up to end.
    auto drain = [&](char* end) { out.append(buf.data(), end - buf.data()); };
    // Writes out held-back characters and shift sequences, back to the
    // initial state.
    auto flush = [&] {
        char* o = buf.data();
        size_t o_left = buf.size();
        // A call with null input makes iconv write any pending output and return to the initial
        // shift state.
        iconv(cd.get(), nullptr, nullptr, &o, &o_left);
        drain(o);
    };
    while (pos < input.size()) {
        char* in = const_cast<char*>(input.data() + pos);
        size_t in_left = input.size() - pos;
        char* o = buf.data();
        size_t o_left = buf.size();
        const size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
        // errno is saved right away, because drain may allocate and change it.
        const int err = errno;
        drain(o);
        // The offset of the first unconsumed input byte, which is the offset reported for the
        // failure.
        pos = input.size() - in_left;
        // Any result other than -1 means all of the input was consumed.
        if (r != static_cast<size_t>(-1))
            break;
        // E2BIG only means buf filled up; it has already been drained, so the loop calls iconv
        // again from pos.
        if (err == E2BIG)
            continue;
        // EILSEQ is an invalid sequence and EINVAL one cut off at the end of the input; both go to
        // on_error, and any other error throws.
        if (err != EILSEQ && err != EINVAL)
            Fail(ECodePageError::Kind::InvalidInput, page, pos);
        flush();  // what the converter holds back (CP1255, CP1258) comes before the mark
        // At least one byte is skipped, so the loop always moves forward, even if on_error returns
        // 0.
        pos += std::max<size_t>(1, on_error(pos, out));
    }
    // Writes out anything the converter still holds after the last input.
    flush();
    return out;
}

}  // namespace

uint32_t AnsiCodePageForLocale(std::string_view locale) {
    const auto* e = FindLocale(locale);
    return e ? e->ansi : kDefaultAnsi;
}

uint32_t OemCodePageForLocale(std::string_view locale) {
    const auto* e = FindLocale(locale);
    if (e)
        return e->oem;
    // No row was found, so an empty normalized name counts as the C locale (437), and any other
    // unknown name is treated as Western (850).
    return NormalizeLocaleName(locale).empty() ? kDefaultOem : kWesternOem;
}

// The user's locale is read on every call, so the result follows changes to it.
uint32_t GetACP() {
    return AnsiCodePageForLocale(UserCtypeLocaleName());
}

uint32_t GetOEMCP() {
    return OemCodePageForLocale(UserCtypeLocaleName());
}

uint32_t ResolveCodePage(uint32_t code_page) {
    switch (code_page) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return GetACP();
        case CP_OEMCP:
            return GetOEMCP();
        case CP_MACCP:
            return kMacPage;
        default:
            return code_page;
    }
}

std::optional<std::string> IconvNameOf(uint32_t code_page) {
    const uint32_t page = ResolveCodePage(code_page);
    // Binary search over kPages, which relies on its ascending order.
    auto it = std::lower_bound(std::begin(kPages), std::end(kPages), page,
                               [](const PageName& p, uint32_t v) { return p.page < v; });
    if (it == std::end(kPages) || it->page != page)
        return std::nullopt;
    return std::string(it->iconv);
}

bool IsValidCodePage(uint32_t code_page) {
    // CP_SYMBOL is converted without iconv, so it is valid even though no kPages row names it.
    if (ResolveCodePage(code_page) == CP_SYMBOL)
        return true;
    auto name = IconvNameOf(code_page);
    // A converter is opened only to test that this system's iconv has the character set; it is
    // closed again at once.
    return name && Converter("UTF-8", name->c_str()).ok();
}

std::vector<uint32_t> CodePageList() {
    // CP_SYMBOL has no row in kPages, so it appears only once; the sort puts 42 between 37 and
    // 437.
    std::vector<uint32_t> pages{CP_SYMBOL};
    for (const auto& p : kPages)
        if (IsValidCodePage(p.page))
            pages.push_back(p.page);
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string CodePageToUtf8(std::string_view bytes, uint32_t code_page, bool replace_invalid) {
    const uint32_t page = ResolveCodePage(code_page);
    if (page == CP_SYMBOL)
        return SymbolToUtf8(bytes);
    auto name = IconvNameOf(page);
    if (!name)
        Fail(ECodePageError::Kind::UnknownCodePage, page, 0);
    Converter cd("UTF-8", name->c_str());
    if (!cd.ok())
        Fail(ECodePageError::Kind::UnknownCodePage, page, 0);
    // Each byte iconv rejects becomes one U+FFFD, and exactly that one byte is skipped. Example: a
    // lead byte cut off at the end of the input gives a single U+FFFD.
    return Run(cd, page, bytes, [&](size_t offset, std::string& out) -> size_t {
        if (!replace_invalid)
            Fail(ECodePageError::Kind::InvalidInput, page, offset);
        AppendUtf8(out, kReplacementCharacter);
        return 1;
    });
}

std::string Utf8ToCodePage(std::string_view utf8, uint32_t code_page,
                           std::optional<char> default_char) {
    const uint32_t page = ResolveCodePage(code_page);
    if (page == CP_SYMBOL)
        return Utf8ToSymbol(utf8, default_char);
    auto name = IconvNameOf(page);
    if (!name)
        Fail(ECodePageError::Kind::UnknownCodePage, page, 0);
    Converter cd(name->c_str(), "UTF-8");
    if (!cd.ok())
        Fail(ECodePageError::Kind::UnknownCodePage, page, 0);
    return Run(cd, page, utf8, [&](size_t offset, std::string& out) -> size_t {
        // Tells bad UTF-8 apart from a valid character the page lacks. A character the page lacks
        // is skipped as a whole sequence, so one 3-byte character gives one default_char.
        const size_t len = Utf8SequenceLength(utf8.substr(offset));
        if (len == 0)
            Fail(ECodePageError::Kind::InvalidInput, page, offset);
        if (!default_char)
            Fail(ECodePageError::Kind::Unrepresentable, page, offset);
        out += *default_char;
        return len;
    });
}

std::optional<uint32_t> CodePageFromCharset(int64_t charset) {
    switch (charset) {
        case 0:  // ANSI
        case 1:  // default
            // Charsets 0 and 1, and 255 below, follow the user's locale at call time; every other
            // number maps to a fixed page.
            return GetACP();
        case 2:
            // 42 is CP_SYMBOL, so conversions with this charset take the symbol path, not iconv.
            return 42;  // symbol
        case 77:
            return 10000;  // Macintosh
        case 128:
            return 932;
        case 129:
            return 949;
        case 130:
            return 1361;
        case 134:
            return 936;
        case 136:
            return 950;
        case 161:
            return 1253;
        case 162:
            return 1254;
        case 163:
            return 1258;
        case 177:
            return 1255;
        case 178:
            return 1256;
        case 186:
            return 1257;
        case 204:
            return 1251;
        case 222:
            return 874;
        case 238:
            return 1250;
        case 255:
            return GetOEMCP();
        default:
            return std::nullopt;
    }
}

}  // namespace arv::platform
