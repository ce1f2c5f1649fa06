// The parser's word table: the built-in words registered and listed, a word
// replaced by another and the compiled steps redirected to it, variables found,
// made and bound by name, and the words an embedding program defines.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_table.h"
#include "platform/Conversions.h"

namespace exprparser {

namespace {

using enum TBuiltinForm;

// Makes the word of one table row; the separator takes the given name.
std::unique_ptr<TExprWord> MakeBuiltin(const TBuiltin &b, std::string_view separatorName,
                                       TNumbers numbers) {
    const std::string help(b.HelpText);
    const TComputation *computation = b.Routines != nullptr ? &b.Routines->For(numbers) : nullptr;
    std::unique_ptr<TFunction> word;
    switch (b.Form) {
    case LeftBracket:
        return std::make_unique<TLeftBracket>(b.Name, nullptr);
    case RightBracket:
        return std::make_unique<TRightBracket>(b.Name, nullptr);
    case Separator:
        return std::make_unique<TComma>(separatorName, nullptr);
    case Constant:
        return std::make_unique<TConstant>(b.Name, help, PiValue());
    case Operator:
        word = CreateOperator<TFunction>(b.Name, computation->Checked, b.Args, true, b.Priority);
        break;
    case BooleanOperator:
        word = CreateOperator<TBooleanFunction>(b.Name, computation->Checked, b.Args, true,
                                                b.Priority);
        break;
    case Function:
        word = CreateFunction<TFunction>(b.Name, help, computation->Checked, b.Args);
        break;
    case VaryingFunction:
        word = CreateFunction<TVaryingFunction>(b.Name, help, computation->Checked, b.Args);
        break;
    }
    word->Computation = computation;
    return word;
}

} // namespace

// Adds the built-in words in table order (a word whose name is taken is freed), then
// lists the whole word table in the log, one line per word.
void TExpressionParser::RegisterBuiltins() {
    Core->Trace("Vytvarim struktury a funkce");
    const std::string separatorName(1, ArgSeparator);
    for (const TBuiltin &b : BuiltinWords()) {
        std::unique_ptr<TExprWord> word = MakeBuiltin(b, separatorName, Options().Numbers);
        if (Words->AddSorted(word.get()))
            word.release();
    }
    const int count = Core->Tracing() ? Words->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const TExprWord *word = Words->Items(i);
        Log->AddJoined({"   ", word->Name, " - ", word->GetHelpText()});
    }
}

// Swaps the word named oldName (found with case ignored) for newWord: compiled
// formulas are redirected, the old word leaves the table and is freed, and newWord
// is added. A newWord the table refuses (its name is taken) is retired, so the
// formulas redirected to it stay valid until the compiled lists are discarded.
// Without a newWord the old word only leaves the table: it is retired, not freed,
// and compiled formulas go on using it.
// What may fail comes first: a failure changes nothing, and no word that a
// compiled step or the table refers to is ever freed.
void TCustomExpressionParser::ReplaceWord(std::string_view oldName,
                                          std::unique_ptr<TExprWord> newWord) {
    const TInUseScope inUse = Core->Enter("ReplaceWord");
    int index = 0;
    TExprWord *oldWord = Words->Find(oldName, &index);
    if (oldWord == nullptr) {
        if (newWord && Words->AddSorted(newWord.get()))
            newWord.release();
        else if (newWord)
            Core->Retire(std::move(newWord));
        return;
    }
    if (!newWord) {
        Core->RetiredWords->Add(oldWord); // kept before it leaves the table
        Words->Delete(index);
        return;
    }
    // A lazy "if" is compiled into jumps over the branch not taken, which a
    // word in its place would read as a stale value.
    if (Core->LazyIf != nullptr && oldWord->GetComputation() == Core->LazyIf)
        throw EParserException("Word " + oldWord->Name +
                               " cannot be replaced in a parser whose \"if\" is lazy");
    CheckReplaceable(oldWord, newWord.get());
    TExprWord *word = newWord.get();
    int at = 0; // found as AddSorted finds it
    const TExprWord *holder = Words->Find(word->Name, &at);
    const bool refused = holder != nullptr && holder != oldWord;
    if (refused)
        Core->Retire(std::move(newWord)); // kept before any step refers to it
    ReplaceWordReferences(oldWord, word);
    Words->DeleteAndFree(index);
    // Into the room the old word left, with the index out of step since: no
    // memory is needed, and the name is free, so the table takes the word.
    if (!refused)
        Words->AddSorted(newWord.release());
}

