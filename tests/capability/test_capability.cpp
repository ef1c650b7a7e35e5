// Capability indices, their confidence limits, the percentages outside the limits, CPM,
// the special indices and the quantile-based indices, against oracle tables from
// scripts/oracles/capability.R (closed forms, chi-square quantiles, noncentral t inverted
// by direct integration, binom.test, Harrell-Davis weights from pbeta, quantile(type =)).
// Every slot must hold a finite number or exactly the missing value.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capability/capability.h"
#include "common/textnum.h"
#include "records/statrecord.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace qel {
namespace {

using Row = std::map<std::string, std::string>;

// Splits on bare commas, with no quoting, and keys the fields of a row by the names in the first
// line. A file that cannot be opened is reported by a non-fatal check, so the caller goes on with
// an empty vector.
std::vector<Row> read_fixture(const std::string& name)
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<Row> rows;
    std::string line;
    std::vector<std::string> header;
    if (std::getline(in, line)) {
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ',')) header.push_back(cell);
    }
    while (std::getline(in, line)) {
        // A blank line would otherwise become a row with no columns, and each lookup in it would
        // count as a failure.
        if (line.empty()) continue;
        Row row;
        std::stringstream ss(line);
        std::string cell;
        // Fields beyond the header's width are dropped. A short line leaves its last columns out
        // of the row, and so does an empty field after a final comma, because getline finds
        // nothing more to read; num then reports such a column as absent.
        for (std::size_t k = 0; std::getline(ss, cell, ','); ++k)
            if (k < header.size()) row[header[k]] = cell;
        rows.push_back(row);
    }
    return rows;
}

// Turns a field into a number. Only the exact text NA stands for missing; strtod gets no end
// pointer, so an empty or non-numeric field reads as 0 without complaint. An absent column fails
// the test but still returns a value, so the remaining checks run.
double num(const Row& row, const std::string& key)
{
    auto it = row.find(key);
    if (it == row.end()) {
        ADD_FAILURE() << "no column " << key;
        return missing_value;
    }
    if (it->second == "NA") return missing_value;
    return std::strtod(it->second.c_str(), nullptr);
}

// A column's number times `factor` (a value in another unit); a missing one stays missing.
double scaled(const Row& row, const std::string& key, double factor)
{
    // A missing value is returned untouched instead of multiplied, so it keeps the exact bit
    // pattern that expect_clean looks for.
    const double value = num(row, key);
    return is_missing(value) ? value : value * factor;
}

// Relative (or, near zero, absolute) agreement; a missing expectation wants a missing value.
void expect_value(double actual, double expected, double tolerance, const std::string& what)
{
    if (is_missing(expected)) {
        EXPECT_TRUE(is_missing(actual)) << what << " should be missing, is " << actual;
        return;
    }
    // The fatal check returns from this helper only. The calling test carries on with its next
    // slot, so one run can report several bad values of a case.
    ASSERT_FALSE(is_missing(actual)) << what << " is missing, expected " << expected;
    // The allowance is relative above 1 and absolute below it: with tolerance 1e-10 an expected
    // 250 may be off by 2.5e-8, while an expected 0.004 may be off by 1e-10.
    EXPECT_LE(std::fabs(actual - expected), tolerance * fmax(1.0, std::fabs(expected))) << what << ": " << actual << " vs " << expected;
}

// No slot may hold an infinity or a NaN other than the missing value.
void expect_clean(const double* v, int count = capability_statistic_count)
{
    // The bits are compared because a NaN is unequal even to itself, so == could not tell the one
    // permitted pattern from a stray NaN.
    for (int k = 0; k < count; ++k)
        EXPECT_TRUE(std::isfinite(v[k]) || std::bit_cast<std::uint64_t>(v[k]) == missing_value_bits) << "slot " << k;
}

// Statistics array whose slots all start as missing. The tests rely on this: a slot that a routine
// leaves alone reads as missing, and only a written one can hold a number.
struct Vector {
    double v[capability_statistic_count];
    Vector() { vzfdl(missing_value, v, capability_statistic_count); }
};

// An ascending value list built from (value, frequency) pairs.
struct ValueList {
    // The nodes live inside this vector, so the list must outlive any work record whose value_tree
    // points to it.
    std::vector<ValueNode> nodes;
    ValueList() = default;
    explicit ValueList(const std::vector<std::pair<double, int>>& values)
    {
        for (const auto& [x, f] : values) add(x, f);
    }
    // Appends in call order without sorting or merging, so callers must add values in ascending
    // order.
    void add(double x, int f)
    {
        ValueNode node{};
        qel::value_count(&node) = f;
        node.key.value = x;
        nodes.push_back(node);
    }
    // Call this after the last add: a later push_back may move the nodes and leave the returned
    // pointer dangling. An empty list gives null.
    ValueNode* head()
    {
        if (!nodes.empty()) qel::mark_list(nodes.data(), nodes.size(), sizeof(ValueNode));
        return nodes.empty() ? nullptr : &nodes[0];
    }
};

// Groups the rows by dataset name, the first row of a name creating its list. Rows are appended as
// read, so the file has to hold the values of a dataset in ascending order.
std::map<std::string, ValueList> load_data()
{
    std::map<std::string, ValueList> data;
    for (const Row& row : read_fixture("capability_data.csv"))
        data[row.at("dataset")].add(num(row, "value"), static_cast<int>(num(row, "freq")));
    return data;
}

