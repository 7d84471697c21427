// The coding types that start each chapter on a group of pictures of its own.

#include "conversion/chapter_pictures.h"

#include <algorithm>
#include <cstdlib>

namespace arv {

namespace {
// Pictures in a row that start no frame, at most: a source a little slower
// than the disc repeats a field seldom (MPEG-2 rates give a dozen pictures).
constexpr int64_t kLongestRunWithoutFrame = 256;
}  // namespace

int64_t TPictureClock::TimeOf(int64_t index) const {
    if (!pulldown)
        return index * frame90;
    const int64_t fields = index >= 0 ? pulldown->FieldsOf(0, index) : 2 * index;
    return fields * frame90 / 2;
}

bool TPictureClock::StartsFrame(int64_t index) const {
    return !pulldown || index < 0 || pulldown->FieldsOf(0, index) % 2 == 0;
}

int64_t TPictureClock::ChapterPicture(int64_t first, int64_t mark) const {
    mark = std::max<int64_t>(mark, 0);
    if (!pulldown)
        return first + (mark + frame90 / 2) / frame90;
    auto time = [&](int64_t j) { return TimeOf(first + j) - TimeOf(first); };
    // Each picture lasts two fields or three: the first shown at the mark or
    // after it comes within mark / frame90 pictures.
    int64_t lo = 0, hi = mark / frame90 + 1;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (time(mid) < mark)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The nearest pictures on either side that start a frame: at 29.97 fps
    // every other picture at least does, at 25 fps only between two repeated
    // fields, which film has a dozen pictures apart.
    int64_t after = lo;
    while (!StartsFrame(first + after) && after < lo + kLongestRunWithoutFrame)
        ++after;
    int64_t before = lo - 1;
    while (before >= 0 && !StartsFrame(first + before) && before > lo - kLongestRunWithoutFrame)
        --before;
    // The later of two as near.
    if (before >= 0 && StartsFrame(first + before) && mark - time(before) < time(after) - mark)
        return first + before;
    return first + after;
}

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