namespace {

// The variable named lowered; null when the name is free for a new one. A
// variable the lexer made of another token ("#", a byte above 127) is found by
// its name as well; only a new one must be an identifier.
TGeneratedVariable *KnownVariable(const TExpressList &words, std::string_view name,
                                  const std::string &lowered) {
    TExprWord *known = words.Find(lowered);
    if (auto *variable = dynamic_cast<TGeneratedVariable *>(known))
        return variable;
    if (!IsIdentifier(lowered))
        throw EParserException("'" + std::string(name) + "' is not a variable name");
    if (known != nullptr)
        throw EParserException(lowered + " is not a variable");
    return nullptr;
}

// A new variable; bound to storage from the start, when given.
TGeneratedVariable *NewVariable(TExpressList &words, const std::string &lowered,
                                double *storage = nullptr) {
    auto made = std::make_unique<TGeneratedVariable>(lowered);
    if (storage != nullptr)
        made->Storage = storage;
    if (!words.AddSorted(made.get()))
        throw EParserException(lowered + " is not a variable");
    return made.release();
}

} // namespace

TGeneratedVariable *TCustomExpressionParser::Variable(std::string_view name) {
    const TInUseScope inUse = Core->Enter();
    const std::string lowered = LowerAscii(name);
    if (TGeneratedVariable *variable = KnownVariable(*Words, name, lowered))
        return variable;
    return NewVariable(*Words, lowered);
}

// The variable a call that reads, sets or unbinds one names. A parser that
// refuses unknown names declares only through Variable and BindVariable, so a
// misspelt name fails here as it fails in a formula, instead of making a
// variable that no formula reads.
TGeneratedVariable *TParserCore::NamedVariable(std::string_view name) {
    const std::string lowered = LowerAscii(name);
    if (TGeneratedVariable *variable = KnownVariable(*Parser.Words, name, lowered))
        return variable;
    if (!Options.DeclareUnknownNames)
        throw EParserException(UnknownNameMessage(lowered));
    return NewVariable(*Parser.Words, lowered);
}

double TCustomExpressionParser::GetVariable(std::string_view name) {
    const TInUseScope inUse = Core->Enter();
    return *Core->NamedVariable(name)->ValuePtr();
}

void TCustomExpressionParser::SetVariable(std::string_view name, double value) {
    const TInUseScope inUse = Core->Enter();
    *Core->NamedVariable(name)->ValuePtr() = value;
}

// --- Words of the embedding program -------------------------------------------------

