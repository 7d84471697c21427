#pragma once
// The book type of DVD+R/DVD+RW media and the drive's book-type setting,
// through vendor commands of the drive families that have them. Every
// operation answers false (or 0) instead of raising.

#include <cstdint>
#include <functional>
#include <optional>

#include "device/abstract_device.h"

namespace arv::device {

class TAspi;

// High nibble: the book type; low nibble: its version.
inline constexpr uint8_t kBookTypeDvdRom = 0x01;
inline constexpr uint8_t kBookTypeDvdPlusRw = 0x92;
inline constexpr uint8_t kBookTypeDvdPlusR = 0xA1;

class TBookTypeChanger {
  public:
    // Works on the layer's current drive, whichever that is at each call.
    explicit TBookTypeChanger(TAspi& layer);
    // Works on one drive.
    explicit TBookTypeChanger(TAbstractDevice& device);

    [[nodiscard]] bool IsSupportedDrive() const;
    // The drive's book-type setting for DVD+R or DVD+RW media; 255 for a
    // drive without the vendor commands, 0 when it does not answer.
    [[nodiscard]] uint8_t GetWriterMode(bool forDvdPlusR) const;
    [[nodiscard]] bool SetWriterMode(bool forDvdPlusRw, bool toRom) const;
    // Gives the DVD+RW in the drive the DVD-ROM book type.
    [[nodiscard]] bool SetMediaToRom() const;
    // Gives a DVD+RW set to DVD-ROM its own book type back.
    [[nodiscard]] bool RestoreMediaBookType() const;

    // The medium's book type byte; nullopt when the drive does not answer.
    [[nodiscard]] std::optional<uint8_t> ReadBookType() const;

  private:
    TAbstractDevice* Current() const;
    bool HasVendorPage() const;
    bool SetBookType(uint8_t value) const;
    // The book type when the drive is supported, has the vendor page and
    // holds a DVD+RW; nullopt otherwise.
    std::optional<uint8_t> ChangeableBookType() const;

    std::function<TAbstractDevice*()> current_;
};

}  // namespace arv::device
