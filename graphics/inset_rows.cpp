// Inset construction: one InsetBox per INSET statement after the plot statement, its rows
// (statistics of the cell, capability values, fitted-curve and kernel rows, DATA= rows),
// the device attributes of the box, the measuring of its texts and the box size.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/connection.h"
#include "common/scales.h"
#include "common/textnum.h"
#include "graphics/element_tools.h"
#include "graphics/graphics.h"
#include "graphics/locale.h"
#include "host/host.h"
#include "records/cells.h"
#include "records/context.h"
#include "records/curves.h"
#include "records/plots.h"
#include "records/records.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

// INSET statement option slots and flags.
constexpr int slot_items = slot::inset::entries, slot_position = slot::inset::position, slot_header = slot::inset::header,
              slot_font = slot::inset::font, slot_height = slot::inset::height, slot_cframe = slot::inset::cframe,
              slot_ctext = slot::inset::ctext, slot_cfill = slot::inset::cfill, slot_cheader = slot::inset::cheader,
              slot_labels = slot::inset::labels, slot_formats = slot::inset::formats, slot_cfillh = slot::inset::cfillh,
              slot_cshadow = slot::inset::cshadow, slot_format = slot::inset::format, slot_x = slot::inset::position_x,
              slot_y = slot::inset::position_y, slot_refpoint = slot::inset::refpoint, slot_ncols = slot::inset::ncols,
              slot_gutter = slot::inset::gutter;
constexpr int flag_noframe = flag::inset::noframe, flag_data_units = flag::inset::position_data, flag_cfill = flag::inset::cfill;
// The plot statement's FONT=.
constexpr int plot_slot_font = slot::plot::font;

// Label messages of statistic codes 0-45 (catalog 189) and 64-88 (catalog 431).
constexpr std::int16_t unimsg[46] = {232, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 247,
                                     248, 249, 250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 261, 262, 263,
                                     264, 265, 266, 267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277};
// Indexed by code - 64, so code 76 takes entry 12, message 509. The numbers are not consecutive,
// so a label cannot be worked out from the code alone.
constexpr std::int16_t capmsg[25] = {377, 378, 379, 380, 381, 382, 383, 384, 386, 387, 395, 396, 509,
                                     510, 847, 528, 529, 530, 531, 532, 533, 534, 535, 536, 537};
// Format classes of codes 0-45: 'I' integer, 'P' p-value, 'G' general.
constexpr char statistic_class[47] = "IGGGGGGGGGGGGGGGGGGIGGGIGGPGGGGPPGGGGGGGGGGGGP";

// Fitted-curve tables by DistributionCode.
constexpr std::int32_t nparms[9] = {2, 3, 2, 3, 3, 4, 4, 4, 3};
// Sub-keywords of the fitted parameters in the order an empty group shows them: 0 and 1 are the
// shapes, 2 the scale, 3 the threshold. A -1 pads a short row, and the count of real entries in a
// row must agree with nparms.
constexpr std::int32_t alloff[9][4] = {{3, 2, -1, -1}, {0, 2, 3, -1}, {2, 3, -1, -1}, {0, 2, 3, -1}, {0, 2, 3, -1},
                                       {0, 1, 2, 3},   {0, 1, 2, 3},  {0, 1, 2, 3},   {3, 0, 2, -1}};
constexpr std::int16_t distname[9] = {582, 583, 584, 585, 586, 587, 801, 802, 585};
// Indexed directly by sub-keyword. The first four entries are fillers, because sub-keywords 0-3
// have a wording of their own for each distribution in msg_first.
constexpr std::int16_t msg_common[23] = {-1,  -1,  -1,  -1,  511, 512, 513, 514, 515, 516, 353, 355,
                                         506, 507, 508, 509, 510, 377, 379, 383, 380, 378, 384};
// Indexed by kernel sub-keyword. Entry 0 is a base to which the kernel type is added, so type 2
// reads message 518.
constexpr std::int16_t kernel_message[4] = {516, 520, 521, 522};

// Label message of sub-keyword `sub` of a distribution (its own first four entries).
constexpr std::int16_t msg_first[9][4] = {{-1, -1, 505, 504},   {527, -1, 399, 503},  {-1, -1, 399, 503},
                                          {501, -1, 399, 503},  {501, -1, 399, 503},  {397, 398, 399, 503},
                                          {499, 500, 399, 503}, {499, 500, 399, 503}, {501, -1, 399, 503}};

}  // namespace

// Message number of a statistic's label, from the capability table when `capability` is nonzero
// and from the general one otherwise. A code outside the table gives 0, which message_label turns
// into an empty label.
int uniimsg(int capability, int code)
{
    if (capability) return code >= 64 && code <= 88 ? capmsg[code - 64] : 0;
    return code >= 0 && code <= 45 ? unimsg[code] : 0;
}

// The i-th parameter sub-keyword a distribution shows by default, or -1 past the end of its list
// or for an unknown distribution. With the row {0, 2, 3, -1}, i = 1 gives 2.
int unialloff(int distribution, int i)
{
    if (distribution < 0 || distribution > 8 || i < 0 || i > 3) return -1;
    return alloff[distribution][i];
}

// Message number for the label of one curve entry, or -1 where the distribution has no such entry.
// Three ranges are looked up in turn: 0-3 by distribution, 4-22 in the shared table, and 23-25 for
// the two Johnson families.
int unidistmsg(int distribution, int sub_code)
{
    if (distribution < 0 || distribution > 8 || sub_code < 0) return -1;
    if (sub_code <= 3) return msg_first[distribution][sub_code];
    // This distribution has labels for its parameters alone, so every sub-keyword above 3 is
    // refused.
    if (distribution == code_weibull_two) return -1;
    if (distribution == code_normal && (sub_code == 10 || sub_code == 11)) return -1;
    if (sub_code <= 22) return msg_common[sub_code];
    if ((distribution == code_johnson_sb || distribution == code_johnson_su) && sub_code <= 25)
        return sub_code == 23 ? 357 : sub_code == 24 ? 358 : 373;
    return -1;
}

// Writes the distribution's name into a 16-character field and returns the length reported by
// xpmstr. The field is blank-filled and not null-terminated by this code, and an unknown
// distribution leaves it blank with length 0.
int unidistname(int distribution, char* buffer16)
{
    std::memset(buffer16, ' ', 16);
    if (distribution < 0 || distribution > 8) return 0;
    return xpmstr(buffer16, 16, MessageNumber<431>{distname[distribution]});
}

// An unknown distribution counts as having no parameters, so loops bounded by this value do not
// run.
int uninparms(int distribution) { return distribution >= 0 && distribution <= 8 ? nparms[distribution] : 0; }

// `offset` is meant for sub-keyword 0, where the caller passes the kernel type to choose among
// consecutive messages. For the other sub-keywords the caller passes 0.
int uniknlmsg(int sub_code, int offset) { return sub_code >= 0 && sub_code <= 3 ? kernel_message[sub_code] + offset : -1; }

namespace inset {

// True the first time a flag is asked for and false afterwards, so callers can guard a log message
// with it. Asking sets the flag, so test the condition for the message first and call this last. A
// flag outside the array gives false, which suppresses the message.
bool once(ProcedureContext* context, int flag)
{
    if (flag < 0 || flag >= static_cast<int>(sizeof context->inset_once)) return false;
    if (context->inset_once[flag]) return false;
    context->inset_once[flag] = 1;
    return true;
}

// Zero-filled memory from the BY-group pool, or from the run pool when there is none. Boxes and
// rows rely on the zeroes for null links, zero counts and kind 0. On failure the shortage is
// reported here, so callers just pass on null.
void* allocate(ProcedureContext* context, std::size_t size)
{
    MemoryPool* pool = context->by_pool != nullptr ? context->by_pool : context->run_pool;
    void* p = pool != nullptr ? vmalcp_handler(pool, size, module_request | pool_zero_fill) : nullptr;
    if (p == nullptr) xmemmsg(size);
    else std::memset(p, 0, size);
    return p;
}

// Width of a text in the box's font and height, as the host measures it. box->font and
// box->text_height must be final before this is called, since a later change makes stored widths
// stale.
double width_of(const InsetBox* box, const char* text, int length)
{
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, box->font, 8);
    spec.height = static_cast<float>(box->text_height);
    spec.text = text;
    // The length field has 16 bits, so a larger count would wrap around without the clamp.
    spec.length = static_cast<std::int16_t>(std::clamp(length, 0, 32767));
    ggstrl(0, &spec);
    return spec.width;
}

// Compares against the blank-padded 8-character position, so "TM" matches "TM" followed by six
// blanks and not a longer name. `name` must have at most 8 characters and be in upper case, as the
// stored position is.
bool position_is(const InsetBox* box, const char* name)
{
    char field[8];
    std::memset(field, ' ', 8);
    std::memcpy(field, name, std::strlen(name));
    return std::memcmp(box->position, field, 8) == 0;
}

bool margin_position(const InsetBox* box)
{
    return position_is(box, "TM") || position_is(box, "BM") || position_is(box, "LM") || position_is(box, "RM");
}

