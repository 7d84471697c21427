/*
 * Keeps the main window's placement and each panel's layout as named values under one registry
 * key. Every read or write opens the key anew through TRegistry. A read returns the caller's
 * default when the key can't be opened read-only or the value has another type, and a write does
 * nothing when the key can't be opened or created. Booleans are stored as the integers 1 and 0.
 * Panel values are named by the panel name followed by a fixed suffix.
 */
#include "app/window_layout.h"

#include "platform/registry.h"

namespace arv::app {

namespace {

using platform::RegDataType;
using platform::TRegistry;

// For example "Tools" and "_Visible" give "Tools_Visible".
std::string Named(std::string_view panel, std::string_view suffix) {
    return std::string(panel) + std::string(suffix);
}

}  // namespace

bool TWindowRegistry::ReadRegBool(std::string_view name, bool def) const {
    // Any nonzero integer reads as true, while a value stored as a string gives def.
    return ReadRegInt(name, def ? 1 : 0) != 0;
}

void TWindowRegistry::WriteRegBool(std::string_view name, bool value) {
    WriteRegInt(name, value ? 1 : 0);
}

int32_t TWindowRegistry::ReadRegInt(std::string_view name, int32_t def) const {
    TRegistry reg;
    // Opening read-only means a read never creates the key when it is missing.
    if (!reg.OpenKeyReadOnly(key_) || reg.GetDataType(name) != RegDataType::Integer)
        return def;
    return reg.ReadInteger(name);
}

void TWindowRegistry::WriteRegInt(std::string_view name, int32_t value) {
    TRegistry reg;
    // The true argument creates the key when it is missing.
    if (reg.OpenKey(key_, true))
        reg.WriteInteger(name, value);
}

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
    // Without stored values, left and top are -1 and the size is 500 wide by 300 high.
    p.left = reg.ReadRegInt("Main_Left", -1);
    p.top = reg.ReadRegInt("Main_Top", -1);
    p.height = reg.ReadRegInt("Main_Height", 300);
    p.width = reg.ReadRegInt("Main_Width", 500);
    p.maximized = reg.ReadRegBool("Main_Maximized", false);
    return p;
}

void TMainPlacement::Write(TWindowRegistry& reg) const {
    reg.WriteRegBool("Main_Maximized", maximized);
    reg.WriteRegInt("Main_Left", left);
    reg.WriteRegInt("Main_Top", top);
    reg.WriteRegInt("Main_Height", height);
    reg.WriteRegInt("Main_Width", width);
}

TPanelLayout TPanelLayout::Read(const TWindowRegistry& reg, std::string_view panel,
                                const TPanelLayout& d) {
    TPanelLayout l;
    // visible, floating, dock_pos and current_dock fall back to fixed values, and only positions
    // and sizes fall back to d, so d's flags and dock are not read here.
    l.visible = reg.ReadRegBool(Named(panel, "_Visible"), false);
    l.floating_x = reg.ReadRegInt(Named(panel, "_FloatingX"), d.floating_x);
    l.floating_y = reg.ReadRegInt(Named(panel, "_FloatingY"), d.floating_y);
    l.floating_height = reg.ReadRegInt(Named(panel, "_FloatingHeight"), d.floating_height);
    l.floating_width = reg.ReadRegInt(Named(panel, "_FloatingWidth"), d.floating_width);
    l.floating = reg.ReadRegBool(Named(panel, "_Floating"), false);
    l.dock_pos = reg.ReadRegInt(Named(panel, "_DockPos"), 0);
    l.current_dock = reg.ReadRegString(Named(panel, "_CurrentDock"), kDefaultDock);
    l.height = reg.ReadRegInt(Named(panel, "_Height"), d.height);
    l.width = reg.ReadRegInt(Named(panel, "_Width"), d.width);
    l.split_height = reg.ReadRegInt(Named(panel, "_SplitHeight"), d.split_height);
    l.split_width = reg.ReadRegInt(Named(panel, "_SplitWidth"), d.split_width);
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
