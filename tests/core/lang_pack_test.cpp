/*
 * Checks language packs. TLanguageRecord applies a pack file to a tree of TTranslatable components
 * or exports the tree's texts into one. TLangList scans a folder for packs, switches between them
 * and the built-in English, keeps the choice in the registry and restores it at the next start.
 * Node fakes a control, and TestApp builds an application with one window holding a button, a
 * list, an unmarked label and a text table. The pack files come from MakePackFixtures in the
 * test's own folder.
 */
#include "core/lang_pack.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "core/store_file.h"
#include "platform/registry.h"
#include "tests/core/pack_fixtures.h"
#include "tests/platform/scoped_env.h"
#include "tests/support/test_support.h"

namespace arv {
namespace {

namespace fs = std::filesystem;

// A control of a test window.
class Node : public TTranslatable {
  public:
    explicit Node(std::string name) : name_(std::move(name)) {}
    std::string Name() const override { return name_; }
    // Children first, then the text table.
    std::vector<TTranslatable*> Components() override {
        std::vector<TTranslatable*> out;
        for (auto& c : children)
            out.push_back(c.get());
        if (table)
            out.push_back(table.get());
        return out;
    }
    // unreadable makes Text() throw, like a control whose text can't be read.
    std::optional<std::string> Text() const override {
        if (unreadable)
            throw std::runtime_error("unreadable");
        return text;
    }
    void SetText(const std::string& v) override { text = v; }
    std::optional<std::string> Hint() const override { return hint; }
    void SetHint(const std::string& v) override { hint = v; }
    std::optional<bool> ShowHint() const override { return show_hint; }
    void SetShowHint(bool v) override { show_hint = v; }
    // Lines and item index exist only for a list; other nodes give nullopt.
    std::optional<std::vector<std::string>> GetLines() const override {
        return has_lines ? std::optional(lines) : std::nullopt;
    }
    void SetLines(const std::vector<std::string>& v) override { lines = v; }
    std::optional<int> ItemIndex() const override {
        return has_lines ? std::optional<int>(item_index) : std::nullopt;
    }
    void SetItemIndex(int v) override { item_index = v; }
    void SetReadingOrder(int v) override { reading_order = v; }
    // nullptr means the component has no font; the application node has none.
    TTranslatableFont* Font() override { return has_font ? &font : nullptr; }

    Node& Add(std::string name) {
        children.push_back(std::make_unique<Node>(std::move(name)));
        return *children.back();
    }

    std::string name_;
    std::optional<std::string> text, hint;
    std::optional<bool> show_hint;
    bool has_lines = false;
    std::vector<std::string> lines;
    int item_index = -1;
    int reading_order = 0;
    bool has_font = true;
    bool unreadable = false;  // Text() throws
    // Face Tahoma, size 8.
    TTranslatableFont font{"Tahoma", 0, 8};
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<TTextStorageNode> table;
};

// The application object with one window: a button, a list, a label and a text table.
struct TestApp {
    Node app{""};
    Node* window;
    Node* ok;
    Node* list;
    Node* label;
    // Five untranslated items; Reference() later gives them back for comparison.
    TTextStorage texts{{"One", "Two", "Three", "Four", "Five"}};

