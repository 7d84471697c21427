// libavcodec's DVD subtitle decoder and encoder judge our subpicture units.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/format.h"
#include "subtitles/spu_unit.h"

namespace arv {
namespace {

// Sixteen distinct colours; the test pictures use entries 3, 7, 9 and 14.
constexpr std::array<uint32_t, 16> kPalette = {
    0x000000, 0xFFFFFF, 0x808080, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
    0xFF00FF, 0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x336699, 0x996633};

// Builds the decoder's text extradata: the line "size: 720x576", then a "palette: " line of all
// sixteen entries as six hex digits separated by ", ". The whole string is lowercased so the hex
// digits are lower case whatever Format gives.
std::string PaletteExtradata() {
    std::string s = "size: 720x576\npalette: ";
    for (size_t i = 0; i < kPalette.size(); ++i)
        s += Format(i ? ", %.6x" : "%.6x", {kPalette[i]});
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s + "\n";
}

// Adds the same sixteen colours in the same order, so index i in our palette and entry i in
// libavcodec's palette are the same colour.
TDVDPalette OurPalette() {
    TDVDPalette p;
    for (uint32_t c : kPalette)
        p.AddColor(c);
    return p;
}

// avcodec_free_context takes a pointer to the pointer, so the unique_ptr needs this wrapper; the
// call also frees the context's extradata.
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecDeleter>;

// Returns null when libavcodec has no dvdsub codec of that kind or when opening fails; callers
// turn null into a failed assertion. The encoder takes its palette from a private option and the
// decoder from extradata, and both get the same sixteen entries.
CodecContext OpenCodec(bool encoder) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE)
                                   : avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec)
        return nullptr;
    CodecContext ctx(avcodec_alloc_context3(codec));
    std::string extradata = PaletteExtradata();
    if (encoder) {
        ctx->width = 720;
        ctx->height = 576;
        // A 90 kHz time base, the clock the packet timestamps use.
        ctx->time_base = AVRational{1, 90000};
        std::string option;
        for (size_t i = 0; i < kPalette.size(); ++i)
            option += Format(i ? ",%.6x" : "%.6x", {kPalette[i]});
        av_opt_set(ctx->priv_data, "palette", option.c_str(), 0);
    } else {
        // libavcodec needs zeroed padding after extradata, and it frees this buffer with the
        // context, so it must come from av_mallocz.
        ctx->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(ctx->extradata, extradata.data(), extradata.size());
        ctx->extradata_size = static_cast<int>(extradata.size());
    }
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    return ctx;
}

// A rectangle with one code from 0 to 3 per pixel, stored row by row with no gap between rows.
struct Picture {
    uint16_t x, y, w, h;
    std::vector<uint8_t> codes;
};

