// Specification limits from SPEC= data sets and the SPEC statement: the set-up checks, the
// BY matching, the first-row rule, the display attributes, and the limits each cell and
// variable receives in every BY group.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/textnum.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "records/context.h"
#include "tests/support/capab_step.h"

namespace {

using capabtest::has;
using capabtest::Step;

constexpr int lsl_index = 59, usl_index = 60, target_index = 61;

std::string spec_library()
{
    return capabtest::library(
        "spec", {{"parts", "b,g,x,y\n1,a,1,2\n1,b,2,3\n1,a,3,5\n2,a,4,1\n2,b,5,2\n3,a,6,3\n3,b,7,4\n"},
                 {"nobys", "_VAR_,_LSL_,_USL_\nx,0,10\n"},
                 {"twice",
                  "_VAR_,_LSL_,_USL_,_TARGET_,_LLSL_,_LUSL_,_WUSL_,_CTILE_,_CLSL_,_LSLSYM_\n"
                  "X,1,5,3,2,50,3,none,red,Q\nx,2,6,4,7,7,7,blue,green,R\ny,,8,,,,,Yellow,,\n"},
                 {"badtype", "_VAR_,_LSL_\nx,abc\n"},
                 {"badrow", "_VAR_,_LSL_,_USL_\nx,5,5\n"},
                 {"cells",
                  "b,g,_VAR_,_LSL_,_USL_,_TARGET_\n1,a,x,1,5,3\n1,a,x,9,10,9\n1,b,x,2,6,4\n1,a,y,10,20,\n2,a,x,11,15,13\n2,b,x,12,16,14\n"
                  "3,b,x,22,26,24\n3,c,x,0,1,\n"},
                 {"bygroups", "b,_VAR_,_LSL_,_USL_\n1,x,1,2\n3,x,3,4\n"}});
}

// The per-group set-up of the procedure entry before the reader runs.
void start_group(qel::ProcedureContext& c)
{
    c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
    for (int v = 0; v < c.variable_count; ++v) {
        c.variable_pools[v] = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
        c.nodes_used[v] = c.nodes_per_block;
        c.node_blocks[v] = nullptr;
    }
    c.pass_first = 0;
    c.pass_count = c.variable_count;
}

void end_group(qel::ProcedureContext& c)
{
    for (int v = 0; v < c.variable_count; ++v)
        if (c.variable_pools[v]) {
            qel::xmpoold(c.variable_pools[v]);
            c.variable_pools[v] = nullptr;
        }
    qel::xmpoold(c.by_pool);
    c.by_pool = nullptr;
    c.first_by_group = 0;
}

struct Limits {
    double lsl, usl, target;
    bool operator==(const Limits& o) const
    {
        auto same = [](double a, double b) { return (qel::is_missing(a) && qel::is_missing(b)) || a == b; };
        return same(lsl, o.lsl) && same(usl, o.usl) && same(target, o.target);
    }
};
const double M = qel::missing_value;

Limits results_of(const qel::VariableWorkRecord& r)
{
    const qel::CapabilityResults* c = r.result_block->capability;
    return {c->statistics[lsl_index], c->statistics[usl_index], c->statistics[target_index]};
}

Limits block_of(const qel::CellBlock& b) { return {b.lsl_given ? b.lsl : M, b.usl_given ? b.usl : M, b.target_given ? b.target : M}; }

TEST(Spec, SetUpChecks)
{
    const std::string lib = spec_library();
    static int result;
    auto setup = [](Step& s) { result = qel::capxvgi(&s.capability); };
    struct Case {
        const char* statements;
        int result;
        const char* id;
    };
    const Case cases[] = {
        // the SPEC= data set lacks the BY variable
        {"data=lib.parts spec=lib.nobys; by b; var x;", 1, "308/461"},
        {"data=lib.parts spec=lib.nobys nobyspecs; by b; var x;", 0, ""},
        {"data=lib.parts spec=lib.badtype; var x;", 1, "308/470"},
        // no CLASS variable g in the data set: rows apply to variables only, with a warning
        {"data=lib.parts spec=lib.nobys; class g; var x;", 0, "308/1468"},
        {"data=lib.parts spec=lib.parts; var x;", 1, "308/463"},
    };
    for (const Case& c : cases) {
        result = -1;
        auto run = capabtest::run(lib, c.statements, setup);
        EXPECT_EQ(result, c.result) << c.statements << " " << run.ids;
        if (*c.id) {
            EXPECT_TRUE(has(run.ids, c.id)) << c.statements << " " << run.ids;
        }
    }
}

// Without CLASS variables: the first of two rows for a variable gives its limits and
// attributes; _LUSL_=50 is refused; NONE in any case is the empty tile colour.
TEST(Spec, FirstRowWinsAndAttributes)
{
    static Limits x_limits, y_limits, x_block, y_block;
    static double line_types[3], widths[3];
    static char tile_x[9], tile_y[9], lsl_colour[9];
    static char lsl_symbol;
    static int spec_result;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        capabtest::histogram_request(c);
        ASSERT_EQ(qel::capxvgi(&s.capability), 0);
        ASSERT_GT(qel::xbynext(c.input), 0);
        start_group(c);
        ASSERT_EQ(qel::capin(&c), qel::GroupRead::complete);
        spec_result = qel::capspec(&c);
        x_limits = results_of(c.global_records[0]);
        y_limits = results_of(c.global_records[1]);
        qel::ClassCell* cell = c.class_descriptors[0].first_cell;
        x_block = block_of(cell->cell_blocks[0]);
        y_block = block_of(cell->cell_blocks[1]);
        std::memcpy(tile_x, cell->cell_blocks[0].tile_colour, 8);
        std::memcpy(tile_y, cell->cell_blocks[1].tile_colour, 8);
        c.current_position = 0;
        qel::capspc2(&c);
        for (int i = 0; i < 3; ++i) {
            line_types[i] = c.limit_line_types[i];
            widths[i] = c.limit_line_widths[i];
        }
        std::memcpy(lsl_colour, c.lsl_colour, 8);
        lsl_symbol = s.capability.lsl_symbol;
        end_group(c);
    };
    auto run = capabtest::run(spec_library(), "data=lib.parts spec=lib.twice; var x y;", body);
    EXPECT_EQ(spec_result, 0) << run.ids;
    EXPECT_EQ(x_limits, (Limits{1, 5, 3}));
    EXPECT_EQ(y_limits, (Limits{M, 8, M}));
    EXPECT_EQ(x_block, (Limits{1, 5, 3}));
    EXPECT_EQ(y_block, (Limits{M, 8, M}));
    EXPECT_STREQ(tile_x, "EMPTY   ");
    EXPECT_STREQ(tile_y, "YELLOW  ");
    EXPECT_EQ(line_types[0], 2.0);
    EXPECT_EQ(line_types[2], -1.0);  // 50 is no line type
    EXPECT_EQ(widths[2], 3.0);
    EXPECT_STREQ(lsl_colour, "red     ");
    EXPECT_EQ(lsl_symbol, 'Q');
    EXPECT_TRUE(has(run.ids, "431/768")) << run.ids;
}

