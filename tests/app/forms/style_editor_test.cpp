// The subtitle style editor and the font dialog, driven through their
// controls as a person would: what each control writes into the style, the
// list actions, Cancel, and the preview, which must be the subtitle
// renderer's own picture of the text (checked against a map rendered here).
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/forms/font_dialog.h"
#include "app/forms/main_window.h"
#include "app/forms/options_dialog.h"
#include "app/forms/style_preview_frame.h"
#include "app/forms/type_settings_form.h"
#include "tests/app/forms/label_widths.h"
#include "tests/app/same_style.h"
#include "tests/support/qt_test_support.h"
#include "tests/support/test_support.h"

namespace arv::app {
namespace {

using test::ExpectSameStyle;

// Name under which SaveGrab files this suite's pictures.
constexpr std::string_view kSuite = "app_style_editor_tests";

// Looks a child up by type and object name. A missing one is recorded as a failure naming it, and
// null is returned.
template <typename T>
T* Find(QWidget& window, const char* name) {
    T* child = window.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Runs the editor on list; `inside` drives it while it is open and closes it.
bool Edit(TFrm_TypeSettings& editor, TTypeSettingList& list, std::string& name,
          const std::function<void(TFrm_TypeSettings&)>& inside, const std::string& sample = {}) {
    // The callback runs while EditStyles is in its modal loop. If `inside` left the editor open,
    // it is rejected here so that EditStyles returns. The result is whatever EditStyles reported;
    // sample is passed to it as the preview text.
    test::ModalAnswer answer([&](QWidget*) {
        inside(editor);
        if (editor.isVisible())
            editor.reject();
    });
    const bool ok = editor.EditStyles(list, name, sample);
    EXPECT_TRUE(answer.answered());
    return ok;
}

void Click(QWidget& window, const char* name) {
    auto* button = Find<QAbstractButton>(window, name);
    // Being an ASSERT inside a void helper, a failure here ends only this helper; the test itself
    // carries on.
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
}

void Accept(QWidget& window) {
    Find<QPushButton>(window, "bt_ok")->click();
}

// Types into a spin edit and leaves it (the edit then reads its text).
void TypeInto(QAbstractSpinBox* spin, const QString& text) {
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Selecting everything first makes the typed text replace the old value instead of being
    // inserted into it.
    edit->selectAll();
    QTest::keyClicks(edit, text);
    // Makes the spin box take the typed text now, as leaving it would. The test below expects 5000
    // typed into the line length to read back as 999.
    spin->interpretText();
}

// Types into an editable combo box, key by key, without leaving it.
void TypeInto(QComboBox* combo, const QString& text) {
    // With no interpretText or focus change, each keystroke reaches the editor on its own, which
    // the name test relies on.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), text);
}

TTypeSettingList TwoStyles() {
    // A default first style, then one named "Title" with outline size 5. Tests compare against a
    // fresh copy as the known starting values.
    TTypeSettingList list;
    list.Add();
    list.Add().SetName("Title");
    list.GetItem(1).SetOutlineSize(5);
    return list;
}

// The composite the preview should show for a style and text, made here from
// a map rendered by the subtitle renderer and the rectangle worked out again.
TBitmap32 ExpectedPreview(const TTypeSettingEntry& shown, const std::string& text, int width,
                          int height, bool* missing_characters) {
    // Worked on a copy rescaled to 720x572, the resolution the editor's title shows.
    TTypeSettingEntry style = shown;
    style.Rescale(720, 572);
    TDVDPalette palette;
    TSubtitleMap32 map(palette, style);
    map.SetLines(SampleLines(text));
    map.Render();
    *missing_characters = !map.MissingCharacters().empty();
    TBitmap32 composite(width, height, Color32(0, 0, 0));
    TRect rect;
    // Fits a 4:3 rectangle, centred, into width x height. For 400x400, 1200 < 1600, so h = 300 and
    // the rectangle runs from y 50 to y 350. For 800x300, the test fails, so w = 400 and the
    // rectangle runs from x 200 to x 600.
    if (width * 3 < height * 4) {
        const int h = static_cast<int>(std::lround(width * 3 / 4.0));
        rect = {0, (height - h) / 2, width, (height - h) / 2 + h};
    } else {
        const int w = static_cast<int>(std::lround(height * 4 / 3.0));
        rect = {(width - w) / 2, 0, (width - w) / 2 + w, height};
    }
    // A 320x256 flat background is blended into the rectangle. The 720x572 rendered subtitle
    // picture is then blended over it, both scaled to the same rectangle.
    TBitmap32 background(320, 256, Color32(0xC0, 0xDC, 0xC0));
    background.draw_mode = TDrawMode::Blend;
    background.DrawTo(composite, rect, {0, 0, 320, 256});
    TBitmap32 picture = map.Picture();
    picture.draw_mode = TDrawMode::Blend;
    picture.DrawTo(composite, rect, {0, 0, 720, 572});
    return composite;
}

// Counts pixels exactly equal to colour; a near match does not count.
int CountColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

class StyleEditor : public ::testing::Test {
  protected:
    // Declared first so it is built before, and destroyed after, the editor that is given it.
    TfrmFont font_dialog_;
    TFrm_TypeSettings editor_{font_dialog_};
};

TEST_F(StyleEditor, PreviewIsTheRenderersPictureInEveryScript) {
    struct Case {
        const char* script;
        std::string text;
    };
    for (const Case& c :
         {Case{"latin", "Multiline subtitle\nwith a second line"},
          Case{"arabic", "مرحبا بكم في العرض"}, Case{"cjk", "中文字幕测试\n日本語の字幕"}}) {
        SCOPED_TRACE(c.script);
        // Each script starts from a fresh list, so one case's edits cannot leak into the next.
        TTypeSettingList list = TwoStyles();
        std::string name = "Title";
        Edit(
            editor_, list, name,
            [&](TFrm_TypeSettings& e) {
                QApplication::processEvents();
                const QImage& shown = e.PreviewFrame().Picture();
                ASSERT_FALSE(shown.isNull());
                // Starts true, so the check below passes only if ExpectedPreview really cleared
                // it.
                bool missing = true;
                const TBitmap32 expected = ExpectedPreview(*e.CurrentStyle(), c.text, shown.width(),
                                                           shown.height(), &missing);
                EXPECT_FALSE(missing) << "a character had no face";
                // Pixel-for-pixel equality with the picture composed here from the renderer's own
                // output.
                EXPECT_TRUE(shown == ToQImage(expected));
                // The text is really there: the same picture without it differs.
                bool unused = false;
                const TBitmap32 empty =
                    ExpectedPreview(*e.CurrentStyle(), "", shown.width(), shown.height(), &unused);
                EXPECT_FALSE(shown == ToQImage(empty));
                test::SaveGrab(e, kSuite, std::string("editor_") + c.script);
            },
            c.text);
    }
}

TEST_F(StyleEditor, ControlsWriteTheShownStyle) {
    TTypeSettingList list = TwoStyles();
    std::string name = "Title";
    // Every colour button then receives red, without a colour dialog.
    editor_.pick_colour = [](const QColor&) { return QColor(255, 0, 0); };
    const bool ok = Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        EXPECT_EQ(Find<QGroupBox>(e, "gb_style")->title(),
                  "Current Style [Title], Resolution 720x572");
        Find<QComboBox>(e, "cb_font_size")->setCurrentText("72");
        // The test expects bold to survive, giving bold and italic together.
        Click(e, "bt_italic");
        Click(e, "bt_color_text");
        Find<QSpinBox>(e, "spe_contrast_text")->setValue(0);
        // The expected values below show the contrast spins landing in the top byte: 0x00 for the
        // text and 0xFF for the background.
        Find<QSpinBox>(e, "spe_contrast_background")->setValue(255);
        Find<QComboBox>(e, "cb_wrap_style")->setCurrentIndex(2);
        TypeInto(Find<QSpinBox>(e, "spe_line_length"), "5000");
        EXPECT_EQ(Find<QSpinBox>(e, "spe_line_length")->text(), "999");
        EXPECT_EQ(e.CurrentStyle()->LineBreak(), 999);
        // Stored in tenths: 12.3 is expected back as 123.
        TypeInto(Find<QDoubleSpinBox>(e, "spe_angle"), "12.3");
        Click(e, "rbta_topleft");
        Click(e, "rbs_bottomright");
        Find<QSpinBox>(e, "spe_shadow_offset")->setValue(7);
        Click(e, "ck_opaque");
        Click(e, "ck_full_connexity");
        Find<QSpinBox>(e, "spe_left")->setValue(11);
        Find<QSpinBox>(e, "spe_xscale")->setValue(50);
        auto* pages = e.findChild<QActionGroup*>("SlCodePage");
        ASSERT_NE(pages, nullptr);
        // The page is picked by the action's data, not its text. Choosing it is also expected to
        // turn on right-to-left reading order.
        for (QAction* item : pages->actions())
            if (item->data().toUInt() == 1256)
                item->trigger();
        EXPECT_TRUE(Find<QPushButton>(e, "bt_code_page")
                        ->toolTip()
                        .startsWith("Text written with Code Page #1256: "));
        // The preview follows at once: opaque red text is in the picture.
        QApplication::processEvents();
        // More than 50 pixels of exact red must appear before OK is pressed.
        EXPECT_GT(CountColour(e.PreviewFrame().Picture(), qRgb(255, 0, 0)), 50);
        Accept(e);
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(name, "Title");
    const TTypeSettingEntry& s = list.GetItem(1);
    EXPECT_EQ(s.Font().Size(), 72);
    EXPECT_EQ(s.Font().Style(), fsBold | fsItalic);
    EXPECT_EQ(s.CText(), 0x00FF0000u);
    EXPECT_EQ(s.CBackground(), 0xFF000000u);
    EXPECT_EQ(s.WrapStyle(), WS_EOL_WORDWRAP);
    EXPECT_EQ(s.LineBreak(), 999);
    EXPECT_EQ(s.Angle(), 123);
    EXPECT_EQ(s.Align(), STTA_TOPLEFT);
    EXPECT_EQ(s.ShadowAlign(), STTA_BOTTOM_RIGHT);
    EXPECT_EQ(s.ShadowOffset(), 7);
    EXPECT_TRUE(s.OpaqueBox());
    EXPECT_TRUE(s.FullConnexity());
    EXPECT_EQ(s.LeftMargin(), 11);
    EXPECT_EQ(s.ScaleX(), 50);
    EXPECT_EQ(s.CodePage(), 1256u);
    EXPECT_TRUE(s.RTLReadingOrder());
    EXPECT_EQ(s.OutlineSize(), 5);  // untouched
    // The first style must still equal a fresh TwoStyles() first style.
    ExpectSameStyle(list.GetItem(0), TwoStyles().GetItem(0));
}

TEST_F(StyleEditor, LineLengthZeroShowsAuto) {
    TTypeSettingList list;
    list.Add().SetLineBreak(0);
    std::string name;
    Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        EXPECT_EQ(Find<QSpinBox>(e, "spe_line_length")->text(), "Auto.");
    });
    EXPECT_EQ(name, "Default");  // no style of that name: the first one's
}

TEST_F(StyleEditor, CancelLeavesTheListUntouched) {
    const TTypeSettingList before = TwoStyles();
    TTypeSettingList list = before;
    std::string name = "Default";
    editor_.pick_colour = [](const QColor&) { return QColor(0, 0, 255); };
    const bool ok = Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        // Each change below, new and delete included, is made on the editor's working copy, which
        // Cancel throws away.
        Find<QComboBox>(e, "cb_font_size")->setCurrentText("72");
        Click(e, "bt_color_outline");
        Click(e, "bt_default");
        Click(e, "bt_new_style");
        Click(e, "bt_delete_style");
        Click(e, "bt_cancel");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(name, "Default");
    ASSERT_EQ(list.Count(), before.Count());
    for (int i = 0; i < list.Count(); ++i)
        ExpectSameStyle(list.GetItem(i), before.GetItem(i));
    // The working copy is emptied once the editor returns, even after Cancel.
    EXPECT_EQ(editor_.WorkingList().Count(), 0);  // cleared afterwards
}

TEST_F(StyleEditor, StyleListActions) {
    TTypeSettingList list = TwoStyles();
    std::string name = "Default";
    const bool ok = Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        auto* names = Find<QComboBox>(e, "cb_style_name");
        // Each name typed on the way is taken while no other style has it;
        // the other style's name in other letters is refused.
        TypeInto(names, "title");
        EXPECT_EQ(e.CurrentStyle()->Name(), "titl");
        EXPECT_EQ(names->itemText(0), "titl");
        emit names->lineEdit()->editingFinished();
        EXPECT_EQ(names->currentText(), "titl");  // the refused text gives way
        TypeInto(names, "Body");
        EXPECT_EQ(e.CurrentStyle()->Name(), "Body");
        EXPECT_EQ(names->itemText(0), "Body");
        EXPECT_EQ(Find<QGroupBox>(e, "gb_style")->title(),
                  "Current Style [Body], Resolution 720x572");
        // New: written back first, then a default style with a fresh name.
        Find<QSpinBox>(e, "spe_vertical")->setValue(60);
        // The vertical margin of 60 is written back into "Body" before the new style, with its
        // default of 33, is shown.
        Click(e, "bt_new_style");
        EXPECT_EQ(e.WorkingList().Count(), 3);
        // Named after its position as the third style.
        EXPECT_EQ(e.CurrentStyle()->Name(), "style #3");
        EXPECT_EQ(Find<QSpinBox>(e, "spe_vertical")->value(), 33);
        // Delete shows the style before it.
        Click(e, "bt_delete_style");
        EXPECT_EQ(e.CurrentStyle()->Name(), "Title");
        // Choosing another style in the list shows it.
        names->setCurrentIndex(0);
        emit names->activated(0);
        EXPECT_EQ(e.CurrentStyle()->Name(), "Body");
        EXPECT_EQ(Find<QSpinBox>(e, "spe_vertical")->value(), 60);
        // Default: the defaults, name included.
        Click(e, "bt_default");
        EXPECT_EQ(e.CurrentStyle()->VertMargin(), 33);
        EXPECT_EQ(e.CurrentStyle()->Name(), "style #2");
        // Removes the reset style, leaving "Title" as the only style and the name handed back.
        Click(e, "bt_delete_style");
        // One style left: Delete is off and does nothing.
        EXPECT_FALSE(Find<QPushButton>(e, "bt_delete_style")->isEnabled());
        Accept(e);
    });
    ASSERT_TRUE(ok);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0).Name(), "Title");
    EXPECT_EQ(name, "Title");
}