GraphDest* destination(const ProcedureContext* context)
{
    return context->current_request != nullptr ? context->current_request->graph_destination : nullptr;
}

double aspect(const GraphDest* gd)
{
    if (gd != nullptr && gd->layout.aspect > 0) return gd->layout.aspect;
    const double across = ggl2pct(0, unit_inches, 1, 1), up = ggl2pct(0, unit_inches, 2, 1);
    return up > 0 && std::isfinite(across / up) ? across / up : 1;
}

// Sets the header's rectangle from the box's edges, so left, right and top must be known. It hangs
// down from the top edge by two character cells, or by the text height with a margin above and
// below. The extra height measure adds for a header follows the same pattern.
void header_band(InsetBox* box)
{
    box->header_left = box->left;
    box->header_right = box->right;
    box->header_bottom = box->cell_text ? box->top - 2 * box->cell_height : box->top - (box->text_height + 2 * box->vertical_margin);
}

void locale_font(InsetBox* box)
{
    char font[8];
    int length = 8;
    std::memset(font, ' ', 8);
    zkgetloc(19, font, &length, "SIMPLEX", 7);
    std::memcpy(box->font, font, 8);
}

namespace {

// Distribution titles are consecutive messages starting at the normal curve's, so the distribution
// code is the offset. The kernel title lies outside that run and needs its own case.
MessageNumber<431> curve_title_message(const InsetEntry* row)
{
    if (row->sub_code == code_kernel) return msg::capab::kernel;
    return msg::after(msg::capab::normal_curve_title, row->sub_code);
}

double title_width(const InsetBox* box, const InsetEntry* row)
{
    char title[40];
    const int n = xpmstr(title, 40, curve_title_message(row));
    // The returned length is clamped to the buffer before trimming, because a negative or larger
    // value would make the trim read outside `title`.
    return width_of(box, title, trimmed_length(title, std::clamp(n, 0, 40)));
}

}  // namespace

// Works out column widths, contents width and box height from the rows and the header. It must run
// after the rows, the header width, the margins and the font are settled. `always_gap` keeps the
// gap between the columns even when no row has a value.
void measure(InsetBox* box, bool always_gap)
{
    box->blank_width = width_of(box, " ", 1);
    box->sample_width = 4 * box->blank_width;
    box->widest_title = box->widest_curve_label = 0;
    // The first pass finds the widest title and label among the curve rows. The second needs both
    // maxima for each of those rows, so the two passes cannot be merged.
    for (InsetEntry* row = box->rows; row != nullptr; row = row->next) {
        if (row->kind < 2 || row->kind > 5) continue;
        box->widest_title = std::max(box->widest_title, title_width(box, row));
        box->widest_curve_label = std::max(box->widest_curve_label, width_of(box, row->label, row->label_length));
    }
    box->label_width = box->value_width = 0;
    for (InsetEntry* row = box->rows; row != nullptr; row = row->next) {
        double need = 0;
        // Kinds 2 and 4 have a label, a blank and the title. Continuation rows (4 and 5) reserve
        // the title's width as well, which keeps the curve rows aligned.
        if (row->kind == 2 || row->kind == 4) need = box->widest_curve_label + box->blank_width + box->widest_title;
        else if (row->kind == 3 || row->kind == 5)
            need = box->widest_curve_label + box->widest_title + 2 * box->blank_width + box->sample_width;
        else need = width_of(box, row->swatch ? "XX" : row->label, row->swatch ? 2 : row->label_length);
        // A row with a colour swatch is measured as "XX" whatever its label holds, so the swatch
        // has a fixed size.
        box->label_width = std::max(box->label_width, need);
        box->value_width = std::max(box->value_width, width_of(box, row->value, row->value_length));
    }
    int n = box->row_count;
    if (box->values_below) {
        // a line for each label and one for each value under it
        box->contents_width = std::max(box->label_width, box->value_width);
        // A row without a value text takes one line, so values are counted by row instead of
        // doubling the row count.
        for (const InsetEntry* row = box->rows; row != nullptr; row = row->next)
            if (row->value_length > 0) ++n;
    } else {
        box->contents_width =
            box->value_width != 0 || always_gap ? box->label_width + box->value_width + box->column_gap : box->label_width;
    }
    // A header wider than the rows widens the box. The column widths keep their own values.
    box->contents_width = std::max(box->contents_width, box->header_width);
    // Lines, the gaps between them, and a margin above and below. Three rows of height 3 with gap
    // and margin 1.5 need 9 + 3 + 3 = 15, and a header in a software font adds 3 + 3 = 6, for 21
    // in total.
    box->box_height = n * box->text_height + (n - 1) * box->row_gap + 2 * box->vertical_margin;
    if (box->header_length > 0) box->box_height += box->cell_text ? 2 * box->text_height : 2 * box->vertical_margin + box->text_height;
}

// Shrinks or enlarges a measured box by a factor without measuring its texts again. The two column
// widths change only when `columns` is set. Edges such as left and top are not touched, so they
// need setting again afterwards.
void scale(InsetBox* box, double f, bool columns)
{
    for (double* v : {&box->text_height, &box->contents_width, &box->horizontal_margin, &box->vertical_margin, &box->column_gap,
                      &box->box_height, &box->row_gap, &box->shadow_offset, &box->widest_title, &box->widest_curve_label, &box->blank_width,
                      &box->sample_width, &box->header_width})
        *v *= f;
    if (columns) {
        box->label_width *= f;
        box->value_width *= f;
    }
}

}  // namespace inset

namespace {

using inset::allocate;

const char* slot_name(const StatementNode* s, int n) { return given(s, n) ? s->options[n].name : nullptr; }

// Copies exactly 8 characters, so `name` must point at a full blank-padded field and not at a
// shorter C string. Null gives a blank name.
void copy_name(char* into, const char* name)
{
    std::memset(into, ' ', 8);
    if (name != nullptr) std::memcpy(into, name, 8);
}

// Position and REFPOINT names are compared in upper case.
void copy_upper(char* into, const char* name)
{
    copy_name(into, name);
    for (int i = 0; i < 8; ++i) into[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(into[i])));
}

// A value text: the first `limit` characters, left-justified, blank-filled to 24.
int put_value(InsetEntry* row, const char* text, int length, int limit)
{
    // Leading blanks go first so that a right-justified number does not use up the limit. A text
    // of blanks alone ends with length 0, which measure treats as a row without a value.
    int lead = 0;
    while (lead < length && text[lead] == ' ') ++lead;
    int n = trimmed_length(text + lead, std::max(length - lead, 0));
    n = std::min({n, limit, 24});
    std::memset(row->value, ' ', 24);
    std::memcpy(row->value, text + lead, static_cast<std::size_t>(std::max(n, 0)));
    row->value_length = std::max(n, 0);
    return row->value_length;
}

// Stores up to 24 characters without trailing blanks. Leading blanks stay, unlike in put_value, so
// a user can indent a label.
void put_label(InsetEntry* row, const char* text, int length)
{
    const int n = std::clamp(trimmed_length(text, std::max(length, 0)), 0, 24);
    std::memset(row->label, ' ', 24);
    std::memcpy(row->label, text, static_cast<std::size_t>(n));
    row->label_length = n;
}

// Label from the message catalog. A message number of 0 or less, as the lookup functions return
// for an unknown code, gives an empty label and no catalog call.
template <class M>
void message_label(InsetEntry* row, M message)
{
    char field[24];
    std::memset(field, ' ', 24);
    const int n = message.number > 0 ? xpmstr(field, 24, message) : 0;
    put_label(row, field, std::clamp(n, 0, 24));
}

// The value in a given format (the host's xfxpn, bounded by its 40-character field).
int formatted(double value, const FormatValue& f, char* field)
{
    std::memset(field, ' ', 40);
    // `field` must hold 40 characters, and the width is cut to that size. The width is returned,
    // not the length of the text, so the result may have blanks at both ends; put_value removes
    // them.
    const int width = std::clamp<int>(f.width, 1, 40);
    const int decimals = std::clamp<int>(f.decimals, 0, 31);
    xfxpn(value, width, decimals, f.format_word, field);
    return width;
}

// The next text of the label list, or null.
bool next_label(InsetBox* box, const char** text, int* length)
{
    const StatementNode* s = box->statement;
    // The index moves on even when there is no text to return. Label markers among the items and
    // texts in the list are matched by position alone, so a missed step would give later rows the
    // wrong label.
    const int index = box->label_index++;
    return slot_of(s, slot_labels) != nullptr && zparm(&s->options[slot_labels], index, text, length) == 0 && *text != nullptr;
}

const FormatValue* next_format(InsetBox* box)
{
    const StatementNode* s = box->statement;
    // Moves on even when the list is missing or too short, for the same matching by position as
    // with labels. Null then tells the caller to fall back on the statement's format.
    const int index = box->format_index++;
    const OptionSlot* o = slot_of(s, slot_formats);
    if (o == nullptr || o->given != option_list || o->ptr == nullptr || index < 0 || index >= o->count) return nullptr;
    return &static_cast<const FormatValue*>(o->ptr)[index];
}

