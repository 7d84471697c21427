// The program's own font dialog ("Font").
#include "app/forms/font_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "app/dialogs/font_charsets.h"
#include "app/dialogs/style_controls.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/qt_translatable.h"
#include "platform/font_match.h"

namespace arv::app {

namespace {

// A ground that a text of that colour stands out from.
QColor SampleGround(const QColor& text) {
    // A lightness above 150 of 255 counts as light. White text (255) gets dark grey, and a mid
    // grey of 128 gets white.
    return text.lightness() > 150 ? QColor(48, 48, 48) : QColor(Qt::white);
}

// A known number shows the table's name. Any other number shows the dialog's formatted text, for
// example "Unknown charset 77".
QString CharsetCaption(int number, const TTextStorage& texts) {
    if (const TCharsetInfo* set = FindCharset(number))
        return QString::fromUtf8(set->name);
    return QString::fromStdString(texts.Format("Unknown charset %d", {number}));
}

}  // namespace

// The caption turns white below a lightness of 128 so it stays readable on its own colour.
// Auto-fill makes the palette's button colour show.
void ShowButtonColour(QPushButton& button, const QColor& colour) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, colour.lightness() < 128 ? Qt::white : Qt::black);
    button.setAutoFillBackground(true);
    button.setPalette(palette);
}

TfrmFont::TfrmFont(QWidget* parent)
    : QDialog(parent),
      texts_({"Unknown charset %d"}),
      cb_font_(new QComboBox(this)),
      cb_size_(new QComboBox(this)),
      cx_bold_(NamedCheck(this, "CxBold", "Bold")),
      cx_italic_(NamedCheck(this, "CxItalic", "Italic")),
      cx_underline_(NamedCheck(this, "cxUnderline", "Underline")),
      cx_strikeout_(NamedCheck(this, "cxStrikeout", "Strikeout")),
      cb_charset_(new QComboBox(this)),
      colour_button_(new QPushButton("Color", this)),
      ed_html_colour_(new QLineEdit(this)),
      pnl_sample_(new QLabel(this)) {
    setObjectName("frmFont");
    setWindowTitle("Font");
    cb_font_->setObjectName("cbFont");
    cb_font_->setEditable(true);
    cb_font_->setInsertPolicy(QComboBox::NoInsert);
    cb_size_->setObjectName("cbSize");
    cb_size_->setEditable(true);
    cb_size_->setInsertPolicy(QComboBox::NoInsert);
    // Sizes offered come from FontSizeItems; any other size of digits can still be typed.
    for (int size : FontSizeItems())
        cb_size_->addItem(QString::number(size));
    // Digits only (backspace edits freely).
    cb_size_->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), cb_size_));
    cb_charset_->setObjectName("cbCharset");
    // Filled from code: font names, sizes and the character sets' names.
    for (QObject* o : std::initializer_list<QObject*>{cb_font_, cb_size_, cb_charset_})
        TextsFromCode(o);
    colour_button_->setObjectName("ColorButton");
    ed_html_colour_->setObjectName("edHtmlColor");
    pnl_sample_->setObjectName("pnlSample");
    pnl_sample_->setAlignment(Qt::AlignCenter);
    pnl_sample_->setMinimumSize(260, 70);
    pnl_sample_->setFrameShape(QFrame::StyledPanel);
    pnl_sample_->setAutoFillBackground(true);

    // pick_colour can be replaced, since the colour button calls it through this member. An empty
    // result means cancelled and leaves the colour unchanged.
    pick_colour = [this](const QColor& start) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(start, this);
        if (!chosen.isValid())
            return std::nullopt;
        return chosen;
    };

    // A new face has its own character sets, so the list is refilled, keeping the current charset
    // where the face offers it. This is skipped while ShowFont fills the controls.
    connect(cb_font_, &QComboBox::currentTextChanged, this, [this] {
        if (updating_)
            return;
        FillCharsets(font_.Charset());
        ControlsChanged();
    });
    connect(cb_size_, &QComboBox::currentTextChanged, this, [this] { ControlsChanged(); });
    // Leaving the size box with text that doesn't read as a number puts the stored size back.
    connect(cb_size_->lineEdit(), &QLineEdit::editingFinished, this, [this] { SizeLeft(); });
    for (QCheckBox* box : {cx_bold_, cx_italic_, cx_underline_, cx_strikeout_})
        connect(box, &QCheckBox::toggled, this, [this] { ControlsChanged(); });
    connect(cb_charset_, &QComboBox::currentIndexChanged, this, [this] { ControlsChanged(); });
    connect(colour_button_, &QPushButton::clicked, this, [this] {
        if (auto chosen = pick_colour(colour_))
            ColourChosen(*chosen);
    });
    connect(ed_html_colour_, &QLineEdit::textEdited, this,
            [this](const QString& text) { HtmlTyped(text); });

    auto* styles = new QHBoxLayout;
    for (QCheckBox* box : {cx_bold_, cx_italic_, cx_underline_, cx_strikeout_})
        styles->addWidget(box);
    auto* colour = new QHBoxLayout;
    colour->addWidget(colour_button_);
    colour->addWidget(NamedLabel(this, "lbHtmlColor", "HTML Code:"));
    colour->addWidget(ed_html_colour_);
    auto* form = new QFormLayout;
    form->addRow(NamedLabel(this, "lbFont", "Font:"), cb_font_);
    form->addRow(NamedLabel(this, "lbSize", "Size:"), cb_size_);
    form->addRow(styles);
    form->addRow(NamedLabel(this, "lbCharset", "Character set:"), cb_charset_);
    form->addRow(colour);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(pnl_sample_);
    layout->addWidget(OkCancelButtons(this));
    texts_.Loaded();
}