TEST_F(StyleEditor, EmptyListDisablesTheStyleControls) {
    TTypeSettingList list;
    std::string name = "Anything";
    const bool ok = Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        EXPECT_FALSE(Find<QGroupBox>(e, "gb_style")->isEnabled());
        EXPECT_EQ(Find<QGroupBox>(e, "gb_style")->title(), "Current Style [-]");
        EXPECT_FALSE(Find<QPushButton>(e, "bt_delete_style")->isEnabled());
        Accept(e);
    });
    EXPECT_TRUE(ok);
    // With no styles, the chosen name comes back empty.
    EXPECT_EQ(name, "");
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(StyleEditor, ChoosingASizeSuggestsALineLength) {
    TTypeSettingList list;
    list.Add().Font().SetName("DejaVu Sans");
    std::string name;
    Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        auto* sizes = Find<QComboBox>(e, "cb_font_size");
        const int index = sizes->findText("36");
        sizes->setCurrentIndex(index);
        // Emitted by hand, as setCurrentIndex alone does not emit activated.
        emit sizes->activated(index);
        // The expected suggestion is worked out with the same estimate, font and size, so only the
        // message wording is checked here.
        const int estimate = EstimateCharsPerLine("DejaVu Sans", 36, true, false);
        EXPECT_EQ(e.LastSuggestion(),
                  QString("Line length:\nWith the current font settings, we recommend a value "
                          "of %1")
                      .arg(estimate));
    });
}

