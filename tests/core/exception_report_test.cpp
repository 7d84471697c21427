/*
 * Checks the exception report. Known codes map to names and unknown ones to "?".
 * ReportExceptionRecord hands each line to a callback: a headline, the parameter count and each
 * parameter, then a link line and the next record in the chain. Both the chain length and the
 * number of parameters printed are capped.
 */
#include "core/exception_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arv {
namespace {

// Collects the report lines into a vector passed through the context pointer. The lambda captures
// nothing, so it converts to a plain function pointer.
std::vector<std::string> Report(const TExceptionRecord& r) {
    std::vector<std::string> lines;
    ReportExceptionRecord(
        r,
        [](const char* line, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->push_back(line);
        },
        &lines);
    return lines;
}

TEST(ExceptionReport, CodeNamesAndUnknownCodes) {
    struct Case {
        uint32_t code;
        const char* name;
    };
    for (Case c : {Case{0xC0000005, "ACCESS VIOLATION"}, Case{0x80000001, "GUARD PAGE VIOLATION"},
                   Case{0xC00000FD, "STACK OVERFLOW"}, Case{0xC0000096, "PRIVILEGED INSTRUCTION"},
                   Case{0xC000008C, "ARRAY BOUNDS EXCEEDED"}, Case{0x12345678, "?"}, Case{0, "?"}})
        EXPECT_STREQ(ExceptionCodeName(c.code), c.name) << std::hex << c.code;
}

TEST(ExceptionReport, NonContinuableWithParametersAndLinkedRecord) {
    TExceptionRecord inner;
    inner.ExceptionCode = 0xDEADBEEF;
    inner.ExceptionAddress = 0x10;
    TExceptionRecord outer;
    outer.ExceptionCode = 0xC0000005;
    outer.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    outer.ExceptionAddress = 0x00401A2B;
    outer.NumberParameters = 2;
    outer.ExceptionInformation[0] = 1;
    outer.ExceptionInformation[1] = 0xABCDEF;
    outer.ExceptionRecord = &inner;
    auto lines = Report(outer);
    // The outer record gives a headline, a count, two parameters and a link line. The inner
    // record, with no parameters, gives only its headline and no count line.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "Non Continuable Exception 0xC0000005 [ACCESS VIOLATION] raised at address "
              "0x00401A2B");
    EXPECT_EQ(lines[1], "Number of parameters 2");
    EXPECT_EQ(lines[2], " 0 - 0x00000001");
    EXPECT_EQ(lines[3], " 1 - 0x00ABCDEF");
    EXPECT_EQ(lines[4].rfind("Linked to exception record 0x", 0), 0u);
    EXPECT_EQ(lines[5], "Continuable Exception 0xDEADBEEF [?] raised at address 0x00000010");
}

TEST(ExceptionReport, LoopingChainAndTooManyParametersStayBounded) {
    TExceptionRecord r;
    r.ExceptionRecord = &r;
    r.NumberParameters = 99;
    auto lines = Report(r);
    // 16 records of headline + count + 15 parameters + link line
    EXPECT_EQ(lines.size(), 16u * 18u);
    EXPECT_EQ(lines[1], "Number of parameters 99");
}

}  // namespace
}  // namespace arv
