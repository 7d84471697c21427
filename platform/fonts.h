#pragma once
// Text drawing in place of the GDI font calls: fontconfig chooses a face file
// by family, weight and slant, FreeType draws its glyphs into 8-bit bitmaps.
// Characters the chosen face lacks come from fontconfig's fallback faces for
// the family, each run of one face is shaped by HarfBuzz (joining, marks,
// ligatures, kerning), and right-to-left text is put in visual order by the
// bidirectional algorithm.
//
// Sizes follow the GDI logical-font rules the subtitle styles were made with:
// a negative height is the character (em) height in pixels, a positive one the
// cell height (ascent + descent), and text extents are cell-high.
//
// Thread safety: FindFace and the creation and destruction of Font objects may
// run on any thread at once. One Font object (and one FontCache) is used by one
// thread at a time; give each drawing thread its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/font_match.h"

namespace arv::platform {

// What a caller asks for, in the terms of a GDI logical font.
struct FontRequest {
    std::string family;  // as written in a style or subtitle file; taken literally
    int height = 0;      // < 0: em height in pixels; > 0: cell height; 0: a default size
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike_out = false;
    bool antialiased = false;  // false: monochrome glyphs, every pixel fully in or out

    auto Key() const {
        return std::tie(family, height, bold, italic, underline, strike_out, antialiased);
    }
    bool operator==(const FontRequest& other) const { return Key() == other.Key(); }
    bool operator<(const FontRequest& other) const { return Key() < other.Key(); }
};

struct TextExtent {
    int cx = 0;
    int cy = 0;
};

// A writable 8-bit picture: rows of `width` bytes, `stride` bytes apart.
struct GrayBitmapView {
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
};

// A sized face ready to measure and draw text (UTF-8).
class Font {
  public:
    // Resolves the face through FindFace. Throws EFontError when no
    // face can be opened.
    explicit Font(const FontRequest& request);
    // Uses a given face file; what it must synthesise is taken from `face`.
    Font(const FaceFile& face, const FontRequest& request);
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const FontRequest& Request() const;
    const FaceFile& Face() const;

    int EmHeight() const;  // pixels per em
    int Ascent() const;    // pixels above the baseline in the cell
    int Descent() const;   // pixels below it
    int CellHeight() const { return Ascent() + Descent(); }

    // Width of the shaped text with `char_extra` pixels added after every
    // character (cluster), and the cell height.
    TextExtent MeasureText(std::string_view text, int char_extra = 0);
    // The advance of each character of the shaped text, in logical order: a
    // cluster's whole advance (spacing included) stands at its first character
    // and the others of the cluster get 0. Their sum is MeasureText's width.
    std::vector<int> CharacterAdvances(std::string_view text, int char_extra = 0);

    // Draws the text as one line in visual order with the cell's top-left
    // corner at (x, y), clipped to the target, underline and strike-out
    // included. A monochrome font sets every covered pixel to `value`; an
    // antialiased one raises each pixel to coverage × value / 255 where that is
    // higher. Returns the advance in pixels.
    int DrawText(GrayBitmapView target, int x, int y, std::string_view text, int char_extra,
                 std::uint8_t value);

    // Characters met so far that no installed face has; they are drawn as the
    // chosen face's missing-glyph box.
    const std::set<char32_t>& MissingCharacters() const;

    // Rows of the decorations relative to the cell top, for callers that draw
    // lines themselves: first row and thickness.
    std::pair<int, int> UnderlineRows() const;
    std::pair<int, int> StrikeOutRows() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend struct FontInternals;
};

// A stretch of one line in one font and drawing value, in logical order.
struct TextPiece {
    Font* font = nullptr;
    std::string_view text;
    std::uint8_t value = 0;
    int char_extra = 0;
};

// Draws a line made of pieces in several fonts: the bidirectional algorithm
// runs over the whole line, so right-to-left words keep their order across
// pieces, and each piece's characters keep its font and value. Every piece's
// cell top is at y; the line starts at x. Returns the line's advance.
int DrawTextLine(GrayBitmapView target, int x, int y, std::span<const TextPiece> pieces);

// Fonts by request, created on first use. Not shared between threads.
class FontCache {
  public:
    Font& Get(const FontRequest& request);
    void Clear() { fonts_.clear(); }
    // The characters that no face had, over every font of the cache.
    std::set<char32_t> MissingCharacters() const;

  private:
    std::map<FontRequest, Font> fonts_;
};

}  // namespace arv::platform
