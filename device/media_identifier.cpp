// Who made the medium, its fingerprint, its write speeds, and what a drive reads and writes.

#include "device/media_identifier.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "device/drive_answers.h"
#include "device/mmc_records.h"
#include "device/sense_tables.h"

namespace arv::device {

namespace {

// Each row holds a first and a second minute, second and frame code and the maker's long and short
// names. FindCdrVendor walks the rows in order and returns the first that matches, so when two
// rows share a code the earlier one wins. A second code of all zeros marks a row with only one
// code.
constexpr CdrVendor kCdrVendors[] = {
    {{97, 28, 30}, {97, 46, 50}, "Auvistar Industry Co.,Ltd.", "Auvistar"},
    {{97, 26, 60}, {97, 46, 60}, "CMC Magnetics Corporation", "CMC"},
    {{97, 23, 10}, {0, 0, 0}, "Doremi Media Co., Ltd.", "Doremi Media"},
    {{97, 26, 0}, {97, 45, 0}, "FORNET INTERNATIONAL PTE LTD.", "Fornet Intl."},
    {{97, 46, 40}, {97, 46, 40}, "FUJI Photo Film Co., Ltd.", "Fuji Photo"},
    {{97, 26, 40}, {0, 0, 0}, "FUJI Photo Film Co., Ltd.", "Fuji Photo"},
    {{97, 28, 10}, {97, 49, 10}, "GIGASTORAGE CORPORATION", "Gigastorage"},
    {{97, 25, 20}, {97, 47, 10}, "Hitachi Maxell, Ltd.", "Hitachi Maxell"},
    {{97, 27, 40}, {97, 48, 10}, "Kodak Japan Limited", "Kodak Japan"},
    {{97, 26, 50}, {97, 48, 60}, "Lead Data Inc.", "Lead Data"},
    {{97, 27, 50}, {97, 48, 50}, "Mitsui Chemicals, Inc.", "Mitsui Chem."},
    {{97, 34, 20}, {97, 50, 20}, "Mitsubishi Chemical Corporation", "Mitsubishi"},
    {{97, 28, 20}, {97, 46, 20}, "Multi Media Masters & Machinary SA", "MMM & M"},
    {{97, 21, 40}, {0, 0, 0}, "Optical Disc Manufacturing Equipment", "Optical Disc"},
    {{97, 27, 30}, {97, 48, 30}, "Pioneer Video Corporation", "Pioneer"},
    {{97, 27, 10}, {97, 48, 20}, "Plasmon Data systems Ltd.", "Plasmon"},
    {{97, 26, 10}, {97, 47, 40}, "POSTECH Corporation", "Postech"},
    {{97, 27, 20}, {97, 47, 20}, "Princo Corporation", "Princo"},
    {{97, 32, 10}, {0, 0, 0}, "Prodisc Technology Inc.", "Prodisc"},
    {{97, 27, 60}, {97, 48, 0}, "Ricoh Company Limited", "Ricoh"},
    {{97, 31, 0}, {97, 47, 50}, "Ritek Co.", "Ritek"},
    {{97, 26, 20}, {0, 0, 0}, "SKC Co., Ltd.", "Skc"},
    {{97, 24, 10}, {0, 0, 0}, "SONY Corporation", "Sony"},
    {{97, 24, 0}, {97, 46, 0}, "Taiyo Yuden Company Limited", "Tayo Yunden"},
    {{97, 32, 0}, {97, 49, 0}, "TDK Corporation", "TDK"},
    {{97, 25, 60}, {97, 45, 60}, "Xcitek Inc.", "Xcitek"},
    {{97, 22, 60}, {97, 45, 20}, "Acer Media Technology, Inc", "Acer"},
    {{97, 25, 50}, {0, 0, 0}, "AMS Technology Inc.", "AMS"},
    {{97, 23, 30}, {0, 0, 0}, "AUDIO DISTRIBUTORS CO., LTD.", "Audio Dist."},
    {{97, 21, 30}, {0, 0, 0}, "Bestdisc Technology Corporation", "Bestdisc"},
    {{97, 30, 10}, {97, 50, 30}, "CDA Datentraeger Albrechts GmbH", "CDA"},
    {{97, 22, 40}, {97, 45, 40}, "CIS Technology Inc.", "CIS"},
    {{97, 24, 20}, {97, 46, 30}, "Computer Support Italy s.r.l.", "CSI"},
    {{97, 23, 60}, {0, 0, 0}, "Customer Pressing Oosterhout", "CPO"},
    {{97, 28, 50}, {0, 0, 0}, "DELPHI TECHNOLOGY INC.", "DELPHI"},
    {{97, 27, 0}, {97, 48, 40}, "DIGITAL STORAGE TECHNOLOGY CO.,LTD", "DST"},
    {{97, 22, 30}, {0, 0, 0}, "EXIMPO", "Eximpo"},
    {{97, 28, 60}, {0, 0, 0}, "Friendly CD-Tek Co.", "Friendly"},
    {{97, 31, 30}, {97, 51, 10}, "Grand Advance Technology Ltd.", "GAT"},
    {{97, 29, 50}, {0, 0, 0}, "General Magnetics Ld", "GM"},
    {{97, 24, 50}, {97, 45, 50}, "Guann Yinn Co.,Ltd.", "Guann Yinn"},
    {{97, 29, 0}, {0, 0, 0}, "Harmonic Hall Optical Disc Ltd.", "HHOD"},
    {{97, 29, 30}, {97, 51, 50}, "Hile Optical Disc Technology Corp.", "Hile"},
    {{97, 46, 10}, {97, 22, 50}, "Hong Kong Digital Technology Co., Ltd.", "HKDT"},
    {{97, 25, 30}, {97, 51, 20}, "INFODISC Technology Co., Ltd.", "Infodisc"},
    {{97, 24, 40}, {0, 0, 0}, "kdg mediatech AG", "KDG"},
    {{97, 28, 40}, {97, 49, 20}, "King Pro Mediatek Inc.", "King pro"},
    {{97, 23, 0}, {97, 49, 60}, "Matsushita Electric Industrial Co., Ltd.", "Matsushita"},
    {{97, 15, 20}, {0, 0, 0}, "Mitsubishi Chemical Corporation", "Mitsubishi"},
    {{97, 25, 0}, {0, 0, 0}, "MPO", "MPO"},
    {{97, 23, 20}, {0, 0, 0}, "Nacar Media sr", "Nacar"},
    {{97, 26, 30}, {0, 0, 0}, "OPTICAL DISC CORPRATION", "Optical"},
    {{97, 28, 0}, {97, 49, 30}, "Opti.Me.S. S.p.A.", "Opti.Me.S"},
    {{97, 23, 50}, {0, 0, 0}, "OPTROM.INC.", "Optrom"},
    {{97, 47, 60}, {0, 0, 0}, "Prodisc Technology Inc.", "Prodisc"},
    {{97, 15, 10}, {0, 0, 0}, "Ritek Co.", "Ritek"},
    {{97, 22, 10}, {0, 0, 0}, "Seantram Technology Inc.", "Seantram"},
    {{97, 21, 50}, {0, 0, 0}, "Sound Sound Multi-Media Development Ltd.", "Sound Sound"},
    {{97, 29, 0}, {0, 0, 0}, "Taeil Media Co.,Ltd.", "Taeil"},
    {{97, 18, 60}, {0, 0, 0}, "TAROKO INTERNATIONAL CO.,LTD.", "Taroko"},
    {{97, 15, 0}, {0, 0, 0}, "TDK Corporation.", "TDK"},
    {{97, 29, 20}, {0, 0, 0}, "UNIDISC TECHNOLOGY CO.,LTD", "Unidisc"},
    {{97, 24, 30}, {97, 45, 10}, "UNITECH JAPAN INC.", "Unitech"},
    {{97, 29, 10}, {97, 50, 10}, "Vanguard Disc Inc.", "Vanguard"},
    {{97, 49, 40}, {97, 23, 40}, "VICTOR COMPANY OF JAPAN, LIMITED", "JVC"},
    {{97, 29, 40}, {0, 0, 0}, "VIVA MAGNETICS LIMITED", "VIVA"},
    {{97, 25, 40}, {0, 0, 0}, "VIVASTAR AG", "Vivastar"},
    {{97, 18, 10}, {0, 0, 0}, "WEALTH FAIR INVESTMENT LIMITED", "Wealth Fair"},
    {{97, 22, 0}, {0, 0, 0}, "Woongjin Media corp.", "Woongjin"},
};

// Indexed by the last decimal digit of the frame value. Each name starts with its own index, and
// that digit is also the one appended to a CD's identification.
constexpr std::string_view kDyeNames[] = {
    "0-Azo/Cyanine (Blue/Green)",
    "1-Cyanine (Blue/Green)",
    "2-Cyanine (Blue/Green)",
    "3-Cyanine (Green)",
    "4-Cyanine (Green)",
    "5-Phthalocyanine (Gold)",
    "6-Phthalocyanine (Gold)",
    "7-Phthalocyanine (Gold)",
    "8-Phthalocyanine/cyanine (Gold/Green/Blue)",
    "9-Phthalocyanine/cyanine (Gold/Green/Blue)",
};

bool CodeMatches(const std::array<uint8_t, 3>& code, uint8_t minute, uint8_t second,
                 uint8_t frame) {
    // The frame is compared with its last digit dropped, because that digit selects the dye.
    // Example: frame 34 matches a code frame of 30.
    return code[0] == minute && code[1] == second && code[2] == frame / 10 * 10;
}

// Profiles whose speeds come from the capabilities page. In kProfileSupport these are CD-R and
// CD-RW and their DDCD and HDB counterparts.
bool IsCdProfile(int p) {
    return p == 0x09 || p == 0x0A || p == 0x21 || p == 0x22 || p == 0x81 || p == 0x82;
}

// Profiles whose speeds are asked for with the write speed performance request, which falls back
// to the capabilities page.
bool IsDvdOrBdWriteProfile(int p) {
    return (p >= 0x11 && p <= 0x16) || p == 0x1A || p == 0x1B || p == 0x2A || p == 0x2B ||
           (p >= 0x40 && p <= 0x43) || (p >= 0x50 && p <= 0x52);
}

// Zero and anything above 0xFFFE are left out of the speed factors, the speed list and the unit.
bool IsListedSpeed(uint32_t kbps) {
    return kbps >= 1 && kbps <= 0xFFFE;
}

// Text of a number with a decimal point, never the locale's separator.
std::string FixedText(double value, int decimals) {
    char text[32];
    // to_chars writes no terminator, so the text is taken only up to the returned end pointer.
    const auto r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, r.ptr);
}

}  // namespace

