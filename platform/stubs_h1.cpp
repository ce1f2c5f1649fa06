// TEMPORARY: placeholders until the platform layer lands (owner: foundation helper).
#include "parser/ParseClass.h"
#include "platform/Conversions.h"
#include "platform/Regional.h"
#include "platform/StringList.h"
// Gives link-time bodies to the list, text, collection and expression-word routines. Most go
// straight to this helper, whose Exception is the only result a caller gets; being [[noreturn]],
// it lets functions with a return type end without a return statement. The remaining bodies are
// empty, return a plain value or pass constructor arguments down to a base class. Building a list
// or collection therefore raises nothing here, while building a word does.
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
TList::TList(int) {}
void *TList::Get(int) const { NotYet(); }
void TList::Put(int, void *) { NotYet(); }
int TList::Add(void *) { NotYet(); }
void TList::Insert(int, void *) { NotYet(); }
void TList::Delete(int) { NotYet(); }
void TList::DeleteRange(int, int) { NotYet(); }
// Returns normally and changes nothing, unlike SetCapacity, which throws.
void TList::SetCount(int) {}
void TList::SetCapacity(int) { NotYet(); }
void TList::Grow() {}
void TList::Error(const char *, int) const { NotYet(); }
int TStringList::AddObject(std::string, void *) { NotYet(); }
const std::string &TStringList::Get(int) const { NotYet(); }
void *TStringList::GetObject(int) const { NotYet(); }
std::string TStringList::Text() const { NotYet(); }
void TStringList::CheckIndex(int) const {}
double TextToFloat(std::string_view, char) { NotYet(); }
int32_t HexTextToInt(std::string_view) { NotYet(); }
std::string IntToText(long long) { NotYet(); }
std::string LowerAscii(std::string_view) { NotYet(); }
bool SameTextIgnoringCase(std::string_view, std::string_view) { NotYet(); }
// The settings come from an empty initializer; this body asks the system for nothing.
TRegionalSettings TRegionalSettings::FromSystem() { return {}; }
TOCollection::TOCollection(int c) : TList(c) {}
TOCollection::~TOCollection() = default;
void TOCollection::FreeItem(void *) {}
void TOCollection::DeleteAndFree(int) { NotYet(); }
void TOCollection::FreeAll() {}
// Leaves the item alone, as a collection that does not own its items has nothing to release.
void TNoOwnerCollection::FreeItem(void *) {}
TSortedCollection::TSortedCollection(int c) : TOCollection(c) {}
// The item's own address serves as its key, so a null item gives a null key.
const void *TSortedCollection::KeyOfItem(void *i) const { return i; }
bool TSortedCollection::FindKey(const void *, int &) const { NotYet(); }
int TSortedCollection::LocateItem(void *) const { NotYet(); }
bool TSortedCollection::AddSorted(void *) { NotYet(); }
bool TSortedCollection::ReplaceByKey(void *) { NotYet(); }
void CopyValue(TExpressionRec *) { NotYet(); }
// The word constructors below reach this one through their bases, so its exception ends them
// before their own bodies run.
TExprWord::TExprWord(std::string_view, TExprFunc) { NotYet(); }
bool IsValueWord(const TExprWord *) { NotYet(); }
std::unique_ptr<TDoubleConstant> TDoubleConstant::CreateFromText(std::string_view, std::string_view, char) { NotYet(); }
// The number is an unnamed parameter and goes no further; the base gets the name and a null
// routine.
TDoubleConstant::TDoubleConstant(std::string_view n, double) : TExprWord(n, nullptr) {}
double DefaultNaN() { NotYet(); }
TConstant::TConstant(std::string_view n, std::string, double v) : TDoubleConstant(n, v) {}
TGeneratedVariable::TGeneratedVariable(std::string_view n) : TDoubleConstant(n, 0) {}
TStringConstant::TStringConstant(std::string_view n) : TExprWord(n, nullptr) {}
// Only the name and the routine travel on to TExprWord; the other four arguments are dropped here.
TFunction::TFunction(std::string_view n, TExprFunc r, int, bool, int, std::string) : TExprWord(n, r) {}
void CallStringRoutine(TExpressionRec *) { NotYet(); }
TSimpleStringFunction::TSimpleStringFunction(std::string_view n, std::string h, TStringRoutine, TExprWord *, TExprWord *) : TFunction(n, nullptr, 0, false, 0, h) {}
bool TSimpleStringFunction::IsVolatile() const { NotYet(); }
// Passes an empty text and a null string routine. The call then runs through TSimpleStringFunction
// and TFunction to TExprWord, where it throws.
TLogicalStringOper::TLogicalStringOper(std::string_view n, TExprWord *a, TExprWord *b) : TSimpleStringFunction(n, {}, nullptr, a, b) {}
std::unique_ptr<TSimpleStringFunction> MakeStringCall(const TSimpleStringFunction &, TExprWord *, TExprWord *) { NotYet(); }
double StrEqual(const std::string &, const std::string &) { NotYet(); }
double StrGreater(const std::string &, const std::string &) { NotYet(); }
double StrLess(const std::string &, const std::string &) { NotYet(); }
double StrGreaterEqual(const std::string &, const std::string &) { NotYet(); }
double StrLessEqual(const std::string &, const std::string &) { NotYet(); }
double StrIn(const std::string &, const std::string &) { NotYet(); }
int TExpressList::CompareKeys(const void *, const void *) const { NotYet(); }
const void *TExpressList::KeyOfItem(void *) const { NotYet(); }
TExprWord *TExpressList::Find(std::string_view, int *) const { NotYet(); }
