// A rendered subtitle, made into a subpicture unit, is judged by libavcodec's
// DVD subtitle decoder: the pixels it decodes are the map's codes.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <memory>
#include <string>

#include "subtitles/spu_unit.h"
#include "subtitles/subtitle_map8.h"

namespace arv {
namespace {

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecDeleter>;

// Without a palette of its own the decoder keeps the unit's pixel codes, which
// is what this judge compares.
CodecContext OpenDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec)
        return nullptr;
    CodecContext ctx(avcodec_alloc_context3(codec));
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    return ctx;
}

TEST(SubtitleMapLibavcodec, RenderedSubtitleDecodesToTheSameCodes) {
    TTypeSettingEntry style;
    style.Font().SetName("DejaVu Sans");
    style.SetCText(0x00FFFF00);
    style.SetCShadow(0x40202020);
    TDVDPalette palette;
    palette.AddColor(0x000000);
    palette.AddColor(0xFFFFFF);
    TSubtitleMap8 map(palette, style);
    map.SetLines({"Judged by <i>libavcodec</i>", "{\\b0}second line"});
    map.Render();

    TSubPImage image;
    image.Start = 1000;
    image.End = 4000;
    image.Rects.push_back(map.GetRect());
    TSPUH unit;
    unit.SetPalette(&palette);
    const uint32_t size = unit.Encode(image);
    ASSERT_GT(size, 0u);

    auto ctx = OpenDecoder();
    ASSERT_TRUE(ctx) << "no dvdsub decoder";
    std::vector<uint8_t> buffer(unit.GetData().begin(), unit.GetData().end());
    buffer.resize(buffer.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* packet = av_packet_alloc();
    packet->data = buffer.data();
    packet->size = static_cast<int>(size);
    AVSubtitle sub{};
    int got = 0;
    const int used = avcodec_decode_subtitle2(ctx.get(), &sub, &got, packet);
    av_packet_free(&packet);
    ASSERT_GE(used, 0);
    ASSERT_TRUE(got);
    ASSERT_EQ(sub.num_rects, 1u);
    const AVSubtitleRect* out = sub.rects[0];

    // The decoder may trim transparent borders: compare through its position.
    const TCodeSurface& codes = map.Codes();
    int mismatches = 0;
    int drawn_inside = 0;
    for (int y = 0; y < out->h; ++y)
        for (int x = 0; x < out->w; ++x) {
            const uint8_t code = codes.Get(out->x + x, out->y - 2 + y);
            const uint8_t index = out->data[0][y * out->linesize[0] + x];
            if (index != code)
                ++mismatches;
            drawn_inside += code != 0;
        }
    EXPECT_EQ(mismatches, 0);
    const int drawn = static_cast<int>(codes.Pixels().size()) -
                      static_cast<int>(std::count(codes.Pixels().begin(), codes.Pixels().end(), 0));
    EXPECT_EQ(drawn_inside, drawn);  // nothing was trimmed but background
    EXPECT_GT(drawn, 1000);
    // Display times count in 1024/90000 s ticks.
    EXPECT_NEAR(static_cast<double>(sub.end_display_time - sub.start_display_time), 3000.0, 12.0);
    avsubtitle_free(&sub);
}

}  // namespace
}  // namespace arv
