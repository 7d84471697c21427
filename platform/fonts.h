#pragma once
// Text drawing in place of the GDI font calls: fontconfig chooses a face file
// by family, weight and slant, FreeType draws its glyphs into 8-bit bitmaps.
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
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/exception.h"

namespace arv::platform {

// A font library that cannot start, a face that is missing or unusable.
class EFontError : public Exception {
  public:
    using Exception::Exception;
};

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

// The face file fontconfig chose, and what must be synthesised because that
// file lacks it.
struct FaceFile {
    std::filesystem::path path;
    int index = 0;       // face index inside the file
    std::string family;  // the family actually found (a substitute for unknown names)
    bool synthetic_bold = false;
    bool synthetic_italic = false;
};

// Finds the best installed face for the family, weight and slant; the family is
// passed as a plain value, never parsed as a fontconfig name. Answers are cached
// for the life of the process. Throws EFontError when no face is installed.
FaceFile FindFace(std::string_view family, bool bold, bool italic);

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

    // Width of the text with `char_extra` pixels added after every character,
    // and the cell height.
    TextExtent MeasureText(std::string_view text, int char_extra = 0);

    // Draws the text with the cell's top-left corner at (x, y), clipped to the
    // target, underline and strike-out included. A monochrome font sets every
    // covered pixel to `value`; an antialiased one raises each pixel to
    // coverage × value / 255 where that is higher. Returns the advance in pixels.
    int DrawText(GrayBitmapView target, int x, int y, std::string_view text, int char_extra,
                 std::uint8_t value);

    // Rows of the decorations relative to the cell top, for callers that draw
    // lines themselves: first row and thickness.
    std::pair<int, int> UnderlineRows() const;
    std::pair<int, int> StrikeOutRows() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fonts by request, created on first use. Not shared between threads.
class FontCache {
  public:
    Font& Get(const FontRequest& request);
    void Clear() { fonts_.clear(); }

  private:
    std::map<FontRequest, Font> fonts_;
};

}  // namespace arv::platform
