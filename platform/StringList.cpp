// The platform's list of text lines, each with an object reference it does not own.
#include "platform/StringList.h"

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"

namespace exprparser {

namespace {

constexpr std::size_t BlockSize = 64 * 1024;

} // namespace

// Makes room for length bytes: the next block kept from before a Clear, else a
// new one (a line longer than a block gets a block of its own). Blocks are not
// zero-filled: every byte is written before it is read.
void TStringList::NextBlock(std::size_t length) {
    while (length > FreeSize) {
        if (!Blocks.empty() && Current + 1 < Blocks.size()) {
            ++Current;
        } else {
            const std::size_t size = std::max(length, BlockSize);
            Blocks.push_back(TBlock{std::unique_ptr<char[]>(new char[size]), size});
            Current = Blocks.size() - 1;
        }
        Free = Blocks[Current].Data.get();
        FreeSize = Blocks[Current].Size;
    }
}

int TStringList::AddObject(std::string_view text, void *object) {
    char *room = Reserve(text.size());
    if (!text.empty())
        std::memcpy(room, text.data(), text.size());
    Items.push_back(TItem{room, text.size(), object});
    ++Changes;
    return Count() - 1;
}

// The blocks are kept for the lines to come, as a vector keeps its capacity: a
// log that is emptied and filled again costs no new memory.
void TStringList::Clear() {
    Items.clear();
    ++Changes;
    Current = 0;
    Free = Blocks.empty() ? nullptr : Blocks.front().Data.get();
    FreeSize = Blocks.empty() ? 0 : Blocks.front().Size;
}

std::string TStringList::Text() const {
    std::size_t length = 0;
    for (const TItem &item : Items)
        length += item.Length + 1;
    std::string out;
    out.reserve(length);
    for (const TItem &item : Items) {
        out.append(item.Text, item.Length);
        out += '\n';
    }
    return out;
}

void TStringList::RaiseIndexError(int index) {
    throw EStringListError(FormatMessage("List index out of bounds (%d)", index));
}

} // namespace exprparser