TEST_F(StyleEditor, FontDialogEditsTheShownStyle) {
    TTypeSettingList list;
    list.Add();
    std::string name;
    const bool ok = Edit(editor_, list, name, [](TFrm_TypeSettings& e) {
        // Queued before the click, so it runs inside the font dialog's modal loop. There
        // activeModalWidget() is the font dialog, not the editor.
        QTimer::singleShot(0, [] {
            auto* dialog = dynamic_cast<TfrmFont*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Font");
            // The default style's font is expected to be size 24 and bold.
            EXPECT_EQ(dialog->WorkingFont().Size(), 24);
            EXPECT_TRUE(dialog->WorkingFont().Bold());
            Find<QComboBox>(*dialog, "cbFont")->setCurrentText("DejaVu Serif");
            Find<QComboBox>(*dialog, "cbSize")->setCurrentText("18");
            Find<QCheckBox>(*dialog, "CxBold")->setChecked(false);
            Find<QCheckBox>(*dialog, "cxUnderline")->setChecked(true);
            auto* html = Find<QLineEdit>(*dialog, "edHtmlColor");
            html->selectAll();
            QTest::keyClicks(html, "00ff00");
            test::SaveGrab(*dialog, kSuite, "font_dialog");
            dialog->accept();
        });
        // Blocks until the queued callback accepts the font dialog; the editor is then accepted
        // with the new font.
        Click(e, "bt_fontdlg");
        Accept(e);
    });
    ASSERT_TRUE(ok);
    const TTypeSettingEntry& s = list.GetItem(0);
    EXPECT_EQ(s.Font().Name(), "DejaVu Serif");
    EXPECT_EQ(s.Font().Size(), 18);
    // Bold was cleared and underline set, so underline is the only style left.
    EXPECT_EQ(s.Font().Style(), fsUnderline);
    EXPECT_EQ(s.CText(), 0x0000FF00u);
}