// Rounds to the nearest multiple of 176.4 kB/s by adding half a step before flooring. Example:
// 7056 gives 40.5, floored to 40; 1411 gives 8.499, floored to 8. Below 88.2 kB/s the result is 0.
float CdSpeedFactor(uint32_t kbps) {
    return std::floor((float(kbps) + 88.2f) / 176.4f);
}

float DvdSpeedFactor(uint32_t kbps) {
    if (kbps < 1023)
        return 0.5f;
    if (kbps < 1707)
        return 1;
    if (kbps <= 2390)
        return 1.5f;
    // Each step gives its factor to speeds below its bound. Example: 11080 kB/s passes 9564 and is
    // below 12301, so it gives 8.
    constexpr struct {
        uint32_t below;
        float factor;
    } steps[] = {{3008, 2},   {4367, 2.4f}, {6151, 4},   {7519, 5},   {9564, 6},
                 {12301, 8},  {15038, 10},  {19127, 12}, {24060, 16}, {27067, 18},
                 {30074, 20}, {35152, 24},  {40560, 28}, {48672, 32}};
    for (const auto& s : steps)
        if (kbps < s.below)
            return s.factor;
    // Past the last bound of 48672, anything above 59487 counts as 48 and the rest as 40.
    return kbps > 59487 ? 48 : 40;
}

