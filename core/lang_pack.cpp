// Language packs: reading the translated texts of named components.

#include "core/lang_pack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "core/byte_order.h"
#include "core/language_ids.h"
#include "core/store_file.h"
#include "core/various_utils.h"
#include "core/version_info.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace arv {

namespace {

// Record tags of a pack.
enum : int32_t {
    // Record 0 of a pack holds its head value and records 1 to 5 hold three titles, the notes and
    // the flag bitmap; the tags below mark the later header and component records. A component
    // group starts with a path record tagged kTagPath plus the number of kinds it carries (one to
    // three), so a component with a caption and a list gets tag 530. ApplyFile sets a text only
    // when its tag has kTranslatedBit.
    kTagVersion = 512,
    kTagIme = 513,
    kTagFont = 514,
    kTagCharset = 515,
    kTagFlagOrMinSize = 516,
    kTagText1 = 517,
    kTagText2 = 518,
    kTagPath = 528,
    kTagAlignment = 768,
    kKindText = 1,
    kKindHint = 2,
    kKindList = 3,
    kShowHintBit = 16,
    kTranslatedBit = 32,
};

// Case-folds byte by byte; the unsigned char cast keeps bytes above 127 away from the negative
// values tolower must not get. Every path and exclusion key goes through here, so lookups ignore
// case.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A charset with no known code page falls back to the system code page instead of failing.
uint32_t CodePageOf(int charset) {
    return platform::CodePageFromCharset(charset).value_or(platform::CP_ACP);
}

// Turns pack bytes into UTF-8 using the code page of the pack's charset.
std::string Decode(std::string_view bytes, int charset) {
    try {
        return platform::CodePageToUtf8(bytes, CodePageOf(charset), true);
    } catch (const platform::ECodePageError&) {
        return platform::CodePageToUtf8(bytes, platform::CP_ACP, true);  // a page iconv lacks
    }
}

// Turns UTF-8 into the bytes of the charset's code page for writing to a pack.
std::string Encode(std::string_view utf8, int charset) {
    try {
        return platform::Utf8ToCodePage(utf8, CodePageOf(charset), '?');
    } catch (const platform::ECodePageError&) {
        return std::string(utf8);  // not UTF-8 to begin with: kept as it is
    }
}

// Splits on LF and drops one CR before it, keeping empty lines in the middle; text after the last
// LF is added only if non-empty. "a\r\n\r\nb" gives {"a", "", "b"}, "a\r\nb\r\n" gives {"a", "b"},
// and an empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size())
                lines.emplace_back(text.substr(start));
            break;
        }
        // The end > start test stops a CR from the previous line being looked at; for a bare
        // "\r\n" line the result is an empty string.
        size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.emplace_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

// Every line, the last one too, ends in CRLF, so SplitLines gives back the same lines as long as
// none of them contains a line break.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return text;
}

// Line i of the record replaces line i of the node where both have one.
void ReplaceLines(TTranslatable& node, const std::vector<std::string>& lines) {
    // A node that has no list gives no lines, and the record's lines are then ignored.
    std::optional<std::vector<std::string>> target = node.GetLines();
    if (!target)
        return;
    // Extra record lines are dropped, and node lines past the end of the record keep their old
    // text.
    for (size_t i = 0; i < std::min(target->size(), lines.size()); ++i)
        (*target)[i] = lines[i];
    node.SetLines(*target);
}

// The records of an opened pack, read in order with their charset.
class PackReader {
  public:
    // Raw reads bytes without decoding, which the header needs because the charset record comes
    // after the titles. Text decodes with the current charset. Every read returns the record's
    // tag.
    PackReader(TStorefile& file, int charset) : file_(file), charset_(charset) {}
    void SetCharset(int charset) { charset_ = charset; }
    int32_t Raw(std::string& bytes) { return file_.ReadString(bytes, true); }
    int32_t Text(std::string& text) {
        std::string bytes;
        const int32_t tag = file_.ReadString(bytes, true);
        text = Decode(bytes, charset_);
        return tag;
    }
    int32_t Integer(int32_t& value) {
        value = 0;
        return file_.ReadInteger(value, true);
    }
    // Advances over n records without reading them; ApplyFile uses it to pass the group of a path
    // it doesn't know.
    void Skip(int n) {
        for (int i = 0; i < n; ++i)
            file_.Next();
    }

