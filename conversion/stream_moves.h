#pragma once
// Streams a transport stream's programme moves to new PIDs. Where a
// programme's PMT takes a new version, a picture or sound stream of it that
// begins only then takes the place of one of the same kind that played until
// then and stops there (a recorder's or broadcaster's renumbering): the
// recording goes on in it. A stream that comes beside one that goes on (a
// second angle, a second language) moves nothing, and programmes never trade
// streams.
//
// The file is judged from its packets as a reader meets them from the start,
// and, for streams that begin only further on, from those of its end, read on
// as if nothing lay between. A stream takes the place of one of its language
// (then of its role, such as a commentary) before one listed in its place.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "conversion/ffmpeg/av_base.h"

namespace arv {

// A stream as the judge sees it.
struct TMovingStream {
    AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
    int programme = -1;    // the number of its programme; -1: none
    std::string language;  // as its PMT names it; empty: none
    // What tells tracks of one language apart (a commentary, for the hard of
    // hearing): the stream's disposition flags of that kind.
    int role = 0;
};

// A programme's PMT version as it stands.
struct TPmtVersion {
    int programme = 0;
    int version = 0;
};

class TStreamMoves {
  public:
    explicit TStreamMoves(std::vector<TMovingStream> streams);

    // A packet of stream (-1: one the judge does not know) read from the
    // start on, and then from further on in the file (its end); versions:
    // what each programme's PMT is at now.
    void Read(int stream, std::span<const TPmtVersion> versions);
    // The reader goes on further in the file: what it reads next lies after
    // packets it did not read, among them maybe a PMT's new version.
    void Skip();
    // Every picture and sound stream has begun.
    bool AllStarted() const;
    // The start was read far enough: every picture and sound stream has begun
    // and been followed for a while.
    bool Judged() const;

    // By stream: the stream whose place it takes; -1 when none.
    std::vector<int> MovedFrom() const;

  private:
    struct TProgrammeState {
        int programme = 0;
        int version = -1;  // as last read; -1: not yet
        bool played = false;
        // Where (in packets read) the PMT took a new version after the
        // programme had played; the first new version met after a skip took
        // it where the reader skipped (the reader names the version it met
        // last, before it meets the PMT again).
        std::vector<size_t> changes;
        bool skipped = false;
    };
    bool Moves(int stream) const;
    TProgrammeState& StateOf(int programme);
    const TProgrammeState* FindState(int programme) const;
    // Packets of stream read from the start from the given one on.
    size_t PacketsFrom(int stream, size_t from) const;
    // Whether stream may take over from old: of its programme and kind, and
    // not yet taken over.
    bool SameLine(int stream, int old, const std::vector<int>& moved) const;
    // Whether stream began where its programme's PMT took a new version, after
    // old, which stopped there while stream goes on.
    bool TakesOver(int stream, int old) const;

    std::vector<TMovingStream> streams_;
    std::vector<int> read_;         // the stream of each packet read
    std::vector<ptrdiff_t> first_;  // by stream: its first packet; -1: none
    std::vector<TProgrammeState> programmes_;
    size_t last_start_ = 0;  // the packet with which the last stream began
    size_t skip_ = 0;        // the packet read first after the last skip
};

}  // namespace arv
