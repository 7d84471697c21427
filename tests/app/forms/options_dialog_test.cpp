// The options dialog: every setting shown from the registry and stored back
// after a person's edits, Cancel, "Reset to defaults", the OK question for a
// missing folder, the changes that take effect at once, the converted values
// of the target size, chapter and quality controls, and a picture of each page.
#include "app/forms/options_dialog.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <map>

#include "app/forms/main_window.h"
#include "app/forms/themes.h"
#include "app/forms/time_spin_box.h"
#include "app/project/menu_storage.h"
#include "app/settings/options_values.h"
#include "platform/registry.h"
#include "tests/app/forms/label_widths.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

namespace fs = std::filesystem;
using test::ModalAnswer;

// The cases pin how typed target sizes are read. The digits anywhere in the text are joined, so
// "about 6 2 00x3" gives 6200. A result above 8500 becomes 8500, and one below 330 becomes 330.
// Text with no digits, including the empty text, falls back to 4400. The twenty-digit case is
// expected to give 8500 rather than a wrapped or negative number.
TEST(OptionsValues, TypedTargetSizes) {
    const std::pair<const char*, int32_t> cases[] = {
        {"5000", 5000},           {"5000 MB", 5000},
        {"12000", 8500},          {"200", 330},
        {"no digits", 4400},      {"", 4400},
        {"about 6 2 00x3", 6200}, {"99999999999999999999", 8500},
    };
    for (const auto& [text, size] : cases)
        EXPECT_EQ(TargetSizeFromText(text), size) << text;
    // The DVD-9 entry maps to 8100. "Custom" maps to 4400, the same size that text without digits
    // falls back to.
    EXPECT_EQ(TargetSizeOfEntry(TTargetSizeEntry::Dvd9), 8100);
    EXPECT_EQ(TargetSizeOfEntry(TTargetSizeEntry::Custom), 4400);
}

TEST(OptionsValues, QualitySpeedAndWriterEntries) {
    // Entries 0, 1 and 2 map to qmin 1, 2 and 3. Entry -1, a combo with nothing selected, gives
    // the middle qmin 2.
    const std::pair<int, int32_t> qualities[] = {{0, 1}, {1, 2}, {2, 3}, {-1, 2}};
    for (const auto& [entry, qmin] : qualities)
        EXPECT_EQ(QminOfEntry(entry), qmin) << entry;
    EXPECT_EQ(EntryOfQmin(1), 0);
    EXPECT_EQ(EntryOfQmin(3), 2);
    // A qmin outside 1..3, such as 7, is shown as the middle entry 1 rather than as no entry.
    EXPECT_EQ(EntryOfQmin(7), 1);

    const std::vector<std::string> speeds{"Max", "18x", "8x"};
    // Speeds are matched without regard to case, so "8X" finds "8x". A speed not in the list, or
    // an empty one, gives entry 0, the "Max" entry.
    EXPECT_EQ(SpeedEntryOf(speeds, "8X"), 2);
    EXPECT_EQ(SpeedEntryOf(speeds, "3x"), 0);
    EXPECT_EQ(SpeedEntryOf(speeds, ""), 0);

    const std::vector<int32_t> letters{'E', 'F'};
    // Writer letters are also matched without regard to case, and an unknown letter gives entry 0.
    // With an empty list there is no entry to give, so the result is -1.
    EXPECT_EQ(WriterEntryOf(letters, 'f'), 1);
    EXPECT_EQ(WriterEntryOf(letters, 'Z'), 0);
    EXPECT_EQ(WriterEntryOf({}, 'E'), -1);
}

// The dialog's helpers for tests: controls by name, typed text, clicks.
template <class T>
T& Control(QWidget& dialog, const char* name) {
    // Throwing instead of returning null means a misspelled control name ends the test with a
    // reported exception. This also holds inside the modal-answer lambdas, where a null
    // dereference would crash the run instead.
    T* control = dialog.findChild<T*>(name);
    if (!control)
        throw std::runtime_error(std::string("no control ") + name);
    return *control;
}

// Selecting everything first makes the typed keys replace the old text rather than insert into it.
void Type(QLineEdit& edit, const QString& text) {
    edit.selectAll();
    QTest::keyClicks(&edit, text);
}

// The keys go to the spin box's inner line edit. interpretText then turns the typed text into the
// box's value, as leaving the field would; without it the value would still be the old one.
void TypeTime(TTimeSpinBox& box, const QString& text) {
    auto* edit = box.findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    box.interpretText();
}

// This works only on an editable combo, since lineEdit() is null for a combo that is not editable.
void TypeCombo(QComboBox& combo, const QString& text) {
    Type(*combo.lineEdit(), text);
}

// Chooses an entry as a person does: the popup's choice raises "activated".
void Choose(QComboBox& combo, int index) {
    // setCurrentIndex alone does not raise activated. The index is set first so that whatever
    // handles activated already reads the new current index.
    combo.setCurrentIndex(index);
    emit combo.activated(index);
}

// A click on the box itself: a check box wider than its caption takes no
// click in the empty space after it.
void Tick(QCheckBox& box) {
    // The point lies 8 pixels from the left edge at half the height, on the indicator rather than
    // after the caption.
    QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(8, box.height() / 2));
}

