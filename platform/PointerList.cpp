// The pointer list under every collection. Every check runs before the list
// changes, so a failed call leaves it as it was.
#include "platform/PointerList.h"

#include <algorithm>

#include "platform/Exceptions.h"

namespace exprparser {

TList::TList(int capacity) {
    SetCapacity(capacity);
}

// Index may equal Count (append); a full list grows first.
void TList::Insert(int index, void *item) {
    if (index < 0 || index > Count())
        Error(SListIndexError, index);
    if (Count() == FCapacity)
        Grow();
    Items.insert(Items.begin() + index, item);
    ++Changes;
}

void TList::Delete(int index) {
    if (index < 0 || index >= Count())
        Error(SListIndexError, index);
    Items.erase(Items.begin() + index);
    ++Changes;
}

// A negative count is a count error; a range that does not lie inside the list
// is an index error naming its first index.
void TList::DeleteRange(int index, int count) {
    if (count < 0)
        Error(SListCountError, count);
    if (index < 0 || index > Count() - count)
        Error(SListIndexError, index);
    const auto first = Items.begin() + index;
    Items.erase(first, first + count);
    ++Changes;
}

// Truncates, or extends with null entries (raising the capacity when needed).
void TList::SetCount(int newCount) {
    if (newCount < 0 || newCount > MaxListSize)
        Error(SListCountError, newCount);
    if (newCount > FCapacity)
        SetCapacity(newCount);
    Items.resize(static_cast<std::size_t>(newCount), nullptr);
    ++Changes;
}

// The capacity is the number of entries the list takes before it grows. Storage
// for up to ReserveLimit entries is reserved at once, so a short list is not
// moved as it fills; beyond that the vector reserves as entries arrive.
void TList::SetCapacity(int newCapacity) {
    if (newCapacity < Count() || newCapacity > MaxListSize)
        Error(SListCapacityError, newCapacity);
    Items.reserve(static_cast<std::size_t>(std::min(newCapacity, ReserveLimit)));
    FCapacity = newCapacity;
}

// Beyond ReserveLimit the vector reserves the room itself, as SetCapacity does not.
void TList::Reserve(int count) {
    if (count < 0 || count > MaxListSize - Count())
        Error(SListCountError, count);
    const int needed = Count() + count;
    Items.reserve(static_cast<std::size_t>(needed));
    FCapacity = std::max(FCapacity, needed);
}

// Small lists grow by 4 slots, middle ones by 16, large ones by a quarter; the
// last step stops at MaxListSize, and a full list of MaxListSize cannot grow.
void TList::Grow() {
    const int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 4);
    SetCapacity(FCapacity < MaxListSize ? std::min(FCapacity + delta, MaxListSize)
                                        : MaxListSize + 1);
}

void TList::Error(const char *pattern, int data) const {
    throw EListError(FormatMessage(pattern, data));
}

} // namespace exprparser
