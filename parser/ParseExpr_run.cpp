// The step loop, which every compiled list runs through: RunList with the trace
// lines (folding runs each constant subtree through it), and the checked run of
// Evaluate and EvaluateMany when their faster ways cannot be trusted. A step
// that faults ends the loop, which gives the step back.
#include <string_view>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_numtext.h"
#include "parser/ParseExpr_program.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// A log line of a label and the text of a number, with no allocation of its own.
void AddNumberLine(TStringList &log, std::string_view label, double value) {
    char text[NumberTextSize];
    WriteNumberText(value, text);
    log.AddJoined({label, std::string_view(text, NumberTextSize)});
}

} // namespace

// Flags left by code before the run could make a step that merely reads a
// fault's NaN look faulted, so the run starts with none.
TRun RunSteps(TExpressionRec *first, TStringList *trace) {
    ClearFaults();
    TExpressionRec *step = first;
    for (;; step = step->NextRec) {
        step->Routine(step);
        if (FaultOf(step) != TFault::None) [[unlikely]]
            return {DefaultNaN(), step};
        if (IsJump(step)) { // no trace line: a jump computes nothing
            if (step->Value == 0)
                step = JumpTarget(step);
            continue;
        }
        if (step->NextRec == nullptr)
            return {step->Value, nullptr};
        if (trace != nullptr)
            AddNumberLine(*trace, "   prubezny vysledek: ", step->Value);
    }
}

// Runs a list from first to last, logging each intermediate result and the
// final one; an empty list gives the default NaN. Without a trace, only the run.
// A fault ends the run and its lines.
TRun TStageCore::RunLogged(TExpressionRec *first) {
    if (!Tracing())
        return first != nullptr ? RunSteps(first, nullptr) : TRun{DefaultNaN(), nullptr};
    TStringList &log = *Parser.Log;
    TRun run{DefaultNaN(), nullptr};
    if (first != nullptr) {
        log.Add("Vypocet: ");
        run = RunSteps(first, &log);
        if (run.Faulted != nullptr)
            return run;
    }
    AddNumberLine(log, "Vysledek: ", run.Value);
    return run;
}

double TCustomExpressionParser::RunList(TExpressionRec *first) {
    const TInUseScope inUse = Core->Enter("RunList");
    const THostTraps host;
    const THostFaultFlags hostFlags;
    const TBusyScope busy(*Core->Anchor);
    const TRun run = Core->RunLogged(first);
    if (run.Faulted != nullptr)
        TFaultRecord(run.Faulted).Raise();
    return run.Value;
}

} // namespace exprparser
