// The book type of DVD+R/DVD+RW media, through vendor commands.

#include "device/book_type_changer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "core/various_utils.h"
#include "device/access_layer.h"
#include "device/drive_command.h"
#include "device/mmc_records.h"

namespace arv::device {

namespace {

// Passed as each vendor set command's own timeout, so the device's usual command timeout comes
// back once that command ends.
constexpr uint32_t kVendorCommandTimeoutMs = 60000;
// Compared with the current profile that the profile list reports; the book type is read or
// changed only while the drive reports this profile.
constexpr int kProfileDvdPlusRw = 0x1A;

// Vendor checks use the trimmed, upper-cased name, so "hp " and "HP" match alike.
std::string UpperTrimmed(std::string_view text) {
    std::string out = Trim(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

}  // namespace

// The lambda keeps a reference to the layer and asks it again on every call, so a change of
// current drive between calls is followed; the layer must outlive this object.
TBookTypeChanger::TBookTypeChanger(TAspi& layer)
    : current_([&layer] { return layer.GetCurrentDevice(); }) {}

// Only the device's address is kept, so the device must outlive this object.
TBookTypeChanger::TBookTypeChanger(TAbstractDevice& device)
    : current_([&device] { return &device; }) {}

TAbstractDevice* TBookTypeChanger::Current() const {
    return current_();
}

// An HP drive counts only when its product name contains "100" or "200"; any other vendor counts
// unless its name contains "SONY", and no device at all gives false.
bool TBookTypeChanger::IsSupportedDrive() const {
    const TAbstractDevice* device = Current();
    if (!device)
        return false;
    const std::string vendor = UpperTrimmed(device->Vendor());
    if (vendor.find("HP") != std::string::npos) {
        const std::string product = Trim(device->Product());
        return product.find("100") != std::string::npos || product.find("200") != std::string::npos;
    }
    return vendor.find("SONY") == std::string::npos;
}

// Byte 8 of the answer must echo the requested page code 0x30, so a drive that completes the
// command without returning that page still fails.
bool TBookTypeChanger::HasVendorPage() const {
    std::array<uint8_t, 10> answer{};
    const std::array<uint8_t, 10> cdb{0x5A, 0, 0x30, 0, 0, 0, 0, 0, uint8_t(answer.size()), 0};
    return ReadDriveCommand(*Current(), cdb, answer) && answer[8] == 0x30;
}

// The book type is byte 4 of the 20-byte answer, the first byte after its 4-byte header.
std::optional<uint8_t> TBookTypeChanger::ReadBookType() const {
    TAbstractDevice* device = Current();
    if (!device)
        return std::nullopt;
    std::array<uint8_t, 20> answer{};
    const std::array<uint8_t, 12> cdb{0xAD, 0, 0x30, 0, 0, 0, 0, 0, 0, uint8_t(answer.size())};
    if (!ReadDriveCommand(*device, cdb, answer))
        return std::nullopt;
    return answer[4];
}

bool TBookTypeChanger::SetBookType(uint8_t value) const {
    const std::array<uint8_t, 12> cdb{0xF9, 0x06, value, 0xFF};
    return SendDriveCommand(*Current(), cdb, {}, kVendorCommandTimeoutMs);
}

// Byte 1 selects the medium family (0x00 for DVD+R, 0x10 for DVD+RW); the setting is byte 4 of the
// six answer bytes.
uint8_t TBookTypeChanger::GetWriterMode(bool forDvdPlusR) const {
    if (!IsSupportedDrive())
        return 255;
    std::array<uint8_t, 6> answer{};
    const std::array<uint8_t, 12> cdb{
        0xFA, uint8_t(forDvdPlusR ? 0x00 : 0x10), 0, 0, 0, 0, 0, 0, uint8_t(answer.size())};
    return ReadDriveCommand(*Current(), cdb, answer) ? answer[4] : 0;
}

bool TBookTypeChanger::SetWriterMode(bool forDvdPlusRw, bool toRom) const {
    if (!IsSupportedDrive())
        return false;
    // Without toRom the drive is set back to the medium's own book type, e.g. DVD+R gives 0xA1 and
    // DVD+RW gives 0x92.
    const uint8_t own = forDvdPlusRw ? kBookTypeDvdPlusRw : kBookTypeDvdPlusR;
    const std::array<uint8_t, 12> cdb{0xF9, uint8_t(forDvdPlusRw ? 0x0C : 0x14),
                                      toRom ? kBookTypeDvdRom : own, 0xFF};
    return SendDriveCommand(*Current(), cdb, {}, kVendorCommandTimeoutMs);
}

// The drive and profile checks come before the structure read, so ReadBookType is reached only for
// a DVD+RW in a drive with the vendor page.
std::optional<uint8_t> TBookTypeChanger::ChangeableBookType() const {
    if (!IsSupportedDrive() || !HasVendorPage())
        return std::nullopt;
    TProfileList profiles(*Current());
    if (!profiles.Read() || profiles.CurrentProfile() != kProfileDvdPlusRw)
        return std::nullopt;
    // A book type that cannot be read is never taken for one already set.
    return ReadBookType();
}

bool TBookTypeChanger::SetMediaToRom() const {
    const auto bookType = ChangeableBookType();
    if (!bookType)
        return false;
    // Only the high nibble is compared, so every DVD+RW version reaches case 0x9 and is rewritten
    // to 0x01; a medium already at 0x0 is reported done without a command.
    switch (*bookType >> 4) {
        case 0x0:
            return true;  // already DVD-ROM
        case 0x9:
            return SetBookType(kBookTypeDvdRom);
        default:
            return false;
    }
}

bool TBookTypeChanger::RestoreMediaBookType() const {
    // By book type, whatever its version: DVD+RW already, or DVD-ROM to undo.
    const auto bookType = ChangeableBookType();
    if (!bookType)
        return false;
    // The mirror of SetMediaToRom: a 0x0 book type is rewritten to 0x92, 0x9 is left as it is, and
    // any other type is refused.
    switch (*bookType >> 4) {
        case 0x9:
            return true;
        case 0x0:
            return SetBookType(kBookTypeDvdPlusRw);
        default:
            return false;
    }
}

}  // namespace arv::device
