// The converter's user settings, grouped by name prefix, kept in the registry.
#include "app/settings/reelforge_settings.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "app/startup/program_data.h"
#include "conversion/dvd/dvd_languages.h"
#include "core/property_limits.h"
#include "platform/registry.h"
#include "platform/user_folders.h"

namespace arv {

namespace {

using S = TReelforgeSettings;
using D = TPropertyDescriptor<S>;
using platform::ERegistryException;
using platform::RegDataType;
using platform::TRegistry;

// Chapter times are typed in whole seconds of a 32-bit edit.
constexpr int64_t kMaxChapterMs = int64_t{INT32_MAX} * 1000;
// Language codes longer than this many bytes are cut when set, through Text's max_bytes.
constexpr size_t kMaxLanguageCode = 8;
// More styles than anyone edits by hand; a key with more is cut there.
constexpr int kMaxStoredStyles = 256;

// A Boolean descriptor bound to a member pointer. Set accepts only the bool alternative and
// returns false for any other, which ReadObject treats as damage and answers with the default.
D Bool(std::string name, bool def, bool S::*member) {
    D d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Boolean;
    d.Default = def;
    d.Get = [member](const S& s) { return TPropertyValue(s.*member); };
    d.Set = [member](S& s, const TPropertyValue& v) {
        const bool* b = std::get_if<bool>(&v);
        if (b)
            s.*member = *b;
        return b != nullptr;
    };
    return d;
}

// A text cut to max_bytes (values from the registry are outside input).
D Text(std::string name, std::optional<std::string> def, std::string S::*member, size_t max_bytes) {
    // Without def, Default stays empty (monostate). LoadDefaults then skips the descriptor, and
    // ReadObject names such a damaged value without resetting it; LoadDefaults sets these members
    // itself.
    D d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::String;
    if (def)
        d.Default = *def;
    d.Get = [member](const S& s) { return TPropertyValue(s.*member); };
    d.Set = [member, max_bytes](S& s, const TPropertyValue& v) {
        const std::string* t = std::get_if<std::string>(&v);
        if (t)
            s.*member = CutStoredText(*t, max_bytes);
        return t != nullptr;
    };
    return d;
}

// An integer kept within [min, max]: values outside are taken as the nearest bound.
template <class T>
D Clamped(std::string name, int64_t def, T S::*member, int64_t min, int64_t max) {
    // Min and Max are also recorded on the descriptor. Out-of-range values are clamped and
    // accepted, not refused, so they are never reported as damage: a stored Enc_target_size of
    // 9000 becomes 8500.
    D d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Integer;
    d.Default = def;
    d.Min = min;
    d.Max = max;
    d.Get = [member](const S& s) { return TPropertyValue(static_cast<int64_t>(s.*member)); };
    d.Set = [member, min, max](S& s, const TPropertyValue& v) {
        const int64_t* i = std::get_if<int64_t>(&v);
        if (i)
            s.*member = static_cast<T>(std::clamp(*i, min, max));
        return i != nullptr;
    };
    return d;
}

// An enumeration; an ordinal outside the identifiers is refused (the value stays).
template <class T>
D Enum(std::string name, T def, T S::*member, std::vector<std::string> ids) {
    // Max is the last valid ordinal, one less than the identifier count. With three identifiers,
    // ordinals 0 to 2 are accepted, and 3 or -1 make Set return false.
    D d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Enumeration;
    d.Default = static_cast<int64_t>(def);
    d.Max = static_cast<int64_t>(ids.size()) - 1;
    d.Identifiers = std::move(ids);
    d.Get = [member](const S& s) { return TPropertyValue(static_cast<int64_t>(s.*member)); };
    d.Set = [member, max = d.Max](S& s, const TPropertyValue& v) {
        const int64_t* i = std::get_if<int64_t>(&v);
        if (!i || *i < 0 || *i > max)
            return false;
        s.*member = static_cast<T>(*i);
        return true;
    };
    return d;
}

// The member pointer is a template argument so the accessors can be captureless lambdas, which
// unary + turns into plain function pointers for LiftProperties. The font's own properties become
// the children of one object property, so WriteObject and ReadObject keep them under a subkey
// named after the font.
template <TFontDescription S::*member>
D Font(std::string name) {
    auto cget = +[](const S& s) -> const TFontDescription& { return s.*member; };
    auto get = +[](S& s) -> TFontDescription& { return s.*member; };
    return ObjectProperty<S>(std::move(name), LiftProperties<S, TFontDescription>(
                                                  TFontDescription::Properties(), cget, get));
}

// Joins registry path parts with a backslash: ("Key", "Item0") gives "Key\Item0".
std::string KeyOf(std::string_view parent, std::string_view name) {
    return std::string(parent) + "\\" + std::string(name);
}

// A failed open throws instead of returning, so WriteObject, and the save above it, stops at the
// first key it cannot open or create.
void Open(TRegistry& reg, const std::string& key, bool create) {
    if (!reg.OpenKey(key, create))
        throw ERegistryException("Cannot open registry key " + key);
}

template <class T>
void WriteValue(TRegistry& reg, const TPropertyDescriptor<T>& d, const TPropertyValue& v) {
    // The alternative the value holds picks the registry type. Enumerations are written as
    // identifier text so ReadValue can find them by name. Other integers are written as a 32-bit
    // integer when they fit and as decimal text otherwise; a Chap_Duration_Ms of 3000000000 is
    // written as "3000000000".
    if (const bool* b = std::get_if<bool>(&v)) {
        reg.WriteBool(d.Name, *b);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
        reg.WriteString(d.Name, *s);
    } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
        if (d.Kind == TPropertyKind::Enumeration && *i >= 0 &&
            *i < static_cast<int64_t>(d.Identifiers.size()))
            reg.WriteString(d.Name, d.Identifiers[static_cast<size_t>(*i)]);
        else if (*i >= INT32_MIN && *i <= INT32_MAX)
            reg.WriteInteger(d.Name, static_cast<int32_t>(*i));
        else
            reg.WriteString(d.Name, std::to_string(*i));  // 64-bit values as decimal text
    }
}

// The stored value in the descriptor's kind; nullopt when absent or unreadable.
template <class T>
std::optional<TPropertyValue> ReadValue(const TRegistry& reg, const TPropertyDescriptor<T>& d) {
    // The registry type and the descriptor's kind together decide the conversion: an integer for a
    // Boolean means true when nonzero, and an integer where text belongs is refused.
    const RegDataType type = reg.GetDataType(d.Name);
    if (type == RegDataType::Integer) {
        const int64_t i = reg.ReadInteger(d.Name);
        if (d.Kind == TPropertyKind::Boolean)
            return TPropertyValue(i != 0);
        if (d.Kind == TPropertyKind::String)
            return std::nullopt;  // a number where text belongs
        return TPropertyValue(i);
    }
    if (type != RegDataType::String)
        return std::nullopt;
    const std::string text = reg.ReadString(d.Name);
    // Text is accepted for every kind except Float and Object. Booleans take "true" or "false" in
    // any case, or "1" or "0"; an enumeration takes an identifier and otherwise falls through to
    // reading a number.
    switch (d.Kind) {
        case TPropertyKind::String:
            return TPropertyValue(text);
        case TPropertyKind::Boolean:
            if (SameAsciiIgnoringCase(text, "true") || text == "1")
                return TPropertyValue(true);
            if (SameAsciiIgnoringCase(text, "false") || text == "0")
                return TPropertyValue(false);
            return std::nullopt;
        case TPropertyKind::Enumeration:
            if (auto n = d.IdentifierIndex(text))
                return TPropertyValue(*n);
            [[fallthrough]];
        case TPropertyKind::Integer:
        case TPropertyKind::Set: {
            int64_t i = 0;
            // The whole text must parse: "12" reads as 12, while "12ms", " 12" or an empty text
            // give nullopt.
            auto r = std::from_chars(text.data(), text.data() + text.size(), i);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size())
                return std::nullopt;
            return TPropertyValue(i);
        }
        case TPropertyKind::Float:
        case TPropertyKind::Object:
            break;
    }
    return std::nullopt;
}

