#pragma once
// Language packs: record files ("ARV LANGUAGE FILE") holding the translated
// texts of every named component, addressed by the component's path
// ("Frm_Options.Gen_CheckForUpdate"). TLanguageRecord reads one pack onto
// the live components or writes their current texts into a new pack;
// TLangList finds the packs of the language folder, remembers the user's
// choice in the registry and switches between them.
//
// Pack texts are 8-bit in the code page of the pack's character set; they
// become UTF-8 when read and go back to that page when written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log_consts.h"
#include "core/stream.h"
#include "core/translatable.h"

namespace arv {

inline constexpr std::string_view kLanguageFileSignature = "ARV LANGUAGE FILE";
inline constexpr int kLanguagePackRevision = 4;

class EUnsupportedPackRevision : public Exception {
  public:
    EUnsupportedPackRevision() : Exception("Format not supported in this revision") {}
};

// Names or paths whose texts are neither written nor applied; compared
// without regard to case.
class TExcludedNames {
  public:
    void Add(std::string_view name);
    bool Contains(std::string_view name) const;
    size_t Count() const { return names_.size(); }

  private:
    std::vector<std::string> names_;  // lower case, sorted, unique
};

// A collected component: its path ("Window.Control") and the node.
using TComponentPath = std::pair<std::string, TTranslatable*>;

// Adds prefix + name of a named component that is not excluded (by name or
// by path), then walks its own components with prefix + name + "." (an
// unnamed one passes the prefix on). Children of an excluded component are
// still collected.
void CollectComponents(std::string_view prefix, std::vector<TComponentPath>& list,
                       const TExcludedNames& excluded, TTranslatable& component);

// Pack file name: folder, prefix, 8 upper-case hex digits of the code, ".SPK".
std::filesystem::path LanguagePackFile(const std::filesystem::path& folder, std::string_view prefix,
                                       uint32_t code);
// "major.minor.release.build" of a packed version number.
std::string FormatPackedVersion(uint32_t packed);

class TLanguageRecord {
  public:
    // root: the node whose components are translated; main_window: the node
    // whose font is the "main" font a pack may rename (root when null).
    TLanguageRecord(int revision, TTranslatable* root, const TExcludedNames* excluded,
                    std::filesystem::path program_folder = {});

    void SetMainWindow(TTranslatable* window) { main_window_ = window; }
    // The node whose font is the main font: the main window, else the root.
    TTranslatable* MainWindow() const { return main_window_ ? main_window_ : root_; }

    // Applies a pack to the components; false when the file is missing, does
    // not open or has fewer than 6 records. Throws EUnsupportedPackRevision
    // before changing anything for a revision above 4. An empty name stands
    // for the program folder + 8 hex digits of the LANGID + ".SPK".
    [[nodiscard]] bool ApplyFile(const std::filesystem::path& file);
    // Writes a pack of the components' current texts (none marked translated).
    // False when the file cannot be made.
    [[nodiscard]] bool ExportTexts(const std::filesystem::path& file) const;

    uint16_t LangId = 0;
    int Revision = 0;
    std::string Title1, Title2, Title3;
    std::string Notes;
    std::vector<uint8_t> Flag;  // a bitmap file; may be empty
    uint32_t ProgramVersion = 0;
    int32_t HeaderFlag = 0;                // carried, not interpreted
    std::string HeaderText1, HeaderText2;  // carried, not interpreted
    std::string ImeName;
    std::string FontName;
    int Charset = 1;
    int MinFontSize = 8;

    // Reports components whose export failed.
    TLogMessageEvent OnLog;

    // The components the record reaches, by path.
    std::vector<TComponentPath> Collect() const;

  private:
    std::filesystem::path Resolve(const std::filesystem::path& file) const;
    void ApplyFonts(const std::vector<TComponentPath>& components) const;

