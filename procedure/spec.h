// Specification limits: the SPEC statement's lists and the SPEC= and CLASSSPEC= data sets,
// read per BY group into every cell's capability results and plot CellBlocks.
#pragma once
#include "records/context.h"

namespace qel {

struct PlotRequest;

// Kinds of the ten character attributes of a SPEC= row, in the order they are kept.
enum SpecAttribute {
    spec_cleft,
    spec_clsl,
    spec_cright,
    spec_ctarget,
    spec_cusl,
    spec_lslsym,
    spec_pleft,
    spec_pright,
    spec_targetsym,
    spec_uslsym,
    spec_attribute_count
};
// The six numeric attributes.
enum SpecNumeric { spec_llsl, spec_ltarget, spec_lusl, spec_wlsl, spec_wtarget, spec_wusl, spec_numeric_count };
// The found marks of a grouping's data set (ClassDescriptor::spec_found).
enum SpecFound { found_lsl, found_target, found_usl, found_lourl, found_url, found_hiurl, found_tilelg, found_tilelb, found_ctile };

inline constexpr int spec_link_capacity = 1024;

// One row of a SPEC= data set as the getter delivers it.
struct SpecRow {
    char var[32];
    std::int32_t var_length;  // trimmed
    // _LOURL_ (below LSL), _URL_ (between), _HIURL_ (above USL); one byte more than a link
    // holds, so that a longer text is seen (and refused) rather than cut
    char links[3][spec_link_capacity + 1];
    char tile_colour[8];
    char tile_legend[16];
    char tile_label[16];
    char attributes[spec_attribute_count][8];
    double limits[3];  // _LSL_, _TARGET_, _USL_
    double numeric[spec_numeric_count];
};

// The reading state of the step's SPEC= and CLASSSPEC= data sets.
struct SpecState {
    SpecRow row;
    // per analysis variable: the attributes of the row that last matched it
    char (*attributes)[spec_attribute_count][8];
    double (*numeric)[spec_numeric_count];
    int matches;    // matches made in the current read
    int expected;   // matches that end the read
    int unmatched;  // rows of the current read that match no variable or no cell
    // per link variable, the last row whose too long link was reported: the data set is
    // read again in every group, the warning is given once
    std::int64_t long_link_row[3];
};

// SPEC= of the PROC statement: capsinf for the main grouping. 0 or 1.
int capxvgi(CapabilityContext* capability);
// Set-up of one grouping's SPEC= or CLASSSPEC= data set. 0 or 1.
int capsinf(ProcedureContext* context, ClassDescriptor* descriptor);
// The BY group's limits: 0, 108 (skip the group) or a failure code.
int capspec(ProcedureContext* context);
// Reads the data set of the main grouping (null) or of a COMPHISTOGRAM request: 0, 108 or
// a failure code.
int capsprd(CapabilityContext* capability, PlotRequest* request);
// The same for the procedure entry, which goes on whatever the result.
void capsprd(ProcedureContext* context, PlotRequest* request);
// The SPEC statement's limits into one cell.
void capsval(ProcedureContext* context, ClassCell* cell);
// The current variable's display attributes replace the step's.
void capspc2(ProcedureContext* context);

}  // namespace qel
