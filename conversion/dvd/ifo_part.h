#pragma once
// The common base of an IFO file and of each of its tables: a byte buffer, owned
// or lying inside the IFO's buffer, with bounds-checked big-endian field access.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream.h"

namespace arv {

// A field or table of an IFO that lies outside its buffer, or a bad value.
class EIfoError : public Exception {
  public:
    using Exception::Exception;
};

class TIfo;

inline constexpr int kDvdSectorSize = 2048;

class TIfoPart {
  public:
    explicit TIfoPart(TIfo* owner = nullptr) : owner_(owner) {}
    virtual ~TIfoPart() = default;
    TIfoPart(const TIfoPart&) = delete;
    TIfoPart& operator=(const TIfoPart&) = delete;

    virtual int32_t GetSize() const { return size_; }
    uint8_t* GetData() const { return data_; }
    // Points the part at bytes it does not own; `available` is how many bytes may
    // be read from the address. Tables work out their length from their header
    // (Measure) and answer false when it does not fit in those bytes (the part is
    // then empty).
    bool Attach(uint8_t* address, size_t available);
    virtual void SetFrameRate(int rate);
    // Reads GetSize() bytes into the buffer; SaveToStream writes them.
    virtual int64_t LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

    // Attaches at the owner's buffer + offset; offset 0 leaves the part empty.
    // False for a negative offset, one outside the owner's buffer, or a table
    // that does not fit in the rest of it.
    bool AttachToParent(int64_t offset);
    // Resizes an owned buffer (new bytes zeroed) or allocates a zeroed one.
    bool SetSize(int32_t new_size);
    virtual void Detach();

    TIfo* Owner() const { return owner_; }
    bool OwnsData() const { return data_ != nullptr && data_ == own_.data(); }
    int FrameRate() const { return frame_rate_; }
    bool IsEmpty() const { return data_ == nullptr; }
    bool IsPal() const { return frame_rate_ == 25; }

    uint8_t GetByte(size_t offset) const { return *Field(offset, 1); }
    uint16_t GetBE16(size_t offset) const;
    uint32_t GetBE32(size_t offset) const;
    void SetByte(size_t offset, uint8_t value) { *Field(offset, 1) = value; }
    void SetBE16(size_t offset, uint32_t value);
    void SetBE32(size_t offset, uint32_t value);
    // 4-byte BCD playback time at the part's frame rate.
    void SetBcdTime(size_t offset, uint32_t frames);
    // Two bytes as text, blanks and zeros trimmed.
    std::string GetLanguageCode(size_t offset) const;
    // The first two characters in lower case; two zero bytes for a shorter code.
    void SetLanguageCode(size_t offset, std::string_view code);

    // Bytes that may be touched from GetData() (the part's window on its buffer).
    size_t Limit() const { return limit_; }
    // Address of `width` bytes at `offset`; raises EIfoError outside the buffer.
    uint8_t* Field(size_t offset, size_t width) const;

  protected:
    // Length of an attached table from its header. Raises EIfoError (through the
    // field accessors, Need or Check) when the table does not fit. The base takes
    // every byte it may see.
    virtual int64_t Measure() { return static_cast<int64_t>(Limit()); }
    // Tables but a PGC and the attribute block round their size up to a sector,
    // so that the next table can be placed at the following one.
    virtual bool RoundsToSector() const { return false; }
    // Raises EIfoError unless `length` bytes at `offset` lie in the buffer.
    void Need(uint64_t offset, uint64_t length) const;
    static void Check(bool fits);
    // For a table whose end byte at `field` is bounded by its computed length: an
    // end byte at or past that length is rewritten; answers end byte + 1.
    int64_t ClampEndByte(size_t field, int64_t computed);
    // A table whose end byte at `field` gives its length: at least `minimum`
    // bytes, all of them in the buffer.
    int64_t LengthFromEndByte(size_t field, uint64_t minimum) const;
    // A zeroed owned buffer of `size` bytes whose end byte at `field` says so.
    void SetSizeWithEndByte(int64_t size, size_t field);
    void SetSizeField(int32_t size) { size_ = size; }

  private:
    TIfo* owner_ = nullptr;
    std::vector<uint8_t> own_;
    uint8_t* data_ = nullptr;
    int32_t size_ = 0;
    size_t limit_ = 0;
    int frame_rate_ = 30;
};

}  // namespace arv
