/*
 * Converts a project (its segment collection and its menu) to a TPropertyNode tree and back. Each
 * type publishes a static, ordered list of property descriptors. SaveObject walks such a list and
 * emits one node per stored property, while LoadObject walks the nodes it is given and looks each
 * name up in the list. Scalar properties pass through their Get and Set. Object properties that
 * have child descriptors recurse. List properties have no children, so they are handed to a
 * callback, which SaveSegment and LoadSegment use to write or read one item node per element.
 * Loading appends to the lists of a new segment; LoadProject clears the segments first, and the
 * style lists and atom clusters are cleared before they are filled.
 */
#include "app/project_properties.h"

#include <charconv>
#include <functional>

namespace arv {

namespace {

// Stores a float as a string property. Get formats the value with FloatToText. Set accepts only a
// string value and returns false otherwise, so a value of another kind leaves the owner unchanged.
// Text that does not parse is set as 0.
template <class Owner>
TPropertyDescriptor<Owner> FloatProperty(std::string name, float (Owner::*get)() const,
                                         void (Owner::*set)(float)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::String;
    d.Default = FloatToText(0);
    d.Get = [get](const Owner& o) { return TPropertyValue(FloatToText((o.*get)())); };
    d.Set = [set](Owner& o, const TPropertyValue& v) {
        auto* s = std::get_if<std::string>(&v);
        if (!s)
            return false;
        (o.*set)(TextToFloat(*s));
        return true;
    };
    return d;
}

// A property whose value is a list or an object the walkers below handle.
template <class Owner>
TPropertyDescriptor<Owner> ListProperty(std::string name) {
    // This is an object property with no child descriptors. SaveObject and LoadObject therefore
    // send it to their saveList or loadList callback. Without a callback, it is written as an
    // empty node and skipped on load.
    return ObjectProperty<Owner>(std::move(name), {});
}

// Saves the properties of obj in their order; lists go through saveList.
template <class T>
void SaveObject(const T& obj, const TPropertyList<T>& list, std::vector<TPropertyNode>& out,
                const std::function<void(std::string_view, TPropertyNode&)>& saveList = {}) {
    // Properties not marked Stored are left out entirely. An object property with child
    // descriptors is saved from the same obj, because its children are descriptors of the same
    // owner type.
    for (const auto& d : list) {
        if (!d.Stored)
            continue;
        TPropertyNode node{d.Name, {}, {}};
        if (d.Kind == TPropertyKind::Object) {
            if (!d.Children.empty())
                SaveObject(obj, d.Children, node.Children);
            else if (saveList)
                saveList(d.Name, node);
        } else if (d.Get) {
            node.Value = d.Get(obj);
        }
        // Every stored property yields a node, even a list with no callback, so the output keeps
        // the declared order.
        out.push_back(std::move(node));
    }
}

template <class T>
void LoadObject(T& obj, const TPropertyList<T>& list, const std::vector<TPropertyNode>& in,
                const std::function<void(std::string_view, const TPropertyNode&)>& loadList = {}) {
    // Nodes follow the file's order, not the declared order. A node whose name has no descriptor
    // is skipped, and a property with no node keeps the value the object already has.
    for (const auto& node : in) {
        const TPropertyDescriptor<T>* d = FindProperty(list, node.Name);
        if (d == nullptr)
            continue;
        if (d->Kind == TPropertyKind::Object) {
            if (!d->Children.empty())
                LoadObject(obj, d->Children, node.Children);
            else if (loadList)
                loadList(d->Name, node);
        } else if (d->Set) {
            // The result of Set is ignored, so a value of the wrong kind is dropped without
            // notice.
            d->Set(obj, node.Value);
        }
    }
}

// Items of a list, each a node of its properties.
template <class Collection, class Fn>
void SaveItems(const Collection& items, TPropertyNode& node, Fn saveItem) {
    // Each element is dereferenced and written as one node named kItemNodeName, whose children are
    // the element's properties.
    for (const auto& item : items) {
        TPropertyNode child{std::string(kItemNodeName), {}, {}};
        saveItem(*item, child.Children);
        node.Children.push_back(std::move(child));
    }
}

// These are the texts for the ordinal properties below. The defaults given with them, ST_UNKNOWN
// and SFF_UNKNOWN, head their lists.
const std::vector<std::string> kStreamTypeNames = {"ST_UNKNOWN", "ST_VIDEO", "ST_AUDIO", "ST_DATA",
                                                   "ST_SUBTITLE"};
const std::vector<std::string> kSubtitleFormatNames = {"SFF_UNKNOWN", "SFF_SRT", "SFF_SUBIDX",
                                                       "SFF_SSA"};

// The parts of a source file: what a project keeps of each.
const TPropertyList<TFileAtom>& AtomProperties() {
    // This function builds the atom's descriptors because TFileAtom publishes no Properties() of
    // its own. The static local is built once, on the first call.
    static const TPropertyList<TFileAtom> list = [] {
        TPropertyList<TFileAtom> l;
        l.push_back(StringProperty<TFileAtom>("FileName", "", &TFileAtom::FileName,
                                              &TFileAtom::SetFileName));
        l.push_back(IntegerProperty<TFileAtom>("Cluster_offset", 0, &TFileAtom::Cluster_offset,
                                               &TFileAtom::SetCluster_offset));
        l.push_back(IntegerProperty<TFileAtom>("FileSize", 0, &TFileAtom::FileSize,
                                               &TFileAtom::SetFileSize));
        return l;
    }();
    return list;
}

// Walks the style list by index and writes one item node per entry, holding that entry's
// properties.
void SaveTypeSettings(const TTypeSettingList& styles, TPropertyNode& node) {
    for (int i = 0; i < styles.Count(); ++i) {
        TPropertyNode child{std::string(kItemNodeName), {}, {}};
        SaveObject(styles.GetItem(i), TTypeSettingEntry::Properties(), child.Children);
        node.Children.push_back(std::move(child));
    }
}

// The list is cleared first, so loading into a filled list does not append to it. Each child node
// adds one entry, whatever its name.
void LoadTypeSettings(TTypeSettingList& styles, const TPropertyNode& node) {
    styles.Clear();
    for (const auto& child : node.Children)
        LoadObject(styles.Add(), TTypeSettingEntry::Properties(), child.Children);
}

// The segment's scalar properties go through its descriptors, and its four list properties are
// matched by name in the callback. Each FileSet cluster writes its own properties and then its
// Cluster list, one item per atom. External_Subts writes a type_setting_list node first, then one
// item per subtitle file, each with its own Streams list.
void SaveSegment(const TVideoSegmentstorage& segment, std::vector<TPropertyNode>& out) {
    SaveObject(
        segment, TVideoSegmentstorage::Properties(), out,
        [&](std::string_view name, TPropertyNode& node) {
            if (name == "FileSet")
                SaveItems(segment.FileSet(), node, [](const TAvFileCluster& f, auto& o) {
                    SaveObject(f, TAvFileCluster::Properties(), o,
                               [&](std::string_view, TPropertyNode& cluster) {
                                   // The property name is ignored here because Cluster is the only
                                   // list property of TAvFileCluster.
                                   for (int i = 0; i < f.Cluster().Count(); ++i) {
                                       TPropertyNode part{std::string(kItemNodeName), {}, {}};
                                       SaveObject(f.Cluster()[i], AtomProperties(), part.Children);
                                       cluster.Children.push_back(std::move(part));
                                   }
                               });
                });
            else if (name == "Streams")
                SaveItems(segment.Streams(), node, [](const Tsegment_stream& s, auto& o) {
                    SaveObject(s, Tsegment_stream::Properties(), o);
                });
            else if (name == "Chapters")
                SaveItems(segment.Chapters(), node, [](const Tchapter& c, auto& o) {
                    SaveObject(c, Tchapter::Properties(), o);
                });
            else if (name == "External_Subts") {
                // The style node shares its parent with the subtitle items. LoadSegment tells them
                // apart by the node name.
                TPropertyNode styles{"type_setting_list", {}, {}};
                SaveTypeSettings(segment.External_Subts().type_setting_list(), styles);
                node.Children.push_back(std::move(styles));
                SaveItems(segment.External_Subts(), node, [](const TExternal_Subt& f, auto& o) {
                    SaveObject(f, TExternal_Subt::Properties(), o,
                               [&](std::string_view, TPropertyNode& streams) {
                                   SaveItems(f.Streams(), streams,
                                             [](const TExternal_Subt_Stream& s, auto& so) {
                                                 SaveObject(s, TExternal_Subt_Stream::Properties(),
                                                            so);
                                             });
                               });
                });
            }
        });
}

// Items are added to the segment's lists without clearing them first, so the segment must be new,
// as segments.Add() gives in LoadProject. List children that are neither item nodes nor the style
// node are skipped.
void LoadSegment(TVideoSegmentstorage& segment, const std::vector<TPropertyNode>& in) {
    LoadObject(
        segment, TVideoSegmentstorage::Properties(), in,
        [&](std::string_view name, const TPropertyNode& node) {
            for (const auto& child : node.Children) {
                if (name == "FileSet" && child.Name == kItemNodeName) {
                    TAvFileCluster& f = segment.FileSet().Add();
                    LoadObject(f, TAvFileCluster::Properties(), child.Children,
                               [&](std::string_view, const TPropertyNode& cluster) {
                                   // The cluster is cleared before its atoms are read. Every part
                                   // node adds one atom, whatever its name.
                                   f.Cluster().Clear();
                                   for (const auto& part : cluster.Children)
                                       LoadObject(f.Cluster().Add(), AtomProperties(),
                                                  part.Children);
                               });
                } else if (name == "Streams" && child.Name == kItemNodeName) {
                    LoadObject(segment.Streams().Add(), Tsegment_stream::Properties(),
                               child.Children);
                } else if (name == "Chapters" && child.Name == kItemNodeName) {
                    LoadObject(segment.Chapters().Add(), Tchapter::Properties(), child.Children);
                } else if (name == "External_Subts" && child.Name == "type_setting_list") {
                    LoadTypeSettings(segment.External_Subts().type_setting_list(), child);
                } else if (name == "External_Subts" && child.Name == kItemNodeName) {
                    TExternal_Subt& f = segment.External_Subts().Add();
                    LoadObject(f, TExternal_Subt::Properties(), child.Children,
                               [&](std::string_view, const TPropertyNode& streams) {
                                   // Every child of the Streams node adds one subtitle stream,
                                   // whatever its name. The name is ignored because Streams is the
                                   // only list property of TExternal_Subt.
                                   for (const auto& s : streams.Children)
                                       LoadObject(f.Streams().Add(),
                                                  TExternal_Subt_Stream::Properties(), s.Children);
                               });
                }
            }
        });
    // Chapters are sorted by start time after reading, so their order in the file does not matter.
    segment.Chapters().SortByStart();
}

}  // namespace

// std::to_chars without a format gives the shortest text that reads back to the same float, for
// example 0.1f becomes "0.1". The 32-byte buffer holds any float. The string is built from the
// written range, since no terminator is written.
std::string FloatToText(float v) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

// The result of from_chars is not checked. Text that does not parse, or a value out of range,
// leaves v at 0. Text with trailing characters gives its leading number, so "1.5x" gives 1.5. The
// decimal point is always '.', whatever the locale.
float TextToFloat(const std::string& text) {
    float v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Returns the first child whose name matches, ignoring ASCII case, or nullptr when there is none.
// The item and list checks in LoadSegment compare names exactly instead.
const TPropertyNode* TPropertyNode::Find(std::string_view name) const {
    for (const auto& c : Children)
        if (SameAsciiIgnoringCase(c.Name, name))
            return &c;
    return nullptr;
}

// ---- Published properties, in their declared order

const TPropertyList<TVideo_segments_collection>& TVideo_segments_collection::Properties() {
    using C = TVideo_segments_collection;
    // Project_Name is the collection's only descriptor. SaveProject writes the segments as item
    // nodes beside it.
    static const TPropertyList<C> list = {
        StringProperty<C>("Project_Name", "", &C::Project_Name, &C::SetProject_Name),
    };
    return list;
}

const TPropertyList<TVideoSegmentstorage>& TVideoSegmentstorage::Properties() {
    using S = TVideoSegmentstorage;
    // Save order follows this list. The list properties sit between the name and the two
    // default-subtitle indexes, whose default of -1 is restored when they are missing.
    static const TPropertyList<S> list = {
        StringProperty<S>("friendly_name", "", &S::friendly_name, &S::SetFriendly_name),
        ListProperty<S>("FileSet"),
        ListProperty<S>("Streams"),
        ListProperty<S>("Chapters"),
        ListProperty<S>("External_Subts"),
        IntegerProperty<S>("Default_Stt_file", -1, &S::Default_Stt_file, &S::SetDefault_Stt_file),
        IntegerProperty<S>("Default_Stt_Index", -1, &S::Default_Stt_Index,
                           &S::SetDefault_Stt_Index),
    };
    return list;
}

const TPropertyList<TAvFileCluster>& TAvFileCluster::Properties() {
    using F = TAvFileCluster;
    // Cluster is the only list here; every other property of a file cluster is a scalar.
    // aspect_ratio and frame_rate are floats, so they are stored as text.
    static const TPropertyList<F> list = {
        ListProperty<F>("Cluster"),
        IntegerProperty<F>("start_Pts", 0, &F::start_Pts, &F::SetStart_Pts),
        IntegerProperty<F>("start_Dts", 0, &F::start_Dts, &F::SetStart_Dts),
        BooleanProperty<F>("Sync_Ok", false, &F::Sync_Ok, &F::SetSync_Ok),
        IntegerProperty<F>("GroupID", 0, &F::GroupID, &F::SetGroupID),
        IntegerProperty<F>("GroupIndex", 0, &F::GroupIndex, &F::SetGroupIndex),
        IntegerProperty<F>("duration_from_file", 0, &F::duration_from_file,
                           &F::SetDuration_from_file),
        IntegerProperty<F>("duration_from_user", 0, &F::duration_from_user,
                           &F::SetDuration_from_user),
        IntegerProperty<F>("real_frame_rate", 0, &F::real_frame_rate, &F::SetReal_frame_rate),
        IntegerProperty<F>("real_frame_rate_base", 0, &F::real_frame_rate_base,
                           &F::SetReal_frame_rate_base),
        FloatProperty<F>("aspect_ratio", &F::aspect_ratio, &F::SetAspect_ratio),
        FloatProperty<F>("frame_rate", &F::frame_rate, &F::SetFrame_rate),
        StringProperty<F>("file_type", "", &F::file_type, &F::SetFile_type),
    };
    return list;
}

const TPropertyList<Tsegment_stream>& Tsegment_stream::Properties() {
    using S = Tsegment_stream;
    // stream_type is saved by its name in kStreamTypeNames, with ST_UNKNOWN as its default.
    static const TPropertyList<S> list = {
        BooleanProperty<S>("discard", false, &S::discard, &S::SetDiscard),
        IntegerProperty<S>("stream_index", 0, &S::stream_index, &S::SetStream_index),
        IntegerProperty<S>("file_index", 0, &S::file_index, &S::SetFile_index),
        StringProperty<S>("description", "", &S::description, &S::SetDescription),
        OrdinalProperty<S>("stream_type", TPropertyKind::Enumeration, kStreamTypeNames, ST_UNKNOWN,
                           &S::stream_type, &S::SetStream_type),
        StringProperty<S>("language", "", &S::language, &S::SetLanguage),
        IntegerProperty<S>("delay", 0, &S::delay, &S::SetDelay),
        IntegerProperty<S>("Pts_Offset", 0, &S::Pts_Offset, &S::SetPts_Offset),
        IntegerProperty<S>("Dts_Offset", 0, &S::Dts_Offset, &S::SetDts_Offset),
        IntegerProperty<S>("Relative_start_time", 0, &S::Relative_start_time,
                           &S::SetRelative_start_time),
        IntegerProperty<S>("Relative_end_time", 0, &S::Relative_end_time, &S::SetRelative_end_time),
        BooleanProperty<S>("compress_audio", false, &S::compress_audio, &S::SetCompress_audio),
        IntegerProperty<S>("compress_audio_maxgain", 0, &S::compress_audio_maxgain,
                           &S::SetCompress_audio_maxgain),
    };
    return list;
}

// A chapter stores only its start. LoadSegment sorts the chapters by this value.
const TPropertyList<Tchapter>& Tchapter::Properties() {
    static const TPropertyList<Tchapter> list = {
        IntegerProperty<Tchapter>("start", 0, &Tchapter::start, &Tchapter::SetStart),
    };
    return list;
}

// Format is saved by its name in kSubtitleFormatNames. Streams is handled by the nested callback
// in SaveSegment and LoadSegment.
const TPropertyList<TExternal_Subt>& TExternal_Subt::Properties() {
    using F = TExternal_Subt;
    static const TPropertyList<F> list = {
        StringProperty<F>("filename", "", &F::filename, &F::SetFilename),
        OrdinalProperty<F>("Format", TPropertyKind::Enumeration, kSubtitleFormatNames, SFF_UNKNOWN,
                           &F::Format, &F::SetFormat),
        ListProperty<F>("Streams"),
    };
    return list;
}

// These are the stream settings of an external subtitle file, one item node each inside its
// Streams node.
const TPropertyList<TExternal_Subt_Stream>& TExternal_Subt_Stream::Properties() {
    using S = TExternal_Subt_Stream;
    static const TPropertyList<S> list = {
        IntegerProperty<S>("source_id", 0, &S::source_id, &S::SetSource_id),
        StringProperty<S>("Style", "", &S::Style, &S::SetStyle),
        StringProperty<S>("language", "", &S::language, &S::SetLanguage),
        BooleanProperty<S>("Discard", false, &S::Discard, &S::SetDiscard),
        IntegerProperty<S>("user_delay", 0, &S::user_delay, &S::SetUser_delay),
        BooleanProperty<S>("DefaultStream", false, &S::DefaultStream, &S::SetDefaultStream),
    };
    return list;
}

const TPropertyList<TMenuStorage>& TMenuStorage::Properties() {
    using M = TMenuStorage;
    // Built in a lambda so that the two font object properties and the colors can be appended
    // after the initial list. The fonts get child descriptors from LiftProperties, so SaveObject
    // and LoadObject recurse into their own nodes instead of using a list callback.
    static const TPropertyList<M> list = [] {
        TPropertyList<M> l = {
            BooleanProperty<M>("present", true, &M::present, &M::SetPresent),
            BooleanProperty<M>("auto_play", true, &M::auto_play, &M::SetAuto_play),
            BooleanProperty<M>("loop_playback", true, &M::loop_playback, &M::SetLoop_playback),
            BooleanProperty<M>("sequential_play", true, &M::sequential_play,
                               &M::SetSequential_play),
            StringProperty<M>("title", "Menu", &M::title, &M::SetTitle),
            StringProperty<M>("background", "arv.jpg", &M::background, &M::SetBackground),
            IntegerProperty<M>("entries_per_pages", 4, &M::entries_per_pages,
                               &M::SetEntries_per_pages),
        };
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
        // The button colors are plain integers with fixed defaults.
        l.push_back(IntegerProperty<M>("buttons_normal_color", 0x0000FFFF, &M::buttons_normal_color,
                                       &M::SetButtons_normal_color));
        l.push_back(IntegerProperty<M>("buttons_selected_color", 0x000000FF,
                                       &M::buttons_selected_color, &M::SetButtons_selected_color));
        l.push_back(IntegerProperty<M>("buttons_action_color", 0x00FF0000, &M::buttons_action_color,
                                       &M::SetButtons_action_color));
        return l;
    }();
    return list;
}

// ---- The project tree

TPropertyNode SaveProject(const TVideo_segments_collection& segments, const TMenuStorage& menu) {
    // The root holds two sections: Segments, with the collection's name followed by one item per
    // segment, and Menu.
    TPropertyNode root{"Project", {}, {}};
    TPropertyNode segs{"Segments", {}, {}};
    SaveObject(segments, TVideo_segments_collection::Properties(), segs.Children);
    SaveItems(segments, segs, [](const TVideoSegmentstorage& s, auto& o) { SaveSegment(s, o); });
    root.Children.push_back(std::move(segs));
    TPropertyNode m{"Menu", {}, {}};
    SaveObject(menu, TMenuStorage::Properties(), m.Children);
    root.Children.push_back(std::move(m));
    return root;
}

void LoadProject(const TPropertyNode& root, TVideo_segments_collection& segments,
                 TMenuStorage& menu) {
    // Only the segments are cleared. Menu properties missing from the tree keep the menu's current
    // values.
    segments.Clear();
    if (const TPropertyNode* segs = root.Find("Segments")) {
        for (const auto& child : segs->Children) {
            // Only item nodes become segments here. The Project_Name node is read by the
            // LoadObject call below.
            if (child.Name == kItemNodeName)
                LoadSegment(segments.Add(), child.Children);
        }
        // The name last: adding segments must not forget it.
        LoadObject(segments, TVideo_segments_collection::Properties(), segs->Children);
    }
    // Both sections are optional, and Find matches their names ignoring case.
    if (const TPropertyNode* m = root.Find("Menu"))
        LoadObject(menu, TMenuStorage::Properties(), m->Children);
}

}  // namespace arv