// The click goes through the real button so that the dialog's own OK handling runs, including the
// question about a missing folder.
void ClickOk(QWidget& dialog) {
    QTest::mouseClick(&Control<QPushButton>(dialog, "Btn_Ok"), Qt::LeftButton);
}
void ClickCancel(QWidget& dialog) {
    QTest::mouseClick(&Control<QPushButton>(dialog, "Btn_Cancel"), Qt::LeftButton);
}

// The ASSERT only returns from this helper. If the modal is not a QMessageBox, the box is left
// open and the failure is recorded.
void Answer(QMessageBox::StandardButton button, QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    message->button(button)->click();
}

// The pixel is sampled near the bottom middle of a 24x24 rendering of the button's icon, where the
// font's colour is expected to show. In the font rows, a stored 0x000000FF comes out as
// QColor(255, 0, 0). So stored colours keep red in the low byte, and 0x0000FF00 is green.
QColor BarColour(const QAbstractButton& button) {
    return button.icon().pixmap(24, 24).toImage().pixelColor(12, 22);
}

// The list order gives the indexes the combo shows: a stored 'f' shows entry 1, and choosing entry
// 0 stores 'E'.
const std::vector<TNumberedText> kWriters{{"Virtual writer E", 'E'}, {"Virtual writer F", 'F'}};

// Properties are found by name in the settings' property table. Set asserts that the property
// accepted the value, naming the setting on failure.
TPropertyValue Get(const TReelforgeSettings& s, const std::string& name) {
    return FindProperty(TReelforgeSettings::Properties(), name)->Get(s);
}

void Set(TReelforgeSettings& s, const std::string& name, const TPropertyValue& v) {
    ASSERT_TRUE(FindProperty(TReelforgeSettings::Properties(), name)->Set(s, v)) << name;
}

// Every setting, each with a stored value that its control must show and the
// edit a person makes, with the value that edit stores.
struct Row {
    // The rows must follow the order of TReelforgeSettings::Properties(); the first test checks
    // this name by name.
    std::string setting;
    TPropertyValue stored;                // monostate: set by `prepare`
    std::function<void(QWidget&)> shows;  // expectations on the controls
    std::function<void(QWidget&)> edit;   // what a person does
    TPropertyValue expected;              // monostate: checked by `check`
    // When given, prepare replaces writing `stored` through Set. It is used by the font and style
    // rows, whose values are not single property values.
    std::function<void(TReelforgeSettings&)> prepare = {};
    // When given, check replaces comparing the property against `expected`, on both the registry
    // copy and the in-memory settings.
    std::function<void(const TReelforgeSettings&)> check = {};
};

// The edit is a single tick of the box, so the stored value after OK is the opposite of the one
// shown.
Row Check(const char* setting, const char* control, bool stored) {
    return {setting, stored,
            [=](QWidget& d) {
                EXPECT_EQ(Control<QCheckBox>(d, control).isChecked(), stored) << control;
            },
            [=](QWidget& d) { Tick(Control<QCheckBox>(d, control)); }, !stored};
}

// The stored value is also the index the combo must show, so the enum values used here double as
// list positions.
Row Combo(const char* setting, const char* control, int64_t stored, int64_t chosen) {
    return {setting, stored,
            [=](QWidget& d) {
                EXPECT_EQ(Control<QComboBox>(d, control).currentIndex(), stored) << control;
            },
            [=](QWidget& d) { Choose(Control<QComboBox>(d, control), static_cast<int>(chosen)); },
            chosen};
}

// The typed and expected texts can differ. The working folder is typed with a trailing "/" and is
// expected back without it.
Row Edit(const char* setting, const char* control, std::string stored, std::string typed,
         std::string expected) {
    return {
        setting, stored,
        [=](QWidget& d) { EXPECT_EQ(Control<QLineEdit>(d, control).text().toStdString(), stored); },
        [=](QWidget& d) { Type(Control<QLineEdit>(d, control), QString::fromStdString(typed)); },
        expected};
}

// Language items are recognised by their ending "(code)", as in "English (en)". The edit picks the
// first item that ends with the chosen code. If no item matches, the index stays -1 and Choose
// clears the selection.
Row Language(const char* setting, const char* control, const char* stored, const char* chosen) {
    return {
        setting, std::string(stored),
        [=](QWidget& d) {
            EXPECT_TRUE(
                Control<QComboBox>(d, control).currentText().endsWith(QString("(%1)").arg(stored)))
                << Control<QComboBox>(d, control).currentText().toStdString();
        },
        [=](QWidget& d) {
            auto& combo = Control<QComboBox>(d, control);
            int index = -1;
            for (int i = 0; i < combo.count() && index < 0; ++i)
                if (combo.itemText(i).endsWith(QString("(%1)").arg(chosen)))
                    index = i;
            Choose(combo, index);
        },
        std::string(chosen)};
}

