// Element routines of device-graphics panels on a recorded page: linear axes, axis labels
// and reference lines, histogram bars, grid and bottom-margin plot, the tile legend, CDF
// curves (against R) and segment clipping (against an independent Liang-Barsky clip).
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <fstream>
#include <sstream>

#include "output/output.h"
#include "tests/support/element_page.h"
#include "tests/support/test_paths.h"

namespace {

using qelhost::PrimitiveKind;
using qeltest::ElementPage;

// Option slots of the page's request. The first two are filled with numeric values through
// p.number, the other three with keyword codes through p.code, so a slot has to be set with the
// matching call.
constexpr int slot_hminor = 45;
constexpr int slot_hreflabpos = 53;
constexpr int slot_barlabel = 180;
constexpr int slot_clipspec = 194;
constexpr int slot_bmplot = 241;

// Vertical tick marks below the horizontal axis at y = 20: (x, length).
std::vector<std::pair<double, double>> horizontal_marks(ElementPage& p)
{
    // The result keeps the order in which the lines were recorded. Both axes can have been drawn
    // on the page, so the filter below has to pick out the horizontal axis's marks by geometry
    // alone.
    std::vector<std::pair<double, double>> marks;
    for (const auto* l : p.of(PrimitiveKind::line)) {
        const auto& a = l->arguments;
        // The comparisons are exact. A mark starts at the frame bottom, 20, keeps its x and runs
        // downwards; frame sides and reference lines that rise from 20 fail the last condition. A
        // line from (32, 20) to (32, 19) is kept as {32, 1}.
        if (a[0] == a[2] && a[1] == 20 && a[3] < 20) marks.push_back({a[0], 20 - a[3]});
    }
    return marks;
}

// ---- linear axes -------------------------------------------------------------------------

TEST(LinearAxes, LabelSkipMarksAndValues)
{
    // bar pitch 6; room 0.625 (half a cell), so a widest value of 2.5 pitches less the room
    // gives skip 2 and one of exactly one pitch gives skip 0
    struct Case {
        const char* what;
        double widest;
        // The axis 1..10 by 1 has ten tick positions. With skip 2 the values 1, 4, 7 and 10 are
        // written at long marks, and the other six positions get short ones, hence 4 and 6; with
        // skip 0 all ten are long.
        int majors, minors, values;
    } cases[] = {
        {"skip 2", 2.5 * 6 - 0.625, 4, 6, 4},
        {"exact fit", 6 - 0.625, 10, 0, 10},
    };
    for (const Case& k : cases) {
        ElementPage p(qel::plot_histogram);
        p.axes(1, 10, 1, 0, 10, 2);
        p.block.bin_width = 1;
        // Width 5 and spacing 1 make the pitch of 6 that the expected positions below are computed
        // from.
        p.gd.layout.bar_width = 5;
        p.gd.layout.bar_spacing = 1;
        p.gd.layout.widest_horizontal_label = k.widest;
        // With no minor ticks asked for, any short mark that is found stands for a skipped value.
        p.gd.panel.horizontal.minor_count = 0;
        qel::unilinx(&p.context, 0);
        int majors = 0, minors = 0;
        // A mark of length exactly 1 counts as major and any other length as minor. The
        // conditional picks the counter itself, so the += adds to one of the two variables.
        for (auto [x, length] : horizontal_marks(p)) (length == 1 ? majors : minors) += 1;
        EXPECT_EQ(majors, k.majors) << k.what;
        EXPECT_EQ(minors, k.minors) << k.what;
        const auto texts = p.of(PrimitiveKind::text);
        // This has to stop the test when it fails, since texts[0] and texts[1] are read below.
        ASSERT_EQ(static_cast<int>(texts.size()), k.values) << k.what;
        // the first value at the first bar's middle (20 + 2.5), each next one (skip + 1) pitches on
        const double step = k.values == 4 ? 18 : 6;
        // With skip 2 the values stand 3 x 6 = 18 apart, at 22.5, 40.5, 58.5 and 76.5; with skip 0
        // they stand 6 apart.
        for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_NEAR(texts[i]->arguments[0], 22.5 + step * i, 1e-9) << k.what;
        EXPECT_EQ(texts[0]->text, "1");
        // The second text tells the two cases apart by value too: 1 + 3 steps gives 4, and 1 + 1
        // step gives 2.
        EXPECT_EQ(texts[1]->text, k.values == 4 ? "4" : "2");
    }
}

TEST(LinearAxes, MinorTicksFromTheOptionOrTheDefinition)
{
    // 0..10 by 2: six majors at 20, 32, ..., 80
    struct Case {
        const char* what;
        double hminor;  // < 0: not given
        // Six majors leave five gaps, so the expected count is five times the ticks in a gap: 5 x
        // 3 = 15 by default and 5 x 1 = 5. The huge request yields 5000, which is 1000 a gap, so
        // the number is capped there.
        int minors;
    } cases[] = {{"default 3", -1, 15}, {"HMINOR=0", 0, 0}, {"HMINOR=1", 1, 5}, {"HMINOR huge", 1e9, 5000}};
    for (const Case& k : cases) {
        ElementPage p(qel::plot_cdf);
        p.axes(0, 10, 2, 0, 100, 20);
        p.gd.layout.widest_horizontal_label = 1;
        // This is the panel definition's count. It applies when the option slot is left unset, and
        // an option of 0 still overrides it, which is why 0 and "not given" are separate cases.
        p.gd.panel.horizontal.minor_count = 3;
        // A negative value leaves the slot untouched instead of storing it, so the default case
        // really runs without the option.
        if (k.hminor >= 0) p.number(slot_hminor, k.hminor);
        qel::unilinx(&p.context, 0);
        int majors = 0, minors = 0;
        for (auto [x, length] : horizontal_marks(p)) (length == 1 ? majors : minors) += 1;
        EXPECT_EQ(majors, 6) << k.what;
        EXPECT_EQ(minors, k.minors) << k.what;
    }
}

TEST(LinearAxes, ZeroSnapDiffersBetweenTheAxes)
{
    // -0.3 + 3 x 0.1 leaves about 2.8e-17; -1 + (1 + 5e-6) leaves about 5e-6
    struct Case {
        double minimum, maximum, step;
        // Position, within the texts of one axis, of the tick whose computed value should have
        // been zero: the fourth tick for -0.3 by 0.1, the second for -1 by 1.000005.
        std::size_t index;
        // Both axes write a residue of 2.8e-17 as "0". One of 5e-6 is still taken as zero on the
        // horizontal axis but written out on the vertical one, so the two tolerances must not be
        // merged.
        bool horizontal_zero, vertical_zero;
    } cases[] = {{-0.3, 1, 0.1, 3, true, true}, {-1, 1, 1 + 5e-6, 1, true, false}};
    for (const Case& k : cases) {
        ElementPage p(qel::plot_cdf);
        // Both axes get the same range and step, so a difference in the texts can come only from
        // the axis routines.
        p.axes(k.minimum, k.maximum, k.step, k.minimum, k.maximum, k.step);
        p.gd.layout.widest_horizontal_label = 0.5;
        p.gd.layout.horizontal_decimals = 99;  // the general form: an unsnapped residue would show
        p.gd.layout.value_height = 1;
        qel::unilinx(&p.context, 0);
        const auto h = p.texts();
        ASSERT_GT(h.size(), k.index);
        EXPECT_EQ(h[k.index] == "0", k.horizontal_zero) << h[k.index];
        // The page keeps adding to one list of texts. The horizontal count is taken before uniliny
        // runs, so that index k of the vertical axis is found at before + k.
        const std::size_t before = h.size();
        qel::uniliny(&p.context, 0);
        const auto v = p.texts();
        ASSERT_GT(v.size(), before + k.index);
        EXPECT_EQ(v[before + k.index] == "0", k.vertical_zero) << v[before + k.index];
    }
}

TEST(LinearAxes, TwoColumnsStopTheValuesAtThePanelEdge)
{
    // 0..1000 by 250: "1000" centred on the axis end would reach 2.7 beyond it; the first
    // value's overhang is 0.675 and the margin 0.5, so it is not drawn with NCOLS=2
    for (int columns : {1, 2}) {
        ElementPage p(qel::plot_cdf);
        p.axes(0, 1000, 250, 0, 100, 20);
        p.gd.layout.widest_horizontal_label = 1;
        // One column allows the last value to hang over the panel edge. With two, "1000" needs 2.7
        // while 0.675 + 0.5 = 1.175 is allowed, so four of the five values remain.
        p.request.columns = columns;
        qel::unilinx(&p.context, 0);
        EXPECT_EQ(p.texts().size(), columns == 1 ? 5u : 4u);
    }
}

TEST(LinearAxes, ExplicitTextsThenNumbersAndPercentsOfQqPlots)
{
    ElementPage p(qel::plot_cdf);
    p.axes(0, 4, 1, 0, 100, 20);
    p.gd.layout.widest_horizontal_label = 1;
    const char* texts[] = {"low", "mid"};
    const std::int16_t lengths[] = {3, 3};
    // Two texts are given for five ticks. They label the first two ticks, and the remaining ones
    // fall back to their numbers 2, 3 and 4.
    p.gd.panel.horizontal.tick_text_count = 2;
    p.gd.panel.horizontal.tick_texts = texts;
    // The texts travel as pointers with separate lengths. The arrays are locals of the test and
    // have to stay alive until unilinx has run.
    p.gd.panel.horizontal.tick_text_lengths = lengths;
    qel::unilinx(&p.context, 0);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"low", "mid", "2", "3", "4"}));

    // a Q-Q plot's quantile axis with PCTLSCALE shows the normal percents, at most 4 characters
    ElementPage q(qel::plot_qq);
    q.axes(-2, 2, 1, 0, 10, 2);
    q.gd.layout.widest_horizontal_label = 1;
    q.request.percentile_scale = 1;
    q.curves[0].code = qel::code_normal;
    // Mean 0 and standard deviation 1 make the axis value itself the normal quantile, so the tick
    // at -2 is expected to show 100 pnorm(-2).
    q.curves[0].parameters[0] = 0;
    q.curves[0].parameters[1] = 1;
    qel::unilinx(&q.context, 0);
    const auto shown = q.texts();
    ASSERT_EQ(shown.size(), 5u);
    // 100 pnorm(-2 .. 2) = 2.275, 15.87, 50, 84.13, 97.72
    const double expected[] = {2.275013194817921, 15.865525393145708, 50, 84.134474606854297, 97.724986805182084};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_LE(shown[i].size(), 4u) << shown[i];
        // Four characters leave one decimal for a value such as 15.87, so rounding can move it by
        // up to 0.05; the tolerance of 0.06 lies just above that.
        EXPECT_NEAR(std::stod(shown[i]), expected[i], 0.06) << shown[i];
    }
}

