// The data reader: one pass over a BY group turns its observations into per-cell work
// records (counts, weighted sums, extremes) and trees of distinct values.
//
// Overflow in the sums must not end the run. Every overflow-prone step stores the step's
// ResumeState and checks its result; a result that is not finite raises the host's math
// error, whose callback (unimth) resumes the read at the jump point set in uniin. The
// recovery there reads the ResumeState and goes on from where the read stood, which is
// why the read's position lives in the ReadState and not in local variables, and why
// only plain-data frames lie between the jump point and any guarded step.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/keys.h"
#include "host/machine.h"
#include "plots/plots.h"
#include "procedure/keysort.h"
#include "procedure/reader.h"
#include "procedure/work.h"

namespace qel {

namespace {

constexpr double relative_tolerance = 1000 * unit_roundoff;
constexpr double smallest_weight_sum = 1000 * 1.491668147e-154;
constexpr double rounding_tie_band = 100000 * unit_roundoff;
constexpr double largest_frequency = 2147483647.0;
constexpr std::int64_t largest_count = 2147483647;

// The math-error codes the reader recovers from (overflow).
constexpr int math_overflow = 3;
constexpr int math_overflow_alternate = 12;

}  // namespace

// The first pass's look-ups of a CLASS grouping's first-level cells, so that most
// observations find their cell without the tree's search.
struct CellCaches {
    ClassCell* recent_cells[256];  // first-level cells by a hash of their text, or null
    struct ValueCell {
        std::uint64_t bits;           // a value's bits
        ClassCell* cell;              // the cell it went to, or null: an empty slot
        VariableWorkRecord* records;  // one CLASS variable: the cell's records, so that an observation need not read the cell
    } value_cells[256];               // numeric first level: cells by a hash of a value's bits
};

// The reader's own storage for the step, made from the run pool on the first read (zeroed):
// the record, then the spare node of each analysis variable, then the cell look-ups of
// each CLASS grouping, all in one block.
struct ReaderState {
    MathErrorCallback math_handler;
    ValueTreeNode** spare_nodes;         // one per analysis variable
    CellCaches* cell_caches;             // one per CLASS grouping (class descriptor)
    std::int32_t* rounding_overflow;     // one per analysis variable
    std::uint64_t* gather_scratch_keys;  // the sorted new keys of a gathered record
    std::int32_t* gather_scratch_counts;
    std::int32_t gather_scratch_room;
    std::uint32_t* gather_key_index;           // positions (+1) of a record's sorted keys by a hash of the key
    std::int32_t gather_key_index_slots;       // a power of two
    std::uint64_t* gather_count_table;         // a record's new keys by a hash of the key (0: empty), then their places
    std::int32_t gather_count_slots;           // a power of two
    std::int32_t gather_typical_observations;  // what a gathering record of the last group gathered, on average
    std::int32_t first_pass_complete;          // the group's counts, sums and cells are whole
    double class_missing_left_out;             // observations of the step without a cell: a CLASS value missing
};

namespace {

// The guarded steps; the state stays set until the next guarded step replaces it.
enum ResumeState : std::int32_t {
    resume_none = -1,
    resume_weight_times_frequency = 1,
    resume_frequency_sums = 2,
    resume_rounding = 3,
    resume_weight_sum = 10,
    resume_weighted_value = 11,
    resume_weighted_sum = 12,
    resume_update = 13,
    resume_corrected_squares = 14,
    resume_weighted_squares = 15,
};

// Where a read stands within an observation.
enum ReadPhase : std::int32_t {
    phase_observation,  // read the next observation
    phase_rounding,     // ROUND= from variable_index on
    phase_weights,      // FREQ and WEIGHT
    phase_descriptor,   // route to the cells of descriptor_index
    phase_counts,       // counts, sums and extremes from variable_index on (first pass)
    phase_extremes,     // the extremes of variable_index, then phase_counts after it
    phase_trees,        // the value trees of the pass's variables
};

constexpr std::ptrdiff_t class_cell_key_offset = static_cast<std::ptrdiff_t>(sizeof(ClassCell));

// A guarded step: a result that is not finite raises the math error, which does not
// come back here.
inline double guarded(double value)
{
    if (!std::isfinite(value)) xymerr(math_overflow);
    return value;
}

MessageText variable_name(const ProcedureContext* context, int variable)
{
    const VariableNameRecord& name = context->variable_names[variable];
    return {name.text, name.length < 0 ? 0 : min(name.length, 32)};
}

int pass_end(const ProcedureContext* context) { return context->pass_first + context->pass_count; }

// ---- reading an observation ----

// Reads the group's next observation into the value buffers; false at the group's end.
bool next_observation(ProcedureContext* context)
{
    ReadState& rs = context->read;
    DataSet* data = context->input;
    ReadRequest& request = rs.request;
    request.data_set = data;
    request.flags = 0x48;
    request.operation = read_operation_next;
    request.observation = 0;
    if (data->flags & data_set_by_access) {
        xybyget(&request);
        if (data->by_observation == 0) return false;
    } else {
        const int status = data->routines->read(&request);
        if (status != 0 || (data->flags & data_set_read_status)) {
            xofprc(&request, status, 1);
            if (request.observation == 0) return false;  // a failed read ends the group
        } else {
            ++data->observations_read;
            data->current_observation = request.observation;
        }
        if (data->current_observation == 0) return false;
    }
    // A list with its own copy routine is a host variant this host does not make.
    xyvget(context->getter, 0);
    if (rs.first_pass && rs.observations_read < 2147483647) ++rs.observations_read;
    if (rs.observation_number_source) {
        rs.observation_number = static_cast<std::int32_t>(std::clamp<std::int64_t>(request.observation, 0, largest_count));
    } else {
        rs.observation_number = rs.observations_read;
    }
    return true;
}

// PROC-record flags no statement of the grammar sets (so the grammar has no names for them):
// keep the BY values for the statistics spool, and copy the ID values to OUTPUT.
constexpr int flag_spool_by_values = 2;
constexpr int flag_output_id_values = 66;

// At the group's first observation: the BY values for the statistics spool and the BY and
// ID values of the OUTPUT observations.
void keep_group_values(ProcedureContext* context)
{
    DataSet* data = context->input;
    if (context->statements && statement_flag(context->statements, flag_spool_by_values) && context->by_count > 0 && context->by_values)
        for (int i = 0; i < context->by_count; ++i) xvget1v(data, context->by_numbers[i], 8, &context->by_values[i]);
    if (context->output_statement_count <= 0) return;
    auto copy = [data](int count, const std::int32_t* numbers, const std::int32_t* types, const std::int32_t* offsets, double* values,
                       char* texts) {
        if (types == nullptr) return;
        for (int i = 0; i < count; ++i) {
            if (types[i] == variable_character) {
                if (texts && offsets) xvget1c(data, numbers[i], offsets[i + 1] - offsets[i], texts + offsets[i]);
            } else if (values) {
                xvget1f(data, numbers[i], &values[i]);
            }
        }
    };
    copy(context->by_count, context->by_numbers, context->by_types, context->by_offsets, context->output_by_numbers,
         context->output_by_texts);
    if (context->id_count > 0 && context->statements && statement_flag(context->statements, flag_output_id_values))
        copy(context->id_count, context->id_numbers, context->id_types, context->id_offsets, context->output_id_numbers,
             context->output_id_texts);
}

// ROUND=: every variable with a unit, from variable_index on. Values are rounded to the
// nearest multiple of the unit; a quotient within the tie band of a half goes to the even
// multiple.
void round_values(ProcedureContext* context)
{
    ReadState& rs = context->read;
    for (; rs.variable_index < context->variable_count; ++rs.variable_index) {
        const int v = rs.variable_index;
        if (!rs.rounding_flags[v]) continue;
        double x = context->variable_values[v];
        if (is_missing(x)) continue;
        const double unit = rs.rounding_units[v];
        rs.resume_state = resume_rounding;
        const double q = guarded(std::fabs(x) / unit);
        if (q <= 0.5) {
            x = 0.0;
        } else {
            const double r = std::fmod(q, 2.0);
            double k;
            if (r <= 0.5 + rounding_tie_band) k = std::floor(q + 0.499);
            else if (r < 1.5 - rounding_tie_band) k = std::floor(q + 0.5);
            else k = std::floor(q + 0.501);
            x = x > 0.0 ? k * unit : -k * unit;
        }
        context->variable_values[v] = x;
    }
}

enum class Take { use, skip, unusable };

// FREQ and WEIGHT of the observation: its frequency, raw weight and effective weight.
Take frequency_and_weight(ProcedureContext* context)
{
    ReadState& rs = context->read;
    if (context->freq_given) {
        const double f = context->freq_value;
        if (is_missing(f) || f <= 0.0) return Take::skip;
        if (f > largest_frequency) {
            xpmlog(msg::univariate::frequency_exceeds_2147483647_or);
            raise_return_code(context, return_code::data_error);
            return Take::unusable;
        }
        const double whole = std::trunc(f);
        rs.frequency = static_cast<std::int32_t>(whole);
        context->freq_value = whole;
    } else {
        rs.frequency = 1;
    }
    rs.resume_state = resume_frequency_sums;
    rs.frequency_sum = guarded(rs.frequency_sum + rs.frequency);

    double w = 1.0;
    if (context->weight_given) {
        w = context->weight_value;
        if (is_missing(w)) return Take::skip;
        if (context->exclnpwgt && w <= 0.0) return Take::skip;
        if (w < 0.0) w = 0.0;
    }
    rs.raw_weight = w;
    if (rs.first_pass && rs.frequency > 0) rs.first_pass_frequency_sum = guarded(rs.first_pass_frequency_sum + rs.frequency);
    rs.resume_state = resume_weight_times_frequency;
    rs.weight = guarded(w * rs.frequency);
    return Take::use;
}

// ---- CLASS cells ----

struct LevelText {
    int formatted_length;
    int raw_length;
};

// The current observation's texts of one level, left-justified; false when its value is
// missing (or blank) and MISSING is not given for it.
bool level_text(ClassDescriptor* d, int level, LevelText* out)
{
    char* text = d->formatted_buffers[level];
    const int width = d->formatted_lengths[level];
    out->formatted_length = wzstrip(text, width);
    out->raw_length = 0;
    const bool character = d->types[level] == variable_character;
    if (!character) out->formatted_length = wzstjus(text, out->formatted_length, 'l');
    else out->raw_length = wzstrip(d->raw_buffers[level], d->raw_lengths[level]);
    if (d->missing[level]) return true;
    return character ? out->raw_length > 0 : !is_missing(d->current_values[level]);
}

int widest_text(const ClassDescriptor* d)
{
    int width = 0;
    for (int level = 0; level < d->variable_count; ++level) width = max(width, d->formatted_lengths[level]);
    return width;
}

// Fills a spare cell with the current value of one level.
void fill_cell(ClassCell* cell, const ClassDescriptor* d, int level, const LevelText& t)
{
    cell->links = TreeLinks{};
    cell->order_key = 0.0;
    const int widest = widest_text(d);
    cell->text_width = static_cast<std::uint16_t>(d->formatted_lengths[level]);
    std::memset(cell->text, ' ', static_cast<std::size_t>(widest));
    std::memcpy(cell->text, d->formatted_buffers[level], static_cast<std::size_t>(t.formatted_length));
    cell->text_length = static_cast<std::uint16_t>(t.formatted_length);
    const int raw_room = max(d->cell_size - static_cast<int>(sizeof(ClassCell)) - widest, 0);
    const int raw_width = d->types[level] == variable_character ? min(d->raw_lengths[level], raw_room) : 0;
    cell->raw_width = static_cast<std::uint16_t>(raw_width);
    if (raw_room > 0) std::memset(cell->raw_text, ' ', static_cast<std::size_t>(raw_room));
    const int raw_length = min(t.raw_length, raw_width);
    if (raw_length > 0) std::memcpy(cell->raw_text, d->raw_buffers[level], static_cast<std::size_t>(raw_length));
    cell->raw_length = static_cast<std::uint16_t>(raw_length);
    cell->value = d->current_values[level];
}

// Insert-or-find of the spare in a tree of cells; applies the level's ORDER= rule.
ClassCell* find_or_insert_cell(ProcedureContext* context, ClassDescriptor* d, ClassCell** root, int level)
{
    ClassCell* spare = d->spare_cell;
    void* top = *root;
    auto* found = static_cast<ClassCell*>(ztrebld(&top, spare, d->formatted_lengths[level], class_cell_key_offset));
    *root = static_cast<ClassCell*>(top);
    if (d->orders[level] == 0) found->order_key += context->read.frequency;  // ORDER=FREQ
    if (found == spare) {
        if (d->orders[level] == 1) found->order_key = context->read.observations_read;  // ORDER=DATA
        d->spare_cell = nullptr;
    }
    return found;
}

// The first-level cells met in the first pass, found again by their text without the
// tree's search: most groups have few cells and each observation needs one. A cell may sit
// in any of the recent_window slots from its hash's slot on, so that levels whose hashes
// meet do not keep taking each other's slot on every observation.
constexpr std::size_t recent_count = sizeof(CellCaches::recent_cells) / sizeof(ClassCell*);
constexpr std::size_t recent_window = 8;
static_assert((recent_count & (recent_count - 1)) == 0);

std::size_t recent_slot(const char* text, int length)
{
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (int i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 16777619u;
    return (h ^ (h >> 16)) & (recent_count - 1);
}

ClassCell* recent_cell(const CellCaches& caches, const ClassDescriptor* d, const LevelText& t)
{
    const char* text = d->formatted_buffers[0];
    const std::size_t home = recent_slot(text, t.formatted_length);
    for (std::size_t probe = 0; probe < recent_window; ++probe) {
        ClassCell* cell = caches.recent_cells[(home + probe) & (recent_count - 1)];
        if (cell == nullptr) return nullptr;  // cells are never taken out, so none lies further on
        if (cell->text_length == t.formatted_length && std::memcmp(cell->text, text, static_cast<std::size_t>(t.formatted_length)) == 0)
            return cell;
    }
    return nullptr;
}

// A full window gives up its first slot: the slots keep recent cells, not all of them.
void remember_cell(CellCaches& caches, ClassCell* cell)
{
    const std::size_t home = recent_slot(cell->text, cell->text_length);
    for (std::size_t probe = 0; probe < recent_window; ++probe) {
        ClassCell*& slot = caches.recent_cells[(home + probe) & (recent_count - 1)];
        if (slot == nullptr) {
            slot = cell;
            return;
        }
    }
    caches.recent_cells[home] = cell;
}

// A numeric first level finds its cell by the value's bits before any text is looked at:
// equal bits give equal formatted texts, hence the same cell.
std::size_t value_slot(std::uint64_t bits) { return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56); }

static_assert(sizeof(CellCaches::value_cells) / sizeof(CellCaches::ValueCell) == 256);

const CellCaches::ValueCell* value_cell(const CellCaches& caches, std::uint64_t bits)
{
    const std::size_t home = value_slot(bits);
    for (std::size_t probe = 0; probe < recent_window; ++probe) {
        const CellCaches::ValueCell& slot = caches.value_cells[(home + probe) & 255u];
        if (slot.cell == nullptr) return nullptr;  // cells are never taken out, so none lies further on
        if (slot.bits == bits) return &slot;
    }
    return nullptr;
}

// A full window gives up its first slot. A cell of one CLASS variable keeps its records
// for the whole first pass; a first-level cell of two has none.
void remember_value(CellCaches& caches, const ClassDescriptor* d, std::uint64_t bits, ClassCell* cell)
{
    const std::size_t home = value_slot(bits);
    std::size_t at = home;
    for (std::size_t probe = 0; probe < recent_window; ++probe)
        if (caches.value_cells[(home + probe) & 255u].cell == nullptr) {
            at = (home + probe) & 255u;
            break;
        }
    caches.value_cells[at] = {bits, cell, d->variable_count == 1 ? cell->records : nullptr};
}

bool same_key(const ClassCell* cell, const char* text, int width)
{
    return std::memcmp(cell->text, text, static_cast<std::size_t>(width)) == 0;
}

// A later pass finds the cell the first pass made.
ClassCell* find_first_level(ClassDescriptor* d)
{
    const char* key = d->formatted_buffers[0];
    const auto width = static_cast<std::size_t>(d->formatted_lengths[0]);
    if (d->cell_index) {
        ClassCell** end = d->cell_index + d->cell_index_count;
        ClassCell** at = std::lower_bound(d->cell_index, end, key,
                                          [width](const ClassCell* cell, const char* k) { return std::memcmp(cell->text, k, width) < 0; });
        return at != end && std::memcmp((*at)->text, key, width) == 0 ? *at : nullptr;
    }
    for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left))
        if (same_key(cell, key, d->formatted_lengths[0])) return cell;
    return nullptr;
}