  private:
    TStorefile& file_;
    int charset_;
};

}  // namespace

// names_ stays sorted, lower-cased and free of duplicates: lower_bound gives the insert point, and
// a key already there is not added again. Add("Ok") followed by Add("OK") keeps one "ok". Contains
// depends on this order for binary_search.
void TExcludedNames::Add(std::string_view name) {
    std::string key = Lower(name);
    auto it = std::lower_bound(names_.begin(), names_.end(), key);
    if (it == names_.end() || *it != key)
        names_.insert(it, std::move(key));
}

bool TExcludedNames::Contains(std::string_view name) const {
    return std::binary_search(names_.begin(), names_.end(), Lower(name));
}

// Walks the tree depth first, building dotted paths: a window "Main" holding "Ok" gives "Main" and
// "Main.Ok". An unnamed component adds no segment, and its children take the parent's prefix. An
// excluded name or path is left out of the list, but its children are still visited and may be
// listed.
void CollectComponents(std::string_view prefix, std::vector<TComponentPath>& list,
                       const TExcludedNames& excluded, TTranslatable& component) {
    const std::string name = component.Name();
    std::string inner(prefix);
    if (!name.empty()) {
        const std::string path = std::string(prefix) + name;
        if (!excluded.Contains(name) && !excluded.Contains(path))
            list.emplace_back(path, &component);
        inner = path + ".";
    }
    for (TTranslatable* child : component.Components())
        if (child)
            CollectComponents(inner, list, excluded, *child);
}

std::filesystem::path LanguagePackFile(const std::filesystem::path& folder, std::string_view prefix,
                                       uint32_t code) {
    char digits[16];
    // The code always fills eight upper-case hex digits, so prefix "L" with code 0x12 gives
    // "L00000012.SPK".
    std::snprintf(digits, sizeof digits, "%08X", code);
    return folder / (std::string(prefix) + digits + ".SPK");
}

std::string FormatPackedVersion(uint32_t packed) {
    return PackedVersionToText(packed);
}

TLanguageRecord::TLanguageRecord(int revision, TTranslatable* root, const TExcludedNames* excluded,
                                 std::filesystem::path program_folder)
    : Revision(revision),
      root_(root),
      excluded_(excluded),
      program_folder_(std::move(program_folder)) {}

std::filesystem::path TLanguageRecord::Resolve(const std::filesystem::path& file) const {
    // An empty path means the pack for this record's own LangId in the program folder, with no
    // prefix.
    return file.empty() ? LanguagePackFile(program_folder_, "", LangId) : file;
}

std::vector<TComponentPath> TLanguageRecord::Collect() const {
    std::vector<TComponentPath> list;
    // Used when no exclusion list was given; without a root the list stays empty.
    static const TExcludedNames kNone;
    if (root_)
        CollectComponents("", list, excluded_ ? *excluded_ : kNone, *root_);
    return list;
}

// Fonts sharing the main window's face are switched to the pack's font, others keep their face;
// all fonts get the pack's charset, and revision 4 raises sizes below MinFontSize. The main font
// is skipped in the loop, so it is changed only once, after it, where it takes FontName even when
// its own name is empty.
void TLanguageRecord::ApplyFonts(const std::vector<TComponentPath>& components) const {
    TTranslatable* main = MainWindow();
    TTranslatableFont* main_font = main ? main->Font() : nullptr;
    const std::string main_name = main_font ? main_font->name : std::string();
    for (const auto& [path, node] : components) {
        TTranslatableFont* font = node->Font();
        if (!font || font == main_font)
            continue;
        // An empty font name in a pack would leave the text without a face.
        if (!FontName.empty() && !main_name.empty() && font->name == main_name)
            font->name = FontName;
        font->charset = Charset;
        if (Revision == 4 && font->size < MinFontSize)
            font->size = MinFontSize;
    }
    if (main_font) {
        if (!FontName.empty())
            main_font->name = FontName;
        main_font->charset = Charset;
        if (Revision == 4 && main_font->size < MinFontSize)
            main_font->size = MinFontSize;
    }
}

