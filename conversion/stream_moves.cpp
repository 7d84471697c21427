// Streams a transport stream's programme moves to new PIDs.

#include "conversion/stream_moves.h"

#include <algorithm>
#include <functional>

namespace arv {

namespace {
// What a stream may still leave in the multiplex once the one that takes its
// place has begun.
constexpr size_t kTrailingPackets = 8;
// Packets read after the last stream began, to see which streams go on.
constexpr size_t kJudgePackets = 200;
}  // namespace

TStreamMoves::TStreamMoves(std::vector<TMovingStream> streams)
    : streams_(std::move(streams)), first_(streams_.size(), -1) {}

// A stream is followed only if it is a picture or sound stream with a programme. An index out of
// range, such as the -1 of an unknown packet, is never followed.
bool TStreamMoves::Moves(int stream) const {
    if (stream < 0 || stream >= static_cast<int>(streams_.size()))
        return false;
    const TMovingStream& s = streams_[static_cast<size_t>(stream)];
    return s.programme >= 0 && (s.kind == AVMEDIA_TYPE_VIDEO || s.kind == AVMEDIA_TYPE_AUDIO);
}

// A linear search finds the programme, and a fresh state (version -1, not played) is added the
// first time a programme is named.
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
        // A change counts only once the programme has played and its earlier version is known. The
        // first change after Skip is dated to skip_.
        if (p.played && p.version >= 0 && p.version != v.version) {
            p.changes.push_back(p.skipped ? skip_ : at);
            p.skipped = false;
        }
        p.version = v.version;
    }
    read_.push_back(stream);
    if (!Moves(stream))
        return;
    const auto s = static_cast<size_t>(stream);
    // Only a stream's first packet dates its start, so last_start_ ends as the start of the
    // followed stream that began last.
    if (first_[s] < 0) {
        first_[s] = static_cast<ptrdiff_t>(at);
        last_start_ = at;
    }
    StateOf(streams_[s].programme).played = true;
}

void TStreamMoves::Skip() {
    skip_ = read_.size();
    for (TProgrammeState& p : programmes_)
        p.skipped = true;
}

bool TStreamMoves::AllStarted() const {
    for (size_t s = 0; s < streams_.size(); ++s)
        if (Moves(static_cast<int>(s)) && first_[s] < 0)
            return false;
    return true;
}

bool TStreamMoves::Judged() const {
    // last_start_ is always below read_.size() once a stream has begun, so the difference does not
    // wrap.
    return AllStarted() && read_.size() - last_start_ >= kJudgePackets;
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

// Example: old begins at packet 0, the PMT changes at 500, and stream begins at 500. With 3
// packets of old and 150 of stream from 500 on, stream takes over. A change at or before old's
// start does not count.
bool TStreamMoves::TakesOver(int stream, int old) const {
    const auto k = static_cast<size_t>(stream);
    const TProgrammeState* p = FindState(streams_[k].programme);
    if (p == nullptr || first_[k] < 0 || first_[static_cast<size_t>(old)] < 0)
        return false;
    const auto old_start = static_cast<size_t>(first_[static_cast<size_t>(old)]);
    const auto begun = static_cast<size_t>(first_[k]);
    const bool changed = std::any_of(p->changes.begin(), p->changes.end(),
                                     [&](size_t c) { return c > old_start && c <= begun; });
    return changed && PacketsFrom(old, begun) <= kTrailingPackets &&
           PacketsFrom(stream, begun) > kTrailingPackets;
}

std::vector<int> TStreamMoves::MovedFrom() const {
    std::vector<int> moved(streams_.size(), -1);
    // What a stream must share with the one it takes over from, pass by pass:
    // its language and role, its language, then its kind alone.
    const std::function<bool(const TMovingStream&, const TMovingStream&)> passes[] = {
        [](const TMovingStream& a, const TMovingStream& b) {
            return a.language == b.language && a.role == b.role;
        },
        [](const TMovingStream& a, const TMovingStream& b) { return a.language == b.language; },
        [](const TMovingStream&, const TMovingStream&) { return true; }};
    // Each stricter pass runs over all streams before a looser one, so a same-language-and-role
    // match is claimed first. Within a pass the lowest-numbered old stream that qualifies wins,
    // and SameLine keeps each old stream taken at most once.
    for (const auto& alike : passes)
        for (int n = 0; n < static_cast<int>(streams_.size()); ++n) {
            const auto k = static_cast<size_t>(n);
            if (!Moves(n) || moved[k] >= 0)
                continue;
            for (int o = 0; o < static_cast<int>(streams_.size()) && moved[k] < 0; ++o)
                if (SameLine(n, o, moved) && alike(streams_[k], streams_[static_cast<size_t>(o)]) &&
                    TakesOver(n, o))
                    moved[k] = o;
        }
    return moved;
}

}  // namespace arv