// The font row sets a red colour and the "DejaVu Sans" face in prepare. Its edit replaces the
// dialog's EditFont and PickColor hooks, so no real font or colour dialog opens. It then triggers
// the button menu's first action (font) and second action (colour). check reads back the face,
// size and colour.
Row Font(const char* setting, const char* button, const char* face, int size, int32_t colour) {
    Row row{setting, {}, {}, {}, {}};
    row.prepare = [=](TReelforgeSettings& s) {
        // Any setting name other than "Menu_Font" selects the title font.
        TFontDescription& f = std::string(setting) == "Menu_Font" ? s.Menu_Font : s.Menu_Title_Font;
        f.SetColor(0x000000FF);  // red
        f.SetName("DejaVu Sans");
    };
    row.shows = [=](QWidget& d) {
        EXPECT_EQ(BarColour(Control<QPushButton>(d, button)), QColor(255, 0, 0));
    };
    row.edit = [=](QWidget& d) {
        auto& dialog = static_cast<TFrm_Options&>(d);
        // The hook is handed the dialog's copy of the font. It checks that the prepared face
        // arrived, then changes it in place. Returning true stands for the font dialog's OK.
        dialog.EditFont = [=](QWidget*, TFontDescription& f) {
            EXPECT_EQ(f.Name(), "DejaVu Sans");
            f.SetName(face);
            f.SetSize(size);
            return true;
        };
        // Returning a value stands for a confirmed colour choice; the bar must then turn green.
        dialog.PickColor = [=](QWidget*, int32_t) { return std::optional<int32_t>(colour); };
        QMenu* menu = Control<QPushButton>(d, button).menu();
        menu->actions().at(0)->trigger();
        menu->actions().at(1)->trigger();
        EXPECT_EQ(BarColour(Control<QPushButton>(d, button)).green(), 255);
        // The item shows its colour as a swatch, not as an indent.
        EXPECT_EQ(menu->actions().at(1)->text(), "Change color");
        EXPECT_TRUE(menu->actions().at(1)->isIconVisibleInMenu());
        EXPECT_EQ(menu->actions().at(1)->icon().pixmap(16, 16).toImage().pixelColor(8, 8).green(),
                  255);
    };
    row.check = [=](const TReelforgeSettings& s) {
        const TFontDescription& f =
            std::string(setting) == "Menu_Font" ? s.Menu_Font : s.Menu_Title_Font;
        EXPECT_EQ(f.Name(), face);
        EXPECT_EQ(f.Size(), size);
        EXPECT_EQ(f.Color(), colour);
    };
    return row;
}