// The one format given for the whole INSET statement, or null. It serves entries that have no
// format of their own.
const FormatValue* statement_format(const InsetBox* box)
{
    const StatementNode* s = box->statement;
    return given(s, slot_format) && s->options[slot_format].ptr != nullptr ? static_cast<const FormatValue*>(s->options[slot_format].ptr)
                                                                           : nullptr;
}

// Reading outside the list gives the end marker, so callers can look one or two items ahead of the
// index without testing the count.
double item(const InsetBox* box, int k) { return k >= 0 && k < box->item_count ? box->items[k] : inset_item_end; }
int item_code(const InsetBox* box, int k) { return static_cast<int>(item(box, k)); }

// Moves the index past the keyword at the index and its 100 and 200 items, counting them.
void skip_keyword(InsetBox* box)
{
    // The label marker is looked for before the format marker, which is the order the item list
    // uses. Both list indexes advance so that the next keyword finds its own text and format.
    ++box->item_index;
    if (item_code(box, box->item_index) == inset_item_label) {
        ++box->item_index;
        ++box->label_index;
    }
    if (item_code(box, box->item_index) == inset_item_format) {
        ++box->item_index;
        ++box->format_index;
    }
}

// Moves the index from a group's code to its closing code, counting the labels and formats.
void skip_group(InsetBox* box)
{
    // A group is its code, its entries, and the same code again. Starting at the first of 49, 10,
    // label, 11, 49, the index ends at position 4 and label_index has grown by one. The caller
    // must then step past the closing code.
    const int code = item_code(box, box->item_index);
    for (int k = box->item_index + 1; k < box->item_count; ++k) {
        const int c = item_code(box, k);
        if (c == inset_item_label) ++box->label_index;
        else if (c == inset_item_format) ++box->format_index;
        else if (c == code) {
            box->item_index = k;
            return;
        } else if (c == inset_item_end) {
            // Stops one short of the end marker, so that the caller's step over a closing code
            // lands on the marker and not beyond it.
            box->item_index = k - 1;
            return;
        }
    }
    // With no closing code the index rests on the last item, and the caller's step then ends its
    // loop.
    box->item_index = box->item_count - 1;
}

// The cell's own record, or else the global record of the binning variable. Null means neither
// exists, and statistic then reports a missing value.
VariableWorkRecord* cell_record(ProcedureContext* context, ClassCell* cell)
{
    if (VariableWorkRecord* r = record_of(context, cell)) return r;
    if (context->global_records != nullptr) return &context->global_records[binning_variable(context)];
    return nullptr;
}

// Fetches a general statistic by keyword code. The codes do not follow the storage order (8 and 9,
// or 37 and 38, are swapped), so the mapping has to be spelled out. It must agree with the label
// and format-class tables, which use the same codes.
double statistic(ProcedureContext* context, ClassCell* cell, int code)
{
    const VariableWorkRecord* r = cell_record(context, cell);
    if (r == nullptr) return missing_value;
    const double* s = r->result_block != nullptr ? r->result_block->statistics : nullptr;
    // The result block may be absent, and the statistics kept there then read as missing while
    // those held in the record stay available.
    auto block = [&](int k) { return s != nullptr ? s[k] : missing_value; };
    switch (code) {
    case 0: return r->n;
    case 1: return r->weight_sum;
    case 2: return r->saved_statistics[0];
    case 3: return r->weighted_sum;
    case 4: return r->saved_statistics[1];
    case 5: return block(2);
    case 6: return block(3);
    case 7: return block(4);
    case 8: return r->saved_statistics[3];
    case 9: return r->saved_statistics[2];
    case 10: return block(8);
    case 11: return block(9);
    case 12: return block(10);
    case 13: return block(14);
    case 14: return block(5);
    case 15: return block(15);
    case 16: return block(11);
    case 17: return block(12);
    case 18: return block(13);
    case 19: return r->nobs;
    case 20: return block(6);
    case 21: return r->saved_statistics[4];
    case 22: return block(7);
    case 23: return r->nmiss;
    case 24: return block(16);
    case 25: return block(31);
    case 26: return block(32);
    case 27: return r->weighted_sum_of_squares;
    case 28: return r->corrected_sum_of_squares;
    case 29: return block(0);
    case 30: return block(17);
    case 31: return block(18);
    case 32: return block(19);
    case 33: return block(1);
    case 34: {
        // This count belongs to the plot's cell block and not to the variable's record, so it
        // depends on the current request as well.
        const CellBlock* b = block_of(context, context->current_request, cell);
        return b != nullptr ? b->outside_count : missing_value;
    }
    case 35: return block(20);
    case 36: return block(21);
    case 37: return block(23);
    case 38: return block(22);
    case 39: return block(25);
    case 40: return block(26);
    case 41: return block(28);
    case 42: return block(24);
    case 43: return block(27);
    case 44: return block(29);
    case 45: return block(30);
    default: return missing_value;
    }
}

// How many curves of a distribution the plot statement asked for. uniitst uses it to tell a curve
// that could not be fitted from one that was not requested.
int requested_curves(const PlotRequest* r, int code)
{
    switch (code) {
    case code_normal: return r->normal_curves;
    case code_lognormal: return r->lognormal_curves;
    case code_exponential: return r->exponential_curves;
    case code_weibull: return r->weibull_curves;
    case code_gamma: return r->gamma_curves;
    case code_beta: return r->beta_curves;
    case code_johnson_sb: return r->sb_curves;
    case code_johnson_su: return r->su_curves;
    default: return 0;
    }
}

bool line_plot(const PlotRequest* r) { return r->kind == plot_qq || r->kind == plot_probability || r->kind == plot_pp; }

// Tells whether a distribution's group can give rows in this cell. The two special cases look at
// the plot's own distribution; the others need at least one curve of that code that is ready.
bool distribution_available(ProcedureContext* context, ClassCell* cell, int code)
{
    const PlotRequest* r = context->current_request;
    if (code == code_weibull_two) return (r->kind == plot_qq || r->kind == plot_probability) && r->distribution_code == code_weibull_two;
    if (code == code_normal && line_plot(r)) return r->distribution_code == code_normal;
    const CellBlock* b = block_of(context, r, cell);
    if (b == nullptr || b->curves == nullptr) return false;
    for (int i = 0; i < b->curve_count; ++i)
        if (b->curves[i].code == code && b->curves[i].ready) return true;
    return false;
}

}  // namespace

// Checks whether the item at the index can be shown, and sets its kind: 0 statistic, 1
// specification zone, 6 distribution group, 7 kernel group. On 0 the index has not moved and
// `value` is set for kinds 0 and 1. On 1 the item was passed over: a single keyword completely, a
// group up to its closing code, which the caller must still step past.
int uniitst(int code, InsetBox* box, ProcedureContext* context, ClassCell* cell, double* value, int* kind)
{
    const PlotRequest* r = context->current_request;
    *value = missing_value;
    if (code >= 49 && code <= 57) {
        *kind = 6;
        // Group codes run parallel to the distribution codes: 49 is distribution 0 and 57 is
        // distribution 8.
        const int d = code - 49;
        if (distribution_available(context, cell, d)) return 0;
        if (d == code_weibull_two) {
            if (inset::once(context, inset::once_weibull2))
                xpmlog(msg::either((r->kind == plot_qq || r->kind == plot_probability), msg::capab::weibull2_inset_needs_weibull2,
                                   msg::capab::weibull2_inset_applies_q));
        } else if (inset::once(context, inset::once_distribution + d)) {
            char name[16];
            std::memset(name, ' ', 16);
            const int n = xpmstr(name, 16, msg::after(msg::capab::normal_curve_title, d));
            // The message depends on whether the plot asked for such a curve: a requested one
            // could not be fitted, otherwise none was fitted. Each distribution has its own once
            // flag, so a message for one does not silence another.
            xpmlog(msg::either(requested_curves(r, d) > 0, msg::capab::curve_could_not_fitted, msg::capab::no_curve_fitted_plot),
                   MessageText{name, trimmed_length(name, std::clamp(n, 0, 16))});
        }
        skip_group(box);
        return 1;
    }
    if (code >= 58 && code <= 63) {
        *kind = 7;
        // Code 58 stands for all kernels and gives n = 0, which needs at least one. Codes 59 to 63
        // name the first to the fifth, so with two kernels code 61 asks for number 3 and is
        // refused.
        const int kernels = r->kernel_curves, n = code - 58;
        if (kernels >= std::max(n, 1)) return 0;
        if (kernels == 0) {
            if (inset::once(context, inset::once_kernel_none)) xpmlog(msg::capab::plot_no_kernel_density);
        } else {
            xpmlog(msg::capab::plot_kernel_densities_kernel, kernels, n);
        }
        skip_group(box);
        return 1;
    }
    *kind = code >= 76 && code <= 78 ? 1 : 0;
    if (code >= 0 && code <= 45) {
        // These two statistics exist only when normality tests were requested, so the entry is
        // dropped with a message instead of showing a missing value.
        if ((code == 25 || code == 26) && !context->normality_tests) {
            if (inset::once(context, code == 25 ? inset::once_normaltest : inset::once_pnormal))
                xpmlog(msg::either(code == 25, msg::capab::normaltest_inset_needs_normal, msg::capab::pnormal_inset_needs_normal));
            skip_keyword(box);
            return 1;
        }
        *value = statistic(context, cell, code);
        return 0;
    }
    if (code >= 64 && code <= 88 && context->inset_value_hook != nullptr) {
        CellBlock* const b = block_of(context, r, cell);
        *value = missing_value;
        // Without a cell block the hook is not called and the result counts as a failure. A zero
        // result therefore implies that `b` is not null, which the loop below relies on.
        const int rc = b != nullptr ? context->inset_value_hook(context, b, cell_record(context, cell), code, value) : 1;
        if (rc == 0) {
            // with a filled curve the zone percentages are the first fitted curve's estimates
            if (*kind == 1 && r->fill_count > 0) {
                for (int i = 0; b->curves != nullptr && i < b->curve_count; ++i) {
                    const CurveRecord& c = b->curves[i];
                    // A curve that is not ready has no estimates to show, and a kernel curve is
                    // passed over in favour of a fitted distribution. If none qualifies, the value
                    // from the hook stays.
                    if (!c.ready || c.code == code_kernel) continue;
                    // The middle zone is the remainder: with 1.5 below and 2 above, code 78 shows
                    // 96.5.
                    const double below = c.fit.percent_below_lsl, above = c.fit.percent_above_usl;
                    *value = code == 76 ? below : code == 77 ? above : 100 - below - above;
                    break;
                }
            }
            return 0;
        }
    }
    // Reached by unknown codes, by capability codes without a hook, and by a hook that gave no
    // value. The entry disappears without a message.
    skip_keyword(box);
    return 1;
}

