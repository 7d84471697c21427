// Each channel of a source's sound reaches its own speaker on the disc, and
// none is lost: the source carries a tone of its own on each speaker, the
// command-line converter makes the disc (its sound encoded to AC3), and ffmpeg
// decodes the disc's AC3 again; ffprobe names the speakers of its channels,
// and each channel's tone tells which source channel it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/ffmpeg/speaker_tones.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;
using test::TSpeakerTone;

// The speakers of a layout as ffmpeg names them ("5.1(side)": FL FR FC LFE SL
// SR), from its own table.
std::vector<std::string> SpeakersOf(const std::string& layout) {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        auto r = test::Run({"ffmpeg", "-hide_banner", "-layouts"});
        std::istringstream lines(r.output);
        static const std::regex row(R"(^(\S+)\s+([A-Z0-9]+(\+[A-Z0-9]+)*)\s*$)");
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, m, row))
                t[m[1]] = m[2];
        return t;
    }();
    std::vector<std::string> speakers;
    const auto it = table.find(layout);
    if (it == table.end())
        return speakers;
    std::istringstream parts(it->second);
    for (std::string s; std::getline(parts, s, '+');)
        speakers.push_back(s);
    return speakers;
}

struct SpeakerCase {
    const char* name;         // of the source file
    const char* layout;       // the source's: a tone of its own on each speaker
    const char* disc_layout;  // as ffprobe names the disc's
    // Per channel of the disc: the source speaker whose tone it carries; ""
    // for none of its own (silence, or tones folded together).
    std::vector<const char*> heard;
};

void PrintTo(const SpeakerCase& c, std::ostream* os) {
    *os << c.layout;
}

class DiscSpeakers : public ::testing::TestWithParam<SpeakerCase> {
  protected:
    static void SetUpTestSuite() {
        ARV_REQUIRE_TOOL("ffmpeg");
        ARV_REQUIRE_TOOL("ffprobe");
    }
};

TEST_P(DiscSpeakers, EachSourceChannelPlaysFromItsOwnSpeaker) {
    const SpeakerCase& c = GetParam();
    const std::vector<std::string> source_speakers = SpeakersOf(c.layout);
    const std::vector<TSpeakerTone> source_tones = test::SpeakerTones(source_speakers);
    ASSERT_EQ(source_tones.size(), source_speakers.size()) << c.layout;
    ASSERT_FALSE(source_tones.empty()) << c.layout;
    // FLAC keeps the source's speakers (Matroska alone keeps only a count).
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3"};
    const std::vector<std::string> tones = test::SpeakerToneArgs(c.layout, source_tones, 1, 3);
    args.insert(args.end(), tones.begin(), tones.end());
    args.insert(args.end(), {"-map", "0:v", "-map", "[a]", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "flac"});
    const fs::path clip = test::MediaFixture(c.name, args);
    test::TempDir dir;
    const auto r = test::RunConverter(ARV_CONVERT, clip, dir / "out", false);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const fs::path vob = dir / "out" / clip.stem() / "VIDEO_TS" / "VTS_01_1.VOB";

    const auto probed =
        test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                   "stream=codec_name,channel_layout", "-of", "csv=p=0", vob.string()});
    const std::string codec_layout = probed.output.substr(0, probed.output.find_first_of("\r\n"));
    EXPECT_EQ(codec_layout, std::string("ac3,") + c.disc_layout);
    // What each speaker should play, and the speakers the disc has.
    const std::vector<std::string> wanted = SpeakersOf(c.disc_layout);
    ASSERT_EQ(wanted.size(), c.heard.size()) << c.disc_layout;
    std::map<std::string, std::string> plays;
    for (size_t i = 0; i < wanted.size(); ++i)
        plays[wanted[i]] = c.heard[i];
    const std::vector<std::string> speakers =
        SpeakersOf(codec_layout.substr(codec_layout.find(',') + 1));
    ASSERT_FALSE(speakers.empty()) << codec_layout;

    // A second of the disc's sound, away from its ends.
    const fs::path raw = dir / "sound.raw";
    const auto decoded =
        test::Run({"ffmpeg", "-v", "error", "-y", "-i", vob.string(), "-map", "0:a:0", "-ss", "1",
                   "-t", "1", "-f", "s16le", "-c:a", "pcm_s16le", raw.string()});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.output;
    const std::string bytes = test::ReadFile(raw);
    const int channels = static_cast<int>(speakers.size());
    ASSERT_GE(bytes.size(), size_t{48000} * 2 * static_cast<size_t>(channels) / 2);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    // Nothing of the source is lost.
    for (const TSpeakerTone& t : source_tones) {
        double loudest = 0;
        for (int channel = 0; channel < channels; ++channel)
            loudest =
                std::max(loudest, test::ToneAmplitude(samples, channels, channel, t.hertz, 48000));
        EXPECT_GE(loudest, test::kQuietTone) << "the source's " << t.speaker << " is not heard";
    }
    for (int channel = 0; channel < channels; ++channel) {
        const int tone = test::LoudestTone(samples, channels, channel, source_tones, 48000);
        const std::string& speaker = speakers[static_cast<size_t>(channel)];
        EXPECT_EQ(tone < 0 ? "" : source_tones[static_cast<size_t>(tone)].speaker, plays[speaker])
            << "the disc's " << speaker;
    }
}

// AC3 has one pair of surround speakers, which ffmpeg names side left and
// right: a source's back pair plays from them.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DiscSpeakers,
    ::testing::Values(
        // Dialogue in the centre, none in the low frequencies.
        SpeakerCase{"speakers_3_0.mkv", "3.0", "3.0", {"FL", "FR", "FC"}},
        SpeakerCase{"speakers_quad.mkv", "quad", "quad(side)", {"FL", "FR", "BL", "BR"}},
        SpeakerCase{"speakers_2_1.mkv", "2.1", "2.1", {"FL", "FR", "LFE"}},
        SpeakerCase{"speakers_5_0.mkv", "5.0", "5.0(side)", {"FL", "FR", "FC", "BL", "BR"}},
        SpeakerCase{"speakers_5_1.mkv", "5.1", "5.1(side)", {"FL", "FR", "FC", "LFE", "BL", "BR"}},
        // Six channels AC3 cannot carry as they are: the back centre goes to
        // both surrounds, and nothing plays from the low frequencies.
        SpeakerCase{"speakers_6_0.mkv", "6.0", "5.1(side)", {"FL", "FR", "FC", "", "SL", "SR"}},
        // More than 5.1: the side pair is folded onto the back pair.
        SpeakerCase{"speakers_7_1.mkv", "7.1", "5.1(side)", {"FL", "FR", "FC", "LFE", "BL", "BR"}}),
    [](const auto& info) {
        std::string name = fs::path(info.param.name).stem().string();
        return name.substr(name.find('_') + 1);
    });

}  // namespace
}  // namespace arv
