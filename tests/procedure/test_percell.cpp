// Per-cell computation: the OUTPUT row placement, the missing values of a variable read
// incompletely, the saved statistics, and the availability of the capability inset values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/textnum.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "records/context.h"
#include "records/statrecord.h"
#include "tests/support/capab_step.h"
#include "univariate/univariate.h"

namespace {

using capabtest::has;
using capabtest::Step;

std::string percell_library() { return capabtest::library("percell", {{"parts", "x,y,z,g\n1,10,5,a\n2,20,6,b\n3,30,7,a\n4,40,9,b\n"}}); }

using capabtest::read_first_group;

// Two OUTPUT statements over three analysis variables: MEAN= names two variables, STD=
// four (only three are used), PCTLPTS= two points with two prefixes; the second statement
// has CPK= for one variable. Row: MEAN x y | STD x y z | P x(10 50) y(10 50) | CPK x.
TEST(PerCell, OutputRowPlacement)
{
    static std::vector<std::vector<double>> rows;
    static std::vector<std::vector<double>> results;  // MEAN, STD, CPK of each variable's cell
    static int narrowed_code;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        rows.clear();
        results.clear();
        c.ReturnCode = 0;  // the OUTPUT data sets themselves are not made here
        ASSERT_NE(qel::unizset(&c), nullptr);
        c.output_row_length = 10;
        c.output_row = static_cast<double*>(qel::vmalcp_handler(c.run_pool, sizeof(double) * 10, 0x2002));
        ASSERT_TRUE(read_first_group(c));
        for (qel::GroupRead read : {qel::GroupRead::complete, qel::GroupRead::narrowed}) {
            c.ReturnCode = 0;
            qel::vzfdl(-1.0, c.output_row, 10);
            for (int v = 0; v < 3; ++v) {
                c.current_position = v;
                EXPECT_EQ(qel::capclass(&c, read), 0);
                if (read == qel::GroupRead::complete) {
                    const double* r = c.global_records[v].result_block->capability->statistics;
                    results.push_back({r[1], r[2], r[46]});
                }
            }
            rows.emplace_back(c.output_row, c.output_row + 10);
            if (read == qel::GroupRead::narrowed) narrowed_code = c.ReturnCode;
        }
        c.ReturnCode = 0;
    };
    auto run = capabtest::run(percell_library(),
                              "data=lib.parts; var x y z; spec lsl=0 usl=10 50 10;"
                              " output out=o1 mean=m1 m2 std=s1 s2 s3 s4 pctlpts=10 50 pctlpre=p q;"
                              " output out=o2 cpk=c1;",
                              body);
    ASSERT_EQ(rows.size(), 2u) << run.ids;
    ASSERT_EQ(results.size(), 3u);
    // the cells' own values in their places; percentiles of x 1 2 3 4 and y 10 20 30 40
    const std::vector<double> full = {results[0][0], results[1][0], results[0][1], results[1][1], results[2][1], 1, 2.5, 10, 25,
                                      results[0][2]};
    EXPECT_EQ(rows[0], full);
    EXPECT_EQ(results[0][0], 2.5);
    EXPECT_NEAR(results[2][1], 1.707825127659933, 1e-14);
    EXPECT_FALSE(qel::is_missing(results[0][2]));
    // a variable read incompletely: message, return code, and only missing values
    for (double x : rows[1]) EXPECT_TRUE(qel::is_missing(x)) << x;
    EXPECT_GE(narrowed_code, 112);
    EXPECT_TRUE(has(run.ids, "189/139")) << run.ids;
}

