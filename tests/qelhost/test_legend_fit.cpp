// Device legends at the least readable size: an entry too long for its column goes on to a
// second line rather than being cut, no number is ever shortened, no text is smaller than
// 7 pt, and a comparative histogram of many cells keeps its legend of the limits below them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/gfx/scene.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/gfx/services.h"
#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

// A text's box on the page (device units): the least and most x and y of its corners.
struct Box {
    double x0, y0, x1, y1;
};

Box box_of(const Primitive& p)
{
    Box b{1e300, 1e300, -1e300, -1e300};
    const std::vector<double>& c = p.paths.at(1);
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        b.x0 = std::min(b.x0, c[i]), b.x1 = std::max(b.x1, c[i]);
        b.y0 = std::min(b.y0, c[i + 1]), b.y1 = std::max(b.y1, c[i + 1]);
    }
    return b;
}

bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && a.y0 < b.y1 - 0.5 && b.y0 < a.y1 - 0.5; }

// What is wrong with one page's legend: a text cut (an ellipsis, or a parameter list left
// open), a text under 7 pt, a text running into another legend text or a line sample or off
// the page.
std::vector<std::string> legend_faults(const qelhost::GraphSegment& page)
{
    std::vector<std::string> faults;
    std::vector<const Primitive*> texts, samples;
    for (const auto& p : page.primitives) {
        if (p.call != "ggldraw") continue;
        if (p.kind == PrimitiveKind::text) texts.push_back(&p);
        else if (p.kind == PrimitiveKind::line) samples.push_back(&p);
    }
    const double seven_points = 7.0 / 72 * page.page.units_per_inch;
    int open = 0;  // parentheses opened and not yet closed, over the entries in order
    for (const Primitive* t : texts) {
        if (t->text.find("\xE2\x80\xA6") != std::string::npos || t->text.find("...") != std::string::npos)
            faults.push_back("cut: '" + t->text + "'");
        if (t->font_size < seven_points - 0.05) faults.push_back("under 7 pt: '" + t->text + "'");
        for (char c : t->text) open += c == '(' ? 1 : c == ')' ? -1 : 0;
        const Box b = box_of(*t);
        if (b.x0 < -0.5 || b.x1 > page.page.width + 0.5) faults.push_back("off the page: '" + t->text + "'");
        for (const Primitive* u : texts)
            if (u < t && overlap(b, box_of(*u))) faults.push_back("'" + t->text + "' over '" + u->text + "'");
        for (const Primitive* s : samples)
            for (const auto& path : s->paths)
                if (path.size() >= 4 && overlap(b, {std::min(path[0], path[2]), std::min(path[1], path[3]) - 0.5,
                                                    std::max(path[0], path[2]), std::max(path[1], path[3]) + 0.5}))
                    faults.push_back("'" + t->text + "' over a line sample");
    }
    if (open != 0) faults.push_back("a parameter list is left open: an entry was cut");
    return faults;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) text += "\n  " + l;
    return text;
}

// The legend texts of a page, in the order drawn.
std::vector<std::string> legend_texts(const qelhost::GraphSegment& page)
{
    std::vector<std::string> texts;
    for (const auto& p : page.primitives)
        if (p.call == "ggldraw" && p.kind == PrimitiveKind::text) texts.push_back(p.text);
    return texts;
}

std::string all_of(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& t : texts) text += t + " ";
    return text;
}

