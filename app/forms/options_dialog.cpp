// "Options": the user's settings on nine pages, saved on OK.
#include "app/forms/options_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "app/forms/dialog_parts.h"
#include "app/forms/file_pickers.h"
#include "app/forms/font_colour.h"
#include "app/forms/form_binding.h"
#include "app/forms/language_choice.h"
#include "app/forms/qt_translatable.h"
#include "app/forms/themes.h"
#include "app/forms/time_spin_box.h"
#include "app/project/menu_storage.h"
#include "app/settings/options_values.h"
#include "conversion/dvd/dvd_languages.h"
#include "platform/registry.h"

namespace arv::app {

namespace {

// Caption of the reset and save-failure message boxes, passed to them without a lookup.
constexpr const char* kProgramCaption = "VidmorphToDVD";
// The %d takes the slider's gain in dB. The whole line is a key in TextsEnglish, so a language
// pack translates it with its placeholder, and CompressorGainChanged formats the translated line.
constexpr const char* kCompressorCaption = "Automatically adjust sound level - Max. Gain %d dB";
// Both chapter edits step by 15 s. Since the chapter interval's minimum is also 15, stepping up
// from it goes 15, 30, 45.
constexpr int kChapterStep = 15;
constexpr int kMinChapterInterval = 15;
// The time edits show seconds; the settings store milliseconds.
constexpr int kMsPerSecond = 1000;

// The combo's rows follow this table: row 0 "Max" is translated like any table entry, the rest are
// added as they are. burn_speed stores the entry of this table at the selected row, never the
// shown text.
const char* const kSpeeds[] = {"Max", "18x", "16x",  "12x", "10x", "8x",
                               "6x",  "4x",  "2.4x", "2x",  "1x"};

using Self = TFrm_Options;
using D = TPropertyDescriptor<Self>;

// A published property over two functions of the dialog.
D DialogProperty(std::string name, TPropertyKind kind,
                 std::function<TPropertyValue(const Self&)> get,
                 std::function<void(Self&, const TPropertyValue&)> set) {
    D d;
    d.Name = std::move(name);
    d.Kind = kind;
    d.Get = std::move(get);
    d.Set = [set = std::move(set)](Self& s, const TPropertyValue& v) {
        set(s, v);
        return true;
    };
    return d;
}

// A property shown by a list: a list that the user left as it was shown
// gives back the value it was given, also one it could not show (an unknown
// language, a writer that is not there), never its first entry instead.
D ChoiceProperty(std::string name, TPropertyKind kind, QComboBox* Self::*combo,
                 std::function<TPropertyValue(const Self&)> get,
                 std::function<void(Self&, const TPropertyValue&)> set) {
    // The getter returns the remembered value only while the combo still stands on the index it
    // had right after that value was set. Example: a stored audio language code that no entry
    // matches makes SelectLanguage set index -1; (-1, code) is remembered; an untouched combo
    // still stands on -1, so the code comes back as it was.
    return DialogProperty(
        name, kind,
        [name, combo, get = std::move(get)](const Self& s) {
            if (const auto* shown = s.ShownChoice(name);
                shown && (s.*combo)->currentIndex() == shown->first)
                return shown->second;
            return get(s);
        },
        [name, combo, set = std::move(set)](Self& s, const TPropertyValue& v) {
            set(s, v);
            s.RememberChoice(name, (s.*combo)->currentIndex(), v);
        });
}

// A value of another variant type reads as 0 instead of throwing.
int64_t IntOf(const TPropertyValue& v) {
    const int64_t* i = std::get_if<int64_t>(&v);
    return i ? *i : 0;
}

// A value of another variant type reads as an empty string.
std::string TextOf(const TPropertyValue& v) {
    const std::string* s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}

// The page has no parent here; BuildPages hands it to the stacked widget, which takes it over.
QWidget* NewPage(const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

// The font menu's picture: a 4-pixel bar of the font's colour at its bottom.
QIcon FontMenuIcon(int32_t color) {
    // 24×24 and transparent, with the letter always black in the top 19 rows. Only the bar in rows
    // 20 to 23 carries the font's colour.
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    QFont letter = painter.font();
    letter.setPixelSize(16);
    painter.setFont(letter);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 24, 19), Qt::AlignCenter, "A");
    painter.fillRect(0, 20, 24, 4, QColorOfStored(color));
    return QIcon(picture);
}

QIcon ColourSwatch(int32_t color) {
    // The whole 16×16 square takes the colour, for the menu's colour item.
    QPixmap swatch(16, 16);
    swatch.fill(QColorOfStored(color));
    return QIcon(swatch);
}

bool FolderExists(const QString& folder) {
    // The error_code overload makes an unreadable path read as missing instead of throwing; an
    // empty text is missing too.
    std::error_code ec;
    return !folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), ec);
}

// The combo's language records, in the order of its entries.
const std::vector<TLanguageListItem>& LanguageEntries() {
    // Built once and shared, so LanguageCombo's rows and the indices that LanguageCodeOf and
    // SelectLanguage use always refer to the same records.
    static const std::vector<TLanguageListItem> entries = FillLanguageList(true);
    return entries;
}