// The CLASS cells: each cell's statistics and OUTPUT values are its own, and the summary
// statistics are saved in each cell's work record.
TEST(PerCell, ClassCellsKeepTheirRows)
{
    static std::vector<double> rows, saved;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        rows.clear();
        saved.clear();
        ASSERT_NE(qel::unizset(&c), nullptr);
        c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        c.output_value_count = 1;
        qel::ClassDescriptor& d = c.class_descriptors[0];
        qel::ClassCell* cells[2];
        const char* values[2] = {"a", ""};
        for (int k = 0; k < 2; ++k) {
            auto* cell = static_cast<qel::ClassCell*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::ClassCell) + 32, 0x2002));
            cell->text = qel::class_cell_buffers(cell);
            cell->raw_text = cell->text + 16;
            cell->text_width = cell->raw_width = 8;
            cell->text_length = cell->raw_length = static_cast<std::uint16_t>(std::strlen(values[k]));
            std::memset(cell->text, ' ', 32);
            std::memcpy(cell->text, values[k], cell->text_length);
            cell->records = qel::uniwptr(&c, c.by_pool);
            auto* results = static_cast<qel::CapabilityResults*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::CapabilityResults), 0x2002));
            cell->records[0].result_block->capability = results;
            cell->records[0].n = cell->records[0].nobs = cell->records[0].observation_count = 3.0 + 2 * k;  // counts only
            cell->output_values = static_cast<double*>(qel::vmalcp_handler(c.by_pool, sizeof(double), 0x2002));
            cells[k] = cell;
        }
        cells[0]->links.left = cells[1];
        d.first_cell = cells[0];
        d.cell_counts[0] = 2;
        EXPECT_EQ(qel::capclass(&c, qel::GroupRead::complete), 0);
        for (qel::ClassCell* cell : cells) {
            rows.push_back(cell->output_values[0]);
            saved.push_back(cell->records[0].result_block->capability->n);
            saved.push_back(cell->records[0].saved_statistics[0]);
        }
        qel::xmpoold(c.by_pool);
        c.ReturnCode = 0;
    };
    auto run = capabtest::run(percell_library(), "data=lib.parts; class g; var x; output out=o1 n=n;", body);
    ASSERT_EQ(rows.size(), 2u) << run.ids;
    // each cell's N in its own row
    EXPECT_EQ(rows, (std::vector<double>{3.0, 5.0})) << run.ids;
    EXPECT_TRUE(qel::is_missing(saved[1]) && qel::is_missing(saved[3]));
}

// The availability of the capability inset codes by the limits a cell has and the plot.
TEST(PerCell, InsetValueAvailability)
{
    struct Case {
        qel::PlotKind kind;
        bool lsl, usl, target;
        int code;
        int available;          // 0 available, 1 not
        const char* messages;   // the messages this call writes
        bool new_loop = false;  // the flags are cleared first (the next plot loop)
    };
    static const Case cases[] = {
        {qel::plot_histogram, false, true, false, 65, 0, ""},         // CPK with USL only
        {qel::plot_histogram, false, true, false, 66, 1, "431/621"},  // CP with USL only
        {qel::plot_histogram, false, true, false, 66, 1, ""},         // ... once per plot loop
        {qel::plot_qq, false, true, false, 66, 1, "431/621", true},   // the next plot loop again
        {qel::plot_qq, true, true, true, 78, 1, "431/677 431/605"},   // BETWEENPCT on a Q-Q plot
        {qel::plot_qq, true, true, true, 78, 1, "431/677 431/605"},   // ... every time
        {qel::plot_histogram, true, true, true, 78, 0, ""},           {qel::plot_pp, true, true, true, 64, 1, "431/616"},
        {qel::plot_histogram, false, false, false, 79, 0, ""},       // CPKLCL: always
        {qel::plot_histogram, true, true, false, 71, 1, "431/619"},  // CPM needs TARGET
        {qel::plot_histogram, true, false, true, 71, 0, ""},          {qel::plot_histogram, true, false, false, 72, 0, ""},  // LSL
        {qel::plot_histogram, true, false, false, 68, 1, "431/622"},  // PCTGTR needs USL
        {qel::plot_histogram, false, false, true, 70, 1, "431/620"},  // K needs both limits
        {qel::plot_histogram, false, false, false, 74, 1, "431/623"},
    };
    static std::vector<int> available;
    static std::vector<double> values;
    static std::vector<std::size_t> message_counts;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        // the context outlives this body: its pointers to the locals here are put back below
        qel::PlotRequest* const step_request = c.current_request;
        qel::PlotRequest request{};
        c.current_request = &request;
        qel::CapabilityResults results{};
        for (int i = 0; i < qel::capability_statistic_count; ++i) results.statistics[i] = i;
        qel::VariableResultBlock block{};
        block.capability = &results;
        qel::VariableWorkRecord record{};
        record.result_block = &block;
        available.clear();
        values.clear();
        for (const Case& k : cases) {
            if (k.new_loop) std::memset(c.inset_message_flags, 0, sizeof c.inset_message_flags);
            request.kind = k.kind;
            qel::CellBlock cell{};
            cell.lsl_given = k.lsl;
            cell.usl_given = k.usl;
            cell.target_given = k.target;
            double value = 0;
            available.push_back(qel::capitst(&c, &cell, &record, k.code, &value));
            values.push_back(value);
        }
        c.current_request = step_request;
    };
    auto run = capabtest::run(percell_library(), "data=lib.parts; var x;", body);
    ASSERT_EQ(available.size(), std::size(cases));
    std::string expected_ids;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        EXPECT_EQ(available[i], k.available) << "case " << i;
        EXPECT_EQ(values[i], qel::statnum[k.code]) << "case " << i;  // the value is stored in every case
        if (*k.messages) expected_ids += (expected_ids.empty() ? "" : " ") + std::string(k.messages);
    }
    EXPECT_EQ(run.ids, expected_ids);
}

}  // namespace
