// The names of medium kinds in the engine's log lines and answers.

#include "engine/media_kinds.h"

#include <algorithm>
#include <array>

#include "device/mmc_records.h"

namespace arv::engine {

// Maps an MMC profile number to its log name with a plain switch. Any number not listed, 0
// included, gives an empty view. The views point at string literals, so they stay valid.
std::string_view MediaKindName(int profile) {
    switch (profile) {
        case 1:
            return "HDD";
        case 2:
            return "Removable HDD";
        case 3:
            return "MO Erasable";
        case 4:
            return "Optical WORM";
        case 5:
            return "AS-MO";
        case 8:
            return "CD-ROM";
        case 9:
            return "CD-R";
        case 10:
            return "CD-RW";
        case 16:
            return "DVD-ROM";
        case 17:
            return "DVD-R";
        case 18:
            return "DVD-RAM";
        case 19:
            return "DVD-RW";
        case 20:
            return "DVD-RW Sequential";
        case 21:
            return "Dual Layer DVD-R Sequential";
        case 22:
            return "Dual Layer DVD-R Jump recording";
        case 26:
            return "DVD+RW";
        case 27:
            return "DVD+R";
        case 32:
            return "DD CD-ROM";
        case 33:
            return "DD CD-R";
        case 34:
            return "DD CD-RW";
        case 42:
            return "Dual Layer DVD+RW";
        case 43:
            return "Dual Layer DVD+R";
        case 64:
            return "BD-ROM";
        case 65:
            return "BD-R Sequential";
        case 66:
            return "BD-R Random";
        case 67:
            return "BD-RE";
        case 80:
            return "HD DVD-ROM";
        case 81:
            return "HD DVD-R";
        case 82:
            return "HD DVD-RAM";
        case 128:
            return "HD-BURN CD-ROM";
        case 129:
            return "HD-BURN CD-R";
        case 130:
            return "HD-BURN CD-RW";
        default:
            return "";
    }
}

// Joins, with ", ", every group whose capacity reaches `sectors`. Groups are tried in kDvdKinds
// order, with the Blu-ray group put first when it qualifies.
std::string SuitableMediaList(uint32_t sectors, int insertedProfile, int64_t insertedSectors) {
    struct Kinds {
        std::string_view words;
        std::array<int, 3> profiles;  // the first one's usual size stands for all
        // Groups with fewer than three profiles have zero-filled slots, so profile 0 is refused
        // here. Otherwise an unknown inserted medium would match every short group.
        bool Has(int profile) const {
            return profile != 0 && std::ranges::find(profiles, profile) != profiles.end();
        }
    };
    static constexpr Kinds kDvdKinds[] = {
        {"double Layer DVD+R", {0x2B, 0x2A}},  {"double Layer DVD-R", {0x15, 0x16}},
        {"DVD-R, DVD-RW", {0x11, 0x13, 0x14}}, {"DVD-RAM", {0x12}},
        {"DVD+R, DVD+RW", {0x1B, 0x1A}},       {"CD-R, CD-RW", {0x09, 0x0A}},
    };
    static constexpr Kinds kBluRay = {"blu ray R, blu ray RW", {0x41, 0x42, 0x43}};
    const bool measured = insertedSectors > 0;
    // A group is measured by the inserted medium's size only when that size is known and the
    // medium's profile is in the group. Otherwise it is measured by the nominal capacity of the
    // group's first profile. Example: a DVD+R (0x1B) holding 2,000,000 sectors, with a job of
    // 2,100,000, leaves "DVD+R, DVD+RW" out whatever its nominal size.
    auto holds = [&](const Kinds& kinds) {
        const int64_t room = measured && kinds.Has(insertedProfile)
                                 ? insertedSectors
                                 : device::ProfileNominalCapacity(kinds.profiles[0]);
        return room >= int64_t{sectors};
    };
    const bool someDvdHolds = std::ranges::any_of(kDvdKinds, holds);
    std::string text;
    auto add = [&](std::string_view words) {
        if (!text.empty())
            text += ", ";
        text += words;
    };
    // Blu-ray is listed only when it holds the job and either no DVD or CD group does, or the
    // inserted medium is a measured Blu-ray kind.
    if (holds(kBluRay) && (!someDvdHolds || (measured && kBluRay.Has(insertedProfile))))
        add(kBluRay.words);
    for (const Kinds& kinds : kDvdKinds)
        if (holds(kinds))
            add(kinds.words);
    return text;
}

}  // namespace arv::engine
