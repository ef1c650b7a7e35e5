// Specification limits: the SPEC statement's lists and the SPEC= and CLASSSPEC= data sets.
// Every BY group starts without limits; the limits of the group are then put into the
// capability results and the plot CellBlocks of every cell and variable they apply to.
#include "procedure/spec.h"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "procedure/work.h"
#include "records/context.h"
#include "records/plots.h"

namespace qel {

namespace {

// Puts specification limits into the result blocks and plot CellBlocks of a BY group, from either
// a data set or the SPEC statement's lists. capsinf prepares a data set: it checks the columns,
// binds them to the single SpecRow held in SpecState and leaves a getter in the ClassDescriptor.
// For a group, capspec clears the old limits, then reads rows through capsprd or hands cells to
// capsval. A fetched row goes through capsall, which picks cells, to capspc1, which picks
// variables. Row attributes wait per variable in SpecState until capspc2 copies them into the
// context, so capsinf comes before capsprd and capsprd before capspc2.
constexpr int index_lsl = 59;
constexpr int index_usl = 60;
constexpr int index_target = 61;

// The optional variables of a SPEC= data set, in the order the getter binds them.
struct OptionalVariable {
    const char* name;
    int type;
};
// The order LSL, target, USL is that of SpecRow::limits, which capspc1 unpacks by position. It
// differs from the order of the statistics indexes above, where USL comes before target, so the
// two cannot be copied across as a block.
constexpr OptionalVariable limit_variables[3] = {{"_LSL_", variable_numeric}, {"_TARGET_", variable_numeric}, {"_USL_", variable_numeric}};
// Position i here is also row.links[i], block->link_texts[i] and spec_found[found_lourl + i], so a
// change of order has to be made in all of them.
constexpr OptionalVariable link_variables[3] = {
    {"_LOURL_", variable_character}, {"_URL_", variable_character}, {"_HIURL_", variable_character}};
// A name's position is its slot in SpecRow::attributes, which capspc2 reads back through
// spec_cleft, spec_clsl and the like; the list must keep the order of those constants.
constexpr const char* attribute_names[spec_attribute_count] = {"_CLEFT_",  "_CLSL_",  "_CRIGHT_", "_CTARGET_",   "_CUSL_",
                                                               "_LSLSYM_", "_PLEFT_", "_PRIGHT_", "_TARGETSYM_", "_USLSYM_"};
// Line types come first and widths after them, both in the order LSL, target, USL. capspc2 relies
// on this when it walks spec_llsl + i and spec_wlsl + i into three-element arrays.
constexpr const char* numeric_names[spec_numeric_count] = {"_LLSL_", "_LTARGET_", "_LUSL_", "_WLSL_", "_WTARGET_", "_WUSL_"};

// The number of a variable in `data`, 0 when it is not there; its type into *type.
int find_variable(DataSet* data, const char* name, int length, int* type)
{
    std::int32_t number = 0;
    // A failed lookup is treated like an absent name. Real variable numbers start at 1, which
    // leaves 0 free to mean "not there" throughout capsinf.
    if (xvfind(data, name, length, &number, 0) != 0 || number <= 0) return 0;
    VariableInfo* info = nullptr;
    if (xvname(data, number, &info) != 0 || info == nullptr) return 0;
    if (type) *type = info->type;
    return number;
}

// Finds an optional variable and checks its type: its number, 0 when absent, -1 after
// the message for a wrong type.
int optional_variable(DataSet* data, const char* name, int wanted)
{
    int type = 0;
    int number = find_variable(data, name, -1, &type);
    if (number == 0) return 0;
    if (type != wanted) {
        xpmlog(msg::either(wanted == variable_numeric, msg::capability::variable_specification_limits_data,
                           msg::capability::variable_specification_limits_data_set),
               name);
        // A value apart from 0 lets the caller tell a wrong type from an absent column: absence is
        // allowed, a wrong type stops the setup.
        return -1;
    }
    return number;
}

bool blank(const char* text, int length) { return wzstrip(text, length) == 0; }

// Puts the shared row back to "nothing given": blanks for texts, missing for numbers, zero for
// lengths. It clears in place because the getter is bound to these very addresses. capsprd calls
// it before each fetch, so a value of the previous row cannot pass for one of the next.
void blank_row(SpecState* state, ClassDescriptor* d)
{
    SpecRow& row = state->row;
    std::memset(row.var, ' ', sizeof row.var);
    row.var_length = 0;
    std::memset(row.links, ' ', sizeof row.links);
    std::memset(row.tile_colour, ' ', sizeof row.tile_colour);
    std::memset(row.tile_legend, ' ', sizeof row.tile_legend);
    std::memset(row.tile_label, ' ', sizeof row.tile_label);
    std::memset(row.attributes, ' ', sizeof row.attributes);
    vzfdl(missing_value, row.limits, 3);
    vzfdl(missing_value, row.numeric, spec_numeric_count);
    if (d == nullptr) return;
    for (int level = 0; level < d->variable_count; ++level) {
        d->spec_row_values[level] = missing_value;
        // The text buffer exists only for a character CLASS variable that capsinf has bound; for a
        // numeric one, or when rows apply by variable alone, the pointer is null.
        if (d->spec_row_texts[level]) std::memset(d->spec_row_texts[level], ' ', static_cast<std::size_t>(d->lengths[level]));
        d->spec_row_lengths[level] = 0;
    }
}

// A cell of `d` at `level` matches the row's CLASS value.
bool cell_matches(const ClassDescriptor* d, const ClassCell* cell, int level)
{
    // Lengths are compared before bytes, so a row value "A" (length 1) does not match a cell "AB"
    // (length 2). An empty row value matches an empty cell only where the grouping accepts missing
    // values at this level. The row's length must already have been set by capsprd.
    if (d->types[level] == variable_character) {
        const int n = d->spec_row_lengths[level];
        if (n == 0) return cell->raw_length == 0 && d->missing[level];
        return cell->raw_length == n && std::memcmp(cell->raw_text, d->spec_row_texts[level], static_cast<std::size_t>(n)) == 0;
    }
    // Missing values are dealt with before the comparison, and whatever is_missing accepts counts
    // as the same missing value. Other numbers must be exactly equal, with no tolerance: a row
    // holding 0.3 does not match a cell holding the sum of 0.1 and 0.2.
    const double x = d->spec_row_values[level];
    if (is_missing(x)) return is_missing(cell->value) && d->missing[level];
    return !is_missing(cell->value) && cell->value == x;
}

// The CellBlock of `request` for variable v in `cell`, or null.
CellBlock* cell_block(ProcedureContext* context, ClassCell* cell, const PlotRequest* request, int v)
{
    if (cell == nullptr || cell->cell_blocks == nullptr) return nullptr;
    const int position = plot_request_index(request, v);
    if (position < 0) return nullptr;
    // A cell keeps the blocks of all requests in one array, where a request's blocks start at
    // first_cell_block. With a start of 4 and the variable at position 2 the index is 6, which
    // needs cell_blocks_per_cell to be at least 7.
    const int index = request->first_cell_block + position;
    if (index < 0 || index >= context->cell_blocks_per_cell) return nullptr;
    return &cell->cell_blocks[index];
}

// Calls visit(block) for the CellBlock of every request (or only `only`) covering v.
template <class F>
int for_each_cell_block(ProcedureContext* context, ClassCell* cell, PlotRequest* only, int v, F visit)
{
    for (int r = 0; r < context->plot_request_count; ++r) {
        PlotRequest* request = &context->plot_requests[r];
        if (only != nullptr && request != only) continue;
        if (CellBlock* block = cell_block(context, cell, request, v)) {
            // The first non-zero code from visit ends the walk and is returned, so a memory
            // shortage in capurls reaches capspc1. Requests that have no block for v are passed
            // over.
            if (int rc = visit(block); rc != 0) return rc;
        }
    }
    return 0;
}

// The "given" flags are derived from the values in the same call, so they cannot disagree with
// them. Passing three missing values therefore clears a block completely, as capspec does at the
// start of a group.
void set_block_limits(CellBlock* block, double lsl, double target, double usl)
{
    block->lsl = lsl;
    block->target = target;
    block->usl = usl;
    block->lsl_given = !is_missing(lsl);
    block->target_given = !is_missing(target);
    block->usl_given = !is_missing(usl);
}

// The groupings whose cells a read covers.
bool grouping_in_use(const ClassDescriptor* d) { return !d->unused; }

// A link text longer than a link holds would be cut, and a cut link points elsewhere: the
// row's link is left out, with a warning.
void refuse_long_links(SpecState* state, const ClassDescriptor* d, std::int64_t observation)
{
    for (int i = 0; i < 3; ++i) {
        if (!d->spec_found[found_lourl + i]) continue;
        char* link = state->row.links[i];
        // The link column is bound one byte wider than the capacity, so a text that is too long
        // shows up here as a length above the capacity instead of being cut to fit unnoticed.
        if (wzstrip(link, spec_link_capacity + 1) <= spec_link_capacity) continue;
        std::memset(link, ' ', spec_link_capacity + 1);
        // The same rows can be read again in later groups and passes. long_link_row keeps the
        // highest observation already warned about for this link: after a warning for row 7, a new
        // read of row 7 blanks the link again but stays silent.
        if (observation <= state->long_link_row[i]) continue;
        state->long_link_row[i] = observation;
        // The message takes an int, so a larger observation number is shown as INT32_MAX.
        xpmlog(msg::speclimits::link_too_long_not_used, observation > INT32_MAX ? INT32_MAX : static_cast<int>(observation),
               link_variables[i].name, spec_link_capacity);
    }
}

// The link texts of the row into a CellBlock; their buffers come from the task allocator
// and grow as needed. 0, or 1016 after the memory message.
int capurls(const SpecRow& row, const ClassDescriptor* d, CellBlock* block)
{
    MemoryPool* pool = v_global_gcb_anchor->task ? v_global_gcb_anchor->task->task_allocator : nullptr;
    for (int i = 0; i < 3; ++i) {
        if (!d->spec_found[found_lourl + i]) continue;
        CellText& link = block->link_texts[i];
        const int length = wzstrip(row.links[i], spec_link_capacity);
        // A buffer is replaced only when it is too small: with capacity 20, a link of 35 gets a
        // new buffer of 35, and a later one of 12 reuses it. An empty link never leads to an
        // allocation, since no capacity is below 0.
        if (link.capacity < length) {
            if (link.text && pool) vmfree_handler(pool, link.text);
            // The old pointer and its sizes are cleared before the new request, so a failed
            // allocation leaves an empty link and not a pointer to freed memory.
            link.text = nullptr;
            link.capacity = 0;
            link.length = 0;
            link.given = 0;
            link.text =
                pool ? static_cast<char*>(vmalcp_handler(pool, static_cast<std::size_t>(length), module_request | pool_bit_4)) : nullptr;
            if (link.text == nullptr) {
                xmemmsg(static_cast<std::size_t>(length));
                return return_code::memory_shortage;
            }
            link.capacity = length;
        }
        if (length > 0) std::memcpy(link.text, row.links[i], static_cast<std::size_t>(length));
        // The text has no terminator; readers must use the length. A blank value in a column that
        // exists clears "given", so a link left by an earlier row or group does not stay in force.
        link.length = length;
        link.given = length > 0;
    }
    return 0;
}

// The tile colour, legend and label of the row into a CellBlock.
void store_tile(const SpecRow& row, const ClassDescriptor* d, CellBlock* block)
{
    if (d->spec_found[found_ctile]) {
        // The colour is worked on in a copy because the row is const here and is applied again to
        // other cells and blocks.
        char colour[8];
        std::memcpy(colour, row.tile_colour, 8);
        const int length = wzstjus(colour, 8, 'L');
        wzstrup(colour, 8);
        // Blank, NONE and EMPTY are one case, stored as EMPTY padded to the 8 bytes of the field.
        // A value such as " none" gets there too, because it has been shifted left and put in
        // upper case first.
        const bool none = length == 0 || wzstcom(colour, 8, "NONE", 4) == 0 || wzstcom(colour, 8, "EMPTY", 5) == 0;
        std::memcpy(block->tile_colour, none ? "EMPTY   " : colour, 8);
    }
    if (d->spec_found[found_tilelg]) std::memcpy(block->tile_legend, row.tile_legend, 16);
    if (d->spec_found[found_tilelb]) std::memcpy(block->tile_label, row.tile_label, 16);
}

// The row for one cell: every analysis variable the row names gets the row's limits
// (unless an earlier row of this BY group gave them) and attributes. 0, 108 (USL not
// above LSL: the group is skipped) or 1016.
int capspc1(ProcedureContext* context, SpecState* state, const ClassDescriptor* reading, ClassCell* cell, PlotRequest* request)
{
    const SpecRow& row = state->row;
    for (int v = 0; v < context->variable_count; ++v) {
        const VariableNameRecord& name = context->variable_names[v];
        if (!wzsteqn(name.text, name.length, row.var, row.var_length)) continue;
        VariableWorkRecord* record = cell->records ? &cell->records[v] : nullptr;
        CapabilityResults* results = record && record->result_block ? record->result_block->capability : nullptr;
        // This test comes before the limits are checked, so a repeated row is ignored even when
        // its own limits are bad. With rows 10 to 20 and then 12 to 18 for the same cell and
        // variable, 10 to 20 stays, and the second row changes neither the attributes nor the
        // match count.
        if (results && results->limits_set) continue;  // the first matching row wins
        const double lsl = row.limits[0], target = row.limits[1], usl = row.limits[2];
        // The check needs both limits. LSL 5 with USL 5 is refused because equal limits do not
        // count as "above"; LSL 5 with a missing USL passes as a one-sided specification.
        if (!is_missing(lsl) && !is_missing(usl) && !(usl > lsl)) {
            xpmlog(msg::capab::upper_specification_limit_variable, MessageText{name.text, name.length});
            return return_code::data_error;
        }
        if (results) {
            results->statistics[index_lsl] = lsl;
            results->statistics[index_usl] = usl;
            results->statistics[index_target] = target;
            // Set even when all three limits of the row are missing: such a row still claims the
            // cell and variable, and later rows for them are ignored.
            results->limits_set = 1;
        }
        // Attributes are kept per variable and not per cell, so when several cells take rows for
        // the same variable, the last accepted row decides what capspc2 will see.
        std::memcpy(state->attributes[v], row.attributes, sizeof row.attributes);
        std::memcpy(state->numeric[v], row.numeric, sizeof row.numeric);
        int rc = for_each_cell_block(context, cell, request, v, [&](CellBlock* block) {
            set_block_limits(block, lsl, target, usl);
            if (int failed = capurls(row, reading, block); failed != 0) return failed;
            store_tile(row, reading, block);
            return 0;
        });
        if (rc != 0) return rc;
        // A match is one cell with one variable. Once the expected number is reached no further
        // variable needs this row, and the loops in capsall and capsprd test the same pair of
        // counters.
        if (++state->matches >= state->expected) return 0;
    }
    return 0;
}

// One row for the groupings a read covers: a grouping without CLASS variables through its
// one cell; otherwise the cells whose CLASS values match the row (every cell when rows
// apply to variables only, and in groupings other than the one whose values were read).
int capsall(ProcedureContext* context, SpecState* state, ClassDescriptor* reading, PlotRequest* request)
{
    auto grouping = [&](ClassDescriptor* g) {
        // The row holds CLASS values of `reading` alone, so they cannot be compared with the cells
        // of another grouping; there the row goes to every cell.
        const bool every = g != reading || g->spec_variables_only;
        int rc = 0;
        for (ClassCell* cell = g->first_cell; cell && rc == 0; cell = static_cast<ClassCell*>(cell->links.left)) {
            if (state->matches >= state->expected) break;
            // With no or one CLASS variable the first-level cells carry the results themselves.
            // With two, the first level serves only to select, and the results hang on the
            // second-level cells.
            if (g->variable_count < 2) {
                if (g->variable_count == 0 || every || cell_matches(g, cell, 0)) rc = capspc1(context, state, reading, cell, request);
                continue;
            }
            // Leaves out a whole first-level branch at once. For a row with line=A and shift=2,
            // cell B is skipped without a look at its shifts, and under A only shift 2 gets the
            // row.
            if (!every && !cell_matches(g, cell, 0)) continue;
            for (ClassCell* second = cell->second_level; second && rc == 0; second = static_cast<ClassCell*>(second->links.left))
                if (every || cell_matches(g, second, 1)) rc = capspc1(context, state, reading, second, request);
        }
        return rc;
    };
    // A read for one plot request stays within that request's own grouping; without a request the
    // row is offered to each grouping in use.
    if (request != nullptr) return grouping(reading);
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* g = &context->class_descriptors[k];
        if (!grouping_in_use(g)) continue;
        if (int rc = grouping(g); rc != 0) return rc;
    }
    return 0;
}

// Resets the cells' tile fields and marks the cells whose CLASS value is missing.
void reset_cells(ProcedureContext* context, ClassDescriptor* g)
{
    // Tile fields are written only by rows that match, so without this reset a cell with no row in
    // the new group would keep the tile of the previous one. A level of -1 stands for the single
    // cell of a grouping without CLASS variables, which has no value to mark as missing.
    auto reset = [&](ClassCell* cell, int level) {
        if (level >= 0) cell->missing_mark = g->types[level] == variable_character ? cell->raw_length == 0 : is_missing(cell->value);
        if (cell->cell_blocks == nullptr) return;
        for (int b = 0; b < context->cell_blocks_per_cell; ++b) {
            CellBlock& block = cell->cell_blocks[b];
            std::memset(block.tile_colour, ' ', sizeof block.tile_colour);
            std::memset(block.tile_legend, ' ', sizeof block.tile_legend);
            std::memset(block.tile_label, ' ', sizeof block.tile_label);
        }
    };
    for (ClassCell* cell = g->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
        reset(cell, g->variable_count > 0 ? 0 : -1);
        if (g->variable_count == 2)
            for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left)) reset(second, 1);
    }
}