// Bands of increasing speed. Example: 36000 kB/s is 8, and anything above 44959 is 12.
float BdSpeedFactor(uint32_t kbps) {
    if (kbps < 6744)
        return 1;
    if (kbps < 13488)
        return 2;
    if (kbps < 26976)
        return 4;
    return kbps > 44959 ? 12 : 8;
}

// 0xFFFF gives 0. Otherwise the speed is tried against four bases in turn, and the first one whose
// rounded tenths are whole wins. Example: 1000 kB/s gives 5.7, 5.8 and 5.9 on the first three
// bases, then 6.0 on the last, so the result is 6. When no base fits, the result is 0.
int SpeedKBpsToX(uint16_t kbps) {
    if (kbps == 0xFFFF)
        return 0;
    for (const float base : {176.4f, 173.125f, 168.75f, 166.2f}) {
        const float tenths = std::round(float(kbps) / base * 10.0f);
        if (std::fmod(tenths, 10.0f) == 0.0f)
            return int(tenths / 10.0f);
    }
    return 0;
}

std::span<const CdrVendor> CDRVendorTable() {
    return kCdrVendors;
}

// Returns a pointer into the static table, or null when no row matches.
const CdrVendor* FindCdrVendor(uint8_t minute, uint8_t second, uint8_t frame) {
    for (const auto& row : kCdrVendors) {
        if (CodeMatches(row.code1, minute, second, frame))
            return &row;
        // A row's second code is only compared when it is not all zeros.
        if (row.code2 != std::array<uint8_t, 3>{} && CodeMatches(row.code2, minute, second, frame))
            return &row;
    }
    return nullptr;
}

