// The subtitle style editor ("Subtitle style editor").
#include "app/forms/type_settings_form.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/forms/dialog_parts.h"
#include "app/forms/font_dialog.h"
#include "app/forms/qt_translatable.h"
#include "app/forms/style_preview_frame.h"
#include "core/code_page_list.h"
#include "platform/font_match.h"

namespace arv::app {

namespace {

// How long the line length suggestion stays on screen, in milliseconds; it is passed to
// QToolTip::showText.
constexpr int kSuggestionMs = 15000;

// "Max. Length": any typed number is taken, kept within 0..999; 0 shows as
// the special text.
class TLineLengthSpin : public QSpinBox {
  public:
    using QSpinBox::QSpinBox;

  protected:
    // Accepts the special text and any run of digits, however long. An empty field is Intermediate
    // so the user can clear it and type again, and any other character is refused at once.
    QValidator::State validate(QString& text, int&) const override {
        if (text == specialValueText())
            return QValidator::Acceptable;
        if (text.isEmpty())
            return QValidator::Intermediate;
        for (QChar c : text)
            if (!c.isDigit())
                return QValidator::Invalid;
        return QValidator::Acceptable;
    }
    // The special text maps to 0, the value that shows it. Other text goes through ReadLineLength,
    // the same reader ShowControls uses for the stored length, so typed and stored values are read
    // alike.
    int valueFromText(const QString& text) const override {
        if (text == specialValueText())
            return 0;
        return ReadLineLength(text.toStdString());
    }
};

// A label and its control side by side in a grid row.
void AddLabelled(QGridLayout& grid, int row, int column, const char* name, const QString& text,
                 QWidget* control) {
    // The label gets the control's parent, so both live in the same widget, for example the style
    // group box.
    grid.addWidget(NamedLabel(control->parentWidget(), name, text), row, column);
    grid.addWidget(control, row, column + 1);
}

// Serves QSpinBox, TLineLengthSpin and QDoubleSpinBox alike; for the double box the int bounds
// convert to double.
template <typename Spin>
Spin* NamedSpin(QWidget* parent, const char* name, int minimum, int maximum) {
    auto* spin = new Spin(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    return spin;
}

// The checked state is the style flag itself; ConnectControls wires toggled to WriteBack.
QToolButton* ToggleButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    return button;
}

// Nine radio buttons in a 3 x 3 grid, TL first; ids 0..8.
QButtonGroup* AlignGrid(QWidget* parent, QGroupBox* box, const char* prefix) {
    // Button id i sits at row i / 3 and column i % 3, so id 5 is middleright at row 1, column 2;
    // the captions are indexed the same way.
    static constexpr const char* kSuffixes[] = {"topleft",    "topcenter",    "topright",
                                                "middleleft", "middlecenter", "middleright",
                                                "bottomleft", "bottomcenter", "bottomright"};
    auto* group = new QButtonGroup(parent);
    auto* grid = new QGridLayout(box);
    const auto captions = AlignButtonCaptions();
    for (int i = 0; i < 9; ++i) {
        auto* button = new QRadioButton(captions[static_cast<size_t>(i)], box);
        button->setObjectName(QString(prefix) + kSuffixes[i]);
        group->addButton(button, i);
        grid->addWidget(button, i / 3, i % 3);
    }
    return group;
}

// While the group is exclusive, unchecking its checked button is ignored. An id that matches no
// button, such as -1, therefore could not clear the grid, and exclusiveness is restored once every
// button is set.
void CheckAlign(QButtonGroup& group, int id) {
    // Unchecking needs the group's exclusiveness off for a moment.
    group.setExclusive(false);
    for (QAbstractButton* button : group.buttons())
        button->setChecked(group.id(button) == id);
    group.setExclusive(true);
}

}  // namespace

// The English strings in texts_ are also the keys that Lookup and Format use throughout the form.
TFrm_TypeSettings::TFrm_TypeSettings(TfrmFont& font_dialog, QWidget* parent)
    : QDialog(parent),
      font_dialog_(font_dialog),
      texts_({"Line length:", "With the current font settings, we recommend a value of %d",
              "Suggestion", "Current Style [%s], Resolution %dx%d", "Current Style [-]",
              "Text written with Code Page #%d: %s", "Text written no Code Page", "Auto.",
              "Background", "Pictures"}) {
    setObjectName("Frm_TypeSettings");
    setWindowTitle("Subtitle style editor");
    // Cancelling QColorDialog yields an invalid colour, which is turned into nullopt so that
    // ChooseColour keeps the old colour; tests can replace pick_colour.
    pick_colour = [this](const QColor& start) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(start, this);
        if (!chosen.isValid())
            return std::nullopt;
        return chosen;
    };
    // Controls must exist before they are wired and before the table is loaded. ShowStyle(-1) then
    // leaves the style controls disabled with the "[-]" caption until EditStyles shows a style.
    BuildControls();
    ConnectControls();
    texts_.Loaded();
    ShowStyle(-1);
}

