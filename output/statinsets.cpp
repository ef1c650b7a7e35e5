// Insets of statistical graphs. Without CLASS variables the boxes the inset builder made
// for the single cell become dynamic variables of the graph; with CLASS variables the INSET
// statement right after the plot statement becomes the InsetData object, one row per cell,
// which also carries each cell's proportion (CPROP) and its cell legend.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "host/missing.h"
#include "output/output.h"
#include "records/cells.h"
#include "records/curves.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// INSET statement option slots and flags.
constexpr int slot_items = slot::inset::entries, slot_position = slot::inset::position, slot_header = slot::inset::header,
              slot_cfill = slot::inset::cfill, slot_ncols = slot::inset::ncols, slot_gutter = slot::inset::gutter;
constexpr int flag_noframe = flag::inset::noframe, flag_cfill = flag::inset::cfill;
// Plot statement: CPROP, the framed cell legend and its fill, the cell legend's corner,
// and the flag that percentages follow a filled curve.
constexpr int plot_flag_cprop = flag::plot::cprop, plot_flag_cframenleg = flag::plot::cframenleg,
              plot_flag_fill_percent = flag::plot::kernel_fill;
constexpr int plot_slot_nlegendpos = slot::plot::nlegendpos, plot_slot_cframenleg = slot::plot::cframenleg;

// An 8-character name equals the word, in any case.
bool named(const char* name8, const char* word)
{
    // The word has to be given in capitals and be at most eight characters long, since just the
    // field's own letters are folded. The loop reads as many characters of the field as the word
    // has, so the field needs no terminating null.
    const std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name8[i] >= 'a' && name8[i] <= 'z' ? static_cast<char>(name8[i] - 'a' + 'A') : name8[i];
        if (c != word[i]) return false;
    }
    // What follows the word must be blank or null, so "N" does not match a field holding "NW".
    // With an empty word the first loop does nothing and this check alone decides, which makes
    // named(field, "") the test for a blank field.
    for (std::size_t i = n; i < 8; ++i)
        if (name8[i] != ' ' && name8[i] != '\0') return false;
    return true;
}

bool option_named(const StatementNode* st, int slot, const char* word)
{
    // The order of the tests matters: the slot's name is read only once the statement exists and
    // the option was given.
    return st != nullptr && given(st, slot) && named(st->options[slot].name, word);
}

bool position(const InsetBox* box, const char* word) { return named(box->position, word); }

// A text put together in a blank-filled fixed buffer; what goes past its capacity is cut.
struct FixedText {
    // The buffer belongs to the caller and has to outlive this struct, which holds no copy of it.
    char* text;
    int capacity;
    // Characters in use so far. It starts at 0 and append_text keeps it from passing the capacity,
    // so it can be used directly as the length of the finished text.
    int length;
};

void append_text(FixedText* f, const char* text, int n)
{
    // The count is held to the room left, and a negative count becomes 0. With capacity 40 and 37
    // characters in use, a text of 10 adds its first 3, and later calls add nothing.
    n = std::clamp(n, 0, f->capacity - f->length);
    if (n > 0) std::memcpy(f->text + f->length, text, static_cast<std::size_t>(n));
    f->length += n;
}

const char* vertical_word(const InsetBox* box)
{
    // A blank position counts as the top here and as the left in horizontal_word, so a box without
    // a position lands in the top left corner. Positions that name no top or bottom edge, such as
    // "E", fall through to CENTER.
    if (position(box, "NW") || position(box, "N") || position(box, "NE") || named(box->position, "")) return "TOP";
    if (position(box, "SW") || position(box, "S") || position(box, "SE")) return "BOTTOM";
    return "CENTER";
}

const char* horizontal_word(const InsetBox* box)
{
    if (position(box, "NW") || position(box, "W") || position(box, "SW") || named(box->position, "")) return "LEFT";
    if (position(box, "NE") || position(box, "E") || position(box, "SE")) return "RIGHT";
    return "CENTER";
}

// 1 top, 2 bottom, 3 left, 4 right; 0 inside the plot area.
int margin_number(const InsetBox* box)
{
    // The numbers serve twice: less one they index the side tables in uniistgr0, and as they stand
    // they become part of dynamic names such as _M2_NCOLS. Changing the order here means changing
    // those tables too.
    if (position(box, "TM")) return 1;
    if (position(box, "BM")) return 2;
    if (position(box, "LM")) return 3;
    if (position(box, "RM")) return 4;
    return 0;
}

// The header came from the single curve group rather than HEADER=.
bool header_replaced(const InsetBox* box) { return box->header_length > 0 && !given(box->statement, slot_header); }

void dynamic_text(StatGraphState* s, const char* name, const char* text, int length) { stat_dynamic_text(s, name, qdstxt(text, length)); }

