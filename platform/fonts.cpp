// Text drawing with fontconfig and FreeType, in place of the GDI font calls.

#include "platform/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/bidi.h"
#include "platform/regular_file.h"
#include "platform/utf8.h"

namespace arv::platform {

namespace {

// One FreeType library for the process. FreeType allows a shared library object
// across threads when face creation and destruction are serialised; each face
// is then used by one thread at a time. The library is kept until exit so that
// fonts held in static objects can still be released.
struct SharedLibrary {
    std::mutex mutex;
    FT_Library library = nullptr;
};

SharedLibrary& Library() {
    static SharedLibrary* shared = [] {
        auto* s = new SharedLibrary;
        if (FT_Init_FreeType(&s->library) != 0)
            throw EFontError("FreeType could not be initialised");
        return s;
    }();
    return *shared;
}

// A face with no family asked gets the default sans-serif face.
constexpr int kDefaultEmHeight = 16;
constexpr int kMaxEmHeight = 4096;
// Slant of synthesised italics, as a 16.16 shear factor (about 12 degrees).
constexpr FT_Fixed kItalicShear = 0x0366A;

int ScaleRound(long units, int ppem, int units_per_em) {
    return static_cast<int>(std::lround(static_cast<double>(units) * ppem / units_per_em));
}

int PixelsOf26Dot6(hb_position_t v) {
    return static_cast<int>(std::lround(v / 64.0));
}

struct Glyph {
    int left = 0;  // bitmap origin relative to the pen, y up from the baseline
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> pixels;  // width × rows: 0/1 (monochrome) or 0..255
};

// Characters that draw nothing of their own: they never ask for a fallback face
// and are never reported missing.
bool IsInvisible(char32_t c) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
        case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// Marks and joiners belong with the character before them.
bool JoinsPrevious(char32_t c) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
            return true;
        default:
            return false;
    }
}

// One face file at the size of a request: the FreeType face, its HarfBuzz
// font, the Windows cell metrics and the glyph bitmaps drawn so far.
class SizedFace {
  public:
    SizedFace(const FaceFile& face, const FontRequest& request)
        : face_(face), mono_(!request.antialiased) {
        SharedLibrary& lib = Library();
        {
            std::lock_guard lock(lib.mutex);
            // Only a regular file: FreeType's open of a FIFO would wait for ever.
            if (!IsReadableFileKind(face_.path) ||
                FT_New_Face(lib.library, face_.path.c_str(), face_.index, &ft_) != 0)
                throw EFontError("cannot open the font file \"" + face_.path.string() + "\"");
        }
        try {
            Setup(request);
        } catch (...) {
            Release();
            throw;
        }
    }
    ~SizedFace() { Release(); }
    SizedFace(const SizedFace&) = delete;
    SizedFace& operator=(const SizedFace&) = delete;

    const FaceFile& File() const { return face_; }
    hb_font_t* HarfBuzz() const { return hb_; }
    bool Has(char32_t c) const { return FT_Get_Char_Index(ft_, c) != 0; }
    int Ppem() const { return ppem_; }
    int Ascent() const { return ascent_; }
    int Descent() const { return descent_; }
    // Extra advance of synthesised bold, whole pixels.
    int BoldAdvance() const { return static_cast<int>((bold_strength_ + 32) >> 6); }
    std::pair<int, int> UnderlineRows() const { return {underline_top_, underline_thickness_}; }
    std::pair<int, int> StrikeRows() const { return {strike_top_, strike_thickness_}; }

    const Glyph& GetGlyph(unsigned index) {
        auto it = glyphs_.find(index);
        if (it != glyphs_.end())
            return it->second;
        Glyph& g = glyphs_[index];
        Render(index, g);
        return g;
    }

  private:
    void Release() {
        SharedLibrary& lib = Library();
        std::lock_guard lock(lib.mutex);
        if (hb_) {
            hb_font_destroy(hb_);
            hb_ = nullptr;
        }
        if (ft_) {
            FT_Done_Face(ft_);
            ft_ = nullptr;
        }
    }

    FT_Int32 LoadTarget() const { return mono_ ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL; }

