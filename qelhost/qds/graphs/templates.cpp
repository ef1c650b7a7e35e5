// The graph templates the host draws: one row per template, keyed by the path after its
// root ("vq.capab." and "base.univariate." share rows). A new template is a new row; only
// a new drawing kind needs code.
#include "qelhost/qds/graphs/graphs.h"

namespace qelhost {

namespace {

using L = LayerKind;

// The initialisers are positional: four column names, then the names for minimum, maximum, tick
// values, tick labels, axis label and label column, then the display name and the flags.
// Neighbouring strings or flags that are swapped still compile, so check the position when
// editing. A nullptr leaves that slot without a name.
constexpr AxisRow histogram_x{
    {"BinX", "CurveX", "HRefValue", "DataX"}, "_XMIN", "_XMAX", "_XTICKS", nullptr, "_VARLABEL", "BinX", "_XDISPLAY", false, true};
constexpr AxisRow histogram_y{{"BinCount", "CurveY", "HangYorigin", "VRefValue"},
                              "_YMIN",
                              "_YMAX",
                              "_YTICKS",
                              nullptr,
                              "_YLABEL",
                              "BinCount",
                              "_YDISPLAY",
                              true,
                              false};
// The quantile axis has the same names whichever way it lies. quantile_x and quantile_y differ
// only in HRefValue/VRefValue, _XLABEL/_YLABEL and _XDISPLAY/_YDISPLAY, so a change to one usually
// belongs in the other.
constexpr AxisRow quantile_x{{"Quantile", "CPL", "CPU", "HRefValue"},
                             "_QNTLMIN",
                             "_QNTLMAX",
                             "_QNTLVALUES",
                             "_QNTLLABELS",
                             "_XLABEL",
                             "Quantile",
                             "_XDISPLAY",
                             false,
                             false};
constexpr AxisRow quantile_y{{"Quantile", "CPL", "CPU", "VRefValue"},
                             "_QNTLMIN",
                             "_QNTLMAX",
                             "_QNTLVALUES",
                             "_QNTLLABELS",
                             "_YLABEL",
                             "Quantile",
                             "_YDISPLAY",
                             false,
                             false};
// The data axis names no dynamics for its limits or ticks. Its column list holds LSL and USL
// beside Data, as the templates using it draw specification lines across this axis.
constexpr AxisRow data_y{
    {"Data", "LSL", "USL", "VRefValue"}, nullptr, nullptr, nullptr, nullptr, "_YLABEL", "Data", "_YDISPLAY", false, false};
constexpr AxisRow data_x{
    {"Data", "LSL", "USL", "HRefValue"}, nullptr, nullptr, nullptr, nullptr, "_XLABEL", "Data", "_XDISPLAY", false, false};
// The column list holds Quantile although the axis is labelled from Percentile: the ProbPlot
// scatter layer places its points by Quantile. The other axis rows repeat one of their own columns
// in the label slot.
constexpr AxisRow percentile_x{{"Quantile", "HRefValue", nullptr, nullptr},
                               nullptr,
                               nullptr,
                               "_PCTLVALUES",
                               "_PCTLLABELS",
                               "_XLABEL",
                               "Percentile",
                               "_XDISPLAY",
                               false,
                               false};
constexpr AxisRow percentile_y{{"Quantile", "VRefValue", nullptr, nullptr},
                               nullptr,
                               nullptr,
                               "_PCTLVALUES",
                               "_PCTLLABELS",
                               "_YLABEL",
                               "Percentile",
                               "_YDISPLAY",
                               false,
                               false};
constexpr AxisRow cdf_x{
    {"CDFX", "ECDFX", "HRefValue", "LSL"}, nullptr, nullptr, nullptr, nullptr, "_VARLABEL", "ECDFX", "_XDISPLAY", false, false};
// Only the upper limit has a dynamic here; the slot before it, for the minimum, is empty.
constexpr AxisRow cdf_y{
    {"CDFY", "ECDFY", "VRefValue", nullptr}, nullptr, "_YMAX", nullptr, nullptr, "_YLABEL", "ECDFY", "_YDISPLAY", true, false};
// The two PPPlot axes are the only rows that give the eleventh initialiser; the others leave it at
// its default.
constexpr AxisRow pp_x{{"Theoretical", "HRefValue", nullptr, nullptr},
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       "_XLABEL",
                       "Theoretical",
                       "_XDISPLAY",
                       true,
                       false,
                       true};
constexpr AxisRow pp_y{{"Empirical", "VRefValue", nullptr, nullptr},
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       "_YLABEL",
                       "Empirical",
                       "_YDISPLAY",
                       true,
                       false,
                       true};

// Shared by every template, next to last in its layer list, so one change here reaches them all.
// It names the columns of both directions.
constexpr LayerRow refs{L::ref_lines, "HRefValue", "VRefValue", nullptr, false};
constexpr LayerRow insets{L::insets, nullptr, nullptr, nullptr, false};

// Paths are written without their root, because find_graph_template strips it before comparing.
// Where a plot has a rotated twin, the twin swaps the scatter columns and the axis rows, turns the
// fifth value of spec_lines and line_ab from true to false, and gives spec_lines a sixth.
// Histogram lists both bars and hang_bars, told apart by _NOHANG and _HANG.
const GraphTemplate rows[] = {
    {"Graphics.Histogram",
     histogram_x,
     histogram_y,
     nullptr,
     nullptr,
     nullptr,
     {{L::bars, "BinX", "BinCount", "_NOHANG", false},
      {L::hang_bars, "BinX", "HangY", "_HANG", false},
      {L::curves, "CurveX", "CurveY", nullptr, false},
      {L::spec_lines, "LSL", "USL", nullptr, false},
      {L::fringe, "DataX", nullptr, "_FRINGEPLOT", false},
      refs,
      insets}},
    {"Graphics.QQPlot",
     quantile_x,
     data_y,
     "_PCTLVALUES",
     "_PCTLLABELS",
     "_PCTLAXIS",
     {{L::spec_lines, "LSL", "USL", nullptr, true},
      {L::line_ab, "RefInt", "RefSlope", "_REFLINE", true},
      {L::scatter, "Quantile", "Data", nullptr, false},
      refs,
      insets}},
    {"Graphics.QQPlotRotated",
     data_x,
     quantile_y,
     "_PCTLVALUES",
     "_PCTLLABELS",
     "_PCTLAXIS",
     {{L::spec_lines, "LSL", "USL", nullptr, false, true},
      {L::line_ab, "RefInt", "RefSlope", "_REFLINE", false},
      {L::scatter, "Data", "Quantile", nullptr, false},
      refs,
      insets},
     true},
    {"Graphics.ProbPlot",
     percentile_x,
     data_y,
     nullptr,
     nullptr,
     nullptr,
     {{L::spec_lines, "LSL", "USL", nullptr, true},
      {L::line_ab, "RefInt", "RefSlope", "_REFLINE", true},
      {L::scatter, "Quantile", "Data", nullptr, false},
      refs,
      insets}},
    {"Graphics.ProbPlotRotated",
     data_x,
     percentile_y,
     nullptr,
     nullptr,
     nullptr,
     {{L::spec_lines, "LSL", "USL", nullptr, false, true},
      {L::line_ab, "RefInt", "RefSlope", "_REFLINE", false},
      {L::scatter, "Data", "Quantile", nullptr, false},
      refs,
      insets}},
    {"Graphics.CDFPlot",
     cdf_x,
     cdf_y,
     nullptr,
     nullptr,
     nullptr,
     {{L::step, "ECDFX", "ECDFY", nullptr, false},
      {L::curves, "CDFX", "CDFY", nullptr, false},
      {L::spec_lines, "LSL", "USL", nullptr, false},
      refs,
      insets}},
    {"Graphics.PPPlot",
     pp_x,
     pp_y,
     nullptr,
     nullptr,
     nullptr,
     {{L::diagonal, nullptr, nullptr, nullptr, false}, {L::scatter, "Theoretical", "Empirical", nullptr, false}, refs, insets}},
};

// Comparative templates draw as their plain rows: the cells come from the data.
struct Alias {
    const char* path;
    // Must equal a path in rows character for character. An alias that matches none adds no
    // template, without any message, and looking it up gives null.
    const char* row;
};
constexpr Alias aliases[] = {
    {"Graphics.CompHistogram", "Graphics.Histogram"},
    {"Graphics.CompQQPlot", "Graphics.QQPlot"},
    {"Graphics.CompQQPlotRotated", "Graphics.QQPlotRotated"},
    {"Graphics.CompProbPlot", "Graphics.ProbPlot"},
    {"Graphics.CompProbPlotRotated", "Graphics.ProbPlotRotated"},
    {"Graphics.CompCDFPlot", "Graphics.CDFPlot"},
    {"Graphics.CompPPPlot", "Graphics.PPPlot"},
};

}  // namespace

const std::vector<GraphTemplate>& graph_templates()
{
    // Built on the first call and not changed afterwards, so the pointers find_graph_template
    // hands out into it stay valid.
    static const std::vector<GraphTemplate> all = [] {
        std::vector<GraphTemplate> v(std::begin(rows), std::end(rows));
        // The inner loop searches rows, not v: push_back may move v's elements while they are
        // being read. It also means that an alias cannot name another alias.
        for (const Alias& a : aliases)
            for (const GraphTemplate& t : rows)
                if (std::string(t.path) == a.row) {
                    // The whole row is copied and only the path replaced, so a comparative
                    // template follows later edits to its plain row.
                    GraphTemplate copy = t;
                    copy.path = a.path;
                    v.push_back(copy);
                }
        return v;
    }();
    return all;
}

// Returns null for a path with another root or an unknown template. For example,
// "base.univariate.Graphics.CompQQPlot" leaves "Graphics.CompQQPlot", which finds the copy of the
// Graphics.QQPlot row.
const GraphTemplate* find_graph_template(const std::string& path)
{
    std::string rest;
    // rfind with position 0 matches only at the very start, so a root further inside the path does
    // not count.
    for (const char* root : {"vq.capab.", "base.univariate."})
        if (path.rfind(root, 0) == 0) rest = path.substr(std::string(root).size());
    // Empty both when neither root matched and when the path is nothing but a root.
    if (rest.empty()) return nullptr;
    // The comparison is exact, including letter case.
    for (const GraphTemplate& t : graph_templates())
        if (rest == t.path) return &t;
    return nullptr;
}

}  // namespace qelhost
