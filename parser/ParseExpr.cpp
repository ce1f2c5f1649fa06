// The parser object: construction, destruction, step records and retired words.
#include "parser/ParseExpr.h"

namespace exprparser {

// The base construction; Make then runs the most derived RegisterBuiltins and
// the subclasses' own steps.
TCustomExpressionParser::TCustomExpressionParser(TCreateKey, const TRegionalSettings &settings)
    : RetiredWords(std::make_unique<TOCollection>(0)) {
    DecimalSeparator = settings.DecimalSeparator;
    ArgSeparator = settings.ListSeparator;
    HexChar = '$';
    Words = std::make_unique<TExpressList>(30);
    OwnedWords = std::make_unique<TOCollection>(10);
    Log = std::make_unique<TStringList>();
    Log->Add("Testovaci aplikace spustena");
    Optimize = true;
}

// The deleter has already run DiscardCompiled; the named words go first, then
// the words made while compiling, the log, and last the retired words.
TCustomExpressionParser::~TCustomExpressionParser() {
    Words.reset();
    OwnedWords.reset();
    Log.reset();
    RetiredWords.reset();
}

// DiscardCompiled runs while the object is still whole, so the most derived
// version is reached.
void TParserDeleter::operator()(TCustomExpressionParser *parser) const {
    parser->DiscardCompiled();
    delete parser;
}

// The one place a step record is allocated; every field starts cleared.
TExpressionRec *TCustomExpressionParser::NewRec() { return SpareSteps.Take(); }

void TCustomExpressionParser::FreeRec(TExpressionRec *rec) noexcept { SpareSteps.Give(rec); }

// The collection takes the word before the unique_ptr lets go, so a failed Add
// still frees it.
void TCustomExpressionParser::Retire(std::unique_ptr<TExprWord> word) {
    RetiredWords->Add(word.get());
    word.release();
}

void TCustomExpressionParser::FreeRetired() { RetiredWords->FreeAll(); }

} // namespace exprparser
