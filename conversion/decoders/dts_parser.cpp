// DTS elementary data cut into whole frames.

#include "conversion/decoders/dts_parser.h"

#include <algorithm>
#include <cstring>

#include "conversion/ffmpeg/av_log_bridge.h"

namespace arv::decoders {
namespace {

// The sync word may straddle two inputs: its first three bytes are kept.
constexpr size_t kKeptTail = 3;
// Fewest bytes worth searching for a sync word and its header.
constexpr size_t kMinSearch = 14;

}  // namespace

int TDtsParser::Parse(std::span<const uint8_t> input, std::span<const uint8_t>& frame, int64_t,
                      int64_t, int64_t) {
    frame = {};
    if (drop_ > 0) {
        DropFront(drop_);
        drop_ = 0;
    }
    return buffered_ > 0 ? ParseBuffered(input, frame) : ParseInPlace(input, frame);
}

int TDtsParser::ParseBuffered(std::span<const uint8_t> input, std::span<const uint8_t>& frame) {
    size_t room = kBufferSize - buffered_;
    // Stop at the end of the frame being collected, so the next one starts clean
    // and a buffer that holds whole frames hands them out before taking more.
    if (has_header_) {
        const auto frame = static_cast<size_t>(header_.frame_bytes);
        room = std::min(room, frame > buffered_ ? frame - buffered_ : 0);
    }
    const size_t appended = std::min(room, input.size());
    Append(input.first(appended));

    const int64_t sync = FindDtsSync({buffer_.data(), buffered_});
    if (sync < 0) {
        // Too few bytes to hold a sync word and its header are all kept, so that
        // input in small pieces still meets its frames.
        if (buffered_ >= kMinSearch)
            KeepTail({buffer_.data(), buffered_});
        return static_cast<int>(appended);
    }
    DropFront(static_cast<size_t>(sync));
    if (buffered_ > 12 && TakeHeader({buffer_.data(), buffered_}) &&
        buffered_ >= static_cast<size_t>(header_.frame_bytes)) {
        frame = {buffer_.data(), static_cast<size_t>(header_.frame_bytes)};
        drop_ = frame.size();
    } else if (appended == 0 && sync > 0 && !input.empty()) {
        // Bytes before the sync made room: take input now.
        return ParseBuffered(input, frame);
    } else if (appended == 0 && buffered_ == kBufferSize) {
        // A full buffer that holds no whole frame can never make progress.
        ffmpeg::AvLogFmt(nullptr, 1,
                         "DTS frame of %d bytes does not fit the %d-byte buffer: dropped\n",
                         {header_.frame_bytes, static_cast<int>(kBufferSize)});
        buffered_ = 0;
    }
    return static_cast<int>(appended);
}

int TDtsParser::ParseInPlace(std::span<const uint8_t> input, std::span<const uint8_t>& frame) {
    if (input.size() < kMinSearch) {
        Append(input);
        return static_cast<int>(input.size());
    }
    const int64_t sync = FindDtsSync(input);
    if (sync < 0) {
        KeepTail(input);
        return static_cast<int>(input.size());
    }
    const auto rest = input.subspan(static_cast<size_t>(sync));
    if (TakeHeader(rest) && static_cast<size_t>(header_.frame_bytes) <= rest.size()) {
        frame = rest.first(static_cast<size_t>(header_.frame_bytes));
        return static_cast<int>(sync + header_.frame_bytes);
    }
    const size_t taken = std::min(rest.size(), kBufferSize);
    Append(rest.first(taken));
    return static_cast<int>(sync + static_cast<int64_t>(taken));
}

bool TDtsParser::TakeHeader(std::span<const uint8_t> at) {
    TDtsHeader header;
    if (!ParseDtsHeader(at, header))
        return false;
    header_ = header;
    has_header_ = true;
    return true;
}

void TDtsParser::Append(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<ptrdiff_t>(buffered_));
    buffered_ += bytes.size();
}

void TDtsParser::DropFront(size_t count) {
    count = std::min(count, buffered_);
    std::memmove(buffer_.data(), buffer_.data() + count, buffered_ - count);
    buffered_ -= count;
}

void TDtsParser::KeepTail(std::span<const uint8_t> bytes) {
    const auto tail = bytes.last(std::min(bytes.size(), kKeptTail));
    std::memmove(buffer_.data(), tail.data(), tail.size());
    buffered_ = tail.size();
}

}  // namespace arv::decoders
