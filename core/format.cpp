// Delphi-style text formatting over typed arguments.

#include "core/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace arv {
namespace {

// A width or precision of -1 means none was given.
struct Spec {
    bool left = false;
    int width = -1;
    int precision = -1;
    char type = 0;
};

[[noreturn]] void Fail(std::string_view what) {
    throw FormatError(std::string(what));
}

// Each call consumes one argument and advances next, so specifiers take arguments in order unless
// an index resets next.
const FormatArg& Take(FormatArgs args, size_t& next) {
    if (next >= args.size())
        Fail("too few arguments");
    return args[next++];
}

// Serves "*" in a width or precision; the argument is narrowed to int.
int TakeInt(FormatArgs args, size_t& next) {
    const auto& v = Take(args, next).value();
    if (const auto* i = std::get_if<FormatArg::Int>(&v))
        return static_cast<int>(i->value);
    if (const auto* u = std::get_if<uint64_t>(&v))
        return static_cast<int>(*u);
    Fail("integer argument expected for *");
}

std::string Pad(std::string text, const Spec& spec) {
    // Only pads, never cuts: "42" at width 5 gives "   42", or "42   " with "-".
    if (spec.width > 0 && static_cast<int>(text.size()) < spec.width) {
        std::string fill(spec.width - text.size(), ' ');
        text = spec.left ? text + fill : fill + text;
    }
    return text;
}

// Digits of an integer with a minimum count from the precision, sign in front.
std::string Digits(bool negative, uint64_t magnitude, int base, int precision) {
    // Example: 255 in base 16 with precision 4 gives "00FF"; zeros go before the sign is added, so
    // -5 with precision 3 gives "-005".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[magnitude % base]);
        magnitude /= base;
    } while (magnitude);
    if (precision > static_cast<int>(out.size()))
        out.insert(0, precision - out.size(), '0');
    if (negative)
        out.insert(out.begin(), '-');
    return out;
}

std::string FormatInteger(const FormatArg& arg, const Spec& spec) {
    const auto& v = arg.value();
    bool negative = false;
    uint64_t magnitude = 0;
    if (const auto* i = std::get_if<FormatArg::Int>(&v)) {
        // Only 'd' reads the value as signed; for 'u' and 'x' a value that is not wide is taken as
        // 32 bits, so -1 gives 4294967295 or FFFFFFFF.
        if (spec.type == 'd') {
            negative = i->value < 0;
            magnitude =
                negative ? 0 - static_cast<uint64_t>(i->value) : static_cast<uint64_t>(i->value);
        } else {
            magnitude = i->wide ? static_cast<uint64_t>(i->value)
                                : static_cast<uint64_t>(static_cast<uint32_t>(i->value));
        }
    } else if (const auto* u = std::get_if<uint64_t>(&v)) {
        magnitude = *u;
    } else {
        Fail("integer argument expected");
    }
    return Digits(negative, magnitude, spec.type == 'x' ? 16 : 10, spec.precision);
}

// Scientific form with the exponent written as sign and at least three digits.
std::string Scientific(double value, int digits) {
    char buf[512];
    // Example: 12345 with 3 digits gives "1.23E+04" here, rewritten below to "1.23E+004".
    std::snprintf(buf, sizeof buf, "%.*E", digits - 1, value);
    std::string s = buf;
    auto e = s.find('E');
    if (e == std::string::npos)
        return s;
    std::string mantissa = s.substr(0, e);
    char sign = s[e + 1];
    int exponent = std::atoi(s.c_str() + e + 2);
    char exp[16];
    std::snprintf(exp, sizeof exp, "%c%03d", sign, exponent);
    return mantissa + "E" + exp;
}

// Shortest form with the given number of significant digits: fixed while the
// integer part fits the precision and the value is at least 0.00001.
std::string General(double value, int precision) {
    if (!std::isfinite(value))
        return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
    if (value == 0)
        return "0";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
    std::string s = buf;
    auto e = s.find('E');
    // The exponent comes from the value as rounded to precision digits.
    int exponent = std::atoi(s.c_str() + e + 1);
    std::string mantissa = s.substr(0, e);
    auto strip = [](std::string m) {
        if (m.find('.') != std::string::npos) {
            while (!m.empty() && m.back() == '0')
                m.pop_back();
            if (!m.empty() && m.back() == '.')
                m.pop_back();
        }
        return m;
    };
    if (exponent < precision && std::fabs(value) >= 0.00001) {
        // Example: 1234.5 at precision 15 has exponent 3, so 11 decimals are printed and trailing
        // zeros stripped to "1234.5"; 0.000001 falls below the threshold and gives "1E-6".
        int decimals = std::max(0, precision - 1 - exponent);
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
        return strip(buf);
    }
    return strip(mantissa) + "E" + std::to_string(exponent);
}

