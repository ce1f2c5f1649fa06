// A press of the test window must cost the same whether the log holds a few
// dozen lines or a hundred thousand: the memo gets only the lines it lacks.
#include <memory>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include "tester/testovac.h"

using namespace exprparser;

namespace {

// A shown window whose log holds extraLines lines beyond the construction lines,
// all of them in the memo, with a formula that is already cached in the input.
std::unique_ptr<TForm1> PreparedWindow(int extraLines) {
    auto form = std::make_unique<TForm1>();
    form->show();
    TStringList &log = *form->Session().GetParser().Log;
    for (int i = 0; i < extraLines; ++i)
        log.Add("filler line " + std::to_string(i) + " of the trace log");
    form->Edit1->setText(QStringLiteral("sin(pi/2) + 2^10"));
    form->Button1Click();
    QCoreApplication::processEvents();
    return form;
}

// One press (one new "Vyraz" line, a cache hit) and the repaint that follows it.
void BM_Press(benchmark::State &state) {
    auto form = PreparedWindow(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        form->Button1Click();
        QCoreApplication::processEvents();
    }
    state.counters["log_lines"] = form->Session().LogCount();
}
BENCHMARK(BM_Press)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

// For comparison: a press after the user typed into the memo, which rewrites
// the whole memo.
void BM_PressAfterMemoEdit(benchmark::State &state) {
    auto form = PreparedWindow(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        form->Memo1->appendPlainText(QStringLiteral("x"));
        state.ResumeTiming();
        form->Button1Click();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PressAfterMemoEdit)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

// The application lives for the whole run and ends before the program does; it
// uses the offscreen platform unless the environment chooses another.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TTestApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
