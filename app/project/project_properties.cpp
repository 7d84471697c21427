// A project as a tree of its published properties, stored and restored.
#include "app/project/project_properties.h"

#include <charconv>
#include <functional>
#include <optional>

#include "core/extended_float.h"
#include "core/property_limits.h"

namespace arv {

namespace {

// What a project file may hold, beyond which a value is taken to the bound:
// times within 100 hours, a stream's own delay within a minute, indexes
// and frame rate terms of sane size, a language code of a few letters.
constexpr int64_t kMaxStoredMicroseconds = 100LL * 3600 * 1000 * 1000;
// A stream's own delay is limited to plus or minus 60,000,000 microseconds, much tighter than the
// 100 hours allowed for other times.
constexpr int64_t kMaxStreamDelayUs = 60LL * 1000 * 1000;
// Bounds stream and file indexes and both default-subtitle values.
constexpr int64_t kMaxStoredIndex = 65535;
constexpr int64_t kMaxFrameRateTerm = 1000000;
// Length limit for language codes, in characters.
constexpr size_t kMaxLanguageCode = 8;

// ---- Values as text, by the descriptor's kind

bool TextToBoolean(std::string_view text, bool& out) {
    // Compares without regard to case, so "yes", "y" and "True" all read as true. Any other text,
    // empty included, returns false and leaves out unchanged.
    for (std::string_view t : {"TRUE", "YES", "Y"})
        if (SameAsciiIgnoringCase(text, t))
            return out = true, true;
    for (std::string_view f : {"FALSE", "NO", "N"})
        if (SameAsciiIgnoringCase(text, f))
            return out = false, true;
    return false;
}

std::string_view BooleanText(bool b) {
    // Saving always writes the upper-case words, which TextToBoolean accepts.
    return b ? "TRUE" : "FALSE";
}

std::optional<int64_t> TextToInteger(std::string_view text) {
    int64_t i = 0;
    // from_chars accepts an optional leading minus and decimal digits only. A leading space or '+'
    // fails, the whole text must be used ("12x" gives nullopt), and a value outside int64 fails as
    // out of range.
    auto r = std::from_chars(text.data(), text.data() + text.size(), i);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return std::nullopt;
    return i;
}

template <class T>
void SaveValue(const TPropertyDescriptor<T>& d, const TPropertyValue& v, TPropertyNode& node) {
    // Chooses the form by the type the value holds; the descriptor's kind matters only for
    // integers.
    if (const bool* b = std::get_if<bool>(&v)) {
        node.Text = BooleanText(*b);
    } else if (const std::string* s = std::get_if<std::string>(&v)) {
        node.Text = *s;
    } else if (const double* f = std::get_if<double>(&v)) {
        // Writes floats as hex text, which LoadValue reads back with HexToExtended.
        node.Text = ExtendedToHex(*f);
    } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
        if (d.Kind == TPropertyKind::Set) {
            // Writes one child per identifier, with bit i for identifier i: mask 5 with
            // identifiers A, B, C gives A TRUE, B FALSE, C TRUE. Bits beyond the identifiers are
            // not written.
            for (size_t bit = 0; bit < d.Identifiers.size(); ++bit)
                node.Children.push_back(
                    {d.Identifiers[bit], std::string(BooleanText(((*i >> bit) & 1) != 0)), {}});
        } else if (d.Kind == TPropertyKind::Enumeration && *i >= 0 &&
                   *i < static_cast<int64_t>(d.Identifiers.size())) {
            // An enumeration value inside the identifiers is written as its name. One outside them
            // falls through to a named value or a plain number.
            node.Text = d.Identifiers[static_cast<size_t>(*i)];
        } else if (const std::string* name = d.NameOfValue(*i)) {
            node.Text = *name;
        } else {
            node.Text = std::to_string(*i);
        }
    }
}

// The node's value in the descriptor's kind; nullopt when it doesn't read so.
template <class T>
std::optional<TPropertyValue> LoadValue(const TPropertyDescriptor<T>& d,
                                        const TPropertyNode& node) {
    switch (d.Kind) {
        case TPropertyKind::Boolean: {
            bool b = false;
            if (!TextToBoolean(node.Text, b))
                return std::nullopt;
            return TPropertyValue(b);
        }
        case TPropertyKind::String:
            // Any text reads as a string, the empty text included.
            return TPropertyValue(node.Text);
        case TPropertyKind::Float:
            if (auto f = HexToExtended(node.Text))
                return TPropertyValue(*f);
            return std::nullopt;
        case TPropertyKind::Enumeration:
            // Accepts only an identifier; a number in the file does not read as an enumeration.
            if (auto n = d.IdentifierIndex(node.Text))
                return TPropertyValue(*n);
            return std::nullopt;
        case TPropertyKind::Integer:
            // Tries a name first, then a decimal number.
            if (auto n = d.ValueOfName(node.Text))
                return TPropertyValue(*n);
            if (auto n = TextToInteger(node.Text))
                return TPropertyValue(*n);
            return std::nullopt;
        case TPropertyKind::Set: {
            // A set node without members does not read, so the property keeps its value instead of
            // becoming empty.
            if (node.Children.empty())
                return std::nullopt;
            int64_t mask = 0;
            // Only members that are known and read as true set their bit; unknown or false members
            // leave it clear. For example, A TRUE and C yes give mask 5.
            for (const auto& member : node.Children) {
                auto bit = d.IdentifierIndex(member.Name);
                bool on = false;
                if (bit && TextToBoolean(member.Text, on) && on)
                    mask |= int64_t{1} << *bit;
            }
            return TPropertyValue(mask);
        }
        case TPropertyKind::Object:
            // Object properties have no scalar value; their nodes are handled by the walkers.
            break;
    }
    return std::nullopt;
}

// A property whose value is a list the walkers below handle.
template <class Owner>
TPropertyDescriptor<Owner> ListProperty(std::string name) {
    // Gives the property no child descriptors, so SaveObject and LoadObject pass it to the list
    // callback. ItemName becomes the prefix of its item nodes.
    auto d = ObjectProperty<Owner>(std::move(name), {});
    d.ItemName = kItemNodeName;
    return d;
}

// Called with the list property's name and the name of its items.
using SaveListFn = std::function<void(std::string_view, std::string_view, TPropertyNode&)>;
using LoadListFn = std::function<void(std::string_view, std::string_view, const TPropertyNode&)>;

// Saves the properties of obj in their order; lists go through saveList.
template <class T>
void SaveObject(const T& obj, const TPropertyList<T>& list, std::vector<TPropertyNode>& out,
                const SaveListFn& saveList = {}) {
    for (const auto& d : list) {
        if (!d.Stored)
            continue;
        TPropertyNode node{d.Name, {}, {}};
        if (d.Kind == TPropertyKind::Object) {
            // An object with child descriptors, such as a menu font, nests as a plain node; one
            // without goes to saveList. Without a callback, its node is written empty.
            if (!d.Children.empty())
                SaveObject(obj, d.Children, node.Children);
            else if (saveList)
                saveList(d.Name, d.ItemName, node);
        } else if (d.Get) {
            SaveValue(d, d.Get(obj), node);
        }
        // Every stored property gets a node, in list order, whether or not it has content.
        out.push_back(std::move(node));
    }
}

template <class T>
void LoadObject(T& obj, const TPropertyList<T>& list, const std::vector<TPropertyNode>& in,
                const LoadListFn& loadList = {}) {
    for (const auto& node : in) {
        const TPropertyDescriptor<T>* d = FindProperty(list, node.Name);
        // Nodes that name no property are skipped. Nodes are applied in file order, so a later
        // duplicate overwrites an earlier one.
        if (d == nullptr)
            continue;
        if (d->Kind == TPropertyKind::Object) {
            if (!d->Children.empty())
                LoadObject(obj, d->Children, node.Children);
            else if (loadList)
                loadList(d->Name, d->ItemName, node);
        } else if (d->Set) {
            // A value that does not read leaves the object's current value in place.
            if (auto v = LoadValue(*d, node))
                d->Set(obj, *v);
        }
    }
}

// ---- Lists: a "Count" node, then one node per item

template <class Fn>
void SaveList(int count, std::string_view itemName, TPropertyNode& node, Fn saveItem) {
    // Writes the count first, then the items, named itemName followed by 0, 1, and so on up to
    // count-1.
    node.Children.push_back({std::string(kCountNodeName), std::to_string(count), {}});
    for (int i = 0; i < count; ++i) {
        TPropertyNode child{std::string(itemName) + std::to_string(i), {}, {}};
        saveItem(i, child.Children);
        node.Children.push_back(std::move(child));
    }
}

template <class Collection, class Fn>
void SaveItems(const Collection& items, std::string_view itemName, TPropertyNode& node,
               Fn saveItem) {
    // Adapts SaveList to a collection, passing each item by reference.
    SaveList(items.Count(), itemName, node, [&](int i, auto& out) { saveItem(items[i], out); });
}

// The item nodes of a list in index order. A list without "Count" is empty;
// a count that is not a number, that exceeds the nodes present or names an
// item that is missing makes the tree unreadable.
std::vector<const TPropertyNode*> ListItems(const TPropertyNode& node, std::string_view itemName) {
    const TPropertyNode* countNode = node.Find(kCountNodeName);
    // A list without a count node loads as empty rather than failing.
    if (countNode == nullptr)
        return {};
    const auto count = TextToInteger(countNode->Text);
    // The count node is itself a child, so a whole list always has more children than its count.
    // The bound only stops a huge count from allocating.
    if (!count || *count < 0 || *count > static_cast<int64_t>(node.Children.size()))
        throw EProjectTreeError("List \"" + node.Name + "\" has a wrong count");
    std::vector<const TPropertyNode*> items(static_cast<size_t>(*count), nullptr);
    for (const auto& child : node.Children) {
        const std::string_view name = child.Name;
        // A child counts as an item only when its name is longer than itemName and starts with it,
        // ignoring case. The rest must be an index below count: with count 2, suffix 1 fills slot
        // 1, suffix 7 is ignored and a non-number is skipped. A repeated index keeps the later
        // node.
        if (name.size() <= itemName.size() ||
            !SameAsciiIgnoringCase(name.substr(0, itemName.size()), itemName))
            continue;
        auto index = TextToInteger(name.substr(itemName.size()));
        if (index && *index >= 0 && *index < *count)
            items[static_cast<size_t>(*index)] = &child;
    }
    // Every slot from 0 to count-1 must be filled, or the whole tree is rejected.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == nullptr)
            throw EProjectTreeError("List \"" + node.Name + "\" lacks item " + std::to_string(i));
    return items;
}

const std::vector<std::string> kStreamTypeNames = {"ST_UNKNOWN", "ST_VIDEO", "ST_AUDIO", "ST_DATA",
                                                   "ST_SUBTITLE"};
const std::vector<std::string> kSubtitleFormatNames = {"SFF_UNKNOWN", "SFF_SRT", "SFF_SUBIDX",
                                                       "SFF_SSA"};

// The parts of a source file: what a project keeps of each.
const TPropertyList<TFileAtom>& AtomProperties() {
    // Built once, on first use, and shared afterwards.
    static const TPropertyList<TFileAtom> list = [] {
        TPropertyList<TFileAtom> l;
        l.push_back(LengthLimited(StringProperty<TFileAtom>("FileName", "", &TFileAtom::FileName,
                                                            &TFileAtom::SetFileName),
                                  kMaxStoredPath));
        // Offsets and sizes are limited to 0 to half of INT64_MAX on load.
        l.push_back(
            Clamped(IntegerProperty<TFileAtom>("Cluster_offset", 0, &TFileAtom::Cluster_offset,
                                               &TFileAtom::SetCluster_offset),
                    0, INT64_MAX / 2));
        l.push_back(Clamped(IntegerProperty<TFileAtom>("FileSize", 0, &TFileAtom::FileSize,
                                                       &TFileAtom::SetFileSize),
                            0, INT64_MAX / 2));
        return l;
    }();
    return list;
}

constexpr std::string_view kTypeSettingListName = "type_setting_list";

void SaveTypeSettings(const TTypeSettingList& styles, TPropertyNode& node) {
    // Styles use the same generic list form, under kItemNodeName.
    SaveList(styles.Count(), kItemNodeName, node, [&](int i, auto& out) {
        SaveObject(styles.GetItem(i), TTypeSettingEntry::Properties(), out);
    });
}

void LoadTypeSettings(TTypeSettingList& styles, const TPropertyNode& node) {
    // Clears the list first, so the loaded styles replace the current ones instead of adding to
    // them.
    styles.Clear();
    for (const TPropertyNode* item : ListItems(node, kItemNodeName))
        LoadObject(styles.Add(), TTypeSettingEntry::Properties(), item->Children);
}

void SaveSegment(const TVideoSegmentstorage& segment, std::vector<TPropertyNode>& out) {
    SaveObject(
        segment, TVideoSegmentstorage::Properties(), out,
        [&](std::string_view name, std::string_view itemName, TPropertyNode& node) {
            // Chooses the list by its property name, so these names must match those in
            // TVideoSegmentstorage::Properties.
            if (name == "FileSet")
                SaveItems(segment.FileSet(), itemName, node, [](const TAvFileCluster& f, auto& o) {
                    SaveObject(
                        f, TAvFileCluster::Properties(), o,
                        [&](std::string_view, std::string_view partName, TPropertyNode& cluster) {
                            // Cluster is the only list in TAvFileCluster, so its property name is
                            // not checked.
                            SaveList(f.Cluster().Count(), partName, cluster, [&](int i, auto& po) {
                                SaveObject(f.Cluster()[i], AtomProperties(), po);
                            });
                        });
                });
            else if (name == "Streams")
                SaveItems(segment.Streams(), itemName, node, [](const Tsegment_stream& s, auto& o) {
                    SaveObject(s, Tsegment_stream::Properties(), o);
                });
            else if (name == "Chapters")
                SaveItems(segment.Chapters(), itemName, node, [](const Tchapter& c, auto& o) {
                    SaveObject(c, Tchapter::Properties(), o);
                });
            else if (name == "External_Subts") {
                SaveItems(
                    segment.External_Subts(), itemName, node, [](const TExternal_Subt& f, auto& o) {
                        SaveObject(f, TExternal_Subt::Properties(), o,
                                   [&](std::string_view, std::string_view streamName,
                                       TPropertyNode& streams) {
                                       SaveItems(f.Streams(), streamName, streams,
                                                 [](const TExternal_Subt_Stream& s, auto& so) {
                                                     SaveObject(s,
                                                                TExternal_Subt_Stream::Properties(),
                                                                so);
                                                 });
                                   });
                    });
                // The list's own property, after its items.
                TPropertyNode styles{std::string(kTypeSettingListName), {}, {}};
                // Appended after the items, so the list's own setting sits in the same node as the
                // subtitle files.
                SaveTypeSettings(segment.External_Subts().type_setting_list(), styles);
                node.Children.push_back(std::move(styles));
            }
        });
}

void LoadSegment(TVideoSegmentstorage& segment, const std::vector<TPropertyNode>& in) {
    LoadObject(
        segment, TVideoSegmentstorage::Properties(), in,
        [&](std::string_view name, std::string_view itemName, const TPropertyNode& node) {
            // Reads the items before the name test, so a bad count in any list of a segment
            // throws, even in a list this code does not recognise.
            const auto items = ListItems(node, itemName);
            if (name == "FileSet") {
                for (const TPropertyNode* item : items) {
                    // Appends the source first and then fills it in place through the reference.
                    TAvFileCluster& f = segment.FileSet().Add();
                    LoadObject(f, TAvFileCluster::Properties(), item->Children,
                               [&](std::string_view, std::string_view partName,
                                   const TPropertyNode& cluster) {
                                   // Clears the parts first, so those from the file replace any
                                   // already there.
                                   f.Cluster().Clear();
                                   for (const TPropertyNode* part : ListItems(cluster, partName))
                                       LoadObject(f.Cluster().Add(), AtomProperties(),
                                                  part->Children);
                               });
                    // A forced frame rate needs both terms; one that would
                    // divide by zero forces nothing.
                    if (f.real_frame_rate() <= 0 || f.real_frame_rate_base() <= 0) {
                        // For example, a file that holds 30000 and 0 loads as 0 and 0.
                        f.SetReal_frame_rate(0);
                        f.SetReal_frame_rate_base(0);
                    }
                }
            } else if (name == "Streams") {
                for (const TPropertyNode* item : items)
                    LoadObject(segment.Streams().Add(), Tsegment_stream::Properties(),
                               item->Children);
            } else if (name == "Chapters") {
                for (const TPropertyNode* item : items)
                    LoadObject(segment.Chapters().Add(), Tchapter::Properties(), item->Children);
            } else if (name == "External_Subts") {
                // Loads the styles before the subtitle files; the node is found by name, ignoring
                // case.
                if (const TPropertyNode* styles = node.Find(kTypeSettingListName))
                    LoadTypeSettings(segment.External_Subts().type_setting_list(), *styles);
                for (const TPropertyNode* item : items) {
                    TExternal_Subt& f = segment.External_Subts().Add();
                    LoadObject(f, TExternal_Subt::Properties(), item->Children,
                               [&](std::string_view, std::string_view streamName,
                                   const TPropertyNode& streams) {
                                   for (const TPropertyNode* s : ListItems(streams, streamName))
                                       LoadObject(f.Streams().Add(),
                                                  TExternal_Subt_Stream::Properties(), s->Children);
                               });
                }
            }
        });
    // Sorts after loading, so the order of the chapters in the file does not matter and
    // AddChapters can take the last mark as the latest.
    segment.Chapters().SortByStart();
}

}  // namespace

