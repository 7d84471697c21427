#pragma once
// The options dialog's language list: a caption, a raised line and a list of
// the language packs with their flags; a click applies the pack at once.

#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;

namespace arv {
class TLangList;
}

namespace arv::app {

class TLanguageChoice : public QWidget {
  public:
    explicit TLanguageChoice(QWidget* parent = nullptr);
    ~TLanguageChoice() override;

    // Rescans the packs and lists them; the control then follows every
    // language switch (the list's previous handler is still called). Null
    // empties the list and lets go of it.
    void SetLanguageList(TLangList* list);
    // Scans the language folder again (packs added since) and lists them.
    void Refresh();
    QListWidget& List() { return *list_; }
    QLabel& Caption() { return *caption_; }

    std::function<void()> OnClick;
    // Typing in the list picks the first entry that starts with the typed
    // text, as a click does.
    bool AutoComplete = true;

  private:
    void Fill();
    void Switched();
    void Clicked(int row);
    void Typed(const QString& text);

    TLangList* languages_ = nullptr;
    std::function<void()> previous_;
    QLabel* caption_;
    QListWidget* list_;
    bool loading_ = false;
    QString typed_;
    QElapsedTimer last_key_;
};

}  // namespace arv::app
