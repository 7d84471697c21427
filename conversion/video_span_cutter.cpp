// Where a title's coded pictures are cut into spans for decoders of their own.

#include "conversion/video_span_cutter.h"

#include <algorithm>

namespace arv {

namespace {
// No coding reorders more pictures than this.
constexpr int kDeepestReorder = 16;
}  // namespace

TSpanCutter::TSpanCutter(int min_pictures, int reorder_depth, int first_span)
    : min_pictures_(std::max(1, min_pictures)),
      reorder_depth_(std::clamp(reorder_depth, 0, kDeepestReorder)),
      next_id_(first_span) {}

void TSpanCutter::Take(TOpenSpan& span, int64_t pts, std::vector<TStep>& steps) {
    steps.push_back({TStepKind::Send, span.id});
    if (decided_any_ && pts < last_decided_ && &span == &open_.front())
        reorder_depth_ = std::min(kDeepestReorder, std::max(1, reorder_depth_ * 2));
    span.waiting.insert(pts);
    ++span.pictures;
}

void TSpanCutter::Decided(const TOpenSpan& span, int64_t pts, std::vector<TStep>& steps) {
    steps.push_back({TStepKind::Decide, span.id, pts});
    last_decided_ = pts;
    decided_any_ = true;
}

// The front span decides while more pictures than the reorder depth wait.
void TSpanCutter::DecideReady(std::vector<TStep>& steps) {
    if (open_.empty())
        return;
    TOpenSpan& front = open_.front();
    while (front.waiting.size() > static_cast<size_t>(reorder_depth_)) {
        Decided(front, *front.waiting.begin(), steps);
        front.waiting.erase(front.waiting.begin());
    }
}

void TSpanCutter::CloseFront(std::vector<TStep>& steps) {
    TOpenSpan& front = open_.front();
    for (const int64_t pts : front.waiting)
        Decided(front, pts, steps);
    steps.push_back({TStepKind::Close, front.id});
    open_.pop_front();
}

void TSpanCutter::Add(int64_t pts, bool key, std::vector<TStep>& steps) {
    if (open_.size() == 2) {
        TOpenSpan& before = open_.front();
        const TOpenSpan& last = open_.back();
        if (!key && pts < last.start) {
            // A leading picture of the last span's key frame: the span before
            // decodes that key frame again to reach it.
            if (!before.key_sent) {
                steps.push_back({TStepKind::SendKey, before.id});
                before.key_sent = true;
            }
            Take(before, pts, steps);
            DecideReady(steps);
            return;
        }
        CloseFront(steps);
        DecideReady(steps);
    }
    if (open_.empty() || (key && open_.back().pictures >= min_pictures_)) {
        open_.push_back(TOpenSpan{.id = next_id_++, .start = pts});
        steps.push_back({TStepKind::Open, open_.back().id});
    }
    Take(open_.back(), pts, steps);
    DecideReady(steps);
}

void TSpanCutter::End(std::vector<TStep>& steps) {
    while (!open_.empty())
        CloseFront(steps);
}

}  // namespace arv
