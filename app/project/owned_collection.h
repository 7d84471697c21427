#pragma once
// An ordered list of items that it owns; each item knows its collection and
// the collection knows the object that owns it. Items live at fixed addresses
// (reordering moves ownership, never the items), so pointers to them stay
// valid until they are deleted.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/exception.h"

namespace arv {

template <class Item, class Owner>
class TOwnedCollection {
  public:
    explicit TOwnedCollection(Owner* owner = nullptr) : owner_(owner) {}
    TOwnedCollection(const TOwnedCollection&) = delete;
    TOwnedCollection& operator=(const TOwnedCollection&) = delete;
    virtual ~TOwnedCollection() = default;

    Owner* GetOwner() const { return owner_; }
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    Item& operator[](int i) { return *items_.at(static_cast<size_t>(i)); }
    const Item& operator[](int i) const { return *items_.at(static_cast<size_t>(i)); }
    Item& Last() { return *items_.back(); }

    // A new item with its defaults at the end.
    Item& Add() {
        items_.push_back(std::make_unique<Item>(this));
        return *items_.back();
    }
    void Delete(int i) {
        items_.erase(items_.begin() + CheckedIndex(i));
        ItemsChanged();
    }
    // Removes the items at these positions, highest first, so that each
    // position still names the item meant; positions out of range are skipped.
    void DeleteItems(std::vector<int> indexes) {
        std::sort(indexes.begin(), indexes.end(), std::greater<>());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        bool removed = false;
        for (int i : indexes)
            if (i >= 0 && i < Count()) {
                items_.erase(items_.begin() + i);
                removed = true;
            }
        if (removed)
            ItemsChanged();
    }
    void Clear() {
        if (items_.empty())
            return;
        items_.clear();
        ItemsChanged();
    }
    // Moves the item at from to position to, the others closing up.
    void Move(int from, int to) {
        CheckedIndex(from);
        CheckedIndex(to);
        auto item = std::move(items_[static_cast<size_t>(from)]);
        items_.erase(items_.begin() + from);
        items_.insert(items_.begin() + to, std::move(item));
        ItemsChanged();
    }
    int IndexOf(const Item* item) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    // Copies every item of other (the items' own Assign) in place of ours.
    void Assign(const TOwnedCollection& other) {
        if (&other == this)
            return;
        Clear();
        for (const auto& item : other.items_)
            Add().Assign(*item);
    }

    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

  protected:
    // After items were deleted or moved: owners keep what refers to them by
    // position in line.
    virtual void ItemsChanged() {}

  private:
    ptrdiff_t CheckedIndex(int i) const {
        if (i < 0 || i >= Count())
            throw EListError("List index out of bounds");
        return i;
    }

    Owner* owner_;
    std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace arv
