#pragma once
// Record objects for the drive's MMC data structures: one class per command,
// each owning its answer buffer. Every length the drive reports is clamped to
// the buffer before it is used, so a lying or broken drive can never make a
// reader step outside the answer.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/abstract_device.h"

namespace arv::device {

// MMC profile numbers, the engine's media-type key.
std::string_view ProfileToName(int profile);
// 0 for no profile, 2 CD, 3 DVD, 4 BD and HD DVD, 1 anything else.
int ProfileClass(int profile);
inline constexpr int kProfileClassCd = 2;
inline constexpr int kProfileClassDvd = 3;
inline constexpr int kProfileClassBd = 4;
// 2048-byte sectors of a blank medium of the profile, 0 when not known.
uint32_t ProfileNominalCapacity(int profile);

// The largest buffer a record grows to: the biggest multiple of 4 an MMC
// 16-bit allocation length can ask for.
inline constexpr size_t kMaxRecordBuffer = 65532;

class TAbstractModePage {
  public:
    explicit TAbstractModePage(TAbstractDevice& device, size_t bufferSize = 220,
                               uint8_t pageCode = 0);
    virtual ~TAbstractModePage() = default;
    TAbstractModePage(const TAbstractModePage&) = delete;
    TAbstractModePage& operator=(const TAbstractModePage&) = delete;

    // On failure the command's 18 sense bytes go to sense18 when given.
    virtual bool Read(uint8_t* sense18 = nullptr);
    virtual bool Write();
    virtual void Reset();
    // RIPEMD-128 of the answer after its two length bytes; zeros when unread.
    std::array<uint8_t, 16> GetFingerprint() const;

    bool IsRead() const { return read_; }
    bool IsWritten() const { return written_; }
    uint32_t DataLength() const { return dataLength_; }
    std::span<const uint8_t> Data() const { return buffer_; }
    size_t BufferSize() const { return buffer_.size(); }
    void SetExtraTries(int tries) { extraTries_ = tries; }
    // How long a read waits for a drive becoming ready; 0: not at all.
    void SetReadyWait(int seconds) { readyWaitSeconds_ = seconds; }
    uint8_t MediumType() const { return mediumType_; }
    uint8_t Density() const { return density_; }
    uint32_t BlockLength() const { return blockLength_; }

  protected:
    // Bounds-checked fields of the answer: 0 outside the buffer.
    uint8_t Byte(size_t at) const { return at < buffer_.size() ? buffer_[at] : 0; }
    uint16_t Be16(size_t at) const { return uint16_t(Byte(at) << 8 | Byte(at + 1)); }
    uint32_t Be32(size_t at) const { return uint32_t(Be16(at)) << 16 | Be16(at + 2); }
    // Text of the bytes [from, to], characters below 32 dropped, trimmed.
    std::string Text(size_t from, size_t to) const;

    // Zeroes the answer after its two length bytes, when there is one.
    void ClearAnswerBody();
    // Rounded up to a multiple of 4 and capped; contents zeroed.
    void Resize(size_t size);
    // Waits while the drive is becoming ready or reports a medium change.
    void WaitForReady();
    // A data-in command into the buffer with `allocation` bytes; success is
    // status SS_COMP.
    bool ExecuteIn(std::span<const uint8_t> cdb, size_t allocation, uint8_t* sense18);
    // Whether the last answer holds the `reported` bytes its own length field
    // gives (as far as `allocation` asked for them). A cut answer is a failed
    // command: its missing fields would read as zeros, which mean something.
    bool AnswerWhole(uint64_t reported, size_t allocation) const {
        return answered_ >= std::min<uint64_t>(reported, allocation);
    }
    // A reported length limited to what the buffer holds.
    uint32_t Clamp(uint64_t length) const {
        return uint32_t(std::min<uint64_t>(length, buffer_.size()));
    }

