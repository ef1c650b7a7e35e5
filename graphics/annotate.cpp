// ANNOTATE= data sets of a panel: the panel's two axes described to the host's annotate
// routine, and on probability plots a copy of the data set whose percent coordinates along
// the probability axis are turned into the quantiles that axis is drawn in.
#include <cmath>
#include <cstring>

#include "graphics/element_tools.h"
#include "host/missing.h"
#include "records/cells.h"
#include "records/connection.h"
#include "univariate/univariate.h"

namespace qel {

namespace {

// Hands a panel's annotate data sets to ganotat together with descriptions of its horizontal and
// vertical axes. unigano builds both axes with fill_axis and one request record, then takes the
// statement's data set first and the procedure's second. On a probability plot each goes through
// unipano, which reads the observations one by one, converts the percent coordinate in place,
// writes them to a copy and makes the ganotat call itself; other plots call ganotat directly. The
// record points to axes and ranges on unigano's stack, so it is valid only during that call.
constexpr int flag_annokey = 55;
constexpr int flag_rotate = 60;
constexpr int kind_statement = 1;
constexpr int kind_procedure = 2;

// Both axes share one origin, the frame's lower left corner moved out by the left and below
// extents. The length runs from the low extent across the frame to the high one: extents of 2 and
// 3 around a width of 50 give 55. Without a key cell the minimum and maximum keep what the caller
// put there, which is zero in unigano. The axis keeps the pointer to range, so the caller's array
// must outlive it.
void fill_axis(AnnotateAxis* axis, bool vertical, const GraphDest* gd, const CellBlock* key, double* range)
{
    const PanelLayout& l = gd->layout;
    axis->origin_x = l.frame_left - l.horizontal_left_extent;
    axis->origin_y = l.frame_bottom - l.vertical_below_extent;
    axis->extent_low = vertical ? l.vertical_below_extent : l.horizontal_left_extent;
    axis->extent_high = vertical ? l.vertical_above_extent : l.horizontal_right_extent;
    axis->length = axis->extent_low + (vertical ? l.frame_height : l.frame_width) + axis->extent_high;
    if (key != nullptr) {
        axis->minimum = vertical ? key->vertical_first : key->axis_minimum;
        axis->maximum = vertical ? key->vertical_last : key->axis_maximum;
    }
    axis->angle = vertical ? 90 : 0;
    axis->scale = vertical ? l.y_scale : l.x_scale;
    axis->offset = vertical ? l.y_offset : l.x_offset;
    axis->constant_one = 1;
    axis->constant_two = 2;
    range[0] = axis->minimum;
    range[1] = axis->maximum;
    axis->range = range;
    axis->kind = 'F';
}

// What unipano holds open, released on every way out.
struct AnnotateCopy {
    ProcedureContext* context;
    DataSet* annotate;
    int kind;
    std::int32_t* others = nullptr;
    ValueGetter* getter = nullptr;
    ValuePutter* putter = nullptr;
    DataSet* copy = nullptr;

