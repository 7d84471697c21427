// A corpus of small files made by the ffmpeg command line, opened as inputs;
// what we find out about each (main stream, display aspect, duration, start
// time, frame rate, stream count, languages) is judged against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "conversion/av_input_file.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// ffprobe's "-of flat" lines as key -> value (quotes removed).
std::map<std::string, std::string> Probe(const fs::path& file) {
    // Keys look like streams.stream.0.codec_type or format.duration. A failed run only records a
    // failure and still returns whatever lines parsed, which may be an empty map.
    test::CommandResult r = test::Run(
        {"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "flat", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::map<std::string, std::string> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // Lines without '=' are skipped.
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        // A value is unquoted only when it starts and ends with a quote. A repeated key keeps its
        // last value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        values[line.substr(0, eq)] = value;
    }
    return values;
}

// Reads "a:b" or "a/b" as a / b, so "24000/1001" gives 23.976. Text without the separator is read
// as a plain number. A zero denominator gives 0 instead of dividing.
double Ratio(const std::string& text, char separator) {
    auto sep = text.find(separator);
    if (sep == std::string::npos)
        return std::atof(text.c_str());
    double den = std::atof(text.c_str() + sep + 1);
    return den == 0 ? 0 : std::atof(text.substr(0, sep).c_str()) / den;
}

struct CorpusCase {
    const char* name;  // file name; its extension picks the container
    std::vector<std::string> args;
    const char* encoder;  // an encoder the case needs
};

// Makes gtest print just the file name for a failing parameter, not the struct's bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.name;
}

// Every generated input lasts 2 seconds.
std::vector<std::string> Video(const std::string& size, const std::string& rate) {
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=2"};
}
// A tone; the output's channel count is an output option (-ac).
std::vector<std::string> Audio() {
    return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
}
// The parts are concatenated in order, so options keep their place relative to the inputs before
// them.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const std::vector<std::string> kX264 = {"-c:v",      "libx264",  "-preset",
                                        "ultrafast", "-pix_fmt", "yuv420p"};

// Options like -ac:a:0 6 and -ac:a:1 2 give the two AC-3 tracks different channel counts, which
// the per-stream channel check tells apart. The non_square case with 352x288 and SAR 16/11
// displays at 5632 / 3168 = 1.778.
std::vector<CorpusCase> Corpus() {
    return {
        {"mpeg4_mp3.avi",
         Join({Video("320x240", "25"), Audio(), {"-c:v", "mpeg4", "-c:a", "libmp3lame"}}),
         "libmp3lame"},
        {"h264_ac3_two_languages.mkv",
         Join({Video("320x180", "25"),
               Audio(),
               {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=2", "-map",
                "0:v", "-map", "1:a", "-map", "2:a"},
               kX264,
               {"-c:a", "ac3", "-ac:a:0", "6", "-ac:a:1", "2", "-metadata:s:a:0", "language=eng",
                "-metadata:s:a:1", "language=fre"}}),
         "libx264"},
        {"h264_aac.mp4", Join({Video("320x240", "25"), Audio(), kX264, {"-c:a", "aac"}}),
         "libx264"},
        {"quicktime.mov", Join({Video("320x240", "25"), Audio(), kX264, {"-c:a", "aac"}}),
         "libx264"},
        {"program.mpg",
         Join({Video("352x288", "25"),
               Audio(),
               {"-c:v", "mpeg2video", "-aspect", "4:3", "-c:a", "mp2", "-f", "mpeg"}}),
         "mpeg2video"},
        {"transport.ts",
         Join({Video("320x240", "30000/1001"),
               Audio(),
               {"-c:v", "mpeg2video", "-c:a", "mp2", "-metadata:s:a:0", "language=ger"}}),
         "mpeg2video"},
        {"windows_media.wmv",
         Join({Video("320x240", "25"), Audio(), {"-c:v", "wmv2", "-c:a", "wmav2"}}), "wmv2"},
        {"flash.flv",
         Join({Video("320x240", "25"),
               Audio(),
               {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "44100"}}),
         "flv"},
        {"theora_vorbis.ogv",
         Join({Video("320x240", "25"), Audio(), {"-c:v", "libtheora", "-c:a", "libvorbis"}}),
         "libtheora"},
        {"real.rm", Join({Video("320x240", "25"), Audio(), {"-c:v", "rv20", "-c:a", "ac3"}}),
         "rv20"},
        {"rate_23976.mp4", Join({Video("320x240", "24000/1001"), kX264}), "libx264"},
        {"rate_24.mp4", Join({Video("320x240", "24"), kX264}), "libx264"},
        {"rate_2997.mp4", Join({Video("320x240", "30000/1001"), kX264}), "libx264"},
        {"rate_50.mp4", Join({Video("320x240", "50"), kX264}), "libx264"},
        {"rate_5994.mp4", Join({Video("320x240", "60000/1001"), kX264}), "libx264"},
        {"rate_23976.avi", Join({Video("320x240", "24000/1001"), {"-c:v", "mpeg4"}}), "mpeg4"},
        {"wide_16_9.mp4", Join({Video("320x180", "25"), kX264}), "libx264"},
        {"scope_235.mp4", Join({Video("376x160", "25"), kX264}), "libx264"},
        {"non_square.mp4", Join({Video("352x288", "25"), {"-vf", "setsar=16/11"}, kX264}),
         "libx264"},
        {"anamorphic.mpg",
         Join({Video("352x288", "25"), {"-c:v", "mpeg2video", "-aspect", "16:9", "-f", "mpeg"}}),
         "mpeg2video"},
    };
}

