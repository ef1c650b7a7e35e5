// The histogram widget: _SET_VARIABLES_ of a data list with three curves, then layout and
// drawing on a 1920 x 1080 pixmap, for 100, 2 000 and 20 000 bars. A resize re-lays out and
// redraws, so hstinit + hstdraw at 2 000 bars is the figure to watch; parsing a 20 000-pair
// list is the other. bench/widget_reference.R draws the same bars with R's hist() into a
// cairo PNG, timed around the plot call:  Rscript bench/widget_reference.R 2000
#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>

#include "common/connection.h"
#include "tests/support/widget_frame.h"
#include "bench/bench_paths.h"

namespace {

std::string data_list(int bars)
{
    std::ostringstream s;
    s.precision(17);
    s << "( ( DATA=(";
    const double width = 10.0 / bars;
    for (int i = 0; i < bars; ++i) {
        const double x = 5 + (i + 0.5) * width;
        s << x << ' ' << std::floor(1e6 * width * std::exp(-(x - 10) * (x - 10) / 2) / 2.5066282746310002) << ' ';
    }
    s << ") NAME=\"X\" LABEL=\"Measurement\" NICEMIN=" << 5 + width / 2 << " NICEMAX=" << 15 - width / 2 << " NICEINC=" << width
      << " VSCALE=1 NOBS=1000000 INSET=(\"N\" 1000000 \"Mean\" 10)"
      << " CURVES=( (TYPE=0 MU=10 SIGMA=1 DISPLAY=1) (TYPE=1 THETA=0 SIGMA=2.3 ZETA=0.1 DISPLAY=1)"
      << " (TYPE=4 THETA=0 ALPHA=100 SIGMA=0.1 DISPLAY=1 FILL=1) ) ) )";
    return s.str();
}

struct Bench {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    qeltest::WidgetFrame frame;
    bool ok = false;
    Bench()
    {
        qel::connect_anchors(session.gcb(), nullptr);
        ok = frame.open(session, QEL_MODULE_DIR, 1920, 1080, false);
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_WidgetLayoutAndDraw(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.ok || b.frame.send("_SET_VARIABLES_", data_list(static_cast<int>(state.range(0)))) != 0) {
        state.SkipWithError("no widget");
        return;
    }
    for (auto _ : state) {
        qel::hstinit(b.frame.object, 1);
        qel::hstdraw(b.frame.device, b.frame.object, nullptr, nullptr);
    }
}
BENCHMARK(BM_WidgetLayoutAndDraw)->Arg(100)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_WidgetSetVariables(benchmark::State& state)
{
    const std::string list = data_list(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // a fresh widget each time: the frame pool keeps every list until the window closes
        auto* b = new Bench;
        state.ResumeTiming();
        if (!b->ok || b->frame.send("_SET_VARIABLES_", list) != 0) state.SkipWithError("the list was refused");
        state.PauseTiming();
        delete b;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WidgetSetVariables)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
