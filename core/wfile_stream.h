#pragma once
// The file stream of both deliverables: a stream over a file descriptor opened
// or created by a UTF-8 name. Files, file clusters, IFO files, VobSub files and
// the image builder read and write whole files through it.

#include <cstdint>
#include <filesystem>

#include "core/stream.h"
#include "core/unicode_utils.h"

namespace arv {

class TWFileStream : public TStream {
  public:
    // mode fmCreate creates the file, or empties an existing one, for reading and
    // writing (raises EFCreateError "Cannot create file %s"); any other mode
    // opens an existing file (raises EFOpenError "Cannot open file %s").
    TWFileStream(const std::filesystem::path& name, uint16_t mode);
    // The rights are accepted for callers that pass them, and not used.
    TWFileStream(const std::filesystem::path& name, uint16_t mode, uint32_t rights);
    ~TWFileStream() override;
    TWFileStream(const TWFileStream&) = delete;
    TWFileStream& operator=(const TWFileStream&) = delete;

    size_t Read(std::span<uint8_t> buffer) override;
    size_t Write(std::span<const uint8_t> data) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    // Moves to size and sets the end of file there (truncates or extends);
    // raises EOSError when the end can't be set. The position stays at size.
    bool SetSize(int64_t size) override;

    int Handle() const { return fd_; }
    // errno of the last Read or Write that failed (0 when the last one succeeded), so
    // that a caller can tell a read error from the end of the file and name the reason.
    int LastError() const { return last_error_; }

  private:
    int fd_ = kInvalidHandle;
    int last_error_ = 0;
};

}  // namespace arv