TEST(FontDialog, ExecuteGivesTheFontBackOnlyOnOk) {
    TfrmFont dialog;
    TFontDescription font;
    font.SetName("DejaVu Sans");
    font.SetSize(20);
    // The stored value and the HTML text have their bytes in opposite order. 0x0000FF shows as
    // "#FF0000", and typing "#0000ff" stores 0xFF0000.
    font.SetColor(0x0000FF);  // red
    // Runs once rejected and once accepted: only the accepted run may change the caller's font.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        TFontDescription edited = font;
        test::ModalAnswer answer([&](QWidget* w) {
            auto& d = *static_cast<TfrmFont*>(w);
            auto* html = Find<QLineEdit>(d, "edHtmlColor");
            EXPECT_EQ(html->text(), "#FF0000");
            html->selectAll();
            // Text that is not a colour leaves the working colour as it was.
            QTest::keyClicks(html, "zz0000");  // does not read: ignored
            EXPECT_EQ(d.WorkingFont().Color(), 0x0000FF);
            html->selectAll();
            QTest::keyClicks(html, "#0000ff");
            EXPECT_EQ(d.WorkingFont().Color(), 0xFF0000);
            // A size left empty puts the font's size back.
            auto* size = Find<QComboBox>(d, "cbSize");
            // Clearing the size and finishing the edit brings back the font's own size of 20.
            size->lineEdit()->clear();
            emit size->lineEdit()->editingFinished();
            EXPECT_EQ(size->currentText(), "20");
            accept ? d.accept() : d.reject();
        });
        // Execute returns true only on OK, and only then is the edited colour written into the
        // caller's font.
        EXPECT_EQ(dialog.Execute(edited), accept);
        EXPECT_EQ(edited.Color(), accept ? 0xFF0000 : 0x0000FF);
    }
}