enum class Route { routed, leaves, unusable };

// A cell could not be had even after giving up the pass's other variables: the group
// cannot be counted, which is a memory failure, not an empty group.
void no_cell_storage(ProcedureContext* context)
{
    xmemmsg(sizeof(ClassCell));
    raise_return_code(context, return_code::memory_shortage);
}

// The records of the first pass's cell of one numeric CLASS variable whose value was met
// before, as route finds them; null when route must decide (a value not met before, no
// spare cell, ORDER=FREQ, ...).
inline VariableWorkRecord* known_cell_records(const ReadState& rs, ClassDescriptor* d, const CellCaches& caches)
{
    if (!rs.first_pass || d->types[0] == variable_character || d->spare_cell == nullptr || d->orders[0] == 0) return nullptr;
    // a missing value is met before only under MISSING, where it has a cell
    std::uint64_t bits;
    std::memcpy(&bits, &d->current_values[0], sizeof bits);
    const CellCaches::ValueCell* slot = value_cell(caches, bits);
    if (slot == nullptr || slot->records == nullptr) return nullptr;
    d->current_cells[0] = slot->cell;
    return slot->records;
}

// Routes the observation to its cell of descriptor d and points the read at its records.
Route route(ProcedureContext* context, ClassDescriptor* d)
{
    ReadState& rs = context->read;
    CellCaches& caches = context->reader_state->cell_caches[d - context->class_descriptors];
    // the first pass's numeric first level: a value met before needs no text of its own
    const bool by_value = rs.first_pass && d->types[0] != variable_character;
    std::uint64_t bits = 0;
    const CellCaches::ValueCell* known_slot = nullptr;
    // the CLASS statement's grouping counts, once per observation of the step, what it
    // leaves out for a missing value
    const bool counts_left_out = rs.first_pass && context->pass_first == 0 && d == &context->class_descriptors[0];
    if (by_value) {
        if (!d->missing[0] && is_missing(d->current_values[0])) {
            if (counts_left_out) context->reader_state->class_missing_left_out += 1;
            return Route::leaves;
        }
        std::memcpy(&bits, &d->current_values[0], sizeof bits);
        known_slot = value_cell(caches, bits);
        // the cell of one CLASS variable met before: no text, and the cell itself is not
        // touched (ORDER=FREQ counts in it); the spare is made when it is missing, as below
        if (known_slot && known_slot->records && d->orders[0] != 0) {
            if (d->spare_cell == nullptr && (d->spare_cell = newcls(context, d)) == nullptr) [[unlikely]] {
                no_cell_storage(context);
                return Route::unusable;
            }
            d->current_cells[0] = known_slot->cell;
            rs.records = known_slot->records;
            return Route::routed;
        }
    }
    ClassCell* known = known_slot ? known_slot->cell : nullptr;
    LevelText text[2]{};
    for (int level = known ? 1 : 0; level < d->variable_count; ++level)
        if (!level_text(d, level, &text[level])) {
            if (counts_left_out) context->reader_state->class_missing_left_out += 1;
            return Route::leaves;
        }

    if (!rs.first_pass) {
        ClassCell* cell = find_first_level(d);
        if (cell && d->variable_count == 2) {
            ClassCell* second = cell->second_level;
            while (second && !same_key(second, d->formatted_buffers[1], d->formatted_lengths[1]))
                second = static_cast<ClassCell*>(second->links.left);
            cell = second;
        }
        if (cell == nullptr || cell->records == nullptr) return Route::leaves;  // not met in the first pass
        rs.records = cell->records;
        return Route::routed;
    }

    if (d->spare_cell == nullptr && (d->spare_cell = newcls(context, d)) == nullptr) {
        no_cell_storage(context);
        return Route::unusable;
    }
    ClassCell* first = known ? known : recent_cell(caches, d, text[0]);
    if (first != nullptr) {
        if (d->orders[0] == 0) first->order_key += rs.frequency;  // ORDER=FREQ, as find_or_insert_cell
    } else {
        fill_cell(d->spare_cell, d, 0, text[0]);
        first = find_or_insert_cell(context, d, &d->cell_tree, 0);
        remember_cell(caches, first);
    }
    if (by_value && known == nullptr) remember_value(caches, d, bits, first);
    d->current_cells[0] = first;
    if (d->variable_count == 1) {
        rs.records = first->records;
        return Route::routed;
    }
    // a first-level cell of two CLASS variables has no records of its own
    if (first->records) {
        uniwfre(context, context->by_pool, first->records);
        first->records = nullptr;
    }
    if (d->spare_cell == nullptr && (d->spare_cell = newcls(context, d)) == nullptr) {
        no_cell_storage(context);
        return Route::unusable;
    }
    fill_cell(d->spare_cell, d, 1, text[1]);
    ClassCell* second = find_or_insert_cell(context, d, &first->second_level, 1);
    d->current_cells[1] = second;
    rs.records = second->records;
    return Route::routed;
}

