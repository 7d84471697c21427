// Drawing a text subtitle as 2-bit codes into an 8-bit surface.

#include "subtitles/subtitle_map8.h"

#include <algorithm>
#include <cstdlib>

#include "subtitles/srt_tag_parser.h"

namespace arv {

namespace {

// Makes `to` an exact copy of `from`, resizing it first so that std::copy never writes past its
// pixels.
void CopyCodes(const TCodeSurface& from, TCodeSurface& to) {
    if (to.Width() != from.Width() || to.Height() != from.Height())
        to.SetSize(from.Width(), from.Height());
    std::copy(from.Pixels().begin(), from.Pixels().end(), to.Pixels().begin());
}

}  // namespace

TSubtitleMap8::TSubtitleMap8(TDVDPalette& palette, const TTypeSettingEntry& style)
    : TSubtitleMap(palette, style) {
    // Both surfaces take the style's render size at construction, so Width and Height hold before
    // the first Render.
    ResizeSurface();
}

void TSubtitleMap8::SetStyle(const TTypeSettingEntry& style) {
    TSubtitleMap::SetStyle(style);
    ResizeSurface();
}

void TSubtitleMap8::ResizeSurface() {
    // The size comes from the style as given; style_ is only the working copy of a Render.
    codes_.SetSize(given_style_.RenderResX(), given_style_.RenderResY());
    before_.SetSize(given_style_.RenderResX(), given_style_.RenderResY());
}

// The order decides ties: if the shadow and outline colours hold the same value, that colour gets
// 1, because the shadow is tested first. A colour equal to none of the three gets 3.
uint8_t TSubtitleMap8::ColourCode(const TTypeSettingEntry& style, TSttColor colour) {
    if (colour == style.CBackground())
        return 0;
    if (colour == style.CShadow())
        return 1;
    if (colour == style.COutline())
        return 2;
    return 3;
}

TDrawContext TSubtitleMap8::BaseContext() {
    TDrawContext context;
    context.surface = &codes_;
    context.fonts = &fonts_;
    context.font = style_.Font();
    // A style read from a file may ask for any size: keep it inside the frame.
    const int frame = Height();
    // With an empty surface (frame 0) the font is left as the style gives it.
    if (frame > 0 && std::abs(context.font.Height()) > frame)
        context.font.SetHeight(context.font.Height() < 0 ? -frame : frame);
    context.spacing = style_.Spacing();
    context.frame_height = frame;
    context.break_set = break_set_;
    return context;
}

TDrawContext TSubtitleMap8::DrawingContext() {
    TDrawContext context = BaseContext();
    // The font's colour is a code, not an RGB value, so the glyphs land on the surface as 3 unless
    // the text colour equals the background, shadow or outline colour.
    context.font.SetColor(ColourCode(style_, style_.CText()));
    // Colours from markup go through the same mapping. The lambda reads style_ when it is called,
    // so it uses the colours the current Render put there, and it is valid only while this map
    // lives.
    context.colour_callback = [this](uint32_t colour) {
        return static_cast<int32_t>(ColourCode(style_, colour));
    };
    return context;
}

platform::TextExtent TSubtitleMap8::MeasureText(std::string_view text) {
    // Measuring needs no colour mapping: only the font, spacing and break set count.
    return BaseContext().Extent(text);
}

void TSubtitleMap8::Measure() {
    TDrawContext context = BaseContext();
    tree_->Measure(context);
}

void TSubtitleMap8::WordWrap() {
    // The width available to a line is the picture width minus both side margins.
    const int width = Width() - style_.LeftMargin() - style_.RightMargin();
    TDrawContext context = DrawingContext();
    switch (style_.WrapStyle()) {
        case WS_SMART_EVEN:
        case WS_EOL_WORDWRAP:
            wrap_cut_ = WrapToWidth(*tree_, width, 0, context, Height());
            break;
        case WS_TOP_WIDER:
            wrap_cut_ = WrapToWidth(*tree_, width, 1, context, Height());
            break;
        // Any other wrap style leaves the lines as PrepareText cut them.
        default:
            break;
    }
}

void TSubtitleMap8::Draw() {
    const int w = Width();
    const int h = Height();
    // Every Render starts from a picture that is all background.
    codes_.Fill(0);
    // With a zero render size there is nothing to draw, but Output still runs so that derived
    // pictures follow.
    if (codes_.Empty()) {
        Output();
        return;
    }
    std::vector<TLineRecord> lines(static_cast<size_t>(tree_->LineCount()) + 1);
    MeasureLines(lines, *tree_);
    int block_width = 0;
    int block_height = 0;
    // The block is as wide as its widest line and as tall as all its lines together; lines of
    // 300×40 and 420×40 make a 420×80 block.
    for (const TLineRecord& line : lines) {
        block_width = std::max(block_width, line.width);
        block_height += line.height;
    }

    // Align counts 0..8 row by row from the bottom left; 7 gives column 1 and row 2, which is top
    // centre.
    const int align = static_cast<int>(style_.Align());
    const int column = align % 3;  // 0 left, 1 centre, 2 right
    const int row = align / 3;     // 0 bottom, 1 middle, 2 top
    int block_x = style_.LeftMargin();
    if (column == 1)
        block_x = (w - block_width) / 2;
    else if (column == 2)
        block_x = w - block_width - style_.RightMargin();
    int y = style_.VertMargin();
    // For a bottom row with h 576, a block of 80 and a margin of 20, y = 576 − 80 − 20 = 476.
    if (row == 0)
        y = h - block_height - style_.VertMargin();
    else if (row == 1)
        y = (h - block_height) / 2;
    // A block taller than the picture shows its first lines.
    if (block_height > h)
        y = 0;
    const int block_y = y;
    // Each line is placed in the block's column on its own, so centred text is centred line by
    // line. The lines stack downward from the top of the block.
    for (TLineRecord& line : lines) {
        line.x = column == 1   ? (w - line.width) / 2
                 : column == 2 ? w - line.width - style_.RightMargin()
                               : style_.LeftMargin();
        line.y = y;
        y += line.height;
    }

    // The box is filled with code 1 before the text so the text draws over it. This needs a single
    // text colour, because a second text colour takes code 1.
    const bool one_colour = text_colour_count_ == 1;
    if (one_colour && style_.OpaqueBox())
        codes_.FillRect(block_x, block_y, block_x + block_width, block_y + block_height, 1);

    TDrawContext context = DrawingContext();
    context.lines = lines;
    context.line_index = 0;
    context.pen_x = lines[0].x;
    context.pen_y = lines[0].y;
    tree_->Draw(context);

    // A third text colour uses code 2, so the outline is grown only for up to two colours. An
    // opaque box gets no outline.
    if (text_colour_count_ <= 2 && !style_.OpaqueBox())
        GrowOutline(style_.OutlineSize(), style_.FullConnexity());
    const int d = style_.ShadowOffset();
    // A second text colour takes code 1, so the shadow needs a single colour; middle-centre has no
    // direction.
    if (one_colour && d != 0 && style_.ShadowAlign() != STTA_MIDDLE_CENTER) {
        // The shadow falls towards the compass point of ShadowAlign.
        static constexpr int kDx[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
        static constexpr int kDy[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
        const int a = static_cast<int>(style_.ShadowAlign());
        // Values outside 0..8 cast no shadow.
        if (a >= 0 && a < 9)
            CastShadow(kDx[a] * d, kDy[a] * d);
    }
    Output();
}

// Each pass adds a one-pixel ring of code 2 around every non-zero pixel, so `passes` is the
// outline width in pixels. Reading from before_ stops a pixel set in this pass from spreading
// again in the same pass.
void TSubtitleMap8::GrowOutline(int passes, bool full_connexity) {
    static constexpr int kNx[8] = {-1, 0, 1, 0, -1, 1, -1, 1};
    static constexpr int kNy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
    // Four neighbours grow a diamond-shaped edge; eight grow a square one.
    const int neighbours = full_connexity ? 8 : 4;
    TCodeBox box = codes_.InkBox();
    // Only the ink box is scanned. It widens by one pixel per pass and is clamped to the surface.
    for (int pass = 0; pass < passes && !box.Empty(); ++pass) {
        CopyCodes(codes_, before_);
        bool grown = false;
        for (int y = box.y0; y < box.y1; ++y) {
            for (int x = box.x0; x < box.x1; ++x) {
                if (!before_.Row(y)[x])
                    continue;
                for (int n = 0; n < neighbours; ++n) {
                    const int nx = x + kNx[n];
                    const int ny = y + kNy[n];
                    if (before_.Contains(nx, ny) && before_.Row(ny)[nx] == 0) {
                        codes_.Row(ny)[nx] = 2;
                        grown = true;
                    }
                }
            }
        }
        // If no pixel changed, every background pixel within reach is already filled.
        if (!grown)
            break;  // the map is full
        box = {std::max(0, box.x0 - 1), std::max(0, box.y0 - 1),
               std::min(codes_.Width(), box.x1 + 1), std::min(codes_.Height(), box.y1 + 1)};
    }
}

void TSubtitleMap8::CastShadow(int dx, int dy) {
    // The ink is copied once, shifted by (dx, dy), as code 1 and only onto background. Reading
    // from before_ means shadow pixels cast no further shadow and never cover the text or outline.
    const TCodeBox box = codes_.InkBox();
    if (box.Empty())
        return;
    CopyCodes(codes_, before_);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (before_.Row(y)[x] && before_.Contains(x + dx, y + dy) &&
                before_.Row(y + dy)[x + dx] == 0)
                codes_.Row(y + dy)[x + dx] = 1;
}

TSubPRect TSubtitleMap8::GetRect() const {
    TSubPRect rect;
    rect.X = 0;
    rect.Y = 2;
    // Subpicture rows pair up into fields; the encoder takes an even width.
    rect.Width = static_cast<uint16_t>(Width() & ~1);
    rect.Height = static_cast<uint16_t>(Height());
    rect.ColourMode = SPCM_STYLE;
    rect.Stride = static_cast<uint32_t>(codes_.Stride());
    rect.Colours = {style_.CBackground(), style_.CShadow(), style_.COutline(), style_.CText()};
    rect.Pixels = codes_.Pixels();
    return rect;
}

}  // namespace arv