namespace {

// The value text of a row: the format given, else the class's own form.
void value_text(InsetEntry* row, double value, const FormatValue* format, char form)
{
    char field[48];
    if (format != nullptr) {
        const int width = formatted(value, *format, field);
        // A zone percentage keeps one character free, so a text that fills all 24 loses its last
        // one and the percent sign still fits.
        put_value(row, field, width, form == 'Z' ? 23 : 24);
    } else {
        std::memset(field, ' ', sizeof field);
        int n = 0;
        switch (form) {
        case 'I':
            // Values that are not finite or lie near the 64-bit limit go through the general form,
            // because converting them to an integer would be undefined. A fraction is cut off, not
            // rounded.
            n = std::isfinite(value) && std::fabs(value) < 9.2e18 ? xpils(static_cast<std::int64_t>(value), field, 8)
                                                                  : general_number(value, field, 8, 12);
            break;
        case 'P': n = xpfs(value, field, 8, 4); break;
        case 'Z': n = xpfs(value, field, 6, 2); break;
        // a value whose 8 characters would drop its distinguishing digits takes up to 12
        default: n = general_number(value, field, 8, 12); break;
        }
        put_value(row, field, std::clamp(n, 0, 40), 24);
    }
    // Added after trimming, so the sign stands directly behind the digits, also when the user gave
    // a format.
    if (form == 'Z' && row->value_length < 24) row->value[row->value_length++] = '%';
}

// Appends a zeroed row to the box and moves the tail to it. Texts are blank-filled and not
// null-terminated, so the stored lengths must be used with them. Null means a memory shortage that
// allocate has already reported.
InsetEntry* new_row(ProcedureContext* context, InsetBox* box, InsetEntry** tail)
{
    auto* row = static_cast<InsetEntry*>(allocate(context, sizeof(InsetEntry)));
    if (row == nullptr) return nullptr;
    std::memset(row->value, ' ', 24);
    std::memset(row->label, ' ', 24);
    if (*tail != nullptr) (*tail)->next = row;
    else box->rows = row;
    *tail = row;
    ++box->row_count;
    return row;
}

// True when no two of the three zones share both colour and pattern. Only then can a swatch stand
// in for a zone's label; without a graph destination the answer is false.
bool zones_distinguishable(const ProcedureContext* context)
{
    const GraphDest* gd = inset::destination(context);
    if (gd == nullptr) return false;
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b)
            if (std::memcmp(gd->zones[a].colour, gd->zones[b].colour, 8) == 0 &&
                std::memcmp(gd->zones[a].pattern, gd->zones[b].pattern, 8) == 0)
                return false;
    return true;
}

// The parameter value of sub-keyword 0-3 of a curve, from the reference line in Q-Q and
// probability plots where the line gives it.
double parameter_value(const PlotRequest* r, const CellBlock* b, const CurveRecord& c, int sub, bool line)
{
    const double threshold = c.parameters[0], scale = c.parameters[1], shape1 = c.parameters[2], shape2 = c.parameters[3];
    // Reordered from storage order to sub-keyword order, so that own[sub] can be returned
    // directly.
    const double own[4] = {shape1, shape2, scale, threshold};
    if (!(line && (r->kind == plot_qq || r->kind == plot_probability))) return own[sub];
    const bool rot = r->rotate != 0;
    const double a = b->line_intercept, s = b->line_slope;
    // Here the line's slope is the reciprocal of the shape and its intercept the logarithm of the
    // scale. Slope 0.5 and intercept 0 give shape 2 and scale 1. With the axes swapped the slope
    // is the shape itself, and the intercept is divided by it first.
    if (c.code == code_weibull_two) {
        if (sub == 0) return rot ? s : 1 / s;
        if (sub == 2) return rot ? std::exp(-a / s) : std::exp(a);
        return own[sub];
    }
    // The scale is the slope, or its logarithm for the lognormal distribution. Rotation swaps the
    // axes, so the reciprocal slope is used.
    if (sub == 2) return c.code == code_lognormal ? (rot ? std::log(1 / s) : std::log(s)) : (rot ? 1 / s : s);
    // On a rotated plot with slope 0.5 and intercept -5, the threshold is 5 / 0.5 = 10 and the
    // scale 1 / 0.5 = 2.
    if (sub == 3) return rot ? -a / s : a;
    return own[sub];
}

// Fit result for sub-keywords 4-25; others give a missing value, since the parameters 0-3 come
// from parameter_value. The qualifier is blank except for the three p-values that carry a prefix
// from the fit.
double fit_value(const CurveRecord& c, int sub, char* qualifier)
{
    const FitRow& f = c.fit;
    *qualifier = ' ';
    switch (sub) {
    case 4: return f.a2;
    case 5: *qualifier = f.prefixes[0]; return f.a2_p;
    case 6: return f.w2;
    case 7: *qualifier = f.prefixes[1]; return f.w2_p;
    case 8: return f.d;
    case 9: *qualifier = f.prefixes[2]; return f.d_p;
    // The Johnson families keep their mean and standard deviation in the curve record, not in the
    // fit row.
    case 10: return c.code == code_johnson_sb || c.code == code_johnson_su ? c.johnson_mean : f.mean;
    case 11: return c.code == code_johnson_sb || c.code == code_johnson_su ? c.johnson_std : f.standard_deviation;
    case 12: return f.chi_square;
    case 13: return f.df;
    case 14: return f.chi_square_p;
    case 15: return f.percent_below_lsl;
    case 16: return f.percent_above_usl;
    case 17: return f.cpl;
    case 18: return f.cp;
    case 19: return f.k;
    case 20: return f.cpu;
    case 21: return f.cpk;
    case 22: return f.cpm;
    case 23: return c.johnson_skewness;
    case 24: return c.johnson_kurtosis;
    case 25: return c.johnson_mode;
    default: return missing_value;
    }
}

// A curve-group row's value: p-values carry their qualifier in front.
void curve_value(InsetEntry* row, InsetBox* box, double value, char qualifier, int sub, const FormatValue* format)
{
    const bool p_value = sub == 5 || sub == 7 || sub == 9 || sub == 14;
    if (sub == 14) {
        // A missing chi-square p-value is shown in the general form whatever format was given, and
        // without a qualifier.
        if (std::isnan(value)) {
            value_text(row, value, nullptr, 'G');
            return;
        }
        qualifier = ' ';
        // Very small probabilities are shown as a bound: 0.0002 becomes 0.001 with "<" in front.
        if (value < 0.001) {
            value = 0.001;
            qualifier = '<';
        }
    }
    // Records that the box has a chi-square row, for later use by whoever reads the box.
    if (sub == 12) box->chi_square = 1;
    if (p_value && format == nullptr) {
        char field[40];
        std::memset(field, ' ', sizeof field);
        field[0] = qualifier == '\0' ? ' ' : qualifier;
        // The number goes in behind the qualifier's position, so field[0] survives the formatting.
        const int n = xpfs(value, field + 1, 7, 4);
        const int length = std::clamp(n, 0, 38) + 1;
        // the qualifier stays in front of the justified number
        int lead = 1;
        while (lead < length && field[lead] == ' ') ++lead;
        // Closes the gap that right-justification leaves after the qualifier: "<  0.010" has
        // length 8 and lead 3, so 5 characters move and the text becomes "<0.010". Source and
        // target overlap, hence memmove.
        std::memmove(field + 1, field + lead, static_cast<std::size_t>(length - lead));
        put_value(row, field, 1 + trimmed_length(field + 1, length - lead), 24);
        if (row->value[0] == ' ' && row->value_length > 0) {
            // put_value drops a blank qualifier with the leading blanks
        }
        return;
    }
    value_text(row, value, format, sub == 13 ? 'I' : 'G');
}

}  // namespace

