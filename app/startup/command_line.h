#pragma once
// The program's parameters as a searchable list of names and values.
//
// "-name" is a switch and "-name=value" gives the entries name and value. A
// parameter starting with "/" is a switch only when the name is one the
// program knows and no file of that path exists, so absolute paths
// ("/content/x.avi") stay paths; "=" splits only switches, so "=" in a path
// is kept.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arv {

class TCmdLine {
  public:
    // The switch names the program asks for.
    static const std::vector<std::string>& KnownSwitches();

    TCmdLine() = default;
    // Parses the parameters after the program's name.
    explicit TCmdLine(std::span<const std::string> parameters) { Parse(parameters); }

    // Tells whether a path names an existing file (replaced in tests).
    std::function<bool(const std::string&)> FileExists;

    void Parse(std::span<const std::string> parameters);
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& operator[](int i) const { return entries_.at(static_cast<size_t>(i)); }
    const std::vector<std::string>& Entries() const { return entries_; }
    // Whether an entry equals the name (without regard to case).
    bool HasParam(std::string_view name) const;
    // The entry after the first one equal to the name; empty when none.
    std::string ValueOf(std::string_view name) const;

  private:
    bool IsSwitch(const std::string& parameter) const;

    std::vector<std::string> entries_;
};

}  // namespace arv
