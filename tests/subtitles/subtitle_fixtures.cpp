#include "tests/subtitles/subtitle_fixtures.h"

#include <gtest/gtest.h>

namespace arv::test {

std::string Iconv(const std::string& utf8, const std::string& charset) {
    TempDir dir("arv-iconv");
    WriteFile(dir / "in.txt", utf8);
    auto r = Run({"iconv", "-f", "UTF-8", "-t", charset, (dir / "in.txt").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

TLogMessageEvent LogCapture::Sink() {
    return [this](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
        lines.push_back(SafeFormat(fmt, args));
        severities.push_back(severity);
    };
}

bool LogCapture::Contains(std::string_view text) const {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

}  // namespace arv::test