    TTranslatable* root_;
    TTranslatable* main_window_ = nullptr;
    const TExcludedNames* excluded_;
    std::filesystem::path program_folder_;
};

// The texts of every component as they were before any pack was applied, to
// go back to them.
class TBuiltInTexts {
  public:
    // Takes the components' current texts (once; later calls keep the first).
    void Capture(const std::vector<TComponentPath>& components);
    bool Captured() const { return captured_; }
    // Gives the captured components their texts again; components that came
    // later keep theirs.
    void Restore(const std::vector<TComponentPath>& components) const;

  private:
    struct TEntry {
        std::optional<std::string> text, hint;
        std::optional<std::vector<std::string>> lines;
        std::optional<TTranslatableFont> font;
    };
    std::vector<std::pair<std::string, TEntry>> entries_;  // by lower-case path, sorted
    bool captured_ = false;
};

// The list of available packs and the current choice. Entry 0 is always the
// program's built-in English (code 0): choosing it gives every component its
// texts from before the first pack again.
class TLangList : public TLoggingObject {
  public:
    // program_folder: where the program lies; data_folder: the installed data
    // folder searched when the program's own has no language folder.
    TLangList(TTranslatable* root, std::filesystem::path program_folder,
              std::filesystem::path data_folder = {});

    // The component name; the registry value of the choice is named after it.
    std::string Name = "Lng_LangId";
    TExcludedNames ExcludedComps;
    std::string FilePrefix;
    std::string SubDir;
    std::string RegKey = "Software\\Arv\\Localization";
    bool Autoload = true;
    // (old code, new code, in-out allowed)
    std::function<void(uint32_t, uint32_t, bool&)> BeforeLanguageSwitch;
    std::function<void()> AfterLanguageSwitch;

    void SetMainWindow(TTranslatable* window);

    std::filesystem::path LanguageFolder() const;
    // The built-in English entry, first in the list.
    static constexpr uint32_t kBuiltInCode = 0;
    static constexpr std::string_view kBuiltInTitle = "English (built-in)";
    // Fills the list: the built-in English, then the packs of the language
    // folder; true when a pack was found.
    bool ScanLanguages();
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Text(int i) const { return entries_.at(static_cast<size_t>(i)).first; }
    // 0 for an index out of range.
    uint32_t GetLanguageCode(int i) const;
    // Second title of the applied pack; empty when none is applied.
    std::string GetLanguageNote() const;
    // The flag picture (a bitmap file) of a language's variant-0 pack.
    bool LoadFlag(uint16_t lang_id, std::vector<uint8_t>& bitmap) const;

    int LanguageIndex() const { return index_; }
    // Switches to entry i (asking BeforeLanguageSwitch), saves the choice and
    // applies the pack; a pack of an unknown revision is logged and the texts
    // on screen stay as they were.
    void SetLanguageIndex(int i);
    bool SelectByCode(uint32_t code);
    bool SelectUserDefault();
    bool SaveLanguage() const;
    void RestoreSavedLanguage();
    // Writes the untranslated reference pack ("<prefix>ORIGINAL.SPK") into the
    // language folder, or, when that can't be written (a read-only install),
    // into the user's own (UserLanguageFolder). The file written, or nothing.
    [[nodiscard]] std::optional<std::filesystem::path> ExportOriginals();
    // The language folder in the user's data folder.
    std::filesystem::path UserLanguageFolder() const;
    TLanguageRecord& Reference() { return reference_; }
    // The components a pack reaches, by path.
    std::vector<TComponentPath> Components() const;
    const TLanguageRecord& Applied() const { return applied_; }

    // Once per run: the parameter "-co" writes the reference pack first;
    // then the list is scanned and the saved choice restored.
    void FirstActivate(std::span<const std::string> parameters, uint32_t program_version);

  private:
    bool SelectWhere(const std::function<bool(uint32_t)>& match);
    void RestoreBuiltIn();

    std::filesystem::path program_folder_;
    std::filesystem::path data_folder_;
    std::vector<std::pair<std::string, uint32_t>> entries_;
    TLanguageRecord reference_;
    TLanguageRecord applied_;
    TBuiltInTexts built_in_;
    int index_ = 0;
    bool pack_applied_ = false;
    bool activated_ = false;
};

}  // namespace arv
