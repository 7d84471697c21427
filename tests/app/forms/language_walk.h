#pragma once
// Reading a window's texts as a user sees them, and the program in a
// pseudo-translation: a pack made from the program's reference pack by a
// writer apart from the program's, in which every text is wrapped in "[!" and
// "!]" (format conversions kept).

#include <gtest/gtest.h>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace arv::app {
class TFrm_ReelforgeMain;
}

namespace arv::test {

inline constexpr uint16_t kPseudoLangId = 0x0407;

struct TSeenText {
    std::string where;
    std::string text;
};
using TSeenTexts = std::vector<TSeenText>;

// Every text the window's widgets and actions show: titles, captions, labels,
// hints, list entries, column titles, tree nodes, the status line. Lists and
// labels that hold data (languages, drives, themes, fonts, styles, versions,
// the product's name and address, the log's rows) are left out.
TSeenTexts ReadWindow(QWidget& window);

// What is left of a text without its marked parts, the data given, numbers
// with their size units, file patterns and the log's check marks.
std::string Unmarked(std::string text, const std::vector<std::string>& data);
// Every text shows the marks; a failure names where the text was seen.
void ExpectMarked(const TSeenTexts& texts, const std::vector<std::string>& data);
// No mark anywhere.
void ExpectNoMarks(const TSeenTexts& texts);

// A program folder whose language folder holds the pseudo-translation, and
// the texts looked up in no table while the test ran.
class PseudoLanguage : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A window of the program in the folder, through its first activation.
    std::unique_ptr<app::TFrm_ReelforgeMain> Window(std::vector<std::string> parameters);
    // A first start with "-co" writes the reference pack; the pseudo pack is
    // made of it.
    void MakePseudoPack();
    void ExpectNoMisses() const;

    TempDir folder_;
    // Filled from any thread that looks a text up (the copy's among them).
    mutable std::mutex misses_mutex_;
    std::set<std::string> misses_;
};

}  // namespace arv::test
