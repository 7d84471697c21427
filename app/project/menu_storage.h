/*
 * Holds a project's DVD menu settings behind getters and setters. Only SetPresent and
 * SetEntries_per_pages raise OnChange, and only when the stored value really changes; the other
 * setters and the non-const font accessors change the object without notice. Copying is disabled,
 * so an object and its OnChange handler are never duplicated.
 */
#pragma once
// The DVD menu choices of a project.

#include <cstdint>
#include <functional>
#include <string>

#include "core/property_descriptor.h"
#include "subtitles/font_description.h"

namespace arv {

class TMenuStorage {
  public:
    TMenuStorage();
    TMenuStorage(const TMenuStorage&) = delete;
    TMenuStorage& operator=(const TMenuStorage&) = delete;

    bool present() const { return present_; }
    // Raises OnChange when the value changes.
    void SetPresent(bool v);
    bool auto_play() const { return auto_play_; }
    // Stores without raising OnChange, as do the other plain setters below.
    void SetAuto_play(bool v) { auto_play_ = v; }
    bool loop_playback() const { return loop_playback_; }
    void SetLoop_playback(bool v) { loop_playback_ = v; }
    bool sequential_play() const { return sequential_play_; }
    void SetSequential_play(bool v) { sequential_play_ = v; }
    const std::string& title() const { return title_; }
    void SetTitle(std::string v) { title_ = std::move(v); }
    const std::string& background() const { return background_; }
    void SetBackground(std::string v) { background_ = std::move(v); }
    // The bounds SetEntries_per_pages clamps to; a 0 becomes 1, a 12 becomes 10.
    static constexpr uint8_t kMinEntriesPerPage = 1;
    static constexpr uint8_t kMaxEntriesPerPage = 10;
    uint8_t entries_per_pages() const { return entries_per_pages_; }
    // Kept within 1..10; raises OnChange when the value changes.
    void SetEntries_per_pages(uint8_t v);
    const TFontDescription& Items_Font() const { return items_font_; }
    // Changes made through this reference raise no OnChange.
    TFontDescription& Items_Font() { return items_font_; }
    void SetItems_Font(const TFontDescription& v) { items_font_ = v; }
    const TFontDescription& Title_Font() const { return title_font_; }
    TFontDescription& Title_Font() { return title_font_; }
    void SetTitle_Font(const TFontDescription& v) { title_font_ = v; }
    // Colours are $00BBGGRR.
    int32_t buttons_normal_color() const { return normal_color_; }
    void SetButtons_normal_color(int32_t v) { normal_color_ = v; }
    int32_t buttons_selected_color() const { return selected_color_; }
    void SetButtons_selected_color(int32_t v) { selected_color_ = v; }
    int32_t buttons_action_color() const { return action_color_; }
    void SetButtons_action_color(int32_t v) { action_color_ = v; }

    // Left empty, no change is reported; the handler receives the object itself.
    std::function<void(const TMenuStorage& sender)> OnChange;

    static const TPropertyList<TMenuStorage>& Properties();

  private:
    // Stores a different value and raises OnChange.
    template <class T>
    void Change(T& field, T value);

    // A new menu is present, plays automatically, loops and plays in sequence, with four entries
    // per page.
    bool present_ = true;
    bool auto_play_ = true;
    bool loop_playback_ = true;
    bool sequential_play_ = true;
    std::string title_ = "Menu";
    std::string background_ = "arv.jpg";
    uint8_t entries_per_pages_ = 4;
    TFontDescription items_font_;
    TFontDescription title_font_;
    // Read as $00BBGGRR: normal has red and green full, selected red alone, action blue alone.
    int32_t normal_color_ = 0x0000FFFF;
    int32_t selected_color_ = 0x000000FF;
    int32_t action_color_ = 0x00FF0000;
};

}  // namespace arv
