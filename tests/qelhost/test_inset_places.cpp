// Device insets read back from the recording: each box is drawn where the program put it
// (a compass place of the frame), in every plot kind and on every device, its text never
// below 7 points, and each box that covers what the plot draws gets one note per page naming
// what it covers and a place that would keep it clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/recording.h"

namespace {

using qelhost::Primitive;
using qelhost::PrimitiveKind;

// Rectangles in percent of the page, y upwards.
struct Rect {
    double left, bottom, right, top;
    double width() const { return right - left; }
    double height() const { return top - bottom; }
};

Rect rect_of(const Primitive& p) { return {p.arguments[0], p.arguments[1], p.arguments[2], p.arguments[3]}; }

// The frame (the walls' fill, the first filled rectangle of the page) and the inset bodies
// (filled in mode 3), in drawing order.
struct Drawn {
    Rect frame{};
    std::vector<Rect> insets;
    std::vector<const Primitive*> texts;
    double units_per_inch = 96;
};

Drawn read(const qelhost::GraphSegment& segment)
{
    Drawn d;
    d.units_per_inch = segment.page.units_per_inch;
    bool frame = false;
    for (const Primitive& p : segment.primitives) {
        if (p.kind == PrimitiveKind::text && !p.text.empty()) d.texts.push_back(&p);
        if (p.call != "ggfill" || p.arguments.size() < 6) continue;
        if (p.arguments[5] == 3) d.insets.push_back(rect_of(p));
        else if (!frame) {
            d.frame = rect_of(p);
            frame = true;
        }
    }
    return d;
}

std::string describe(const Rect& r)
{
    char text[96];
    std::snprintf(text, sizeof text, "[%.1f, %.1f .. %.1f, %.1f]", r.left, r.bottom, r.right, r.top);
    return text;
}

// Whether a box sits at a compass place of the frame: against the named sides (within a
// tenth of the frame), centred on the frame along the others.
bool at_place(const Rect& box, const Rect& frame, const std::string& place)
{
    const double w = frame.width(), h = frame.height();
    const bool north = place.find('n') != std::string::npos, south = place.find('s') != std::string::npos;
    const bool west = place.find('w') != std::string::npos, east = place.find('e') != std::string::npos;
    const double cx = (box.left + box.right) / 2, cy = (box.bottom + box.top) / 2;
    const bool horizontal = west   ? box.left < frame.left + 0.1 * w
                            : east ? box.right > frame.right - 0.1 * w
                                   : std::fabs(cx - (frame.left + frame.right) / 2) < 0.05 * w;
    const bool vertical = north   ? box.top > frame.top - 0.1 * h
                          : south ? box.bottom < frame.bottom + 0.1 * h
                                  : std::fabs(cy - (frame.bottom + frame.top) / 2) < 0.05 * h;
    return horizontal && vertical;
}

struct DeviceRun : qeltest::ProgramRun {
    explicit DeviceRun(const std::string& statements, const std::string& device = "PNG")
        : ProgramRun("libname d '" + std::string(QEL_SOURCE_DIR) + "/examples/data';\n" + statements, qelhost::GraphicsMode::device, device)
    {}
    std::vector<std::string> notes(int number) const
    {
        std::vector<std::string> texts;
        for (const auto* m : messages(431, number)) texts.push_back(m->text);
        return texts;
    }
};

const std::string bores = "proc capability data=d.bores noprint;\n  var diameter;\n  spec lsl=24.98 target=25 usl=25.02;\n";
const std::string twelve_rows = "n mean std min max range median q1 q3 cp cpk cpl";
const std::string twenty_eight_rows =
    "n mean std min max range median q1 q3 mode var stdmean sum css uss cv skewness kurtosis p1 p5 p10 p90 p95 p99 qrange cp cpk cpl";

TEST(InsetPlaces, EachBoxIsDrawnWhereTheProgramPutsIt)
{
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> places;  // of the boxes in the program's order, all drawn
    } cases[] = {
        {"a 12-row box at NE and a small one at NW",
         bores + "  histogram diameter / normal;\n  inset " + twelve_rows + " / pos=ne;\n  inset n mean / pos=nw;\nrun;\n",
         {"ne", "nw"}},
        {"eight places",
         bores + "  histogram diameter / normal;\n  inset n / pos=nw;\n  inset n / pos=n;\n  inset n / pos=ne;\n  inset n / pos=e;\n"
                 "  inset n / pos=se;\n  inset n / pos=s;\n  inset n / pos=sw;\n  inset n / pos=w;\nrun;\n",
         {"nw", "n", "ne", "e", "se", "s", "sw", "w"}},
        {"SW of a histogram", bores + "  histogram diameter / normal;\n  inset n mean std / pos=sw;\nrun;\n", {"sw"}},
        {"S of a histogram", bores + "  histogram diameter / normal;\n  inset n mean std / pos=s;\nrun;\n", {"s"}},
        {"SW of a Q-Q plot", bores + "  qqplot diameter / normal(mu=est sigma=est);\n  inset n mean std / pos=sw;\nrun;\n", {"sw"}},
        {"SE of a probability plot",
         bores + "  probplot diameter / normal(mu=est sigma=est);\n  inset n mean std / pos=se;\nrun;\n",
         {"se"}},
        {"NW and E of a CDF plot",
         bores + "  cdfplot diameter / normal;\n  inset n mean / pos=nw;\n  inset n / pos=e;\nrun;\n",
         {"nw", "e"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DeviceRun run(k.program);
        ASSERT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.count(431, 659), 0) << "no inset is dropped";
        EXPECT_EQ(run.count(431, 978) + run.count(431, 980), 0) << "every box fits";
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Drawn d = read(*pages[0]);
        ASSERT_EQ(d.insets.size(), k.places.size());
        for (std::size_t i = 0; i < k.places.size(); ++i)
            EXPECT_TRUE(at_place(d.insets[i], d.frame, k.places[i]))
                << k.places[i] << ": " << describe(d.insets[i]) << " in the frame " << describe(d.frame);
    }
}

// The texts left of the frame (the vertical axis's values and label).
std::vector<std::string> left_texts(const Drawn& d)
{
    std::vector<std::string> texts;
    for (const Primitive* t : d.texts)
        if (t->arguments.size() > 1 && t->arguments[0] < d.frame.left && t->arguments[1] > d.frame.bottom) texts.push_back(t->text);
    return texts;
}

TEST(InsetPlaces, NoAxisIsRaisedForABox)
{
    std::vector<std::vector<std::string>> axes;
    for (const std::string& inset : {std::string(), "  inset " + twelve_rows + " / pos=ne;\n", std::string("  inset n mean / pos=n;\n")}) {
        DeviceRun run(bores + "  histogram diameter / normal;\n" + inset + "run;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        axes.push_back(left_texts(read(*pages[0])));
    }
    ASSERT_GE(axes[0].size(), 3u);
    EXPECT_EQ(axes[1], axes[0]);
    EXPECT_EQ(axes[2], axes[0]);
}

// Every text of the page at 7 points at least.
void expect_readable(const Drawn& d)
{
    const double least = 7.0 / 72 * d.units_per_inch - 0.05;
    for (const Primitive* t : d.texts) EXPECT_GE(t->font_size, least) << "'" << t->text << "'";
}

TEST(InsetPlaces, ABoxTooBigForItsAreaStopsAtSevenPointsAtItsPlace)
{
    DeviceRun run(bores + "  histogram diameter / normal;\n  inset " + twenty_eight_rows + " / pos=ne;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    const Drawn d = read(*pages[0]);
    ASSERT_EQ(d.insets.size(), 1u);
    const Rect box = d.insets[0];
    // its top right corner where NE puts it; taller than the frame, yet on the page
    EXPECT_TRUE(box.right > d.frame.right - 0.1 * d.frame.width() && box.top > d.frame.top - 0.1 * d.frame.height()) << describe(box);
    EXPECT_GE(box.bottom, 0);
    expect_readable(d);
    ASSERT_EQ(run.count(431, 977), 1) << run.ids();
    // a single plot has no cells to widen
    EXPECT_EQ(run.notes(980),
              std::vector<std::string>{"The inset at NE does not fit the plot with its text at 7 points; it is drawn at that "
                                       "size across the plot's edge (fewer rows or shorter labels would let it fit)."});
    // and no note that it was made to fit
    EXPECT_EQ(run.count(431, 717), 0) << run.ids();
}

TEST(InsetPlaces, ComparativeCellsOfOneRowKeepSevenPointText)
{
    // eight lots in one row of cells, each too narrow for its box
    qeltest::TempFolder folder;
    {
        std::ofstream lots(folder.path / "lots8.csv");
        lots << "lot,x\n";
        for (int k = 1; k <= 8; ++k)
            for (int i = 0; i < 12; ++i) lots << k << "," << 25 + 0.001 * ((i * 7 + k * 3) % 11 - 5) << "\n";
    }
    DeviceRun run(
        "libname e '" + folder.path.string() +
        "';\nproc capability data=e.lots8 noprint;\n  var x;\n"
        "  spec lsl=24.98 target=25 usl=25.02;\n  comphistogram x / class=lot normal ncols=8 nrows=1;\n  inset mean std / pos=ne;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    const auto pages = qeltest::rendered_segments(run.session.graphics());
    ASSERT_EQ(pages.size(), 1u);
    Drawn d = read(*pages[0]);
    // the first cell's box would reach over the vertical axis: it is left out with a note
    ASSERT_EQ(d.insets.size(), 7u);
    EXPECT_EQ(run.notes(987), std::vector<std::string>{"The inset at NE of the cell lot = 1 is not drawn: with its text at 7 points it "
                                                       "reaches past its cell over the axis values and labels, the cell labels or the "
                                                       "legend (NCOLS=7 would let it fit)."});
    expect_readable(d);
    // the values go under their labels, so that no box hides its neighbour's values
    std::sort(d.insets.begin(), d.insets.end(), [](const Rect& a, const Rect& b) { return a.left < b.left; });
    for (std::size_t k = 0; k + 1 < d.insets.size(); ++k)
        EXPECT_LE(d.insets[k].right, d.insets[k + 1].left + 0.2) << describe(d.insets[k]) << " " << describe(d.insets[k + 1]);
    // one covering note for the page, not one a cell; the boxes wider than their cells are noted once
    EXPECT_LE(run.count(431, 977), 1);
    EXPECT_EQ(run.count(431, 978), 1);
}

TEST(InsetPlaces, EachBoxOverThePlotsDataIsNotedOnceAPage)
{
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> notes;
    } cases[] = {
        {"NE over the bars, the curve and USL; no free corner",
         bores + "  histogram diameter / normal;\n  inset " + twelve_rows + " / pos=ne;\nrun;\n",
         {"The inset at NE covers bars, the normal curve and the USL line; POSITION=RM would keep them clear."}},
        {"two boxes over the data: a note each",
         bores + "  histogram diameter / normal;\n  inset n mean std / pos=sw;\n  inset " + twelve_rows + " / pos=ne;\nrun;\n",
         {"The inset at SW covers bars, the normal curve and the LSL line; POSITION=RM would keep them clear.",
          "The inset at NE covers bars, the normal curve and the USL line; POSITION=RM would keep them clear."}},
        {"a kernel density curve alone",
         "proc capability data=d.bores noprint;\n  var diameter;\n  histogram diameter / kernel;\n"
         "  inset n / pos=(24.9895, 8) data refpoint=tr;\nrun;\n",
         {"The inset at (24.9895, 8) covers the kernel density curve; POSITION=NW would keep them clear."}},
        {"a reference line",
         bores + "  histogram diameter / href=24.975;\n  inset n / pos=nw;\nrun;\n",
         {"The inset at NW covers the reference line; POSITION=NE would keep them clear."}},
        {"a box that covers nothing", bores + "  histogram diameter / normal;\n  inset n / pos=nw;\nrun;\n", {}},
        {"Q-Q points and line, a free corner",
         bores + "  qqplot diameter / normal(mu=est sigma=est);\n  inset n mean std / pos=sw;\nrun;\n",
         {"The inset at SW covers points and the reference line; POSITION=NW would keep them clear."}},
        {"a CDF plot's limit",
         bores + "  cdfplot diameter / normal;\n  inset n mean std / pos=nw;\nrun;\n",
         {"The inset at NW covers the LSL line; POSITION=RM would keep them clear."}},
        {"two pages, a note each",
         bores + "  histogram diameter / normal;\n  inset n mean std / pos=sw;\n  qqplot diameter / normal(mu=est sigma=est);\n"
                 "  inset n mean std / pos=sw;\nrun;\n",
         {"The inset at SW covers bars, the normal curve and the LSL line; POSITION=RM would keep them clear.",
          "The inset at SW covers points and the reference line; POSITION=NW would keep them clear."}},
        {"the right margin taken",
         bores + "  histogram diameter / normal;\n  inset " + twelve_rows + " / pos=ne;\n  inset n / pos=rm;\nrun;\n",
         {"The inset at NE covers bars, the normal curve and the USL line; no corner of the plot would keep them clear."}},
        {"P-P points and line",
         bores + "  ppplot diameter / normal;\n  inset n mean std / pos=ne;\nrun;\n",
         {"The inset at NE covers points and the reference line; POSITION=NW would keep them clear."}},
        {"a comparative plot has no margins",
         bores + "  comphistogram diameter / class=lot normal nrows=5;\n  inset mean std / pos=n;\nrun;\n",
         {"The inset at N covers bars, the normal curve and the target line; no corner of the plot would keep them clear."}},
        {"coordinates as written",
         bores + "  histogram diameter / normal;\n  inset n mean / pos=(50, 30) percent;\nrun;\n",
         {"The inset at (50, 30) covers bars and the target line; POSITION=RM would keep them clear."}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DeviceRun run(k.program);
        ASSERT_EQ(run.status, 0) << run.log.str();
        // a place that would keep the data clear (977), or that there is none (979)
        std::vector<std::string> notes = run.notes(977);
        for (const std::string& n : run.notes(979)) notes.push_back(n);
        EXPECT_EQ(notes, k.notes);
    }
}

TEST(InsetPlaces, ALimitAlongTheEdgeOfABoxIsCovered)
{
    // two CLASS variables: each cell's SE box stands on the frame's bottom, where the LSL
    // runs (the axis starts at it); the box's border hides the line, as the statistical
    // graph's note says too
    qeltest::TempFolder folder;
    {
        std::ofstream two(folder.path / "two.csv");
        two << "a,b,x\n";
        for (const char* a : {"A", "B"})
            for (const char* b : {"P", "Q"})
                for (int k = -20; k < 20; ++k) two << a << "," << b << "," << 25 + 0.0004 * k << "\n";
    }
    DeviceRun run("libname e '" + folder.path.string() +
                  "';\nproc capability data=e.two noprint;\n  spec lsl=24.98 usl=25.02;\n  class a b;\n"
                  "  qqplot x / normal(mu=est sigma=est);\n  inset n mean std / pos=se;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(run.notes(979), std::vector<std::string>{"The inset at SE covers the LSL line; no corner of the plot would keep them clear."})
        << run.ids();
}

TEST(InsetPlaces, TheSameBoxesAndNotesOnEveryDevice)
{
    std::vector<std::string> programs;
    for (const char* place : {"nw", "n", "ne", "e", "se", "s", "sw", "w"})
        programs.push_back(bores + "  histogram diameter / normal;\n  inset n mean std cpk / pos=" + place +
                           " header='Summary';\n"
                           "  comphistogram diameter / class=lot normal nrows=5;\n  inset mean std / pos=" +
                           place +
                           ";\n"
                           "  qqplot diameter / normal(mu=est sigma=est);\n  inset n mean std / pos=" +
                           place + ";\nrun;\n");
    programs.push_back(bores + "  histogram diameter / normal;\n  inset " + twenty_eight_rows +
                       " / pos=ne;\n  inset n mean / pos=sw;\nrun;\n");
    // texts are measured in each device's own units (float widths): a thousandth of a percent
    constexpr double tolerance = 0.001;
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        std::vector<std::vector<Rect>> boxes;
        std::vector<std::vector<std::string>> notes;
        for (const char* device : {"PNG", "PDF", "SVG"}) {
            DeviceRun run(program, device);
            ASSERT_EQ(run.status, 0) << device << run.log.str();
            std::vector<Rect> list;
            for (const auto* page : qeltest::rendered_segments(run.session.graphics()))
                for (const Rect& r : read(*page).insets) list.push_back(r);
            boxes.push_back(list);
            notes.push_back(run.notes(977));
        }
        ASSERT_FALSE(boxes[0].empty());
        for (std::size_t d = 1; d < boxes.size(); ++d) {
            EXPECT_EQ(notes[d], notes[0]) << "device " << d;
            ASSERT_EQ(boxes[d].size(), boxes[0].size());
            for (std::size_t i = 0; i < boxes[0].size(); ++i) {
                const Rect& a = boxes[d][i];
                const Rect& b = boxes[0][i];
                EXPECT_TRUE(std::fabs(a.left - b.left) < tolerance && std::fabs(a.right - b.right) < tolerance &&
                            std::fabs(a.top - b.top) < tolerance && std::fabs(a.bottom - b.bottom) < tolerance)
                    << "device " << d << " box " << i << ": " << describe(a) << " against " << describe(b);
            }
        }
    }
}

}  // namespace

namespace {

// The position of a tick value's tick along its axis: the major tick drawn from the frame's
// edge outwards next to the text (a horizontal axis's value is centred on its tick, so the
// tick is the first right of the text's start); a vertical axis's value is centred on it.
double tick_at(const qelhost::GraphSegment& page, const Rect& frame, const std::string& value, bool horizontal)
{
    double text_at = NAN, height = 0;
    for (const Primitive& p : page.primitives)
        if (p.kind == PrimitiveKind::text && p.text == value && p.arguments.size() > 2 &&
            (horizontal ? p.arguments[1] < frame.bottom : p.arguments[0] < frame.left)) {
            text_at = horizontal ? p.arguments[0] : p.arguments[1];
            height = p.arguments[2];
        }
    if (!horizontal) return text_at + height / 2;
    double tick = NAN;
    for (const Primitive& p : page.primitives)
        if (p.call == "ggdraw" && p.arguments.size() >= 4 && p.arguments[0] == p.arguments[2] && p.arguments[1] == frame.bottom &&
            p.arguments[3] < frame.bottom && p.arguments[0] > text_at && !(p.arguments[0] >= tick))
            tick = p.arguments[0];
    return tick;
}

TEST(InsetPlaces, DataPositionsOnProbabilityPlotsTakeThePercentsQuantile)
{
    // Weibull quantiles (threshold 900, scale 10, shape 2)
    qeltest::TempFolder folder;
    {
        std::ofstream out(folder.path / "wb.csv");
        out << "x\n";
        for (int i = 1; i <= 50; ++i) out << 900 + 10 * std::sqrt(-std::log(1 - (i - 0.5) / 50)) << "\n";
    }
    // the percent 50 on the percent axis, the data value at the tick value named
    struct Case {
        const char* distribution;
        const char* data;        // the data coordinate
        const char* data_value;  // the tick value it falls on (none: not checked)
    } cases[] = {
        {"normal(mu=est sigma=est)", "910", "910"},
        {"lognormal(theta=890 sigma=est zeta=est)", "910", "910"},
        {"weibull(c=est theta=890 sigma=est)", "910", "910"},
        // the data axis of the two-parameter Weibull holds log(x - threshold): 910 is on it
        {"weibull2(c=est sigma=est theta=895)", "910", nullptr},
        {"gamma(alpha=est theta=est sigma=est)", "910", "910"},
        {"beta(alpha=est beta=est theta=890 sigma=40)", "910", "910"},
        {"exponential(theta=890 sigma=est)", "910", "910"},
        {"sb(theta=890 sigma=40 delta=1 gamma=0.5)", "910", "910"},
        {"su(delta=1 gamma=0.5)", "910", "910"},
    };
    for (const Case& k : cases)
        for (const bool rotate : {false, true}) {
            const std::string where = rotate ? std::string("(") + k.data + ", 50)" : std::string("(50, ") + k.data + ")";
            SCOPED_TRACE(std::string(k.distribution) + (rotate ? " rotate" : ""));
            DeviceRun run("libname e '" + folder.path.string() + "';\nproc capability data=e.wb noprint;\n  probplot x / " +
                          k.distribution + (rotate ? " rotate" : "") + ";\n  inset n mean / pos=" + where + " data;\nrun;\n");
            ASSERT_EQ(run.status, 0) << run.log.str();
            EXPECT_EQ(run.count(431, 650) + run.count(431, 651), 0) << run.log.str();
            const auto pages = qeltest::rendered_segments(run.session.graphics());
            ASSERT_EQ(pages.size(), 1u);
            const Drawn d = read(*pages[0]);
            ASSERT_EQ(d.insets.size(), 1u) << run.log.str();
            // the box's lower left corner (REFPOINT=BL) on the percent's tick and the value's
            if (!rotate || k.data_value != nullptr) {
                EXPECT_NEAR(d.insets[0].left, tick_at(*pages[0], d.frame, rotate ? k.data_value : "50", true), 1e-3)
                    << describe(d.insets[0]);
            }
            if (rotate || k.data_value != nullptr) {
                EXPECT_NEAR(d.insets[0].bottom, tick_at(*pages[0], d.frame, rotate ? "50" : k.data_value, false), 1e-3)
                    << describe(d.insets[0]);
            }
            // a note names the position as the program wrote it
            for (const std::string& note : run.notes(977)) EXPECT_NE(note.find(where), std::string::npos) << note;
        }
}

TEST(InsetPlaces, APercentOffTheProbabilityAxisIsNoted)
{
    for (const char* percent : {"0", "100", "0.001", "101"}) {
        SCOPED_TRACE(percent);
        DeviceRun run(bores + "  probplot diameter / normal(mu=est sigma=est);\n  inset n / pos=(" + percent + ", 25) data;\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        EXPECT_EQ(run.notes(650), std::vector<std::string>{std::string("The inset position x = ") + percent +
                                                           " lies outside the horizontal axis; the inset is not drawn."});
    }
}

// The comparative pages' boxes: a box across its cell's edge is drawn after every panel of
// its page, within the page's frames (where no axis value or label, cell label or legend
// is) and clear of every other box; one that cannot be is not drawn, with a note naming its
// cell and a layout that would hold it.
TEST(InsetPlaces, BoxesAcrossTheirCellsEdgesHideNothing)
{
    qeltest::TempFolder folder;
    {
        std::ofstream grid(folder.path / "grid.csv");
        grid << "a,b,x\n";
        for (int a = 1; a <= 5; ++a)
            for (int b = 1; b <= 5; ++b)
                for (int k = 0; k < 20; ++k) grid << a << "," << b << "," << 10 + 0.05 * ((k * 7 + a * 3 + b) % 17 - 8) << "\n";
    }
    struct Case {
        const char* what;
        std::string program;
        int cells;
    } cases[] = {
        {"four lots, a box taller than its cell",
         "title 'Machined bore: capability by lot';\n" + bores +
             "  comphistogram diameter / class=lot normal nrows=4;\n"
             "  inset n mean std cpk / pos=nw header='Lot statistics of the bore diameter';\nrun;\n",
         5},
        {"5 x 5 cells, an 8-row box",
         "libname e '" + folder.path.string() +
             "';\nproc capability data=e.grid noprint;\n  spec lsl=9 target=10 usl=11;\n"
             "  comphistogram x / class=(a b) normal nrows=5 ncols=5;\n  inset n mean std min max range cp cpk / pos=ne;\nrun;\n",
         25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const char* device : {"PNG", "PDF"}) {
            SCOPED_TRACE(device);
            DeviceRun run(k.program, device);
            ASSERT_EQ(run.status, 0) << run.log.str();
            int drawn = 0;
            for (const auto* page : qeltest::rendered_segments(run.session.graphics())) {
                // the walls (frames) and the box bodies, in drawing order
                std::vector<std::pair<std::size_t, Rect>> walls, boxes;
                for (std::size_t i = 0; i < page->primitives.size(); ++i) {
                    const Primitive& p = page->primitives[i];
                    if (p.call != "ggfill" || p.arguments.size() < 6) continue;
                    const Rect r = rect_of(p);
                    // every panel's walls as large as the first's
                    if (p.arguments[5] == 3) boxes.push_back({i, r});
                    else if (walls.empty() || (std::fabs(r.width() - walls[0].second.width()) < 1e-6 &&
                                               std::fabs(r.height() - walls[0].second.height()) < 1e-6))
                        walls.push_back({i, r});
                }
                const auto overlap = [](const Rect& a, const Rect& b) {
                    return a.left < b.right - 1e-6 && b.left < a.right - 1e-6 && a.bottom < b.top - 1e-6 && b.bottom < a.top - 1e-6;
                };
                for (std::size_t i = 0; i < boxes.size(); ++i) {
                    const Rect& b = boxes[i].second;
                    // no panel drawn over it
                    for (const auto& [at, wall] : walls)
                        if (at > boxes[i].first) {
                            EXPECT_FALSE(overlap(wall, b)) << describe(b) << " under " << describe(wall);
                        }
                    // within the frames: the area the walls cover of it is all of it
                    double inside = 0;
                    for (const auto& [at, wall] : walls) {
                        const double w = std::fmin(b.right, wall.right) - std::fmax(b.left, wall.left);
                        const double h = std::fmin(b.top, wall.top) - std::fmax(b.bottom, wall.bottom);
                        if (w > 0 && h > 0) inside += w * h;
                    }
                    EXPECT_GE(inside, (b.right - b.left) * (b.top - b.bottom) * (1 - 1e-6)) << describe(b) << " beyond the frames";
                    // no other box under it (a box's header band lies on its body)
                    // (a box's border may lie over another's margin, not over its texts)
                    for (std::size_t j = 0; j < i; ++j) {
                        const Rect& o = boxes[j].second;
                        const Rect texts{o.left + 0.5, o.bottom + 0.5, o.right - 0.5, o.top - 0.5};
                        EXPECT_FALSE(overlap(texts, b)) << describe(b) << " over " << describe(o);
                    }
                }
                // each box has a Cpk row
                for (const Primitive* t : read(*page).texts) drawn += t->text == "Cpk";
            }
            // each box not drawn is noted with its cell and a layout that would hold it
            const std::vector<std::string> notes = run.notes(987);
            EXPECT_EQ(drawn + static_cast<int>(notes.size()), k.cells) << run.log.str();
            for (const std::string& note : notes)
                EXPECT_NE(note.find("is not drawn: with its text at 7 points it reaches past its cell over"), std::string::npos) << note;
        }
    }
}

TEST(InsetPlaces, AComparativePagesNoteNamesWhatEveryCellsBoxCovers)
{
    // lot A's box at NE covers the USL line only, lot B's the normal curve's peak
    qeltest::TempFolder folder;
    {
        std::ofstream two(folder.path / "two.csv");
        two << "lot,x\n";
        for (const char* lot : {"A", "B"})
            for (int i = 0; i < 30; ++i) two << lot << "," << (lot[0] == 'A' ? 24.988 : 25.012) + 0.0004 * ((i * 7) % 13 - 6) << "\n";
    }
    DeviceRun run("libname e '" + folder.path.string() +
                  "';\nproc capability data=e.two noprint;\n  spec lsl=24.98 target=25 usl=25.02;\n"
                  "  comphistogram x / class=lot normal nrows=2;\n  inset mean std / pos=ne;\nrun;\n");
    ASSERT_EQ(run.status, 0) << run.log.str();
    EXPECT_EQ(
        run.notes(979),
        std::vector<std::string>{"The inset at NE covers the normal curve and the USL line; no corner of the plot would keep them clear."})
        << run.log.str();
}

TEST(InsetPlaces, MarginBoxesKeepSevenPointText)
{
    struct Case {
        const char* what;
        std::string left, right;  // the LM and RM boxes' statements
        bool drawn;               // the RM box
    } cases[] = {
        {"a wide right box beside a left one: the plot narrows", "inset n mean std min max / pos=lm header='Left margin box';",
         "inset n mean std cp cpk / pos=rm header='Right margin box statistics of the bore';", true},
        {"boxes too wide for any plot between them: the right one is not drawn, noted",
         "inset n mean std min max / pos=lm header='LEFT MARGIN BOX: MACHINED BORE DIAMETERS';",
         "inset n mean std cp cpk / pos=rm header='RIGHT MARGIN BOX: MACHINED BORE DIAMETER';", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DeviceRun run(bores + "  histogram diameter / normal;\n  " + k.left + "\n  " + k.right + "\nrun;\n");
        ASSERT_EQ(run.status, 0) << run.log.str();
        const auto pages = qeltest::rendered_segments(run.session.graphics());
        ASSERT_EQ(pages.size(), 1u);
        const Drawn d = read(*pages[0]);
        expect_readable(d);
        const bool right_drawn = std::any_of(d.texts.begin(), d.texts.end(),
                                             [&](const Primitive* t) { return k.right.find("'" + t->text + "'") != std::string::npos; });
        EXPECT_EQ(right_drawn, k.drawn) << run.log.str();
        if (k.drawn) {
            EXPECT_EQ(run.count(431, 985), 0) << run.log.str();
        } else {
            EXPECT_EQ(run.notes(985),
                      std::vector<std::string>{"The inset in the right margin is not drawn: with its text at 7 points it would leave the "
                                               "plot too little of the page's width (shorter labels, fewer columns or a single margin "
                                               "inset would let it fit)."});
        }
    }
}

}  // namespace
