#pragma once
// The subtitle style editor ("Subtitle style editor"): a list of styles edited
// one at a time. Every control change is written back into the shown style at
// once and redraws the preview, which the subtitle renderer draws as the disc
// will show it. The caller's list changes only on OK.

#include <QColor>
#include <QDialog>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "app/dialogs/style_controls.h"
#include "core/text_storage.h"
#include "subtitles/type_setting.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QMenu;
class QActionGroup;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace arv::app {

class TfrmFont;
class Tstt_preview_frame;

class TFrm_TypeSettings : public QDialog {
  public:
    TFrm_TypeSettings(TfrmFont& font_dialog, QWidget* parent = nullptr);
    ~TFrm_TypeSettings() override;

    // Edits a copy of list with the style of that name shown (the first one
    // when none has it; its name is then given back in style_name). A sample
    // text that is not empty replaces the preview's. On OK the list becomes
    // the edited one and style_name the shown style's (empty when none);
    // true then. Cancel changes nothing.
    bool EditStyles(TTypeSettingList& list, std::string& style_name,
                    const std::string& sample_text = {});

    // While open: the working list and the shown style (nullptr when none).
    TTypeSettingList& WorkingList() { return working_; }
    TTypeSettingEntry* CurrentStyle();
    Tstt_preview_frame& PreviewFrame() { return *preview_; }
    TTextStorage& Texts() { return texts_; }
    // After a language switch: the texts the editor sets from its table.
    void Retext();
    // The text of the last line length suggestion.
    const QString& LastSuggestion() const { return last_suggestion_; }

    // Chooses a colour starting from the given one; nothing when cancelled.
    // Replaced by tests.
    std::function<std::optional<QColor>(const QColor&)> pick_colour;

  private:
    void BuildControls();
    void FillFaceList();
    void ConnectControls();
    void ShowStyle(int index);
    void ShowControls(const TStyleControls& controls);
    TStyleControls ReadControls() const;
    void WriteBack();
    void ShowCodePage(uint32_t code_page);
    void UpdatePreview();
    void EnableStyleControls(bool on);
    void ShowCaption();

    void NewStyle();
    void DeleteStyle();
    void DefaultStyle();
    void RenameStyle(const QString& name);
    void SelectStyle(int index);
    void SuggestLineLength();
    void OpenFontDialog();
    void ChooseColour(int which);

    TfrmFont& font_dialog_;
    TTextStorage texts_;
    TTypeSettingList working_;
    int current_ = -1;
    bool updating_ = false;
    std::optional<uint32_t> chosen_code_page_;
    std::array<QColor, 4> colours_;
    QString last_suggestion_;

    QComboBox* cb_style_name_ = nullptr;
    QPushButton* bt_new_style_ = nullptr;
    QPushButton* bt_delete_style_ = nullptr;
    QGroupBox* gb_style_ = nullptr;
    QComboBox* cb_font_name_ = nullptr;
    QComboBox* cb_font_size_ = nullptr;
    std::array<QToolButton*, 4> font_styles_{};  // bold, italic, underline, strike-out
    QPushButton* bt_fontdlg_ = nullptr;
    QPushButton* bt_code_page_ = nullptr;
    QMenu* mnu_code_page_ = nullptr;
    QActionGroup* sl_code_page_ = nullptr;
    std::array<QPushButton*, 4> colour_buttons_{};
    std::array<QSpinBox*, 4> contrasts_{};
    QComboBox* cb_wrap_style_ = nullptr;
    QSpinBox* spe_line_length_ = nullptr;
    QSpinBox* spe_spacing_ = nullptr;
    QSpinBox* spe_left_ = nullptr;
    QSpinBox* spe_right_ = nullptr;
    QSpinBox* spe_vertical_ = nullptr;
    QSpinBox* spe_outline_size_ = nullptr;
    QCheckBox* ck_full_connexity_ = nullptr;
    QButtonGroup* text_align_ = nullptr;
    QButtonGroup* shadow_align_ = nullptr;
    QSpinBox* spe_shadow_offset_ = nullptr;
    QCheckBox* ck_opaque_ = nullptr;
    QSpinBox* spe_xscale_ = nullptr;
    QSpinBox* spe_yscale_ = nullptr;
    QDoubleSpinBox* spe_angle_ = nullptr;
    QPushButton* bt_preview_ = nullptr;
    QWidget* dkp_preview_ = nullptr;
    Tstt_preview_frame* preview_ = nullptr;
};

}  // namespace arv::app