// Adds the rows of one distribution group for each matching curve of the cell. Returns the number
// of such curves, or -1 on a memory shortage. On entry the index is on the group's code; when
// curves matched it is left on the closing code, which the caller steps past.
int uniidst(int distribution, StatementNode* statement, InsetEntry** tail, InsetBox* box, ProcedureContext* context, ClassCell* cell)
{
    (void)statement;
    const PlotRequest* r = context->current_request;
    const CellBlock* b = block_of(context, r, cell);
    const int group = box->item_index;
    const int code = item_code(box, group);
    const bool qq_or_probability = r->kind == plot_qq || r->kind == plot_probability;
    if (qq_or_probability && b != nullptr && b->line_on) box->line_estimated = 1;
    const bool key_cell = b != nullptr && b->key_cell;
    // Tells whether the rows have a line sample beside them: not on P-P plots, and on Q-Q and
    // probability plots only when the line is estimated and this is the key cell.
    const bool samples = !(r->kind == plot_pp || (qq_or_probability && (!box->line_estimated || !key_cell)));
    const bool band = inset::position_is(box, "TM") || inset::position_is(box, "BM");
    const StatementNode* s = box->statement;
    (void)s;
    int first = group + 1;
    // a label right after the keyword titles the group
    const char* title = nullptr;
    int title_length = 0;
    const int label_before = box->label_index;
    if (item_code(box, first) == inset_item_label) {
        ++first;
        if (!next_label(box, &title, &title_length)) title = nullptr;
    }
    (void)label_before;
    // A group with nothing between its two codes asks for the distribution's default parameters.
    const bool defaults = item_code(box, first) == code;
    int g = uninparms(distribution);
    // Without an estimated line two of the parameters have no value to show, so a distribution
    // with three parameters keeps one default row.
    if (qq_or_probability && !box->line_estimated) g -= 2;
    char name[16];
    const int name_length = trimmed_length(name, std::clamp(unidistname(distribution, name), 0, 16));
    int counted = 0;
    const int labels_at = box->label_index, formats_at = box->format_index;
    bool noted_606 = false, noted_611 = false;
    for (int i = 0; b != nullptr && b->curves != nullptr && i < b->curve_count; ++i) {
        const CurveRecord& c = b->curves[i];
        // Curves that are not ready are left out, except with statistical graphics, where they
        // still get rows.
        if (c.code != distribution || (!c.ready && !context->statistical_graphics)) continue;
        ++counted;
        // Every curve reads the group's entries from the start, so the label and format positions
        // go back to the group's first ones. Otherwise a second curve would take the texts of the
        // entries after the group.
        box->label_index = labels_at;
        box->format_index = formats_at;
        bool first_row = true;
        // Makes one row of the current curve: a parameter for sub-keywords 0-3, a fit result above
        // that. It returns false only on a memory shortage. The row points at the cell's curve
        // record instead of copying it, so the record must outlive the box.
        auto add = [&](int sub, const char* label, int label_length, const FormatValue* format) -> bool {
            InsetEntry* row = new_row(context, box, tail);
            if (row == nullptr) return false;
            if (label != nullptr) put_label(row, label, label_length);
            else message_label(row, MessageNumber<431>{unidistmsg(distribution, sub)});
            if (sub <= 3) {
                const double v = parameter_value(r, b, c, sub, box->line_estimated != 0);
                value_text(row, v, format, 'G');
            } else {
                char q = ' ';
                const double v = fit_value(c, sub, &q);
                curve_value(row, box, v, q, sub, format);
            }
            // Kinds 2 and 3 start a curve, 4 and 5 continue it; the odd ones have a line sample.
            // In the top and bottom margins every row counts as a starting one.
            row->kind = static_cast<std::uint8_t>(band || first_row ? (samples ? 3 : 2) : (samples ? 5 : 4));
            row->sub_code = static_cast<std::uint8_t>(distribution);
            row->curve = const_cast<CurveRecord*>(&c);
            box->rows_added = 1;
            first_row = false;
            return true;
        };
        if (defaults) {
            for (int k = 0; k < std::max(g, 0); ++k) {
                int sub = unialloff(distribution, k);
                if (qq_or_probability && !box->line_estimated)
                    sub = unialloff(distribution, k + (distribution == code_weibull_two ? 0 : 0));
                if (qq_or_probability && !box->line_estimated) {
                    // only the parameters the line does not give remain
                    int kept = 0;
                    // Goes through the default order and picks the k-th parameter that does not
                    // depend on the line. With the order 0, 2, 3 and the line covering 2 and 3, k
                    // = 0 picks 0.
                    for (int j = 0; j < uninparms(distribution); ++j) {
                        const int sj = unialloff(distribution, j);
                        const bool from_line = distribution == code_weibull_two ? (sj == 0 || sj == 2) : (sj == 2 || sj == 3);
                        if (from_line) continue;
                        if (kept++ == k) {
                            sub = sj;
                            break;
                        }
                    }
                }
                if (!add(sub, nullptr, 0, statement_format(box))) return -1;
            }
            continue;
        }
        for (int k = first; k < box->item_count && item_code(box, k) != code && item_code(box, k) != inset_item_end;) {
            const int sub = item_code(box, k);
            box->item_index = k;
            const bool has_label = item_code(box, k + 1) == inset_item_label;
            const bool has_format = item_code(box, k + 1 + (has_label ? 1 : 0)) == inset_item_format;
            // An entry takes one to three items: the sub-keyword, then an optional label marker,
            // then an optional format marker.
            const int next = k + 1 + (has_label ? 1 : 0) + (has_format ? 1 : 0);
            bool skip = false;
            // Fit statistics and capability entries apply to histograms alone. The flag limits the
            // message to one per group, however many such entries or curves there are.
            if (sub >= 4 && r->kind != plot_histogram) {
                if (!noted_606) xpmlog(msg::capab::goodness_fit_capability_entries, MessageText{name, name_length});
                noted_606 = true;
                skip = true;
            } else if (sub <= 3 && qq_or_probability && !box->line_estimated &&
                       (distribution == code_weibull_two ? (sub == 0 || sub == 2) : (sub == 2 || sub == 3))) {
                // The scale and threshold, or shape and scale for the two-parameter case, would
                // come from the line, which is not estimated here. One message covers the whole
                // group.
                if (!noted_611) {
                    if (distribution == code_weibull_two) xpmlog(msg::capab::shape_scale_two_parameter);
                    else xpmlog(msg::capab::scale_threshold_curve_come, MessageText{name, name_length});
                }
                noted_611 = true;
                skip = true;
            } else if (sub == 15 && !(b->lsl_given)) {
                xpmlog(msg::capab::no_lower_specification_limit, MessageText{name, name_length});
                skip = true;
            } else if (sub == 16 && !(b->usl_given)) {
                xpmlog(msg::capab::no_upper_specification_limit, MessageText{name, name_length});
                skip = true;
            }
            const char* label = nullptr;
            int label_length = 0;
            // Label and format are taken even for an entry that is skipped, since both lists are
            // matched by position and the next entry would otherwise get this one's.
            if (has_label && !next_label(box, &label, &label_length)) label = nullptr;
            const FormatValue* format = has_format ? next_format(box) : nullptr;
            if (!skip) {
                if (format == nullptr) format = statement_format(box);
                if (!add(sub, label, label_length, format)) return -1;
            }
            k = next;
        }
    }
    if (counted == 0) {
        // the group's labels and formats are passed over
        box->item_index = group;
        const int labels = box->label_index;
        skip_group(box);
        if (title != nullptr) box->label_index = std::max(box->label_index, labels);
    } else {
        int k = first;
        while (k < box->item_count && item_code(box, k) != code && item_code(box, k) != inset_item_end) ++k;
        box->item_index = k;
    }
    if (title != nullptr && counted > 0) {
        // kept for the single-group rule
        box->last_group = static_cast<std::uint8_t>(distribution);
    }
    return counted;
}