bool TLanguageRecord::ApplyFile(const std::filesystem::path& file) {
    TStorefile store;
    store.OpenReadOnly(Resolve(file), kLanguageFileSignature);
    // Records 0 to 5 (head, three titles, notes, flag) are needed before anything else is read.
    if (!store.Active() || store.Count() < 6)
        return false;
    store.Seek(5);  // the six leading records must be there, not only counted
    if (store.RecNo() != 5 || store.AtEnd())
        return false;
    store.First();

    // Record 0: revision x 65536 + LANGID, or a bare 2-byte LANGID (revision 0).
    uint8_t head[4] = {};
    int32_t size = 4;
    store.ReadBuffer(head, size, true);
    const uint32_t value = size >= 4 ? GetLE32(head) : GetLE16(head);
    const int revision = static_cast<int>(value >> 16);
    // The throw comes before any field is set, so a pack that is too new leaves this record as it
    // was.
    if (revision > kLanguagePackRevision)
        throw EUnsupportedPackRevision();

    PackReader in(store, 1);
    std::string raw_titles[4];
    for (auto& t : raw_titles)
        in.Raw(t);
    std::string flag;
    in.Raw(flag);
    // Defaults for fields that older revisions lack: revision 1 has no header flag or header
    // texts, and only revision 4 stores a minimum size, so others keep 9.
    int32_t version = 0, header_flag = 0, charset = 1, min_size = 9;
    std::string ime, font, text1, text2;
    if (revision >= 1) {
        in.Integer(version);
        if (revision >= 2) {
            in.Integer(header_flag);
            in.Raw(text1);
            in.Raw(text2);
        }
        in.Raw(ime);
        in.Raw(font);
        in.Integer(charset);
        // Only the low byte of the stored charset is used.
        charset &= 0xFF;
        if (revision == 4)
            in.Integer(min_size);
    }
    // Fields are assigned only after the whole header was read.
    LangId = static_cast<uint16_t>(value & 0xFFFF);
    Revision = revision;
    Charset = revision >= 1 ? charset : 1;
    in.SetCharset(Charset);
    Title1 = Decode(raw_titles[0], Charset);
    Title2 = Decode(raw_titles[1], Charset);
    Title3 = Decode(raw_titles[2], Charset);
    Notes = Decode(raw_titles[3], Charset);
    Flag.assign(flag.begin(), flag.end());
    // Revision 0 returns without touching ProgramVersion, the header texts, ImeName, FontName or
    // font faces; it only sets each font's charset to 1.
    if (revision == 0) {
        // Only windows and their direct components, with no exclusions.
        std::vector<TComponentPath> components;
        if (root_)
            for (TTranslatable* window : root_->Components()) {
                if (!window || window->Name().empty())
                    continue;
                components.emplace_back(window->Name(), window);
                for (TTranslatable* c : window->Components())
                    if (c && !c->Name().empty())
                        components.emplace_back(window->Name() + "." + c->Name(), c);
            }
        std::unordered_map<std::string, TTranslatable*> by_path;
        for (const auto& [path, node] : components) {
            if (TTranslatableFont* f = node->Font())
                f->charset = 1;
            by_path.emplace(Lower(path), node);
        }
        while (!store.AtEnd()) {
            std::string path;
            // The tag of the path record is the record kind; 6 to 11 and 13 carry a text and a
            // hint, 11 and 12 carry a list.
            const int32_t kind = in.Text(path);
            auto it = by_path.find(Lower(path));
            TTranslatable* node = it == by_path.end() ? nullptr : it->second;
            std::string text, hint, list;
            const bool texts = (kind >= 6 && kind <= 11) || kind == 13;
            // Records are read before the node test so that a path with no component still
            // consumes its records and the next path is found.
            if (texts) {
                in.Text(text);
                in.Text(hint);
            }
            if (kind == 11 || kind == 12)
                in.Text(list);
            if (!node)
                continue;
            // An empty text or hint leaves the component's current one in place.
            if (!text.empty())
                node->SetText(text);
            if (!hint.empty())
                node->SetHint(hint);
            if (kind == 11 || kind == 12)
                ReplaceLines(*node, SplitLines(list));
        }
        return true;
    }

    ProgramVersion = static_cast<uint32_t>(version);
    HeaderFlag = header_flag;
    HeaderText1 = Decode(text1, Charset);
    HeaderText2 = Decode(text2, Charset);
    ImeName = Decode(ime, Charset);
    FontName = Decode(font, Charset);
    MinFontSize = min_size;

    const std::vector<TComponentPath> components = Collect();
    ApplyFonts(components);
    std::unordered_map<std::string, TTranslatable*> by_path;
    for (const auto& [path, node] : components)
        by_path.emplace(Lower(path), node);
    // From revision 3 an alignment integer precedes the text, hint and list records, so a path
    // that matches nothing skips four records instead of three.
    const int group_records = revision >= 3 ? 4 : 3;
    while (!store.AtEnd()) {
        std::string path;
        const int32_t tag = in.Text(path);
        // Only tags kTagPath + 1 to kTagPath + 4 begin a group; any other record is passed one at
        // a time.
        if (tag <= kTagPath || tag > kTagPath + 4)
            continue;  // not a path record: step over it
        auto it = by_path.find(Lower(path));
        if (it == by_path.end()) {
            in.Skip(group_records);
            continue;
        }
        TTranslatable& node = *it->second;
        // The selected item is read before the texts change and set back after, so replacing the
        // list lines keeps the same index.
        const std::optional<int> item_index = node.ItemIndex();
        if (revision >= 3) {
            int32_t alignment = 0;
            in.Integer(alignment);
            // Only 1 and 2 change the reading order; 0, which ExportTexts writes, leaves it as it
            // is.
            if (alignment == 1 || alignment == 2)
                node.SetReadingOrder(alignment);
        }
        std::string text, hint, list;
        const int32_t text_tag = in.Text(text);
        const int32_t hint_tag = in.Text(hint);
        const int32_t list_tag = in.Text(list);
        if (text_tag & kTranslatedBit)
            node.SetText(text);
        if (hint_tag & kTranslatedBit) {
            node.SetHint(hint);
            // ShowHint gives an optional, so this tests whether the node has the setting at all,
            // not its current value; then bit 16 of the hint tag decides it.
            if (node.ShowHint())
                node.SetShowHint((hint_tag & kShowHintBit) != 0);
        }
        if (list_tag & kTranslatedBit)
            ReplaceLines(node, SplitLines(list));
        if (item_index)
            node.SetItemIndex(*item_index);
    }
    return true;
}