bool HaveEncoder(const std::string& name) {
    test::CommandResult r = test::Run({"ffmpeg", "-hide_banner", "-encoders"});
    // The name must have a space on each side, so a name that is only part of a longer one does
    // not count.
    return r.output.find(" " + name + " ") != std::string::npos;
}

class InputCorpus : public ::testing::TestWithParam<CorpusCase> {
  protected:
    // The libraries are loaded before any TAv_input_file opens.
    void SetUp() override {
        ARV_REQUIRE_TOOL("ffmpeg");
        ARV_REQUIRE_TOOL("ffprobe");
        test::LoadFFmpegForTest();
    }
};

TEST_P(InputCorpus, MatchesFfprobe) {
    const CorpusCase& c = GetParam();
    if (!HaveEncoder(c.encoder))
        GTEST_SKIP() << "this ffmpeg has no " << c.encoder << " encoder";
    fs::path file = test::MediaFixture(c.name, c.args);
    auto probe = Probe(file);

    TAv_input_file input;
    std::vector<std::string> errors;
    // Only error messages are kept. The first one explains a failed Open, and the list must be
    // empty at the end.
    input.SetOnLog([&](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
        if (s == EVT_ERROR)
            errors.push_back(SafeFormat(fmt, args));
    });
    TFileCluster parts;
    parts.AddFile(file, -1);
    input.SetFiles(parts);
    ASSERT_TRUE(input.Open()) << (errors.empty() ? "" : errors.front());

    const int streams = std::atoi(probe["format.nb_streams"].c_str());
    EXPECT_EQ(input.GetStreamCount(), streams);

    // Main stream: the largest video picture, the first of equals.
    int main = -1;
    int64_t area = 0;
    for (int i = 0; i < streams; ++i) {
        std::string key = "streams.stream." + std::to_string(i) + ".";
        if (probe[key + "codec_type"] != "video")
            continue;
        int64_t a =
            std::atoll(probe[key + "width"].c_str()) * std::atoll(probe[key + "height"].c_str());
        // Strict greater-than keeps the first stream among equal areas.
        if (a > area) {
            area = a;
            main = i;
        }
    }
    ASSERT_EQ(input.MainVideoStream(), main);
    std::string key = "streams.stream." + std::to_string(main) + ".";
    EXPECT_EQ(input.Width(), std::atoi(probe[key + "width"].c_str()));
    EXPECT_EQ(input.Height(), std::atoi(probe[key + "height"].c_str()));

    // When ffprobe has no usable display aspect ("N/A" or "0:1"), square pixels are expected, so
    // 320x240 gives 1.333.
    double dar = input.Width() / static_cast<double>(input.Height());
    if (probe.count(key + "display_aspect_ratio") && probe[key + "display_aspect_ratio"] != "N/A" &&
        probe[key + "display_aspect_ratio"] != "0:1")
        dar = Ratio(probe[key + "display_aspect_ratio"], ':');
    EXPECT_NEAR(input.DisplayAspect(), dar, 0.01);

    // r_frame_rate is a fraction, so "30000/1001" expects 29.97 within 0.01.
    EXPECT_NEAR(input.GetFrameRate(), Ratio(probe[key + "r_frame_rate"], '/'), 0.01);

    // ContainerDuration and StartTime are in microseconds, hence the 1e6. The tolerance is 2 ms,
    // and an "N/A" start time counts as 0.
    EXPECT_NEAR(input.ContainerDuration() / 1e6, std::atof(probe["format.duration"].c_str()),
                0.002);
    double start =
        probe["format.start_time"] == "N/A" ? 0 : std::atof(probe["format.start_time"].c_str());
    EXPECT_NEAR(input.StartTime() / 1e6, start, 0.002);

    for (int i = 0; i < streams; ++i) {
        // A stream without a language tag yields an empty string from the map, and the input must
        // report it as empty too.
        std::string lang = probe["streams.stream." + std::to_string(i) + ".tags.language"];
        EXPECT_EQ(input.GetStreamLanguage(i), lang) << "stream " << i;
        const AVCodecParameters& par = *input.GetStream(i)->codecpar;
        // Only audio streams have their channel count compared.
        if (par.codec_type == AVMEDIA_TYPE_AUDIO) {
            EXPECT_EQ(
                par.ch_layout.nb_channels,
                std::atoi(probe["streams.stream." + std::to_string(i) + ".channels"].c_str()));
        }
    }
    EXPECT_TRUE(errors.empty());
}

// Test names allow only letters, digits and underscores, so "h264_aac.mp4" becomes "h264_aac_mp4".
INSTANTIATE_TEST_SUITE_P(Files, InputCorpus, ::testing::ValuesIn(Corpus()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
});

}  // namespace
}  // namespace arv