namespace {

// The lower-cased name of a new word; the name must be an identifier that the
// table does not know yet.
std::string NewWordName(const TExpressList &words, std::string_view name) {
    std::string lowered = LowerAscii(name);
    if (!IsIdentifier(lowered))
        throw EParserException("'" + std::string(name) + "' is not a word name");
    if (words.Find(lowered) != nullptr)
        throw EParserException(lowered + " is already a word");
    return lowered;
}

// Every slot that reads from (or, with its word, writes to) from reads and
// writes to instead.
void RedirectSlots(TExpressionRec *first, const double *from, double *to) {
    for (TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        const int slots = ReadSlotCount(step);
        for (int i = 0; i < slots; ++i)
            if (step->ArgPtrs[i] == from)
                step->ArgPtrs[i] = to;
    }
}

// The word whose value lives at address: one of the table, or one taken out of
// it that compiled steps may still read (a variable ReplaceWord only removed).
const TExprWord *UserOfDouble(const TExpressList &words, const TOCollection &retired,
                              const double *address) {
    if (const TExprWord *user = words.FindByValue(address))
        return user;
    for (int i = 0; i < retired.Count(); ++i) {
        auto *word = static_cast<TExprWord *>(retired.Get(i));
        if (word->ValuePtr() == address)
            return word;
    }
    return nullptr;
}

// The checks of a function's definition, new or again.
void CheckFunction(const std::string &lowered, int argCount, const TUserFunction::TBody &body,
                   const TUserFunction::TBlockBody &blockBody) {
    if (argCount < 0 || argCount > MaxArgs)
        throw EParserException("Function " + lowered + " cannot take " + std::to_string(argCount) +
                               " arguments (0 to " + std::to_string(MaxArgs) + ")");
    if (!body && !blockBody)
        throw EParserException("Function " + lowered + " has no body");
}

// The row body of a checked definition: the one given, or else a block of one
// row of the block body.
TUserFunction::TBody RowBodyOf(TUserFunction::TBody body,
                               const TUserFunction::TBlockBody &blockBody, int argCount) {
    return body ? std::move(body) : TUserFunction::RowOf(blockBody, argCount);
}

// The word named lowered that a redefinition replaces, of class W: null when the
// name is free; the table's other words are refused.
template <class W>
W *RedefinedWord(const TExpressList &words, std::string_view name, const std::string &lowered,
                 const char *kind) {
    if (!IsIdentifier(lowered))
        throw EParserException("'" + std::string(name) + "' is not a word name");
    TExprWord *known = words.Find(lowered);
    if (known == nullptr)
        return nullptr;
    if (auto *word = dynamic_cast<W *>(known))
        return word;
    if (dynamic_cast<TGeneratedVariable *>(known) != nullptr)
        throw EParserException(lowered + " is a variable, not a " + kind);
    if (IsUserWord(known))
        throw EParserException(lowered + " is not a " + kind + "; it cannot change its kind");
    throw EParserException(lowered + " is a built-in word and cannot be redefined");
}

} // namespace

void TCustomExpressionParser::DefineFunction(std::string_view name, int argCount,
                                             std::function<double(const double *args)> body,
                                             bool isVolatile) {
    DefineFunction(name, argCount, nullptr, std::move(body), isVolatile);
}

void TCustomExpressionParser::DefineFunction(std::string_view name, int argCount,
                                             TUserFunction::TBlockBody blockBody,
                                             std::function<double(const double *args)> body,
                                             bool isVolatile) {
    const TInUseScope inUse = Core->Enter("DefineFunction");
    const std::string lowered = NewWordName(*Words, name);
    CheckFunction(lowered, argCount, body, blockBody);
    body = RowBodyOf(std::move(body), blockBody, argCount);
    auto word = std::make_unique<TUserFunction>(lowered, argCount, std::move(body),
                                                std::move(blockBody), isVolatile);
    if (Words->AddSorted(word.get()))
        word.release();
}

void TCustomExpressionParser::DefineConstant(std::string_view name, double value) {
    const TInUseScope inUse = Core->Enter("DefineConstant");
    auto word = std::make_unique<TUserConstant>(NewWordName(*Words, name), std::string(), value);
    if (Words->AddSorted(word.get()))
        word.release();
}

// The word changes in place, so the steps that call it or read its value need no
// redirection; what the old definition left in compiled lists (folded values,
// and steps chosen for its volatility) goes with the recompilation of the lists
// that named it.
void TCustomExpressionParser::RedefineFunction(std::string_view name, int argCount,
                                               std::function<double(const double *args)> body,
                                               bool isVolatile) {
    RedefineFunction(name, argCount, nullptr, std::move(body), isVolatile);
}