using ListHook = std::function<void(TRegistry&, const std::string& key)>;

template <class T>
void WriteObject(TRegistry& reg, const std::string& key, const T& obj, const TPropertyList<T>& list,
                 const ListHook& write_list = {}) {
    // Creates the key when it is missing, then writes each stored property; properties not marked
    // Stored are skipped.
    Open(reg, key, true);
    for (const auto& d : list) {
        if (!d.Stored)
            continue;
        if (d.Kind == TPropertyKind::Object) {
            // A child object is written recursively into its own subkey; an object with no
            // children is a list left to write_list.
            if (!d.Children.empty())
                WriteObject(reg, KeyOf(key, d.Name), obj, d.Children);
            else if (write_list)
                write_list(reg, KeyOf(key, d.Name));
            // Writing the child left reg on the child key, so the parent is opened again before
            // its remaining values are written.
            Open(reg, key, true);
        } else if (d.Get) {
            WriteValue(reg, d, d.Get(obj));
        }
    }
}

// A stored value that does not read, or whose line was cut short, gets the
// default (where the setting has a fixed one) and is named in the damage; a
// missing one keeps its value. Lines that name no setting and can't be read
// are counted there.
template <class T>
void ReadObject(TRegistry& reg, const std::string& key, std::string_view path, T& obj,
                const TPropertyList<T>& list, TSettingsDamage& found,
                const ListHook& read_list = {}) {
    if (!reg.OpenKeyReadOnly(key))
        return;  // missing: everything keeps its value
    // The damage is taken once for this key: the names of unreadable values, the count of lines
    // with no name, and the name of a value whose line the file cut short.
    const platform::RegistryValuesDamage damage = reg.GetValuesDamage();
    const std::vector<std::string>& unreadable = damage.unreadable;
    const auto is_setting = [&](const std::string& name) {
        return std::any_of(list.begin(), list.end(), [&](const TPropertyDescriptor<T>& d) {
            return d.Stored && d.Set && d.Kind != TPropertyKind::Object && d.Name == name;
        });
    };
    // Damage not tied to a setting of this list is only counted. This covers nameless lines,
    // unreadable names that match no setting, and a cut-short name that matches none and is not
    // already among the unreadable, so it is not counted twice.
    found.unreadable_lines += damage.nameless_lines;
    found.unreadable_lines += static_cast<size_t>(
        std::count_if(unreadable.begin(), unreadable.end(),
                      [&](const std::string& name) { return !is_setting(name); }));
    if (damage.cut_short && !is_setting(*damage.cut_short) &&
        std::find(unreadable.begin(), unreadable.end(), *damage.cut_short) == unreadable.end())
        ++found.unreadable_lines;
    // A damaged setting gets its fixed default when it has one, and is always named in found.reset
    // with its path, such as "Stt_TypeSettings\Item0\" followed by the name.
    const auto reset_value = [&](const TPropertyDescriptor<T>& d) {
        if (!std::holds_alternative<std::monostate>(d.Default))
            (void)d.Set(obj, d.Default);
        found.reset.push_back(path.empty() ? d.Name : KeyOf(path, d.Name));
    };
    for (const auto& d : list) {
        if (!d.Stored)
            continue;
        if (d.Kind == TPropertyKind::Object) {
            // The damage path grows by the object's name; at the top level the path is empty, so
            // names there carry no leading backslash.
            const std::string child = path.empty() ? d.Name : KeyOf(path, d.Name);
            if (!d.Children.empty())
                ReadObject(reg, KeyOf(key, d.Name), child, obj, d.Children, found);
            else if (read_list)
                read_list(reg, KeyOf(key, d.Name));
            // Reading the child moved reg onto the child key; if the parent cannot be opened
            // again, the rest of this list keeps its values.
            if (!reg.OpenKeyReadOnly(key))
                return;
        } else if (d.Set) {
            // The file ends in the middle of this value's line.
            if (damage.cut_short == d.Name) {
                reset_value(d);
                continue;
            }
            // An unknown type whose name is among the unreadable means a damaged line and resets;
            // otherwise the value is absent and the setting keeps its value.
            if (reg.GetDataType(d.Name) == RegDataType::Unknown) {
                if (std::find(unreadable.begin(), unreadable.end(), d.Name) != unreadable.end())
                    reset_value(d);
                continue;
            }
            // A value that converts but that Set refuses, such as an enumeration ordinal outside
            // its identifiers, also resets.
            const std::optional<TPropertyValue> v = ReadValue(reg, d);
            if (!v || !d.Set(obj, *v))
                reset_value(d);
        }
    }
}