TEST(Spec, RowWithUslNotAboveLslSkipsTheGroup)
{
    static int spec_result;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        ASSERT_EQ(qel::capxvgi(&s.capability), 0);
        ASSERT_GT(qel::xbynext(c.input), 0);
        start_group(c);
        ASSERT_EQ(qel::capin(&c), qel::GroupRead::complete);
        spec_result = qel::capspec(&c);
        end_group(c);
    };
    auto run = capabtest::run(spec_library(), "data=lib.parts spec=lib.badrow; var x;", body);
    EXPECT_EQ(spec_result, 108);
    EXPECT_TRUE(has(run.ids, "431/711")) << run.ids;
}

// BY matching: a BY group the data set does not have is skipped with 435/40 and 308/514.
TEST(Spec, ByGroupMissingFromTheDataSet)
{
    static std::vector<int> results;
    static std::vector<Limits> limits;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        results.clear();
        limits.clear();
        ASSERT_EQ(qel::capxvgi(&s.capability), 0);
        c.first_by_group = 1;
        while (qel::xbynext(c.input) > 0) {
            start_group(c);
            ASSERT_EQ(qel::capin(&c), qel::GroupRead::complete);
            results.push_back(qel::capspec(&c));
            limits.push_back(results_of(c.global_records[0]));
            end_group(c);
        }
    };
    auto run = capabtest::run(spec_library(), "data=lib.parts spec=lib.bygroups; by b; var x;", body);
    EXPECT_EQ(results, (std::vector<int>{0, 108, 0}));
    ASSERT_EQ(limits.size(), 3u);
    EXPECT_EQ(limits[0], (Limits{1, 2, M}));
    EXPECT_EQ(limits[2], (Limits{3, 4, M}));
    EXPECT_TRUE(has(run.ids, "435/40") && has(run.ids, "308/514") && has(run.ids, "308/515")) << run.ids;
}