// ---------------------------------------------------------------------------------------

TEST(CapabilityIndices, IndicesAndLimitsMatchOracle)
{
    qeltest::TestHost host;
    const auto rows = read_fixture("capability_indices.csv");
    // A file that opens but is cut short would otherwise let the loop pass after checking next to
    // nothing.
    ASSERT_GT(rows.size(), 100u);
    for (const Row& row : rows) {
        // A new zeroed context and a new all-missing vector per row, so that no result of one case
        // can satisfy the checks of the next.
        CapabilityContext capability{};
        capability.confidence_limit_type = static_cast<int>(num(row, "type"));
        capability.index_alpha = num(row, "alpha");
        Vector x;
        double* v = x.v;
        const double n = num(row, "n"), s = num(row, "s");
        v[capslot::n] = n;
        v[capslot::mean] = num(row, "mean");
        v[capslot::std] = s;
        // Derived from s instead of read from the fixture, which keeps the two inputs consistent
        // with each other.
        v[capslot::variance] = s * s;
        v[capslot::lsl] = num(row, "lsl");
        v[capslot::usl] = num(row, "usl");
        const bool lsl = !is_missing(v[capslot::lsl]), usl = !is_missing(v[capslot::usl]);
        // The limits present choose the routine: both, lower only, or else upper only. The last
        // branch is taken without a test, so a row with neither limit would also go to capcpu. No
        // work record is passed, as these indices are checked from the statistics alone.
        if (lsl && usl) capcpx(&capability, nullptr, v);
        else if (lsl) capcpl(&capability, v);
        else capcpu(&capability, v);
        std::ostringstream id;
        id << "n=" << n << " mean=" << v[capslot::mean] << " s=" << s << " lsl=" << v[capslot::lsl] << " usl=" << v[capslot::usl]
           << " alpha=" << capability.index_alpha << " type=" << capability.confidence_limit_type << ": ";
        const std::string w = id.str();
        // The tolerances follow the length of the calculation: 1e-14 for the indices, 1e-13 for K,
        // 1e-11 for the CP limits.
        expect_value(v[capslot::cp], num(row, "cp"), 1e-14, w + "CP");
        expect_value(v[capslot::cpl], num(row, "cpl"), 1e-14, w + "CPL");
        expect_value(v[capslot::cpu], num(row, "cpu"), 1e-14, w + "CPU");
        expect_value(v[capslot::cpk], num(row, "cpk"), 1e-14, w + "CPK");
        expect_value(v[capslot::k], num(row, "k"), 1e-13, w + "K");
        expect_value(v[capslot::cplcl], num(row, "cplcl"), 1e-11, w + "CPLCL");
        expect_value(v[capslot::cpucl], num(row, "cpucl"), 1e-11, w + "CPUCL");
        // noncentral t inversions: the oracle integrates the density directly
        expect_value(v[capslot::cpllcl], num(row, "cpllcl"), 1e-8, w + "CPLLCL");
        expect_value(v[capslot::cplucl], num(row, "cplucl"), 1e-8, w + "CPLUCL");
        expect_value(v[capslot::cpulcl], num(row, "cpulcl"), 1e-8, w + "CPULCL");
        expect_value(v[capslot::cpuucl], num(row, "cpuucl"), 1e-8, w + "CPUUCL");
        expect_value(v[capslot::cpklcl], num(row, "cpklcl"), 1e-8, w + "CPKLCL");
        expect_value(v[capslot::cpkucl], num(row, "cpkucl"), 1e-8, w + "CPKUCL");
        expect_clean(v);
    }
    // Checked once after the loop, so a message raised by any row fails the test.
    EXPECT_EQ(host.message_ids(), "");
}