    TestApp() {
        app.has_font = false;
        window = &app.Add("Frm_Main");
        window->text = "Window";
        ok = &window->Add("Btn_Ok");
        ok->text = "OK";
        ok->hint = "Close";
        ok->show_hint = false;
        list = &window->Add("Cb_List");
        list->has_lines = true;
        list->lines = {"first", "second", "third"};
        list->item_index = 2;
        label = &window->Add("Lb_Untranslated");
        label->text = "not marked";
        label->font = {"Arial", 0, 6};
        window->table = std::make_unique<TTextStorageNode>("Ts_Texts", texts);
    }
};

class LangPack : public ::testing::Test {
  protected:
    // The pack fixtures are written fresh for every test; a failure there stops the test.
    void SetUp() override { ASSERT_TRUE(MakePackFixtures(dir_.path())); }
    test::TempDir dir_;
    TestApp ui_;
    TExcludedNames none_;
};

TEST_F(LangPack, PacksOfEveryRevisionApply) {
    // Revisions 0 to 4 share the texts checked first; the checks after the continue are left out
    // for revision 0.
    for (int revision = 0; revision <= 4; ++revision) {
        SCOPED_TRACE(revision);
        TestApp ui;
        TLanguageRecord record(4, &ui.app, &none_);
        record.SetMainWindow(ui.window);
        ASSERT_TRUE(record.ApplyFile(dir_ / ("rev" + std::to_string(revision) + ".SPK")));
        EXPECT_EQ(record.LangId, 0x040C);
        EXPECT_EQ(record.Revision, revision);
        EXPECT_EQ(record.Title1, "Français");
        EXPECT_EQ(ui.ok->text, "D'accord");
        EXPECT_EQ(ui.ok->hint, "Fermer");
        // A list record of 3 lines replaces the first 3 of the table's 5.
        EXPECT_EQ(ui.texts.Items(),
                  (std::vector<std::string>{"Un", "Deux", "Trois", "Four", "Five"}));
        EXPECT_EQ(ui.texts.Lookup("two"), "Deux");
        EXPECT_EQ(ui.texts.Lookup("Five"), "Five");
        EXPECT_EQ(ui.list->lines, (std::vector<std::string>{"A", "B", "third"}));
        EXPECT_EQ(ui.list->item_index, 2);  // the selection stays
        if (revision == 0)
            continue;
        EXPECT_EQ(ui.ok->show_hint, true);
        EXPECT_EQ(ui.label->text, "not marked");  // no translated bit
        EXPECT_EQ(ui.window->text, "Fenêtre");
        EXPECT_EQ(record.ProgramVersion, (5u << 24) | (1u << 16) | (2u << 10) | 3u);
        EXPECT_EQ(FormatPackedVersion(record.ProgramVersion), "5.1.2.3");
        EXPECT_EQ(record.FontName, "Verdana");
        EXPECT_EQ(ui.window->font.name, "Verdana");
        EXPECT_EQ(ui.label->font.name, "Arial");  // not the main window's face
        // Only the revision 4 pack raises the label's size from 6 to 10.
        EXPECT_EQ(ui.label->font.size, revision == 4 ? 10 : 6);
    }
}

TEST_F(LangPack, EightBitTextsFollowThePackCharset) {
    TLanguageRecord record(4, &ui_.app, &none_);
    record.SetMainWindow(ui_.window);
    ASSERT_TRUE(record.ApplyFile(dir_ / "ru.SPK"));
    // The pack's 8-bit texts are decoded by its charset; the pack also sets reading order 1 and
    // charset 204 on the window's font.
    EXPECT_EQ(ui_.ok->text, "Привет");
    EXPECT_EQ(ui_.ok->reading_order, 1);
    // An empty font name in the pack leaves the faces alone.
    EXPECT_EQ(ui_.window->font.name, "Tahoma");
    EXPECT_EQ(ui_.window->font.charset, 204);
}

TEST_F(LangPack, UnknownRevisionFailsBeforeAnyChange) {
    TLanguageRecord record(4, &ui_.app, &none_);
    // An unknown revision throws before any text changes; a missing file or another signature only
    // gives false.
    EXPECT_THROW(static_cast<void>(record.ApplyFile(dir_ / "rev5.SPK")), EUnsupportedPackRevision);
    EXPECT_EQ(ui_.ok->text, "OK");
    EXPECT_FALSE(record.ApplyFile(dir_ / "missing.SPK"));
    EXPECT_FALSE(record.ApplyFile(dir_ / "plain.rec"));  // another signature
}

TEST_F(LangPack, AnExportedPackAppliedUnchangedChangesNothing) {
    TExcludedNames excluded;
    // Excluded names are dotted paths in lower case; the list is left out of the export.
    excluded.Add("frm_main.cb_list");
    TLanguageRecord writer(4, &ui_.app, &excluded);
    writer.LangId = 0x0407;
    writer.Title1 = "Deutsch";
    writer.FontName = "Tahoma";
    ASSERT_TRUE(writer.ExportTexts(dir_ / "out.SPK"));

    // The pack as the Python side reads it: groups of 5 records after a 14-record header.
    TStorefile f;
    f.OpenReadOnly(dir_ / "out.SPK", kLanguageFileSignature);
    ASSERT_TRUE(f.Active());
    // 14 header records plus a group of 5 for each exported component: window, button, label and
    // table.
    EXPECT_EQ(f.Count(), 14 + 5 * 4);  // window, button, label, table; the list is excluded
    // Seek takes a record index: 14 is the first group, 19 the second.
    f.Seek(14);
    std::string path;
    EXPECT_EQ(f.ReadString(path, true), 528 + 1);
    EXPECT_EQ(path, "Frm_Main");
    f.Seek(19);
    EXPECT_EQ(f.ReadString(path, true), 528 + 2);
    EXPECT_EQ(path, "Frm_Main.Btn_Ok");
    f.Seek(22);
    int32_t size = 0;
    EXPECT_EQ(f.ReadBuffer({}, size, false), 2);  // a hint not shown
    f.SetOpen(false);

    // Changed after export: the pack keeps the texts from export time, and applying it to a fresh
    // app leaves the English unchanged.
    ui_.ok->text = "changed";
    TestApp fresh;
    TLanguageRecord reader(4, &fresh.app, &none_);
    ASSERT_TRUE(reader.ApplyFile(dir_ / "out.SPK"));
    EXPECT_EQ(reader.Title1, "Deutsch");
    EXPECT_EQ(fresh.ok->text, "OK");
    EXPECT_EQ(fresh.texts.Items()[0], "One");
}

TEST_F(LangPack, MutatedPacksFailCleanly) {
    const std::string good = test::ReadFile(dir_ / "rev4.SPK");
    // Record 0 sits after the signature and the count.
    const size_t first = kLanguageFileSignature.size() + 4;
    struct Case {
        const char* what;
        std::function<void(std::string&)> mutate;
        bool applies;
    } cases[] = {
        {"truncated in the header", [](std::string& s) { s.resize(60); }, false},
        {"signature changed", [](std::string& s) { s[0] = 'X'; }, false},
        {"record 0 length broken", [&](std::string& s) { s[first] = 3; }, false},
        {"cut in the middle of the groups", [](std::string& s) { s.resize(s.size() / 2 + 100); },
         true},
        {"trailing garbage", [](std::string& s) { s += "garbage!"; }, true},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.mutate(bytes);
        test::WriteFile(dir_ / "m.SPK", bytes);
        TestApp ui;
        TLanguageRecord record(4, &ui.app, &none_);
        EXPECT_EQ(record.ApplyFile(dir_ / "m.SPK"), c.applies) << c.what;
    }
}

// A FIFO or a folder in a pack's place is no pack: refused at once.
TEST_F(LangPack, ThingsThatAreNoFilesAreRefusedWithoutWaiting) {
    const fs::path fifo = test::MakeFifo(dir_ / "fifo.SPK");
    fs::create_directories(dir_ / "folder.SPK");
    for (const fs::path& file : {fifo, dir_ / "folder.SPK"}) {
        SCOPED_TRACE(file);
        TestApp ui;
        TLanguageRecord record(4, &ui.app, &none_);
        bool applied = true;
        // EndsBesideFifo is true only if the call finished without waiting on the FIFO.
        EXPECT_TRUE(test::EndsBesideFifo(fifo, [&] { applied = record.ApplyFile(file); }))
            << "it waited on the FIFO";
        EXPECT_FALSE(applied);
        EXPECT_EQ(ui.ok->text, "OK");
    }
}

TEST_F(LangPack, RandomMutationsNeverCrash) {
    const std::string good = test::ReadFile(dir_ / "rev3.SPK");
    std::mt19937 rng(7);
    // 2000 rounds, each changing 1 to 6 random bytes after the signature; ApplyFile may fail, and
    // only EUnsupportedPackRevision may escape.
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = good;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 6); ++i)
            bytes[kLanguageFileSignature.size() + rng() % (bytes.size() - 17)] =
                static_cast<char>(rng());
        test::WriteFile(dir_ / "m.SPK", bytes);
        TestApp ui;
        TLanguageRecord record(4, &ui.app, &none_);
        try {
            static_cast<void>(record.ApplyFile(dir_ / "m.SPK"));
        } catch (const EUnsupportedPackRevision&) {
            // a damaged revision number is reported like any unknown one
        }
    }
}