TEST(FontDialog, CharacterSetsOfTheFace) {
    TfrmFont dialog;
    TFontDescription font;
    font.SetName("WenQuanYi Micro Hei");
    font.SetCharset(134);
    // The test expects character set 134 to show as GB2312_CHARSET, with its own sample text.
    dialog.ShowFont(font);
    auto* sets = Find<QComboBox>(dialog, "cbCharset");
    EXPECT_EQ(sets->currentText(), "GB2312_CHARSET");
    EXPECT_EQ(Find<QLabel>(dialog, "pnlSample")->text(), "微软中文软件");
    // Another face refills the list; its sets no longer hold GB2312.
    Find<QComboBox>(dialog, "cbFont")->setCurrentText("DejaVu Sans");
    EXPECT_EQ(sets->findText("GB2312_CHARSET"), -1);
    EXPECT_NE(sets->findText("RUSSIAN_CHARSET"), -1);
    // Choosing RUSSIAN_CHARSET is expected to store 204 in the working font and to switch the
    // sample text.
    sets->setCurrentIndex(sets->findText("RUSSIAN_CHARSET"));
    EXPECT_EQ(dialog.WorkingFont().Charset(), 204);
    EXPECT_EQ(Find<QLabel>(dialog, "pnlSample")->text(), "AaBbБбФф");
}

