// The encoder of generated pictures, judged by ffprobe and ffmpeg.
#include "conversion/menus/mpeg2_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

#include "conversion/dvd/vobu_collection.h"
#include "core/stream.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// Loads FFmpeg once, before any test of the suite runs.
class Mpeg2Encoder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

// Standard names match regardless of case, and each one sets both the frame height and the group
// size. Any other name throws an Exception with the message checked below.
TEST_F(Mpeg2Encoder, StandardNames) {
    TFFMpeg_encoder e;
    e.SetStandard("PAL");
    EXPECT_EQ(e.FrameHeight(), 576);
    EXPECT_EQ(e.gop_size, 12);
    e.SetStandard("ntsc");
    EXPECT_EQ(e.FrameHeight(), 480);
    EXPECT_EQ(e.gop_size, 15);
    try {
        e.SetStandard("secam");
        FAIL() << "no exception";
    } catch (const Exception& x) {
        EXPECT_STREQ(x.what(), "Incorrect video standard set");
    }
}

// With the default audio streams, 284000 bits per second of the 9000000 asked for are left over,
// and the tolerance follows the rate. With no audio streams, 9500000 comes back as 9100000, and a
// negative rate becomes 0.
TEST_F(Mpeg2Encoder, BitRateLeavesRoomForAudio) {
    TFFMpeg_encoder e;
    e.SetVideoBitrate(9000000);
    EXPECT_EQ(e.VideoBitrate(), 8716000);
    EXPECT_EQ(e.BitrateTolerance(), 8716000);
    e.audio_streams = 0;
    e.SetVideoBitrate(9500000);
    EXPECT_EQ(e.VideoBitrate(), 9100000);
    e.SetVideoBitrate(-5);
    EXPECT_EQ(e.VideoBitrate(), 0);
}

// With square pixels, the width stays 720 and the height follows the aspect: 540 for 4:3 and 408
// for 16:9, where the store is also marked wide. Without square pixels, 4:3 draws at 768 x 576,
// and drawing_scale multiplies both sides.
TEST_F(Mpeg2Encoder, DrawingSizes) {
    TFFMpeg_encoder e;
    e.square_pixels = true;
    e.SetAspect(4.0 / 3.0);
    EXPECT_EQ(e.DrawingWidth(), 720);
    EXPECT_EQ(e.DrawingHeight(), 540);
    e.SetAspect(16.0 / 9.0);
    EXPECT_EQ(e.DrawingHeight(), 408);
    EXPECT_TRUE(e.Store().wide);
    e.square_pixels = false;
    e.SetAspect(4.0 / 3.0);
    EXPECT_EQ(e.DrawingWidth(), 768);
    EXPECT_EQ(e.DrawingHeight(), 576);
    e.drawing_scale = 0.5f;
    EXPECT_EQ(e.DrawingWidth(), 384);
    EXPECT_EQ(e.DrawingHeight(), 288);
}

// The expected languages are lowercased two-letter codes: "EN" gives "en", "deu" gives "de", and
// "x" gives an empty string.
TEST_F(Mpeg2Encoder, SubpictureLanguages) {
    TFFMpeg_encoder e;
    e.SetSubpictureStreams(3);
    e.SetSubpictureLanguage(0, "EN");
    e.SetSubpictureLanguage(1, "deu");
    e.SetSubpictureLanguage(2, "x");
    EXPECT_EQ(e.SubpictureLanguages(), (std::vector<std::string>{"en", "de", ""}));
}

TEST_F(Mpeg2Encoder, NoOutputFileIsLogged) {
    TFFMpeg_encoder e;
    std::string log;
    e.SetOnLog([&](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
        log += SafeFormat(fmt, args);
    });
    e.SetFrameCount(1);
    // Encode must fail, with exactly this one log message, when no output file has been set.
    EXPECT_FALSE(e.Encode(1));
    EXPECT_EQ(log, "Output file is not set");
}