// ---- counts, sums and extremes (first pass) ----

// The weighted sums of a record without overflow, computed as the guarded steps below
// compute them and stored only when every value those steps check is finite; false, with
// nothing stored, when one is not (or the record has overflowed before): the guarded steps
// must then run from the start, so that the recovery finds what they leave.
inline bool sums_without_overflow(VariableWorkRecord* record, double w, double x)
{
    if (record->overflow_level != 0) return false;
    const double old_sum = record->weight_sum;
    const double new_weight_sum = w + old_sum;
    const double weighted_value = w * x;
    const double weighted_sum = record->weighted_sum + weighted_value;
    double factor = old_sum;
    if (old_sum > smallest_weight_sum) factor = new_weight_sum / old_sum * w;
    const double mean = weighted_sum / new_weight_sum;
    const double deviation = x - mean;
    // fmax(|x|, |mean|) as the guarded steps take it, without the call
    const double larger = std::fabs(mean) < std::fabs(x) ? std::fabs(x) : std::fabs(mean);
    const double d = std::fabs(deviation) <= relative_tolerance * larger ? 0.0 : deviation;
    const double corrected = record->corrected_sum_of_squares + factor * d * d;
    const double squares = record->weighted_sum_of_squares + x * weighted_value;
    // x - x is 0 for a finite x and NaN otherwise: one test for all eight
    const double any_not_finite = (new_weight_sum - new_weight_sum) + (weighted_value - weighted_value) + (weighted_sum - weighted_sum) +
                                  (factor - factor) + (mean - mean) + (deviation - deviation) + (corrected - corrected) +
                                  (squares - squares);
    if (any_not_finite != 0.0) return false;  // NaN: not equal to 0
    record->weighted_sum = weighted_sum;
    record->corrected_sum_of_squares = corrected;
    record->weighted_sum_of_squares = squares;
    record->weight_sum = new_weight_sum;
    return true;
}

// The weighted sums of one variable at the record's overflow level, through the guarded
// steps. A recovered overflow raises the level (see recover), so each later observation
// skips what overflowed. The read's position (variable_index, records) must be stored.
[[gnu::noinline]] void add_to_sums_guarded(ProcedureContext* context, VariableWorkRecord* record, double x)
{
    ReadState& rs = context->read;
    rs.current_record = record;
    const double w = rs.weight;
    const int level = record->overflow_level;
    if (level >= 4) return;
    rs.resume_state = resume_weight_sum;
    rs.new_weight_sum = guarded(w + record->weight_sum);
    if (level < 3) {
        rs.resume_state = resume_weighted_value;
        rs.weighted_value = guarded(w * x);
        rs.resume_state = resume_weighted_sum;
        record->weighted_sum = guarded(record->weighted_sum + rs.weighted_value);
        if (level < 2) {
            const double old_sum = record->weight_sum;
            double factor = old_sum;
            rs.resume_state = resume_update;
            if (old_sum > smallest_weight_sum) factor = guarded(rs.new_weight_sum / old_sum * w);
            const double mean = guarded(record->weighted_sum / rs.new_weight_sum);
            double d = guarded(x - mean);
            if (std::fabs(d) <= relative_tolerance * fmax(std::fabs(x), std::fabs(mean))) d = 0.0;
            rs.update_factor = factor;
            rs.deviation = d;
            rs.resume_state = resume_corrected_squares;
            record->corrected_sum_of_squares = guarded(record->corrected_sum_of_squares + factor * d * d);
            if (level == 0) {
                rs.resume_state = resume_weighted_squares;
                record->weighted_sum_of_squares = guarded(record->weighted_sum_of_squares + x * rs.weighted_value);
            }
        }
    }
    record->weight_sum = rs.new_weight_sum;
}

void add_to_sums(ProcedureContext* context, VariableWorkRecord* record, double x)
{
    if (!sums_without_overflow(record, context->read.weight, x)) add_to_sums_guarded(context, record, x);
}

// The parallel arrays of one side of the kept extremes.
struct ExtremeSide {
    double* values;
    std::int32_t* observations;
    std::int32_t* frequencies;
    double* id_numbers;
    char* id_texts;
};

// Moves `count` slots from `from` to `to` in every array of the side.
void move_slots(const ProcedureContext* context, const ExtremeSide& s, int from, int to, int count)
{
    if (count <= 0) return;
    const auto n = static_cast<std::size_t>(count);
    std::memmove(s.values + to, s.values + from, n * sizeof(double));
    std::memmove(s.observations + to, s.observations + from, n * sizeof(std::int32_t));
    if (s.frequencies) std::memmove(s.frequencies + to, s.frequencies + from, n * sizeof(std::int32_t));
    if (context->id_count > 0) {
        const auto ids = static_cast<std::size_t>(context->id_count);
        if (s.id_numbers) std::memmove(s.id_numbers + to * ids, s.id_numbers + from * ids, n * ids * sizeof(double));
        const auto width = static_cast<std::size_t>(context->id_total_width);
        if (s.id_texts && width > 0) std::memmove(s.id_texts + to * width, s.id_texts + from * width, n * width);
    }
}

void store_slot(ProcedureContext* context, const ExtremeSide& s, int slot, double x)
{
    const ReadState& rs = context->read;
    s.values[slot] = x;
    s.observations[slot] = rs.observation_number;
    if (s.frequencies) s.frequencies[slot] = rs.frequency;
    for (int k = 0; k < context->id_count; ++k) {
        if (context->id_types[k] == variable_character) {
            const int width = context->id_offsets[k + 1] - context->id_offsets[k];
            if (s.id_texts && width > 0)
                xvget1c(context->input, context->id_numbers[k], width,
                        s.id_texts + static_cast<std::size_t>(slot) * static_cast<std::size_t>(context->id_total_width) +
                            context->id_offsets[k]);
        } else if (s.id_numbers) {
            xvget1f(context->input, context->id_numbers[k], &s.id_numbers[slot * context->id_count + k]);
        }
    }
}

// Keeps x among the lowest and highest values; among equal values the later observation
// counts as the more extreme.
void update_extremes(ProcedureContext* context, VariableWorkRecord* r, double x)
{
    const int n = r->extremes_kept;
    if (n <= 0 || r->lowest_values == nullptr || context->extremes_unread) return;  // a recovered read comes here too
    const ExtremeSide low{r->lowest_values, r->lowest_observations, r->lowest_frequencies, r->lowest_id_numbers, r->lowest_id_texts};
    if (is_missing(low.values[n - 1]) || x <= low.values[n - 1]) {
        int i = 0;
        while (i < n && !is_missing(low.values[i]) && low.values[i] < x) ++i;
        move_slots(context, low, i, i + 1, n - 1 - i);
        store_slot(context, low, i, x);
    }
    const ExtremeSide high{r->highest_values, r->highest_observations, r->highest_frequencies, r->highest_id_numbers, r->highest_id_texts};
    if (is_missing(high.values[0]) || x >= high.values[0]) {
        int j = 0;
        while (j + 1 < n && (is_missing(high.values[j + 1]) || high.values[j + 1] <= x)) ++j;
        move_slots(context, high, 1, 0, j);
        store_slot(context, high, j, x);
    }
}

// ---- value trees ----

enum class TreeStep { done, trees_off, narrowed, unusable };

// Insert-or-find of x's node in the record's trees; adds `frequency` observations (and,
// for one observation under WEIGHT, its weights) to it.
TreeStep insert_value(ProcedureContext* context, int v, VariableWorkRecord* record, double x, std::int64_t frequency, bool with_weights)
{
    ReadState& rs = context->read;
    ValueTreeNode* node = rs.spare_nodes[v];
    if (node == nullptr) {
        node = newnode(context, v, tree_node_bytes(context->weight_given));
        if (node == nullptr) {
            if (v != context->pass_first) return TreeStep::done;
            return rs.first_pass ? TreeStep::trees_off : TreeStep::narrowed;
        }
        rs.spare_nodes[v] = node;
    }
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    if (context->weight_given) start_weights(node);

    if (!(record->weighted_sum_of_squares >= 0.0)) return TreeStep::done;
    ValueTreeNode* found;
    if (is_missing(x)) {
        node->key.missing.kind = missing_code(x);
        void* root = record->missing_root;
        found = static_cast<ValueTreeNode*>(ztrebld(&root, node, 0, value_node_key_offset));
        record->missing_root = static_cast<ValueTreeNode*>(root);
    } else {
        node->key.value = x;
        void* root = record->value_root;
        found = static_cast<ValueTreeNode*>(ztrebld(&root, node, -7, value_node_key_offset));
        record->value_root = static_cast<ValueTreeNode*>(root);
    }
    const std::int64_t count = static_cast<std::int64_t>(value_count(found)) + frequency;
    if (count > largest_count) {
        VariableInfo* info = nullptr;
        xvname(context->input, context->variable_numbers[v], &info);
        MessageText name = info ? MessageText{info->name, info->name_length} : variable_name(context, v);
        xpmlog(msg::univariate::value_variable_occurs_more, name, x);
        raise_return_code(context, return_code::data_error);
        return TreeStep::unusable;
    }
    value_count(found) = static_cast<std::int32_t>(count);
    ValueWeights* weights = with_weights ? value_weights(found) : nullptr;
    if (weights) {
        const int level = record->overflow_level;
        if (level < 4) weights->sum_fw += rs.weight;
        if (level < 2) {
            weights->sum_fw_sqrtw += rs.weight * std::sqrt(rs.raw_weight);
            weights->sum_fw2 += rs.weight * rs.raw_weight;
        }
    }
    if (found == node) {
        rs.spare_nodes[v] = nullptr;
        if (!is_missing(x)) ++record->distinct_values;
    }
    return TreeStep::done;
}

