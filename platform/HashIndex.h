// The one hash index of the library (internal, not installed): open addressing
// over a power-of-two table of slots, each a hash and a value, probed linearly.
// The owner keeps the hash of each value and tells, by a predicate, which value
// it is looking for; the index never compares values itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace exprparser {

// Empty marks a free slot; at most one slot in LoadDivisor is taken, so that runs
// of taken slots stay short and a probe always meets a free one.
template <class Hash, class Value, Value Empty, std::size_t MinSlots, std::size_t LoadDivisor>
class THashIndex {
public:
    // The value of the first slot of hash for which matches(value) holds; Empty
    // when a free slot comes first.
    template <class Matches> Value Find(Hash hash, Matches matches) const {
        if (Slots.empty())
            return Empty;
        const std::size_t mask = Slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const TSlot &slot = Slots[i];
            if (slot.Item == Empty)
                return Empty;
            if (slot.Key == hash && matches(slot.Item))
                return slot.Item;
        }
    }

    // Adds value under hash, unless a slot of hash holds a value for which
    // same(value there) holds: the first of equal values stays.
    template <class Same> void Insert(Hash hash, Value value, Same same) {
        if ((Used + 1) * LoadDivisor > Slots.size())
            Grow();
        const std::size_t mask = Slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            TSlot &slot = Slots[i];
            if (slot.Item == Empty) {
                slot = {hash, value};
                ++Used;
                return;
            }
            if (slot.Key == hash && same(slot.Item))
                return;
        }
    }
    void Insert(Hash hash, Value value) {
        Insert(hash, value, [](Value) { return false; });
    }

    // Makes room for count values in all, so that inserting up to that many needs
    // no memory: an owner that adds to its own list and to the index together
    // takes the room first, and a failure leaves both as they were.
    void Reserve(std::size_t count) {
        while (count * LoadDivisor > Slots.size())
            Grow();
    }
    std::size_t Count() const { return Used; }

    // Frees every slot; the table keeps its size, as what it indexes keeps its room.
    void Clear() {
        std::fill(Slots.begin(), Slots.end(), TSlot{Hash{}, Empty});
        Used = 0;
    }

private:
    struct TSlot {
        Hash Key;
        Value Item;
    };

    // Twice the slots (MinSlots at first), every value moved over in slot order.
    void Grow() {
        std::vector<TSlot> old(std::max(MinSlots, Slots.size() * 2), TSlot{Hash{}, Empty});
        old.swap(Slots);
        Used = 0;
        const std::size_t mask = Slots.size() - 1;
        for (const TSlot &moved : old) {
            if (moved.Item == Empty)
                continue;
            std::size_t i = static_cast<std::size_t>(moved.Key) & mask;
            while (Slots[i].Item != Empty)
                i = (i + 1) & mask;
            Slots[i] = moved;
            ++Used;
        }
    }

    std::vector<TSlot> Slots;
    std::size_t Used = 0;
};

} // namespace exprparser
