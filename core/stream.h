#pragma once
// The stream interface that files, file clusters and memory blocks share, and
// through which readers and writers of DVD structures, subtitles and FFmpeg's
// I/O callbacks move bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/exception.h"

namespace arv {

// The silent abort: ends an operation without an error message of its own.
class EAbort : public Exception {
  public:
    EAbort() : Exception("Operation aborted") {}
};
class EStreamError : public Exception {
  public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  public:
    using EStreamError::EStreamError;
};

enum class SeekOrigin { Begin, Current, End };

class TStream {
  public:
    virtual ~TStream() = default;

    // Reads up to buffer.size() bytes; returns how many were read (0 at the end).
    virtual size_t Read(std::span<uint8_t> buffer) = 0;
    // Writes up to data.size() bytes; returns how many were written.
    virtual size_t Write(std::span<const uint8_t> data) = 0;
    // Returns the new position, or -1 when the position cannot be taken.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual int64_t Size();
    // Sets the size; returns false when it cannot.
    virtual bool SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    bool SetPosition(int64_t pos) { return Seek(pos, SeekOrigin::Begin) == pos; }

    // All or nothing: throw EReadError / EWriteError on a short transfer.
    void ReadBuffer(std::span<uint8_t> buffer);
    void WriteBuffer(std::span<const uint8_t> data);
    // Copies count bytes from source (all of it from its start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream that is only read, of a size known when it is made: the position
// moves within it (and past its end), writes take nothing, the size stays.
// Readers over other sources derive from it and give Read.
class TSizedReadStream : public TStream {
  public:
    size_t Write(std::span<const uint8_t>) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return size_; }
    bool SetSize(int64_t) override { return false; }

  protected:
    explicit TSizedReadStream(int64_t size = 0) : size_(size) {}

    int64_t size_;
    int64_t position_ = 0;
};

// A growable block of memory behind the stream interface.
class TMemoryStream : public TStream {
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t> data) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    bool SetSize(int64_t size) override;

    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

}  // namespace arv
