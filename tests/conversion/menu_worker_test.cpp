// The menu made on a worker thread while its owner goes on changing the menu
// collection it was started from.
#include "conversion/menu_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <utility>

#include "core/format.h"
#include "tests/conversion/ffmpeg/media_fixtures.h"
#include "tests/conversion/menu_owner_callbacks.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

TEST(MenuWorker, OwnerChangingTheCollectionDuringTheMenuLeavesTheMenuAlone) {
    test::LoadFFmpegForTest();
    test::TempDir dir;
    TDVD_Menu_collection menus;
    menus.video_bit_rate = 1000000;
    menus.menu_title = "Holidays";
    menus.background_file = dir / "no_such_background.png";

    // The worker is held between two frames while the owner makes its changes.
    std::latch between_frames(1), changed(1);
    bool held = false;
    TMenuWorker worker(
        menus, {"One", "Two", "Three"}, true, dir / "VIDEO_TS.VOB",
        [&] {
            if (std::exchange(held, true))
                return;
            between_frames.count_down();
            changed.wait();
        },
        [] { return false; });
    between_frames.wait();

    std::atomic<int> owner_calls{0};
    test::SetCountingCallbacks(menus, owner_calls);
    menus.background_file.clear();
    menus.menu_title = "Changed";
    menus.SetEntriesPerPage(1);  // drops the owner's pages
    changed.count_down();

    TMenuWorker::TResult r = worker.Take();
    ASSERT_TRUE(r.store);
    ASSERT_TRUE(r.menus);
    // Made as the collection was when the worker started: one page of three.
    EXPECT_EQ(r.menus->PageCount(), 1);
    EXPECT_EQ(r.menus->TitleCount(), 3);
    EXPECT_EQ(r.menus->menu_title, "Holidays");
    ASSERT_FALSE(r.store->cells.empty());
    EXPECT_EQ(r.store->cells[0].menu_page, &r.menus->GetPage(0));
    EXPECT_TRUE(r.format);
    EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [](const TMenuWorker::TLine& l) {
        return l.text.find("no_such_background.png") != std::string::npos;
    }));
    // The owner's callbacks were neither called nor cleared by the worker.
    EXPECT_EQ(owner_calls, 0);
    EXPECT_TRUE(menus.OnLog() && menus.on_preview && menus.on_video_format && menus.should_stop);
    EXPECT_EQ(menus.PageCount(), 0);
    // The handed-over pages raise nothing of the worker's any more.
    EXPECT_FALSE(r.menus->OnLog() || r.menus->on_preview || r.menus->should_stop);
}

}  // namespace
}  // namespace arv
