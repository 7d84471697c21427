// The video manager menu: its pages, buttons and motion sequences.

#include "conversion/menus/dvd_menu.h"

#include <algorithm>
#include <cmath>

#include "conversion/dvd/ifo_commands.h"
#include "conversion/dvd/vobu_collection.h"
#include "conversion/menus/bitmap32_gradient.h"
#include "conversion/menus/shadowed_text.h"
#include "core/format.h"
#include "platform/picture_file.h"
#include "subtitles/spu_unit.h"

namespace arv {

namespace {

// The first 16 page colours (R, G, B, alpha).
constexpr std::array<std::array<uint8_t, 4>, 16> kPageColours{{
    {0, 0, 0, 0},
    {155, 102, 0, 255},
    {204, 155, 0, 255},
    {255, 255, 0, 255},
    {255, 255, 155, 255},
    {255, 204, 102, 255},
    {255, 51, 0, 255},
    {152, 0, 0, 255},
    {255, 255, 255, 255},
    {0, 51, 152, 255},
    {0, 155, 255, 255},
    {155, 204, 255, 255},
    {204, 255, 255, 255},
    {0, 102, 0, 255},
    {102, 204, 51, 255},
    {155, 255, 102, 255},
}};

// One word of the button colour table: (colour, contrast) for background,
// pattern, emphasis 1 and emphasis 2, stored big-endian.
void PutColourWord(uint8_t* at, std::array<std::pair<int, int>, 4> c) {
    // Each byte packs two 4-bit fields, emphasis 2 and pattern in the high nibbles. Example:
    // {0,0}, {6,15}, {8,15}, {8,15} gives the bytes 0x88, 0x60, 0xFF, 0xF0.
    at[0] = static_cast<uint8_t>(c[3].first << 4 | c[2].first);
    at[1] = static_cast<uint8_t>(c[1].first << 4 | c[0].first);
    at[2] = static_cast<uint8_t>(c[3].second << 4 | c[2].second);
    at[3] = static_cast<uint8_t>(c[1].second << 4 | c[0].second);
}

// Fully opaque, so every marker pixel passes the alpha >= 128 test in BuildHighlight.
constexpr TColor32 kMarkerColour = 0xFF000000 | (155u << 16) | (102u << 8);  // page colour 1

TFontDescription MenuFont(int size, uint8_t style) {
    TFontDescription f;
    f.SetName("Tahoma");
    f.SetSize(size);
    f.SetStyle(style);
    f.SetColor(0x00FFFFFF);
    return f;
}

// Square-pixel drawing at the page's aspect; every page is drawn this way.
void SetUpDrawing(TFFMpeg_encoder& encoder, bool pal, bool wide) {
    // Reset comes first so that the settings below apply to a cleared encoder whatever it was used
    // for before.
    encoder.Reset();
    encoder.square_pixels = true;
    encoder.drawing_scale = 1.0f;
    encoder.SetPalStandard(pal);
    encoder.SetAspect(wide ? 16.0 / 9.0 : 4.0 / 3.0);
}

// The master alpha of the background in frame f: it fades in from black.
uint8_t FadeAlpha(int frame) {
    // Frame 0 gives 2, frame 126 gives 254, and frame 127 gives 256, clamped to 255.
    return static_cast<uint8_t>(std::min(2 * (frame + 1), 255));
}

// The first frame whose background is fully shown.
constexpr int kFadeEnd = 127;
// Guarantees that frame kFadeEnd is the first at 255 and frame kFadeEnd - 1 is still below it.
static_assert(2 * (kFadeEnd + 1) >= 255 && 2 * kFadeEnd < 255);

// A frame of the fade is a straight mix of its first and last frames (the
// background's alpha grows evenly and the text stays), so only those two are
// drawn and converted.
std::optional<TFFMpeg_encoder::TFrameMix> FadeMix(int frame) {
    // Frame 0 and frames from kFadeEnd on are drawn for real, so only frames 1 to 126 get a mix.
    if (frame <= 0 || frame >= kFadeEnd)
        return std::nullopt;
    const int first = FadeAlpha(0), last = FadeAlpha(kFadeEnd);
    // weight is in 1/256 with rounding; first = 2, last = 255, so frame 63 (alpha 128) gives 32382
    // / 253 = 127 and frame 126 gives 255.
    return TFFMpeg_encoder::TFrameMix{
        .from = 0,
        .to = kFadeEnd,
        .weight = ((FadeAlpha(frame) - first) * 256 + (last - first) / 2) / (last - first)};
}

}  // namespace

TMenuButton::TMenuButton(TMenuPage& owner) : page(owner), font(MenuFont(18, fsBold)) {
    // Every button starts with the square marker in the bold 18-point menu font.
    SetMarker(TMarkerShape::Square);
}

void TMenuButton::SetMarker(TMarkerShape shape) {
    // The marker is a 16 x 16 bitmap cleared to 0 and then filled in the marker colour, each arrow
    // pointing the way its name says.
    marker.SetSize(16, 16);
    marker.Clear(0);
    auto triangle = [&](TPoint a, TPoint b, TPoint c) {
        const TPoint points[] = {a, b, c};
        marker.FillPolygon(points, kMarkerColour);
    };
    switch (shape) {
        case TMarkerShape::Square:
            marker.FillRect(TRect{0, 0, 15, 15}, kMarkerColour);
            break;
        case TMarkerShape::ArrowLeft:
            triangle({16, 0}, {0, 8}, {16, 16});
            break;
        case TMarkerShape::ArrowUp:
            triangle({0, 16}, {8, 0}, {16, 16});
            break;
        case TMarkerShape::ArrowRight:
            triangle({0, 0}, {16, 8}, {0, 16});
            break;
        case TMarkerShape::ArrowDown:
            triangle({0, 0}, {16, 0}, {8, 16});
            break;
    }
}

// A page's colours start as the 16 fixed entries, and its button colour table gets four words at
// bytes 0, 4, 8 and 12.
TMenuPage::TMenuPage(TDVD_Menu_collection& owner, int index, bool first, bool last)
    : collection(owner), page_index(index), first_page(first), last_page(last) {
    for (size_t i = 0; i < kPageColours.size(); ++i) {
        const auto& c = kPageColours[i];
        colours[i] = Color32(c[0], c[1], c[2], c[3]);
    }
    PutColourWord(&button_colours_[0], {{{0, 0}, {6, 15}, {8, 15}, {8, 15}}});
    PutColourWord(&button_colours_[4], {{{0, 0}, {10, 15}, {8, 15}, {8, 15}}});
    PutColourWord(&button_colours_[8], {{{0, 0}, {10, 8}, {11, 8}, {12, 8}}});
    PutColourWord(&button_colours_[12], {{{0, 0}, {13, 8}, {14, 8}, {15, 8}}});
}

TDVDPalette TMenuPage::Palette() const {
    std::array<TSttColor, 16> entries{};
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = MakeSttColor(RedOf(colours[i]), GreenOf(colours[i]), BlueOf(colours[i]),
                                  static_cast<uint8_t>(255 - AlphaOf(colours[i])));
    TDVDPalette p;
    p.LoadEntries(entries);
    return p;
}

void TMenuPage::SetButtons(const std::vector<std::string>& names) {
    buttons_.clear();
    const int pages = collection.PageCount();
    const int per_page = collection.EntriesPerPage();
    for (size_t k = 0; k < names.size(); ++k) {
        auto b = std::make_unique<TMenuButton>(*this);
        b->font = collection.items_font;
        b->text = names[k];
        // Jump target = page count + 2 + entries per page x page index + k: with 3 pages of 6,
        // button 2 of page 1 jumps to 13.
        CmdJumpSsVmgmPgc(b->command, static_cast<uint16_t>(pages + 2 + per_page * page_index + k),
                         0, 0);
        buttons_.push_back(std::move(b));
    }
    title_buttons_ = static_cast<int>(names.size());
    SetNavigation(pages >= 2 ? kPaged : kSingle);
}

void TMenuPage::SetNavigation(int mode) {
    navigation_mode = mode;
    const int n = title_buttons_;
    // Dropping everything past the title buttons removes the arrows of an earlier call, so calling
    // again never adds them twice; with no titles nothing more is done.
    buttons_.resize(static_cast<size_t>(n));
    if (n == 0)
        return;
    const int per_page = collection.EntriesPerPage();
    TMenuButton* prev = nullptr;
    TMenuButton* next = nullptr;
    if (mode == kPaged) {
        const int pages = collection.PageCount();
        for (int side = 0; side < 2; ++side) {
            auto b = std::make_unique<TMenuButton>(*this);
            b->font = collection.items_font;
            b->SetMarker(side == 0 ? TMarkerShape::ArrowLeft : TMarkerShape::ArrowRight);
            b->x = side == 0 ? 0.12f : 0.88f;
            b->y = 0.9f;
            uint16_t target;
            // With 3 pages: page 0 jumps left to 4 and right to 3, page 1 to 2 and 4, page 2 to 3
            // and 2.
            if (side == 0)
                target = static_cast<uint16_t>(first_page ? pages + 1 : page_index + 1);
            else
                target = static_cast<uint16_t>(last_page ? 2 : page_index + 3);
            CmdJumpSsVmgmPgc(b->command, target, 0, 0);
            // Up from either arrow goes to the last title button and down to the first.
            b->up = buttons_[static_cast<size_t>(n - 1)].get();
            b->down = buttons_[0].get();
            (side == 0 ? prev : next) = b.get();
            buttons_.push_back(std::move(b));
        }
        // Left and right of one arrow both go to the other.
        prev->left = prev->right = next;
        next->left = next->right = prev;
    }
    for (int k = 0; k < n; ++k) {
        TMenuButton& b = *buttons_[static_cast<size_t>(k)];
        // The neighbour above the first button is the last one (wrapping, never index -1).
        b.up = buttons_[static_cast<size_t>((k + n - 1) % n)].get();
        b.down = buttons_[static_cast<size_t>((k + 1) % n)].get();
        // The slots share 80% of the height below a 10% margin: with 6 per page, button 0 sits at
        // about 0.214 and button 5 at 0.786, above the arrows at 0.9.
        b.y = (1.0f / (per_page + 1) * 0.8f) * (k + 1) + 0.1f;
        b.flag = 1;
        // On a single page left and right lead to the button itself.
        b.left = mode == kPaged ? prev : &b;
        b.right = mode == kPaged ? next : &b;
        b.SetMarker(TMarkerShape::Square);
    }
    const int w = collection.AreaWidth(), h = collection.AreaHeight();
    for (size_t i = 0; i < buttons_.size(); ++i) {
        TMenuButton& b = *buttons_[i];
        // Numbers are 1-based in vector order: title buttons, then the left arrow, then the right.
        b.number = static_cast<uint8_t>(i + 1);
        // A 17 x 17 box 26 pixels left of and 8 above the text position: the left arrow at x 0.12
        // on a 720 area starts at 86 - 26 = 60.
        const int left = static_cast<int>(w * b.x) - 26;
        const int top = static_cast<int>(h * b.y) - 8;
        b.highlight = TRect{left, top, left + 17, top + 17};
    }
}

TMenuButtonInfo TMenuPage::Button(int index) const {
    // index is passed straight to GetButton; the box and neighbour numbers come from
    // SetNavigation.
    const TMenuButton& b = GetButton(index);
    TMenuButtonInfo info;
    info.color_number = 1;
    info.auto_action = false;
    info.x_start = b.highlight.left;
    info.x_end = b.highlight.right;
    info.y_start = b.highlight.top;
    info.y_end = b.highlight.bottom;
    info.up = b.UpNumber();
    info.down = b.DownNumber();
    info.left = b.LeftNumber();
    info.right = b.RightNumber();
    info.command = b.command;
    return info;
}

void TMenuPage::RenderLayers(int width, int height) {
    // Without a picture the background is 100 vertical bands from blue to white.
    if (background.Empty()) {
        background.SetSize(width, height);
        TBitmap32Gradient gradient(background);
        gradient.SetStartColor(0xFF0000FF);
        gradient.SetEndColor(0xFFFFFFFF);
        gradient.SetSteps(100);
        gradient.SetKind(TBitmap32Gradient::VerticalBands);
        gradient.Draw();
    } else if (background.Width() != width || background.Height() != height) {
        // Scaled to cover the frame, the middle of the picture kept.
        const int bw = background.Width(), bh = background.Height();
        // Scale to cover: first fit the width and, if the height then falls short, fit the height.
        // 1920 x 1080 into 720 x 576 gives s = 0.533 and a centred 1350 x 1080 source crop at x
        // 285.
        double s = static_cast<double>(width) / bw;
        if (std::lround(bh * s) < height)
            s = static_cast<double>(height) / bh;
        const int sw = std::min<int>(bw, static_cast<int>(std::lround(width / s)));
        const int sh = std::min<int>(bh, static_cast<int>(std::lround(height / s)));
        const int sx = (bw - sw) / 2, sy = (bh - sh) / 2;
        TBitmap32 scaled(width, height, 0xFF000000);
        background.draw_mode = TDrawMode::Opaque;
        background.DrawTo(scaled, TRect{0, 0, width, height}, TRect{sx, sy, sx + sw, sy + sh});
        background = std::move(scaled);
    }

    text_layer.SetSize(width, height);
    // The text layer is cleared to transparent and redrawn on every call.
    text_layer.Clear(0);
    TShadowedText writer;
    if (!collection.menu_title.empty()) {
        writer.Font = collection.title_font;
        writer.Text = collection.menu_title;
        writer.DrawCentered(text_layer, width / 2, static_cast<int>(height * 0.1));
    }
    for (const auto& b : buttons_) {
        // Arrow buttons have no text and so leave only their markers.
        if (b->text.empty())
            continue;
        writer.Font = b->font;
        writer.Text = b->text;
        const int x = static_cast<int>(width * b->x);
        writer.DrawLeft(text_layer, x, static_cast<int>(height * b->y), width - x - 50);
    }
    // The page counter is drawn only when there is more than one page.
    if (collection.PageCount() > 1) {
        writer.Font = collection.items_font;
        writer.Text = Format("%d / %d", {page_index + 1, collection.PageCount()});
        writer.DrawCentered(text_layer, width / 2, static_cast<int>(height * 0.9));
    }
}

void TMenuPage::DrawFrame(TBitmap32& target, uint8_t alpha, bool resize, int height, int width) {
    // Note the order height, then width. Clearing to opaque black makes a background drawn with
    // master alpha below 255 blend over black, the fade from black; the text is always drawn at
    // full alpha.
    if (resize) {
        if (target.Width() != width || target.Height() != height)
            target.SetSize(width, height);
        target.Clear(0xFF000000);
    }
    background.draw_mode = TDrawMode::Blend;
    background.master_alpha = alpha;
    background.DrawTo(target, 0, 0);
    text_layer.draw_mode = TDrawMode::Blend;
    text_layer.master_alpha = 255;
    text_layer.DrawTo(target, 0, 0);
}

std::vector<uint8_t> TMenuPage::BuildHighlight(const TLogMessageEvent& on_log) {
    const int w = collection.AreaWidth(), h = collection.AreaHeight();
    // The row stride is rounded up to a multiple of 4: 720 stays 720 and 721 becomes 724.
    const int stride = (w + 3) & ~3;
    highlight.assign(static_cast<size_t>(stride) * h, 0);
    for (const auto& b : buttons_) {
        for (int my = 0; my < b->marker.Height(); ++my)
            for (int mx = 0; mx < b->marker.Width(); ++mx) {
                const int px = b->highlight.left + mx, py = b->highlight.top + my;
                if (px < 0 || py < 0 || px >= w || py >= h)
                    continue;
                // Only marker pixels inside the area are set, to 1; every other mask byte stays 0.
                if (AlphaOf(b->marker.Pixel(mx, my)) >= 128)
                    highlight[static_cast<size_t>(py) * stride + px] = 1;
            }
    }
    TSubPImage image;
    image.PAL = collection.Pal();
    image.Start = image.End = 0;
    TSubPRect rect;
    rect.X = 0;
    rect.Y = 2;
    rect.Width = static_cast<uint16_t>(w);
    rect.Height = static_cast<uint16_t>(h);
    rect.Stride = static_cast<uint32_t>(stride);
    rect.ColourMode = SPCM_STYLE;
    for (const auto& [index, alpha] : colour_choice) {
        const TColor32 c = colours[static_cast<size_t>(index)];
        rect.Colours.push_back(
            MakeSttColor(RedOf(c), GreenOf(c), BlueOf(c), static_cast<uint8_t>(255 - alpha)));
    }
    rect.Pixels = highlight;
    image.Rects.push_back(std::move(rect));
    const TDVDPalette palette = Palette();
    TSPUH unit;
    unit.SetOnLog(on_log);
    unit.SetPalette(&palette);
    // A failed encode, reported as 0, gives an empty unit.
    if (unit.Encode(image) == 0)
        return {};
    return unit.DetachData();
}

void TMenuPage::SizePreviewBitmap(TBitmap32& bitmap, bool pal, bool wide) {
    const int h = pal ? 576 : 480;
    // The h terms cancel, so the height is about 405 for wide and 540 for 4:3 on either standard;
    // adding height & 1 turns an odd height even, e.g. 405 into 406.
    int height =
        wide ? static_cast<int>(h * 45.0 / (h / 9.0)) : static_cast<int>(h * 180.0 / (h / 3.0));
    height += height & 1;
    bitmap.SetSize(720, height);
}

TDVD_Menu_collection::TDVD_Menu_collection(bool pal)
    : items_font(MenuFont(18, fsBold)), title_font(MenuFont(22, fsBold | fsUnderline)) {
    SetStandard(pal);
}

std::unique_ptr<TDVD_Menu_collection> TDVD_Menu_collection::CopyLook() const {
    // Only the look is copied: settings and fonts, not pages or callbacks. It is built for the
    // same standard, so the area sizes match.
    auto copy = std::make_unique<TDVD_Menu_collection>(pal_);
    copy->background_file = background_file;
    copy->menu_title = menu_title;
    copy->items_font = items_font;
    copy->title_font = title_font;
    copy->palette = palette;
    copy->video_bit_rate = video_bit_rate;
    copy->entries_per_page_ = entries_per_page_;
    return copy;
}

void TDVD_Menu_collection::SetStandard(bool pal) {
    pal_ = pal;
    area_width_ = 720;
    // The area is 720 x 572 for PAL and 720 x 476 otherwise.
    area_height_ = pal ? 572 : 476;
}

void TDVD_Menu_collection::SetEntriesPerPage(int n) {
    // An unchanged count keeps the pages; any other is clamped to 1..24 and drops them, even when
    // the clamp yields the old value.
    if (n == entries_per_page_)
        return;
    entries_per_page_ = std::clamp(n, 1, 24);
    Clear();
}

void TDVD_Menu_collection::Clear() {
    pages_.clear();
    current_ = nullptr;
    page_count_ = 0;
    title_count_ = 0;
}

int TDVD_Menu_collection::BuildPages(const std::vector<std::string>& names) {
    Clear();
    title_count_ = static_cast<int>(names.size());
    // Rounded up: 13 titles at 6 per page give 3 pages holding 6, 6 and 1 buttons; no titles gives
    // 0 pages.
    page_count_ = (title_count_ + entries_per_page_ - 1) / entries_per_page_;

    // A background that cannot be read leaves the plain gradient.
    TBitmap32 picture;
    if (!background_file.empty()) {
        std::string error;
        if (auto loaded = LoadPicture(background_file, &error))
            picture = std::move(*loaded);
        else
            LogFmt(EVT_WARNING, "Menu background \"%s\" not used: %s",
                   {background_file.string(), error});
    }

    std::vector<std::string> group;
    for (int j = 0; j < title_count_; ++j) {
        if (j % entries_per_page_ == 0) {
            // A page gets its buttons when the next page starts, and the last one after the loop.
            if (!pages_.empty())
                pages_.back()->SetButtons(group);
            group.clear();
            const int i = static_cast<int>(pages_.size());
            pages_.push_back(std::make_unique<TMenuPage>(*this, i, i == 0, i == page_count_ - 1));
            pages_.back()->background = picture;
        }
        group.push_back(names[static_cast<size_t>(j)]);
    }
    if (!pages_.empty())
        pages_.back()->SetButtons(group);
    return page_count_;
}

void TDVD_Menu_collection::DrawSettledPage(int n, TBitmap32& target, bool wide) {
    TMenuPage& page = GetPage(n);
    TMenuPage::SizePreviewBitmap(target, pal_, wide);
    page.RenderLayers(target.Width(), target.Height());
    // Full alpha: the page as it looks after the fade.
    page.DrawFrame(target, 255, true, target.Height(), target.Width());
}

std::unique_ptr<TVobuCollection> TDVD_Menu_collection::EncodeMenuVob(
    const std::filesystem::path& file_name, bool wide) {
    // With no pages, null is returned before the file is touched.
    if (pages_.empty())
        return nullptr;
    std::error_code ec;
    // An existing file is removed, and any error doing so is ignored.
    std::filesystem::remove(file_name, ec);

    // The palette must be set before the encoder, which is given its address; each page updates it
    // below.
    palette = pages_.front()->Palette();
    TFFMpeg_encoder encoder(nullptr, &palette);
    encoder.SetOnLog(OnLog());
    SetUpDrawing(encoder, pal_, wide);
    encoder.SetVideoBitrate(video_bit_rate);
    encoder.on_video_format = on_video_format;
    encoder.on_preview = on_preview;
    encoder.still_mode = true;
    encoder.SetOutputFile(file_name);
    encoder.SetSubpictureStreams(1);
    // The background fades in over the first seconds; after that every frame is
    // the same picture, drawn once.
    encoder.on_draw_frame = [this](TFFMpeg_encoder& e, int frame, bool& stop, TBitmap32& bitmap) {
        if (should_stop && should_stop()) {
            stop = true;
            return;
        }
        current_->DrawFrame(bitmap, FadeAlpha(frame), true, e.DrawingHeight(), e.DrawingWidth());
    };
    encoder.frame_unchanged = [this](int frame) {
        // An abort is seen by the drawer.
        return !(should_stop && should_stop()) && FadeAlpha(frame) == FadeAlpha(frame - 1);
    };
    encoder.frame_mix = FadeMix;
    encoder.still_from = kFadeEnd;
    encoder.on_subpicture = [this](TFFMpeg_encoder&, int frame,
                                   std::optional<TEncoderSubpicture>& sub) {
        // The highlight unit is built once per page, at frame 3.
        if (frame != 3)
            return;
        TEncoderSubpicture s;
        s.unit = current_->BuildHighlight(OnLog());
        s.menu_page = current_;
        sub = std::move(s);
    };

    for (auto& page : pages_) {
        current_ = page.get();
        encoder.intra_only = false;
        encoder.closed_gop = true;
        // 250 frames at PAL's 25 per second, 300 at NTSC's 30: ten seconds a page.
        encoder.SetFrameCount(pal_ ? 250 : 300);
        page->RenderLayers(encoder.DrawingWidth(), encoder.DrawingHeight());
        palette = page->Palette();
        encoder.Store().palette = palette;
        // Any page failing ends the whole menu with null.
        if (!encoder.Encode(page->page_index + 1)) {
            LogFmt(EVT_ERROR, "Menu page %d could not be encoded", {page->page_index + 1});
            return nullptr;
        }
    }
    current_ = nullptr;
    std::unique_ptr<TVobuCollection> store = encoder.DetachStore();
    TStill_Encoder still;
    // The still frame goes into the same store, after every page has been encoded.
    if (!still.EncodeStill(file_name, nullptr, *store, wide, pal_, OnLog())) {
        Log(EVT_ERROR, "The menu's still frame could not be encoded");
        return nullptr;
    }
    return store;
}

}  // namespace arv