TFrm_TypeSettings::~TFrm_TypeSettings() = default;

// Reapplies the texts that come from the table rather than from object names: the "Auto." special
// text, the group caption and the code page hint.
void TFrm_TypeSettings::Retext() {
    spe_line_length_->setSpecialValueText(QString::fromStdString(texts_.Lookup("Auto.")));
    ShowCaption();
    if (const TTypeSettingEntry* style = CurrentStyle())
        ShowCodePage(style->CodePage());
}

void TFrm_TypeSettings::BuildControls() {
    cb_style_name_ = new QComboBox(this);
    cb_style_name_->setObjectName("cb_style_name");
    cb_style_name_->setEditable(true);
    cb_style_name_->setInsertPolicy(QComboBox::NoInsert);
    // Typing renames the style: completing to another style's name would not.
    cb_style_name_->setCompleter(nullptr);
    bt_new_style_ = NamedButton(this, "bt_new_style", "New");
    bt_delete_style_ = NamedButton(this, "bt_delete_style", "Delete");
    auto* styles = new QHBoxLayout;
    styles->addWidget(NamedLabel(this, "lb_style_name", "Style"));
    styles->addWidget(cb_style_name_, 1);
    styles->addWidget(bt_new_style_);
    styles->addWidget(bt_delete_style_);

    gb_style_ = new QGroupBox(this);
    gb_style_->setObjectName("gb_style");
    TextsFromCode(gb_style_);  // the current style's caption, from the table

    // Font row.
    cb_font_name_ = new QComboBox(gb_style_);
    cb_font_name_->setObjectName("cb_font_name");
    cb_font_name_->setEditable(true);
    cb_font_name_->setInsertPolicy(QComboBox::NoInsert);
    cb_font_size_ = new QComboBox(gb_style_);
    cb_font_size_->setObjectName("cb_font_size");
    cb_font_size_->setEditable(true);
    cb_font_size_->setInsertPolicy(QComboBox::NoInsert);
    for (int size : FontSizeItems())
        cb_font_size_->addItem(QString::number(size));
    // Filled from code: style and font names, sizes.
    for (QObject* o : std::initializer_list<QObject*>{cb_style_name_, cb_font_name_, cb_font_size_})
        TextsFromCode(o);
    // The order is bold, italic, underline, strikeout; ShowControls, ReadControls and
    // OpenFontDialog all index by it.
    font_styles_ = {
        ToggleButton(gb_style_, "bt_bold", "B"), ToggleButton(gb_style_, "bt_italic", "I"),
        ToggleButton(gb_style_, "bt_underline", "U"), ToggleButton(gb_style_, "bt_strikeout", "S")};
    bt_fontdlg_ = NamedButton(gb_style_, "bt_fontdlg", "Font ...");
    // A push button with a menu keeps room for its arrow beside the caption.
    bt_code_page_ = NamedButton(gb_style_, "bt_code_page", "Code Page");
    HintFromCode(bt_code_page_);  // names the style's code page, from the table
    mnu_code_page_ = new QMenu("Code Page", bt_code_page_);
    mnu_code_page_->setObjectName("SubMnu_CodePage");
    mnu_code_page_->setToolTipsVisible(true);
    sl_code_page_ = new QActionGroup(mnu_code_page_);
    sl_code_page_->setObjectName("SlCodePage");
    sl_code_page_->setExclusive(true);
    const TCodePageList& pages = CodePageList();
    // Each item's data holds its code page number, and its menu position equals the list index.
    // ShowCodePage relies on this when it checks items by IndexOfCodePage.
    for (int i = 0; i < pages.Count(); ++i) {
        QAction* item = mnu_code_page_->addAction(QString::fromStdString(pages.Text(i)));
        item->setCheckable(true);
        item->setData(static_cast<uint>(pages.CodePage(i)));
        sl_code_page_->addAction(item);
    }
    bt_code_page_->setMenu(mnu_code_page_);
    auto* font_row = new QHBoxLayout;
    font_row->addWidget(cb_font_name_, 1);
    font_row->addWidget(cb_font_size_);
    for (QToolButton* button : font_styles_)
        font_row->addWidget(button);
    font_row->addWidget(bt_fontdlg_);
    font_row->addWidget(bt_code_page_);

    // Colours and their contrasts.
    auto* colours = new QGroupBox("Contrast", gb_style_);
    colours->setObjectName("gb_contrast");
    auto* colour_grid = new QGridLayout(colours);
    const char* button_names[] = {"bt_color_text", "bt_color_outline", "bt_color_shadow",
                                  "bt_color_back"};
    const char* button_texts[] = {"Text", "Outline", "Shadow", "Back"};
    const char* contrast_names[] = {"spe_contrast_text", "spe_contrast_outline",
                                    "spe_contrast_shadow", "spe_contrast_background"};
    // The four arrays share one index (text, outline, shadow, back), and colour_buttons_,
    // contrasts_ and colours_ follow that same order.
    for (int i = 0; i < 4; ++i) {
        colour_buttons_[static_cast<size_t>(i)] =
            NamedButton(colours, button_names[i], button_texts[i]);
        contrasts_[static_cast<size_t>(i)] =
            NamedSpin<QSpinBox>(colours, contrast_names[i], 0, 255);
        colour_grid->addWidget(colour_buttons_[static_cast<size_t>(i)], 0, i);
        colour_grid->addWidget(contrasts_[static_cast<size_t>(i)], 1, i);
    }

    // Wrapping and margins.
    cb_wrap_style_ = new QComboBox(gb_style_);
    cb_wrap_style_->setObjectName("cb_wrap_style");
    for (const char* item : WrapStyleItems())
        cb_wrap_style_->addItem(QString::fromUtf8(item));
    // The lower bound 0 is the value that shows the "Auto." special text.
    spe_line_length_ = NamedSpin<TLineLengthSpin>(gb_style_, "spe_line_length", 0, 999);
    spe_line_length_->setSpecialValueText(QString::fromStdString(texts_.Lookup("Auto.")));
    spe_spacing_ = NamedSpin<QSpinBox>(gb_style_, "spe_spacing", 0, 255);
    spe_left_ = NamedSpin<QSpinBox>(gb_style_, "spe_left", 0, 0xFFFF);
    spe_right_ = NamedSpin<QSpinBox>(gb_style_, "spe_right", 0, 0xFFFF);
    spe_vertical_ = NamedSpin<QSpinBox>(gb_style_, "spe_vertical", 0, 0xFFFF);
    spe_outline_size_ = NamedSpin<QSpinBox>(gb_style_, "spe_outline_size", 0, 100);
    ck_full_connexity_ = new QCheckBox("Path-Connected", gb_style_);
    ck_full_connexity_->setObjectName("ck_full_connexity");
    auto* layout_grid = new QGridLayout;
    layout_grid->addWidget(NamedLabel(gb_style_, "lb_wrap_style", "Wrap style"), 0, 0);
    layout_grid->addWidget(cb_wrap_style_, 0, 1, 1, 5);
    AddLabelled(*layout_grid, 1, 0, "lb_line_length", "Max. Length", spe_line_length_);
    AddLabelled(*layout_grid, 1, 2, "lb_spacing", "Spacing", spe_spacing_);
    AddLabelled(*layout_grid, 1, 4, "lb_outline_size", "Outline size", spe_outline_size_);
    AddLabelled(*layout_grid, 2, 0, "lb_left", "Left", spe_left_);
    AddLabelled(*layout_grid, 2, 2, "lb_right", "Right", spe_right_);
    AddLabelled(*layout_grid, 2, 4, "lb_vertical", "Vertical", spe_vertical_);
    layout_grid->addWidget(ck_full_connexity_, 3, 4, 1, 2);

    // Alignment, shadow, scale and angle.
    auto* text_align = new QGroupBox("Text Align", gb_style_);
    text_align->setObjectName("gb_text_align");
    // Both alignment groups belong to the dialog, not to their boxes, and hold ids 0..8, which
    // ShowControls and ReadControls use as the stored alignment.
    text_align_ = AlignGrid(this, text_align, "rbta_");
    auto* shadow = new QGroupBox("Shadow", gb_style_);
    shadow->setObjectName("gb_shadow");
    auto* shadow_grid = new QGroupBox(shadow);
    shadow_align_ = AlignGrid(this, shadow_grid, "rbs_");
    spe_shadow_offset_ = NamedSpin<QSpinBox>(shadow, "spe_shadow_offset", 0, 100);
    ck_opaque_ = new QCheckBox("Opaque box", shadow);
    ck_opaque_->setObjectName("ck_opaque");
    auto* shadow_layout = new QVBoxLayout(shadow);
    shadow_layout->addWidget(shadow_grid);
    auto* offset_row = new QHBoxLayout;
    offset_row->addWidget(NamedLabel(shadow, "lb_shadow_offset", "Offset"));
    offset_row->addWidget(spe_shadow_offset_);
    offset_row->addWidget(ck_opaque_);
    shadow_layout->addLayout(offset_row);
    spe_xscale_ = NamedSpin<QSpinBox>(gb_style_, "spe_xscale", 0, 1000);
    spe_yscale_ = NamedSpin<QSpinBox>(gb_style_, "spe_yscale", 0, 1000);
    // From -360 to 360 degrees in steps shown with one decimal.
    spe_angle_ = NamedSpin<QDoubleSpinBox>(gb_style_, "spe_angle", -360, 360);
    spe_angle_->setDecimals(1);
    auto* transform = new QGridLayout;
    AddLabelled(*transform, 0, 0, "lb_xscale", "X Scale", spe_xscale_);
    AddLabelled(*transform, 1, 0, "lb_yscale", "Y Scale", spe_yscale_);
    AddLabelled(*transform, 2, 0, "lb_angle", "Angle", spe_angle_);
    auto* lower = new QHBoxLayout;
    lower->addWidget(text_align);
    lower->addWidget(shadow);
    lower->addLayout(transform);

    auto* style_layout = new QVBoxLayout(gb_style_);
    style_layout->addLayout(font_row);
    style_layout->addWidget(colours);
    style_layout->addLayout(layout_grid);
    style_layout->addLayout(lower);

    // Buttons.
    auto* bt_default = NamedButton(this, "bt_default", "&Default");
    bt_preview_ = NamedButton(this, "bt_preview", "&Preview");
    auto* ok = NamedButton(this, "bt_ok", "&Ok");
    auto* cancel = NamedButton(this, "bt_cancel", "&Cancel");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bt_default, &QPushButton::clicked, this, [this] { DefaultStyle(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bt_default);
    buttons->addWidget(bt_preview_);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    // The preview panel, at the right.
    auto* panel = new QGroupBox("Subtitle Preview", this);
    panel->setObjectName("Dkp_Preview");
    preview_ = new Tstt_preview_frame(panel);
    // Replaces the preview's own picker with one that uses the translated "Background" and
    // "Pictures" texts; the file patterns stay fixed.
    preview_->pick_background = [this] {
        const auto text = [this](std::string_view english) {
            return QString::fromStdString(texts_.Lookup(english));
        };
        return QFileDialog::getOpenFileName(this, text("Background"), {},
                                            text("Pictures") + " (*.jpg *.jpeg *.png *.bmp)");
    };
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->addWidget(preview_);
    dkp_preview_ = panel;
    // A hidden panel hides the preview frame too, so its redraws are skipped until the panel is
    // shown again.
    connect(bt_preview_, &QPushButton::clicked, this,
            [this] { dkp_preview_->setVisible(!dkp_preview_->isVisible()); });

    auto* left = new QVBoxLayout;
    left->addLayout(styles);
    left->addWidget(gb_style_);
    left->addLayout(buttons);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addWidget(panel, 1);
}

// Every edit of a style control goes through WriteBack, which ignores the signals raised while
// updating_ is set by code that fills the controls.
void TFrm_TypeSettings::ConnectControls() {
    const auto write_back = [this] { WriteBack(); };
    connect(cb_font_name_, &QComboBox::currentTextChanged, this, write_back);
    connect(cb_font_size_, &QComboBox::currentTextChanged, this, write_back);
    // activated fires only when the user picks a size from the list, so typing a size or filling
    // it from code raises no suggestion.
    connect(cb_font_size_, &QComboBox::activated, this, [this] { SuggestLineLength(); });
    for (QToolButton* button : font_styles_)
        connect(button, &QToolButton::toggled, this, write_back);
    connect(bt_fontdlg_, &QPushButton::clicked, this, [this] { OpenFontDialog(); });
    // The pick is stored before WriteBack, so that ReadControls carries it into the style.
    connect(sl_code_page_, &QActionGroup::triggered, this, [this](QAction* item) {
        chosen_code_page_ = item->data().toUInt();
        ShowCodePage(*chosen_code_page_);
        WriteBack();
    });
    for (int i = 0; i < 4; ++i) {
        connect(colour_buttons_[static_cast<size_t>(i)], &QPushButton::clicked, this,
                [this, i] { ChooseColour(i); });
        connect(contrasts_[static_cast<size_t>(i)], &QSpinBox::valueChanged, this, write_back);
    }
    connect(cb_wrap_style_, &QComboBox::currentIndexChanged, this, write_back);
    for (QSpinBox* spin : {spe_line_length_, spe_spacing_, spe_left_, spe_right_, spe_vertical_,
                           spe_outline_size_, spe_shadow_offset_, spe_xscale_, spe_yscale_})
        connect(spin, &QSpinBox::valueChanged, this, write_back);
    connect(spe_angle_, &QDoubleSpinBox::valueChanged, this, write_back);
    for (QCheckBox* box : {ck_full_connexity_, ck_opaque_})
        connect(box, &QCheckBox::toggled, this, write_back);
    connect(text_align_, &QButtonGroup::idToggled, this, write_back);
    connect(shadow_align_, &QButtonGroup::idToggled, this, write_back);

    connect(bt_new_style_, &QPushButton::clicked, this, [this] { NewStyle(); });
    connect(bt_delete_style_, &QPushButton::clicked, this, [this] { DeleteStyle(); });
    // activated fires only on a choice by the user, not on the setCurrentIndex call in ShowStyle,
    // so showing a style never re-enters SelectStyle.
    connect(cb_style_name_, &QComboBox::activated, this, [this](int index) { SelectStyle(index); });
    // textEdited comes only from typing, not from the setText calls that show or restore a name.
    connect(cb_style_name_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& name) { RenameStyle(name); });
    connect(cb_style_name_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // A refused name gives way to the style's own.
        if (TTypeSettingEntry* style = CurrentStyle())
            cb_style_name_->lineEdit()->setText(QString::fromStdString(style->Name()));
    });
}