TEST(CapabilityIndices, UndefinedCasesStayMissing)
{
    qeltest::TestHost host;
    CapabilityContext capability{};
    capability.confidence_limit_type = 1;
    capability.index_alpha = 0.05;

    {  // s = 0 with both limits: K only
        Vector x;
        double* v = x.v;
        v[capslot::n] = 10;
        v[capslot::mean] = 12;
        v[capslot::std] = 0;
        v[capslot::variance] = 0;
        v[capslot::lsl] = 10;
        v[capslot::usl] = 16;
        capcpx(&capability, nullptr, v);
        // K compares the mean with the midpoint of the limits and has no standard deviation in it:
        // 2 * |13 - 12| / (16 - 10) = 1/3. That is why it survives a zero spread.
        EXPECT_DOUBLE_EQ(v[capslot::k], 1.0 / 3.0);
        for (int slot : {45, 46, 47, 48, 62, 63, 64, 65, 68, 69, 70, 71, 76, 77}) EXPECT_TRUE(is_missing(v[slot])) << slot;
        expect_clean(v);
    }
    {  // CPK exactly 0 (mean on USL): no CPK limits, but CPL and CPU limits
        Vector x;
        double* v = x.v;
        v[capslot::n] = 30;
        v[capslot::mean] = 16;
        v[capslot::std] = 1;
        v[capslot::variance] = 1;
        v[capslot::lsl] = 10;
        v[capslot::usl] = 16;
        capcpx(&capability, nullptr, v);
        // CPU is (16 - 16) / 3 = 0 and CPL is (16 - 10) / 3 = 2, and CPK is the smaller. The
        // subtraction is exact, so an exact comparison is right here.
        EXPECT_EQ(v[capslot::cpk], 0.0);
        EXPECT_TRUE(is_missing(v[capslot::cpklcl]));
        EXPECT_TRUE(is_missing(v[capslot::cpkucl]));
        for (int slot : {64, 65, 68, 69, 70, 71}) EXPECT_FALSE(is_missing(v[slot])) << slot;
        // The confidence limits of CPU must lie on either side of its estimate of 0.
        EXPECT_LT(v[capslot::cpulcl], 0.0);
        EXPECT_GT(v[capslot::cpuucl], 0.0);
        expect_clean(v);
    }
    {  // n = 1: every limit refused (one message per limit), the indices still given
        Vector x;
        double* v = x.v;
        v[capslot::n] = 1;
        v[capslot::mean] = 13;
        v[capslot::std] = 1;
        v[capslot::variance] = 1;
        v[capslot::lsl] = 10;
        v[capslot::usl] = 16;
        capcpx(&capability, nullptr, v);
        // CP needs no degrees of freedom: (16 - 10) / (6 * 1) = 1. The confidence limits need n -
        // 1 of them, which is 0 here.
        EXPECT_DOUBLE_EQ(v[capslot::cp], 1.0);
        for (int slot : {62, 63, 64, 65, 68, 69, 70, 71}) EXPECT_TRUE(is_missing(v[slot])) << slot;
        // The comparison fixes the order and number of the messages as well as their ids: 624 and
        // 625 once each, then 630 four times. Reordering the limit calculations inside capcpx can
        // break it.
        EXPECT_EQ(host.message_ids(), "431/624 431/625 431/630 431/630 431/630 431/630");
        expect_clean(v);
    }
}

TEST(CapabilityIndices, LimitTypeSelectsTheSides)
{
    qeltest::TestHost host;
    // Type 0 asks for no limits, 1 for both sides, 2 for the lower and 3 for the upper. The data
    // are an ordinary case that can support both sides, so a missing limit can only come from the
    // type.
    for (int type : {0, 1, 2, 3}) {
        CapabilityContext capability{};
        capability.confidence_limit_type = type;
        capability.index_alpha = 0.05;
        Vector x;
        double* v = x.v;
        v[capslot::n] = 30;
        v[capslot::mean] = 13.2;
        v[capslot::std] = 0.8;
        v[capslot::variance] = 0.64;
        v[capslot::lsl] = 10;
        v[capslot::usl] = 16;
        capcpx(&capability, nullptr, v);
        const bool lower = type == 1 || type == 2, upper = type == 1 || type == 3;
        // In the slot pairs 62/63, 64/65, 68/69 and 70/71 the even slot holds the lower limit and
        // the odd one the upper.
        for (int slot : {62, 64, 68, 70}) EXPECT_EQ(!is_missing(v[slot]), lower) << "type " << type << " slot " << slot;
        for (int slot : {63, 65, 69, 71}) EXPECT_EQ(!is_missing(v[slot]), upper) << "type " << type << " slot " << slot;
    }
}

// ---------------------------------------------------------------------------------------

