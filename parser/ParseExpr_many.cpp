// EvaluateMany: a prepared program run column-wise over blocks of rows, each
// step over all rows of a block before the next; a row that may have faulted
// runs again through the step loop, which tells. A program with side effects or
// a function body without a block body runs row by row, as Evaluate runs it.
#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_table.h"
#include "parser/ParseExpr_vector.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// A column bound to the storage of its variable.
struct TInput {
    double *Storage;
    const double *Values;
};

// The columns checked against the rows and the word table, before any row runs:
// each names a variable once.
std::vector<TInput> BindColumns(const TExpressList &words, std::size_t rows,
                                std::span<const TColumn> columns) {
    std::vector<TInput> inputs;
    for (const TColumn &column : columns) {
        const std::string name(column.Name);
        auto *variable = dynamic_cast<TGeneratedVariable *>(words.Find(name));
        if (variable == nullptr)
            throw EParserException(name + " is not a variable");
        for (const TInput &input : inputs)
            if (input.Storage == variable->ValuePtr())
                throw EParserException("Variable " + variable->Name + " has two columns");
        if (column.Values.size() < rows)
            throw EParserException("Column " + name + " has " +
                                   std::to_string(column.Values.size()) + " values for " +
                                   std::to_string(rows) + " rows");
        inputs.push_back({variable->ValuePtr(), column.Values.data()});
    }
    return inputs;
}

// Whether the first n values from a and from b share memory.
bool Overlap(const double *a, const double *b, std::size_t n) {
    const std::less<const double *> before;
    return n > 0 && before(a, b + n) && before(b, a + n);
}

// Each column the results overlap, in whole or in part, is read from a copy:
// the results would overwrite its rows before they are read, and before the
// rows that may have faulted are run again from it.
void KeepApart(std::vector<TInput> &inputs, std::span<double> results,
               std::vector<std::vector<double>> &copies) {
    for (TInput &input : inputs) {
        if (!Overlap(input.Values, results.data(), results.size()))
            continue;
        copies.emplace_back(input.Values, input.Values + results.size());
        input.Values = copies.back().data();
    }
}

// Where an operand of a block comes from: a column (one value per row), a
// step's buffer (one value per row of the block), or one value for all rows.
enum class TSourceKind : uint8_t { Column, Buffer, Single };

// An operand in one block: its values for the block's rows, or one value.
// Each reads every row at its index, a single value from a block-long copy, so
// that a loop over several operands needs no masks and vectorises.
struct TOperand {
    const double *Values;
    bool Single;
    const double *Each;
    double At(std::size_t i) const { return Single ? *Values : Values[i]; }
};

// One step of the column-wise form of a prepared program.
struct TBlockStep {
    TStepOp Op;
    int ArgCount;
    std::array<int, MaxArgs> Args;       // sources
    int Out;                             // the source of the step's buffer
    TExprFunc Routine;                   // the unchecked routine of a call
    TExprWord *Word;                     // the step's word, which a routine may read
    TVectorKernel Kernel = nullptr;      // a call's vector form over a block (Double)
    const TUserFunction *Body = nullptr; // a call of a function with a block body
    // Two operators run in one loop (this step's and the next one's): the loop,
    // its operands, and which of them are divisors.
    void (*Fused)(double *, const TOperand *, std::size_t) = nullptr;
    std::array<int, 3> FusedArgs{};
    int FusedArgCount = 0;
    unsigned Divisors = 0; // bit k: operand k divides
    // The branch of a lazy "if" the step is in (-1: none), whose call faults it
    // notes apart; for the "if" step itself, the two branches it ends.
    int Branch = -1;
    std::array<int, 2> Ends{-1, -1};
};

// Infinity or NaN, told from the exponent bits alone: no comparison that a NaN
// would flag. An exponent of all ones carries into the top bit when one more
// unit is added to it, so a whole block is told by adding, masking and or-ing,
// which the compiler widens to vector instructions.
constexpr uint64_t ExponentBits = 0x7FF0000000000000u;
constexpr uint64_t ExponentUnit = 0x0010000000000000u;

inline uint64_t ExponentCarry(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & ExponentBits) + ExponentUnit;
}

inline bool NotFinite(double v) {
    return (ExponentCarry(v) >> 63) != 0;
}

[[gnu::always_inline]] inline bool AnyNotFiniteIn(const double *values, std::size_t n) {
    uint64_t carries = 0;
    for (std::size_t i = 0; i < n; ++i)
        carries |= ExponentCarry(values[i]);
    return (carries >> 63) != 0;
}

// Every block's result, and each divisor, is scanned once: worth the processor's
// wider vectors, chosen once per program with the kernels' instruction set.
using TScan = bool (*)(const double *values, std::size_t n);

bool AnyNotFiniteSse2(const double *values, std::size_t n) {
    return AnyNotFiniteIn(values, n);
}

[[gnu::target("avx2")]] bool AnyNotFiniteAvx2(const double *values, std::size_t n) {
    return AnyNotFiniteIn(values, n);
}

TScan ScanFor(TVectorIsa isa) {
    return isa >= TVectorIsa::Avx2 ? AnyNotFiniteAvx2 : AnyNotFiniteSse2;
}

// The operators and copies, one loop each over the rows of a block, from the
// same computations as every other run.

// The common shapes, columns on both sides or one value on one side, get loops
// of their own, free of the masks. T is the number type the operator computes in.
template <auto F, class T> void Binary(double *out, TOperand a, TOperand b, std::size_t n) {
    if (!a.Single && !b.Single) {
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i)
            out[i] =
                static_cast<double>(F(static_cast<T>(a.Values[i]), static_cast<T>(b.Values[i])));
    } else if (!a.Single) {
        const T y = *b.Values;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<double>(F(static_cast<T>(a.Values[i]), y));
    } else {
        const T x = *a.Values;
#pragma GCC unroll 4
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<double>(F(x, static_cast<T>(b.Each[i])));
    }
}