// Returns the first child whose name matches, ignoring ASCII case, or null when none does.
const TPropertyNode* TPropertyNode::Find(std::string_view name) const {
    for (const auto& c : Children)
        if (SameAsciiIgnoringCase(c.Name, name))
            return &c;
    return nullptr;
}

// ---- Published properties, in their declared order

const TPropertyList<TVideo_segments_collection>& TVideo_segments_collection::Properties() {
    using C = TVideo_segments_collection;
    // Saves through the Project_Name() getter, which can derive the name. A project without a
    // stored name therefore writes the derived name, and loading stores it.
    static const TPropertyList<C> list = {
        LengthLimited(StringProperty<C>("Project_Name", "", &C::Project_Name, &C::SetProject_Name),
                      kMaxStoredTitle),
    };
    return list;
}

const TPropertyList<TVideoSegmentstorage>& TVideoSegmentstorage::Properties() {
    using S = TVideoSegmentstorage;
    // The order here is the order in which a segment's nodes are written.
    static const TPropertyList<S> list = {
        LengthLimited(
            StringProperty<S>("friendly_name", "", &S::friendly_name, &S::SetFriendly_name),
            kMaxStoredTitle),
        ListProperty<S>("FileSet"),
        ListProperty<S>("Streams"),
        ListProperty<S>("Chapters"),
        ListProperty<S>("External_Subts"),
        Clamped(IntegerProperty<S>("Default_Stt_file", -1, &S::Default_Stt_file,
                                   &S::SetDefault_Stt_file),
                -1, kMaxStoredIndex),
        Clamped(IntegerProperty<S>("Default_Stt_Index", -1, &S::Default_Stt_Index,
                                   &S::SetDefault_Stt_Index),
                -1, kMaxStoredIndex),
    };
    return list;
}