// Histograms of two to nine curves, with long parameter lists, values near 1e-9 and 1e9,
// narrow and wide tick labels, and comparative plots, on every device: every legend text
// whole, readable and clear of the others.
TEST(LegendFit, EntriesAreNeverCutAndNeverUnderSevenPoints)
{
    struct Case {
        const char* name;
        const char* statements;
        std::vector<std::string> wanted;  // numbers the legend gives whole
    };
    const std::string lots =
        "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12 target=14 usl=16;\n  histogram width / ";
    const std::string scales = "proc capability data=plant.value_scales noprint;\n  var ";
    const Case cases[] = {
        {"two curves", "normal(mu=13.568 sigma=1.82547) kernel;", {"Sigma=1.82547"}},
        {"six curves", "normal(sigma=1.82547) lognormal weibull exponential gamma kernel;", {"Sigma=1.82547"}},
        {"six curves of small sigmas",
         "normal(sigma=0.0099173 0.0099174) lognormal(sigma=0.0099175) weibull exponential(sigma=0.0099176) gamma;",
         {"Sigma=0.0099173", "Sigma=0.0099174"}},
        {"six curves beside an inset in the right margin",
         "normal(sigma=1.82547) lognormal weibull exponential gamma kernel;\n  inset n mean std min max / pos=rm;",
         {"Sigma=1.82547"}},
        {"eight curves beside an inset in the left margin",
         "normal(mu=13 13.5 sigma=1.82547 0.0099173) lognormal weibull exponential gamma kernel(c=0.5 1);\n"
         "  inset n mean std min max / pos=lm;",
         {"Sigma=1.82547", "Sigma=0.0099173"}},
        {"nine curves",
         "normal(mu=13 13.5 sigma=1.82547 1.82548) weibull normal(mu=14 sigma=1.2) lognormal exponential gamma kernel;",
         {"Sigma=1.82547", "Sigma=1.82548"}},
        {"eight normal curves and a gamma", "normal(mu=12 12.5 13 13.5 14 14.5 15 15.5 sigma=0.0099173) gamma;", {}},
        {"eight curves in two columns beside an inset in the left margin",
         "normal(mu=12 12.5 13 13.5 14 14.5 15 sigma=1.82547) gamma;\n  inset n mean std min max / pos=lm;",
         {"Sigma=1.82547"}},
        {"long parameter lists",
         "normal(mu=13.5682351 sigma=1.82547) lognormal(theta=0.0123456 sigma=0.0825473 zeta=2.6012345) "
         "weibull(theta=0.0123456 c=12.3456789 sigma=14.0999123) gamma(theta=0.0123456 alpha=123.456789 sigma=0.1099123) "
         "beta(theta=5 sigma=12.345678 alpha=1.2345678 beta=2.3456789) exponential(theta=0.0123456 sigma=13.5558891);",
         {"Sigma=1.82547"}},
    };
    const Case scaled[] = {
        {"near 1e9",
         "g9;\n  spec lsl=1.9e9 usl=2.1e9;\n  histogram g9 / normal(sigma=18254732) lognormal weibull exponential gamma kernel;",
         {}},
        {"beta beside a wide inset in the left margin",
         "g9;\n  spec lsl=1.9e9 usl=2.1e9;\n"
         "  histogram g9 / beta(theta=1.9e9 sigma=200000000.456 alpha=1.2345678 beta=2.3456789) normal;\n"
         "  inset n mean std min max p1 p99 var / pos=lm;",
         {}},
        {"near 1e-9",
         "t9;\n  spec lsl=1.9e-9 usl=2.1e-9;\n  histogram t9 / normal(sigma=1.82547e-11 9.9173e-12) lognormal gamma exponential kernel;",
         {}},
    };
    // values near 3e-12 (library T): a probability plot's reference line named by two such
    // numbers, the legend's text made smaller to fit its row
    qeltest::TempFolder small_folder;
    {
        std::mt19937 engine(3);
        std::normal_distribution<double> normal(3e-12, 4.5e-13);
        std::ofstream small(small_folder.path / "small.csv");
        small << "x\n";
        char text[32];
        for (int i = 0; i < 120; ++i) {
            std::snprintf(text, sizeof text, "%.6e", normal(engine));
            small << text << "\n";
        }
    }
    const std::string small_library = "libname t '" + small_folder.path.string() + "';\n";
    const std::string small_program = small_library +
                                      "proc capability data=t.small noprint;\n  spec lsl=1.5e-12 usl=4e-12;\n"
                                      "  probplot x / normal(mu=est sigma=est);\n  qqplot x / normal(mu=est sigma=est);";
    const Case small_values[] = {{"probability and Q-Q plots near 3e-12", small_program.c_str(), {"Sigma="}}};
    const Case comparative[] = {
        {"comparative, limits shared",
         "proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=12.345678 target=14.345678 usl=16.345678;\n"
         "  comphistogram width / class=lot normal kernel nrows=3;",
         {}},
    };
    struct Run {
        std::string name, program;
        std::vector<std::string> wanted;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) runs.push_back({c.name, lots + c.statements + "\nrun;\n", c.wanted});
    for (const Case& c : scaled) runs.push_back({c.name, scales + c.statements + "\nrun;\n", c.wanted});
    for (const Case& c : small_values) runs.push_back({c.name, std::string(c.statements) + "\nrun;\n", c.wanted});
    for (const Case& c : comparative) runs.push_back({c.name, std::string(c.statements) + "\nrun;\n", c.wanted});
    for (const Run& r : runs)
        for (const char* device : {"PNG", "PDF", "SVG"}) {
            SCOPED_TRACE(r.name + " on " + device);
            qeltest::ProgramRun run(r.program, qelhost::GraphicsMode::device, device);
            EXPECT_EQ(run.status, 0) << run.log.str();
            const auto pages = qeltest::rendered_segments(run.session.graphics());
            ASSERT_FALSE(pages.empty());
            for (const qelhost::GraphSegment* page : pages) {
                const std::vector<std::string> texts = legend_texts(*page);
                EXPECT_FALSE(texts.empty()) << "no legend";
                EXPECT_TRUE(legend_faults(*page).empty()) << joined(legend_faults(*page)) << "\nlegend:" << joined(texts);
                for (const std::string& number : r.wanted)
                    EXPECT_NE(all_of(texts).find(number), std::string::npos) << number << " is not whole in" << joined(texts);
            }
        }
}