// Operators run in one loop pass the value of one to the next rounded to double
// through memory, as every step stores its value. A double value is rounded
// already, and stays in a register, so that the loop vectorises.
template <class T> inline double Rounded(T value) {
    double rounded = static_cast<double>(value);
    if constexpr (!std::is_same_v<T, double>)
        __asm__("" : "+m"(rounded));
    return rounded;
}

// A chain of two operators: the second takes the first's value on the left
// (ChainLeft) or on the right of its other operand, v[2].
template <auto F1, auto F2, bool ChainLeft, class T>
void Chain(double *out, const TOperand *v, std::size_t n) {
    const double *a = v[0].Each, *b = v[1].Each, *c = v[2].Each;
#pragma GCC unroll 4
    for (std::size_t i = 0; i < n; ++i) {
        const T t = Rounded(F1(static_cast<T>(a[i]), static_cast<T>(b[i])));
        out[i] = static_cast<double>(ChainLeft ? F2(t, static_cast<T>(c[i]))
                                               : F2(static_cast<T>(c[i]), t));
    }
}

template <auto F, class T> void Unary(double *out, TOperand a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(F(static_cast<T>(a.Each[i])));
}

// A loop over the rows of a block; the operands as the step reads them.
using TColumnLoop = void (*)(double *, const TOperand *, std::size_t);

// The loop of an inline operator, from its row.
template <TStepOp Op, class T> void Column(double *out, const TOperand *args, std::size_t n) {
    using Row = TInline<Op>;
    if constexpr (Row::Operands == 2)
        Binary<Row::Compute, T>(out, args[0], args[1], n);
    else
        Unary<Row::Compute, T>(out, args[0], n);
}

template <class T, std::size_t... Op>
constexpr std::array<TColumnLoop, sizeof...(Op)> MakeColumnLoops(std::index_sequence<Op...>) {
    return {Column<static_cast<TStepOp>(Op), T>...};
}
template <class T>
constexpr auto ColumnLoops = MakeColumnLoops<T>(std::make_index_sequence<InlineOpCount>{});

// The loops of two binary inline operators chained (see Chain), by the side of
// the chained value; none for a pair with another operator, which is never
// chained (ChainSide).
using TChainSides = std::array<TColumnLoop, 2>;
template <TStepOp First, TStepOp Second, class T> constexpr TChainSides ChainSidesOf() {
    using A = TInline<First>;
    using B = TInline<Second>;
    if constexpr (A::Operands == 2 && B::Operands == 2)
        return {Chain<A::Compute, B::Compute, false, T>, Chain<A::Compute, B::Compute, true, T>};
    else
        return {nullptr, nullptr};
}

// The chained loops by the first op, the second op and the side, from the rows.
template <class T, TStepOp First, std::size_t... Second>
constexpr std::array<TChainSides, sizeof...(Second)> ChainsAfter(std::index_sequence<Second...>) {
    return {ChainSidesOf<First, static_cast<TStepOp>(Second), T>()...};
}
template <class T, std::size_t... First>
constexpr auto MakeChainLoops(std::index_sequence<First...> ops) {
    return std::array{ChainsAfter<T, static_cast<TStepOp>(First)>(ops)...};
}
template <class T>
constexpr auto ChainLoops = MakeChainLoops<T>(std::make_index_sequence<InlineOpCount>{});

// The loops of one number type.
struct TLoops {
    const TColumnLoop *Columns;
    const decltype(ChainLoops<double>) *Chains;
};

template <class T> constexpr TLoops LoopsIn{ColumnLoops<T>.data(), &ChainLoops<T>};

TLoops LoopsFor(TNumbers numbers) {
    return numbers == TNumbers::Double ? LoopsIn<double> : LoopsIn<Extended>;
}

// Eight bytes as they are, so a NaN keeps its bits.
void CopyEach(double *out, TOperand a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(&out[i], a.Single ? a.Values : &a.Values[i], sizeof(double));
}

// The unchecked routine on a step of its own for each row (with only, each
// row only marks). With faulted, each row's flags are looked at on their own:
// the row of a call that faulted is marked there, and the flags are cleared for
// the next row; the flags the steps before left are cleared first.
void CallEach(const TBlockStep &step, double *out, const TOperand *args, std::size_t n,
              unsigned char *faulted, const unsigned char *only = nullptr) {
    TExpressionRec rec;
    rec.Word = step.Word;
    double values[MaxArgs] = {};
    for (int k = 0; k < step.ArgCount; ++k)
        rec.ArgPtrs[k] = &values[k];
    if (faulted != nullptr)
        ClearFaults();
    for (std::size_t i = 0; i < n; ++i) {
        if (only != nullptr && only[i] == 0)
            continue;
        for (int k = 0; k < step.ArgCount; ++k)
            values[k] = args[k].At(i);
        step.Routine(&rec);
        out[i] = rec.Value;
        if (faulted != nullptr && FaultsPending()) {
            faulted[i] = 1;
            ClearFaultFlags();
        }
    }
}

int ChainSide(const TEvalStep &step, const TEvalStep &next);

// The routine a step runs here: a call's unchecked one, whose faults the flags
// tell (Evaluate's run may call one that tells them by its value instead).
TExprFunc UncheckedOf(const TEvalStep &step) {
    return step.Op() == TStepOp::Call ? step.Rec->Word->GetComputation()->Unchecked
                                      : step.Routine;
}

// The function word of a step that calls one with a block body, or null.
const TUserFunction *BlockBodyOf(const TExpressionRec &step) {
    const auto *word = dynamic_cast<const TUserFunction *>(step.Word);
    return word != nullptr && word->BlockBody ? word : nullptr;
}

