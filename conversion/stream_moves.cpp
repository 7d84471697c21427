// Streams a transport stream's programme moves to new PIDs.

#include "conversion/stream_moves.h"

#include <algorithm>

namespace arv {

namespace {
// What a stream may still leave in the multiplex once the one that takes its
// place has begun.
constexpr size_t kTrailingPackets = 8;
// Packets read after the last stream began, to see which streams go on.
constexpr size_t kJudgePackets = 200;
}  // namespace

TStreamMoves::TStreamMoves(std::vector<TMovingStream> streams)
    : streams_(std::move(streams)), first_(streams_.size(), -1), at_end_(streams_.size(), 0) {}

bool TStreamMoves::Moves(int stream) const {
    if (stream < 0 || stream >= static_cast<int>(streams_.size()))
        return false;
    const TMovingStream& s = streams_[static_cast<size_t>(stream)];
    return s.programme >= 0 && (s.kind == AVMEDIA_TYPE_VIDEO || s.kind == AVMEDIA_TYPE_AUDIO);
}

TStreamMoves::TProgrammeState& TStreamMoves::StateOf(int programme) {
    for (TProgrammeState& p : programmes_)
        if (p.programme == programme)
            return p;
    return programmes_.emplace_back(TProgrammeState{.programme = programme});
}

const TStreamMoves::TProgrammeState* TStreamMoves::FindState(int programme) const {
    for (const TProgrammeState& p : programmes_)
        if (p.programme == programme)
            return &p;
    return nullptr;
}

void TStreamMoves::Read(int stream, std::span<const TPmtVersion> versions) {
    // A PMT is read before the packets after it.
    const size_t at = read_.size();
    for (const TPmtVersion& v : versions) {
        if (v.version < 0)
            continue;
        TProgrammeState& p = StateOf(v.programme);
        if (p.played && p.version >= 0 && p.version != v.version)
            p.changes.push_back(at);
        p.version = v.version;
    }
    read_.push_back(stream);
    if (!Moves(stream))
        return;
    const auto s = static_cast<size_t>(stream);
    if (first_[s] < 0) {
        first_[s] = static_cast<ptrdiff_t>(at);
        last_start_ = at;
    }
    StateOf(streams_[s].programme).played = true;
}

bool TStreamMoves::AllStarted() const {
    for (size_t s = 0; s < streams_.size(); ++s)
        if (Moves(static_cast<int>(s)) && first_[s] < 0)
            return false;
    return true;
}

bool TStreamMoves::Judged() const {
    return AllStarted() && read_.size() - last_start_ >= kJudgePackets;
}

void TStreamMoves::ReadAtEnd(int stream, std::span<const TPmtVersion> versions) {
    for (const TPmtVersion& v : versions)
        if (v.version >= 0)
            StateOf(v.programme).version_at_end = v.version;
    if (Moves(stream))
        ++at_end_[static_cast<size_t>(stream)];
}

size_t TStreamMoves::PacketsFrom(int stream, size_t from) const {
    return static_cast<size_t>(std::count(
        read_.begin() + static_cast<ptrdiff_t>(std::min(from, read_.size())), read_.end(), stream));
}

bool TStreamMoves::SameLine(int stream, int old, const std::vector<int>& moved) const {
    const TMovingStream& s = streams_[static_cast<size_t>(stream)];
    const TMovingStream& o = streams_[static_cast<size_t>(old)];
    return old != stream && Moves(old) && o.kind == s.kind && o.programme == s.programme &&
           std::find(moved.begin(), moved.end(), old) == moved.end();
}

std::vector<int> TStreamMoves::MovedFrom() const {
    std::vector<int> moved(streams_.size(), -1);
    for (int n = 0; n < static_cast<int>(streams_.size()); ++n) {
        const auto k = static_cast<size_t>(n);
        const TProgrammeState* p = Moves(n) ? FindState(streams_[k].programme) : nullptr;
        if (p == nullptr)
            continue;
        for (int o = 0; o < static_cast<int>(streams_.size()) && moved[k] < 0; ++o) {
            if (!SameLine(n, o, moved) || first_[static_cast<size_t>(o)] < 0)
                continue;
            const auto old_start = static_cast<size_t>(first_[static_cast<size_t>(o)]);
            if (first_[k] >= 0) {
                // Begun at a new version of the PMT, after the old stream, which
                // stops there while this one goes on.
                const auto begun = static_cast<size_t>(first_[k]);
                const bool changed =
                    std::any_of(p->changes.begin(), p->changes.end(),
                                [&](size_t c) { return c > old_start && c <= begun; });
                if (changed && PacketsFrom(o, begun) <= kTrailingPackets &&
                    PacketsFrom(n, begun) > kTrailingPackets)
                    moved[k] = o;
            } else if (at_end_[k] > kTrailingPackets && p->version_at_end >= 0 &&
                       p->version_at_end != p->version &&
                       at_end_[static_cast<size_t>(o)] <= kTrailingPackets) {
                // Begun only further on, at a new version of the PMT: at the
                // file's end it plays where the old stream no more does.
                moved[k] = o;
            }
        }
    }
    return moved;
}

}  // namespace arv
