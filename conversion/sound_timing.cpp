// Every time-stamp rule of a sound stream: each frame at its own time, with
// the pictures it belongs to.

#include "conversion/sound_timing.h"

#include <algorithm>
#include <cstdlib>

#include "conversion/conversion_decisions.h"

namespace arv {

namespace {

// The pictures of a jump in the sound's times are looked for this long after
// it (microseconds): pieces joined together start their pictures that much
// after their sound at most. A frame waits until the pictures have passed it
// by as much.
constexpr int64_t kJumpWindow = 150'000;
// Sound that goes on without pictures (past their end, beside a still) waits
// no longer than this (microseconds) for them.
constexpr int64_t kHoldLimit = 2'000'000;

}  // namespace

TSoundTiming::TSoundTiming(int64_t tolerance, bool whole_frames)
    : tolerance_(tolerance), whole_frames_(whole_frames) {}

void TSoundTiming::Add(const TPiece& piece) {
    held_.push_back(piece);
    held_length_ += piece.length;
}

std::optional<TSoundTiming::TPlace> TSoundTiming::Next(const TShownLateness& pictures,
                                                       int64_t produced, bool all) {
    // The frame after it tells whether a frame's time is a slip.
    if (held_.empty() || (!all && held_.size() < 2))
        return std::nullopt;
    TPiece piece = held_.front();
    if (!all && piece.time != kNoTime && held_length_ <= kHoldLimit &&
        !pictures.Settled(piece.time + kJumpWindow))
        return std::nullopt;
    held_.pop_front();
    held_length_ -= piece.length;
    // A slip is said only where its time is broken.
    const int64_t slip = Slipped(piece) ? piece.time - expected_ : 0;
    piece.time -= slip;
    if (piece.starts_stream) {
        starting_ = true;
        dropping_ = 0;
    }
    if (piece.time == kNoTime) {
        // Without a time of its own a frame follows the one before.
        starting_ = false;
        expected_ = kNoTime;
        return TPlace{.start = produced};
    }
    FollowPictures(pictures, piece);
    const int64_t target = piece.time + late_;
    TPlace place = starting_ ? PlaceAtStart(piece, target, produced)
                             : PlaceInStream(piece, target, produced, pictures.Reached(piece.time));
    if (slip > kMaxFilledGap)
        SayBrokenTimes(place, slip);
    expected_ = piece.time + piece.length;
    return place;
}

// A frame off its place whose next frame goes on from the frame before, not
// from it: its own time is wrong, as a demuxer makes it for a Vorbis frame
// where short blocks begin; the stream has no hole or overlap there.
bool TSoundTiming::Slipped(const TPiece& piece) const {
    if (held_.empty() || starting_ || piece.starts_stream || piece.time == kNoTime ||
        expected_ == kNoTime || tolerance_ == kNoLimit)
        return false;
    const TPiece& after = held_.front();
    return after.time != kNoTime && !after.starts_stream &&
           std::llabs(piece.time - expected_) > tolerance_ &&
           std::llabs(after.time - (expected_ + piece.length)) <= tolerance_;
}

// The lateness of the pictures at the frame's time; at a jump in its times,
// that of the pictures just after it, to which the sound after a jump belongs.
void TSoundTiming::FollowPictures(const TShownLateness& pictures, const TPiece& piece) {
    if (tolerance_ == kNoLimit)
        return;
    TShownLateness::TLevel level = pictures.At(piece.time);
    const bool jump = expected_ != kNoTime && std::llabs(piece.time - expected_) > tolerance_;
    if (jump) {
        if (const auto after = pictures.Between(piece.time, piece.time + kJumpWindow))
            level = *after;
    }
    if (level.from > late_from_) {
        late_ = level.late;
        late_from_ = level.from;
    }
}

// A stream's first sound goes exactly where its time says: after silence, or
// cut where it comes before the picture or the sound of the file before.
TSoundTiming::TPlace TSoundTiming::PlaceAtStart(const TPiece& piece, int64_t target,
                                                int64_t produced) {
    TPlace place{.start = target, .at = produced};
    if (whole_frames_ || produced == kNoTime) {
        starting_ = false;
        return place;
    }
    const int64_t gap = target - produced;
    if (gap > kMaxFilledGap) {
        SayBrokenTimes(place, gap);
    } else if (gap > 0) {
        place.silence = gap;
    } else {
        place.cut = -gap;
    }
    starting_ = place.cut >= piece.length;
    return place;
}

TSoundTiming::TPlace TSoundTiming::PlaceInStream(const TPiece& piece, int64_t target,
                                                 int64_t produced, bool shown) {
    TPlace place{.start = target, .at = produced};
    if (tolerance_ == kNoLimit || produced == kNoTime) {
        if (!whole_frames_)
            place.start = produced;
        return place;
    }
    const int64_t gap = target - produced;
    DropOverlap(place, piece, gap < -tolerance_ ? -gap : 0, produced);
    if (gap <= tolerance_)
        return place;
    // A hole of the stream's own, however long, lies where the pictures go
    // on; a gap beyond them and longer than a title holds is broken times.
    if (gap > kMaxFilledGap && !shown) {
        // The sound goes on from where it is.
        SayBrokenTimes(place, gap);
        place.start = produced;
        return place;
    }
    place.amount = gap;
    if (whole_frames_) {
        place.said = TSaid::GapKept;
    } else {
        place.said = TSaid::Added;
        place.silence = gap;
    }
    return place;
}

// A gap longer than a title holds is broken times, left unfilled: said once.
void TSoundTiming::SayBrokenTimes(TPlace& place, int64_t gap) {
    if (long_gap_said_)
        return;
    place.said = TSaid::NotFilled;
    place.amount = gap;
    long_gap_said_ = true;
}

void TSoundTiming::DropOverlap(TPlace& place, const TPiece& piece, int64_t overlap,
                               int64_t produced) {
    // A whole frame overlapping by half of it or less is nearer its time
    // right after the one before than left out.
    if (whole_frames_ && overlap > 0 && overlap * 2 <= piece.length) {
        place.start = produced;
        overlap = 0;
    }
    if (overlap > 0) {
        place.cut = whole_frames_ ? piece.length : std::min(overlap, piece.length);
        if (dropping_ == 0)
            dropping_at_ = produced;
        dropping_ += place.cut;
        return;
    }
    if (dropping_ > 0) {
        place.dropped = dropping_;
        place.dropped_at = dropping_at_;
        dropping_ = 0;
    }
}

}  // namespace arv
