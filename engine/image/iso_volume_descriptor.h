#pragma once
// One ISO 9660 volume descriptor sector: the primary descriptor, or a
// supplementary one that becomes a Joliet descriptor through its escape sequence.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/image/disc_time.h"

namespace arv::image {

class TIsoVD {
  public:
    static constexpr size_t Size = 2048;

    // biasMinutes is the time-zone bias (UTC minus local time); the dates are written
    // as local time with the offset -bias / 15.
    explicit TIsoVD(int biasMinutes = 0);

    void SetType(uint8_t type);
    uint8_t GetType() const { return data_[0]; }
    void SetVersion(uint8_t version) { data_[6] = version; }

    void SetJolietLevel(int level);
    int GetJolietLevel() const;
    void SetJoliet(bool on);
    bool IsJoliet() const { return GetJolietLevel() != 0; }

    void SetSystemId(std::string_view text) { SetText(8, 32, text, Check::AChars); }
    std::string GetSystemId() const { return GetText(8, 32); }
    // A primary descriptor keeps d-characters only; lower case is raised.
    void SetVolumeId(std::string_view text) { SetText(40, 32, text, Check::DChars); }
    std::string GetVolumeId() const { return GetText(40, 32); }
    void SetVolumeSetId(std::string_view text) { SetText(190, 128, text, Check::DChars); }
    std::string GetVolumeSetId() const { return GetText(190, 128); }
    void SetPublisherId(std::string_view text) { SetText(318, 128, text, Check::AChars); }
    std::string GetPublisherId() const { return GetText(318, 128); }
    void SetDataPreparerId(std::string_view text) { SetText(446, 128, text, Check::AChars); }
    std::string GetDataPreparerId() const { return GetText(446, 128); }
    void SetApplicationId(std::string_view text) { SetText(574, 128, text, Check::DChars); }
    std::string GetApplicationId() const { return GetText(574, 128); }

    void SetVolumeSpaceSize(uint32_t sectors);
    void SetVolumeSetSize(uint16_t n);
    void SetVolumeSequenceNumber(uint16_t n);
    void SetLogicalBlockSize(uint16_t n);
    void SetPathTableSize(uint32_t bytes);
    uint32_t GetPathTableSize() const;
    void SetLPathTable(uint32_t sector);
    void SetMPathTable(uint32_t sector);
    void SetFileStructureVersion(uint8_t v) { data_[881] = v; }

    void SetCreationDate(TUnixTime t) { SetDate(813, t); }
    TUnixTime GetCreationDate() { return GetDate(813); }
    void SetModificationDate(TUnixTime t) { SetDate(830, t); }
    TUnixTime GetModificationDate() { return GetDate(830); }
    void SetExpirationDate(TUnixTime t) { SetDate(847, t); }
    TUnixTime GetExpirationDate() { return GetDate(847); }
    void SetEffectiveDate(TUnixTime t) { SetDate(864, t); }
    TUnixTime GetEffectiveDate() { return GetDate(864); }

    // Offset from GMT in 15-minute units.
    int8_t GmtOffset() const { return gmt_offset_; }

    // The 34-byte root directory record, filled by the image builder.
    std::span<uint8_t> GetRootRecord() { return std::span(data_).subspan(156, 34); }
    std::span<const uint8_t, Size> GetData() const { return data_; }
    std::span<uint8_t, Size> GetData() { return data_; }

  private:
    enum class Check { None, AChars, DChars };
    void SetText(size_t offset, size_t length, std::string_view text, Check check);
    std::string GetText(size_t offset, size_t length) const;
    void SetDate(size_t offset, TUnixTime t);
    TUnixTime GetDate(size_t offset);

    std::array<uint8_t, Size> data_{};
    int8_t gmt_offset_ = 0;
};

// Applies the a- or d-character rule to an 8-bit identifier of length characters:
// cut or padded with spaces, upper-cased, every other character a space.
std::string IsoCharacterRule(std::string_view text, size_t length, bool dChars);

// 8-bit text from UTF-8: characters above 7Fh become "_".
std::string ToIso8Bit(std::string_view utf8);

}  // namespace arv::image