class LangList : public LangPack {
  protected:
    void SetUp() override {
        LangPack::SetUp();
        fs::create_directories(dir_ / "lang");
        list_.FilePrefix = "RFX_";
        list_.SubDir = "lang";
        list_.RegKey = "Software\\Arv\\VidmorphToDVD";
        list_.SetMainWindow(ui_.window);
        // Every log message is formatted and collected so tests can search it.
        list_.SetOnLog([this](const void*, TSeverity, std::string_view fmt, FormatArgs args) {
            log_ += SafeFormat(fmt, args) + "\n";
        });
    }
    // Installs a fixture under the file name LanguagePackFile builds from the prefix and code.
    void Install(const char* fixture, uint32_t code) {
        fs::copy_file(dir_ / fixture, LanguagePackFile(dir_ / "lang", "RFX_", code),
                      fs::copy_options::overwrite_existing);
    }
    TLangList list_{&ui_.app, dir_.path()};
    std::string log_;
};

TEST_F(LangList, VariantsAreListedUntilTheFirstMissingOne) {
    // The upper 16 bits of a code are the variant, the lower the language; variants are listed
    // from 0 until the first one missing.
    Install("rev4.SPK", 0x0000040C);
    Install("rev0.SPK", 0x0001040C);
    Install("rev1.SPK", 0x00030407);  // variant 3 without 0..2: hidden
    ASSERT_TRUE(list_.ScanLanguages());
    ASSERT_EQ(list_.Count(), 3);
    EXPECT_EQ(list_.Text(0), "English (built-in)");
    EXPECT_EQ(list_.GetLanguageCode(0), TLangList::kBuiltInCode);
    // The version shows in brackets only when the pack carries one; rev0 doesn't.
    EXPECT_EQ(list_.Text(1), "Français [5.1.2.3] - France");
    EXPECT_EQ(list_.Text(2), "Français - France");
    EXPECT_EQ(list_.GetLanguageCode(2), 0x0001040Cu);
    // An index out of range gives code 0.
    EXPECT_EQ(list_.GetLanguageCode(5), 0u);

    fs::remove(LanguagePackFile(dir_ / "lang", "RFX_", 0x040C));
    // No pack left: ScanLanguages gives false, yet the built-in English stays listed.
    EXPECT_FALSE(list_.ScanLanguages());
    EXPECT_EQ(list_.Count(), 1);  // English is always there
}

