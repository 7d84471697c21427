#pragma once
// A small container of tagged, length-framed records (language packs are
// such files): the signature, a 32-bit record count, then records of
//   L (payload length + 8), tag, payload, L + 4
// all integers little-endian. The leading length steps forwards, the
// trailing one backwards; records are only ever appended.
//
// The file is outside input: a record whose lengths do not agree or that
// runs past the end of the file ends the walk there, as if the file ended.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/stream.h"

namespace arv {

class TWFileStream;

class TStorefile {
  public:
    TStorefile();
    ~TStorefile();
    TStorefile(const TStorefile&) = delete;
    TStorefile& operator=(const TStorefile&) = delete;

    const std::string& Signature() const { return signature_; }
    void SetSignature(std::string_view signature) { signature_ = signature; }
    // A name without a folder is made absolute against the current folder on open.
    const std::filesystem::path& Filename() const { return filename_; }
    void SetFilename(const std::filesystem::path& name) { filename_ = name; }
    // Also true while an existing file could only be opened for reading.
    bool ReadOnly() const { return read_only_ || opened_read_only_; }
    void SetReadOnly(bool v) { read_only_ = v; }

    // Opens (creating a new container unless read-only) or closes. Opening
    // never throws: a missing file in read-only mode, a wrong signature or a
    // file that cannot be made leaves the container closed.
    void SetOpen(bool open);
    bool Active() const { return file_ != nullptr; }
    // Sets the signature and the name and opens an existing file read-only.
    bool OpenReadOnly(const std::filesystem::path& name, std::string_view signature);

    // Deletes the file, reopening a fresh one when it was open. Throws
    // EStoreReadOnly in read-only mode.
    void Erase();

    int32_t Count() const { return file_ ? count_ : 0; }
    int32_t RecNo() const { return index_; }
    // True when closed, past the last record, or on a record that is damaged.
    bool AtEnd() const;

    bool First();
    bool Last();
    bool Next();
    bool Prior();
    // Moves to a record 0..Count-1 from the nearest known place; others do nothing.
    void Seek(int32_t index);

    // Payload length of the current record; 0 at the end.
    int32_t NextSize() const;
    // Reads up to size bytes of the current record's payload into buffer (a
    // negative size, or one above the payload, becomes the payload length and
    // is returned in size) and returns its tag; at the end: size 0, tag 0.
    int32_t ReadBuffer(std::span<uint8_t> buffer, int32_t& size, bool advance);
    int32_t ReadInteger(int32_t& value, bool advance);
    int32_t ReadString(std::string& text, bool advance);

    // Appends a record when open and at the end; returns the new count, or 0
    // when nothing was written. Throws EStoreReadOnly in read-only mode.
    int32_t WriteBuffer(int32_t tag, std::span<const uint8_t> data);
    int32_t WriteString(int32_t tag, std::string_view text);
    int32_t WriteInteger(int32_t tag, int32_t value);

  private:
    struct Record {
        int32_t length;  // L
        int32_t tag;
    };
    // The record at pos when its framing is sound.
    std::optional<Record> RecordAt(int64_t pos) const;
    std::optional<int32_t> ReadInt32(int64_t pos) const;
    bool OpenExisting();
    bool CreateNew();
    void Close();
    void CheckWritable() const;

    std::string signature_;
    std::filesystem::path filename_;
    bool read_only_ = false;
    bool opened_read_only_ = false;
    std::unique_ptr<TWFileStream> file_;
    int32_t count_ = 0;
    int32_t index_ = 0;
    int64_t pos_ = 0;
    int64_t first_ = 0;
    int64_t end_ = 0;
    bool appended_ = false;
};

class EStoreReadOnly : public Exception {
  public:
    EStoreReadOnly() : Exception("Attempt to write a data while in ReadOnly mode") {}
};

}  // namespace arv
