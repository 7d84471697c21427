#pragma once
// Settings travel into a window and back by name. A setting reaches the
// window through a published property of the window when it has one of that
// name (the window translates), else through the control of that name, by
// the setting's kind; names match without regard to case. A setting with
// neither is left alone.

#include <QObject>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "core/property_descriptor.h"

namespace arv::app {

// The named objects of a window: the window first, then its children depth
// first; the first of a name wins.
class TFormControls {
  public:
    explicit TFormControls(QObject& root);
    QObject* Find(std::string_view name) const;

  private:
    std::vector<QObject*> objects_;
};

// The value a control shows for a setting of that kind; nothing when the
// control has no property that fits.
std::optional<TPropertyValue> ReadControl(const QObject& control, TPropertyKind kind);
// Shows the value in the control; false when it has no property that fits.
bool WriteControl(QObject& control, TPropertyKind kind, const TPropertyValue& value);

namespace binding_detail {

// Copies one property from one owner to another: a value as it is, an object
// (a font) child by child, matched by name.
template <class From, class To>
void CopyProperty(const TPropertyDescriptor<From>& from, const From& source,
                  const TPropertyDescriptor<To>& to, To& target) {
    if (from.Kind != TPropertyKind::Object) {
        if (from.Get && to.Set)
            to.Set(target, from.Get(source));
        return;
    }
    for (const auto& child : from.Children) {
        if (!child.Stored)
            continue;  // derived from another child (a font's size from its height)
        if (const auto* other = FindProperty(to.Children, child.Name))
            CopyProperty(child, source, *other, target);
    }
}

}  // namespace binding_detail

// Every setting into the window.
template <class Settings, class Window>
void ToForm(const Settings& settings, const TPropertyList<Settings>& properties, Window& window,
            const TPropertyList<Window>& published, const TFormControls& controls) {
    for (const auto& d : properties) {
        if (const auto* p = FindProperty(published, d.Name)) {
            binding_detail::CopyProperty(d, settings, *p, window);
        } else if (QObject* control = controls.Find(d.Name); control && d.Get) {
            WriteControl(*control, d.Kind, d.Get(settings));
        }
    }
}

// Every setting back from the window; the settings' own setters keep values
// within their ranges.
template <class Settings, class Window>
void FromForm(Settings& settings, const TPropertyList<Settings>& properties, const Window& window,
              const TPropertyList<Window>& published, const TFormControls& controls) {
    for (const auto& d : properties) {
        if (const auto* p = FindProperty(published, d.Name)) {
            binding_detail::CopyProperty(*p, window, d, settings);
        } else if (QObject* control = controls.Find(d.Name); control && d.Set) {
            if (auto value = ReadControl(*control, d.Kind))
                d.Set(settings, *value);
        }
    }
}

}  // namespace arv::app
