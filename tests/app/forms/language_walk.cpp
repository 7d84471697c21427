/*
 * Collects every text a window shows a user and checks those texts against a pseudo-translation.
 * ReadWindow walks the window's widgets and actions, keeps only those shown in that window and not
 * under a data control, and hands each widget to ReadWidget, which uses ReadModel for tree views.
 * Unmarked strips marked parts and known non-words so ExpectMarked can flag any word left over.
 * PseudoLanguage's SetUp clears the program's stored settings and installs a miss reporter that
 * fills misses_ under its mutex, and TearDown removes it. MakePseudoPack first runs the program
 * with "-co" to write the reference pack, then runs a script that builds the pseudo pack from it.
 */
#include "tests/app/forms/language_walk.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <regex>

#include "app/forms/main_window.h"
#include "app/settings/program_key.h"
#include "core/lang_pack.h"
#include "core/text_storage.h"
#include "platform/registry.h"

namespace arv::test {

namespace fs = std::filesystem;

namespace {

// Lists and labels whose entries are data, not the program's texts.
const std::set<std::string>& DataControls() {
    // IsData matches these against the name of an object or of any of its ancestors, so naming a
    // container also skips everything inside it.
    static const std::set<std::string> names = {
        // language names of the language table and the packs' own titles
        "cb_stt_language",
        "cb_aud_language",
        "cb_languages",
        "CbLanguage",
        "CbDvdLanguage",
        "Lb_Languages",
        // drives, speeds, themes, fonts, sizes, character sets, code pages, styles
        "dvd_writers_list",
        "CbSpeeds",
        "Gen_Theme",
        "cbFont",
        "cbSize",
        "cbCharset",
        "cb_font_name",
        "cb_font_size",
        "SubMnu_CodePage",
        "cb_style_name",
        "CbStyles",
        // the product's name and address, a file's name, a sample
        "Lbl_Product",
        "Lbl_Web",
        "lb_filename",
        "pnlSample",
    };
    return names;
}

// Empty or whitespace-only texts are dropped, so a widget without a caption adds no entry.
void Seen(TSeenTexts& out, const std::string& where, const QString& text) {
    if (!text.trimmed().isEmpty())
        out.push_back({where, text.toStdString()});
}

// The window a widget shows in; a menu belongs to the window it drops from.
QWidget* OwnerWindow(QWidget* widget) {
    // A submenu's parent is another menu, so the loop climbs until it reaches a non-menu; a menu
    // with no parent is its own window.
    while (auto* menu = qobject_cast<QMenu*>(widget)) {
        if (menu->parentWidget() == nullptr)
            return menu;
        widget = menu->parentWidget();
    }
    return widget->window();
}

// Climbs the whole parent chain, so a list's items or a menu's actions count as data when their
// owner is listed.
bool IsData(const QObject* object) {
    for (const QObject* o = object; o != nullptr; o = o->parent())
        if (DataControls().count(o->objectName().toStdString()))
            return true;
    return false;
}

void ReadModel(const QAbstractItemModel& model, const QModelIndex& parent, const std::string& where,
               TSeenTexts& out) {
    // Depth-first over column 0 only; each level appends its row, so the first child of the third
    // row is reported as where + "/2/0".
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const std::string at = where + "/" + std::to_string(row);
        Seen(out, at, index.data(Qt::DisplayRole).toString());
        ReadModel(model, index, at, out);
    }
}

void ReadWidget(QWidget* w, const std::string& where, TSeenTexts& out) {
    // The hint is read for every widget, before the type checks.
    Seen(out, where + ".hint", w->toolTip());
    // Only the first matching type is read, so a widget adds one kind of caption besides its hint.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        Seen(out, where, label->text());
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        Seen(out, where, button->text());
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        Seen(out, where, group->title());
    } else if (auto* menu = qobject_cast<QMenu*>(w)) {
        Seen(out, where, menu->title());
    } else if (auto* dock = qobject_cast<QDockWidget*>(w)) {
        Seen(out, where, dock->windowTitle());
    } else if (auto* status = qobject_cast<QStatusBar*>(w)) {
        Seen(out, where, status->currentMessage());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        for (int i = 0; i < combo->count(); ++i)
            Seen(out, where + "[" + std::to_string(i) + "]", combo->itemText(i));
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            Seen(out, where + "[" + std::to_string(i) + "]", list->item(i)->text());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            Seen(out, where + "[" + std::to_string(i) + "]", tabs->tabText(i));
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        Seen(out, where, edit->toPlainText());
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
        // Every spin box gives its special value text; only an integer QSpinBox gives a suffix.
        Seen(out, where + ".special", spin->specialValueText());
        if (auto* number = qobject_cast<QSpinBox*>(w))
            Seen(out, where + ".suffix", number->suffix());
    }
    // A QTreeWidget is a QTreeView too, but this else-if gives it only its header's titles and
    // hints; the model walk below is for other tree views.
    if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
        const QTreeWidgetItem* header = tree->headerItem();
        for (int c = 0; header != nullptr && c < header->columnCount(); ++c) {
            Seen(out, where + ".column" + std::to_string(c), header->text(c));
            Seen(out, where + ".column" + std::to_string(c) + ".hint", header->toolTip(c));
        }
    } else if (auto* view = qobject_cast<QTreeView*>(w); view && view->model()) {
        ReadModel(*view->model(), {}, where, out);
    }
}

}  // namespace

