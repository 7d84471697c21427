// Record objects for the drive's MMC data structures, one class per command.

#include "device/mmc_records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/engine_utils.h"
#include "core/various_utils.h"
#include "device/drive_answers.h"
#include "device/hash_rmd.h"
#include "device/sense_tables.h"
#include "platform/window_messages.h"

namespace arv::device {

namespace {

// One row of the profile name table: an MMC profile number and its display name.
struct ProfileName {
    int profile;
    std::string_view name;
};

// Searched front to back by ProfileToName; a profile without a row gets no name. FFFFh is stored
// unsigned, so ProfileToName maps -1 onto it before the search.
constexpr ProfileName kProfileNames[] = {
    {0x01, "HDD"},
    {0x02, "Removable HDD"},
    {0x03, "MO Erasable"},
    {0x04, "Optical WORM"},
    {0x05, "AS-MO"},
    {0x08, "CD-ROM"},
    {0x09, "CD-R"},
    {0x0A, "CD-RW"},
    {0x10, "DVD-ROM"},
    {0x11, "DVD-R"},
    {0x12, "DVD-RAM"},
    {0x13, "DVD-RW"},
    {0x14, "DVD-RW Sequential"},
    {0x15, "DL DVD-R Sequential"},
    {0x16, "DL DVD-R Jump Recording"},
    {0x1A, "DVD+RW"},
    {0x1B, "DVD+R"},
    {0x20, "DD CD-ROM"},
    {0x21, "DD CD-R"},
    {0x22, "DD CD-RW"},
    {0x2A, "DL DVD+RW"},
    {0x2B, "DL DVD+R"},
    {0x40, "BD-ROM"},
    {0x41, "BD-R Sequential"},
    {0x42, "BD-R Random"},
    {0x43, "BD-RE"},
    {0x50, "HD DVD-ROM"},
    {0x51, "HD DVD-R"},
    {0x52, "HD DVD-RAM"},
    {0x80, "HD-BURN CD-ROM"},
    {0x81, "HD-BURN CD-R"},
    {0x82, "HD-BURN CD-RW"},
    {0xFFFF, "CUSTOM"},
};

// Writes the low 16 bits big-endian into two CDB bytes; higher bits of value are dropped, so
// 0x12345 is stored as 23h 45h.
void PutCdb16(uint8_t* at, size_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

// Writes four bytes big-endian as two 16-bit halves: 0x00010203 becomes 00 01 02 03.
void PutCdb32(uint8_t* at, uint32_t value) {
    PutCdb16(at, value >> 16);
    PutCdb16(at + 2, value & 0xFFFF);
}

// Two uppercase hex digits; the third byte holds snprintf's terminator.
std::string HexByte(uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The allocation length of a 16-bit CDB field is at most what it can hold.
size_t Allocation(size_t wanted) {
    return std::min<size_t>(wanted, 0xFFFF);
}

}  // namespace

// Returns an empty view for any profile without a row, including 0.
std::string_view ProfileToName(int profile) {
    // -1 is how a signed reader sees the 16-bit FFFFh.
    if (profile == -1)
        profile = 0xFFFF;
    for (const auto& row : kProfileNames)
        if (row.profile == profile)
            return row.name;
    return {};
}

// Checks the ranges in this order, so HD DVD profiles (50h to 52h) share the BD class with 40h to
// 43h. For example, 2Bh gives kProfileClassDvd, 81h gives kProfileClassCd, and 01h (HDD) gives 1.
int ProfileClass(int profile) {
    if (profile == 0)
        return 0;
    if ((profile >= 0x08 && profile <= 0x0A) || (profile >= 0x20 && profile <= 0x22) ||
        (profile >= 0x80 && profile <= 0x82))
        return kProfileClassCd;
    if ((profile >= 0x10 && profile <= 0x16) || profile == 0x1A || profile == 0x1B ||
        profile == 0x2A || profile == 0x2B)
        return kProfileClassDvd;
    if ((profile >= 0x40 && profile <= 0x43) || (profile >= 0x50 && profile <= 0x52))
        return kProfileClassBd;
    return 1;
}

// Profiles that share case labels share a size; ROM profiles and any unlisted profile give 0.
uint32_t ProfileNominalCapacity(int profile) {
    switch (profile) {
        case 0x09:
        case 0x0A:
            return 359'843;
        case 0x11:
        case 0x13:
        case 0x14:
            return 2'297'888;
        case 0x12:  // a 4.7 GB DVD-RAM's user area
            return 2'236'704;
        case 0x15:
        case 0x16:
            return 4'171'104;
        case 0x1A:
        case 0x1B:
            return 2'295'104;
        case 0x21:
        case 0x22:
        case 0x81:
        case 0x82:
            return 720'000;
        case 0x2A:
        case 0x2B:
            return 0x3FB000;
        case 0x41:
        case 0x42:
        case 0x43:
            return 0xBA7400;
        default:
            return 0;
    }
}

// ---- base -----------------------------------------------------------------

TAbstractModePage::TAbstractModePage(TAbstractDevice& device, size_t bufferSize, uint8_t pageCode)
    : device_(device), pageCode_(pageCode) {
    // The starting size goes through the same rounding and cap as any later growth.
    Resize(bufferSize);
}

void TAbstractModePage::Resize(size_t size) {
    // Rounds up to a multiple of 4, then caps: 13 becomes 16, 808 stays 808, and 70000 becomes
    // 65532. assign zeroes the contents, so any earlier answer is lost.
    size = std::min((size + 3) & ~size_t(3), kMaxRecordBuffer);
    buffer_.assign(size, 0);
}

std::string TAbstractModePage::Text(size_t from, size_t to) const {
    std::string text;
    // The range is inclusive and stops at the buffer's end; only bytes below 32 are dropped, so
    // bytes of 128 and above are kept.
    for (size_t i = from; i <= to && i < buffer_.size(); ++i)
        if (buffer_[i] >= 32)
            text += char(buffer_[i]);
    return Trim(text);
}

// A first readiness check with 0 seconds fills the fixed-format sense data. Only sense key 2 with
// ASC 04h (becoming ready) or key 6 with ASC 28h (medium changed) leads to a 100 ms pause and then
// a wait of up to readyWaitSeconds_. Any other error returns at once and leaves it to the command
// that follows.
void TAbstractModePage::WaitForReady() {
    std::array<uint8_t, 18> sense{};
    if (AnswersReady(device_, 0, sense.data()) || readyWaitSeconds_ <= 0)
        return;  // ready, or the caller polls again itself
    const uint8_t key = sense[2] & 0x0F, asc = sense[12];
    const bool becomingReady = key == 0x02 && asc == 0x04;
    const bool mediumChanged = key == 0x06 && asc == 0x28;
    if (!becomingReady && !mediumChanged)
        return;
    (void)platform::WaitHandlingOwnMessages(std::chrono::milliseconds(100));
    (void)AnswersReady(device_, readyWaitSeconds_);
}

// The transfer length never exceeds the buffer, whatever allocation the caller passes.
bool TAbstractModePage::ExecuteIn(std::span<const uint8_t> cdb, size_t allocation,
                                  uint8_t* sense18) {
    AspiCommandBlock block;
    block.flags = SRB_DIR_IN;
    block.data = buffer_.data();
    block.dataLength = uint32_t(std::min(allocation, buffer_.size()));
    block.senseLength = 18;
    block.cdbLength = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.cdb.begin());
    const bool ok = device_.ExecuteCommand(block) && block.status == SS_COMP;
    // The residual is clamped so the count cannot wrap: a 64-byte request with residual 30 leaves
    // answered_ at 34. A failed command leaves 0, so AnswerWhole then fails for any positive
    // reported length.
    answered_ = ok ? block.dataLength - std::min(block.residual, block.dataLength) : 0;
    // Sense is parsed on both success and failure; the caller's copy is made only on failure.
    device_.ParseAspiSense(block);
    if (!ok && sense18)
        std::copy_n(block.sense.begin(), 18, sense18);
    return ok;
}

// Base records neither read nor write; every record that can do so overrides these.
bool TAbstractModePage::Read(uint8_t*) {
    return false;
}
bool TAbstractModePage::Write() {
    return false;
}

// Bytes 0 and 1 are kept, and the zeroed range ends at 2 plus dataLength_, capped at the buffer
// size.
void TAbstractModePage::ClearAnswerBody() {
    if (!read_)
        return;
    const size_t end = std::min<size_t>(2 + size_t(dataLength_), buffer_.size());
    std::fill(buffer_.begin() + 2, buffer_.begin() + end, 0);
}

void TAbstractModePage::Reset() {
    std::fill(buffer_.begin(), buffer_.end(), 0);
}

// Because length is clamped to the buffer, the hashed range from byte 2 never passes the buffer's
// end. With dataLength_ 34, bytes 2 to 33 are hashed; a length below 2 hashes nothing.
std::array<uint8_t, 16> TAbstractModePage::GetFingerprint() const {
    if (!read_)
        return {};
    const size_t length = std::min<size_t>(dataLength_, buffer_.size());
    const size_t hashed = length >= 2 ? length - 2 : 0;
    return RipeMd128(std::span(buffer_).subspan(2, hashed));
}

// ---- mode pages -----------------------------------------------------------

bool TModePage::Read(uint8_t*) {
    // The buffer is zeroed first, so fields the drive does not send read as 0.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    read_ = AnsweredInTime([&] {
        return device_.ModeSense(pageCode_, blockLength_, &mediumType_, 0, uint32_t(buffer_.size()),
                                 buffer_.data(), density_);
    });
    // The page length comes from byte 1 only, limited to the buffer.
    dataLength_ = read_ ? Clamp(buffer_[1]) : 0;
    written_ = false;
    return read_;
}