std::string LanguageCodeOf(const QComboBox& combo) {
    const auto& entries = LanguageEntries();
    if (combo.count() == 0 || entries.empty())
        return {};
    // Each entry stands for its record, in the same order.
    const auto index = static_cast<size_t>(std::max(combo.currentIndex(), 0));
    return index < entries.size() ? std::string(entries[index].second->Code2) : std::string();
}

void SelectLanguage(QComboBox& combo, const std::string& code) {
    int row = -1;
    const auto& entries = LanguageEntries();
    // The records' two-letter codes are compared case-insensitively with
    // CurrentLanguageCode2(code). An empty code or no match leaves row at -1, which clears the
    // selection.
    for (size_t i = 0; !code.empty() && i < entries.size() && row < 0; ++i)
        if (SameAsciiIgnoringCase(entries[i].second->Code2, CurrentLanguageCode2(code)))
            row = static_cast<int>(i);
    combo.setCurrentIndex(row);
}

QComboBox* LanguageCombo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    TextsFromCode(combo);  // the language table's names
    for (const auto& [text, language] : LanguageEntries())
        combo->addItem(QString::fromStdString(text));
    return combo;
}

// Text equal to one of the entries gives that entry's size; anything else is treated as typed and
// parsed by TargetSizeFromText. Example: "4700" matches no entry and is parsed.
int32_t TargetSizeOf(const QComboBox& combo) {
    const QString text = combo.currentText();
    for (int i = 0; i < combo.count(); ++i)
        if (combo.itemText(i) == text)
            return TargetSizeOfEntry(static_cast<TTargetSizeEntry>(i));
    return TargetSizeFromText(text.toStdString());
}

void ShowTargetSize(QComboBox& combo, int64_t megabytes, const TTextStorage& texts) {
    // Clamped first. A size equal to the DVD-5 or DVD-9 constant selects that entry, so it follows
    // the language. Any other size is shown as typed "%d MB" text, which TargetSizeOf later parses
    // back.
    const int32_t size = ClampTargetSize(megabytes);
    if (size == kTargetSizeDvd5)
        combo.setCurrentIndex(static_cast<int>(TTargetSizeEntry::Dvd5));
    else if (size == kTargetSizeDvd9)
        combo.setCurrentIndex(static_cast<int>(TTargetSizeEntry::Dvd9));
    else
        combo.setEditText(QString::fromStdString(texts.Format("%d MB", {size})));
}

// A chapter time in milliseconds from an edit that shows seconds.
TPropertyValue Milliseconds(const TTimeSpinBox& edit) {
    // The multiplication is done in 64 bits: 5400 s gives 5'400'000 ms.
    return TPropertyValue(int64_t{edit.value()} * kMsPerSecond);
}
void ShowMilliseconds(TTimeSpinBox& edit, const TPropertyValue& ms) {
    // Truncates to whole seconds (15'999 ms shows 15) and clamps a negative value to 0 and a huge
    // one to INT_MAX. The spin box's own limits still apply after that.
    edit.setValue(static_cast<int>(std::clamp<int64_t>(IntOf(ms) / kMsPerSecond, 0, INT_MAX)));
}

// The font dialog of the program for a menu font.
bool DefaultEditFont(QWidget* parent, TFontDescription& font) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, QFontOf(font), parent);
    // The font description changes only when the dialog is confirmed.
    if (ok)
        TakeQFont(chosen, font);
    return ok;
}

std::optional<int32_t> DefaultPickColor(QWidget* parent, int32_t color) {
    const QColor chosen = QColorDialog::getColor(QColorOfStored(color), parent);
    // A cancelled colour dialog gives an invalid colour, and the font keeps its colour.
    if (!chosen.isValid())
        return std::nullopt;
    return FontColourOf(chosen);
}

}  // namespace

const std::vector<std::string>& TFrm_Options::TextsEnglish() {
    // The keys of texts_. Each English string that Text, Format or a TableCombo entry looks up in
    // this file is one of these lines, including the speed list's "Max".
    static const std::vector<std::string> lines = WithMessageBoxWords({
        "%d MB",
        "%d bps",
        "Select folder",
        "Please select the working folder:",
        "This will reset all settings to their default values. Do you want to continue?",
        "The folder \"%s\" doesn't exist.",
        "If you continue, this folder will be created.",
        "Are you sure?",
        "Creating folder",
        kCompressorCaption,
        "Automatic",
        "PAL (Europe)",
        "NTSC (US, Asia)",
        "4:3 (Fullscreen)",
        "16:9 (Widescreen)",
        "Max",
        "AC-3 (up to 6 Ch.)",
        "MPEG (up to 2 Ch.)",
        "PCM (lossless, up to 6 Ch.)",
        "DVD-5 (4400 MB)",
        "DVD-9 (8200 MB)",
        "Custom (enter value in MB)",
        "Idle",
        "Lowest",
        "Below normal",
        "Normal",
        "Above normal",
        "Highest",
        "TimeCritical",
        "High quality / Slow encoding",
        "Medium quality / encoding speed (Recommended)",
        "Low quality / Fast encoding",
        "The settings could not be saved: %s",
        "Pictures",
        "Any file",
    });
    return lines;
}

QString TFrm_Options::Text(std::string_view english) const {
    // The language of the moment's version of an English key from TextsEnglish.
    return QString::fromStdString(texts_.Lookup(english));
}