void TCustomExpressionParser::RedefineFunction(std::string_view name, int argCount,
                                               TUserFunction::TBlockBody blockBody,
                                               std::function<double(const double *args)> body,
                                               bool isVolatile) {
    const TInUseScope inUse = Core->Enter("RedefineFunction");
    const std::string lowered = LowerAscii(name);
    auto *word = RedefinedWord<TUserFunction>(*Words, name, lowered, "function");
    if (word == nullptr)
        return DefineFunction(name, argCount, std::move(blockBody), std::move(body), isVolatile);
    CheckFunction(lowered, argCount, body, blockBody);
    body = RowBodyOf(std::move(body), blockBody, argCount);
    if (argCount != word->ArgumentCount())
        throw EParserException("Function " + lowered + " takes " +
                               std::to_string(word->ArgumentCount()) +
                               " arguments; a new definition cannot change that");
    word->Define(std::move(body), std::move(blockBody), isVolatile);
    Core->NoteRedefinition();
}

void TCustomExpressionParser::RedefineConstant(std::string_view name, double value) {
    const TInUseScope inUse = Core->Enter("RedefineConstant");
    const std::string lowered = LowerAscii(name);
    auto *word = RedefinedWord<TUserConstant>(*Words, name, lowered, "constant");
    if (word == nullptr)
        return DefineConstant(name, value);
    word->Value = value;
    Core->NoteRedefinition();
}

// The variable's compiled slots move with its storage, so lists compiled before
// the binding read and write the caller's double too. A compiled slot tells its
// word only by the double it reads, and so do the columns of EvaluateMany and
// the variables a formula reads: a double that another word of the table uses
// already (a variable bound to it, a variable's or a constant's own storage) is
// refused, or unbinding, binding again and those look-ups would take one word's
// slots for the other's. Everything that may fail comes before the variable is
// made or changed.
void TCustomExpressionParser::BindVariable(std::string_view name, double *address) {
    const TInUseScope inUse = Core->Enter("BindVariable");
    const std::string lowered = LowerAscii(name);
    if (address == nullptr)
        throw EParserException("Variable " + lowered + " cannot be bound to no double");
    TGeneratedVariable *variable = KnownVariable(*Words, name, lowered);
    if (variable != nullptr && variable->ValuePtr() == address)
        return;
    if (const TExprWord *user = UserOfDouble(*Words, *Core->RetiredWords, address))
        throw EParserException("Variable " + lowered + " cannot be bound to a double that " +
                               user->Name + " already uses");
    if (variable == nullptr) {
        NewVariable(*Words, lowered, address); // no compiled slot reads it yet
        return;
    }
    const std::vector<TExpressionRec *> lists = CompiledLists();
    Words->NoteValueMove(variable, address);
    double *previous = variable->ValuePtr();
    Core->NoteRedirection();
    for (TExpressionRec *list : lists)
        RedirectSlots(list, previous, address);
    variable->Storage = address;
}

// The bound double's value goes back to the variable's own storage, and the
// compiled slots with it.
void TCustomExpressionParser::UnbindVariable(std::string_view name) {
    const TInUseScope inUse = Core->Enter("UnbindVariable");
    TGeneratedVariable *variable = Core->NamedVariable(name);
    if (variable->Storage == &variable->Value)
        return;
    const std::vector<TExpressionRec *> lists = CompiledLists();
    Words->NoteValueMove(variable, &variable->Value);
    double *bound = variable->Storage;
    variable->Value = *bound;
    Core->NoteRedirection();
    for (TExpressionRec *list : lists)
        RedirectSlots(list, bound, &variable->Value);
    variable->Storage = &variable->Value;
}