TEST(LinearAxes, UnusableSpacingDrawsNoTicksAndNotesOnce)
{
    ElementPage p(qel::plot_cdf);
    p.axes(0, 10, 2, 0, 100, 20);
    // The minimum is 0 as well, so the horizontal range is empty. The vertical step below fails in
    // another way, which covers both kinds of unusable spacing in one call of unigax.
    p.block.axis_maximum = 0;  // no range
    p.block.vertical_step = std::nan("");
    // The axis label is a text too. It is suppressed so that the check for no texts speaks of the
    // tick values alone.
    p.gd.layout.vertical_label_suppressed = 1;
    qel::unigax(&p.context);
    EXPECT_TRUE(horizontal_marks(p).empty());
    EXPECT_TRUE(p.texts().empty());
    // Both axes are unusable, yet a single note is expected for the graph.
    EXPECT_EQ(p.ids(), "439/935");
}

TEST(LinearAxes, VerticalAxisDrawsFrameSidesUnlessNoframe)
{
    for (int noframe : {0, 1}) {
        ElementPage p(qel::plot_cdf);
        p.axes(0, 10, 2, 0, 100, 20);
        p.request.noframe = static_cast<std::uint8_t>(noframe);
        // One minor tick in each of the five gaps of 0..100 by 20 gives the 5 in the expected 6 +
        // 5 below.
        p.gd.panel.vertical.minor_count = 1;
        qel::uniliny(&p.context, 0);
        int right = 0, top = 0, left_ticks = 0;
        for (const auto* l : p.of(PrimitiveKind::line)) {
            const auto& a = l->arguments;
            // The frame on these pages runs from x 20 to 80 and from y 20 to 70. The right side is
            // recognised by both ends at x 80, the top by both ends at y 70 and the full width.
            if (a[0] == 80 && a[2] == 80) ++right;
            if (a[1] == 70 && a[3] == 70 && a[0] == 20 && a[2] == 80) ++top;
            // Major and minor ticks are counted together here, since both start on the axis at x
            // 20 and run left; their lengths are not compared.
            if (a[1] == a[3] && a[0] == 20 && a[2] < 20) ++left_ticks;
        }
        EXPECT_EQ(right, noframe ? 0 : 1);
        EXPECT_EQ(top, noframe ? 0 : 1);
        EXPECT_EQ(left_ticks, 6 + 5) << "six majors, one minor between each pair";
        auto texts = p.texts();
        ASSERT_EQ(texts.size(), 7u) << "the values, then the label of the first panel column";
        // The axis label is recorded after the tick values, so removing the last text leaves just
        // the values to compare.
        texts.pop_back();
        EXPECT_EQ(texts, (std::vector<std::string>{"0", "20", "40", "60", "80", "100"}));
        // The drawing state is shared by the element routines, so the axis has to leave the line
        // width at 1 for whatever is drawn next.
        EXPECT_EQ(p.gd.state->line_width, 1);
    }
}

// ---- axis labels and reference lines ----------------------------------------------------

// The text a catalog message gives with these arguments, formatted by the host; numbers
// go in as the legends write them.
qel::MessageText shown(double value)
{
    // A message built from several numbers holds up to three of these results at once. push_back
    // on a deque leaves references to earlier elements valid, whereas a vector could move them;
    // being static, the deque also outlives the return from this function.
    static std::deque<qel::ShownNumber> kept;  // texts stay where they are
    kept.push_back(qel::stat_shown_number(value, true));
    return kept.back().message();
}

// Builds the expected text from the same catalog the library reads, so the tests check which
// message is selected and with which arguments, not its wording. The arguments are handed on
// unchanged and must match the placeholders in order.
template <class... A>
std::string expected_message(int catalog, int number, A... args)
{
    char format[512] = {};
    // The raw format is read just to prove that the message exists. Without this check an absent
    // message could give an empty expectation that an equally empty label would satisfy.
    const int n = qel::wkread(catalog, number, format, sizeof format - 1);
    EXPECT_GT(n, 0) << catalog << "/" << number;
    // the catalog text with its placeholders filled
    char field[300] = {};
    // The formatted text comes back with a length and may be padded with blanks. The blanks are
    // trimmed below, and a length of zero or less becomes an empty string.
    int length = qel::xpmstra(field, 260, catalog, number, args...);
    while (length > 0 && field[length - 1] == ' ') --length;
    return std::string(field, static_cast<std::size_t>(length > 0 ? length : 0));
}

