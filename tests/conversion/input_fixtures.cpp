/*
 * Test helpers for the input and titleset tests: a recorder that keeps each formatted log line
 * with its severity and answers substring queries, a file cluster of one part, and a generated MKV
 * whose audio starts late.
 */
#include "tests/conversion/input_fixtures.h"

#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv::test {

TLogMessageEvent TLogRecorder::Callback() {
    // The lambda captures this, so the recorder must outlive every use of the returned callback;
    // each message is formatted at once, so only text is kept.
    return [this](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
        lines_.emplace_back(s, SafeFormat(fmt, args));
    };
}

bool TLogRecorder::Logged(TSeverity severity, const std::string& part) const {
    // Matches on both the exact severity and a substring of the text.
    for (const auto& [s, text] : lines_)
        if (s == severity && text.find(part) != std::string::npos)
            return true;
    return false;
}

TFileCluster SinglePart(const std::filesystem::path& file) {
    TFileCluster parts;
    parts.AddFile(file, -1);
    return parts;
}

std::filesystem::path LateAudioFixture() {
    return MediaFixture(
        "late_audio.mkv",
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-itsoffset", "0.5", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg4", "-c:a",
         "ac3"});
}

}  // namespace arv::test
