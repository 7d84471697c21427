#include "core/text_storage.h"

#include <gtest/gtest.h>

namespace arv {
namespace {

TEST(TextStorage, LooksUpByEnglishWordingWithoutRegardToCase) {
    TTextStorage t;
    t.SetItems({"Operation complete.", "File %s", "operation COMPLETE."});
    t.Loaded();
    EXPECT_EQ(t.Lookup("Not listed"), "Not listed");
    EXPECT_EQ(t.Lookup("OPERATION complete."), "Operation complete.");  // as the table writes it
    t.Items() = {"Opération terminée.", "Fichier %s", "second"};
    // The first of two equal lines wins for both.
    EXPECT_EQ(t.Lookup("operation COMPLETE."), "Opération terminée.");
    EXPECT_EQ(t.Lookup("file %S"), "Fichier %s");
    t.Items().resize(1);  // fewer translated lines than the table
    EXPECT_EQ(t.Lookup("File %s"), "File %s");
}

TEST(TextStorage, TranslatedFormatsMustMatchTheEnglishConversions) {
    TTextStorage t({"%s, %s remaining", "%d files", "Progress %2.1f%%", "%s of %d"});
    t.Items() = {"%s, reste %s", "%s fichiers", "Avancement %2.1f%%", "%1:d de %0:s"};
    EXPECT_EQ(t.Format("%s, %s remaining", {"Encoding", "5 minutes"}), "Encoding, reste 5 minutes");
    EXPECT_EQ(t.Format("%d files", {3}), "3 files");  // %s for %d: the English text is used
    EXPECT_EQ(t.Format("Progress %2.1f%%", {12.5}), "Avancement 12.5%");
    EXPECT_EQ(t.Format("%s of %d", {"a", 2}), "a of 2");  // reordered: refused
    EXPECT_EQ(t.Format("not listed %d", {1}), "not listed 1");
    EXPECT_EQ(FormatSignature("%s %5.2f %% %-3d %1:x %"), "sfd1:x?");
    // The format itself, for callers that format later (on another thread).
    EXPECT_EQ(t.LookupFormat("%s, %s remaining"), "%s, reste %s");
    EXPECT_EQ(t.LookupFormat("%d files"), "%d files");
    EXPECT_EQ(t.LookupFormat("%s of %d"), "%s of %d");
}

// Texts that a table does not hold can be heard of, so none slips past a pack.
TEST(TextStorage, MissesAreReported) {
    std::vector<std::string> missed;
    TTextStorage::SetMissReporter([&](std::string_view text) { missed.emplace_back(text); });
    TTextStorage t({"Listed %d"});
    (void)t.Lookup("listed %D");
    (void)t.Format("Listed %d", {1});
    (void)t.Lookup("Not listed");
    (void)t.Format("Neither %d", {1});
    TTextStorage::SetMissReporter(nullptr);
    (void)t.Lookup("After");
    EXPECT_EQ(missed, (std::vector<std::string>{"Not listed", "Neither %d"}));
}

}  // namespace
}  // namespace arv