// List items live in numbered subkeys: ItemKey(key, 3) is key followed by "\Item3".
std::string ItemKey(const std::string& key, int i) {
    return KeyOf(key, "Item" + std::to_string(i));
}

std::string SettingsKey() {
    return "\\" + std::string(kProgramKey) + "\\" + std::string(kSettingsPath);
}

}  // namespace

// ProgramFolder is set in the initializer list before LoadDefaults runs, because the default menu
// background is built from it.
TReelforgeSettings::TReelforgeSettings(std::filesystem::path program_folder)
    : ProgramFolder(std::move(program_folder)) {
    LoadDefaults();
}

const TPropertyList<TReelforgeSettings>& TReelforgeSettings::Properties() {
    // A function-local static: the list is built once, on the first call, and shared by every
    // instance. Its order is the order in which values are written and read.
    static const TPropertyList<S> list = [] {
        TPropertyList<S> l;
        l.push_back(Text("Gen_Workingfolder", std::nullopt, &S::Gen_Workingfolder, kMaxStoredPath));
        l.push_back(Bool("Gen_CheckForUpdate", true, &S::Gen_CheckForUpdate));
        l.push_back(
            Bool("Gen_BypassPromptForUpdateDialog", false, &S::Gen_BypassPromptForUpdateDialog));
        l.push_back(Text("Gen_Theme", "Default", &S::Gen_Theme, kMaxStoredName));
        l.push_back(Bool("Gen_FlipPreview", false, &S::Gen_FlipPreview));
        l.push_back(Bool("Gen_RememberLastOpenedFolder", false, &S::Gen_RememberLastOpenedFolder));
        l.push_back(Bool("Chap_AutoInsertChapter", true, &S::Chap_AutoInsertChapter));
        l.push_back(Bool("Chap_dont_insert_in_small_segments", true,
                         &S::Chap_dont_insert_in_small_segments));
        // Chapter spacing is at least 15000 ms; both chapter values have kMaxChapterMs as their
        // upper bound.
        l.push_back(
            Clamped("Chap_Duration_Ms", 300000, &S::Chap_Duration_Ms, 15000, kMaxChapterMs));
        l.push_back(Clamped("Chap_Minimum_Segment_Duration_Ms", 900000,
                            &S::Chap_Minimum_Segment_Duration_Ms, 0, kMaxChapterMs));
        l.push_back(Bool("Auth_Auto_Start", true, &S::Auth_Auto_Start));
        l.push_back(Bool("Auth_Integrate_Menu", true, &S::Auth_Integrate_Menu));
        l.push_back(Bool("Auth_Sequential_Playback", true, &S::Auth_Sequential_Playback));
        l.push_back(Bool("Auth_Loop_Playback", true, &S::Auth_Loop_Playback));
        l.push_back(Text("Menu_Default_title", "My DVD", &S::Menu_Default_title, kMaxStoredTitle));
        l.push_back(Text("Menu_Default_Background", std::nullopt, &S::Menu_Default_Background,
                         kMaxStoredPath));
        l.push_back(Clamped("Menu_Entries_Per_Pages", 4, &S::Menu_Entries_Per_Pages, 1, 10));
        l.push_back(Font<&S::Menu_Title_Font>("Menu_Title_Font"));
        l.push_back(Font<&S::Menu_Font>("Menu_Font"));
        l.push_back(Enum("TvFmt_Video_Standard", vs_automatic, &S::TvFmt_Video_Standard,
                         {"vs_automatic", "vs_forcepal", "vs_forcentsc"}));
        l.push_back(Enum("TvFmt_TV_Screen", tvs_automatic, &S::TvFmt_TV_Screen,
                         {"tvs_automatic", "tvs_forcefull", "tvs_forcewide"}));
        l.push_back(Enum("TvFmt_Resize", r_automatic, &S::TvFmt_Resize,
                         {"r_automatic", "r_letterbox", "r_panscan"}));
        l.push_back(Bool("Burn_On_Dvd", true, &S::Burn_On_Dvd));
        l.push_back(Clamped("Burn_Writer", 0, &S::Burn_Writer, 0, 255));
        l.push_back(Bool("Burn_AddOriginalFilesToDvd", false, &S::Burn_AddOriginalFilesToDvd));
        l.push_back(Text("Burn_Speed", "", &S::Burn_Speed, kMaxStoredName));
        l.push_back(Bool("Burn_delete_files", true, &S::Burn_delete_files));
        l.push_back(Bool("Burn_Send_Stats", true, &S::Burn_Send_Stats));
        l.push_back(
            Bool("Burn_Dont_Eject_At_Completion", false, &S::Burn_Dont_Eject_At_Completion));
        l.push_back(Bool("Burn_Prefer_SAO_Mode", false, &S::Burn_Prefer_SAO_Mode));
        l.push_back(
            Text("Stt_default_language", std::nullopt, &S::Stt_default_language, kMaxLanguageCode));
        l.push_back(Bool("Stt_auto_select_on_dvd", true, &S::Stt_auto_select_on_dvd));
        l.push_back(ObjectProperty<S>("Stt_TypeSettings", {}));  // a list: stored item by item
        l.push_back(
            Text("Aud_default_language", std::nullopt, &S::Aud_default_language, kMaxLanguageCode));
        l.push_back(Enum("Aud_format", af_automatic, &S::Aud_format,
                         {"af_automatic", "af_ac3", "af_mpeg1", "af_pcm"}));
        l.push_back(Bool("Aud_auto_select_on_dvd", true, &S::Aud_auto_select_on_dvd));
        l.push_back(Bool("Aud_no_fix_gaps", false, &S::Aud_no_fix_gaps));
        l.push_back(Bool("Aud_Compressor", false, &S::Aud_Compressor));
        l.push_back(Clamped("Aud_Compressor_MaxGain", 18, &S::Aud_Compressor_MaxGain, 3, 40));
        // These bounds equal kTargetSizeMin and kTargetSizeMax of the options dialog, and the qmin
        // range 1 to 3 below matches its quality combo.
        l.push_back(Clamped("Enc_target_size", 4400, &S::Enc_target_size, 330, 8500));
        l.push_back(Enum("Enc_Conversion_priority", tpNormal, &S::Enc_Conversion_priority,
                         {"tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest",
                          "tpTimeCritical"}));
        l.push_back(Clamped("Enc_video_qmin", 1, &S::Enc_video_qmin, 1, 3));
        l.push_back(Bool("enc_Log_Engine_Messages", false, &S::enc_Log_Engine_Messages));
        return l;
    }();
    return list;
}

