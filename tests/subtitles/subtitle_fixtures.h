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

// Log lines formatted as the program's log would show them.
struct LogCapture {
    std::vector<std::string> lines;
    std::vector<TSeverity> severities;
    TLogMessageEvent Sink();
    bool Contains(std::string_view text) const;
};

}  // namespace arv::test