// updating_ is saved and restored rather than cleared, so that adding the first item, which
// changes the current text, writes nothing into a style, even when a caller is already updating.
void TFrm_TypeSettings::FillFaceList() {
    const bool was_updating = updating_;
    updating_ = true;
    for (const std::string& family : platform::InstalledFamilies()) {
        const QString name = QString::fromStdString(family);
        cb_font_name_->addItem(name);
        // Each face drawn in itself at size 12, items half as high again.
        QFont face(name);
        face.setPointSize(12);
        const int index = cb_font_name_->count() - 1;
        cb_font_name_->setItemData(index, face, Qt::FontRole);
        // Row height is the face's line height times 1.5, so a face 16 pixels high gets 24-pixel
        // rows.
        cb_font_name_->setItemData(index, QSize(0, QFontMetrics(face).height() * 3 / 2),
                                   Qt::SizeHintRole);
    }
    updating_ = was_updating;
}

// The dialog edits a copy, and list is written back only on Ok. style_name is replaced by the
// first style's name when the given name is not found, whether or not the dialog is accepted.
bool TFrm_TypeSettings::EditStyles(TTypeSettingList& list, std::string& style_name,
                                   const std::string& sample_text) {
    // Filled on first use: listing every face is slow on a desktop with many.
    if (cb_font_name_->count() == 0)
        FillFaceList();
    working_ = list;
    // Guards the refill, so that the changes of current item it raises write into no style.
    updating_ = true;
    cb_style_name_->clear();
    for (int i = 0; i < working_.Count(); ++i)
        cb_style_name_->addItem(QString::fromStdString(working_.GetItem(i).Name()));
    updating_ = false;
    // IndexOfName stores the found index in shown. An empty list keeps shown at -1, which disables
    // the style controls.
    int shown = -1;
    if (working_.Count() > 0 && !working_.IndexOfName(style_name, shown)) {
        shown = 0;
        style_name = working_.GetItem(0).Name();
    }
    // An empty sample text leaves the text the preview already holds.
    if (!sample_text.empty())
        preview_->SetSampleText(QString::fromStdString(sample_text));
    ShowStyle(shown);

    const bool ok = exec() == QDialog::Accepted;
    if (ok) {
        const TTypeSettingEntry* style = CurrentStyle();
        style_name = style ? style->Name() : std::string();
        list = working_;
    }
    // Dropping the copy and the index after each run means no stale style is shown or written into
    // on the next call, which refills both.
    current_ = -1;
    working_.Clear();
    return ok;
}

