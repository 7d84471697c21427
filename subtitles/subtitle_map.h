#pragma once
// A subtitle map turns the lines of one text subtitle and a style into a
// full-frame picture of 2-bit codes: 0 background, 1 shadow, 2 outline, 3 text.
// TSubtitleMap prepares the text (markup tree, line re-cutting, colours);
// TSubtitleMap8 draws the codes; TSubtitleMap32 paints them back in colour for
// the style preview.
//
// A map is used by one thread at a time (it keeps that thread's fonts).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dvd_palette.h"
#include "core/various_utils.h"
#include "platform/fonts.h"
#include "subtitles/srt_tags.h"
#include "subtitles/type_setting.h"

namespace arv {

// More characters than this never fit one picture, whatever the font: the
// text of one subtitle is cut there before it is parsed and wrapped.
inline constexpr size_t kMaxSubtitleCharacters = 4096;

class TSubtitleMap {
  public:
    // `palette` is the title's palette: it gains the colours the map draws with.
    TSubtitleMap(TDVDPalette& palette, const TTypeSettingEntry& style);
    virtual ~TSubtitleMap();
    TSubtitleMap(const TSubtitleMap&) = delete;
    TSubtitleMap& operator=(const TSubtitleMap&) = delete;

    // Takes a copy of the style; the next Render draws with it.
    virtual void SetStyle(const TTypeSettingEntry& style);
    // The subtitle's lines (UTF-8, with their markup and escapes). Text beyond
    // what a picture can hold (kMaxSubtitleCharacters) is cut off.
    void SetLines(std::vector<std::string> lines);
    // Prepares and draws the subtitle when lines or style changed.
    void Render();

    // The style as given.
    const TTypeSettingEntry& GivenStyle() const { return given_style_; }
    // The style the last Render drew with: FONT colours may have replaced the
    // text, shadow and outline colours.
    const TTypeSettingEntry& Style() const { return style_; }
    const std::vector<std::string>& Lines() const { return lines_; }
    // Distinct text colours of the last Render (1 normally).
    int TextColourCount() const { return text_colour_count_; }
    const TSrtBloc& Tree() const { return *tree_; }
    bool Dirty() const { return dirty_; }
    // Whether the last lines given, or the last Render, lost text that the
    // picture cannot hold.
    bool TextCut() const { return lines_cut_ || wrap_cut_; }

    // TAB, space, ",", "-", ".", ":" and ";".
    static const TBreakSet& DefaultBreakSet();

    // Width and cell height of the text in the style's font, spacing included.
    virtual platform::TextExtent MeasureText(std::string_view text) = 0;

  protected:
    // Joins the lines, parses the markup and re-cuts the lines by LineBreak.
    virtual void PrepareText();
    virtual void Measure() = 0;
    // Up to three text colours: the second takes the shadow's code and the
    // third the outline's.
    virtual void ApplyFontColours();
    virtual void WordWrap() = 0;
    virtual void Draw() = 0;

    TDVDPalette& palette_;
    TTypeSettingEntry given_style_;
    TTypeSettingEntry style_;  // the working copy of one Render
    std::unique_ptr<TSrtBloc> tree_;
    TBreakSet break_set_;
    int text_colour_count_ = 1;
    bool wrap_cut_ = false;  // WordWrap dropped lines below the picture

  private:
    std::vector<std::string> lines_;
    bool lines_cut_ = false;
    bool dirty_ = true;
};

// The subtitle's text, escapes resolved for the wrap style, cut into the lines
// that LineBreak asks for (exposed for tests).
std::vector<std::string> CutFlattenedLine(std::string_view line, E_Wrap_Style wrap_style,
                                          int line_break, const TBreakSet& breaks);

}  // namespace arv
