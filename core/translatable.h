#pragma once
// A window's component tree as language packs see it: named nodes that own
// further nodes and may carry a text (caption), a hint, a list of lines, a
// selected index, a reading order and a font. The windows give their controls
// this face (object names are the component names); a text table is a node
// whose lines are its items.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text_storage.h"

namespace arv {

// The font a node shows its texts in, as a pack changes it.
struct TTranslatableFont {
    std::string name;
    int charset = 1;  // Windows character set number
    int size = 8;     // points
};

class TTranslatable {
  public:
    virtual ~TTranslatable() = default;

    // Empty for an unnamed node (the application object).
    virtual std::string Name() const = 0;
    // The nodes this one owns, in order.
    virtual std::vector<TTranslatable*> Components() { return {}; }

    // The caption, else the text; nullopt when the node has neither.
    virtual std::optional<std::string> Text() const { return std::nullopt; }
    virtual void SetText(const std::string&) {}
    virtual std::optional<std::string> Hint() const { return std::nullopt; }
    virtual void SetHint(const std::string&) {}
    virtual std::optional<bool> ShowHint() const { return std::nullopt; }
    virtual void SetShowHint(bool) {}
    // Items, else lines, else strings; nullopt when the node has none.
    virtual std::optional<std::vector<std::string>> GetLines() const { return std::nullopt; }
    virtual void SetLines(const std::vector<std::string>&) {}
    virtual std::optional<int> ItemIndex() const { return std::nullopt; }
    virtual void SetItemIndex(int) {}
    // 1 right to left, 2 left to right.
    virtual void SetReadingOrder(int) {}
    virtual TTranslatableFont* Font() { return nullptr; }
};

// A text table as a node: its lines are the table's items.
class TTextStorageNode : public TTranslatable {
  public:
    TTextStorageNode(std::string name, TTextStorage& table)
        : name_(std::move(name)), table_(table) {}
    std::string Name() const override { return name_; }
    std::optional<std::vector<std::string>> GetLines() const override { return table_.Items(); }
    void SetLines(const std::vector<std::string>& lines) override { table_.Items() = lines; }

  private:
    std::string name_;
    TTextStorage& table_;
};

}  // namespace arv