TEST_F(LangList, SwitchingSavesTheChoiceAndAppliesThePack) {
    Install("rev4.SPK", 0x040C);
    Install("rev5.SPK", 0x0407);
    ASSERT_TRUE(list_.ScanLanguages());
    int switched = 0;
    list_.AfterLanguageSwitch = [&] { ++switched; };
    ASSERT_EQ(list_.GetLanguageCode(1), 0x040Cu);  // the table's order: French, then German
    // Applies the pack, calls AfterLanguageSwitch once and stores the code as Lng_LangId.
    list_.SetLanguageIndex(1);
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(ui_.ok->text, "D'accord");
    EXPECT_EQ(list_.GetLanguageNote(), "Note");
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Arv\\VidmorphToDVD"));
    EXPECT_EQ(reg.ReadInteger("Lng_LangId"), 0x040C);

    // A pack of an unknown revision is logged; the texts on screen stay.
    list_.SetLanguageIndex(2);
    EXPECT_EQ(switched, 1);
    EXPECT_EQ(ui_.ok->text, "D'accord");
    EXPECT_NE(log_.find("Format not supported in this revision"), std::string::npos);

    list_.BeforeLanguageSwitch = [](uint32_t, uint32_t, bool& allow) { allow = false; };
    list_.SetLanguageIndex(1);
    // The vetoed switch keeps the index; it is 2 because the failed switch to the German pack
    // still moved it there.
    EXPECT_EQ(list_.LanguageIndex(), 2);
}

