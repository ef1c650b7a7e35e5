// The legends of the statistical graphs through the real runner and module: the titles of
// Q-Q, probability and CDF legends, the group label and class column of overlaid plots,
// _TWOLEGENDS, the kernel curves' legend texts, the histogram curves' order and parameter
// names and the histogram's vertical axis label.
// Title numbers are worked out by hand from the limits, the legend options and the
// distribution; kernel numbers come from R (tests/fixtures/fit_requests.csv).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"
#include "tests/support/program_run.h"

namespace {

using qeltest::column;

struct StatRun : qeltest::ProgramRun {
    explicit StatRun(const std::string& statements) : ProgramRun(statements, qelhost::GraphicsMode::stat) {}
};

qelhost::Catalogs& catalogs()
{
    static qelhost::Catalogs c(std::string(QEL_SOURCE_DIR) + "/qelhost/messages");
    return c;
}

std::string catalog_text(int catalog, int number)
{
    const qelhost::CatalogMessage* m = catalogs().find(catalog, number);
    EXPECT_NE(m, nullptr) << catalog << "/" << number;
    return m ? m->text : std::string();
}

const qelhost::DynamicValue* dynamic(const qelhost::GraphRecord& g, const std::string& name)
{
    for (const auto& d : g.dynamics)
        if (d.name == name) return &d;
    return nullptr;
}

// The one graph a program makes.
const qelhost::GraphRecord* one_graph(StatRun& run)
{
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto graphs = run.graph_records();
    EXPECT_EQ(graphs.size(), 1u) << run.log.str();
    return graphs.size() == 1 ? graphs[0] : nullptr;
}

// Every title the legends can ask for is in the catalog and fits the 40 characters it is
// formatted into; the CDF titles of a curve alone are the distributions' names.
TEST(StatGraphLegends, TitlesAreInTheCatalog)
{
    std::vector<int> numbers;
    for (int n = 1508; n <= 1533; ++n) numbers.push_back(n);  // CDF: 1507 + {0, 9, 18} + (D + 1), D 0..7
    for (int base : {1539, 1559, 1579})                       // Q-Q and probability: D 0..8
        for (int n = base == 1539 ? base + 1 : base; n <= base + 9; ++n) numbers.push_back(n);
    for (int n : numbers) {
        const std::string text = catalog_text(308, n);
        EXPECT_FALSE(text.empty()) << n;
        EXPECT_LE(text.size(), 40u) << n << " " << text;
        EXPECT_EQ(text.find('{'), std::string::npos) << n;
    }
    // the distributions' names as the histogram legend writes them (308/1478 + 2 D)
    for (int d = 0; d < 8; ++d) EXPECT_EQ(catalog_text(308, 1508 + d), catalog_text(308, 1478 + 2 * d)) << d;
}

// lots.csv: widths 11.x to 16.x in lots A, B, C.
TEST(StatGraphLegends, TitleGroupLabelAndTwoLegendsByKind)
{
    struct Case {
        const char* what;
        const char* statements;
        int title;  // 308/title, 0 for none
        const char* group_label;
        bool two_legends;
        bool spec, curve;
    };
    const Case cases[] = {
        // Q-Q and probability: 1539 + S (B ? 40 : 20 L) + c K (D + 1)
        {"Q-Q normal, two limits", "spec lsl=11.5 usl=16;\n  qqplot width / normal(mu=est sigma=est);", 1580, "", false, true, true},
        {"Q-Q exponential, USL only", "spec usl=16;\n  qqplot width / exponential(theta=10 sigma=est);", 1562, "", false, true, true},
        {"Q-Q two-parameter Weibull, USL only", "spec usl=16;\n  qqplot width / weibull2(sigma=est c=est);", 1568, "", false, true, true},
        {"probability normal, NOSPECLEGEND", "spec lsl=11.5 usl=16;\n  probplot width / normal(mu=est sigma=est) nospeclegend;", 1540, "",
         false, false, true},
        {"Q-Q normal, NOLINELEGEND", "spec lsl=11.5 target=14 usl=16;\n  qqplot width / normal(mu=est sigma=est) nolinelegend;", 1579, "",
         false, true, false},
        {"Q-Q NOLEGEND", "spec lsl=11.5 usl=16;\n  qqplot width / normal nolegend;", 0, "", false, false, false},
        // CDF: 1507 + S (B ? 18 : 9 L) + g (D + 1), g = c K without overlay
        {"CDF normal, two limits", "spec lsl=11.5 usl=16;\n  cdfplot width / normal;", 1526, "", false, true, true},
        {"CDF gamma, LSL only", "spec lsl=11.5;\n  cdfplot width / gamma(theta=10);", 1521, "", false, true, true},
        {"CDF normal, NOSPECLEGEND", "spec lsl=11.5 usl=16;\n  cdfplot width / normal nospeclegend;", 1508, "", false, false, true},
        {"CDF without a distribution", "spec lsl=11.5 usl=16;\n  cdfplot width;", 1525, "", false, true, false},
        // overlay: the groups are the curves, titled by the distribution's name
        {"CDF overlay normal, USL", "spec usl=16;\n  class lot;\n  cdfplot width / normal overlay;", 1516, "Normal", true, true, true},
        {"CDF overlay normal, no limits", "class lot;\n  cdfplot width / normal overlay;", 0, "Normal", false, false, true},
        {"CDF overlay without a distribution", "spec usl=16;\n  class lot;\n  cdfplot width / overlay;", 1516, "lot", true, true, false},
        {"Q-Q overlay normal, no limits", "class lot;\n  qqplot width / normal(mu=est sigma=est) overlay;", 1540, "lot", true, false, true},
        // comparative histograms: the limits the panels share, then the curve (1499 + S B + 3 c K)
        {"comparative histogram, three limits", "spec lsl=11.5 target=14 usl=16;\n  class lot;\n  histogram width / normal nrows=3;", 1504,
         "", false, true, true},
        {"Q-Q overlay NOLINELEGEND, no limits", "class lot;\n  qqplot width / normal(mu=est sigma=est) overlay nolinelegend;", 0, "lot",
         false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StatRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statements + "\nrun;\n");
        const qelhost::GraphRecord* g = one_graph(run);
        ASSERT_NE(g, nullptr);
        const auto* title = dynamic(*g, "_LEGENDTITLE");
        if (k.title == 0) {
            EXPECT_EQ(title, nullptr) << title->text;
        } else {
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text, catalog_text(308, k.title));
        }
        const auto* group = dynamic(*g, "_GROUPLABEL");
        if (group != nullptr) EXPECT_EQ(group->text, k.group_label);
        else EXPECT_STREQ(k.group_label, "");
        const auto* two = dynamic(*g, "_TWOLEGENDS");
        const auto* spec = dynamic(*g, "_SPECLEGEND");
        const auto* curve = dynamic(*g, "_CURVELEGEND");
        ASSERT_TRUE(two && spec && curve);
        EXPECT_EQ(two->number != 0, k.two_legends);
        EXPECT_EQ(spec->number != 0, k.spec);
        EXPECT_EQ(curve->number != 0, k.curve);
    }
}

