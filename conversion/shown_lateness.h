#pragma once
// How much later than their own times the pictures of a title are shown on
// the disc's frames, for the sound that follows them. Pictures whose rate fits
// the frames keep one lateness until their times jump (the joint of pieces
// joined together), and the sound keeps it with them; pictures at another rate
// are shown up to half a frame either side of their times, and the sound stays
// at its own. A lateness counts once a few pictures in a row keep it, so a
// picture with a time of its own (a rounded one, a frame of variable rate)
// moves no sound.

#include <cstdint>
#include <deque>
#include <optional>

namespace arv {

class TShownLateness {
  public:
    // Microseconds on the title's clock: from when a lateness holds, and how late.
    struct TLevel {
        int64_t from = 0;
        int64_t late = 0;
    };

    // A picture of title time t is shown late microseconds after it; steady:
    // its rate fits the frames (else the sound keeps its own time there).
    void Note(int64_t t, int64_t late, bool steady);
    // Whether the pictures up to title time t are all noted and what they tell
    // there will not change.
    [[nodiscard]] bool Settled(int64_t t) const;
    // Whether a picture of title time t or later has been noted.
    [[nodiscard]] bool Reached(int64_t t) const { return noted_until_ && *noted_until_ >= t; }
    // The lateness at t: the last level from t or before.
    [[nodiscard]] TLevel At(int64_t t) const;
    // The first level from after `after` until `until` (both title times), if any.
    [[nodiscard]] std::optional<TLevel> Between(int64_t after, int64_t until) const;

  private:
    // Levels in rising order; the first holds from the title's start.
    std::deque<TLevel> levels_{TLevel{INT64_MIN, 0}};
    // A new lateness that has not yet held for enough pictures, and their count.
    std::optional<TLevel> candidate_;
    int candidate_pictures_ = 0;
    std::optional<int64_t> noted_until_;
};

}  // namespace arv
