// The main window's placement and dock panels in the registry.
#include "app/settings/window_layout.h"

#include <algorithm>

#include "platform/registry.h"

namespace arv::app {

namespace {

using platform::RegDataType;
using platform::TRegistry;

// Panel values are named by the panel followed by a suffix, e.g. panel "Files" with "_Width" gives
// "Files_Width".
std::string Named(std::string_view panel, std::string_view suffix) {
    return std::string(panel) + std::string(suffix);
}

}  // namespace

// Stored as an integer: any nonzero value reads as true.
bool TWindowRegistry::ReadRegBool(std::string_view name, bool def) const {
    return ReadRegInt(name, def ? 1 : 0) != 0;
}

void TWindowRegistry::WriteRegBool(std::string_view name, bool value) {
    WriteRegInt(name, value ? 1 : 0);
}

// Opening read-only never creates the key; a missing key, a missing value or a value that is not
// an integer all give def.
int32_t TWindowRegistry::ReadRegInt(std::string_view name, int32_t def) const {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key_) || reg.GetDataType(name) != RegDataType::Integer)
        return def;
    return reg.ReadInteger(name);
}

// Opens the key, creating it when absent; when that fails, the write is dropped without notice.
void TWindowRegistry::WriteRegInt(std::string_view name, int32_t value) {
    TRegistry reg;
    if (reg.OpenKey(key_, true))
        reg.WriteInteger(name, value);
}

// The same rules as ReadRegInt: a missing key, a missing value or a value that is not a string
// gives def.
std::string TWindowRegistry::ReadRegString(std::string_view name, std::string_view def) const {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(key_) || reg.GetDataType(name) != RegDataType::String)
        return std::string(def);
    return reg.ReadString(name);
}

void TWindowRegistry::WriteRegString(std::string_view name, std::string_view value) {
    TRegistry reg;
    if (reg.OpenKey(key_, true))
        reg.WriteString(name, value);
}

TMainPlacement TMainPlacement::Read(const TWindowRegistry& reg) {
    TMainPlacement p;
    // A stored left of -50 becomes -1, which HasPosition treats as no position.
    p.left = std::clamp(reg.ReadRegInt("Main_Left", -1), -1, kMaxLayoutCoordinate);
    p.top = std::clamp(reg.ReadRegInt("Main_Top", -1), -1, kMaxLayoutCoordinate);
    // Sizes have a floor of 1, so a stored width or height of 0 becomes 1.
    p.height = std::clamp(reg.ReadRegInt("Main_Height", 300), 1, kMaxLayoutCoordinate);
    p.width = std::clamp(reg.ReadRegInt("Main_Width", 500), 1, kMaxLayoutCoordinate);
    p.maximized = reg.ReadRegBool("Main_Maximized", false);
    // The raw values are read again with default 0, because the clamped fields cannot tell a
    // stored value from a default; stored is true only when both a width and a height above 0 were
    // saved.
    p.stored = reg.ReadRegInt("Main_Width", 0) > 0 && reg.ReadRegInt("Main_Height", 0) > 0;
    return p;
}

// Writes every field but stored, which Read derives from the saved width and height.
void TMainPlacement::Write(TWindowRegistry& reg) const {
    reg.WriteRegBool("Main_Maximized", maximized);
    reg.WriteRegInt("Main_Left", left);
    reg.WriteRegInt("Main_Top", top);
    reg.WriteRegInt("Main_Height", height);
    reg.WriteRegInt("Main_Width", width);
}

TPanelLayout TPanelLayout::Read(const TWindowRegistry& reg, std::string_view panel,
                                const TPanelLayout& d) {
    // Stored numbers are outside input: positions and sizes stay within
    // what a screen can show, a dock position among the three panels, a dock
    // name of a sane length.
    const auto position = [&](std::string_view suffix, int32_t def) {
        // Positions may be negative, down to -kMaxLayoutCoordinate, and reach up to
        // kMaxLayoutCoordinate.
        return std::clamp(reg.ReadRegInt(Named(panel, suffix), def), -kMaxLayoutCoordinate,
                          kMaxLayoutCoordinate);
    };
    const auto size = [&](std::string_view suffix, int32_t def) {
        // Sizes run from 0 to kMaxLayoutCoordinate; a stored value outside that range is pinned to
        // the nearer end.
        return std::clamp(reg.ReadRegInt(Named(panel, suffix), def), 0, kMaxLayoutCoordinate);
    };
    TPanelLayout l;
    // visible and floating default to false, not to the values in d.
    l.visible = reg.ReadRegBool(Named(panel, "_Visible"), false);
    l.floating_x = position("_FloatingX", d.floating_x);
    l.floating_y = position("_FloatingY", d.floating_y);
    l.floating_height = size("_FloatingHeight", d.floating_height);
    l.floating_width = size("_FloatingWidth", d.floating_width);
    l.floating = reg.ReadRegBool(Named(panel, "_Floating"), false);
    // A stored dock position outside 0..2 is pinned, e.g. 7 becomes 2 and -3 becomes 0.
    l.dock_pos = std::clamp(reg.ReadRegInt(Named(panel, "_DockPos"), 0), 0, 2);
    l.current_dock = reg.ReadRegString(Named(panel, "_CurrentDock"), kDefaultDock);
    // An over-long name is replaced whole by the default rather than cut, e.g. 65 characters give
    // "*".
    if (l.current_dock.size() > kMaxDockName)
        l.current_dock = std::string(kDefaultDock);
    l.height = size("_Height", d.height);
    l.width = size("_Width", d.width);
    l.split_height = size("_SplitHeight", d.split_height);
    l.split_width = size("_SplitWidth", d.split_width);
    return l;
}

void TPanelLayout::Write(TWindowRegistry& reg, std::string_view panel) const {
    reg.WriteRegBool(Named(panel, "_Floating"), floating);
    reg.WriteRegInt(Named(panel, "_DockPos"), dock_pos);
    reg.WriteRegInt(Named(panel, "_FloatingX"), floating_x);
    reg.WriteRegInt(Named(panel, "_FloatingY"), floating_y);
    reg.WriteRegInt(Named(panel, "_FloatingHeight"), floating_height);
    reg.WriteRegInt(Named(panel, "_FloatingWidth"), floating_width);
    reg.WriteRegInt(Named(panel, "_Height"), height);
    reg.WriteRegInt(Named(panel, "_Width"), width);
    reg.WriteRegInt(Named(panel, "_SplitHeight"), split_height);
    reg.WriteRegInt(Named(panel, "_SplitWidth"), split_width);
    reg.WriteRegString(Named(panel, "_CurrentDock"), current_dock);
}

}  // namespace arv::app