    TAbstractDevice& device_;
    std::vector<uint8_t> buffer_;
    uint8_t pageCode_;
    uint32_t dataLength_ = 0;
    size_t answered_ = 0;  // bytes the drive moved for the last ExecuteIn
    bool read_ = false;
    bool written_ = false;
    int extraTries_ = 0;
    int readyWaitSeconds_ = 10;
    uint8_t mediumType_ = 0, density_ = 0;
    uint32_t blockLength_ = 0;
};

// A mode page read and written with MODE SENSE / MODE SELECT.
class TModePage : public TAbstractModePage {
  public:
    TModePage(TAbstractDevice& device, uint8_t pageCode)
        : TAbstractModePage(device, 220, pageCode) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override;
    void Reset() override;
};

class TModePage2A final : public TModePage {
  public:
    // The drive's capabilities do not depend on its medium, and a drive
    // answers them during a long operation: nothing is waited for.
    explicit TModePage2A(TAbstractDevice& device) : TModePage(device, 0x2A) { SetReadyWait(0); }
    uint16_t MaxReadSpeed() const { return Be16(8); }
    uint16_t MaxWriteSpeed() const { return Be16(18); }
    uint16_t CurrentWriteSpeed() const { return Be16(20); }
    uint16_t CurrentWriteSpeedSelected() const { return Be16(28); }
    uint16_t WriteSpeedDescriptorCount() const { return Be16(30); }
    uint16_t WriteSpeed(unsigned n) const {
        return n < WriteSpeedDescriptorCount() ? Be16(34 + 4 * size_t(n)) : 0;
    }
    bool ReadsDvdRom() const { return Byte(2) & 0x08; }
    bool ReadsDvdR() const { return Byte(2) & 0x10; }
    bool ReadsDvdRam() const { return Byte(2) & 0x20; }
    bool WritesCdR() const { return Byte(3) & 0x01; }
    bool WritesCdRw() const { return Byte(3) & 0x02; }
    bool WritesDvdR() const { return Byte(3) & 0x10; }
    bool WritesDvdRam() const { return Byte(3) & 0x20; }
};

class TModePage5 final : public TModePage {
  public:
    explicit TModePage5(TAbstractDevice& device) : TModePage(device, 0x05) {}
    // A drive refusing the page is asked again with buffer-underrun
    // protection flipped; the page keeps the value that was accepted.
    bool Write() override;

    bool Bufe() const { return Byte(2) & 0x40; }
    void SetBufe(bool on) { SetBit(2, 0x40, on); }
    bool TestWrite() const { return Byte(2) & 0x10; }
    void SetTestWrite(bool on) { SetBit(2, 0x10, on); }
    uint8_t WriteType() const { return Byte(2) & 0x0F; }
    void SetWriteType(uint8_t type) { SetField(2, 0x0F, type); }
    uint8_t MultiSession() const { return Byte(3) >> 6; }
    void SetMultiSession(uint8_t value) { SetField(3, 0xC0, uint8_t(value << 6)); }
    bool FixedPacket() const { return Byte(3) & 0x20; }
    void SetFixedPacket(bool on) { SetBit(3, 0x20, on); }
    bool Copy() const { return Byte(3) & 0x10; }
    void SetCopy(bool on) { SetBit(3, 0x10, on); }
    uint8_t TrackMode() const { return Byte(3) & 0x0F; }
    void SetTrackMode(uint8_t mode) { SetField(3, 0x0F, mode); }
    bool Byte4Bit7() const { return Byte(4) & 0x80; }
    void SetByte4Bit7(bool on) { SetBit(4, 0x80, on); }
    uint8_t DataBlockType() const { return Byte(4) & 0x0F; }
    void SetDataBlockType(uint8_t type) { SetField(4, 0x0F, type); }
    uint8_t SessionFormat() const { return Byte(8); }
    void SetSessionFormat(uint8_t format) { buffer_[8] = format; }
    uint32_t PacketSize() const { return Be32(10); }
    void SetPacketSize(uint32_t size);
    uint16_t AudioPauseLength() const { return Be16(14); }
    void SetAudioPauseLength(uint16_t length) {
        buffer_[14] = uint8_t(length >> 8);
        buffer_[15] = uint8_t(length);
    }

