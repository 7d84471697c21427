#pragma once
// The program's themes: "Default" (the style the program started with) and
// every widget style Qt offers, by name.

#include <QStringList>

#include <string>

namespace arv::app {

inline constexpr const char* kDefaultTheme = "Default";

QStringList ThemeNames();
// Switches the whole program to the theme; an unknown name keeps the current
// one. False when nothing was switched.
bool ApplyTheme(const std::string& name);
// The name of the theme in use.
std::string CurrentTheme();

}  // namespace arv::app