// Adds the rows of one kernel curve, given by its position in the cell's curve list. Returns 0 or
// the memory-shortage code, and tells through rows_added whether rows were made. The index must be
// on the group's code and ends on the closing code.
int uniiknl(StatementNode* statement, InsetEntry** tail, InsetBox* box, ClassCell* cell, ProcedureContext* context, int curve_index)
{
    (void)statement;
    const PlotRequest* r = context->current_request;
    CellBlock* b = block_of(context, r, cell);
    const int group = box->item_index;
    const int code = item_code(box, group);
    int first = group + 1;
    if (item_code(box, first) == inset_item_label) {
        ++first;
        ++box->label_index;
    }
    const bool band = inset::position_is(box, "TM") || inset::position_is(box, "BM");
    if (b == nullptr || b->curves == nullptr || curve_index < 0 || curve_index >= b->curve_count) {
        box->item_index = group;
        skip_group(box);
        return 0;
    }
    CurveRecord& c = b->curves[curve_index];
    auto add = [&](int sub, const char* label, int label_length, const FormatValue* format, int kind) -> bool {
        InsetEntry* row = new_row(context, box, tail);
        if (row == nullptr) return false;
        if (label != nullptr) put_label(row, label, label_length);
        else message_label(row, MessageNumber<431>{uniknlmsg(sub, sub == 0 ? c.kernel_type : 0)});
        if (sub != 0) value_text(row, sub == 1 ? c.c : sub == 2 ? c.bandwidth : c.amise, format, 'G');
        row->kind = static_cast<std::uint8_t>(kind);
        row->sub_code = code_kernel;
        row->curve = &c;
        box->rows_added = 1;
        return true;
    };
    // An empty group shows all four entries. The name row gets the temporary kind 7, which lets
    // title_from_group recognise and remove it when the name moves to the header.
    if (item_code(box, first) == code) {
        for (int sub = 0; sub < 4; ++sub)
            if (!add(sub, nullptr, 0, statement_format(box), sub == 0 ? 7 : (band ? 3 : 5))) return return_code::memory_shortage;
        box->item_index = first;
        return 0;
    }
    bool first_row = true;
    int k = first;
    while (k < box->item_count && item_code(box, k) != code && item_code(box, k) != inset_item_end) {
        const int sub = item_code(box, k);
        const bool has_label = item_code(box, k + 1) == inset_item_label;
        const bool has_format = item_code(box, k + 1 + (has_label ? 1 : 0)) == inset_item_format;
        const char* label = nullptr;
        int label_length = 0;
        if (has_label && !next_label(box, &label, &label_length)) label = nullptr;
        const FormatValue* format = has_format ? next_format(box) : nullptr;
        if (format == nullptr) format = statement_format(box);
        // An entry outside 0-3 makes no row, but its label and format have been taken by now, so
        // the entries after it still match.
        if (sub >= 0 && sub <= 3 && !add(sub, label, label_length, format, first_row || band ? 3 : 5)) return return_code::memory_shortage;
        first_row = false;
        k += 1 + (has_label ? 1 : 0) + (has_format ? 1 : 0);
    }
    box->item_index = k;
    return 0;
}

namespace {

// What the output style gives the texts and frame of insets: the value text's font, height
// and colour, the border lines' colour. `found` flags each.
struct InsetStyle {
    // The name is blank-padded to 8 characters, and the height below is meaningful only together
    // with font_found.
    char font[8];
    double height;
    char text_colour[8];
    char frame_colour[8];
    bool font_found, text_found, frame_found;
};

InsetStyle inset_style(const ProcedureContext* context, const GraphDest* gd)
{
    InsetStyle style{};
    std::memset(style.font, ' ', 8);
    std::memset(style.text_colour, ' ', 8);
    std::memset(style.frame_colour, ' ', 8);
    // Without an output style everything stays blank and not found, and the callers fall through
    // to their next source.
    if (!output_style_on(gd)) return style;
    // A font that is found but blank counts as not found, so it cannot hide a later choice.
    style.font_found = gqdsfont(context->graphics_handle, "GraphValueText", 14, style.font, &style.height) != 0 && !blank_name(style.font);
    style.text_found = gqdsclr(context->graphics_handle, "GraphValueText", 14, style.text_colour) != 0 && !blank_name(style.text_colour);
    style.frame_found =
        gqdscclr(context->graphics_handle, "GraphBorderLines", 16, style.frame_colour) != 0 && !blank_name(style.frame_colour);
    return style;
}

// Device attributes of a box: text height, font, colours. The INSET statement's options
// come first, then the plot statement's, then the output style's.
void device_attributes(ProcedureContext* context, InsetBox* box)
{
    const StatementNode* s = box->statement;
    const PlotRequest* r = context->current_request;
    GraphDest* gd = inset::destination(context);
    const GraphicsState* state = gd != nullptr ? gd->state : nullptr;
    const InsetStyle style = inset_style(context, gd);
    // a height of nothing or of more than the page would draw text no one can read
    const bool height_usable =
        given(s, slot_height) && std::isfinite(number(s, slot_height)) && number(s, slot_height) > 0 && number(s, slot_height) <= 100;
    if (given(s, slot_height) && !height_usable && inset::once(context, inset::once_height)) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.6g", number(s, slot_height));
        xpmlog(msg::capab::inset_height_out_of_range, MessageText{shown, static_cast<int>(std::strlen(shown))});
    }
    if (height_usable) {
        box->text_height = number(s, slot_height);
        box->height_given = 1;
    } else if (style.font_found && std::isfinite(style.height) && style.height > 0) {
        box->text_height = style.height;
    } else {
        // Last resort is the device's character cell height, or 3 when that is unknown.
        box->text_height = state != nullptr && state->cell_height > 0 ? state->cell_height : 3;
    }
    std::memset(box->font, ' ', 8);
    const StatementNode* plot = r->statement;
    // The font may come as a name or as a character string with a length. The string is cut or
    // padded to 8 characters before it goes through ggfname like the name.
    if (const char* f = slot_name(s, slot_font); f != nullptr && !blank_name(f)) {
        ggfname(f, box->font);
    } else if (given(s, slot_font) && s->options[slot_font].ptr != nullptr && s->options[slot_font].count > 0) {
        char name[8];
        std::memset(name, ' ', 8);
        std::memcpy(name, s->options[slot_font].ptr, static_cast<std::size_t>(std::min(s->options[slot_font].count, 8)));
        ggfname(name, box->font);
    } else if (plot != nullptr && given(plot, plot_slot_font) && !blank_name(plot->options[plot_slot_font].name)) {
        ggfname(plot->options[plot_slot_font].name, box->font);
    } else if (style.font_found) {
        std::memcpy(box->font, style.font, 8);
    } else if (!inset::margin_position(box)) {
        inset::locale_font(box);
        if (inset::once(context, inset::once_font))
            xpmlog(msg::capab::insets_without_font_use, MessageText{box->font, trimmed_length(box->font, 8)});
    }
    const bool hardware = state != nullptr && (state->flags & graphics_hardware_text) != 0;
    // Hardware text needs a device that supports it and no software font, meaning a blank name or
    // NONE. The margins, row gap and header height depend on this flag, so it is set before they
    // are computed.
    box->cell_text = (blank_name(box->font) || std::memcmp(box->font, "NONE    ", 8) == 0) && hardware;
    if (!box->cell_text && blank_name(box->font)) inset::locale_font(box);
    // the height the host uses for the font
    TextSpec spec{};
    ggstri(&spec);
    std::memcpy(spec.font, box->font, 8);
    spec.height = static_cast<float>(box->text_height);
    spec.text = "X";
    spec.length = 1;
    ggstrl(0, &spec);
    // The host may change the requested height for the font. Taking its answer here keeps all
    // later widths and margins in step with what is drawn.
    if (spec.height > 0) box->text_height = spec.height;

    auto colour = [&](char* into, int slot, const char* fallback) {
        if (const char* c = slot_name(s, slot)) copy_name(into, c);
        else copy_name(into, fallback);
    };
    box->frame_given = given(s, slot_cframe);
    const char* caxis = plot != nullptr ? slot_name(plot, slot::plot::caxis) : nullptr;
    // For the frame the style's border colour comes ahead of the plot's axis colour, while for the
    // text below the plot's colour comes ahead of the style's.
    colour(box->frame, slot_cframe, style.frame_found ? style.frame_colour : caxis);
    const char* ctext = plot != nullptr ? slot_name(plot, slot::plot::ctext) : nullptr;
    colour(box->text_colour, slot_ctext, ctext != nullptr ? ctext : style.text_found ? style.text_colour : nullptr);
    box->fill_given = given(s, slot_cfill) ? 1 : 0;
    colour(box->fill, slot_cfill, nullptr);
    // CFILL without a colour fills with the style's walls; without a style it fills nothing
    if (statement_flag(s, flag_cfill) && !box->fill_given && output_style_on(gd)) {
        char walls[8];
        std::memset(walls, ' ', 8);
        if (gqdsclr(context->graphics_handle, "GraphWalls", 10, walls) != 0 && !blank_name(walls)) {
            std::memcpy(box->fill, walls, 8);
            box->fill_given = 1;
        }
    }
    box->header_fill_given = given(s, slot_cfillh) ? 1 : 0;
    // The header takes over the box's fill and text colour unless it has its own. This has to
    // follow the wall-colour step above, which can still change the fill.
    if (box->header_fill_given) copy_name(box->header_fill, s->options[slot_cfillh].name);
    else std::memcpy(box->header_fill, box->fill, 8);
    if (given(s, slot_cheader)) copy_name(box->header_text_colour, s->options[slot_cheader].name);
    else std::memcpy(box->header_text_colour, box->text_colour, 8);
}

