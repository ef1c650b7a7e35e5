// The widget methods: each finds the widget's HistogramObject from the call's argument
// record, edits it, and asks the host to redraw the widget when auto-redraw is on.
// hst_SET_VARIABLES_ builds the whole model from an application's data list.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/textnum.h"
#include "histwidget/methods.h"
#include "histwidget/model.h"

namespace qel {

namespace {

// Carries out the host's method calls on a histogram widget. Each method goes through enter, which
// reads the arguments and finds the widget, then edits the HistogramObject and ends, as a rule, in
// a redraw request to the region manager. Setting the variables checks the whole data list first,
// builds the new model on a staging copy and copies it over the live object once it is complete.
// Model memory comes zero-filled from the object's pool, and much of the code relies on those
// zeros. Changes of font and bevel width also run the layout, since they go beyond a repaint.
constexpr int no_memory = 39;

// Filled in one assignment by find_widget, so a non-null object means the other three are set as
// well. Callers must start it zeroed.
struct Target {
    FrameRecord* frame;
    WidgetRecord* widget;
    WidgetInstance* instance;
    HistogramObject* object;
};

// Finds the object behind a call, or returns false and leaves the target untouched. The frame's
// flags are read only after its pointer has been tested.
bool find_widget(MethodArguments* a, Target* t)
{
    if (a == nullptr || (a->flags & arguments_no_frame) != 0 || a->frame == nullptr || (a->frame->flags & frame_absent) != 0) return false;
    WidgetRecord* w = a->widget;
    if (w == nullptr) return false;
    RegionRecord* region = w->region;
    // The widget's own instance is used when it has no region or when the region has all the
    // region_own_instance bits set; otherwise the instance belongs to the region.
    WidgetInstance* instance = region != nullptr && (region->class_flags & region_own_instance) == region_own_instance ? w->instance
                               : region != nullptr                                                                     ? region->instance
                                                                                                                       : w->instance;
    if (instance == nullptr || instance->object == nullptr) return false;
    *t = {a->frame, w, instance, static_cast<HistogramObject*>(instance->object)};
    return true;
}

// A method's start: from `minimum` to all of its arguments read, of the given types, and its
// widget found. The method goes on when t->object is set; else it returns what this returns:
// the argument reader's code, or 0 when there is no widget to change.
template <std::size_t count>
int enter(MethodArguments* a, int minimum, const int (&types)[count], MethodArgument (&arg)[count], Target* t)
{
    const int rc = posargs(a, minimum, static_cast<int>(count), types, arg);
    // The result is dropped on purpose: callers test t->object, which stays null when no widget
    // was found.
    if (rc == 0) find_widget(a, t);
    return rc;
}

bool shown(const Target& t) { return (t.instance->state_flags & instance_shown) != 0; }

// Marks the widget for redrawing and has the region manager do it at once. It does not look at the
// auto-redraw switch, which is redraw_request's task.
void blast(const Target& t)
{
    t.instance->redraw_flags |= instance_shown;
    t.widget->flags |= region_redraw;
    RegionManager* manager = t.frame->manager;
    // The setting is switched to 1 for the redraw and the returned old value is put back
    // afterwards. For a frame marked unbuffered it is put back before drawing, so the last call
    // then changes nothing.
    const int old = rmsetbs(manager, 1);
    if ((t.frame->flags & frame_unbuffered) != 0) rmsetbs(manager, old);
    rmblast(manager, t.widget, nullptr);
    rmsetbs(manager, old);
}

// The redraw request: only with auto-redraw on and the widget shown.
void redraw_request(const Target& t)
{
    if (t.object->auto_redraw && shown(t)) blast(t);
}

// An item name argument upper-cased into at most 80 characters.
int item_name(const MethodArgument& a, char* field)
{
    // The field must hold 80 bytes and is not zero-terminated; the returned length goes with it to
    // is_item.
    const int n = std::clamp(static_cast<int>(a.length), 0, 80);
    std::memcpy(field, a.text, static_cast<std::size_t>(n));
    wzsxupr(field, field, n);
    return wzstrip(field, n);
}

// Lengths must agree exactly, so "AXES" matches neither "AXIS LABELS" nor a longer text beginning
// with it, and memcmp stays inside the field.
bool is_item(const char* field, int length, const char* name)
{
    return static_cast<int>(std::strlen(name)) == length && std::memcmp(field, name, static_cast<std::size_t>(length)) == 0;
}

// An integer from a number: false when it is not finite or out of range.
bool whole(double v, int low, int high, int* out)
{
    // The range is tested on the double, because converting one that does not fit into an int is
    // undefined. The fraction is cut towards zero, so 2.9 gives 2 and -0.5 passes a lower limit of
    // 0. On false the output is unchanged.
    if (!std::isfinite(v)) return false;
    const double t = std::trunc(v);
    if (t < low || t > high) return false;
    *out = static_cast<int>(t);
    return true;
}

// Length of a text cut to at most `limit` bytes at a character boundary.
int cut_length(const char* text, int length, int limit)
{
    if (length <= limit) return length;
    // Steps back over UTF-8 continuation bytes. For "abcd" followed by the two-byte C3 A9 and a
    // limit of 5, byte 5 is a continuation, so n drops to 4 and the whole character is left out.
    int n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Reads a text item into a blank-padded field, cut at a character boundary.
void read_text(int list, const char* name, char* field, int field_length)
{
    // Filled before the lookup, so an item that is absent or not text leaves a blank field, not
    // stale bytes.
    std::memset(field, ' ', static_cast<std::size_t>(field_length));
    const int index = slfind(list, name, static_cast<int>(std::strlen(name)));
    if (slitype(list, index) != 'C') return;
    char buffer[256];
    int length = 0;
    if (slitmc(list, index, buffer, sizeof buffer, &length) != 0) return;
    length = cut_length(buffer, length, field_length);
    std::memcpy(field, buffer, static_cast<std::size_t>(length));
}

// A numeric item: directly when it is a number, else through slgetnv.
bool read_number(int list, int index, double* v)
{
    // An index below 1 means the item was not found. The caller's value is then left alone, which
    // is how defaults set before the call survive.
    if (index < 1) return false;
    if (slitype(list, index) == 'N') return slitmd(list, index, v) == 0;
    return slgetnv(list, index, v) == 0;
}

bool read_named(int list, const char* name, double* v)
{
    return read_number(list, slfind(list, name, static_cast<int>(std::strlen(name))), v);
}

// Copes with a negative length, and keeps a long text from ending in half a character.
void set_item_text(InsetItem* item, const char* text, int length)
{
    std::memset(item->text, ' ', sizeof item->text);
    length = cut_length(text, std::max(0, length), item_text_field);
    std::memcpy(item->text, text, static_cast<std::size_t>(length));
    item->length = wzstrip(item->text, item_text_field);
}

// Null stands for no pool, no bytes or no memory alike, so callers that may need zero entries ask
// for at least one.
void* take(MemoryPool* pool, std::size_t bytes)
{
    if (pool == nullptr || bytes == 0) return nullptr;
    return pool->allocate(pool, bytes, pool_zero_fill);
}

}  // namespace

// Sets offsets, spacing and the shown flag, and leaves the pool, rows, items, title and any fixed
// position alone. It can therefore be applied to an inset already filled, but whoever wants it
// visible must set shown afterwards.
void inset_defaults(HistogramInset* inset)
{
    inset->right_offset = 10;
    inset->top_offset = 10;
    inset->margin = 5;
    inset->column_gap = 10;
    inset->shown = 0;
}

// Fills an inset from a list of alternating labels and values; the list number travels in a
// pointer-sized word. inset->pool must be set beforehand. No list or an empty one leaves the inset
// hidden and returns 0; 1 means the memory ran out.
int set_inset(void* list_word, HistogramInset* inset)
{
    inset_defaults(inset);
    const int list = static_cast<int>(reinterpret_cast<std::intptr_t>(list_word));
    if (list == 0) return 0;
    const int n = slnitem(list);
    if (n < 1) return 0;
    auto* items = static_cast<InsetItem*>(take(inset->pool, static_cast<std::size_t>(n) * sizeof(InsetItem)));
    if (items == nullptr) return 1;
    inset->labels = items;
    // One block serves both halves. A list of 7 items makes 3 rows, with labels in 0 to 2 and
    // values in 3 to 5; the unpaired last item is ignored.
    inset->values = items + n / 2;
    inset->rows = n / 2;
    for (int i = 0; i < inset->rows; ++i) {
        char buffer[256];
        int length = 0;
        // List positions count from 1, so row i has its label at 2i + 1 and its value at 2i + 2:
        // row 0 reads items 1 and 2.
        if (slitype(list, 2 * i + 1) == 'C' && slitmc(list, 2 * i + 1, buffer, sizeof buffer, &length) == 0)
            set_item_text(&inset->labels[i], buffer, length);
        else set_item_text(&inset->labels[i], "", 0);
        const int type = slitype(list, 2 * i + 2);
        double v = 0;
        // Numeric types go through inset_number, which also writes missing values; text types are
        // copied. A type in neither group, or a read that fails, leaves the value blank.
        if ((type == '#' || type == 'B' || type == 'I' || type == 'S' || type == 'N') && read_number(list, 2 * i + 2, &v)) {
            inset_number(&inset->values[i], v);
        } else if ((type == '$' || type == 'C' || type == 'P' || type == 'T') &&
                   slitmc(list, 2 * i + 2, buffer, sizeof buffer, &length) == 0) {
            set_item_text(&inset->values[i], buffer, length);
        } else {
            set_item_text(&inset->values[i], "", 0);
        }
    }
    inset->shown = 1;
    return 0;
}

// Joins the rows of the curve's parameters, its own inset and the data inset, in that order, into
// one. The items are copied, so a later change to a source shows here only after another merge.
void merge_insets(HistogramObject* o, HistogramCurve* curve)
{
    // the parameter rows are made by the layout; a merge asked for before the first layout
    // makes them first, or the merged inset would have the data's rows alone and no title
    if (curve->display && curve->parameter_inset.rows == 0) build_inset(o);
    // Type 0 contributes no parameter rows, and a curve without an inset of its own leaves a null
    // that the loops pass over.
    const HistogramInset* parts[3] = {curve->type != 0 ? &curve->parameter_inset : nullptr, curve->own_inset, &o->data_inset};
    int rows = 0;
    for (const HistogramInset* p : parts)
        if (p != nullptr) rows += p->rows;
    HistogramInset* m = &curve->merged_inset;
    // With no rows at all, one pair is still requested, because take answers a request for zero
    // bytes with null and that would look like a shortage.
    auto* items = static_cast<InsetItem*>(take(m->pool, 2 * static_cast<std::size_t>(std::max(rows, 1)) * sizeof(InsetItem)));
    if (items == nullptr) return;
    int at = 0;
    for (const HistogramInset* p : parts) {
        if (p == nullptr) continue;
        for (int i = 0; i < p->rows; ++i, ++at) {
            items[at] = p->labels[i];
            items[std::max(rows, 1) + at] = p->values[i];
        }
    }
    m->labels = items;
    m->values = items + std::max(rows, 1);
    m->rows = rows;
    m->title = curve->parameter_inset.title;
    // This clears the shown flag, so it has to come before the line that sets it.
    inset_defaults(m);
    m->shown = 1;
    // The merged box has not been measured yet; the flag records that a layout is due.
    o->relayout_pending = 1;
}

namespace {

// ---- hst_SET_VARIABLES_ ----

void refuse(int variable, const char* item, const char* why) { xpmlog(msg::host::histogram_data_list_refused, variable, item, why); }

// Checks a data list before anything changes: the numbers the model divides by or turns
// into integers must be usable.
bool data_list_usable(int list)
{
    const int variables = slnitem(list);
    for (int v = 1; v <= variables; ++v) {
        // An empty slot in the list is accepted and not checked further.
        const int item = slitml(list, v);
        if (item == 0) continue;
        const int data = slgnl(item, "DATA", 4);
        // Pairs are a bar's value and its height. An odd last item is not checked, and
        // build_variables does not read it either.
        const int pairs = slnitem(data) / 2;
        for (int k = 1; k <= 2 * pairs; ++k) {
            double x = 0;
            if (!read_number(data, k, &x)) {
                refuse(v, "DATA", "an item is not a number");
                return false;
            }
        }
        // VSCALE starts as missing, so a list without it is not taken for scale 0, which would
        // demand a positive NOBS.
        double lo = 0, hi = 0, inc = 0, nobs = 0, vscale = missing_value;
        if (!read_named(item, "NICEMIN", &lo) || !read_named(item, "NICEMAX", &hi) || !read_named(item, "NICEINC", &inc)) {
            refuse(v, "NICEMIN, NICEMAX or NICEINC", "not a number");
            return false;
        }
        if (inc == 0 || !std::isfinite(inc)) {
            refuse(v, "NICEINC", "zero or not finite");
            return false;
        }
        // The same expression later gives the tick count: from 0 to 10 by 2.5 it is 4 + 1.5 = 5.5,
        // cut to 5 ticks. The half absorbs rounding in the division.
        const double ticks = (hi - lo) / inc + 1.5;
        // Written as negated comparisons so that a NaN, from a limit that is not finite, is
        // refused as well.
        if (!(ticks >= 1) || !(ticks < INT_MAX)) {
            refuse(v, "NICEINC", "the tick count would be below 1 or too large");
            return false;
        }
        const int nobs_index = slfind(item, "NOBS", 4);
        // A missing NOBS is accepted here; the scale test below refuses it when heights must be
        // divided by it.
        if (nobs_index != 0 && !read_number(item, nobs_index, &nobs)) {
            refuse(v, "NOBS", "not a number");
            return false;
        }
        read_named(item, "VSCALE", &vscale);
        if ((vscale == 0 || vscale == 1) && !(nobs > 0)) {
            refuse(v, "NOBS", "not positive with VSCALE 0 or 1");
            return false;
        }
    }
    return true;
}

// Builds the whole model into s, which is the staging copy, from a list that data_list_usable has
// passed. It returns no_memory at the first essential allocation that fails, leaving s half built
// for the caller to discard.
int build_variables(HistogramObject* s, int list)
{
    MemoryPool* pool = s->pool;
    const int n = slnitem(list);
    // At least one variable is allocated even for an empty list, because the code after the loop
    // reads the first one.
    auto* variables = static_cast<PlotVariable*>(take(pool, static_cast<std::size_t>(std::max(n, 1)) * sizeof(PlotVariable)));
    if (variables == nullptr) return no_memory;
    s->variables = variables;
    s->variable_count = n;
    double tallest = 0;
    // Declared outside the loop because the last variable's scale, count and factor are used
    // afterwards for the vertical axis names and the curves.
    double vscale = missing_value, nobs = 0, factor = 1;
    inset_defaults(&s->data_inset);
    s->data_inset.pool = pool;
    s->data_inset.rows = 0;
    s->data_inset.labels = s->data_inset.values = nullptr;
    for (int i = 0; i < n; ++i) {
        PlotVariable* v = &variables[i];
        const int item = slitml(list, i + 1);
        const int data = slgnl(item, "DATA", 4);
        const int t = slnitem(data);
        read_text(item, "NAME", v->name, name_field);
        read_text(item, "LABEL", v->label, label_field);
        double lo = 0, hi = 0, inc = 1;
        read_named(item, "NICEMIN", &lo);
        read_named(item, "NICEMAX", &hi);
        read_named(item, "NICEINC", &inc);
        vscale = missing_value;
        read_named(item, "VSCALE", &vscale);
        nobs = 0;
        read_named(item, "NOBS", &nobs);
        // Turns counts into the plotted unit. With 50 observations a count of 10 becomes 0.2 for
        // scale 0 and 20 for scale 1; for other scales it stays 10. The earlier check ensures that
        // nobs is positive where it divides.
        factor = vscale == 0 ? 1 / nobs : vscale == 1 ? 100 / nobs : 1;
        int whole_nobs = 0;
        if (whole(nobs, INT_MIN, INT_MAX, &whole_nobs)) s->nobs = whole_nobs;
        const int inset_list = slgnl(item, "INSET", 5);
        s->data_inset.pool = pool;
        if (inset_list != 0) {
            // All variables share one data inset, so an INSET of a later variable replaces an
            // earlier one.
            if (set_inset(reinterpret_cast<void*>(static_cast<std::intptr_t>(inset_list)), &s->data_inset) != 0) return no_memory;
        } else {
            inset_defaults(&s->data_inset);
        }
        const int bars = t / 2;
        if (bars > 0) {
            v->values = static_cast<double*>(take(pool, static_cast<std::size_t>(bars) * sizeof(double)));
            v->heights = static_cast<double*>(take(pool, static_cast<std::size_t>(bars) * sizeof(double)));
            if (v->values == nullptr || v->heights == nullptr) return no_memory;
        }
        v->bar_count = bars;
        v->kind = axis_fixed;
        v->nice_min = lo;
        v->nice_max = hi;
        v->tick_count = static_cast<std::int32_t>((hi - lo) / inc + 1.5);
        for (int k = 0; k < bars; ++k) {
            double x = 0, y = 0;
            read_number(data, 2 * k + 1, &x);
            read_number(data, 2 * k + 2, &y);
            v->values[k] = x;
            v->heights[k] = y * factor;
            // Heights that are not finite are left out, since one infinity would ruin the axis
            // maximum. The maximum is taken over all variables, though the bars come from the
            // first.
            if (std::isfinite(v->heights[k])) tallest = std::max(tallest, v->heights[k]);
        }
    }
    PlotVariable* first = &variables[0];
    if (n < 1) std::memset(first, 0, sizeof *first);

    // the vertical scale: names by the last VSCALE, bars and heights of the first variable
    PlotVariable* h = &s->vertical_variable;
    std::memset(h, 0, sizeof *h);
    std::memset(h->name, ' ', name_field);
    std::memset(h->label, ' ', label_field);
    static const char* const short_names[] = {"Prop", "Pct", "Cnt"};
    static const char* const labels[] = {"Proportion", "Percent", "Count"};
    int code = -1;
    // The second test refuses fractions: 1.5 truncates to 1 but does not equal it. Without a
    // usable code the names stay blank and code stays -1, which the tooltips later treat as
    // counts.
    if (whole(vscale, 0, 2, &code) && vscale == code) {
        std::memcpy(h->name, short_names[code], std::strlen(short_names[code]));
        std::memcpy(h->label, labels[code], std::strlen(labels[code]));
    }
    h->kind = axis_height;
    h->nice_min = 0;
    h->nice_max = tallest;
    h->tick_count = 7;
    h->bar_count = first->bar_count;
    h->heights = first->heights;

    // bar positions of both axes
    const int bars = first->bar_count;
    // One block holds both axes' positions, the horizontal ones first. The layout fills one entry
    // per bar in each half.
    auto* positions = static_cast<std::int32_t*>(take(pool, 2 * static_cast<std::size_t>(std::max(bars, 1)) * sizeof(std::int32_t)));
    if (positions == nullptr) return no_memory;
    s->horizontal.bar_positions = positions;
    s->vertical.bar_positions = positions + std::max(bars, 1);
    s->horizontal.kind = axis_fixed;
    s->horizontal.variable = s->horizontal.first_variable = first;
    s->current_variable = first;
    s->peak_curve_height = 0;
    // The horizontal axis is made before the curves, which take its step as their bin width, and
    // the vertical axis after them, when the highest displayed curve is known.
    if (hstnice(s, &s->horizontal) != 0) return no_memory;

    // curves of the last variable
    const int curves_list = n > 0 ? slgnl(slitml(list, n), "CURVES", 6) : 0;
    const int curve_count = slnitem(curves_list);
    // The staging copy still carries the live model's curve pointer and counts, so they must be
    // cleared in case the new list has no curves.
    s->curves = nullptr;
    s->curve_count = 0;
    s->curves_shown = 0;
    if (curve_count > 0) {
        auto* curves = static_cast<HistogramCurve*>(take(pool, static_cast<std::size_t>(curve_count) * sizeof(HistogramCurve)));
        if (curves == nullptr) return no_memory;
        s->curves = curves;
        s->curve_count = curve_count;
        for (int j = 0; j < curve_count; ++j) {
            HistogramCurve* c = &curves[j];
            const int item = slitml(curves_list, j + 1);
            double type = missing_value;
            read_named(item, "TYPE", &type);
            int code_type = -1;
            c->type = whole(type, -1000000, 1000000, &code_type) ? code_type : -1;  // -1: draws no curve
            // The order here is the order in c->parameters, which the layout reads by index:
            // build_inset swaps two entries for type 1, and capgden takes entry 0 as the threshold
            // and entry 1 as SIGMA for type 5. Changing a row means changing those places too.
            static const char* const names[8][4] = {
                {"MU", "SIGMA"},         {"THETA", "SIGMA", "ZETA"},  {"THETA", "SIGMA"},
                {"THETA", "C", "SIGMA"}, {"THETA", "ALPHA", "SIGMA"}, {"THETA", "SIGMA", "ALPHA", "BETA"}};
            // Types 6 and 7 have no named parameters; they still pass the type range but read
            // nothing from the list.
            static const int counts[8] = {2, 3, 2, 3, 3, 4, 0, 0};
            const int count = c->type >= 0 && c->type <= 7 ? counts[c->type] : 0;
            for (int k = 0; k < count; ++k) {
                double p = missing_value;
                read_named(item, names[c->type][k], &p);
                c->parameters[k] = p;
            }
            c->parameter_count = count;
            // The bin width, count and factor are set before capmode receives the curve, together
            // with the parameters above.
            c->bin_width = s->horizontal.step;
            c->nobs = nobs;
            c->vscale_factor = factor;
            double fill = 0, display = 0;
            int byte = 0;
            // A FILL or DISPLAY that is absent or outside 0 to 255 leaves the pool's zero: no fill
            // and not displayed.
            if (read_named(item, "FILL", &fill) && whole(fill, 0, 255, &byte)) c->fill = static_cast<std::uint8_t>(byte);
            if (read_named(item, "DISPLAY", &display) && whole(display, 0, 255, &byte)) c->display = static_cast<std::uint8_t>(byte);
            const double peak = capmode(s, c);
            // A hidden curve is still prepared, so it can be switched on later, but it does not
            // raise the peak height.
            if (c->display) {
                s->peak_curve_height = std::max(s->peak_curve_height, peak);
                s->curves_shown = 1;
            }
            c->merged_inset.pool = pool;
            c->parameter_inset.pool = pool;
            inset_defaults(&c->merged_inset);
            inset_defaults(&c->parameter_inset);
            const int own = slgnl(item, "INSET", 5);
            if (own != 0) {
                // A curve's own inset is optional: if memory fails here the pointer stays null,
                // and the curve goes on with its parameter inset.
                auto* inset = static_cast<HistogramInset*>(take(pool, sizeof(HistogramInset)));
                if (inset != nullptr) {
                    inset->pool = pool;
                    if (set_inset(reinterpret_cast<void*>(static_cast<std::intptr_t>(own)), inset) == 0) c->own_inset = inset;
                }
            }
        }
    }

    s->vertical.kind = axis_height;
    s->vertical.variable = s->vertical.first_variable = h;
    if (hstnice(s, &s->vertical) != 0) return no_memory;

    // the bars, with their tooltips
    s->bars = nullptr;
    s->bar_count = 0;
    auto* bar_array = static_cast<HistogramBar*>(take(pool, static_cast<std::size_t>(std::max(bars, 1)) * sizeof(HistogramBar)));
    if (bar_array != nullptr && bars > 0) {
        // every tooltip's label and value item, in one block (label, value per bar)
        auto* items = static_cast<InsetItem*>(take(pool, 2 * static_cast<std::size_t>(bars) * sizeof(InsetItem)));
        if (items == nullptr) return no_memory;
        // the label names what the tooltip shows: N for counts, else the percent or proportion
        const bool counts = code != vscale_percent && code != vscale_proportion;
        char field[item_text_field];
        std::memset(field, ' ', sizeof field);
        xpmstr(field, item_text_field,
               msg::either(counts, msg::capability::n_heading,
                           msg::either(code == vscale_percent, msg::capability::percent, msg::capability::proportion)));
        InsetItem label{};
        set_item_text(&label, field, item_text_field);
        for (int i = 0; i < bars; ++i) {
            HistogramBar* b = &bar_array[i];
            b->value = first->values[i];
            b->height = h->heights[i];
            int count = 0;
            // Heights are doubles even when they are counts; one that cannot be an int is recorded
            // as 0.
            b->count = whole(b->height, INT_MIN, INT_MAX, &count) ? count : 0;
            inset_defaults(&b->tooltip);
            b->tooltip.pool = pool;
            // Each tooltip has one row, so its label and value may be neighbours: bar 3 uses items
            // 6 and 7.
            b->tooltip.labels = &items[2 * i];
            b->tooltip.values = &items[2 * i + 1];
            b->tooltip.rows = 1;
            items[2 * i] = label;
            std::memset(field, ' ', sizeof field);
            if (counts) xpsstr(field, item_text_field, "%d", b->count);
            else xpsstr(field, item_text_field, "%.4g", b->height);
            set_item_text(&items[2 * i + 1], field, item_text_field);
        }
        s->bars = bar_array;
        s->bar_count = bars;
    }
    return 0;
}

// Replaces the widget's data. A refused list returns the same code as a shortage of memory; the
// logged message tells them apart. In both cases the live object keeps its model.
int hst_SET_VARIABLES_(void*, MethodArguments* a)
{
    MethodArgument arg[1];
    Target t{};
    if (const int rc = enter(a, 1, {argument_list}, arg, &t); t.object == nullptr) return rc;
    if (shown(t)) hstfree();
    if (!data_list_usable(arg[0].list)) return no_memory;
    // Build on a copy, so a list that runs short of memory leaves the shown model intact.
    HistogramObject* o = t.object;
    auto* staging = static_cast<HistogramObject*>(take(o->pool, sizeof(HistogramObject)));
    if (staging == nullptr) return no_memory;
    *staging = *o;
    // The copy shares the live model's tick arrays. Were these pointers kept, the failure path
    // below would release arrays that are still in use.
    staging->horizontal.ticks = nullptr;
    staging->vertical.ticks = nullptr;
    // Clears the copied rows and items, so the old data inset cannot appear beside new data.
    std::memset(&staging->data_inset, 0, sizeof staging->data_inset);
    if (build_variables(staging, arg[0].list) != 0) {
        // the new axes' tick arrays go; the rest stays in the pool until the window closes
        if (staging->horizontal.ticks != nullptr) o->pool->release(o->pool, staging->horizontal.ticks, 0, 0);
        if (staging->vertical.ticks != nullptr) o->pool->release(o->pool, staging->vertical.ticks, 0, 0);
        o->pool->release(o->pool, staging, 0, 0);
        return no_memory;
    }
    // The old ticks may go only now that the new model is complete, and before the assignment
    // overwrites the last pointers to them.
    if (o->horizontal.ticks != nullptr) o->pool->release(o->pool, o->horizontal.ticks, 0, 0);
    if (o->vertical.ticks != nullptr) o->pool->release(o->pool, o->vertical.ticks, 0, 0);
    *o = *staging;
    // the vertical axis points into the object it belongs to, not the copy
    o->vertical.variable = o->vertical.first_variable = &o->vertical_variable;
    // Only the staging record is released. The arrays it pointed to now belong to the live object.
    o->pool->release(o->pool, staging, 0, 0);
    redraw_request(t);
    return 0;
}

// ---- restyling ----

int hst_SET_CURVES_(void*, MethodArguments* a)
{
    MethodArgument arg[2];
    Target t{};
    if (const int rc = enter(a, 1, {argument_number, argument_number}, arg, &t); t.object == nullptr) return rc;
    HistogramObject* o = t.object;
    int type = 0;
    // A type with a fraction matches no curve, instead of being cut down to a neighbouring type.
    const bool usable = whole(arg[0].number, INT_MIN, INT_MAX, &type) && arg[0].number == type;
    if (usable && type == -1) {
        for (int i = 0; i < o->curve_count; ++i) o->curves[i].display = 0;
        o->curves_shown = 0;
    } else if (a->count == 1) {
        // With curves of types 0, 1 and 5, a call with 1 leaves only the second displayed. In this
        // form curves_shown is set even when nothing matches; in the form with a fill it needs a
        // match.
        for (int i = 0; i < o->curve_count; ++i) o->curves[i].display = usable && o->curves[i].type == type ? 1 : 0;
        o->curves_shown = 1;
    } else {
        int fill = 0;
        const bool fill_ok = whole(arg[1].number, 0, 255, &fill);
        bool matched = false;
        for (int i = 0; i < o->curve_count; ++i) {
            HistogramCurve* c = &o->curves[i];
            if (usable && c->type == type) {
                c->display = 1;
                // A fill outside 0 to 255 leaves the matching curves' fill as it was, while curves
                // that do not match lose theirs.
                if (fill_ok) c->fill = static_cast<std::uint8_t>(fill);
                matched = true;
            } else {
                c->display = 0;
                c->fill = 0;
            }
        }
        if (matched) o->curves_shown = 1;
    }
    redraw_request(t);
    return 0;
}

int hst_SET_INSETS_(void*, MethodArguments* a)
{
    MethodArgument arg[1];
    Target t{};
    if (const int rc = enter(a, 1, {argument_number}, arg, &t); t.object == nullptr) return rc;
    int flag = 0;
    if (whole(arg[0].number, 0, 255, &flag)) {
        for (int i = 0; i < t.object->curve_count; ++i) {
            HistogramCurve* c = &t.object->curves[i];
            // The flag goes to the curve's own inset when there is one, else to its parameter
            // inset, and the other is not touched.
            if (c->own_inset != nullptr) c->own_inset->shown = static_cast<std::uint8_t>(flag);
            else c->parameter_inset.shown = static_cast<std::uint8_t>(flag);
            merge_insets(t.object, c);
        }
    }
    redraw_request(t);
    return 0;
}

// Holds a place in the method table, so the entries after it keep their index.
int hst_no_action(void*, MethodArguments*) { return 0; }

int hst_SET_COLOR_(void*, MethodArguments* a)
{
    MethodArgument arg[2];
    Target t{};
    if (const int rc = enter(a, 2, {argument_text, argument_text}, arg, &t); t.object == nullptr) return rc;
    char item[80];
    const int length = item_name(arg[0], item);
    char name[8];
    // Colour names are handled as 8 blank-padded characters; longer ones are cut.
    std::memset(name, ' ', sizeof name);
    const int n = std::clamp(static_cast<int>(arg[1].length), 0, 8);
    std::memcpy(name, arg[1].text, static_cast<std::size_t>(n));
    wzsxupr(name, name, 8);
    std::uint16_t rgb[3];
    // A name that gives no colour ends the call with 0, before anything in the object is changed.
    if (xugc2r(name, rgb) != 0) return 0;
    // The leading 0 is a place for the value that wuglclr supplies and the items below store.
    ColourRecord record{0, rgb[0], rgb[1], rgb[2], {}};
    if (wuglclr(&record, 1, current_task()) != 0) return 0;
    HistogramObject* o = t.object;
    HistogramColours& c = o->colours;
    bool known = true;
    if (is_item(item, length, "BARS")) c.bars = record.value;
    else if (is_item(item, length, "BAR OUTLINE")) c.bar_outline = record.value;
    else if (is_item(item, length, "DISTRIBUTION LINE")) c.distribution_line = record.value;
    else if (is_item(item, length, "AXES")) c.axes = record.value;
    else if (is_item(item, length, "AXIS LABELS")) c.axis_labels = record.value;
    else if (is_item(item, length, "TICK MARK LABELS")) c.tick_labels = record.value;
    else if (is_item(item, length, "INSET BACKGROUND")) c.inset_background = record.value;
    else if (is_item(item, length, "INSET LABELS")) c.inset_labels = record.value;
    else if (is_item(item, length, "BACKGROUND")) {
        ColourRecord shades[3] = {};
        // The background has three derived shades, which must change along with it.
        const double factors[3] = {1.2, 1.1, 0.8};
        for (int k = 0; k < 3; ++k) {
            ShadeRecord s{};
            hstshdw(rgb, &s, factors[k]);
            shades[k] = {0, s.red, s.green, s.blue, {}};
        }
        // Obtained before any of the four fields is set, so a failure leaves the old background
        // and its shades matching.
        if (wuglclr(shades, 3, current_task()) != 0) return 0;
        c.background = record.value;
        c.background_12 = shades[0].value;
        c.background_11 = shades[1].value;
        c.background_08 = shades[2].value;
    } else {
        known = false;
    }
    // Set for an unknown item name too; only the redraw depends on the name being known.
    o->colours_changed = 1;
    if (known) redraw_request(t);
    return 0;
}

int hst_SET_FONT_(void*, MethodArguments* a)
{
    MethodArgument arg[2];
    Target t{};
    if (const int rc = enter(a, 2, {argument_text, argument_list}, arg, &t); t.object == nullptr) return rc;
    HistogramObject* o = t.object;
    // Raised before the attributes and the font are obtained, so it stays set even when one of
    // those fails and no slot changes.
    o->fonts_changed = 1;
    char item[80];
    const int length = item_name(arg[0], item);
    FontAttributes attributes{};
    if (fmabpfs(arg[1].list, &attributes) != 0) return 0;
    std::int32_t font = 0;
    if (gtrgtft(o->window_device, &font, &attributes) != 0) return 0;
    bool known = true;
    if (is_item(item, length, "AXIS LABELS")) {
        set_axis_label_fonts(o, font, attributes);
    } else if (is_item(item, length, "TICK MARK LABELS")) {
        // Both axes' tick labels share one handle and one set of attributes; the slots are
        // separate because the layout measures each axis through its own.
        for (int slot : {font_tick_label_horizontal, font_tick_label_vertical}) {
            o->fonts[slot].handle = font;
            o->fonts[slot].attributes = attributes;
        }
    } else if (is_item(item, length, "INSET LABELS")) {
        o->fonts[font_inset_label].handle = font;
        o->fonts[font_inset_label].attributes = attributes;
    } else {
        known = false;
    }
    if (known && o->auto_redraw && shown(t)) {
        // New text sizes change the margins, and with them the plot box, bars and curves, so the
        // layout must run before the redraw.
        hstinit(o, 1);
        redraw_request(t);
    }
    return 0;
}

int hst_SET_LSTYLE_(void*, MethodArguments* a)
{
    MethodArgument arg[2];
    Target t{};
    if (const int rc = enter(a, 2, {argument_text, argument_number}, arg, &t); t.object == nullptr) return rc;
    char item[80];
    const int length = item_name(arg[0], item);
    const double n = arg[1].number;
    // Styles 1, 2 and 3 are stored as 0, 1 and 2. Any other number, such as 2.5 or 7, gives 0.
    const int style = n == 1 ? 0 : n == 2 ? 1 : n == 3 ? 2 : 0;
    HistogramLines& l = t.object->lines;
    bool known = true;
    if (is_item(item, length, "AXES")) l.axes_style = style;
    else if (is_item(item, length, "DISTRIBUTION LINE")) l.distribution_style = style;
    else if (is_item(item, length, "INSET BORDER")) l.inset_border_style = style;
    else known = false;
    t.object->lines_changed = 1;
    if (known) redraw_request(t);
    return 0;
}

int hst_SET_LWIDTH_(void*, MethodArguments* a)
{
    MethodArgument arg[2];
    Target t{};
    if (const int rc = enter(a, 2, {argument_text, argument_number}, arg, &t); t.object == nullptr) return rc;
    char item[80];
    const int length = item_name(arg[0], item);
    HistogramObject* o = t.object;
    HistogramLines& l = o->lines;
    int width = 0;
    const bool usable = whole(arg[1].number, INT_MIN, INT_MAX, &width);
    // The name picks the field first, so the storing and the bevel test below need no second
    // comparison of names.
    std::int32_t* field = nullptr;
    if (is_item(item, length, "AXES")) field = &l.axes_width;
    else if (is_item(item, length, "BEVELED EDGES")) field = &l.bevel_width;
    else if (is_item(item, length, "BAR OUTLINE")) field = &l.bar_outline_width;
    else if (is_item(item, length, "DISTRIBUTION LINE")) field = &l.distribution_width;
    else if (is_item(item, length, "INSET BORDER")) field = &l.inset_border_width;
    o->widths_changed = 1;
    if (field == nullptr) return 0;
    // A width that is not finite or does not fit leaves the old one, but the redraw is still
    // requested. 2.7 is stored as 2.
    if (usable) *field = width;
    // Of the five widths, this is the one whose change runs the layout again.
    if (field == &l.bevel_width) hstinit(o, 1);
    redraw_request(t);
    return 0;
}

// The reset methods' start: their one optional argument, a list (0 without one), and the widget.
int enter_with_list(MethodArguments* a, int* list, Target* t)
{
    MethodArgument arg[1] = {};
    const int rc = enter(a, 0, {argument_list}, arg, t);
    // The list is written only when a widget was found, so callers set it to 0 first and test the
    // target before using it.
    if (t->object != nullptr) *list = a->count == 1 ? arg[0].list : 0;
    return rc;
}

// Colours or lines from a list, or from the preferences without one; a redraw request.
int reset_from(MethodArguments* a, int (*reader)(HistogramObject*, int))
{
    int list = 0;
    Target t{};
    if (const int rc = enter_with_list(a, &list, &t); t.object == nullptr) return rc;
    reader(t.object, list);
    redraw_request(t);
    return 0;
}

int hst_RESET_COLORS_(void*, MethodArguments* a) { return reset_from(a, hstcset); }

int hst_RESET_FONTS_(void*, MethodArguments* a)
{
    int list = 0;
    Target t{};
    if (const int rc = enter_with_list(a, &list, &t); t.object == nullptr) return rc;
    hstfset(t.object, list);
    // The layout follows the new fonts at once, even for a widget that is not shown, since its
    // measures come from them.
    hstinit(t.object, 1);
    if (shown(t)) blast(t);  // whatever the auto-redraw switch
    return 0;
}

int hst_RESET_LINES_(void*, MethodArguments* a) { return reset_from(a, hstlset); }

int hst_RESET_PROPERTIES_(void*, MethodArguments* a)
{
    MethodArgument arg[1] = {};
    Target t{};
    if (const int rc = enter(a, 0, {argument_number}, arg, &t); t.object == nullptr) return rc;
    // Without an argument the redraw is done. An argument of 0 restores the preferences and leaves
    // the screen as it is.
    const double redraw = a->count == 1 ? arg[0].number : 1;
    // The 0 stands for no list, so all three readers go back to the preferences.
    hstcset(t.object, 0);
    hstfset(t.object, 0);
    hstlset(t.object, 0);
    if (redraw != 0 && shown(t)) blast(t);
    return 0;
}

int hst_SET_BLAST_(void*, MethodArguments* a)
{
    MethodArgument arg[1];
    Target t{};
    if (const int rc = enter(a, 1, {argument_number}, arg, &t); t.object == nullptr) return rc;
    t.object->auto_redraw = arg[0].number != 0 ? 1 : 0;
    // 99 is not zero, so auto-redraw has just been switched on; the request after the layout then
    // depends only on the widget being shown.
    if (arg[0].number == 99) {
        hstinit(t.object, 1);
        redraw_request(t);
    }
    return 0;
}

}  // namespace

// A method is identified by its position here: the module's entry routine copies the table index
// by index and registers it with the host. Moving an entry would attach a different routine to a
// method, so an unused slot has to keep hst_no_action.
const WidgetMethod histogram_methods[histogram_method_count] = {
    hst_SET_VARIABLES_, hst_SET_CURVES_,  hst_SET_INSETS_, hst_no_action,   hst_no_action,         hst_no_action,
    hst_SET_COLOR_,     hst_SET_FONT_,    hst_no_action,   hst_SET_LSTYLE_, hst_SET_LWIDTH_,       hst_RESET_COLORS_,
    hst_RESET_FONTS_,   hst_RESET_LINES_, hst_no_action,   hst_no_action,   hst_RESET_PROPERTIES_, hst_SET_BLAST_};

}  // namespace qel
