#pragma once
// Sectors read from a disc in a drive by one of the read methods: plain READ
// commands after the drive's block length was switched, READ CD in several
// sector formats, and vendor raw reads with or without subchannel data. Raw
// reads of data sectors may come back scrambled and off their sector
// boundaries; those are realigned on the sync pattern and descrambled.
//
// Only what the drive hands out is read: no protection of any sector is
// worked around.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "device/abstract_device.h"

namespace arv::disc {

class TReadMethodDriver {
  public:
    // Asked for the drive before every method change; nothing means no drive.
    using DeviceProvider = std::function<device::TAbstractDevice*()>;

    static constexpr int kMaxMethod = 49;
    static constexpr int kRetries = 3;
    static constexpr uint32_t kTimeoutMs = 120'000;
    static constexpr int kBlockSectors = 16;

    explicit TReadMethodDriver(DeviceProvider provider);
    // A driver on one drive that never changes.
    explicit TReadMethodDriver(device::TAbstractDevice* drive);

    // Applies the method's sector size, read command and block length; throws
    // arv::Exception "Unknown Read method" outside 0..49. Without a drive
    // nothing happens and every read fails.
    void SetReadMethod(int method);
    // Applies the current method again at the next SetReadMethod.
    void RequestSetup() { setupRequested_ = true; }

    // count sectors of SectorSize() bytes each from lba into buffer (which
    // holds at least that many bytes); true when every block was read.
    [[nodiscard]] bool ReadSectors(std::span<uint8_t> buffer, int64_t lba, int count);

    // The READ CD MSF form of the current sector size.
    [[nodiscard]] bool ReadCdMsf(std::span<uint8_t> buffer, int64_t lba, int count);

    int Method() const { return method_; }
    size_t SectorSize() const { return sectorSize_; }
    bool BlockLengthSet() const { return blockLengthSet_; }
    bool Scrambled() const { return scrambled_; }
    size_t SyncOffset() const { return syncOffset_; }
    int64_t AddressDelta() const { return addressDelta_; }
    bool Aligned() const { return aligned_; }
    device::TAbstractDevice* Device() const { return device_; }

  private:
    enum class Routine : uint8_t { None, D8, D8Split, D4, D5, ReadCd, Read6, Read10, Read12 };
    struct MethodRow {
        size_t sectorSize;
        Routine routine;
        bool setBlockLength;
        uint8_t density;
        bool scrambled;
    };
    static MethodRow RowOf(int method);

    bool ReadBlock(uint8_t* out, int64_t lba, int count);
    bool ReadDirect(uint8_t* out, int64_t lba, int count);
    bool ReadRealigned(uint8_t* out, int64_t lba, int count);
    bool Align(int64_t lba);
    bool Run(Routine routine, uint8_t* out, int64_t lba, int count);
    bool Send(std::span<const uint8_t> cdb, uint8_t* data, size_t length);
    bool SendVendorRaw(uint8_t opcode, uint8_t* out, int64_t lba, int count);
    bool SendD8Split(uint8_t* out, int64_t lba, int count);
    bool SendReadCd(uint8_t* out, int64_t lba, int count);
    bool SendRead6(uint8_t* out, int64_t lba, int count);
    bool SendRead10(uint8_t* out, int64_t lba, int count);
    bool SendRead12(uint8_t* out, int64_t lba, int count);
    void DeinterleaveEach(uint8_t* out, int count) const;
    uint8_t ReadCdFormatByte() const;
    uint8_t ReadCdSubchannelByte() const;
    uint8_t SubcodeByte() const;

    DeviceProvider provider_;
    device::TAbstractDevice* device_ = nullptr;
    int method_ = 0;
    bool setupRequested_ = false;
    size_t sectorSize_ = 2048;
    Routine routine_ = Routine::None;
    bool blockLengthSet_ = true;
    bool scrambled_ = false;
    size_t syncOffset_ = 0;
    int64_t addressDelta_ = 0;
    bool aligned_ = false;
};

}  // namespace arv::disc
