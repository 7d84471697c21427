/*
 * Checks Format, a printf-like formatter with its own rules. Integer and float conversions are
 * compared with std::snprintf where both agree. Behaviour that differs from printf is then pinned:
 * upper-case hex, a default %f precision of 2, exponents with three digits, %g forms, indexed and
 * * arguments. On bad input Format throws FormatError, while SafeFormat returns the format string
 * unchanged.
 */
#include "core/format.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace arv {
namespace {

// Where Delphi's rules and printf agree, printf is the judge.
TEST(Format, IntegersAgreeWithSnprintf) {
    // The printf side needs ll lengths because value is long long, and %X because Format's hex is
    // upper case.
    const struct {
        const char* ours;
        const char* printf_form;
        long long value;
    } cases[] = {
        {"%d", "%lld", 0},
        {"%d", "%lld", -42},
        {"%5d", "%5lld", 42},
        {"%-5d|", "%-5lld|", 42},
        {"%.3d", "%.3lld", 7},
        {"%8.3d", "%8.3lld", -7},
        {"%u", "%llu", 3000000000LL},
        {"[%10d]", "[%10lld]", 123456},
        {"%.2d", "%.2lld", 5},
        {"%.1d", "%.1lld", 12},
        {"%.4x", "%.4llX", 0xbeef},
        {"%.2X", "%.2llX", 10},
    };
    for (const auto& c : cases) {
        char expect[64];
        std::snprintf(expect, sizeof expect, c.printf_form, c.value);
        EXPECT_EQ(Format(c.ours, {c.value}), expect) << c.ours;
    }
}

// Both sides share the format, since a double needs no length modifier.
TEST(Format, FloatsAgreeWithSnprintf) {
    const struct {
        const char* fmt;
        double value;
    } cases[] = {{"%.2f", 3.14159}, {"%2.1f", 99.95}, {"%1.4f", -0.5},   {"%.3f", 1e6},
                 {"%0.3f", 2.0},    {"%3.2f", 1.005}, {"%8.2f", -12.345}};
    for (const auto& c : cases) {
        char expect[64];
        std::snprintf(expect, sizeof expect, c.fmt, c.value);
        EXPECT_EQ(Format(c.fmt, {c.value}), expect) << c.fmt;
    }
}

TEST(Format, HexadecimalIsAlwaysUpperCase) {
    EXPECT_EQ(Format("%x", {255}), "FF");
    EXPECT_EQ(Format("%X", {255}), "FF");
    EXPECT_EQ(Format("%.8x", {0xABCD}), "0000ABCD");
    EXPECT_EQ(Format("%.8X_VTS_%d.IFO", {0x1234ABCD, 3}), "1234ABCD_VTS_3.IFO");
    // A negative 32-bit value shows its unsigned 32-bit pattern.
    EXPECT_EQ(Format("%x", {-1}), "FFFFFFFF");
    EXPECT_EQ(Format("%u", {-1}), "4294967295");
    EXPECT_EQ(Format("%x", {static_cast<long long>(-1)}), "FFFFFFFFFFFFFFFF");
}

TEST(Format, DelphiOnlyBehaviour) {
    EXPECT_EQ(Format("%f", {2.5}), "2.50");  // default precision 2
    EXPECT_EQ(Format("%e", {1000.0}), "1.00000000000000E+003");
    EXPECT_EQ(Format("%.3e", {-0.00123}), "-1.23E-003");
    EXPECT_EQ(Format("%g", {0.5}), "0.5");
    EXPECT_EQ(Format("%g", {1e20}), "1E20");
    EXPECT_EQ(Format("%g", {1.5e-7}), "1.5E-7");
    EXPECT_EQ(Format("%.3g", {3.14159}), "3.14");
    EXPECT_EQ(Format("%1.2g", {12.0}), "12");
    EXPECT_EQ(Format("%.2s", {"abc"}), "ab");
    EXPECT_EQ(Format("%-4u|", {7}), "7   |");
    // "%1:s" picks argument 1 and "%0:s" argument 0; the plain %s then takes the argument after
    // the last one used, index 1.
    EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b"}), "b a b");
    // The width comes from the first argument (4) and the value from the next (7).
    EXPECT_EQ(Format("%*d", {4, 7}), "   7");
    EXPECT_EQ(Format("%.*f", {1, 2.25}), "2.2");
    EXPECT_EQ(Format("%s", {std::string("50%")}), "50%");
    EXPECT_EQ(Format("100%%", {}), "100%");
    EXPECT_EQ(Format("%p", {reinterpret_cast<const void*>(0x1F)}), "000000000000001F");
    EXPECT_EQ(Format("%S", {"x"}), "x");
}

TEST(Format, ErrorsThrowAndSafeFormatFallsBack) {
    const struct {
        const char* fmt;
        std::vector<FormatArg> args;
    } bad[] = {
        {"%d", {"text"}}, {"%s", {1}}, {"%f", {1}}, {"%d %d", {1}},
        {"%q", {1}},      {"50%", {}}, {"%d", {}},  {"%5", {1}},
    };
    for (const auto& c : bad) {
        EXPECT_THROW(Format(c.fmt, c.args), FormatError) << c.fmt;
        EXPECT_EQ(SafeFormat(c.fmt, c.args), c.fmt) << c.fmt;
    }
    // More arguments than used is fine.
    EXPECT_EQ(SafeFormat("%d", {1, 2, 3}), "1");
}

}  // namespace
}  // namespace arv
