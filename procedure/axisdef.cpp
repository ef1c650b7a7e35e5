// Stored axis definitions: HAXIS= and VAXIS= name a member of the run's global catalog
// (written by an AXISn statement), which axisprs turns into the request's AxisDefinition;
// unilvax reads one of its text streams into lines of text records. Without the option
// axisprs fills the same record with its defaults, so every chart has both axes filled.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/connection.h"
#include "graphics/graphics.h"
#include "host/axisdef.h"
#include "host/machine.h"
#include "records/plotchecks.h"
#include "records/plots.h"
#include "records/statements.h"
#include "capability_slots.h"

namespace qel {

namespace {

constexpr int slot_haxis = slot::plot::haxis;
constexpr int slot_midpoints = slot::plot::midpoints;
constexpr int slot_ctext = slot::plot::ctext;
constexpr int slot_waxis = slot::plot::waxis;
constexpr int slot_hoffset = slot::plot::hoffset;
constexpr int slot_voffset = slot::plot::voffset;
constexpr int slot_endpoints = slot::plot::endpoints;
constexpr int flag_pctlscale = flag::plot::pctlscale;
constexpr int flag_turnvlabels = flag::plot::turnvlabels;

// Given for an item with an unknown tag, one cut off by the end of its stream, or a tick number
// out of range.
constexpr int result_bad_item = 4;
constexpr int result_storage = return_code::statement_error;
// unilvax gives this code when the pool has no room for a line or a text; the other functions give
// result_storage for the same trouble.
constexpr int result_text_storage = return_code::memory_shortage;
constexpr int result_unreadable = return_code::variables_or_graphics;
// The definition could be read, but its contents are refused: order values that are too few or
// uneven, or tick values turned too far.
constexpr int result_invalid = 3000;

// Both template text records (label first, then value) come in one block.
constexpr std::size_t template_block_size = 2 * sizeof(TextSpec);

// The stream buffer, the templates, the lines and the texts come from this pool. The pointer
// arrays and the ORDER values come from the run's own pool instead, so a release has to name the
// right one.
MemoryPool* global_pool() { return v_global_gcb_anchor->global_pool; }

// A NUL counts as a blank, so a zero-filled name and a blank-padded one both test as blank. A
// length of 0 gives true.
bool blank(const char* name, int length = 8)
{
    for (int i = 0; i < length; ++i)
        if (name[i] != ' ' && name[i] != '\0') return false;
    return true;
}

// Names are eight characters padded with blanks and have no terminator, so they are copied and
// cleared by length and not with string functions.
void blank_name(char* name) { std::memset(name, ' ', 8); }

// Truncated toward zero into an int16 field; a value outside it (or not a number) is -1.
std::int16_t truncated16(double v)
{
    // The bounds lie one beyond the int16 range because the fraction is cut afterwards: 32767.9
    // becomes 32767 and -32768.5 becomes -32768. The test is negated so that a NaN, which fails
    // both comparisons, also ends up as -1.
    if (!(v > -32769 && v < 32768)) return -1;
    return static_cast<std::int16_t>(std::trunc(v));
}

// Items follow one another without padding, so a number may start at any address; copying its
// bytes avoids a misaligned read. get_int16 does the same.
double get_double(const unsigned char* p)
{
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::int16_t get_int16(const unsigned char* p)
{
    std::int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The size of the item at `at`, or 0 when its tag is not known or it runs past the end
// of the stream (a cut item is treated like an unknown one).
int item_size_at(const unsigned char* stream, int length, int at)
{
    // The caller must have checked that `at` is below length; the loops here do so in their
    // conditions.
    const unsigned char tag = stream[at];
    int size = axis_item_size(tag);
    if (size == 0) return 0;
    // Fonts and texts vary in size: the byte after the tag is a count from 0 to 255, added to the
    // fixed part. A text of 5 characters is 5 bytes longer than an empty one. The count byte
    // itself must lie within the stream before it is read.
    if (tag == 'F' || tag == 'Q') {
        if (at + 1 >= length) return 0;
        size += stream[at + 1];
    }
    return at + size <= length ? size : 0;
}

// Writes what a bad item means; the result the caller gives.
int bad_item(unsigned char tag)
{
    if (tag == 0) xpmlog(msg::speclimits::stored_axis_definition_holds);
    else xpmlog(msg::speclimits::stored_axis_definition_holds_item);
    return result_bad_item;
}

// The 'H' unit letter as ggl2pct's unit code; -1 for a letter not in the list.
int unit_code(unsigned char letter)
{
    // strchr also finds the terminator of the list, so a zero letter would otherwise come back as
    // a unit one past the last.
    if (letter == 0) return -1;
    const char* p = std::strchr(axis_unit_letters, letter);
    return p != nullptr ? static_cast<int>(p - axis_unit_letters) : -1;
}

// Angles are compared with a margin: 90.1 counts as 90, while 90.125 does not.
bool about(double a, double b) { return std::fabs(a - b) < 0.125; }

// The open catalog directory, member and stream buffer of one axisprs call.
struct OpenDefinition {
    // A null pointer means that there is nothing to close or give back; axisprs relies on this
    // when it cleans up after a failure at any step.
    void* directory = nullptr;
    void* member = nullptr;
    unsigned char* buffer = nullptr;
    int capacity = 0;
};

// Reads the member's next record into the stream buffer; its length, or -1.
int read_record(OpenDefinition& open)
{
    MemberReadRequest request{};
    request.buffer = open.buffer;
    request.capacity = open.capacity;
    // A byte count below zero or above the capacity is treated as a failed read, so the parsers
    // can use the returned length as the end of valid data in the buffer.
    if (xlmread(open.member, &request) != 0 || request.bytes_read < 0 || request.bytes_read > open.capacity) return -1;
    return request.bytes_read;
}

struct AxisContext {
    ProcedureContext* context;
    PlotRequest* request;
    AxisDefinition* axis;
    int direction;  // 1 horizontal, 2 vertical
    // Ticks stand across their axis, so their height is converted along the other direction: 2 for
    // a horizontal axis, 1 for a vertical one.
    int cross_direction;
    const char* option;  // "HAXIS=" or "VAXIS="
};

// A tick stream (major or minor ticks) into its tick fields.
int read_tick_stream(const AxisContext& a, const unsigned char* stream, int length, bool major)
{
    AxisDefinition* axis = a.axis;
    for (int at = 0; at < length;) {
        const unsigned char tag = stream[at];
        const int size = item_size_at(stream, length, at);
        if (size == 0) return bad_item(tag);
        const unsigned char* item = stream + at + 1;
        switch (tag) {
        case 'C': std::memcpy(major ? axis->tick_colour : axis->minor_tick_colour, item, 8); break;
        case 'H':
            (major ? axis->major_tick : axis->minor_tick) = ggl2pct(0, unit_code(item[0]), a.cross_direction, get_double(item + 1));
            break;
        case 'N':
            (major ? axis->major_tick_count : axis->minor_tick_count) = get_int16(item);
            if (major) xpmlog(msg::speclimits::number_major_ticks_axis);
            break;
        // This replaces the width that fill_definition set earlier, also when that one came from
        // WAXIS=.
        case 'W': (major ? axis->major_tick_width : axis->minor_tick_width) = truncated16(get_double(item)); break;
        default: break;
        }
        at += size;
    }
    return 0;
}

// Counts the texts and the highest tick number of the tick-value stream before it is read.
int prescan_values(AxisDefinition* axis, const unsigned char* stream, int length)
{
    for (int at = 0; at < length;) {
        const unsigned char tag = stream[at];
        const int size = item_size_at(stream, length, at);
        // a tick number below 1 would index the tick lines before their start
        const bool bad_tick = size != 0 && tag == 'T' && get_int16(stream + at + 1) < 1;
        if (size == 0 || bad_tick) {
            // Both counts select a mode that uses a pointer array, and no array exists after this
            // failure.
            axis->indexed_value_text_count = 0;
            axis->highest_tick = 0;
            return bad_item(bad_tick ? 'T' : tag);
        }
        if (tag == 'Q') {
            ++axis->value_text_count;
            ++axis->indexed_value_text_count;
        } else if (tag == 'T') {
            const int k = get_int16(stream + at + 1);
            if (k > axis->highest_tick) axis->highest_tick = k;
        }
        at += size;
    }
    return 0;
}

// Step F: the ORDER values of the definition.
int read_order(const AxisContext& a, OpenDefinition& open, std::uint8_t header_flags)
{
    const StatementNode* s = a.request->statement;
    AxisDefinition* axis = a.axis;
    if (a.direction == 1 && (given(s, slot_midpoints) || (slot_of(s, slot_endpoints) && s->options[slot_endpoints].given == option_list))) {
        // The count is 1 with no values behind it: order_values stays null from fill_definition,
        // so it must not be read on the strength of this count.
        axis->order_count = 1;  // set aside: the bin checks report and clear it
        return 0;
    }
    // The percentile scale lies on the horizontal axis, or on the vertical one when the chart is
    // rotated; stored values for that axis are skipped with a message.
    const bool probability_axis = a.request->rotate ? a.direction == 2 : a.direction == 1;
    if ((a.request->kind == plot_probability || statement_flag(s, flag_pctlscale)) && probability_axis) {
        xpmlog(msg::univariate::order_values_definition_ignored, a.option);
        return 0;
    }
    const int bytes = read_record(open);
    if (bytes < 0) {
        xpmlog(msg::speclimits::part_stored_axis_definition, "ORDER");
        return result_unreadable;
    }
    if (header_flags & axis_order_texts) {
        xpmlog(msg::univariate::order_values_definition_not, a.option);
        return result_invalid;
    }
    // Bytes beyond the last whole double are dropped: 20 bytes hold two values.
    const int n = bytes / 8;
    double* values = nullptr;
    if (n > 0) {
        const std::size_t size = static_cast<std::size_t>(n) * sizeof(double);
        values = static_cast<double*>(vmalcp_handler(a.context->run_pool, size, module_request | pool_zero_fill));
        if (values == nullptr) {
            xmemmsg(size);
            return result_storage;
        }
        // The values are copied out because the stream buffer is given back at the end of axisprs,
        // while the axis record keeps pointing to them.
        std::memcpy(values, open.buffer, size);
    }
    if (n < 2) {
        xpmlog(msg::speclimits::order_needs_least_two);
        return result_invalid;
    }
    for (int k = 1; k < n; ++k)
        if (!(values[k] > values[k - 1])) {  // a NaN fails here too
            xpmlog(msg::speclimits::order_values_must_increase);
            return result_invalid;
        }
    // The first step is the yardstick for the others. 0, 10, 20 passes; 0, 10, 25 gives a
    // difference of 5 and is refused.
    const double d = values[1] - values[0];
    // The allowance grows with the size of the values, since steps such as 0.1 have no exact
    // binary form. As the values increase, the largest magnitude is at one of the two ends. The
    // outer fmax keeps the allowance above zero.
    const double tolerance = std::fmax(1000 * unit_roundoff * std::fmax(std::fabs(values[0]), std::fabs(values[n - 1])), unit_roundoff);
    for (int k = 1; k < n; ++k) {
        const double off = (values[k] - values[k - 1]) - d;
        // An infinite end value makes the tolerance infinite too, and the comparison alone would
        // then let it pass; isfinite stops it.
        if (!std::isfinite(off) || !(std::fabs(off) <= tolerance)) {
            xpmlog(msg::speclimits::order_values_must_evenly);
            return result_invalid;
        }
    }
    // The axis record is set only after the checks, so a refused list leaves it with a count of 0
    // and a null pointer.
    axis->order_values = values;
    axis->order_count = n;
    return 0;
}

// Opens the catalog and the member and reads the header (step A.4).
int open_definition(const AxisContext& a, int slot, OpenDefinition& open, AxisHeader* header)
{
    const GraphicsControlRecord* record = a.context->graphics_catalog_record;
    void* catalog = record != nullptr ? record->device_tables : nullptr;
    if (xldopen(catalog, "GLOBAL  ", 0, &open.directory) < 0 || open.directory == nullptr) {
        // The pointer is cleared on failure so that the clean-up in axisprs does not try to close
        // a directory that was not opened.
        open.directory = nullptr;
        xpmlog(msg::speclimits::catalog_stored_axis_definitions);
        return result_unreadable;
    }
    // the member name comes from the option's number only: FOO3 reads AXIS3
    char value[8];
    std::memcpy(value, a.request->statement->options[slot].name, 8);
    wzstrup(value, 8);
    char text[8];
    std::int32_t number = 0;
    znamsuf(1, value, 8, text, 8, &number);
    MemberDescription description{};
    description.catalog = catalog;
    description.name_length = 8;
    znamfix(1, "AXI", 3, number, 5, description.name, 8);
    std::memcpy(description.type, "GLOBAL  ", 8);
    description.buffer_size = 256;
    description.mode = 1;
    MemberReadRequest request{};
    // The member's first record goes straight over the defaults that axisprs put in the header, so
    // fill_definition need not know which of the two it is given.
    request.buffer = header->data();
    request.capacity = static_cast<std::int32_t>(axis_header_size);
    if (xlmopen(&description, &open.member) != 0 || open.member == nullptr) {
        open.member = nullptr;
        // the user's way out: which definition, where it was asked for, and what defines it
        xpmlog(msg::speclimits::stored_axis_definition_not_found, a.request->statement->line, a.option, number, number);
        return result_unreadable;
    }
    if (xlmread(open.member, &request) != 0) {
        xpmlog(msg::speclimits::stored_axis_definition_cannot);
        return result_unreadable;
    }
    return 0;
}

// Steps A.5 to A.12, once the header is known.
int fill_definition(const AxisContext& a, const AxisHeader& header, bool with_definition, OpenDefinition& open)
{
    const StatementNode* s = a.request->statement;
    AxisDefinition* axis = a.axis;
    const int direction = a.direction;
    // geometry
    auto position = [&](AxisHeaderField value_field, AxisHeaderField unit_field, int along, double* value, std::int32_t* unit) {
        // A negative number in the header stands for "not given". Others are converted to percent
        // along the given direction. The test is written so that a NaN also counts as not given.
        const double v = axis_get<double>(header, value_field);
        if (v >= 0) {
            *unit = axis_get<std::int16_t>(header, unit_field);
            *value = ggl2pct(0, *unit, along, v);
        } else {
            *value = -1;
            *unit = -1;  // the chart takes a unit of 0 or more as "given"
        }
    };
    position(axis_field::origin_x, axis_field::origin_x_unit, 1, &axis->origin_x, &axis->origin_x_unit);
    position(axis_field::origin_y, axis_field::origin_y_unit, 2, &axis->origin_y, &axis->origin_y_unit);
    axis->horizontal_alignment = 'C';
    axis->vertical_alignment = 'M';
    const int offset_slot = direction == 1 ? slot_hoffset : slot_voffset;
    if (given(s, offset_slot)) {
        // The option's number is taken as it stands, without a unit conversion, and the header's
        // offsets are ignored. HOFFSET=5 puts 5 at both ends; a vertical axis gets the number at
        // its high end only, and -1 at the low one.
        axis->extent_high = number(s, offset_slot);
        axis->extent_low = direction == 1 ? number(s, offset_slot) : -1;
    } else {
        // The axis record has no unit field for the offsets, so the unit is dropped after the
        // conversion.
        std::int32_t unit = 0;
        position(axis_field::start_offset, axis_field::start_offset_unit, direction, &axis->extent_low, &unit);
        position(axis_field::end_offset, axis_field::end_offset_unit, direction, &axis->extent_high, &unit);
    }
    position(axis_field::length, axis_field::length_unit, direction, &axis->length, &axis->length_unit);
    const bool waxis = given(s, slot_waxis);
    const std::int16_t width = axis_get<std::int16_t>(header, axis_field::width);
    // WAXIS= wins over the definition's width, which counts from 1 up; 0 or less becomes -1. The
    // same option sets both tick widths, which are 1 without it.
    axis->width = waxis ? truncated16(number(s, slot_waxis)) : width >= 1 ? width : -1;
    axis->major_tick_width = axis->minor_tick_width = waxis ? truncated16(number(s, slot_waxis)) : 1;
    const std::int16_t style = axis_get<std::int16_t>(header, axis_field::line_style);
    axis->line_type = style >= 0 ? style : -1;
    std::memcpy(axis->colour, header.data() + axis_field::colour.offset, 8);
    // A zero-filled colour is turned into blanks, so that the field has one form for "no colour".
    if (blank(axis->colour)) blank_name(axis->colour);
    axis->scale_base = axis_get<double>(header, axis_field::scale_base);
    axis->scale_style = axis_get<std::int16_t>(header, axis_field::scale_style);
    if (axis->scale_base > 0) xpmlog(msg::univariate::logarithmic_scale_definition_not, a.option);

    std::int16_t lengths[axis_stream_count];
    for (int k = 0; k < axis_stream_count; ++k) lengths[k] = axis_get<std::int16_t>(header, axis_stream_lengths[k]);
    const auto length_of = [&](AxisStream stream) { return lengths[static_cast<int>(stream)]; };
    // The sign of a length carries meaning: 0 says that the part is switched off, above 0 that a
    // record follows, and below 0 that there is no record and the part keeps its defaults.
    axis->no_tick_values = length_of(AxisStream::values) == 0;
    axis->no_axis_label = length_of(AxisStream::label) == 0;
    axis->no_major_ticks = length_of(AxisStream::major) == 0;
    axis->no_minor_ticks = length_of(AxisStream::minor) == 0;
    // These must be reset before any stream is read: prescan_values and unilvax count up from what
    // they find, and an axis record filled before would keep its old pointers.
    axis->value_lines = axis->label_lines = nullptr;
    axis->value_texts = nullptr;
    axis->tick_lines = nullptr;
    axis->value_text_count = axis->indexed_value_text_count = axis->highest_tick = 0;
    axis->text_line_count = 0;
    axis->label_stream_given = axis->label_has_text = 0;
    blank_name(axis->tick_colour);
    blank_name(axis->minor_tick_colour);
    axis->major_tick = axis->minor_tick = -1.0;
    axis->major_tick_count = axis->minor_tick_count = -1;
    // Missing, and not 0, so that unilvax can tell an angle that was left out from an explicit 0.
    axis->value_angle = axis->value_rotate = axis->label_angle = axis->label_rotate = missing_value;
    axis->value_orientation = axis->label_angle_mode = 0;
    axis->order_count = 0;
    axis->order_values = nullptr;
    axis->tick_label_offset = -1;
    // Without the option no member is open, so the defaults set so far are the whole result.
    if (!with_definition) return 0;

    // one buffer for the longest stream
    int longest = 0;
    // With lengths of 40, -1, 0, 12, 0 and 24, for example, the buffer gets 40 bytes. If none is
    // above 0, no buffer is needed because no record is read.
    for (int k = 0; k < axis_stream_count; ++k)
        if (lengths[k] > longest) longest = lengths[k];
    if (longest > 0) {
        open.buffer =
            static_cast<unsigned char*>(vmalcp_handler(global_pool(), static_cast<std::size_t>(longest), module_request | pool_bit_4));
        if (open.buffer == nullptr) {
            xmemmsg(static_cast<std::size_t>(longest));
            return result_storage;
        }
        open.capacity = longest;
    }

    if (length_of(AxisStream::values) > 0) {
        const int bytes = read_record(open);
        if (bytes < 0) {
            xpmlog(msg::speclimits::tick_values_stored_axis);
            return result_unreadable;
        }
        if (int rc = prescan_values(axis, open.buffer, bytes); rc != 0) return rc;
        if (axis->highest_tick > 0 || axis->indexed_value_text_count > 0) {
            const bool ticks = axis->highest_tick > 0;
            // One pointer for each tick up to the highest, or else one for each text. With a
            // highest tick of 7 there are 7 entries, tick k at index k - 1; the zero fill leaves
            // null for ticks that the stream does not name.
            const std::size_t size = sizeof(void*) * static_cast<std::size_t>(ticks ? axis->highest_tick : axis->indexed_value_text_count);
            void* array = vmalcp_handler(a.context->run_pool, size, module_request | pool_zero_fill);
            if (array == nullptr) {
                xmemmsg(size);
                return result_storage;
            }
            if (ticks) {
                axis->tick_lines = static_cast<AxisTextLine**>(array);
                // Tick numbers win over plain counting. Clearing this count keeps unilvax out of
                // its indexed mode, whose array is not allocated here; value_text_count still
                // holds the total.
                axis->indexed_value_text_count = 0;
            } else {
                axis->value_texts = static_cast<TextSpec**>(array);
            }
        }
        if (int rc = unilvax(a.request, axis, direction, open.buffer, bytes, 1); rc != 0) return rc;
        if (direction == 1) {
            // unilvax has replaced a missing angle with 0 by now, so the range test and the
            // orientation work on a real number. Only the angle decides here: 0 gives 3, while 45
            // gives 2.
            if (axis->value_angle < -90 || axis->value_angle > 90) {
                xpmlog(msg::speclimits::tick_values_horizontal_axis);
                return result_invalid;
            }
            axis->value_orientation = std::fabs(axis->value_angle) <= 0.0125 ? 3 : 2;
        }
    }
    if (length_of(AxisStream::label) > 0) {
        const int bytes = read_record(open);
        if (bytes < 0) {
            xpmlog(msg::speclimits::label_stored_axis_definition);
            return result_unreadable;
        }
        // Set for a label record even if it holds no text; label_has_text is set separately, once
        // unilvax meets a text item.
        axis->label_stream_given = 1;
        if (int rc = unilvax(a.request, axis, direction, open.buffer, bytes, 0); rc != 0) return rc;
    }
    // The record still has to be read, or the next read would take it for the major ticks.
    if (length_of(AxisStream::third) > 0 && read_record(open) < 0) return result_unreadable;  // not used
    if (length_of(AxisStream::major) > 0) {
        const int bytes = read_record(open);
        if (bytes < 0) {
            xpmlog(msg::speclimits::major_ticks_stored_axis);
            return result_unreadable;
        }
        if (int rc = read_tick_stream(a, open.buffer, bytes, true); rc != 0) return rc;
    }
    if (length_of(AxisStream::minor) > 0) {
        const int bytes = read_record(open);
        if (bytes < 0) {
            xpmlog(msg::speclimits::part_stored_axis_definition, "MINOR");
            return result_unreadable;
        }
        if (int rc = read_tick_stream(a, open.buffer, bytes, false); rc != 0) return rc;
    }
    if (length_of(AxisStream::order) > 0) return read_order(a, open, static_cast<std::uint8_t>(header[axis_field::flags.offset]));
    return 0;
}

// The colours the chart reads for the tick values and the label: those of their first
// texts (the definition's colour unless the stream names one).
void text_colours(AxisDefinition* axis)
{
    const TextSpec* value = axis->value_template.first_text;
    const TextSpec* label = axis->label_template.first_text;
    std::memcpy(axis->value_colour, value->colour_name, 8);
    std::memcpy(axis->label_colour, label->colour_name, 8);
}

// A new text record of a line: zero-filled from the global pool.
TextSpec* new_text(int flags)
{
    // A null result has already been reported here; the caller only has to return its code. The
    // same holds for new_line.
    auto* spec = static_cast<TextSpec*>(vmalcp_handler(global_pool(), sizeof(TextSpec), flags));
    if (spec == nullptr) xmemmsg(sizeof(TextSpec));
    return spec;
}

AxisTextLine* new_line()
{
    auto* line = static_cast<AxisTextLine*>(vmalcp_handler(global_pool(), sizeof(AxisTextLine), module_request | pool_zero_fill));
    if (line == nullptr) xmemmsg(sizeof(AxisTextLine));
    return line;
}

// Takes the record out of its line's chain (it holds no text).
void unhook(AxisTextLine* line, TextSpec* spec)
{
    // The record must be the last of its chain, as its own `next` is not looked at. With a
    // predecessor, that one becomes the end; without one, the line is left with no first text. The
    // storage is not released here.
    if (spec->previous != nullptr) spec->previous->next = nullptr;
    else if (line != nullptr && line->first_text == spec) line->first_text = nullptr;
    spec->previous = nullptr;
}

}  // namespace

// Works with one current record that collects colour, font and height until a text item fills it;
// a copy then becomes the new current record, so attributes carry on. RED, "A", BLUE, "B" gives a
// red A, a blue B and an empty blue record, which is dropped at the end. The template's first text
// must exist, and for kind 1 prescan_values must have run and its array must be allocated.
int unilvax(PlotRequest* request, AxisDefinition* axis, int direction, const unsigned char* stream, int length, int kind)
{
    const StatementNode* s = request->statement;
    const bool values = kind == 1;
    AxisTextLine* line = new_line();
    if (line == nullptr) return result_text_storage;
    (values ? axis->value_lines : axis->label_lines) = line;
    const bool tick_mode = values && axis->highest_tick > 0;
    const bool indexed_mode = values && axis->indexed_value_text_count > 0;
    AxisTextLine* template_line = values ? &axis->value_template : &axis->label_template;
    TextSpec* template_text = template_line->first_text;
    line->justification = direction == 1 ? text_centre : text_end;

    TextSpec* spec = new_text(module_request | pool_zero_fill);
    if (spec == nullptr) return result_text_storage;
    ggstri(spec);
    // The definition's own colour comes first, then CTEXT=, then blank.
    if (!blank(axis->colour)) std::memcpy(spec->colour_name, axis->colour, 8);
    else if (given(s, slot_ctext)) std::memcpy(spec->colour_name, s->options[slot_ctext].name, 8);
    else blank_name(spec->colour_name);
    spec->justification = line->justification;
    spec->mode = 1;
    blank_name(spec->font);
    line->first_text = spec;
    template_line->justification = line->justification;
    *template_text = *spec;
    // The template is a copy of the attributes only and must not be linked into the line's chain.
    template_text->next = template_text->previous = nullptr;

    // The references let one loop serve values and label. An angle or rotation belongs to the
    // whole stream, not to a single text, so the last item given counts.
    double& angle = values ? axis->value_angle : axis->label_angle;
    double& rotate = values ? axis->value_rotate : axis->label_rotate;
    // The template takes the first colour, font, height and justification of the stream; later
    // ones change the current record or line alone.
    bool first_colour = true, first_font = true, first_height = true, first_justify = true;
    bool template_frozen = false;  // from the second TICK= on
    bool first_tick = true;
    int next_value_text = 0;

    for (int at = 0; at < length;) {
        const unsigned char tag = stream[at];
        const int size = item_size_at(stream, length, at);
        if (size == 0) return bad_item(tag);
        const unsigned char* item = stream + at + 1;
        switch (tag) {
        case 'A': angle = get_double(item); break;
        case 'R': rotate = get_double(item); break;
        case 'C':
            std::memcpy(spec->colour_name, item, 8);
            if (first_colour && !template_frozen) std::memcpy(template_text->colour_name, item, 8);
            first_colour = false;
            break;
        case 'F': {
            char name[256];
            std::memset(name, ' ', sizeof name);
            // The count byte is at most 255, so the name fits and at least one blank always
            // follows it.
            std::memcpy(name, item + 1, item[0]);
            ggfname(name, spec->font);
            spec->font_given = 1;
            if (first_font && !template_frozen) {
                std::memcpy(template_text->font, spec->font, 8);
                template_text->font_given = 1;
            }
            first_font = false;
            break;
        }
        case 'H':
            // Text height is measured along the vertical direction for both axes, unlike the
            // height of ticks.
            spec->height = static_cast<float>(ggl2pct(0, unit_code(item[0]), 2, get_double(item + 1)));
            spec->height_given = 1;
            if (first_height && !template_frozen) {
                template_text->height = spec->height;
                template_text->height_given = 1;
            }
            first_height = false;
            break;
        case 'J': {
            // A justification starts a new line only when the current one already holds text;
            // before that it just sets the line's position. "A", J=L, "B" gives two lines and a
            // text_line_count of 2. The empty current record moves to the new line with its
            // attributes.
            if (line->text_count > 0) {
                AxisTextLine* next = new_line();
                if (next == nullptr) return result_text_storage;
                line->next = next;
                ++axis->text_line_count;
                unhook(line, spec);
                next->first_text = spec;
                line = next;
            }
            line->justification = item[0] == 'L' ? text_start : item[0] == 'R' ? text_end : text_centre;
            if (first_justify && !template_frozen) template_line->justification = line->justification;
            first_justify = false;
            break;
        }
        case 'Q': {
            const int n = item[0];
            // An empty text gets no storage and a length of 0, but it still counts as a text and
            // takes its place in value_texts.
            if (n > 0) {
                auto* copy = static_cast<char*>(vmalcp_handler(global_pool(), static_cast<std::size_t>(n), module_request | pool_bit_4));
                if (copy == nullptr) {
                    xmemmsg(static_cast<std::size_t>(n));
                    return result_text_storage;
                }
                std::memcpy(copy, item + 1, static_cast<std::size_t>(n));
                spec->text = copy;
            }
            spec->length = static_cast<std::int16_t>(n);  // once the text is there
            if (!values) axis->label_has_text = 1;
            // prescan_values counted the same items, so the array has room; the n-th text lands at
            // index n - 1.
            if (indexed_mode && next_value_text < axis->indexed_value_text_count) axis->value_texts[next_value_text++] = spec;
            if (axis->text_line_count == 0) axis->text_line_count = 1;
            ++line->text_count;
            TextSpec* next = new_text(module_request | pool_bit_4 | pool_zero_fill);
            if (next == nullptr) return result_text_storage;
            *next = *spec;
            // The copy must not share the text just stored. Font and height values carry over, but
            // their "given" marks are cleared, so those marks stand only on records whose own
            // items set them.
            next->text = nullptr;
            next->length = 0;
            next->font_given = next->height_given = 0;
            next->next = nullptr;
            spec->next = next;
            next->previous = spec;
            spec = next;
            break;
        }
        case 'T': {
            // Outside tick mode there is no tick_lines array to write to; a tick item in a label
            // stream is passed over here.
            if (!tick_mode) break;
            const int k = get_int16(item);
            if (k < 1 || k > axis->highest_tick) return bad_item('T');  // outside the tick lines
            // The first tick takes over the line opened at the start, with any attributes already
            // collected.
            if (first_tick) {
                first_tick = false;
                axis->tick_lines[k - 1] = line;
                break;
            }
            // A later tick starts afresh from the template, not from the tick before it. Tick 2,
            // RED, "a", tick 5, "b" makes both red, since RED was the stream's first colour; a
            // second colour given within tick 2 would not reach tick 5. The new line is not
            // chained to the old one and is reached through tick_lines alone. If a tick number
            // comes twice, the later line takes its entry.
            AxisTextLine* next_line = new_line();
            if (next_line == nullptr) return result_text_storage;
            next_line->justification = line->justification;
            TextSpec* first = new_text(module_request | pool_zero_fill);
            if (first == nullptr) return result_text_storage;
            ggstri(first);
            std::memcpy(first->colour_name, template_text->colour_name, 8);
            first->justification = template_text->justification;
            first->mode = template_text->mode;
            first->height = template_text->height;
            std::memcpy(first->font, template_text->font, 8);
            first->font_given = template_text->font_given;
            first->height_given = template_text->height_given;
            // This ends the earlier tick's chain at its last real text.
            unhook(line, spec);
            next_line->first_text = first;
            line = next_line;
            spec = first;
            axis->tick_lines[k - 1] = line;
            template_frozen = true;
            break;
        }
        case 'X':
            // Other letters leave the centre and middle positions that fill_definition set.
            if (item[0] == 'C' || item[0] == 'L' || item[0] == 'R') axis->horizontal_alignment = static_cast<char>(item[0]);
            break;
        case 'Y':
            if (item[0] == 'B' || item[0] == 'M' || item[0] == 'T') axis->vertical_alignment = static_cast<char>(item[0]);
            break;
        default: break;  // 'W', 'd', 'D', 'N' are stepped over
        }
        at += size;
    }
    // the current record never holds a text (each text moves on to a new one)
    if (spec->previous != nullptr) {
        unhook(line, spec);
        vmfree_handler(global_pool(), spec);
    }

    // This must be noted before the next two lines turn missing into 0; afterwards "not given" and
    // "level" would look alike.
    const bool both_missing = is_missing(angle) && is_missing(rotate);
    if (is_missing(angle)) angle = 0;
    if (is_missing(rotate)) rotate = 0;
    const bool level = about(angle, 0) && about(rotate, 0);
    if (values) {
        if (direction == 1) {
            // Only the message is written here; fill_definition refuses such an angle after the
            // return and sets the orientation of horizontal tick values itself.
            if (std::fabs(angle) > 90) xpmlog(msg::speclimits::angle_or_rotation_tick, "horizontal");
        } else if (both_missing) {
            axis->value_orientation = 0;
        } else if (level) {
            axis->value_orientation = 3;
        } else {
            xpmlog(msg::speclimits::angle_or_rotation_tick, "vertical");
            axis->value_orientation = 0;
        }
    } else if (direction == 1) {
        axis->label_angle_mode = level ? 3 : 2;
    } else if (statement_flag(s, flag_turnvlabels)) {
        // The statement's flag decides for a vertical label, whatever angle the definition gives.
        axis->label_angle_mode = 4;
    } else if (both_missing) {
        axis->label_angle_mode = 0;
    } else if (level) {
        // The remaining cases go by the pair of angle and rotation: 0 and 0 gives 3, 90 and 0
        // gives 1, -90 and 90 gives 4, and other pairs give 2.
        axis->label_angle_mode = 3;
    } else if (about(angle, 90) && about(rotate, 0)) {
        axis->label_angle_mode = 1;
    } else if (about(angle, -90) && about(rotate, 90)) {
        axis->label_angle_mode = 4;
    } else {
        axis->label_angle_mode = 2;
    }
    return 0;
}

// Gives 0 when the axis is filled, 1 when the request has no graph destination and nothing was
// touched, or the code of the step that failed. A slot other than HAXIS= is handled as the
// vertical axis.
int axisprs(ProcedureContext* context, PlotRequest* request, int slot)
{
    const StatementNode* s = request->statement;
    const bool option_given = given(s, slot);
    GraphDest* gd = request->graph_destination;
    if (gd == nullptr) {
        // Silent unless the user asked for a definition, as there is no axis to draw in that case.
        if (option_given) xpmlog(msg::speclimits::axis_definitions_apply_device);
        return 1;
    }
    const bool horizontal = slot == slot_haxis;
    AxisContext a{context,
                  request,
                  horizontal ? &gd->horizontal : &gd->vertical,
                  horizontal ? 1 : 2,
                  horizontal ? 2 : 1,
                  horizontal ? "HAXIS=" : "VAXIS="};
    AxisHeader header = axis_default_header();

    // The templates are needed before the header is processed: unilvax writes through first_text,
    // and text_colours reads both records even when no stream was read.
    auto* block = static_cast<TextSpec*>(vmalcp_handler(global_pool(), template_block_size, module_request | pool_zero_fill));
    if (block == nullptr) {
        xmemmsg(template_block_size);
        return result_storage;
    }
    // The zero fill leaves NULs in the names; blanks are the form that text_colours should hand on
    // when no stream sets a colour.
    for (TextSpec* t : {&block[0], &block[1]}) {
        blank_name(t->colour_name);
        blank_name(t->font);
    }
    a.axis->label_template.first_text = &block[0];
    a.axis->value_template.first_text = &block[1];

    OpenDefinition open;
    // Each step runs only if the one before gave 0, so a failed definition does not fall back to
    // the defaults: its code goes to the caller.
    int rc = option_given ? open_definition(a, slot, open, &header) : 0;
    if (rc == 0) rc = fill_definition(a, header, option_given, open);
    if (rc == 0) text_colours(a.axis);
    // every exit closes what was opened and gives the buffer back
    if (open.directory != nullptr) xldclos(&open.directory);
    if (open.member != nullptr) xlmclos(&open.member, 0);
    if (open.buffer != nullptr) vmfree_handler(global_pool(), open.buffer);
    return rc;
}

}  // namespace qel