const TPropertyList<TAvFileCluster>& TAvFileCluster::Properties() {
    using F = TAvFileCluster;
    // Cluster is the list of the source's parts, walked by SaveSegment and LoadSegment.
    static const TPropertyList<F> list = {
        ListProperty<F>("Cluster"),
        Clamped(IntegerProperty<F>("start_Pts", 0, &F::start_Pts, &F::SetStart_Pts),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        Clamped(IntegerProperty<F>("start_Dts", 0, &F::start_Dts, &F::SetStart_Dts),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        BooleanProperty<F>("Sync_Ok", false, &F::Sync_Ok, &F::SetSync_Ok),
        IntegerProperty<F>("GroupID", 0, &F::GroupID, &F::SetGroupID),
        IntegerProperty<F>("GroupIndex", 0, &F::GroupIndex, &F::SetGroupIndex),
        Clamped(IntegerProperty<F>("duration_from_file", 0, &F::duration_from_file,
                                   &F::SetDuration_from_file),
                0, kMaxStoredMicroseconds),
        Clamped(IntegerProperty<F>("duration_from_user", 0, &F::duration_from_user,
                                   &F::SetDuration_from_user),
                0, kMaxStoredMicroseconds),
        Clamped(
            IntegerProperty<F>("real_frame_rate", 0, &F::real_frame_rate, &F::SetReal_frame_rate),
            0, kMaxFrameRateTerm),
        Clamped(IntegerProperty<F>("real_frame_rate_base", 0, &F::real_frame_rate_base,
                                   &F::SetReal_frame_rate_base),
                0, kMaxFrameRateTerm),
        ClampedFloat(FloatProperty<F>("aspect_ratio", 0.0, &F::aspect_ratio, &F::SetAspect_ratio),
                     0.0, 10.0),
        ClampedFloat(FloatProperty<F>("frame_rate", 0.0, &F::frame_rate, &F::SetFrame_rate), 0.0,
                     1000.0),
        LengthLimited(StringProperty<F>("file_type", "", &F::file_type, &F::SetFile_type),
                      kMaxStoredName),
    };
    return list;
}

const TPropertyList<Tsegment_stream>& Tsegment_stream::Properties() {
    using S = Tsegment_stream;
    static const TPropertyList<S> list = {
        BooleanProperty<S>("discard", false, &S::discard, &S::SetDiscard),
        Clamped(IntegerProperty<S>("stream_index", 0, &S::stream_index, &S::SetStream_index), 0,
                kMaxStoredIndex),
        Clamped(IntegerProperty<S>("file_index", 0, &S::file_index, &S::SetFile_index), 0,
                kMaxStoredIndex),
        LengthLimited(StringProperty<S>("description", "", &S::description, &S::SetDescription),
                      kMaxStoredTitle),
        OrdinalProperty<S>("stream_type", TPropertyKind::Enumeration, kStreamTypeNames, ST_UNKNOWN,
                           &S::stream_type, &S::SetStream_type),
        LengthLimited(StringProperty<S>("language", "", &S::language, &S::SetLanguage),
                      kMaxLanguageCode),
        Clamped(IntegerProperty<S>("delay", 0, &S::delay, &S::SetDelay), -kMaxStreamDelayUs,
                kMaxStreamDelayUs),
        Clamped(IntegerProperty<S>("Pts_Offset", 0, &S::Pts_Offset, &S::SetPts_Offset),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        Clamped(IntegerProperty<S>("Dts_Offset", 0, &S::Dts_Offset, &S::SetDts_Offset),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        Clamped(IntegerProperty<S>("Relative_start_time", 0, &S::Relative_start_time,
                                   &S::SetRelative_start_time),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        Clamped(IntegerProperty<S>("Relative_end_time", 0, &S::Relative_end_time,
                                   &S::SetRelative_end_time),
                -kMaxStoredMicroseconds, kMaxStoredMicroseconds),
        BooleanProperty<S>("compress_audio", false, &S::compress_audio, &S::SetCompress_audio),
        Clamped(IntegerProperty<S>("compress_audio_maxgain", 0, &S::compress_audio_maxgain,
                                   &S::SetCompress_audio_maxgain),
                0, 40),
    };
    return list;
}

const TPropertyList<Tchapter>& Tchapter::Properties() {
    // Limits the start to 100 hours in milliseconds, that is 360,000,000.
    static const TPropertyList<Tchapter> list = {
        Clamped(IntegerProperty<Tchapter>("start", 0, &Tchapter::start, &Tchapter::SetStart), 0,
                kMaxStoredMicroseconds / 1000),
    };
    return list;
}

const TPropertyList<TExternal_Subt>& TExternal_Subt::Properties() {
    using F = TExternal_Subt;
    static const TPropertyList<F> list = {
        LengthLimited(StringProperty<F>("filename", "", &F::filename, &F::SetFilename),
                      kMaxStoredPath),
        OrdinalProperty<F>("Format", TPropertyKind::Enumeration, kSubtitleFormatNames, SFF_UNKNOWN,
                           &F::Format, &F::SetFormat),
        ListProperty<F>("Streams"),
    };
    return list;
}

const TPropertyList<TExternal_Subt_Stream>& TExternal_Subt_Stream::Properties() {
    using S = TExternal_Subt_Stream;
    static const TPropertyList<S> list = {
        Clamped(IntegerProperty<S>("source_id", 0, &S::source_id, &S::SetSource_id), 0,
                kMaxStoredIndex),
        LengthLimited(StringProperty<S>("Style", "", &S::Style, &S::SetStyle), kMaxStoredName),
        LengthLimited(StringProperty<S>("language", "", &S::language, &S::SetLanguage),
                      kMaxLanguageCode),
        BooleanProperty<S>("Discard", false, &S::Discard, &S::SetDiscard),
        Clamped(IntegerProperty<S>("user_delay", 0, &S::user_delay, &S::SetUser_delay),
                -kMaxStreamDelayUs, kMaxStreamDelayUs),
        BooleanProperty<S>("DefaultStream", false, &S::DefaultStream, &S::SetDefaultStream),
    };
    return list;
}

const TPropertyList<TMenuStorage>& TMenuStorage::Properties() {
    using M = TMenuStorage;
    // Built in a lambda, because the font and colour entries need steps after their creation.
    static const TPropertyList<M> list = [] {
        TPropertyList<M> l = {
            BooleanProperty<M>("present", true, &M::present, &M::SetPresent),
            BooleanProperty<M>("auto_play", true, &M::auto_play, &M::SetAuto_play),
            BooleanProperty<M>("loop_playback", true, &M::loop_playback, &M::SetLoop_playback),
            BooleanProperty<M>("sequential_play", true, &M::sequential_play,
                               &M::SetSequential_play),
            LengthLimited(StringProperty<M>("title", "Menu", &M::title, &M::SetTitle),
                          kMaxStoredTitle),
            LengthLimited(
                StringProperty<M>("background", "arv.jpg", &M::background, &M::SetBackground),
                kMaxStoredPath),
            Clamped(IntegerProperty<M>("entries_per_pages", 4, &M::entries_per_pages,
                                       &M::SetEntries_per_pages),
                    1, 10),
        };
        // LiftProperties supplies child descriptors, so the font is written as a nested node of
        // its own properties rather than as a list.
        l.push_back(ObjectProperty<M>(
            "Items_Font", LiftProperties<M, TFontDescription>(
                              TFontDescription::Properties(),
                              [](const M& m) -> const TFontDescription& { return m.Items_Font(); },
                              [](M& m) -> TFontDescription& { return m.Items_Font(); })));
        l.push_back(ObjectProperty<M>(
            "Title_Font", LiftProperties<M, TFontDescription>(
                              TFontDescription::Properties(),
                              [](const M& m) -> const TFontDescription& { return m.Title_Font(); },
                              [](M& m) -> TFontDescription& { return m.Title_Font(); })));
        l.push_back(IntegerProperty<M>("buttons_normal_color", 0x0000FFFF, &M::buttons_normal_color,
                                       &M::SetButtons_normal_color));
        // With named values, a colour that has a name is written by that name and can be read back
        // by name or by number.
        l.back().NamedValues = ColourIdentifiers();
        l.push_back(IntegerProperty<M>("buttons_selected_color", 0x000000FF,
                                       &M::buttons_selected_color, &M::SetButtons_selected_color));
        l.back().NamedValues = ColourIdentifiers();
        l.push_back(IntegerProperty<M>("buttons_action_color", 0x00FF0000, &M::buttons_action_color,
                                       &M::SetButtons_action_color));
        l.back().NamedValues = ColourIdentifiers();
        return l;
    }();
    return list;
}

// ---- The project tree

TPropertyNode SaveProject(const TVideo_segments_collection& segments, const TMenuStorage& menu,
                          std::string rootName) {
    // The caller chooses the root node's name.
    TPropertyNode root{std::move(rootName), {}, {}};
    TPropertyNode m{std::string(kMenuNodeName), {}, {}};
    SaveObject(menu, TMenuStorage::Properties(), m.Children);
    root.Children.push_back(std::move(m));
    TPropertyNode segs{std::string(kSegmentsNodeName), {}, {}};
    // The segments node holds the segment list first, then Project_Name.
    SaveItems(segments, kItemNodeName, segs,
              [](const TVideoSegmentstorage& s, auto& o) { SaveSegment(s, o); });
    SaveObject(segments, TVideo_segments_collection::Properties(), segs.Children);
    root.Children.push_back(std::move(segs));
    return root;
}

void LoadProject(const TPropertyNode& root, TVideo_segments_collection& segments,
                 TMenuStorage& menu) {
    // Segments are cleared first, so the loaded ones replace them. The menu is not cleared: menu
    // values missing from the file keep their current values.
    segments.Clear();
    if (const TPropertyNode* m = root.Find(kMenuNodeName))
        LoadObject(menu, TMenuStorage::Properties(), m->Children);
    if (const TPropertyNode* segs = root.Find(kSegmentsNodeName)) {
        // Each segment is appended first and then filled from its node.
        for (const TPropertyNode* item : ListItems(*segs, kItemNodeName))
            LoadSegment(segments.Add(), item->Children);
        // The name last: adding segments must not forget it.
        LoadObject(segments, TVideo_segments_collection::Properties(), segs->Children);
    }
}

}  // namespace arv
