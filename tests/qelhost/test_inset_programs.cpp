// Insets of device-graphics histograms through the real runner and module: the values
// against R (tests/fixtures/inset_values.csv from scripts/oracles/insets.R), the places of
// the boxes from the recording, the background fill probed on the PNG, the rows of INSET
// DATA= data sets per variable and per CLASS level, and the notes on bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/program_run.h"
#include "tests/support/test_paths.h"

namespace {

using qelhost::PrimitiveKind;

const std::string fixture_file = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/inset_values.csv";

// Device graphics, PNG unless another device is named.
struct DeviceRun : qeltest::ProgramRun {
    explicit DeviceRun(const std::string& statements, const std::string& device = "PNG")
        : ProgramRun(statements, qelhost::GraphicsMode::device, device)
    {}
};

// group,statistic -> value
std::map<std::string, double> oracle()
{
    std::map<std::string, double> values;
    std::ifstream in(fixture_file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const auto a = line.find(','), b = line.find(',', a + 1);
        values[line.substr(0, b)] = std::stod(line.substr(b + 1));
    }
    return values;
}

const qelhost::Primitive* text_of(const qelhost::GraphSegment& page, const std::string& text, std::size_t skip = 0)
{
    for (const auto* p : qeltest::primitives_of(page, PrimitiveKind::text))
        if (p->text == text && skip-- == 0) return p;
    return nullptr;
}

// The value drawn on the row of a label: the right-justified text on the same baseline.
const qelhost::Primitive* value_of(const qelhost::GraphSegment& page, const qelhost::Primitive* label)
{
    const qelhost::Primitive* found = nullptr;
    for (const auto* p : qeltest::primitives_of(page, PrimitiveKind::text))
        if (p != label && p->justification == 2 && p->arguments[1] == label->arguments[1] && p->arguments[0] > label->arguments[0] &&
            (found == nullptr || p->arguments[0] < found->arguments[0]))
            found = p;
    return found;
}

// A value drawn with d decimals matches to half a unit in its last digit.
void expect_drawn(const qelhost::Primitive* value, double expected, const std::string& what)
{
    ASSERT_NE(value, nullptr) << what;
    const std::string& t = value->text;
    const auto point = t.find('.');
    const int decimals = point == std::string::npos ? 0 : static_cast<int>(t.size() - point - 1);
    EXPECT_NEAR(std::stod(t), expected, 0.5 * std::pow(10.0, -decimals) + 1e-12) << what << ": " << t;
}

const char* issue_program =
    "proc capability data=plant.lots noprint;\n"
    "  var width;\n"
    "  spec lsl=12 target=14 usl=16;\n"
    "  histogram width / midpoints=12 to 16 by 0.5 href=12.2 12.6 13 13.4 13.8 14.2 14.6 15 15.4 15.8 chref=black lhref=1;\n"
    "  inset n='Count' (6.0) mean std cpk / header='Bore width' position=ne cfill=blank cshadow=gray;\n"
    "  inset data=plant.notes / position=nw;\n"
    "  inset min q1 median q3 max p5 p95 / position=bm;\n"
    "run;\n";

TEST(InsetPrograms, ValuesRowsAndPlacesOfThreeInsets)
{
    const auto r = oracle();
    DeviceRun run(issue_program);
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(segments.size(), 1u) << run.ids();
    const qelhost::GraphSegment& page = *segments[0];

    // NE: the header, then the rows with their labels and values
    const auto* header = text_of(page, "Bore width");
    ASSERT_NE(header, nullptr);
    const char* labels[4] = {"Count", "Mean", "Std Deviation", "Cpk"};
    const char* keys[4] = {"all,n", "all,mean", "all,std", "all,cpk"};
    double previous = header->arguments[1];
    for (int k = 0; k < 4; ++k) {
        const auto* label = text_of(page, labels[k]);
        ASSERT_NE(label, nullptr) << labels[k];
        EXPECT_LT(label->arguments[1], previous) << labels[k] << " below the row before";
        previous = label->arguments[1];
        expect_drawn(value_of(page, label), r.at(keys[k]), labels[k]);
    }
    EXPECT_EQ(value_of(page, text_of(page, "Count"))->text, "25");

    // the shadow: its corner one unit right of and below the box, at the frame's right edge
    const auto polygons = qeltest::primitives_of(page, PrimitiveKind::polygon);
    ASSERT_EQ(polygons.size(), 1u);
    const auto& s = polygons[0]->arguments;  // x1..x6, y1..y6 or pairs
    ASSERT_GE(s.size(), 12u);
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        xs.push_back(s[i]);
        ys.push_back(s[i + 1]);
    }
    const double box_left = xs[0], box_bottom = ys[0], box_right = xs[1], box_top = ys[2];
    // as far right as below
    EXPECT_NEAR(xs[3] - box_right, box_bottom - ys[4], 1e-9);
    EXPECT_GT(xs[3] - box_right, 0.5);
    EXPECT_LE(xs[3] - box_right, 1 + 1e-9);
    EXPECT_LT(box_left, header->arguments[0]);
    EXPECT_GT(box_top, header->arguments[1]);
    // the box lies in the right half of the plot area, where the horizontal axis line runs
    // (the bars stand on that line), at NE where the program put it; the USL line at 16
    // runs through it and a note says so
    double axis_y = -1, area_left = 0, area_right = 0;
    for (const auto* l : qeltest::primitives_of(page, PrimitiveKind::line))
        if (axis_y < 0 && l->arguments[1] == l->arguments[3] && l->arguments[2] - l->arguments[0] > 50) {
            axis_y = l->arguments[1];
            area_left = l->arguments[0];
            area_right = l->arguments[2];
        }
    EXPECT_LE(xs[3], area_right + 1e-9);
    EXPECT_GT(box_left, (area_left + area_right) / 2);
    const qelhost::Rgb limit_red{178, 34, 34}, target_green{34, 120, 60};
    bool limit_through = false;
    for (const auto* l : qeltest::primitives_of(page, PrimitiveKind::line))
        if ((l->colour == limit_red || l->colour == target_green) && l->arguments[0] == l->arguments[2])
            limit_through = limit_through || (l->arguments[0] > box_left && l->arguments[0] < xs[3]);
    EXPECT_TRUE(limit_through);
    // a note for each box over the data: the NE one names the USL line
    ASSERT_EQ(run.count(431, 977), 2) << run.ids();
    std::string ne_note;
    for (const auto* m : run.messages(431, 977))
        if (m->text.rfind("The inset at NE covers ", 0) == 0) ne_note = m->text;
    EXPECT_NE(ne_note.find("the USL line"), std::string::npos) << ne_note;