// ---- gathered values ----
//
// Without FREQ and WEIGHT every observation adds one to its value's count, so the reader
// need not find a value's node for each observation: it appends the value's key to a plain
// block of its cell and, when the block is full, sorts the new keys and merges them into
// the block's sorted distinct keys with their counts. At the group's end the sorted keys
// become the value nodes in key order. Appending touches one cache line per cell where a
// node search misses the cache at every observation once a cell has many values. New keys
// that should mostly repeat one another (values rounded to few decimals) are counted
// through a table first, and only the distinct ones are sorted.
// The nodes, their counts and their order are those the tree gives; of equal keys (0 and
// -0) the node keeps the first one read, as the tree does. When a block cannot grow, what
// was gathered goes into the tree and the cell's later observations follow it there.

constexpr std::int32_t first_gather_room = 16;

// A nonmissing value as an unsigned number in value order (-0 as 0).
std::uint64_t gather_key(double x)
{
    if (x == 0.0) x = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

double gathered_value(const VariableWorkRecord* record, std::uint64_t key)
{
    const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x == 0.0 ? record->first_zero : x;
}

// The blocks come from the step's heap, not from the variable's pool, whose requests stay
// those of the nodes; whatever a step that ends early leaves there goes at the step's end.
MemoryPool* gather_pool() { return xymheap(); }

void give_back_pair(std::uint64_t* keys, std::int32_t* counts)
{
    MemoryPool* pool = gather_pool();
    if (pool == nullptr) return;
    if (keys) vmfree_handler(pool, keys);
    if (counts) vmfree_handler(pool, counts);
}

}  // namespace

// A run of a record's sorted distinct keys with their counts, moved out of its gathered
// blocks; the keys follow the record, then the counts.
struct GatheredPiece {
    GatheredPiece* next;
    std::int32_t count;
};

namespace {

std::uint64_t* piece_keys(GatheredPiece* piece) { return reinterpret_cast<std::uint64_t*>(piece + 1); }

std::int32_t* piece_counts(GatheredPiece* piece) { return reinterpret_cast<std::int32_t*>(piece_keys(piece) + piece->count); }

// Gives back the first piece of the record's list.
void drop_first_piece(VariableWorkRecord* record)
{
    GatheredPiece* piece = record->gathered_pieces;
    record->gathered_pieces = piece->next;
    if (MemoryPool* pool = gather_pool()) vmfree_handler(pool, piece);
}

void release_gathered(VariableWorkRecord* record)
{
    give_back_pair(record->gathered_keys, record->gathered_counts);
    while (record->gathered_pieces) drop_first_piece(record);
    forget_gathered(record);
}

// Replaces a pair of key and count blocks by one with room for `room` entries, the first
// `kept` keys and `kept_counts` counts copied; false when short (the old pair stays).
bool renew_pair(std::uint64_t** keys, std::int32_t** counts, std::int32_t room, std::int32_t kept, std::int32_t kept_counts)
{
    MemoryPool* pool = gather_pool();
    if (pool == nullptr) return false;
    const auto n = static_cast<std::size_t>(room);
    auto* new_keys = static_cast<std::uint64_t*>(vmalcp_handler(pool, n * sizeof(std::uint64_t), module_request | pool_bit_4));
    auto* new_counts =
        new_keys ? static_cast<std::int32_t*>(vmalcp_handler(pool, n * sizeof(std::int32_t), module_request | pool_bit_4)) : nullptr;
    if (new_counts == nullptr) {
        give_back_pair(new_keys, nullptr);
        return false;
    }
    if (kept > 0) std::memcpy(new_keys, *keys, static_cast<std::size_t>(kept) * sizeof(std::uint64_t));
    if (kept_counts > 0) std::memcpy(new_counts, *counts, static_cast<std::size_t>(kept_counts) * sizeof(std::int32_t));
    give_back_pair(*keys, *counts);
    *keys = new_keys;
    *counts = new_counts;
    return true;
}

// Room for `room` keys and counts, the gathered keys kept (the unsorted ones have no
// counts yet); false when short.
bool gather_room(VariableWorkRecord* record, std::int32_t room)
{
    if (!renew_pair(&record->gathered_keys, &record->gathered_counts, room, record->gathered, record->gathered_unique)) return false;
    record->gathered_room = room;
    return true;
}

// Room for `count` new keys in the reader's scratch; false when short.
bool scratch_room(ProcedureContext* context, std::int32_t count)
{
    if (count <= context->reader_state->gather_scratch_room) return true;
    std::int32_t room = max(context->reader_state->gather_scratch_room, first_gather_room);
    while (room < count) room = room > largest_count / 2 ? static_cast<std::int32_t>(largest_count) : 2 * room;
    if (!renew_pair(&context->reader_state->gather_scratch_keys, &context->reader_state->gather_scratch_counts, room, 0, 0)) return false;
    context->reader_state->gather_scratch_room = room;
    return true;
}

// Sorted keys from which a block whose last merge met mostly ties counts its new keys
// through the key index before it sorts the rest: below this the sort is as quick.
constexpr std::int32_t known_key_minimum = 64;

// The key index with at least `slots` slots (a power of two), all empty; null when it
// cannot have its storage (the keys are then sorted as they are).
std::uint32_t* empty_key_index(ProcedureContext* context, std::int64_t slots)
{
    if (slots > (std::int64_t{1} << 30)) return nullptr;
    if (slots > context->reader_state->gather_key_index_slots) {
        MemoryPool* pool = gather_pool();
        if (pool == nullptr) return nullptr;
        auto* index = static_cast<std::uint32_t*>(
            vmalcp_handler(pool, static_cast<std::size_t>(slots) * sizeof(std::uint32_t), module_request | pool_bit_4));
        if (index == nullptr) return nullptr;
        if (context->reader_state->gather_key_index) vmfree_handler(pool, context->reader_state->gather_key_index);
        context->reader_state->gather_key_index = index;
        context->reader_state->gather_key_index_slots = static_cast<std::int32_t>(slots);
    }
    std::memset(context->reader_state->gather_key_index, 0, static_cast<std::size_t>(slots) * sizeof(std::uint32_t));
    return context->reader_state->gather_key_index;
}

// Adds each new key met among the sorted keys to its count and keeps only the others
// among the new keys. The counts are those the merge would give; values rounded to few
// decimals meet their keys again and again, and are then not sorted again and again.
// Nothing is done when the index cannot have its storage.
void count_known_keys(ProcedureContext* context, VariableWorkRecord* record)
{
    const std::int32_t unique = record->gathered_unique, total = record->gathered;
    // at most half the slots taken, so that a search soon meets an empty one
    std::int64_t slots = 1024;
    while (slots < 2 * static_cast<std::int64_t>(unique)) slots *= 2;
    std::uint32_t* index = empty_key_index(context, slots);
    if (index == nullptr) return;
    const auto mask = static_cast<std::size_t>(slots - 1);
    std::uint64_t* keys = record->gathered_keys;
    std::int32_t* counts = record->gathered_counts;
    for (std::int32_t p = 0; p < unique; ++p) {
        std::size_t at = spread_key(keys[p], mask);
        while (index[at] != 0) at = (at + 1) & mask;
        index[at] = static_cast<std::uint32_t>(p) + 1;
    }
    std::int32_t kept = unique;
    for (std::int32_t i = unique; i < total; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t at = spread_key(key, mask);
        for (;;) {
            const std::uint32_t p = index[at];
            if (p == 0) {
                keys[kept++] = key;  // not met before: sorted and merged as ever
                break;
            }
            if (keys[p - 1] == key) {
                ++counts[p - 1];
                break;
            }
            at = (at + 1) & mask;
        }
    }
    record->gathered = kept;
}

void release_key_index(ProcedureContext* context)
{
    MemoryPool* pool = gather_pool();
    if (pool && context->reader_state->gather_key_index) vmfree_handler(pool, context->reader_state->gather_key_index);
    context->reader_state->gather_key_index = nullptr;
    context->reader_state->gather_key_index_slots = 0;
}

// New keys from which a block whose new keys should mostly repeat one another counts them
// first and sorts only the distinct ones: below this the sort is as quick.
constexpr std::int32_t repeat_count_minimum = 1024;

void release_count_table(ProcedureContext* context)
{
    MemoryPool* pool = gather_pool();
    if (pool && context->reader_state->gather_count_table) vmfree_handler(pool, context->reader_state->gather_count_table);
    context->reader_state->gather_count_table = nullptr;
    context->reader_state->gather_count_slots = 0;
}

// Counts the new keys through a table of keys by a hash of the key: each distinct one
// once, in the order first met, into the block above the sorted keys, with the times it
// was met as its count. No key is 0 (that of a NaN, which is missing), so 0 marks an empty
// slot, and a key's search ends at its own slot or an empty one without a branch on which:
// new and met keys come in no foreseeable order. Gives how many are distinct; -1 (nothing
// changed) when the table cannot have its storage.
std::int32_t count_new_keys(ProcedureContext* context, VariableWorkRecord* record)
{
    const std::int32_t unique = record->gathered_unique;
    const auto n = static_cast<std::size_t>(record->gathered - unique);
    // at most two in three slots taken, even when no key repeats
    std::size_t slots = 1024;
    while (2 * slots < 3 * n) slots *= 2;
    if (slots > (std::size_t{1} << 28)) return -1;
    if (slots > static_cast<std::size_t>(context->reader_state->gather_count_slots)) {
        MemoryPool* pool = gather_pool();
        if (pool == nullptr) return -1;
        auto* table = static_cast<std::uint64_t*>(
            vmalcp_handler(pool, slots * (sizeof(std::uint64_t) + sizeof(std::uint32_t)), module_request | pool_bit_4));
        if (table == nullptr) return -1;
        release_count_table(context);
        context->reader_state->gather_count_table = table;
        context->reader_state->gather_count_slots = static_cast<std::int32_t>(slots);
    }
    std::uint64_t* table = context->reader_state->gather_count_table;
    auto* places = reinterpret_cast<std::uint32_t*>(table + slots);
    std::memset(table, 0, slots * (sizeof(std::uint64_t) + sizeof(std::uint32_t)));
    const std::size_t mask = slots - 1;
    std::uint64_t* keys = record->gathered_keys + unique;
    std::int32_t* counts = record->gathered_counts + unique;
    std::memset(counts, 0, n * sizeof(std::int32_t));
    // the slots of the keys a few places ahead are asked for early: the table is larger
    // than the first-level cache, and each search would wait in turn for its slot
    constexpr std::size_t ahead = 16;
    std::size_t coming[ahead];
    for (std::size_t i = 0; i < std::min(ahead, n); ++i) {
        coming[i] = spread_key(keys[i], mask);
        __builtin_prefetch(table + coming[i], 1);
    }
    std::uint32_t distinct = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = keys[i];
        std::size_t at = coming[i % ahead];
        if (i + ahead < n) {
            // read before any key is written there: each is written at or below where it was read
            const std::size_t later = spread_key(keys[i + ahead], mask);
            coming[i % ahead] = later;
            __builtin_prefetch(table + later, 1);
            __builtin_prefetch(places + later, 1);
        }
        std::uint64_t met = table[at];
        // one test for both ends of the search (two would each go either way): the smaller
        // of two unsigned numbers is 0 when either is
        while (std::min(met ^ key, met) != 0) {
            at = (at + 1) & mask;
            met = table[at];
        }
        const bool fresh = met == 0;
        const std::uint32_t known = places[at];
        const std::uint32_t place = fresh ? distinct : known;
        table[at] = key;
        places[at] = place;
        keys[place] = key;  // at or below where it was read
        ++counts[place];
        distinct += fresh ? 1 : 0;
    }
    return static_cast<std::int32_t>(distinct);
}

