// The names of medium kinds in the engine's log lines and answers.

#include "engine/media_kinds.h"

namespace arv::engine {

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

std::string SuitableMediaList(uint32_t sectors) {
    // Each test that holds goes in front, so the largest kinds come first.
    std::string text;
    auto prepend = [&](bool holds, std::string_view words) {
        if (holds)
            text.insert(0, words);
    };
    prepend(sectors < 360000, "CD-R, CD-RW, ");
    prepend(sectors < 2295104, "DVD+R, DVD+RW, ");
    prepend(sectors < 2297888, "DVD-R, DVD-RW, DVD-RAM, ");
    prepend(sectors < 4171104, "double Layer DVD-R, ");
    prepend(sectors < 4590208, "double Layer DVD+R, ");
    prepend(sectors >= 4590208 && sectors < 15728640, "blu ray R, blu ray RW, ");
    if (!text.empty())
        text.resize(text.size() - 2);
    return text;
}

}  // namespace arv::engine