// Why the current row matches nothing the read covers, into `why` (empty when it matches
// an analysis variable and, for rows keyed by CLASS values, a cell of `reading`).
void unmatched_reason(ProcedureContext* context, const SpecState* state, ClassDescriptor* reading, char* why, std::size_t size)
{
    why[0] = '\0';
    const SpecRow& row = state->row;
    bool variable = false;
    for (int v = 0; v < context->variable_count && !variable; ++v)
        variable = wzsteqn(context->variable_names[v].text, context->variable_names[v].length, row.var, row.var_length) != 0;
    // The variable is judged before the CLASS values, so a row that fails on both is reported for
    // its _VAR_ alone.
    if (!variable) {
        if (row.var_length == 0) std::snprintf(why, size, "its _VAR_ is blank");
        else std::snprintf(why, size, "%.*s is not an analysis variable of the step", static_cast<int>(row.var_length), row.var);
        return;
    }
    if (reading->variable_count == 0 || reading->spec_variables_only) return;
    for (ClassCell* cell = reading->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) {
        if (!cell_matches(reading, cell, 0)) continue;
        // With one CLASS variable a first-level match is enough. With two, the search goes on
        // below this cell, and then to the next first-level cell if nothing there matches.
        if (reading->variable_count < 2) return;
        for (ClassCell* second = cell->second_level; second; second = static_cast<ClassCell*>(second->links.left))
            if (cell_matches(reading, second, 1)) return;
    }
    std::snprintf(why, size, "no CLASS cell has its values");
}

