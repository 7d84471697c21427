// A transport stream's clock followed across its jumps.

#include "conversion/clock_follower.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "conversion/av_time.h"
#include "conversion/conversion_decisions.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

namespace {
// Times that step by more than this (microseconds), ahead or back, jumped:
// far more than the rounding of any frame's time.
constexpr int64_t kTimesStep = 250'000;
}  // namespace

TClockFollower::TClockFollower(std::vector<TClockStream> streams, int reference) {
    if (reference < 0 || reference >= static_cast<int>(streams.size()) ||
        streams[static_cast<size_t>(reference)].role != TRole::Detects)
        return;
    reference_ = reference;
    states_.reserve(streams.size());
    for (const TClockStream& s : streams)
        states_.push_back(TState{.stream = s});
}

int64_t TClockFollower::TimeOf(const AVPacket& packet, AVRational time_base) {
    // Decode times never go back within a stream: reordered pictures do.
    return StreamTimeToMicroseconds(packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts,
                                    time_base);
}

int64_t TClockFollower::EndOf(const AVPacket& packet, int64_t time, AVRational time_base) {
    return time + std::max<int64_t>(0, StreamTimeToMicroseconds(packet.duration, time_base));
}

void TClockFollower::Push(ffmpeg::PacketPtr packet) {
    const int s = packet->stream_index;
    TEntry entry{.packet = std::move(packet), .ready = true};
    const size_t steps = steps_.size();
    int64_t picture_jump = 0;
    if (s >= 0 && s < static_cast<int>(states_.size())) {
        TState& st = states_[static_cast<size_t>(s)];
        if (s == reference_ && st.started) {
            const int64_t t = TimeOf(*entry.packet, st.stream.time_base);
            picture_jump = t == AV_NOPTS_VALUE ? 0 : t - st.end;
        }
        if (st.stream.role == TRole::Moves)
            Move(states_[static_cast<size_t>(reference_)].step, st, *entry.packet);
        else if (st.stream.role == TRole::Detects)
            entry.ready = !st.holding && Decide(s, *entry.packet);
    }
    queue_.push_back(std::move(entry));
    if (s == reference_) {
        // A jump of the picture's own that is no step of the followed clock.
        if (steps_.size() == steps && std::llabs(picture_jump) >= kTimesStep)
            picture_jump_ = {.at = PictureEnd(), .jump = picture_jump};
        JudgeHeld(picture_jump, steps);
    } else if (s >= 0 && s < static_cast<int>(states_.size()) &&
               states_[static_cast<size_t>(s)].holding) {
        JudgeHeldSound(s, *queue_.back().packet);
    }
}

void TClockFollower::JudgeHeld(int64_t picture_jump, size_t steps_before) {
    for (size_t i = 0; i < states_.size(); ++i) {
        TState& st = states_[i];
        if (!st.holding)
            continue;
        // The picture met the jump: a step of the clock, or a jump of the
        // programme's times that the sound's times show too.
        const bool met = (picture_jump > 0) == (st.jump > 0) &&
                         std::llabs(picture_jump) * 2 >= std::llabs(st.jump);
        if (steps_.size() > steps_before || met)
            Release(static_cast<int>(i), TRelease::Again);
        else if (PictureEnd() - st.held_from > kStreamsApart)
            Release(static_cast<int>(i), TRelease::OwnStep);
    }
}

void TClockFollower::JudgeHeldSound(int stream, const AVPacket& packet) {
    TState& st = states_[static_cast<size_t>(stream)];
    const int64_t t = TimeOf(packet, st.stream.time_base);
    if (st.jump >= 0 || st.lags.empty() || t == AV_NOPTS_VALUE)
        return;
    // Samples that run on lag behind the pictures by the step back; samples
    // that came again catch up with them, and the overlap is left to the
    // sound's timing.
    if ((LagOf(st, EndOf(packet, t, st.stream.time_base)) - UsualLag(st)) * 2 <= -st.jump)
        Release(stream, TRelease::AsTheyAre);
}

int64_t TClockFollower::UsualLag(const TState& s) {
    // Sound read in packets of several frames lags most at their first frame
    // and least at their last; the least is the same from packet to packet.
    int64_t usual = INT64_MAX;
    for (const TLag& l : s.lags)
        usual = std::min(usual, l.lag);
    return usual;
}

bool TClockFollower::ReadApart(const TState& s, int64_t jump, int64_t end) const {
    // Before the first picture nothing tells where the sound lies beside it.
    if (!states_[static_cast<size_t>(reference_)].started || PictureJumped(jump))
        return false;
    // Sound whose times jump back is read where it was: held until it tells
    // whether it came again.
    if (jump < 0)
        return true;
    // Sound whose times jump ahead is read where its times lay before, not
    // where they lie now; after a hole of its own it is read at its times.
    if (s.lags.empty())
        return jump > kStreamsApart && !PicturesReach(end + OffsetOf(s.step) + s.own, PictureEnd());
    return (LagOf(s, end) - UsualLag(s)) * 2 < -jump;
}

bool TClockFollower::PictureJumped(int64_t jump) const {
    return picture_jump_.jump != 0 && (picture_jump_.jump > 0) == (jump > 0) &&
           std::llabs(picture_jump_.jump) * 2 >= std::llabs(jump) &&
           PictureEnd() - picture_jump_.at <= kStreamsApart;
}

void TClockFollower::Hold(TState& s, int64_t jump) {
    s.holding = true;
    s.jump = jump;
    s.held_from = PictureEnd();
}

