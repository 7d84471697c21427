#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/utf8.h"

namespace arv::platform {

namespace {

// fontconfig calls and the answers cached from them.
std::mutex& FontconfigMutex() {
    static std::mutex mutex;
    return mutex;
}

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

struct FaceKey {
    std::string family;
    bool bold;
    bool italic;
    bool operator<(const FaceKey& o) const {
        return std::tie(family, bold, italic) < std::tie(o.family, o.bold, o.italic);
    }
};

FaceFile MatchWithFontconfig(const std::string& family, bool bold, bool italic) {
    static bool initialised = false;
    if (!initialised) {
        if (!FcInit())
            throw EFontError("fontconfig could not be initialised");
        initialised = true;
    }
    FcPattern* pattern = FcPatternCreate();
    if (!pattern)
        throw EFontError("out of memory in fontconfig");
    if (!family.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        throw EFontError("no font face is installed for \"" + family + "\"");

    FaceFile face;
    FcChar8* file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        face.path = reinterpret_cast<const char*>(file);
    int index = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch)
        face.index = index;
    FcChar8* found_family = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &found_family) == FcResultMatch && found_family)
        face.family = reinterpret_cast<const char*>(found_family);
    int weight = FC_WEIGHT_REGULAR;
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    FcPatternDestroy(match);

    if (face.path.empty())
        throw EFontError("no font face is installed for \"" + family + "\"");
    face.synthetic_bold = bold && weight < FC_WEIGHT_DEMIBOLD;
    face.synthetic_italic = italic && slant == FC_SLANT_ROMAN;
    return face;
}

int ScaleRound(long units, int ppem, int units_per_em) {
    return static_cast<int>(std::lround(static_cast<double>(units) * ppem / units_per_em));
}

struct Glyph {
    int advance = 0;  // pixels, synthetic bold included
    int left = 0;     // bitmap origin relative to the pen, y up from the baseline
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> pixels;  // width × rows: 0/1 (monochrome) or 0..255
};

}  // namespace

FaceFile FindFace(std::string_view family, bool bold, bool italic) {
    // A name from a file may hold a NUL; fontconfig would stop there anyway.
    std::string name(family.substr(0, family.find('\0')));
    std::lock_guard lock(FontconfigMutex());
    static std::map<FaceKey, FaceFile> cache;
    FaceKey key{name, bold, italic};
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    FaceFile face = MatchWithFontconfig(name, bold, italic);
    cache.emplace(std::move(key), face);
    return face;
}

struct Font::Impl {
    FontRequest request;
    FaceFile face;
    FT_Face ft = nullptr;
    int ppem = kDefaultEmHeight;
    int ascent = 0;
    int descent = 0;
    FT_Pos bold_strength = 0;  // 26.6, whole pixels
    int underline_top = 0;     // relative to the baseline, y down
    int underline_thickness = 1;
    int strike_top = 0;
    int strike_thickness = 1;
    std::unordered_map<char32_t, Glyph> glyphs;

    Impl(const FaceFile& f, const FontRequest& r) : request(r), face(f) {
        SharedLibrary& lib = Library();
        {
            std::lock_guard lock(lib.mutex);
            if (FT_New_Face(lib.library, face.path.c_str(), face.index, &ft) != 0)
                throw EFontError("cannot open the font file \"" + face.path.string() + "\"");
        }
        try {
            Setup();
        } catch (...) {
            Release();
            throw;
        }
    }
    ~Impl() { Release(); }

    void Release() {
        if (!ft)
            return;
        SharedLibrary& lib = Library();
        std::lock_guard lock(lib.mutex);
        FT_Done_Face(ft);
        ft = nullptr;
    }

