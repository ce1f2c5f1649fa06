// A list of text lines, each with an associated object reference (not owned).
// Used for the trace log and for the expression cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace exprparser {

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList &) = delete;
    TStringList &operator=(const TStringList &) = delete;

    int Count() const { return static_cast<int>(Items.size()); }
    // Appends a copy of the line and gives its index.
    int Add(std::string_view text) { return AddObject(text, nullptr); }
    int AddObject(std::string_view text, void *object);
    // Appends the pieces joined into one line, without building it first.
    int AddJoined(std::initializer_list<std::string_view> pieces, void *object = nullptr) {
        std::size_t length = 0;
        for (std::string_view piece : pieces)
            length += piece.size();
        char *const room = Reserve(length);
        char *end = room;
        for (std::string_view piece : pieces) {
            if (!piece.empty())
                std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        }
        Items.push_back(TItem{room, length, object});
        ++Changes;
        return Count() - 1;
    }
    // The line at index; EStringListError "List index out of bounds (%d)" when out
    // of range. The text stays valid until Clear or the list's destruction.
    std::string_view Get(int index) const {
        const TItem &item = At(index);
        return {item.Text, item.Length};
    }
    void *GetObject(int index) const { return At(index).Object; }
    void Clear();
    // Moves on with every Add and Clear, so that an index kept beside the list can
    // tell whether it is still in step.
    uint64_t Version() const { return Changes; }
    // Every line joined with '\n' after each.
    std::string Text() const;

private:
    // Lines are kept one after another in large blocks that never move, so an
    // added line costs a copy and no allocation of its own.
    struct TItem {
        const char *Text;
        std::size_t Length;
        void *Object;
    };
    char *Reserve(std::size_t length) {
        if (length > FreeSize)
            NextBlock(length);
        char *room = Free;
        Free += length;
        FreeSize -= length;
        return room;
    }
    void NextBlock(std::size_t length);
    const TItem &At(int index) const {
        if (index < 0 || index >= Count())
            RaiseIndexError(index);
        return Items[static_cast<std::size_t>(index)];
    }
    [[noreturn]] static void RaiseIndexError(int index);

    std::vector<TItem> Items;
    struct TBlock {
        std::unique_ptr<char[]> Data;
        std::size_t Size;
    };
    std::vector<TBlock> Blocks;
    std::size_t Current = 0; // the block being filled
    char *Free = nullptr;    // the unused rest of the last block
    std::size_t FreeSize = 0;
    uint64_t Changes = 0;
};

} // namespace exprparser
