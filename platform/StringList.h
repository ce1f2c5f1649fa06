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

    int Count() const { return static_cast<int>(Lines); }
    // Appends a copy of the line and gives its index.
    int Add(std::string_view text) { return AddObject(text, nullptr); }
    int AddObject(std::string_view text, void *object);
    // Appends the pieces joined into one line, without building it first.
    int AddJoined(std::initializer_list<std::string_view> pieces, void *object = nullptr) {
        std::size_t length = 0;
        for (std::string_view piece : pieces)
            length += piece.size();
        char *end = BeginLine(length, object);
        for (std::string_view piece : pieces) {
            if (!piece.empty())
                std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        }
        return EndLine(object);
    }
    // The line at index; EStringListError "List index out of bounds (%d)" when out
    // of range. The text stays valid until Clear or the list's destruction.
    std::string_view Get(int index) const {
        CheckIndex(index);
        const auto at = static_cast<std::size_t>(index);
        return LineFrom(Objects.empty() ? LineAt(at) : Objects[at].Line);
    }
    void *GetObject(int index) const {
        CheckIndex(index);
        return Objects.empty() ? nullptr : Objects[static_cast<std::size_t>(index)].Object;
    }
    // Sets the object of the line at index, a line that has one (a line added
    // with an object); the index error of Get first.
    void PutObject(int index, void *object) {
        CheckIndex(index);
        if (!Objects.empty())
            Objects[static_cast<std::size_t>(index)].Object = object;
    }
    void Clear();
    // Moves on with every Add and Clear, so that an index kept beside the list can
    // tell whether it is still in step.
    uint64_t Version() const { return Changes; }
    // Every line joined with '\n' after each.
    std::string Text() const;

private:
    // A line is its length and its text, one after another in large blocks that
    // never move, so an added line costs a copy and no allocation of its own. The
    // length takes one byte below LongLength, else that byte and eight more.
    static constexpr unsigned char LongLength = 255;
    static constexpr std::size_t LongPrefix = 1 + sizeof(std::size_t);
    // The index of the lines: per line four bytes, the number of its block after
    // the chunk's first block (high half) and the line's place in that block (low
    // half). A line starts at most one block after the line before it, so a chunk
    // spans fewer than 65,536 blocks; lines start in a block's first 64 KB.
    static constexpr std::size_t ChunkShift = 12;
    static constexpr std::size_t ChunkLines = std::size_t{1} << ChunkShift;
    static constexpr std::size_t ChunkMask = ChunkLines - 1;
    struct TChunk {
        std::size_t FirstBlock;
        uint32_t Entries[ChunkLines];
    };
    // A block is a slice of a region; regions grow to the size that takes huge
    // pages (see AllocateBlock), so a long log costs few page faults.
    struct TBlock {
        char *Data;
        std::size_t Size;
    };
    struct TRegionFree {
        std::size_t Bytes;
        void operator()(char *memory) const noexcept;
    };
    struct TRegion {
        std::unique_ptr<char, TRegionFree> Memory;
        std::size_t Used;
    };

    // Makes room for a line of length bytes and writes its length: the room for
    // its index entry and object first, then its bytes. Gives where the text goes.
    char *BeginLine(std::size_t length, void *object) {
        if ((Lines & ChunkMask) == 0 && Lines >> ChunkShift == Chunks.size())
            AddChunk();
        if (object != nullptr || !Objects.empty())
            MakeRoomForObject();
        const std::size_t prefix = length < LongLength ? 1 : LongPrefix;
        if (prefix + length > FreeSize)
            NextBlock(prefix + length);
        LineStart = Free;
        Free += prefix + length;
        FreeSize -= prefix + length;
        if (prefix == 1) {
            *LineStart = static_cast<char>(length);
            return LineStart + 1;
        }
        *LineStart = static_cast<char>(LongLength);
        std::memcpy(LineStart + 1, &length, sizeof length);
        return LineStart + LongPrefix;
    }
    // Enters the line BeginLine made into the index; nothing here can fail.
    int EndLine(void *object) {
        TChunk &chunk = *Chunks[Lines >> ChunkShift];
        if ((Lines & ChunkMask) == 0)
            chunk.FirstBlock = Current;
        chunk.Entries[Lines & ChunkMask] = static_cast<uint32_t>(
            (Current - chunk.FirstBlock) << 16 | static_cast<std::size_t>(LineStart - BlockStart));
        if (object != nullptr || !Objects.empty())
            Objects.push_back({object, LineStart});
        ++Changes;
        return static_cast<int>(Lines++);
    }
    // Where line index starts, its length first.
    const char *LineAt(std::size_t index) const {
        const TChunk &chunk = *Chunks[index >> ChunkShift];
        const uint32_t entry = chunk.Entries[index & ChunkMask];
        return Blocks[chunk.FirstBlock + (entry >> 16)].Data + (entry & 0xFFFF);
    }
    static std::string_view LineFrom(const char *at) {
        std::size_t length = static_cast<unsigned char>(*at);
        if (length != LongLength)
            return {at + 1, length};
        std::memcpy(&length, at + 1, sizeof length);
        return {at + LongPrefix, length};
    }
    void AddChunk();
    void MakeRoomForObject();
    void NextBlock(std::size_t size);
    char *SliceOfRegion(std::size_t size);
    void CheckIndex(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= Lines)
            RaiseIndexError(index);
    }
    [[noreturn]] static void RaiseIndexError(int index);

    std::size_t Lines = 0;
    std::vector<std::unique_ptr<TChunk>> Chunks;
    // Once any line has an object, every line has its object and where it starts:
    // a list of objects is looked up by index, so its lines are found in one step.
    // Empty while no line has one, as in a log.
    struct TObjectLine {
        void *Object;
        const char *Line;
    };
    std::vector<TObjectLine> Objects;
    std::vector<TRegion> Regions;
    std::vector<TBlock> Blocks;
    std::size_t Current = 0;    // the block being filled
    char *BlockStart = nullptr; // its first byte
    char *Free = nullptr;       // its unused rest
    std::size_t FreeSize = 0;
    char *LineStart = nullptr; // the line BeginLine made
    uint64_t Changes = 0;
};

} // namespace exprparser
