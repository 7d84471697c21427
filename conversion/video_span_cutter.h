#pragma once
// Where a title's coded pictures are cut so that decoders of their own can take
// the pieces at once. A span starts at a key frame once the span before it holds
// enough pictures. Pictures shown before that key frame but coded after it (the
// leading pictures of an open group) still belong to the span before, which is
// given the key frame too, to reach them; the new span never sees them.
//
// Each picture's place in the output is decided in the order pictures are
// shown. Coded order reaches that order within a few pictures, so a picture
// is decided once more than reorder_depth pictures of its span wait behind
// it, and a span's last pictures when it closes; a span decides only after
// every span before it has closed. A picture that comes after a later one of
// its span was decided shows the stream reorders deeper than thought: the
// depth doubles, up to the deepest any coding allows.

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

namespace arv {

class TSpanCutter {
  public:
    enum class TStepKind {
        Open,     // a new span
        Send,     // the picture just added goes to the span
        SendKey,  // the key frame that opened the next span goes to this one too
        Decide,   // the picture of this time is the next one shown
        Close,    // nothing more comes for the span
    };
    struct TStep {
        TStepKind kind;
        int span;
        int64_t pts = 0;  // Decide only
        bool operator==(const TStep&) const = default;
    };

    // Spans are numbered from first_span on.
    TSpanCutter(int min_pictures, int reorder_depth, int first_span = 0);

    // One coded picture, in decode order, with the time it is shown at.
    void Add(int64_t pts, bool key, std::vector<TStep>& steps);
    // No more pictures (the stream or its file ended): every span closes.
    void End(std::vector<TStep>& steps);

    // The number the next span opened gets.
    int NextSpan() const { return next_id_; }

  private:
    struct TOpenSpan {
        int id = 0;
        int64_t start = 0;  // the time of the key frame that opened it
        int pictures = 0;   // pictures of its own
        bool key_sent = false;
        std::multiset<int64_t> waiting;  // pictures not yet decided
    };

    void Take(TOpenSpan& span, int64_t pts, std::vector<TStep>& steps);
    void Decided(const TOpenSpan& span, int64_t pts, std::vector<TStep>& steps);
    void DecideReady(std::vector<TStep>& steps);
    void CloseFront(std::vector<TStep>& steps);

    const int min_pictures_;
    int reorder_depth_;
    int next_id_ = 0;
    int64_t last_decided_ = 0;
    bool decided_any_ = false;
    // The span being filled last; a span before it while its key frame's
    // leading pictures may still come.
    std::deque<TOpenSpan> open_;
};

}  // namespace arv
