#pragma once
// Where each frame of a sound stream goes on the disc: every time-stamp rule
// of the sound, for every codec, in one place. A frame is placed at its own
// time on the title's clock, moved by the lateness of the pictures it belongs
// to (TShownLateness): a hole in the times becomes silence (as long as the
// pictures run on over it), an overlap is dropped, and a jump follows the
// pictures after it; a single frame whose time the frame after it does not
// confirm has slipped and stays in line.
// Frames wait until the pictures around their time are shown, and for the
// frame after them. A codec or container whose times are
// only rough is given a wider tolerance; the rule stays the same.

#include <cstdint>
#include <deque>
#include <optional>

#include "conversion/shown_lateness.h"

namespace arv {

class TSoundTiming {
  public:
    // No time (a frame that follows the one before), and no tolerance (the
    // frames of a stream follow each other after its start, whatever their times).
    static constexpr int64_t kNoTime = INT64_MIN;
    static constexpr int64_t kNoLimit = INT64_MAX;

    // tolerance: how far (microseconds) a frame may lie from its time before
    // it is moved; whole_frames: the frames go to the disc as they came, so
    // they are kept or left out whole and a hole stays a hole.
    TSoundTiming(int64_t tolerance, bool whole_frames);

    // A frame, microseconds on the title's clock.
    struct TPiece {
        int64_t time = kNoTime;  // of its first sample
        int64_t length = 0;
        bool starts_stream = false;  // an input stream's first: placed exactly
    };
    enum class TSaid : uint8_t {
        Nothing,
        Added,      // silence put into a hole
        GapKept,    // a hole in whole frames, silent where it is played
        NotFilled,  // a hole longer than a title holds: broken times, said once
    };
    struct TPlace {
        int64_t silence = 0;  // before the frame
        int64_t cut = 0;      // from its head; its length or more: left out
        int64_t start = 0;    // where the kept sound starts (frames kept whole)
        // What the log says, at which time of the sound so far: a hole, and
        // the sound dropped where it overlapped the sound before it (said
        // with the first frame after the overlap, all of it).
        TSaid said = TSaid::Nothing;
        int64_t at = 0;
        int64_t amount = 0;
        int64_t dropped = 0;
        int64_t dropped_at = 0;
    };

    // Queues a frame; Next places it.
    void Add(const TPiece& piece);
    [[nodiscard]] bool Holding() const { return !held_.empty(); }
    // The place of the first frame held, the sound so far ending at produced
    // (title microseconds; kNoTime before any), once the pictures it belongs to
    // are settled and the frame after it is held, or at once with all;
    // nothing while it waits.
    [[nodiscard]] std::optional<TPlace> Next(const TShownLateness& pictures, int64_t produced,
                                             bool all);

  private:
    [[nodiscard]] bool Slipped(const TPiece& piece) const;
    TPlace PlaceAtStart(const TPiece& piece, int64_t target, int64_t produced);
    // shown: pictures are shown at the frame's time.
    TPlace PlaceInStream(const TPiece& piece, int64_t target, int64_t produced, bool shown);
    // Cuts the frame's head where it overlaps the sound before; says the
    // overlap with the first frame after it.
    void DropOverlap(TPlace& place, const TPiece& piece, int64_t overlap, int64_t produced);
    void FollowPictures(const TShownLateness& pictures, const TPiece& piece);
    void SayBrokenTimes(TPlace& place, int64_t gap);

    int64_t tolerance_;
    bool whole_frames_;
    std::deque<TPiece> held_;
    int64_t held_length_ = 0;
    // The lateness followed, and from when the pictures have it.
    int64_t late_ = 0;
    int64_t late_from_ = INT64_MIN;
    int64_t expected_ = kNoTime;  // the end of the last frame by its own time
    bool starting_ = true;        // no sound of the stream placed yet
    // Sound dropped in an overlap not yet over, and where it started.
    int64_t dropping_ = 0;
    int64_t dropping_at_ = 0;
    bool long_gap_said_ = false;
};

}  // namespace arv
