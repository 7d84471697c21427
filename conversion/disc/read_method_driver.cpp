// Sectors read from a disc in a drive by one of the read methods.

#include "conversion/disc/read_method_driver.h"

#include <algorithm>
#include <cstring>

#include "conversion/disc/cd_sectors.h"
#include "core/engine_utils.h"
#include "core/stream.h"
#include "device/sense_tables.h"

namespace arv::disc {

using device::AspiCommandBlock;

namespace {

// Sense of a drive without a medium: NOT READY, MEDIUM NOT PRESENT.
constexpr uint8_t kNotReady = 0x02;
// Fixed-format sense: the sense key is the low nibble of byte 2 and the additional sense code is
// byte 12.
constexpr uint8_t kMediumNotPresent = 0x3A;
// CD addresses count from the start of the 2-second pregap.
constexpr int64_t kPregapFrames = 150;
// A header further than this from the requested address is not the sector asked for.
constexpr int64_t kMaxAddressDelta = 8;
// WaitUntilReady times in seconds: after a failed read, and before each realigned read.
constexpr int kReadySecondsAfterFailure = 5;
constexpr int kReadySecondsBeforeRealign = 10;

// 2448 bytes is a 2352-byte raw sector followed by 96 subchannel bytes.
bool IsSubchannelSize(size_t size) {
    return size == 2448;
}

}  // namespace

// The provider is asked for a device each time SetReadMethod sets up a method, so the drive in use
// can change between setups.
TReadMethodDriver::TReadMethodDriver(DeviceProvider provider) : provider_(std::move(provider)) {}

TReadMethodDriver::TReadMethodDriver(device::TAbstractDevice* drive)
    : provider_([drive] { return drive; }) {}

// A table of read methods: each gives a sector size, a routine and three setup values. Families of
// three raw sizes come in the order 2352, 2368, 2448; for example, method 3 is raw(2, 3), which is
// 2368, and method 9 is 2448. Methods 0 and 1 have no routine, so ReadSectors fails under them.
TReadMethodDriver::MethodRow TReadMethodDriver::RowOf(int method) {
    // The three raw sizes every family of methods offers, in its order.
    constexpr size_t kRaw[] = {2352, 2368, 2448};
    auto raw = [&](int first, int n) { return kRaw[n - first]; };
    if (method == 0)
        return {0, Routine::None, false, 0, false};
    if (method == 1)
        return {0, Routine::None, false, 0, false};
    if (method <= 4)
        return {raw(2, method), Routine::ReadCd, false, 0, false};
    if (method == 5)
        return {2048, Routine::Read10, false, 0, false};
    if (method <= 9)
        return {method == 6 ? 2336 : raw(7, method), Routine::Read10, true, 0x00, false};
    if (method <= 12)
        return {raw(10, method), Routine::Read10, true, 0x04, true};
    if (method <= 15)
        return {raw(13, method), Routine::Read10, true, 0x82, true};
    if (method <= 18)
        return {raw(16, method), Routine::D8, false, 0, true};
    if (method == 19)
        return {2448, Routine::D8Split, false, 0, false};
    if (method <= 22)
        return {raw(20, method), Routine::D4, false, 0, true};
    if (method <= 25)
        return {raw(23, method), Routine::D5, false, 0, true};
    if (method == 26)
        return {2048, Routine::ReadCd, false, 0, true};
    if (method == 27)
        return {2336, Routine::ReadCd, false, 0, true};
    if (method == 28)
        return {2048, Routine::Read6, false, 0, false};
    if (method <= 32)
        return {method == 29 ? 2336 : raw(30, method), Routine::Read6, true, 0x00, false};
    if (method <= 35)
        return {raw(33, method), Routine::Read6, true, 0x04, true};
    if (method <= 38)
        return {raw(36, method), Routine::Read6, true, 0x82, true};
    if (method == 39)
        return {2048, Routine::Read12, false, 0, false};
    if (method <= 43)
        return {method == 40 ? 2336 : raw(41, method), Routine::Read12, true, 0x00, false};
    if (method <= 46)
        return {raw(44, method), Routine::Read12, true, 0x04, true};
    return {raw(47, method), Routine::Read12, true, 0x82, true};
}

// Asking again for the method in use does nothing, so callers can set it before every read. Any
// other call resets the alignment. Without a device the method is left as it was and the next call
// tries again. Method 0 keeps the previous sector size.
void TReadMethodDriver::SetReadMethod(int method) {
    if (method < 0 || method > kMaxMethod)
        throw Exception("Unknown Read method");
    if (method == method_ && !setupRequested_ && device_ != nullptr)
        return;
    syncOffset_ = 0;
    addressDelta_ = 0;
    aligned_ = false;
    device_ = provider_ ? provider_() : nullptr;
    if (device_ == nullptr)
        return;
    setupRequested_ = false;
    method_ = method;
    const MethodRow row = RowOf(method);
    if (method != 0)
        sectorSize_ = row.sectorSize;
    routine_ = row.routine;
    scrambled_ = row.scrambled;
    // When a row needs a block length, the drive is given the sector size and density;
    // blockLengthSet_ records whether it accepted them.
    blockLengthSet_ =
        !row.setBlockLength || device_->SetBlockDescriptor(uint32_t(row.sectorSize), row.density);
}

// The buffer must hold count x sectorSize_ bytes. The request is split into blocks of
// kBlockSectors, and each block gets up to kRetries tries; the first block that fails every try
// ends the read with false.
bool TReadMethodDriver::ReadSectors(std::span<uint8_t> buffer, int64_t lba, int count) {
    if (device_ == nullptr || routine_ == Routine::None || sectorSize_ == 0 || count <= 0 ||
        lba < 0 || buffer.size() < size_t(count) * sectorSize_)
        return false;
    bool ok = true;
    for (int done = 0; done < count && ok; done += kBlockSectors) {
        const int n = std::min(kBlockSectors, count - done);
        ok = false;
        for (int attempt = 0; attempt < kRetries && !ok; ++attempt)
            ok = ReadBlock(buffer.data() + size_t(done) * sectorSize_, lba + done, n);
    }
    return ok;
}

bool TReadMethodDriver::ReadBlock(uint8_t* out, int64_t lba, int count) {
    return scrambled_ ? ReadRealigned(out, lba, count) : ReadDirect(out, lba, count);
}

// After a failure the drive is checked at once. If it is ready the read is tried once more; if it
// has no medium the read fails; otherwise the driver waits up to 5 seconds and tries a last time.
bool TReadMethodDriver::ReadDirect(uint8_t* out, int64_t lba, int count) {
    if (Run(routine_, out, lba, count))
        return true;
    std::array<uint8_t, 18> sense{};
    if (device_->WaitUntilReady(0, sense.data()))
        return Run(routine_, out, lba, count);
    if ((sense[2] & 0x0F) == kNotReady && sense[12] == kMediumNotPresent)
        return false;
    (void)device_->WaitUntilReady(kReadySecondsAfterFailure, nullptr);
    return Run(routine_, out, lba, count);
}

// Finds where the sector before lba starts in what the drive returns for it,
// which gives the offset of every later sector and how far the drive's
// addressing is off.
bool TReadMethodDriver::Align(int64_t lba) {
    // The sector before lba is probed, or sector 0 when lba is 0. This needs a raw sector size of
    // at least 2352 so the sync and header come back.
    const int64_t probe = std::max<int64_t>(lba - 1, 0);
    std::vector<uint8_t> work(sectorSize_);
    if (sectorSize_ < kRawSectorSize || !Run(routine_, work.data(), probe, 1))
        return false;
    const auto header = FindSectorHeader(std::span(work).first(kRawSectorSize));
    if (!header)
        return false;
    // The header address includes the 150-frame pregap. If probing 1000 returns header address
    // 1152, delta = 1002 - 1000 = 2. Deltas beyond 8 either way are rejected.
    const int64_t delta = (header->address - kPregapFrames) - probe;
    if (delta > kMaxAddressDelta || delta < -kMaxAddressDelta)
        return false;
    syncOffset_ = header->syncOffset;
    addressDelta_ = delta;
    aligned_ = true;
    return true;
}

// The sector at lba sits in frame lba - delta, at syncOffset_. For lba 1000 and delta 2, reading
// starts at frame 998, with one frame more when the offset is not zero.
bool TReadMethodDriver::ReadRealigned(uint8_t* out, int64_t lba, int count) {
    (void)device_->WaitUntilReady(kReadySecondsBeforeRealign, nullptr);
    if (!aligned_ && !Align(lba))
        return false;
    // Sector x starts at syncOffset_ in the frame x - delta; with an offset
    // the last sector runs into one frame more.
    const int64_t first = lba - addressDelta_;
    const int frames = count + (syncOffset_ > 0 ? 1 : 0);
    if (first < 0)
        return false;
    std::vector<uint8_t> read(size_t(frames) * sectorSize_);
    if (!Run(routine_, read.data(), first, frames))
        return false;
    // The main channel of the frames as one run; subchannel data stays with its frame.
    std::vector<uint8_t> main(size_t(frames) * kRawSectorSize);
    // The main channel of every frame is joined into one run, so a sector that starts partway into
    // a frame continues into the next one.
    for (int f = 0; f < frames; ++f)
        std::memcpy(&main[size_t(f) * kRawSectorSize], &read[size_t(f) * sectorSize_],
                    kRawSectorSize);
    for (int i = 0; i < count; ++i) {
        // Sector i starts at syncOffset_ + i x 2352 in the joined run. Since the sync offset is
        // under 2337, the extra frame always holds the tail.
        uint8_t* sector = &main[syncOffset_ + size_t(i) * kRawSectorSize];
        if (!std::equal(kSectorSync.begin(), kSectorSync.end(), sector)) {
            aligned_ = false;  // the drive slipped: find the sync again
            return false;
        }
        // The sector is descrambled in place before it is copied out.
        Descramble(std::span(sector, kRawSectorSize));
        uint8_t* target = out + size_t(i) * sectorSize_;
        std::memcpy(target, sector, kRawSectorSize);
        std::memcpy(target + kRawSectorSize, &read[size_t(i) * sectorSize_ + kRawSectorSize],
                    sectorSize_ - kRawSectorSize);
    }
    return true;
}

// Maps the routine to its command; None always fails.
bool TReadMethodDriver::Run(Routine routine, uint8_t* out, int64_t lba, int count) {
    switch (routine) {
        case Routine::None:
            return false;
        case Routine::D8:
            return SendVendorRaw(0xD8, out, lba, count);
        case Routine::D4:
            return SendVendorRaw(0xD4, out, lba, count);
        case Routine::D5:
            return SendVendorRaw(0xD5, out, lba, count);
        case Routine::D8Split:
            return SendD8Split(out, lba, count);
        case Routine::ReadCd:
            return SendReadCd(out, lba, count);
        case Routine::Read6:
            return SendRead6(out, lba, count);
        case Routine::Read10:
            return SendRead10(out, lba, count);
        case Routine::Read12:
            return SendRead12(out, lba, count);
    }
    return false;
}

// Every command reads data in, with 18 sense bytes and the driver's timeout set before each one.
// Sense is parsed even when execution failed, and the result is true only when both succeed.
bool TReadMethodDriver::Send(std::span<const uint8_t> cdb, uint8_t* data, size_t length) {
    AspiCommandBlock block;
    block.flags = device::SRB_DIR_IN;
    block.senseLength = 18;
    block.cdbLength = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.cdb.begin());
    block.data = data;
    block.dataLength = uint32_t(length);
    device_->SetCommandTimeout(kTimeoutMs);
    const bool carried = device_->ExecuteCommand(block);
    return device_->ParseAspiSense(block) && carried;
}