// The order here must match Properties(). The theme row is inserted at position 3 and the styles
// row at position 32, so the full list lines up with the settings table, which the first test
// asserts.
std::vector<Row> EveryRow(const fs::path& stored_folder, const fs::path& chosen_folder) {
    std::vector<Row> rows{
        Edit("Gen_Workingfolder", "Gen_WorkingFolder", stored_folder.string(),
             chosen_folder.string() + "/", chosen_folder.string()),
        Check("Gen_CheckForUpdate", "Gen_CheckForUpdate", false),
        Check("Gen_BypassPromptForUpdateDialog", "Gen_BypassPromptForUpdateDialog", true),
        Check("Gen_FlipPreview", "Gen_FlipPreview", true),
        Check("Gen_RememberLastOpenedFolder", "Gen_RememberLastOpenedFolder", true),
        Check("Chap_AutoInsertChapter", "chap_autoinsertchapter", false),
        Check("Chap_dont_insert_in_small_segments", "Chap_dont_insert_in_small_segments", false),
        {"Chap_Duration_Ms", int64_t{450000},
         [](QWidget& d) {
             // 450000 ms is shown as minutes and seconds, "07:30". Typing "2:30" then stores
             // 150000 ms.
             EXPECT_EQ(Control<TTimeSpinBox>(d, "sp_chap_duration").text(), "07:30");
         },
         [](QWidget& d) { TypeTime(Control<TTimeSpinBox>(d, "sp_chap_duration"), "2:30"); },
         int64_t{150000}},
        {"Chap_Minimum_Segment_Duration_Ms", int64_t{600000},
         [](QWidget& d) {
             // A bare "7" is read as minutes: 7 × 60000 = 420000 ms.
             EXPECT_EQ(Control<TTimeSpinBox>(d, "sp_min_chap_duration").text(), "10:00");
         },
         [](QWidget& d) { TypeTime(Control<TTimeSpinBox>(d, "sp_min_chap_duration"), "7"); },
         int64_t{420000}},
        Check("Auth_Auto_Start", "Auth_Auto_Start", false),
        Check("Auth_Integrate_Menu", "Auth_Integrate_Menu", false),
        Check("Auth_Sequential_Playback", "Auth_Sequential_Playback", false),
        Check("Auth_Loop_Playback", "Auth_Loop_Playback", false),
        Edit("Menu_Default_title", "Menu_Default_title", "Holidays", "Summer 2026", "Summer 2026"),
        Edit("Menu_Default_Background", "Menu_Default_Background", "/srv/pictures/a.jpg",
             "/srv/pictures/b.jpg", "/srv/pictures/b.jpg"),
        {"Menu_Entries_Per_Pages", int64_t{7},
         [](QWidget& d) { EXPECT_EQ(Control<QSpinBox>(d, "Menu_Entries_Per_Pages").value(), 7); },
         [](QWidget& d) { Control<QSpinBox>(d, "Menu_Entries_Per_Pages").setValue(2); },
         int64_t{2}},
        Font("Menu_Title_Font", "Btn_TitleFont", "Liberation Serif", 30, 0x0000FF00),
        Font("Menu_Font", "Btn_ItemsFont", "Liberation Sans", 18, 0x0000FF00),
        Combo("TvFmt_Video_Standard", "TvFmt_video_standard", vs_forcentsc, vs_forcepal),
        Combo("TvFmt_TV_Screen", "TvFmt_tv_screen", tvs_forcefull, tvs_forcewide),
        // Not shown by the dialog: kept as it is.
        {"TvFmt_Resize", int64_t{r_panscan}, [](QWidget&) {}, [](QWidget&) {}, int64_t{r_panscan}},
        Check("Burn_On_Dvd", "Burn_On_Dvd", false),
        {"Burn_Writer", int64_t{'f'},
         [](QWidget& d) { EXPECT_EQ(Control<QComboBox>(d, "dvd_writers_list").currentIndex(), 1); },
         [](QWidget& d) { Choose(Control<QComboBox>(d, "dvd_writers_list"), 0); }, int64_t{'E'}},
        Check("Burn_AddOriginalFilesToDvd", "Burn_AddOriginalFilesToDvd", true),
        {"Burn_Speed", std::string("8x"),
         [](QWidget& d) { EXPECT_EQ(Control<QComboBox>(d, "dvd_speed_list").currentText(), "8x"); },
         [](QWidget& d) { Choose(Control<QComboBox>(d, "dvd_speed_list"), 0); },
         std::string("Max")},
        Check("Burn_delete_files", "Burn_Delete_Files", false),
        Check("Burn_Send_Stats", "Burn_Send_Stats", false),
        Check("Burn_Dont_Eject_At_Completion", "Burn_Dont_Eject_At_Completion", true),
        Check("Burn_Prefer_SAO_Mode", "Burn_Prefer_SAO_Mode", true),
        Language("Stt_default_language", "cb_stt_language", "fr", "de"),
        Check("Stt_auto_select_on_dvd", "stt_auto_select_on_dvd", false),
        Language("Aud_default_language", "cb_aud_language", "de", "ja"),
        Combo("Aud_format", "aud_format", af_pcm, af_ac3),
        Check("Aud_auto_select_on_dvd", "aud_auto_select_on_dvd", false),
        Check("Aud_no_fix_gaps", "Aud_no_fix_gaps", true),
        Check("Aud_Compressor", "Aud_Compressor", true),
        {"Aud_Compressor_MaxGain", int64_t{25},
         [](QWidget& d) {
             // The slider is enabled because the compressor check is stored as ticked. The check
             // box caption carries the current gain.
             EXPECT_EQ(Control<QSlider>(d, "Aud_Compressor_MaxGain").value(), 25);
             EXPECT_TRUE(Control<QSlider>(d, "Aud_Compressor_MaxGain").isEnabled());
             EXPECT_EQ(Control<QCheckBox>(d, "Aud_Compressor").text(),
                       "Automatically adjust sound level - Max. Gain 25 dB");
         },
         [](QWidget& d) { Control<QSlider>(d, "Aud_Compressor_MaxGain").setValue(30); },
         int64_t{30}},
        {"Enc_target_size", int64_t{5000},
         [](QWidget& d) {
             // The stored 5000 appears as the typed text "5000 MB" rather than as one of the
             // entries. Choosing entry 1, the DVD-9 entry, stores 8100.
             EXPECT_EQ(Control<QComboBox>(d, "CbTargetSize").currentText(), "5000 MB");
         },
         [](QWidget& d) { Choose(Control<QComboBox>(d, "CbTargetSize"), 1); }, int64_t{8100}},
        Combo("Enc_Conversion_priority", "Cb_Conv_Priority", tpLowest, tpHighest),
        {"Enc_video_qmin", int64_t{3},
         [](QWidget& d) { EXPECT_EQ(Control<QComboBox>(d, "cb_enc_quality").currentIndex(), 2); },
         [](QWidget& d) { Choose(Control<QComboBox>(d, "cb_enc_quality"), 1); }, int64_t{2}},
        Check("enc_Log_Engine_Messages", "enc_Log_Engine_Messages", true),
    };
    // The theme list follows the theme in use, which the program applies from
    // the setting when it starts.
    Row theme{"Gen_Theme", std::string("Fusion"),
              [](QWidget& d) {
                  // currentItem can be null when nothing is selected, so it is asserted before
                  // use.
                  auto* item = Control<QListWidget>(d, "Gen_Theme").currentItem();
                  ASSERT_NE(item, nullptr);
                  EXPECT_EQ(item->text(), "Fusion");
              },
              [](QWidget& d) {
                  auto& list = Control<QListWidget>(d, "Gen_Theme");
                  auto items = list.findItems("Windows", Qt::MatchExactly);
                  ASSERT_EQ(items.size(), 1);
                  list.setCurrentItem(items[0]);
                  // setCurrentItem does not raise itemClicked, so the click signal is emitted by
                  // hand. The next line expects the theme to be applied as soon as the click
                  // arrives, before OK.
                  emit list.itemClicked(items[0]);
                  EXPECT_EQ(CurrentTheme(), "Windows");  // at once
                  QApplication::processEvents();         // laid out in the new style
              },
              std::string("Windows")};
    // Position 3 places the theme after the working folder and the two update checks.
    rows.insert(rows.begin() + 3, theme);
    // Edited in place by the style editor, which the dialog opens on the
    // settings' own list.
    Row styles{"Stt_TypeSettings", {}, [](QWidget&) {}, {}, {}};
    styles.prepare = [](TReelforgeSettings& s) {
        s.Stt_TypeSettings.GetItem(0).SetName("Main");
        s.Stt_TypeSettings.Add().SetName("Signs");
    };
    styles.edit = [](QWidget& d) {
        auto& dialog = static_cast<TFrm_Options&>(d);
        // The hook receives the settings' own style list and the first style's name. Adding
        // "Karaoke" to that list is how the test shows the edit happens in place.
        dialog.EditStyles = [](QWidget*, TTypeSettingList& list, const std::string& first) {
            EXPECT_EQ(first, "Main");
            EXPECT_EQ(list.Count(), 2);
            list.Add().SetName("Karaoke");
        };
        QTest::mouseClick(&Control<QPushButton>(d, "Btn_SubtitleStyles"), Qt::LeftButton);
    };
    styles.check = [](const TReelforgeSettings& s) {
        ASSERT_EQ(s.Stt_TypeSettings.Count(), 3);
        EXPECT_EQ(s.Stt_TypeSettings.GetItem(2).Name(), "Karaoke");
    };
    // Position 32 places the styles row at its place in the settings table.
    rows.insert(rows.begin() + 32, styles);
    return rows;
}