std::string_view CdrDyeName(uint8_t frame) {
    // frame % 10 is always below 10, so the index stays within the table's ten names.
    return kDyeNames[frame % 10];
}

// ---- media identification ---------------------------------------------------

void TMediaIdentifier::SetProfile(int profile) {
    // Every result is cleared first, so a profile that has no branch below leaves nothing from the
    // previous medium.
    profile_ = profile;
    profileClass_ = ProfileClass(profile);
    speedUnit_ = 0;
    identified_ = false;
    identification_.clear();
    description_.clear();
    speeds_.clear();
    fingerprint_.fill(0);

    // CD-R and CD-RW, going by kProfileSupport. Both are identified and have their speeds listed,
    // but are never reloaded.
    if (profile == 0x09 || profile == 0x0A) {
        IdentifyCd();
        ListSpeeds();
        return;
    }
    // DVD-RAM has no identification here. Only its speeds are listed.
    if (profile == 0x12) {
        ListSpeeds();
        return;
    }
    if (profile == 0x10 || profile == 0x11 || (profile >= 0x13 && profile <= 0x16))
        IdentifyRecordableDvd();
    else if (profile == 0x1A || profile == 0x1B || profile == 0x2A || profile == 0x2B)
        IdentifyByAdip(false);
    else if (profile >= 0x40 && profile <= 0x43)
        IdentifyByAdip(true);
    else
        return;
    // Only the DVD and BD branches reach this point, so they alone may trigger a tray reload.
    ListSpeeds();
    ReloadWhenNotReady();
}

void TMediaIdentifier::IdentifyCd() {
    TDiscInformation disc(device_);
    (void)disc.Read();
    if (disc.Blank()) {
        const auto data = disc.Data();
        // Only a blank disc is looked up. Example: short name "ABC" with frame 34 gives
        // identification "ABC-4" and the dye "4-Cyanine (Green)".
        const uint8_t minute = data[17], second = data[18], frame = data[19];
        if (const CdrVendor* vendor = FindCdrVendor(minute, second, frame)) {
            identified_ = true;
            identification_ =
                std::string(vendor->shortName.substr(0, 14)) + "-" + char('0' + frame % 10);
            description_ = std::string(vendor->longName) + ", " + std::string(CdrDyeName(frame));
        }
    }
    // The fingerprint is copied whether or not the disc was blank or matched a vendor.
    const auto print = disc.GetFingerprint();
    std::copy(print.begin(), print.end(), fingerprint_.begin());
}

