// The stream interface shared by files, file clusters and memory blocks.

#include "core/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace arv {

int64_t TStream::Size() {
    // The current position is restored after the size is taken from the end.
    int64_t pos = Seek(0, SeekOrigin::Current);
    int64_t end = Seek(0, SeekOrigin::End);
    Seek(pos, SeekOrigin::Begin);
    return end;
}

void TStream::ReadBuffer(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        size_t n = Read(buffer.subspan(done));
        // Read may return fewer bytes than asked, so the loop continues. Only 0 means no more
        // data, and bytes already read stay in buffer.
        if (n == 0)
            throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        // errno is cleared so that a value left by an earlier call is not reported as this write's
        // reason.
        errno = 0;
        size_t n = Write(data.subspan(done));
        if (n == 0) {
            // The system's reason, when the last write left one, names the failure.
            const int code = errno;
            throw EWriteError(code != 0 ? "Stream write error: " + std::string(std::strerror(code))
                                        : std::string("Stream write error"));
        }
        done += n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 1 MiB and is reused, so 3,000,000 bytes go as 1,048,576, 1,048,576
    // and 902,848.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        auto chunk = std::span<uint8_t>(buf.data(),
                                        static_cast<size_t>(std::min<int64_t>(left, buf.size())));
        source.ReadBuffer(chunk);
        WriteBuffer(chunk);
        left -= static_cast<int64_t>(chunk.size());
    }
    return count;
}

int64_t TSizedReadStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::Begin     ? 0
                         : origin == SeekOrigin::Current ? position_
                                                         : size_;
    // The position may pass size_. Only a negative target is refused, and it leaves the position
    // unchanged.
    if (base + offset < 0)
        return -1;
    position_ = base + offset;
    return position_;
}

size_t TMemoryStream::Read(std::span<uint8_t> buffer) {
    // At or past the end, nothing is read.
    if (pos_ >= Size())
        return 0;
    size_t n = std::min<size_t>(buffer.size(), static_cast<size_t>(Size() - pos_));
    std::memcpy(buffer.data(), data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
}

size_t TMemoryStream::Write(std::span<const uint8_t> data) {
    if (data.empty())
        return 0;
    size_t end = static_cast<size_t>(pos_) + data.size();
    // Writing past the end grows the block, and any gap between the old end and pos_ is
    // zero-filled by resize.
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + pos_, data.data(), data.size());
    pos_ = static_cast<int64_t>(end);
    return data.size();
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : Size();
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    pos_ = target;
    return pos_;
}

bool TMemoryStream::SetSize(int64_t size) {
    if (size < 0)
        return false;
    data_.resize(static_cast<size_t>(size));
    // A position beyond the new size is pulled back to it.
    pos_ = std::min(pos_, size);
    return true;
}

}  // namespace arv