void header_text(ProcedureContext* context, InsetBox* box)
{
    (void)context;
    const StatementNode* s = box->statement;
    std::memset(box->header, ' ', 40);
    box->header_length = 0;
    if (!given(s, slot_header) || s->options[slot_header].ptr == nullptr) return;
    // At most 40 characters are kept. A header of blanks alone ends with length 0 and counts as
    // none, so title_from_group may still supply one.
    const int n = std::clamp(s->options[slot_header].count, 0, 40);
    std::memcpy(box->header, s->options[slot_header].ptr, static_cast<std::size_t>(n));
    box->header_length = trimmed_length(box->header, 40);
}

// One INSET statement's box: 0, 1016 without memory.
// The box's placement, frame, header and gaps from its INSET statement. False when the
// box is not drawn at all (a margin position with CLASS variables).
bool box_layout(ProcedureContext* context, StatementNode* s, InsetBox* box)
{
    const PlotRequest* r = context->current_request;
    const bool stat = context->statistical_graphics != 0;
    std::memset(box->position, ' ', 8);
    std::memset(box->refpoint, ' ', 8);
    std::memset(box->font, ' ', 8);
    box->margin_scale = 1;
    // -1 marks both as not given; valid options replace it further down.
    box->ncols = box->gutter = -1;
    // position first: the font choice reads it
    if (const char* p = slot_name(s, slot_position)) {
        copy_upper(box->position, p);
        box->position_kind = 1;
        const bool classes = r->class_descriptor != nullptr && r->class_descriptor->variable_count > 0;
        // Returns before fonts and header are worked out, so such a box has no measurements and no
        // rows. It stays in the chain and is marked as not drawable.
        if (classes && inset::margin_position(box)) {
            if (inset::once(context, inset::once_margin_class)) {
                if (plot_request_kind(r) == 1) xpmlog(msg::capab::insets_margin_cannot_drawn);
                else xpmlog(msg::univariate::insets_margin_cannot_drawn);
            }
            box->drawable = 0;
            return false;
        }
    } else if (given(s, slot_x) && given(s, slot_y)) {
        // Coordinates count only when no position name is given and both of them are present.
        // Statistical graphics does not accept them, and the box then keeps no position.
        if (stat) {
            xpmlog(msg::speclimits::position_x_y_not);
        } else {
            box->x = number(s, slot_x);
            box->y = number(s, slot_y);
            box->position_kind = 2;
            std::memcpy(box->position, "USER    ", 8);
            box->units = statement_flag(s, flag_data_units) ? 2 : 3;
        }
    }
    if (const char* rp = slot_name(s, slot_refpoint)) {
        // A reference point has meaning only for a box placed by coordinates. In other cases it is
        // ignored, with one message outside statistical graphics.
        if (box->position_kind == 2) copy_upper(box->refpoint, rp);
        else if (!stat && inset::once(context, inset::once_refpoint)) xpmlog(msg::capab::refpoint_applies_inset_placed);
    }
    if (!stat) device_attributes(context, box);
    box->noframe = statement_flag(s, flag_noframe) ? 1 : 0;
    if (const char* c = slot_name(s, slot_cshadow)) {
        copy_name(box->shadow, c);
        box->shadow_given = 1;
        box->shadow_offset = 1;
    }
    header_text(context, box);
    // The range test keeps out missing and absurd values, which would otherwise pass for a real
    // count. A fraction is cut off, so 2.7 gives 2.
    if (given(s, slot_ncols) && std::isfinite(number(s, slot_ncols)) && std::fabs(number(s, slot_ncols)) < 1e6)
        box->ncols = std::trunc(number(s, slot_ncols));
    if (given(s, slot_gutter) && std::isfinite(number(s, slot_gutter)) && std::fabs(number(s, slot_gutter)) < 1e6)
        box->gutter = number(s, slot_gutter);
    if (!stat) {
        // Needs the font and height that device_attributes has settled by now.
        box->header_width = box->header_length > 0 ? inset::width_of(box, box->header, box->header_length) : 0;
        // Half the text height but at most 2.5: height 3 gives 1.5, height 8 gives 2.5. The
        // horizontal margin is the same distance converted to horizontal percent, so that both
        // look equal on the page.
        box->vertical_margin = std::min(0.5 * box->text_height, 2.5);
        box->horizontal_margin = box->vertical_margin * inset::aspect(inset::destination(context));
        box->column_gap = 3 * box->horizontal_margin;
        box->row_gap = box->cell_text ? 0 : box->vertical_margin;
    }
    return true;
}

// What the walk over a box's items has made so far.
struct RowWalk {
    // Last row so far, or null for an empty box. Code that adds rows goes through this pointer,
    // since appending does not search the list.
    InsetEntry* tail = nullptr;
    int sources = 0;      // items that gave rows
    int groups = 0;       // curve groups that gave rows
    int kernel_type = 0;  // of the last kernel group that gave rows
    // DATA= rows are read once per box, even if the item appears again.
    bool data_read = false;
};

// One statistic item (kind 0) or one specification-zone item (kind 1): its row with the
// label and the value text. 0, or 1016 on a memory shortage.
int statistic_row(ProcedureContext* context, InsetBox* box, RowWalk& walk, int code, int kind, double value)
{
    const PlotRequest* r = context->current_request;
    InsetEntry* row = new_row(context, box, &walk.tail);
    if (row == nullptr) return return_code::memory_shortage;
    ++walk.sources;
    row->kind = static_cast<std::uint8_t>(kind);
    // From here on the index is past the keyword, and the label and format markers are consumed
    // below. The caller must not step again.
    ++box->item_index;
    if (kind == 1) row->sub_code = static_cast<std::uint8_t>(code - 76);
    // Label choice in order: the user's text, a colour swatch for a zone, then the catalog
    // message.
    if (item_code(box, box->item_index) == inset_item_label) {
        ++box->item_index;
        const char* text = nullptr;
        int length = 0;
        if (next_label(box, &text, &length)) put_label(row, text, length);
    } else if (kind == 1 && zones_distinguishable(context)) {
        put_label(row, "XX", 2);
        row->swatch = 1;
    } else if (code <= 45) {
        message_label(row, MessageNumber<189>{uniimsg(0, code)});
    } else {
        int shown = code;
        const bool filled = r->fill_count > 0;
        // Without a filled curve the zone codes 76, 77 and 78 take the labels of codes 69, 68 and
        // 75.
        if (kind == 1 && !filled) shown = code == 76 ? 69 : code == 77 ? 68 : 75;
        message_label(row, MessageNumber<431>{uniimsg(1, shown)});
    }
    const FormatValue* format = nullptr;
    if (item_code(box, box->item_index) == inset_item_format) {
        ++box->item_index;
        format = next_format(box);
    } else {
        // The statement's format applies to every statistic without one of its own, integer counts
        // included. Only when both are absent does the format class decide.
        format = statement_format(box);
    }
    const char form = kind == 1 ? 'Z' : code <= 45 ? statistic_class[code] : 'G';
    value_text(row, value, format, form);
    return 0;
}

// The rows of one kernel curve's group; the walk counts the group when it gave rows.
int kernel_group(ProcedureContext* context, StatementNode* s, ClassCell* cell, InsetBox* box, RowWalk& walk, const CellBlock* b, int curve,
                 bool count_each)
{
    // The flag is cleared to see whether this group alone makes rows, and merged with its old
    // value afterwards so that earlier rows are not forgotten.
    const bool before = box->rows_added;
    box->rows_added = 0;
    if (uniiknl(s, &walk.tail, box, cell, context, curve) != 0) return return_code::memory_shortage;
    if (box->rows_added) {
        // When all kernels are shown each counts as a group, so several of them rule out the
        // single-group header.
        if (count_each || walk.groups == 0) ++walk.groups;
        ++walk.sources;
        box->last_group = code_kernel;
        walk.kernel_type = b->curves[curve].kernel_type;
    }
    box->rows_added = box->rows_added || before;
    return 0;
}

// The kernel items: code 58 every kernel curve of the cell in turn (the group's items read
// again for each), 59 and on the (code - 58)-th alone.
int kernel_items(ProcedureContext* context, StatementNode* s, ClassCell* cell, InsetBox* box, RowWalk& walk, int code)
{
    const CellBlock* b = block_of(context, context->current_request, cell);
    const int kernels = b != nullptr ? b->kernel_count : 0;
    // Kernel curves are the last entries of the cell's curve list. With 5 curves of which 2 are
    // kernels they are at 3 and 4, so code 60 (n = 2) reads 3 + 2 - 1 = 4.
    const int first_kernel = b != nullptr ? b->curve_count - kernels : 0;
    if (code == 58) {
        const int start_item = box->item_index, start_label = box->label_index, start_format = box->format_index;
        for (int j = 0; j < kernels; ++j) {
            // Each kernel reads the same items, labels and formats again, so all three indexes
            // return to the group's start.
            box->item_index = start_item;
            box->label_index = start_label;
            box->format_index = start_format;
            if (kernel_group(context, s, cell, box, walk, b, first_kernel + j, true) != 0) return return_code::memory_shortage;
        }
        if (kernels == 0) skip_group(box);
        return 0;
    }
    const int n = code - 58;
    // The cell can have fewer kernels than the plot asked for, which is what uniitst checked. The
    // group is then passed over without a message.
    if (kernels < n) {
        skip_group(box);
        return 0;
    }
    return kernel_group(context, s, cell, box, walk, b, first_kernel + n - 1, false);
}