    void Setup() {
        if (!FT_IS_SCALABLE(ft))
            throw EFontError("the font \"" + face.path.string() + "\" is not scalable");
        FT_Select_Charmap(ft, FT_ENCODING_UNICODE);
        const int upem = ft->units_per_EM > 0 ? ft->units_per_EM : 2048;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
        // Windows takes the cell from the OS/2 table's Windows metrics.
        long win_ascent = ft->ascender;
        long win_descent = -ft->descender;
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
            ppem = -h;
        else if (h > 0)
            ppem = static_cast<int>(
                std::lround(static_cast<double>(h) * upem / (win_ascent + win_descent)));
        else
            ppem = kDefaultEmHeight;
        ppem = std::clamp(ppem, 1, kMaxEmHeight);
        if (FT_Set_Pixel_Sizes(ft, 0, ppem) != 0)
            throw EFontError("cannot size the font \"" + face.path.string() + "\"");

        ascent = ScaleRound(win_ascent, ppem, upem);
        descent = ScaleRound(win_descent, ppem, upem);
        if (h > 0 && ascent + descent != h) {
            // Keep the asked cell height exactly, as a GDI font of positive height does.
            descent = std::max(0, h - ascent);
        }

        if (face.synthetic_bold)
            bold_strength = std::max<FT_Pos>(64, ((ppem * 64 / 24) + 32) & ~63);
        if (face.synthetic_italic) {
            FT_Matrix shear{0x10000, kItalicShear, 0, 0x10000};
            FT_Set_Transform(ft, &shear, nullptr);
        }

        // Decorations: post table for the underline (FreeType gives its centre),
        // OS/2 for the strike-out (top of the stroke above the baseline).
        long ul_pos = ft->underline_position;
        long ul_thick = ft->underline_thickness;
        if (ul_thick <= 0) {
            ul_thick = upem / 14;
            ul_pos = -upem / 10;
        }
        underline_thickness = std::max(1, ScaleRound(ul_thick, ppem, upem));
        underline_top = -ScaleRound(ul_pos, ppem, upem) - underline_thickness / 2;
        // The underline stays inside the cell.
        underline_top = std::clamp(underline_top, 0, std::max(0, descent - underline_thickness));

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
        strike_thickness = std::max(1, ScaleRound(st_size, ppem, upem));
        strike_top = -ScaleRound(st_pos, ppem, upem);
    }

    const Glyph& GetGlyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end())
            return it->second;
        Glyph& g = glyphs[c];
        Render(c, g);
        return g;
    }

    void Render(char32_t c, Glyph& g) {
        const bool mono = !request.antialiased;
        const FT_UInt index = FT_Get_Char_Index(ft, c);
        const FT_Int32 target = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL;
        if (FT_Load_Glyph(ft, index, target | FT_LOAD_NO_BITMAP) != 0 &&
            FT_Load_Glyph(ft, index, target) != 0)
            return;  // an unloadable glyph draws nothing
        FT_GlyphSlot slot = ft->glyph;
        FT_Pos advance = slot->advance.x;
        if (bold_strength > 0 && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_EmboldenXY(&slot->outline, bold_strength, 0);
            advance += bold_strength;
        }
        g.advance = static_cast<int>((advance + 32) >> 6);
        if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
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
                    out[x] = mono ? (row[x] >= 128 ? 1 : 0) : row[x];
            }
        }
    }

    void Blit(GrayBitmapView t, int x0, int y0, const Glyph& g, std::uint8_t value) const {
        const bool mono = !request.antialiased;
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

    void FillRows(GrayBitmapView t, int x0, int x1, int y0, int rows, std::uint8_t value) const {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, t.width);
        for (int y = std::max(y0, 0); y < std::min(y0 + rows, t.height); ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint8_t& p = t.pixels[y * t.stride + x];
                p = request.antialiased ? std::max(p, value) : value;
            }
    }
};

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
    return impl_->face;
}
int Font::EmHeight() const {
    return impl_->ppem;
}
int Font::Ascent() const {
    return impl_->ascent;
}
int Font::Descent() const {
    return impl_->descent;
}

TextExtent Font::MeasureText(std::string_view text, int char_extra) {
    TextExtent extent{0, CellHeight()};
    for (std::size_t pos = 0; pos < text.size();)
        extent.cx += impl_->GetGlyph(DecodeUtf8(text, pos)).advance + char_extra;
    return extent;
}

int Font::DrawText(GrayBitmapView target, int x, int y, std::string_view text, int char_extra,
                   std::uint8_t value) {
    const int baseline = y + impl_->ascent;
    int pen = x;
    for (std::size_t pos = 0; pos < text.size();) {
        const Glyph& g = impl_->GetGlyph(DecodeUtf8(text, pos));
        if (!g.pixels.empty())
            impl_->Blit(target, pen + g.left, baseline - g.top, g, value);
        pen += g.advance + char_extra;
    }
    if (impl_->request.underline) {
        auto [top, rows] = UnderlineRows();
        impl_->FillRows(target, x, pen, y + top, rows, value);
    }
    if (impl_->request.strike_out) {
        auto [top, rows] = StrikeOutRows();
        impl_->FillRows(target, x, pen, y + top, rows, value);
    }
    return pen - x;
}

std::pair<int, int> Font::UnderlineRows() const {
    return {impl_->ascent + impl_->underline_top, impl_->underline_thickness};
}

std::pair<int, int> Font::StrikeOutRows() const {
    return {impl_->ascent + impl_->strike_top, impl_->strike_thickness};
}

Font& FontCache::Get(const FontRequest& request) {
    auto it = fonts_.find(request);
    if (it == fonts_.end())
        it = fonts_.emplace(request, Font(request)).first;
    return it->second;
}

}  // namespace arv::platform