// Whether every function body the program calls can run a block at a time.
bool BodiesInBlocks(const TEvalProgram &program) {
    return std::ranges::all_of(program.Steps, [](const TEvalStep &step) {
        const TExpressionRec *rec = step.Rec;
        return rec == nullptr || dynamic_cast<const TUserFunction *>(rec->Word) == nullptr ||
               BlockBodyOf(*rec) != nullptr;
    });
}

// The vector kernel of a step that runs a built-in word's double routine, or null.
TVectorKernel KernelOf(const TExpressionRec &step) {
    const TComputation *computation = step.Word != nullptr ? step.Word->GetComputation() : nullptr;
    for (const TBuiltin &row : BuiltinWords())
        if (row.Routines != nullptr && &row.Routines->InDouble == computation)
            return VectorKernel(row.Name);
    return nullptr;
}

// A branch of a lazy "if": the branch it is in (-1: none), where its condition
// is, and whether it is the first branch, taken where the condition holds.
struct TBranch {
    int Parent;
    const double *Condition;
    bool First;
};

// A pure prepared program run column-wise: each step over all rows of a block
// before the next step. Every step's value has one reader, so its buffer is
// given back once that reader has run, and a long formula needs few buffers.
class TBlockProgram {
public:
    static constexpr std::size_t Rows = 512;

    // With rowFaults, the faults of calls are told row by row, as NaN mode wants;
    // without, by the whole block, which costs nothing while no row faults.
    TBlockProgram(const TEvalProgram &program, std::span<const TInput> inputs, bool rowFaults);

    // Runs rows [first, first + n), n at most Rows, into out. Gives false when a
    // row faulted or may have; Faulted(i) then tells a row that faulted for
    // sure, Suspect(i) one that may have (all, when a call faulted and the block
    // tells).
    bool Run(std::size_t first, std::size_t n, double *out);
    bool Faulted(std::size_t i) const { return CallFaults[i] != 0 && !HasJumps; }
    bool Suspect(std::size_t i) const {
        return Suspects[i] != 0 || (CallFaults[i] != 0 && HasJumps);
    }

private:
    int SourceFor(const double *address);
    int Read(const double *address);
    void FuseChain(TBlockStep &block, const TEvalStep &step, const TEvalStep &next, int side);
    int TakeBuffer();
    TOperand Operand(int source, std::size_t first) const;
    double *Buffer(int source) { return Memory.data() + Sources[source].Slot * Rows; }
    void RunStep(const TBlockStep &step, std::size_t first, std::size_t n, double *out);
    void MarkDivisors(TOperand divisor, std::size_t n);
    bool AnyNotFinite(TOperand operand, std::size_t n) const {
        return Scan(operand.Values, operand.Single ? 1 : n);
    }
    void CallKernel(const TBlockStep &step, double *out, TOperand *args, std::size_t n,
                    const unsigned char *taken);
    void CallBlockBody(const TBlockStep &step, double *out, const TOperand *args, std::size_t n);
    std::size_t HoldRows(const TBlockStep &step, const TOperand *args, std::size_t n);
    void TakeBodyResults(double *out, const double *results, std::size_t m, std::size_t n);
    void NoteInlineFlags();
    void SpreadSingles();
    unsigned char *FaultsOf(const TBlockStep &step) {
        return step.Branch < 0 ? CallFaults.data()
                               : BranchFaults[static_cast<std::size_t>(step.Branch)].data();
    }
    void EndBranches(const TBlockStep &step, std::size_t first, std::size_t n);
    const unsigned char *TakenRows(int branch, std::size_t first, std::size_t n);

    struct TSourceEntry {
        TSourceKind Kind;
        const double *Base; // a column's first value, or the one value
        std::size_t Slot;   // a buffer's place in Memory, a single value's in Spread
        int Reads;          // a buffer's reads still to come while the program is made
    };
    std::vector<TSourceEntry> Sources;
    std::unordered_map<const double *, int> SourceOf;
    std::vector<std::size_t> SpareSlots;
    std::size_t Slots = 0;
    std::size_t Singles = 0;
    std::vector<TBlockStep> Steps;
    std::vector<double> Memory;
    std::vector<double> Spread; // Rows copies of each single value
    std::array<unsigned char, Rows> Suspects{};
    std::array<unsigned char, Rows> CallFaults{};
    // The branches of the lazy "if"s, with their conditions' sources. The calls
    // of a branch run their routines only on the rows that take it (Taken, made
    // once per block, when Ready), and note their faults apart (BranchFaults),
    // which count for a row only where its "if" takes that branch.
    std::vector<TBranch> Branches;
    std::vector<int> Conditions;
    std::vector<std::array<unsigned char, Rows>> BranchFaults;
    std::vector<std::array<unsigned char, Rows>> Taken;
    std::vector<char> Ready;
    std::array<unsigned char, Rows> Marked{}; // the rows a kernel left to the routine
    std::array<std::array<double, Rows>, MaxKernelArgs> Kept{}; // operands the result overwrites
    // The rows a block body was not called for, or whose result faulted, when the
    // row's fault is not told here: the step loop runs them again.
    std::array<unsigned char, Rows> Held{};
    bool AnyHeld = false;
    std::array<std::uint16_t, Rows> Called{}; // the rows a block body was called for, in order
    std::vector<double> Gathered; // a block body's argument columns and results, gathered
    bool AnySuspect = false;      // a row is marked already
    bool InlineFlags = false;     // an inline operator left a fault flag (with RowFaults)
    bool HasCalls = false;
    bool RowFaults = false;
    // Both branches of a lazy "if" are computed: a row whose call faulted is
    // only a suspect, as the fault may be the branch's not taken.
    bool HasJumps = false;
    TLoops Loops;
    TScan Scan;
};

// The branches of the lazy "if"s, from their jumps, by prepared step: the
// branch each step is in, and for an "if" step the two it ends. The first jump
// of an "if" aims at the second, which aims at the last step of the second
// branch; the "if" step follows that one.
struct TBranches {
    std::vector<int> Of;
    std::vector<std::array<int, 2>> Ends;
    std::vector<int> Opens; // at a jump, the branch that follows it
};