TEST(AxisLabels, MessageSelection)
{
    struct Case {
        const char* what;
        qel::PlotKind kind;
        int code;
        bool fitted, classes, pctlscale;
        // The first parameter is set per case because its value selects the message: for the
        // weibull2 Q-Q label 1 is not tried, 0 gives message 192 without arguments, and a missing
        // value gives 191 with the parameter shown.
        double p0;
        int catalog, number, arguments;  // arguments: 0 none, 1 parameter 3, 2 parameters 3 and 4, 3 parameter 1
    } cases[] = {
        {"qq normal", qel::plot_qq, 0, true, false, false, 1, 308, 185, 0},
        {"qq lognormal pctlscale", qel::plot_qq, 1, true, false, true, 1, 308, 194, 1},
        {"qq lognormal unfitted", qel::plot_qq, 1, false, false, false, 1, 431, 759, 0},
        {"prob beta", qel::plot_probability, 5, true, false, false, 1, 308, 198, 2},
        {"prob gamma unfitted", qel::plot_probability, 4, false, false, false, 1, 431, 765, 0},
        {"qq sb", qel::plot_qq, 6, true, false, false, 1, 308, 1134, 2},
        {"qq weibull2 c=0", qel::plot_qq, 8, true, false, false, 0, 308, 192, 0},
        {"prob weibull2 c=0", qel::plot_probability, 8, true, false, false, 0, 308, 200, 0},
        {"qq weibull2 missing c", qel::plot_qq, 8, true, false, false, std::nan(""), 308, 191, 3},
        {"pp lognormal", qel::plot_pp, 1, true, false, false, 1, 308, 212, 9},
        {"pp lognormal with class", qel::plot_pp, 1, true, true, false, 1, 308, 1051, 0},
    };
    for (const Case& k : cases) {
        ElementPage p(k.kind);
        p.curves[0].code = k.code;
        p.curves[0].ready = k.fitted;
        // The four values differ from one another in every case, so a label that shows the wrong
        // parameter, or the right ones in the wrong order, does not match.
        const double params[4] = {k.p0, 2.5, 0.75, 1.5};
        std::memcpy(p.curves[0].parameters, params, sizeof params);
        // A class variable changes the P-P label: the same lognormal fit gives message 212 with
        // three parameters without classes and 1051 without arguments with them.
        p.classes.variable_count = k.classes ? 1 : 0;
        p.request.percentile_scale = k.pctlscale;
        char text[261];
        // The label is compared by the returned length, so the test does not rely on a terminating
        // zero in the buffer.
        const int length = qel::unihlab(&p.context, text);
        std::string expected;
        switch (k.arguments) {
        case 0: expected = expected_message(k.catalog, k.number); break;
        // The array counts from 0, so parameter 3 is params[2], here 0.75.
        case 1: expected = expected_message(k.catalog, k.number, shown(params[2])); break;
        case 2: expected = expected_message(k.catalog, k.number, shown(params[2]), shown(params[3])); break;
        case 3: expected = expected_message(k.catalog, k.number, shown(params[0])); break;
        // Reached by the case with 9. The message takes parameters 1, 3 and 2 in that order, which
        // with these values are 1, 0.75 and 2.5.
        default: expected = expected_message(k.catalog, k.number, shown(params[0]), shown(params[2]), shown(params[1])); break;
        }
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), expected) << k.what;
    }
    // vertical labels: histogram scales and the P-P label with the variable's name
    struct VCase {
        qel::PlotKind kind;
        // The message depends on the plot kind as well as the scale: scale 0 selects 304 for a
        // histogram and 488 for a CDF plot.
        int scale, number;
    } vcases[] = {{qel::plot_histogram, 0, 304}, {qel::plot_histogram, 1, 478}, {qel::plot_histogram, 2, 476},
                  {qel::plot_cdf, 0, 488},       {qel::plot_cdf, 1, 486},       {qel::plot_cdf, 2, 490}};
    for (const VCase& k : vcases) {
        ElementPage p(k.kind);
        p.request.vertical_scale = k.scale;
        char text[261];
        const int length = qel::univlab(&p.context, text);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), expected_message(308, k.number));
    }
    ElementPage pp(qel::plot_pp);
    char text[261];
    const int length = qel::univlab(&pp.context, text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), expected_message(308, 174, "WIDTH"));
}

TEST(AxisLabels, HorizontalLabelTooWideIsShrunkWithOneNote)
{
    // the name WIDTH (5 characters, 0.45 x 3 x 5 = 6.75 wide) in a panel of 4 across: the
    // height that fits (3 x 4 / 6.75) is below the readable 7 points (1.944 percent of the
    // 480-pixel page), so the label is drawn at that height and cut with an ellipsis
    ElementPage p(qel::plot_histogram);
    p.axes(0, 10, 1, 0, 10, 2);
    // The panel now spans 20 to 24, which is why the label's centre is expected at 22 below.
    p.gd.layout.frame_width = 4;
    qel::unighlb(&p.context);
    // The second call draws the label again but must not repeat the note, hence two texts and one
    // id.
    qel::unighlb(&p.context);
    const auto texts = p.of(PrimitiveKind::text);
    ASSERT_EQ(texts.size(), 2u);
    // Seven points are 7/72 inch, or 9.33 pixels at 96 to the inch; on a page 480 pixels high that
    // is 1.944 percent.
    const double readable = 7.0 / 72 * 96 / 480 * 100;
    // At the readable height a character is 0.45 x 1.944 = 0.875 wide, so four fit into 4 units:
    // three letters and the ellipsis, which is one character but three bytes in UTF-8.
    EXPECT_EQ(texts[0]->text, "WID\xE2\x80\xA6");
    EXPECT_NEAR(texts[0]->arguments[2], readable, 1e-6);
    EXPECT_NEAR(texts[0]->arguments[0], 22, 1e-9) << "centred on the panel";
    EXPECT_EQ(p.ids(), "189/334") << "once per graph";
    ASSERT_EQ(p.host.session.messages()[0].args.size(), 1u);
    // The note's argument is the height kept, as a whole percentage of the original height 3. 100
    // x 1.944 / 3 = 64.8 is cut to 64, not rounded.
    EXPECT_EQ(p.host.session.messages()[0].args[0], std::to_string(static_cast<int>(100 * readable / 3)));
}

TEST(ReferenceLines, HrefStackingAndRangeNotes)
{
    // HREFLABPOS=2, label height 2: t = 70 - 2 = 68, then 66, 64, ...; the frame bottom is 20
    ElementPage p(qel::plot_histogram);
    p.axes(0, 10, 1, 0, 10, 2);
    p.values({{5, 3}});
    // On the axis 0..10 a value v lies at x = 20 + 6v, so 1 is drawn at 26. The last value, 12, is
    // beyond the maximum: it gets neither line nor label but a note.
    const double href[] = {1, 2, 3, 4, 12};
    qel::TextListEntry labels[5] = {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}};
    p.request.href_values = href;
    p.request.href_labels = labels;
    p.request.href_count = 5;
    p.number(slot_hreflabpos, 2);
    qel::unighrl(&p.context, &p.cell);
    int lines = 0;
    // Reference lines are vertical, so equal x at both ends identifies them.
    for (const auto* l : p.of(PrimitiveKind::line)) lines += l->arguments[0] == l->arguments[2] ? 1 : 0;
    EXPECT_EQ(lines, 4) << "12 lies beyond the axis";
    const auto texts = p.of(PrimitiveKind::text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NEAR(texts[0]->arguments[1], 68, 1e-9);
    EXPECT_NEAR(texts[1]->arguments[1], 66, 1e-9);
    EXPECT_NEAR(texts[2]->arguments[1], 64, 1e-9);
    EXPECT_NEAR(texts[3]->arguments[1], 62, 1e-9);
    // The label starts at 26 + 0.75 = 26.75: half of the height 2, times the factor 0.75 that
    // turns a height into a horizontal distance.
    EXPECT_NEAR(texts[0]->arguments[0], 26 + 2 * 0.5 * 0.75, 1e-9) << "right of the line by half a height";
    EXPECT_EQ(p.ids(), "189/341");

    // a restart at the top once a label would fall below the frame
    ElementPage q(qel::plot_histogram);
    q.axes(0, 10, 1, 0, 10, 2);
    q.values({{5, 3}});
    q.gd.layout.frame_height = 5;  // t = 23: 23, 21, then 19 < 20 starts again at 23
    q.request.href_values = href;
    q.request.href_labels = labels;
    // The first three values and labels of the arrays above are used again, all inside the axis,
    // so three labels are expected.
    q.request.href_count = 3;
    q.number(slot_hreflabpos, 2);
    qel::unighrl(&q.context, &q.cell);
    const auto qt = q.of(PrimitiveKind::text);
    ASSERT_EQ(qt.size(), 3u);
    // The third label is back at the height of the first, because 19 would lie below the frame
    // bottom at 20.
    EXPECT_NEAR(qt[2]->arguments[1], 23, 1e-9);
}

