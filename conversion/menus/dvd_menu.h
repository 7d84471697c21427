#pragma once
// The video manager menu: one page per group of titles with a title line, one
// button per title and, with several pages, previous and next arrows and a page
// label. Each page is a 10-second motion sequence in which the background fades
// in, with one subpicture holding the button markers; the buttons' commands,
// neighbours and colours go into the navigation packs.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversion/dvd/menu_page_info.h"
#include "conversion/menus/mpeg2_encoder.h"
#include "core/dvd_palette.h"
#include "core/log_consts.h"
#include "platform/bitmap32.h"
#include "subtitles/font_description.h"

namespace arv {

class TDVD_Menu_collection;
class TMenuPage;
class TVobuCollection;

enum class TMarkerShape { Square, ArrowLeft, ArrowUp, ArrowRight, ArrowDown };

class TMenuButton {
  public:
    explicit TMenuButton(TMenuPage& page);

    TMenuPage& page;
    TFontDescription font;
    std::string text;
    float x = 0.15f;
    float y = 0;
    TBitmap32 marker{16, 16};
    TMenuButton* up = nullptr;
    TMenuButton* down = nullptr;
    TMenuButton* left = nullptr;
    TMenuButton* right = nullptr;
    uint8_t flag = 1;
    uint8_t number = 0;  // 1-based
    std::array<uint8_t, 8> command{};
    TRect highlight;  // subpicture coordinates, right and bottom inclusive

    void SetMarker(TMarkerShape shape);
    // 1-based numbers of the neighbours (the button itself when it has none).
    int UpNumber() const { return (up ? up : this)->number; }
    int DownNumber() const { return (down ? down : this)->number; }
    int LeftNumber() const { return (left ? left : this)->number; }
    int RightNumber() const { return (right ? right : this)->number; }
};

class TMenuPage : public TMenuPageInfo {
  public:
    static constexpr int kSingle = 0;
    static constexpr int kPaged = 2;

    TMenuPage(TDVD_Menu_collection& collection, int index, bool first, bool last);

    TDVD_Menu_collection& collection;
    const int page_index;
    const bool first_page, last_page;

    // The 256 page colours (ARGB; the first 16 set).
    std::array<TColor32, 256> colours{};
    // Subpicture codes 0..3 as (page colour, alpha).
    std::array<std::pair<int, int>, 4> colour_choice{{{0, 0}, {4, 255}, {8, 255}, {14, 255}}};
    int navigation_mode = kSingle;
    TBitmap32 background;
    TBitmap32 text_layer;
    // The highlight picture: one byte (page colour index) per pixel of the subpicture area.
    std::vector<uint8_t> highlight;

    int TitleButtonCount() const { return title_buttons_; }
    int Count() const { return static_cast<int>(buttons_.size()); }
    TMenuButton& GetButton(int i) { return *buttons_.at(static_cast<size_t>(i)); }
    const TMenuButton& GetButton(int i) const { return *buttons_.at(static_cast<size_t>(i)); }

    void SetButtons(const std::vector<std::string>& names);
    void SetNavigation(int mode);
    // Background scaled to cover width x height (a gradient when there is none) and the text layer.
    void RenderLayers(int width, int height);
    // Background at master alpha over black, then the text layer.
    void DrawFrame(TBitmap32& target, uint8_t alpha, bool resize, int height, int width);
    // The highlight picture and the subpicture unit made from it (empty when refused).
    std::vector<uint8_t> BuildHighlight(const TLogMessageEvent& on_log = {});
    // The preview bitmap's size for the standard and aspect (square pixels).
    static void SizePreviewBitmap(TBitmap32& bitmap, bool pal, bool wide);
    // The page's 16 colours as a DVD palette.
    TDVDPalette Palette() const;

    // TMenuPageInfo
    int ButtonCount() const override { return Count(); }
    std::array<uint8_t, 24> ButtonColours() const override { return button_colours_; }
    TMenuButtonInfo Button(int index) const override;

  private:
    std::vector<std::unique_ptr<TMenuButton>> buttons_;
    int title_buttons_ = 0;
    std::array<uint8_t, 24> button_colours_{};
};

class TDVD_Menu_collection : public TLoggingObject {
  public:
    explicit TDVD_Menu_collection(bool pal = true);
    // A collection drawn as this one is (standard, texts, fonts, background,
    // palette, bit rate, entries per page), without its pages or callbacks: a
    // menu made on another thread works on such a copy, so its owner may go on
    // changing this one.
    [[nodiscard]] std::unique_ptr<TDVD_Menu_collection> CopyLook() const;

    void SetStandard(bool pal);
    bool Pal() const { return pal_; }
    int AreaWidth() const { return area_width_; }
    int AreaHeight() const { return area_height_; }
    // Clamped to 1..24; a change discards the pages.
    void SetEntriesPerPage(int n);
    int EntriesPerPage() const { return entries_per_page_; }
    void SetTitleFont(const TFontDescription& font) { title_font = font; }
    void SetItemsFont(const TFontDescription& font) { items_font = font; }

    std::filesystem::path background_file;
    std::string menu_title;
    TFontDescription items_font;
    TFontDescription title_font;
    TDVDPalette palette;
    // Video bit rate of the pages (capped by the encoder).
    int64_t video_bit_rate = 9000000;
    TFFMpeg_encoder::TVideoFormatEvent on_video_format;
    TFFMpeg_encoder::TPreviewEvent on_preview;
    // Asked before each frame is drawn: true ends the encoding (an abort).
    std::function<bool()> should_stop;

    // One page per group of titles → the page count.
    int BuildPages(const std::vector<std::string>& names);
    int PageCount() const { return page_count_; }
    int TitleCount() const { return title_count_; }
    TMenuPage& GetPage(int n) { return *pages_.at(static_cast<size_t>(n)); }
    // Page n as it stands once its background has faded in, for the preview:
    // the page's layers are rendered at the preview's size (SizePreviewBitmap),
    // which for 4:3 is the size the encoder draws at.
    void DrawSettledPage(int n, TBitmap32& target, bool wide = false);
    TMenuPage* CurrentPage() const { return current_; }
    void Clear();

    // Encodes every page, then a black still, into file_name → the menu's store
    // (null when encoding failed).
    [[nodiscard]] std::unique_ptr<TVobuCollection> EncodeMenuVob(
        const std::filesystem::path& file_name, bool wide = false);

  private:
    bool pal_ = true;
    int area_width_ = 720;
    int area_height_ = 572;
    int entries_per_page_ = 4;
    int title_count_ = 0;
    int page_count_ = 0;
    std::vector<std::unique_ptr<TMenuPage>> pages_;
    TMenuPage* current_ = nullptr;
};

}  // namespace arv