TBranches BranchesOf(const std::vector<TEvalStep> &steps, std::vector<TBranch> &made) {
    TBranches branches{std::vector<int>(steps.size(), -1),
                       std::vector<std::array<int, 2>>(steps.size(), {-1, -1}),
                       std::vector<int>(steps.size(), -1)};
    std::vector<int> open; // innermost last
    for (std::size_t s = 0; steps[s].Op() != TStepOp::End; ++s) {
        if (steps[s].Op() != TStepOp::Jump) {
            if (branches.Ends[s][1] >= 0)
                open.pop_back(); // the second branch ends before its "if"
            branches.Of[s] = open.empty() ? -1 : open.back();
            continue;
        }
        const std::size_t aim = steps[s].Target - 1;
        const bool first = aim != s && steps[aim].Op() == TStepOp::Jump;
        const double *condition = steps[s].A;
        if (!first) { // the jump over the second branch
            const int firstBranch = open.back();
            open.pop_back();
            condition = made[static_cast<std::size_t>(firstBranch)].Condition;
            branches.Ends[steps[s].Target] = {firstBranch, static_cast<int>(made.size())};
        }
        made.push_back({open.empty() ? -1 : open.back(), condition, first});
        open.push_back(static_cast<int>(made.size()) - 1);
        branches.Opens[s] = open.back();
    }
    return branches;
}

TBlockProgram::TBlockProgram(const TEvalProgram &program, std::span<const TInput> inputs,
                             bool rowFaults)
    : HasCalls(program.HasCalls), RowFaults((rowFaults || program.HasJumps) && program.HasCalls),
      HasJumps(program.HasJumps), Loops(LoopsFor(program.Numbers)), Scan(ScanFor(VectorIsa())) {
    for (const TInput &input : inputs) {
        SourceOf[input.Storage] = static_cast<int>(Sources.size());
        Sources.push_back({TSourceKind::Column, input.Values, 0, 0});
    }
    std::unordered_map<const double *, int> reads;
    // The jumps of a lazy "if" stay out: the loops compute both branches.
    const auto computes = [](const TEvalStep &step) {
        return step.Op() != TStepOp::End && step.Op() != TStepOp::Jump;
    };
    for (const TEvalStep &step : program.Steps)
        for (int k = 0; computes(step) && k < ReadSlotCount(step.Rec); ++k)
            ++reads[step.Rec->ArgPtrs[k]];
    const auto readOnce = [&reads](const TEvalStep &step) { return reads[&step.Rec->Value] == 1; };
    // With row faults, the branches of a lazy "if" note their call faults apart;
    // not with block bodies, whose rows CallFaults alone tells.
    const bool blockBodies = std::ranges::any_of(program.Steps, [](const TEvalStep &step) {
        return step.Rec != nullptr && BlockBodyOf(*step.Rec) != nullptr;
    });
    const TBranches branches =
        RowFaults && HasJumps && !blockBodies ? BranchesOf(program.Steps, Branches) : TBranches{};
    Conditions.resize(Branches.size());
    for (std::size_t s = 0; program.Steps[s].Op() != TStepOp::End; ++s) {
        // A branch's condition is computed by now; its buffer stays until its
        // "if" step reads it, after both branches.
        if (!branches.Opens.empty() && branches.Opens[s] >= 0) {
            const auto b = static_cast<std::size_t>(branches.Opens[s]);
            Conditions[b] = SourceFor(Branches[b].Condition);
        }
        if (!computes(program.Steps[s]))
            continue;
        const TEvalStep *step = &program.Steps[s];
        TBlockStep block{step->Op(), ReadSlotCount(step->Rec), {}, 0, UncheckedOf(*step),
                         step->Rec->Word};
        if (program.Numbers == TNumbers::Double && block.Op == TStepOp::Call)
            block.Kernel = KernelOf(*step->Rec);
        if (block.Op == TStepOp::Call)
            block.Body = BlockBodyOf(*step->Rec);
        if (block.Body != nullptr)
            Gathered.resize((MaxArgs + 1) * Rows);
        if (!branches.Of.empty()) {
            block.Branch = branches.Of[s];
            block.Ends = branches.Ends[s];
        }
        const TEvalStep &next = program.Steps[s + 1];
        if (const int side = ChainSide(*step, next); side >= 0 && readOnce(*step)) {
            FuseChain(block, *step, next, side);
            s += 1;
        } else {
            for (int k = 0; k < block.ArgCount; ++k)
                block.Args[static_cast<std::size_t>(k)] = Read(step->Rec->ArgPtrs[k]);
        }
        step = &program.Steps[s];
        block.Out = TakeBuffer();
        Sources[static_cast<std::size_t>(block.Out)].Reads = reads[&step->Rec->Value];
        SourceOf[&step->Rec->Value] = block.Out;
        Steps.push_back(block);
    }
    BranchFaults.resize(Branches.size());
    Taken.resize(Branches.size());
    Ready.resize(Branches.size());
    Memory.resize(Slots * Rows);
    Spread.resize(Singles * Rows);
    for (const TSourceEntry &entry : Sources)
        if (entry.Kind ==
            TSourceKind::Single) // differs from the value, so the first block fills it
            Spread[entry.Slot * Rows] = *entry.Base == 0 ? 1 : 0;
}

void TBlockProgram::FuseChain(TBlockStep &block, const TEvalStep &step, const TEvalStep &next,
                              int side) {
    const auto op = [](const TEvalStep &s) { return static_cast<std::size_t>(s.Op()); };
    block.Fused = (*Loops.Chains)[op(step)][op(next)][static_cast<std::size_t>(side)];
    block.FusedArgs = {Read(step.Rec->ArgPtrs[0]), Read(step.Rec->ArgPtrs[1]),
                       Read(next.Rec->ArgPtrs[side == 1 ? 1 : 0])};
    block.FusedArgCount = 3;
    block.Divisors =
        (DivisorHides(step.Op()) ? 2u : 0u) | (DivisorHides(next.Op()) && side == 1 ? 4u : 0u);
}