// Byte 10 of the vendor raw commands: 1 for 2368-byte sectors, 2 for 2448, and 0 otherwise.
uint8_t TReadMethodDriver::SubcodeByte() const {
    return sectorSize_ == 2368 ? 1 : IsSubchannelSize(sectorSize_) ? 2 : 0;
}

// Only 2448-byte sectors carry the 96 interleaved subchannel bytes at offset 2352; other sizes are
// left as read.
void TReadMethodDriver::DeinterleaveEach(uint8_t* out, int count) const {
    if (!IsSubchannelSize(sectorSize_))
        return;
    for (int i = 0; i < count; ++i)
        DeinterleaveSubchannel(std::span<uint8_t, kSubchannelSize>(
            out + size_t(i) * sectorSize_ + kRawSectorSize, kSubchannelSize));
}

// The 12-byte command holds a big-endian LBA at bytes 2..5 and a count at 6..9.
bool TReadMethodDriver::SendVendorRaw(uint8_t opcode, uint8_t* out, int64_t lba, int count) {
    std::array<uint8_t, 12> cdb{opcode};
    PutBigEndian32(uint32_t(lba), &cdb[2]);
    PutBigEndian32(uint32_t(count), &cdb[6]);
    cdb[10] = SubcodeByte();
    if (!Send(cdb, out, size_t(count) * sectorSize_))
        return false;
    DeinterleaveEach(out, count);
    return true;
}