TEST(CapabilityPercentages, CountsAndLimitsMatchOracle)
{
    qeltest::TestHost host;
    const auto rows = read_fixture("capability_percent.csv");
    ASSERT_GT(rows.size(), 50u);
    for (const Row& row : rows) {
        CapabilityContext capability{};
        capability.ciprobex_type = static_cast<int>(num(row, "type"));
        capability.ciprobex_alpha = num(row, "alpha");
        const double n = num(row, "n"), kl = num(row, "kl"), ku = num(row, "ku");
        Vector x;
        double* v = x.v;
        v[capslot::n] = n;
        v[capslot::mean] = num(row, "mean");
        v[capslot::std] = num(row, "s");
        v[capslot::lsl] = num(row, "lsl");
        v[capslot::usl] = num(row, "usl");
        const bool lsl = !is_missing(v[capslot::lsl]), usl = !is_missing(v[capslot::usl]);
        // The fixture gives counts, not data, so a list is made to match: kl values at 9.5, ku at
        // 16.5 and the rest at 13.0. With n = 50, kl = 2 and ku = 1 that is 2, 47 and 1. The
        // limits of a row must fall between these three points. A zero count adds no node.
        ValueList list;
        if (kl > 0) list.add(9.5, static_cast<int>(kl));
        if (n - kl - ku > 0) list.add(13.0, static_cast<int>(n - kl - ku));
        if (ku > 0) list.add(16.5, static_cast<int>(ku));
        VariableWorkRecord record{};
        VariableResultBlock summary{};
        record.value_tree = list.head();
        record.result_block = &summary;
        // Seven pairs of values for two rows, lower and upper limit. The array is left unset on
        // purpose of the checks below, which read all 14 places: the routine has to fill even
        // those that do not apply.
        double block[14];
        if (lsl && usl) cappct2(&capability, &record, v, block);
        else if (lsl) caplpct(&capability, &record, v, block);
        else capupct(&capability, &record, v, block);

        std::ostringstream id;
        id << "n=" << n << " kl=" << kl << " ku=" << ku << " type=" << capability.ciprobex_type << " alpha=" << capability.ciprobex_alpha
           << ": ";
        const std::string w = id.str();
        expect_value(v[capslot::pctlss], num(row, "pctlss"), 1e-14, w + "PCTLSS");
        expect_value(v[capslot::pctgtr], num(row, "pctgtr"), 1e-14, w + "PCTGTR");
        expect_value(v[82], num(row, "pctbet"), 1e-13, w + "PCTBET");
        // The three percentages can add up to 100 only when both limits exist.
        if (lsl && usl) {
            EXPECT_NEAR(v[capslot::pctlss] + v[capslot::pctgtr] + v[82], 100.0, 1e-12);
        }
        // These marks in the context tell which percentages the call computed; the one for both
        // needs both limits.
        EXPECT_EQ(capability.percent_below_computed, lsl ? 1 : 0);
        EXPECT_EQ(capability.percent_above_computed, usl ? 1 : 0);
        EXPECT_EQ(capability.percent_both_computed, lsl && usl ? 1 : 0);
        // The result block holds a copy of the slot, so the two must be equal to the last bit, not
        // merely close.
        if (lsl) {
            EXPECT_EQ(summary.percent_below_lsl, v[capslot::pctlss]);
        }
        if (usl) {
            EXPECT_EQ(summary.percent_above_usl, v[capslot::pctgtr]);
        }

        // Fixture column suffixes in the order of the block's pairs. Pair 3 has no column, and its
        // two places must hold the missing value. Row 0 takes the prefix l_ and row 1 the prefix
        // u_.
        const char* names[] = {"obs", "dflo", "dfhi", nullptr, "est", "nlo", "nhi"};
        for (int pair = 0; pair < 7; ++pair) {
            for (int r = 0; r < 2; ++r) {
                const double actual = block[probability_index(pair, r)];
                if (names[pair] == nullptr) {
                    EXPECT_TRUE(is_missing(actual));
                    continue;
                }
                const std::string key = std::string(r == 0 ? "l_" : "u_") + names[pair];
                // the normal-theory limits invert a noncentral t; the rest are closed forms or beta quantiles
                const double tolerance = pair >= 5 ? 1e-7 : 1e-10;
                const double expected = num(row, key);
                // Down here the digits of either side mean nothing, so it is enough that the
                // result is just as small. A missing result still fails, because a comparison with
                // a NaN is false.
                if (pair >= 5 && !is_missing(expected) && expected < 1e-300) {
                    EXPECT_LT(actual, 1e-300) << w << key;  // deep in the tail: both underflow
                    continue;
                }
                expect_value(actual, expected, tolerance, w + key);
                // relative check where the values are tiny
                if (!is_missing(expected) && expected > 0 && expected < 1e-3 && !is_missing(actual)) {
                    // Below 1 expect_value works with an absolute allowance, and 1e-10 against an
                    // expected 1e-6 confirms only about four digits. The ratio confirms nine.
                    EXPECT_NEAR(actual / expected, 1.0, pair >= 5 ? 1e-6 : 1e-9) << w << key;
                }
            }
        }
        // With nothing observed below LSL the lower limit is exactly 0, a special case that an
        // approximate comparison would not pin down. Rows of type 3 are left out.
        if (lsl && kl == 0 && capability.ciprobex_type != 3) {
            EXPECT_EQ(block[probability_index(1, 0)], 0.0);
        }
        // The mirror case: with all n values above USL the upper limit is exactly 1. Rows of type
        // 2 are left out.
        if (usl && ku == n && capability.ciprobex_type != 2) {
            EXPECT_EQ(block[probability_index(2, 1)], 1.0);
        }
        expect_clean(block, 14);
        expect_clean(v);
    }
    EXPECT_EQ(host.message_ids(), "");
}

TEST(CapabilityPercentages, ValueOnALimitIsInsideAndNoBlockWithoutCiprobex)
{
    qeltest::TestHost host;
    CapabilityContext capability{};
    Vector x;
    double* v = x.v;
    v[capslot::n] = 10;
    v[capslot::mean] = 13;
    v[capslot::std] = 0;  // no normal-theory values, the counts still given
    v[capslot::lsl] = 10;
    v[capslot::usl] = 16;
    ValueList list({{9.99, 1}, {10.0, 2}, {13.0, 3}, {16.0, 3}, {16.01, 1}});
    VariableWorkRecord record{};
    record.value_tree = list.head();
    cappct2(&capability, &record, v, nullptr);
    // One of the ten observations, 9.99, is below 10 and one, 16.01, is above 16. The two at 10.0
    // and the three at 16.0 count as inside, which leaves 8 of 10, or 80 percent.
    EXPECT_DOUBLE_EQ(v[capslot::pctlss], 10.0);
    EXPECT_DOUBLE_EQ(v[capslot::pctgtr], 10.0);
    EXPECT_DOUBLE_EQ(v[82], 80.0);

    capability.ciprobex_type = 1;
    capability.ciprobex_alpha = 0.05;
    double block[14];
    cappct2(&capability, &record, v, block);
    // The block holds proportions while the slots hold percents: 1 of 10 is 0.1 here and 10.0 in
    // PCTLSS.
    EXPECT_DOUBLE_EQ(block[probability_index(0, 0)], 0.1);
    EXPECT_FALSE(is_missing(block[probability_index(1, 0)]));
    // Pairs 4 to 6 are the normal-theory estimate and its limits, which need a standard deviation
    // above 0. Pair 1, checked just before, depends on the counts alone and is still given.
    for (int pair = 4; pair < 7; ++pair)
        for (int r = 0; r < 2; ++r) EXPECT_TRUE(is_missing(block[probability_index(pair, r)]));
}

