// The program's themes: Qt's styles by name.
#include "app/forms/themes.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

namespace arv::app {

namespace {

// The style in use before the first switch: what "Default" goes back to.
QString& StartStyle() {
    static QString name = QApplication::style() ? QApplication::style()->name() : QString();
    return name;
}

std::string& Current() {
    static std::string name = kDefaultTheme;
    return name;
}

}  // namespace

QStringList ThemeNames() {
    QStringList names{kDefaultTheme};
    names += QStyleFactory::keys();
    return names;
}

bool ApplyTheme(const std::string& name) {
    if (name == Current())
        return false;
    const QString& start = StartStyle();  // remembered before the first switch replaces it
    const QString style = name == kDefaultTheme ? start : QString::fromStdString(name);
    QStyle* theme = QStyleFactory::create(style);
    if (!theme)
        return false;
    QApplication::setStyle(theme);
    Current() = name;
    return true;
}

std::string CurrentTheme() {
    return Current();
}

}  // namespace arv::app