// Sorts n distinct keys with their counts into the scratch (room for n).
void sort_distinct_keys(std::uint64_t* keys, std::int32_t* counts, std::uint64_t* new_keys, std::int32_t* new_counts, std::size_t n)
{
    // a few by insertion in the scratch; more through sort_block, copied to the scratch
    // when they end where they were
    if (n >= 64 && sort_block<true>(keys, counts, new_keys, new_counts, n)) return;
    std::memcpy(new_keys, keys, n * sizeof(std::uint64_t));
    std::memcpy(new_counts, counts, n * sizeof(std::int32_t));
    if (n < 64) insertion_sort<true>(new_keys, new_counts, n, std::numeric_limits<std::size_t>::max());
}

// Merges `runs` sorted distinct keys with their counts, from the scratch, into the
// record's sorted distinct ones.
void merge_new_keys(ProcedureContext* context, VariableWorkRecord* record, std::int32_t runs)
{
    const std::int32_t unique = record->gathered_unique;
    std::uint64_t* keys = record->gathered_keys;
    std::int32_t* counts = record->gathered_counts;
    const std::uint64_t* new_keys = context->reader_state->gather_scratch_keys;
    const std::int32_t* new_counts = context->reader_state->gather_scratch_counts;
    // merged from the top down: every write lands above the old keys not yet read
    std::int32_t i = unique - 1, j = runs - 1, out = unique + runs - 1;
    while (j >= 0) {
        if (i >= 0 && keys[i] > new_keys[j]) {
            keys[out] = keys[i];
            counts[out] = counts[i];
            --i;
        } else if (i >= 0 && keys[i] == new_keys[j]) {
            keys[out] = keys[i];
            counts[out] = counts[i] + new_counts[j];
            --i;
            --j;
        } else {
            keys[out] = new_keys[j];
            counts[out] = new_counts[j];
            --j;
        }
        --out;
    }
    // keys met in both leave a gap above the old keys that were not moved
    const std::int32_t moved = unique + runs - 1 - out;
    if (out > i) {
        std::memmove(keys + i + 1, keys + out + 1, static_cast<std::size_t>(moved) * sizeof(std::uint64_t));
        std::memmove(counts + i + 1, counts + out + 1, static_cast<std::size_t>(moved) * sizeof(std::int32_t));
    }
    record->gathered = record->gathered_unique = i + 1 + moved;
}

// Sorts the new keys and merges them into the sorted distinct ones; false when the
// scratch cannot be had (the keys and counts then still stand for the same observations).
bool compact_gathered(ProcedureContext* context, VariableWorkRecord* record)
{
    const std::int32_t unique = record->gathered_unique;
    if (record->gathered == unique) return true;
    // the index pays when most new keys are found in it and they are not few beside it
    if (record->gathered_mostly_tied && unique >= known_key_minimum && record->gathered - unique >= unique / 2) {
        count_known_keys(context, record);
        if (record->gathered == unique) return true;
    }
    const std::int32_t total = record->gathered;
    if (!scratch_room(context, total - unique)) return false;
    std::uint64_t* keys = record->gathered_keys;
    std::uint64_t* new_keys = context->reader_state->gather_scratch_keys;
    std::int32_t* new_counts = context->reader_state->gather_scratch_counts;
    const auto n = static_cast<std::size_t>(total - unique);
    // new keys that mostly repeat one another: only the distinct ones are sorted
    if (record->gathered_repeats_from > 0 && total - unique >= std::max(record->gathered_repeats_from, repeat_count_minimum)) {
        const std::int32_t distinct = count_new_keys(context, record);
        if (distinct >= 0) {
            sort_distinct_keys(keys + unique, record->gathered_counts + unique, new_keys, new_counts, static_cast<std::size_t>(distinct));
            merge_new_keys(context, record, distinct);
            return true;
        }
    }
    const std::uint64_t* sorted = sort_keys(keys + unique, new_keys, n);
    // the new keys' runs into the scratch (where the sorted keys may lie: each run is
    // written at or below where it was read)
    std::int32_t runs = 0;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && sorted[j] == sorted[i]) ++j;
        new_keys[runs] = sorted[i];
        new_counts[runs] = static_cast<std::int32_t>(j - i);
        ++runs;
        i = j;
    }
    merge_new_keys(context, record, runs);
    return true;
}

// Moves what the record gathered into its value tree; the cell's later observations go
// there too.
TreeStep ungather(ProcedureContext* context, int v, VariableWorkRecord* record)
{
    TreeStep step = TreeStep::done;
    for (std::int32_t i = 0; i < record->gathered && step == TreeStep::done; ++i) {
        const std::int32_t count = i < record->gathered_unique ? record->gathered_counts[i] : 1;
        step = insert_value(context, v, record, gathered_value(record, record->gathered_keys[i]), count, false);
    }
    release_gathered(record);
    record->gathering = -1;
    return step;
}

// A full block that last met few ties grows unsorted up to this many times its distinct
// keys: values read at full precision are then sorted once at the group's end instead of
// being merged, block after block, into the keys so far.
constexpr std::int64_t deferred_sort_factor = 32;

// Keys up to which a block that met more ties, but not mostly ties, grows unsorted too:
// values drawn from a few thousand (rounded ones) are then counted at once when the block
// is full, instead of being sorted and merged at every doubling. A larger block that still
// meets as many ties draws from more values and doubles as ever.
constexpr std::int32_t deferred_count_room = 1024;

// Room for more keys of a full block whose sort is deferred: the records of the last group
// gathered about `typical` observations each, and a block takes that much and a quarter
// more at once (as far as its sort is deferred) rather than doubling, block after block,
// and copying the keys so far every time. Doubles when the larger block cannot be had.
bool grow_unsorted(const ProcedureContext* context, VariableWorkRecord* record, std::int32_t room)
{
    const std::int64_t typical =
        context->reader_state->gather_typical_observations + context->reader_state->gather_typical_observations / 4;
    const std::int64_t wanted = std::min<std::int64_t>(std::min<std::int64_t>(typical, record->gathered_sort_deferred_to), largest_count);
    if (wanted > 2 * std::int64_t{room} && gather_room(record, static_cast<std::int32_t>(wanted))) return true;
    return room <= largest_count / 2 && gather_room(record, 2 * room);
}

// Room for the next key of a full block; false when the record cannot gather on.
bool make_gather_room(ProcedureContext* context, VariableWorkRecord* record)
{
    if (record->gathered_observations >= largest_count) return false;
    const std::int32_t room = record->gathered_room;
    if (room < record->gathered_sort_deferred_to && grow_unsorted(context, record, room)) return true;
    const std::int32_t added = record->gathered - record->gathered_unique;
    if (!compact_gathered(context, record)) return false;
    const std::int32_t ties = room - record->gathered_unique;
    record->gathered_mostly_tied = 4 * static_cast<std::int64_t>(ties) > 3 * static_cast<std::int64_t>(added);
    // Values drawn from D values meet about added^2 / (2 D) ties among `added` new keys, and
    // n new keys repeat one another about n / (2 D) of the time: from added^2 / (2 ties)
    // new keys on, half of them are expected to repeat one another.
    const std::int64_t repeats_from =
        ties > 0 ? std::clamp<std::int64_t>(static_cast<std::int64_t>(added) * added / (2 * ties), 1, largest_count) : 0;
    record->gathered_repeats_from = static_cast<std::int32_t>(repeats_from);
    std::int64_t deferred_to = 0;
    if (16 * static_cast<std::int64_t>(ties) < added) deferred_to = deferred_sort_factor * record->gathered_unique;
    // not much further than where new keys mostly repeat one another: the block's size
    // stays about that of the values it draws from
    else if (!record->gathered_mostly_tied && room <= deferred_count_room)
        deferred_to = std::min(deferred_sort_factor * record->gathered_unique, 4 * repeats_from);
    record->gathered_sort_deferred_to = static_cast<std::int32_t>(std::min(deferred_to, largest_count));
    const bool defer = record->gathered_sort_deferred_to > room;
    // grow while the distinct keys fill more than half the block
    if (record->gathered_unique <= room / 2) return true;
    if (defer) return grow_unsorted(context, record, room);
    return room <= largest_count / 2 && gather_room(record, 2 * room);
}

// Keeps the observation's value x among the record's gathered values; false when the
// record does not gather (any more).
bool gather(ProcedureContext* context, VariableWorkRecord* record, double x)
{
    if (record->gathering < 0) return false;
    if (record->gathering == 0) {
        if (!gather_room(record, first_gather_room)) return false;
        record->gathering = 1;
        record->first_zero = std::numeric_limits<double>::quiet_NaN();  // no zero yet
    }
    if (record->gathered == record->gathered_room && !make_gather_room(context, record)) return false;
    if (x == 0.0 && std::isnan(record->first_zero)) record->first_zero = x;
    record->gathered_keys[record->gathered++] = gather_key(x);
    ++record->gathered_observations;
    return true;
}

// gather()'s usual case, which a plain read takes without a call: a record that gathers and
// has room, and a value that is neither missing nor zero. False when the full path is needed.
inline bool append_gathered(VariableWorkRecord* record, double x)
{
    if (record->gathering <= 0 || record->gathered >= record->gathered_room || x == 0.0 || is_missing(x) ||
        !(record->weighted_sum_of_squares >= 0.0))
        return false;
    record->gathered_keys[record->gathered++] = gather_key(x);
    ++record->gathered_observations;
    return true;
}