// The row's key as "_VAR_=x, line=A" for a note.
void row_key_text(const SpecState* state, const ClassDescriptor* d, char* text, std::size_t size)
{
    // snprintf returns the length the text would have had, so `used` can pass `size` when the key
    // is cut. The loop condition then stops before another part is added: with a 256-byte buffer
    // and used at 300, nothing more is written.
    int used = std::snprintf(text, size, "_VAR_=%.*s", static_cast<int>(state->row.var_length), state->row.var);
    for (int level = 0; level < d->variable_count && !d->spec_variables_only && used > 0 && static_cast<std::size_t>(used) < size;
         ++level) {
        char* at = text + used;
        const std::size_t left = size - static_cast<std::size_t>(used);
        const VariableNameRecord& name = d->names[level];
        int n = 0;
        if (d->spec_row_texts[level])
            n = std::snprintf(at, left, ", %.*s=%.*s", static_cast<int>(name.length), name.text, min(d->spec_row_lengths[level], 40),
                              d->spec_row_texts[level]);
        else if (is_missing(d->spec_row_values[level])) n = std::snprintf(at, left, ", %.*s=.", static_cast<int>(name.length), name.text);
        else n = std::snprintf(at, left, ", %.*s=%.12g", static_cast<int>(name.length), name.text, d->spec_row_values[level]);
        used += n;
    }
}