// Returns null for -1 or an index outside the list. The pointer points into working_, so it must
// not be kept past Add or Delete.
TTypeSettingEntry* TFrm_TypeSettings::CurrentStyle() {
    if (current_ < 0 || current_ >= working_.Count())
        return nullptr;
    return &working_.GetItem(current_);
}

// updating_ stays set while the controls are filled, so their change signals do not write
// half-filled values back into the style. Delete needs two or more styles, so deleting never
// empties the list.
void TFrm_TypeSettings::ShowStyle(int index) {
    updating_ = true;
    current_ = index;
    TTypeSettingEntry* style = CurrentStyle();
    EnableStyleControls(style != nullptr);
    bt_delete_style_->setEnabled(working_.Count() >= 2);
    if (style) {
        cb_style_name_->setCurrentIndex(index);
        ShowControls(ControlsOfStyle(*style));
        ShowCodePage(style->CodePage());
    }
    ShowCaption();
    UpdatePreview();
    updating_ = false;
}

void TFrm_TypeSettings::ShowCaption() {
    const TTypeSettingEntry* style = CurrentStyle();
    gb_style_->setTitle(QString::fromStdString(
        style ? texts_.Format("Current Style [%s], Resolution %dx%d",
                              {style->Name(), style->RenderResX(), style->RenderResY()})
              : texts_.Lookup("Current Style [-]")));
}