void TMediaIdentifier::IdentifyRecordableDvd() {
    TDvdStructure0Eh prerecorded(device_);
    // identified_ is the read's success. The manufacturer id is used as both identification and
    // description even when the read failed.
    identified_ = prerecorded.Read();
    const auto print = prerecorded.GetFingerprint();
    std::copy(print.begin(), print.end(), fingerprint_.begin());
    identification_ = description_ = prerecorded.ManufacturerId();
}

void TMediaIdentifier::IdentifyByAdip(bool bluRay) {
    TDvdStructure00h adip(device_);
    adip.SetBluRay(bluRay);
    const bool read = adip.Read();
    identification_ = adip.ManufacturerId() + "-" + adip.MediaTypeId() + "-" + adip.Revision();
    // "--" is what three empty parts produce, so that answer counts as not identified even if the
    // read succeeded.
    identified_ = read && identification_ != "--";
    auto print = adip.GetFingerprint();
    if (!identified_) {
        // The fallback's values replace the first answer's, whether or not its own read succeeds.
        TDvdStructure11h fallback(device_);
        identified_ = fallback.Read();
        identification_ =
            fallback.ManufacturerId() + "-" + fallback.MediaTypeId() + "-" + fallback.Revision();
        print = fallback.GetFingerprint();
    }
    description_ = identification_;
    std::copy(print.begin(), print.end(), fingerprint_.begin());
}

void TMediaIdentifier::ListSpeedsFromCapabilities() {
    TModePage2A caps(device_);
    // An unread page or a zero maximum leaves the list empty.
    if (!caps.Read() || caps.MaxWriteSpeed() == 0)
        return;
    // Without descriptors, the maximum write speed is the only entry.
    const unsigned count = caps.WriteSpeedDescriptorCount();
    if (count == 0) {
        speeds_.push_back(caps.MaxWriteSpeed());
        return;
    }
    // Descriptors past the end of the page are not part of the answer.
    const unsigned fit = unsigned((caps.BufferSize() - 34) / 4);
    // Example: a buffer size of 50 fits 4 descriptors, so a page that claims 6 yields 4 speeds.
    for (unsigned n = 0; n < std::min(count, fit); ++n)
        speeds_.push_back(caps.WriteSpeed(n));
}

void TMediaIdentifier::ListSpeeds() {
    if (IsCdProfile(profile_)) {
        ListSpeedsFromCapabilities();
    } else if (IsDvdOrBdWriteProfile(profile_)) {
        TWriteSpeedPerformance performance(device_);
        performance.SetStartLba(0);
        // When the performance request fails, the capabilities page is used instead. Profiles
        // outside both groups list no speeds.
        if (performance.Read()) {
            for (size_t n = 0; n < performance.SpeedCount(); ++n)
                speeds_.push_back(performance.WriteSpeed(n));
        } else {
            ListSpeedsFromCapabilities();
        }
    }
    // speedUnit_ becomes the kB/s per 1x of the speed with the highest factor. Example: 7056 kB/s
    // at factor 40 gives 176.4. A factor of 0, from an unknown class or a CD speed below 88.2,
    // never exceeds best, so no division by zero happens.
    float best = 0;
    for (const uint32_t kbps : speeds_) {
        if (!IsListedSpeed(kbps))
            continue;
        const float factor = Factor(kbps);
        if (factor > best) {
            best = factor;
            speedUnit_ = float(kbps) / factor;
        }
    }
}