TEST(ReferenceLines, VrefOutsideNotesOnlyForTheFirstCell)
{
    ElementPage p(qel::plot_histogram);
    p.axes(0, 10, 1, 0, 10, 2);
    p.values({{5, 3}});
    // The copy is taken before the links are changed, so it does not point to itself once the
    // page's cell is linked to it.
    qel::ClassCell other = p.cell;
    p.classes.variable_count = 1;
    p.cell.links.left = &other;
    // One value lies above the axis 0..10 and one below, so both ends of the range are tried;
    // together they give a single note.
    const double vref[] = {20, -5};
    p.request.vref_values = vref;
    p.request.vref_count = 2;
    // This cell is drawn first on purpose. Were it second, its silence could be explained by the
    // note having been given already.
    qel::unigvrl(&p.context, &other);
    EXPECT_EQ(p.ids(), "");
    qel::unigvrl(&p.context, &p.cell);
    EXPECT_EQ(p.ids(), "439/161");
    EXPECT_TRUE(p.of(PrimitiveKind::line).empty());
}

// ---- histogram bars -----------------------------------------------------------------------

// Bars of width 5 (pitch 6) from x = 20, heights in counts on a 0..10 axis.
void bar_panel(ElementPage& p, const std::vector<double>& heights)
{
    p.axes(0, 10, 1, 0, 10, 2);
    // The block keeps a pointer into this vector, so it has to outlive the function. One vector
    // serves every page: the next call replaces its contents, so a test has to finish with one
    // page's bars before it calls bar_panel for another.
    static std::vector<double> storage;
    storage = heights;
    p.block.bins = storage.data();
    p.block.bin_count = static_cast<std::int32_t>(heights.size());
    // A default that is not the sum of the heights. Tests that depend on the sample size set their
    // own after this call, or it would be overwritten.
    p.block.n = 20;
    p.gd.layout.bar_width = 5;
    p.gd.layout.bar_spacing = 1;
    // One data unit equals one pitch, 5 + 1, so bar k starts at x = 20 + 6k and data value v lies
    // at 20 + 6v.
    p.gd.layout.x_scale = 6;
    p.gd.layout.x_offset = 20;  // bar k spans k .. k + 5/6 in data units
    for (int k = 0; k < 3; ++k) {
        // Pattern and colour names are fixed fields of eight characters padded with blanks,
        // without a terminating zero. Zone 0 is the style between the limits, zone 1 the one below
        // LSL and zone 2 the one above USL.
        std::memcpy(p.gd.zones[k].pattern, "S       ", 8);
        std::memcpy(p.gd.zones[k].colour, k == 0 ? "BLUE    " : "RED     ", 8);
    }
}

TEST(HistogramBars, ZonesSplitsAndTheirOrder)
{
    // LSL at data 1.5 (x 29) splits bar 1 (26..31); USL at 4.2 (x 45.2) splits bar 4 (44..49)
    ElementPage p(qel::plot_histogram);
    bar_panel(p, {2, 3, 4, 5, 6, 1});
    p.block.lsl = 1.5;
    p.block.lsl_given = 1;
    p.block.usl = 4.2;
    p.block.usl_given = 1;
    // The bars that hold the limits are given by index, counted from 0. They have to agree with
    // the limits themselves: 1.5 falls in bar 1 and 4.2 in bar 4.
    p.block.lsl_bin = 1;
    p.block.usl_bin = 4;
    qel::unigbr2(&p.context, &p.cell);
    // bar 0 below LSL; bar 5 above USL; bar 1 split (slot 1, then slot 0), bar 4 split (slot
    // 0, then slot 2), each part drawn with the other side blanked; bars 2, 3 inside
    const auto fills = p.of(PrimitiveKind::rectangle);
    ASSERT_EQ(fills.size(), 8u);
    const int red = qel::ggcnum("RED     "), blue = qel::ggcnum("BLUE    ");
    // Listed in drawing order: the outer bars 0 and 5, the two parts of bar 1, the two parts of
    // bar 4, then the inner bars 2 and 3. A change in that order fails here even if the picture
    // stays the same.
    const int colours[8] = {red, red, red, blue, blue, red, blue, blue};
    // Left edges 20 + 6k for bars 0, 5, 1, 1, 4, 4, 2, 3. Both parts of a split bar have the whole
    // bar's left edge, as the blanking and not the rectangle limits what shows.
    const double lefts[8] = {20, 50, 26, 26, 44, 44, 32, 38};
    const bool blanked[8] = {false, false, true, true, true, true, false, false};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<int>(fills[i]->arguments[4]), colours[i]) << i;
        EXPECT_NEAR(fills[i]->arguments[0], lefts[i], 1e-9) << i;
        EXPECT_EQ(!fills[i]->clip.empty(), blanked[i]) << i;
    }
    EXPECT_EQ(p.of(PrimitiveKind::line).size(), 2u) << "the LSL and USL lines";
    // The areas blanked for the split bars have to be removed again, or later elements would be
    // cut by them.
    EXPECT_TRUE(p.seg().blank_areas.empty());
}

TEST(HistogramBars, EqualStylesNeedNoSplitAndClipspecOptions)
{
    struct Case {
        const char* what;
        int clipspec;       // 0 none, 1 CLIP, 2 NOFILL
        bool same_colours;  // every zone blue
        int blanks;         // fills drawn with a side blanked
        // Three bars give three fills when no split is needed. With NOFILL bar 1 is drawn in two
        // blanked parts, which makes four; CLIP gives one fill and one blanked part fewer.
        int fills;
        bool first_empty;  // the bar below LSL is drawn with pattern E
    } cases[] = {
        {"same style", 0, true, 0, 3, false},
        {"NOFILL", 2, false, 2, 4, true},
        {"CLIP", 1, false, 1, 3, false},
    };
    for (const Case& k : cases) {
        ElementPage p(qel::plot_histogram);
        bar_panel(p, {2, 3, 4});
        // With one colour and the same pattern in all zones the two sides of LSL look alike, so
        // bar 1 is expected to be drawn once and unblanked.
        if (k.same_colours)
            for (auto& z : p.gd.zones) std::memcpy(z.colour, "BLUE    ", 8);
        p.block.lsl = 1.5;
        p.block.lsl_given = 1;
        p.block.lsl_bin = 1;
        p.results.percent_below_lsl = 0;  // nothing observed below LSL
        // Zero means the option is not given, and the slot is then left unset.
        if (k.clipspec) p.code(slot_clipspec, k.clipspec);
        qel::unigbr2(&p.context, &p.cell);
        const auto fills = p.of(PrimitiveKind::rectangle);
        int blanks = 0;
        for (const auto* f : fills) blanks += f->clip.empty() ? 0 : 1;
        EXPECT_EQ(blanks, k.blanks) << k.what;
        EXPECT_EQ(static_cast<int>(fills.size()), k.fills) << k.what;
        if (k.first_empty) {
            ASSERT_FALSE(fills.empty());
            EXPECT_FALSE(fills[0]->fill) << "an empty pattern is outline only";
        }
    }
}

TEST(HistogramBars, BarLabelsAndTheSampleSizeLegend)
{
    ElementPage p(qel::plot_histogram);
    bar_panel(p, {2, 3, 4});
    // Replaces the 20 that bar_panel stored, so the percent labels are 2/50, 3/50 and 4/50: 4, 6
    // and 8.
    p.block.n = 50;
    p.request.vertical_scale = 1;  // counts
    // The label's unit is independent of the axis: the axis shows counts while the bars are
    // labelled in percent.
    p.code(slot_barlabel, 2);      // PERCENT
    p.classes.legend_mode = 1;
    qel::unigbr2(&p.context, &p.cell);
    const auto t = p.texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "4.00");
    EXPECT_EQ(t[1], "6.00");
    EXPECT_EQ(t[2], "8.00");
    // The legend is recorded after the bar labels, so it is the fourth text.
    EXPECT_EQ(t[3], "N = 50");

    // a legend wider than the frame is noted once per graph and not drawn
    ElementPage q(qel::plot_histogram);
    bar_panel(q, {2});
    q.gd.layout.frame_width = 5;
    q.classes.legend_mode = 1;
    qel::unigbr2(&q.context, &q.cell);
    // The second call shows that the note about the legend is not repeated on the same graph.
    qel::unigbr2(&q.context, &q.cell);
    EXPECT_TRUE(q.texts().empty());
    EXPECT_EQ(q.ids(), "439/131");
}

