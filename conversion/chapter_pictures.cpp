// The coding types that start each chapter on a group of pictures of its own.

#include "conversion/chapter_pictures.h"

#include <algorithm>

namespace arv {

TChapterPictures::TChapterPictures(std::vector<int64_t> pictures) {
    if (pictures.empty())
        return;
    std::sort(pictures.begin(), pictures.end());
    pictures_ = std::make_shared<const std::vector<int64_t>>(std::move(pictures));
}

AVPictureType TChapterPictures::TypeOf(int64_t index) const {
    if (!pictures_)
        return AV_PICTURE_TYPE_NONE;
    // The first chapter at index or after it.
    const auto it = std::lower_bound(pictures_->begin(), pictures_->end(), index);
    if (it == pictures_->end())
        return AV_PICTURE_TYPE_NONE;
    if (*it == index)
        return AV_PICTURE_TYPE_I;
    return *it == index + 1 ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
}

AVPictureType ForcedPictureType(bool opens_gop, const TChapterPictures& chapters,
                                int64_t first_index, int k) {
    if (opens_gop && k == 0)
        return AV_PICTURE_TYPE_I;
    return chapters.TypeOf(first_index + k);
}

}  // namespace arv
