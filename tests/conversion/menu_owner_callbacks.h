#pragma once
// What an owner of a menu collection may do while its menu is made in the
// background: put callbacks of its own in place, each counting its calls (and
// the stop asking for an end), so a test sees whether the menu's worker used them.

#include <atomic>

#include "conversion/menus/dvd_menu.h"

namespace arv::test {

inline void SetCountingCallbacks(TDVD_Menu_collection& menus, std::atomic<int>& calls) {
    menus.SetOnLog([&calls](const void*, TSeverity, std::string_view, FormatArgs) { ++calls; });
    menus.on_preview = [&calls](const AVFrame&, int) { ++calls; };
    menus.on_video_format = [&calls](int, int, int, int, int) { ++calls; };
    menus.should_stop = [&calls] {
        ++calls;
        return true;
    };
}

}  // namespace arv::test