bool TLanguageRecord::ExportTexts(const std::filesystem::path& file) const {
    // The old pack is removed first, errors ignored, so the store starts a new file; if removal
    // failed, the check below catches a file that opens only for reading.
    const std::filesystem::path target = Resolve(file);
    std::error_code ec;
    std::filesystem::remove(target, ec);
    TStorefile store;
    store.SetSignature(kLanguageFileSignature);
    store.SetFilename(target);
    store.SetOpen(true);
    // An old pack that stayed (a read-only folder) opens only for reading.
    if (!store.Active() || store.ReadOnly())
        return false;
    auto text = [&](int32_t tag, std::string_view s) {
        static_cast<void>(store.WriteString(tag, Encode(s, Charset)));
    };
    auto integer = [&](int32_t tag, int32_t v) { static_cast<void>(store.WriteInteger(tag, v)); };
    // Revision goes into the high 16 bits and LangId into the low 16, the head ApplyFile splits
    // apart.
    integer(0, static_cast<int32_t>(static_cast<uint32_t>(kLanguagePackRevision) << 16 | LangId));
    text(1, Title1);
    text(2, Title2);
    text(3, Title3);
    text(4, Notes);
    static_cast<void>(store.WriteBuffer(5, Flag));
    // The header follows the order ApplyFile reads for revision 4: version, header flag, two
    // header texts, IME, font, charset, minimum size. The header flag and texts are always written
    // as 0 and empty.
    integer(kTagVersion, static_cast<int32_t>(ProgramVersion));
    integer(kTagFlagOrMinSize, 0);
    text(kTagText1, "");
    text(kTagText2, "");
    text(kTagIme, ImeName);
    text(kTagFont, FontName);
    integer(kTagCharset, Charset);
    integer(kTagFlagOrMinSize, MinFontSize);

    const std::vector<TComponentPath> components = Collect();
    for (size_t n = 0; n < components.size(); ++n) {
        // Each component has its own try, so one that throws is logged by its number and the rest
        // are still written.
        try {
            TTranslatable& node = *components[n].second;
            std::optional<std::string> caption = node.Text();
            if (caption && Trim(*caption).empty())
                caption.reset();
            std::optional<std::string> hint = node.Hint();
            if (hint && Trim(*hint).empty())
                hint.reset();
            const std::optional<std::vector<std::string>> lines = node.GetLines();
            // A caption or hint that is only blanks counts as absent; a component with a caption
            // and a list gets path tag kTagPath + 2 and one with none is left out.
            const int kinds = (caption ? 1 : 0) + (hint ? 1 : 0) + (lines ? 1 : 0);
            if (kinds == 0)
                continue;
            text(kTagPath + kinds, components[n].first);
            // The alignment and all three text records are always written, absent kinds with tag 0
            // and an empty text, so each group has four records after its path, as revision 3 and
            // later expect.
            integer(kTagAlignment, 0);
            text(caption ? kKindText : 0, caption.value_or(""));
            const std::optional<bool> show = node.ShowHint();
            // The hint tag is kKindHint plus kShowHintBit (18) when the node shows hints or has no
            // such setting, and 2 when it hides them.
            text(hint ? kKindHint + (show.value_or(true) ? kShowHintBit : 0) : 0,
                 hint.value_or(""));
            text(lines ? kKindList : 0, lines ? JoinLines(*lines) : "");
        } catch (const std::exception& e) {
            if (OnLog) {
                const FormatArg args[] = {e.what(), static_cast<int>(n)};
                OnLog(nullptr, EVT_ERROR, "Exception %s - component No %d", args);
            }
        }
    }
    // The result of each write is not checked; true means the file could be opened for writing.
    store.SetOpen(false);
    return true;
}

