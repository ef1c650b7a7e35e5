// Cells ready for the curve routines, made the way a capability step makes them: the
// program's statements through the real set-up, the first BY group through the reader
// (capin), the statistics of the first analysis variable through the per-cell step. The
// bin layout and the curve arrays, which the histogram set-up will make, are set by hand.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/textnum.h"
#include "procedure/percell.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "records/curves.h"
#include "records/statements.h"
#include "tests/support/capab_step.h"
#include "tests/support/fit_fixtures.h"
#include "tests/support/test_paths.h"
#include "univariate/univariate.h"

namespace fitcell {

// The widths data of the fitted-curve examples (scripts/oracles/fit_requests.R).
inline std::string widths_csv()
{
    std::ifstream in(std::string(QEL_FIXTURE_DIR) + "/../e2e/data/widths.csv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// R's values for the widths: case all, A or B; names as the generator writes them.
inline double oracle(const std::string& c, const std::string& name)
{
    static const auto values = fittest::read_expected("fit_requests.csv");
    return fittest::lookup(values, c, name);
}

struct Layout {
    double first_point = 0;  // first midpoint (or lower end point with ENDPOINTS)
    double width = 1;
    int bins = 10;
    int first_index = 0;
};

struct Cell {
    qel::ClassCell* cell;
    qel::CellBlock* block;
    qel::VariableWorkRecord* record;
};

// The cells of the request's descriptor: the one cell without CLASS variables, the
// first-level cells with one, the second-level cells with two.
inline std::vector<qel::ClassCell*> cells_of(const qel::ClassDescriptor* d)
{
    std::vector<qel::ClassCell*> cells;
    for (qel::ClassCell* c = d->first_cell; c; c = static_cast<qel::ClassCell*>(c->links.left)) {
        if (d->variable_count == 2)
            for (qel::ClassCell* s = c->second_level; s; s = static_cast<qel::ClassCell*>(s->links.left)) cells.push_back(s);
        else cells.push_back(c);
    }
    return cells;
}

// Reads the first BY group, computes the statistics of variable 0 and gives each cell of
// request 0 the curves `codes` (kernels last) and the bin layout. Empty on failure.
inline std::vector<Cell> prepare(capabtest::Step& s, const std::vector<int>& codes, const Layout& layout = {})
{
    using namespace qel;
    ProcedureContext& c = s.context;
    std::vector<Cell> out;
    EXPECT_EQ(s.setup, 0);
    EXPECT_GE(c.plot_request_count, 1);
    if (s.setup != 0 || c.plot_request_count < 1 || xbynext(c.input) <= 0) return out;
    c.by_pool = xmpoolc(0, 1024, PoolKind::by_group);
    for (int v = 0; v < c.variable_count; ++v) {
        c.variable_pools[v] = xmpoolc(8192, 8192, PoolKind::variable_nodes);
        c.nodes_used[v] = c.nodes_per_block;
    }
    c.pass_first = 0;
    c.pass_count = c.variable_count;
    if (capin(&c) != qel::GroupRead::complete || capspec(&c) != 0) return out;
    c.current_position = 0;
    if (capclass(&c, qel::GroupRead::complete) != 0) return out;
    PlotRequest* request = &c.plot_requests[0];
    c.current_request = request;
    int kernels = 0;
    for (int code : codes) kernels += code == code_kernel ? 1 : 0;
    for (ClassCell* cell : cells_of(request->class_descriptor)) {
        const int index = request->first_cell_block + plot_request_index(request, 0);
        CellBlock* block = &cell->cell_blocks[index];
        VariableWorkRecord* record = &cell->records[0];
        block->first_bin_point = layout.first_point;
        block->bin_width = layout.width;
        block->last_bin_point = layout.first_point + layout.width * (layout.bins - 1);
        block->point_count = layout.bins;
        block->bin_count = layout.bins;
        block->first_bin_index = layout.first_index;
        const double n = record->n;
        block->height_scale = request->vertical_scale == 1 ? 1 : request->vertical_scale == 2 ? 1 / n : 100 / n;
        block->curve_count = static_cast<int>(codes.size());
        block->kernel_count = kernels;
        block->curves = static_cast<CurveRecord*>(vmalcp_handler(c.run_pool, sizeof(CurveRecord) * (codes.size() + 1), 0x2002));
        int same[10] = {};
        for (std::size_t i = 0; i < codes.size(); ++i) {
            CurveRecord& curve = block->curves[i];
            curve.code = codes[i];
            curve.instance = same[codes[i]]++;
            curve.index = static_cast<int>(i);
            vzfdl(missing_value, curve.parameters, 4);
        }
        const double sd = record->saved_statistics[1];
        cell->no_spread = is_missing(sd) || sd == 0 ? 1 : 0;
        out.push_back({cell, block, record});
    }
    return out;
}

// The CurveRecord `i` of a cell, made current.
inline qel::CurveRecord* select(Cell& cell, int i)
{
    cell.block->current_curve = i;
    return &cell.block->curves[i];
}

}  // namespace fitcell
