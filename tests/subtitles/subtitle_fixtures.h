#pragma once
// Helpers of the subtitle reader tests: files in a temporary folder, text in
// other code pages through iconv, and a log that the tests read.

#include <filesystem>
#include <string>
#include <vector>

#include "core/log_consts.h"
#include "tests/support/test_support.h"

namespace arv::test {

// The UTF-8 text in another character set, converted by iconv.
std::string Iconv(const std::string& utf8, const std::string& charset);

// Text with accents or other scripts, as a file holds it: in an 8-bit code
// page (charset is iconv's name; code_page and windows_charset name the same
// page the Windows ways) or as Unicode after a byte-order mark. For Unicode
// files code_page and windows_charset name some other page, which must not
// be applied.
struct EncodedText {
    std::string text;
    std::string charset;
    std::string bom;
    uint32_t code_page;
    int windows_charset;
};
const std::vector<EncodedText>& AccentedTexts();

// Log lines formatted as the program's log would show them.
struct LogCapture {
    std::vector<std::string> lines;
    std::vector<TSeverity> severities;
    TLogMessageEvent Sink();
    bool Contains(std::string_view text) const;
};

}  // namespace arv::test