    void Setup(const FontRequest& request) {
        if (!FT_IS_SCALABLE(ft_))
            throw EFontError("the font \"" + face_.path.string() + "\" is not scalable");
        FT_Select_Charmap(ft_, FT_ENCODING_UNICODE);
        const int upem = ft_->units_per_EM > 0 ? ft_->units_per_EM : 2048;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft_, FT_SFNT_OS2));
        // Windows takes the cell from the OS/2 table's Windows metrics.
        long win_ascent = ft_->ascender;
        long win_descent = -ft_->descender;
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            win_ascent = os2->usWinAscent;
            win_descent = os2->usWinDescent;
        }
        if (win_ascent + win_descent <= 0) {
            win_ascent = upem * 4 / 5;
            win_descent = upem / 5;
        }

        const int h = request.height;
        if (h < 0)
            ppem_ = -h;
        else if (h > 0)
            ppem_ = static_cast<int>(
                std::lround(static_cast<double>(h) * upem / (win_ascent + win_descent)));
        else
            ppem_ = kDefaultEmHeight;
        ppem_ = std::clamp(ppem_, 1, kMaxEmHeight);
        if (FT_Set_Pixel_Sizes(ft_, 0, ppem_) != 0)
            throw EFontError("cannot size the font \"" + face_.path.string() + "\"");

        ascent_ = ScaleRound(win_ascent, ppem_, upem);
        descent_ = ScaleRound(win_descent, ppem_, upem);
        if (h > 0 && ascent_ + descent_ != h) {
            // Keep the asked cell height exactly, as a GDI font of positive height does.
            descent_ = std::max(0, h - ascent_);
        }

        if (face_.synthetic_bold)
            bold_strength_ = std::max<FT_Pos>(64, ((ppem_ * 64 / 24) + 32) & ~63);
        if (face_.synthetic_italic) {
            FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
            FT_Set_Transform(ft_, &shear, nullptr);
        }

        // Decorations: post table for the underline (FreeType gives its centre),
        // OS/2 for the strike-out (top of the stroke above the baseline).
        long ul_pos = ft_->underline_position;
        long ul_thick = ft_->underline_thickness;
        if (ul_thick <= 0) {
            ul_thick = upem / 14;
            ul_pos = -upem / 10;
        }
        underline_thickness_ = std::max(1, ScaleRound(ul_thick, ppem_, upem));
        underline_top_ = -ScaleRound(ul_pos, ppem_, upem) - underline_thickness_ / 2;
        // The underline stays inside the cell.
        underline_top_ =
            std::clamp(underline_top_, 0, std::max(0, descent_ - underline_thickness_));

        long st_pos = 0;
        long st_size = 0;
        if (os2 && os2->version != 0xFFFF) {
            st_pos = os2->yStrikeoutPosition;
            st_size = os2->yStrikeoutSize;
        }
        if (st_size <= 0) {
            st_size = ul_thick;
            st_pos = win_ascent / 3 + st_size / 2;
        }
        strike_thickness_ = std::max(1, ScaleRound(st_size, ppem_, upem));
        strike_top_ = -ScaleRound(st_pos, ppem_, upem);

        // Shaping positions come from the same hinted advances the glyphs are
        // drawn with, in 26.6 pixels.
        {
            SharedLibrary& lib = Library();
            std::lock_guard lock(lib.mutex);
            hb_ = hb_ft_font_create_referenced(ft_);
        }
        if (!hb_)
            throw EFontError("cannot shape with the font \"" + face_.path.string() + "\"");
        hb_ft_font_set_load_flags(hb_, FT_LOAD_DEFAULT | LoadTarget());
    }

    void Render(unsigned index, Glyph& g) {
        if (FT_Load_Glyph(ft_, index, LoadTarget() | FT_LOAD_NO_BITMAP) != 0 &&
            FT_Load_Glyph(ft_, index, LoadTarget()) != 0)
            return;  // an unloadable glyph draws nothing
        FT_GlyphSlot slot = ft_->glyph;
        if (bold_strength_ > 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE)
            FT_Outline_EmboldenXY(&slot->outline, bold_strength_, 0);
        if (FT_Render_Glyph(slot, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
            return;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.pixels.assign(static_cast<std::size_t>(g.width) * g.rows, 0);
        for (int y = 0; y < g.rows; ++y) {
            const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
            std::uint8_t* out = g.pixels.data() + static_cast<std::size_t>(y) * g.width;
            for (int x = 0; x < g.width; ++x) {
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
                else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                    out[x] = mono_ ? (row[x] >= 128 ? 1 : 0) : row[x];
            }
        }
    }

    FaceFile face_;
    bool mono_;
    FT_Face ft_ = nullptr;
    hb_font_t* hb_ = nullptr;
    int ppem_ = kDefaultEmHeight;
    int ascent_ = 0;
    int descent_ = 0;
    FT_Pos bold_strength_ = 0;  // 26.6, whole pixels
    int underline_top_ = 0;     // relative to the baseline, y down
    int underline_thickness_ = 1;
    int strike_top_ = 0;
    int strike_thickness_ = 1;
    std::unordered_map<unsigned, Glyph> glyphs_;
};

struct ShapedGlyph {
    unsigned index = 0;
    unsigned cluster = 0;  // the line's character the glyph's cluster starts at
    int x_offset = 0;      // pixels, y up
    int y_offset = 0;
    int advance = 0;  // pixels, synthetic bold and character spacing included
};

// A run of one face and one direction, its glyphs in visual order.
struct ShapedRun {
    std::size_t piece = 0;
    SizedFace* face = nullptr;
    std::uint8_t level = 0;
    std::vector<ShapedGlyph> glyphs;
    int width = 0;
};

struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

}  // namespace