// For each sector, READ(10) of one sector fills its first 2352 bytes, then a D8 command with byte
// 10 set to 3 fills the 96 subchannel bytes after them. Any failed command ends the read.
bool TReadMethodDriver::SendD8Split(uint8_t* out, int64_t lba, int count) {
    for (int i = 0; i < count; ++i) {
        uint8_t* sector = out + size_t(i) * sectorSize_;
        std::array<uint8_t, 10> read{0x28};
        PutBigEndian32(uint32_t(lba + i), &read[2]);
        read[8] = 1;
        if (!Send(read, sector, kRawSectorSize))
            return false;
        std::array<uint8_t, 12> sub{0xD8};
        PutBigEndian32(uint32_t(lba + i), &sub[2]);
        PutBigEndian32(1, &sub[6]);
        sub[10] = 3;
        if (!Send(sub, sector + kRawSectorSize, kSubchannelSize))
            return false;
        DeinterleaveSubchannel(
            std::span<uint8_t, kSubchannelSize>(sector + kRawSectorSize, kSubchannelSize));
    }
    return true;
}

// READ CD byte 9: 0x10 asks for user data only; 0x18 for user data plus the EDC/ECC fields; and
// 0xF8 for the whole 2352-byte sector (sync, headers, user data, EDC/ECC).
uint8_t TReadMethodDriver::ReadCdFormatByte() const {
    switch (sectorSize_) {
        case 2048:
            return 0x10;
        case 2336:
            return 0x18;
        default:
            return 0xF8;
    }
}

