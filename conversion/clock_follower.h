#pragma once
// A transport stream's clock followed as players follow it. Where the times of
// the picture go back (a recorder's clock that was reset, pieces of recordings
// joined end to end), or on further than any gap of a recording explains, the
// picture and sound of its programme go on from where they were, all by one
// step, so that the sound stays with its pictures. Jumps ahead between the
// two are gaps, closed where the title's times are kept.
//
// The picture decides: a sound stream whose times jump before the picture's
// do is held back until the picture jumps too (then it takes the picture's
// step), or has gone on for a while without (then its times go on as they are).
// Sound whose times jump ahead of the picture read, where the picture does not
// follow, has times of its own that jumped while its samples went on: it goes
// on from where it was, by a step of its own.

#include <cstdint>
#include <deque>
#include <vector>

#include "conversion/ffmpeg/av_base.h"

namespace arv {

class TClockFollower {
  public:
    // What a stream of the input is to the clock.
    enum class TRole : uint8_t {
        None,     // its times stay as they are (another programme's, data)
        Moves,    // its times move with the steps (the programme's subtitles)
        Detects,  // its times show the jumps, and move with the steps
    };
    struct TClockStream {
        AVRational time_base{1, 90000};
        TRole role = TRole::None;
    };
    // A jump met: where the recording was (the end of the picture before it,
    // on the followed clock) and how far the clock jumped (microseconds); or
    // where the sound of a stream was when its times alone jumped.
    struct TStep {
        int64_t at = 0;
        int64_t jump = 0;
        int stream = -1;  // the stream whose times alone jumped; -1: the clock
        bool operator==(const TStep&) const = default;
    };

    // Follows nothing.
    TClockFollower() = default;
    // reference: the picture stream that decides.
    TClockFollower(std::vector<TClockStream> streams, int reference);

    bool Active() const { return reference_ >= 0; }
    // A packet just read; it is now the follower's.
    void Push(ffmpeg::PacketPtr packet);
    // The input ended: what is held goes on as it is.
    void End();
    // The next packet, in the order read, that may go on; null when none.
    ffmpeg::PacketPtr Pop();
    // Forgets where the streams were, what is held and the steps taken (after
    // a seek).
    void Reset();
    // The steps taken since the last call, each jump once however often the
    // input is read again.
    std::vector<TStep> TakeSteps();

  private:
    struct TState {
        TClockStream stream;
        bool started = false;
        int64_t end = 0;  // as read, microseconds
        int step = -1;    // the last step taken (-1: none)
        bool holding = false;
        int reference_packets = 0;  // of the picture, since it began to hold
        // The steps of its own times (microseconds, added to them); held for
        // times that ran ahead of the picture, to this time on the followed
        // clock.
        int64_t own = 0;
        bool own_step = false;
        int64_t held_at = 0;
    };
    struct TStepTaken {
        TStep step;
        int64_t offset = 0;  // added to every time after it, microseconds
    };
    static int64_t TimeOf(const AVPacket& packet, AVRational time_base);
    struct TEntry {
        ffmpeg::PacketPtr packet;
        bool ready = false;
    };

    // Decides the packet's step; false when it is held.
    bool Decide(int stream, AVPacket& packet);
    void Move(int step, const TState& s, AVPacket& packet) const;
    // The held packets of the stream are decided again, or go on as they are
    // (by a step of its own, when its times ran ahead of the picture).
    void Release(int stream, bool as_they_are);
    int64_t OffsetOf(int step) const {
        return step < 0 ? 0 : steps_[static_cast<size_t>(step)].offset;
    }
    // The end of the picture read last, on the followed clock.
    int64_t PictureEnd() const;

    std::vector<TState> states_;
    int reference_ = -1;
    std::vector<TStepTaken> steps_;
    std::vector<TStep> own_steps_;
    std::vector<TStep> reported_;
    std::deque<TEntry> queue_;
};

}  // namespace arv