int distribution_name(int code, char* field40)
{
    // The field is blanked first because the message may fill just part of it, and the trailing
    // blanks are then stripped to get the length. The kernel has a message of its own, while the
    // other distributions are found by their code as an offset from the normal curve's title.
    std::memset(field40, ' ', 40);
    const int n =
        xpmstr(field40, 40, code == code_kernel ? msg::after(msg::capab::kernel, 0) : msg::after(msg::capab::normal_curve_title, code));
    return wzstrip(field40, std::clamp(n, 0, 40));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// without CLASS variables: dynamics of the boxes
// ---------------------------------------------------------------------------------------

void uniistgr0(ProcedureContext* context, StatGraphState* s)
{
    bool margins = false, pad_legend = false;
    // Boxes inside the plot area are numbered in list order, counting drawable ones only. Margin
    // boxes use the fixed number of their side instead, so a top box is _M1 even when it is the
    // third in the list.
    int inside = 0;
    char name[48];
    for (InsetBox* box = context->insets; box != nullptr; box = box->next) {
        if (!box->drawable) continue;
        const int margin = margin_number(box);
        const char* prefix = margin > 0 ? "_M" : "_I";
        int k = margin;
        if (margin > 0) {
            static constexpr const char* pads[4] = {"_PADTOP", "_PADBOTTOM", "_PADLEFT", "_PADRIGHT"};
            static constexpr const char* sides[4] = {"TOP", "BOTTOM", "LEFT", "RIGHT"};
            stat_dynamic_number(s, pads[margin - 1], 5.0);
            std::snprintf(name, sizeof name, "_MARGIN%d", k);
            stat_dynamic_text(s, name, qdstxt(sides[margin - 1], -1));
            // A given NCOLS is doubled, so NCOLS=3 yields 6. Without it, boxes above and below the
            // plot get 6 and those at the sides get 2. Any value below 1, including the -1 that
            // uniiinit uses for an option not given, selects the default.
            const int columns = box->ncols >= 1 ? static_cast<int>(2 * box->ncols) : margin <= 2 ? 6 : 2;
            std::snprintf(name, sizeof name, "_M%d_NCOLS", k);
            stat_dynamic_int(s, name, columns);
            std::snprintf(name, sizeof name, "_M%d_GUTTER", k);
            // A negative gutter means that none was given and turns into 4 percent.
            stat_dynamic_text(s, name, qdstxts("%f pct", -1, box->gutter >= 0 ? box->gutter : 4.0));
            margins = true;
            // A box at the top does not ask for space around the legend. One at the bottom, left
            // or right does, provided the graph has a legend, and one such box is enough.
            if (margin >= 2) pad_legend = pad_legend || s->legend;
        } else {
            k = ++inside;
            std::snprintf(name, sizeof name, "_INSET%d", k);
            stat_dynamic_flag(s, name, 1);
            std::snprintf(name, sizeof name, "_I%d_VALIGN", k);
            stat_dynamic_text(s, name, qdstxt(vertical_word(box), -1));
            std::snprintf(name, sizeof name, "_I%d_HALIGN", k);
            stat_dynamic_text(s, name, qdstxt(horizontal_word(box), -1));
        }
        if (box->header_length > 0) {
            std::snprintf(name, sizeof name, "%s%d_HEADER", prefix, k);
            dynamic_text(s, name, box->header, std::min<int>(box->header_length, 40));
        }
        const StatementNode* st = box->statement;
        std::snprintf(name, sizeof name, "%s%d_BORDER", prefix, k);
        stat_dynamic_flag(s, name, !box->noframe);
        const bool filled = statement_flag(st, flag_cfill);
        std::snprintf(name, sizeof name, "%s%d_CFILL", prefix, k);
        stat_dynamic_flag(s, name, filled);
        if (filled) {
            const bool blank = option_named(st, slot_cfill, "BLANK");
            // The two kinds of box pick opposite colors for the same option: CFILL=BLANK gives a
            // margin box the background color and an inside box the wall color, and any other fill
            // gives the reverse.
            const bool background = margin > 0 ? blank : !blank;
            std::snprintf(name, sizeof name, "%s%d_BGCOLOR", prefix, k);
            stat_dynamic_text(s, name, qdstxt(background ? "GraphBackground:Color" : "GraphWalls:Color", -1));
        }
        const bool replaced = header_replaced(box);
        // Boxes above and below the plot put a curve's name in front of the label on the same row.
        // The others have the name on a row of its own.
        const bool band = margin == 1 || margin == 2;
        // Counts rows of the drawn box, not entries of the list, since one entry can take two
        // rows.
        int r = 1;
        for (InsetEntry* e = box->rows; e != nullptr; e = e->next) {
            char buffer[40];
            std::memset(buffer, ' ', sizeof buffer);
            FixedText label{buffer, 40, 0};
            // The label field holds 24 characters, so a longer recorded length must not be used
            // for the copy.
            const int own = std::clamp(e->label_length, 0, 24);
            if (replaced) {
                append_text(&label, e->label, own);
            } else if (e->kind == 3) {
                char curve[40];
                const int n = distribution_name(e->sub_code, curve);
                if (band) {
                    append_text(&label, curve, n);
                    append_text(&label, " ", 1);
                } else {
                    // The curve name uses up a row number that has a label but no value. If this
                    // entry is the first in inside box 1, the name becomes _I1_LABEL1, and the
                    // indented label and its value become _I1_LABEL2 and _I1_VALUE2.
                    std::snprintf(name, sizeof name, "%s%d_LABEL%d", prefix, k, r++);
                    dynamic_text(s, name, curve, n);
                    append_text(&label, "   ", 3);
                }
                append_text(&label, e->label, own);
            } else if (e->kind == 5) {
                // Same indent as the label under a curve name, so these rows line up below it.
                append_text(&label, "   ", 3);
                append_text(&label, e->label, own);
            } else {
                append_text(&label, e->label, own);
            }
            std::snprintf(name, sizeof name, "%s%d_LABEL%d", prefix, k, r);
            dynamic_text(s, name, buffer, label.length);
            std::snprintf(name, sizeof name, "%s%d_VALUE%d", prefix, k, r);
            dynamic_text(s, name, e->value, std::clamp(e->value_length, 0, 24));
            ++r;
        }
    }
    // Both dynamics are set even when there are no boxes or none is drawable, so the graph gets a
    // definite value for each.
    stat_dynamic_flag(s, "_MARGININSET", margins);
    stat_dynamic_number(s, "_PADLEGEND", pad_legend ? 5.0 : 0.0);
}

// ---------------------------------------------------------------------------------------
// with CLASS variables: the box and its rows
// ---------------------------------------------------------------------------------------

namespace {

// Boxes and rows of the CLASS form come from the task's memory and go at the end of the
// inset step, so many BY groups and variables do not pile them up.
void* task_memory(std::size_t size)
{
    // Returns null when there is no pool or the request fails, after the shortage has been
    // reported, so callers just have to stop. The block comes back zeroed, and new boxes and rows
    // depend on that: null links, null curves, zero counts and zero read indexes are not set
    // again.
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    void* p = pool != nullptr ? vmalcp_handler(pool, size, module_request | pool_bit_4) : nullptr;
    if (p == nullptr) {
        xmemmsg(size);
        return nullptr;
    }
    std::memset(p, 0, size);
    return p;
}

// Frees the CLASS form's box and rows (only those: other boxes live in the pools).
void release_box(ProcedureContext* context, StatGraphState* s)
{
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    InsetBox* box = s->class_box;
    // The state lets go of the box before it is freed, and the context does so as well if it
    // points to the same one, so neither keeps a pointer to freed memory. A second call finds no
    // box and does nothing.
    s->class_box = nullptr;
    if (context->insets == box) context->insets = nullptr;
    if (box == nullptr || pool == nullptr) return;
    for (InsetEntry* e = box->rows; e != nullptr;) {
        // The link is read before the row is freed, because it is part of that row.
        InsetEntry* next = e->next;
        vmfree_handler(pool, e);
        e = next;
    }
    vmfree_handler(pool, box);
}

// Appends a row to the box. The item is the index of the row's keyword in the item stream.
// fill_values walks that stream again for each cell and uses the index to tell which rows belong
// to which keyword, so rows have to be added in stream order. On a shortage the list and its tail
// stay as they were.
InsetEntry* new_entry(InsetBox* box, InsetEntry** tail, int item, int kind)
{
    auto* e = static_cast<InsetEntry*>(task_memory(sizeof(InsetEntry)));
    if (e == nullptr) return nullptr;
    std::memset(e->value, ' ', 24);
    std::memset(e->label, ' ', 24);
    e->kind = static_cast<std::uint8_t>(kind);
    e->source_item = item;
    e->sub_keyword = -1;
    // An empty tail means that this is the first row, which then becomes the head of the box's
    // list.
    if (*tail != nullptr) (*tail)->next = e;
    else box->rows = e;
    *tail = e;
    return e;
}

bool line_kind(const PlotRequest* r) { return r->kind == plot_qq || r->kind == plot_probability; }

// A user label after the item at `k` (100): taken, and the index moved past it.
bool user_label(InsetBox* box, int* k, InsetEntry* e)
{
    if (inset::box_item(box, *k) != inset_item_label) return false;
    // The marker and its text are used up even when there is no row to put them on. Otherwise the
    // next keyword would receive the label meant for a skipped one. The result is true only when a
    // row really took the text, so callers know whether they still have to supply a label.
    ++*k;
    const char* text = nullptr;
    int length = 0;
    if (inset::next_user_label(box, &text, &length)) {
        if (e != nullptr) inset::row_label(e, text, length);
        return e != nullptr;
    }
    return false;
}

const FormatValue* user_format(InsetBox* box, int* k)
{
    // Call this after user_label, as a format marker follows the label in the stream. Without a
    // marker, or without a format behind it, the row falls back to the format of the whole box.
    if (inset::box_item(box, *k) != inset_item_format) return inset::box_format(box);
    ++*k;
    const FormatValue* f = inset::next_user_format(box);
    return f != nullptr ? f : inset::box_format(box);
}

// The curves of the key cell a distribution keyword shows: indexes into its curve array.
int key_curves(ProcedureContext* context, int code, int* indexes, int capacity)
{
    // The key cell stands for all cells when the rows are laid out. The other cells are matched to
    // its curves later, in unidistput. Without a key cell or curves the count is 0, and curves
    // beyond the caller's capacity are left out.
    const CellBlock* key = key_block_of(context, context->current_request);
    int n = 0;
    for (int i = 0; key != nullptr && key->curves != nullptr && i < key->curve_count && n < capacity; ++i)
        if (key->curves[i].code == code) indexes[n++] = i;
    return n;
}

// Says which parameters a reference line can supply: sub-keywords 0 and 2 for the two-parameter
// Weibull, 2 and 3 for the other distributions. The same test decides whether a row is made at all
// and where its value is taken from, so both steps agree.
bool parameter_from_line(int code, int sub) { return code == code_weibull_two ? sub == 0 || sub == 2 : sub == 2 || sub == 3; }

// The result points into the caller's field of 16 characters, so that field has to stay alive and
// unchanged until the message has been written.
MessageText name_of(int code, char* field16)
{
    const int n = unidistname(code, field16);
    return {field16, wzstrip(field16, std::clamp(n, 0, 16))};
}

// A label or format marker without its keyword: passed over with its text or format.
bool stray_marker(InsetBox* box, int code)
{
    if (code != inset_item_label && code != inset_item_format) return false;
    // Labels and formats are kept apart from the items and read by running index. Skipping a
    // marker without its index would shift every later label or format by one.
    if (code == inset_item_label) ++box->label_index;
    else ++box->format_index;
    ++box->item_index;
    return true;
}

// Moves the read index past the closing item of the curve keyword at `k`.
void past_closing(InsetBox* box, int k, int code)
{
    // A curve keyword is closed by a second item with the same code. For the items 50, 2, 3, 50
    // with k = 0 the search stops at 3 and the read index becomes 4. If the end item or the end of
    // the list comes first, the index stays there and the caller's walk ends.
    int j = k + 1;
    while (j < box->item_count && inset::box_item(box, j) != code && inset::box_item(box, j) != inset_item_end) ++j;
    box->item_index = j < box->item_count && inset::box_item(box, j) == code ? j + 1 : j;
}

}  // namespace

// Lays out the rows of one distribution keyword: for each matching curve of the key cell a heading
// row of kind 2 and then a kind 4 row per parameter or statistic. Returns the number of headings,
// or -1 on a memory shortage. The box's read index must be at the keyword on entry.
int unistgidst(ProcedureContext* context, StatGraphState*, int code, InsetEntry** tail)
{
    InsetBox* box = context->insets;
    const PlotRequest* r = context->current_request;
    const int group = box->item_index;
    const int closing = inset::box_item(box, group);
    int first = group + 1;
    if (inset::box_item(box, first) == inset_item_label) {
        ++first;
        // A label directly behind the keyword is counted as read but not shown, because the
        // headings here take their text from the distribution's message.
        ++box->label_index;
    }
    const bool defaults = inset::box_item(box, first) == closing;
    int indexes[64];
    const int curves = key_curves(context, code, indexes, 64);
    const int labels_after_keyword = box->label_index, formats_at = box->format_index;
    char name16[16];
    bool noted_606 = false, noted_611 = false;
    int headings = 0;
    int end = first;
    // The same sub-keywords are read again for each curve, so the label and format indexes go back
    // to where they stood after the keyword. Without that the second curve would take the labels
    // meant for the next keyword.
    for (int c = 0; c < curves; ++c) {
        box->label_index = labels_after_keyword;
        box->format_index = formats_at;
        InsetEntry* heading = new_entry(box, tail, group, 2);
        if (heading == nullptr) return -1;
        heading->sub_code = static_cast<std::uint8_t>(code);
        // This is the key cell's curve. Other cells use its index to find their own counterpart.
        heading->curve = &key_block_of(context, r)->curves[indexes[c]];
        inset::row_message_label(heading, msg::after(msg::capab::normal_curve_title, code));
        ++headings;
        auto row = [&](int sub) -> InsetEntry* {
            InsetEntry* e = new_entry(box, tail, group, 4);
            if (e == nullptr) return nullptr;
            e->sub_code = static_cast<std::uint8_t>(code);
            e->sub_keyword = sub;
            e->curve = heading->curve;
            inset::row_message_label(e, MessageNumber<431>{unidistmsg(code, sub)});
            ++box->row_count;
            // Tells uniiinit that the curve keyword made real rows and not just a heading, one of
            // its conditions for naming the box after the curve.
            box->rows_added = 1;
            return e;
        };
        if (defaults) {
            int count = uninparms(code);
            // When a Q-Q or probability plot has no reference line, the two parameters the line
            // would supply are taken off the end of the default list. A distribution with four
            // parameters then shows two.
            if (line_kind(r) && !box->line_estimated) count -= 2;
            for (int k = 0; k < count; ++k) {
                InsetEntry* e = row(unialloff(code, k));
                if (e == nullptr) return -1;
                e->format = inset::box_format(box);
            }
            end = first;
            continue;
        }
        int k = first;
        while (k < box->item_count) {
            const int sub = inset::box_item(box, k);
            if (sub == closing || sub == inset_item_end) break;
            ++k;
            bool skip = false;
            // Sub-keywords above 3 are for histograms only. On other plots the row is left out,
            // and the log says so once per keyword, not once per curve or sub-keyword.
            if (sub > 3 && r->kind != plot_histogram) {
                if (!noted_606) xpmlog(msg::capab::goodness_fit_capability_entries, name_of(code, name16));
                noted_606 = skip = true;
            } else if (sub <= 3 && line_kind(r) && !box->line_estimated && parameter_from_line(code, sub)) {
                if (!noted_611) {
                    if (code == code_weibull_two) xpmlog(msg::capab::shape_scale_two_parameter);
                    else xpmlog(msg::capab::scale_threshold_curve_come, name_of(code, name16));
                }
                noted_611 = skip = true;
            }
            // A skipped sub-keyword has no row, yet the label and format calls below still run
            // with a null row to use up whatever the user attached to it.
            InsetEntry* e = nullptr;
            if (!skip && (e = row(sub)) == nullptr) return -1;
            user_label(box, &k, e);
            const FormatValue* f = user_format(box, &k);
            if (e != nullptr) e->format = f;
        }
        end = k;
    }
    if (curves == 0) {
        // nothing to show: the labels and formats of the keyword are passed over
        int k = first;
        while (k < box->item_count && inset::box_item(box, k) != closing && inset::box_item(box, k) != inset_item_end) {
            const int c = inset::box_item(box, k);
            if (c == inset_item_label) ++box->label_index;
            if (c == inset_item_format) ++box->format_index;
            ++k;
        }
        end = k;
    }
    box->item_index = end;  // at the closing item
    return headings;
}

// Lays out the rows of one kernel curve. The kernel index counts within the cell's whole curve
// array, not among the kernels alone. A shortage returns a nonzero code. When the index has no
// curve in the key cell, the rows are still made, with a null curve.
int unistgiknl(ProcedureContext* context, StatGraphState*, int kernel_index, InsetEntry** tail)
{
    InsetBox* box = context->insets;
    const PlotRequest* r = context->current_request;
    const CellBlock* key = key_block_of(context, r);
    const int group = box->item_index;
    const int closing = inset::box_item(box, group);
    int k = group + 1;
    CurveRecord* curve = key != nullptr && key->curves != nullptr && kernel_index >= 0 && kernel_index < key->curve_count
                             ? &key->curves[kernel_index]
                             : nullptr;
    InsetEntry* heading = new_entry(box, tail, group, 2);
    if (heading == nullptr) return return_code::memory_shortage;
    heading->sub_code = code_kernel;
    heading->curve = curve;
    // Kernel indexes 0, 1 and 2 become -1, -2 and -3, which cannot be mistaken for the
    // sub-keywords 0 to 3. uniknlput looks for this value to find the rows of the kernel it is
    // filling.
    heading->sub_keyword = -1 - kernel_index;  // the heading row of this kernel
    inset::row_message_label(heading, msg::capab::kernel);
    const bool labelled = user_label(box, &k, heading);
    if (inset::box_item(box, k) == closing) {
        if (!labelled) {
            // "Kernel" and the kernel's type, within the label's 24 characters
            char text[24];
            std::memset(text, ' ', sizeof text);
            // At most 23 characters are kept so that the blank after them still fits. A heading of
            // 6 characters leaves n at 7 and room for 17 characters of the kernel's type, and a
            // longer type is cut.
            int n = std::clamp(heading->label_length, 0, 23);
            std::memcpy(text, heading->label, static_cast<std::size_t>(n));
            text[n++] = ' ';
            char type[24];
            std::memset(type, ' ', 24);
            const int t = wzstrip(
                type, std::clamp(xpmstr(type, 24, MessageNumber<431>{uniknlmsg(0, curve != nullptr ? curve->kernel_type : 1)}), 0, 24));
            const int m = std::min(t, 24 - n);
            std::memcpy(text + n, type, static_cast<std::size_t>(m));
            inset::row_label(heading, text, n + m);
        }
        // The default rows are the three with a number: the constant c, the bandwidth and the
        // AMISE. The type, sub-keyword 0, is already part of the heading unless the user gave a
        // label.
        for (int sub = 1; sub <= 3; ++sub) {
            InsetEntry* e = new_entry(box, tail, group, 4);
            if (e == nullptr) return return_code::memory_shortage;
            e->sub_code = code_kernel;
            e->sub_keyword = sub;
            e->curve = curve;
            e->format = inset::box_format(box);
            inset::row_message_label(e, MessageNumber<431>{uniknlmsg(sub, 0)});
            ++box->row_count;
            box->rows_added = 1;
        }
        box->item_index = k;
        return 0;
    }
    while (k < box->item_count) {
        const int sub = inset::box_item(box, k);
        if (sub == closing || sub == inset_item_end) break;
        ++k;
        // An item outside 0 to 3 makes no row, but its label and format are still read below so
        // that the following ones stay in step.
        InsetEntry* e = sub >= 0 && sub <= 3 ? new_entry(box, tail, group, 4) : nullptr;
        if (sub >= 0 && sub <= 3 && e == nullptr) return return_code::memory_shortage;
        if (e != nullptr) {
            e->sub_code = code_kernel;
            e->sub_keyword = sub;
            e->curve = curve;
            // Only the type row needs the kernel's type for its label. That row has no value of
            // its own, and uniknlput leaves it blank.
            inset::row_message_label(e, MessageNumber<431>{uniknlmsg(sub, sub == 0 && curve != nullptr ? curve->kernel_type : 0)});
            ++box->row_count;
            box->rows_added = 1;
        }
        user_label(box, &k, e);
        const FormatValue* f = user_format(box, &k);
        if (e != nullptr) e->format = f;
    }
    box->item_index = k;
    return 0;
}

// Builds the box for the CLASS form from the statement right behind the plot statement. The result
// is 0 also when there is no INSET statement, in which case context->insets stays null. Nonzero
// means an overlay or a memory shortage. After a shortage the rows made so far stay in the box.
int uniiinit(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    // The box of an earlier plot has to go before a new one is recorded, since the state remembers
    // just one.
    release_box(context, s);
    context->insets = nullptr;
    StatementNode* st = r->statement != nullptr ? r->statement->next : nullptr;
    if (st == nullptr || !starts_with(st, "INS")) return 0;
    if (st->next != nullptr && starts_with(st->next, "INS")) xpmlog(msg::cells::first_inset_statement_after);
    // Overlaid cells share a single output row per matrix row, so there would be no place for a
    // separate set of values per cell. The later steps count on an overlay having no box.
    if (s->overlay) {
        xpmlog(msg::univariate::overlaid_cells_overlay_inset);
        return 3000;
    }
    auto* box = static_cast<InsetBox*>(task_memory(sizeof(InsetBox)));
    if (box == nullptr) return return_code::memory_shortage;
    s->class_box = box;
    context->insets = box;
    box->statement = st;
    const OptionSlot* items = slot_of(st, slot_items);
    // Only an option given as a list has an item array. In any other case the count is 0 and the
    // loops over the items do not start.
    box->items = items != nullptr && items->given == option_list ? static_cast<double*>(items->ptr) : nullptr;
    box->item_count = box->items != nullptr ? items->count : 0;
    box->drawable = 1;
    std::memset(box->position, ' ', 8);
    box->noframe = statement_flag(st, flag_noframe) ? 1 : 0;
    if (given(st, slot_position)) {
        for (int i = 0; i < 8; ++i) {
            const char c = st->options[slot_position].name[i];
            box->position[i] = c == '\0' ? ' ' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        box->position_kind = 1;
        if (margin_number(box) > 0) {
            // The box is kept, but uniistgr1 treats it as absent because a panel has no margin of
            // its own. The cell proportion or the cell legend can then still be produced.
            box->drawable = 0;
            if (inset::once(context, inset::once_margin_class)) {
                if (plot_request_kind(r) == 1) xpmlog(msg::capab::insets_margin_cannot_drawn);
                else xpmlog(msg::univariate::insets_margin_cannot_drawn);
            }
        }
    }
    std::memset(box->header, ' ', 40);
    if (given(st, slot_header) && st->options[slot_header].ptr != nullptr) {
        const int n = std::clamp(st->options[slot_header].count, 0, 40);
        std::memcpy(box->header, st->options[slot_header].ptr, static_cast<std::size_t>(n));
        box->header_length = wzstrip(box->header, 40);
    }
    // A value of -1 means not given. The checks for a finite value and for size come before
    // truncation, so a missing or huge number leaves the default in place.
    box->ncols = box->gutter = -1;
    if (given(st, slot_ncols) && std::isfinite(number(st, slot_ncols)) && std::fabs(number(st, slot_ncols)) < 1e6)
        box->ncols = std::trunc(number(st, slot_ncols));
    if (given(st, slot_gutter) && std::isfinite(number(st, slot_gutter)) && std::fabs(number(st, slot_gutter)) < 1e6)
        box->gutter = std::trunc(number(st, slot_gutter));
    const CellBlock* key = key_block_of(context, r);
    // Set before the rows are read, as unistgidst uses it to decide which parameters may appear.
    if (line_kind(r) && ((key != nullptr && key->line_on) || r->line_requested)) box->line_estimated = 1;

    // the rows
    InsetEntry* tail = nullptr;
    int keywords = 0;
    int curve_code = -1;
    bool data_done = false;
    for (box->item_index = 0; box->item_index < box->item_count;) {
        const int at = box->item_index;
        const int code = inset::box_item(box, at);
        if (code == inset_item_end) break;
        if (stray_marker(box, code)) continue;
        ++keywords;
        if (code == inset_item_data) {
            if (!data_done) {
                data_done = true;
                // A data set that cannot be used is not fatal: the box goes on without those rows,
                // and only a memory shortage ends the step. A repeated DATA keyword is counted but
                // adds no rows.
                if (unistgidat(context, s, &tail) == return_code::memory_shortage) {
                    raise_return_code(context, return_code::memory_shortage);
                    return return_code::memory_shortage;
                }
            }
            ++box->item_index;
            continue;
        }
        // Codes 49 to 57 are the distribution keywords and stand for the curve codes 0 to 8, so 50
        // looks for curves of code 1.
        if (code >= 49 && code <= 57) {
            curve_code = code - 49;
            if (unistgidst(context, s, code - 49, &tail) < 0) {
                // the rows made so far stay
                raise_return_code(context, return_code::memory_shortage);
                return return_code::memory_shortage;
            }
            ++box->item_index;
            continue;
        }
        if (code >= 58 && code <= 63) {
            curve_code = code_kernel;
            // Kernels sit at the end of the curve array. With 5 curves of which 2 are kernels, the
            // first kernel is at index 3.
            const int first_kernel = r->curve_count - r->kernel_count;
            // Code 58 takes every kernel, while 59 to 63 each take one. Code 60 gives from = 1 and
            // to = 2, the second kernel only. An empty or too high range is passed over below.
            const int from = code == 58 ? 0 : code - 59, to = code == 58 ? r->kernel_count : code - 58;
            const int start_item = box->item_index, start_label = box->label_index, start_format = box->format_index;
            if (from >= to || to > r->kernel_count) {
                // no such kernel: pass over the keyword's items
                int k = at + 1;
                while (k < box->item_count && inset::box_item(box, k) != code && inset::box_item(box, k) != inset_item_end) {
                    if (inset::box_item(box, k) == inset_item_label) ++box->label_index;
                    if (inset::box_item(box, k) == inset_item_format) ++box->format_index;
                    ++k;
                }
                box->item_index = k < box->item_count && inset::box_item(box, k) == code ? k + 1 : k;
                continue;
            }
            for (int i = from; i < to; ++i) {
                // Each kernel reads the same items from the keyword on, so all three read indexes
                // are put back before the call. After the last kernel the item index is at the
                // closing item, and the increment below the loop steps over it.
                box->item_index = start_item;
                box->label_index = start_label;
                box->format_index = start_format;
                if (unistgiknl(context, s, first_kernel + i, &tail) != 0) {
                    raise_return_code(context, return_code::memory_shortage);
                    return return_code::memory_shortage;
                }
            }
            ++box->item_index;
            continue;
        }
        // a statistic or capability keyword
        const int kind = code >= 76 && code <= 78 ? 1 : 0;
        InsetEntry* e = new_entry(box, &tail, at, kind);
        if (e == nullptr) {
            raise_return_code(context, return_code::memory_shortage);
            return return_code::memory_shortage;
        }
        ++box->row_count;
        int k = at + 1;
        if (!user_label(box, &k, e)) {
            if (code <= 45) {
                inset::row_message_label(e, MessageNumber<189>{uniimsg(0, code)});
            } else {
                int shown = code;
                const bool own = r->fill_count > 0 && !statement_flag(r->statement, plot_flag_fill_percent);
                // Unless filled areas exist and the percentages do not follow the filled curve,
                // the three keywords use the messages of other codes: 76 uses that of 69, 77 that
                // of 68 and 78 that of 75.
                if (kind == 1 && !own) shown = code == 76 ? 69 : code == 77 ? 68 : 75;
                inset::row_message_label(e, MessageNumber<431>{uniimsg(1, shown)});
            }
        }
        e->format = user_format(box, &k);
        box->item_index = k;
    }
    // a single curve keyword names the box
    if (r->curve_count == 1 && keywords == 1 && box->rows_added && box->header_length == 0 && curve_code >= 0) {
        MessageNumber<431> message{};
        if (r->kind == plot_qq || r->kind == plot_probability || r->kind == plot_pp)
            message = msg::after(msg::capab::normal_line, curve_code == code_kernel ? 0 : curve_code);
        else if (curve_code == code_kernel)
            message =
                msg::after(msg::capab::kernel, box->rows != nullptr && box->rows->curve != nullptr ? box->rows->curve->kernel_type : 1);
        else message = msg::after(msg::capab::normal_curve, curve_code);
        box->header_length = wzstrip(box->header, std::clamp(xpmstr(box->header, 40, message), 0, 40));
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// values of one cell
// ---------------------------------------------------------------------------------------

namespace {

// The threshold (sub-keyword 3) and scale (2) of a Q-Q or probability plot come from the
// cell's reference line; a rotated line of slope 0 gives neither.
bool line_parameter(const PlotRequest* r, const CellBlock* b, const CurveRecord* c, int code, int sub, double* value)
{
    if (!line_kind(r) || b == nullptr || !b->line_on || !parameter_from_line(code, sub)) return false;
    double a = b->line_intercept, slope = b->line_slope;
    *value = missing_value;
    if (r->rotate) {
        if (!(std::isfinite(slope) && slope != 0)) return true;
        // The line y = a + bx is solved for x, because the axes are swapped. Intercept 10 and
        // slope 2 become -5 and 0.5. The intercept has to be done first, as it needs the old
        // slope.
        a = -a / slope;
        slope = 1 / slope;
    }
    if (code == code_weibull_two) {
        // For the two-parameter Weibull the shape is the reciprocal of the slope and the scale is
        // the exponential of the intercept. Slope 0.5 and intercept 0 give shape 2 and scale 1. An
        // overflowing result is shown as missing.
        if (sub == 0) *value = slope != 0 ? 1 / slope : missing_value;
        else if (sub == 2) *value = std::exp(a);
        else *value = c != nullptr ? c->parameters[0] : missing_value;
        if (!std::isfinite(*value)) *value = missing_value;
        return true;
    }
    // The intercept is the threshold and the slope is the scale. For the lognormal the scale is
    // the logarithm of the slope, so slope 1 gives 0 and a slope of 0 or less gives a missing
    // value.
    if (sub == 3) *value = a;
    else *value = code == code_lognormal ? (slope > 0 ? std::log(slope) : missing_value) : slope;
    return true;
}

double own_parameter(const CurveRecord& c, int sub)
{
    // Sub-keywords and stored parameters are in different orders: 0 and 1 read parameters 2 and 3,
    // 2 reads the scale in parameter 1, and 3 the threshold in parameter 0.
    const double own[4] = {c.parameters[2], c.parameters[3], c.parameters[1], c.parameters[0]};
    return sub >= 0 && sub <= 3 ? own[sub] : missing_value;
}

void integer_text(InsetEntry* e, int value)
{
    char text[16];
    // The longest 32-bit integer takes 11 characters, so the text fits this buffer as well as the
    // value field of 24.
    const int n = std::snprintf(text, sizeof text, "%d", value);
    std::memset(e->value, ' ', 24);
    std::memcpy(e->value, text, static_cast<std::size_t>(n));
    e->value_length = n;
}

}  // namespace

// Fills one cell's values into the rows that unistgidst laid out. The read index must be at the
// keyword, because its position selects the rows. On return the cursor is at the first row of the
// next keyword, and the caller moves the read index.
void unidistput(ProcedureContext* context, StatGraphState*, ClassCell* cell, InsetEntry** at)
{
    InsetBox* box = context->insets;
    const PlotRequest* r = context->current_request;
    const CellBlock* b = block_of(context, r, cell);
    const int group = box->item_index;
    const bool replaced = header_replaced(box);
    char name16[16];
    bool noted_606 = false;
    // the keyword's sub-keywords that only histograms show: noted again per cell
    if (r->kind != plot_histogram) {
        const int closing = inset::box_item(box, group);
        for (int k = group + 1; k < box->item_count && inset::box_item(box, k) != closing && inset::box_item(box, k) != inset_item_end;
             ++k) {
            const int c = inset::box_item(box, k);
            if (c > 3 && c < 26 && !noted_606) {
                xpmlog(msg::capab::goodness_fit_capability_entries, name_of(closing - 49, name16));
                noted_606 = true;
            }
        }
    }
    const CurveRecord* c = nullptr;
    for (InsetEntry* e = *at; e != nullptr && e->source_item == group; e = e->next, *at = e) {
        if (e->kind == 2) {
            const int index = e->curve != nullptr ? e->curve->index : -1;
            // The heading holds the key cell's curve, and its index finds the same curve in this
            // cell. A cell with fewer curves, or one whose fit is not ready, gives null, and the
            // rows below that heading stay blank until the next heading.
            c = b != nullptr && b->curves != nullptr && index >= 0 && index < b->curve_count ? &b->curves[index] : nullptr;
            if (c != nullptr && !c->ready) c = nullptr;
            // Curves of the same distribution are told apart by a number that starts at 1. When
            // the curve names the header there is only one, so no number is needed.
            if (c != nullptr && !replaced) integer_text(e, c->instance + 1);
            continue;
        }
        if (c == nullptr) continue;  // the curve is not available in this cell: blank rows
        const int code = e->sub_code, sub = e->sub_keyword;
        // This statistic depends on a lower specification limit. Without one the log names the
        // distribution and the row stays blank. Sub-keyword 16 below does the same for the upper
        // limit.
        if (sub == 15 && !b->lsl_given) {
            xpmlog(msg::capab::no_lower_specification_limit, name_of(code, name16));
            continue;
        }
        if (sub == 16 && !b->usl_given) {
            xpmlog(msg::capab::no_upper_specification_limit, name_of(code, name16));
            continue;
        }
        if (sub >= 0 && sub <= 3) {
            double v = missing_value;
            // The reference line has priority, and the fitted parameter is used only where the
            // line has nothing to say.
            if (!line_parameter(r, b, c, code, sub, &v)) v = own_parameter(*c, sub);
            inset::row_value(e, v, e->format, 'G');
        } else {
            inset::curve_row_value(e, box, *c, sub, e->format);
        }
    }
}

// Fills one kernel's rows for one cell and leaves the cursor behind them, so the kernels of a
// keyword have to come in rising order. The kernel index counts within the cell's whole curve
// array.
void uniknlput(ProcedureContext* context, StatGraphState*, ClassCell* cell, int kernel_index, InsetEntry** at)
{
    InsetBox* box = context->insets;
    const PlotRequest* r = context->current_request;
    const CellBlock* b = block_of(context, r, cell);
    const int group = box->item_index;
    const CurveRecord* c =
        b != nullptr && b->curves != nullptr && kernel_index >= 0 && kernel_index < b->curve_count ? &b->curves[kernel_index] : nullptr;
    InsetEntry* e = *at;
    // past the rows of other kernels of the keyword
    while (e != nullptr && e->source_item == group && !(e->kind == 2 && e->sub_keyword == -1 - kernel_index)) e = e->next;
    // No heading for this kernel under the keyword: the cursor moves on to the next keyword's
    // rows, or to the end of the list, and nothing is written.
    if (e == nullptr || e->source_item != group) {
        *at = e;
        return;
    }
    // Kernels are numbered from 1 among themselves. Curve index 4 of 5 curves with 2 kernels gives
    // 4 - 3 + 1 = 2.
    if (c != nullptr && !header_replaced(box)) integer_text(e, kernel_index - (r->curve_count - r->kernel_count) + 1);
    for (e = e->next; e != nullptr && e->source_item == group && e->kind != 2; e = e->next) {
        if (c == nullptr || e->sub_keyword == 0) continue;
        const double v = e->sub_keyword == 1 ? c->c : e->sub_keyword == 2 ? c->bandwidth : c->amise;
        inset::row_value(e, v, e->format, 'G');
    }
    *at = e;
}

// ---------------------------------------------------------------------------------------
// INSET DATA= rows
// ---------------------------------------------------------------------------------------

int unistgidat(ProcedureContext* context, StatGraphState* s, InsetEntry** tail)
{
    InsetBox* box = context->insets;
    // Both are cleared before anything can fail. The first data row of an earlier plot belongs to
    // a box that has been freed, and a null reader makes the later steps skip the data set.
    s->inset_reader = nullptr;
    s->data_first = nullptr;
    void* reader = nullptr;
    if (const int rc = inset::data_reader(context, box, &reader); rc != 0) return rc;
    const StatementNode* st = box->statement;
    DataSet* data = static_cast<DataSet*>(st->options[slot::inset::data].handle);
    // With BY groups the data set is read again for each group, so it has to pass an extra check
    // before it is used.
    if (context->by_count > 0) {
        std::int32_t usable = 0;
        if (xoinfo(data, info_usable, &usable) != 0 || usable != 1) {
            xpmlog(msg::speclimits::inset_data_data_set_cannot);
            return return_code::option_error;
        }
    }
    if (const int rc = inset::data_rewind(context, reader); rc != 0) return rc;
    s->inset_reader = reader;
    s->data_read = 1;
    const PlotRequest* r = context->current_request;
    const ClassDescriptor* d = r->class_descriptor;
    InsetEntry* last = *tail;
    auto rows_of = [&](const char* l0, int n0, const char* l1, int n1) -> int {
        // The levels point to the cell's own text and are not copied. They tell the reader which
        // observations belong to the cell.
        s->levels[0] = l0;
        s->level_lengths[0] = n0;
        s->levels[1] = l1;
        s->level_lengths[1] = n1;
        return unidatarows(context, s, &last);
    };
    int rc = 0;
    if (d != nullptr && d->variable_count == 1) {
        for (ClassCell* cell = d->first_cell; cell != nullptr && rc == 0; cell = next_cell(cell))
            if (stat_cell_shown(context, cell)) rc = rows_of(cell->text, cell->text_length, nullptr, 0);
    } else if (d != nullptr && d->variable_count == 2) {
        for (ClassCell* cell = d->first_cell; cell != nullptr && rc == 0; cell = next_cell(cell))
            for (ClassCell* second = cell->second_level; second != nullptr && rc == 0; second = next_cell(second))
                rc = rows_of(cell->text, cell->text_length, second->text, second->text_length);
    }
    *tail = last;
    return rc;
}

// Merges one cell's labels into the data rows, keeping their order. Labels are compared going
// forward from the last match. With rows A, B and a cell holding A, C, B, A is found, C is
// appended, and B is appended again behind it, giving A, B, C, B.
int unidatarows(ProcedureContext* context, StatGraphState* s, InsetEntry** tail)
{
    InsetBox* box = context->insets;
    if (s->inset_reader == nullptr) return 0;
    if (inset::data_rewind(context, s->inset_reader) != 0) return 0;
    InsetEntry found{};
    InsetEntry* search = s->data_first;
    bool appending = false;
    while (inset::data_next(context, s->inset_reader, box, s->levels, s->level_lengths, &found) == 1) {
        if (!appending) {
            InsetEntry* e = search;
            while (e != nullptr && !(e->kind == 9 && e->label_length == found.label_length &&
                                     std::memcmp(e->label, found.label, static_cast<std::size_t>(found.label_length)) == 0))
                e = e->next;
            if (e != nullptr) {
                // The next search starts behind the match, so a label that occurs twice in a cell
                // needs two rows and does not match the same one again.
                search = e->next;
                continue;
            }
            // From the first unknown label on, the rest of the cell is appended without a search.
            // Matching an earlier row would break the order in which unidataput looks for the
            // rows.
            appending = true;
        }
        InsetEntry* e = new_entry(box, tail, box->item_index, 9);
        if (e == nullptr) return return_code::memory_shortage;
        std::memcpy(e->label, found.label, 24);
        e->label_length = found.label_length;
        ++box->row_count;
        if (s->data_first == nullptr) s->data_first = e;
        search = nullptr;
    }
    return 0;
}

// Copies one cell's data values into the rows, using the same forward matching that built them.
// Rows skipped on the way stay blank. The cursor ends behind the data rows even if there is no
// reader, so the next keyword finds its own rows.
void unidataput(ProcedureContext* context, StatGraphState* s, InsetEntry** at)
{
    InsetBox* box = context->insets;
    InsetEntry* e = *at;
    if (s->inset_reader != nullptr && inset::data_rewind(context, s->inset_reader) == 0) {
        InsetEntry found{};
        bool lost = false;
        while (inset::data_next(context, s->inset_reader, box, s->levels, s->level_lengths, &found) == 1) {
            if (lost) continue;
            InsetEntry* row = e;
            while (row != nullptr && row->kind == 9 &&
                   !(row->label_length == found.label_length &&
                     std::memcmp(row->label, found.label, static_cast<std::size_t>(found.label_length)) == 0))
                row = row->next;
            if (row == nullptr || row->kind != 9) {
                // The forward search has run out of data rows, so the remaining observations are
                // read but not placed.
                lost = true;  // later observations of the cell find no row either
                continue;
            }
            std::memcpy(row->value, found.value, 24);
            row->value_length = found.value_length;
            e = row->next;
        }
    }
    while (e != nullptr && e->kind == 9) e = e->next;
    *at = e;
}

// ---------------------------------------------------------------------------------------
// the InsetData object and one cell's row
// ---------------------------------------------------------------------------------------

namespace {

// The column is tied to the address of the field, not to its current contents. The field is
// refilled before each emitted row, so it has to stay allocated until the table is finished.
void define_text_column(StatGraphState* s, const char* name, void* cell, int length, TextHandle label)
{
    OutputAttribute a[] = {attribute_text(tag_name, qdstxt(name, -1)), attribute_int32(tag_column_type, column_type_char),
                           attribute_cell(tag_cell, cell), attribute_int32(tag_length, length), attribute_text(tag_label, label)};
    output_call(s->inset_data, method_define_column, a);
}

// The values of one cell: the keywords walked again from the start of the item stream.
void fill_values(ProcedureContext* context, StatGraphState* s, ClassCell* cell)
{
    InsetBox* box = context->insets;
    const PlotRequest* r = context->current_request;
    // Both walks must begin at the same point. The item stream and the list of rows then advance
    // side by side, with each row's source_item showing that they still match.
    box->item_index = box->label_index = box->format_index = 0;
    InsetEntry* at = box->rows;
    bool data_done = false, percent_noted = false;
    const CellBlock* b = block_of(context, r, cell);
    while (box->item_index < box->item_count) {
        const int k = box->item_index;
        const int code = inset::box_item(box, k);
        if (code == inset_item_end) break;
        if (stray_marker(box, code)) continue;
        if (code == inset_item_data) {
            if (!data_done && s->data_read) unidataput(context, s, &at);
            data_done = true;
            ++box->item_index;
            continue;
        }
        double value = missing_value;
        int kind = 0;
        // For kinds below 6 this branch does not move the read index, so the walk relies on
        // uniitst having done so. The rows are skipped without being written, as they were blanked
        // after the previous cell.
        if (uniitst(code, box, context, cell, &value, &kind) != 0) {
            // not in this cell: the keyword's rows stay blank
            while (at != nullptr && at->source_item == k) at = at->next;
            if (kind >= 6) ++box->item_index;  // past the closing item
            continue;
        }
        if (kind == 6) {
            // unidistput takes the keyword's position from the read index, so it is set back to
            // the keyword first and moved past the closing item afterwards.
            box->item_index = k;
            unidistput(context, s, cell, &at);
            // to the closing item and past it
            past_closing(box, k, code);
            continue;
        }
        if (kind == 7) {
            // The range is limited by the kernels of this cell. For code 60 in a cell with one
            // kernel, from is 1 and the loop does not run, so the keyword's rows stay blank.
            const int kernels = b != nullptr ? b->kernel_count : 0;
            const int first = b != nullptr ? b->curve_count - kernels : 0;
            const int from = code == 58 ? 0 : code - 59, to = code == 58 ? kernels : code - 58;
            for (int i = from; i < to && i < kernels; ++i) {
                box->item_index = k;
                uniknlput(context, s, cell, first + i, &at);
            }
            while (at != nullptr && at->source_item == k) at = at->next;
            past_closing(box, k, code);
            continue;
        }
        // a statistic: its one row
        int j = k + 1;
        // The label and format were already taken when the row was made. Here they are only
        // stepped over, label first, in the order in which uniiinit read them.
        if (inset::box_item(box, j) == inset_item_label) {
            ++j;
            ++box->label_index;
        }
        if (inset::box_item(box, j) == inset_item_format) {
            ++j;
            ++box->format_index;
        }
        box->item_index = j;
        // A keyword without a row of its own must not write into the row of another one.
        if (at == nullptr || at->source_item != k) continue;
        const char form = kind == 1 ? 'Z' : code <= 45 ? inset::statistic_form(code) : 'G';
        inset::row_value(at, value, at->format, form);
        // The note comes at most once per cell, however many percentage keywords the box has.
        if (kind == 1 && r->fill_count > 0 && statement_flag(r->statement, plot_flag_fill_percent) && !percent_noted) {
            xpmlog(msg::capab::filled_curve_filled_kernel);
            percent_noted = true;
        }
        at = at->next;
    }
}

}  // namespace

// Handles one cell. The first call that has something to show defines and publishes the InsetData
// table and sets the placement dynamics, and each call then fills the shared fields and emits a
// row if asked. The cell may be null for an empty matrix position, which still gets its row.
int uniistgr1(ProcedureContext* context, ClassCell* cell, StatGraphState* s, int emit_row)
{
    PlotRequest* r = context->current_request;
    const ClassDescriptor* d = r->class_descriptor;
    const StatementNode* plot = r->statement;
    InsetBox* box = context->insets != nullptr && context->insets->drawable ? context->insets : nullptr;
    const bool cprop = statement_flag(plot, plot_flag_cprop);
    const int legend_kind = d != nullptr ? d->legend_mode : 0;
    if (box == nullptr && !cprop && legend_kind == 0) return 0;
    // The cell legend takes the place of the box and is dropped when there is a drawable one. The
    // note for the user about that is written where the columns are defined.
    const bool legend = box == nullptr && legend_kind != 0;
    if (!s->inset_created) {
        s->inset_data = graph_data_define(context->output_manager, qdstxt("InsetData", -1));
        if (cprop) {
            OutputAttribute a[] = {attribute_text(tag_name, qdstxt("Cprop", -1)), attribute_int32(tag_column_type, column_type_double),
                                   attribute_cell(tag_cell, &s->cprop), attribute_text(tag_label, qdstxt("Cprop", -1))};
            output_call(s->inset_data, method_define_column, a);
        }
        if (box != nullptr) {
            // Column numbers follow the list of rows, headings included, so the list must not
            // change once the columns exist.
            int n = 1;
            const bool replaced = header_replaced(box);
            for (InsetEntry* e = box->rows; e != nullptr; e = e->next, ++n) {
                char label[40];
                std::memset(label, ' ', sizeof label);
                int length = 0;
                // Rows under a curve heading are indented by three characters. With a label of at
                // most 24 that makes 27, within the buffer of 40.
                if (e->kind == 4 && !replaced) length = 3;
                const int own = std::clamp(e->label_length, 0, 24);
                std::memcpy(label + length, e->label, static_cast<std::size_t>(own));
                length += own;
                char name[24];
                std::snprintf(name, sizeof name, "InsetRow%d", n);
                define_text_column(s, name, e->value, 24, qdstxt(label, length));
            }
            if (legend_kind != 0)
                xpmlog(msg::either(legend_kind <= 2, msg::capab::n_legend_cells_nlegend,
                                   msg::either(d->spec_mark, msg::capab::cell_legend_spec_data, msg::capab::cell_legend_not_shown)));
        } else if (legend) {
            define_text_column(s, "InsetRow1", s->cell_legend, 50, qdstxt(" ", 1));
        }
        table_end_columns(s->inset_data);
        // Takes the reference when all slots are in use, so the publish call still has somewhere
        // to write and the array is not overrun. Such a reference is not kept in the state.
        void* spare = nullptr;
        const int slots = static_cast<int>(sizeof s->references / sizeof s->references[0]);
        void** reference = s->reference_count < slots ? &s->references[s->reference_count] : &spare;
        OutputAttribute publish[] = {attribute_out(tag_untagged, &s->inset_published), attribute_object(tag_untagged, s->inset_data),
                                     attribute_text(tag_template, stat_path_text(context, "InsetData")), attribute_flag(tag_graph_data, 1),
                                     attribute_handle_slot(tag_reference_slot, reference)};
        output_call(context->output_manager, method_publish, publish);
        if (s->reference_count < slots) ++s->reference_count;
        if (box != nullptr) {
            if (box->header_length > 0) dynamic_text(s, "_INSETTITLE", box->header, std::min<int>(box->header_length, 40));
            stat_dynamic_text(s, "_INSETVALIGN", qdstxt(vertical_word(box), -1));
            stat_dynamic_text(s, "_INSETHALIGN", qdstxt(horizontal_word(box), -1));
            stat_dynamic_flag(s, "_INSETBORDER", !box->noframe);
            const bool filled = statement_flag(box->statement, flag_cfill);
            stat_dynamic_flag(s, "_INSETCFILL", filled);
            if (filled)
                stat_dynamic_text(
                    s, "_INSETBGCOLOR",
                    qdstxt(option_named(box->statement, slot_cfill, "BLANK") ? "GraphWalls:Color" : "GraphBackground:Color", -1));
        } else if (legend) {
            stat_dynamic_text(s, "_INSETVALIGN", qdstxt("TOP", -1));
            const bool left = given(plot, plot_slot_nlegendpos) && static_cast<int>(number(plot, plot_slot_nlegendpos)) == 1;
            stat_dynamic_text(s, "_INSETHALIGN", qdstxt(left ? "LEFT" : "RIGHT", -1));
            const bool framed = statement_flag(plot, plot_flag_cframenleg);
            const bool filled = framed && !option_named(plot, plot_slot_cframenleg, "EMPTY");
            stat_dynamic_flag(s, "_INSETBORDER", framed);
            stat_dynamic_flag(s, "_INSETCFILL", filled);
            if (filled) stat_dynamic_text(s, "_INSETBGCOLOR", qdstxt("GraphBackground:Color", -1));
        }
        // Set last, so later cells skip the definition and go straight to their values. unistgins
        // also checks it to know whether there is a table to end.
        s->inset_created = 1;
    }
    // Blanked for each cell, so one without observations does not show the legend of the cell
    // before it.
    if (legend) std::memset(s->cell_legend, ' ', sizeof s->cell_legend);
    const CellBlock* b = cell != nullptr ? block_of(context, r, cell) : nullptr;
    const double n = b != nullptr ? b->n : 0;
    if (cell != nullptr && b != nullptr && n != 0) {
        if (box != nullptr) {
            fill_values(context, s, cell);
        } else if (legend && n > 0) {
            char count[12];
            std::memset(count, ' ', sizeof count);
            const int w = std::clamp(xpfs(n, count, 12, 99), 0, 12);
            // The count is formatted in a field of 12 and may start with blanks, which are skipped
            // so that the legend reads "N = 25" without a gap.
            int lead = 0;
            while (lead < w && count[lead] == ' ') ++lead;
            const MessageText number_text{count + lead, wzstrip(count + lead, w - lead)};
            // the cell legend is at most 50 characters
            char buffer[64];
            std::memset(buffer, ' ', sizeof buffer);
            // The capacity is 50 and not the buffer's 64, because the legend column was defined
            // with 50 characters.
            FixedText text{buffer, 50, 0};
            if (legend_kind == 1) {
                append_text(&text, "N = ", 4);
                append_text(&text, number_text.text, number_text.length);
            } else if (legend_kind == 2) {
                append_text(&text, d->legend_text, wzstrip(const_cast<char*>(d->legend_text), 16));
                append_text(&text, " = ", 3);
                append_text(&text, number_text.text, number_text.length);
            } else {
                append_text(&text, b->tile_legend, wzstrip(const_cast<char*>(b->tile_legend), 16));
            }
            std::memcpy(s->cell_legend, buffer, static_cast<std::size_t>(text.length));
        }
    }
    if (cprop) {
        // The proportion is the cell's count over the count of all cells: 30 of 120 gives 0.25. A
        // total below 1 gives 0 and avoids a division by zero.
        const double total = s->cell_total;
        if (cell == nullptr) {
            // a matrix position without a cell: nothing to its row's share
            if (!s->overlay) s->cprop = missing_value;
        } else if (total < 1) {
            s->cprop = 0.0;
        } else {
            const double share = n / total;
            // Overlaid cells of a matrix row share one output row, so their shares add up across
            // the columns. A missing start value is replaced, not added to, since a sum with a
            // missing value would stay missing.
            if (s->overlay && !std::isnan(s->cprop)) s->cprop += share;
            else s->cprop = share;
        }
    }
    if (emit_row) table_emit_row(s->inset_data);
    // Clearing has to follow the emitted row. Keywords that do not apply to a cell leave their
    // rows untouched, so old values would otherwise show up in the next cell.
    if (box != nullptr)
        for (InsetEntry* e = box->rows; e != nullptr; e = e->next) {
            std::memset(e->value, ' ', 24);
            e->value_length = 0;
        }
    return 0;
}

// ---------------------------------------------------------------------------------------
// the inset step of a plot
// ---------------------------------------------------------------------------------------

int unistgins(ProcedureContext* context, StatGraphState* s)
{
    PlotRequest* r = context->current_request;
    ClassDescriptor* d = r->class_descriptor;
    const int classes = d != nullptr ? d->variable_count : 0;
    if (classes == 0) {
        // The compass positions stay as given: a box without one takes the first free corner
        // and a later box at a taken place is dropped, as on a device; the template draws
        // each at its place and drops one that overlaps an earlier one.
        if (uniins(context, d != nullptr ? d->key_cell : nullptr, 0) == return_code::memory_shortage)
            raise_return_code(context, return_code::memory_shortage);
        uniipos(context);
        uniistgr0(context, s);
        context->insets = nullptr;  // the boxes are the run's; the drawing is the template's
        return 0;
    }
    stat_dynamic_flag(s, "_MARGININSET", 0);
    s->cprop = missing_value;
    s->cell_total = 0;
    // The total covers every cell that has a block, also those without a panel, so the proportions
    // of the panels shown need not add up to 1. It has to be ready before the first call of
    // uniistgr1.
    for_each_cell(d, [&](ClassCell* cell) {
        if (const CellBlock* b = block_of(context, r, cell)) s->cell_total += b->n;
    });
    // When the box could not be built, a cell legend is not put in its place and the step ends.
    // With CPROP it goes on, since the proportions are needed whatever happened to the box.
    if (uniiinit(context, s) != 0 && !statement_flag(r->statement, plot_flag_cprop) && d->legend_mode != 0) {
        release_box(context, s);
        return 0;
    }
    if (classes == 1) {
        for (ClassCell* cell = d->first_cell; cell != nullptr; cell = next_cell(cell)) {
            if (!stat_cell_shown(context, cell)) continue;  // no panel, no inset
            s->levels[0] = cell->text;
            s->level_lengths[0] = cell->text_length;
            s->levels[1] = nullptr;
            uniistgr1(context, cell, s, 1);
        }
    } else if (d->matrix_cells != nullptr) {
        for (int row = 0; row < d->matrix_rows; ++row) {
            s->levels[0] = d->row_labels != nullptr ? d->row_labels[row].text : nullptr;
            s->level_lengths[0] = d->row_labels != nullptr ? d->row_labels[row].length : 0;
            for (int column = 0; column < d->matrix_columns; ++column) {
                s->levels[1] = d->column_labels != nullptr ? d->column_labels[column].text : nullptr;
                s->level_lengths[1] = d->column_labels != nullptr ? d->column_labels[column].length : 0;
                // The matrix is stored row by row: with 3 columns, row 1 and column 2 are at index
                // 5. Empty positions are passed as null so that each panel keeps its row in the
                // table. For an overlay the cells only add to the shared fields.
                uniistgr1(context, d->matrix_cells[row * d->matrix_columns + column], s, s->overlay ? 0 : 1);
            }
            if (s->inset_created && s->overlay) {
                table_emit_row(s->inset_data);
                // The next matrix row starts its sum from 0. Only the first one starts from a
                // missing value.
                s->cprop = 0.0;
            }
        }
    }
    if (s->inset_created) {
        table_end_rows(s->inset_data);
        table_finish(context->output_manager, s->inset_published);
    }
    // The table's columns refer to the value fields of the rows, so the box may be freed only
    // after the table is finished.
    release_box(context, s);
    return 0;
}

}  // namespace qel