// The legend of a comparative histogram names the limits its panels share, as a single
// histogram's does.
TEST(StatGraphLegends, ComparativeHistogramsListTheLimits)
{
    StatRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=11.5 target=14 usl=16;\n  class lot;\n"
        "  histogram width / normal nrows=3;\nrun;\n");
    const qelhost::GraphRecord* g = one_graph(run);
    ASSERT_NE(g, nullptr);
    const char* names[3] = {"_LSLLAB", "_TGTLAB", "_USLLAB"};
    const char* values[3] = {"11.5", "14", "16"};
    for (int i = 0; i < 3; ++i) {
        const auto* label = dynamic(*g, names[i]);
        ASSERT_NE(label, nullptr) << names[i];
        EXPECT_NE(label->text.find(values[i]), std::string::npos) << label->text;
    }
}

// OVERLAY with one CLASS variable: the data object's class column is "Class1" (no "Group");
// with two, the second is "Group". The overlaid plot draws the lots as groups in one panel.
TEST(StatGraphLegends, OverlaidClassColumns)
{
    struct Case {
        const char* data;
        const char* statements;
        std::vector<std::string> present, absent;
    };
    const Case cases[] = {
        {"lots", "class lot;\n  qqplot width / normal overlay;", {"Class1"}, {"Group", "Class2"}},
        {"lots", "class lot;\n  cdfplot width / normal overlay;", {"Class1"}, {"Group", "Class2"}},
        {"inset_matrix", "class lot shift;\n  qqplot width / normal overlay nrows=2;", {"Class1", "Group"}, {"Class2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statements);
        StatRun run(std::string("proc capability data=plant.") + k.data + " noprint;\n  var width;\n  " + k.statements + "\nrun;\n");
        const auto graphs = run.graph_records();
        ASSERT_FALSE(graphs.empty()) << run.log.str();
        ASSERT_FALSE(graphs[0]->data.empty());
        const qelhost::TableInstance& t = *graphs[0]->data[0];
        for (const auto& name : k.present) EXPECT_GE(column(t, name.c_str()), 0) << name;
        for (const auto& name : k.absent) EXPECT_EQ(column(t, name.c_str()), -1) << name;
    }
}

std::map<std::string, double> fixture(const std::string& name)
{
    std::map<std::string, double> values;
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/tests/fixtures/" + name);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream s(line);
        for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
        if (fields.size() == 2) values[fields[0]] = std::stod(fields[1]);
        else if (fields.size() == 3) values[fields[0] + "," + fields[1]] = std::stod(fields[2]);
    }
    return values;
}

// The distinct curve labels of a HistogramData object, in order.
std::vector<std::string> curve_labels(const qelhost::TableInstance& t)
{
    std::vector<std::string> labels;
    const int c = column(t, "CurveLabel");
    if (c < 0) return labels;
    for (const auto& row : t.rows) {
        std::string text = row[static_cast<std::size_t>(c)].text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty() && (labels.empty() || labels.back() != text)) labels.push_back(text);
    }
    return labels;
}