// ---------------------------------------------------------------------------------------

// The values of a list in another unit.
ValueList in_unit(const ValueList& list, double unit)
{
    // Multiplying by a positive unit keeps the ascending order, so the new list needs no sorting;
    // the frequencies carry over unchanged.
    ValueList scaled;
    for (const ValueNode& node : list.nodes) scaled.add(node.key.value * unit, qel::value_count(&node));
    return scaled;
}

// One case of capability_special.csv with the data and limits in `unit` (1 for the
// fixture's own): the indices have no unit, so R's values hold in any.
void check_special_case(const Row& row, const ValueList& data, double unit)
{
    // Kept in a local for the whole function because the work record points into its nodes.
    ValueList values = in_unit(data, unit);
    qeltest::TestHost host;
    CapabilityContext capability{};
    capability.confidence_limit_type = static_cast<int>(num(row, "type"));
    capability.index_alpha = num(row, "alpha");
    capability.specialindices = 1;
    capability.cpma = num(row, "cpma");
    // This is an option of the special indices, read from its own column cpu_opt. The CPU index is
    // something else and lives in slot capslot::cpu.
    capability.cpu = num(row, "cpu_opt");
    capability.cpv = num(row, "cpv");
    capability.csgamma = num(row, "csgamma");
    Vector x;
    double* v = x.v;
    v[capslot::n] = num(row, "n");
    v[capslot::mean] = scaled(row, "mean", unit);
    v[capslot::std] = scaled(row, "std", unit);
    // A variance carries the square of the unit. Skewness has no unit and is therefore read with
    // num, not scaled.
    v[capslot::variance] = scaled(row, "var", unit * unit);
    v[capslot::skewness] = num(row, "skew");
    v[capslot::lsl] = scaled(row, "lsl", unit);
    v[capslot::usl] = scaled(row, "usl", unit);
    v[capslot::target] = scaled(row, "target", unit);
    VariableWorkRecord record{};
    record.value_tree = values.head();
    const bool lsl = !is_missing(v[capslot::lsl]), usl = !is_missing(v[capslot::usl]);
    // capcpx needs both limits and is skipped for one-sided rows; capcpm runs for all rows and is
    // told which limits exist.
    if (lsl && usl) capcpx(&capability, &record, v);
    capcpm(&capability, &record, lsl, usl, v);
    std::ostringstream w_text;
    w_text << "case " << row.at("case") << " in unit " << unit << ": slot ";
    const std::string w = w_text.str();
    for (int slot : {47, 51, 52, 66, 67, 73, 74, 75, 76, 77, 78, 94, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112})
        expect_value(v[slot], num(row, "s" + std::to_string(slot)), 1e-11, w + std::to_string(slot));
    expect_clean(v);

    if (lsl && usl) {
        const double m = (v[capslot::lsl] + v[capslot::usl]) / 2.0;
        // The slack grows with the unit. A fixed 1e-9 would call any target centred once the data
        // are in units of 1e-20.
        const bool centred = std::fabs(v[capslot::target] - m) < 1e-9 * unit;
        const std::string ids = host.message_ids();
        // the note that CPM has no limits comes only when limits are asked for
        const bool limits_asked = capability.confidence_limit_type >= 1 && capability.confidence_limit_type <= 3;
        EXPECT_EQ(ids.find("431/628") != std::string::npos, !centred && limits_asked) << w << ids;
        if (centred) {  // CPM = CP / sqrt(1 + delta^2), slot 105 = 1/CPM^2
            const double delta = (v[capslot::mean] - v[capslot::target]) / v[capslot::std];
            // A check that does not lean on the oracle: with the target at the midpoint, CPM
            // follows from CP. A mean half a standard deviation off target gives CP / sqrt(1.25).
            EXPECT_NEAR(v[capslot::cpm], v[capslot::cp] / std::sqrt(1.0 + delta * delta), 1e-13);
            EXPECT_NEAR(v[capslot::s105], 1.0 / (v[capslot::cpm] * v[capslot::cpm]), 1e-12);
        }
        // With the first option at 1 the two-parameter index reduces to the one-parameter form,
        // and with the second at 1 that form reduces to CPMK. The two checks compare slots filled
        // by the routines, without the oracle.
        if (capability.cpu == 1.0) {
            EXPECT_NEAR(v[capslot::vannman], v[capslot::vannman_1v], 1e-14);
        }
        if (capability.cpv == 1.0) {
            EXPECT_NEAR(v[capslot::vannman_1v], v[capslot::cpmk], 1e-14);
        }
    } else {
        // A one-sided case must raise this one message and no other.
        EXPECT_EQ(host.message_ids(), "431/629");
    }
}