    // the BLANK fill: a reference line shows below the box but not inside it, while the
    // inset text is drawn in full (the line nearest the box's middle, between its label
    // and value columns)
    const qelhost::Primitive* usl = nullptr;
    const double middle = (box_left + box_right) / 2;
    for (const auto* l : qeltest::primitives_of(page, PrimitiveKind::line))
        if (l->arguments[0] == l->arguments[2] && l->arguments[0] > box_left + 1 && l->arguments[0] < box_right - 1 &&
            std::min(l->arguments[1], l->arguments[3]) < box_bottom - 5 && std::max(l->arguments[1], l->arguments[3]) > box_top &&
            (usl == nullptr || std::fabs(l->arguments[0] - middle) < std::fabs(usl->arguments[0] - middle)))
            usl = l;
    ASSERT_NE(usl, nullptr) << "a vertical line through the box";
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(page.file));
    auto px = [&](double x) { return static_cast<int>(std::lround(x / 100 * png.width)); };
    auto py = [&](double y) { return static_cast<int>(std::lround((1 - y / 100) * png.height)); };
    const int x = px(usl->arguments[0]);
    auto line_at = [&](int row) { return png.ink(x, row) || png.ink(x - 1, row) || png.ink(x + 1, row); };
    // (the reference line is dotted: a few rows are looked at on each side)
    bool below = false, inside = false;
    for (int row = 4; row <= 12; ++row) below = below || line_at(py(box_bottom) + row);
    for (int row = 3; row <= 8; ++row) inside = inside || line_at(py(box_bottom) - row);
    EXPECT_TRUE(below) << "the line below the box";
    EXPECT_FALSE(inside) << "no line inside the box";
    EXPECT_TRUE(png.ink_box(px(header->arguments[0]), py(header->arguments[1]) - 8, px(header->arguments[0]) + 40,
                            py(header->arguments[1]))[0] >= 0);

    // NW: the DATA= rows of width only, case-blind and without trailing blanks
    EXPECT_NE(text_of(page, "Gauge"), nullptr);
    EXPECT_EQ(value_of(page, text_of(page, "Gauge"))->text, "G-17");
    EXPECT_EQ(value_of(page, text_of(page, "Operator"))->text, "R. Lee & <sons>");
    EXPECT_EQ(text_of(page, "G-09"), nullptr);

    // BM: 7 rows in 3 columns; the plot's frame stays above the band
    const char* bm[7] = {"Minimum", "Lower Quartile", "Median", "Upper Quartile", "Maximum", "5th Pctl", "95th Pctl"};
    const char* bm_keys[7] = {"all,min", "all,q1", "all,median", "all,q3", "all,max", "all,p5", "all,p95"};
    std::vector<const qelhost::Primitive*> rows;
    for (int k = 0; k < 7; ++k) {
        rows.push_back(text_of(page, bm[k]));
        ASSERT_NE(rows.back(), nullptr) << bm[k];
        expect_drawn(value_of(page, rows.back()), r.at(bm_keys[k]), bm[k]);
    }
    for (int k : {1, 2}) EXPECT_EQ(rows[k]->arguments[1], rows[0]->arguments[1]);
    EXPECT_LT(rows[3]->arguments[1], rows[0]->arguments[1]);
    EXPECT_EQ(rows[3]->arguments[0], rows[0]->arguments[0]);
    EXPECT_EQ(rows[6]->arguments[0], rows[0]->arguments[0]);
    EXPECT_LT(rows[0]->arguments[0], rows[1]->arguments[0]);
    const auto* axis_label = text_of(page, "width");
    ASSERT_NE(axis_label, nullptr);
    EXPECT_GT(axis_label->arguments[1], rows[0]->arguments[1] + 3) << "the page ends above the band";
}