// The box's rows from its items in order. 0, or 1016 on a memory shortage.
int box_rows(ProcedureContext* context, ClassCell* cell, int panel, StatementNode* s, InsetBox* box, RowWalk& walk)
{
    // The loop has no step of its own. Single statistics move the index past themselves, while
    // groups leave it on their closing code and the step is made here. A new branch must move the
    // index or the loop will not end.
    for (box->item_index = 0; box->item_index < box->item_count;) {
        const int code = item_code(box, box->item_index);
        if (code == inset_item_end) break;
        if (code == inset_item_data) {
            if (!walk.data_read) {
                walk.data_read = true;
                const int rc = uniidat(context, cell, panel, box, &walk.tail);
                if (rc == 0) ++walk.sources;
                // a shortage of memory ends the step; other DATA= problems only lose the rows
                if (rc == return_code::memory_shortage) return rc;
                // If rows were added without setting the tail, it is found by walking the list, so
                // that the next row does not replace them.
                if (walk.tail == nullptr) {
                    for (InsetEntry* row = box->rows; row != nullptr; row = row->next) walk.tail = row;
                }
            }
            ++box->item_index;
            continue;
        }
        if (code == inset_item_label || code == inset_item_format) {
            // a stray marker: pass over it with its text or format
            if (code == inset_item_label) ++box->label_index;
            else ++box->format_index;
            ++box->item_index;
            continue;
        }
        double value = missing_value;
        int kind = 0;
        if (uniitst(code, box, context, cell, &value, &kind) != 0) {
            if (kind >= 6) ++box->item_index;  // past the closing code
            continue;
        }
        if (kind == 0 || kind == 1) {
            if (statistic_row(context, box, walk, code, kind, value) != 0) return return_code::memory_shortage;
            continue;
        }
        if (kind == 6) {
            const int d = code - 49;
            const int n = uniidst(d, s, &walk.tail, box, context, cell);
            if (n < 0) return return_code::memory_shortage;
            if (box->rows_added) {
                ++walk.sources;
                // Counts curves, not items: a distribution fitted twice adds 2, and the box then
                // keeps its curve titles instead of taking a header.
                walk.groups += n;
                box->last_group = static_cast<std::uint8_t>(d);
            }
            ++box->item_index;
            continue;
        }
        if (kernel_items(context, s, cell, box, walk, code) != 0) return return_code::memory_shortage;
        ++box->item_index;
    }
    return 0;
}

// A box whose only rows are one curve group and that has no header of its own takes the
// group's title as its header (a kernel group's own title row goes).
void title_from_group(ProcedureContext* context, ClassCell* cell, InsetBox* box, const RowWalk& walk)
{
    // One group and one source, so any extra statistic, DATA= rows or second curve rules the
    // header out. A header from the user is not replaced.
    if (walk.groups != 1 || walk.sources != 1 || box->header_length != 0 || box->rows == nullptr) return;
    const PlotRequest* r = context->current_request;
    const int last = box->last_group;
    MessageNumber<431> message{};
    if (last == code_kernel) {
        message = msg::after(msg::capab::kernel, walk.kernel_type);
        // The kernel's name is about to be the header, so its row would repeat it. The row count
        // must drop with it, because measure takes the box height from that count.
        if (box->rows->kind == 7) {
            box->rows = box->rows->next;
            --box->row_count;
        }
    } else {
        message = msg::after(msg::capab::normal_curve, last);
    }
    if (line_plot(r)) message = msg::after(msg::capab::normal_line, last);
    const bool sample = r->kind == plot_histogram || r->kind == plot_cdf ||
                        (box->line_estimated && block_of(context, r, cell) != nullptr && block_of(context, r, cell)->key_cell);
    std::memset(box->header, ' ', 40);
    box->header_length = trimmed_length(box->header, std::clamp(xpmstr(box->header, 40, message), 0, 40));
    box->header_sample = sample ? 1 : 0;
    if (context->statistical_graphics == 0) {
        box->header_width = inset::width_of(box, box->header, box->header_length);
        // Room for the line sample beside the header: four blanks for the sample, as in measure,
        // and one to separate it.
        if (sample) box->header_width += 5 * inset::width_of(box, " ", 1);
        // With the title in the header the rows need neither title nor sample, so they become
        // plain rows and measure gives them no space for either.
        for (InsetEntry* row = box->rows; row != nullptr; row = row->next) row->kind = row->kind == 1 ? 1 : 0;
    }
}

// Creates, links and fills the box of one INSET statement, in a fixed order: layout, rows, header
// from a group, measuring. Returns 0 or the memory-shortage code. A box that cannot be drawn stays
// in the chain with `drawable` 0.
int build_box(ProcedureContext* context, ClassCell* cell, int panel, StatementNode* s, InsetBox** chain_tail)
{
    auto* box = static_cast<InsetBox*>(allocate(context, sizeof(InsetBox)));
    if (box == nullptr) return return_code::memory_shortage;
    if (*chain_tail != nullptr) (*chain_tail)->next = box;
    else context->insets = box;
    *chain_tail = box;
    box->statement = s;
    const OptionSlot* items = slot_of(s, slot_items);
    // The box points at the statement's item list and does not copy it, so the statement must
    // outlive the box.
    box->items = items != nullptr && items->given == option_list ? static_cast<double*>(items->ptr) : nullptr;
    box->item_count = box->items != nullptr ? items->count : 0;
    box->drawable = 1;
    if (!box_layout(context, s, box)) return 0;

    RowWalk walk;
    if (const int rc = box_rows(context, cell, panel, s, box, walk); rc != 0) return rc;
    title_from_group(context, cell, box, walk);
    // Kernel name rows that did not move to the header become ordinary starting rows. This must
    // come before measuring, which does not treat kind 7 as a curve row.
    for (InsetEntry* row = box->rows; row != nullptr; row = row->next)
        if (row->kind == 7) row->kind = 3;
    if (context->statistical_graphics == 0) inset::measure(box, false);
    if (box->row_count == 0) {
        if (inset::once(context, inset::once_no_rows)) xpmlog(msg::capab::inset_no_entries_can);
        box->drawable = 0;
    }
    return 0;
}

}  // namespace

// Builds the chain of inset boxes for one cell and panel of the current plot, starting afresh on
// each call. Returns 0, also when there is nothing to build, or the error code of the box that
// failed.
int uniins(ProcedureContext* context, ClassCell* cell, int panel)
{
    PlotRequest* r = context->current_request;
    context->insets = nullptr;
    if (r == nullptr || r->statement == nullptr) return 0;
    InsetBox* tail = nullptr;
    // Takes the INSET statements that directly follow the plot statement; the first other
    // statement ends the run, so an inset belongs to the plot before it.
    for (StatementNode* s = r->statement->next; s != nullptr && starts_with(s, "INS"); s = s->next) {
        if (const int rc = build_box(context, cell, panel, s, &tail); rc != 0) {
            context->insets = nullptr;  // a half-built chain is not drawn
            return rc;
        }
    }
    return 0;
}

namespace inset {

void row_value(InsetEntry* row, double value, const FormatValue* format, char form) { value_text(row, value, format, form); }

// Fills a row's value from a curve's fit, with the same qualifier and p-value rules as a group
// row. It covers sub-keywords 4-25; the parameters 0-3 would come out missing.
void curve_row_value(InsetEntry* row, InsetBox* box, const CurveRecord& curve, int sub, const FormatValue* format)
{
    char qualifier = ' ';
    const double value = fit_value(curve, sub, &qualifier);
    curve_value(row, box, value, qualifier, sub, format);
}

void row_label(InsetEntry* row, const char* text, int length) { put_label(row, text, length); }
void row_message_label(InsetEntry* row, MessageNumber<189> message) { message_label(row, message); }
void row_message_label(InsetEntry* row, MessageNumber<431> message) { message_label(row, message); }
bool next_user_label(InsetBox* box, const char** text, int* length) { return next_label(box, text, length); }
const FormatValue* next_user_format(InsetBox* box) { return next_format(box); }
const FormatValue* box_format(const InsetBox* box) { return statement_format(box); }
int box_item(const InsetBox* box, int k) { return item_code(box, k); }
// Format class of a statistic code, with the general form for codes outside 0-45, such as the
// capability ones.
char statistic_form(int code) { return code >= 0 && code <= 45 ? statistic_class[code] : 'G'; }

}  // namespace inset

}  // namespace qel