class OptionsDialog : public ::testing::Test {
  protected:
    // The theme row and ApplyTheme("Fusion") change the style of the whole application. Restoring
    // the default keeps that from reaching later tests.
    void TearDown() override { ApplyTheme(kDefaultTheme); }

    // Settings as a fresh program loads them.
    TReelforgeSettings Loaded() {
        // Each call builds new settings for the test's program path and reads them from the
        // registry, so it shows what was stored, not what is in memory.
        TReelforgeSettings s(program_);
        s.LoadFromRegistry();
        return s;
    }

    // Every property with a getter is flattened into one map, and font members are added as
    // "Parent.Child" entries. Two whole settings can then be compared with a single ==.
    std::map<std::string, TPropertyValue> Values(const TReelforgeSettings& s) {
        std::map<std::string, TPropertyValue> values;
        for (const auto& d : TReelforgeSettings::Properties()) {
            if (d.Get)
                values[d.Name] = d.Get(s);
            for (const auto& child : d.Children)  // the fonts
                values[d.Name + "." + child.Name] = child.Get(s);
        }
        return values;
    }

    test::TempDir temp_;
    fs::path program_ = temp_ / "program";
};

TEST_F(OptionsDialog, EverySettingShowsItsStoredValueAndStoresTheEditedOne) {
    fs::create_directories(temp_ / "stored");
    fs::create_directories(temp_ / "chosen");
    const std::vector<Row> rows = EveryRow(temp_ / "stored", temp_ / "chosen");
    {
        // The table covers every setting, in the settings' order.
        const auto& properties = TReelforgeSettings::Properties();
        // A setting added to the table without a row, or a row out of order, fails here before any
        // dialog opens.
        ASSERT_EQ(rows.size(), properties.size());
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].setting, properties[i].Name);
    }
    {
        TReelforgeSettings s(program_);
        // The registry is filled with each row's stored value before loading, so the dialog shows
        // values that went through a save and a load.
        for (const Row& row : rows) {
            if (row.prepare)
                row.prepare(s);
            else
                Set(s, row.setting, row.stored);
        }
        s.SaveToRegistry();
    }
    // The theme list follows the theme in use, so "Fusion" is applied to match the stored
    // Gen_Theme before the dialog opens.
    ApplyTheme("Fusion");

    TReelforgeSettings settings = Loaded();
    TFrm_Options dialog;
    TMenuStorage menu;
    // The answer runs once the dialog is modal inside Execute. Every row is shown first and edited
    // afterwards, so no edit, such as the theme change, can disturb a later row's shown value.
    ModalAnswer answer([&](QWidget* modal) {
        ASSERT_EQ(modal, &dialog);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.setting);
            row.shows(dialog);
        }
        for (const Row& row : rows)
            if (row.edit)
                row.edit(dialog);
        ClickOk(dialog);
    });
    EXPECT_TRUE(dialog.Execute(settings, kWriters, 0, &menu));
    EXPECT_TRUE(answer.answered());

    // Each expectation is checked twice: on what OK wrote to the registry, and on the settings
    // object passed to Execute.
    const TReelforgeSettings stored = Loaded();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        if (row.check) {
            row.check(stored);
            row.check(settings);
        } else {
            EXPECT_EQ(Get(stored, row.setting), row.expected);
            EXPECT_EQ(Get(settings, row.setting), row.expected);
        }
    }
}

// Every file of the test's registry with its bytes.
std::map<fs::path, std::string> RegistryFiles() {
    // The registry is kept as files under ARV_REGISTRY_ROOT. Without that variable the map is
    // empty, and any two reads compare equal. The ".lock" file is left out of the comparison.
    std::map<fs::path, std::string> files;
    const char* root = std::getenv("ARV_REGISTRY_ROOT");
    if (root == nullptr)
        return files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file() && entry.path().filename() != ".lock")
            files[entry.path()] = test::ReadFile(entry.path());
    return files;
}

