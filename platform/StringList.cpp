// The platform's list of text lines, each with an object reference it does not own.
#include "platform/StringList.h"

#include <algorithm>
#include <cstring>

#include "platform/BlockMemory.h"
#include "platform/Exceptions.h"

namespace exprparser {

namespace {

constexpr std::size_t BlockSize = 64 * 1024;

} // namespace

// A chunk kept from before a Clear serves again; its entries are not zero-filled,
// since each is written before it is read.
void TStringList::AddChunk() {
    Chunks.push_back(std::make_unique_for_overwrite<TChunk>());
}

// The objects of the lines before are null. Room for the next one is made here,
// so that EndLine cannot fail.
void TStringList::MakeRoomForObject() {
    if (Objects.capacity() <= Lines)
        Objects.reserve(std::max<std::size_t>(16, 2 * Lines));
    for (std::size_t i = Objects.size(); i < Lines; ++i)
        Objects.push_back({nullptr, LineAt(i)});
}

// Moves to the next block, kept from before a Clear when it is big enough, else a
// new one put in its place, so that no line starts more than one block after the
// line before it. A line longer than a block gets a block of its own, which it
// fills; other lines start in the first BlockSize bytes of a block. Blocks are
// not zero-filled: every byte is written before it is read.
void TStringList::NextBlock(std::size_t size) {
    const std::size_t next = BlockStart == nullptr ? 0 : Current + 1;
    if (next == Blocks.size() || Blocks[next].Size < size) {
        const std::size_t blockSize = std::max(size, BlockSize);
        Blocks.reserve(Blocks.size() + 1);
        const TBlock block{SliceOfRegion(blockSize), blockSize};
        Blocks.insert(Blocks.begin() + static_cast<std::ptrdiff_t>(next), block);
    }
    Current = next;
    BlockStart = Blocks[Current].Data;
    Free = BlockStart;
    FreeSize = size > BlockSize ? size : std::min(Blocks[Current].Size, BlockSize);
}

// The next size bytes of the last region, or of a new one (its entry is made
// first, so a failed allocation changes nothing).
char *TStringList::SliceOfRegion(std::size_t size) {
    if (Regions.empty() || Regions.back().Memory.get_deleter().Bytes - Regions.back().Used < size) {
        Regions.reserve(Regions.size() + 1);
        const std::size_t bytes = NextBlockSize(
            Regions.empty() ? 0 : Regions.back().Memory.get_deleter().Bytes, BlockSize, size);
        Regions.push_back({std::unique_ptr<char, TRegionFree>(
                               static_cast<char *>(AllocateBlock(bytes)), TRegionFree{bytes}),
                           0});
    }
    TRegion &region = Regions.back();
    char *slice = region.Memory.get() + region.Used;
    region.Used += size;
    return slice;
}

void TStringList::TRegionFree::operator()(char *memory) const noexcept {
    FreeBlock(memory, Bytes);
}

// Out of line, unlike AddJoined: most lines are added this way, from many places.
int TStringList::AddObject(std::string_view text, void *object) {
    return AddJoined({text}, object);
}

// The blocks and chunks are kept for the lines to come, as a vector keeps its
// capacity: a log that is emptied and filled again costs no new memory.
void TStringList::Clear() {
    Lines = 0;
    Objects.clear();
    ++Changes;
    Current = 0;
    BlockStart = nullptr;
    Free = nullptr;
    FreeSize = 0;
}

std::string TStringList::Text() const {
    std::size_t length = 0;
    for (std::size_t i = 0; i < Lines; ++i)
        length += LineFrom(LineAt(i)).size() + 1;
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < Lines; ++i) {
        out += LineFrom(LineAt(i));
        out += '\n';
    }
    return out;
}

void TStringList::RaiseIndexError(int index) {
    throw EStringListError(FormatMessage("List index out of bounds (%d)", index));
}

} // namespace exprparser
