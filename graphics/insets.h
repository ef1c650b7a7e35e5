// Insets of device-graphics plots: the rows of an INSET statement for one cell, their
// measuring and box size, the placement inside the plot or in a margin, and the drawing.
// The statistical-graphics path uses the row builders and the tables too.
#pragma once
#include <cstdint>

#include "driver/context.h"
#include "driver/records.h"

namespace qel {

struct GraphDest;

// Inset keyword codes of the item list.
inline constexpr int inset_item_label = 100;
inline constexpr int inset_item_format = 200;
inline constexpr int inset_item_end = 300;
inline constexpr int inset_item_data = 400;

// Label message of a statistic keyword: catalog 431 when `capability`, else 189.
int uniimsg(int capability, int code);
// Value and availability of keyword `code` for the cell: 0 with the value, non-zero when
// skipped (the item index then lies past the keyword and its label and format items, or
// at a curve group's closing code). *kind: 0 statistic, 1 zone percentage, 6 distribution,
// 7 kernel.
int uniitst(int code, InsetBox* box, ProcedureContext* context, ClassCell* cell, double* value, int* kind);
// The tables behind fitted-curve rows.
int unialloff(int distribution, int i);
int unidistmsg(int distribution, int sub_code);
int unidistname(int distribution, char* buffer16);
int uninparms(int distribution);
int uniknlmsg(int sub_code, int offset);
// Rows of a distribution group (count of matching curves, -1 out of memory) and of one
// kernel curve (0, or 1016).
int uniidst(int distribution, StatementNode* statement, InsetEntry** tail, InsetBox* box, ProcedureContext* context,
            ClassCell* cell);
int uniiknl(StatementNode* statement, InsetEntry** tail, InsetBox* box, ClassCell* cell, ProcedureContext* context, int curve);
// Default corners and duplicate positions.
void uniipos(ProcedureContext* context);
// Rows of the INSET DATA= data set for the cell: 0, 108, 1008 or 1016.
int uniidat(ProcedureContext* context, ClassCell* cell, int panel, InsetBox* box, InsetEntry** tail);
// Switches a margin inset from cell text to the locale font and measures it again
// (margin 0 top, anything else the other margins).
void uniuncell(InsetBox* box, int margin);

// Shared by the inset files.
namespace inset {

// Once-per-run note flags, one byte each, in ProcedureContext::inset_once.
enum Once : int {
    once_font, once_refpoint, once_no_rows, once_normaltest, once_pnormal, once_weibull2, once_kernel_none,
    once_margin_class, once_corners, once_duplicates, once_name, once_data_x, once_data_y, once_percent_x,
    once_percent_y, once_shrunk, once_shrunk_user, once_noframe_shadow, once_noframe_fill, once_noframe_header,
    once_noframe_frame, once_header_fill, once_var_missing, once_class_first, once_class_second, once_by_sync,
    once_distribution,  // + DistributionCode (9 entries)
    once_count = once_distribution + 9,
};
bool once(ProcedureContext* context, int flag);

// The memory of boxes and rows: the BY-group pool, else the run pool.
void* allocate(ProcedureContext* context, std::size_t size);
// Measures a text in the inset's font and height (horizontal percent).
double width_of(const InsetBox* box, const char* text, int length);
// Blank widths, widest titles and labels, label and value columns, contents width and
// box height; `always_gap` counts the column gap also without values.
void measure(InsetBox* box, bool always_gap);
// Multiplies every length of the box's text and spacing by f.
void scale(InsetBox* box, double f, bool columns);
bool position_is(const InsetBox* box, const char* name);
bool margin_position(const InsetBox* box);
// The header band below the box top.
void header_band(InsetBox* box);
GraphDest* destination(const ProcedureContext* context);
// The aspect factor of the page: a vertical length v spans v x aspect horizontal percent.
double aspect(const GraphDest* gd);
// The locale font for an inset that leaves cell text.
void locale_font(InsetBox* box);

// Row helpers the statistical-graphics insets share with the device rows.
// The value text of a row: `format` when given, else by form: 'I' integer, 'P' probability,
// 'G' general, 'Z' percentage (with "%").
void row_value(InsetEntry* row, double value, const FormatValue* format, char form);
// A fitted curve's result of sub-keyword 4 and above: p-values carry their prefix.
void curve_row_value(InsetEntry* row, InsetBox* box, const CurveRecord& curve, int sub, const FormatValue* format);
void row_label(InsetEntry* row, const char* text, int length);
void row_message_label(InsetEntry* row, int catalog, int number);
// The next user label (false when the list has none) and the next user format.
bool next_user_label(InsetBox* box, const char** text, int* length);
const FormatValue* next_user_format(InsetBox* box);
const FormatValue* box_format(const InsetBox* box);
int box_item(const InsetBox* box, int k);
// The value form of statistic code 0-45 ('I', 'P' or 'G').
char statistic_form(int code);

// INSET DATA= observations for the statistical graphics: the reader of the box's data set
// (0 with *reader, else 1008 or 1016; set up once a run), the start of the current BY group
// (0, or 108 with the notes once a run), and the next observation that applies to the
// current variable and the given level texts (a null level matches every value): 1 with
// its label and value (24 characters each, blank-filled), 0 at the end of the group.
int data_reader(ProcedureContext* context, const InsetBox* box, void** reader);
int data_rewind(ProcedureContext* context, void* reader);
int data_next(ProcedureContext* context, void* reader, const InsetBox* box, const char* const levels[2], const int level_lengths[2],
              InsetEntry* row);

}  // namespace inset

}  // namespace qel