void TMediaIdentifier::ReloadWhenNotReady() {
    std::array<uint8_t, 18> sense{};
    // Only a drive that answers, and answers not ready, is reloaded.
    if (AskReadiness(device_, 0, sense.data()) != TReadiness::kNotReady)
        return;
    // A drive running an operation is busy, not stuck, and one that another
    // program holds carries that program's disc: moving the tray ruins either.
    if (SaysLongOperationInProgress(sense) || device_.HeldElsewhere())
        return;
    (void)device_.UnlockTray();
    (void)device_.OpenTray(true, 5);
    (void)device_.CloseTray(true, 5);
    (void)AnswersReady(device_, 30);
}

float TMediaIdentifier::Factor(uint32_t kbps) const {
    // Picks the speed table by the class set in SetProfile. Any other class gives 0.
    switch (profileClass_) {
        case kProfileClassCd:
            return CdSpeedFactor(kbps);
        case kProfileClassDvd:
            return DvdSpeedFactor(kbps);
        case kProfileClassBd:
            return BdSpeedFactor(kbps);
        default:
            return 0;
    }
}

size_t TMediaIdentifier::GetSpeedFactors(std::span<float> factors) const {
    // Only the CD, DVD and BD classes have factors.
    if (profileClass_ < kProfileClassCd || profileClass_ > kProfileClassBd)
        return 0;
    size_t count = 0;
    for (const uint32_t kbps : speeds_) {
        if (!IsListedSpeed(kbps))
            continue;
        // Factors are written only while the span has room, but all listed speeds are counted. An
        // empty span therefore returns the size that is needed.
        if (count < factors.size())
            factors[count] = Factor(kbps);
        ++count;
    }
    return count;
}

std::string TMediaIdentifier::GetSpeedListText() const {
    std::string text;
    for (const uint32_t kbps : speeds_) {
        if (!IsListedSpeed(kbps))
            continue;
        const float factor = Factor(kbps);
        // DVD factors keep one decimal and the others are rounded. Example: DVD speeds at 2.4, 4
        // and 8 give "2.4x, 4.0x, 8.0x, ", which becomes "2.4x, 4x, 8x" after trimming.
        text += profileClass_ == kProfileClassDvd ? FixedText(factor, 1)
                                                  : std::to_string(int(std::lround(factor)));
        text += "x, ";
    }
    // Removes the trailing ", " left by the last entry. An empty list stays empty.
    if (text.size() >= 2)
        text.resize(text.size() - 2);
    // Strips each ".0", so whole DVD factors read like the rounded ones.
    for (size_t at; (at = text.find(".0")) != std::string::npos;)
        text.erase(at, 2);
    return text;
}

// ---- drive support --------------------------------------------------------------

namespace {

// The media a drive reads and writes when it lists this profile.
struct ProfileSupport {
    int profile;
    std::initializer_list<MediaFlag> reads;
    std::initializer_list<MediaFlag> writes;
};

using enum MediaFlag;

// A profile missing from this table adds nothing. A drive's capabilities are the union over all
// its listed profiles.
const ProfileSupport kProfileSupport[] = {
    {0x08, {CdRom, CdR, CdRw}, {}},
    {0x09, {CdR}, {CdR}},
    {0x0A, {CdRw}, {CdRw}},
    {0x10, {DvdRom, DvdR, DvdRw, DvdPlusR, DvdPlusRw}, {}},
    {0x11, {DvdR}, {DvdR}},
    {0x12, {DvdRam}, {DvdRam}},
    {0x13, {DvdRw}, {DvdRwRestricted}},
    {0x14, {DvdRw}, {DvdRwSequential}},
    {0x15, {}, {DlDvdR}},
    {0x16, {}, {DlDvdR}},
    {0x1A, {DvdPlusRw}, {DvdPlusRw}},
    {0x1B, {DvdPlusR}, {DvdPlusR}},
    {0x20, {DdcdRom, DdcdR, DdcdRw}, {}},
    {0x21, {DdcdR}, {DdcdR}},
    {0x22, {DdcdRw}, {DdcdRw}},
    {0x2A, {}, {DlDvdPlusRw}},
    {0x2B, {DlDvdPlusR}, {DlDvdPlusR}},
    {0x40, {Bd}, {}},
    {0x41, {Bd}, {BdR}},
    {0x42, {Bd}, {BdR}},
    {0x43, {Bd}, {BdRe}},
    {0x80, {HdbCdRom, CdR, CdRw}, {}},
    {0x81, {HdbCdR}, {HdbCdR}},
    {0x82, {HdbCdRw}, {HdbCdRw}},
};

// The row order here sets the order of GetWritableMediaList.
constexpr struct {
    MediaFlag flag;
    std::string_view name;
} kWritableNames[] = {
    {DvdR, "DVD-R"},
    {DvdRwSequential, "DVD-RW Seq."},
    {DvdRwRestricted, "DVD-RW RO"},
    {DvdRam, "DVDRAM"},
    {DvdPlusR, "DVD+R"},
    {DvdPlusRw, "DVD+RW"},
    {CdR, "CD-R"},
    {CdRw, "CD-RW"},
    {DdcdR, "DDCD-R"},
    {DdcdRw, "DDCD-RW"},
    {HdbCdR, "HDB CD-R"},
    {HdbCdRw, "HDB CD-RW"},
    {DlDvdPlusR, "DL DVD+R"},
    {DlDvdR, "DL DVD-R"},
    {BdR, "Blu Ray-R"},
    {BdRe, "Blu Ray-RE"},
};

}  // namespace

