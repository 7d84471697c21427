#include "conversion/chapter_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace arv {
namespace {

struct ClockCase {
    const char* what;
    int64_t frame90;
    double source_fps;  // 0: no pulldown
    int64_t within;     // ticks a chapter's picture may lie from its mark
};

// Marks every 3 seconds, every 5 minutes and at odd moments over a 3-hour
// file that starts well into its title: each lands on the picture nearest it,
// hours in as at the start (no drift of the clock), and under pulldown on the
// nearest one that starts a frame.
TEST(ChapterPictures, MarksOfAThreeHourFileLandNearestThemWithoutDrift) {
    const ClockCase cases[] = {
        {"PAL", 3600, 0, 1800},
        {"NTSC", 3003, 0, 1502},
        // Film shown at 29.97 fps: pictures of two and three fields, frames
        // starting up to 8 fields apart.
        {"film", 3003, 24000.0 / 1001, 6006},
        // 25 fps shown at 29.97: frames starting up to 11 fields apart.
        {"25 fps on NTSC", 3003, 25, 7508},
        // Film shown at 25 fps: a field repeated every twelfth picture or so,
        // so frames start up to 13 pictures apart.
        {"film on PAL", 3600, 24000.0 / 1001, 25200},
        {"24 fps on PAL", 3600, 24, 25200},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const double target = c.frame90 == 3600 ? 25.0 : 30000.0 / 1001;
        const TPulldown pulldown(target, c.source_fps > 0 ? c.source_fps : target);
        const TPictureClock clock{.frame90 = c.frame90,
                                  .pulldown = c.source_fps > 0 ? &pulldown : nullptr};
        const int64_t first = 12'345;  // the file's first picture in its title
        for (const int64_t step : {int64_t{270'000}, int64_t{27'000'000}, int64_t{100'003}}) {
            for (int64_t mark = step; mark < 3 * 3600 * int64_t{90'000}; mark += step) {
                const int64_t picture = clock.ChapterPicture(first, mark);
                const int64_t at = clock.TimeOf(picture) - clock.TimeOf(first);
                ASSERT_LE(std::llabs(at - mark), c.within) << "mark " << mark / 90'000 << " s";
                ASSERT_TRUE(clock.StartsFrame(picture)) << "mark " << mark / 90'000 << " s";
                // None nearer that starts a frame.
                for (int64_t other = std::max(first, picture - 16); other <= picture + 16;
                     ++other) {
                    if (clock.StartsFrame(other)) {
                        ASSERT_GE(std::llabs(clock.TimeOf(other) - clock.TimeOf(first) - mark),
                                  std::llabs(at - mark))
                            << "mark " << mark / 90'000 << " s";
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace arv
