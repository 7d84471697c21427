// A window's table of texts built at run time, and their translations.

#include "core/text_storage.h"

#include <cctype>

#include "core/property_descriptor.h"

namespace arv {

namespace {

std::function<void(std::string_view)>& MissReporter() {
    // One reporter serves every table. It is made on first use, and when empty no misses are
    // reported.
    static std::function<void(std::string_view)> reporter;
    return reporter;
}

}  // namespace

void TTextStorage::SetMissReporter(std::function<void(std::string_view text)> reporter) {
    MissReporter() = std::move(reporter);
}

void TTextStorage::SetItems(std::vector<std::string> lines, bool designing) {
    items_ = std::move(lines);
    if (designing)
        reference_ = items_;
}

std::string TTextStorage::Lookup(std::string_view text) const {
    // The first matching reference line wins. Its index picks the line in items_, and the
    // reference line is used when items_ is shorter.
    for (size_t i = 0; i < reference_.size(); ++i)
        if (SameAsciiIgnoringCase(reference_[i], text))
            return i < items_.size() ? items_[i] : reference_[i];
    if (const auto& report = MissReporter())
        report(text);
    return std::string(text);
}

std::string FormatSignature(std::string_view fmt) {
    std::string signature;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%')
            continue;
        // The scan skips flags, width and precision up to the conversion letter. In "%1:s" the ':'
        // keeps "1:" as the index, giving "1:s"; "%%" stops at once and adds nothing.
        size_t j = i + 1;
        std::string index;
        while (j < fmt.size() && !std::isalpha(static_cast<unsigned char>(fmt[j])) &&
               fmt[j] != '%') {
            if (fmt[j] == ':')
                index = std::string(fmt.substr(i + 1, j - i));
            ++j;
        }
        if (j >= fmt.size())
            return signature + "?";  // a cut-off specifier never matches
        if (fmt[j] != '%')
            signature +=
                index + static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[j])));
        i = j;
    }
    return signature;
}

std::string TTextStorage::LookupFormat(std::string_view english) const {
    std::string translated = Lookup(english);
    // A mismatch returns the English text, so no argument meets a conversion of another kind.
    if (FormatSignature(translated) != FormatSignature(english))
        return std::string(english);
    return translated;
}

std::string TTextStorage::Format(std::string_view english, FormatArgs args) const {
    const std::string translated = LookupFormat(english);
    // Only a text that differs from the English is tried. If it fails, the English text goes
    // through SafeFormat.
    if (translated != english) {
        try {
            return arv::Format(translated, args);
        } catch (const FormatError&) {
            // A translation that does not format falls back to the English text below.
        }
    }
    return SafeFormat(english, args);
}

}  // namespace arv