bool TModePage::Write() {
    // An unread page is read first, so MODE SELECT always sends a page that came from the drive.
    if (!read_ && !Read())
        return false;
    // The page code and length are rewritten into bytes 0 and 1 before each MODE SELECT.
    buffer_[0] = pageCode_;
    buffer_[1] = uint8_t(dataLength_);
    written_ = AnsweredInTime([&] { return device_.ModeSelect(0, 0, buffer_.data()); });
    return written_;
}

void TModePage::Reset() {
    ClearAnswerBody();
}

// The second flip restores the BUFE bit, so after a double failure the buffer is as it was before
// the call.
bool TModePage5::Write() {
    if (TModePage::Write())
        return true;
    SetBufe(!Bufe());
    if (TModePage::Write())
        return true;
    SetBufe(!Bufe());
    return false;
}

// The packet size is bytes 10 to 13, big-endian.
void TModePage5::SetPacketSize(uint32_t size) {
    PutCdb32(&buffer_[10], size);
}

// ---- disc and track information -------------------------------------------

bool TDiscInformation::Read(uint8_t* sense18) {
    // Asks for 64 bytes first. Only when the length field plus 2 exceeds 34 does it ask again with
    // the full reported size. For example, a length field of 0040h gives 66, so the buffer grows
    // to 68 and 66 bytes are requested.
    WaitForReady();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::array<uint8_t, 10> cdb{0x51};
    PutCdb16(&cdb[7], 64);
    read_ = ExecuteIn(cdb, 64, sense18) && AnswerWhole(size_t(Be16(0)) + 2, 64);
    if (read_) {
        const size_t reported = size_t(Be16(0)) + 2;
        if (reported > 34) {
            // Resize zeroes the buffer, so the second request fills it from a clean state.
            if (reported > buffer_.size())
                Resize(reported);
            const size_t allocation = Allocation(std::min(reported, buffer_.size()));
            PutCdb16(&cdb[7], allocation);
            read_ =
                ExecuteIn(cdb, allocation, sense18) && AnswerWhole(size_t(Be16(0)) + 2, allocation);
        }
    }
    dataLength_ = read_ ? Clamp(size_t(Be16(0)) + 2) : 0;
    return read_ && dataLength_ != 0;
}