    AnnotateCopy(ProcedureContext* c, DataSet* a, int k) : context(c), annotate(a), kind(k) {}
    // Getter and putter are ended before the copy they work with is closed. Each pointer is tested
    // because an early return can come before it was set. The last call runs on every exit once
    // this object exists, and is the same one unipano makes ahead of its read loop.
    ~AnnotateCopy()
    {
        if (getter != nullptr) xvgett(getter);
        if (putter != nullptr) xvputt(putter);
        if (others != nullptr) vmfree_handler(context->run_pool, others);
        if (copy != nullptr) xoclose(copy, 1);
        if (kind == kind_statement) xbyrwnd(annotate, 66);
        else xopnt2(annotate);
    }
    AnnotateCopy(const AnnotateCopy&) = delete;
    AnnotateCopy& operator=(const AnnotateCopy&) = delete;
};

// Writes the observation the putter holds; false when the host's status routine stops it.
bool write_observation(DataSet* data_set)
{
    DataSetCursor cursor{};
    cursor.data_set = data_set;
    cursor.mode = cursor_mode_write;
    // A data set without a write routine counts as status 0. xofprc is asked only when the status
    // is not 0 or the data set has its report flag on, and only a nonzero answer from it makes the
    // result false; a failing status alone does not.
    const int status = data_set->routines && data_set->routines->write ? data_set->routines->write(&cursor) : 0;
    return !((status != 0 || (data_set->status_flags & data_set_report_write)) && xofprc(&cursor, status, 4) != 0);
}

}  // namespace

int unipano(ProcedureContext* context, PlotRequest* request, DataSet* annotate, AnnotateRequest* annotation, int kind)
{
    char library[8];
    std::memset(library, ' ', sizeof library);
    NameRecord member{};
    std::int32_t variables = 0;
    xoinfo(annotate, info_library, library);
    xoinfo(annotate, info_member, &member);
    xoinfo(annotate, info_variables, &variables);
    const MessageText library_text{library, trimmed_length(library, 8)};
    // A member length outside 1 to 32 becomes 0, so the message never reads past the name's text.
    const MessageText member_text{member.text, member.length > 0 && member.length <= 32 ? member.length : 0};
    // This return comes before AnnotateCopy is built, so its destructor does not run here.
    if (variables < 4) {
        xpmlog(msg::univariate::annotate_data_set_needs, library_text, member_text);
        return 1;
    }

    AnnotateCopy held{context, annotate, kind};
    const int other_count = variables - 4;
    if (other_count > 0) {
        const std::size_t bytes = static_cast<std::size_t>(other_count) * sizeof(std::int32_t);
        held.others = static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, bytes, module_request | pool_bit_4));
        // an annotation left off for want of memory fails the step: it is not a page without one
        if (held.others == nullptr) {
            xmemmsg(bytes);
            raise_return_code(context, return_code::memory_shortage);
            return 1;
        }
    }
    static const char* const names[4] = {"X       ", "Y       ", "XSYS    ", "YSYS    "};
    static const char* const shown[4] = {"X   ", "Y   ", "XSYS", "YSYS"};
    std::int32_t numbers[4] = {0, 0, 0, 0};
    VariableInfo* infos[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < 4; ++k) {
        if (xvfind(annotate, names[k], 8, &numbers[k], 0) != 0 || numbers[k] <= 0) {
            xpmlog(msg::capability::annotate_data_set_no, library_text, member_text, shown[k]);
            return 1;
        }
        if (xvname(annotate, numbers[k], &infos[k]) != 0 || infos[k] == nullptr) return 1;
    }
    // The numbers of the variables other than the four, in data set order: with six variables and
    // the four at 1, 2, 4 and 5, the list is 3, 6. The bound on listed keeps writes inside the
    // allocation, and with exactly four variables the loop never runs, so the null list is not
    // touched.
    int listed = 0;
    for (std::int32_t n = 1; n <= variables && listed < other_count; ++n) {
        if (n == numbers[0] || n == numbers[1] || n == numbers[2] || n == numbers[3]) continue;
        VariableInfo* info = nullptr;
        const int status = xvname(annotate, n, &info);
        // Only the low 22 bits of the status are compared. A number without a variable is left
        // out, so listed can end below other_count.
        if ((status & 0x3FFFFF) == (data_no_variable & 0x3FFFFF) && status >= 0) continue;
        held.others[listed++] = n;
    }

    // These four locals are the getter's targets and also the putter's sources, so changing x or y
    // between the read and the write is all it takes to change the copy.
    double x = 0, y = 0;
    char xsys = ' ', ysys = ' ';
    if (xvgeti(annotate, 4, &held.getter) != 0 || held.getter == nullptr) return 1;
    // a system given as a number (a column of digits) is read as its one-character text
    const int xsys_mode = infos[2]->type == variable_numeric ? get_mode_formatted : get_mode_raw;
    const int ysys_mode = infos[3]->type == variable_numeric ? get_mode_formatted : get_mode_raw;
    if (xvgetd(held.getter, numbers[0], get_mode_double, 8, &x) != 0 || xvgetd(held.getter, numbers[1], get_mode_double, 8, &y) != 0 ||
        xvgetd(held.getter, numbers[2], xsys_mode, 1, &xsys) != 0 || xvgetd(held.getter, numbers[3], ysys_mode, 1, &ysys) != 0)
        return 1;
    xvsele(annotate);
    xvgete(held.getter);

    DataSetOpenRequest open{};
    std::memset(open.library, ' ', sizeof open.library);
    std::memset(open.member, ' ', sizeof open.member);
    open.mode = open_output;
    if (xoopen(&open) != 0 || open.result == nullptr) return 1;
    held.copy = open.result;
    if (xvputi(held.copy, variables, 32, &held.putter) != 0 || held.putter == nullptr) return 1;
    // The remaining variables go from input to copy by number, without passing through the locals
    // above.
    if (listed > 0 && xvputcv(held.putter, annotate, held.others, listed, copy_current_values) != 0) return 1;
    void* buffers[4] = {&x, &y, &xsys, &ysys};
    const int lengths[4] = {8, 8, 1, 1};
    for (int k = 0; k < 4; ++k) {
        // A local copy of the definition, so that making the system a character variable leaves
        // the input's own description unchanged.
        VariableInfo definition = *infos[k];
        if (k >= 2) {
            // the copy keeps the system as one character
            definition.type = variable_character;
            definition.has_format = 0;
            definition.format_name_length = 0;
            definition.format_word = 0;
        }
        if (xvputd(held.putter, &definition, 0, buffers[k], lengths[k], 0, 0) != 0) return 1;
    }
    if (xvpute(held.putter) != 0) return 1;

    std::int32_t usable = 0;
    // An unusable data set ends with 0 and no annotation drawn, whereas the failures around it
    // return 1.
    if (xoinfo(annotate, info_usable, &usable) != 0 || usable != 1) return 0;

    CellBlock* key = key_block_of(context, request);
    const int code = request->distribution_code;
    // The code indexes distribution_members below, so it must lie in 0 to 8 first.
    if (key == nullptr || code < 0 || code > 8) return 1;
    const QuantileMember quantile = distribution_members[static_cast<std::size_t>(code)].q;
    const bool rotate = request->rotate != 0 || request_flag(request, flag_rotate);
    // References pick the probability axis once: y and YSYS when rotated, otherwise x and XSYS.
    // The other coordinate is copied as it was read.
    double& mapped = rotate ? y : x;
    const char& system = rotate ? ysys : xsys;

    if (kind == kind_statement) xbyrwnd(annotate, 66);
    else xopnt2(annotate);
    bool converted = false;
    ReadRequest read{annotate, 0x48, read_operation_next, 0};
    for (;;) {
        const int status = xybyget(&read);
        if (status != 0) {
            xofprc(&read, status, 1);
            return 1;
        }
        if (read.observation == 0) break;
        if (xyvget(held.getter, 0) != 0) return 1;
        // Only system 2 is converted; 8 gives up the whole data set before ganotat is reached, and
        // other systems pass through unchanged.
        if (system == '2') {
            // a percent outside (0, 100) has no quantile: the copy holds a missing value
            const double p = mapped / 100;
            // 50 becomes p = 0.5 and so the distribution's median; 0 and 100 give p of exactly 0
            // and 1, fail the strict comparisons and become missing. A NaN fails them too.
            const double q = p > 0 && p < 1 ? quantile(context, key, p) : missing_value;
            mapped = std::isfinite(q) ? q : missing_value;
            converted = true;
        } else if (system == '8') {
            return 1;
        }
        if (xyvput(held.putter, 0) != 0 || !write_observation(held.copy)) return 1;
    }

    // The single | makes both calls run even if the first fails, which || would not. The pointers
    // are cleared before the result is tested, so the destructor cannot end either one twice.
    const int ended = xvgett(held.getter) | xvputt(held.putter);
    held.getter = nullptr;
    held.putter = nullptr;
    if (ended != 0 || xoreopn(held.copy, 0x1000001) != 0) return 1;
    // With no observation in system 2 the original is passed on and the copy is simply closed on
    // return.
    annotation->annotate = converted ? held.copy : annotate;
    annotation->named = converted ? annotate : nullptr;  // notes name the program's data set, not the copy
    annotation->data = kind == kind_statement ? request->data_set : nullptr;
    // This must run while held is alive: its destructor closes the copy on return, after which
    // annotation->annotate may no longer be used if it points there.
    ganotat(annotation);
    return 0;
}

