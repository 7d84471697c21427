#pragma once
// The project's menu pages as the disc will have them: the converter's own
// menu drawing over the segments' names with the project's menu choices, for
// the window's menu preview.

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "conversion/menus/dvd_menu.h"
#include "platform/bitmap32.h"

namespace arv {

class TProjectMenuPages {
  public:
    TProjectMenuPages(const TMenuStorage& menu, const TVideo_segments_collection& segments);

    // At least 1: a project without segments shows one page with the title.
    int PageCount() const { return pages_; }
    // Page n (clamped to the pages there are) once its background has faded in.
    [[nodiscard]] TBitmap32 Draw(int n);

  private:
    TDVD_Menu_collection menus_;
    int pages_ = 1;
};

// The page that holds a segment's button.
int MenuPageOfSegment(const TMenuStorage& menu, int segment);

}  // namespace arv
