#pragma once
// The markup tree of a text subtitle. Each node holds a run of plain text, drawn
// before its children; a tag node changes the font for its own text and for its
// children. SRT markup (<i>, <b>, <u>, <s>, <br>, <font ...>) and SSA override
// blocks ({\b1\fnArial}) are recognised by prototypes in one process-wide
// factory. Text is UTF-8; tag positions are byte offsets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/various_utils.h"
#include "platform/fonts.h"
#include "subtitles/code_surface.h"
#include "subtitles/font_description.h"
#include "subtitles/type_setting.h"

namespace arv {

struct TLineRecord {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Turns a FONT colour (0x00RRGGBB) into the value the renderer draws with.
using TColourCallback = std::function<int32_t(uint32_t colour)>;

// The state carried down the tree while it is measured, wrapped or drawn.
struct TDrawContext {
    TCodeSurface* surface = nullptr;       // drawing target (not needed to measure)
    platform::FontCache* fonts = nullptr;  // fonts of the drawing thread; required
    // The current font; its colour's low byte is the value drawn into the surface.
    TFontDescription font;
    int32_t pen_x = 0;
    int32_t pen_y = 0;
    std::span<TLineRecord> lines;
    int32_t line_index = -1;  // -1 while measuring: line breaks move nothing
    TColourCallback colour_callback;
    TBreakSet break_set;
    uint8_t spacing = 0;  // extra pixels after each character
    // Font sizes from subtitle files are held to 1..this (0: the surface height,
    // or no bound without a surface).
    int32_t frame_height = 0;

    // Pieces of the current line not drawn yet, in logical order.
    struct PendingPiece {
        platform::FontRequest font;
        std::string text;
        uint8_t value = 0;
        int32_t x = 0;
        int32_t y = 0;
    };
    std::vector<PendingPiece> pending;
    int32_t draw_depth = 0;  // nodes being drawn; the outermost flushes the last line

    platform::Font& CurrentFont();
    // Width and cell height of the text in the current font, spacing included.
    platform::TextExtent Extent(std::string_view text);
    // Each character's advance in the current font (see Font::CharacterAdvances).
    std::vector<int> Advances(std::string_view text);
    // Draws at the pen in the font's colour (monochrome). The pieces of a line
    // are drawn together when the line ends (FlushLine), so that words written
    // right to left keep their order across tags.
    void DrawText(std::string_view text);
    // Draws the pending pieces from the place of the line's first piece.
    void FlushLine();
    // A size read from a file, held inside the frame.
    int32_t ClampFontSize(int64_t points) const;
};

// The font request of a style or markup font.
platform::FontRequest ToFontRequest(const TFontDescription& font, bool antialiased = false);

class TSrtBloc;

// Owns its nodes, in order.
class TStrBlocList {
  public:
    void Add(std::unique_ptr<TSrtBloc> node);
    // Removes the node without destroying it.
    std::unique_ptr<TSrtBloc> Extract(const TSrtBloc* node);
    void Clear();
    int Count() const { return static_cast<int>(items_.size()); }
    TSrtBloc& Item(int index) const { return *items_.at(static_cast<size_t>(index)); }
    // Destroys the nodes from `index` on.
    void EraseFrom(int index);
    // Puts `node` in the place of `old` and hands `old` back.
    std::unique_ptr<TSrtBloc> Replace(const TSrtBloc* old, std::unique_ptr<TSrtBloc> node);

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  private:
    std::vector<std::unique_ptr<TSrtBloc>> items_;
};

// A plain node.
class TSrtBloc {
  public:
    TSrtBloc() = default;
    explicit TSrtBloc(std::string text) : text_(std::move(text)) {}
    virtual ~TSrtBloc() = default;
    TSrtBloc(const TSrtBloc&) = delete;
    TSrtBloc& operator=(const TSrtBloc&) = delete;

    // Line breaks in the node and below it.
    virtual int LineCount() const;
    // Sets width and height from the node's own text, then measures the children.
    virtual void Measure(TDrawContext& context);
    // Changes the context's font or line; nothing for a plain node.
    virtual void ApplyFont(TDrawContext& context) const {}
    // Draws the text at the pen, advances it, then draws the children.
    virtual void Draw(TDrawContext& context);

    const std::string& Text() const { return text_; }
    void SetText(std::string text) { text_ = std::move(text); }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    TStrBlocList& Children() { return children_; }
    const TStrBlocList& Children() const { return children_; }

    // Sets width and height from the node's own text in the context's font
    // (the height of a space when it has none).
    void MeasureOwnText(TDrawContext& context);

  private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::string text_;
    TStrBlocList children_;
};

// A node made by a tag. A prototype in the factory never changes: matching
// answers a new node that carries what was matched.
class TSrtTag : public TSrtBloc {
  public:
    // A node of this class matched at the bracket at byte `pos`, or nothing.
    std::unique_ptr<TSrtTag> MatchAt(std::string_view text, size_t pos) const;
    // Characters (bytes) that the matched tag occupies.
    size_t TagLength() const { return tag_length_; }
    bool Closing() const { return closing_; }
    // A fresh node of the same class, without a match.
    virtual std::unique_ptr<TSrtTag> Clone() const = 0;

