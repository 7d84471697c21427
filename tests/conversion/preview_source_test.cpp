#include "conversion/preview_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace arv {
namespace {

// A planar picture of one colour whose planes are exactly as large as the
// picture, so a read past them shows under the address sanitizer.
struct FlatPicture {
    std::vector<uint8_t> y, u, v;
    TYuvPicture view;
    FlatPicture(int width, int height, uint8_t luma, uint8_t cb, uint8_t cr) {
        const int cw = (width + 1) / 2;
        const int ch = (height + 1) / 2;
        y.assign(static_cast<size_t>(width) * height, luma);
        u.assign(static_cast<size_t>(cw) * ch, cb);
        v.assign(u.size(), cr);
        view.plane[0] = y.data();
        view.plane[1] = u.data();
        view.plane[2] = v.data();
        view.stride[0] = width;
        view.stride[1] = view.stride[2] = cw;
        view.width = width;
        view.height = height;
    }
};

uint32_t FirstPixel(const std::vector<uint8_t>& sample) {
    uint32_t p = 0;
    std::memcpy(&p, sample.data(), 4);
    return p;
}

TEST(PreviewSource, OffersBlackPalPicturesBeforeAnySize) {
    TArvPushPinPreview pin;
    TPreviewMediaType type;
    ASSERT_EQ(pin.MediaType(type), TPreviewResult::Ok);
    EXPECT_EQ(type.width, 720);
    EXPECT_EQ(type.bitmap_height, -576);  // top-down
    EXPECT_EQ(type.image_size, 720u * 576 * 4);
    EXPECT_EQ(type.frame_duration, 2'000'000);
    EXPECT_EQ(pin.GetFrameRate(), 5);
    std::vector<uint8_t> sample(type.image_size, 0x55);
    TPreviewSampleTimes times;
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    EXPECT_EQ(FirstPixel(sample), 0u);
    EXPECT_TRUE(times.sync_point);
    // Without a picture buffer there is nowhere to put an RGB frame.
    EXPECT_EQ(pin.SetFrame(sample), TPreviewResult::OutOfMemory);
}

TEST(PreviewSource, FrameRateStampsSamplesAndZeroIsRefused) {
    TArvPushPinPreview pin;
    ASSERT_EQ(pin.SetSize(16, 16), TPreviewResult::Ok);
    ASSERT_EQ(pin.SetFrameRate(25), TPreviewResult::Ok);
    EXPECT_EQ(pin.SetFrameRate(0), TPreviewResult::InvalidArgument);
    EXPECT_EQ(pin.GetFrameRate(), 25);
    int events = 0;
    pin.SetFrameEvent([&] { ++events; });
    std::vector<uint8_t> sample(16 * 16 * 4);
    for (int64_t expected : {0, 400'000, 800'000}) {
        TPreviewSampleTimes times;
        ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
        EXPECT_EQ(times.start, expected);
        EXPECT_EQ(times.end, expected + 400'000);
    }
    TPreviewSampleTimes times;
    EXPECT_EQ(pin.FillSample({}, times), TPreviewResult::Pointer);
    EXPECT_EQ(events, 4);  // also for the sample without a buffer
    pin.Restart();
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    EXPECT_EQ(times.start, 0);
}

TEST(PreviewSource, TheLatestPlanarPictureWins) {
    TArvPushPinPreview pin;
    ASSERT_EQ(pin.SetSize(33, 17), TPreviewResult::Ok);
    FlatPicture red(33, 17, 81, 90, 240);
    FlatPicture white(33, 17, 235, 128, 128);
    ASSERT_EQ(pin.SetYV12Frame(red.view), TPreviewResult::Ok);
    ASSERT_EQ(pin.SetYV12Frame(white.view), TPreviewResult::Ok);
    std::vector<uint8_t> sample(33 * 17 * 4);
    TPreviewSampleTimes times;
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    for (size_t i = 0; i < sample.size(); i += 4)
        ASSERT_EQ(std::memcmp(&sample[i], "\xFF\xFF\xFF\xFF", 4), 0) << i;
    // An RGB frame replaces a pending planar one.
    ASSERT_EQ(pin.SetYV12Frame(red.view), TPreviewResult::Ok);
    std::vector<uint8_t> grey(sample.size(), 0x80);
    ASSERT_EQ(pin.SetFrame(grey), TPreviewResult::Ok);
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    EXPECT_EQ(sample, grey);
    // A short RGB frame is refused rather than read past its end.
    EXPECT_EQ(pin.SetFrame(std::span(grey).first(10)), TPreviewResult::InvalidArgument);
}

// Pictures of another size than the pin's are copied within both: the
// smaller rows and strides bound the copy, in either direction.
TEST(PreviewSource, PicturesOfAnotherSizeAreCopiedWithinBoth) {
    TArvPushPinPreview pin;
    ASSERT_EQ(pin.SetSize(64, 48), TPreviewResult::Ok);
    FlatPicture small(10, 6, 235, 128, 128);
    ASSERT_EQ(pin.SetYV12Frame(small.view), TPreviewResult::Ok);
    std::vector<uint8_t> sample(64 * 48 * 4);
    TPreviewSampleTimes times;
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    EXPECT_EQ(FirstPixel(sample), 0xFFFFFFFFu);
    FlatPicture big(200, 100, 16, 128, 128);
    ASSERT_EQ(pin.SetYV12Frame(big.view), TPreviewResult::Ok);
    ASSERT_EQ(pin.FillSample(sample, times), TPreviewResult::Ok);
    EXPECT_EQ(FirstPixel(sample), 0xFF000000u);
    // A sample smaller than the picture gets what fits.
    std::vector<uint8_t> short_sample(8);
    EXPECT_EQ(pin.FillSample(short_sample, times), TPreviewResult::Ok);
    EXPECT_EQ(pin.SetYV12Frame(TYuvPicture{}), TPreviewResult::Fail);
}

TEST(PreviewSource, SizesKeepTheirSignAndImpossibleOnesAreRefused) {
    TArvPushPinPreview pin;
    ASSERT_EQ(pin.SetSize(320, -240), TPreviewResult::Ok);
    int w = 0, h = 0;
    pin.GetSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, -240);
    TPreviewMediaType type;
    ASSERT_EQ(pin.MediaType(type), TPreviewResult::Ok);
    EXPECT_EQ(type.bitmap_height, 240);  // bottom-up
    EXPECT_EQ(type.image_size, 320u * 240 * 4);
    // Sizes whose picture would overflow or be empty leave the pin as it was.
    EXPECT_EQ(pin.SetSize(0x40000000, 0x40000000), TPreviewResult::InvalidArgument);
    EXPECT_EQ(pin.SetSize(0, 10), TPreviewResult::InvalidArgument);
    pin.GetSize(w, h);
    EXPECT_EQ(w, 320);
    pin.SetAspect(16, 9);
    int x = 0, y = 0;
    pin.GetAspect(x, y);
    EXPECT_EQ(x * 10 + y, 169);
    std::vector<uint8_t> rgb(type.image_size);
    EXPECT_EQ(pin.SetFrameAndDuration(rgb, 333'667), TPreviewResult::Ok);
    EXPECT_EQ(pin.GetFrameRate(), 29);
}

}  // namespace
}  // namespace arv
