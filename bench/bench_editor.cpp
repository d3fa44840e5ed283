#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <string>

#include "gui/colorsyntax.h"
#include "gui/editpage.h"
#include "script/pdegrammar.h"

// A script of the given number of lines in the usual mix: sections, reserved words,
// definitions with calls and numbers, strings, and comments of all three kinds.
static QString generated_script(int lines) {
    const char *const pattern[] = {
        "TITLE 'Heat flow in a square plate'",
        "VARIABLES",
        "  temp",
        "DEFINITIONS",
        "  k = 1 + 0.5*sin(x/3)   { conductivity }",
        "  source = 4*exp(-(x^2 + y^2))  ! the heat source",
        "EQUATIONS",
        "  div(k * grad(temp)) + source = 0",
        "/* the boundary",
        "   of the plate */",
        "BOUNDARIES",
        "  REGION 1",
        "    START(0, 0)",
        "    VALUE(temp) = 0",
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE",
        "PLOTS",
        "  CONTOUR(temp) AS \"temperature\"",
        "",
        "END",
    };
    QString text;
    for (int i = 0; i < lines; ++i) {
        if (i) text += '\n';
        text += QString::fromLatin1(pattern[i % std::size(pattern)]);
    }
    return text;
}

// An editor as the page makes it: the text window with the highlighter bound to its
// document, the toolkit's first colouring done.
struct editor {
    TextWindow window{nullptr};
    ColorSyntax *colors;
    explicit editor(int lines) : colors(new ColorSyntax(window.document(), ColorSet())) {
        colors->set_keywords(pde_tables.symbol_names, pde_tables.last_terminal);
        window.setPlainText(generated_script(lines));
        QCoreApplication::processEvents();
    }
};

static void BM_ColourWholeScript(benchmark::State &state) {
    editor page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        page.colors->resetscan();
        page.colors->rehighlight();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ColourWholeScript)->Arg(10000)->Unit(benchmark::kMillisecond);

// One keystroke in the middle of the script and its colouring, which stops at the changed
// line when its end state stays the same. Each iteration types a character and takes it
// back: two keystrokes.
static void BM_ColourAfterKeystroke(benchmark::State &state) {
    editor page(static_cast<int>(state.range(0)));
    QTextBlock middle =
        page.window.document()->findBlockByNumber(static_cast<int>(state.range(0)) / 2 + 4);
    QTextCursor cursor(middle);
    cursor.movePosition(QTextCursor::EndOfBlock);
    for (auto _ : state) {
        cursor.insertText("x");
        cursor.deletePreviousChar();
    }
    // Seconds per keystroke.
    state.counters["keystroke"] =
        benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ColourAfterKeystroke)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The worst keystroke: an opened comment that runs to the end recolours every line after it.
static void BM_ColourAfterOpeningAComment(benchmark::State &state) {
    editor page(static_cast<int>(state.range(0)));
    QTextCursor cursor(
        page.window.document()->findBlockByNumber(static_cast<int>(state.range(0)) / 2));
    for (auto _ : state) {
        cursor.insertText("{");
        cursor.deletePreviousChar();
    }
}
BENCHMARK(BM_ColourAfterOpeningAComment)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