TEST_F(OptionsDialog, OkWithNothingTouchedChangesNothing) {
    // A fresh user under a locale that names no language, and values that a
    // list cannot show: OK stores them as they were.
    struct Case {
        const char* what;
        std::function<void(TReelforgeSettings&)> prepare;
        std::optional<std::vector<TNumberedText>> writers;
    };
    const Case cases[] = {
        {"fresh user", [](TReelforgeSettings&) {}, std::nullopt},
        {"fresh user with writers", [](TReelforgeSettings&) {}, kWriters},
        {"languages no list shows",
         [](TReelforgeSettings& s) {
             s.Aud_default_language = "";
             s.Stt_default_language = "q1";
         },
         kWriters},
        {"writer and speed no list shows",
         [](TReelforgeSettings& s) {
             s.Burn_Writer = 'Z';
             s.Burn_Speed = "3x";
         },
         kWriters},
    };
    // The user's locale as the program reads it.
    const test::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr),
        lang("LANG", "C.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            TReelforgeSettings s(program_);
            s.Gen_Workingfolder = temp_.path().string();
            c.prepare(s);
            s.SaveToRegistry();
        }
        // The file snapshot is taken before loading and before OK, so any write made by OK shows
        // up as a difference.
        const auto files = RegistryFiles();
        TReelforgeSettings settings = Loaded();
        const auto before = Values(settings);
        TFrm_Options dialog;
        ModalAnswer answer([&](QWidget*) { ClickOk(dialog); });
        EXPECT_TRUE(dialog.Execute(settings, c.writers, 0, nullptr));
        EXPECT_EQ(Values(settings), before);
        EXPECT_EQ(RegistryFiles(), files);
    }
    // The fresh user's languages are English, shown as such.
    TReelforgeSettings fresh(program_);
    // Even under the C locale, new settings default both languages to "en", and the combos show
    // "English (en)".
    EXPECT_EQ(fresh.Aud_default_language, "en");
    EXPECT_EQ(fresh.Stt_default_language, "en");
    TFrm_Options dialog;
    dialog.ToForm(fresh);
    EXPECT_EQ(Control<QComboBox>(dialog, "cb_aud_language").currentText(), "English (en)");
    EXPECT_EQ(Control<QComboBox>(dialog, "cb_stt_language").currentText(), "English (en)");
}

TEST_F(OptionsDialog, CancelKeepsTheSettingsAndTheRegistry) {
    TReelforgeSettings s(program_);
    s.Menu_Default_title = "Kept";
    s.Gen_Workingfolder = temp_.path().string();
    s.SaveToRegistry();
    TReelforgeSettings settings = Loaded();
    const auto before = Values(settings);

    TFrm_Options dialog;
    ModalAnswer answer([&](QWidget*) {
        Type(Control<QLineEdit>(dialog, "Menu_Default_title"), "Changed");
        Tick(Control<QCheckBox>(dialog, "Burn_On_Dvd"));
        Choose(Control<QComboBox>(dialog, "aud_format"), 2);
        ClickCancel(dialog);
    });
    // Cancel makes Execute return false, and the page asked for, 3, is still the dialog's page
    // afterwards.
    EXPECT_FALSE(dialog.Execute(settings, std::nullopt, 3, nullptr));
    EXPECT_EQ(Values(settings), before);
    EXPECT_EQ(Values(Loaded()), before);
    EXPECT_EQ(dialog.Page(), 3);
}

TEST_F(OptionsDialog, ResetToDefaultsStaysInTheProgramAfterCancelButNotInTheRegistry) {
    TReelforgeSettings s(program_);
    s.Menu_Default_title = "Mine";
    s.Enc_target_size = 6000;
    s.Gen_Workingfolder = temp_.path().string();
    s.Stt_TypeSettings.GetItem(0).SetName("Main");
    s.Stt_TypeSettings.GetItem(0).SetRenderResX(1280);
    s.Stt_TypeSettings.Add().SetName("Signs");
    s.Stt_TypeSettings.Add().SetName("Notes");
    s.SaveToRegistry();
    TReelforgeSettings settings = Loaded();
    const auto stored = Values(settings);

    TFrm_Options dialog;
    bool asked = false;
    ModalAnswer answer([&](QWidget*) {
        // The reset question is a second modal opened from inside the first, so it needs its own
        // answer, set up before the click.
        ModalAnswer question([&](QWidget* box) {
            asked = true;
            EXPECT_EQ(box->windowTitle(), "VidmorphToDVD");
            Answer(QMessageBox::Yes, box);
        });
        QTest::mouseClick(&Control<QPushButton>(dialog, "Btn_Reset"), Qt::LeftButton);
        // The controls show the defaults at once.
        EXPECT_EQ(Control<QLineEdit>(dialog, "Menu_Default_title").text(), "My DVD");
        EXPECT_EQ(Control<QComboBox>(dialog, "CbTargetSize").currentIndex(), 0);
        ClickCancel(dialog);
    });
    EXPECT_FALSE(dialog.Execute(settings, std::nullopt, -1, nullptr));
    EXPECT_TRUE(asked);

    // Reset keeps the number of subtitle styles. The defaults to compare against are therefore
    // built from the same style list, and LoadDefaults is applied on top of it.
    TReelforgeSettings defaults(program_);
    defaults.Stt_TypeSettings = settings.Stt_TypeSettings;
    defaults.LoadDefaults();
    EXPECT_EQ(Values(settings), Values(defaults));
    // Three styles kept, the first reset.
    ASSERT_EQ(settings.Stt_TypeSettings.Count(), 3);
    // The first style is reset, with its name changed and RenderResX back to 720. The other styles
    // keep their names.
    EXPECT_NE(settings.Stt_TypeSettings.GetItem(0).Name(), "Main");
    EXPECT_EQ(settings.Stt_TypeSettings.GetItem(0).RenderResX(), 720);
    EXPECT_EQ(settings.Stt_TypeSettings.GetItem(1).Name(), "Signs");
    // The defaults stay in the program after Cancel, but the registry still holds the values saved
    // before.
    EXPECT_EQ(Values(Loaded()), stored);
}