namespace {

// The storage a step reads and the storage it writes through its first slot.
void CollectSlots(const TExpressionRec *step, std::vector<const double *> &read,
                  std::vector<const double *> &written) {
    const int count = ReadSlotCount(step);
    const TComputation *computation =
        step->Word != nullptr ? step->Word->GetComputation() : nullptr;
    const TStore store = computation != nullptr ? computation->Store : TStore::None;
    if (store != TStore::None)
        written.push_back(step->ArgPtrs[0]);
    const int firstRead = store == TStore::Assign ? 1 : 0;
    read.insert(read.end(), step->ArgPtrs + firstRead, step->ArgPtrs + count);
}

} // namespace

// The storage the list reads or writes, matched with the variables of the word
// table; string calls name the variables they read directly.
std::vector<std::string> VariablesOf(const TExpressList &words, const TExpressionRec *first,
                                     TVariableUse use) {
    std::vector<const double *> read;
    std::vector<const double *> written;
    std::vector<const TExprWord *> named;
    for (const TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        CollectSlots(step, read, written);
        if (const auto *call = dynamic_cast<const TSimpleStringFunction *>(step->Word))
            named.insert(named.end(), {call->FirstArg, call->SecondArg});
    }
    if (use == TVariableUse::Written)
        named.clear();
    std::vector<const double *> slots =
        use == TVariableUse::Written ? std::move(written) : std::move(read);
    if (use == TVariableUse::Any)
        slots.insert(slots.end(), written.begin(), written.end());
    std::sort(slots.begin(), slots.end());
    std::vector<std::string> names;
    for (int i = 0; i < words.Count(); ++i) {
        auto *variable = dynamic_cast<TGeneratedVariable *>(words.Items(i));
        if (variable == nullptr)
            continue;
        if (std::binary_search(slots.begin(), slots.end(), variable->ValuePtr()) ||
            std::find(named.begin(), named.end(), variable) != named.end())
            names.push_back(variable->Name);
    }
    return names;
}

std::vector<std::string> TCustomExpressionParser::UsedVariables() {
    const TInUseScope inUse = Core->Enter();
    const TExpressionRec *first = Core->CurrentListRenewed();
    if (first == nullptr)
        throw EParserException("No formula to evaluate");
    return VariablesOf(*Words, first, TVariableUse::Any);
}

// --- Redirection ------------------------------------------------------------------------

void CheckReplaceable(TExprWord *oldWord, TExprWord *newWord) {
    if (oldWord == nullptr || newWord == nullptr)
        throw EParserException("Cannot replace a word by no word");
    if (oldWord->ArgumentCount() != newWord->ArgumentCount())
        throw Exception("Cannot replace variable/function NFuntionArg doesn't match");
}

void RedirectList(TExpressionRec *first, TExprWord *oldWord, TExprWord *newWord) {
    double *oldValue = oldWord->ValuePtr();
    double *newValue = newWord->ValuePtr();
    for (TExpressionRec *step = first; step != nullptr; step = step->NextRec) {
        const bool applied = step->Word == oldWord;
        if (applied) {
            step->Word = newWord;
            step->Routine = newWord->Routine;
        }
        if (oldValue == nullptr)
            continue;
        const int argCount = step->Word != nullptr ? step->Word->ArgumentCount() : 0;
        for (int i = 0; i < argCount && i < MaxArgs; ++i)
            if (step->ArgPtrs[i] == oldValue)
                step->ArgPtrs[i] = newValue;
        if (applied && step->ArgPtrs[0] == oldValue)
            step->ArgPtrs[0] = newValue;
    }
}

void RedirectStringArguments(TOCollection &owned, TExprWord *oldWord, TExprWord *newWord) {
    for (int i = 0; i < owned.Count(); ++i) {
        auto *call = dynamic_cast<TSimpleStringFunction *>(static_cast<TObject *>(owned.Get(i)));
        if (call == nullptr)
            continue;
        if (call->FirstArg == oldWord)
            call->FirstArg = newWord;
        if (call->SecondArg == oldWord)
            call->SecondArg = newWord;
    }
}

} // namespace exprparser