// A read notes each row that gives no limits, up to a few; the rest are counted.
constexpr int unmatched_rows_noted = 3;

// Counts a row that gives no limits and writes a note for the first few of a read. With five such
// rows, three get their own note and capsprd reports the other two as a number after the loop. The
// key text is built only for rows that are noted.
void note_unmatched_row(ProcedureContext* context, SpecState* state, ClassDescriptor* d, std::int64_t observation)
{
    char why[96];
    unmatched_reason(context, state, d, why, sizeof why);
    if (why[0] == '\0') return;
    if (++state->unmatched > unmatched_rows_noted) return;
    char key[256];
    row_key_text(state, d, key, sizeof key);
    xpmlog(msg::capability::spec_row_gives_no_limits, static_cast<int>(observation),
           d->spec_mark == 1 ? "CLASSSPEC=" : "SPEC=", MessageText{key, static_cast<int>(std::strlen(key))},
           MessageText{why, static_cast<int>(std::strlen(why))});
}

// A level without a CLASS variable, or with a count of 0, counts as one cell, which keeps the
// product in capsprd from becoming zero.
int max_cells(const ClassDescriptor* d, int level) { return d->variable_count > level ? max(d->cell_counts[level], 1) : 1; }

}  // namespace

// Prepares the data set of the first grouping, if it has one. Having no grouping or no data set is
// not an error and gives 0; otherwise the result is that of capsinf.
int capxvgi(CapabilityContext* capability)
{
    ProcedureContext* context = capability->procedure;
    if (context->class_descriptor_count == 0) return 0;
    ClassDescriptor* main = &context->class_descriptors[0];
    if (main->spec_data_set == nullptr) return 0;
    return capsinf(context, main);
}