// The source of an operand, whose buffer goes back once its last reader is made.
int TBlockProgram::Read(const double *address) {
    const int source = SourceFor(address);
    TSourceEntry &entry = Sources[static_cast<std::size_t>(source)];
    if (entry.Kind == TSourceKind::Buffer && --entry.Reads == 0)
        SpareSlots.push_back(entry.Slot);
    return source;
}

// Whether next, a binary inline operator, can run in one loop with step, and on
// which side it takes step's value: 1 on the left, 0 on the right, -1 when it
// cannot. Not as a divisor, which must be looked at for infinities first.
int ChainSide(const TEvalStep &step, const TEvalStep &next) {
    if (OperandsOf(step.Op()) != 2 || OperandsOf(next.Op()) != 2)
        return -1;
    const double *value = &step.Rec->Value;
    if (next.Rec->ArgPtrs[0] == value && next.Rec->ArgPtrs[1] != value)
        return 1;
    if (next.Rec->ArgPtrs[1] == value && next.Rec->ArgPtrs[0] != value && !DivisorHides(next.Op()))
        return 0;
    return -1;
}

// A column, an earlier step's buffer, or else one value for every row.
int TBlockProgram::SourceFor(const double *address) {
    const auto [place, added] = SourceOf.try_emplace(address, static_cast<int>(Sources.size()));
    if (added)
        Sources.push_back({TSourceKind::Single, address, Singles++, 0});
    return place->second;
}

int TBlockProgram::TakeBuffer() {
    std::size_t slot = Slots;
    if (SpareSlots.empty()) {
        ++Slots;
    } else {
        slot = SpareSlots.back();
        SpareSlots.pop_back();
    }
    Sources.push_back({TSourceKind::Buffer, nullptr, slot, 0});
    return static_cast<int>(Sources.size()) - 1;
}

TOperand TBlockProgram::Operand(int source, std::size_t first) const {
    const TSourceEntry &entry = Sources[static_cast<std::size_t>(source)];
    switch (entry.Kind) {
    case TSourceKind::Column:
        return {entry.Base + first, false, entry.Base + first};
    case TSourceKind::Buffer:
        return {Memory.data() + entry.Slot * Rows, false, Memory.data() + entry.Slot * Rows};
    case TSourceKind::Single:
        break;
    }
    return {entry.Base, true, Spread.data() + entry.Slot * Rows};
}

// The block-long copies of the single values, made again only when a value
// changed since the last block.
void TBlockProgram::SpreadSingles() {
    for (const TSourceEntry &entry : Sources) {
        if (entry.Kind != TSourceKind::Single)
            continue;
        double *copy = Spread.data() + entry.Slot * Rows;
        if (std::memcmp(copy, entry.Base, sizeof(double)) != 0)
            std::fill_n(copy, Rows, *entry.Base);
    }
}

void TBlockProgram::RunStep(const TBlockStep &step, std::size_t first, std::size_t n, double *out) {
    if (step.Ends[0] >= 0) // before the condition's buffer may take the result
        EndBranches(step, first, n);
    std::array<TOperand, MaxArgs> args{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(step.ArgCount) && k < args.size(); ++k)
        args[k] = Operand(step.Args[k], first);
    if (step.Fused != nullptr) {
        std::array<TOperand, 3> operands{};
        for (std::size_t k = 0; k < static_cast<std::size_t>(step.FusedArgCount); ++k) {
            operands[k] = Operand(step.FusedArgs[k], first);
            if ((step.Divisors >> k & 1u) != 0 && AnyNotFinite(operands[k], n))
                MarkDivisors(operands[k], n);
        }
        step.Fused(out, operands.data(), n);
        NoteInlineFlags();
        return;
    }
    switch (step.Op) {
    case TStepOp::Copy:
        return CopyEach(out, args[0], n);
    case TStepOp::Call: {
        // In a branch, only the rows that take it run the routine.
        const unsigned char *taken = step.Branch >= 0 ? TakenRows(step.Branch, first, n) : nullptr;
        if (step.Kernel != nullptr)
            return CallKernel(step, out, args.data(), n, taken);
        if (step.Body != nullptr)
            return CallBlockBody(step, out, args.data(), n);
        CallEach(step, out, args.data(), n, RowFaults ? FaultsOf(step) : nullptr, taken);
        for (std::size_t i = 0; taken != nullptr && i < n; ++i)
            out[i] = taken[i] != 0 ? out[i] : DefaultNaN(); // never read by the "if"
        return;
    }
    case TStepOp::Effect: // programs with side effects run row by row
    case TStepOp::End:
        return;
    default:
        break;
    }
    // A fault an infinite divisor would hide; looked at first, since the result
    // may take the divisor's buffer.
    if (DivisorHides(step.Op) && AnyNotFinite(args[1], n))
        MarkDivisors(args[1], n);
    Loops.Columns[static_cast<std::size_t>(step.Op)](out, args.data(), n);
    NoteInlineFlags();
}

