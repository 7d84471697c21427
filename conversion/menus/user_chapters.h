#pragma once
// The chapter marks of an input file, in 90 kHz ticks, kept sorted by mark time.
// The transcoding loop starts each chapter on the picture nearest its mark (a
// group of pictures opens there), or on the first key frame after it that can
// start one.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace arv {

// No chapter starts in the last second of a title: it would show for a
// moment, or not at all.
inline constexpr int64_t kChapterEndMargin = 90'000;  // 1 s at 90 kHz

// A mark (90 kHz) that a title of that length (microseconds) has room for:
// before its last second. None fits a title of unknown length (0 or less).
[[nodiscard]] constexpr bool MarkFitsTitle(int64_t mark, int64_t duration_us) {
    return mark < duration_us * 9 / 100 - kChapterEndMargin;
}

struct TUserChapter {
    int64_t mark = 0;                     // 90 kHz
    std::optional<int64_t> actual_start;  // 90 kHz, set when the chapter really starts
    int number = 0;                       // 1-based after Reset
};

class TUserChapterList {
  public:
    static constexpr int64_t kMergeDistance = 450'000;  // 5 s

    // A position given as a fraction of a day: its milliseconds x 90.
    TUserChapter& AddChapterTime(double day_fraction);
    // A mark within 5 s after an existing one is that chapter; otherwise a new one.
    TUserChapter& AddMark(int64_t time);
    // A mark of a chapter every few seconds: a chapter of its own however near
    // the one before (only the same mark again is that chapter).
    TUserChapter& AddGridMark(int64_t time);
    // Numbers the chapters 1..n, unsets their starts, makes the first current (start 0).
    void Reset();
    // The chapter after the current one; none after the last, or before Reset.
    [[nodiscard]] const TUserChapter* Next() const;
    // The next chapter becomes current, starting at start (90 kHz).
    TUserChapter& StartNext(int64_t start);

    size_t Count() const { return chapters_.size(); }
    TUserChapter& operator[](size_t i) { return *chapters_[i]; }
    const TUserChapter& operator[](size_t i) const { return *chapters_[i]; }
    // Index of the current chapter, or -1 before Reset.
    int CurrentIndex() const { return current_; }
    TUserChapter* Current() { return current_ >= 0 ? chapters_[current_].get() : nullptr; }
    void Clear() {
        chapters_.clear();
        current_ = -1;
    }

  private:
    TUserChapter& Insert(int64_t time);

    // Owned by address so references handed out stay valid while chapters are inserted.
    std::vector<std::unique_ptr<TUserChapter>> chapters_;
    int current_ = -1;
};

}  // namespace arv