// Gets the specification data set of `d` ready for capsprd. It returns 0 when the getter is ready
// or there is no data set, and 1 when the setup failed. A spec_mark of 1 means CLASSSPEC=, which
// is stricter: it must hold all the CLASS variables, while SPEC= falls back to rows that apply by
// variable alone.
int capsinf(ProcedureContext* context, ClassDescriptor* d)
{
    CapabilityContext* capability = context->capability;
    DataSet* data = d->spec_data_set;
    const bool class_spec = d->spec_mark == 1;
    if (data == nullptr) return 0;

    // 1. the BY variables of the input data set must be there
    if (!d->spec_no_by_match && xbylist(context->input, data) != 0) {
        xpmlog(msg::either(class_spec, msg::capability::classspec_data_set_does, msg::capability::spec_data_set_does));
        // With the pointer cleared, capspec no longer takes the data set path, and capsprd returns
        // at once for this grouping.
        d->spec_data_set = nullptr;
        return 1;
    }

    // 2. the grouping's CLASS variables
    int class_numbers[2] = {0, 0};
    bool class_missing = false;
    for (int level = 0; level < d->variable_count; ++level) {
        class_numbers[level] = find_variable(data, d->names[level].text, d->names[level].length, nullptr);
        if (class_numbers[level] == 0) {
            xpmlog(msg::either(class_spec, msg::capability::classspec_data_set_no, msg::capability::spec_data_set_no_class),
                   MessageText{d->names[level].text, d->names[level].length});
            // The loop goes on after an absent variable, so that a second one is named as well
            // before the decision below.
            class_missing = true;
        }
    }
    if (class_missing && class_spec) return 1;
    // The flag also covers a grouping without CLASS variables. It keeps the CLASS values from
    // being bound here and from being compared in capsall.
    d->spec_variables_only = class_missing || d->variable_count == 0;
    // keyed on some CLASS variables only, its rows cannot be told apart by cell: say which
    // row applies (each BY group's own, when the rows are matched by BY group), and that the
    // others of the same variable do not
    if (class_missing && d->variable_count > 0)
        xpmlog(msg::either(context->by_count > 0 && !d->spec_no_by_match, msg::capability::spec_first_row_by_group_used,
                           msg::capability::spec_data_set_first_row_used));

    // 3. _VAR_
    int var_type = 0;
    const int var_number = find_variable(data, "_VAR_", -1, &var_type);
    if (var_number == 0) {
        if (class_spec) xpmlog(msg::capability::classspec_data_set_no, "_VAR_");
        else xpmlog(msg::capability::spec_data_set_no);
        return 1;
    }
    if (var_type != variable_character) {
        // a header alone gives its columns no type to speak of: the data set is empty
        std::int64_t rows = -1;
        // The count starts at -1, so a failed query is not mistaken for an empty data set and
        // leads to the type message instead.
        if (xoinfo(data, info_observation_count, &rows) == 0 && rows == 0)
            xpmlog(msg::capability::spec_data_set_no_rows, class_spec ? "CLASSSPEC=" : "SPEC=");
        else xpmlog(msg::capability::variable_specification_limits_data_set, "_VAR_");
        return 1;
    }

    // 4. the optional variables and their types
    int limits[3], links[3], attributes[spec_attribute_count], numerics[spec_numeric_count];
    bool wrong = false;
    // A wrong type is remembered rather than returned at once, so one run reports each column that
    // is wrong. The number becomes 0 in that case, which the code below reads as "not there".
    auto look = [&](const char* name, int type) {
        int n = optional_variable(data, name, type);
        if (n < 0) wrong = true;
        return n > 0 ? n : 0;
    };
    for (int i = 0; i < 3; ++i) limits[i] = look(limit_variables[i].name, limit_variables[i].type);
    for (int i = 0; i < 3; ++i) links[i] = look(link_variables[i].name, link_variables[i].type);
    const int ctile = look("_CTILE_", variable_character);
    // The legend is looked up only when there is a tile colour; without _CTILE_ the column is
    // ignored, whatever its type. The tile label does not depend on the colour.
    const int tilelg = ctile ? look("_TILELG_", variable_character) : 0;
    const int tilelb = look("_TILELB_", variable_character);
    for (int i = 0; i < spec_attribute_count; ++i) attributes[i] = look(attribute_names[i], variable_character);
    for (int i = 0; i < spec_numeric_count; ++i) numerics[i] = look(numeric_names[i], variable_numeric);
    if (wrong) return 1;

    // the reading state, shared by every SPEC data set of the step
    if (capability->spec_state == nullptr) {
        // Zero fill matters here: null attribute pointers make the later step allocate them, and
        // long_link_row at 0 lets a warning for observation 1 through.
        capability->spec_state =
            static_cast<SpecState*>(vmalcp_handler(capability->pools[0], sizeof(SpecState), module_request | pool_zero_fill));
        if (capability->spec_state == nullptr) {
            xmemmsg(sizeof(SpecState));
            return 1;
        }
    }
    SpecState* state = capability->spec_state;
    SpecRow& row = state->row;

    // 5. the getter: sized from the values it really binds
    int values = 1 + (d->spec_variables_only ? 0 : d->variable_count);
    for (int n : limits) values += n > 0;
    for (int n : links) values += n > 0;
    values += (ctile > 0) + (tilelg > 0) + (tilelb > 0);
    for (int n : attributes) values += n > 0;
    for (int n : numerics) values += n > 0;
    xvsele(data);
    if (xvgeti(data, values, &d->spec_getter) != 0 || d->spec_getter == nullptr) return 1;
    ValueGetter* getter = d->spec_getter;
    bool failed = false;
    // Number 0 is skipped, so optional columns can be passed without a test. A failure is only
    // recorded, and the flag is checked once after the last bind.
    auto bind = [&](int number, int mode, int length, void* destination) {
        if (number > 0 && xvgetd(getter, number, mode, length, destination) != 0) failed = true;
    };
    if (!d->spec_variables_only) {
        for (int level = 0; level < d->variable_count; ++level) {
            VariableInfo* info = nullptr;
            if (xvname(data, class_numbers[level], &info) != 0 || info == nullptr) {
                xpmlog(msg::capability::class_variable_different_type, MessageText{d->names[level].text, d->names[level].length});
                return 1;
            }
            // the message says what differs and how to make the two agree
            const MessageText name{d->names[level].text, d->names[level].length};
            auto type_name = [](int type) { return type == variable_character ? "character" : "numeric"; };
            if (info->type != d->types[level]) {
                xpmlog(msg::capability::class_variable_type_differs, name, type_name(d->types[level]), type_name(info->type));
                return 1;
            }
            // Equal lengths are needed because d->lengths gives the size of the buffer, the number
            // of bytes the getter delivers and the length that capsprd strips.
            if (info->length != d->lengths[level]) {
                xpmlog(msg::capability::class_variable_length_differs, name, d->lengths[level], info->length);
                return 1;
            }
            if (d->types[level] == variable_character) {
                const auto length = static_cast<std::size_t>(d->lengths[level] > 0 ? d->lengths[level] : 1);
                d->spec_row_texts[level] = static_cast<char*>(vmalcp_handler(context->run_pool, length, module_request | pool_bit_4));
                if (d->spec_row_texts[level] == nullptr) {
                    xmemmsg(length);
                    return 1;
                }
                bind(class_numbers[level], get_mode_raw, d->lengths[level], d->spec_row_texts[level]);
            } else {
                bind(class_numbers[level], get_mode_double, 8, &d->spec_row_values[level]);
            }
        }
    }
    bind(var_number, get_mode_raw, 32, row.var);
    for (int i = 0; i < 3; ++i) bind(limits[i], get_mode_double, 8, &row.limits[i]);
    for (int i = 0; i < 3; ++i) bind(links[i], get_mode_raw, spec_link_capacity + 1, row.links[i]);
    bind(ctile, get_mode_raw, 8, row.tile_colour);
    bind(tilelg, get_mode_raw, 16, row.tile_legend);
    bind(tilelb, get_mode_raw, 16, row.tile_label);
    for (int i = 0; i < spec_attribute_count; ++i) bind(attributes[i], get_mode_raw, 8, row.attributes[i]);
    for (int i = 0; i < spec_numeric_count; ++i) bind(numerics[i], get_mode_double, 8, &row.numeric[i]);
    if (failed) return 1;
    xvgete(getter);
    // The order must agree with the found_ constants that index spec_found; the links take
    // positions 3 to 5 and the tile colour comes last. An entry says that the column exists, not
    // that a given row has a value in it.
    const bool found[9] = {limits[0] > 0, limits[1] > 0, limits[2] > 0, links[0] > 0, links[1] > 0,
                           links[2] > 0,  tilelg > 0,    tilelb > 0,    ctile > 0};
    for (int i = 0; i < 9; ++i) d->spec_found[i] = found[i];
    if (tilelb > 0) d->legend_mode = 3;

    // 6. the data set must be readable; the per-variable attribute blocks
    std::int32_t usable = 0;
    // `usable` starts at 0, so a query that fails counts as a data set that cannot be read.
    xoinfo(data, info_usable, &usable);
    if (usable != 1) {
        xpmlog(msg::capability::specification_limits_data_set);
        return 1;
    }
    const auto nv = static_cast<std::size_t>(context->variable_count > 0 ? context->variable_count : 1);
    // The blocks are allocated by the first data set that gets this far and shared by later ones,
    // so their contents are not reset here a second time.
    if (state->attributes == nullptr) {
        state->attributes = static_cast<char(*)[spec_attribute_count][8]>(
            vmalcp_handler(capability->pools[0], sizeof *state->attributes * nv, module_request | pool_bit_4));
        state->numeric = static_cast<double(*)[spec_numeric_count]>(
            vmalcp_handler(capability->pools[0], sizeof *state->numeric * nv, module_request | pool_bit_4));
        if (state->attributes == nullptr || state->numeric == nullptr) {
            xmemmsg(sizeof *state->attributes * nv);
            // Both pointers are cleared even if one allocation worked. capspc2 tests only
            // `attributes`, and must not find it set while `numeric` is null.
            state->attributes = nullptr;
            state->numeric = nullptr;
            return 1;
        }
        // Blank and missing are what capspc2 takes for "not given". A variable that no row names
        // keeps these values, so its settings in the context are left alone.
        std::memset(state->attributes, ' ', sizeof *state->attributes * nv);
        vzfdl(missing_value, &state->numeric[0][0], static_cast<int>(nv) * spec_numeric_count);
    }
    blank_row(state, d);
    return 0;
}