// The seed fixes the picture, so a failure repeats on every run.
Picture RandomPicture(uint16_t x, uint16_t y, uint16_t w, uint16_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Picture p{x, y, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    // Runs of varied length, so every code size shows up.
    for (size_t i = 0; i < p.codes.size();) {
        // About one run in four is 1 to 300 long and the rest are 1 to 12. Runs are written into
        // one flat array, so a run may carry on past the end of a row.
        size_t run = 1 + rng() % (rng() % 4 == 0 ? 300 : 12);
        uint8_t code = static_cast<uint8_t>(rng() % 4);
        for (size_t k = 0; k < run && i < p.codes.size(); ++k)
            p.codes[i++] = code;
    }
    return p;
}

// Our unit, decoded by libavcodec: same rectangle, same colour per pixel, same times.
TEST(SpuLibavcodec, OurUnitsDecodeInLibavcodec) {
    auto ctx = OpenCodec(false);
    ASSERT_TRUE(ctx) << "no dvdsub decoder";
    TDVDPalette palette = OurPalette();
    // Codes 0 to 3 map to these palette entries in this order, and every decoded pixel is checked
    // against them.
    const std::array<uint32_t, 4> style = {kPalette[3], kPalette[7], kPalette[9], kPalette[14]};
    // A full-width picture, one in the middle, and a 20x3 one whose right edge is exactly x = 720.
    const Picture pics[] = {RandomPicture(0, 2, 720, 572, 1), RandomPicture(37, 401, 333, 61, 2),
                            RandomPicture(700, 500, 20, 3, 3)};
    struct Timing {
        int64_t start, end;
        bool pal;
        uint32_t end_ms;
    } timings[] = {{1000, 3000, true, 1991}, {0, 10, false, 22}, {5000, 65000, true, 59995}};
    for (size_t n = 0; n < std::size(pics); ++n) {
        const Picture& p = pics[n];
        TSubPImage img;
        img.Start = timings[n].start;
        img.End = timings[n].end;
        img.PAL = timings[n].pal;
        TSubPRect r;
        r.X = p.x;
        r.Y = p.y;
        r.Width = p.w;
        r.Height = p.h;
        r.Stride = p.w;
        r.ColourMode = SPCM_STYLE;
        r.Colours.assign(style.begin(), style.end());
        r.Pixels = p.codes;
        img.Rects.push_back(r);
        TSPUH spu;
        spu.SetPalette(&palette);
        // Encode returns the unit's size in bytes; zero means no unit was made.
        uint32_t size = spu.Encode(img);
        ASSERT_GT(size, 0u);

        std::vector<uint8_t> buf(spu.GetData().begin(), spu.GetData().end());
        // libavcodec may read a little past the packet, so the copy gets zeroed padding; pkt->size
        // still counts only the unit.
        buf.resize(buf.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        // The packet only points at buf and has no buffer reference, so av_packet_free leaves buf
        // alone.
        AVPacket* pkt = av_packet_alloc();
        pkt->data = buf.data();
        pkt->size = static_cast<int>(size);
        AVSubtitle sub{};
        int got = 0;
        int used = avcodec_decode_subtitle2(ctx.get(), &sub, &got, pkt);
        av_packet_free(&pkt);
        ASSERT_GE(used, 0) << n;
        ASSERT_TRUE(got) << n;
        ASSERT_EQ(sub.num_rects, 1u);
        const AVSubtitleRect* out = sub.rects[0];
        EXPECT_EQ(out->x, p.x);
        EXPECT_EQ(out->y, p.y);
        EXPECT_EQ(out->w, p.w);
        EXPECT_EQ(out->h, p.h);
        // The unit is shown from its first control sequence, so the start offset is zero.
        EXPECT_EQ(sub.start_display_time, 0u);
        EXPECT_EQ(sub.end_display_time, timings[n].end_ms) << n;
        // data[1] holds the decoded four-entry palette as 32-bit words; the mask drops the top
        // byte before comparing with the style colour.
        const auto* colours = reinterpret_cast<const uint32_t*>(out->data[1]);
        int bad = 0;
        // Both bounds apply, so a wrong rectangle size (already reported above) cannot make the
        // loop read outside either bitmap.
        for (int y = 0; y < out->h && y < p.h; ++y)
            for (int x = 0; x < out->w && x < p.w; ++x) {
                uint8_t code = p.codes[static_cast<size_t>(y) * p.w + x];
                uint8_t got_code = out->data[0][y * out->linesize[0] + x];
                // A pixel counts as bad if its code differs or if the colour libavcodec gives that
                // code differs.
                if (got_code != code || (colours[got_code] & 0xFFFFFF) != style[code])
                    ++bad;
            }
        EXPECT_EQ(bad, 0) << "picture " << n;
        avsubtitle_free(&sub);
    }
}

// A unit made by libavcodec's encoder, parsed and decoded by us.
TEST(SpuLibavcodec, LibavcodecUnitsDecodeWithOurs) {
    auto ctx = OpenCodec(true);
    ASSERT_TRUE(ctx) << "no dvdsub encoder";
    TDVDPalette palette = OurPalette();
    // Exact palette entries, so the encoder can match each colour to one of the sixteen indices.
    const std::array<uint32_t, 4> colours = {kPalette[0], kPalette[6], kPalette[10], kPalette[1]};
    const Picture pics[] = {RandomPicture(10, 20, 300, 40, 5), RandomPicture(0, 0, 720, 576, 6)};
    for (const auto& p : pics) {
        std::vector<uint32_t> argb;
        for (uint32_t c : colours)
            argb.push_back(0xFF000000u | c);
        AVSubtitleRect rect{};
        rect.x = p.x;
        rect.y = p.y;
        rect.w = p.w;
        rect.h = p.h;
        rect.nb_colors = 4;
        rect.type = SUBTITLE_BITMAP;
        rect.data[0] = const_cast<uint8_t*>(p.codes.data());
        rect.linesize[0] = p.w;
        rect.data[1] = reinterpret_cast<uint8_t*>(argb.data());
        // Four palette entries of 4 bytes each.
        rect.linesize[1] = 4 * 4;
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle sub{};
        sub.num_rects = 1;
        sub.rects = rects;
        sub.start_display_time = 0;
        sub.end_display_time = 2000;
        sub.pts = 0;
        // 1 MiB is far more than one 720x576 unit needs; the encoder returns the bytes it wrote,
        // or a negative value on failure.
        std::vector<uint8_t> out(1 << 20);
        int size =
            avcodec_encode_subtitle(ctx.get(), out.data(), static_cast<int>(out.size()), &sub);
        ASSERT_GT(size, 0);
        out.resize(static_cast<size_t>(size));

        TSPUH spu;
        spu.SetPalette(&palette);
        // Parse must take in every byte the encoder wrote.
        ASSERT_EQ(spu.Parse(out), static_cast<uint32_t>(size));
        // The 2000 ms end time comes back as 1991, the same rounding as in the decode test.
        EXPECT_EQ(spu.Duration(), 1991u);
        TSubPImage img;
        spu.Decode(img);
        ASSERT_EQ(img.Rects.size(), 1u);
        const auto& r = img.Rects[0];
        EXPECT_EQ(r.X, p.x);
        EXPECT_EQ(r.Y, p.y);
        EXPECT_EQ(r.Width, p.w);
        EXPECT_EQ(r.Height, p.h);
        // The last control sequence that sets an area also carries the colour command: 4 bits per
        // code, so code 2 takes bits 8 to 11 of this word as its palette index.
        uint16_t colour_word = 0;
        for (int i = 0; i < spu.ControlCount(); ++i)
            if (spu.GetControl(i).HasArea)
                colour_word = spu.GetControl(i).Colour;
        int bad = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                uint8_t code = r.Pixels[static_cast<size_t>(y) * r.Stride + x];
                int index = (colour_word >> (4 * code)) & 0xF;
                uint32_t want = colours[p.codes[static_cast<size_t>(y) * p.w + x]];
                // The palette colour reached through the nibble must equal the colour the source
                // pixel had.
                if (SttRgb(r.Colours[static_cast<size_t>(index)]) != want)
                    ++bad;
            }
        EXPECT_EQ(bad, 0) << p.w << "x" << p.h;
    }
}

}  // namespace
}  // namespace arv