// The luma of the first decoded frame, on average.
double MeanLuma(const fs::path& vob) {
    auto r = test::Run({"ffmpeg", "-v", "error", "-i", vob.string(), "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "gray", "-"});
    if (r.output.empty())
        return -1;
    double sum = 0;
    for (unsigned char c : r.output)
        sum += c;
    return sum / r.output.size();
}

// The arguments of the first call lead to a 25 frames-per-second store. A null picture must become
// a single black intra frame in the first cell, numbered 1.
TEST_F(Mpeg2Encoder, StillWithoutPictureIsOneBlackIntraFrame) {
    test::TempDir dir;
    const fs::path vob = dir / "VIDEO_TS.VOB";
    TVobuCollection store;
    std::string errors;
    auto log = [&](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
        if (s == EVT_ERROR)
            errors += SafeFormat(fmt, args) + "\n";
    };
    TStill_Encoder still;
    ASSERT_TRUE(still.EncodeStill(vob, nullptr, store, false, true, log)) << errors;
    EXPECT_EQ(errors, "");
    ASSERT_EQ(store.cells.size(), 1u);
    EXPECT_EQ(store.cells[0].vob_id, 1);
    EXPECT_EQ(store.frame_rate, 25);
    const auto types =
        test::ProbeValues(vob, {"-show_frames", "-select_streams", "v"}, "pict_type");
    EXPECT_EQ(types, (std::vector<std::string>{"I"}));
    const std::string bytes = test::ReadFile(vob);
    // Bytes 00 00 01 B7 are the MPEG-2 sequence end code, so the still must close its sequence.
    EXPECT_NE(bytes.find(std::string("\0\0\1\xB7", 4)), std::string::npos) << "sequence end code";
    EXPECT_NEAR(MeanLuma(vob), 0, 3);
    test::ExpectCleanDecode(vob);

    // A second still, from a white NTSC wide picture, follows as the next cell.
    TBitmap32 white(100, 50, 0xFFFFFFFF);
    TStill_Encoder more;
    const fs::path ntsc = dir / "ntsc.vob";
    TVobuCollection ntsc_store;
    ASSERT_TRUE(more.EncodeStill(ntsc, &white, ntsc_store, true, false, log)) << errors;
    // A second still written to the same file and store becomes cell 2, placed after the sectors
    // of cell 1. The swapped flags of this pair give a wide store at 30 frames per second with 480
    // lines.
    ASSERT_TRUE(more.EncodeStill(ntsc, nullptr, ntsc_store, true, false, log)) << errors;
    ASSERT_EQ(ntsc_store.cells.size(), 2u);
    EXPECT_EQ(ntsc_store.cells[1].vob_id, 2);
    EXPECT_GT(ntsc_store.cells[1].first_sector, ntsc_store.cells[0].last_sector);
    EXPECT_TRUE(ntsc_store.wide);
    EXPECT_EQ(ntsc_store.frame_rate, 30);
    // The file's first frame is the white still, so its average luma must be near full.
    EXPECT_GT(MeanLuma(ntsc), 245);
    auto size = test::ProbeValues(ntsc, {"-show_streams", "-select_streams", "v"}, "height");
    EXPECT_EQ(size, (std::vector<std::string>{"480"}));
}

// A motion sequence of frames into file, its error lines kept in errors.
void SetUpSequence(TFFMpeg_encoder& e, const fs::path& file, int frames, std::string& errors) {
    e.SetOnLog([&errors](const void*, TSeverity s, std::string_view fmt, FormatArgs args) {
        if (s == EVT_ERROR)
            errors += SafeFormat(fmt, args) + "\n";
    });
    e.square_pixels = true;
    e.still_mode = true;
    e.closed_gop = true;
    e.SetOutputFile(file);
    e.SetFrameCount(frames);
}

// Thirty frames at 2 Mbit/s. The progress value must rise with every call, and the format callback
// must fire once with 720 x 576, a 4:3 ratio (num * 3 == den * 4) and 25 frames per second.
TEST_F(Mpeg2Encoder, MotionSequenceWithProgress) {
    test::TempDir dir;
    TFFMpeg_encoder e;
    std::string errors;
    SetUpSequence(e, dir / "seq.vob", 30, errors);
    e.SetVideoBitrate(2000000);
    std::vector<std::string> texts;
    int last_progress = -1;
    e.on_progress = [&](int progress, const std::string& text) {
        EXPECT_GT(progress, last_progress);
        last_progress = progress;
        texts.push_back(text);
    };
    int formats = 0;
    e.on_video_format = [&](int w, int h, int num, int den, int rate) {
        ++formats;
        EXPECT_EQ(w, 720);
        EXPECT_EQ(h, 576);
        EXPECT_EQ(num * 3, den * 4);
        EXPECT_EQ(rate, 25);
    };
    e.on_draw_frame = [](TFFMpeg_encoder&, int frame, bool&, TBitmap32& b) {
        // The red level is frame * 8, which stays under 256 for frame numbers up to 31.
        b.Clear(Color32(static_cast<uint8_t>(frame * 8), 0, 0));
    };
    ASSERT_TRUE(e.Encode(1)) << errors;
    EXPECT_EQ(formats, 1);
    ASSERT_EQ(texts.size(), 30u);
    // Progress texts count frames from 1, one text per frame. The last one adds an Fps figure,
    // checked here only as a prefix: rfind at 0 is a starts-with test.
    EXPECT_EQ(texts[0], "encoding frame 1 / 30");
    EXPECT_EQ(texts[29].rfind("encoding frame 30 / 30 - Fps ", 0), 0u) << texts[29];
    auto frames =
        test::ProbeValues(dir / "seq.vob", {"-show_frames", "-select_streams", "v"}, "pict_type");
    EXPECT_EQ(frames.size(), 30u);
    test::ExpectCleanDecode(dir / "seq.vob");

    // The drawer may stop the sequence.
    e.on_progress = nullptr;
    // Setting stop makes Encode return false.
    e.on_draw_frame = [](TFFMpeg_encoder&, int frame, bool& stop, TBitmap32& b) {
        b.Clear(0xFF000000);
        stop = frame == 5;
    };
    EXPECT_FALSE(e.Encode(2));
}

// A frame that cannot be drawn and encoded, or a subpicture unit that cannot be
// made, fails the sequence with its reason: it is never written short.
TEST_F(Mpeg2Encoder, AFrameOrSubpictureThatFailsFailsTheSequence) {
    // Each case fails one frame in its own directory and encoder. The drawer throws at frame 4;
    // the subpicture callback, asked because one subpicture stream is set, returns an empty unit
    // at frame 3. The log must carry each case's reason.
    struct Case {
        const char* name;
        int failing_frame;
        bool subpicture;
        const char* reason;
    } cases[] = {
        {"picture", 4, false, "Frame 4 of cell 1 not encoded: drawing failed"},
        {"highlight", 3, true, "the subpicture of frame 3 could not be encoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        TFFMpeg_encoder e;
        std::string errors;
        SetUpSequence(e, dir / "seq.vob", 12, errors);
        e.SetSubpictureStreams(1);
        e.on_draw_frame = [&c](TFFMpeg_encoder&, int frame, bool&, TBitmap32& b) {
            if (!c.subpicture && frame == c.failing_frame)
                throw Exception("drawing failed");
            b.Clear(Color32(0, 0, static_cast<uint8_t>(frame * 10)));
        };
        e.on_subpicture = [&c](TFFMpeg_encoder&, int frame,
                               std::optional<TEncoderSubpicture>& sub) {
            if (c.subpicture && frame == c.failing_frame)
                sub = TEncoderSubpicture{};  // asked for, but nothing could be made
        };
        EXPECT_FALSE(e.Encode(1));
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
}

// A fade mixed from its two ends after conversion shows the pictures that
// drawing and converting every frame shows, and draws only the ends.
TEST_F(Mpeg2Encoder, MixedFadeFramesMatchDrawnFrames) {
    // The fade reaches full strength at frame 20 of 24. alpha(10) is 127, and frames 20 to 23 stay
    // at 255.
    constexpr int kFrames = 24, kLast = 20;
    TBitmap32 background(64, 48);
    for (int y = 0; y < background.Height(); ++y)
        background.FillRect(
            TRect{0, y, background.Width(), y + 1},
            Color32(static_cast<uint8_t>(y * 5), 90, static_cast<uint8_t>(250 - y * 5)));
    auto alpha = [](int frame) { return static_cast<uint8_t>(std::min(frame * 255 / kLast, 255)); };

    using TPlanes = std::array<std::vector<uint8_t>, 3>;
    // Runs a full encode and counts drawer calls. It copies the Y plane and the half-size U and V
    // planes of each previewed picture row by row, because linesize can be wider than the visible
    // width.
    auto encode = [&](bool mixed, int& draws) {
        test::TempDir dir;
        TFFMpeg_encoder e;
        e.square_pixels = true;
        e.closed_gop = true;
        e.SetOutputFile(dir / "fade.vob");
        e.SetFrameCount(kFrames);
        e.on_draw_frame = [&](TFFMpeg_encoder&, int frame, bool&, TBitmap32& b) {
            ++draws;
            b.Clear(0xFF000000);
            background.draw_mode = TDrawMode::Blend;
            background.master_alpha = alpha(frame);
            background.DrawTo(b, TRect{0, 0, b.Width(), b.Height()},
                              TRect{0, 0, background.Width(), background.Height()});
            b.draw_mode = TDrawMode::Blend;
            b.FillRect(TRect{100, 100, 300, 140}, 0xC0FFFF00);  // text that does not fade
        };
        // Frames strictly between 0 and 20 are mixed from the two ends, weighted out of 256: frame
        // 5 gives 64, a quarter of the way toward frame 20. Frames 0 and 20 to 23 are still drawn.
        if (mixed)
            e.frame_mix = [](int frame) -> std::optional<TFFMpeg_encoder::TFrameMix> {
                if (frame <= 0 || frame >= kLast)
                    return std::nullopt;
                return TFFMpeg_encoder::TFrameMix{
                    .from = 0, .to = kLast, .weight = frame * 256 / kLast};
            };
        std::vector<TPlanes> shown;
        e.on_preview = [&](const AVFrame& picture, int) {
            TPlanes planes;
            for (int p = 0; p < 3; ++p) {
                const int w = p ? picture.width / 2 : picture.width;
                const int h = p ? picture.height / 2 : picture.height;
                for (int y = 0; y < h; ++y)
                    planes[p].insert(planes[p].end(), picture.data[p] + y * picture.linesize[p],
                                     picture.data[p] + y * picture.linesize[p] + w);
            }
            shown.push_back(std::move(planes));
        };
        EXPECT_TRUE(e.Encode(1));
        test::ExpectCleanDecode(dir / "fade.vob");
        return shown;
    };
    int drawn_all = 0, drawn_mixed = 0;
    const std::vector<TPlanes> drawn = encode(false, drawn_all);
    const std::vector<TPlanes> mixed = encode(true, drawn_mixed);
    ASSERT_EQ(drawn.size(), size_t{kFrames});
    ASSERT_EQ(mixed.size(), size_t{kFrames});
    EXPECT_EQ(drawn_all, kFrames);
    // Frames 0 and 20 to 23 make five draws; the bound of 7 allows two more.
    EXPECT_LE(drawn_mixed, kFrames - kLast + 3) << "the frames between the ends are not drawn";
    for (int f = 0; f < kFrames; ++f)
        for (int p = 0; p < 3; ++p) {
            int worst = 0;
            for (size_t i = 0; i < drawn[f][p].size(); ++i)
                worst = std::max(worst, std::abs(drawn[f][p][i] - mixed[f][p][i]));
            // Every sample of the mixed frames may differ from the drawn ones by 2 at most.
            EXPECT_LE(worst, 2) << "frame " << f << " plane " << p;
        }
}

// A still that lasts many groups is encoded once and its group repeated: the
// elementary stream ffmpeg takes out of the file has every picture, time codes
// that follow the pictures, and the repeated groups alike but for their codes.
TEST_F(Mpeg2Encoder, StillGroupsAreRepeatedWithTheirTimeCodesMoved) {
    // Frames from 17 on repeat the same picture. frame_unchanged lets the encoder reuse whole
    // groups, so at least 45 of the 90 frames must be repeats rather than new encodes.
    constexpr int kFrames = 90, kStill = 17;
    test::TempDir dir;
    TFFMpeg_encoder e;
    e.square_pixels = true;
    e.closed_gop = true;
    e.still_from = kStill;
    e.SetOutputFile(dir / "still.vob");
    e.SetFrameCount(kFrames);
    e.on_draw_frame = [](TFFMpeg_encoder&, int frame, bool&, TBitmap32& b) {
        b.Clear(Color32(static_cast<uint8_t>((frame < kStill ? frame : kStill) * 12), 80, 40));
    };
    e.frame_unchanged = [](int frame) { return frame > kStill; };
    ASSERT_TRUE(e.Encode(1));
    EXPECT_GE(e.repeated_frames, kFrames / 2) << "most of the still is not encoded again";
    test::ExpectCleanDecode(dir / "still.vob");

    const fs::path es = dir / "still.m2v";
    // Copies the video stream out of the VOB into a raw MPEG-2 elementary stream without
    // re-encoding it.
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-i", (dir / "still.vob").string(), "-map", "0:v",
                         "-c", "copy", "-f", "mpeg2video", es.string()})
                  .exit_code,
              0);
    const std::string data = test::ReadFile(es);
    const std::string sequence("\0\0\1\xB3", 4), group_start("\0\0\1\xB8", 4),
        picture("\0\0\1\0", 4);
    auto count = [](std::string_view text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string_view::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    int pictures = 0;
    std::map<std::string, int> alike;  // groups with their time codes blanked
    // Splits the stream at each sequence header, treating each piece as one group. For the last
    // piece, next is npos, so substr takes the rest of the data.
    for (size_t at = data.find(sequence); at != std::string::npos;) {
        const size_t next = data.find(sequence, at + 4);
        std::string group = data.substr(at, next == std::string::npos ? next : next - at);
        const size_t code_at = group.find(group_start);
        ASSERT_NE(code_at, std::string::npos);
        const auto byte = [&](size_t i) { return static_cast<uint8_t>(group[code_at + 4 + i]); };
        const uint32_t code =
            uint32_t(byte(0)) << 24 | uint32_t(byte(1)) << 16 | uint32_t(byte(2)) << 8 | byte(3);
        // Reads the group header's time code: hours are 5 bits at 26, minutes 6 bits at 20,
        // seconds 6 bits at 13, frames 6 bits at 7. At 25 frames per second, a group starting at
        // picture 50 must read 0:0:2:0.
        const int seconds =
            ((code >> 26) & 31) * 3600 + ((code >> 20) & 63) * 60 + ((code >> 13) & 63);
        EXPECT_EQ(seconds * 25 + int((code >> 7) & 63), pictures)
            << "time code of the group at " << pictures;
        // Counts picture start codes to find where the next group should start.
        pictures += count(group, picture);
        // Zeroes the four time-code bytes so that groups differing only in their codes map to the
        // same key.
        group.replace(code_at + 4, 4, 4, '\0');
        ++alike[group];
        at = next;
    }
    EXPECT_EQ(pictures, kFrames);
    int most = 0;
    for (const auto& [group, n] : alike)
        most = std::max(most, n);
    // At least four groups must be byte-for-byte alike once their codes are blanked.
    EXPECT_GE(most, 4) << "the still's groups are alike";
}

}  // namespace
}  // namespace arv