QComboBox* TFrm_Options::TableCombo(QWidget* parent, const char* name,
                                    std::vector<std::string> english) {
    // The rows are added already translated. Their English keys are kept beside the combo, in row
    // order, so Retext can rename each row after a language change.
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    TextsFromCode(combo);
    for (const std::string& item : english)
        combo->addItem(Text(item));
    table_combos_.emplace_back(combo, std::move(english));
    return combo;
}

void TFrm_Options::Retext() {
    // Rows are renamed in place, so indices and the selection stay. A combo counts as typed when
    // it is editable and its shown text differs from its current row's text, e.g. the target size
    // showing "3000 MB" while its row is still DVD-5.
    for (auto& [combo, english] : table_combos_) {
        // A typed value (a custom target size) stays as typed.
        const int current = combo->currentIndex();
        const bool typed =
            combo->isEditable() && current >= 0 && combo->currentText() != combo->itemText(current);
        const QString edit = combo->currentText();
        for (size_t i = 0; i < english.size(); ++i)
            combo->setItemText(static_cast<int>(i), Text(english[i]));
        if (typed)
            combo->setEditText(edit);
    }
    // The compressor caption isn't a table combo; it is rebuilt from the translated format with
    // the slider's current gain.
    CompressorGainChanged(max_gain_->value());
}

const TPropertyList<TFrm_Options>& TFrm_Options::Published() {
    using K = TPropertyKind;
    // Built once and shared: every getter and setter takes the dialog as a parameter, so one list
    // serves any instance. ToForm and FromForm pass it beside the settings' own properties.
    static const TPropertyList<Self> list = [] {
        TPropertyList<Self> l;
        l.push_back(ChoiceProperty(
            "Aud_default_language", K::String, &Self::aud_language_,
            [](const Self& s) { return TPropertyValue(LanguageCodeOf(*s.aud_language_)); },
            [](Self& s, const TPropertyValue& v) { SelectLanguage(*s.aud_language_, TextOf(v)); }));
        l.push_back(ChoiceProperty(
            "Stt_default_language", K::String, &Self::stt_language_,
            [](const Self& s) { return TPropertyValue(LanguageCodeOf(*s.stt_language_)); },
            [](Self& s, const TPropertyValue& v) { SelectLanguage(*s.stt_language_, TextOf(v)); }));
        l.push_back(ChoiceProperty(
            "burn_writer", K::Integer, &Self::writers_,
            [](const Self& s) {
                // With no drives listed the value is 0 and the empty vector is never indexed.
                if (s.writer_letters_.empty())
                    return TPropertyValue(int64_t{0});
                // The value is the low byte of the drive number kept at the selected row; index -1
                // reads row 0.
                const auto row = static_cast<size_t>(std::max(s.writers_->currentIndex(), 0));
                return TPropertyValue(int64_t{s.writer_letters_[row] & 0xFF});
            },
            [](Self& s, const TPropertyValue& v) {
                s.writers_->setCurrentIndex(
                    WriterEntryOf(s.writer_letters_, static_cast<uint8_t>(IntOf(v))));
            }));
        l.push_back(ChoiceProperty(
            "burn_speed", K::String, &Self::speeds_,
            [](const Self& s) {
                // The English entry: "Max" is stored as it is, whatever the language.
                const auto row = static_cast<size_t>(std::max(s.speeds_->currentIndex(), 0));
                // A row past the table is clamped to its last entry, "1x".
                return TPropertyValue(std::string(kSpeeds[std::min(row, std::size(kSpeeds) - 1)]));
            },
            [](Self& s, const TPropertyValue& v) {
                std::vector<std::string> entries(std::begin(kSpeeds), std::end(kSpeeds));
                s.speeds_->setCurrentIndex(SpeedEntryOf(entries, TextOf(v)));
            }));
        // A plain property, not a ChoiceProperty, because the combo is editable and its value
        // comes from its text.
        l.push_back(DialogProperty(
            "Enc_target_size", K::Integer,
            [](const Self& s) { return TPropertyValue(int64_t{TargetSizeOf(*s.target_size_)}); },
            [](Self& s, const TPropertyValue& v) {
                ShowTargetSize(*s.target_size_, IntOf(v), s.texts_);
            }));
        l.push_back(DialogProperty(
            "Chap_Duration_Ms", K::Integer,
            [](const Self& s) { return Milliseconds(*s.chap_duration_); },
            [](Self& s, const TPropertyValue& v) { ShowMilliseconds(*s.chap_duration_, v); }));
        l.push_back(DialogProperty(
            "Chap_Minimum_Segment_Duration_Ms", K::Integer,
            [](const Self& s) { return Milliseconds(*s.min_chap_duration_); },
            [](Self& s, const TPropertyValue& v) { ShowMilliseconds(*s.min_chap_duration_, v); }));
        // The row itself is stored, so the priority table's order is the stored order: "Normal",
        // at row 3, stores 3.
        l.push_back(DialogProperty(
            "Enc_Conversion_priority", K::Enumeration,
            [](const Self& s) { return TPropertyValue(int64_t{s.priority_->currentIndex()}); },
            [](Self& s, const TPropertyValue& v) {
                s.priority_->setCurrentIndex(static_cast<int>(IntOf(v)));
            }));
        l.push_back(DialogProperty(
            "Enc_video_qmin", K::Integer,
            [](const Self& s) {
                return TPropertyValue(int64_t{QminOfEntry(s.quality_->currentIndex())});
            },
            [](Self& s, const TPropertyValue& v) {
                s.quality_->setCurrentIndex(EntryOfQmin(static_cast<int32_t>(IntOf(v))));
            }));
        // The font description's own properties, lifted to read and write title_font_ directly:
        // the member that the Title font menu edits and the icon shows.
        l.push_back(ObjectProperty<Self>(
            "Menu_Title_Font",
            LiftProperties<Self, TFontDescription>(
                TFontDescription::Properties(),
                +[](const Self& s) -> const TFontDescription& { return s.title_font_; },
                +[](Self& s) -> TFontDescription& { return s.title_font_; })));
        l.push_back(ObjectProperty<Self>(
            "Menu_Font",
            LiftProperties<Self, TFontDescription>(
                TFontDescription::Properties(),
                +[](const Self& s) -> const TFontDescription& { return s.items_font_; },
                +[](Self& s) -> TFontDescription& { return s.items_font_; })));
        return l;
    }();
    return list;
}

