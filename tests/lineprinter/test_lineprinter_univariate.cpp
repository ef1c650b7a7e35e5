// The univariate character page: leaf units, which line a value belongs to, and a page of
// the R sample (tests/fixtures/lineprinter, scripts/oracles/lineprinter_quantile.R) read
// back: the stems and leaves give back every value, the box stands at R's type-2
// quartiles and the normal plot's stars at the columns of R's plotting positions.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lineprinter/lineprinter.h"
#include "records/outcall.h"
#include "records/parse.h"
#include "tests/support/fixture_rows.h"
#include "tests/support/test_host.h"
#include "tests/support/weighted_node.h"

namespace {

std::vector<std::vector<std::string>> read_csv(const std::string& name) { return qeltest::read_fixture_fields("lineprinter/" + name); }

TEST(LinePrinterUnivariatePage, LeafUnitsFollowTheLineStep)
{
    struct Case {
        double range, lines;
        double scale;
        int code;
    };
    // d = range / lines; s = 10^(21 - trunc(log10 d + 20)); K = ceiling(d s / 10)
    const Case cases[] = {
        {6, 10, 10, 10},     // d 0.6: s 100, K 6: s / 10, lines of 10 leaves
        {3, 10, 10, 5},      // d 0.3: K 3: half lines
        {1.5, 10, 100, 20},  // d 0.15: K 2: double lines
        {1, 10, 100, 10},    // d 0.1: K 1
        {600, 10, 0.1, 10},  // d 60: s 1, K 6
        {0, 10, 10, 10},     // no range
    };
    for (const Case& c : cases) {
        double scale = 0;
        int code = 0;
        qel::univariate_leaf_unit(c.range, c.lines, &scale, &code);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.range;
        EXPECT_EQ(code, c.code) << c.range;
    }
}

TEST(LinePrinterUnivariatePage, ValuesNearALineBoundFollowTheDisplayKind)
{
    struct Case {
        int leaves, code;
        double value, bound;
        int belongs;
    };
    const double t = 100000 * std::ldexp(1.0, -53);
    const Case cases[] = {
        {1, 10, 9.4, 9.5, 1},            // well below the bound
        {1, 10, 9.5 + 2 * t, 9.5, 0},    // above it
        {1, 10, 9.5, 9.5, 0},            // on a positive bound: the next line
        {1, 10, -10.5, -10.5, 1},        // on a negative bound: this line
        {1, 20, -0.5 + t / 2, -0.5, 1},  // within the tolerance of a negative bound
        {1, 5, 4.5, 4.5, 1},             // half line: remainder 4.5 lies in (4, 5)
        {1, 5, 9.5, 9.5, 0},             // remainder 9.5 does not
        {1, 5, -4.5, -4.5, 0},           // negative: remainder -4.5 lies in (-5, -4)
        {1, 5, -5.5, -5.5, 1},           // remainder -5.5 does not
        {0, 10, -10.5, -10.5, 0},        // a bar chart line never keeps a value on its bound
        {0, 5, 4.5, 4.5, 0},
    };
    for (const Case& c : cases) {
        qel::UnivariatePage page{};
        page.leaves = c.leaves;
        page.width_code = c.code;
        EXPECT_EQ(qel::unirow(&page, c.value, c.bound), c.belongs) << c.value << " " << c.code << " " << c.leaves;
    }
}

// Values on a line's upper bound, just inside it (more than t below), just outside it (more
// than t above) and within t of it, for each width code above and below zero, at a leaf
// unit of 1: the line each lands on (its stem, its sign and its bound) and its leaf. A
// stem-and-leaf line keeps a value within t of its bound where the half rounds down to
// the even leaf (negative bounds; with lines of five leaves, bounds ending in 4.5 and
// negative bounds not ending in -4.5); a bar chart line never keeps one. Each value is
// placed alone (its line is the first line, lowered by lowfun where needed) and above a
// value three lines lower (its line is reached by walking up the lines).
TEST(LinePrinterUnivariatePage, ValuesAtLineBoundsLandOnTheLineTheRuleGives)
{
    struct Case {
        int code, leaves;
        double value;
        double stem;
        int negative;
        char leaf;  // ' ' in a bar chart
        double bound;
    };
    const double t = 100000 * std::ldexp(1.0, -53);
    const Case cases[] = {
        {10, 1, 19.5, 2, 0, '0', 29.5},  // on a positive bound: 20, the next line
        {10, 1, 19.5 - 2 * t, 1, 0, '9', 19.5},
        {10, 1, 19.5 + 2 * t, 2, 0, '0', 29.5},
        {10, 1, 19.5 - t / 2, 2, 0, '0', 29.5},
        {10, 1, -19.5, -2, 1, '0', -19.5},  // on a negative bound: -20, this line
        {10, 1, -19.5 - 2 * t, -2, 1, '0', -19.5},
        {10, 1, -19.5 + 2 * t, -1, 1, '9', -9.5},
        {10, 1, -19.5 + t / 2, -2, 1, '0', -19.5},
        {10, 1, -0.5, 0, 1, '0', -0.5},  // the "-0" line keeps -0.5
        {10, 1, -0.5 + 2 * t, 0, 0, '0', 9.5},
        {10, 1, -0.5 - 2 * t, 0, 1, '1', -0.5},
        {10, 0, -19.5, -1, 1, ' ', -9.5},
        {10, 0, -0.5, 0, 0, ' ', 9.5},
        {10, 0, 19.5 - t / 2, 2, 0, ' ', 29.5},
        {20, 1, 39.5, 4, 0, '0', 59.5},
        {20, 1, 39.5 - 2 * t, 2, 0, '9', 39.5},
        {20, 1, 39.5 + 2 * t, 4, 0, '0', 59.5},
        {20, 1, 39.5 - t / 2, 4, 0, '0', 59.5},
        {20, 1, -39.5, -4, 1, '0', -39.5},
        {20, 1, -39.5 - 2 * t, -4, 1, '0', -39.5},
        {20, 1, -39.5 + 2 * t, -2, 1, '9', -19.5},
        {20, 1, -39.5 + t / 2, -4, 1, '0', -39.5},
        {20, 0, -39.5, -2, 1, ' ', -19.5},
        {5, 1, 4.5, 0, 0, '4', 4.5},  // remainder 4.5: this line
        {5, 1, 4.5 - 2 * t, 0, 0, '4', 4.5},
        {5, 1, 4.5 + 2 * t, 0, 0, '5', 9.5},
        {5, 1, 4.5 + t / 2, 0, 0, '4', 4.5},
        {5, 1, 9.5, 1, 0, '0', 14.5},  // remainder 9.5: the next line
        {5, 1, 9.5 - t / 2, 1, 0, '0', 14.5},
        {5, 1, 9.5 - 2 * t, 0, 0, '9', 9.5},
        {5, 1, -4.5, 0, 1, '4', -0.5},  // remainder -4.5: the next line
        {5, 1, -4.5 - 2 * t, 0, 1, '5', -4.5},
        {5, 1, -4.5 + 2 * t, 0, 1, '4', -0.5},
        {5, 1, -4.5 - t / 2, 0, 1, '4', -0.5},
        {5, 1, -9.5, -1, 1, '0', -9.5},  // remainder -9.5: this line
        {5, 1, -9.5 + t / 2, -1, 1, '0', -9.5},
        {5, 1, -9.5 + 2 * t, 0, 1, '9', -4.5},
        {5, 0, 4.5, 0, 0, ' ', 9.5},
    };
    for (const Case& c : cases) {
        for (int anchored = 0; anchored < 2; ++anchored) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " leaves " << c.leaves << " value " << c.value << " anchored "
                                            << anchored);
            std::vector<qel::ValueNode> nodes;
            for (double v : anchored ? std::vector<double>{c.value - 3 * c.code - 0.3, c.value} : std::vector<double>{c.value}) {
                qel::ValueNode node{};
                node.key.value = v;
                qel::value_count(&node) = 1;
                nodes.push_back(node);
            }
            qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
            std::vector<qel::StemLine> lines(40);
            qel::UnivariatePage page{};
            page.lines = lines.data();
            page.line_capacity = 40;
            page.scale = 1;
            page.width_code = c.code;
            page.leaves = c.leaves;
            ASSERT_EQ(qel::unistem(&page, &nodes[0]), 0);
            // the anchor three lines lower (four when the lines cross zero: the "-0" line)
            if (anchored) {
                ASSERT_GE(page.line_count, 4);
                ASSERT_LE(page.line_count, 5);
            } else {
                ASSERT_EQ(page.line_count, 1);
            }
            const qel::StemLine& line = lines[static_cast<std::size_t>(page.line_count - 1)];
            EXPECT_EQ(line.stem, c.stem);
            EXPECT_EQ(line.negative, c.negative);
            EXPECT_EQ(line.bound, c.bound);
            EXPECT_EQ(line.count, 1);
            if (c.leaves) {
                ASSERT_EQ(line.length, 1);
                EXPECT_EQ(line.text[0], c.leaf);
            }
            if (anchored) {
                EXPECT_EQ(lines[0].count, 1);
            }
        }
    }
}