TreeStep add_to_tree(ProcedureContext* context, int v)
{
    ReadState& rs = context->read;
    VariableWorkRecord* record = &rs.records[v];
    const double x = context->variable_values[v];
    if (!context->freq_given && !context->weight_given && !is_missing(x) && record->weighted_sum_of_squares >= 0.0 &&
        record->gathering >= 0) {
        if (gather(context, record, x)) return TreeStep::done;
        if (record->gathering > 0) {
            const TreeStep step = ungather(context, v, record);
            if (step != TreeStep::done) return step;
        }
        record->gathering = -1;
    }
    return insert_value(context, v, record, x, rs.frequency, true);
}

enum class NodesMade { all, given_up, stopped };

// The tree nodes of n sorted distinct keys with their counts, linked after `*last` (or as
// the record's tree when null) as a tree whose every node has only a right child. A value
// that gets no node is left out, as an observation's would be; stopped when that value is
// the pass's first variable's, given_up when the variable itself was given up.
NodesMade make_nodes(ProcedureContext* context, int v, VariableWorkRecord* record, const std::uint64_t* keys, const std::int32_t* counts,
                     std::int32_t n, ValueTreeNode** last)
{
    for (std::int32_t i = 0; i < n;) {
        // the rest of the current node block at once; a new block through newnode
        ValueTreeNode* run = nullptr;
        std::int32_t taken = take_node_run(context, v, n - i, &run);
        if (taken == 0) {
            run = newnode(context, v, sizeof(ValueTreeNode));
            taken = 1;
        }
        if (run == nullptr) {
            if (v >= pass_end(context)) return NodesMade::given_up;
            ++i;
            if (v != context->pass_first) continue;
            return NodesMade::stopped;
        }
        // no WEIGHT when values are gathered: the nodes have no weights to keep; each node is
        // cleared where it is written (one pass over fresh memory, not two)
        for (std::int32_t k = 0; k < taken; ++k, ++i) {
            ValueTreeNode* node = run + k;
            std::memset(static_cast<void*>(node), 0, sizeof *node);
            value_count(node) = counts[i];
            node->key.value = gathered_value(record, keys[i]);
            if (*last) (*last)->links.right = node;
            else record->value_root = node;
            *last = node;
        }
        record->distinct_values += taken;
    }
    return NodesMade::all;
}

// The record's value list in one block of list nodes, made from its sorted keys and counts
// (in its blocks, or in pieces each given back once its nodes are made): no tree is built.
void list_in_one_block(VariableWorkRecord* record, ValueNode* block)
{
    std::int32_t made = 0;
    auto make = [&](const std::uint64_t* keys, const std::int32_t* counts, std::int32_t n) {
        for (std::int32_t k = 0; k < n; ++k, ++made) {
            ValueNode* node = block + made;
            node->key.value = gathered_value(record, keys[k]);
            node->count = counts[k];
            node->flags = 0;
        }
    };
    if (record->gathered_pieces == nullptr) make(record->gathered_keys, record->gathered_counts, record->gathered);
    while (GatheredPiece* piece = record->gathered_pieces) {
        make(piece_keys(piece), piece_counts(piece), piece->count);
        drop_first_piece(record);
    }
    if (made > 0) mark_list(block, static_cast<std::size_t>(made), sizeof(ValueNode));
    record->value_tree = made > 0 ? block : nullptr;
    record->distinct_values += made;
}

// The gathered values of a record become its value list, in one block of list nodes when
// it can be had; else tree nodes in key order, linked as a tree whose every node has only
// a right child (the listing walks it in that order). Each piece of keys is given back as
// soon as its nodes are made.
TreeStep nodes_from_gathered(ProcedureContext* context, int v, VariableWorkRecord* record)
{
    if (record->gathering <= 0) return TreeStep::done;
    if (!compact_gathered(context, record)) return ungather(context, v, record);
    ValueTreeNode* last = nullptr;
    NodesMade made = NodesMade::all;
    if (ValueNode* block = take_node_block(context, v, record->gathered)) {
        list_in_one_block(record, block);
    } else if (record->gathered_pieces == nullptr) {
        made = make_nodes(context, v, record, record->gathered_keys, record->gathered_counts, record->gathered, &last);
    }
    // without the one block, the node blocks serve
    while (made == NodesMade::all && record->gathered_pieces) {
        GatheredPiece* piece = record->gathered_pieces;
        made = make_nodes(context, v, record, piece_keys(piece), piece_counts(piece), piece->count, &last);
        drop_first_piece(record);
    }
    release_gathered(record);
    if (made != NodesMade::stopped) return TreeStep::done;
    return context->read.first_pass ? TreeStep::trees_off : TreeStep::narrowed;
}

// Calls `each` for every record of the pass, until one gives other than done.
template <typename Each>
TreeStep for_each_pass_record(ProcedureContext* context, Each each)
{
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
        for (int v = context->pass_first; v < pass_end(context); ++v) {
            TreeStep step = TreeStep::done;
            if (d->variable_count == 0) {
                if (context->global_records) step = each(v, &context->global_records[v]);
            } else {
                for_each_record_cell(d, [&](ClassCell* cell) {
                    if (step == TreeStep::done && v < pass_end(context)) step = each(v, &cell->records[v]);
                });
            }
            if (step != TreeStep::done) return step;
        }
    }
    return TreeStep::done;
}

// Sorted keys from which a record's keys and counts leave its blocks for pieces before the
// nodes are made, in one block: the node building gives each piece back once its nodes are
// made, so that the keys and the nodes made from them are not held whole at once. Pieces
// of about two megabytes: the host keeps the last few blocks given back for its next
// requests, and these are then small beside the keys. Fewer keys are not worth it: the
// blocks are cut to what they hold when that frees at least an eighth, and the statistics
// reuse them for their copy of the list.
constexpr std::int32_t pieces_least = 1 << 21;
constexpr std::int32_t trim_gathered_least = 1 << 16;
// A whole piece asks for exactly the two megabytes: the host maps that as one huge page,
// where a byte more would take two.
constexpr std::size_t piece_bytes = std::size_t{2} << 20;
constexpr std::int32_t piece_entries = (piece_bytes - sizeof(GatheredPiece)) / (sizeof(std::uint64_t) + sizeof(std::int32_t));

// Moves a record's sorted keys and counts into pieces and gives back its blocks; false,
// nothing changed, when a piece cannot be had.
bool gathered_into_pieces(VariableWorkRecord* record)
{
    MemoryPool* pool = gather_pool();
    if (pool == nullptr) return false;
    GatheredPiece** tail = &record->gathered_pieces;
    for (std::int32_t at = 0; at < record->gathered; at += piece_entries) {
        const std::int32_t count = std::min(piece_entries, record->gathered - at);
        const std::size_t bytes = count == piece_entries ? piece_bytes
                                                         : sizeof(GatheredPiece) + static_cast<std::size_t>(count) *
                                                                                       (sizeof(std::uint64_t) + sizeof(std::int32_t));
        auto* piece = static_cast<GatheredPiece*>(vmalcp_handler(pool, bytes, module_request | pool_bit_4));
        if (piece == nullptr) {
            while (record->gathered_pieces) drop_first_piece(record);
            return false;
        }
        piece->next = nullptr;
        piece->count = count;
        std::memcpy(piece_keys(piece), record->gathered_keys + at, static_cast<std::size_t>(count) * sizeof(std::uint64_t));
        std::memcpy(piece_counts(piece), record->gathered_counts + at, static_cast<std::size_t>(count) * sizeof(std::int32_t));
        *tail = piece;
        tail = &piece->next;
    }
    give_back_pair(record->gathered_keys, record->gathered_counts);
    record->gathered_keys = nullptr;
    record->gathered_counts = nullptr;
    record->gathered_room = 0;
    return true;
}

// Gives back the sort's scratch and the counting tables.
void release_sort_work(ProcedureContext* context)
{
    give_back_pair(context->reader_state->gather_scratch_keys, context->reader_state->gather_scratch_counts);
    context->reader_state->gather_scratch_keys = nullptr;
    context->reader_state->gather_scratch_counts = nullptr;
    context->reader_state->gather_scratch_room = 0;
    release_key_index(context);
    release_count_table(context);
}

// The value nodes of every gathered record of the pass. Every record's keys are sorted
// first, so that the sort's scratch (and the counting tables) are given back before the
// nodes take their memory.
TreeStep gathered_to_nodes(ProcedureContext* context)
{
    TreeStep step = for_each_pass_record(context, [&](int v, VariableWorkRecord* record) {
        if (record->gathering <= 0) return TreeStep::done;
        if (!compact_gathered(context, record)) return ungather(context, v, record);
        const std::int32_t held = record->gathered;
        // when the pieces (or the smaller blocks) cannot be had, the blocks serve as they are;
        // the scratch, as large as the keys, goes first (a later record asks for it again)
        if (held >= pieces_least) {
            release_sort_work(context);
            if (gathered_into_pieces(record)) return TreeStep::done;
        }
        if (held >= trim_gathered_least && record->gathered_room - held >= held / 8) gather_room(record, held);
        return TreeStep::done;
    });
    release_sort_work(context);
    if (step != TreeStep::done) return step;
    std::int64_t observations = 0, records = 0;
    step = for_each_pass_record(context, [&](int v, VariableWorkRecord* record) {
        if (record->gathering > 0) {
            observations += record->gathered_observations;
            ++records;
        }
        return nodes_from_gathered(context, v, record);
    });
    if (step != TreeStep::done) return step;
    context->reader_state->gather_typical_observations = records > 0 ? static_cast<std::int32_t>(observations / records) : 0;
    return TreeStep::done;
}

// ---- the end of the group ----

// Can the robust-scale work of a variable with `distinct` values have its storage?
bool probe_memory(int distinct)
{
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    if (pool == nullptr) return true;
    const auto d = static_cast<std::size_t>(distinct > 0 ? distinct : 0);
    void* a = vmalcp_handler(pool, 16 * d, module_request | pool_bit_4);
    void* b = a ? vmalcp_handler(pool, 24 * d, module_request | pool_bit_4) : nullptr;
    if (a) vmfree_handler(pool, a);
    if (b) vmfree_handler(pool, b);
    return a != nullptr && b != nullptr;
}