  private:
    void SetBit(size_t at, uint8_t mask, bool on) {
        buffer_[at] = on ? uint8_t(buffer_[at] | mask) : uint8_t(buffer_[at] & ~mask);
    }
    void SetField(size_t at, uint8_t mask, uint8_t value) {
        buffer_[at] = uint8_t((buffer_[at] & ~mask) | (value & mask));
    }
};

class TDiscInformation final : public TAbstractModePage {
  public:
    explicit TDiscInformation(TAbstractDevice& device) : TAbstractModePage(device, 64) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }
    void Reset() override;

    uint8_t DiscStatus() const { return Byte(2) & 0x03; }
    uint8_t LastSessionState() const { return (Byte(2) >> 2) & 0x03; }
    bool Erasable() const { return Byte(2) & 0x10; }
    uint8_t Sessions() const { return Byte(4); }
    uint8_t FirstTrackInLastSession() const { return Byte(5); }
    uint8_t LastTrackInLastSession() const { return Byte(6); }
    uint32_t LastSessionLeadInStart() const { return Be32(16); }
    uint32_t LastPossibleLeadOutStart() const { return Be32(20); }
    // The last possible lead-out as a sector count. Only CD media give it as
    // a time; on every other class the field is already a sector address.
    int64_t LastPossibleLeadOutSectors(int profileClass) const;
    bool Blank() const { return read_ && DiscStatus() == 0; }
};

class TTrackInformation final : public TAbstractModePage {
  public:
    explicit TTrackInformation(TAbstractDevice& device) : TAbstractModePage(device, 36) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }
    void Reset() override;

    void SetAddress(uint8_t addressType, uint32_t number) {
        addressType_ = addressType & 0x03;
        number_ = number;
    }
    uint32_t TrackStart() const { return Be32(8); }
    uint32_t NextWritableAddress() const { return Be32(12); }
    // A track reserved ahead of its write (RESERVE TRACK).
    bool Reserved() const { return Byte(6) & 0x80; }
    bool NextWritableValid() const { return Byte(7) & 0x01; }
    uint32_t FreeBlocks() const { return Be32(16); }
    uint32_t TrackSize() const { return Be32(24); }

  private:
    uint8_t addressType_ = 0;
    uint32_t number_ = 0;
};

// Answers of GET CONFIGURATION: feature descriptors and the profile list.
class TProfileList final : public TAbstractModePage {
  public:
    explicit TProfileList(TAbstractDevice& device) : TAbstractModePage(device, 4096) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }

    void SetRequest(uint8_t requestType, uint16_t startingFeature) {
        requestType_ = requestType & 0x03;
        startingFeature_ = startingFeature;
    }
    int CurrentProfile() const { return read_ ? Be16(6) : 0; }
    int CurrentProfileClass() const { return profileClass_; }

    struct Feature {
        uint16_t code = 0;
        uint8_t flags = 0;
        uint8_t additionalLength = 0;
        std::span<const uint8_t> data;  // within the answer, never past it
    };
    size_t FeatureCount() const { return Features().size(); }
    Feature FeatureAt(size_t n) const;
    size_t ProfileCount() const;
    int ProfileAt(size_t n) const;

  private:
    std::vector<Feature> Features() const;

    uint8_t requestType_ = 0;
    uint16_t startingFeature_ = 0;
    int profileClass_ = 0;
};

// READ DVD/DISC STRUCTURE of one format.
class TDvdStructure : public TAbstractModePage {
  public:
    TDvdStructure(TAbstractDevice& device, size_t bufferSize, uint8_t format)
        : TAbstractModePage(device, bufferSize), format_(format) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }

  protected:
    uint8_t mediaType_ = 0;  // CDB byte 1: 1 for BD

  private:
    uint8_t format_;
};

class TDvdStructure00h final : public TDvdStructure {
  public:
    explicit TDvdStructure00h(TAbstractDevice& device) : TDvdStructure(device, 4100, 0x00) {}
    void SetBluRay(bool bd) { mediaType_ = bd ? 1 : 0; }
    std::string ManufacturerId() const { return mediaType_ ? Text(104, 109) : Text(23, 30); }
    std::string MediaTypeId() const { return mediaType_ ? Text(110, 112) : Text(31, 33); }
    std::string Revision() const;
};

class TDvdStructure0Eh final : public TDvdStructure {
  public:
    explicit TDvdStructure0Eh(TAbstractDevice& device) : TDvdStructure(device, 2052, 0x0E) {}
    std::string ManufacturerId() const;
};