// The numbers after "c=", "Bandwidth=" and "AMISE=" in a kernel legend text.
double number_after(const std::string& text, const std::string& key)
{
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return NAN;
    return std::stod(text.substr(at + key.size() + 1));
}

// Kernel legends name c, the bandwidth and the AMISE; the kernel's type only when the
// cell's kernels are of more than one. Bandwidth c Q n^(-1/5) and the AMISE by its formula
// (Q the interquartile range) from R's n and Q of widths.csv.
TEST(StatGraphLegends, KernelCurvesShowBandwidthAndAmise)
{
    const auto r = fixture("fit_requests.csv");
    const double n = r.at("all,n"), q = r.at("all,iqr");
    auto lambda = [&](double c) { return c * q * std::pow(n, -0.2); };
    auto amise = [&](double c, double r_k, double mu2) {
        return (r_k / c + 0.236278331 * mu2 * mu2 * std::pow(c, 4)) / (q * std::pow(n, 0.8));
    };
    struct Kernel {
        std::string prefix;
        double c, r_k, mu2;
    };
    struct Case {
        const char* options;
        std::vector<Kernel> kernels;
    };
    const Case cases[] = {
        {"kernel(k=normal c=0.5 1)", {{"Kernel(", 0.5, 0.28209479177387814, 1}, {"Kernel(", 1, 0.28209479177387814, 1}}},
        {"kernel(k=normal quadratic triangular c=0.5 1 0.8)",
         {{"Normal Kernel(", 0.5, 0.28209479177387814, 1},
          {"Quadratic Kernel(", 1, 0.6, 0.2},
          {"Triangular Kernel(", 0.8, 2.0 / 3, 1.0 / 6}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        StatRun run(std::string("proc capability data=plant.widths noprint;\n  var width;\n  histogram width / ") + k.options +
                    ";\nrun;\n");
        const qelhost::GraphRecord* g = one_graph(run);
        ASSERT_NE(g, nullptr);
        ASSERT_FALSE(g->data.empty());
        const std::vector<std::string> labels = curve_labels(*g->data[0]);
        ASSERT_EQ(labels.size(), k.kernels.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const Kernel& kernel = k.kernels[i];
            SCOPED_TRACE(labels[i]);
            EXPECT_EQ(labels[i].rfind(kernel.prefix, 0), 0u);
            EXPECT_NEAR(number_after(labels[i], "c"), kernel.c, 1e-11);
            // six significant digits
            EXPECT_NEAR(number_after(labels[i], "Bandwidth"), lambda(kernel.c), 1e-5 * lambda(kernel.c));
            const double a = amise(kernel.c, kernel.r_k, kernel.mu2);
            EXPECT_NEAR(number_after(labels[i], "AMISE"), a, 1e-5 * a);
        }
    }
}

// The curves are listed in their order by distribution, the kernels last (as the fit
// reports and the device legend list them, whatever the program's order), each with the
// parameter names of its distribution option (as the device legend names them), in every
// cell of a comparative plot alike. The expected texts are the values the program gives.
TEST(StatGraphLegends, CurvesInTheCurvesOrderWithTheirOptionsNames)
{
    struct Case {
        const char* statements;
        std::vector<std::string> labels;  // in order; a text ending in '(' or ' ' is a prefix
    };
    const Case cases[] = {
        {"histogram width / normal(mu=13 sigma=1) lognormal(theta=10 sigma=0.25 zeta=1.5) weibull(theta=10 c=2 sigma=4)\n"
         "    kernel(c=0.5) gamma(theta=10 alpha=3 sigma=1.5) lognormal(theta=9 sigma=0.5 zeta=1);",
         {"Normal(Mu=13 Sigma=1)", "Lognormal(Theta=10 Sigma=0.25 Zeta=1.5)", "Lognormal(Theta=9 Sigma=0.5 Zeta=1)",
          "Weibull(Theta=10 C=2 Sigma=4)", "Gamma(Theta=10 Alpha=3 Sigma=1.5)", "Kernel(c=0.5 "}},
        // one option's list of two curves, then an option of another distribution between
        {"histogram width / kernel(c=0.5 2) normal(mu=13 sigma=1) kernel(c=1);",
         {"Normal(Mu=13 Sigma=1)", "Kernel(c=0.5 ", "Kernel(c=2 ", "Kernel(c=1 "}},
        // each lot's rows list the curves in the same order
        {"class lot;\n  histogram width / kernel(c=0.5) normal lognormal(theta=10 sigma=0.25 zeta=1.5) nrows=3;",
         {"Normal", "Lognormal(Theta=10 Sigma=0.25 Zeta=1.5)", "Kernel(c=0.5)"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.statements);
        StatRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  ") + k.statements + "\nrun;\n");
        const qelhost::GraphRecord* g = one_graph(run);
        ASSERT_NE(g, nullptr);
        ASSERT_FALSE(g->data.empty());
        const std::vector<std::string> labels = curve_labels(*g->data[0]);
        ASSERT_FALSE(labels.empty());
        ASSERT_EQ(labels.size() % k.labels.size(), 0u) << ::testing::PrintToString(labels);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const std::string& want = k.labels[i % k.labels.size()];
            if (want.back() == '(' || want.back() == ' ') EXPECT_EQ(labels[i].rfind(want, 0), 0u) << i << ": " << labels[i];
            else EXPECT_EQ(labels[i], want) << i;
        }
    }
}

// A curve the first cells cannot fit (a lognormal threshold above lots A's and B's smallest
// widths, 12.1 and 11.8) keeps its place in the legend of the comparative plot, between the
// curves written before and after it, and its colour in the one lot that draws it.
TEST(StatGraphLegends, ACurveTheFirstCellsLackKeepsItsPlace)
{
    StatRun run(
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=11.5 usl=16;\n  class lot;\n"
        "  histogram width / normal lognormal(theta=12.5) kernel(c=0.5) nrows=3;\nrun;\n");
    const qelhost::GraphRecord* g = one_graph(run);
    ASSERT_NE(g, nullptr);
    qelhost::Scene scene;
    std::vector<qelhost::GraphNote> notes;
    ASSERT_TRUE(qelhost::build_graph_scene(*g, &scene, &notes));
    std::vector<std::string> entries;
    std::vector<qelhost::Rgb> curve_colours;
    for (const qelhost::SceneItem& item : scene.items) {
        if (item.kind != qelhost::SceneItemKind::shape) continue;
        if (item.css_class == "legend-text" && item.shape.text.find("SL") == std::string::npos) entries.push_back(item.shape.text);
        if (item.css_class == "curve" && std::find(curve_colours.begin(), curve_colours.end(), item.shape.colour) == curve_colours.end())
            curve_colours.push_back(item.shape.colour);
    }
    const std::vector<std::string> expected = {"Normal", "Lognormal(Theta=12.5 Sigma=EST Zeta=EST)", "Kernel(c=0.5)"};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(curve_colours.size(), 3u) << "one colour a curve, the same in every lot";
}

// The histogram's vertical axis label is the axis's: VAXISLABEL= when given, else the
// scale's word.
TEST(StatGraphLegends, HistogramVerticalLabel)
{
    struct Case {
        const char* options;
        std::string label;
    };
    const Case cases[] = {
        {"", catalog_text(308, 304)},
        {"vscale=count", catalog_text(308, 478)},
        {"vscale=proportion", catalog_text(308, 476)},
        {"vaxislabel='Parts per bin'", "Parts per bin"},
        {"vscale=count vaxislabel='Lots'", "Lots"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        StatRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  histogram width / ") + k.options + ";\nrun;\n");
        const qelhost::GraphRecord* g = one_graph(run);
        ASSERT_NE(g, nullptr);
        const auto* label = dynamic(*g, "_YLABEL");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, k.label);
    }
}

}  // namespace