// A statistical comparative histogram fits its curves per cell: the legend names each curve
// of the statement once (a kernel with the c its cells share, by its type alone when they do
// not, never a cell's bandwidth and AMISE), and every panel draws that curve in the one look
// of its entry.
TEST(LegendFit, StatisticalComparativeLegendNamesEachCurveOnce)
{
    struct Case {
        const char* curves;
        std::vector<std::string> entries;  // the curve entries, in order
    };
    const Case cases[] = {
        {"kernel", {"Kernel(c="}},
        {"kernel(k=triangular)", {"Kernel(c="}},
        {"kernel(k=normal quadratic)", {"Normal Kernel(c=", "Quadratic Kernel(c="}},
        {"normal kernel", {"Normal", "Kernel(c="}},
        {"kernel(c=0.5 1)", {"Kernel(c=0.5)", "Kernel(c=1)"}},
        {"kernel(c=sjpi)", {"Kernel"}},
        {"normal(mu=est sigma=est) gamma kernel", {"Normal", "Gamma(", "Kernel(c="}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.curves);
        qeltest::ProgramRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  spec lsl=11 usl=17;\n"
                                            "  comphistogram width / class=lot nrows=3 ") +
                                    k.curves + ";\nrun;\n",
                                qelhost::GraphicsMode::stat);
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto records = run.graph_records();
        ASSERT_EQ(records.size(), 1u);
        qelhost::Scene scene;
        std::vector<qelhost::GraphNote> notes;
        ASSERT_TRUE(qelhost::build_graph_scene(*records[0], &scene, &notes));
        std::vector<std::string> entries;
        std::set<qelhost::Rgb> curves;
        for (const qelhost::SceneItem& item : scene.items) {
            if (item.kind != qelhost::SceneItemKind::shape) continue;
            if (item.css_class == "legend-text" && item.shape.text.find("SL") == std::string::npos) entries.push_back(item.shape.text);
            if (item.css_class == "curve") curves.insert(item.shape.colour);
        }
        ASSERT_EQ(entries.size(), k.entries.size()) << ::testing::PrintToString(entries);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // a whole entry, or one that begins so (a parameter the cells share), never a
            // cell's bandwidth or AMISE
            const std::string& e = k.entries[i];
            const bool open = e.back() == '(' || e.back() == '=';
            EXPECT_TRUE(entries[i] == e || (open && entries[i].rfind(e, 0) == 0)) << entries[i];
            EXPECT_EQ(entries[i].find("Bandwidth"), std::string::npos) << entries[i];
            EXPECT_EQ(entries[i].find("AMISE"), std::string::npos) << entries[i];
        }
        EXPECT_EQ(curves.size(), k.entries.size()) << "one colour per curve of the statement, the same in every panel";
    }
}