// After a pack, the built-in English gives every component its texts from
// before the first pack again, lists and text tables included; the choice is
// kept like any other and restored at the next start.
TEST_F(LangList, TheBuiltInEnglishUndoesEveryPack) {
    Install("rev4.SPK", 0x040C);
    ASSERT_TRUE(list_.ScanLanguages());
    int switched = 0;
    list_.AfterLanguageSwitch = [&] { ++switched; };
    ui_.list->item_index = 1;
    list_.SetLanguageIndex(1);
    ASSERT_EQ(ui_.ok->text, "D'accord");
    ASSERT_EQ(ui_.texts.Lookup("One"), "Un");
    ASSERT_EQ(ui_.list->lines[0], "A");

    // Index 0 gives back the texts, lines, table items, font face and size recorded before the
    // first pack; the list's selection stays as set.
    list_.SetLanguageIndex(0);
    EXPECT_EQ(switched, 2);
    EXPECT_EQ(list_.LanguageIndex(), 0);
    EXPECT_EQ(ui_.window->text, "Window");
    EXPECT_EQ(ui_.ok->text, "OK");
    EXPECT_EQ(ui_.ok->hint, "Close");
    EXPECT_EQ(ui_.list->lines, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(ui_.list->item_index, 1);  // the selection stays
    EXPECT_EQ(ui_.texts.Items(), ui_.texts.Reference());
    EXPECT_EQ(ui_.window->font.name, "Tahoma");  // the pack's face is gone
    EXPECT_EQ(ui_.label->font.size, 6);          // and so is its minimum size
    EXPECT_TRUE(list_.GetLanguageNote().empty());
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Arv\\VidmorphToDVD"));
    EXPECT_EQ(reg.ReadInteger("Lng_LangId"), 0);

    // French again, then a start that restores the stored English.
    list_.SetLanguageIndex(1);
    ASSERT_EQ(ui_.ok->text, "D'accord");
    list_.SetLanguageIndex(0);
    TestApp ui;
    // A new list over a fresh app with the same registry key brings back the stored English.
    TLangList next(&ui.app, dir_.path());
    next.FilePrefix = "RFX_";
    next.SubDir = "lang";
    next.RegKey = "Software\\Arv\\VidmorphToDVD";
    ASSERT_TRUE(next.ScanLanguages());
    next.RestoreSavedLanguage();
    EXPECT_EQ(next.LanguageIndex(), 0);
    EXPECT_EQ(ui.ok->text, "OK");
}

TEST_F(LangList, StoredCodesAndTheSystemLanguageSelectByLanguage) {
    Install("rev4.SPK", 0x040C);
    ASSERT_TRUE(list_.ScanLanguages());
    {
        platform::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Arv\\VidmorphToDVD", true));
        reg.WriteInteger("Lng_LangId", 0x0001040C);  // a variant that is not there
    }
    // The stored variant 1 is missing, so variant 0 of the same language is chosen.
    list_.RestoreSavedLanguage();
    EXPECT_EQ(ui_.ok->text, "D'accord");

    TestApp ui;
    TLangList fresh(&ui.app, dir_.path());
    fresh.FilePrefix = "RFX_";
    fresh.SubDir = "lang";
    fresh.RegKey = "Software\\Arv\\Nothing";
    // With no stored choice under this key, the locale decides; ScopedEnv restores LC_ALL at the
    // end of the scope.
    test::ScopedEnv locale("LC_ALL", "fr_CA.UTF-8");  // 0C0C: French by primary language
    ASSERT_TRUE(fresh.ScanLanguages());
    fresh.RestoreSavedLanguage();
    EXPECT_EQ(ui.ok->text, "D'accord");
}

TEST_F(LangList, TheCoParameterWritesTheReferencePackFirst) {
    // With "/CO" among these arguments the reference pack RFX_ORIGINAL.SPK must be written.
    const std::vector<std::string> args = {"/content/x.avi", "-cox", "/CO"};
    ui_.window->font = {"Liberation Sans", 0, 9};
    // A component that can't be read is reported and the others are written.
    ui_.label->unreadable = true;
    // The last argument becomes the reference pack's ProgramVersion.
    list_.FirstActivate(args, 0x05000001);
    ui_.label->unreadable = false;
    ASSERT_TRUE(fs::exists(dir_ / "lang" / "RFX_ORIGINAL.SPK"));
    // The unreadable label is logged and the remaining components are still exported.
    EXPECT_NE(log_.find("Exception unreadable - component No "), std::string::npos) << log_;
    TestApp ui;
    TLanguageRecord reader(4, &ui.app, &none_);
    ASSERT_TRUE(reader.ApplyFile(dir_ / "lang" / "RFX_ORIGINAL.SPK"));
    EXPECT_EQ(reader.ProgramVersion, 0x05000001u);
    // The main window's font and character set.
    EXPECT_EQ(reader.FontName, "Liberation Sans");
    EXPECT_EQ(reader.Charset, 0);

    // Only exactly "-co" counts: an absolute path starting with "/co" never does.
    test::TempDir other;
    TestApp ui2;
    TLangList second(&ui2.app, other.path());
    second.SubDir = "lang";
    const std::vector<std::string> paths = {"/content/x.avi", "/cover.png"};
    // Without the switch nothing is exported and the lang folder is never created.
    second.FirstActivate(paths, 1);
    EXPECT_FALSE(fs::exists(other / "lang"));
}

}  // namespace
}  // namespace arv
