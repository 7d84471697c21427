#pragma once
// The attribute block of an IFO: video, audio and subpicture attributes of the
// menus (byte 0x100) or of the titles of a title set (byte 0x200).

#include "conversion/dvd/ifo_part.h"

namespace arv {

class TIFOVideoAttributes : public TIfoPart {
  public:
    // Video word, audio count and 8 audio records, subpicture count and 32 records.
    static constexpr int kBlockSize = 86 + 6 * 32;

    using TIfoPart::TIfoPart;

    int GetVideoStandard() const { return (GetByte(0) >> 4) & 3; }
    void SetVideoStandard(int standard);
    int GetAspectRatio() const { return (GetByte(0) >> 2) & 3; }
    void SetAspectRatio(int ratio);
    void SetCodingMode(int mode);
    void SetFilmFlag(bool flag);
    // Source picture size, bits 3-2 of the second byte: 0 = 720, 1 = 704,
    // 2 = 352, 3 = 352 at half height.
    int GetResolution() const { return (GetByte(1) >> 2) & 3; }
    void SetResolution(int resolution);
    int GetWidth() const;
    int GetHeight() const;

    int GetAudioCount() const { return GetBE16(2); }
    void SetAudioCount(int count) { SetBE16(2, static_cast<uint32_t>(count)); }
    int GetSubpictureCount() const { return GetBE16(84); }
    void SetSubpictureCount(int count) { SetBE16(84, static_cast<uint32_t>(count)); }

    int GetAudioCoding(int n) const { return GetAudioAttr(n)[0] >> 5; }
    int GetAudioChannels(int n) const { return (GetAudioAttr(n)[1] & 7) + 1; }
    int GetAudioSampleRate(int n) const { return (GetAudioAttr(n)[1] >> 4) & 3; }
    std::string GetAudioLanguage(int n) const;
    std::string GetSubpictureLanguage(int n) const;
    // The 8-byte audio record n (0..7) and the 6-byte subpicture record n (0..31).
    uint8_t* GetAudioAttr(int n) const;
    uint8_t* GetSubpictureAttr(int n) const;

  protected:
    int64_t Measure() override;
};

}  // namespace arv