struct Font::Impl {
    FontRequest request;
    SizedFace primary;
    std::shared_ptr<const FallbackFaces> fallbacks;  // asked for on the first missing glyph
    std::map<int, std::unique_ptr<SizedFace>> fallback_faces;  // by place in the list
    std::unordered_map<char32_t, SizedFace*> chosen;           // characters the primary lacks
    std::set<char32_t> missing;

    Impl(const FaceFile& f, const FontRequest& r) : request(r), primary(f, r) {}

    // The face that draws c: the chosen one when it has it, else the first
    // fallback face that has it. A character no face has stays with the chosen
    // face (its missing-glyph box) and is remembered.
    SizedFace& FaceFor(char32_t c) {
        if (primary.Has(c))
            return primary;
        if (auto it = chosen.find(c); it != chosen.end())
            return *it->second;
        SizedFace* face = FindFallback(c);
        if (!face) {
            face = &primary;
            if (!IsInvisible(c))
                missing.insert(c);
        }
        chosen.emplace(c, face);
        return *face;
    }

    SizedFace* FindFallback(char32_t c) {
        if (!fallbacks)
            fallbacks = FindFallbackFaces(request.family, request.bold, request.italic);
        const int place = fallbacks->FindFaceFor(c);
        if (place < 0)
            return nullptr;
        auto it = fallback_faces.find(place);
        if (it == fallback_faces.end()) {
            std::unique_ptr<SizedFace> face;
            try {
                face = std::make_unique<SizedFace>(fallbacks->Face(place), request);
            } catch (const EFontError&) {
                // An unreadable face file: remembered as absent, the box is drawn.
            }
            it = fallback_faces.emplace(place, std::move(face)).first;
        }
        SizedFace* face = it->second.get();
        return face && face->Has(c) ? face : nullptr;
    }
};

// The shaping code below reaches the faces of each piece's font.
struct FontInternals {
    static Font::Impl& Of(const Font& font) { return *font.impl_; }
};