TEST_F(OptionsDialog, AMissingWorkingFolderIsQuestionedAndNotCreated) {
    TReelforgeSettings settings(program_);
    const fs::path missing = temp_ / "not yet";
    settings.Gen_Workingfolder = missing.string();
    TFrm_Options dialog;
    QString question;
    ModalAnswer answer([&](QWidget*) {
        {
            // The braces end this answer before the "Yes" answer is set up, so the second question
            // goes to "Yes".
            ModalAnswer no([&](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), "Creating folder");
                question = qobject_cast<QMessageBox*>(box)->text();
                Answer(QMessageBox::No, box);
            });
            ClickOk(dialog);
            EXPECT_TRUE(no.answered());
        }
        EXPECT_TRUE(dialog.isVisible());  // "No" keeps the dialog open
        ModalAnswer yes([&](QWidget* box) { Answer(QMessageBox::Yes, box); });
        ClickOk(dialog);
    });
    EXPECT_TRUE(dialog.Execute(settings, std::nullopt, 0, nullptr));
    EXPECT_EQ(question, QString("The folder \"%1\" doesn't exist.\nIf you continue, this folder "
                                "will be created.\nAre you sure?")
                            .arg(QString::fromStdString(missing.string())));
    EXPECT_EQ(Loaded().Gen_Workingfolder, missing.string());
    // "Yes" lets OK store the path, but the dialog itself does not create the folder.
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(OptionsDialog, MenuChoicesOfTheProjectChangeAtOnceAndStayAfterCancel) {
    TReelforgeSettings settings(program_);
    settings.Auth_Integrate_Menu = true;
    settings.Menu_Entries_Per_Pages = 6;
    settings.Gen_Workingfolder = temp_.path().string();
    TMenuStorage menu;
    menu.SetPresent(false);
    menu.SetEntries_per_pages(3);
    // The counter shows that the project menu's change callback is not called while the settings
    // are only being shown.
    int changes = 0;
    menu.OnChange = [&](const TMenuStorage&) { ++changes; };

    TFrm_Options dialog;
    ModalAnswer answer([&](QWidget*) {
        // Showing the settings leaves the project alone.
        EXPECT_FALSE(menu.present());
        EXPECT_EQ(menu.entries_per_pages(), 3);
        EXPECT_EQ(changes, 0);
        auto& include = Control<QCheckBox>(dialog, "Auth_Integrate_Menu");
        // Include Menu starts ticked, so the first tick clears it and the second sets it again.
        // The project's menu follows each tick and ends present, though it started absent.
        Tick(include);
        Tick(include);
        EXPECT_TRUE(menu.present());
        Control<QSpinBox>(dialog, "Menu_Entries_Per_Pages").setValue(9);
        EXPECT_EQ(menu.entries_per_pages(), 9);
        ClickCancel(dialog);
    });
    EXPECT_FALSE(dialog.Execute(settings, std::nullopt, 3, &menu));
    EXPECT_TRUE(menu.present());
    EXPECT_EQ(menu.entries_per_pages(), 9);
    // Cancel leaves the project's menu as edited, while the settings keep their 6 entries per
    // page.
    EXPECT_EQ(settings.Menu_Entries_Per_Pages, 6);
}

// Zeros in the registry would divide by zero later (chapter interval, menu
// pages, target size): the dialog shows and stores them within range.
TEST_F(OptionsDialog, StoredZerosAreShownAndStoredWithinRange) {
    {
        platform::TRegistry reg;
        // The key is opened with create set to true, so the zeros can be written into an empty
        // registry.
        ASSERT_TRUE(reg.OpenKey("\\" + std::string(kProgramKey) + "\\settings", true));
        for (const char* name : {"Chap_Duration_Ms", "Menu_Entries_Per_Pages", "Enc_target_size",
                                 "Aud_Compressor_MaxGain"})
            reg.WriteInteger(name, 0);
        reg.WriteString("Gen_Workingfolder", temp_.path().string());
    }
    TReelforgeSettings settings = Loaded();
    TFrm_Options dialog;
    ModalAnswer answer([&](QWidget*) {
        // The zeros are shown as the lowest allowed values: 15 s for the chapter interval, 1 entry
        // per page, 330 MB for the target size and a gain of 3. These same values are then stored.
        EXPECT_EQ(Control<TTimeSpinBox>(dialog, "sp_chap_duration").text(), "00:15");
        EXPECT_EQ(Control<QSpinBox>(dialog, "Menu_Entries_Per_Pages").value(), 1);
        EXPECT_EQ(Control<QComboBox>(dialog, "CbTargetSize").currentText(), "330 MB");
        EXPECT_EQ(Control<QSlider>(dialog, "Aud_Compressor_MaxGain").value(), 3);
        ClickOk(dialog);
    });
    ASSERT_TRUE(dialog.Execute(settings, std::nullopt, 0, nullptr));
    const TReelforgeSettings stored = Loaded();
    EXPECT_EQ(stored.Chap_Duration_Ms, 15000);
    EXPECT_EQ(stored.Menu_Entries_Per_Pages, 1);
    EXPECT_EQ(stored.Enc_target_size, 330);
    EXPECT_EQ(stored.Aud_Compressor_MaxGain, 3);
}

