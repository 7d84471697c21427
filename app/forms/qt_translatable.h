#pragma once
// The program's windows as language packs see them: the application node owns
// the windows, a window owns every named control and action inside it (as
// "Window.Control"), whatever its nesting; a dialog inside a window is a window
// of its own. Texts are captions, labels and titles; hints are tool tips.

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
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

// A text table of a window, by its component name; the table outlives the window's node.
struct TQtTextTable {
    std::string name;
    TTextStorage* table = nullptr;
};

// A window, its named controls and its text tables.
class TQtWindow : public TQtComponent {
  public:
    TQtWindow(QWidget* window, const std::vector<TQtTextTable>& tables);
    std::vector<TTranslatable*> Components() override;

  private:
    QPointer<QWidget> window_;
    // Kept while their objects live, so a node handed out stays valid.
    std::map<QObject*, std::unique_ptr<TQtComponent>> controls_;
    std::vector<std::unique_ptr<TTextStorageNode>> tables_;
};

// The application: the windows it was given, each read afresh when asked.
class TQtApplicationNode : public TTranslatable {
  public:
    // The texts the window's code builds come from its tables.
    void AddWindow(QWidget* window, std::vector<TQtTextTable> tables = {}) {
        windows_.push_back({window, std::move(tables)});
    }
    std::string Name() const override { return {}; }
    std::vector<TTranslatable*> Components() override;

  private:
    struct TWindowEntry {
        QPointer<QWidget> window;
        std::vector<TQtTextTable> tables;
    };
    std::vector<TWindowEntry> windows_;
    std::map<QWidget*, std::unique_ptr<TQtWindow>> nodes_;
};

}  // namespace arv::app