// For a code page not in the list, index is -1: the first item is checked for display only, and
// the hint says no code page.
void TFrm_TypeSettings::ShowCodePage(uint32_t code_page) {
    const TCodePageList& pages = CodePageList();
    const int index = pages.IndexOfCodePage(code_page);
    const QList<QAction*> items = sl_code_page_->actions();
    if (!items.isEmpty())
        items[index >= 0 ? index : 0]->setChecked(true);
    // A code page the list lacks is kept until the user picks one.
    chosen_code_page_ = index >= 0 ? std::optional<uint32_t>(code_page) : std::nullopt;
    const QString hint = QString::fromStdString(
        index >= 0 ? texts_.Format("Text written with Code Page #%d: %s",
                                   {static_cast<unsigned>(code_page), pages.Text(index)})
                   : texts_.Lookup("Text written no Code Page"));
    mnu_code_page_->setToolTip(hint);
    bt_code_page_->setToolTip(hint);
}

// Sets every control from c. Callers hold updating_, as ShowStyle does, because each setter raises
// the signals that lead to WriteBack.
void TFrm_TypeSettings::ShowControls(const TStyleControls& c) {
    cb_font_name_->setCurrentText(QString::fromStdString(c.font_name));
    cb_font_size_->setCurrentText(QString::fromStdString(c.font_size));
    const std::array<bool, 4> flags = {c.bold, c.italic, c.underline, c.strike_out};
    for (size_t i = 0; i < flags.size(); ++i)
        font_styles_[i]->setChecked(flags[i]);
    for (size_t i = 0; i < 4; ++i) {
        colours_[i] = QColor::fromRgb(c.colours[i]);
        ShowButtonColour(*colour_buttons_[i], colours_[i]);
        contrasts_[i]->setValue(c.contrasts[i]);
    }
    cb_wrap_style_->setCurrentIndex(c.wrap_style);
    // The length is stored as text and shown as a number; 0 shows "Auto.".
    spe_line_length_->setValue(ReadLineLength(c.line_length));
    spe_spacing_->setValue(c.spacing);
    spe_left_->setValue(c.left);
    spe_right_->setValue(c.right);
    spe_vertical_->setValue(c.vertical);
    spe_outline_size_->setValue(c.outline_size);
    ck_full_connexity_->setChecked(c.full_connexity);
    // An alignment outside 0..8 leaves every button of that grid unchecked.
    CheckAlign(*text_align_, c.align);
    CheckAlign(*shadow_align_, c.shadow_align);
    spe_shadow_offset_->setValue(c.shadow_offset);
    ck_opaque_->setChecked(c.opaque_box);
    spe_xscale_->setValue(c.x_scale);
    spe_yscale_->setValue(c.y_scale);
    spe_angle_->setValue(c.angle);
}

