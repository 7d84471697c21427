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
// Pictures a sound stream whose times jumped waits at most for the picture to
// jump too (two seconds of them).
constexpr int kMaxHeldPictures = 50;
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

void TClockFollower::Push(ffmpeg::PacketPtr packet) {
    const int s = packet->stream_index;
    TEntry entry{.packet = std::move(packet), .ready = true};
    const size_t steps = steps_.size();
    if (s >= 0 && s < static_cast<int>(states_.size())) {
        TState& st = states_[static_cast<size_t>(s)];
        if (st.stream.role == TRole::Moves)
            Move(states_[static_cast<size_t>(reference_)].step, st, *entry.packet);
        else if (st.stream.role == TRole::Detects)
            entry.ready = !st.holding && Decide(s, *entry.packet);
    }
    queue_.push_back(std::move(entry));
    if (s != reference_)
        return;
    // The picture jumped, or went on without: the sound held goes on.
    for (size_t i = 0; i < states_.size(); ++i) {
        TState& st = states_[i];
        if (!st.holding)
            continue;
        if (steps_.size() > steps || (st.own_step && PicturesReach(st.held_at, PictureEnd())))
            Release(static_cast<int>(i), false);
        else if (++st.reference_packets > kMaxHeldPictures)
            Release(static_cast<int>(i), true);
    }
}

bool TClockFollower::Decide(int stream, AVPacket& packet) {
    TState& st = states_[static_cast<size_t>(stream)];
    const AVRational tb = st.stream.time_base;
    const int64_t t = TimeOf(packet, tb);
    if (t == AV_NOPTS_VALUE) {
        Move(st.step, st, packet);
        return true;
    }
    const int64_t end = t + std::max<int64_t>(0, StreamTimeToMicroseconds(packet.duration, tb));
    if (!st.started) {
        // A stream that starts late is on the clock the picture is on.
        st.started = true;
        if (stream != reference_)
            st.step = states_[static_cast<size_t>(reference_)].step;
    } else if (const int64_t jump = t - st.end;
               jump < -kClockStepBack || jump > kMaxTimestampStep) {
        int taken = -1;
        for (size_t k = static_cast<size_t>(st.step + 1); k < steps_.size(); ++k) {
            // The picture and sound of a piece end, and those of the next
            // start, a little apart.
            if (std::llabs(steps_[k].step.jump - jump) <= kStreamsApart) {
                taken = static_cast<int>(k);
                break;
            }
        }
        if (taken < 0 && stream != reference_) {
            st.holding = true;
            st.reference_packets = 0;
            return false;
        }
        if (taken < 0) {
            steps_.push_back(TStepTaken{.step = {.at = st.end + OffsetOf(st.step), .jump = jump},
                                        .offset = OffsetOf(st.step) - jump});
            taken = static_cast<int>(steps_.size()) - 1;
        }
        st.step = taken;
    } else if (const int64_t at = t + OffsetOf(st.step) + st.own;
               stream != reference_ && jump > kStreamsApart && !PicturesReach(at, PictureEnd())) {
        // Ahead of the picture read: the programme's clock jumped, which the
        // picture meets in a moment, or the stream's times alone.
        st.holding = true;
        st.own_step = true;
        st.held_at = at;
        st.reference_packets = 0;
        return false;
    }
    st.end = end;
    Move(st.step, st, packet);
    return true;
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

void TClockFollower::Release(int stream, bool as_they_are) {
    TState& st = states_[static_cast<size_t>(stream)];
    st.holding = false;
    bool own_step = std::exchange(st.own_step, false);
    for (TEntry& entry : queue_) {
        if (entry.ready || entry.packet->stream_index != stream)
            continue;
        if (st.holding)
            return;  // held again: those after it wait with it
        if (as_they_are) {
            // No jump of the clock: the stream's own times go on, from where
            // it was when they ran ahead of the picture.
            const int64_t t = TimeOf(*entry.packet, st.stream.time_base);
            if (t != AV_NOPTS_VALUE && std::exchange(own_step, false)) {
                own_steps_.push_back({.at = st.end + OffsetOf(st.step) + st.own,
                                      .jump = t - st.end,
                                      .stream = stream});
                st.own -= t - st.end;
            }
            if (t != AV_NOPTS_VALUE)
                st.end = t + std::max<int64_t>(0, StreamTimeToMicroseconds(entry.packet->duration,
                                                                           st.stream.time_base));
            Move(st.step, st, *entry.packet);
            entry.ready = true;
        } else {
            entry.ready = Decide(stream, *entry.packet);
        }
    }
}

void TClockFollower::End() {
    for (size_t i = 0; i < states_.size(); ++i)
        if (states_[i].holding)
            Release(static_cast<int>(i), true);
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