// Gives the current BY group its limits: clear first, then fill from one source. A data set on the
// first grouping takes precedence, and the SPEC statement's lists are used only without one. A
// non-zero result comes from the data set read and concerns this group.
int capspec(ProcedureContext* context)
{
    CapabilityContext* capability = context->capability;
    // 1. every cell starts the group without limits
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (!grouping_in_use(d)) continue;
        for_each_record_cell(d, [&](ClassCell* cell) {
            for (int v = 0; v < context->variable_count; ++v) {
                VariableResultBlock* block = cell->records[v].result_block;
                if (block == nullptr || block->capability == nullptr) continue;
                block->capability->statistics[index_lsl] = missing_value;
                block->capability->statistics[index_usl] = missing_value;
                block->capability->statistics[index_target] = missing_value;
                // Clearing the mark lets the rule that the first matching row wins start afresh;
                // otherwise the rows of this group would be refused because of the last one.
                block->capability->limits_set = 0;
            }
            if (cell->cell_blocks)
                for (int b = 0; b < context->cell_blocks_per_cell; ++b)
                    set_block_limits(&cell->cell_blocks[b], missing_value, missing_value, missing_value);
        });
    }
    ClassDescriptor* main = context->class_descriptor_count > 0 ? &context->class_descriptors[0] : nullptr;
    if (main && main->spec_data_set) {
        int rc = capsprd(capability, nullptr);
        // The row is cleared after the read as well, so that the values of the last row fetched do
        // not stay behind in the shared state.
        if (capability->spec_state) blank_row(capability->spec_state, main);
        return rc;
    }
    if (capability->spec_statement) {
        for (int k = 0; k < context->class_descriptor_count; ++k) {
            ClassDescriptor* d = &context->class_descriptors[k];
            if (grouping_in_use(d)) for_each_record_cell(d, [&](ClassCell* cell) { capsval(context, cell); });
        }
    }
    return 0;
}