bool TClockFollower::Decide(int stream, AVPacket& packet) {
    TState& st = states_[static_cast<size_t>(stream)];
    const AVRational tb = st.stream.time_base;
    const int64_t t = TimeOf(packet, tb);
    if (t == AV_NOPTS_VALUE) {
        Move(st.step, st, packet);
        return true;
    }
    const int64_t end = EndOf(packet, t, tb);
    const int64_t jump = t - st.end;
    const bool sound = stream != reference_;
    if (!st.started) {
        // A stream that starts late is on the clock the picture is on.
        st.started = true;
        if (sound)
            st.step = states_[static_cast<size_t>(reference_)].step;
    } else if (jump < -kClockStepBack || jump > kMaxTimestampStep) {
        int taken = -1;
        for (size_t k = static_cast<size_t>(st.step + 1); k < steps_.size(); ++k) {
            // The picture and sound of a piece end, and those of the next
            // start, a little apart.
            if (std::llabs(steps_[k].step.jump - jump) <= kStreamsApart) {
                taken = static_cast<int>(k);
                break;
            }
        }
        if (taken < 0 && sound) {
            Hold(st, jump);
            return false;
        }
        if (taken < 0) {
            steps_.push_back(TStepTaken{.step = {.at = st.end + OffsetOf(st.step), .jump = jump},
                                        .offset = OffsetOf(st.step) - jump});
            taken = static_cast<int>(steps_.size()) - 1;
        }
        st.step = taken;
    } else if (sound && std::llabs(jump) > kTimesStep && ReadApart(st, jump, end)) {
        // The programme's clock jumped, which the picture meets in a moment,
        // or the stream's times alone; or, back, its samples came again.
        Hold(st, jump);
        return false;
    }
    st.end = end;
    Move(st.step, st, packet);
    if (sound)
        NoteLag(st);
    return true;
}

int64_t TClockFollower::LagOf(const TState& s, int64_t end) const {
    return PictureEnd() - (end + OffsetOf(s.step) + s.own);
}

void TClockFollower::NoteLag(TState& s) {
    if (!states_[static_cast<size_t>(reference_)].started)
        return;
    const int64_t picture = PictureEnd();
    s.lags.push_back({.picture = picture, .lag = LagOf(s, s.end)});
    while (s.lags.front().picture < picture - kStreamsApart)
        s.lags.pop_front();
}

int64_t TClockFollower::PictureEnd() const {
    const TState& picture = states_[static_cast<size_t>(reference_)];
    return picture.end + OffsetOf(picture.step);
}

void TClockFollower::Move(int step, const TState& s, AVPacket& packet) const {
    const int64_t offset = OffsetOf(step) + s.own;
    if (offset == 0)
        return;
    const int64_t moved = Av().av_rescale_q(offset, kMicrosecondBase, s.stream.time_base);
    if (packet.pts != AV_NOPTS_VALUE)
        packet.pts += moved;
    if (packet.dts != AV_NOPTS_VALUE)
        packet.dts += moved;
}

void TClockFollower::Release(int stream, TRelease how) {
    TState& st = states_[static_cast<size_t>(stream)];
    st.holding = false;
    bool own_step = how == TRelease::OwnStep;
    for (TEntry& entry : queue_) {
        if (entry.ready || entry.packet->stream_index != stream)
            continue;
        if (st.holding)
            return;  // held again: those after it wait with it
        if (how == TRelease::Again) {
            entry.ready = Decide(stream, *entry.packet);
            continue;
        }
        // No jump of the clock: the stream's own times go on as they are, or
        // from where it was when they jumped alone.
        const int64_t t = TimeOf(*entry.packet, st.stream.time_base);
        if (t != AV_NOPTS_VALUE && std::exchange(own_step, false)) {
            own_steps_.push_back(
                {.at = st.end + OffsetOf(st.step) + st.own, .jump = t - st.end, .stream = stream});
            st.own -= t - st.end;
        }
        if (t != AV_NOPTS_VALUE) {
            st.end = EndOf(*entry.packet, t, st.stream.time_base);
            NoteLag(st);
        }
        Move(st.step, st, *entry.packet);
        entry.ready = true;
    }
}

void TClockFollower::End() {
    // Times that ran ahead of the last pictures go on from where the sound
    // was; what went back keeps its times.
    for (size_t i = 0; i < states_.size(); ++i)
        if (states_[i].holding)
            Release(static_cast<int>(i),
                    states_[i].jump > 0 ? TRelease::OwnStep : TRelease::AsTheyAre);
}

ffmpeg::PacketPtr TClockFollower::Pop() {
    if (queue_.empty() || !queue_.front().ready)
        return nullptr;
    ffmpeg::PacketPtr packet = std::move(queue_.front().packet);
    queue_.pop_front();
    return packet;
}

void TClockFollower::Reset() {
    for (TState& st : states_)
        st = TState{.stream = st.stream};
    steps_.clear();
    own_steps_.clear();
    queue_.clear();
    picture_jump_ = {};
}

std::vector<TClockFollower::TStep> TClockFollower::TakeSteps() {
    std::vector<TStep> taken;
    auto take = [&](const TStep& step) {
        if (std::find(reported_.begin(), reported_.end(), step) != reported_.end())
            return;
        reported_.push_back(step);
        taken.push_back(step);
    };
    for (const TStepTaken& s : steps_)
        take(s.step);
    for (const TStep& s : own_steps_)
        take(s);
    return taken;
}

}  // namespace arv
