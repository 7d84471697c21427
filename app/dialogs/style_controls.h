#pragma once
// What the subtitle style editor's controls hold, apart from the widgets that
// show it: a style becomes control values, control values become the style
// again (through the style's setters, in one pass), and the few readings the
// controls do of typed text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "subtitles/type_setting.h"

namespace arv::app {

// The colours the editor has a button and a contrast for, in this order.
enum TStyleColourIndex { kColourText = 0, kColourOutline = 1, kColourShadow = 2, kColourBack = 3 };

struct TStyleControls {
    std::string font_name;
    std::string font_size;  // the size combo's text
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike_out = false;
    // The chosen code page (0 for "(No code page)"); none while the style's
    // code page is not in the list and the user chose no other.
    std::optional<uint32_t> code_page;
    std::array<uint32_t, 4> colours{};  // 0x00RRGGBB per TStyleColourIndex
    std::array<int, 4> contrasts{};     // the transparency byte, 0..255
    int wrap_style = 0;                 // the item index; -1 shows no item
    std::string line_length;            // the spin edit's text
    int spacing = 0;
    int left = 0;
    int right = 0;
    int vertical = 0;
    int outline_size = 0;
    bool full_connexity = false;
    int align = -1;  // the checked one of the nine buttons (TL..BR), -1 none
    int shadow_align = -1;
    int shadow_offset = 0;
    bool opaque_box = false;
    int x_scale = 100;
    int y_scale = 100;
    double angle = 0;  // degrees
};

// The size combo's items.
std::span<const int> FontSizeItems();
// The wrap style list's items, in E_Wrap_Style order (the last style has none).
std::span<const char* const> WrapStyleItems();
// The nine alignment buttons' captions, TL first, and the value each stands for.
std::span<const char* const> AlignButtonCaptions();
E_Subtitle_Align AlignOfButton(int button);
int ButtonOfAlign(E_Subtitle_Align align);

// The size typed into the size combo: 24 when it does not read.
int ReadFontSize(std::string_view text);
// The line length typed: an integer kept within 0..999; text that does not
// read is 0.
int ReadLineLength(std::string_view text);
// 0 is shown as the word the window's text table gives for "Auto.".
std::string ShowLineLength(int value, std::string_view auto_text);

// The style's values as the controls show them. A face name is shown as the
// style has it (an uninstalled face still draws through its substitute).
TStyleControls ControlsOfStyle(const TTypeSettingEntry& style);
// Every property the controls edit, set through the style's setters.
void WriteControls(const TStyleControls& controls, TTypeSettingEntry& style);

// 3300 divided by the pixel width of "none" in that font, or 60 when the
// width is 0 (or no face can be opened).
int EstimateCharsPerLine(std::string_view face, int size, bool bold, bool italic);

}  // namespace arv::app