TEST_F(OptionsDialog, TypedAndChosenValuesAreConverted) {
    TReelforgeSettings settings(program_);
    TFrm_Options dialog;
    dialog.ToForm(settings);
    auto& size = Control<QComboBox>(dialog, "CbTargetSize");
    const std::pair<const char*, int32_t> sizes[] = {
        {"5000", 5000}, {"12000", 8500}, {"200", 330}, {"lots", 4400}};
    // Each typed size is read on FromForm with the same rules as TargetSizeFromText, for example
    // "12000" becomes 8500 and "lots" becomes 4400.
    for (const auto& [text, expected] : sizes) {
        TypeCombo(size, text);
        dialog.FromForm(settings);
        EXPECT_EQ(settings.Enc_target_size, expected) << text;
    }
    // Choosing entry 2, "Custom", puts "4400" into the editable text.
    Choose(size, 2);  // "Custom" offers the DVD-5 size for editing
    EXPECT_EQ(size.currentText(), "4400");

    auto& interval = Control<TTimeSpinBox>(dialog, "sp_chap_duration");
    const std::pair<const char*, int64_t> times[] = {
        {"2:30", 150000}, {"7", 420000}, {"0:10", 420000} /* below 15 s: refused */};
    // "0:10" is under the 15 s floor, so the value stays at the previous 420000 rather than
    // changing.
    for (const auto& [text, expected] : times) {
        TypeTime(interval, text);
        dialog.FromForm(settings);
        EXPECT_EQ(settings.Chap_Duration_Ms, expected) << text;
    }
    EXPECT_EQ(interval.singleStep(), 15);

    // Without writers the list is empty and gives no drive.
    settings.Burn_Writer = 'E';
    // ToForm was given no writers, so the writer list is empty, and FromForm overwrites 'E' with
    // 0.
    dialog.FromForm(settings);
    EXPECT_EQ(settings.Burn_Writer, 0);
}

TEST_F(OptionsDialog, WritersAreListedOnlyWithAnEngine) {
    TReelforgeSettings settings(program_);
    settings.Gen_Workingfolder = temp_.path().string();
    TFrm_Options dialog;
    ModalAnswer with([&](QWidget*) {
        auto& list = Control<QComboBox>(dialog, "dvd_writers_list");
        EXPECT_TRUE(list.isEnabled());
        EXPECT_EQ(list.count(), 2);
        // With no stored writer the list selects its first drive. The results of Execute are cast
        // to void because only the controls are checked.
        EXPECT_EQ(list.currentIndex(), 0);  // no stored writer: the first
        ClickCancel(dialog);
    });
    (void)dialog.Execute(settings, kWriters, 5, nullptr);
    ModalAnswer without([&](QWidget*) {
        EXPECT_FALSE(Control<QComboBox>(dialog, "dvd_writers_list").isEnabled());
        ClickCancel(dialog);
    });
    (void)dialog.Execute(settings, std::nullopt, 5, nullptr);
}

TEST_F(OptionsDialog, TheSettingsMenuOpensItOnTheProgramsSettings) {
    // The window is built on the test's program path, so its settings and the registry that
    // Loaded() reads are the same.
    TFrm_ReelforgeMain window({}, 0, program_);
    window.Settings().Gen_Workingfolder = temp_.path().string();
    auto* action = window.findChild<QAction*>("ActOptions");
    ASSERT_NE(action, nullptr);
    ModalAnswer answer([&](QWidget* modal) {
        EXPECT_EQ(modal->windowTitle(), "Options");
        Type(Control<QLineEdit>(*modal, "Menu_Default_title"), "From the menu");
        // The project's own menu follows "Include Menu" at once.
        const bool present = window.MenuStorage().present();
        Tick(Control<QCheckBox>(*modal, "Auth_Integrate_Menu"));
        // Ticking Include Menu changes the window's project menu while the dialog is still open.
        EXPECT_NE(window.MenuStorage().present(), present);
        ClickOk(*modal);
    });
    action->trigger();
    EXPECT_TRUE(answer.answered());
    // OK writes the typed title both to the window's settings and to the registry.
    EXPECT_EQ(window.Settings().Menu_Default_title, "From the menu");
    EXPECT_EQ(Loaded().Menu_Default_title, "From the menu");
}

TEST_F(OptionsDialog, EachPageIsKeptAsAPicture) {
    TReelforgeSettings settings(program_);
    TFrm_Options dialog;
    dialog.ToForm(settings);
    dialog.show();
    const char* names[] = {"general", "language",  "chapters", "menu",    "tv-format",
                           "burning", "subtitles", "audio",    "encoding"};
    // The name list must have one entry per page, so a page added to the dialog needs a name here.
    ASSERT_EQ(std::size(names), static_cast<size_t>(TFrm_Options::kPageCount));
    for (int page = 0; page < TFrm_Options::kPageCount; ++page) {
        dialog.SetPage(page);
        QApplication::processEvents();
        const fs::path file =
            test::SaveGrab(dialog, "options_dialog", std::string("options-") + names[page]);
        QImage picture(QString::fromStdString(file.string()));
        ASSERT_FALSE(picture.isNull()) << file;
        // The saved picture is measured in device pixels, so the dialog size is scaled by the
        // device pixel ratio.
        EXPECT_EQ(picture.size(), dialog.size() * dialog.devicePixelRatio());
        // Every caption whole, a menu button's beside its arrow.
        const auto clipped = test::ClippedControlTexts(dialog);
        EXPECT_TRUE(clipped.empty()) << names[page] << ": " << test::Describe(clipped);
    }
}

}  // namespace
}  // namespace arv::app