// A call through its vector kernel, then the rows it marked through the
// routine, which tells their faults as CallEach does. The kernel's own flags
// tell nothing and are dropped; those the steps before left are kept. An
// operand the result overwrites is kept aside for the marked rows.
void TBlockProgram::CallKernel(const TBlockStep &step, double *out, TOperand *args, std::size_t n,
                               const unsigned char *taken) {
    std::array<TVectorOperand, MaxKernelArgs> operands{};
    for (std::size_t k = 0; k < static_cast<std::size_t>(step.ArgCount) && k < MaxKernelArgs; ++k) {
        if (!args[k].Single && args[k].Values == out) {
            std::memcpy(Kept[k].data(), out, n * sizeof(double));
            args[k].Values = Kept[k].data();
        }
        operands[k] = {args[k].Values, args[k].Single};
    }
    const int pending = RowFaults ? 0 : PendingFaultFlags();
    step.Kernel(operands.data(), out, n, Marked.data());
    ClearFaultFlags();
    if (pending != 0)
        RaiseFaultFlags(pending);
    // Most blocks have no marked row: an OR over the marks (which vectorises)
    // spares the row-by-row scan. A row that does not take the branch the call
    // is in keeps the kernel's value, which its "if" never reads.
    unsigned char anyMarked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Marked[i] &= taken != nullptr ? taken[i] : 1;
        anyMarked |= Marked[i];
    }
    if (anyMarked != 0)
        CallEach(step, out, args, n, RowFaults ? FaultsOf(step) : nullptr, Marked.data());
}

// A call of a block body, once on the rows that cannot have faulted before it.
// When the flags show a fault that every row runs again for, the body is not
// called, as a row body is not called after its row faulted; with RowFaults the
// rows are held, so that the NaN they get here faults no later call for sure.
void TBlockProgram::CallBlockBody(const TBlockStep &step, double *out, const TOperand *args,
                                  std::size_t n) {
    if (RowFaults ? InlineFlags : FaultsPending()) {
        std::fill_n(out, n, DefaultNaN());
        for (std::size_t i = 0; RowFaults && i < n; ++i)
            Held[i] = CallFaults[i] == 0 ? 1 : Held[i];
        AnyHeld = AnyHeld || RowFaults;
        return;
    }
    const std::size_t m = HoldRows(step, args, n);
    const auto count = static_cast<std::size_t>(step.ArgCount);
    std::array<const double *, MaxArgs> columns{};
    double *results = Gathered.data() + MaxArgs * Rows;
    for (std::size_t k = 0; k < count; ++k) {
        if (m == n) {
            columns[k] = args[k].Each;
            continue;
        }
        double *column = Gathered.data() + k * Rows;
        for (std::size_t j = 0; j < m; ++j)
            column[j] = args[k].At(Called[j]);
        columns[k] = column;
    }
    if (m > 0)
        step.Body->CallBlock(std::span(columns.data(), count), m, results);
    TakeBodyResults(out, results, m, n);
}

// The rows of the block a block body is called for, in Called; the others are
// those whose call faulted already (with RowFaults) or held: an argument that
// is no number may come from a step that faulted, which only the step loop
// tells. A held row stays held for every later block body.
std::size_t TBlockProgram::HoldRows(const TBlockStep &step, const TOperand *args, std::size_t n) {
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool faulted = CallFaults[i] != 0;
        bool held = Held[i] != 0;
        for (int k = 0; k < step.ArgCount && !faulted; ++k)
            held = held || NotFinite(args[k].At(i));
        Held[i] = held ? 1 : 0;
        AnyHeld = AnyHeld || held;
        if (!held && !faulted)
            Called[m++] = static_cast<std::uint16_t>(i);
    }
    return m;
}

// The body's results in their rows, the others NaN. A result that is no number
// is the row's fault, as a row body's is: told here with RowFaults, else by the
// step loop, which runs the row again.
void TBlockProgram::TakeBodyResults(double *out, const double *results, std::size_t m,
                                    std::size_t n) {
    std::fill_n(out, n, DefaultNaN());
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t i = Called[j];
        out[i] = results[j];
        if (!NotFinite(results[j]))
            continue;
        if (RowFaults) {
            CallFaults[i] = 1;
        } else {
            Held[i] = 1;
            AnyHeld = true;
        }
    }
}

// The truth a lazy "if"'s jump reads from its condition (the low byte of the
// condition rounded to an integer, which x + 1.5 * 2^52 leaves in the low bits
// of its mantissa, in two's complement), and whether that rounding tells it for
// sure: not for no number, nor beyond 2^51.
struct TTruth {
    unsigned char Sure;
    unsigned char Holds;
};
inline TTruth TruthAt(double condition) {
    uint64_t bits = 0;
    const double shifted = condition + 0x1.8p52;
    std::memcpy(&bits, &shifted, sizeof bits);
    return {static_cast<unsigned char>(std::fabs(condition) < 0x1p51),
            static_cast<unsigned char>((bits & 0xFF) != 0)};
}

// Before an "if" step that ends two branches: at each row, the call faults of
// the branch the condition takes go on to the row's own, those of the other are
// dropped, as that branch would not have run. A condition whose truth is not
// sure keeps both: the row runs again, which tells.
void TBlockProgram::EndBranches(const TBlockStep &step, std::size_t first, std::size_t n) {
    const double *condition = Operand(step.Args[0], first).Each;
    const unsigned char *holds = BranchFaults[static_cast<std::size_t>(step.Ends[0])].data();
    const unsigned char *fails = BranchFaults[static_cast<std::size_t>(step.Ends[1])].data();
    // Most blocks have no call fault in either branch: an OR over them (which
    // vectorises) spares the look at the conditions.
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i)
        any |= holds[i] | fails[i];
    if (any == 0)
        return;
    unsigned char *into = FaultsOf(step);
    for (std::size_t i = 0; i < n; ++i) {
        const TTruth truth = TruthAt(condition[i]);
        const unsigned char taken = truth.Holds != 0 ? holds[i] : fails[i];
        into[i] |= truth.Sure != 0 ? taken : static_cast<unsigned char>(holds[i] | fails[i]);
    }
}

