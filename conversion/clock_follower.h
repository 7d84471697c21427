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
// step, or keeps its times where the picture's jump is a gap), or until the
// picture has gone on for a while without. Sound whose times alone jumped,
// ahead or back, while its samples went on beside the pictures goes on from
// where it was, by a step of its own; sound whose times go back because its
// samples came again (an overlap) keeps its times.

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
    // where the sound of a stream was when its times alone jumped, ahead or
    // back.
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
    // How far the picture read is ahead of a sound stream's end as read
    // (microseconds), and where the picture was then (followed clock).
    struct TLag {
        int64_t picture = 0;
        int64_t lag = 0;
    };
    struct TState {
        TClockStream stream;
        bool started = false;
        int64_t end = 0;  // as read, microseconds
        int step = -1;    // the last step taken (-1: none)
        // The steps of its own times (microseconds, added to them).
        int64_t own = 0;
        // Sound: its lag behind the pictures over the last moments read,
        // the yardstick for where its samples lie beside them.
        std::deque<TLag> lags;
        // Held for a jump of its times (microseconds) that the picture may
        // meet, or that its own times made alone.
        bool holding = false;
        int64_t jump = 0;
        int64_t held_from = 0;  // the picture's end when it began to hold (followed clock)
    };
    struct TStepTaken {
        TStep step;
        int64_t offset = 0;  // added to every time after it, microseconds
    };
    // The picture's own last jump: the picture's end after it (followed
    // clock) and by how much its times jumped.
    struct TPictureJump {
        int64_t at = 0;
        int64_t jump = 0;
    };
    static int64_t TimeOf(const AVPacket& packet, AVRational time_base);
    // The end of a packet of that time (microseconds).
    static int64_t EndOf(const AVPacket& packet, int64_t time, AVRational time_base);
    struct TEntry {
        ffmpeg::PacketPtr packet;
        bool ready = false;
    };
    // How held packets go on: decided again, with their times as they are,
    // or from where the stream was by a step of its own.
    enum class TRelease : uint8_t { Again, AsTheyAre, OwnStep };

    // Decides the packet's step; false when it is held.
    bool Decide(int stream, AVPacket& packet);
    void Hold(TState& s, int64_t jump);
    void Move(int step, const TState& s, AVPacket& packet) const;
    void Release(int stream, TRelease how);
    // A picture just read: each held stream learns what became of its jump.
    void JudgeHeld(int64_t picture_jump, size_t steps_before);
    // A held sound packet just read: sound that comes back beside the
    // pictures repeated itself.
    void JudgeHeldSound(int stream, const AVPacket& packet);
    int64_t OffsetOf(int step) const {
        return step < 0 ? 0 : steps_[static_cast<size_t>(step)].offset;
    }
    // The end of the picture read last, on the followed clock.
    int64_t PictureEnd() const;
    // The lag of the stream's sound ending at end (as read) behind the picture read.
    int64_t LagOf(const TState& s, int64_t end) const;
    void NoteLag(TState& s);
    // The stream's lag behind the pictures as its sound is usually read.
    static int64_t UsualLag(const TState& s);
    // Whether the stream's times jumped while it is read beside the same
    // pictures: a jump of its own or of the programme's clock that the picture
    // has not met yet, not a hole in its sound (end: of the packet as read).
    bool ReadApart(const TState& s, int64_t jump, int64_t end) const;
    // Whether the picture's own last jump, just before, is the jump of the
    // programme's clock that the sound meets now.
    bool PictureJumped(int64_t jump) const;

    std::vector<TState> states_;
    int reference_ = -1;
    std::vector<TStepTaken> steps_;
    std::vector<TStep> own_steps_;
    std::vector<TStep> reported_;
    std::deque<TEntry> queue_;
    TPictureJump picture_jump_;
};

}  // namespace arv