// The reverse of ShowControls. An alignment grid with nothing checked reads as -1 from checkedId.
TStyleControls TFrm_TypeSettings::ReadControls() const {
    TStyleControls c;
    c.font_name = cb_font_name_->currentText().toStdString();
    c.font_size = cb_font_size_->currentText().toStdString();
    c.bold = font_styles_[0]->isChecked();
    c.italic = font_styles_[1]->isChecked();
    c.underline = font_styles_[2]->isChecked();
    c.strike_out = font_styles_[3]->isChecked();
    c.code_page = chosen_code_page_;
    for (size_t i = 0; i < 4; ++i) {
        // Masking drops the alpha byte of the QRgb and keeps 0xRRGGBB, so opaque red 0xFFFF0000 is
        // stored as 0xFF0000.
        c.colours[i] = colours_[i].rgb() & 0xFFFFFF;
        c.contrasts[i] = contrasts_[i]->value();
    }
    c.wrap_style = cb_wrap_style_->currentIndex();
    // Written back as text; "Auto." is stored as "0".
    c.line_length = std::to_string(spe_line_length_->value());
    c.spacing = spe_spacing_->value();
    c.left = spe_left_->value();
    c.right = spe_right_->value();
    c.vertical = spe_vertical_->value();
    c.outline_size = spe_outline_size_->value();
    c.full_connexity = ck_full_connexity_->isChecked();
    c.align = text_align_->checkedId();
    c.shadow_align = shadow_align_->checkedId();
    c.shadow_offset = spe_shadow_offset_->value();
    c.opaque_box = ck_opaque_->isChecked();
    c.x_scale = spe_xscale_->value();
    c.y_scale = spe_yscale_->value();
    c.angle = spe_angle_->value();
    return c;
}