TEST(InsetPrograms, EachPanelShowsItsOwnLotAndItsOwnDataRows)
{
    const auto r = oracle();
    DeviceRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  class lot;\n"
        "  spec lsl=12 target=14 usl=16;\n"
        "  histogram width / nrows=3;\n"
        "  inset n mean / position=ne;\n"
        "  inset data=plant.lot_notes / position=nw;\n"
        "run;\n");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(segments.size(), 1u) << run.ids();
    const auto& page = *segments[0];
    // panels from the top: lots A, B, C
    for (int k = 0; k < 3; ++k) {
        const std::string lot(1, static_cast<char>('A' + k));
        const auto* n = text_of(page, "N", static_cast<std::size_t>(k));
        const auto* mean = text_of(page, "Mean", static_cast<std::size_t>(k));
        ASSERT_NE(n, nullptr) << lot;
        ASSERT_NE(mean, nullptr) << lot;
        expect_drawn(value_of(page, n), r.at(lot + ",n"), lot);
        expect_drawn(value_of(page, mean), r.at(lot + ",mean"), lot);
    }
    // A: one DATA= row, B: two, C: none
    const auto* early = text_of(page, "Early");
    const auto* late = text_of(page, "Late");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    EXPECT_GT(early->arguments[1], late->arguments[1]);
    EXPECT_EQ(text_of(page, "Shift", 2), nullptr);
    EXPECT_NE(text_of(page, "Gauge"), nullptr);
    EXPECT_EQ(text_of(page, "Gauge", 1), nullptr);
    EXPECT_EQ(run.count(439, 270), 0);
}

