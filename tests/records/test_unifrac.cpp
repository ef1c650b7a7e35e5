// Percentile positions checked against R's quantile() types 4, 3, 1, 6 and 2 (the
// fixtures come from scripts/oracles/unifrac.R), and the choice of definition. Where the
// rules differ on purpose (definition 2 rounds halves up, R's type 3 to the even order
// statistic; the 1e-10 fuzz at the jumps of definitions 3 and 5) the rule is checked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/textnum.h"
#include "records/context.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace qel {
namespace {

std::vector<std::vector<std::string>> read_csv(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

ProcedureContext context_with(int pctldef)
{
    ProcedureContext context{};
    context.pctldef = pctldef;
    return context;
}

struct Position {
    int lower, upper;
    double f;
};

Position position(ProcedureContext& context, double n, double p)
{
    Position r{-7, -7, 0.0};
    r.f = unifrac(&context, &r.lower, &r.upper, n, p);
    return r;
}

double interpolate(const std::vector<double>& x, const Position& r) { return (1.0 - r.f) * x[r.lower] + r.f * x[r.upper]; }

TEST(Unifrac, AgreesWithRQuantileTypes)
{
    qeltest::TestHost host;
    std::map<int, std::vector<double>> samples;
    for (const auto& row : read_csv("unifrac_samples.csv")) samples[std::stoi(row[0])].push_back(std::stod(row[1]));
    const auto rows = read_csv("unifrac_quantiles.csv");
    ASSERT_FALSE(rows.empty());

    for (const auto& row : rows) {
        const std::vector<double>& x = samples.at(std::stoi(row[0]));
        const double n = std::stod(row[1]);
        const double p = std::stod(row[2]);
        const int definition = std::stoi(row[3]);
        const double r_value = std::stod(row[5]);
        ASSERT_EQ(static_cast<double>(x.size()), n);
        ProcedureContext context = context_with(definition);
        const Position r = position(context, n, p);
        ASSERT_GE(r.lower, 0);
        ASSERT_LE(r.upper, static_cast<int>(n) - 1);
        ASSERT_LE(r.lower, r.upper);
        const double got = interpolate(x, r);
        const std::string where = "n=" + row[1] + " p=" + row[2] + " definition " + row[3];

        const double np = n * p;
        const double half = std::floor(np) + 0.5;
        if (definition == 2 && std::fabs(np - half) < 1e-9) {
            // A tie halfway between two observations: the rule takes the upper one; R's
            // type 3 takes the even-numbered one, so R agrees only when that is the upper.
            const int upper = static_cast<int>(half + 0.5);
            EXPECT_EQ(got, x[upper - 1]) << where;
            if (upper % 2 == 0) {
                EXPECT_EQ(got, r_value) << where;
            } else {
                // R's even neighbour is the one below (position 0 stands for the first).
                EXPECT_EQ(r_value, x[upper >= 2 ? upper - 2 : 0]) << where;
            }
            continue;
        }
        // Definitions 1 and 4 carry the fuzz n 1e-12 into the fraction.
        const double tolerance = 1e-10 * (x.back() - x.front()) + 4e-16 * std::fabs(r_value);
        EXPECT_NEAR(got, r_value, tolerance) << where;
    }
}

TEST(Unifrac, EdgePositions)
{
    qeltest::TestHost host;
    struct Case {
        int definition;
        double n, p;
        int lower, upper;
        double f;
    };
    const Case cases[] = {
        {5, 10, 0.5, 4, 5, 0.5},      // averaged at the jump
        {3, 10, 0.5, 4, 5, 0.0},      // at the jump: the lower one
        {3, 10, 0.55, 4, 5, 1.0},     // past the jump: the upper one
        {2, 10, 0.55, 5, 5, 0.0},     // 5.5 rounds up to the 6th
        {2, 10, 0.54, 4, 4, 0.0},     // 5.4 rounds to the 5th
        {2, 10, 0.02, 0, 0, 0.0},     // 0.2 rounds to 0: clamped to the first
        {1, 10, 0.01, 0, 0, 0.1},     // below the first observation: clamped
        {4, 10, 0.999, 9, 9, 0.989},  // 10.989: both beyond the last, clamped
        {4, 10, 0.5, 4, 5, 0.5},      // 5.5 between the 5th and 6th
        {5, 10, 0.999, 8, 9, 1.0},    // 9.99: the 10th
        {0, 10, 0.5, 4, 5, 0.5},      // any other code works as definition 4
        {7, 10, 0.5, 4, 5, 0.5},
        {1, 1, 0.5, 0, 0, 0.5},  // a single observation
        // n p within 1e-10 above an integer counts as that integer (the jump itself);
        // R's types 1 and 2 would already take the next observation there.
        {3, 10, 0.3 + 1e-13, 2, 3, 0.0},
        {5, 10, 0.3 + 1e-13, 2, 3, 0.5},
        {3, 10, 0.3 + 1e-9, 2, 3, 1.0},
        {5, 10, 0.3 + 1e-9, 2, 3, 1.0},
    };
    for (const auto& c : cases) {
        ProcedureContext context = context_with(c.definition);
        const Position r = position(context, c.n, c.p);
        EXPECT_EQ(r.lower, c.lower) << c.definition << " " << c.p;
        EXPECT_EQ(r.upper, c.upper) << c.definition << " " << c.p;
        EXPECT_NEAR(r.f, c.f, 1e-9) << c.definition << " " << c.p;
    }
}

TEST(Unifrac, WeightCodeTakesThePctldefOptionOrFive)
{
    qeltest::TestHost host;
    struct Case {
        bool given;
        double number;
        int definition;
    };
    const Case cases[] = {
        {false, 0.0, 5}, {true, 3.7, 3}, {true, 1.0, 1}, {true, 2.0, 2}, {true, 4.0, 4}, {true, 0.0, 1}, {true, 9.0, 5},
    };
    OptionSlot options[49]{};
    StatementNode proc{};
    proc.options = options;
    for (const auto& c : cases) {
        options[11] = OptionSlot{};
        if (c.given) {
            options[11].given = option_number;
            options[11].given2 = 1;
            options[11].number = c.number;
        }
        ProcedureContext weighted = context_with(6);
        weighted.statements = &proc;
        ProcedureContext plain = context_with(c.definition);
        // Probabilities at which the five definitions give different positions or fractions.
        for (double p : {0.5, 0.55, 0.23}) {
            const Position got = position(weighted, 10, p);
            const Position want = position(plain, 10, p);
            EXPECT_EQ(got.lower, want.lower) << c.number << " p=" << p;
            EXPECT_EQ(got.upper, want.upper) << c.number << " p=" << p;
            EXPECT_EQ(got.f, want.f) << c.number << " p=" << p;
        }
    }
}

TEST(Unisubs, ReplacesEveryVarnameCaseBlind)
{
    qeltest::TestHost host;
    ProcedureContext context{};
    const std::string name = "Diameter";
    context.current_name.length = static_cast<std::int16_t>(name.size());
    std::memcpy(context.current_name.text, name.data(), name.size());

    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Capability of #varname.", "Capability of Diameter"},
        {"#VARNAME: #VarName. done", "Diameter: Diameter done"},
        {"no name here", "no name here"},
        {"#VARNAM", "#VARNAM"},
        {"a #VARNAME.. b", "a Diameter. b"},
    };
    for (const auto& c : cases) {
        char text[256];
        std::memset(text, '#', sizeof text);  // bytes beyond the text must not leak in
        std::memcpy(text, c.in.data(), c.in.size());
        int length = static_cast<int>(c.in.size());
        EXPECT_EQ(unisubs(&context, text, &length), 0);
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.out) << c.in;
        // A shortened text leaves blanks, not stale characters, over its old length.
        for (int i = length; i < static_cast<int>(c.in.size()); ++i) EXPECT_EQ(text[i], ' ') << c.in;
    }
}

TEST(Unisubs, ResultIsCutAt256)
{
    qeltest::TestHost host;
    ProcedureContext context{};
    std::memset(context.current_name.text, 'N', 32);
    context.current_name.length = 32;

    // A blank-padded 256-character title with 30 substitutions grows past 256.
    char text[256];
    std::memset(text, ' ', sizeof text);
    std::string title;
    for (int i = 0; i < 30; ++i) title += "#VARNAME";
    std::memcpy(text, title.data(), title.size());
    int length = 256;
    unisubs(&context, text, &length);
    EXPECT_EQ(length, 256);
    EXPECT_TRUE(vzatl('N', text, 256));

    // A longer given length is worked on only up to 256.
    char long_text[300];
    std::memset(long_text, 'x', sizeof long_text);
    length = 300;
    unisubs(&context, long_text, &length);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(long_text[299], 'x');
}

}  // namespace
}  // namespace qel
