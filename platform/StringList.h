// A list of text lines, each with an associated object reference (not owned).
// Used for the trace log and for the expression cache.
#pragma once

#include <deque>
#include <string>
#include <utility>

class TStringList {
public:
    int Count() const { return static_cast<int>(Items.size()); }
    // Appends a line and gives its index.
    int Add(std::string text) { return AddObject(std::move(text), nullptr); }
    int AddObject(std::string text, void *object);
    // The line at index; EStringListError "List index out of bounds (%d)" when out of range.
    const std::string &Get(int index) const;
    void *GetObject(int index) const;
    void Clear() { Items.clear(); }
    // Every line joined with '\n' after each.
    std::string Text() const;

    bool Sorted = false;

private:
    struct TItem {
        TItem(std::string text, void *object) : Text(std::move(text)), Object(object) {}
        std::string Text;
        void *Object;
    };
    void CheckIndex(int index) const;
    // A deque: the log only grows, and a deque never moves its lines (nor
    // touches fresh memory for a copy of them) as it does.
    std::deque<TItem> Items;
};