// The dialog edits its own copy: the caller's font changes only on OK, and Cancel leaves it as it
// was.
bool TfrmFont::Execute(TFontDescription& font) {
    ShowFont(font);
    if (exec() != QDialog::Accepted)
        return false;
    font = font_;
    return true;
}

void TfrmFont::ShowFont(const TFontDescription& font) {
    font_ = font;
    // updating_ keeps ControlsChanged quiet while each control is set. Each setter fires its
    // signal and would otherwise store a half-set font.
    updating_ = true;
    // Filled on first use: listing every face is slow on a desktop with many.
    if (cb_font_->count() == 0)
        for (const std::string& family : platform::InstalledFamilies())
            cb_font_->addItem(QString::fromStdString(family));
    cb_font_->setCurrentText(QString::fromStdString(font.Name()));
    cx_bold_->setChecked(font.Style() & fsBold);
    cx_italic_->setChecked(font.Style() & fsItalic);
    cx_underline_->setChecked(font.Style() & fsUnderline);
    cx_strikeout_->setChecked(font.Style() & fsStrikeOut);
    cb_size_->setCurrentText(QString::number(font.Size()));
    // ColourChosen calls ControlsChanged, which returns at once here because updating_ is set.
    ColourChosen(QColorOfFont(font));
    FillCharsets(font.Charset());
    // The sample is drawn once, after every control holds the new font.
    ShowSample(SelectedSample());
    updating_ = false;
}

void TfrmFont::FillCharsets(int selected) {
    // The flag is saved and restored, so this works both inside ShowFont and from the face
    // handler. Without it, clear and addItem would fire currentIndexChanged and store charsets
    // while the list is half filled.
    const bool was_updating = updating_;
    updating_ = true;
    cb_charset_->clear();
    for (int number : CharsetsOfFace(cb_font_->currentText().toStdString()))
        cb_charset_->addItem(CharsetCaption(number, texts_), number);
    const int index = cb_charset_->findData(selected);
    // A face without the wanted charset falls to the first entry. With no entries at all, the
    // index stays -1.
    cb_charset_->setCurrentIndex(index >= 0 ? index : 0);
    updating_ = was_updating;
}

void TfrmFont::ControlsChanged() {
    if (updating_)
        return;
    // Every control is read back into font_, so the order in which the user changed them doesn't
    // matter.
    font_.SetName(cb_font_->currentText().toStdString());
    font_.SetStyle((cx_bold_->isChecked() ? fsBold : 0) | (cx_italic_->isChecked() ? fsItalic : 0) |
                   (cx_underline_->isChecked() ? fsUnderline : 0) |
                   (cx_strikeout_->isChecked() ? fsStrikeOut : 0));
    bool read = false;
    // An empty or zero size keeps the previous one: "" fails the read and "0" fails the test, so
    // font_ keeps its size.
    const int size = cb_size_->currentText().toInt(&read);
    if (read && size > 0)
        font_.SetSize(size);
    font_.SetColor(FontColourOf(colour_));
    // An index of -1 means the list is empty, and the charset then stays as it was.
    if (cb_charset_->currentIndex() >= 0)
        font_.SetCharset(static_cast<uint8_t>(cb_charset_->currentData().toInt()));
    ShowSample(SelectedSample());
}

// The sample text belongs to the selected set. With no selection, or a number the table lacks, the
// table's first entry is used.
QString TfrmFont::SelectedSample() const {
    if (cb_charset_->currentIndex() >= 0)
        if (const TCharsetInfo* set = FindCharset(cb_charset_->currentData().toInt()))
            return QString::fromUtf8(set->sample);
    return QString::fromUtf8(CharsetTable().front().sample);
}

void TfrmFont::SizeLeft() {
    bool read = false;
    cb_size_->currentText().toInt(&read);
    if (!read)
        cb_size_->setCurrentText(QString::number(font_.Size()));
}

void TfrmFont::ColourChosen(const QColor& colour) {
    colour_ = colour;
    ShowButtonColour(*colour_button_, colour);
    // The edit shows the colour as HtmlColour writes a 0xRRGGBB value; the alpha byte of rgb() is
    // masked away.
    ed_html_colour_->setText(QString::fromStdString(HtmlColour(colour.rgb() & 0xFFFFFF)));
    ControlsChanged();
}

// Text that doesn't read as a colour leaves the colour unchanged. The edit itself is never
// rewritten here, so the user's typing goes on undisturbed.
void TfrmFont::HtmlTyped(const QString& text) {
    const auto rgb = ReadHtmlColour(text.toStdString());
    if (!rgb)
        return;
    colour_ = QColor::fromRgb(*rgb);
    ShowButtonColour(*colour_button_, colour_);
    ControlsChanged();
}

void TfrmFont::ShowSample(const QString& sample) {
    QFont shown = QFontOf(font_);
    // Sizes below 1 are shown at 1 point, since setPointSize needs a positive value.
    shown.setPointSize(std::max(1, static_cast<int>(font_.Size())));
    pnl_sample_->setFont(shown);
    // The sample stands on a ground it can be read on: a light colour
    // (menu fonts are often white) on dark grey, a dark one on white.
    const QColor colour = QColorOfFont(font_);
    QPalette palette = pnl_sample_->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Window, SampleGround(colour));
    pnl_sample_->setPalette(palette);
    pnl_sample_->setText(sample);
}

}  // namespace arv::app