std::string FormatFloat(const FormatArg& arg, const Spec& spec) {
    const auto* d = std::get_if<double>(&arg.value());
    if (!d)
        Fail("floating-point argument expected");
    char buf[512];
    switch (spec.type) {
        case 'f': {
            // 'f' defaults to 2 decimals and allows at most 18.
            int prec = spec.precision < 0 ? 2 : std::min(spec.precision, 18);
            std::snprintf(buf, sizeof buf, "%.*f", prec, *d);
            return buf;
        }
        case 'e':
            // A precision below 1 gives 15 significant digits; at most 18 are allowed.
            return Scientific(*d, spec.precision < 1 ? 15 : std::min(spec.precision, 18));
        default:
            return General(*d, spec.precision < 1 ? 15 : std::min(spec.precision, 18));
    }
}

std::string FormatString(const FormatArg& arg, const Spec& spec) {
    const auto* s = std::get_if<std::string>(&arg.value());
    if (!s)
        Fail("string argument expected");
    // For strings the precision cuts the text to that many characters.
    if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < s->size())
        return s->substr(0, spec.precision);
    return *s;
}

std::string FormatPointer(const FormatArg& arg) {
    const auto& v = arg.value();
    uint64_t p = 0;
    if (const auto* ptr = std::get_if<const void*>(&v))
        p = reinterpret_cast<uintptr_t>(*ptr);
    else if (const auto* i = std::get_if<FormatArg::Int>(&v))
        p = static_cast<uint64_t>(i->value);
    else
        Fail("pointer argument expected");
    // Zero-padded to the full hex width of a pointer, 16 digits where pointers have 8 bytes.
    return Digits(false, p, 16, 2 * static_cast<int>(sizeof(void*)));
}

}  // namespace

std::string Format(std::string_view fmt, FormatArgs args) {
    std::string out;
    size_t next = 0;
    size_t i = 0;
    // Leaves target untouched when no digits follow, so the -1 of "not given" survives; "*" takes
    // the value from the next argument instead.
    auto read_number = [&](int& target) {
        if (i < fmt.size() && fmt[i] == '*') {
            target = TakeInt(args, next);
            ++i;
            return;
        }
        int n = -1;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            n = (n < 0 ? 0 : n * 10) + (fmt[i] - '0');
            // Caps widths, precisions and indexes before they can overflow int.
            if (n > 100000)
                Fail("number too large");
            ++i;
        }
        if (n >= 0)
            target = n;
    };
    while (i < fmt.size()) {
        char c = fmt[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i >= fmt.size())
            Fail("format ends in %");
        if (fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Spec spec;
        // An index is a number followed by a colon; without the colon it was the width.
        size_t mark = i;
        // Example: Format("%1:s %0:s", {a, b}) gives "b a"; an index moves next, so following
        // specifiers continue from there.
        int index = -1;
        if (i < fmt.size() && fmt[i] != '*')
            read_number(index);
        if (i < fmt.size() && fmt[i] == ':' && index >= 0) {
            next = static_cast<size_t>(index);
            ++i;
        } else {
            // No colon followed, so the digits are read again below as the width.
            i = mark;
        }
        if (i < fmt.size() && fmt[i] == '-') {
            spec.left = true;
            ++i;
        }
        read_number(spec.width);
        if (spec.width < 0 && spec.width != -1) {  // "*" with a negative number
            spec.left = true;
            spec.width = -spec.width;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A "." with no digits after it means precision 0.
            spec.precision = 0;
            read_number(spec.precision);
        }
        if (i >= fmt.size())
            Fail("format ends inside a specifier");
        // Conversion letters are case-insensitive.
        spec.type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i++])));
        std::string text;
        switch (spec.type) {
            case 'd':
            case 'u':
            case 'x':
                text = FormatInteger(Take(args, next), spec);
                break;
            case 'e':
            case 'f':
            case 'g':
                text = FormatFloat(Take(args, next), spec);
                break;
            case 's':
                text = FormatString(Take(args, next), spec);
                break;
            case 'p':
                text = FormatPointer(Take(args, next));
                break;
            default:
                Fail("bad conversion letter");
        }
        out += Pad(std::move(text), spec);
    }
    return out;
}

// For messages that must not throw: on any formatting error the format text comes back as it is,
// or an empty string if even that copy fails.
std::string SafeFormat(std::string_view fmt, FormatArgs args) noexcept {
    try {
        return Format(fmt, args);
    } catch (...) {
        try {
            return std::string(fmt);
        } catch (...) {
            return {};
        }
    }
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    // Lower-case digits, two per byte, with no separators.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace arv