  protected:
    // Whether the tag's name starts at `pos`; sets the match data of this node.
    virtual bool MatchName(std::string_view text, size_t pos) = 0;
    virtual char OpeningBracket() const { return '<'; }
    void SetTagLength(size_t length) { tag_length_ = length; }

  private:
    bool closing_ = false;
    size_t tag_length_ = 0;
};

// Tags written as a name and ">" only.
class TSrtSimpleTag : public TSrtTag {
  protected:
    explicit TSrtSimpleTag(std::string_view name) : name_(name) {}
    bool MatchName(std::string_view text, size_t pos) override;

  private:
    std::string_view name_;
};

class TSrtBRTag : public TSrtSimpleTag {
  public:
    TSrtBRTag() : TSrtSimpleTag("br") {}
    int LineCount() const override { return TSrtBloc::LineCount() + 1; }
    void ApplyFont(TDrawContext& context) const override;
    std::unique_ptr<TSrtTag> Clone() const override { return std::make_unique<TSrtBRTag>(); }
};

// Tags that add one style bit: <i>, <b>, <u>, <s>.
template <uint8_t StyleBit, char Name>
class TSrtStyleTag : public TSrtSimpleTag {
  public:
    TSrtStyleTag() : TSrtSimpleTag(std::string_view(kName, 1)) {}
    void ApplyFont(TDrawContext& context) const override {
        context.font.SetStyle(context.font.Style() | StyleBit);
    }
    std::unique_ptr<TSrtTag> Clone() const override { return std::make_unique<TSrtStyleTag>(); }

  private:
    static constexpr char kName[1] = {Name};
};

using TSrtITag = TSrtStyleTag<fsItalic, 'i'>;
using TSrtBTag = TSrtStyleTag<fsBold, 'b'>;
using TSrtUTag = TSrtStyleTag<fsUnderline, 'u'>;
using TSrtSTag = TSrtStyleTag<fsStrikeOut, 's'>;

// <font size="20" face="Arial" color="#FF8000">
class TSrtFontTag : public TSrtTag {
  public:
    void ApplyFont(TDrawContext& context) const override;
    std::unique_ptr<TSrtTag> Clone() const override { return std::make_unique<TSrtFontTag>(); }

    bool HasSize() const { return has_size_; }
    int32_t Size() const { return size_; }
    bool HasFace() const { return has_face_; }
    const std::string& Face() const { return face_; }
    bool HasColour() const { return has_colour_; }
    uint32_t Colour() const { return colour_; }  // 0x00RRGGBB

  protected:
    bool MatchName(std::string_view text, size_t pos) override;

  private:
    bool has_size_ = false;
    int32_t size_ = 0;
    bool has_face_ = false;
    std::string face_;
    bool has_colour_ = false;
    uint32_t colour_ = 0;
};

// An SSA override block: {\b1\i0\u1\s0\fnFace\fs20\an8}. A closed block
// never shows: the codes it knows take effect and the others (\pos, \fad,
// \c...) are left out.
class TSsaTag : public TSrtTag {
  public:
    struct Switch {
        bool has = false;
        bool on = false;
    };

    void ApplyFont(TDrawContext& context) const override;
    std::unique_ptr<TSrtTag> Clone() const override { return std::make_unique<TSsaTag>(); }

    Switch Bold() const { return bold_; }
    Switch Italic() const { return italic_; }
    Switch Underline() const { return underline_; }
    Switch StrikeOut() const { return strike_out_; }
    bool HasFace() const { return has_face_; }
    const std::string& Face() const { return face_; }
    bool HasSize() const { return has_size_; }
    int32_t Size() const { return size_; }
    // The subtitle's place from \an (keypad) or \a (SSA); the first one counts.
    std::optional<E_Subtitle_Align> Alignment() const { return alignment_; }

  protected:
    bool MatchName(std::string_view text, size_t pos) override;
    char OpeningBracket() const override { return '{'; }

  private:
    // Whether the code is one this block reads (then it takes effect).
    bool AcceptCode(std::string_view code);
    bool AcceptAlignment(std::string_view code);

    Switch bold_, italic_, underline_, strike_out_;
    bool has_face_ = false;
    std::string face_;
    bool has_size_ = false;
    int32_t size_ = 0;
    std::optional<E_Subtitle_Align> alignment_;
};

// The tag prototypes, asked in registration order.
class TSrtTagFactory {
  public:
    void Register(std::unique_ptr<TSrtTag> prototype);
    // A node for the first prototype that matches at the bracket at `pos`.
    std::unique_ptr<TSrtTag> FindTag(std::string_view text, size_t pos) const;

  private:
    std::vector<std::unique_ptr<TSrtTag>> prototypes_;
};

// The process-wide factory with the prototypes in their fixed order. Safe to
// use from any thread.
const TSrtTagFactory& SrtTagFactory();

}  // namespace arv
