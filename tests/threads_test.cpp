// Parsers in several threads at once, one parser per thread (and one parser that
// threads share, which refuses all but one at a time): each thread's values
// must be what that thread alone would get, and the one thing the parsers share,
// the program-wide random generator, must neither lose nor repeat a draw. ./test
// also runs this program under ThreadSanitizer (the tsan preset), which must
// report nothing.
//
// Each thread runs every row of Works, round after round: more work is one
// function and one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

#include "Separators.h"

using namespace exprparser;

namespace {

constexpr int ThreadCount = 4;
// What one thread found wrong. GoogleTest's assertions are checked by the main
// thread once every thread has ended, from what each thread wrote here.
class TThreadLog {
public:
    explicit TThreadLog(int thread) : Thread(thread) {}

    const int Thread;

    // Notes a failure when ok is false; what is only built then.
    template <class Describe> void Check(bool ok, const Describe &what) {
        if (!ok && Failures.size() < MaxFailures) {
            std::ostringstream text;
            what(text);
            Failures.push_back(text.str());
        }
    }
    void Fail(const std::string &what) {
        Check(false, [&](std::ostream &out) { out << what; });
    }
    std::string Report() const {
        std::string text;
        for (const std::string &failure : Failures)
            text += "  " + failure + '\n';
        return text;
    }
    bool Clean() const { return Failures.empty(); }

private:
    static constexpr std::size_t MaxFailures = 20;
    std::vector<std::string> Failures;
};

// One thread's parser and log, handed to each round of work.
struct TWorker {
    TExpressionParser &Parser;
    TThreadLog &Log;
    int Round;

    int Thread() const { return Log.Thread; }