// A bar chart of weights places its values as a bar chart of counts does: a value within t
// of a negative bound goes up a line.
TEST(LinePrinterUnivariatePage, WeightBarsUseTheBarChartRule)
{
    const double t = 100000 * std::ldexp(1.0, -53);
    std::vector<qeltest::WeightedNode> records(3);
    const double values[3] = {-19.5 - 2 * t, -19.5 + t / 2, 9.5};
    std::vector<qel::ValueNode*> nodes;
    for (std::size_t i = 0; i < 3; ++i) {
        records[i].node.key.value = values[i];
        qel::value_count(&records[i].node) = 1;
        qel::start_weights(&records[i].node)->sum_fw = 1.0 + static_cast<double>(i);
        nodes.push_back(&records[i].node);
    }
    qel::mark_list(nodes[0], 3, qel::value_node_bytes(true));
    std::vector<qel::StemLine> lines(10);
    qel::UnivariatePage page{};
    page.lines = lines.data();
    page.line_capacity = 10;
    page.scale = 1;
    page.width_code = 10;
    ASSERT_EQ(qel::uniwbar(&page, nodes[0]), 0);
    ASSERT_EQ(page.line_count, 5);  // "-2" "-1" "-0" "0" "1"
    EXPECT_EQ(lines[0].bound, -19.5);
    EXPECT_EQ(lines[0].count, 1);
    EXPECT_EQ(lines[1].count, 2);
    EXPECT_EQ(lines[2].count, 0);
    EXPECT_EQ(lines[3].count, 0);
    EXPECT_EQ(lines[4].count, 3);  // 9.5 goes to the "1" line
    page.line_capacity = 4;
    EXPECT_EQ(qel::uniwbar(&page, nodes[0]), 2);  // the "1" line does not fit

    // values whose lines lie beyond an int's reach are refused, not wrapped round
    records[0].node.key.value = 4e13;
    records[1].node.key.value = 4e13 + 3;
    records[2].node.key.value = 4e13 + 6;
    page.line_capacity = 10;
    EXPECT_EQ(qel::uniwbar(&page, nodes[0]), 2);
}

