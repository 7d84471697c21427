#include "conversion/dvd_picture_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_api.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"

namespace arv {
namespace {

using ffmpeg::Av;

class DvdPicturePool : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test::LoadFFmpegForTest(); }
};

// The encoder takes a picture without a copy only when its rows are as long as
// its own (the frame and a 16-column border each side, on 64-byte rows), and a
// long title holds on to no more buffers than it has pictures in flight.
TEST_F(DvdPicturePool, PicturesHaveTheEncodersRowsAndTheirBuffersComeBack) {
    for (const TDvdFrame frame : {TDvdFrame{}, TDvdFrame{.width = 720, .height = 480},
                                  TDvdFrame{.width = 352, .height = 288}}) {
        SCOPED_TRACE(testing::Message() << frame.width << "x" << frame.height);
        TDvdPicturePool pool(frame);
        ffmpeg::FramePtr first = pool.Take();
        ffmpeg::FramePtr second = pool.Take();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(first->width, frame.width);
        EXPECT_EQ(first->height, frame.height);
        const int rows = (frame.width + 32 + 63) / 64 * 64;
        EXPECT_EQ(first->linesize[0], rows);
        EXPECT_GE(first->linesize[1], (frame.width + 32) / 2);
        EXPECT_EQ(first->linesize[1] % 32, 0);
        EXPECT_NE(first->data[0], second->data[0]);
        // Every plane is writable to its last row without touching another.
        std::memset(first->data[0], 235, static_cast<size_t>(first->linesize[0]) * frame.height);
        std::memset(first->data[1], 128,
                    static_cast<size_t>(first->linesize[1]) * frame.height / 2);
        std::memset(first->data[2], 16, static_cast<size_t>(first->linesize[2]) * frame.height / 2);
        EXPECT_EQ(first->data[0][0], 235);
        EXPECT_EQ(first->data[1][0], 128);

        const uint8_t* const buffer = first->data[0];
        first.reset();
        const ffmpeg::FramePtr again = pool.Take();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->data[0], buffer);
    }
}

// The encoder and the preview may hold a picture after the conversion that
// made it is gone.
TEST_F(DvdPicturePool, APictureOutlivesItsPool) {
    std::vector<ffmpeg::FramePtr> kept;
    {
        TDvdPicturePool pool(TDvdFrame{});
        for (int i = 0; i < 3; ++i)
            kept.push_back(pool.Take());
        kept.pop_back();
    }
    for (const ffmpeg::FramePtr& picture : kept) {
        ASSERT_TRUE(picture);
        std::memset(picture->data[0], 16, static_cast<size_t>(picture->linesize[0]) * 576);
        ffmpeg::FramePtr ref(Av().av_frame_alloc());
        ASSERT_GE(Av().av_frame_ref(ref.get(), picture.get()), 0);
        EXPECT_EQ(ref->data[0][0], 16);
    }
    kept.clear();
}

}  // namespace
}  // namespace arv
