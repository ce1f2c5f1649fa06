// The platform's list of text lines, each with an object reference it does not own.
#include "platform/StringList.h"

#include "platform/Exceptions.h"

int TStringList::AddObject(std::string text, void *object) {
    Items.emplace_back(std::move(text), object);
    return Count() - 1;
}

const std::string &TStringList::Get(int index) const {
    CheckIndex(index);
    return Items[static_cast<std::size_t>(index)].Text;
}

void *TStringList::GetObject(int index) const {
    CheckIndex(index);
    return Items[static_cast<std::size_t>(index)].Object;
}

std::string TStringList::Text() const {
    std::string out;
    for (const TItem &item : Items) {
        out += item.Text;
        out += '\n';
    }
    return out;
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError(FormatMessage("List index out of bounds (%d)", index));
}