// The sample's page, read back.
TEST(LinePrinterUnivariatePage, SamplePageShowsEveryValueTheQuartilesAndPlottingPositions)
{
    qeltest::TestHost host;
    static std::vector<std::string> panel_texts[3];
    static int line_count;
    host.step([] {
        std::vector<double> values;
        std::vector<double> quantiles;
        for (const auto& r : read_csv("probability_positions.csv")) {
            values.push_back(std::stod(r[1]));
            quantiles.push_back(std::stod(r[2]));
        }
        std::vector<qel::ValueNode> nodes;
        for (double v : values) {
            if (!nodes.empty() && nodes.back().key.value == v) {
                ++qel::value_count(&nodes.back());
                continue;
            }
            qel::ValueNode node{};
            node.key.value = v;
            qel::value_count(&node) = 1;
            nodes.push_back(node);
        }
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
        const auto q = read_csv("sample_quartiles.csv")[0];
        qel::UnivariateStatistics s{};
        s.n = static_cast<double>(values.size());
        s.q1 = std::stod(q[0]);
        s.median = std::stod(q[1]);
        s.q3 = std::stod(q[2]);
        s.mean = std::stod(q[3]);
        s.std_dev = std::stod(q[4]);
        s.minimum = values.front();
        s.maximum = values.back();
        s.values = &nodes[0];
        s.distinct = static_cast<int>(nodes.size());

        qel::ProcedureContext context{};
        context.line_size = 132;
        qel::xinit();
        qel::xobinit(&context.output_instance, 0);
        context.output_manager = qel::output_manager_create(context.output_instance, 0);
        qel::UnivariatePage page{};
        page.context = &context;
        page.pool = qel::xmpoolc(4096, 4096, qel::PoolKind::run);
        // 17 lines: a leaf unit of 0.1 and one stem per line (lines of two stems would show
        // the leaves of both under the even stem)
        page.plot_size = 20;
        page.plot_size_given = 1;
        line_count = qel::uniform(&page, &s, 60);
        ASSERT_GT(line_count, 0);
        ASSERT_EQ(page.panel_count, 3);
        for (int p = 0; p < 3; ++p)
            for (int l = 0; l < page.panels[p].lines; ++l)
                panel_texts[p].emplace_back(page.panels[p].text + l * page.panels[p].width, static_cast<std::size_t>(page.panels[p].width));

        // stems and leaves give back every value at the leaf unit: stem.leaf x 10^exponent
        const double unit = 1 / page.scale;
        std::multiset<long long> shown, expected;
        for (double v : values) expected.insert(std::llround(std::nearbyint(v / unit)));
        std::map<long long, int> line_of;  // the display line (0 top) of each stem
        for (int l = 0; l < line_count; ++l) {
            const std::string& text = panel_texts[0][static_cast<std::size_t>(l + 1)];
            const double stem = std::stod(text.substr(0, 7));
            const bool negative = text.substr(0, 7).find('-') != std::string::npos;
            line_of[static_cast<long long>(stem)] = l;
            for (std::size_t k = 8; k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); ++k) {
                const long long leaf = text[k] - '0';
                const long long whole = static_cast<long long>(std::fabs(stem)) * 10 + leaf;
                shown.insert(negative ? -whole : whole);
            }
        }
        EXPECT_EQ(shown, expected);
        // the quartiles' lines carry the box's edges and the median its mark
        // the line of a (positive) value: the stem of its whole leaf units
        auto line_with = [&](double v) { return line_of.at(static_cast<long long>(std::nearbyint(v / unit)) / 10); };
        // (column 4 shows the mean's '+' where it shares a line)
        auto piece = [&](double v) {
            std::string t = panel_texts[1][static_cast<std::size_t>(line_with(v) + 1)].substr(0, 8);
            if (line_with(v) == line_with(s.mean)) t[4] = t[3];
            return t;
        };
        EXPECT_EQ(piece(s.q1), " +-----+");
        EXPECT_EQ(piece(s.q3), " +-----+");
        EXPECT_EQ(piece(s.median), " *-----*");
        EXPECT_EQ(panel_texts[1][static_cast<std::size_t>(line_with(s.mean) + 1)][4], '+');
        EXPECT_EQ(page.width_code, 10);
        // each observation's star at column trunc(10 z + 26.5) of R's Blom score, on its line
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int column = static_cast<int>(std::trunc(10 * quantiles[k] + 26.5));
            const int l = line_with(values[k]);
            EXPECT_EQ(panel_texts[2][static_cast<std::size_t>(l + 1)][static_cast<std::size_t>(column - 1)], '*') << values[k];
        }
        qel::uniplot(&page, page.panel_count, 0);
        qel::xmpoold(page.pool);
        qel::xexit(0, 0);
    });
    // the panels side by side on the listing
    const std::string listing = host.listing.str();
    EXPECT_NE(listing.find("Stem Leaf"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Boxplot"), std::string::npos);
    EXPECT_NE(listing.find("Normal Probability Plot"), std::string::npos);
    if (std::getenv("QEL_DUMP")) std::fprintf(stderr, "%s", listing.c_str());
}

TEST(LinePrinterUnivariatePage, WeightUnitIsARoundNumberOverAFortyFifthOfTheLargestTotal)
{
    const struct {
        double largest, unit;
    } cases[] = {
        {900, 20},    // H 20: 1, 2, 5, 10 times 10
        {2000, 50},   // H 44.4
        {46, 2},      // H 1.02: ceiling
        {90, 2},      // H 2
        {22.5, 0.5},  // H 0.5: 1, 0.5, 0.2 times 1
        {4, 0.1},     // H 0.089: times 0.1
        {2, 0.05},    // H 0.044
        {0.5, 0.02},  // H 0.011
        {0, 1},       // no weight at all
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(qel::univariate_weight_unit(c.largest), c.unit) << c.largest;
}

// The weighted sample of scripts/oracles/lineprinter_weighted.R: one line per value, bars
// of R's unit, and every normal plot cell (stars at R's weighted positions, '+' on R's
// reference line, blanks elsewhere).
TEST(LinePrinterUnivariatePage, WeightedPageShowsWeightBarsAndWeightedPositions)
{
    qeltest::TestHost host;
    host.step([] {
        const auto rows = read_csv("weighted_lines.csv");
        const auto st = read_csv("weighted_statistics.csv")[0];
        std::vector<qeltest::WeightedNode> records(rows.size());
        std::vector<qel::ValueNode*> nodes(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) nodes[i] = &records[i].node;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            nodes[i]->key.value = std::stod(rows[i][0]);
            qel::value_count(nodes[i]) = std::stoi(rows[i][1]);
            qel::start_weights(nodes[i])->sum_fw = std::stod(rows[i][2]);
        }
        qel::mark_list(nodes[0], rows.size(), qel::value_node_bytes(true));
        qel::UnivariateStatistics s{};
        s.mean = std::stod(st[0]);
        s.std_dev = std::stod(st[1]);
        s.weight_total = std::stod(st[2]);
        s.variance_divisor = std::stod(st[3]);
        s.n = std::stod(st[4]);
        s.minimum = nodes.front()->key.value;
        s.maximum = nodes.back()->key.value;
        s.q1 = 3;  // the box is not what this test reads
        s.median = 4;
        s.q3 = 5;
        s.values = nodes[0];
        s.distinct = static_cast<int>(nodes.size());

        qel::ProcedureContext context{};
        context.line_size = 132;
        qel::xinit();
        qel::xobinit(&context.output_instance, 0);
        context.output_manager = qel::output_manager_create(context.output_instance, 0);
        qel::UnivariatePage page{};
        page.context = &context;
        page.pool = qel::xmpoolc(4096, 4096, qel::PoolKind::run);
        page.weighted = 1;
        page.plot_size = 11;  // 8 lines for a range of 7: a leaf unit of 0.1, one value per line
        page.plot_size_given = 1;
        const int lines = qel::uniform(&page, &s, 60);
        ASSERT_EQ(lines, 8);
        ASSERT_EQ(page.panel_count, 3);
        EXPECT_EQ(page.leaves, 0);
        EXPECT_DOUBLE_EQ(page.bar_unit, 20);
        auto text = [&](int panel, int line) {
            const qel::UnivariatePanel& p = page.panels[panel];
            return std::string(p.text + line * p.width, static_cast<std::size_t>(p.width));
        };
        // the top display line holds the largest value
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int line = lines - static_cast<int>(i);  // panel line (the header is 0)
            const std::string bar = text(0, line);
            EXPECT_EQ(std::stod(bar.substr(0, 7)), nodes[i]->key.value) << bar;
            const std::size_t stars = bar.find_first_not_of('*', 8) - 8;
            EXPECT_EQ(static_cast<int>(stars), std::stoi(rows[i][3])) << bar;
            EXPECT_EQ(std::stod(bar.substr(bar.size() - 8)), records[i].weights.sum_fw) << bar;
        }
        EXPECT_NE(text(0, lines + 2).find("20"), std::string::npos) << text(0, lines + 2);

        std::set<std::pair<int, int>> stars, pluses;  // (value line 1 .. 8, column 1 .. 51)
        for (const auto& r : read_csv("weighted_positions.csv")) stars.insert({std::stoi(r[0]), std::stoi(r[1])});
        for (const auto& r : read_csv("weighted_reference.csv")) pluses.insert({std::stoi(r[0]), std::stoi(r[1])});
        for (int v = 1; v <= 8; ++v) {
            const std::string plot = text(2, lines + 1 - v);
            for (int c = 1; c <= 51; ++c) {
                const char expected = stars.count({v, c}) ? '*' : pluses.count({v, c}) ? '+' : ' ';
                EXPECT_EQ(plot[static_cast<std::size_t>(c - 1)], expected) << "value " << v << " column " << c << "\n" << plot;
            }
        }
        qel::uniplot(&page, page.panel_count, 0);
        qel::xmpoold(page.pool);
        qel::xexit(0, 0);
    });
    const std::string listing = host.listing.str();
    EXPECT_NE(listing.find("Weighted Histogram"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Weighted Normal Probability Plot"), std::string::npos);
    if (std::getenv("QEL_DUMP")) std::fprintf(stderr, "%s", listing.c_str());
}

}  // namespace

// A bar chart of counts, against a page made by hand: 81 values from 10 to 15 with 60 of
// them at 12 (more than 48 leaves on a line), 17 lines asked for. The leaf unit is 0.1
// with width code 5, so a stem's two lines cover .0-.4 and .5-.9: the lower one shows the
// stem on the axis ("12+"), the upper one a dot. A star stands for up to 2 counts
// (ceiling(60 / 48)), and both notes follow the ruler.
TEST(LinePrinterUnivariatePage, CountBarChartShowsStemsOnItsAxisAndBothNotes)
{
    qeltest::TestHost host;
    static std::vector<std::string> stem_panel;
    host.step([] {
        const std::pair<double, int> counts[] = {{10, 2}, {11, 5}, {12, 60}, {13, 10}, {14, 3}, {15, 1}};
        std::vector<qel::ValueNode> nodes;
        double n = 0;
        for (const auto& [value, count] : counts) {
            qel::ValueNode node{};
            node.key.value = value;
            qel::value_count(&node) = count;
            nodes.push_back(node);
            n += count;
        }
        qel::mark_list(nodes.data(), nodes.size(), sizeof(qel::ValueNode));
        qel::UnivariateStatistics s{};
        s.n = n;
        s.q1 = 12, s.median = 12, s.q3 = 12, s.mean = 12.1, s.std_dev = 0.8;
        s.minimum = 10, s.maximum = 15;
        s.values = &nodes[0];
        s.distinct = static_cast<int>(nodes.size());

        qel::ProcedureContext context{};
        context.line_size = 132;
        qel::xinit();
        qel::xobinit(&context.output_instance, 0);
        context.output_manager = qel::output_manager_create(context.output_instance, 0);
        qel::UnivariatePage page{};
        page.context = &context;
        page.pool = qel::xmpoolc(4096, 4096, qel::PoolKind::run);
        page.plot_size = 20;
        page.plot_size_given = 1;
        ASSERT_EQ(qel::uniform(&page, &s, 60), 11);
        ASSERT_EQ(page.leaves, 0);
        ASSERT_EQ(page.width_code, 5);
        const qel::UnivariatePanel& panel = page.panels[0];
        for (int l = 0; l < panel.lines; ++l) {
            std::string text(panel.text + l * panel.width, static_cast<std::size_t>(panel.width));
            text.erase(text.find_last_not_of(' ') + 1);
            stem_panel.push_back(text);
        }
        qel::xmpoold(page.pool);
        qel::xexit(0, 0);
    });
    const std::vector<std::string> expected = {
        "                  Histogram                #",
        "     15+*                                  1",
        "       .",
        "     14+**                                 3",
        "       .",
        "     13+*****                             10",
        "       .",
        "     12+******************************    60",
        "       .",
        "     11+***                                5",
        "       .",
        "     10+*                                  2",
        "        ----+----+----+----+----+----+",
        "* may represent up to 2 counts",
        "Each bar is rounded up to whole stars",
    };
    EXPECT_EQ(stem_panel, expected);
}