void TReelforgeSettings::LoadDefaults() {
    // Fixed defaults are applied first through each descriptor's Set. Settings without one, such
    // as the working folder, the background and the languages, are then set from run-time values,
    // and the fonts are set here too.
    for (const auto& d : Properties())
        if (d.Set && !std::holds_alternative<std::monostate>(d.Default))
            d.Set(*this, d.Default);
    Gen_Workingfolder = (platform::DocumentsFolder() / "VidmorphToDVD").string();
    Menu_Default_Background =
        ProgramDataPath(ProgramFolder, std::filesystem::path("background") / "arv.jpg").string();
    // The audio default language follows the subtitle one, and both come from the user's default
    // language.
    Stt_default_language = std::string(GetUserDefaultLanguage().Code2);
    Aud_default_language = Stt_default_language;
    // Each font is replaced by a fresh description before its name, size, style and colour are
    // set, so no earlier attribute survives.
    Menu_Title_Font = TFontDescription();
    Menu_Title_Font.SetName("Arial");
    Menu_Title_Font.SetSize(24);
    Menu_Title_Font.SetStyle(fsBold | fsUnderline);
    Menu_Title_Font.SetColor(0x00FFFFFF);
    Menu_Font = TFontDescription();
    Menu_Font.SetName("Arial");
    Menu_Font.SetSize(16);
    Menu_Font.SetStyle(fsBold);
    Menu_Font.SetColor(0x00FFFFFF);
    // At least one subtitle style exists afterwards. When some already exist, only the first is
    // reset to its defaults and the others are kept.
    if (Stt_TypeSettings.Count() == 0)
        Stt_TypeSettings.Add();
    else
        Stt_TypeSettings.GetItem(0).LoadDefaults();
}