// Thirty cells of two class variables, five rows of values each (library D).
struct CellData {
    qeltest::TempFolder folder;
    CellData()
    {
        std::ofstream cells(folder.path / "cells.csv");
        cells << "a,b,x\n";
        for (int i = 0; i < 300; ++i) cells << i % 6 + 1 << "," << i / 6 % 5 + 1 << "," << 25 + 0.002 * (i * 7 % 11 - 5) << "\n";
    }
    std::string libname() const { return "libname d '" + folder.path.string() + "';\n"; }
};

// A comparative histogram of 6 x 5 cells, with and without titles, insets and curves: the
// page names its limits in a legend below the cells and their axis label, at 7 pt at least.
TEST(LegendFit, SixByFiveComparativeHistogramNamesItsLimitsBelowTheCells)
{
    const CellData data;
    const char* programs[] = {
        "proc capability data=d.cells noprint;\n  var x;\n  spec lsl=24.97 usl=25.03;\n"
        "  comphistogram x / class=(a b) nrows=6 ncols=5;\nrun;\n",
        "title 'Thirty cells';\nfootnote 'Cells by a and b';\nproc capability data=d.cells noprint;\n  var x;\n"
        "  spec lsl=24.97 target=25 usl=25.03;\n  comphistogram x / class=(a b) nrows=6 ncols=5 normal kernel;\n"
        "  inset n mean std / pos=ne;\nrun;\n",
    };
    for (const char* program : programs)
        for (const char* device : {"PNG", "PDF", "SVG"}) {
            SCOPED_TRACE(std::string(device) + "\n" + program);
            qeltest::ProgramRun run(data.libname() + program, qelhost::GraphicsMode::device, device);
            EXPECT_EQ(run.status, 0) << run.log.str();
            const auto pages = qeltest::rendered_segments(run.session.graphics());
            ASSERT_EQ(pages.size(), 1u);
            const qelhost::GraphSegment& page = *pages[0];
            bool lsl = false, usl = false;
            double legend_top = -1e300, others_bottom = 1e300;  // y grows downwards on every device
            for (const auto& p : page.primitives) {
                if (p.kind != PrimitiveKind::text || p.paths.size() < 2) continue;
                const Box b = box_of(p);
                if (p.call == "ggldraw") {
                    lsl = lsl || p.text.rfind("LSL", 0) == 0;
                    usl = usl || p.text.rfind("USL", 0) == 0;
                    legend_top = std::max(legend_top, -b.y0);
                } else if (p.text != "Cells by a and b") {
                    others_bottom = std::min(others_bottom, -b.y1);
                }
            }
            EXPECT_TRUE(lsl && usl) << "the limits' legend";
            EXPECT_LE(legend_top, others_bottom + 0.5) << "the legend below the cells and their labels";
            EXPECT_TRUE(legend_faults(page).empty()) << joined(legend_faults(page));
        }
}