namespace {

// A line's characters with the piece each belongs to.
struct LineText {
    std::u32string chars;
    std::vector<std::size_t> piece_of;
};

LineText DecodeLine(std::span<const TextPiece> pieces) {
    LineText line;
    for (std::size_t p = 0; p < pieces.size(); ++p)
        for (std::size_t pos = 0; pos < pieces[p].text.size();) {
            line.chars.push_back(DecodeUtf8(pieces[p].text, pos));
            line.piece_of.push_back(p);
        }
    return line;
}

// Shapes characters [start, end) of the line with one face and direction; the
// rest of the line is context, so letters join across run boundaries.
void ShapeRun(const LineText& line, std::size_t start, std::size_t end, const TextPiece& piece,
              ShapedRun& run) {
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
    hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const std::uint32_t*>(line.chars.data()),
                        static_cast<int>(line.chars.size()), static_cast<unsigned>(start),
                        static_cast<int>(end - start));
    hb_buffer_set_direction(buffer.get(), (run.level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(run.face->HarfBuzz(), buffer.get(), nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
    run.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        ShapedGlyph g;
        g.index = info[i].codepoint;
        g.cluster = info[i].cluster;
        g.x_offset = PixelsOf26Dot6(pos[i].x_offset);
        g.y_offset = PixelsOf26Dot6(pos[i].y_offset);
        g.advance = PixelsOf26Dot6(pos[i].x_advance);
        if (g.advance != 0)
            g.advance += run.face->BoldAdvance();
        // Spacing follows each character; a cluster of several glyphs (a base
        // and its marks) takes it once, after its last glyph.
        if (i + 1 == count || info[i + 1].cluster != info[i].cluster)
            g.advance += piece.char_extra;
        run.width += g.advance;
        run.glyphs.push_back(g);
    }
}

// The runs of a line in logical order: a new run starts where the piece, the
// face or the embedding level changes.
std::vector<ShapedRun> ShapeLine(std::span<const TextPiece> pieces) {
    const LineText line = DecodeLine(pieces);
    const std::vector<std::uint8_t> levels = BidiLevels(line.chars);
    std::vector<SizedFace*> faces(line.chars.size());
    for (std::size_t i = 0; i < line.chars.size(); ++i) {
        auto& font = FontInternals::Of(*pieces[line.piece_of[i]].font);
        const char32_t c = line.chars[i];
        faces[i] = (i > 0 && line.piece_of[i - 1] == line.piece_of[i] && JoinsPrevious(c) &&
                    faces[i - 1]->Has(c))
                       ? faces[i - 1]
                       : &font.FaceFor(c);
    }
    std::vector<ShapedRun> runs;
    for (std::size_t start = 0; start < line.chars.size();) {
        std::size_t end = start + 1;
        while (end < line.chars.size() && line.piece_of[end] == line.piece_of[start] &&
               faces[end] == faces[start] && levels[end] == levels[start])
            ++end;
        ShapedRun& run = runs.emplace_back();
        run.piece = line.piece_of[start];
        run.face = faces[start];
        run.level = levels[start];
        ShapeRun(line, start, end, pieces[run.piece], run);
        start = end;
    }
    return runs;
}

void Blit(GrayBitmapView t, int x0, int y0, const Glyph& g, std::uint8_t value, bool mono) {
    const int ys = std::max(0, -y0);
    const int ye = std::min(g.rows, t.height - y0);
    const int xs = std::max(0, -x0);
    const int xe = std::min(g.width, t.width - x0);
    for (int y = ys; y < ye; ++y) {
        const std::uint8_t* src = g.pixels.data() + static_cast<std::size_t>(y) * g.width;
        std::uint8_t* dst = t.pixels + (y0 + y) * t.stride + x0;
        for (int x = xs; x < xe; ++x) {
            if (mono) {
                if (src[x])
                    dst[x] = value;
            } else {
                const auto v = static_cast<std::uint8_t>((src[x] * value + 127) / 255);
                dst[x] = std::max(dst[x], v);
            }
        }
    }
}

void FillRows(GrayBitmapView t, int x0, int x1, int y0, int rows, std::uint8_t value, bool mono) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, t.width);
    for (int y = std::max(y0, 0); y < std::min(y0 + rows, t.height); ++y)
        for (int x = x0; x < x1; ++x) {
            std::uint8_t& p = t.pixels[y * t.stride + x];
            p = mono ? value : std::max(p, value);
        }
}

}  // namespace