// READ CD subchannel byte: 2 asks for formatted Q (16 bytes, 2368 total) and 1 for raw P-W (96
// bytes, 2448 total). These values are swapped compared with SubcodeByte.
uint8_t TReadMethodDriver::ReadCdSubchannelByte() const {
    return sectorSize_ == 2368 ? 2 : IsSubchannelSize(sectorSize_) ? 1 : 0;
}

// READ CD takes a 32-bit LBA at bytes 2..5 and a 24-bit count at 6..8.
bool TReadMethodDriver::SendReadCd(uint8_t* out, int64_t lba, int count) {
    std::array<uint8_t, 12> cdb{0xBE};
    PutBigEndian32(uint32_t(lba), &cdb[2]);
    PutBigEndian24(uint32_t(count), &cdb[6]);
    cdb[9] = ReadCdFormatByte();
    cdb[10] = ReadCdSubchannelByte();
    if (!Send(cdb, out, size_t(count) * sectorSize_))
        return false;
    DeinterleaveEach(out, count);
    return true;
}

bool TReadMethodDriver::ReadCdMsf(std::span<uint8_t> buffer, int64_t lba, int count) {
    if (device_ == nullptr || count <= 0 || lba < 0 || buffer.size() < size_t(count) * sectorSize_)
        return false;
    // MSF addresses include the 150-frame pregap, and the end is one past the last sector: lba 0
    // with count 1 asks for 00:02:00 to 00:02:01.
    const Msf start = LbaToMsf(lba + kPregapFrames);
    const Msf end = LbaToMsf(lba + count + kPregapFrames);
    const std::array<uint8_t, 12> cdb{0xB9,
                                      0,
                                      0,
                                      uint8_t(start.minutes),
                                      uint8_t(start.seconds),
                                      uint8_t(start.frames),
                                      uint8_t(end.minutes),
                                      uint8_t(end.seconds),
                                      uint8_t(end.frames),
                                      ReadCdFormatByte(),
                                      ReadCdSubchannelByte(),
                                      0};
    if (!Send(cdb, buffer.data(), size_t(count) * sectorSize_))
        return false;
    DeinterleaveEach(buffer.data(), count);
    return true;
}

// READ(6) has room for only 21 address bits (5 from byte 1) and an 8-bit count, so lba must be
// under 2^21 and count under 256.
bool TReadMethodDriver::SendRead6(uint8_t* out, int64_t lba, int count) {
    const std::array<uint8_t, 6> cdb{
        0x08, uint8_t((lba >> 16) & 0x1F), uint8_t(lba >> 8), uint8_t(lba), uint8_t(count), 0};
    return Send(cdb, out, size_t(count) * sectorSize_);
}

// READ(10) carries a 16-bit count at bytes 7..8.
bool TReadMethodDriver::SendRead10(uint8_t* out, int64_t lba, int count) {
    std::array<uint8_t, 10> cdb{0x28};
    PutBigEndian32(uint32_t(lba), &cdb[2]);
    PutBigEndian16(uint16_t(count), &cdb[7]);
    if (!Send(cdb, out, size_t(count) * sectorSize_))
        return false;
    DeinterleaveEach(out, count);
    return true;
}

// READ(12) carries a 32-bit LBA and a 32-bit count, both big-endian.
bool TReadMethodDriver::SendRead12(uint8_t* out, int64_t lba, int count) {
    std::array<uint8_t, 12> cdb{0xA8};
    PutBigEndian32(uint32_t(lba), &cdb[2]);
    PutBigEndian32(uint32_t(count), &cdb[6]);
    return Send(cdb, out, size_t(count) * sectorSize_);
}

}  // namespace arv::disc