// Writes the whole set of controls into the current style and redraws; it does nothing while
// controls are being filled or when no style is shown.
void TFrm_TypeSettings::WriteBack() {
    TTypeSettingEntry* style = CurrentStyle();
    if (updating_ || !style)
        return;
    WriteControls(ReadControls(), *style);
    UpdatePreview();
}

void TFrm_TypeSettings::UpdatePreview() {
    if (const TTypeSettingEntry* style = CurrentStyle())
        preview_->SetStyle(*style);
}

void TFrm_TypeSettings::EnableStyleControls(bool on) {
    gb_style_->setEnabled(on);
    cb_style_name_->setEnabled(on);
}

// Edits are saved into the style being left before switching. The new entry is appended to both
// the list and the combo, so index Count() - 1 matches in both.
void TFrm_TypeSettings::NewStyle() {
    WriteBack();
    TTypeSettingEntry& added = working_.Add();
    updating_ = true;
    cb_style_name_->addItem(QString::fromStdString(added.Name()));
    updating_ = false;
    ShowStyle(working_.Count() - 1);
}

// The last remaining style cannot be deleted. The style before the deleted one is shown, or the
// new first one when index 0 goes; deleting 0 of 3 shows the former second style.
void TFrm_TypeSettings::DeleteStyle() {
    if (working_.Count() < 2 || current_ < 0)
        return;
    const int deleted = current_;
    working_.Delete(deleted);
    updating_ = true;
    cb_style_name_->removeItem(deleted);
    updating_ = false;
    ShowStyle(deleted > 0 ? deleted - 1 : 0);
}

