#pragma once
// Who made the medium in a drive, a fingerprint of its identification data,
// the write speeds the drive offers for it, and which media a drive reads
// and writes at all.

#include <array>
#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/abstract_device.h"

namespace arv::device {

// "x" factors of a speed in KB/s.
float CdSpeedFactor(uint32_t kbps);
float DvdSpeedFactor(uint32_t kbps);
float BdSpeedFactor(uint32_t kbps);
// The whole factor of the first base (CD 1x and the rounded bases drives
// use) that gives one; 0 for none and for FFFFh ("no speed").
int SpeedKBpsToX(uint16_t kbps);

struct CdrVendor {
    std::array<uint8_t, 3> code1;  // minute, second, frame tens
    std::array<uint8_t, 3> code2;  // 0:0:0 for none
    std::string_view longName;
    std::string_view shortName;
};
// Searched in order; the first match wins.
std::span<const CdrVendor> CDRVendorTable();
// The row whose code matches a lead-in start time, or null.
const CdrVendor* FindCdrVendor(uint8_t minute, uint8_t second, uint8_t frame);
// The dye named by the last digit of a lead-in frame.
std::string_view CdrDyeName(uint8_t frame);

class TMediaIdentifier {
  public:
    explicit TMediaIdentifier(TAbstractDevice& device) : device_(device) {}

    // Identifies the medium of this profile and lists its write speeds.
    void SetProfile(int profile);

    int Profile() const { return profile_; }
    bool Identified() const { return identified_; }
    const std::string& Identification() const { return identification_; }
    const std::string& Description() const { return description_; }
    const std::array<uint8_t, 20>& Fingerprint() const { return fingerprint_; }
    const std::vector<uint32_t>& Speeds() const { return speeds_; }
    bool SpeedsKnown() const { return !speeds_.empty(); }
    // KB/s per 1x of the fastest listed speed; 0 when unknown.
    float SpeedUnit() const { return speedUnit_; }

    // Factors of the speeds from 1 to FFFEh KB/s; returns how many there are
    // and writes as many as fit.
    size_t GetSpeedFactors(std::span<float> factors) const;
    // "2x, 4x, 8x", "2.4x" for DVD: always with a decimal point, whatever
    // the locale.
    std::string GetSpeedListText() const;

  private:
    float Factor(uint32_t kbps) const;
    void IdentifyCd();
    void IdentifyRecordableDvd();
    void IdentifyByAdip(bool bluRay);
    void ListSpeeds();
    void ListSpeedsFromCapabilities();
    void ReloadWhenNotReady();

    TAbstractDevice& device_;
    int profile_ = 0;
    int profileClass_ = 0;
    bool identified_ = false;
    std::string identification_;
    std::string description_;
    std::vector<uint32_t> speeds_;
    float speedUnit_ = 0;
    std::array<uint8_t, 20> fingerprint_{};
};

// The media kinds a drive reads or writes.
enum class MediaFlag : uint8_t {
    CdRom,
    CdR,
    CdRw,
    DvdRom,
    DvdR,
    DvdRw,
    DvdRwRestricted,
    DvdRwSequential,
    DvdPlusR,
    DvdPlusRw,
    DvdRam,
    DlDvdR,
    DlDvdPlusR,
    DlDvdPlusRw,
    DdcdRom,
    DdcdR,
    DdcdRw,
    Bd,
    BdR,
    BdRe,
    HdbCdRom,
    HdbCdR,
    HdbCdRw,
    Count,
};
using MediaFlags = std::bitset<size_t(MediaFlag::Count)>;

class TDeviceSupportIdentifier {
  public:
    // Asks the drive for its profile list and capabilities page.
    explicit TDeviceSupportIdentifier(TAbstractDevice& device);

    bool Reads(MediaFlag f) const { return read_[size_t(f)]; }
    bool Writes(MediaFlag f) const { return write_[size_t(f)]; }
    bool IsDvdWriter() const;
    // "DVD-R, DVD+RW, CD-R", in a fixed order; empty when it writes nothing.
    std::string GetWritableMediaList() const;

  private:
    void AddProfile(int profile);

    TAbstractDevice& device_;
    MediaFlags read_;
    MediaFlags write_;
};

}  // namespace arv::device