void TDiscInformation::Reset() {
    ClearAnswerBody();
}

// For CD media, bytes 20 to 23 hold a time. A nonzero byte 20 is taken as hours: 1,0,0,0 gives
// 1*60*60*75 = 270000. Otherwise bytes 21 to 23 go through CdTimeToAddress as minute, second and
// frame.
int64_t TDiscInformation::LastPossibleLeadOutSectors(int profileClass) const {
    if (profileClass != kProfileClassCd)
        return LastPossibleLeadOutStart();
    if (Byte(20) != 0)
        return ((int64_t(Byte(20)) * 60 + Byte(21)) * 60 + Byte(22)) * 75 + Byte(23);
    return CdTimeToAddress(Byte(21), Byte(22), Byte(23));
}

bool TTrackInformation::Read(uint8_t* sense18) {
    WaitForReady();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    // CDB byte 1 carries the address type (masked to 2 bits by SetAddress), and bytes 2 to 5 carry
    // the track, session or LBA number.
    std::array<uint8_t, 10> cdb{0x52, addressType_};
    PutCdb32(&cdb[2], number_);
    PutCdb16(&cdb[7], buffer_.size());
    read_ =
        ExecuteIn(cdb, buffer_.size(), sense18) && AnswerWhole(size_t(Be16(0)) + 2, buffer_.size());
    dataLength_ = read_ ? Clamp(Be16(0)) : 0;
    if (read_) {
        // Older drives answer fewer fields; the missing ones read as zero.
        const size_t answered = std::min<size_t>(size_t(Be16(0)) + 2, buffer_.size());
        // The 36-byte buffer always covers index 34, so the fill stays in range.
        if (answered < 34)
            std::fill(buffer_.begin() + answered, buffer_.begin() + 34, 0);
    }
    return read_;
}