TSeenTexts ReadWindow(QWidget& window) {
    TSeenTexts out;
    const std::string name = window.objectName().toStdString();
    // The title is read apart, since ReadWidget reads no window title except a dock's.
    Seen(out, name + ".title", window.windowTitle());
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // Putting the window first lets its own hint and caption be read with its children.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        // Drops widgets shown in another window, such as a dialog's children or a parentless menu,
        // and anything under a data control.
        if (OwnerWindow(w) != &window || IsData(w))
            continue;
        ReadWidget(
            w,
            name + "." + w->objectName().toStdString() + "(" + w->metaObject()->className() + ")",
            out);
    }
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->isSeparator() || IsData(action))
            continue;
        QWidget* holder = nullptr;
        // The holder is the nearest widget ancestor; actions with none, or held in another window,
        // are skipped.
        for (QObject* o = action->parent(); o != nullptr && holder == nullptr; o = o->parent())
            holder = qobject_cast<QWidget*>(o);
        if (holder == nullptr || OwnerWindow(holder) != &window)
            continue;
        const std::string where = name + "." + action->objectName().toStdString() + "(action)";
        Seen(out, where, action->text());
        Seen(out, where + ".hint", action->toolTip());
    }
    return out;
}

std::string Unmarked(std::string text, const std::vector<std::string>& data) {
    // Matches one "[!" ... "!]" with no mark inside; repeating until nothing changes removes
    // nested marks from the inside out, so "[!a [!b!] c!]" becomes "[!a   c!]" and then a single
    // space.
    static const std::regex innermost(R"(\[!((?:(?!\[!|!\])[\s\S])*)!\])");
    for (std::string before; before != text;) {
        before = text;
        text = std::regex_replace(text, innermost, " ");
    }
    for (const std::string& d : data)
        for (size_t at; !d.empty() && (at = text.find(d)) != std::string::npos;)
            text.replace(at, d.size(), " ");
    // Removes forms like "4 Mb.", a digit with its unit and period, then parenthesised patterns
    // starting with "(*", then "[X]" and "[ ]".
    static const std::regex units(R"(\d\s*(b|Kb|Mb|Gb|Tb)\.)");
    static const std::regex patterns(R"(\(\*[^)]*\))");
    static const std::regex checks(R"(\[[X ]\])");
    text = std::regex_replace(text, units, " ");
    text = std::regex_replace(text, patterns, " ");
    return std::regex_replace(text, checks, " ");
}

void ExpectMarked(const TSeenTexts& texts, const std::vector<std::string>& data) {
    // One letter alone is a mark on a button (B, I, U, S), not a word.
    static const std::regex word(R"([A-Za-z]{2,})");
    // Any remaining run of two or more ASCII letters fails, and the message shows the unmodified
    // text.
    for (const TSeenText& seen : texts)
        EXPECT_FALSE(std::regex_search(Unmarked(seen.text, data), word))
            << seen.where << ": \"" << seen.text << "\"";
}

void ExpectNoMarks(const TSeenTexts& texts) {
    // A text fails on any "[!", even one without its closing "!]".
    for (const TSeenText& seen : texts)
        EXPECT_EQ(seen.text.find("[!"), std::string::npos) << seen.where << ": " << seen.text;
}

void PseudoLanguage::SetUp() {
    // Starting each test without the program's settings key keeps earlier runs' choices out of it.
    platform::TRegistry(platform::RootKey::CurrentUser).DeleteKey(app::kProgramKey);
    TTextStorage::SetMissReporter([this](std::string_view text) {
        // Lookups may come from several threads, so every insertion takes the lock.
        const std::lock_guard lock(misses_mutex_);
        misses_.insert(std::string(text));
    });
}

void PseudoLanguage::TearDown() {
    // Clearing the reporter keeps later lookups from reaching this fixture after it is destroyed.
    TTextStorage::SetMissReporter(nullptr);
}

std::unique_ptr<app::TFrm_ReelforgeMain> PseudoLanguage::Window(
    std::vector<std::string> parameters) {
    auto window =
        std::make_unique<app::TFrm_ReelforgeMain>(std::move(parameters), 0, folder_.path());
    window->resize(900, 640);
    window->show();
    // Waits up to 5000 ms; on a timeout the failure is recorded but the window is still returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Activated(); }, 5000));
    // Pending events are handled so the window's texts and layout are current before a test reads
    // them.
    QApplication::processEvents();
    return window;
}

void PseudoLanguage::MakePseudoPack() {
    const fs::path lang = folder_ / "lang";
    {
        // The window is destroyed at the block's end, before the script runs.
        auto writer = Window({"-co"});
        ASSERT_TRUE(fs::exists(lang / "RFX_ORIGINAL.SPK"));
    }
    const auto made = ::arv::test::Run({"python3", (DataDir() / "lang" / "pseudo_pack.py").string(),
                                        (lang / "RFX_ORIGINAL.SPK").string(),
                                        LanguagePackFile(lang, "RFX_", kPseudoLangId).string(),
                                        std::to_string(kPseudoLangId)});
    // The script's output is shown when it fails.
    ASSERT_EQ(made.exit_code, 0) << made.output;
}

void PseudoLanguage::ExpectNoMisses() const {
    const std::lock_guard lock(misses_mutex_);
    std::string missed;
    // Texts come out in sorted order, because misses_ is a std::set.
    for (const std::string& text : misses_)
        missed += "\"" + text + "\"\n";
    EXPECT_TRUE(misses_.empty()) << "looked up, in no table:\n" << missed;
}

}  // namespace arv::test