int unigano(ProcedureContext* context, PlotRequest* request, ClassCell* cell)
{
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) return 0;
    const ClassDescriptor* d = request->class_descriptor;
    // With annokey on and a class descriptor present, only the key cell's panel is annotated;
    // without a descriptor there is no such limit.
    if ((request->annokey || request_flag(request, flag_annokey)) && d != nullptr && cell != d->key_cell) return 0;
    const CellBlock* key = key_block_of(context, request);
    AnnotateAxis horizontal{}, vertical{};
    double horizontal_range[2] = {0, 0}, vertical_range[2] = {0, 0};
    fill_axis(&horizontal, false, gd, key, horizontal_range);
    fill_axis(&vertical, true, gd, key, vertical_range);
    AnnotateRequest annotation{};
    annotation.size = 60;
    std::memcpy(annotation.entry_name, gd->entry_name, sizeof annotation.entry_name);
    annotation.catalog = gd->catalog;
    annotation.page_area = gd->page_area;
    annotation.horizontal = &horizontal;
    annotation.vertical = &vertical;
    const bool probability = request->kind == plot_probability;
    if (request->statement_annotate != nullptr) {
        if (probability) {
            unipano(context, request, request->statement_annotate, &annotation, kind_statement);
        } else {
            annotation.data = request->data_set;
            annotation.annotate = request->statement_annotate;
            ganotat(&annotation);
        }
    }
    if (request->procedure_annotate != nullptr) {
        if (probability) {
            unipano(context, request, request->procedure_annotate, &annotation, kind_procedure);
        } else {
            // The record is reused from the statement's pass, which may have set data, so it is
            // cleared here.
            annotation.data = nullptr;
            annotation.annotate = request->procedure_annotate;
            ganotat(&annotation);
        }
    }
    return 0;
}

}  // namespace qel
