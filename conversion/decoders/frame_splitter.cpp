// PES payloads of one stream turned into whole frames with their times.

#include "conversion/decoders/frame_splitter.h"

namespace arv::decoders {
namespace {

// A parser never holds more than a few frames back; older stamps are stale.
constexpr size_t kMaxStamps = 64;

}  // namespace

TFrameSplitter::TFrameSplitter(std::unique_ptr<ffmpeg::TParser> parser)
    : parser_(std::move(parser)) {}

void TFrameSplitter::Feed(std::span<const uint8_t> payload, int64_t pts, int64_t dts,
                          int64_t position, std::vector<TSplitFrame>& out,
                          std::span<const uint8_t> prefix) {
    if (!parser_) {
        TSplitFrame frame;
        frame.data.assign(prefix.begin(), prefix.end());
        frame.data.insert(frame.data.end(), payload.begin(), payload.end());
        frame.pts = pts;
        frame.dts = dts;
        frame.position = position;
        out.push_back(std::move(frame));
        return;
    }
    stamps_.push_back({fed_, pts, dts, position});
    if (stamps_.size() > kMaxStamps)
        stamps_.pop_front();
    // FFmpeg's parsers read a little past the end of their input: they get a
    // copy with zeroed padding behind it.
    padded_.assign(payload.begin(), payload.end());
    padded_.resize(payload.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    payload = std::span<const uint8_t>(padded_).first(payload.size());
    while (!payload.empty()) {
        std::span<const uint8_t> frame;
        const int used = parser_->Parse(payload, frame, pts, dts, position);
        if (used < 0 || static_cast<size_t>(used) > payload.size())
            break;  // a parser error loses the rest of this payload only
        fed_ += used;
        payload = payload.subspan(static_cast<size_t>(used));
        if (!frame.empty())
            Emit(frame, out);
        else if (used == 0)
            break;
    }
}

void TFrameSplitter::Drain(std::vector<TSplitFrame>& out) {
    if (!parser_)
        return;
    // A parser may hold several frames back; it gives one per call.
    for (int i = 0; i < 1024; ++i) {
        std::span<const uint8_t> frame;
        (void)parser_->Parse({}, frame, INT64_MIN, INT64_MIN, -1);
        if (frame.empty())
            break;
        Emit(frame, out);
    }
}

void TFrameSplitter::Emit(std::span<const uint8_t> frame, std::vector<TSplitFrame>& out) {
    // The frame ends where the parser stopped consuming.
    const int64_t start = fed_ - static_cast<int64_t>(frame.size());
    TSplitFrame split;
    split.data.assign(frame.begin(), frame.end());
    // The last packet that began at or before the frame's first byte.
    while (stamps_.size() > 1 && stamps_[1].offset <= start)
        stamps_.pop_front();
    if (!stamps_.empty() && stamps_.front().offset <= start + 3) {
        split.position = stamps_.front().position;
        split.pts = stamps_.front().pts;
        split.dts = stamps_.front().dts;
        // Its times belong to this frame only.
        stamps_.front().pts = stamps_.front().dts = INT64_MIN;
    }
    out.push_back(std::move(split));
}

}  // namespace arv::decoders
