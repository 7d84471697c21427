#pragma once
// "Options": the user's settings on nine pages, saved on OK. Settings reach
// the controls by name (form_binding.h); eleven pass through properties of
// the dialog that translate between a setting and its controls. The theme,
// the project's menu choices (menu present, entries per page), the language
// and the subtitle styles change at once and are not undone by Cancel;
// everything else reaches the settings only on OK.

#include <QDialog>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/engine_binding/burning_engine.h"
#include "app/settings/reelforge_settings.h"
#include "core/property_descriptor.h"
#include "core/text_storage.h"
#include "subtitles/font_description.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QLineEdit;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QPushButton;

namespace arv {
class TMenuStorage;
class TTypeSettingList;
}  // namespace arv

namespace arv::app {

class TLanguageChoice;
class TTimeSpinBox;

class TFrm_Options : public QDialog {
  public:
    static constexpr int kPageCount = 9;

    explicit TFrm_Options(QWidget* parent = nullptr);
    ~TFrm_Options() override;

    // Edits the settings; page >= 0 selects that page, else the last one shown
    // stays. writers: the engine's writers with their drive letters (nothing
    // without an engine: the list is then disabled). menu: the project's menu
    // choices, changed at once by two controls. True when the settings were
    // confirmed and saved.
    [[nodiscard]] bool Execute(TReelforgeSettings& settings,
                               const std::optional<std::vector<TNumberedText>>& writers, int page,
                               TMenuStorage* menu);

    void SetPage(int page);
    int Page() const;
    TLanguageChoice& LanguageChoice() { return *language_choice_; }

    // Seams for the pickers the pages open; the program's own by default.
    // Edits the font; true on OK.
    std::function<bool(QWidget* parent, TFontDescription& font)> EditFont;
    // The chosen colour ($00BBGGRR), nothing when cancelled.
    std::function<std::optional<int32_t>(QWidget* parent, int32_t color)> PickColor;
    // The chosen picture file, empty when cancelled.
    std::function<QString(QWidget* parent, const QString& start_file)> PickBackground;
    // Edits the subtitle styles in place, the named style first.
    std::function<void(QWidget* parent, TTypeSettingList& styles, const std::string& first)>
        EditStyles;

    // Settings into the controls and back (what Execute does around the dialog).
    void ToForm(const TReelforgeSettings& settings);
    void FromForm(TReelforgeSettings& settings) const;

    // The properties settings pass through, in the settings' terms.
    static const TPropertyList<TFrm_Options>& Published();

    void accept() override;

    // "TsOptions": what the dialog builds from code, for language packs.
    TTextStorage& Texts() { return texts_; }
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();
    // After a language switch: the lists and captions the dialog fills.
    void Retext();

    // What a list was given and the entry it showed for it (the properties'
    // own bookkeeping).
    const std::pair<int, TPropertyValue>* ShownChoice(std::string_view name) const;
    void RememberChoice(std::string_view name, int index, const TPropertyValue& value);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void BuildPages();
    QWidget* BuildGeneral();
    QWidget* BuildLanguage();
    QWidget* BuildChapters();
    QWidget* BuildAuthoring();
    QWidget* BuildTvFormat();
    QWidget* BuildBurning();
    QWidget* BuildSubtitles();
    QWidget* BuildAudio();
    QWidget* BuildEncoding();
    QPushButton* BuildFontMenu(const char* name, const QString& caption, TFontDescription& font);

    void FillThemes();
    void ShowWriters(const std::optional<std::vector<TNumberedText>>& writers);
    void FontChanged(TFontDescription& font);
    void CompressorGainChanged(int gain);
    void ResetToDefaults();
    void BrowseWorkingFolder();
    void BrowseBackground();
    void EditSubtitleStyles();
    // A drop-down list whose entries come from the table.
    QComboBox* TableCombo(QWidget* parent, const char* name, std::vector<std::string> english);
    QString Text(std::string_view english) const;

    TTextStorage texts_{TextsEnglish()};
    // The lists filled from the table, with their English entries.
    std::vector<std::pair<QComboBox*, std::vector<std::string>>> table_combos_;
    TReelforgeSettings* settings_ = nullptr;
    TMenuStorage* menu_ = nullptr;
    bool loading_ = false;  // the settings are being shown: no change goes out at once
    TFontDescription title_font_;
    TFontDescription items_font_;
    std::vector<int32_t> writer_letters_;
    std::map<std::string, std::pair<int, TPropertyValue>, std::less<>> shown_choices_;

    QListWidget* pages_list_;
    QStackedWidget* pages_;
    TLanguageChoice* language_choice_ = nullptr;
    QLineEdit* working_folder_ = nullptr;
    QListWidget* themes_ = nullptr;
    TTimeSpinBox* chap_duration_ = nullptr;
    TTimeSpinBox* min_chap_duration_ = nullptr;
    QCheckBox* integrate_menu_ = nullptr;
    QLineEdit* background_ = nullptr;
    QSpinBox* entries_per_page_ = nullptr;
    QPushButton* title_font_menu_ = nullptr;
    QPushButton* items_font_menu_ = nullptr;
    QComboBox* writers_ = nullptr;
    QComboBox* speeds_ = nullptr;
    QComboBox* stt_language_ = nullptr;
    QComboBox* aud_language_ = nullptr;
    QCheckBox* compressor_ = nullptr;
    QSlider* max_gain_ = nullptr;
    QComboBox* target_size_ = nullptr;
    QComboBox* priority_ = nullptr;
    QComboBox* quality_ = nullptr;
};

}  // namespace arv::app