// The rows of the block that take branch (its own condition, and its parent's
// rows), made at its first call in the block; a row whose condition's truth is
// not sure takes both branches.
const unsigned char *TBlockProgram::TakenRows(int branch, std::size_t first, std::size_t n) {
    const auto b = static_cast<std::size_t>(branch);
    if (Ready[b])
        return Taken[b].data();
    const TBranch &made = Branches[b];
    const unsigned char *parent = made.Parent < 0 ? nullptr : TakenRows(made.Parent, first, n);
    const double *condition = Operand(Conditions[b], first).Each;
    const unsigned char side = made.First ? 1 : 0;
    unsigned char *rows = Taken[b].data();
    for (std::size_t i = 0; i < n; ++i) {
        const TTruth truth = TruthAt(condition[i]);
        rows[i] = static_cast<unsigned char>((truth.Sure ^ 1) | (truth.Holds == side ? 1 : 0));
    }
    for (std::size_t i = 0; parent != nullptr && i < n; ++i)
        rows[i] &= parent[i];
    Ready[b] = 1;
    return Taken[b].data();
}

// With RowFaults, whether the inline operators left a fault flag.
void TBlockProgram::NoteInlineFlags() {
    if (RowFaults)
        InlineFlags = InlineFlags || FaultsPending();
}

// A fault an infinite divisor would hide; a NaN divisor is marked too, as its
// quotient is no number either.
void TBlockProgram::MarkDivisors(TOperand divisor, std::size_t n) {
    AnySuspect = true;
    for (std::size_t i = 0; i < n; ++i)
        Suspects[i] |= NotFinite(divisor.At(i)) ? 1 : 0;
}

// Without calls the values tell, as in Evaluate's threaded run. With calls the
// flags: of the whole block, or row by row for the calls with RowFaults, where a
// flag the inline operators leave makes every other row a suspect, since a call
// may hide their NaN or infinity.
bool TBlockProgram::Run(std::size_t first, std::size_t n, double *out) {
    Suspects.fill(0);
    CallFaults.fill(0);
    AnySuspect = false;
    InlineFlags = false;
    if (AnyHeld)
        Held.fill(0);
    AnyHeld = false;
    for (auto &faults : BranchFaults)
        faults.fill(0);
    std::fill(Ready.begin(), Ready.end(), 0);
    if (HasCalls)
        ClearFaults();
    SpreadSingles();
    for (std::size_t s = 0; s + 1 < Steps.size(); ++s)
        RunStep(Steps[s], first, n, Buffer(Steps[s].Out));
    RunStep(Steps.back(), first, n, out);
    if (RowFaults) {
        // A held row's later calls saw NaN in place of its value: only the step
        // loop tells whether it faulted. Byte arithmetic without branches, so
        // that the loop vectorises.
        const unsigned char inlineFlags = InlineFlags ? 1 : 0;
        unsigned char anyCall = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char held = Held[i] != 0 ? 1 : 0;
            const unsigned char call = (CallFaults[i] != 0 ? 1 : 0) & (held ^ 1);
            CallFaults[i] = call;
            Suspects[i] = static_cast<unsigned char>((inlineFlags & (call ^ 1)) | held);
            anyCall |= call;
        }
        return !InlineFlags && !AnyHeld && anyCall == 0;
    }
    if (HasCalls) {
        const bool faulted = FaultsPending();
        if (faulted)
            Suspects.fill(1);
        else
            Suspects = Held;
        return !faulted && !AnyHeld;
    }
    if (!AnySuspect && !Scan(out, n))
        return true;
    for (std::size_t i = 0; i < n; ++i)
        Suspects[i] |= NotFinite(out[i]) ? 1 : 0;
    return false;
}

// Raises fault as the error of row: the row in Row and in the message.
[[noreturn]] void RaiseAtRow(const TFaultRecord &fault, std::size_t row) {
    try {
        fault.Raise();
    } catch (Exception &error) {
        error.Row = row;
        error.Message += " at row " + std::to_string(row);
        throw;
    }
}

// The rows of one call of EvaluateMany, and what a faulting row gets.
struct TRows {
    TExpressionRec *First;
    std::span<const TInput> Inputs;
    std::span<double> Results;
    TFaultMode Faults;
    std::span<TFaultKind> Codes; // each row's fault, when the caller asked
    std::size_t Faulted = 0;

    void SetInputs(std::size_t row) const {
        for (const TInput &input : Inputs)
            *input.Storage = input.Values[row];
    }

    // One row that may have faulted, as Evaluate would run it: step by step with
    // the checked routines, or, with a lazy "if", first through the prepared
    // steps, which unlike the column loops leave the untaken branch unrun.
    void RunChecked(std::size_t row, const TEvalProgram &program) {
        SetInputs(row);
        if (!program.HasJumps)
            return Take(row, RunSteps(First, nullptr));
        ClearFaults();
        Take(row, RunQuietly(program));
    }

    // One row as Evaluate runs it: a program with side effects or a function
    // body runs once per row.
    void RunWhole(std::size_t row, const TEvalProgram &program) {
        SetInputs(row);
        Take(row, RunQuietly(program));
    }

    // NaN mode gives a row whose arithmetic faulted a NaN; any other fault, and
    // every fault in Raise mode, raises.
    void Take(std::size_t row, const TRun &run) {
        if (run.Faulted == nullptr) {
            Results[row] = run.Value;
            return;
        }
        const TFaultRecord fault(run.Faulted);
        if (Faults == TFaultMode::Raise || !fault.IsArithmetic())
            RaiseAtRow(fault, row);
        ClearFaults();
        GiveNaN(row, fault.Evaluation().Fault);
    }

    // What NaN mode gives a row whose arithmetic faulted, and its fault's kind.
    // The block runs tell no kind: they give one only without codes, which
    // send their faulting rows through the step loop instead.
    void GiveNaN(std::size_t row, TFaultKind kind = TFaultKind::Other) {
        Results[row] = std::numeric_limits<double>::quiet_NaN();
        ++Faulted;
        if (!Codes.empty())
            Codes[row] = kind;
    }
};

