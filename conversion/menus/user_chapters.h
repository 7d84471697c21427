#pragma once
// The chapter marks of an input file, in 90 kHz ticks, kept sorted by mark time.
// The transcoding loop asks which chapter is due so that a chapter starts on the
// first key frame after its mark.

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
    static constexpr int64_t kLead = 36'000;            // 0.4 s

    // A position given as a fraction of a day: its milliseconds x 90.
    TUserChapter& AddChapterTime(double day_fraction);
    // A mark within 5 s after an existing one is that chapter; otherwise a new one.
    TUserChapter& AddMark(int64_t time);
    // Numbers the chapters 1..n, unsets their starts, makes the first current (start 0).
    void Reset();
    // True when the next chapter's mark minus 0.4 s is before time; it then becomes current.
    bool NextChapterDue(int64_t time);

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
    // Owned by address so references handed out stay valid while chapters are inserted.
    std::vector<std::unique_ptr<TUserChapter>> chapters_;
    int current_ = -1;
};

}  // namespace arv
