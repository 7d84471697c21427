#pragma once
// The program's windows as language packs see them: the application node owns
// the windows, a window owns every named control and action inside it (as
// "Window.Control"), whatever its nesting; a dialog inside a window is a window
// of its own. Texts are captions, labels and titles; hints are tool tips.

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/translatable.h"

namespace arv::app {

// Marks an object whose texts the code sets (from a text table): language
// packs neither carry nor change them, and it keeps its name for tests.
void TextsFromCode(QObject* object);
// The same for the hint (tool tip) alone; the caption stays the pack's.
void HintFromCode(QObject* object);

// One named control or action.
class TQtComponent : public TTranslatable {
  public:
    explicit TQtComponent(QObject* object) : object_(object) {}
    std::string Name() const override;
    std::optional<std::string> Text() const override;
    void SetText(const std::string& text) override;
    std::optional<std::string> Hint() const override;
    void SetHint(const std::string& hint) override;
    // The items of a combo box or list, the column titles of a tree, or the
    // lines of a text edit.
    std::optional<std::vector<std::string>> GetLines() const override;
    void SetLines(const std::vector<std::string>& lines) override;
    std::optional<int> ItemIndex() const override;
    void SetItemIndex(int index) override;

  private:
    bool FromCode() const;
    bool HintFromCode() const;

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
    // The window's font, which its controls inherit: the family and the size
    // in points; Qt's fonts are Unicode, so the character set is the default.
    // It is read afresh at each call: a pack's font is not shown, since Qt
    // already finds a face for every script in the desktop's own font.
    TTranslatableFont* Font() override;

  private:
    QPointer<QWidget> window_;
    TTranslatableFont font_;
    // Kept while their objects live, so a node handed out stays valid.
    std::map<QObject*, std::unique_ptr<TQtComponent>> controls_;
    std::vector<std::unique_ptr<TTextStorageNode>> tables_;
};

// The application: the windows it was given, each read afresh when asked.
class TQtApplicationNode : public TTranslatable {
  public:
    // The texts the window's code builds come from its tables; retext sets
    // them again after a language switch (what the window shows from code).
    void AddWindow(QWidget* window, std::vector<TQtTextTable> tables = {},
                   std::function<void()> retext = {}) {
        windows_.push_back({window, std::move(tables), std::move(retext)});
    }
    std::string Name() const override { return {}; }
    std::vector<TTranslatable*> Components() override;
    // Every live window sets its code's texts again, in the order they were added.
    void Retext() const;

  private:
    struct TWindowEntry {
        QPointer<QWidget> window;
        std::vector<TQtTextTable> tables;
        std::function<void()> retext;
    };
    std::vector<TWindowEntry> windows_;
    std::map<QWidget*, std::unique_ptr<TQtWindow>> nodes_;
};

}  // namespace arv::app