TEST(HistogramBars, HangingBarsFollowTheCurve)
{
    ElementPage p(qel::plot_histogram);
    bar_panel(p, {2, 3, 4});
    p.block.bin_width = 1;
    // With bin width 1 and first index 0 the bar middles are 0.5, 1.5 and 2.5, the x values used
    // in the loop below. The curve's mean of 1.5 puts its peak over the second bar.
    p.block.axis_minimum = 0.5;
    p.block.first_bin_index = 0;
    p.request.hanging = 1;
    p.curves[0].code = qel::code_normal;
    // The curve has to be marked as fitted; the page at the end of this test leaves this out and
    // gets a note instead of bars.
    p.curves[0].ready = 1;
    p.curves[0].parameters[0] = 1.5;
    p.curves[0].parameters[1] = 1;
    p.block.height_scale = 1;
    p.values({{0.6, 5}, {1.2, 10}, {2.4, 5}});
    qel::unihang(&p.context, &p.cell);
    const auto lines = p.of(PrimitiveKind::line);
    ASSERT_EQ(lines.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const double x = 0.5 + k;
        // N x bin width x the normal density at the bar's middle, in counts
        const double expected = 20 * std::exp(-0.5 * (x - 1.5) * (x - 1.5)) / std::sqrt(2 * M_PI);
        // Turns the page coordinate back into counts by undoing the layout's offset and scale.
        const double top = (lines[k]->arguments[1] - p.gd.layout.y_offset) / p.gd.layout.y_scale;
        EXPECT_NEAR(top, expected, 1e-12 * expected);
        // The bar hangs from the curve by its own height: the first one, of 2 counts, reaches from
        // 4.84 down to 2.84 and not to the axis.
        EXPECT_NEAR(lines[k]->arguments[1] - lines[k]->arguments[3], p.block.bins[k] * p.gd.layout.y_scale, 1e-9);
    }

    // an unfitted curve: note and nothing drawn
    ElementPage q(qel::plot_histogram);
    bar_panel(q, {2});
    qel::unihang(&q.context, &q.cell);
    EXPECT_EQ(q.ids(), "431/827");
    EXPECT_TRUE(q.of(PrimitiveKind::line).empty());
}

// ---- grid, bottom-margin plot, legend -----------------------------------------------------

TEST(GridAndMargins, GridLinesAcrossOrAlong)
{
    for (int across : {0, 1}) {
        ElementPage p(qel::plot_qq);
        // 3 steps of 1/3 reach the far edge only within rounding
        p.axes(0, 1, 1.0 / 3, 0, 1, 1.0 / 3);
        qel::unigrid(&p.context, across);
        const auto lines = p.of(PrimitiveKind::line);
        // Both ends are included: lines at 0, 1/3, 2/3 and 1.
        ASSERT_EQ(lines.size(), 4u);
        for (const auto* l : lines) EXPECT_EQ(across ? l->arguments[1] == l->arguments[3] : l->arguments[0] == l->arguments[2], true);
        // The last line has to meet the frame's far edge, the top at 70 for horizontal lines and
        // the right side at 80 for vertical ones.
        EXPECT_NEAR(across ? lines[3]->arguments[1] : lines[3]->arguments[0], across ? 70 : 80, 1e-9);
    }
}

TEST(GridAndMargins, BottomMarginPlots)
{
    struct Case {
        const char* what;
        int kind;
        double band;
        std::vector<std::pair<double, int>> values;
        // For the 30 repeats the stack at 2 takes 10 markers, one for each place, the single value
        // 3 takes one, and one more goes with the key. The thin band has a marker for its value
        // but no key. In the carpet the repeated value 3 becomes a filled rectangle, the single
        // value 2 does not.
        int markers, fills;
        const char* ids;
    } cases[] = {
        {"schematic, nothing beyond the fences", 2, 8, {{1, 1}, {2, 2}, {3, 1}, {4, 1}}, 0, 0, ""},
        {"schematic, one outlier", 2, 8, {{1, 1}, {2, 2}, {3, 1}, {40, 1}}, 1, 0, ""},
        {"dot plot, 30 repeats in 10 places", 3, 22, {{2, 30}, {3, 1}}, 1 + 10 + 1, 0, ""},
        {"dot plot in a thin band", 3, 3, {{2, 1}}, 1, 0, "431/875"},
        {"carpet", 4, 4, {{2, 1}, {3, 4}}, 0, 1, ""},
    };
    for (const Case& k : cases) {
        ElementPage p(qel::plot_histogram);
        p.axes(0, 10, 1, 0, 10, 2);
        p.values(k.values);
        double* q = p.statistics.quantiles;
        // The quartile range is 3 - 2 = 1. The value 4 lies one range above Q3 and gets no marker;
        // the outlier 40 lies 37 ranges above it. The quantiles are set by hand and stay the same
        // for both schematic cases.
        q[0] = 4, q[4] = 3, q[5] = 2, q[6] = 2, q[10] = 1;  // max, Q3, median, Q1, min
        p.code(slot_bmplot, k.kind);
        qel::unibotm(&p.context, k.band);
        EXPECT_EQ(static_cast<int>(p.of(PrimitiveKind::marker).size()), k.markers) << k.what;
        EXPECT_EQ(static_cast<int>(p.of(PrimitiveKind::rectangle).size()), k.fills) << k.what;
        EXPECT_EQ(p.ids(), k.ids) << k.what;
        // The band of 22 identifies the case with room for a key; the other dot plot has a band of
        // 3 and a note.
        if (k.kind == 3 && k.band == 22) {
            EXPECT_EQ(p.texts().size(), 1u) << "the key";
        }
        if (k.kind == 4) {
            const auto* bar = p.of(PrimitiveKind::rectangle)[0];
            // The value 3 has four observations, so its line is four units of 0.25 wide, which is
            // 1 in all.
            EXPECT_NEAR(bar->arguments[2] - bar->arguments[0], 4 * 0.25, 1e-12) << "four line-width units wide";
        }
    }
}

TEST(GridAndMargins, TileLegendEmptyBoxIsOutlined)
{
    ElementPage p(qel::plot_histogram);
    // Declared before the first entry, which holds a pointer to it; the null pointer ends the
    // list. The list order is the order in which the boxes and texts are expected.
    qel::LegendEntry second{nullptr, {'E', 'M', 'P', 'T', 'Y', ' ', ' ', ' '}, "Lot B", qel::ggcnum("RED     ")};
    qel::LegendEntry first{&second, {'R', 'E', 'D', ' ', ' ', ' ', ' ', ' '}, "Lot A", qel::ggcnum("RED     ")};
    p.gd.panel.legend_entries = &first;
    p.gd.panel.legend_columns = 2;
    p.gd.panel.legend_column_pitch = 20;
    p.gd.panel.legend_label_offset = 3;
    qel::unigleg(&p.context);
    const auto boxes = p.of(PrimitiveKind::rectangle);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->fill);
    // The second entry has a colour as well, so it is the pattern EMPTY that leaves the box
    // unfilled.
    EXPECT_FALSE(boxes[1]->fill);
    EXPECT_NEAR(boxes[1]->arguments[0] - boxes[0]->arguments[0], 20, 1e-12);
    EXPECT_EQ(p.texts(), (std::vector<std::string>{"Lot A", "Lot B"}));
}

