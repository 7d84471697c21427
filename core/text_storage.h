#pragma once
// A window's table of the texts that code builds at run time. Code always asks
// by the English wording; a language pack replaces the lines of Items with
// translations in the same order, so the same call returns the translation.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

namespace arv {

class TTextStorage {
  public:
    TTextStorage() = default;
    explicit TTextStorage(std::vector<std::string> english) { SetItems(std::move(english), true); }

    const std::vector<std::string>& Items() const { return items_; }
    std::vector<std::string>& Items() { return items_; }
    // Replaces the lines in use; with designing, also the English reference.
    void SetItems(std::vector<std::string> lines, bool designing = false);
    // Takes the lines in use as the English reference (once the window is built).
    void Loaded() { reference_ = items_; }
    const std::vector<std::string>& Reference() const { return reference_; }

    // The line of Items for the first reference line equal to text (without
    // regard to case); the text itself when the table has none.
    std::string Lookup(std::string_view text) const;

    // The translation of an English format text when its conversions match the
    // English ones in order and kind; else the English text.
    std::string LookupFormat(std::string_view english) const;

    // Formats the translation of an English format text. A translation comes
    // from a file, so its conversions must match the English ones in order and
    // kind; otherwise (or when it fails to format) the English text is used.
    std::string Format(std::string_view english, FormatArgs args) const;
    std::string Format(std::string_view english, std::initializer_list<FormatArg> args) const {
        return Format(english, FormatArgs(args.begin(), args.size()));
    }

    // Called with every text that a lookup did not find in its table (tests
    // use it to find texts that never reach a language pack); none by default.
    static void SetMissReporter(std::function<void(std::string_view text)> reporter);

  private:
    std::vector<std::string> items_;
    std::vector<std::string> reference_;
};

// The conversion letters of a format text in order, lower case ("%s, %2.1f%%"
// gives "sf"); an index ("%1:s") is kept with its letter so reordering shows.
std::string FormatSignature(std::string_view fmt);

}  // namespace arv