TEST(CapabilitySpecial, CpmAndSpecialIndicesMatchOracle)
{
    // The map is not const because operator[] needs it so. A dataset name that the data file lacks
    // gives an empty list, and with it a null value tree, instead of an error at the lookup.
    auto data = load_data();
    for (const Row& row : read_fixture("capability_special.csv")) check_special_case(row, data[row.at("dataset")], 1.0);
}

// The same cases in units far from the fixture's: a standard deviation of 1e-20 is a
// spread, not a zero, however small the unit.
TEST(CapabilitySpecial, SpecialIndicesAreTheSameInAnyUnit)
{
    auto data = load_data();
    for (double unit : {1e-20, 1e-9, 1e9, 1e20})
        for (const Row& row : read_fixture("capability_special.csv")) check_special_case(row, data[row.at("dataset")], unit);
}

// Cp from the mean absolute deviation has no unit: the same ten volumes in litres and in
// millilitres give one value, R's.
TEST(CapabilitySpecial, MeanAbsoluteDeviationCpIsTheSameInAnyUnit)
{
    // Rows of one scale form one sample. The key is a double, which works because equal texts in
    // the file parse to equal numbers.
    std::map<double, std::vector<Row>> by_scale;
    for (const Row& row : read_fixture("capability_mad_units.csv")) by_scale[num(row, "scale")].push_back(row);
    ASSERT_EQ(by_scale.size(), 2u);
    std::vector<double> found;
    for (auto& [scale, rows] : by_scale) {
        qeltest::TestHost host;
        CapabilityContext capability{};
        capability.specialindices = 1;
        std::vector<double> x;
        for (const Row& row : rows) x.push_back(num(row, "value"));
        // ValueList does not sort, and the fixture's order is not relied on.
        std::sort(x.begin(), x.end());
        ValueList list;
        double sum = 0.0, squares = 0.0;
        // Adds one node per observation with frequency 1, equal values included, and sums in the
        // same pass. The squares need a second pass, since they are taken about the finished mean.
        for (double value : x) list.add(value, 1), sum += value;
        const double n = static_cast<double>(x.size()), mean = sum / n;
        for (double value : x) squares += (value - mean) * (value - mean);
        Vector vector;
        double* v = vector.v;
        v[capslot::n] = n;
        v[capslot::mean] = mean;
        v[capslot::std] = std::sqrt(squares / (n - 1.0));
        v[capslot::variance] = squares / (n - 1.0);
        v[capslot::lsl] = num(rows[0], "lsl");
        v[capslot::usl] = num(rows[0], "usl");
        v[capslot::target] = (v[capslot::lsl] + v[capslot::usl]) / 2.0;
        VariableWorkRecord record{};
        record.value_tree = list.head();
        capcpx(&capability, &record, v);
        expect_value(v[capslot::s110], num(rows[0], "s110"), 1e-13, "scale " + std::to_string(scale));
        found.push_back(v[capslot::s110]);
    }
    // Compares the two units directly as well, with an allowance relative to the result.
    EXPECT_NEAR(found[0], found[1], 1e-13 * found[0]);
}

TEST(CapabilitySpecial, TargetOnALimitAndOneSidedData)
{
    qeltest::TestHost host;
    CapabilityContext capability{};
    capability.specialindices = 1;
    capability.cpma = 0.5;
    capability.cpv = 4;
    capability.csgamma = 1;
    capability.confidence_limit_type = 1;
    capability.index_alpha = 0.05;
    ValueList list({{12.0, 2}, {12.5, 3}, {13.0, 4}, {13.5, 1}});
    VariableWorkRecord record{};
    record.value_tree = list.head();
    Vector x;
    double* v = x.v;
    v[capslot::n] = 10;
    // The mean is the list's own: (2 * 12.0 + 3 * 12.5 + 4 * 13.0 + 13.5) / 10 = 12.7. The spread
    // is simply set to a round number.
    v[capslot::mean] = 12.7;
    v[capslot::std] = 0.5;
    v[capslot::variance] = 0.25;
    v[capslot::skewness] = 0.1;
    v[capslot::lsl] = 10;
    v[capslot::usl] = 16;
    v[capslot::target] = 16;  // on USL: CPM = 0, Cpm+ and the D-based indices undefined
    capcpx(&capability, &record, v);
    capcpm(&capability, &record, true, true, v);
    EXPECT_EQ(v[capslot::cpm], 0.0);
    for (int slot : {73, 94, 103, 104, 105}) EXPECT_TRUE(is_missing(v[slot])) << slot;
    // every value at or below the target: S_U = 0
    EXPECT_TRUE(is_missing(v[capslot::cjkp]));
    EXPECT_TRUE(is_missing(v[capslot::s102]));
    EXPECT_EQ(host.message_ids(), "431/628 431/735 431/737");
    expect_clean(v);

    // without SPECIALINDICES only CPM and its limits
    capability.specialindices = 0;
    Vector y;
    double* u = y.v;
    // Only these five input slots are carried over, not the indices already computed in v, so
    // anything else found in u was written by this second capcpm call.
    for (int slot : {0, 1, 2, 3, 8}) u[slot] = v[slot];
    u[capslot::lsl] = 10;
    u[capslot::usl] = 16;
    // The midpoint of 10 and 16. A target off the midpoint would leave CPM without the confidence
    // limits expected below.
    u[capslot::target] = 13;
    capcpm(&capability, &record, true, true, u);
    EXPECT_FALSE(is_missing(u[capslot::cpm]));
    EXPECT_FALSE(is_missing(u[capslot::cpmlcl]));
    EXPECT_FALSE(is_missing(u[capslot::cpmucl]));
    for (int slot : {73, 74, 75, 78, 94, 102, 103, 104, 105, 106, 109, 111, 112}) EXPECT_TRUE(is_missing(u[slot])) << slot;
}