// ---- CDF curves ---------------------------------------------------------------------------

std::vector<std::vector<double>> read_rows(const std::string& path)
{
    std::vector<std::vector<double>> rows;
    std::ifstream in(path);
    std::string line;
    // No header is skipped, so every line of the file becomes a row. A cell of NA is read as
    // not-a-number, any other cell has to be numeric. A file that cannot be opened gives no rows,
    // which the caller's count check catches.
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, ',')) row.push_back(cell == "NA" ? std::nan("") : std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

TEST(CdfCurves, PointsAgainstR)
{
    const auto rows = read_rows(std::string(QEL_FIXTURE_DIR) + "/cdf_curves.csv");
    ASSERT_EQ(rows.size(), 8u);
    // A row holds the distribution code, four parameters, the axis minimum and maximum, then 200
    // probabilities starting at index 7: 207 columns.
    for (const auto& row : rows) {
        ElementPage p(qel::plot_cdf);
        p.axes(row[5], row[6], 1, 0, 100, 20);
        p.block.vertical_factor = 100;
        p.curves[0].code = static_cast<int>(row[0]);
        for (int i = 0; i < 4; ++i) p.curves[0].parameters[i] = row[1 + i];
        double points[400];
        ASSERT_EQ(qel::unicdfpts(&p.context, &p.cell, points), 0) << "code " << row[0];
        for (int j = 0; j < 200; ++j) {
            // The 200 points are evenly spaced with both ends included, so there are 199
            // intervals; point 199 is the axis maximum.
            EXPECT_DOUBLE_EQ(points[2 * j], row[5] + j * ((row[6] - row[5]) / 199)) << "code " << row[0];
            // gamma and beta through our incomplete functions: 1e-12 absolute on 0..100
            EXPECT_NEAR(points[2 * j + 1], 100 * row[7 + j], 1e-10) << "code " << row[0] << " point " << j;
        }
    }
}

TEST(CdfCurves, StepLineCountsAndUnusableParameters)
{
    for (int statistical : {0, 1}) {
        ElementPage p(qel::plot_cdf);
        p.axes(0, 10, 2, 0, 100, 20);
        p.block.vertical_factor = 100;
        // Four observations on the axis 0..10. The staircase is (0, 0), (2, 0), (2, 25), (5, 25),
        // (5, 75), (7, 75), (7, 100), (10, 100): two points for each of three values plus two
        // ends, 8 in all.
        p.values({{2, 1}, {5, 2}, {7, 1}});
        p.context.statistical_graphics = statistical;
        double* points = nullptr;
        const int n = qel::uniecdfpts(&p.context, &p.cell, &points);
        // With statistical graphics there is one point for each value plus the two ends, 5,
        // instead of both corners of every step.
        ASSERT_EQ(n, statistical ? 5 : 8);
        EXPECT_EQ(points[0], 0);
        EXPECT_EQ(points[1], 0);
        EXPECT_EQ(points[2 * (n - 1)], 10);
        EXPECT_DOUBLE_EQ(points[2 * (n - 1) + 1], 100) << "the last point keeps the final height";
        if (!statistical) {
            EXPECT_EQ(points[2], 2);
            EXPECT_EQ(points[3], 0);
            // Points 1 and 2 share x = 2 and rise from 0 to 25, the vertical part of the first
            // step.
            EXPECT_EQ(points[4], 2);
            EXPECT_DOUBLE_EQ(points[5], 25);
        }
    }
    // sigma 0 or a missing parameter: no curve
    ElementPage p(qel::plot_cdf);
    p.axes(0, 10, 2, 0, 100, 20);
    p.curves[0].code = qel::code_normal;
    p.curves[0].parameters[0] = 5;
    p.curves[0].parameters[1] = 0;
    // A return of 1 means that no curve was drawn, 0 that one was.
    EXPECT_EQ(qel::unicgr(&p.context, &p.cell), 1);
    p.curves[0].parameters[1] = std::nan("");
    EXPECT_EQ(qel::unicgr(&p.context, &p.cell), 1);
    // Checked before the usable parameters are set, since the page keeps its recording and the
    // later curve would be counted too.
    EXPECT_TRUE(p.of(PrimitiveKind::polyline).empty());
    p.curves[0].parameters[1] = 2;
    p.block.vertical_factor = 100;
    EXPECT_EQ(qel::unicgr(&p.context, &p.cell), 0);
    const auto lines = p.of(PrimitiveKind::polyline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->arguments.size() / 2, 200u) << "one line of 200 points";
}

// A step line longer than one polyline may carry is drawn in runs that join end to start:
// together they are the one line drawn whole, point for point.
TEST(CdfCurves, StepLineInRunsIsTheWholeLine)
{
    // Draws the same step line with a given limit of points and returns the coordinates of each
    // polyline. They are copied, because the page and its recording end with the call.
    auto lines_of = [](long most_points) {
        ElementPage p(qel::plot_cdf);
        p.axes(0, 10, 2, 0, 100, 20);
        p.block.vertical_factor = 100;
        // Seven distinct values give 2 x 7 + 2 = 16 points, or 32 coordinates.
        p.values({{1, 1}, {2, 3}, {3.5, 1}, {4, 2}, {6, 1}, {7.25, 4}, {9, 1}});  // 16 points
        qel::uniecdf_in_runs(&p.context, &p.cell, most_points);
        std::vector<std::vector<double>> lines;
        for (const auto* line : p.of(PrimitiveKind::polyline)) lines.push_back(line->arguments);
        EXPECT_EQ(p.ids(), "");
        return lines;
    };
    const auto whole = lines_of(qel::most_points_a_line);
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_EQ(whole[0].size(), 32u);
    // Two is the smallest limit that can work, since a run has to repeat a point and add one. At
    // 15 a second run carries just the last step, and 16 is the first limit that fits the whole
    // line.
    for (const long most : {2L, 3L, 5L, 15L, 16L}) {
        const auto runs = lines_of(most);
        // each run but the first repeats the point the one before ended on
        EXPECT_EQ(runs.size(), static_cast<std::size_t>((16 - 1 + most - 2) / (most - 1))) << most;
        std::vector<double> joined;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            EXPECT_LE(runs[r].size(), static_cast<std::size_t>(2 * most)) << most;
            // Four coordinates are two points, so no run may consist of a lone point left over at
            // the end.
            EXPECT_GE(runs[r].size(), 4u) << most;
            if (r > 0) {
                ASSERT_EQ(runs[r][0], joined[joined.size() - 2]) << most;
                ASSERT_EQ(runs[r][1], joined.back()) << most;
            }
            // From the second run on the first two coordinates are dropped, as they repeat the
            // joining point already stored.
            joined.insert(joined.end(), runs[r].begin() + (r > 0 ? 2 : 0), runs[r].end());
        }
        // The comparison is exact: splitting must not recompute or round a coordinate.
        EXPECT_EQ(joined, whole[0]) << most;
    }
}

// ---- clipping -----------------------------------------------------------------------------

TEST(Clipping, AgreesWithAnIndependentLiangBarsky)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/clip_segments.csv");
    std::string line;
    // The first line holds the column names and is dropped.
    std::getline(in, line);
    int rows = 0, inside = 0;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string name, cell;
        std::getline(s, name, ',');
        std::vector<double> v;
        while (std::getline(s, cell, ',')) v.push_back(cell.empty() ? std::nan("") : std::stod(cell));
        // A row has a name, four segment and four rectangle coordinates, the result, and then the
        // clipped segment. Those last four can be empty when nothing is inside, and a trailing
        // empty cell is not returned by getline, so nine numbers are the minimum.
        ASSERT_GE(v.size(), 9u) << name;
        const double* segment = v.data();
        const double* rectangle = v.data() + 4;
        double out[4] = {};
        const int got = qel::ggclpli(segment, rectangle, out);
        ++rows;
        EXPECT_EQ(got, static_cast<int>(v[8])) << name;
        // The clipped coordinates are read only when the fixture says the segment is inside, since
        // they carry no numbers otherwise.
        if (got == 1 && v[8] == 1) {
            ++inside;
            // The tolerance is relative for large coordinates and absolute near zero.
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], v[9 + i], 1e-12 * (1 + std::fabs(v[9 + i]))) << name;
        }
    }
    // Without the two counts an absent or shortened fixture would run through the loop too few
    // times and still pass.
    EXPECT_EQ(rows, 10011);
    EXPECT_GT(inside, 1000);
}