void TTrackInformation::Reset() {
    ClearAnswerBody();
}

// ---- configuration --------------------------------------------------------

bool TProfileList::Read(uint8_t* sense18) {
    // Makes extraTries_ more attempts after the first, with a 200 ms pause before each retry.
    WaitForReady();
    for (int attempt = 0; attempt <= extraTries_; ++attempt) {
        if (attempt > 0)
            (void)platform::WaitHandlingOwnMessages(std::chrono::milliseconds(200));
        std::fill(buffer_.begin(), buffer_.end(), 0);
        std::array<uint8_t, 10> cdb{0x46, requestType_};
        PutCdb16(&cdb[2], startingFeature_);
        PutCdb16(&cdb[7], Allocation(buffer_.size()));
        read_ = ExecuteIn(cdb, Allocation(buffer_.size()), sense18);
        if (!read_)
            continue;
        // The 4-byte length field at the start does not count itself.
        const uint64_t reported = uint64_t(Be32(0)) + 4;
        read_ = AnswerWhole(reported, Allocation(buffer_.size()));
        if (!read_)
            continue;
        // Growing is bounded by the cap, so this asks again at most once more.
        if (reported > buffer_.size() && buffer_.size() < kMaxRecordBuffer) {
            Resize(size_t(std::min<uint64_t>(reported, kMaxRecordBuffer)));
            // Growing does not use up a try: the same attempt repeats with the larger buffer. With
            // a 4096-byte buffer and 6000 reported, it resizes to 6000 and asks again.
            --attempt;
            continue;
        }
        break;
    }
    dataLength_ = read_ ? Clamp(uint64_t(Be32(0)) + 4) : 0;
    // The class comes from the current profile at bytes 6 and 7 of the header.
    profileClass_ = read_ ? ProfileClass(Be16(6)) : 0;
    return read_;
}

// Parsed anew on every call, so FeatureAt, FeatureCount, ProfileCount and ProfileAt each walk the
// whole answer.
std::vector<TProfileList::Feature> TProfileList::Features() const {
    std::vector<Feature> features;
    if (!read_)
        return features;
    const std::span<const uint8_t> data = std::span(buffer_).first(dataLength_);
    // Each descriptor is a 4-byte header plus additionalLength bytes. The walk stops when fewer
    // than 4 bytes remain, and a last descriptor that is cut off keeps only the bytes present.
    for (size_t at = 8; at + 4 <= data.size();) {
        Feature f;
        f.code = uint16_t(data[at] << 8 | data[at + 1]);
        f.flags = data[at + 2];
        f.additionalLength = data[at + 3];
        f.data = data.subspan(at + 4, std::min<size_t>(f.additionalLength, data.size() - at - 4));
        features.push_back(f);
        at += 4 + size_t(f.additionalLength);
    }
    return features;
}

TProfileList::Feature TProfileList::FeatureAt(size_t n) const {
    const auto features = Features();
    return n < features.size() ? features[n] : Feature{};
}

// Feature 0 is the profile list, with 4 bytes per profile descriptor; 0 when it is absent.
size_t TProfileList::ProfileCount() const {
    for (const auto& f : Features())
        if (f.code == 0)
            return f.data.size() / 4;
    return 0;
}

int TProfileList::ProfileAt(size_t n) const {
    for (const auto& f : Features())
        if (f.code == 0)
            return n < f.data.size() / 4 ? int(f.data[4 * n] << 8 | f.data[4 * n + 1]) : 0;
    return 0;
}

// ---- structures, capacities, performance ----------------------------------

bool TDvdStructure::Read(uint8_t* sense18) {
    WaitForReady();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    // CDB byte 1 carries the media type (1 for BD), byte 7 the format, and bytes 8 and 9 the
    // allocation length.
    std::array<uint8_t, 12> cdb{0xAD, mediaType_};
    cdb[7] = format_;
    PutCdb16(&cdb[8], Allocation(buffer_.size()));
    read_ = ExecuteIn(cdb, Allocation(buffer_.size()), sense18) &&
            AnswerWhole(size_t(Be16(0)) + 2, Allocation(buffer_.size()));
    dataLength_ = read_ ? Clamp(size_t(Be16(0)) + 2) : 0;
    return read_;
}

std::string TDvdStructure00h::Revision() const {
    // The revision byte sits at offset 113 for BD and at offset 34 for DVD.
    return HexByte(Byte(mediaType_ ? 113 : 34));
}
std::string TDvdStructure11h::Revision() const {
    return HexByte(Byte(34));
}