    // Submits text and evaluates it; a failure when the value is not expected.
    void ExpectValue(const std::string &text, double expected) {
        Parser.SubmitExpression(text);
        ExpectEvaluates(text, expected);
    }
    // Evaluates the current formula; a failure when the value is not expected.
    void ExpectEvaluates(const std::string &text, double expected) {
        const double value = Parser.Evaluate();
        Log.Check(value == expected, [&](std::ostream &out) {
            out << text << " gave " << value << ", not " << expected << " (round " << Round << ")";
        });
    }
    // Evaluates the current formula, which must raise E with message.
    template <class E> void ExpectFault(const std::string &text, const std::string &message) {
        try {
            const double value = Parser.Evaluate();
            Log.Fail(text + " gave " + std::to_string(value) + " instead of a fault");
        } catch (const E &error) {
            Log.Check(error.Message == message, [&](std::ostream &out) {
                out << text << " raised \"" << error.Message << "\", not \"" << message << '"';
            });
        }
    }
};

// --- The rounds of work -------------------------------------------------------

// Faults raised by Evaluate, not at compile time: the divisor is a variable.
// After each the same formula, and a plain one, must run clean: the fault flags
// are the thread's own.
void FaultsAtEvaluate(TWorker &w) {
    const double divisor = w.Thread() + 1;
    w.Parser.SetVariable("divisor", 0);
    w.Parser.SubmitExpression("q := 1/divisor");
    w.ExpectFault<EZeroDivide>("q := 1/divisor", "Floating point division by zero");
    w.Parser.SetVariable("divisor", divisor);
    w.ExpectEvaluates("q := 1/divisor", 1 / divisor);

    w.Parser.SetVariable("divisor", 0);
    w.Parser.SubmitExpression("7 div divisor");
    w.ExpectFault<EDivByZero>("7 div divisor", "Division by zero");
    w.ExpectValue("divisor + 2", 2);

    w.Parser.SetVariable("divisor", -divisor);
    w.Parser.SubmitExpression("sqrt(divisor)");
    w.ExpectFault<EInvalidOp>("sqrt(divisor)", "Invalid floating point operation");
    w.ExpectValue("-divisor*2", 2 * divisor);
}

// random and randg draw from the shared generator while the other threads do.
void RandomDraws(TWorker &w) {
    const double offset = 10.0 * w.Thread();
    w.Parser.SetVariable("offset", offset);
    w.Parser.SubmitExpression("random + offset");
    for (int i = 0; i < 4; ++i) {
        const double value = w.Parser.Evaluate();
        w.Log.Check(value >= offset && value < offset + 1, [&](std::ostream &out) {
            out << "random + offset gave " << value << " with offset " << offset;
        });
    }
    // No deviation: the draws are made and dropped, the mean comes out as it is.
    w.ExpectValue("randg(offset, 0)", offset);
    w.Parser.SubmitExpression("randg(offset, 1)");
    const double normal = w.Parser.Evaluate();
    w.Log.Check(std::isfinite(normal) && std::abs(normal - offset) < 10,
                [&](std::ostream &out) { out << "randg(offset, 1) gave " << normal; });
}

// The same texts every round: compiled in the first, cache hits after that,
// which add no entry; with the values of the thread's own x.
void CacheHits(TWorker &w) {
    struct TCase {
        const char *Text;
        std::function<double(double)> Value;
    };
    static const TCase cases[] = {
        {"1+2*3", [](double) { return 7.0; }},
        {"x*x - 1", [](double x) { return x * x - 1; }},
        {"(x+1)*(x-1)", [](double x) { return (x + 1) * (x - 1); }},
        {"max(x, 2) - min(x, 2)", [](double x) { return std::abs(x - 2); }},
        {"if(x > 1, 10, 20)", [](double x) { return x > 1 ? 10.0 : 20.0; }},
        {"sqr(x) + abs(-x)", [](double x) { return x * x + x; }},
    };
    const double x = w.Thread() + 0.5 * (w.Round % 8);
    w.Parser.SetVariable("x", x);
    for (const TCase &c : cases) {
        const int entries = w.Parser.Texts->Count();
        const int entry = w.Parser.SubmitExpression(c.Text);
        w.Log.Check(w.Parser.Texts->Get(entry) == c.Text, [&](std::ostream &out) {
            out << c.Text << " went to cache entry " << entry << ", which holds "
                << w.Parser.Texts->Get(entry);
        });
        w.Log.Check(w.Round == 0 || w.Parser.Texts->Count() == entries,
                    [&](std::ostream &out) { out << c.Text << " was compiled again"; });
        w.ExpectEvaluates(c.Text, c.Value(x));
    }
}

// One formula evaluated in a loop, its inputs set by name and through the
// variable itself, an assignment accumulating across the loop.
void EvaluateLoop(TWorker &w) {
    const double b = w.Thread() + 1;
    w.Parser.SetVariable("b", b);
    w.Parser.SubmitExpression("a*a + 2*a*b + b*b");
    for (int i = 0; i < 16; ++i) {
        w.Parser.SetVariable("a", i);
        w.ExpectEvaluates("a*a + 2*a*b + b*b", (i + b) * (i + b));
    }
    double &a = w.Parser.Variable("a")->Value;
    w.Parser.SetVariable("acc", 0);
    w.Parser.SubmitExpression("acc := acc + a*b");
    double sum = 0;
    for (int i = 1; i <= 16; ++i) {
        a = i;
        sum += i * b;
        w.ExpectEvaluates("acc := acc + a*b", sum);
    }
    w.Log.Check(w.Parser.GetVariable("acc") == sum, [&](std::ostream &out) {
        out << "acc ended at " << w.Parser.GetVariable("acc") << ", not " << sum;
    });
}

// Functions of the program's own, pure and volatile, over a variable bound to
// the thread's own double; a fault inside a body raises in its own thread.
void UserWords(TWorker &w) {
    thread_local double bound = 0;
    thread_local int ticks = 0;
    if (w.Round == 0) {
        w.Parser.BindVariable("bound", &bound);
        w.Parser.DefineFunction("scaled", 2, [](const double *a) { return a[0] * a[1]; });
        w.Parser.DefineFunction("ticks", 0, [](const double *) { return ++ticks; }, true);
        w.Parser.DefineFunction("inverse", 1, [](const double *a) { return 1 / a[0]; });
    }
    bound = w.Thread() + w.Round;
    w.ExpectValue("scaled(bound, 3) + scaled(2, 5)", 3 * bound + 10);
    const double before = bound;
    w.ExpectValue("bound := bound + ticks", before + ticks + 1);
    w.Log.Check(bound == before + ticks, [&](std::ostream &out) {
        out << "the bound double holds " << bound << ", not " << before + ticks;
    });
    bound = 0;
    w.Parser.SubmitExpression("inverse(bound)");
    w.ExpectFault<EOverflow>("inverse(bound)", "Floating point overflow"); // its infinity
    bound = 4;
    w.ExpectEvaluates("inverse(bound)", 0.25);
}

struct TWork {
    const char *Name;
    void (*Run)(TWorker &);
};

const TWork Works[] = {
    {"faults at Evaluate", &FaultsAtEvaluate},
    {"random draws", &RandomDraws},
    {"cache hits", &CacheHits},
    {"Evaluate in a loop", &EvaluateLoop},
    {"user functions and a bound variable", &UserWords},
};

// --- Running threads -------------------------------------------------------------

// Runs body(thread index, log) in ThreadCount threads that start together; gives
// their logs once all have ended.
std::vector<TThreadLog> RunThreads(const std::function<void(TThreadLog &)> &body) {
    std::vector<TThreadLog> logs;
    for (int t = 0; t < ThreadCount; ++t)
        logs.emplace_back(t);
    std::latch start(ThreadCount);
    std::vector<std::thread> threads;
    for (TThreadLog &log : logs)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            try {
                body(log);
            } catch (const std::exception &error) {
                log.Fail(std::string("unexpected ") + typeid(error).name() + ": " + error.what());
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    return logs;
}

void ExpectClean(const std::vector<TThreadLog> &logs) {
    for (const TThreadLog &log : logs)
        EXPECT_TRUE(log.Clean()) << "thread " << log.Thread << ":\n" << log.Report();
}

// Every row of Works, round after round, in every thread at once, each thread
// with a clone of one parser, made before the threads start.
TEST(Threads, ParsersGiveEachThreadItsOwnValues) {
    constexpr int Rounds = 300;
    auto prototype = TExpressionParser::Create(Defaults);
    prototype->SetVariable("offset", 0);
    std::vector<TParserPtr<TExpressionParser>> parsers;
    for (int t = 0; t < ThreadCount; ++t)
        parsers.push_back(prototype->Clone());
    ExpectClean(RunThreads([&](TThreadLog &log) {
        TExpressionParser *parser = parsers[log.Thread].get();
        for (int round = 0; round < Rounds; ++round)
            for (const TWork &work : Works) {
                TWorker worker{*parser, log, round};
                try {
                    work.Run(worker);
                } catch (const std::exception &error) {
                    log.Fail(std::string(work.Name) + ": unexpected " + typeid(error).name() +
                             ": " + error.what());
                }
            }
    }));
}

// The draws of random from every thread at once are, sorted, the first draws of
// the generator from state 0, as one thread draws them: none lost, none twice.
// Enough draws that a lost update shows here even without ThreadSanitizer.
TEST(Threads, RandomLosesAndRepeatsNoDraw) {
    constexpr int DrawsPerThread = 100000;
    SetRandomState(0);
    std::vector<std::vector<double>> draws(ThreadCount);
    ExpectClean(RunThreads([&](TThreadLog &log) {
        auto parser = TExpressionParser::Create(Defaults);
        parser->SubmitExpression("random");
        std::vector<double> &mine = draws[log.Thread];
        for (int i = 0; i < DrawsPerThread; ++i)
            mine.push_back(parser->Evaluate());
    }));

    const uint32_t endState = RandomState();
    std::vector<double> all;
    for (const std::vector<double> &mine : draws)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());

    SetRandomState(0);
    auto parser = TExpressionParser::Create(Defaults);
    parser->SubmitExpression("random");
    std::vector<double> sequence;
    while (sequence.size() < all.size())
        sequence.push_back(parser->Evaluate());
    EXPECT_EQ(endState, RandomState())
        << "the generator did not end where as many draws from one thread end it";
    std::sort(sequence.begin(), sequence.end());
    EXPECT_EQ(std::adjacent_find(sequence.begin(), sequence.end()), sequence.end())
        << "the generator repeats within " << sequence.size() << " draws";
    EXPECT_TRUE(all == sequence) << "draws were lost or repeated across threads";
}

// Threads sharing one parser and a formula of it, which one thread at a time may
// use: every call either runs or raises that the parser or the formula is in
// use on another thread, never another error, a wrong value or a race.
TEST(Threads, ASharedParserIsRefusedNotRaced) {
    constexpr int CallsPerThread = 3000;
    auto parser = TExpressionParser::Create(Defaults);
    parser->DefineFunction("twice", 1, [](const double *a) { return 2 * a[0]; });
    parser->SetVariable("x", 3);
    parser->SubmitExpression("twice(x) + x*x");
    TFormula formula = parser->Prepare("twice(x) + 1");
    TFormula arithmetic = parser->Prepare("x*2 + 1");
    TFormula folded = parser->Prepare("6*7"); // runs unguarded while the parser is not busy
    struct TCall {
        const char *Name;
        std::function<double()> Run;
        double Value;
        const char *Refusal;
    };
    const char *const formulaInUse = "The formula is in use on another thread";
    const char *const parserInUse = "The parser is in use on another thread";
    const TCall calls[] = {
        {"formula Evaluate", [&] { return formula.Evaluate(); }, 7, formulaInUse},
        {"formula TryEvaluate",
         [&] {
             const TEvaluation result = formula.TryEvaluate();
             if (result.Error)
                 std::rethrow_exception(result.Error);
             return result.Value;
         },
         7, formulaInUse},
        {"arithmetic Evaluate", [&] { return arithmetic.Evaluate(); }, 7, formulaInUse},
        {"folded Evaluate", [&] { return folded.Evaluate(); }, 42, formulaInUse},
        {"parser Evaluate", [&] { return parser->Evaluate(); }, 15, parserInUse},
        {"GetVariable", [&] { return parser->GetVariable("x"); }, 3, parserInUse},
    };
    ExpectClean(RunThreads([&](TThreadLog &log) {
        for (int i = 0; i < CallsPerThread; ++i) {
            const TCall &call = calls[(i + log.Thread) % std::size(calls)];
            try {
                const double value = call.Run();
                log.Check(value == call.Value, [&](std::ostream &out) {
                    out << call.Name << " gave " << value << ", not " << call.Value;
                });
            } catch (const EParserException &error) {
                log.Check(error.Message == call.Refusal, [&](std::ostream &out) {
                    out << call.Name << " raised \"" << error.Message << '"';
                });
            }
        }
    }));
}

// While a function body runs, its parser is in use: a call from another thread
// is refused as in use, one from the body's own thread follows the busy rules.
TEST(Threads, ABodysParserIsInUseForOtherThreads) {
    auto parser = TExpressionParser::Create(Defaults);
    parser->SetVariable("x", 2);
    TFormula other = parser->Prepare("x + 1");
    TFormula folded = parser->Prepare("6*7");
    std::vector<std::string> seen;
    const auto message = [](const std::function<void()> &call) -> std::string {
        try {
            call();
        } catch (const EParserException &error) {
            return error.Message;
        }
        return "no error";
    };
    parser->DefineFunction(
        "probe", 1,
        [&](const double *a) {
            std::thread([&] {
                seen.push_back(message([&] { parser->GetVariable("x"); }));
                seen.push_back(message([&] { other.Evaluate(); }));
                seen.push_back(message([&] { folded.Evaluate(); }));
            }).join();
            seen.push_back(message([&] { parser->GetVariable("x"); }));
            seen.push_back(message([&] { parser->Evaluate(); }));
            seen.push_back(message([&] { folded.Evaluate(); }));
            return a[0];
        },
        true);
    parser->SubmitExpression("probe(x)");
    EXPECT_EQ(parser->Evaluate(), 2);
    const std::vector<std::string> expected = {
        "The parser is in use on another thread",
        "The formula is in use on another thread",
        "The formula is in use on another thread",
        "no error",
        "The parser is busy: Evaluate called from inside a function body",
        "The parser is busy: formula 6*7 evaluated from inside a function body",
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(other.Evaluate(), 3); // free again once the call returned
}

} // namespace

// EvaluateMany over threads of its own: each runs its own copy of the program,
// reads the shared columns and writes its own rows; the rows that may have
// faulted run afterwards on the calling thread.
TEST(Threads, EvaluateManySharesItsRows) {
    std::vector<double> xs(40000);
    for (std::size_t i = 0; i < xs.size(); ++i)
        xs[i] = static_cast<double>(i % 1000) / 100 - 1;
    const TColumn columns[] = {{"x", xs}};
    for (TNumbers numbers : {TNumbers::Extended, TNumbers::Double}) {
        TParserOptions options(Defaults);
        options.Numbers = numbers;
        auto parser = TExpressionParser::Create(options);
        parser->SubmitExpression("sin(x)*cos(x) + ln(x) + 1/x");
        std::vector<double> one(xs.size());
        std::vector<double> many(xs.size());
        const std::size_t faults = parser->EvaluateMany(one, columns, TFaultMode::NaN, 1);
        EXPECT_EQ(parser->EvaluateMany(many, columns, TFaultMode::NaN, ThreadCount), faults);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0);
        EXPECT_GT(faults, 0u);
    }
}