// Cells of one CLASS variable, made as the reader makes them once the cells are ordered.
qel::ClassCell* make_cells(qel::ProcedureContext& c, const std::vector<std::string>& values)
{
    qel::ClassDescriptor& d = c.class_descriptors[0];
    qel::ClassCell* first = nullptr;
    qel::ClassCell** link = &first;
    const int nv = c.variable_count;
    for (const std::string& value : values) {
        auto* cell = static_cast<qel::ClassCell*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::ClassCell) + 64, 0x2002));
        cell->text = qel::class_cell_buffers(cell);
        cell->raw_text = cell->text + 32;
        cell->text_width = cell->raw_width = 8;
        qel::vzmp(value.data(), static_cast<int>(value.size()), cell->text, 8);
        qel::vzmp(value.data(), static_cast<int>(value.size()), cell->raw_text, 8);
        cell->text_length = cell->raw_length = static_cast<std::uint16_t>(value.size());
        cell->value = qel::missing_value;
        cell->cell_blocks = static_cast<qel::CellBlock*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::CellBlock) * nv, 0x2002));
        cell->records = qel::uniwptr(&c, c.by_pool);
        auto* results = static_cast<qel::CapabilityResults*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::CapabilityResults) * nv, 0x2006));
        for (int v = 0; v < nv; ++v) cell->records[v].result_block->capability = &results[v];
        *link = cell;
        link = reinterpret_cast<qel::ClassCell**>(&cell->links.left);
    }
    d.first_cell = first;
    d.cell_counts[0] = static_cast<std::int32_t>(values.size());
    return first;
}

// Three BY groups with a CLASS variable: each cell and variable gets the limits of its own
// row in every group, in its capability results and in its CellBlock.
TEST(Spec, EveryCellGetsItsOwnLimitsInEveryGroup)
{
    struct Seen {
        int group;
        std::string cell;
        int variable;
        Limits results, block;
    };
    static std::vector<Seen> seen;
    static std::vector<int> spec_results;
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        seen.clear();
        spec_results.clear();
        capabtest::histogram_request(c);
        ASSERT_EQ(qel::capxvgi(&s.capability), 0);
        c.first_by_group = 1;
        int group = 0;
        while (qel::xbynext(c.input) > 0) {
            ++group;
            c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
            make_cells(c, {"a", "b"});
            spec_results.push_back(qel::capspec(&c));
            for (qel::ClassCell* cell = c.class_descriptors[0].first_cell; cell; cell = static_cast<qel::ClassCell*>(cell->links.left))
                for (int v = 0; v < c.variable_count; ++v)
                    seen.push_back({group, std::string(cell->text, cell->text_length), v, results_of(cell->records[v]),
                                    block_of(cell->cell_blocks[v])});
            qel::xmpoold(c.by_pool);
            c.by_pool = nullptr;
            c.first_by_group = 0;
        }
    };
    auto run = capabtest::run(spec_library(), "data=lib.parts spec=lib.cells; by b; class g; var x y;", body);
    EXPECT_EQ(spec_results, (std::vector<int>{0, 0, 0})) << run.ids;
    const std::vector<Seen> expected = {
        {1, "a", 0, {1, 5, 3}, {}},    {1, "a", 1, {10, 20, M}, {}}, {1, "b", 0, {2, 6, 4}, {}},    {1, "b", 1, {M, M, M}, {}},
        {2, "a", 0, {11, 15, 13}, {}}, {2, "a", 1, {M, M, M}, {}},   {2, "b", 0, {12, 16, 14}, {}}, {2, "b", 1, {M, M, M}, {}},
        {3, "a", 0, {M, M, M}, {}},    {3, "a", 1, {M, M, M}, {}},   {3, "b", 0, {22, 26, 24}, {}}, {3, "b", 1, {M, M, M}, {}},
    };
    ASSERT_EQ(seen.size(), expected.size()) << run.ids;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE("group " + std::to_string(seen[i].group) + " cell " + seen[i].cell + " variable " + std::to_string(seen[i].variable));
        EXPECT_EQ(seen[i].group, expected[i].group);
        EXPECT_EQ(seen[i].cell, expected[i].cell);
        EXPECT_EQ(seen[i].results, expected[i].results);
        EXPECT_EQ(seen[i].block, expected[i].results);
    }
}

// The SPEC statement: one LSL for both variables, one USL each.
TEST(Spec, StatementLimitsPerVariable)
{
    static Limits r[2], b[2];
    auto body = [](Step& s) {
        qel::ProcedureContext& c = s.context;
        capabtest::histogram_request(c);
        ASSERT_GT(qel::xbynext(c.input), 0);
        start_group(c);
        ASSERT_EQ(qel::capin(&c), qel::GroupRead::complete);
        ASSERT_EQ(qel::capspec(&c), 0);
        for (int v = 0; v < 2; ++v) {
            r[v] = results_of(c.global_records[v]);
            b[v] = block_of(c.class_descriptors[0].first_cell->cell_blocks[v]);
        }
        end_group(c);
    };
    auto run = capabtest::run(spec_library(), "data=lib.parts; var x y; spec lsl=1 usl=5 10;", body);
    EXPECT_EQ(r[0], (Limits{1, 5, M}));
    EXPECT_EQ(r[1], (Limits{1, 10, M}));
    EXPECT_EQ(b[0], (Limits{1, 5, M}));
    EXPECT_EQ(b[1], (Limits{1, 10, M}));
    EXPECT_TRUE(has(run.ids, "308/110")) << run.ids;
}

}  // namespace