// Gives one cell the limits of the SPEC statement, in its result blocks and its plot blocks. The
// values depend on the variable's position alone, so a call for another cell writes the same
// numbers to the per-variable arrays again.
void capsval(ProcedureContext* context, ClassCell* cell)
{
    CapabilityContext* capability = context->capability;
    // one value for every variable, or one per variable
    auto value = [](const double* list, int count, int v) {
        if (count <= 0 || list == nullptr) return missing_value;
        // A list shorter than the variable list repeats its last value: LSL values 1 and 2 with
        // three variables give 1, 2 and 2. An absent list gives missing for them all.
        return list[v < count ? v : count - 1];
    };
    for (int v = 0; v < context->variable_count; ++v) {
        const double lsl = value(capability->lsl_list, capability->lsl_count, v);
        const double usl = value(capability->usl_list, capability->usl_count, v);
        const double target = value(capability->target_list, capability->target_count, v);
        if (capability->variable_lsl) {
            capability->variable_lsl[v] = lsl;
            capability->variable_usl[v] = usl;
            capability->variable_target[v] = target;
        }
        VariableResultBlock* block = cell->records ? cell->records[v].result_block : nullptr;
        if (block && block->capability) {
            block->capability->statistics[index_lsl] = lsl;
            block->capability->statistics[index_usl] = usl;
            block->capability->statistics[index_target] = target;
        }
        for_each_cell_block(context, cell, nullptr, v, [&](CellBlock* b) {
            set_block_limits(b, lsl, target, usl);
            return 0;
        });
    }
}