void TBuiltInTexts::Capture(const std::vector<TComponentPath>& components) {
    // Only the first call records anything, so texts changed by a pack never take the place of the
    // built-in ones.
    if (captured_)
        return;
    captured_ = true;
    for (const auto& [path, node] : components) {
        TEntry entry{node->Text(), node->Hint(), node->GetLines(), std::nullopt};
        if (const TTranslatableFont* font = node->Font())
            entry.font = *font;
        entries_.emplace_back(Lower(path), std::move(entry));
    }
    // Entries are sorted by lower-cased path for the lower_bound in Restore; stable_sort keeps the
    // first of two equal paths first, and that is the one found.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Components not captured are left alone; only fields that were captured are set back, and the
// selected item is kept across the change.
void TBuiltInTexts::Restore(const std::vector<TComponentPath>& components) const {
    for (const auto& [path, node] : components) {
        const std::string key = Lower(path);
        const auto it = std::lower_bound(
            entries_.begin(), entries_.end(), key,
            [](const auto& entry, const std::string& k) { return entry.first < k; });
        if (it == entries_.end() || it->first != key)
            continue;
        const TEntry& entry = it->second;
        const std::optional<int> item_index = node->ItemIndex();
        if (entry.text)
            node->SetText(*entry.text);
        if (entry.hint)
            node->SetHint(*entry.hint);
        if (entry.lines)
            node->SetLines(*entry.lines);
        if (TTranslatableFont* font = node->Font(); font && entry.font)
            *font = *entry.font;
        if (item_index)
            node->SetItemIndex(*item_index);
    }
}

// Two records share the root and exclusion list: reference_ collects components and writes the
// reference pack, applied_ holds the pack last loaded. Entry 0 is always the built-in language.
TLangList::TLangList(TTranslatable* root, std::filesystem::path program_folder,
                     std::filesystem::path data_folder)
    : program_folder_(std::move(program_folder)),
      data_folder_(std::move(data_folder)),
      reference_(kLanguagePackRevision, root, &ExcludedComps, program_folder_),
      applied_(kLanguagePackRevision, root, &ExcludedComps, program_folder_) {
    entries_.emplace_back(std::string(kBuiltInTitle), kBuiltInCode);
}

void TLangList::SetMainWindow(TTranslatable* window) {
    // Both records need the main window for their font handling.
    reference_.SetMainWindow(window);
    applied_.SetMainWindow(window);
}

// The program folder's subfolder is preferred, then the data folder's; if neither exists the
// program folder path is returned anyway.
std::filesystem::path TLangList::LanguageFolder() const {
    std::error_code ec;
    const std::filesystem::path own = program_folder_ / SubDir;
    if (std::filesystem::is_directory(own, ec))
        return own;
    if (!data_folder_.empty() && std::filesystem::is_directory(data_folder_ / SubDir, ec))
        return data_folder_ / SubDir;
    return own;
}

std::vector<TComponentPath> TLangList::Components() const {
    return reference_.Collect();
}

// Rebuilds the list from entry 0. Row 0 of the language table is skipped. For each other language,
// codes variant << 16 | id are tried from variant 0 upward until a file is missing, so id 0x12 can
// give 0x00000012, then 0x00010012. Returns true when at least one pack was found.
bool TLangList::ScanLanguages() {
    entries_.clear();
    entries_.emplace_back(std::string(kBuiltInTitle), kBuiltInCode);
    const std::filesystem::path folder = LanguageFolder();
    const auto table = LanguageTable();
    for (size_t row = 1; row < table.size(); ++row) {
        for (uint32_t variant = 0;; ++variant) {
            const uint32_t code = variant << 16 | table[row].id;
            const std::filesystem::path file = LanguagePackFile(folder, FilePrefix, code);
            std::error_code ec;
            if (!std::filesystem::exists(file, ec) || variant > 0xFFFF)
                break;
            TStorefile store;
            store.OpenReadOnly(file, kLanguageFileSignature);
            if (!store.Active())
                continue;  // a damaged variant does not hide the next one
            int32_t head = 0;
            store.ReadInteger(head, true);
            std::string t1, t2, t3;
            store.ReadString(t1, true);
            store.ReadString(t2, true);
            store.ReadString(t3, true);
            // A head of 0x10000 or more has a nonzero revision, so the pack stores a program
            // version.
            const bool versioned = static_cast<uint32_t>(head) >= 0x10000;
            std::string entry;
            if (versioned) {
                // Steps past records 4 (notes) and 5 (flag) to reach the version in record 6.
                store.Next();
                store.Next();
                int32_t version = 0;
                store.ReadInteger(version, true);
                // The titles come before the charset; the list shows them in the user's page.
                entry = Decode(t1, 1) + " [" + FormatPackedVersion(static_cast<uint32_t>(version)) +
                        "] - " + Decode(t3, 1);
            } else {
                entry = Decode(t1, 1) + " - " + Decode(t3, 1);
            }
            entries_.emplace_back(std::move(entry), code);
        }
    }
    return entries_.size() > 1;
}

uint32_t TLangList::GetLanguageCode(int i) const {
    // An index outside the list gives code 0.
    return i >= 0 && i < Count() ? entries_[static_cast<size_t>(i)].second : 0;
}

std::string TLangList::GetLanguageNote() const {
    // The note of the applied pack, or empty while the built-in texts are shown.
    return pack_applied_ ? applied_.Title2 : std::string();
}

// Only the variant 0 file (the code equal to lang_id) is used. False only when the pack doesn't
// open; a pack with no record 5 gives true with an empty bitmap.
bool TLangList::LoadFlag(uint16_t lang_id, std::vector<uint8_t>& bitmap) const {
    bitmap.clear();
    TStorefile store;
    store.OpenReadOnly(LanguagePackFile(LanguageFolder(), FilePrefix, lang_id),
                       kLanguageFileSignature);
    if (!store.Active())
        return false;
    store.Seek(5);
    if (store.RecNo() != 5)
        return true;
    // The buffer is sized from the next record, then trimmed to the size ReadBuffer reports.
    bitmap.resize(static_cast<size_t>(store.NextSize()));
    int32_t size = -1;
    store.ReadBuffer(bitmap, size, false);
    bitmap.resize(static_cast<size_t>(size));
    return true;
}

// Order: range check, then the veto callback with the old and new codes, then saving, capturing
// the built-in texts, and applying. If ApplyFile fails, index_ has already moved, but
// pack_applied_ and the after-switch callback are left as they were.
void TLangList::SetLanguageIndex(int i) {
    if (i < 0 || i >= Count())
        return;
    bool allowed = true;
    if (BeforeLanguageSwitch)
        BeforeLanguageSwitch(GetLanguageCode(index_), GetLanguageCode(i), allowed);
    if (!allowed)
        return;
    index_ = i;
    if (Autoload)
        static_cast<void>(SaveLanguage());
    // Whatever a pack changes, the built-in texts can be had again.
    built_in_.Capture(Components());
    if (GetLanguageCode(i) == kBuiltInCode) {
        RestoreBuiltIn();
        return;
    }
    const std::filesystem::path file =
        LanguagePackFile(LanguageFolder(), FilePrefix, GetLanguageCode(i));
    try {
        if (!applied_.ApplyFile(file))
            return;
    } catch (const EUnsupportedPackRevision& e) {
        // A pack of a newer revision is logged and nothing is changed.
        LogFmt(EVT_ERROR, "%s: %s", {file.string(), e.what()});
        return;
    }
    pack_applied_ = true;
    if (AfterLanguageSwitch)
        AfterLanguageSwitch();
}

void TLangList::RestoreBuiltIn() {
    built_in_.Restore(Components());
    pack_applied_ = false;
    if (AfterLanguageSwitch)
        AfterLanguageSwitch();
}

bool TLangList::SelectWhere(const std::function<bool(uint32_t)>& match) {
    // The first match in list order wins, and entry 0 is the built-in language.
    for (int i = 0; i < Count(); ++i)
        if (match(GetLanguageCode(i))) {
            SetLanguageIndex(i);
            return true;
        }
    return false;
}

bool TLangList::SelectByCode(uint32_t code) {
    // Three passes from strict to loose: the full code, then the same low 16 bits in any variant,
    // then the same low 10 bits. Asked for 0x00010412, it takes that code, else 0x00000412, else
    // any code whose low 10 bits are 0x012.
    return SelectWhere([&](uint32_t c) { return c == code; }) ||
           SelectWhere([&](uint32_t c) { return (c & 0xFFFF) == (code & 0xFFFF); }) ||
           SelectWhere([&](uint32_t c) { return (c & 0x3FF) == (code & 0x3FF); });
}

bool TLangList::SelectUserDefault() {
    const uint32_t id = UserDefaultLanguageId();
    // Variants are listed in ascending order, so the first file of a language is taken before its
    // other variants.
    return SelectWhere([&](uint32_t c) { return (c & 0xFFFF) == id; }) ||
           SelectWhere([&](uint32_t c) { return (c & 0x3FF) == (id & 0x3FF); });
}

bool TLangList::SaveLanguage() const {
    // Without a key nothing is stored. With a negative index the key is opened but no value is
    // written, and the result is still true.
    if (RegKey.empty())
        return false;
    try {
        platform::TRegistry reg(platform::RootKey::CurrentUser);
        if (!reg.OpenKey(RegKey, true))
            return false;
        if (index_ >= 0)
            reg.WriteInteger(Name, static_cast<int32_t>(GetLanguageCode(index_)));
        return true;
    } catch (const platform::ERegistryException& e) {
        LogFmt(EVT_WARNING, "%s", {e.what()});
        return false;
    }
}

void TLangList::RestoreSavedLanguage() {
    if (!RegKey.empty()) {
        // The current user's value is tried before the machine's; a registry error is logged and
        // the next root is tried. Only when neither holds the value is the user's default language
        // chosen.
        for (auto root : {platform::RootKey::CurrentUser, platform::RootKey::LocalMachine}) {
            try {
                platform::TRegistry reg(root);
                if (reg.OpenKeyReadOnly(RegKey) && reg.ValueExists(Name)) {
                    // A stored code that matches no pack selects nothing, on purpose.
                    SelectByCode(static_cast<uint32_t>(reg.ReadInteger(Name)));
                    return;
                }
            } catch (const platform::ERegistryException& e) {
                LogFmt(EVT_WARNING, "%s", {e.what()});
            }
        }
    }
    SelectUserDefault();
}

std::filesystem::path TLangList::UserLanguageFolder() const {
    return platform::AppDataFolder() / "Arv" / SubDir;  // beside the program's log
}

std::optional<std::filesystem::path> TLangList::ExportOriginals() {
    // A component that can't be written is reported where the list reports.
    reference_.OnLog = OnLog();
    // The language folder is tried first and the user's folder second; directory errors are
    // ignored and a failed write moves on to the next folder. The path written first is returned.
    for (const std::filesystem::path& folder : {LanguageFolder(), UserLanguageFolder()}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const std::filesystem::path file = folder / (FilePrefix + "ORIGINAL.SPK");
        if (reference_.ExportTexts(file))
            return file;
    }
    return std::nullopt;
}

void TLangList::FirstActivate(std::span<const std::string> parameters, uint32_t program_version) {
    // Runs only once, whatever the parameters.
    if (activated_)
        return;
    activated_ = true;
    for (const std::string& p : parameters) {
        std::string name = Lower(p);
        // A parameter with '/' reads as the '-' form, so "/CO" also counts; only the first match
        // is handled.
        std::replace(name.begin(), name.end(), '/', '-');
        // Exactly "-co": a path such as "/content/x.avi" must not match.
        if (name != "-co")
            continue;
        ScanLanguages();
        // The reference pack records this program version and the main window's font and charset.
        reference_.ProgramVersion = program_version;
        // The pack names the font its texts were made for.
        if (TTranslatable* window = reference_.MainWindow())
            if (const TTranslatableFont* font = window->Font()) {
                reference_.FontName = font->name;
                reference_.Charset = font->charset;
            }
        const std::filesystem::path own = LanguageFolder() / (FilePrefix + "ORIGINAL.SPK");
        const std::optional<std::filesystem::path> written = ExportOriginals();
        // No file at all is an error; a pack written only in the user's folder is a warning that
        // names both paths.
        if (!written)
            LogFmt(EVT_ERROR, "Cannot write %s", {own.string()});
        else if (*written != own)
            LogFmt(EVT_WARNING, "Cannot write %s; the reference pack is %s",
                   {own.string(), written->string()});
        break;
    }
    // The list is scanned again after the export, and the saved language is chosen when Autoload
    // is on.
    ScanLanguages();
    if (Autoload)
        RestoreSavedLanguage();
}

}  // namespace arv
