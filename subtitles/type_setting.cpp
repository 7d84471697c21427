// Text subtitle styles and named lists of them.

#include "subtitles/type_setting.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "core/format.h"
#include "core/property_limits.h"
#include "platform/codepage.h"
#include "platform/user_locale.h"
#include "subtitles/text_case.h"

namespace arv {

namespace {

// Searched linearly by IsRightToLeftCodePage, so SetCodePage sets the reading order from this
// table each time a code page is assigned.
constexpr std::array<uint16_t, 16> kRightToLeftCodePages = {
    708,   709,   710,   720,   862,   864,   1255,  1256,
    10004, 10005, 20420, 20424, 20838, 28596, 28598, 38598,
};

// Round to nearest, halves to even, as the pixel sizes of a style are rescaled.
int64_t RoundEven(double v) {
    return static_cast<int64_t>(std::nearbyint(v));
}

}  // namespace

uint32_t DefaultAnsiCodePage() {
    return platform::UserCtypeIsUtf8() ? platform::CP_UTF8 : platform::GetACP();
}

bool IsRightToLeftCodePage(uint32_t code_page) {
    return std::find(kRightToLeftCodePages.begin(), kRightToLeftCodePages.end(), code_page) !=
           kRightToLeftCodePages.end();
}

// With numpad, 5 gives STTA_MIDDLE_CENTER. Without it, 5 gives STTA_TOPLEFT, 7 gives
// STTA_TOPRIGHT, 9 gives STTA_MIDDLE_LEFT and 11 gives STTA_MIDDLE_RIGHT. Numbers 4, 8 and 0 fall
// through to nullopt.
std::optional<E_Subtitle_Align> SsaAlignment(int64_t value, bool numpad) {
    if (numpad) {
        if (value >= 1 && value <= 9)
            return static_cast<E_Subtitle_Align>(value - 1);
        return std::nullopt;
    }
    if (value >= 1 && value <= 3)
        return static_cast<E_Subtitle_Align>(value - 1);
    if (value >= 5 && value <= 7)
        return static_cast<E_Subtitle_Align>(value + 1);
    if (value >= 9 && value <= 11)
        return static_cast<E_Subtitle_Align>(value - 6);
    return std::nullopt;
}

// collection_ is null here, so GetDefaultName takes the "Default" branch.
TTypeSettingEntry::TTypeSettingEntry() {
    LoadDefaults();
}

// Leaves every field at its member initialiser, not at the defaults. Add calls LoadDefaults
// afterwards, and copies into a list call AssignTo afterwards.
TTypeSettingEntry::TTypeSettingEntry(TTypeSettingList* collection) : collection_(collection) {}

// AssignTo never touches collection_, so the copy belongs to no list and NameInUse is false for
// it.
TTypeSettingEntry::TTypeSettingEntry(const TTypeSettingEntry& other) {
    other.AssignTo(*this);
}

// The target keeps its own collection_, so an entry of one list can take another list's values
// without moving between lists.
TTypeSettingEntry& TTypeSettingEntry::operator=(const TTypeSettingEntry& other) {
    if (this != &other)
        other.AssignTo(*this);
    return *this;
}

// The pixel sizes below refer to a 720x572 render frame. Rescale later scales them from that frame
// to the output frame.
void TTypeSettingEntry::LoadDefaults() {
    name_ = GetDefaultName();
    render_res_x_ = 720;
    render_res_y_ = 572;
    font_ = TFontDescription();
    font_.SetName("Tahoma");
    font_.SetSize(24);
    font_.SetStyle(fsBold);
    font_.SetColor(0x00FFFFFF);
    code_page_ = DefaultAnsiCodePage();
    rtl_reading_order_ = false;  // written directly: the setter's table is not asked
    c_text_ = 0x00FFFFFF;
    c_shadow_ = 0x80000000;
    c_outline_ = 0x00000000;
    c_background_ = 0xFF000000;
    left_margin_ = 38;
    right_margin_ = 38;
    vert_margin_ = 33;
    align_ = STTA_BOTTOM_CENTER;
    outline_size_ = 2;
    shadow_offset_ = 3;
    shadow_align_ = STTA_BOTTOM_RIGHT;
    opaque_box_ = false;
    scale_x_ = 100;
    scale_y_ = 100;
    angle_ = 0;
    spacing_ = 0;
    line_break_ = 40;
    wrap_style_ = WS_SMART_EVEN;
    full_connexity_ = false;
}

// Add appends before LoadDefaults runs, so a list holding only the new entry still gives
// "Default". Otherwise the search tries "style #N" from N = Count upward. For example, with three
// entries of which one is named "style #3", the result is "style #4".
std::string TTypeSettingEntry::GetDefaultName() const {
    if (!collection_ || collection_->Count() <= 1)
        return "Default";
    for (int n = collection_->Count();; ++n) {
        std::string name = Format("style #%d", {n});
        if (!NameInUse(name))
            return name;
    }
}

// Skips itself by address, so an entry's own name never counts as in use. The comparison ignores
// letter case, unlike IndexOfName.
bool TTypeSettingEntry::NameInUse(std::string_view name) const {
    if (!collection_)
        return false;
    for (int i = 0; i < collection_->Count(); ++i) {
        const auto& e = collection_->GetItem(i);
        if (&e != this && SameTextIgnoringCase(e.Name(), name))
            return true;
    }
    return false;
}

// With no function, or a code page it doesn't know, only the name comes back.
std::string TTypeSettingEntry::GetDescription(const TCodePageText& code_pages) const {
    std::optional<std::string> text;
    if (code_pages)
        text = code_pages(code_page_);
    return text ? name_ + ", " + *text : name_;
}

// std::tie builds tuples of references, so the comparison is member by member with no copies.
// name_ and collection_ are left out. A property added to the class has to be added here as well,
// or SameLook will not see it.
bool TTypeSettingEntry::SameLook(const TTypeSettingEntry& o) const {
    auto look = [](const TTypeSettingEntry& e) {
        return std::tie(e.render_res_x_, e.render_res_y_, e.font_, e.code_page_,
                        e.rtl_reading_order_, e.c_text_, e.c_shadow_, e.c_outline_, e.c_background_,
                        e.left_margin_, e.right_margin_, e.vert_margin_, e.align_, e.outline_size_,
                        e.shadow_offset_, e.shadow_align_, e.opaque_box_, e.scale_x_, e.scale_y_,
                        e.angle_, e.spacing_, e.line_break_, e.wrap_style_, e.full_connexity_);
    };
    return look(*this) == look(o);
}

// Names are not checked for uniqueness here. Copying into an entry of another list can give that
// list two entries of the same name.
void TTypeSettingEntry::AssignTo(TTypeSettingEntry& t) const {
    t.name_ = name_;
    t.font_ = font_;
    t.code_page_ = code_page_;
    t.rtl_reading_order_ = rtl_reading_order_;
    t.c_text_ = c_text_;
    t.c_shadow_ = c_shadow_;
    t.c_outline_ = c_outline_;
    t.c_background_ = c_background_;
    t.left_margin_ = left_margin_;
    t.right_margin_ = right_margin_;
    t.vert_margin_ = vert_margin_;
    t.align_ = align_;
    t.outline_size_ = outline_size_;
    t.shadow_offset_ = shadow_offset_;
    t.shadow_align_ = shadow_align_;
    t.opaque_box_ = opaque_box_;
    t.scale_x_ = scale_x_;
    t.scale_y_ = scale_y_;
    t.angle_ = angle_;
    t.spacing_ = spacing_;
    t.line_break_ = line_break_;
    t.wrap_style_ = wrap_style_;
    t.full_connexity_ = full_connexity_;
    t.render_res_x_ = render_res_x_;
    t.render_res_y_ = render_res_y_;
}

// Example, 720x572 to 1920x1080: fx = 2.667, so LeftMargin 38 becomes 101.3, rounded to 101. fy =
// 1.888, so VertMargin 33 becomes 62.3, rounded to 62. A second call with the same size does
// nothing, because the render frame already equals it.
void TTypeSettingEntry::Rescale(uint16_t newWidth, uint16_t newHeight) {
    // A frame size of 0 (an SSA file without a play resolution) gives no factor:
    // the sizes are taken as already given in pixels of the new frame.
    if (newWidth > 0 && newWidth != render_res_x_) {
        if (render_res_x_ > 0) {
            // The factor is a float; each value is then widened to double before RoundEven.
            float fx = static_cast<float>(newWidth) / static_cast<float>(render_res_x_);
            auto scale = [fx](auto v) { return RoundEven(static_cast<double>(v) * fx); };
            left_margin_ = static_cast<uint16_t>(scale(left_margin_));
            right_margin_ = static_cast<uint16_t>(scale(right_margin_));
            shadow_offset_ = static_cast<uint16_t>(scale(shadow_offset_));
            scale_x_ = static_cast<uint16_t>(scale(scale_x_));
            outline_size_ = static_cast<uint16_t>(scale(outline_size_));
            spacing_ = static_cast<uint8_t>(scale(spacing_));
        }
        // Set only after scaling, so the comparison above stops a repeat call from scaling twice.
        render_res_x_ = newWidth;
    }
    if (newHeight > 0 && newHeight != render_res_y_) {
        if (render_res_y_ > 0) {
            float fy = static_cast<float>(newHeight) / static_cast<float>(render_res_y_);
            auto scale = [fy](auto v) { return RoundEven(static_cast<double>(v) * fy); };
            // Font height and ScaleY both take the vertical factor. Margins, ScaleX, outline,
            // shadow offset and spacing take the horizontal one. For 720x572 to 720x480, ScaleY
            // 100 times 0.839 gives 84.
            font_.SetHeight(static_cast<int32_t>(scale(font_.Height())));
            vert_margin_ = static_cast<uint16_t>(scale(vert_margin_));
            scale_y_ = static_cast<uint16_t>(scale(scale_y_));
        }
        render_res_y_ = newHeight;
    }
}

void TTypeSettingEntry::SetFont(const TFontDescription& font) {
    // The whole font is replaced, so its name, size and style come along with its colour.
    font_ = font;
    c_text_ =
        (c_text_ & 0xFF000000u) | SttRgb(MakeSttColor(font.Red(), font.Green(), font.Blue(), 0));
}

// A null pointer leaves the style unchanged.
void TTypeSettingEntry::SetFont(const TFontDescription* font) {
    if (font)
        SetFont(*font);
}

// This always overwrites the reading order. A reading order chosen by hand must be set again after
// the code page.
void TTypeSettingEntry::SetCodePage(uint32_t v) {
    code_page_ = v;
    rtl_reading_order_ = IsRightToLeftCodePage(v);
}

// Compares the underlying byte, so an out-of-range value from stored data is dropped and the
// previous style stays.
void TTypeSettingEntry::SetWrapStyle(E_Wrap_Style v) {
    if (static_cast<uint8_t>(v) <= static_cast<uint8_t>(WS_BOTTOM_WIDER))
        wrap_style_ = v;
}

// Built once, on the first call, by a function-local static, and shared after that. The list order
// is the stored order.
const TPropertyList<TTypeSettingEntry>& TTypeSettingEntry::Properties() {
    using E = TTypeSettingEntry;
    static const TPropertyList<E> list = [] {
        // The names are in enum value order, so index n names value n. Reordering this list would
        // change which alignment a stored name means.
        const std::vector<std::string> aligns = {
            "STTA_BOTTOM_LEFT", "STTA_BOTTOM_CENTER", "STTA_BOTTOM_RIGHT",
            "STTA_MIDDLE_LEFT", "STTA_MIDDLE_CENTER", "STTA_MIDDLE_RIGHT",
            "STTA_TOPLEFT",     "STTA_TOPCENTER",     "STTA_TOPRIGHT"};
        const std::vector<std::string> wraps = {"WS_SMART_EVEN", "WS_TOP_WIDER", "WS_EOL_WORDWRAP",
                                                "WS_NO_WORDWRAP", "WS_BOTTOM_WIDER"};
        // The unary plus turns the captureless lambdas into function pointers, giving the font's
        // own properties read and write access through the entry.
        auto font_const = +[](const E& e) -> const TFontDescription& { return e.Font(); };
        auto font_mut = +[](E& e) -> TFontDescription& { return e.Font(); };
        TPropertyList<E> l;
        // Values come from settings and project files: each is kept within
        // what the renderer can draw.
        l.push_back(LengthLimited(StringProperty<E>("Name", std::nullopt, &E::Name, &E::SetName),
                                  kMaxStoredName));
        l.push_back(Clamped(
            IntegerProperty<E>("RenderResX", 720, &E::RenderResX, &E::SetRenderResX), 16, 4096));
        l.push_back(Clamped(
            IntegerProperty<E>("RenderResY", 572, &E::RenderResY, &E::SetRenderResY), 16, 4096));
        l.push_back(
            ObjectProperty<E>("Font", LiftProperties<E, TFontDescription>(
                                          TFontDescription::Properties(), font_const, font_mut)));
        l.push_back(IntegerProperty<E>("CodePage", std::nullopt, &E::CodePage, &E::SetCodePage));
        // This comes after CodePage. If values are applied in list order, a stored RTLReadingOrder
        // replaces the one SetCodePage just derived.
        l.push_back(BooleanProperty<E>("RTLReadingOrder", false, &E::RTLReadingOrder,
                                       &E::SetRTLReadingOrder));
        l.push_back(IntegerProperty<E>("CText", 0x00FFFFFF, &E::CText, &E::SetCText));
        l.push_back(IntegerProperty<E>("CShadow", 0x80000000, &E::CShadow, &E::SetCShadow));
        l.push_back(IntegerProperty<E>("COutline", 0x00000000, &E::COutline, &E::SetCOutline));
        l.push_back(
            IntegerProperty<E>("CBackground", 0xFF000000, &E::CBackground, &E::SetCBackground));
        l.push_back(Clamped(IntegerProperty<E>("LeftMargin", 38, &E::LeftMargin, &E::SetLeftMargin),
                            0, 4096));
        l.push_back(Clamped(
            IntegerProperty<E>("RightMargin", 38, &E::RightMargin, &E::SetRightMargin), 0, 4096));
        l.push_back(Clamped(IntegerProperty<E>("VertMargin", 33, &E::VertMargin, &E::SetVertMargin),
                            0, 4096));
        l.push_back(OrdinalProperty<E>("Align", TPropertyKind::Enumeration, aligns,
                                       STTA_BOTTOM_CENTER, &E::Align, &E::SetAlign));
        l.push_back(Clamped(
            IntegerProperty<E>("OutlineSize", 2, &E::OutlineSize, &E::SetOutlineSize), 0, 100));
        l.push_back(Clamped(
            IntegerProperty<E>("ShadowOffset", 3, &E::ShadowOffset, &E::SetShadowOffset), 0, 100));
        l.push_back(OrdinalProperty<E>("ShadowAlign", TPropertyKind::Enumeration, aligns,
                                       STTA_BOTTOM_RIGHT, &E::ShadowAlign, &E::SetShadowAlign));
        l.push_back(BooleanProperty<E>("OpaqueBox", false, &E::OpaqueBox, &E::SetOpaqueBox));
        // The lower bound of 1 keeps a zero scale out of both axes.
        l.push_back(Clamped(IntegerProperty<E>("ScaleX", 100, &E::ScaleX, &E::SetScaleX), 1, 1000));
        l.push_back(Clamped(IntegerProperty<E>("ScaleY", 100, &E::ScaleY, &E::SetScaleY), 1, 1000));
        l.push_back(Clamped(IntegerProperty<E>("Angle", 0, &E::Angle, &E::SetAngle), -3600, 3600));
        l.push_back(Clamped(IntegerProperty<E>("Spacing", 0, &E::Spacing, &E::SetSpacing), 0, 255));
        l.push_back(
            Clamped(IntegerProperty<E>("LineBreak", 40, &E::LineBreak, &E::SetLineBreak), 0, 999));
        l.push_back(OrdinalProperty<E>("WrapStyle", TPropertyKind::Enumeration, wraps,
                                       WS_SMART_EVEN, &E::WrapStyle, &E::SetWrapStyle));
        l.push_back(
            BooleanProperty<E>("FullConnexity", false, &E::FullConnexity, &E::SetFullConnexity));
        return l;
    }();
    return list;
}

// ---- TTypeSettingList ----

TTypeSettingList::TTypeSettingList(const TTypeSettingList& other) {
    *this = other;
}

// Each entry is created with this list as its owner and then filled by AssignTo. The copies carry
// every property, while their collection_ points here. Pointers to former entries die at
// items_.clear().
TTypeSettingList& TTypeSettingList::operator=(const TTypeSettingList& other) {
    if (this == &other)
        return *this;
    items_.clear();
    for (const auto& e : other.items_) {
        items_.push_back(std::unique_ptr<TTypeSettingEntry>(new TTypeSettingEntry(this)));
        e->AssignTo(*items_.back());
    }
    return *this;
}

TTypeSettingList::TTypeSettingList(TTypeSettingList&& other) noexcept {
    *this = std::move(other);
}

// The unique_ptrs move, so entries keep their addresses. Only their back pointer has to be
// re-aimed at this list.
TTypeSettingList& TTypeSettingList::operator=(TTypeSettingList&& other) noexcept {
    if (this != &other) {
        items_ = std::move(other.items_);
        other.items_.clear();
        for (auto& e : items_)
            e->collection_ = this;
    }
    return *this;
}

TTypeSettingList::~TTypeSettingList() = default;

TTypeSettingEntry& TTypeSettingList::Add() {
    // The new entry joins the list before it takes its defaults, so its default
    // name counts itself.
    items_.push_back(std::unique_ptr<TTypeSettingEntry>(new TTypeSettingEntry(this)));
    items_.back()->LoadDefaults();
    return *items_.back();
}

// An out-of-range index is ignored. Erasing destroys the entry, so a pointer or reference got from
// FindByName or GetStyle no longer points to it.
void TTypeSettingList::Delete(int index) {
    if (index >= 0 && index < Count())
        items_.erase(items_.begin() + index);
}

void TTypeSettingList::Clear() {
    items_.clear();
}

// Returns the last match, so of two entries with equal names the later one wins. The match is
// case-sensitive: FindByName("default") misses an entry named "Default".
bool TTypeSettingList::IndexOfName(std::string_view name, int& index) const {
    for (index = Count() - 1; index >= 0; --index)
        if (items_[static_cast<size_t>(index)]->Name() == name)
            return true;
    index = -1;
    return false;
}

TTypeSettingEntry* TTypeSettingList::FindByName(std::string_view name) {
    int index;
    return IndexOfName(name, index) ? items_[static_cast<size_t>(index)].get() : nullptr;
}

// Example: an unknown name in the list [A, B] gives A. In an empty list it gives a new entry named
// "Default".
TTypeSettingEntry& TTypeSettingList::GetStyle(std::string_view name) {
    if (auto* e = FindByName(name))
        return *e;
    if (items_.empty())
        return Add();
    return *items_.front();
}

// Entries appended by Add take the defaults and are then overwritten, name included. When other
// holds a name twice, the second finds the entry made by the first, so the last one wins.
void TTypeSettingList::MergeFrom(const TTypeSettingList& other) {
    if (&other == this)
        return;
    for (const auto& e : other.items_) {
        TTypeSettingEntry* target = FindByName(e->Name());
        if (!target)
            target = &Add();
        e->AssignTo(*target);
    }
}

}  // namespace arv