// ---------------------------------------------------------------------------------------

struct Cell {
    // What capstat needs for one cell, already wired together: context and capability point to
    // each other, and the record leads through its block to the results. These are pointers to the
    // object's own members, so a Cell must not be copied or moved.
    ProcedureContext context{};
    CapabilityContext capability{};
    std::unique_ptr<StatisticsRecord> statistics = std::make_unique<StatisticsRecord>();
    VariableWorkRecord record{};
    VariableResultBlock block{};
    CapabilityResults results{};
    Cell()
    {
        context.capability = &capability;
        capability.procedure = &context;
        record.result_block = &block;
        block.capability = &results;
        // Value initialisation has set the statistics to 0, which would pass for computed results;
        // they have to start as missing.
        vzfdl(missing_value, results.statistics, capability_statistic_count);
        vzfdl(missing_value, statistics->quantiles, 14);
    }
    double* v() { return results.statistics; }
};

// One case of capability_np.csv with the data and limits in `unit` (1 for the fixture's
// own): the quantiles (slots 98 to 100) go back to the fixture's unit, the indices have none.
void check_quantile_case(const Row& row, const ValueList& data, double unit)
{
    ValueList values = in_unit(data, unit);
    qeltest::TestHost host;
    Cell cell;
    cell.context.pctldef = static_cast<int>(num(row, "pctldef"));
    cell.capability.npmethod = static_cast<int>(num(row, "method"));
    // The inputs go into the statistics record, not into the slots, because capstat itself copies
    // them across. The specification limits are the exception and are set in the slots directly.
    MomentsBlock& m = cell.statistics->moments;
    m.n = num(row, "n");
    m.mean = scaled(row, "mean", unit);
    m.standard_deviation = scaled(row, "std", unit);
    m.variance = scaled(row, "var", unit * unit);
    m.skewness = 0.0;
    cell.statistics->quantiles[quantile_median] = scaled(row, "median", unit);
    cell.record.n = m.n;
    cell.record.value_tree = values.head();
    double* v = cell.v();
    v[capslot::lsl] = scaled(row, "lsl", unit);
    v[capslot::usl] = scaled(row, "usl", unit);
    v[capslot::target] = scaled(row, "target", unit);
    EXPECT_EQ(capstat(&cell.context, nullptr, &cell.record, cell.statistics.get(), 0), 0);
    std::ostringstream w_text;
    w_text << "case " << row.at("case") << " (dataset " << row.at("dataset") << ", method " << row.at("method") << ", pctldef "
           << row.at("pctldef") << ", unit " << unit << "): slot ";
    const std::string w = w_text.str();
    // the percentile positions carry a fuzz of min(n 1e-12, 1e-8) that R's quantile() lacks
    const double tolerance = num(row, "method") == 1 ? 1e-8 : 1e-11;
    for (int slot : {97, 98, 99, 100, 53, 54, 55, 56, 58}) {
        const bool length = slot >= 98 && slot <= 100;
        // Slots 98 to 100 carry the unit of the data and are divided back before the comparison; a
        // missing one is passed on as it is.
        const double value = length && !is_missing(v[slot]) ? v[slot] / unit : v[slot];
        expect_value(value, num(row, "s" + std::to_string(slot)), tolerance, w + std::to_string(slot));
    }
    EXPECT_TRUE(is_missing(v[capslot::npk]));
    EXPECT_EQ(v[capslot::n], m.n);
    // A failure in the beta routine sets npmethod to 0, so an unchanged method shows that the
    // quantiles were really computed by the one requested.
    EXPECT_EQ(cell.capability.npmethod, static_cast<int>(num(row, "method")));
    expect_clean(v);
}

TEST(CapabilityQuantiles, QuantileIndicesMatchOracle)
{
    auto data = load_data();
    for (const Row& row : read_fixture("capability_np.csv")) check_quantile_case(row, data[row.at("dataset")], 1.0);
}

// The same cases in units far from the fixture's: NPCPM takes a standard deviation of 1e-20
// for a spread, not a zero.
TEST(CapabilityQuantiles, QuantileIndicesAreTheSameInAnyUnit)
{
    auto data = load_data();
    for (double unit : {1e-20, 1e-9, 1e9, 1e20})
        for (const Row& row : read_fixture("capability_np.csv")) check_quantile_case(row, data[row.at("dataset")], unit);
}