TEST(InsetPrograms, DataRowsWithoutTheClassVariableGoToEveryPanel)
{
    DeviceRun run(
        "proc capability data=plant.lots noprint;\n"
        "  var width;\n"
        "  class lot;\n"
        "  histogram width / nrows=3;\n"
        "  inset data=plant.notes / position=nw;\n"
        "run;\n");
    EXPECT_EQ(run.status, 0) << run.log.str();
    const auto segments = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(segments.size(), 1u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(text_of(*segments[0], "G-17", k), nullptr) << k;
    EXPECT_EQ(run.count(439, 270), 1);
}

// Bad input: the plot is drawn and the log says what was left out.
TEST(InsetPrograms, BadInsetInputLeavesThePlot)
{
    struct Case {
        const char* what;
        const char* inset;
        int catalog, number, count;
        bool error;
    } cases[] = {
        {"DATA= without _VALUE_", "inset data=plant.bad_notes mean / pos=ne;", 435, 338, 1, true},
        {"only unavailable statistics", "inset normaltest pnormal / pos=ne; inset pnormal / pos=nw;", 431, 604, 1, false},
        {"unknown fitted curve", "inset lognormal / pos=ne;", 431, 633, 1, false},
        {"two insets at NE", "inset n / pos=ne; inset mean / pos=ne;", 431, 649, 1, false},
        {"percent x of 0", "inset n / pos=(0, 50) percent;", 431, 652, 1, false},
        {"hostile header", "inset n / header='<b>&amp;\"x\"</b>' pos=ne;", 431, 604, 0, false},
        {"a height past the page", "inset n / pos=ne height=1e308; inset mean / pos=nw height=1e308;", 431, 1000, 1, false},
        {"a height of nothing", "inset n / pos=ne height=0;", 431, 1000, 1, false},
        {"a usable height", "inset n / pos=ne height=4;", 431, 1000, 0, false},
    };
    for (const Case& k : cases) {
        DeviceRun run(std::string("proc capability data=plant.lots noprint;\n  var width;\n  histogram width;\n  ") + k.inset + "\nrun;\n");
        EXPECT_EQ(run.count(k.catalog, k.number), k.count) << k.what << ": " << run.ids();
        EXPECT_EQ(run.status != 0, k.error) << k.what;
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        EXPECT_EQ(segments.size(), 1u) << k.what;
    }
    DeviceRun hostile(
        "proc capability data=plant.lots noprint;\n  var width;\n  histogram width;\n"
        "  inset n / header='<b>&amp;\"x\"</b>' pos=ne;\nrun;\n");
    ASSERT_EQ(qeltest::rendered_segments(hostile.session.graphics()).size(), 1u);
    EXPECT_NE(text_of(*qeltest::rendered_segments(hostile.session.graphics())[0], "<b>&amp;\"x\"</b>"), nullptr);
}

// The look of a device inset: with the output style (GSTYLE, the default) its texts take the
// style's value text (dark grey, 10 pixels of the 480-pixel page: the size HEIGHT=2.0833
// gives), its frame the style's border lines and CFILL without a colour the walls, as the
// statistical graphs draw insets; options of the INSET statement, then of the plot
// statement, come first; without the style the host's defaults (black, no fill).
TEST(InsetPrograms, DeviceInsetTakesTheOutputStyleAfterTheProgramsOptions)
{
    const qelhost::Rgb ink{32, 32, 32}, border{60, 60, 60}, black{0, 0, 0}, white{255, 255, 255};
    const qelhost::Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 128, 0};
    struct Case {
        const char* options;  // before the step
        const char* plot;     // the HISTOGRAM statement's options
        const char* inset;    // the INSET statement's options
        qelhost::Rgb text, frame, fill;
    };
    const Case cases[] = {
        {"", "", "", ink, border, white},
        {"", "", " cfill", ink, border, qelhost::style_walls},
        {"", "", " ctext=red cframe=blue cfill=green", red, blue, green},
        {"", " ctext=green caxis=red", "", green, border, white},
        {"options nogstyle;\n", "", " cfill", black, black, white},
        {"options nogstyle;\n", " ctext=green caxis=red", "", green, red, white},
    };
    double styled_size = 0, given_size = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.options) + k.plot + " /" + k.inset);
        DeviceRun run(std::string(k.options) + "proc capability data=plant.lots noprint;\n  var width;\n  histogram width /" + k.plot +
                      ";\n  inset n mean / pos=ne" + k.inset + ";\nrun;\n");
        EXPECT_EQ(run.status, 0) << run.log.str();
        const auto segments = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(segments.size(), 1u) << run.ids();
        const qelhost::GraphSegment& page = *segments[0];
        const auto* label = text_of(page, "N");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->colour, k.text);
        // the box: the framed rectangle around the label
        const qelhost::Primitive* box = nullptr;
        for (const auto* p : qeltest::primitives_of(page, PrimitiveKind::rectangle)) {
            const auto& a = p->arguments;
            if (a[5] == 3 && a[0] < label->arguments[0] && a[2] > label->arguments[0] && a[1] < label->arguments[1] &&
                a[3] > label->arguments[1])
                box = p;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->colour, k.frame);
        EXPECT_EQ(box->fill_colour, k.fill);
        if (std::string(k.options).empty() && std::string(k.inset).empty() && std::string(k.plot).empty()) styled_size = label->font_size;
    }
    DeviceRun given(
        "options nogstyle;\nproc capability data=plant.lots noprint;\n  var width;\n  histogram width;\n"
        "  inset n mean / pos=ne height=2.0833333333;\nrun;\n");
    ASSERT_EQ(given.status, 0) << given.log.str();
    const auto segments = qeltest::rendered_segments(given.session.graphics());
    ASSERT_EQ(segments.size(), 1u);
    const auto* label = text_of(*segments[0], "N");
    ASSERT_NE(label, nullptr);
    given_size = label->font_size;
    EXPECT_GT(styled_size, 0);
    EXPECT_NEAR(styled_size, given_size, 1e-6 * given_size);
}

}  // namespace