TEST(Clipping, NonFiniteSegmentsAreOutside)
{
    const double rectangle[4] = {0, 0, 10, 10};
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        const double segment[4] = {1, 1, bad, 5};
        double out[4], t0, t1, d[2];
        // The two routines report in opposite senses: get_t returns 1 for a segment that is
        // outside, ggclpli returns 0.
        EXPECT_EQ(qel::get_t(segment, rectangle, &t0, &t1, d), 1);
        EXPECT_EQ(qel::ggclpli(segment, rectangle, out), 0);
    }
    // the parts outside: both ends of a crossing segment
    const double crossing[4] = {-5, 5, 15, 5};
    double a[4], b[4];
    ASSERT_EQ(qel::ggclplo(crossing, rectangle, a, b), 2);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(b[0], 10);
}

}  // namespace

namespace {

// A histogram page composed by hand: zoned bars, limit lines, an HREF line, the sample-size
// legend, both axes with their labels. QEL_KEEP_GRAPHS=DIR keeps the PNG for a look by eye.
TEST(ComposedPage, HistogramWithZonesAndLimitLines)
{
    ElementPage p(qel::plot_histogram);
    // The heights add up to 34, the sample size set below in place of the helper's 20.
    bar_panel(p, {2, 4, 7, 9, 6, 3, 1, 1, 1});
    p.block.first_bin_index = 0;
    p.block.bin_width = 1;
    p.block.axis_minimum = 0.5;
    // The axis runs over the bar middles 0.5 to 8.5 in steps of 1, one tick for each of the nine
    // bars.
    p.block.axis_maximum = 8.5;
    p.block.axis_step = 1;
    p.block.n = 34;
    p.block.lsl = 1.5, p.block.lsl_given = 1, p.block.lsl_bin = 1;  // x 29: splits bar 1 (26..31)
    p.block.target = 4, p.block.target_given = 1;                   // x 44
    p.block.usl = 6.5, p.block.usl_given = 1, p.block.usl_bin = 6;  // x 59: splits bar 6 (56..61)
    p.gd.layout.widest_horizontal_label = 2;
    p.gd.layout.horizontal_decimals = 99;
    p.gd.layout.horizontal_labels_distance = 1;
    p.gd.layout.label_gap_vertical = 1;
    p.gd.layout.widest_vertical_label = 2;
    const int green = qel::ggcnum("GREEN   ");
    for (int k = 0; k < 3; ++k) {
        p.gd.colours.limit_colour[k] = green;
        p.gd.colours.limit_width[k] = 2;
    }
    p.classes.legend_mode = 1;
    p.code(slot_barlabel, 1);
    const double href[] = {7.5};
    p.request.href_values = href;
    p.request.href_count = 1;
    p.values({{1, 34}});
    p.block.n = 34;

    // The routines draw onto the same page in this order, the bars first, so that the reference
    // line, axes and label are not covered by fills.
    qel::unigbr2(&p.context, &p.cell);
    qel::unighrl(&p.context, &p.cell);
    qel::unigax(&p.context);
    qel::unighlb(&p.context);
    // The segment has to be finished before the picture can be read back from its file; on failure
    // the host's log is shown.
    ASSERT_EQ(qel::ggcseg(0), 0) << p.host.log.str();
    const std::string file = p.seg().file;
    // Keeping the picture is a convenience: the filesystem calls report through ec, which is not
    // checked, so a folder that cannot be written does not fail the test.
    if (const char* keep = std::getenv("QEL_KEEP_GRAPHS")) {
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        std::filesystem::copy_file(file, std::filesystem::path(keep) / "composed_histogram.png",
                                   std::filesystem::copy_options::overwrite_existing, ec);
    }
    qeltest::PngImage png;
    ASSERT_TRUE(png.load(file));
    auto px = [&](double x) { return static_cast<int>(x / 100 * png.width); };
    // Page coordinates are percentages with y growing upwards, while pixel rows count from the
    // top, so y is mirrored.
    auto py = [&](double y) { return static_cast<int>((100 - y) / 100 * png.height); };
    // the tallest bar (3, 38..43, up to 9 counts = y 65) is inside the limits: blue
    EXPECT_TRUE(png.near(px(40.5), py(40), 0x0000FF, 40)) << std::hex << png.at(px(40.5), py(40));
    // bar 7 (62..67) lies wholly above USL: red
    EXPECT_TRUE(png.near(px(64.5), py(22), 0xFF0000, 40)) << std::hex << png.at(px(64.5), py(22));
    // the split bar 1: red left of LSL (x 29), blue right of it
    EXPECT_TRUE(png.near(px(27), py(25), 0xFF0000, 40));
    // Bar 1 spans 26..31 and is 4 counts high, up to y 40. The samples at 27 and 30.5 stay clear
    // of the limit line at 29 and of the bar's edges.
    EXPECT_TRUE(png.near(px(30.5), py(25), 0x0000FF, 40));
    // the limit lines run in green over the frame height, one pixel either way
    for (double x : {29.0, 44.0, 59.0}) {
        int green_rows = 0;
        // Since rows count from the top, y 69 is the smaller row number. The range stops one unit
        // short of the frame at both ends, so the frame lines are not sampled.
        for (int y = py(69); y <= py(21); ++y) {
            bool found = false;
            for (int dx = -1; dx <= 1; ++dx)
                found = found || png.near(px(x) + dx, y, 0x00FF00, 60) || png.near(px(x) + dx, y, 0x008000, 60);
            green_rows += found;
        }
        // A tenth of the rows may fail to show green, which leaves room for something drawn over
        // the line.
        EXPECT_GT(green_rows, (py(21) - py(69)) * 9 / 10) << "x " << x;
    }
    // recording: one count label per bar and the legend at the top right
    const auto t = p.texts();
    // This text can come only from the label of the tallest bar: the vertical axis counts by 2 and
    // the horizontal one ends at 8.5.
    EXPECT_NE(std::find(t.begin(), t.end(), "9"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "N = 34"), t.end());
}

}  // namespace

namespace {

// ---- points and lines of P-P, Q-Q and probability plots ----------------------------------

// The fixture's rows of one kind: index and value.
std::vector<std::pair<long, double>> fixture_rows(const char* kind)
{
    std::vector<std::pair<long, double>> rows;
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/plot_points.csv");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream s(line);
        std::string k, index, value;
        std::getline(s, k, ',');
        std::getline(s, index, ',');
        std::getline(s, value, ',');
        // The numbers are converted after the kind has matched, so a header line or rows of
        // another kind do not reach stol and stod. An unreadable file gives an empty result, and
        // the tests below check the number of rows first.
        if (k == kind) rows.emplace_back(std::stol(index), std::stod(value));
    }
    return rows;
}

std::vector<double> fixture_values(const char* kind)
{
    std::vector<double> v;
    for (const auto& row : fixture_rows(kind)) v.push_back(row.second);
    return v;
}

