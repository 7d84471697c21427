#pragma once
// Published properties as data. A class that is stored in settings or project
// files lists its properties once, in their stored order, as descriptors (name,
// kind, default, accessors); the storage code walks that list, so adding a
// property to a class never means touching the readers and writers.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/various_utils.h"

namespace arv {

enum class TPropertyKind : uint8_t {
    Boolean,      // bool
    Integer,      // int64_t within [Min, Max]
    Enumeration,  // int64_t ordinal, named by Identifiers[ordinal]
    Set,          // int64_t bit mask, bit n named by Identifiers[n]
    String,       // UTF-8 std::string
    Float,        // double (project files keep it as an 80-bit extended number)
    Object,       // an owned object whose own properties are Children
};

// Property names and identifiers compare without regard to ASCII case, as
// property files do (SameAsciiIgnoringCase).

// std::monostate stands for "no value": an Object's value, or a default that
// the owner computes itself (a name made unique within its list...).
using TPropertyValue = std::variant<std::monostate, bool, int64_t, std::string, double>;

template <class Owner>
struct TPropertyDescriptor {
    std::string Name;
    TPropertyKind Kind = TPropertyKind::Integer;
    TPropertyValue Default;
    int64_t Min = 0;  // Integer range; Enumeration and Set derive theirs from Identifiers
    int64_t Max = 0;
    std::vector<std::string> Identifiers;
    // Integer values that have a name of their own (colours, character sets):
    // files write the name in place of the number.
    std::vector<std::pair<int64_t, std::string>> NamedValues;
    // An Object with no Children holds a list its owner walks; files name its
    // items ItemName followed by the item's index.
    std::string ItemName;
    // False for a property derived from another one (kept out of files).
    bool Stored = true;
    std::function<TPropertyValue(const Owner&)> Get;
    // Answers false, leaving the owner alone, for a value of the wrong type or range.
    std::function<bool(Owner&, const TPropertyValue&)> Set;
    std::vector<TPropertyDescriptor<Owner>> Children;  // Object only

    bool Accepts(const TPropertyValue& v) const {
        switch (Kind) {
            case TPropertyKind::Boolean:
                return std::holds_alternative<bool>(v);
            case TPropertyKind::String:
                return std::holds_alternative<std::string>(v);
            case TPropertyKind::Float:
                return std::holds_alternative<double>(v);
            case TPropertyKind::Integer:
            case TPropertyKind::Enumeration:
            case TPropertyKind::Set: {
                auto* i = std::get_if<int64_t>(&v);
                return i && *i >= Min && *i <= Max;
            }
            case TPropertyKind::Object:
                return false;
        }
        return false;
    }

    // The ordinal of an enumeration identifier or the bit of a set element.
    std::optional<int64_t> IdentifierIndex(std::string_view id) const {
        for (size_t n = 0; n < Identifiers.size(); ++n)
            if (SameAsciiIgnoringCase(Identifiers[n], id))
                return static_cast<int64_t>(n);
        return std::nullopt;
    }

    const std::string* NameOfValue(int64_t v) const {
        for (const auto& [value, name] : NamedValues)
            if (value == v)
                return &name;
        return nullptr;
    }
    std::optional<int64_t> ValueOfName(std::string_view name) const {
        for (const auto& [value, n] : NamedValues)
            if (SameAsciiIgnoringCase(n, name))
                return value;
        return std::nullopt;
    }
};

template <class Owner>
using TPropertyList = std::vector<TPropertyDescriptor<Owner>>;

template <class Owner>
const TPropertyDescriptor<Owner>* FindProperty(const TPropertyList<Owner>& list,
                                               std::string_view name) {
    for (const auto& d : list)
        if (SameAsciiIgnoringCase(d.Name, name))
            return &d;
    return nullptr;
}

namespace property_detail {
template <class T>
int64_t ToInt(T v) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(v));
    else
        return static_cast<int64_t>(v);
}
template <class T>
T FromInt(int64_t v) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(v));
    else
        return static_cast<T>(v);
}
}  // namespace property_detail

// An integer property over a getter and setter of the owner; the range is that
// of T (so a 16-bit property refuses 70000).
template <class Owner, class T, class Arg>
TPropertyDescriptor<Owner> IntegerProperty(std::string name, std::optional<int64_t> def,
                                           T (Owner::*get)() const, void (Owner::*set)(Arg)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Integer;
    if (def)
        d.Default = *def;
    d.Min = static_cast<int64_t>(std::numeric_limits<T>::min());
    d.Max = static_cast<int64_t>(
        std::min<uint64_t>(std::numeric_limits<T>::max(), std::numeric_limits<int64_t>::max()));
    d.Get = [get](const Owner& o) { return TPropertyValue(static_cast<int64_t>((o.*get)())); };
    d.Set = [d_min = d.Min, d_max = d.Max, set](Owner& o, const TPropertyValue& v) {
        auto* i = std::get_if<int64_t>(&v);
        if (!i || *i < d_min || *i > d_max)
            return false;
        (o.*set)(static_cast<T>(*i));
        return true;
    };
    return d;
}