// A session with one open PNG page, on which the test calls the legend routines itself.
struct LegendPage {
    qeltest::TempFolder folder;
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    void* catalog = nullptr;
    std::int32_t number = 0;
    LegendPage()
    {
        session.graphics().gpath = folder.path.string();
        session.graphics().device = "PNG";
        qel::GraphicsState* state = r.ggznew(session.gcb()->task);
        EXPECT_EQ(r.gginit(state), 0) << log.str();
        EXPECT_EQ(r.ggadcat(0, "        ", (4 << 16) | 4, "GSEG", &catalog, 4, 1), 0) << log.str();
        char field[8];
        std::string text(256, ' ');
        EXPECT_EQ(r.ggoseg(0, 256, catalog, &number, field, "PAGE    ", nullptr, text.data(), 1, 0, 0, nullptr, 0), 0) << log.str();
    }
    qelhost::GraphSegment& segment() { return *session.graphics().find_segment(number); }
};

// An entry longer than the whole band at the least readable size, under a frame narrowed by
// a margin: its words go on to more lines in a band grown for them, each number whole,
// rather than being cut.
TEST(LegendFit, AnEntryTooLongForTheBandTakesMoreLines)
{
    LegendPage page;
    std::string entry = "Johnson SU(Theta=999920438.671";
    for (int i = 0; i < 9; ++i) entry += " Parameter" + std::to_string(i) + "=1.825473" + std::to_string(i);
    entry += ")";
    std::vector<char> buffers(2 * qel::legend_text_capacity, ' ');
    qel::LegendText texts[2]{};
    qel::LegendSymbol symbols[2]{};
    const std::string limit = "LSL = 0.0099173";
    const std::string* words[2] = {&limit, &entry};
    for (int i = 0; i < 2; ++i) {
        texts[i].capacity = qel::legend_text_capacity;
        texts[i].text = buffers.data() + i * qel::legend_text_capacity;
        std::copy(words[i]->begin(), words[i]->end(), texts[i].text);
        texts[i].length = static_cast<std::uint16_t>(words[i]->size());
        symbols[i].line_type = static_cast<std::int16_t>(i + 1);
        symbols[i].line_width = 1;
        for (auto& colour : symbols[i].colours) std::memcpy(colour, "BLACK   ", 8);
    }
    qel::LegendRecord legend{};
    std::memset(legend.frame_colour, ' ', 8);
    std::memset(legend.text_colour, ' ', 8);
    legend.texts = texts;
    legend.symbols = symbols;
    legend.entry_count = 2;
    double area[4] = {2, 2, 98, 98};
    ASSERT_EQ(page.r.gglsize(0, &legend, area), 0) << page.log.str();
    EXPECT_EQ(legend.shown_count, 0) << "both entries listed";
    qel::LegendFrame frame{};
    const float corners[8] = {40, 30, 40, 90, 90, 90, 90, 30};  // a left-margin inset beside the frame
    std::copy(corners, corners + 8, frame.corners);
    ASSERT_EQ(page.r.ggldraw(0, &legend, &frame), 0) << page.log.str();
    const qelhost::GraphSegment& drawn = page.segment();
    EXPECT_TRUE(legend_faults(drawn).empty()) << joined(legend_faults(drawn));
    const std::vector<std::string> lines = legend_texts(drawn);
    ASSERT_GE(lines.size(), 3u) << joined(lines);
    std::string rest;
    for (std::size_t i = 1; i < lines.size(); ++i) rest += (i > 1 ? " " : "") + lines[i];
    EXPECT_EQ(rest, entry) << "the entry's lines, in order, are the whole entry";
    // the band holds every line: the last stands above the band's bottom
    double lowest = 1e300;
    for (const auto& p : drawn.primitives)
        if (p.call == "ggldraw" && p.kind == PrimitiveKind::text) lowest = std::min(lowest, 100 - 100 * box_of(p).y1 / drawn.page.height);
    EXPECT_GE(lowest, legend.band_bottom - 0.1);
}

