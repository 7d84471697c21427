// The project's menu pages drawn as the disc will have them, for the menu preview.
#include "app/dialogs/menu_pages.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings/converter_settings.h"

namespace arv {

TProjectMenuPages::TProjectMenuPages(const TMenuStorage& menu,
                                     const TVideo_segments_collection& segments) {
    ApplyProjectMenu(menu, menus_);
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(segments.Count()));
    for (int i = 0; i < segments.Count(); ++i)
        names.push_back(segments[i].friendly_name());
    // Without titles the converter makes no page; the preview still shows
    // the background and the title.
    if (names.empty())
        names.emplace_back();
    pages_ = std::max(1, menus_.BuildPages(names));
}

TBitmap32 TProjectMenuPages::Draw(int n) {
    TBitmap32 picture;
    menus_.DrawSettledPage(std::clamp(n, 0, pages_ - 1), picture);
    return picture;
}

int MenuPageOfSegment(const TMenuStorage& menu, int segment) {
    return std::max(0, segment) / std::max<int>(1, menu.entries_per_pages());
}

}  // namespace arv
