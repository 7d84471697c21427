#pragma once
// The program's windows as language packs see them: the application node owns
// the windows, a window owns every named control and action inside it (as
// "Window.Control"), whatever its nesting; a dialog inside a window is a window
// of its own. Texts are captions, labels and titles; hints are tool tips.

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <vector>

#include "core/translatable.h"

namespace arv::app {

// One named control or action.
class TQtComponent : public TTranslatable {
  public:
    explicit TQtComponent(QObject* object) : object_(object) {}
    std::string Name() const override;
    std::optional<std::string> Text() const override;
    void SetText(const std::string& text) override;
    std::optional<std::string> Hint() const override;
    void SetHint(const std::string& hint) override;

  private:
    QPointer<QObject> object_;
};

// A window and its named controls.
class TQtWindow : public TQtComponent {
  public:
    explicit TQtWindow(QWidget* window);
    std::vector<TTranslatable*> Components() override;

  private:
    QPointer<QWidget> window_;
    // Kept while their objects live, so a node handed out stays valid.
    std::map<QObject*, std::unique_ptr<TQtComponent>> controls_;
};

// The application: the windows it was given, each read afresh when asked.
class TQtApplicationNode : public TTranslatable {
  public:
    void AddWindow(QWidget* window) { windows_.emplace_back(window); }
    std::string Name() const override { return {}; }
    std::vector<TTranslatable*> Components() override;

  private:
    std::vector<QPointer<QWidget>> windows_;
    std::map<QWidget*, std::unique_ptr<TQtWindow>> nodes_;
};

}  // namespace arv::app