// The options dialog's "Text subtitles rendering settings" opens the editor
// on the settings' own style list.
TEST(StyleEditorEntry, OptionsDialogOpensTheEditorOnTheSettingsStyles) {
    TFrm_ReelforgeMain window({}, 0);
    auto* options = window.findChild<TFrm_Options*>("Frm_Options");
    ASSERT_NE(options, nullptr);
    TReelforgeSettings& settings = window.Settings();
    ASSERT_GT(settings.Stt_TypeSettings.Count(), 0);
    bool editor_seen = false;
    // The callback drives the options dialog. It queues the editor's part, which runs inside the
    // editor's modal loop once the button opens it, and then rejects the options dialog.
    test::ModalAnswer answer([&](QWidget* dialog) {
        QTimer::singleShot(0, [&] {
            auto* editor = dynamic_cast<TFrm_TypeSettings*>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            editor_seen = true;
            EXPECT_EQ(editor->CurrentStyle()->Name(), settings.Stt_TypeSettings.GetItem(0).Name());
            Find<QSpinBox>(*editor, "spe_vertical")->setValue(77);
            Accept(*editor);
        });
        Click(*dialog, "Btn_SubtitleStyles");
        static_cast<QDialog*>(dialog)->reject();
    });
    // The options dialog is rejected, yet the margin of 77 is expected to stay. The editor works
    // directly on the settings' style list, not on a copy the dialog would discard.
    EXPECT_FALSE(options->Execute(settings, std::nullopt, -1, nullptr));
    EXPECT_TRUE(editor_seen);
    EXPECT_EQ(settings.Stt_TypeSettings.GetItem(0).VertMargin(), 77);
}

// Pictures of both windows for a person to look at; also run under xvfb-run.
TEST(StyleEditorScreens, EditorAndFontDialog) {
    // Included in file names, so grabs taken under different platforms do not overwrite each
    // other.
    const std::string platform = QApplication::platformName().toStdString();
    TfrmFont font_dialog;
    TFrm_TypeSettings editor(font_dialog);
    TTypeSettingList list = TwoStyles();
    std::string name = "Default";
    Edit(
        editor, list, name,
        [&](TFrm_TypeSettings& e) {
            e.resize(1100, 600);
            QApplication::processEvents();
            // Gives pending layout and painting 50 ms before the grab.
            QTest::qWait(50);
            const auto file = test::SaveGrab(e, kSuite, "style_editor_" + platform);
            EXPECT_TRUE(std::filesystem::exists(file));
            // "Code Page" whole beside its menu's arrow.
            const auto clipped = test::ClippedControlTexts(e);
            EXPECT_TRUE(clipped.empty()) << test::Describe(clipped);
        },
        "Subtitles drawn by the disc's renderer\nمرحبا 中文字幕");
    test::ModalAnswer answer([&](QWidget* w) {
        QTest::qWait(50);
        const auto file = test::SaveGrab(*w, kSuite, "font_dialog_" + platform);
        EXPECT_TRUE(std::filesystem::exists(file));
        static_cast<QDialog*>(w)->reject();
    });
    TFontDescription font;
    // The callback rejects the dialog, so Execute is expected to return false.
    EXPECT_FALSE(font_dialog.Execute(font));
}

}  // namespace
}  // namespace arv::app