// EditFont, PickColor and PickBackground start as the Qt dialogs. Being members, they can be
// replaced, and each is checked for being empty before use. The background filter calls Text at
// the moment it runs, so it is in the language of that moment.
TFrm_Options::TFrm_Options(QWidget* parent)
    : QDialog(parent),
      EditFont(DefaultEditFont),
      PickColor(DefaultPickColor),
      PickBackground([this](QWidget* parent, const QString& start_file) {
          return QFileDialog::getOpenFileName(
              parent, QString(), start_file,
              Text("Pictures") + " (*.jpg *.jpeg *.bmp *.png);;" + Text("Any file") + " (*)");
      }),
      pages_list_(new QListWidget(this)),
      pages_(new QStackedWidget(this)) {
    setObjectName("Frm_Options");
    setWindowTitle("Options");
    pages_list_->setObjectName("Lb_Pages");
    pages_->setObjectName("Pc_Options");
    BuildPages();
    connect(pages_list_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    // Set after the connection, so the stacked widget follows the list to its first page.
    pages_list_->setCurrentRow(0);

    auto* reset = NamedButton(this, "Btn_Reset", "Reset to defaults");
    connect(reset, &QPushButton::clicked, this, [this] { ResetToDefaults(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(OkCancelButtons(this));

    auto* body = new QHBoxLayout;
    pages_list_->setFixedWidth(140);
    body->addWidget(pages_list_);
    body->addWidget(pages_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(640, 420);
}

TFrm_Options::~TFrm_Options() = default;

void TFrm_Options::BuildPages() {
    // The list rows and the stacked pages are added in the same order, so row i shows page i. Page
    // numbers given to Execute and SetPage count in this order, from General at 0 to Encoding at
    // 8.
    const std::pair<QWidget*, const char*> pages[] = {
        {BuildGeneral(), "General"},     {BuildLanguage(), "Language"},
        {BuildChapters(), "Chapters"},   {BuildAuthoring(), "Menu"},
        {BuildTvFormat(), "TV Format"},  {BuildBurning(), "Burning"},
        {BuildSubtitles(), "Subtitles"}, {BuildAudio(), "Audio"},
        {BuildEncoding(), "Encoding"},
    };
    for (const auto& [page, caption] : pages) {
        pages_->addWidget(page);
        pages_list_->addItem(caption);
    }
}

QWidget* TFrm_Options::BuildGeneral() {
    QWidget* page = NewPage("Pg_General");
    working_folder_ = new QLineEdit(page);
    working_folder_->setObjectName("Gen_WorkingFolder");
    auto* browse = NamedButton(page, "Btn_BrowseWorkingFolder", "...");
    connect(browse, &QPushButton::clicked, this, [this] { BrowseWorkingFolder(); });
    themes_ = new QListWidget(page);
    themes_->setObjectName("Gen_Theme");
    TextsFromCode(themes_);  // the themes' own names
    connect(themes_, &QListWidget::itemClicked, this,
            [](QListWidgetItem* item) { ApplyTheme(item->text().toStdString()); });

    auto* folder = new QHBoxLayout;
    folder->addWidget(working_folder_, 1);
    folder->addWidget(browse);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(NamedLabel(page, "Lbl_WorkingFolder", "Working folder"));
    layout->addLayout(folder);
    layout->addWidget(
        NamedCheck(page, "Gen_CheckForUpdate", "Check internet for updates regularly"));
    layout->addWidget(
        NamedCheck(page, "Gen_BypassPromptForUpdateDialog", "Do not prompt for updates"));
    layout->addWidget(NamedCheck(page, "Gen_FlipPreview", "Flip preview"));
    layout->addWidget(NamedCheck(page, "Gen_RememberLastOpenedFolder", "Remember last folder"));
    layout->addWidget(NamedLabel(page, "Lbl_Theme", "Theme"));
    layout->addWidget(themes_, 1);
    return page;
}

QWidget* TFrm_Options::BuildLanguage() {
    QWidget* page = NewPage("Pg_Language");
    language_choice_ = new TLanguageChoice(page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(language_choice_);
    return page;
}

QWidget* TFrm_Options::BuildChapters() {
    QWidget* page = NewPage("Pg_Chapters");
    chap_duration_ = new TTimeSpinBox(page);
    chap_duration_->setObjectName("sp_chap_duration");
    // Only the chapter interval gets the 15 s minimum; the minimum-length edit keeps the spin
    // box's own lower limit.
    chap_duration_->setMinimum(kMinChapterInterval);
    min_chap_duration_ = new TTimeSpinBox(page);
    min_chap_duration_->setObjectName("sp_min_chap_duration");
    for (TTimeSpinBox* edit : {chap_duration_, min_chap_duration_})
        edit->setSingleStep(kChapterStep);

    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedCheck(page, "chap_autoinsertchapter", "Insert Chapter every"), 0, 0);
    grid->addWidget(chap_duration_, 0, 1);
    grid->addWidget(NamedLabel(page, "Lbl_ChapDurationUnit", "M:S"), 0, 2);
    grid->addWidget(
        NamedCheck(page, "Chap_dont_insert_in_small_segments", "For videos longer than"), 1, 0);
    grid->addWidget(min_chap_duration_, 1, 1);
    grid->addWidget(NamedLabel(page, "Lbl_MinChapDurationUnit", "M:S"), 1, 2);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(3, 1);
    return page;
}

QPushButton* TFrm_Options::BuildFontMenu(const char* name, const QString& caption,
                                         TFontDescription& font) {
    // A push button with a menu keeps room for its arrow beside the caption.
    QPushButton* button = NamedButton(this, name, caption);
    button->setIconSize(QSize(24, 24));  // the font's letter over its colour
    auto* menu = new QMenu(button);
    QAction* change_font = menu->addAction("Change font");
    change_font->setObjectName(QString(name) + "_ChangeFont");
    // FontChanged finds this item as the menu's second action (index 1), so it must stay added
    // after "Change font".
    QAction* change_color = menu->addAction("Change color");
    change_color->setObjectName(QString(name) + "_ChangeColor");
    button->setMenu(menu);
    // font refers to title_font_ or items_font_, members that live as long as the button. The
    // change reaches the dialog's copy only, and the settings only through FromForm after OK.
    // Without an EditFont nothing happens.
    connect(change_font, &QAction::triggered, this, [this, &font] {
        if (EditFont && EditFont(this, font))
            FontChanged(font);
    });
    connect(change_color, &QAction::triggered, this, [this, &font] {
        if (!PickColor)
            return;
        if (auto color = PickColor(this, font.Color())) {
            font.SetColor(*color);
            FontChanged(font);
        }
    });
    return button;
}

QWidget* TFrm_Options::BuildAuthoring() {
    QWidget* page = NewPage("Pg_Authoring");
    integrate_menu_ = NamedCheck(page, "Auth_Integrate_Menu", "Include Menu");
    // This writes into the project's menu at once, not on OK, and only while Execute has set
    // menu_. loading_ keeps ToForm's filling of the box from counting as an edit. A change made
    // here stays even when the dialog is cancelled.
    connect(integrate_menu_, &QCheckBox::toggled, this, [this](bool on) {
        if (menu_ && !loading_)
            menu_->SetPresent(on);
    });
    auto* title = new QLineEdit(page);
    title->setObjectName("Menu_Default_title");
    background_ = new QLineEdit(page);
    background_->setObjectName("Menu_Default_Background");
    auto* browse = NamedButton(page, "Btn_BrowseBackground", "...");
    connect(browse, &QPushButton::clicked, this, [this] { BrowseBackground(); });
    entries_per_page_ = new QSpinBox(page);
    entries_per_page_->setObjectName("Menu_Entries_Per_Pages");
    entries_per_page_->setRange(1, 10);
    connect(entries_per_page_, &QSpinBox::valueChanged, this, [this](int value) {
        // Capped at the spin box maximum of 10 before narrowing to uint8_t. The menu is written
        // only when the number differs, and like Include Menu it is written at once.
        const auto entries = static_cast<uint8_t>(std::min(value, entries_per_page_->maximum()));
        if (menu_ && !loading_ && menu_->entries_per_pages() != entries)
            menu_->SetEntries_per_pages(entries);
    });
    title_font_menu_ = BuildFontMenu("Btn_TitleFont", "Title", title_font_);
    items_font_menu_ = BuildFontMenu("Btn_ItemsFont", "Items", items_font_);

    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedCheck(page, "Auth_Loop_Playback", "Loop playback"), 0, 0);
    grid->addWidget(NamedCheck(page, "Auth_Auto_Start", "Auto-start playback"), 0, 1);
    grid->addWidget(integrate_menu_, 1, 0);
    grid->addWidget(NamedCheck(page, "Auth_Sequential_Playback", "Sequential Playback"), 1, 1);
    grid->addWidget(NamedLabel(page, "Lbl_DefaultTitle", "Default title"), 2, 0);
    grid->addWidget(title, 2, 1, 1, 2);
    grid->addWidget(NamedLabel(page, "Lbl_DefaultBackground", "Default background"), 3, 0);
    grid->addWidget(background_, 3, 1);
    grid->addWidget(browse, 3, 2);
    auto* fonts = new QHBoxLayout;
    fonts->addWidget(title_font_menu_);
    fonts->addWidget(items_font_menu_);
    fonts->addStretch(1);
    grid->addLayout(fonts, 4, 0, 1, 3);
    grid->addWidget(NamedLabel(page, "Lbl_EntriesPerPage", "Max entries per page"), 5, 0);
    grid->addWidget(entries_per_page_, 5, 1);
    grid->setRowStretch(6, 1);
    return page;
}

QWidget* TFrm_Options::BuildTvFormat() {
    QWidget* page = NewPage("Pg_TvFormat");
    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedLabel(page, "Lbl_VideoStandard", "Video standard"), 0, 0);
    grid->addWidget(
        TableCombo(page, "TvFmt_video_standard", {"Automatic", "PAL (Europe)", "NTSC (US, Asia)"}),
        0, 1);
    grid->addWidget(NamedLabel(page, "Lbl_TvScreen", "TV screen"), 1, 0);
    grid->addWidget(
        TableCombo(page, "TvFmt_tv_screen", {"Automatic", "4:3 (Fullscreen)", "16:9 (Widescreen)"}),
        1, 1);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(2, 1);
    return page;
}

QWidget* TFrm_Options::BuildBurning() {
    QWidget* page = NewPage("PG_Burning");
    // Empty until ShowWriters fills it from Execute's list of drives.
    writers_ = new QComboBox(page);
    writers_->setObjectName("dvd_writers_list");
    TextsFromCode(writers_);  // the drives' names
    // "Max" is a word; the speeds after it are numbers.
    speeds_ = TableCombo(page, "dvd_speed_list", {kSpeeds[0]});
    for (size_t i = 1; i < std::size(kSpeeds); ++i)
        speeds_->addItem(kSpeeds[i]);

    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedCheck(page, "Burn_On_Dvd", "Burn result to DVD"), 0, 0, 1, 2);
    grid->addWidget(writers_, 1, 0);
    grid->addWidget(speeds_, 1, 1);
    grid->addWidget(NamedCheck(page, "Burn_Delete_Files", "Delete folder after successful burn"), 2,
                    0, 1, 2);
    grid->addWidget(
        NamedCheck(page, "Burn_Send_Stats", "Send burn statistics to Arv online database"), 3, 0, 1,
        2);
    grid->addWidget(
        NamedCheck(page, "Burn_AddOriginalFilesToDvd", "Add original files to DVD (if possible)"),
        4, 0, 1, 2);
    grid->addWidget(NamedCheck(page, "Burn_Dont_Eject_At_Completion",
                               "Do not eject media when burn is complete"),
                    5, 0, 1, 2);
    grid->addWidget(NamedCheck(page, "Burn_Prefer_SAO_Mode", "Prefer SAO burning mode for DVD-R"),
                    6, 0, 1, 2);
    grid->setRowStretch(7, 1);
    grid->setColumnStretch(0, 1);
    return page;
}

QWidget* TFrm_Options::BuildSubtitles() {
    QWidget* page = NewPage("Pg_Subtitles");
    stt_language_ = LanguageCombo(page, "cb_stt_language");
    auto* styles = NamedButton(page, "Btn_SubtitleStyles", "Text subtitles rendering settings");
    connect(styles, &QPushButton::clicked, this, [this] { EditSubtitleStyles(); });
    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedCheck(page, "stt_auto_select_on_dvd", "Auto-select default subtitle "), 0,
                    0, 1, 2);
    grid->addWidget(NamedLabel(page, "Lbl_SttLanguage", "Default language"), 1, 0);
    grid->addWidget(stt_language_, 1, 1);
    grid->addWidget(styles, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(2, 1);
    return page;
}

QWidget* TFrm_Options::BuildAudio() {
    QWidget* page = NewPage("Pg_Audio");
    aud_language_ = LanguageCombo(page, "cb_aud_language");
    // The caption starts empty; CompressorGainChanged fills it from the format and the gain.
    compressor_ = NamedCheck(page, "Aud_Compressor", "");
    TextsFromCode(compressor_);  // the caption shows the gain
    max_gain_ = new QSlider(Qt::Horizontal, page);
    max_gain_->setObjectName("Aud_Compressor_MaxGain");
    // The gain runs from 3 to 40 dB. The slider's initial value of 0 is clamped up to 3, so the
    // first caption below reads 3 dB.
    max_gain_->setRange(3, 40);
    // The slider is usable only while compression is on. ToForm sets this again, because toggled
    // doesn't fire when a loaded state equals the current one.
    connect(compressor_, &QCheckBox::toggled, max_gain_, &QWidget::setEnabled);
    connect(max_gain_, &QSlider::valueChanged, this,
            [this](int gain) { CompressorGainChanged(gain); });
    CompressorGainChanged(max_gain_->value());

    auto* grid = new QGridLayout(page);
    grid->addWidget(
        NamedCheck(page, "aud_auto_select_on_dvd", "Auto-select DVD player's default audio"), 0, 0,
        1, 3);
    grid->addWidget(aud_language_, 1, 0, 1, 3);
    grid->addWidget(NamedLabel(page, "Lbl_AudFormat", "Audio format"), 2, 0);
    grid->addWidget(TableCombo(page, "aud_format",
                               {"Automatic", "AC-3 (up to 6 Ch.)", "MPEG (up to 2 Ch.)",
                                "PCM (lossless, up to 6 Ch.)"}),
                    2, 1, 1, 2);
    grid->addWidget(NamedCheck(page, "Aud_no_fix_gaps", "Don't check/fix audio discontinuities"), 3,
                    0, 1, 3);
    grid->addWidget(compressor_, 4, 0, 1, 3);
    grid->addWidget(NamedLabel(page, "Lbl_VerySoft", "Very soft"), 5, 0);
    grid->addWidget(max_gain_, 5, 1);
    grid->addWidget(NamedLabel(page, "Lbl_VeryLoud", "Very loud"), 5, 2);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

QWidget* TFrm_Options::BuildEncoding() {
    QWidget* page = NewPage("Pg_Encoding");
    target_size_ = TableCombo(page, "CbTargetSize",
                              {"DVD-5 (4400 MB)", "DVD-9 (8200 MB)", "Custom (enter value in MB)"});
    target_size_->setEditable(true);
    // NoInsert keeps typed sizes from becoming new rows, so the rows stay at the TTargetSizeEntry
    // indices that TargetSizeOf and ShowTargetSize use.
    target_size_->setInsertPolicy(QComboBox::NoInsert);
    connect(target_size_, &QComboBox::activated, this, [this](int index) {
        // Choosing Custom puts the DVD-5 size in the edit as a number to change. Its text matches
        // no entry, so TargetSizeOf then parses whatever the user types.
        if (index == static_cast<int>(TTargetSizeEntry::Custom))
            target_size_->setEditText(QString::number(kTargetSizeDvd5));
    });
    priority_ = TableCombo(
        page, "Cb_Conv_Priority",
        {"Idle", "Lowest", "Below normal", "Normal", "Above normal", "Highest", "TimeCritical"});
    quality_ =
        TableCombo(page, "cb_enc_quality",
                   {"High quality / Slow encoding", "Medium quality / encoding speed (Recommended)",
                    "Low quality / Fast encoding"});

    auto* grid = new QGridLayout(page);
    grid->addWidget(NamedLabel(page, "Lbl_TargetSize", "Target size"), 0, 0);
    grid->addWidget(target_size_, 0, 1);
    grid->addWidget(NamedLabel(page, "Lbl_Priority", "Conversion priority"), 1, 0);
    grid->addWidget(priority_, 1, 1);
    grid->addWidget(NamedLabel(page, "Lbl_Quality", "Encoding quality"), 2, 0);
    grid->addWidget(quality_, 2, 1);
    grid->addWidget(NamedCheck(page, "enc_Log_Engine_Messages", "Log engine messages"), 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    return page;
}

void TFrm_Options::SetPage(int page) {
    // A page number outside the pages is ignored, and the page shown stays.
    if (page >= 0 && page < kPageCount)
        pages_list_->setCurrentRow(page);
}

int TFrm_Options::Page() const {
    return pages_->currentIndex();
}

void TFrm_Options::ShowWriters(const std::optional<std::vector<TNumberedText>>& writers) {
    // No list disables the combo and keeps its earlier entries and numbers. A given list, even an
    // empty one, replaces both, and the numbers stay parallel to the rows.
    writers_->setEnabled(writers.has_value());
    if (!writers)
        return;
    writers_->clear();
    writer_letters_.clear();
    for (const auto& writer : *writers) {
        writers_->addItem(QString::fromStdString(writer.text));
        writer_letters_.push_back(writer.number);
    }
}

void TFrm_Options::ToForm(const TReelforgeSettings& settings) {
    // loading_ keeps the Include Menu and entries-per-page handlers from writing into the
    // project's menu while the controls are filled.
    loading_ = true;
    app::ToForm(settings, TReelforgeSettings::Properties(), *this, Published(),
                TFormControls(*this));
    // The font members may have been loaded without FontChanged, so the buttons' icons and colour
    // items are refreshed here.
    FontChanged(title_font_);
    FontChanged(items_font_);
    max_gain_->setEnabled(compressor_->isChecked());
    loading_ = false;
}

void TFrm_Options::FromForm(TReelforgeSettings& settings) const {
    // TFormControls takes the dialog as non-const, hence the const_cast inside this const method.
    app::FromForm(settings, TReelforgeSettings::Properties(), *this, Published(),
                  TFormControls(const_cast<TFrm_Options&>(*this)));
}

bool TFrm_Options::Execute(TReelforgeSettings& settings,
                           const std::optional<std::vector<TNumberedText>>& writers, int page,
                           TMenuStorage* menu) {
    // settings_ and menu_ are set only for the time of exec, and cleared afterwards, so that
    // Reset, the subtitle styles and the menu handlers act only while the dialog is executing.
    settings_ = &settings;
    menu_ = menu;
    SetPage(page);
    ShowWriters(writers);
    ToForm(settings);
    // The settings object changes only on OK: FromForm runs after exec and before the registry
    // save.
    const bool confirmed = exec() == QDialog::Accepted;
    settings_ = nullptr;
    menu_ = nullptr;
    if (!confirmed)
        return false;
    FromForm(settings);
    try {
        settings.SaveToRegistry();
    } catch (const platform::ERegistryException& e) {
        // The program goes on with the confirmed settings; the user hears why
        // they will not be there next time.
        ShowMessageBox(this, texts_, QMessageBox::Warning, kProgramCaption,
                       QString::fromStdString(
                           texts_.Format("The settings could not be saved: %s", {e.what()})),
                       QMessageBox::Ok);
        // Also false here, although settings now hold the confirmed values; only the registry was
        // not written.
        return false;
    }
    return true;
}

void TFrm_Options::showEvent(QShowEvent* event) {
    // Refreshed each time the dialog is shown, so themes and languages added since the last show
    // appear.
    FillThemes();
    language_choice_->Refresh();
    QDialog::showEvent(event);
}

void TFrm_Options::FillThemes() {
    themes_->clear();
    themes_->addItems(ThemeNames());
    const QString current = QString::fromStdString(CurrentTheme());
    // The row whose name equals the current theme is selected; when none matches, no row is
    // marked.
    for (int i = 0; i < themes_->count(); ++i)
        if (themes_->item(i)->text() == current)
            themes_->setCurrentRow(i);
}

const std::pair<int, TPropertyValue>* TFrm_Options::ShownChoice(std::string_view name) const {
    const auto it = shown_choices_.find(name);
    return it == shown_choices_.end() ? nullptr : &it->second;
}

void TFrm_Options::RememberChoice(std::string_view name, int index, const TPropertyValue& value) {
    // One entry per property name; setting the property again overwrites the remembered index and
    // value.
    shown_choices_.insert_or_assign(std::string(name), std::pair(index, value));
}

void TFrm_Options::FontChanged(TFontDescription& font) {
    // Any font other than title_font_ is taken to be the items font.
    QPushButton* button = &font == &title_font_ ? title_font_menu_ : items_font_menu_;
    button->setIcon(FontMenuIcon(font.Color()));
    // The colour item shows the colour itself (menus hide pictures by default).
    QAction* color = button->menu()->actions().value(1);
    color->setIcon(ColourSwatch(font.Color()));
    color->setIconVisibleInMenu(true);
}

void TFrm_Options::CompressorGainChanged(int gain) {
    compressor_->setText(QString::fromStdString(texts_.Format(kCompressorCaption, {gain})));
}

void TFrm_Options::accept() {
    QString folder = working_folder_->text();
    // Trailing slashes and backslashes are dropped, but one character is always kept: "C:\Work\\"
    // becomes "C:\Work", and "/" stays "/".
    while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\')))
        folder.chop(1);
    working_folder_->setText(folder);
    // An empty folder also asks, since FolderExists is false for empty text; only Yes lets the
    // dialog close.
    if (!FolderExists(folder)) {
        const QString question = QString::fromStdString(texts_.Format(
                                     "The folder \"%s\" doesn't exist.", {folder.toStdString()})) +
                                 "\n" + Text("If you continue, this folder will be created.") +
                                 "\n" + Text("Are you sure?");
        // The folder is made by the conversion that needs it, not here.
        if (ShowMessageBox(this, texts_, QMessageBox::Question, Text("Creating folder"), question,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    QDialog::accept();
}

void TFrm_Options::ResetToDefaults() {
    if (ShowMessageBox(
            this, texts_, QMessageBox::Question, kProgramCaption,
            Text("This will reset all settings to their default values. Do you want to continue?"),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Outside Execute there are no settings to reset, so the confirmed question then has no
    // effect.
    if (!settings_)
        return;
    // The settings object itself: the reset stays even when the dialog is
    // cancelled, and reaches the registry only through a later OK.
    settings_->LoadDefaults();
    ToForm(*settings_);
    // The theme selected in the list after reloading is applied at once, just like a click.
    if (const QListWidgetItem* theme = themes_->currentItem())
        ApplyTheme(theme->text().toStdString());
}

void TFrm_Options::BrowseWorkingFolder() {
    PickerRequest request;
    request.title = Text("Please select the working folder:");
    // The picker starts in the typed folder only when that folder exists. A cancelled picker
    // returns empty text and leaves the edit as it was.
    if (FolderExists(working_folder_->text()))
        request.folder = working_folder_->text();
    const QString chosen = Pickers().Folder(this, request);
    if (!chosen.isEmpty())
        working_folder_->setText(chosen);
}

void TFrm_Options::BrowseBackground() {
    if (!PickBackground)
        return;
    std::error_code ec;
    const QString current = background_->text();
    const bool exists = std::filesystem::is_regular_file(current.toStdString(), ec);
    // Only an existing file is handed to the picker as its start. An empty answer (cancelled)
    // leaves the edit unchanged.
    const QString chosen = PickBackground(this, exists ? current : QString());
    if (!chosen.isEmpty())
        background_->setText(chosen);
}

void TFrm_Options::EditSubtitleStyles() {
    if (!settings_ || !EditStyles)
        return;
    // The settings' own style list is edited, so changes stay even when the dialog is cancelled.
    // The first style's name is the starting choice, or "default" when the list is empty.
    TTypeSettingList& styles = settings_->Stt_TypeSettings;
    EditStyles(this, styles, styles.Count() > 0 ? styles.GetItem(0).Name() : "default");
}

}  // namespace arv::app
