#pragma once
// Delphi-style text formatting over typed arguments.
//
// Specifiers: "%" [index ":"] ["-"] [width] ["." precision] type, where width and
// precision may be "*" (taken from an integer argument) and type is one of
// d u x e f g p s (case-insensitive) or a doubled "%". Hexadecimal digits are
// always upper case, whatever the case of the letter. Outside text is never
// used as a format: pass it as the argument of "%s".

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/exception.h"

namespace arv {

class FormatError : public Exception {
  public:
    using Exception::Exception;
};

// One typed argument. Integers remember whether they were 32 or 64 bits wide so
// that %u and %x show negative 32-bit values as their unsigned 32-bit pattern.
class FormatArg {
  public:
    struct Int {
        int64_t value;
        bool wide;
    };
    using Value = std::variant<Int, uint64_t, double, std::string, const void*>;

    FormatArg(int v) : value_(Int{v, false}) {}
    FormatArg(unsigned v) : value_(Int{static_cast<int64_t>(v), false}) {}
    FormatArg(long v) : value_(Int{v, true}) {}
    FormatArg(long long v) : value_(Int{v, true}) {}
    FormatArg(unsigned long v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(unsigned long long v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(short v) : FormatArg(static_cast<int>(v)) {}
    FormatArg(unsigned short v) : FormatArg(static_cast<int>(v)) {}
    FormatArg(signed char v) : FormatArg(static_cast<int>(v)) {}
    FormatArg(unsigned char v) : FormatArg(static_cast<int>(v)) {}
    FormatArg(bool v) : FormatArg(static_cast<int>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(float v) : value_(static_cast<double>(v)) {}
    FormatArg(const char* v) : value_(std::string(v ? v : "")) {}
    FormatArg(std::string v) : value_(std::move(v)) {}
    FormatArg(std::string_view v) : value_(std::string(v)) {}
    FormatArg(const void* v) : value_(v) {}

    const Value& value() const { return value_; }

  private:
    Value value_;
};

using FormatArgs = std::span<const FormatArg>;

// Formats or throws FormatError (bad specifier, too few arguments, an argument
// of the wrong kind for its conversion).
std::string Format(std::string_view fmt, FormatArgs args);
inline std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    return Format(fmt, FormatArgs(args.begin(), args.size()));
}

// Never throws: on any formatting error the format text itself is returned.
std::string SafeFormat(std::string_view fmt, FormatArgs args) noexcept;
inline std::string SafeFormat(std::string_view fmt,
                              std::initializer_list<FormatArg> args) noexcept {
    return SafeFormat(fmt, FormatArgs(args.begin(), args.size()));
}

// Bytes as two lower-case hexadecimal digits each, no separators.
std::string HexBytes(std::span<const uint8_t> bytes);

}  // namespace arv