// LoadDefaults may change the name too, so the combo item is retitled before ShowStyle fills the
// controls again.
void TFrm_TypeSettings::DefaultStyle() {
    TTypeSettingEntry* style = CurrentStyle();
    if (!style)
        return;
    style->LoadDefaults();
    cb_style_name_->setItemText(current_, QString::fromStdString(style->Name()));
    ShowStyle(current_);
}

// Runs on every keystroke. A name that NameInUse refuses stays only in the line edit, and
// editingFinished later replaces it with the style's name. The cursor is saved because resetting
// the item and line text would move it.
void TFrm_TypeSettings::RenameStyle(const QString& name) {
    TTypeSettingEntry* style = CurrentStyle();
    if (updating_ || !style)
        return;
    const std::string text = name.toStdString();
    if (style->NameInUse(text))
        return;
    style->SetName(text);
    const int cursor = cb_style_name_->lineEdit()->cursorPosition();
    cb_style_name_->setItemText(current_, name);
    cb_style_name_->lineEdit()->setText(name);
    cb_style_name_->lineEdit()->setCursorPosition(cursor);
    ShowCaption();
}

void TFrm_TypeSettings::SelectStyle(int index) {
    WriteBack();  // into the style being left
    if (index >= 0 && index < working_.Count())
        ShowStyle(index);
}

// The current controls are saved first, and the estimate comes from the font name, size, bold and
// italic. The two table lines are joined by a newline, kept in last_suggestion_, escaped for the
// HTML tooltip with the newline turned into <br>, and shown at the top-right corner of the length
// box for kSuggestionMs.
void TFrm_TypeSettings::SuggestLineLength() {
    WriteBack();
    const TStyleControls c = ReadControls();
    const int estimate =
        EstimateCharsPerLine(c.font_name, ReadFontSize(c.font_size), c.bold, c.italic);
    last_suggestion_ = QString::fromStdString(
        texts_.Lookup("Line length:") + "\n" +
        texts_.Format("With the current font settings, we recommend a value of %d", {estimate}));
    const QString title = QString::fromStdString(texts_.Lookup("Suggestion"));
    QToolTip::showText(spe_line_length_->mapToGlobal(QPoint(spe_line_length_->width(), 0)),
                       "<b>" + title.toHtmlEscaped() + "</b><br>" +
                           last_suggestion_.toHtmlEscaped().replace("\n", "<br>"),
                       spe_line_length_, {}, kSuggestionMs);
}

// Starts from the style's own font, so that fields this form does not set keep their values, then
// overrides them from the controls. On Ok the controls are filled under updating_, and the single
// WriteBack at the end stores them all at once; after Cancel it writes back unchanged values.
void TFrm_TypeSettings::OpenFontDialog() {
    const TStyleControls c = ReadControls();
    TFontDescription font;
    if (const TTypeSettingEntry* style = CurrentStyle())
        font = style->Font();
    font.SetName(c.font_name);
    font.SetSize(ReadFontSize(c.font_size));
    font.SetStyle((c.bold ? fsBold : 0) | (c.italic ? fsItalic : 0) |
                  (c.underline ? fsUnderline : 0) | (c.strike_out ? fsStrikeOut : 0));
    font.SetColor(FontColourOf(colours_[kColourText]));
    if (font_dialog_.Execute(font)) {
        updating_ = true;
        cb_font_name_->setCurrentText(QString::fromStdString(font.Name()));
        cb_font_size_->setCurrentText(QString::number(font.Size()));
        colours_[kColourText] = QColorOfFont(font);
        ShowButtonColour(*colour_buttons_[kColourText], colours_[kColourText]);
        // Each mask test gives a nonzero value when the flag is set, which converts to true for
        // setChecked.
        font_styles_[0]->setChecked(font.Style() & fsBold);
        font_styles_[1]->setChecked(font.Style() & fsItalic);
        font_styles_[2]->setChecked(font.Style() & fsUnderline);
        font_styles_[3]->setChecked(font.Style() & fsStrikeOut);
        updating_ = false;
    }
    WriteBack();
}

// A cancelled picker keeps the colour, and WriteBack runs either way.
void TFrm_TypeSettings::ChooseColour(int which) {
    const auto index = static_cast<size_t>(which);
    if (auto chosen = pick_colour(colours_[index])) {
        colours_[index] = *chosen;
        ShowButtonColour(*colour_buttons_[index], *chosen);
    }
    WriteBack();
}

}  // namespace arv::app
