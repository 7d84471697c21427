// The chapter marks of an input file, and which chapter is due.

#include "conversion/menus/user_chapters.h"

#include <algorithm>
#include <cmath>

namespace arv {

TUserChapter& TUserChapterList::AddChapterTime(double day_fraction) {
    // A day fraction becomes milliseconds, then 90 kHz ticks: 0.5 gives 43,200,000 ms, or
    // 3,888,000,000 ticks.
    int64_t ms = std::llround(day_fraction * 86'400'000.0);
    return AddMark(ms * 90);
}

TUserChapter& TUserChapterList::AddMark(int64_t time) {
    // A mark falling within kMergeDistance after an existing chapter's mark joins that chapter
    // instead of adding one.
    for (auto& c : chapters_)
        if (c->mark <= time && time < c->mark + kMergeDistance)
            return *c;
    return Insert(time);
}

TUserChapter& TUserChapterList::AddGridMark(int64_t time) {
    // Grid marks merge only with a chapter at exactly the same time.
    for (auto& c : chapters_)
        if (c->mark == time)
            return *c;
    return Insert(time);
}

TUserChapter& TUserChapterList::Insert(int64_t time) {
    // This keeps chapters_ sorted by mark; a new mark goes before any equal ones.
    auto pos = std::lower_bound(chapters_.begin(), chapters_.end(), time,
                                [](const auto& c, int64_t t) { return c->mark < t; });
    auto chapter = std::make_unique<TUserChapter>();
    chapter->mark = time;
    return **chapters_.insert(pos, std::move(chapter));
}

void TUserChapterList::Reset() {
    // Chapters are numbered from 1 in time order, and every actual start is cleared; only the
    // first restarts at 0.
    for (size_t i = 0; i < chapters_.size(); ++i) {
        chapters_[i]->number = static_cast<int>(i + 1);
        chapters_[i]->actual_start.reset();
    }
    current_ = chapters_.empty() ? -1 : 0;
    if (current_ == 0)
        chapters_[0]->actual_start = 0;
}

const TUserChapter* TUserChapterList::Next() const {
    if (current_ < 0 || current_ + 1 >= static_cast<int>(chapters_.size()))
        return nullptr;
    return chapters_[static_cast<size_t>(current_ + 1)].get();
}

TUserChapter& TUserChapterList::StartNext(int64_t start) {
    // Call this only when Next() is non-null, since the index is not checked.
    TUserChapter& next = *chapters_[static_cast<size_t>(++current_)];
    next.actual_start = start;
    return next;
}

}  // namespace arv
