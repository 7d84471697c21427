/*
 * Helpers that make and inspect media for the tests. MediaFixture runs the ffmpeg command line
 * once for each distinct argument list and keeps the file under the test output directory, in a
 * folder named by a hash of the arguments. BarsClip, TurnedPhoneClip and TwentySecondClip build on
 * it. NoiseAfter spoils a file's tail, and ProbeValues picks key=value lines from ffprobe.
 * DecodeFrames and EncodeFrame drive the loaded library through the format registry.
 */
#include "tests/conversion/ffmpeg/media_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <sstream>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "conversion/ffmpeg/ffmpeg_loader.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/wfile_stream.h"
#include "tests/support/test_support.h"

namespace arv::test {

namespace fs = std::filesystem;

// The key is the arguments joined by newlines, so {"-c:v","mpeg4"} gives "-c:v\nmpeg4\n". The name
// is not part of the key: the same arguments under two names share a folder but make two files.
fs::path MediaFixture(const std::string& name, const std::vector<std::string>& args) {
    std::string key;
    for (const auto& a : args)
        key += a + '\n';
    fs::path dir = OutputDir("media-fixtures") / std::to_string(std::hash<std::string>{}(key));
    fs::create_directories(dir);
    fs::path file = dir / name;
    // A file that already exists is returned without running ffmpeg again.
    if (fs::exists(file))
        return file;
    // Made under a private name and renamed, so no process sees half a file.
    fs::path part = dir / (std::to_string(getpid()) + ".part." + name);
    // -y lets ffmpeg overwrite a leftover part file of the same process id.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(part.string());
    CommandResult r = Run(argv);
    // A failing ffmpeg fails the test but does not stop here. The error_code form keeps a failed
    // rename from throwing, and the path is returned either way.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::error_code ec;
    fs::rename(part, file, ec);
    return file;
}

fs::path BarsClip(const fs::path& folder, int seconds) {
    const std::string d = std::to_string(seconds);
    // Bars and a 440 Hz tone are made once per duration. -shortest ends the file at the shorter
    // stream.
    const fs::path made =
        MediaFixture("window-bars-" + d + ".mkv",
                     {"-f", "lavfi", "-i", "smptebars=s=320x240:r=25:d=" + d, "-f", "lavfi", "-i",
                      "sine=f=440:sample_rate=48000:d=" + d, "-c:v", "libx264", "-preset",
                      "ultrafast", "-c:a", "aac", "-shortest"});
    fs::create_directories(folder);
    const fs::path clip = folder / "Bars.mkv";
    // Copied so each caller's folder holds its own Bars.mkv, replacing an earlier one.
    fs::copy_file(made, clip, fs::copy_options::overwrite_existing);
    return clip;
}

fs::path TurnedPhoneClip(int degrees) {
    // The white band lies on the left edge for 90, on the bottom 30 rows for 180, and on the right
    // edge for any other value.
    const std::string band = degrees == 90    ? "x=0:y=0:w=40:h=240"
                             : degrees == 180 ? "x=0:y=210:w=320:h=30"
                                              : "x=280:y=0:w=40:h=240";
    const std::string name = "phone_" + std::to_string(degrees);
    // The picture is stored unturned, then copied with only a rotate tag added. For 90 that tag is
    // (360 − 90) % 360 = 270, and for 0 it is 0.
    const fs::path stored = MediaFixture(
        name + "_stored.mp4",
        Args({{"-f", "lavfi", "-i",
               "color=c=black:s=320x240:r=25:d=2,drawbox=" + band + ":color=white:t=fill"},
              FastH264()}));
    // The muxer's tag counts the other way round: "rotate=270" is a display
    // matrix that ffprobe reports as rotation -90, a clockwise quarter turn.
    return MediaFixture(name + ".mp4", {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0",
                                        "rotate=" + std::to_string((360 - degrees) % 360)});
}

// Only mp4 gets +faststart. Every other extension adds no options.
fs::path TwentySecondClip(const std::string& extension) {
    return MediaFixture(
        "twenty_seconds." + extension,
        Args({{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=20"},
              {"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=20"},
              FastH264(),
              {"-c:a", "aac"},
              extension == "mp4" ? std::vector<std::string>{"-movflags", "+faststart"}
                                 : std::vector<std::string>{}}));
}

// Every byte from head to the end is overwritten with xorshift output, keeping the first head
// bytes and the size. The fixed seed writes the same noise on every call, and a head at or past
// the size leaves the file unchanged.
void NoiseAfter(const fs::path& file, size_t head) {
    std::string bytes = ReadFile(file);
    uint32_t x = 2463534242u;  // xorshift
    for (size_t i = head; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    WriteFile(file, bytes);
}

std::vector<std::string> FastH264() {
    return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
}

// The groups are joined in the order given, so options keep their positions on the command line.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> groups) {
    std::vector<std::string> all;
    for (const auto& group : groups)
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

// ASSERT_TRUE in a void helper ends only this function. The loader's text goes into the failure
// message.
void LoadFFmpegForTest() {
    std::string text;
    ASSERT_TRUE(ffmpeg::LoadFFmpegDlls(text)) << text;
}

// Returns the part after "key=" of each line that starts with it, in ffprobe's order, so
// -show_streams gives one value per stream.
std::vector<std::string> ProbeValues(const fs::path& file, const std::vector<std::string>& args,
                                     const std::string& key) {
    std::vector<std::string> argv{"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(file.string());
    CommandResult r = Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> values;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

// Only stream 0 is decoded; packets of other streams are unreferenced and skipped.
void DecodeFrames(const fs::path& file, const std::function<void(AVFrame&)>& onFrame) {
    using namespace ffmpeg;
    auto& registry = TFormatRegistry::Instance();
    auto demuxer = registry.OpenInput(std::make_unique<TWFileStream>(file, fmOpenRead), file);
    auto decoder = registry.OpenDecoder(*demuxer->Context()->streams[0]->codecpar);
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    // Takes every frame the decoder has ready and unreferences each one so the same AVFrame is
    // reused.
    auto drain = [&] {
        while (decoder->ReceiveFrame(*frame) == 0) {
            onFrame(*frame);
            Av().av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(*packet) == 0) {
        if (packet->stream_index == 0) {
            EXPECT_EQ(decoder->SendPacket(packet.get()), 0);
        }
        Av().av_packet_unref(packet.get());
        drain();
    }
    // A null packet flushes the decoder, and the last drain takes the frames it still held.
    decoder->SendPacket(nullptr);
    drain();
}

void EncodeFrame(ffmpeg::TFFmpegEncoder& encoder, const AVFrame* frame,
                 const std::function<void(AVPacket&)>& onPacket) {
    using namespace ffmpeg;
    PacketPtr packet = NewPacket();
    EXPECT_EQ(encoder.Encode(frame, *packet, onPacket), 0);
}

void SetVideoEncoding(AVCodecContext& context, int width, int height, AVRational frameRate) {
    context.width = width;
    context.height = height;
    context.pix_fmt = AV_PIX_FMT_YUV420P;
    context.framerate = frameRate;
    // The time base is the inverse of the frame rate, so 25/1 gives 1/25, one tick per frame.
    context.time_base = AVRational{frameRate.den, frameRate.num};
}

// A file counts as clean only when ffmpeg exits with 0 and prints nothing at error level.
void ExpectCleanDecode(const fs::path& file) {
    CommandResult r =
        Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");
}

}  // namespace arv::test
