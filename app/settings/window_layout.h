#pragma once
// The main window's placement and its dock panels in the registry, under the
// program's key: values read without creating the key (a missing value, or
// one of another type, gives the default) and written creating it.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings/program_key.h"

namespace arv::app {

// The key is declared once (app/settings/program_key.h); the windows name it from here too.
using arv::kProgramKey;

class TWindowRegistry {
  public:
    explicit TWindowRegistry(std::string key = std::string(kProgramKey)) : key_(std::move(key)) {}

    bool ReadRegBool(std::string_view name, bool def) const;
    void WriteRegBool(std::string_view name, bool value);
    int32_t ReadRegInt(std::string_view name, int32_t def) const;
    void WriteRegInt(std::string_view name, int32_t value);
    std::string ReadRegString(std::string_view name, std::string_view def) const;
    void WriteRegString(std::string_view name, std::string_view value);

  private:
    std::string key_;
};

// The largest position or size a stored layout may give (beyond any screen).
inline constexpr int32_t kMaxLayoutCoordinate = 16384;
inline constexpr size_t kMaxDockName = 64;

// The window's placement.
struct TMainPlacement {
    int32_t left = -1;  // applied only when left and top are 0 or more
    int32_t top = -1;
    int32_t height = 300;
    int32_t width = 500;
    bool maximized = false;
    bool stored = false;  // a size was saved (not the first start)

    bool HasPosition() const { return left >= 0 && top >= 0; }
    static TMainPlacement Read(const TWindowRegistry& reg);
    void Write(TWindowRegistry& reg) const;
};

// One dock panel; "current" values default to what the window shows now.
struct TPanelLayout {
    static constexpr std::string_view kDefaultDock = "*";

    bool visible = false;
    bool floating = false;
    int32_t dock_pos = 0;
    int32_t floating_x = 0;
    int32_t floating_y = 0;
    int32_t floating_height = 0;
    int32_t floating_width = 0;
    int32_t height = 0;
    int32_t width = 0;
    int32_t split_height = 0;
    int32_t split_width = 0;
    std::string current_dock = std::string(kDefaultDock);  // empty when floating

    // defaults: the panel as it is now (sizes), its floating position at the
    // window's corner + 5.
    static TPanelLayout Read(const TWindowRegistry& reg, std::string_view panel,
                             const TPanelLayout& defaults);
    // Everything but "_Visible", which is written whenever it changes.
    void Write(TWindowRegistry& reg, std::string_view panel) const;
};

}  // namespace arv::app