template <class Owner, class Arg>
TPropertyDescriptor<Owner> BooleanProperty(std::string name, std::optional<bool> def,
                                           bool (Owner::*get)() const, void (Owner::*set)(Arg)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Boolean;
    if (def)
        d.Default = *def;
    d.Get = [get](const Owner& o) { return TPropertyValue((o.*get)()); };
    d.Set = [set](Owner& o, const TPropertyValue& v) {
        auto* b = std::get_if<bool>(&v);
        if (!b)
            return false;
        (o.*set)(*b);
        return true;
    };
    return d;
}

template <class Owner, class R, class Arg>
TPropertyDescriptor<Owner> StringProperty(std::string name, std::optional<std::string> def,
                                          R (Owner::*get)() const, void (Owner::*set)(Arg)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::String;
    if (def)
        d.Default = std::move(*def);
    d.Get = [get](const Owner& o) { return TPropertyValue(std::string((o.*get)())); };
    d.Set = [set](Owner& o, const TPropertyValue& v) {
        auto* s = std::get_if<std::string>(&v);
        if (!s)
            return false;
        (o.*set)(*s);
        return true;
    };
    return d;
}

template <class Owner, class T, class Arg>
TPropertyDescriptor<Owner> FloatProperty(std::string name, std::optional<double> def,
                                         T (Owner::*get)() const, void (Owner::*set)(Arg)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Float;
    if (def)
        d.Default = *def;
    d.Get = [get](const Owner& o) { return TPropertyValue(static_cast<double>((o.*get)())); };
    d.Set = [set](Owner& o, const TPropertyValue& v) {
        auto* f = std::get_if<double>(&v);
        if (!f)
            return false;
        (o.*set)(static_cast<T>(*f));
        return true;
    };
    return d;
}

// An enumeration (Kind Enumeration) or a bit set (Kind Set) over T, which is an
// enum or an unsigned mask; identifiers name the ordinals or the bits in order.
template <class Owner, class T, class Arg>
TPropertyDescriptor<Owner> OrdinalProperty(std::string name, TPropertyKind kind,
                                           std::vector<std::string> identifiers, T def,
                                           T (Owner::*get)() const, void (Owner::*set)(Arg)) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = kind;
    d.Default = property_detail::ToInt(def);
    auto n = static_cast<int64_t>(identifiers.size());
    d.Max = kind == TPropertyKind::Set ? (int64_t{1} << n) - 1 : n - 1;
    d.Identifiers = std::move(identifiers);
    d.Get = [get](const Owner& o) { return TPropertyValue(property_detail::ToInt((o.*get)())); };
    d.Set = [d_max = d.Max, set](Owner& o, const TPropertyValue& v) {
        auto* i = std::get_if<int64_t>(&v);
        if (!i || *i < 0 || *i > d_max)
            return false;
        (o.*set)(property_detail::FromInt<T>(*i));
        return true;
    };
    return d;
}

// The properties of an owned object, reached through the owner: each of the
// object's descriptors is carried over with accessors that go through `get`.
template <class Outer, class Inner>
TPropertyList<Outer> LiftProperties(const TPropertyList<Inner>& inner,
                                    const Inner& (*cget)(const Outer&), Inner& (*get)(Outer&)) {
    TPropertyList<Outer> out;
    out.reserve(inner.size());
    for (const auto& p : inner) {
        TPropertyDescriptor<Outer> d;
        d.Name = p.Name;
        d.Kind = p.Kind;
        d.Default = p.Default;
        d.Min = p.Min;
        d.Max = p.Max;
        d.Identifiers = p.Identifiers;
        d.NamedValues = p.NamedValues;
        d.ItemName = p.ItemName;
        d.Stored = p.Stored;
        if (p.Get)
            d.Get = [g = p.Get, cget](const Outer& o) { return g(cget(o)); };
        if (p.Set)
            d.Set = [s = p.Set, get](Outer& o, const TPropertyValue& v) { return s(get(o), v); };
        d.Children = LiftProperties<Outer, Inner>(p.Children, cget, get);
        out.push_back(std::move(d));
    }
    return out;
}

template <class Owner>
TPropertyDescriptor<Owner> ObjectProperty(std::string name, TPropertyList<Owner> children) {
    TPropertyDescriptor<Owner> d;
    d.Name = std::move(name);
    d.Kind = TPropertyKind::Object;
    d.Children = std::move(children);
    return d;
}

}  // namespace arv
