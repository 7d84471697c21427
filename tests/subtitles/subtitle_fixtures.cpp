/*
 * Builds inputs for the subtitle reader tests. Iconv writes UTF-8 text to a temporary file and
 * returns what iconv's run gave back. AccentedTexts keeps one fixed table of samples for the whole
 * run. LogCapture gathers formatted log lines and their severities in matching order, so a test
 * can search them once the code under test has logged.
 */
#include "tests/subtitles/subtitle_fixtures.h"

#include <gtest/gtest.h>

namespace arv::test {

std::string Iconv(const std::string& utf8, const std::string& charset) {
    TempDir dir("arv-iconv");
    WriteFile(dir / "in.txt", utf8);
    auto r = Run({"iconv", "-f", "UTF-8", "-t", charset, (dir / "in.txt").string()});
    // A failed conversion only records a test failure; whatever Run captured is still returned to
    // the caller.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
}

const std::vector<EncodedText>& AccentedTexts() {
    static const std::vector<EncodedText> texts = {
        {"Été à Noël, çà et là", "CP1252", "", 1252, 0},
        {"Привет, мир — ёлка", "CP1251", "", 1251, 204},
        {"Καλημέρα κόσμε", "CP1253", "", 1253, 161},
        {"Zażółć gęślą jaźń", "CP1250", "", 1250, 238},
        {"日本語の字幕", "CP932", "", 932, 128},
        {"שלום עולם", "CP1255", "", 1255, 177},
        {"مرحبا بالعالم", "CP1256", "", 1256, 178},
        {"Été à Noël — ça", "UTF-8", "\xEF\xBB\xBF", 1251, 204},
        {"Ελληνικά και русский", "UTF-16LE", "\xFF\xFE", 1252, 0},
        {"日本語 and ünïcödé", "UTF-16BE", "\xFE\xFF", 1250, 238},
    };
    return texts;
}

TLogMessageEvent LogCapture::Sink() {
    // The sink captures this, so the LogCapture must outlive every call made through the returned
    // event.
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