// Reads the rows for the current group and applies them. Without a request it uses the first
// grouping's data set for all groupings in use; with one, only that request's grouping and its
// plot blocks. If the data set was never prepared it returns 0 and changes nothing.
int capsprd(CapabilityContext* capability, PlotRequest* request)
{
    ProcedureContext* context = capability->procedure;
    ClassDescriptor* d = request ? request->class_descriptor : &context->class_descriptors[0];
    SpecState* state = capability->spec_state;
    if (d == nullptr || d->spec_data_set == nullptr || d->spec_getter == nullptr || state == nullptr) return 0;
    DataSet* data = d->spec_data_set;

    // 1. a read ends when every cell and variable has its limits
    state->expected = max_cells(d, 0) * max_cells(d, 1) * context->variable_count;
    // `expected` is the number of cells times the number of variables: 3 values at the first
    // level, 2 at the second and 4 variables give 24. The count of matches belongs to one read and
    // starts again each time.
    state->matches = 0;

    // 2. the symbols start over; the data set is placed at the BY group, or read whole.
    // Without BY matching it is read again in every group (and pass), so that every row
    // reaches every cell in every group.
    capability->lsl_symbol = 'L';
    capability->target_symbol = 'T';
    capability->usl_symbol = 'U';
    const bool by_match = !d->spec_no_by_match && context->by_count > 0;
    if (by_match) {
        int rc = xbysync(context->input, data);
        if (rc != 0) {
            xpmlog(msg::speclimits::current_group_could_not);
            char line[256];
            int length = 0;
            xbyline(context->input, line, static_cast<int>(sizeof line), &length);
            // The length reported by xbyline is held between 0 and the size of the buffer, so the
            // message cannot take text from beyond `line`.
            xpmlog(msg::capability::specification_limits_data_set_no,
                   MessageText{line, min(max(length, 0), static_cast<int>(sizeof line))});
            if (rc == 2) xpmlog(msg::capability::group_not_analysed);
            return return_code::data_error;
        }
    } else {
        xbyrwnd(data, 70);
    }

    // 3. tile fields and missing-value cells
    if (request) reset_cells(context, d);
    else
        for (int k = 0; k < context->class_descriptor_count; ++k)
            if (grouping_in_use(&context->class_descriptors[k])) reset_cells(context, &context->class_descriptors[k]);

    // 5. the rows, until the data set (or its BY group) ends or every match is made
    ReadRequest read{data, 0x48, read_operation_next, 0};
    int result = 0;
    // Read on past the last match, so that every row that gives no limits is noted (once
    // a group: not again in its later passes).
    const bool noting = context->pass_first == 0;
    state->unmatched = 0;
    // In the first pass the loop runs to the end of the rows even when the limits are complete. If
    // the 24 expected matches are made by row 24 of 100, rows 25 to 100 are read for their notes
    // alone, while a later pass stops after row 24.
    while (result == 0 && (noting || state->matches < state->expected)) {
        blank_row(state, d);
        int status = xybyget(&read);
        if (status != 0) {
            // A non-zero status ends the loop but leaves `result` at 0, so limits taken from
            // earlier rows stand.
            xofprc(&read, status, 1);
            break;
        }
        if (read.observation == 0) break;
        xyvget(d->spec_getter, 0);
        // Must run before the row is applied: capurls looks at no more than spec_link_capacity
        // characters and would store a longer link cut short.
        refuse_long_links(state, d, read.observation);
        // The getter fills texts at full width without a length. The lengths are worked out here,
        // between the fetch and the matching, because the comparisons of names and CLASS values
        // depend on them.
        state->row.var_length = wzstrip(state->row.var, 32);
        for (int level = 0; level < d->variable_count; ++level)
            if (d->spec_row_texts[level]) d->spec_row_lengths[level] = wzstrip(d->spec_row_texts[level], d->lengths[level]);
        if (noting) note_unmatched_row(context, state, d, read.observation);
        if (state->matches < state->expected) result = capsall(context, state, d, request);
    }
    if (state->unmatched > unmatched_rows_noted)
        xpmlog(msg::capability::spec_rows_give_no_limits, state->unmatched - unmatched_rows_noted,
               d->spec_mark == 1 ? "CLASSSPEC=" : "SPEC=");
    return result;
}

// For callers that go on whatever the read gave: the return code is dropped.
void capsprd(ProcedureContext* context, PlotRequest* request) { capsprd(context->capability, request); }

// Lays the attributes kept for the current variable over the context's plot settings. The variable
// is found from the start of the pass plus the position within it, so both must be set before the
// call. It has to follow capsprd, which fills the attributes and puts the three symbols back to L,
// T and U.
void capspc2(ProcedureContext* context)
{
    CapabilityContext* capability = context->capability;
    SpecState* state = capability->spec_state;
    if (state == nullptr || state->attributes == nullptr) return;
    const int v = context->pass_first + context->current_position;
    if (v < 0 || v >= context->variable_count) return;
    char(&attributes)[spec_attribute_count][8] = state->attributes[v];
    // Attributes that are blank are not copied, so the setting already in the context stays in
    // force.
    auto given = [&](int a) { return !blank(attributes[a], 8); };
    auto colour = [&](int a, char* into) {
        if (given(a)) std::memcpy(into, attributes[a], 8);
    };
    // Patterns are put in upper case after the copy, while colours are copied as they stand in the
    // data set.
    auto pattern = [&](int a, char* into) {
        if (!given(a)) return;
        std::memcpy(into, attributes[a], 8);
        wzstrup(into, 8);
    };
    // A symbol is one character, the first that is not blank: "  *x" gives an asterisk.
    auto symbol = [&](int a, char* into) {
        if (!given(a)) return;
        char text[8];
        std::memcpy(text, attributes[a], 8);
        wzstjus(text, 8, 'L');
        *into = text[0];
    };
    colour(spec_cleft, context->cleft_colour);
    colour(spec_clsl, context->lsl_colour);
    colour(spec_cright, context->cright_colour);
    colour(spec_ctarget, context->target_colour);
    colour(spec_cusl, context->usl_colour);
    symbol(spec_lslsym, &capability->lsl_symbol);
    pattern(spec_pleft, context->pleft_pattern);
    pattern(spec_pright, context->pright_pattern);
    symbol(spec_targetsym, &capability->target_symbol);
    symbol(spec_uslsym, &capability->usl_symbol);
    for (int i = 0; i < 3; ++i) {
        const double type = state->numeric[v][spec_llsl + i];
        if (is_missing(type)) continue;
        // The fraction is dropped before the range test: 2.7 becomes line type 2 and 46.9 becomes
        // 46, while 0.5 becomes 0 and brings the message. A refused value leaves the line type in
        // the context unchanged.
        const double whole = std::trunc(type);
        if (whole >= 1.0 && whole <= 46.0) context->limit_line_types[i] = whole;
        else xpmlog(msg::capab::value_spec_data_set, numeric_names[spec_llsl + i]);
    }
    for (int i = 0; i < 3; ++i) {
        const double width = state->numeric[v][spec_wlsl + i];
        // Unlike the line type, a width is taken as given, with no rounding or range test; a
        // missing one keeps the present width.
        if (!is_missing(width)) context->limit_line_widths[i] = width;
    }
}

}  // namespace qel