// Runs the block of rows from start; a row that faulted gets its NaN, and one
// that may have is handed to suspect. With codes, so is one that faulted, as the
// step loop tells its fault's kind.
template <class OnSuspect>
void RunBlock(TBlockProgram &blocks, std::size_t start, TRows &rows, OnSuspect suspect) {
    const std::size_t n = std::min(TBlockProgram::Rows, rows.Results.size() - start);
    if (blocks.Run(start, n, rows.Results.data() + start))
        return;
    const bool tellKinds = !rows.Codes.empty();
    for (std::size_t i = 0; i < n; ++i) {
        if (blocks.Faulted(i) && !tellKinds)
            rows.GiveNaN(start + i);
        else if (blocks.Faulted(i) || blocks.Suspect(i))
            suspect(start + i);
    }
}

// Each thread takes at least this many blocks, so that starting it pays.
constexpr std::size_t BlocksPerThread = 16;
constexpr std::size_t MostThreads = 256;

// How many threads share the rows: one when there are too few rows.
std::size_t WorkersFor(std::size_t rows, int threads) {
    const std::size_t wanted =
        threads == 0 ? std::thread::hardware_concurrency() : static_cast<std::size_t>(threads);
    const std::size_t blocks = (rows + TBlockProgram::Rows - 1) / TBlockProgram::Rows;
    return std::max<std::size_t>(std::min({wanted, blocks / BlocksPerThread, MostThreads}), 1);
}

// What one thread's share of the blocks left for the calling thread: its rows
// that may have faulted, in row order, and what NaN mode gave its faulting rows.
struct TShare {
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::vector<std::size_t> Suspects;
    std::size_t Faulted = 0;
    std::exception_ptr Error;
};

// The blocks split into whole blocks per thread, so that every row is computed
// in the same block, by the same loops, as one thread computes it. Each thread
// runs its own copy of the program; the rows that may have faulted run checked
// afterwards, here, in row order, so that Raise mode raises the first of them.
void RunInThreads(const TEvalProgram &program, std::span<const TInput> inputs, TRows &rows,
                  std::size_t workers) {
    const std::size_t total = rows.Results.size();
    const std::size_t blocks = (total + TBlockProgram::Rows - 1) / TBlockProgram::Rows;
    std::vector<TShare> shares(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        shares[w].Begin = std::min(total, blocks * w / workers * TBlockProgram::Rows);
        shares[w].End = std::min(total, blocks * (w + 1) / workers * TBlockProgram::Rows);
    }
    const auto work = [&](TShare &share) noexcept {
        try {
            TBlockProgram copy(program, inputs, rows.Faults == TFaultMode::NaN);
            TRows mine{rows.First, inputs, rows.Results, rows.Faults, rows.Codes};
            for (std::size_t start = share.Begin; start < share.End; start += TBlockProgram::Rows)
                RunBlock(copy, start, mine,
                         [&share](std::size_t row) { share.Suspects.push_back(row); });
            share.Faulted = mine.Faulted;
        } catch (...) {
            share.Error = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> others;
        for (std::size_t w = 1; w < workers; ++w)
            others.emplace_back(work, std::ref(shares[w]));
        work(shares[0]);
    }
    for (TShare &share : shares) {
        if (share.Error)
            std::rethrow_exception(share.Error);
        rows.Faulted += share.Faulted;
        for (const std::size_t row : share.Suspects)
            rows.RunChecked(row, program);
    }
}

} // namespace

std::size_t EvaluateRows(const TEvalProgram &program, const TExpressList &words,
                         TFormulaAnchor &anchor, std::span<double> results,
                         std::span<const TColumn> columns, TFaultMode faults, int threads,
                         std::span<TFaultKind> codes) {
    if (threads < 0)
        throw EParserException("EvaluateMany needs a thread count of 0 or more, not " +
                               std::to_string(threads));
    CheckRunnable(program);
    std::vector<TInput> inputs = BindColumns(words, results.size(), columns);
    if (!codes.empty()) {
        if (codes.size() < results.size())
            throw EParserException("The fault codes have " + std::to_string(codes.size()) +
                                   " places for " + std::to_string(results.size()) + " rows");
        codes = codes.first(results.size());
        std::fill(codes.begin(), codes.end(), TFaultKind::None);
    }
    std::vector<std::vector<double>> copies;
    KeepApart(inputs, results, copies);
    const THostFaultFlags host;
    const TBusyScope busy(anchor);
    TRows rows{program.First, inputs, results, faults, codes};
    if (results.empty())
        return 0;
    // A row body runs for a row only as Evaluate runs it: on the calling thread,
    // with the row's values in the variables, and never after a step of the row
    // faulted. Block bodies run in the column loops, each thread calling them
    // for its own blocks.
    if (program.Mode == TEvalProgram::TMode::Checked || program.HasEffects ||
        (program.CallsBody && !BodiesInBlocks(program))) {
        for (std::size_t row = 0; row < results.size(); ++row)
            rows.RunWhole(row, program);
        return rows.Faulted;
    }
    const std::size_t workers = WorkersFor(results.size(), threads);
    if (workers > 1) {
        RunInThreads(program, inputs, rows, workers);
    } else {
        TBlockProgram blocks(program, inputs, faults == TFaultMode::NaN);
        for (std::size_t start = 0; start < results.size(); start += TBlockProgram::Rows)
            RunBlock(blocks, start, rows,
                     [&rows, &program](std::size_t row) { rows.RunChecked(row, program); });
    }
    rows.SetInputs(results.size() - 1);
    return rows.Faulted;
}

std::size_t TCustomExpressionParser::EvaluateMany(std::span<double> results,
                                                  std::span<const TColumn> columns,
                                                  TFaultMode faults, int threads,
                                                  std::span<TFaultKind> codes) {
    TParserCore &core = *Core;
    const TInUseScope inUse = core.Enter("EvaluateMany");
    const THostTraps host;
    return EvaluateRows(core.CurrentProgram(), *Words, *core.Anchor, results, columns, faults,
                        threads, codes);
}

} // namespace exprparser