TEST(PlotPoints, QqPositionsFrequenciesAndRotation)
{
    const auto expected = fixture_values("qq");
    ASSERT_EQ(expected.size(), 5u);
    for (int rotate : {0, 1}) {
        ElementPage p(qel::plot_qq);
        p.axes(-2, 2, 1, 0, 10, 2);
        // The position of observation i of n is (i + rankadj) / (n + nadj). With -0.375 and 0.25
        // the third of five lies at 2.625 / 5.25 = 0.5, whose normal quantile is 0.
        p.request.rankadj = -0.375;
        p.request.nadj = 0.25;
        p.request.rotate = static_cast<std::uint8_t>(rotate);
        p.curves[0].code = qel::code_normal;
        p.values({{1, 1}, {4, 3}, {7, 1}});  // the middle value three times
        double* points = nullptr;
        // A Q-Q plot has one point per observation, so the value 4 with its count of 3 gives three
        // points at different quantiles.
        ASSERT_EQ(qel::unipoints(&p.context, &p.cell, &points), 5);
        const double data[5] = {1, 4, 4, 4, 7};
        for (int i = 0; i < 5; ++i) {
            // Rotation swaps the two coordinates of a point, so quantile and value are picked from
            // opposite places in the pair.
            const double q = points[2 * i + (rotate ? 1 : 0)], v = points[2 * i + (rotate ? 0 : 1)];
            EXPECT_NEAR(q, expected[i], 1e-14) << i;
            EXPECT_EQ(v, data[i]) << i;
        }
    }
    // a position outside (0, 1) keeps its row without a quantile, and is not drawn
    ElementPage p(qel::plot_qq);
    p.axes(-2, 2, 1, 0, 10, 2);
    p.request.rankadj = 0;
    // The positions are 1/2 and 2/2. The normal quantile at 1 is infinite, so the second point is
    // stored with a missing quantile and still counted, but just one marker is drawn.
    p.request.nadj = 0;  // the last position is 1
    p.curves[0].code = qel::code_normal;
    p.values({{1, 1}, {2, 1}});
    double* points = nullptr;
    ASSERT_EQ(qel::unipoints(&p.context, &p.cell, &points), 2);
    EXPECT_TRUE(qel::is_missing(points[2]));
    qel::unigpts(&p.context, nullptr, &p.cell);
    EXPECT_EQ(p.of(PrimitiveKind::marker).size(), 1u);
}

// The points come a run at a time, runs of any length giving the same points as one run,
// over runs that meet inside a value's observations and where the values change.
TEST(PlotPoints, QqWalkInRunsAgainstR)
{
    const auto expected = fixture_rows("qq50001");
    ASSERT_EQ(expected.size(), 11u);
    // A run of 1 meets every boundary, 7 divides 50001 exactly, 16384 ends inside the observations
    // of one value and leaves a short last run, and 50001 takes the whole walk at once.
    for (long run : {1L, 7L, 16384L, 50001L}) {
        ElementPage p(qel::plot_qq);
        p.axes(-5, 5, 1, 0, 10, 2);
        p.request.rankadj = -0.375;
        p.request.nadj = 0.25;
        p.curves[0].code = qel::code_normal;
        p.values({{1, 20000}, {4, 30000}, {7, 1}});
        qel::PointWalk walk;
        ASSERT_EQ(qel::start_point_walk(&p.context, &p.cell, &walk), 50001);
        std::vector<double> points(2 * 50001 + 2);
        std::vector<double> buffer(2 * static_cast<std::size_t>(run));
        long given = 0;
        // The walk remembers its place between calls, and a return of 0 ends it. given is advanced
        // after the copy, so it is also the offset at which the next run is stored.
        for (long n; (n = qel::walk_points(&walk, buffer.data(), run)) > 0; given += n) {
            // Checked before the copy, so a walk that gives too many points stops the test instead
            // of writing past the end of points.
            ASSERT_LE(given + n, 50001) << run;
            std::copy(buffer.begin(), buffer.begin() + 2 * n, points.begin() + 2 * given);
        }
        ASSERT_EQ(given, 50001) << run;
        // The fixture counts observations from 1 and the array from 0, with two numbers per point,
        // hence 2 x (index - 1).
        for (const auto& [index, q] : expected) EXPECT_NEAR(points[2 * (index - 1)], q, 1e-12) << run << " " << index;
        // The first and last observations and both sides of the changes after 20000 and 50000,
        // where an error in carrying the position over would show.
        for (long i : {1L, 20000L, 20001L, 50000L, 50001L}) {
            const double value = i <= 20000 ? 1 : i <= 50000 ? 4 : 7;
            EXPECT_EQ(points[2 * (i - 1) + 1], value) << run << " " << i;
        }
    }
}

TEST(PlotPoints, PpPointsAgainstR)
{
    const auto expected = fixture_values("pp");
    ASSERT_EQ(expected.size(), 4u);
    ElementPage p(qel::plot_pp);
    p.axes(0, 1, 0.2, 0, 1, 0.2);
    p.block.vertical_factor = 1;
    p.curves[0].code = qel::code_lognormal;
    const double params[4] = {10, 1, 0.5, 0};
    std::memcpy(p.curves[0].parameters, params, sizeof params);
    p.values({{10.5, 1}, {11, 2}, {12.5, 1}, {15, 4}});
    double* points = nullptr;
    // Unlike a Q-Q plot, a P-P plot has one point per distinct value: eight observations give four
    // points. x is the fitted probability and y the cumulative share.
    ASSERT_EQ(qel::unizpts(&p.context, &p.cell, &points), 4);
    // The counts 1, 2, 1 and 4 add up to 1, 3, 4 and 8 of 8.
    const double cumulative[4] = {1 / 8.0, 3 / 8.0, 4 / 8.0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(points[2 * i], expected[i], 1e-12) << i;
        EXPECT_DOUBLE_EQ(points[2 * i + 1], cumulative[i]) << i;
    }
    // a value at the threshold plus 1e-7 has F = 0
    ElementPage q(qel::plot_pp);
    q.axes(0, 1, 0.2, 0, 1, 0.2);
    q.block.vertical_factor = 1;
    q.curves[0].code = qel::code_lognormal;
    std::memcpy(q.curves[0].parameters, params, sizeof params);
    q.values({{10 + 1e-7, 1}});
    ASSERT_EQ(qel::unizpts(&q.context, &q.cell, &points), 1);
    // The lognormal probability this close to the threshold is tiny but not zero in double
    // precision, so the exact 0 shows that such a value is treated as lying on the threshold.
    EXPECT_EQ(points[0], 0);
    // the diagonal runs from data (0, 0) to (1, 1)
    qel::unig45(&q.context);
    const auto lines = q.of(PrimitiveKind::line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0]->arguments[0], 20, 1e-12);
    EXPECT_NEAR(lines[0]->arguments[1], 20, 1e-12);
    EXPECT_NEAR(lines[0]->arguments[2], 80, 1e-12);
    EXPECT_NEAR(lines[0]->arguments[3], 70, 1e-12);
}

TEST(PlotPoints, DistributionLineClippedOrNoted)
{
    struct Case {
        double intercept, slope;
        bool drawn;
        // A line wholly outside the frame is noted, here y = 50 above an axis that ends at 10. A
        // missing intercept means there is no line at all, so nothing is drawn and nothing noted.
        const char* ids;
    } cases[] = {{5, 4, true, ""}, {50, 0, false, "308/350"}, {std::nan(""), 1, false, ""}};
    for (const Case& k : cases) {
        ElementPage p(qel::plot_qq);
        p.axes(-2, 2, 1, 0, 10, 2);
        p.block.line_intercept = k.intercept;
        p.block.line_slope = k.slope;
        qel::unigdl(&p.context, &p.request, nullptr);
        const auto lines = p.of(PrimitiveKind::line);
        ASSERT_EQ(lines.size(), k.drawn ? 1u : 0u) << k.intercept;
        EXPECT_EQ(p.ids(), k.ids);
        if (k.drawn) {
            // y = 5 + 4x crosses the frame bottom at x = -1.25 and its top at x = 1.25
            EXPECT_NEAR(lines[0]->arguments[0], 20 + 0.75 / 4 * 60, 1e-9);
            EXPECT_NEAR(lines[0]->arguments[1], 20, 1e-9);
            // The crossing at 1.25 lies 3.25 of the axis's 4 units from its left end, which is x =
            // 68.75 on the page; the one at -1.25 lies at 31.25.
            EXPECT_NEAR(lines[0]->arguments[2], 20 + 3.25 / 4 * 60, 1e-9);
            EXPECT_NEAR(lines[0]->arguments[3], 70, 1e-9);
        }
    }
}

}  // namespace