// Two columns of entries whose last entry, alone at the top of its column, is too long for
// the room to the page's right margin even at the least readable size: it goes on to the
// free row below it, broken between words, and no number is cut.
TEST(LegendFit, AnEntryTooLongForItsColumnTakesTheFreeRowBelow)
{
    LegendPage page;
    const std::string entries[3] = {"LSL = 1.5E-12", "USL = 4E-12",
                                    "Normal(Mu=2.957014E-12 Sigma=4.453754E-13 Theta=1.234567E-12 Scale=2.345678E-12 Shape=3.456789)"};
    std::vector<char> buffers(3 * qel::legend_text_capacity, ' ');
    qel::LegendText texts[3]{};
    qel::LegendSymbol symbols[3]{};
    for (int i = 0; i < 3; ++i) {
        texts[i].capacity = qel::legend_text_capacity;
        texts[i].text = buffers.data() + i * qel::legend_text_capacity;
        std::copy(entries[i].begin(), entries[i].end(), texts[i].text);
        texts[i].length = static_cast<std::uint16_t>(entries[i].size());
        symbols[i].line_type = static_cast<std::int16_t>(i + 1);
        symbols[i].line_width = 1;
        for (auto& colour : symbols[i].colours) std::memcpy(colour, "BLACK   ", 8);
    }
    qel::LegendRecord legend{};
    std::memset(legend.frame_colour, ' ', 8);
    std::memset(legend.text_colour, ' ', 8);
    legend.texts = texts;
    legend.symbols = symbols;
    legend.entry_count = 3;
    // the band as the sizing leaves it: two rows of two columns at about 9 pt
    legend.columns = 2;
    legend.text_height = 2.5;
    legend.row_height = 1.3 * legend.text_height;
    legend.band_bottom = 2;
    legend.band_left = 10;
    legend.band_height = 2.5 * legend.row_height;
    qel::LegendFrame frame{};
    const float corners[8] = {10, 20, 10, 90, 90, 90, 90, 20};
    std::copy(corners, corners + 8, frame.corners);
    ASSERT_EQ(page.r.ggldraw(0, &legend, &frame), 0) << page.log.str();
    const qelhost::GraphSegment& drawn = page.segment();
    EXPECT_TRUE(legend_faults(drawn).empty()) << joined(legend_faults(drawn));
    const std::vector<std::string> lines = legend_texts(drawn);
    ASSERT_EQ(lines.size(), 4u) << joined(lines);
    EXPECT_EQ(lines[2] + " " + lines[3], entries[2]) << "the entry's two lines, in order, are the whole entry";
}

// A page area too low to give half of itself to the legend's title and one row at the least
// readable size: the legend takes no room and draws nothing, and the log says why, once per
// legend; a little more room draws it.
TEST(LegendFit, ALegendWithoutRoomIsNotedAndTakesNone)
{
    for (const double height : {3.0, 20.0}) {
        SCOPED_TRACE(height);
        LegendPage page;
        std::vector<char> buffer(qel::legend_text_capacity, ' ');
        const std::string limit = "LSL = 24.97";
        qel::LegendText text{qel::legend_text_capacity, static_cast<std::uint16_t>(limit.size()), buffer.data()};
        std::copy(limit.begin(), limit.end(), buffer.data());
        qel::LegendSymbol symbol{};
        symbol.line_type = 1;
        symbol.line_width = 1;
        qel::LegendRecord legend{};
        std::memset(legend.frame_colour, ' ', 8);
        std::memset(legend.text_colour, ' ', 8);
        legend.texts = &text;
        legend.symbols = &symbol;
        legend.entry_count = 1;
        double area[4] = {2, 50, 98, 50 + height};
        ASSERT_EQ(page.r.gglsize(0, &legend, area), 0) << page.log.str();
        const qel::LegendFrame frame{0, {10, 60, 10, 90, 90, 90, 90, 60}};
        ASSERT_EQ(page.r.ggldraw(0, &legend, &frame), 0) << page.log.str();
        int notes = 0;
        for (const auto& m : page.session.messages()) notes += m.catalog == 1 && m.number == 676;
        const bool room = height > 10;
        EXPECT_EQ(notes, room ? 0 : 1) << page.log.str();
        EXPECT_EQ(area[1] > 50, room) << "the band taken from the page area";
        EXPECT_EQ(legend_texts(page.segment()).size(), room ? 1u : 0u);
    }
}

}  // namespace