std::string TDvdStructure0Eh::ManufacturerId() const {
    // Two text fields are always joined; the third is added only when byte 10 is 0.
    std::string id = Text(21, 26) + Text(29, 34);
    if (Byte(10) == 0)
        id += Text(37, 42);
    return Trim(id);
}

bool TReadFormatCapacities::Read(uint8_t* sense18) {
    WaitForReady();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::array<uint8_t, 10> cdb{0x23};
    PutCdb16(&cdb[7], buffer_.size());
    // The capacity list length is in byte 3 after a 4-byte header, so a successful read gives
    // dataLength_ of at least 4. That keeps DescriptorCount from underflowing.
    read_ =
        ExecuteIn(cdb, buffer_.size(), sense18) && AnswerWhole(size_t(Byte(3)) + 4, buffer_.size());
    dataLength_ = read_ ? Clamp(size_t(Byte(3)) + 4) : 0;
    return read_;
}

bool TGetPerformance::Read(uint8_t* sense18) {
    WaitForReady();
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::array<uint8_t, 12> cdb{0xAC, dataType_};
    PutCdb32(&cdb[2], startLba_);
    // This allocation field counts descriptors, not bytes: the default 808-byte buffer asks for
    // (808-8)/16 = 50.
    PutCdb16(&cdb[8], (buffer_.size() - 8) / 16);
    cdb[10] = type_;
    read_ = ExecuteIn(cdb, buffer_.size(), sense18) &&
            AnswerWhole(uint64_t(Be32(0)) + 4, buffer_.size());
    // Descriptors start after the 8-byte header: only those inside the buffer count.
    dataLength_ = read_ ? uint32_t(std::min<uint64_t>(Be32(0), buffer_.size() - 8)) : 0;
    return read_;
}

// Room for 50 descriptors of 16 bytes after the 8-byte header, requested as type 03h, whose
// descriptors WriteSpeed reads.
TWriteSpeedPerformance::TWriteSpeedPerformance(TAbstractDevice& device)
    : TGetPerformance(device, 50 * 16 + 8) {
    type_ = 0x03;
}

void TWriteSpeedPerformance::SetMaxDescriptors(size_t n) {
    // Capped at (65532-8)/16 = 4095 descriptors, giving a buffer of 65528 bytes. The resize zeroes
    // the buffer, hence the reset read state.
    n = std::min(n, (kMaxRecordBuffer - 8) / 16);
    maxDescriptors_ = n;
    Resize(n * 16 + 8);
    read_ = false;
    dataLength_ = 0;
}

// The 28-byte buffer is the streaming descriptor sent as SET STREAMING's parameter data.
TSetStreaming::TSetStreaming(TAbstractDevice& device) : TAbstractModePage(device, 28) {
    Reset();
}

void TSetStreaming::Put(size_t at, uint32_t value) {
    PutCdb32(&buffer_[at], value);
}

// Everything is zeroed, then read time (bytes 16 to 19) and write time (bytes 24 to 27) are set to
// 1000.
void TSetStreaming::Reset() {
    TAbstractModePage::Reset();
    SetReadTime(1000);
    SetWriteTime(1000);
}

// Sends all 28 descriptor bytes; CDB bytes 9 and 10 carry that parameter length. No readiness wait
// precedes it.
bool TSetStreaming::Write() {
    AspiCommandBlock block;
    block.flags = SRB_DIR_OUT;
    block.data = buffer_.data();
    block.dataLength = 28;
    block.senseLength = 18;
    block.cdbLength = 12;
    block.cdb[0] = 0xB6;
    PutCdb16(&block.cdb[9], 28);
    written_ = device_.ExecuteCommand(block) && block.status == SS_COMP;
    device_.ParseAspiSense(block);
    return written_;
}

bool TGenericToc::Read(uint8_t* sense18) {
    std::fill(buffer_.begin(), buffer_.end(), 0);
    // CDB byte 2 carries the TOC format; unlike the other readers, this one does not wait for
    // readiness first.
    std::array<uint8_t, 10> cdb{0x43, 0, format_};
    PutCdb16(&cdb[7], buffer_.size());
    read_ =
        ExecuteIn(cdb, buffer_.size(), sense18) && AnswerWhole(size_t(Be16(0)) + 2, buffer_.size());
    dataLength_ = read_ ? Clamp(Be16(0)) : 0;
    return read_;
}

// Marking the record unread also makes GetFingerprint return zeros and further ClearAnswerBody
// calls do nothing until the next Read.
void TGenericToc::Reset() {
    ClearAnswerBody();
    read_ = false;
}

}  // namespace arv::device