GroupRead end_of_group(ProcedureContext* context)
{
    ReadState& rs = context->read;
    if (rs.first_pass) {
        if (context->any_rounding) {
            for (int v = 0; v < context->variable_count; ++v) {
                if (!rs.rounding_overflow[v]) continue;
                xpmlog(msg::univariate::round_overflowed_variable_values, variable_name(context, v));
                raise_return_code(context, return_code::note);
            }
        }
        if (rs.observations_read == 0) {
            xpmlog(msg::univariate::group_no_observations_skipped);
            return GroupRead::empty;
        }
        if (rs.first_pass_frequency_sum <= relative_tolerance) {
            xpmlog(msg::univariate::frequencies_group_add_up);
            return GroupRead::empty;
        }
        for (int k = 0; k < context->class_descriptor_count; ++k) {
            ClassDescriptor* d = &context->class_descriptors[k];
            if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
            if (d->variable_count > 0) {
                if (d->cell_tree == nullptr) xpmlog(msg::cells::no_observation_group_usable);
                else if (unickey(context, d) > 0) return GroupRead::unusable;
                continue;
            }
            // one cell stands for the whole group, with the global records
            ClassCell* cell = newcls(context, d);
            if (cell == nullptr) {
                no_cell_storage(context);
                return GroupRead::unusable;
            }
            uniwfre(context, context->by_pool, cell->records);
            cell->records = context->global_records;
            cell->links = TreeLinks{};
            cell->second_level = nullptr;
            d->first_cell = cell;
            d->key_cell = cell;
            d->cell_counts[0] = 1;
        }
        context->reader_state->first_pass_complete = 1;
    }

    if (context->value_trees) {
        const TreeStep step = gathered_to_nodes(context);
        switch (step) {
        case TreeStep::done: break;
        case TreeStep::trees_off: context->value_trees = 0; break;
        case TreeStep::narrowed: return GroupRead::narrowed;
        case TreeStep::unusable: return GroupRead::unusable;
        }
    }

    // Lists of distinct values; variables whose robust-scale work will not find storage
    // are given up from the end of the pass.
    bool narrowed = false;
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
        for (int v = context->pass_first; v < pass_end(context); ++v) {
            const int distinct = unilink(context, d, v);
            if (distinct < 0) return GroupRead::unusable;
            if (!context->robustscale && v >= context->robust_scale_outputs) continue;
            while (!probe_memory(distinct)) {
                if (context->pass_count <= 1) {
                    // the pass's only variable: it is reported without statistics
                    narrowed = true;
                    break;
                }
                const bool itself = v == pass_end(context) - 1;
                const int last = pass_end(context) - 1;
                if (context->variable_pools[last]) xmpoold(context->variable_pools[last]);
                context->variable_pools[last] = nullptr;
                --context->pass_count;
                if (itself) break;
            }
        }
    }

    // every grouping's trees of the pass are lists now
    for (int v = context->pass_first; v < pass_end(context); ++v) free_tree_nodes(context, v);

    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
        for (int v = context->pass_first; v < pass_end(context); ++v) {
            if (d->variable_count == 0) {
                if (context->global_records == nullptr) continue;
                VariableWorkRecord* r = &context->global_records[v];
                r->observation_count = r->n + r->nmiss;
                r->nobs = rs.frequency_sum;
            } else {
                for_each_record_cell(d, [v](ClassCell* cell) {
                    VariableWorkRecord* r = &cell->records[v];
                    r->observation_count = r->n + r->nmiss;
                    r->nobs = r->observation_count;
                });
            }
        }
    }

    if (!context->value_trees) {
        context->value_trees = 1;
        return GroupRead::narrowed;
    }
    return narrowed ? GroupRead::narrowed : GroupRead::complete;
}

// ---- the read ----

// A first pass without ROUND=, FREQ and WEIGHT: every observation has frequency and weight
// 1 and nothing in it can overflow but the sums.
bool plain_read(const ProcedureContext* context)
{
    return context->read.first_pass && !context->any_rounding && !context->freq_given && !context->weight_given;
}

// Reads the rest of a plain read's group, from the start of an observation, through the
// steps of the phases below without storing the read's position after each: only before
// the guarded sums, the one step that may not come back. A recovered overflow goes on in
// the phases (see recover), which come back here at the next observation.
GroupRead read_plain_observations(ProcedureContext* context)
{
    ReadState& rs = context->read;
    // what frequency_and_weight gives every observation of a plain read
    rs.frequency = 1;
    rs.raw_weight = 1.0;
    rs.weight = 1.0;
    const int variable_count = context->variable_count;
    const double* values = context->variable_values;
    for (;;) {
        if (!next_observation(context)) return end_of_group(context);
        if (rs.observations_read == 1) keep_group_values(context);
        // the frequency sums of frequency_and_weight: adding 1 to a count keeps it finite
        rs.frequency_sum += 1.0;
        rs.first_pass_frequency_sum += 1.0;
        for (int k = 0; k < context->class_descriptor_count; ++k) {
            ClassDescriptor* d = &context->class_descriptors[k];
            if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
            if (d->variable_count == 0) {
                rs.records = context->global_records;
            } else if (VariableWorkRecord* known = known_cell_records(rs, d, context->reader_state->cell_caches[k])) {
                rs.records = known;
            } else {
                const Route r = route(context, d);
                if (r == Route::unusable) return GroupRead::unusable;
                if (r == Route::leaves) continue;
            }
            VariableWorkRecord* records = rs.records;
            for (int v = 0; v < variable_count; ++v) {
                VariableWorkRecord* record = &records[v];
                const double x = values[v];
                if (is_missing(x)) {
                    record->nmiss += 1.0;
                    continue;
                }
                record->n += 1.0;
                if (!sums_without_overflow(record, 1.0, x)) [[unlikely]] {
                    rs.descriptor_index = k;
                    rs.variable_index = v;
                    rs.phase = phase_counts;
                    add_to_sums_guarded(context, record, x);
                }
                if (!context->extremes_unread) update_extremes(context, record, x);
            }
            if (context->value_trees) {
                for (int v = context->pass_first; v < pass_end(context); ++v) {
                    if (append_gathered(&records[v], values[v])) [[likely]]
                        continue;
                    const TreeStep step = add_to_tree(context, v);
                    if (step == TreeStep::done) continue;
                    if (step == TreeStep::unusable) return GroupRead::unusable;
                    if (step == TreeStep::narrowed) return GroupRead::narrowed;
                    context->value_trees = 0;  // trees_off
                    break;
                }
            }
        }
    }
}

// Reads the rest of the group from where the ReadState stands; gives the read's result.
GroupRead read_group(ProcedureContext* context)
{
    ReadState& rs = context->read;
    for (;;) {
        switch (rs.phase) {
        case phase_observation:
            if (plain_read(context)) return read_plain_observations(context);
            if (!next_observation(context)) return end_of_group(context);
            if (rs.first_pass && rs.observations_read == 1) keep_group_values(context);
            rs.variable_index = 0;
            rs.phase = context->any_rounding ? phase_rounding : phase_weights;
            break;
        case phase_rounding:
            round_values(context);
            rs.phase = phase_weights;
            break;
        case phase_weights:
            switch (frequency_and_weight(context)) {
            case Take::unusable: return GroupRead::unusable;
            case Take::skip: rs.phase = phase_observation; break;
            case Take::use:
                rs.descriptor_index = 0;
                rs.phase = phase_descriptor;
                break;
            }
            break;
        case phase_descriptor: {
            if (rs.descriptor_index >= context->class_descriptor_count) {
                rs.phase = phase_observation;
                break;
            }
            ClassDescriptor* d = &context->class_descriptors[rs.descriptor_index];
            if (rs.frequency == 0 || d->unused) {  // FREQ between 0 and 1: counted in the group only
                ++rs.descriptor_index;
                break;
            }
            if (d->variable_count == 0) {
                rs.records = context->global_records;
            } else {
                const Route r = route(context, d);
                if (r == Route::unusable) return GroupRead::unusable;
                if (r == Route::leaves) {
                    ++rs.descriptor_index;
                    break;
                }
            }
            rs.variable_index = 0;
            rs.phase = rs.first_pass ? phase_counts : phase_trees;
            break;
        }
        case phase_counts:
            for (; rs.variable_index < context->variable_count; ++rs.variable_index) {
                VariableWorkRecord* record = &rs.records[rs.variable_index];
                const double x = context->variable_values[rs.variable_index];
                if (is_missing(x)) {
                    record->nmiss += rs.frequency;
                    continue;
                }
                record->n += rs.frequency;
                if (rs.weight > 0.0) add_to_sums(context, record, x);
                if (!context->extremes_unread) update_extremes(context, record, x);
            }
            rs.phase = phase_trees;
            break;
        case phase_extremes:
            update_extremes(context, &rs.records[rs.variable_index], context->variable_values[rs.variable_index]);
            ++rs.variable_index;
            rs.phase = phase_counts;
            break;
        case phase_trees:
            if (context->value_trees) {
                for (int v = context->pass_first; v < pass_end(context); ++v) {
                    const TreeStep step = add_to_tree(context, v);
                    if (step == TreeStep::unusable) return GroupRead::unusable;
                    if (step == TreeStep::narrowed) return GroupRead::narrowed;
                    if (step == TreeStep::trees_off) {
                        context->value_trees = 0;
                        break;
                    }
                }
            }
            ++rs.descriptor_index;
            rs.phase = phase_descriptor;
            break;
        default: return GroupRead::unusable;
        }
    }
}

// The recovery point of a resumed math error: the ResumeState tells which step overflowed.
// Gives the read's result, going on with the read where the recovery allows it.
GroupRead recover(ProcedureContext* context)
{
    ReadState& rs = context->read;
    rs.overflow = 1;
    const int state = rs.resume_state;
    switch (state) {
    case resume_weight_times_frequency:
        xpmlog(msg::univariate::product_weight_frequency_overflowed);
        raise_return_code(context, return_code::data_error);
        return GroupRead::unusable;
    case resume_frequency_sums:
        xpmlog(msg::univariate::frequency_exceeds_2147483647_or);
        raise_return_code(context, return_code::data_error);
        return GroupRead::unusable;
    case resume_rounding: {
        const int v = rs.variable_index;
        context->variable_values[v] = missing_value;
        if (rs.first_pass) rs.rounding_overflow[v] = 1;
        ++rs.variable_index;
        rs.phase = phase_rounding;
        break;
    }
    case resume_weight_sum:
    case resume_weighted_value:
    case resume_weighted_sum:
    case resume_update:
    case resume_corrected_squares:
    case resume_weighted_squares: {
        VariableWorkRecord* record = rs.current_record;
        if (record->overflow_level == 0) {
            xpmlog(msg::univariate::sums_variable_overflowed_statistics, variable_name(context, rs.variable_index));
            raise_return_code(context, return_code::note);
        }
        const int level = state == resume_weight_sum ? 4 : state <= resume_weighted_sum ? 3 : state <= resume_corrected_squares ? 2 : 1;
        record->overflow_level = max(record->overflow_level, level);
        // the rest of the sums at the new level: only the weight sum is left to store
        record->weight_sum = level >= 4 ? missing_value : rs.new_weight_sum;
        rs.phase = phase_extremes;
        break;
    }
    default:
        xpmlog(msg::univariate::arithmetic_error_occurred_while);
        raise_return_code(context, return_code::no_usable_data);
        return GroupRead::unusable;
    }
    rs.overflow = 0;
    rs.resume_state = resume_none;
    return read_group(context);
}