TSettingsDamage TReelforgeSettings::LoadFromRegistry() {
    TRegistry reg(platform::RootKey::CurrentUser);
    // Styles are cleared first, so after the load the list holds exactly the stored items, plus
    // one added style when none were stored.
    Stt_TypeSettings.Clear();
    TSettingsDamage damage;
    const auto read_styles = [&](TRegistry& r, const std::string& key) {
        // Items are read from Item0 upward, stopping at the first missing number or at
        // kMaxStoredStyles. Each is read into a newly added style, and its damage goes into the
        // same report.
        for (int i = 0; i < kMaxStoredStyles && r.KeyExists(ItemKey(key, i)); ++i)
            ReadObject(r, ItemKey(key, i), KeyOf("Stt_TypeSettings", "Item" + std::to_string(i)),
                       Stt_TypeSettings.Add(), TTypeSettingEntry::Properties(), damage);
    };
    ReadObject(reg, SettingsKey(), "", *this, Properties(), damage, read_styles);
    if (Stt_TypeSettings.Count() == 0)
        Stt_TypeSettings.Add();
    return damage;
}

void TReelforgeSettings::SaveToRegistry() const {
    TRegistry reg(platform::RootKey::CurrentUser);
    // Registry failures during the save are thrown to the caller; nothing here catches them.
    WriteObject(reg, SettingsKey(), *this, Properties(), [&](TRegistry& r, const std::string& key) {
        // Styles removed since the last save must not come back.
        if (r.KeyExists(key) && !r.DeleteKey(key))
            throw ERegistryException("Cannot replace registry key " + key);
        // Items are written from Item0 without gaps, matching the run that LoadFromRegistry reads
        // back.
        for (int i = 0; i < Stt_TypeSettings.Count(); ++i)
            WriteObject(r, ItemKey(key, i), Stt_TypeSettings.GetItem(i),
                        TTypeSettingEntry::Properties());
    });
}

// The names follow in parentheses: "Reset." with {"A", "B"} gives "Reset. (A, B)"; with no names
// the text comes back unchanged.
std::string ResetValuesWarning(std::string_view text, const std::vector<std::string>& names) {
    std::string warning(text);
    for (size_t i = 0; i < names.size(); ++i)
        warning += (i == 0 ? " (" : ", ") + names[i];
    if (!names.empty())
        warning += ")";
    return warning;
}

void LoadSettingsOrDefaults(TReelforgeSettings& settings, const TLoggingObject* log) {
    try {
        const TSettingsDamage damage = settings.LoadFromRegistry();
        // Only a load that found damage is logged, as a warning naming the reset values; the log
        // may be null.
        if (log && damage.Found())
            log->LogFmt(
                EVT_WARNING, "%s",
                {ResetValuesWarning("Load settings error. Reset to defaults.", damage.reset)});
    } catch (const std::exception& e) {
        // An exception from the load discards whatever was read so far: after the error is logged,
        // every setting goes back to its default.
        if (log)
            log->LogFmt(EVT_ERROR, "%s (%s)",
                        {"Load settings error. Reset to defaults.", e.what()});
        settings.LoadDefaults();
    }
}

}  // namespace arv
