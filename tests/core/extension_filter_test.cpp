/*
 * Checks TExtensionFilter. Extension masks with ? and * match whole extensions ignoring case.
 * Groups are found by id, then by name, and each group's count follows its entries when they are
 * replaced or moved. BuildFilter produces Qt-style filter strings, "Text (*.a *.b);;...", under
 * the chosen flags, and IsSupported tests a path's extension.
 */
#include "core/extension_filter.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

// Short names for the flag bits passed as BuildFilter's last argument.
constexpr uint32_t kAll = TExtensionFilter::kAllSupportedFirst;
constexpr uint32_t kAny = TExtensionFilter::kAnyFileLast;
constexpr uint32_t kGroups = TExtensionFilter::kLinePerGroup;

// "?" takes exactly one character and "*" takes one or more, so "m" fails "m*" and the empty text
// fails "*".
TEST(ExtensionFilter, MasksMatchWholeExtensionsIgnoringCase) {
    struct Case {
        const char* text;
        const char* mask;
        bool match;
    } cases[] = {
        {"avi", "avi", true}, {"AVI", "avi", true},       {"avi", "av", false},
        {"av", "avi", false}, {"mkv", "m?v", true},       {"mp4", "m*", true},
        {"m", "m*", false},  // "*" needs a character left
        {"", "*", false},     {"dvr-ms", "DVR-MS", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchExtensionMask(c.text, c.mask), c.match) << c.text << " / " << c.mask;
}

TEST(ExtensionFilter, GroupsAreFoundByIdThenNameAndCountsFollowMoves) {
    TExtensionFilter filter;
    auto* video = filter.AddGroup("Video", 0);
    auto* audio = filter.AddGroup("Audio", 7);
    // "VIDEO" with id 0 returns the existing Video group. Id 7 finds Audio despite the new name
    // and renames it.
    EXPECT_EQ(filter.AddGroup("VIDEO", 0), video);
    EXPECT_EQ(filter.AddGroup("Renamed", 7), audio);
    EXPECT_EQ(audio->Name, "Renamed");

    filter.AddExtension("avi", "AVI", false, video, {});
    filter.AddExtension("mkv", "Matroska", false, video, {});
    // An empty extension is not added. Matching ignores case, so "AVI" without replace leaves the
    // first entry and its group alone.
    filter.AddExtension("", "nothing", false, video, {});
    filter.AddExtension("AVI", "kept", false, audio, {});  // no replace: unchanged
    EXPECT_EQ(filter.Entries().size(), 2u);
    EXPECT_EQ(filter.Entries()[0]->Description, "AVI");
    EXPECT_EQ(video->Count, 2);

    // With replace set, the entry moves to Audio and the counts move with it. Moving it to no
    // group leaves only mkv counted, hence the sum of 1.
    filter.AddExtension("Avi", "moved", true, audio, {});
    EXPECT_EQ(filter.Entries().size(), 2u);
    EXPECT_EQ(video->Count, 1);
    EXPECT_EQ(audio->Count, 1);
    filter.AddExtension("avi", "ungrouped", true, nullptr, {});
    EXPECT_EQ(video->Count + audio->Count, 1);
}

TEST(ExtensionFilter, FilterTextsInQtSyntax) {
    TExtensionFilter filter;
    auto* video = filter.AddGroup("Video", 0);
    auto* subs = filter.AddGroup("Subtitles", 2);
    filter.AddExtension("mkv", "Matroska", false, video, MakeUsageSet({0}));
    filter.AddExtension("avi", "Windows AVI", false, video, MakeUsageSet({0}));
    filter.AddExtension("srt", "SubRip", false, subs, MakeUsageSet({9}));
    filter.AddExtension("any", "", false, nullptr, {});  // empty usage: in every filter
    // With a line per group, the two ungrouped MPEG entries still get separate lines. In the
    // sorted filter the order is not plain byte order, since lowercase "any files" comes before
    // "Matroska".
    filter.AddExtension("mpg", "MPEG", false, nullptr, MakeUsageSet({0}));
    filter.AddExtension("mpeg", "MPEG", false, nullptr, MakeUsageSet({0}));

    // A line per group; an ungrouped entry is described by its own text.
    EXPECT_EQ(
        filter.BuildFilter({}, TExtensionFilter::kRegistrationOrder, 0, kAll | kAny | kGroups),
        "All supported files (*.mkv *.avi *.any *.mpg *.mpeg);;Video (*.mkv *.avi);;"
        " (*.any);;MPEG (*.mpg);;MPEG (*.mpeg);;Any files (*)");
    // One line per entry, the description falling back to the group, then the
    // extension; duplicates stay; sorted lines and patterns.
    EXPECT_EQ(filter.BuildFilter(MakeUsageSet({0}), TExtensionFilter::kSortLinesAndPatterns, 0, 0),
              "any files (*.any);;Matroska (*.mkv);;MPEG (*.mpg);;MPEG (*.mpeg);;"
              "Windows AVI (*.avi)");
    // Only the subtitle group, for its use.
    EXPECT_EQ(filter.BuildFilter(MakeUsageSet({9}), 0, 2, kGroups), "Subtitles (*.srt)");
    // Nothing included: only the "any file" line.
    TExtensionFilter empty;
    // With nothing registered, the "All supported files" line is left out.
    EXPECT_EQ(empty.BuildFilter({}, 0, 0, kAll | kAny), "Any files (*)");
}

TEST(ExtensionFilter, SupportedNamesNeedARegisteredExtension) {
    TExtensionFilter filter;
    filter.AddExtension("vob", "DVD VOB", false, nullptr, {});
    filter.AddExtension("m?v", "", false, nullptr, {});
    filter.AddExtension("*", "", false, nullptr, {});
    // The extension is what follows the last dot of the file name, compared ignoring case. A dot
    // in a folder name doesn't count, and a trailing dot leaves an empty extension that even "*"
    // does not match.
    EXPECT_TRUE(filter.IsSupported("/films/VTS_01_1.VOB"));
    EXPECT_TRUE(filter.IsSupported("clip.m4v"));
    EXPECT_TRUE(filter.IsSupported("notes.txt"));  // "*" takes any extension
    EXPECT_FALSE(filter.IsSupported("ends-in-point."));
    EXPECT_FALSE(filter.IsSupported("no_point"));
    EXPECT_FALSE(filter.IsSupported("/a.folder/no_point"));
    EXPECT_FALSE(filter.IsSupported(""));
}

}  // namespace
}  // namespace arv
