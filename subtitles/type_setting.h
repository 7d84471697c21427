#pragma once
// Text subtitle styles: one named style (TTypeSettingEntry) and a named list of
// them (TTypeSettingList). Settings, project entries and SSA files each keep a
// list; the conversion rescales a list to the output frame before drawing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/property_descriptor.h"
#include "core/stt_color.h"
#include "subtitles/font_description.h"

namespace arv {

enum class E_Subtitle_Align : uint8_t {
    STTA_BOTTOM_LEFT = 0,
    STTA_BOTTOM_CENTER = 1,
    STTA_BOTTOM_RIGHT = 2,
    STTA_MIDDLE_LEFT = 3,
    STTA_MIDDLE_CENTER = 4,
    STTA_MIDDLE_RIGHT = 5,
    STTA_TOPLEFT = 6,
    STTA_TOPCENTER = 7,
    STTA_TOPRIGHT = 8,
};
using enum E_Subtitle_Align;

enum class E_Wrap_Style : uint8_t {
    WS_SMART_EVEN = 0,
    WS_TOP_WIDER = 1,
    WS_EOL_WORDWRAP = 2,
    WS_NO_WORDWRAP = 3,
    WS_BOTTOM_WIDER = 4,
};
using enum E_Wrap_Style;

// The code page of 8-bit text when nothing else says (a new style's): UTF-8
// under a UTF-8 locale (text that is not UTF-8 then reads in the user's ANSI
// page), else the ANSI page of the locale.
uint32_t DefaultAnsiCodePage();

// True for the code pages whose text reads right to left.
bool IsRightToLeftCodePage(uint32_t code_page);

// An SSA alignment number as a place on the picture: with numpad (ASS) the keys
// of a numeric keypad, 1-3 bottom, 4-6 middle, 7-9 top; else SSA's 1-3
// bottom, 5-7 top, 9-11 middle. Nothing for other numbers.
std::optional<E_Subtitle_Align> SsaAlignment(int64_t value, bool numpad);

// The text that a code page list shows for a code page, or nothing when the
// code page is not in it.
using TCodePageText = std::function<std::optional<std::string>(uint32_t code_page)>;

class TTypeSettingList;

class TTypeSettingEntry {
  public:
    // A style of no list, with the defaults.
    TTypeSettingEntry();
    // Copies the properties, not the list membership.
    TTypeSettingEntry(const TTypeSettingEntry& other);
    TTypeSettingEntry& operator=(const TTypeSettingEntry& other);

    void LoadDefaults();
    std::string GetDefaultName() const;
    // True when another entry of the same list has this name (any letter case).
    bool NameInUse(std::string_view name) const;
    // The name, then ", " and the code page's text when the list knows it.
    std::string GetDescription(const TCodePageText& code_pages) const;
    // Copies every property into target, the render frame last.
    void AssignTo(TTypeSettingEntry& target) const;
    // Brings every pixel size from the render frame to newWidth x newHeight.
    void Rescale(uint16_t newWidth, uint16_t newHeight);
    // True when both draw text alike: every property but the name is equal.
    bool SameLook(const TTypeSettingEntry& other) const;

    TTypeSettingList* Collection() const { return collection_; }