// Sorted first-level cells, so that a later pass finds each observation's cell quickly.
void index_cells(ProcedureContext* context, ClassDescriptor* d)
{
    if (d->cell_index) return;
    int count = 0;
    for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) ++count;
    if (count == 0) return;
    auto** index = static_cast<ClassCell**>(
        vmalcp_handler(context->by_pool, sizeof(ClassCell*) * static_cast<std::size_t>(count), module_request | pool_bit_4));
    if (index == nullptr) return;  // the list is searched instead
    int k = 0;
    for (ClassCell* cell = d->first_cell; cell; cell = static_cast<ClassCell*>(cell->links.left)) index[k++] = cell;
    const auto width = static_cast<std::size_t>(d->formatted_lengths[0]);
    std::sort(index, index + count, [width](const ClassCell* a, const ClassCell* b) { return std::memcmp(a->text, b->text, width) < 0; });
    d->cell_index = index;
    d->cell_index_count = count;
}

// Storage of the reader that lives for the step (from the run pool).
bool reader_storage(ProcedureContext* context)
{
    const auto nv = static_cast<std::size_t>(context->variable_count > 0 ? context->variable_count : 1);
    if (context->reader_state == nullptr) {
        static_assert(sizeof(ReaderState) % alignof(ValueTreeNode*) == 0 && alignof(CellCaches) <= alignof(ValueTreeNode*));
        const auto groupings = static_cast<std::size_t>(context->class_descriptor_count);
        const std::size_t bytes = sizeof(ReaderState) + sizeof(ValueTreeNode*) * nv + sizeof(CellCaches) * groupings;
        void* block = vmalcp_handler(context->run_pool, bytes, module_request | pool_zero_fill);
        if (block == nullptr) {
            xmemmsg(bytes);
            return false;
        }
        char* at = static_cast<char*>(block);
        context->reader_state = new (at) ReaderState{};
        at += sizeof(ReaderState);
        context->reader_state->spare_nodes = reinterpret_cast<ValueTreeNode**>(at);
        at += sizeof(ValueTreeNode*) * nv;
        // the block is zeroed: every look-up starts empty
        context->reader_state->cell_caches = groupings > 0 ? reinterpret_cast<CellCaches*>(at) : nullptr;
    }
    if (context->reader_state->rounding_overflow == nullptr) {
        context->reader_state->rounding_overflow =
            static_cast<std::int32_t*>(vmalcp_handler(context->run_pool, sizeof(std::int32_t) * nv, module_request | pool_zero_fill));
        if (context->reader_state->rounding_overflow == nullptr) {
            xmemmsg(sizeof(std::int32_t) * nv);
            return false;
        }
    }
    return true;
}

// Set-up of a read: the ReadState, the handler, and the records of the pass.
bool begin_read(ProcedureContext* context)
{
    std::memset(static_cast<void*>(&context->read), 0, sizeof context->read);
    ReadState& rs = context->read;
    v_global_gcb_anchor->task->jump_point = &rs.jump_buffer;
    if (!reader_storage(context)) return false;
    if (context->reader_state->math_handler == nullptr) context->reader_state->math_handler = unimth;
    xytmath(context->reader_state->math_handler);
    rs.resume_state = resume_none;
    // A later pass reads only the value trees; when the first pass did not finish, the
    // counts and cells are not whole, so the read counts again.
    rs.first_pass = context->pass_first == 0 || !context->reader_state->first_pass_complete;
    context->value_trees = 1;
    rs.spare_nodes = context->reader_state->spare_nodes;
    rs.rounding_overflow = context->reader_state->rounding_overflow;
    rs.rounding_flags = context->rounding_flags;
    rs.rounding_units = context->rounding_units;
    std::memset(rs.spare_nodes, 0, sizeof(ValueTreeNode*) * static_cast<std::size_t>(context->variable_count));
    if (rs.first_pass) {
        context->reader_state->first_pass_complete = 0;
        std::memset(rs.rounding_overflow, 0, sizeof(std::int32_t) * static_cast<std::size_t>(context->variable_count));
    }

    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
        if (rs.first_pass) {
            if (d->variable_count == 0) {
                if (context->global_records)
                    for (int v = 0; v < context->variable_count; ++v) uniwini(context, &context->global_records[v]);
                // the whole-group cell of the previous group went with its BY-group pool
                d->first_cell = nullptr;
                d->key_cell = nullptr;
                d->cell_counts[0] = 0;
            } else {
                // the cells of the previous group went with its BY-group pool
                d->cell_tree = nullptr;
                std::memset(static_cast<void*>(&context->reader_state->cell_caches[k]), 0, sizeof(CellCaches));
                d->spare_cell = nullptr;
                d->current_cells[0] = d->current_cells[1] = nullptr;
                d->first_cell = nullptr;
                d->key_cell = nullptr;
                d->cell_index = nullptr;
                d->cell_index_count = 0;
                d->cell_counts[0] = d->cell_counts[1] = 0;
            }
            continue;
        }
        auto empty_trees = [context](VariableWorkRecord* records) {
            for (int v = context->pass_first; v < pass_end(context); ++v) {
                records[v].value_root = nullptr;
                records[v].missing_root = nullptr;
                records[v].value_tree = nullptr;
                records[v].missing_tree = nullptr;
                records[v].distinct_values = 0;
                forget_gathered(&records[v]);
            }
        };
        if (d->variable_count == 0) {
            if (context->global_records) empty_trees(context->global_records);
        } else {
            for_each_record_cell(d, [&](ClassCell* cell) { empty_trees(cell->records); });
            index_cells(context, d);
        }
    }
    std::int32_t source = 0;
    xoinfo(context->input, info_observation_source, &source);
    rs.observation_number_source = source;
    rs.phase = phase_observation;
    return true;
}

// Every return of the reader removes the handler and the jump point, so that a later math
// error can never resume into a frame that has returned.
GroupRead end_read(GroupRead result)
{
    xytmath(nullptr);
    v_global_gcb_anchor->task->jump_point = nullptr;
    return result;
}

}  // namespace

void class_missing_note(ProcedureContext* context)
{
    if (context->reader_state == nullptr || !(context->reader_state->class_missing_left_out > 0)) return;
    xpmlog(msg::capability::class_missing_left_out, context->reader_state->class_missing_left_out);
}

GroupRead uniin(ProcedureContext* context)
{
    if (!begin_read(context)) return end_read(GroupRead::unusable);
    GroupRead result;
    if (setjmp(context->read.jump_buffer) != 0) result = recover(context);
    else result = read_group(context);
    return end_read(result);
}

int unimth(int error_code)
{
    TaskRecord* task = v_global_gcb_anchor->task;
    if ((error_code == math_overflow || error_code == math_overflow_alternate) && task && task->jump_point) wtresum(task->jump_point, 1);
    xytabrt(1, return_code::option_error);
}

bool capwork(ProcedureContext* context, VariableWorkRecord* record, CapabilityResults* results)
{
    results->n = record->n;
    results->nobs = record->nobs;
    results->nmiss = record->nmiss;
    // The blocks live as long as the group's cells, so they come from the BY-group pool.
    MemoryPool* pool = context->by_pool;
    auto block = [pool](std::size_t count, double** into) {
        *into = static_cast<double*>(vmalcp_handler(pool, count * sizeof(double), module_request | pool_bit_4));
        if (*into == nullptr) xmemmsg(count * sizeof(double));
        return *into != nullptr;
    };
    if (context->cipctlnormal_type != 0) {
        double* rows = nullptr;
        if (!block(2 * 9, &rows)) return false;
        for (int i = 0; i < 2; ++i) results->cipctlnormal_rows[i] = rows + 9 * i;
    }
    if (context->cipctldf_type != 0) {
        double* rows = nullptr;
        if (!block(5 * 9, &rows)) return false;
        for (int i = 0; i < 5; ++i) results->cipctldf_rows[i] = rows + 9 * i;
    }
    results->ciprobex = nullptr;
    CapabilityContext* capability = context->capability;
    const bool limits = (capability && capability->spec_given) ||
                        (context->class_descriptor_count > 0 && context->class_descriptors[0].spec_data_set != nullptr);
    return !(capability && capability->ciprobex && limits && !block(14, &results->ciprobex));
}

GroupRead capin(ProcedureContext* context)
{
    // The records of the analysis without CLASS variables outlive the group; the capability
    // results they point to come from the group's pool and do not: forget last group's
    // before a read that may end without new ones.
    if (context->global_records != nullptr)
        for (int v = 0; v < context->variable_count; ++v)
            if (context->global_records[v].result_block) context->global_records[v].result_block->capability = nullptr;
    const GroupRead read = uniin(context);
    if (read != GroupRead::complete) return read;
    const auto nv = static_cast<std::int64_t>(context->variable_count);
    for (int k = 0; k < context->class_descriptor_count; ++k) {
        ClassDescriptor* d = &context->class_descriptors[k];
        if (d->unused) continue;  // a COMPHISTOGRAM without CLASS= draws from the main grouping
        const std::int64_t rows = d->variable_count == 0 ? 1 : d->cell_counts[0];
        const std::int64_t columns = d->variable_count == 2 ? d->cell_counts[1] : 1;
        const std::int64_t total = std::max<std::int64_t>(rows * columns, 1) * nv;
        const std::size_t bytes = sizeof(CapabilityResults) * static_cast<std::size_t>(total > 0 ? total : 1);
        auto* results =
            static_cast<CapabilityResults*>(vmalcp_handler(context->by_pool, bytes, module_request | pool_bit_4 | pool_zero_fill));
        if (results == nullptr) {
            xmemmsg(bytes);
            return GroupRead::no_storage;
        }
        std::int64_t next = 0;
        bool had = true;
        for_each_record_cell(d, [&](ClassCell* cell) {
            for (int v = 0; v < context->variable_count && had && next < total; ++v) {
                VariableWorkRecord* record = &cell->records[v];
                CapabilityResults* r = &results[next++];
                if (record->result_block) record->result_block->capability = r;
                had = capwork(context, record, r);
            }
        });
        if (!had) return GroupRead::no_storage;
    }
    return GroupRead::complete;
}

}  // namespace qel