class TDvdStructure11h final : public TDvdStructure {
  public:
    explicit TDvdStructure11h(TAbstractDevice& device) : TDvdStructure(device, 2052, 0x11) {}
    std::string ManufacturerId() const { return Text(23, 30); }
    std::string MediaTypeId() const { return Text(31, 33); }
    std::string Revision() const;
};

// Layer boundary information of a double-layer DVD.
class TDvdStructure20h final : public TDvdStructure {
  public:
    explicit TDvdStructure20h(TAbstractDevice& device) : TDvdStructure(device, 12, 0x20) {}
    uint32_t Layer0Capacity() const { return Be32(8); }
};

class TReadFormatCapacities final : public TAbstractModePage {
  public:
    explicit TReadFormatCapacities(TAbstractDevice& device) : TAbstractModePage(device, 2048) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }

    size_t DescriptorCount() const { return read_ ? (dataLength_ - 4) / 8 : 0; }
    uint32_t Blocks(size_t n) const { return Be32(4 + 8 * n); }
    uint8_t FormatType(size_t n) const { return Byte(4 + 8 * n + 4) >> 2; }
    // The kind of the first descriptor, the current or maximum capacity (its
    // Blocks(0)): 1 unformatted, 2 formatted, 3 no medium.
    uint8_t CurrentDescriptorType() const { return Byte(8) & 0x03; }
    uint32_t TypeParameter(size_t n) const { return Be32(4 + 8 * n + 4) & 0xFFFFFF; }
};

class TGetPerformance : public TAbstractModePage {
  public:
    explicit TGetPerformance(TAbstractDevice& device, size_t bufferSize = 808)
        : TAbstractModePage(device, bufferSize) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }

    void SetRequest(uint8_t dataType, uint32_t startLba, uint8_t type) {
        dataType_ = dataType & 0x1F;
        startLba_ = startLba;
        type_ = type;
    }
    size_t DescriptorCount() const { return dataLength_ / 16; }
    uint32_t EndLba(size_t n) const { return Be32(8 + 16 * n + 8); }

  protected:
    uint8_t dataType_ = 0;
    uint32_t startLba_ = 0;
    uint8_t type_ = 0;
};

class TWriteSpeedPerformance final : public TGetPerformance {
  public:
    explicit TWriteSpeedPerformance(TAbstractDevice& device);
    void SetStartLba(uint32_t lba) { startLba_ = lba; }
    // Resizes the buffer and forgets the last answer.
    void SetMaxDescriptors(size_t n);
    size_t SpeedCount() const { return std::min(DescriptorCount(), maxDescriptors_); }
    uint32_t WriteSpeed(size_t n) const { return Be32(8 + 16 * n + 12); }

  private:
    size_t maxDescriptors_ = 50;
};

class TSetStreaming final : public TAbstractModePage {
  public:
    explicit TSetStreaming(TAbstractDevice& device);
    bool Read(uint8_t* = nullptr) override { return false; }
    bool Write() override;
    void Reset() override;

    void SetStartLba(uint32_t v) { Put(4, v); }
    void SetEndLba(uint32_t v) { Put(8, v); }
    void SetReadSize(uint32_t v) { Put(12, v); }
    void SetReadTime(uint32_t v) { Put(16, v); }
    void SetWriteSize(uint32_t v) { Put(20, v); }
    void SetWriteTime(uint32_t v) { Put(24, v); }

  private:
    void Put(size_t at, uint32_t value);
};

class TGenericToc : public TAbstractModePage {
  public:
    explicit TGenericToc(TAbstractDevice& device, uint8_t format)
        : TAbstractModePage(device, 1028), format_(format) {}
    bool Read(uint8_t* sense18 = nullptr) override;
    bool Write() override { return false; }
    void Reset() override;

  private:
    uint8_t format_;
};

class TATIPReader final : public TGenericToc {
  public:
    explicit TATIPReader(TAbstractDevice& device) : TGenericToc(device, 4) {}
    int32_t LeadInStart() const { return Byte(12) * 4500 + Byte(13) * 75 + Byte(14); }
};

}  // namespace arv::device