TDeviceSupportIdentifier::TDeviceSupportIdentifier(TAbstractDevice& device) : device_(device) {
    TProfileList profiles(device_);
    profiles.SetRequest(2, 0);
    profiles.SetExtraTries(3);
    // Every profile the drive has, whatever its medium: a drive answers that
    // during a long operation, so it is not waited for.
    profiles.SetReadyWait(0);
    // A failed read leaves both sets to the capabilities page alone.
    if (profiles.Read())
        for (size_t n = 0; n < profiles.ProfileCount(); ++n)
            AddProfile(profiles.ProfileAt(n));
    TModePage2A caps(device_);
    // The page can only add flags, never clear ones that a profile set.
    if (caps.Read()) {
        write_[size_t(CdRw)] = write_[size_t(CdRw)] || caps.WritesCdRw();
        write_[size_t(CdR)] = write_[size_t(CdR)] || caps.WritesCdR();
        write_[size_t(DvdR)] = write_[size_t(DvdR)] || caps.WritesDvdR();
        read_[size_t(DvdRam)] = read_[size_t(DvdRam)] || caps.ReadsDvdRam();
        write_[size_t(DvdRam)] = write_[size_t(DvdRam)] || caps.WritesDvdRam();
    }
}

// Sets the flags of every row for this profile. A profile with no row changes nothing.
void TDeviceSupportIdentifier::AddProfile(int profile) {
    for (const auto& row : kProfileSupport) {
        if (row.profile != profile)
            continue;
        for (const MediaFlag f : row.reads)
            read_.set(size_t(f));
        for (const MediaFlag f : row.writes)
            write_.set(size_t(f));
    }
}

bool TDeviceSupportIdentifier::IsDvdWriter() const {
    // Counts the BD-R and BD-RE flags as well as the DVD ones, and returns at the first flag
    // found.
    for (const MediaFlag f : {DvdR, DvdPlusRw, DvdRam, DvdPlusR, DvdRwSequential, DvdRwRestricted,
                              DlDvdPlusR, DlDvdPlusRw, DlDvdR, BdR, BdRe})
        if (Writes(f))
            return true;
    return false;
}

std::string TDeviceSupportIdentifier::GetWritableMediaList() const {
    std::string list;
    // Example: a drive that writes CD-R and DVD+R gives "DVD+R, CD-R", in table order with the
    // final ", " removed. A drive that writes nothing gives an empty string.
    for (const auto& [flag, name] : kWritableNames)
        if (Writes(flag))
            list += std::string(name) + ", ";
    if (!list.empty())
        list.resize(list.size() - 2);
    return list;
}

}  // namespace arv::device