TEST(CapabilityQuantiles, FailingBetaSwitchesTheMethodOff)
{
    qeltest::TestHost host;
    CapabilityContext capability{};
    capability.npmethod = 2;
    ValueList list({{1.0, 1}, {2.0, 1}});
    // An arbitrary mark: finding it again afterwards proves that the failing call wrote no result.
    double out = 7.0;
    capqnt1(&capability, list.head(), &out, 2, 3e9, 1.0);  // a shape beyond the beta routine's range
    EXPECT_EQ(out, 7.0);
    EXPECT_EQ(capability.npmethod, 0);
    EXPECT_EQ(host.message_ids(), "431/134 431/135");
}

TEST(CapabilityStat, CellsWithoutIndices)
{
    qeltest::TestHost host;
    ValueList list({{12.0, 2}, {13.0, 3}});
    {  // no specification limits: statistics copied, every index missing
        Cell cell;
        // Quantile indices and confidence limits are both switched on, so that their absence below
        // is due to the missing specification limits and not to the options.
        cell.capability.npmethod = 1;
        cell.capability.confidence_limit_type = 1;
        cell.capability.index_alpha = 0.05;
        cell.statistics->moments.mean = 12.6;
        cell.statistics->moments.standard_deviation = 0.5;
        cell.statistics->moments.variance = 0.25;
        // Index 1 is expected in slot 36 and index 9 in slot 44, an offset of 35 for both. Slot 35
        // itself must stay missing.
        cell.statistics->robust_scale[1] = 0.61;
        cell.statistics->robust_scale[9] = 0.44;
        cell.statistics->location_tests.n = 5;
        cell.record.n = 5;
        // Differs from n on purpose: the header copy has to show 6, the number of observations,
        // and not 5.
        cell.results.nobs = 6;
        cell.record.value_tree = list.head();
        capstat(&cell.context, nullptr, &cell.record, cell.statistics.get(), 0);
        double* v = cell.v();
        EXPECT_EQ(v[capslot::n], 5.0);
        EXPECT_EQ(v[capslot::mean], 12.6);
        EXPECT_EQ(v[36], 0.61);
        EXPECT_EQ(v[44], 0.44);
        EXPECT_EQ(v[79], 5.0);
        EXPECT_EQ(v[capslot::header_copy], 6.0);
        EXPECT_EQ(v[capslot::tail_p], default_tail_probability);
        for (int slot = 45; slot <= 58; ++slot) EXPECT_TRUE(is_missing(v[slot])) << slot;
        for (int slot = 62; slot <= 78; ++slot) EXPECT_TRUE(is_missing(v[slot])) << slot;
        for (int slot : {34, 35, 84, 91, 98, 99, 100, 102, 112}) EXPECT_TRUE(is_missing(v[slot])) << slot;
        expect_clean(v);
    }
    {  // n = 0 with limits: K stays missing too, and no percentage is computed
        Cell cell;
        cell.statistics->moments.mean = 12.6;
        cell.statistics->moments.standard_deviation = 0.5;
        cell.statistics->moments.variance = 0.25;
        cell.record.n = 0;
        double* v = cell.v();
        v[capslot::lsl] = 10;
        v[capslot::usl] = 16;
        v[capslot::target] = 13;
        // Set beforehand, as if a percentage had already been computed, to show that slot 82 still
        // comes out missing when n is 0.
        cell.capability.percent_below_computed = 1;
        capstat(&cell.context, nullptr, &cell.record, cell.statistics.get(), 0);
        EXPECT_EQ(v[capslot::lsl], 10.0);
        EXPECT_EQ(v[capslot::target], 13.0);
        for (int slot : {45, 46, 47, 48, 49, 50, 51, 52, 82}) EXPECT_TRUE(is_missing(v[slot])) << slot;
        expect_clean(v);
    }
    {  // the normality tests are copied only when asked for, with the qualifiers reordered
        Cell cell;
        cell.context.normality_test_outputs = 1;
        NormalityTests& nt = cell.statistics->normality;
        nt.w = 0.97;
        nt.d = 0.1;
        nt.p_w = 0.5;
        nt.p_d = 0.15;
        nt.leading_statistic = 0.97;
        nt.leading_p = 0.5;
        // The source has W before D and the results have D before W, so the first two marks change
        // places: blank, >, <, blank becomes >, blank, <, blank.
        nt.qualifiers[0] = ' ';
        nt.qualifiers[1] = '>';
        nt.qualifiers[2] = '<';
        nt.qualifiers[3] = ' ';
        cell.record.n = 5;
        capstat(&cell.context, nullptr, &cell.record, cell.statistics.get(), 0);
        EXPECT_EQ(cell.v()[34], 0.97);
        EXPECT_EQ(cell.v()[84], 0.97);
        EXPECT_EQ(cell.v()[85], 0.1);
        EXPECT_EQ(cell.v()[89], 0.15);
        EXPECT_EQ(std::string(cell.results.qualifiers, 4), "> < ");
        Cell other;
        other.context.normality_test_outputs = 1;
        other.statistics->normality.w = 0.97;
        other.record.n = 5;
        // The last argument is the position of the analysis variable. The same setting of 1 that
        // covers position 0 does not reach position 1, so W stays uncopied.
        capstat(&other.context, nullptr, &other.record, other.statistics.get(), 1);  // second variable: not asked
        EXPECT_TRUE(is_missing(other.v()[84]));
    }
}

}  // namespace
}  // namespace qel