    const std::string& Name() const { return name_; }
    void SetName(std::string v) { name_ = std::move(v); }
    uint16_t RenderResX() const { return render_res_x_; }
    void SetRenderResX(uint16_t v) { render_res_x_ = v; }
    uint16_t RenderResY() const { return render_res_y_; }
    void SetRenderResY(uint16_t v) { render_res_y_ = v; }
    const TFontDescription& Font() const { return font_; }
    TFontDescription& Font() { return font_; }
    // Copies the font and takes its colour into CText (keeping CText's transparency).
    void SetFont(const TFontDescription& font);
    void SetFont(const TFontDescription* font);
    uint32_t CodePage() const { return code_page_; }
    void SetCodePage(uint32_t v);
    bool RTLReadingOrder() const { return rtl_reading_order_; }
    void SetRTLReadingOrder(bool v) { rtl_reading_order_ = v; }
    TSttColor CText() const { return c_text_; }
    void SetCText(TSttColor v) { c_text_ = v; }
    TSttColor CShadow() const { return c_shadow_; }
    void SetCShadow(TSttColor v) { c_shadow_ = v; }
    TSttColor COutline() const { return c_outline_; }
    void SetCOutline(TSttColor v) { c_outline_ = v; }
    TSttColor CBackground() const { return c_background_; }
    void SetCBackground(TSttColor v) { c_background_ = v; }
    uint16_t LeftMargin() const { return left_margin_; }
    void SetLeftMargin(uint16_t v) { left_margin_ = v; }
    uint16_t RightMargin() const { return right_margin_; }
    void SetRightMargin(uint16_t v) { right_margin_ = v; }
    uint16_t VertMargin() const { return vert_margin_; }
    void SetVertMargin(uint16_t v) { vert_margin_ = v; }
    E_Subtitle_Align Align() const { return align_; }
    void SetAlign(E_Subtitle_Align v) { align_ = v; }
    uint16_t OutlineSize() const { return outline_size_; }
    void SetOutlineSize(uint16_t v) { outline_size_ = v; }
    uint16_t ShadowOffset() const { return shadow_offset_; }
    void SetShadowOffset(uint16_t v) { shadow_offset_ = v; }
    E_Subtitle_Align ShadowAlign() const { return shadow_align_; }
    void SetShadowAlign(E_Subtitle_Align v) { shadow_align_ = v; }
    bool OpaqueBox() const { return opaque_box_; }
    void SetOpaqueBox(bool v) { opaque_box_ = v; }
    uint16_t ScaleX() const { return scale_x_; }
    void SetScaleX(uint16_t v) { scale_x_ = v; }
    uint16_t ScaleY() const { return scale_y_; }
    void SetScaleY(uint16_t v) { scale_y_ = v; }
    int32_t Angle() const { return angle_; }
    void SetAngle(int32_t v) { angle_ = v; }
    uint8_t Spacing() const { return spacing_; }
    void SetSpacing(uint8_t v) { spacing_ = v; }
    uint16_t LineBreak() const { return line_break_; }
    void SetLineBreak(uint16_t v) { line_break_ = v; }
    E_Wrap_Style WrapStyle() const { return wrap_style_; }
    // Values above WS_BOTTOM_WIDER are ignored.
    void SetWrapStyle(E_Wrap_Style v);
    bool FullConnexity() const { return full_connexity_; }
    void SetFullConnexity(bool v) { full_connexity_ = v; }

    // The stored properties in their stored order.
    static const TPropertyList<TTypeSettingEntry>& Properties();

  private:
    friend class TTypeSettingList;
    explicit TTypeSettingEntry(TTypeSettingList* collection);

    TTypeSettingList* collection_ = nullptr;
    std::string name_;
    uint16_t render_res_x_ = 0;
    uint16_t render_res_y_ = 0;
    TFontDescription font_;
    uint32_t code_page_ = 0;
    bool rtl_reading_order_ = false;
    TSttColor c_text_ = 0;
    TSttColor c_shadow_ = 0;
    TSttColor c_outline_ = 0;
    TSttColor c_background_ = 0;
    uint16_t left_margin_ = 0;
    uint16_t right_margin_ = 0;
    uint16_t vert_margin_ = 0;
    E_Subtitle_Align align_ = STTA_BOTTOM_CENTER;
    uint16_t outline_size_ = 0;
    uint16_t shadow_offset_ = 0;
    E_Subtitle_Align shadow_align_ = STTA_BOTTOM_RIGHT;
    bool opaque_box_ = false;
    uint16_t scale_x_ = 0;
    uint16_t scale_y_ = 0;
    int32_t angle_ = 0;
    uint8_t spacing_ = 0;
    uint16_t line_break_ = 0;
    E_Wrap_Style wrap_style_ = WS_SMART_EVEN;
    bool full_connexity_ = false;
};

class TTypeSettingList {
  public:
    TTypeSettingList() = default;
    // Deep copies: the new list owns copies of the entries.
    TTypeSettingList(const TTypeSettingList& other);
    TTypeSettingList& operator=(const TTypeSettingList& other);
    TTypeSettingList(TTypeSettingList&&) noexcept;
    TTypeSettingList& operator=(TTypeSettingList&&) noexcept;
    ~TTypeSettingList();

    int Count() const { return static_cast<int>(items_.size()); }
    // A new entry at the end, with the defaults (its name made unique in the list).
    TTypeSettingEntry& Add();
    TTypeSettingEntry& GetItem(int index) { return *items_.at(static_cast<size_t>(index)); }
    const TTypeSettingEntry& GetItem(int index) const {
        return *items_.at(static_cast<size_t>(index));
    }
    void Delete(int index);
    void Clear();

    // Searches from the last entry down, case counting; index is -1 on a miss.
    bool IndexOfName(std::string_view name, int& index) const;
    TTypeSettingEntry* FindByName(std::string_view name);
    // The entry of that name, else the first one (added with the defaults when empty).
    TTypeSettingEntry& GetStyle(std::string_view name);
    // Each entry of other overwrites the entry of the same name or is appended.
    void MergeFrom(const TTypeSettingList& other);

  private:
    std::vector<std::unique_ptr<TTypeSettingEntry>> items_;
};

}  // namespace arv