Font::Font(const FontRequest& request)
    : Font(FindFace(request.family, request.bold, request.italic), request) {}

Font::Font(const FaceFile& face, const FontRequest& request)
    : impl_(std::make_unique<Impl>(face, request)) {}

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

const FontRequest& Font::Request() const {
    return impl_->request;
}
const FaceFile& Font::Face() const {
    return impl_->primary.File();
}
int Font::EmHeight() const {
    return impl_->primary.Ppem();
}
int Font::Ascent() const {
    return impl_->primary.Ascent();
}
int Font::Descent() const {
    return impl_->primary.Descent();
}
const std::set<char32_t>& Font::MissingCharacters() const {
    return impl_->missing;
}

TextExtent Font::MeasureText(std::string_view text, int char_extra) {
    TextExtent extent{0, CellHeight()};
    const TextPiece piece{this, text, 0, char_extra};
    for (const ShapedRun& run : ShapeLine({&piece, 1}))
        extent.cx += run.width;
    return extent;
}

std::vector<int> Font::CharacterAdvances(std::string_view text, int char_extra) {
    const TextPiece piece{this, text, 0, char_extra};
    std::vector<int> advances;
    for (std::size_t pos = 0; pos < text.size(); DecodeUtf8(text, pos))
        advances.push_back(0);
    for (const ShapedRun& run : ShapeLine({&piece, 1}))
        for (const ShapedGlyph& g : run.glyphs)
            if (g.cluster < advances.size())
                advances[g.cluster] += g.advance;
    return advances;
}

int Font::DrawText(GrayBitmapView target, int x, int y, std::string_view text, int char_extra,
                   std::uint8_t value) {
    const TextPiece piece{this, text, value, char_extra};
    return DrawTextLine(target, x, y, {&piece, 1});
}

std::pair<int, int> Font::UnderlineRows() const {
    auto [top, rows] = impl_->primary.UnderlineRows();
    return {Ascent() + top, rows};
}

std::pair<int, int> Font::StrikeOutRows() const {
    auto [top, rows] = impl_->primary.StrikeRows();
    return {Ascent() + top, rows};
}

int DrawTextLine(GrayBitmapView target, int x, int y, std::span<const TextPiece> pieces) {
    std::vector<ShapedRun> runs = ShapeLine(pieces);
    std::vector<std::uint8_t> levels(runs.size());
    std::transform(runs.begin(), runs.end(), levels.begin(),
                   [](const ShapedRun& r) { return r.level; });
    int pen = x;
    for (const std::size_t r : VisualRunOrder(levels)) {
        const ShapedRun& run = runs[r];
        const TextPiece& piece = pieces[run.piece];
        Font& font = *piece.font;
        const bool mono = !font.Request().antialiased;
        // Glyphs of every face of a font share the chosen face's baseline.
        const int baseline = y + font.Ascent();
        const int run_start = pen;
        for (const ShapedGlyph& g : run.glyphs) {
            const Glyph& bitmap = run.face->GetGlyph(g.index);
            if (!bitmap.pixels.empty())
                Blit(target, pen + g.x_offset + bitmap.left, baseline - g.y_offset - bitmap.top,
                     bitmap, piece.value, mono);
            pen += g.advance;
        }
        if (font.Request().underline) {
            auto [top, rows] = font.UnderlineRows();
            FillRows(target, run_start, pen, y + top, rows, piece.value, mono);
        }
        if (font.Request().strike_out) {
            auto [top, rows] = font.StrikeOutRows();
            FillRows(target, run_start, pen, y + top, rows, piece.value, mono);
        }
    }
    return pen - x;
}

Font& FontCache::Get(const FontRequest& request) {
    auto it = fonts_.find(request);
    if (it == fonts_.end())
        it = fonts_.emplace(request, Font(request)).first;
    return it->second;
}

std::set<char32_t> FontCache::MissingCharacters() const {
    std::set<char32_t> all;
    for (const auto& [request, font] : fonts_)
        all.insert(font.MissingCharacters().begin(), font.MissingCharacters().end());
    return all;
}

}  // namespace arv::platform
