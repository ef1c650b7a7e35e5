// The order of the CLASS cells, the key cell and the comparative cell matrix.
//
// Sorting goes through the host's balanced trees: every node of a list is inserted into a
// fresh tree under the wanted key and the tree is listed again. Double keys use the host's
// key codes -2 and -7; the host orders missing values below every number and by their
// kind under both codes. Without the MISSING option no cell holds a missing value, so the
// two codes order the cells alike.
#include "plots/plots.h"

#include <cstddef>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "host/host.h"
#include "records/plots.h"

namespace qel {

namespace {

enum OrderCode { order_freq = 0, order_data = 1, order_internal = 2, order_formatted = 3 };

constexpr int key_double = -2;        // doubles, missing values ordered by kind (MISSING given)
constexpr int key_double_plain = -7;  // doubles without missing values
constexpr int key_int32 = 0;

std::ptrdiff_t offset_in(const ClassCell* cell, const void* field)
{
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(cell);
}

int list_length(const ClassCell* head)
{
    int n = 0;
    for (const ClassCell* c = head; c; c = next_cell(c)) ++n;
    return n;
}

ClassCell* list_tree(void* root)
{
    ztrelst(&root);
    return static_cast<ClassCell*>(root);
}

// Sorts a list by a key through a host tree. Nodes whose key equals one already inserted
// are kept out of the tree and put back after it in list order, so no node is lost and
// equal keys keep their order. False when the tree routine fails.
bool sort_list(ClassCell** head, int key_length, std::ptrdiff_t key_offset)
{
    void* root = nullptr;
    ClassCell* equal_first = nullptr;
    ClassCell* equal_last = nullptr;
    for (ClassCell* cell = *head; cell;) {
        ClassCell* next = next_cell(cell);
        void* found = ztrebld(&root, cell, key_length, key_offset);
        if (found == nullptr) return false;
        if (found != cell) {
            cell->links.left = nullptr;
            cell->links.right = found;  // its equal, until it is put back
            if (equal_last) equal_last->links.left = cell;
            else equal_first = cell;
            equal_last = cell;
        }
        cell = next;
    }
    ClassCell* sorted = list_tree(root);
    for (ClassCell* e = equal_first; e;) {
        ClassCell* next = next_cell(e);
        auto* owner = static_cast<ClassCell*>(e->links.right);
        // after the owner and the equals put back behind it before (the owner's second link
        // marks the last of them; listed nodes have it null)
        ClassCell* after = owner->links.right ? static_cast<ClassCell*>(owner->links.right) : owner;
        e->links.left = after->links.left;
        e->links.right = nullptr;
        after->links.left = e;
        owner->links.right = e;
        e = next;
    }
    if (equal_first)
        for (ClassCell* c = sorted; c; c = next_cell(c)) c->links.right = nullptr;
    *head = sorted;
    return true;
}

// Orders a list of cells of one level by the level's ORDER= code. Under FREQ the order key
// becomes -frequency + 0.5·p/n with p the position in formatted order, which gives
// descending frequency with ties in formatted order.
bool order_level(ClassCell** head, const ClassDescriptor* d, int level, int count)
{
    ClassCell* first = *head;
    if (first == nullptr) return true;
    switch (d->orders[level]) {
    case order_formatted: return true;
    case order_freq: {
        int p = 0;
        for (ClassCell* c = first; c; c = next_cell(c), ++p)
            c->order_key = -c->order_key + 0.5 * static_cast<double>(p) / static_cast<double>(count);
        return sort_list(head, key_double, offset_in(first, &first->order_key));
    }
    case order_data: return sort_list(head, key_double, offset_in(first, &first->order_key));
    default:
        if (d->types[level] == variable_character && d->raw_lengths[level] > 0)
            return sort_list(head, d->raw_lengths[level], offset_in(first, first->raw_text));
        return sort_list(head, d->missing[level] ? key_double : key_double_plain, offset_in(first, &first->value));
    }
}

// Re-sorts one first-level cell's second-level list with the key its distinct values were
// sorted by.
bool resort_second_level(ClassCell** head, const ClassDescriptor* d, ClassCell* distinct)
{
    ClassCell* first = *head;
    if (first == nullptr) return true;
    switch (d->orders[1]) {
    case order_formatted: return true;
    case order_freq:
    case order_data:
        for (ClassCell* c = first; c; c = next_cell(c)) unicval(distinct, c);
        return sort_list(head, key_double, offset_in(first, &first->order_key));
    default:
        if (d->types[1] == variable_character && d->raw_lengths[1] > 0)
            return sort_list(head, d->raw_lengths[1], offset_in(first, first->raw_text));
        return sort_list(head, d->missing[1] ? key_double : key_double_plain, offset_in(first, &first->value));
    }
}

// Gives back the distinct-value records.
void release_records(MemoryPool* pool, ClassCell* head)
{
    for (ClassCell* c = head; c;) {
        ClassCell* next = next_cell(c);
        vmfree_handler(pool, c);
        c = next;
    }
}

// The second-level order shared by all first-level cells. The distinct values are copies
// of the second-level cells keyed by formatted value; a value's order key sums the
// frequencies of its cells under FREQ and is its earliest appearance under DATA, so the
// order is that of the whole BY group. 0, or 1 when storage or a tree fails.
int order_second_level(ClassDescriptor* d)
{
    MemoryPool* pool = v_global_gcb_anchor->global_pool;
    const auto record_size =
        static_cast<std::size_t>(d->cell_size) > sizeof(ClassCell) ? static_cast<std::size_t>(d->cell_size) : sizeof(ClassCell);
    const std::size_t inline_bytes = record_size - sizeof(ClassCell);
    void* root = nullptr;
    ClassCell* spare = nullptr;
    int distinct_count = 0;
    bool failed = false;
    for (ClassCell* first = d->first_cell; first && !failed; first = next_cell(first)) {
        for (ClassCell* cell = first->second_level; cell; cell = next_cell(cell)) {
            cell->second_level = first;  // from now on: the link back to the first-level cell
            if (spare == nullptr) {
                spare = static_cast<ClassCell*>(vmalcp_handler(pool, record_size, module_request | pool_bit_4 | pool_zero_fill));
                if (spare == nullptr) {
                    failed = true;
                    break;
                }
            }
            std::memcpy(class_cell_buffers(spare), class_cell_buffers(cell), inline_bytes);
            spare->text = class_cell_buffers(spare) + (cell->text - class_cell_buffers(cell));
            spare->raw_text = class_cell_buffers(spare) + (cell->raw_text - class_cell_buffers(cell));
            spare->text_width = cell->text_width;
            spare->text_length = cell->text_length;
            spare->raw_width = cell->raw_width;
            spare->raw_length = cell->raw_length;
            spare->value = cell->value;
            spare->order_key = cell->order_key;
            spare->links = TreeLinks{};
            auto* found = static_cast<ClassCell*>(ztrebld(&root, spare, d->formatted_lengths[1], offset_in(cell, cell->text)));
            if (found == nullptr) {
                failed = true;
                break;
            }
            if (found == spare) {
                ++distinct_count;
                spare = nullptr;
            } else if (d->orders[1] == order_freq) {
                found->order_key += cell->order_key;
            } else if (d->orders[1] == order_data && cell->order_key < found->order_key) {
                found->order_key = cell->order_key;
            }
        }
    }
    if (spare) vmfree_handler(pool, spare);
    ClassCell* distinct = list_tree(root);
    if (failed) {
        release_records(pool, distinct);
        return 1;
    }
    d->cell_counts[1] = distinct_count;
    bool sorted = order_level(&distinct, d, 1, distinct_count);
    if (sorted && d->orders[1] != order_formatted)
        for (ClassCell* first = d->first_cell; first && sorted; first = next_cell(first))
            sorted = resort_second_level(&first->second_level, d, distinct);
    release_records(pool, distinct);
    return sorted ? 0 : 1;
}

bool is_comphistogram(const ProcedureContext* context, const ClassDescriptor* d)
{
    return context->class_descriptor_count > 0 && d != &context->class_descriptors[0];
}

int descriptor_number(const ProcedureContext* context, const ClassDescriptor* d)
{
    const std::ptrdiff_t k = d - context->class_descriptors;
    return k >= 0 && k < context->class_descriptor_count ? static_cast<int>(k) : 0;
}

MessageText name_of(const ClassDescriptor* d, int level) { return {d->names[level].text, d->names[level].length}; }
MessageText value_of(const ClassCell* cell) { return {cell->text, cell->text_length}; }

// A cell's formatted value without surrounding blanks (the left-justified value).
MessageText trimmed(const ClassCell* cell)
{
    int start = 0;
    int end = cell->text_length;
    while (start < end && cell->text[start] == ' ') ++start;
    while (end > start && cell->text[end - 1] == ' ') --end;
    return {cell->text + start, end - start};
}

// The cell of a list that the level's KEYLEVEL= value names: the first whose left-justified
// formatted value equals it; the list's first cell when no value is given or none matches.
ClassCell* key_of_level(ProcedureContext* context, ClassDescriptor* d, int level, ClassCell* head)
{
    const int key_length = d->key_level_lengths[level];
    if (key_length <= 0) return head;
    const char* key = d->key_levels[level];
    ClassCell* match = nullptr;
    int matches = 0;
    for (ClassCell* c = head; c; c = next_cell(c)) {
        const MessageText t = trimmed(c);
        if (t.length == key_length && std::memcmp(t.text, key, static_cast<std::size_t>(key_length)) == 0) {
            if (match == nullptr) match = c;
            ++matches;
        }
    }
    const MessageText given{key, key_length};
    const bool comphistogram = is_comphistogram(context, d);
    if (matches == 0) {
        if (comphistogram) {
            xpmlog(msg::cells::classkey_value_not_level, given, name_of(d, level));
            xpmlog(msg::cells::first_level_used_key, given);
        } else {
            xpmlog(msg::univariate::keylevel_value_not_level, given);
        }
        raise_return_code(context, return_code::note);
        return head;
    }
    if (matches > 1) {
        if (!comphistogram) xpmlog(msg::univariate::keylevel_value_matches_more, given);
        raise_return_code(context, return_code::note);
    }
    return match;
}

// Moves `cell` to the head of the list at *head.
void move_to_head(ClassCell** head, ClassCell* cell)
{
    if (*head == cell || cell == nullptr) return;
    for (ClassCell* c = *head; c; c = next_cell(c)) {
        if (c->links.left == cell) {
            c->links.left = cell->links.left;
            cell->links.left = *head;
            *head = cell;
            return;
        }
    }
}

// ---- the comparative cell matrix ----

// One distinct second-level value while the columns are made; its value, blank-padded to
// the field width of the second CLASS variable, follows the record.
struct ColumnRecord {
    TreeLinks links;
    std::int32_t encounter;  // number of the value in first-encounter order
    std::int32_t column;
    std::uint16_t length;
};

char* column_text(ColumnRecord* record) { return reinterpret_cast<char*>(record + 1); }
ColumnRecord* next_column(const ColumnRecord* record) { return static_cast<ColumnRecord*>(record->links.left); }
constexpr std::ptrdiff_t column_text_offset = static_cast<std::ptrdiff_t>(sizeof(ColumnRecord));
constexpr std::ptrdiff_t column_encounter_offset = static_cast<std::ptrdiff_t>(offsetof(ColumnRecord, encounter));

constexpr int result_no_memory = return_code::memory_shortage;
constexpr int result_tree_failed = return_code::statement_error;

template <class T>
T* by_group_block(ProcedureContext* context, std::size_t bytes, int* result)
{
    auto* block = static_cast<T*>(vmalcp_handler(context->by_pool, bytes, module_request | pool_bit_4 | pool_zero_fill));
    if (block == nullptr) {
        xmemmsg(bytes);
        *result = result_no_memory;
    }
    return block;
}

bool same_value(const ColumnRecord* record, const ClassCell* cell, int width)
{
    return record->length == cell->text_length &&
           std::memcmp(reinterpret_cast<const char*>(record + 1), cell->text, static_cast<std::size_t>(width)) == 0;
}

// Labels of one level: blank-padded copies of the cells' formatted values.
int make_row_labels(ProcedureContext* context, ClassDescriptor* d, int rows)
{
    int result = 0;
    const int width = d->formatted_lengths[0];
    const auto n = static_cast<std::size_t>(rows > 0 ? rows : 1);
    auto* labels = by_group_block<CellLabel>(context, sizeof(CellLabel) * n, &result);
    if (labels == nullptr) return result;
    auto* texts = by_group_block<char>(context, n * static_cast<std::size_t>(width > 0 ? width : 1), &result);
    if (texts == nullptr) return result;
    int r = 0;
    for (ClassCell* c = d->first_cell; c && r < rows; c = next_cell(c), ++r) {
        char* text = texts + static_cast<std::ptrdiff_t>(r) * width;
        vzmp(c->text, c->text_length < width ? c->text_length : width, text, width);
        labels[r] = {static_cast<std::uint16_t>(width), c->text_length, text};
    }
    d->row_labels = labels;
    d->matrix_rows = rows;
    return 0;
}

// The columns (distinct second-level values in first-encounter order), their labels and
// the cell table.
int make_columns_and_table(ProcedureContext* context, ClassDescriptor* d, int rows)
{
    int result = 0;
    const int width = d->formatted_lengths[1];
    const std::size_t record_size = sizeof(ColumnRecord) + static_cast<std::size_t>(width > 0 ? width : 1);
    void* root = nullptr;
    ColumnRecord* spare = nullptr;
    int count = 0;
    for (ClassCell* first = d->first_cell; first; first = next_cell(first)) {
        for (ClassCell* cell = first->second_level; cell; cell = next_cell(cell)) {
            if (spare == nullptr && (spare = by_group_block<ColumnRecord>(context, record_size, &result)) == nullptr) return result;
            spare->links = TreeLinks{};
            spare->encounter = count;
            spare->length = cell->text_length;
            vzmp(cell->text, cell->text_length < width ? cell->text_length : width, column_text(spare), width);
            void* found = ztrebld(&root, spare, width, column_text_offset);
            if (found == nullptr) {
                xpmlog(msg::cells::comparative_cells_could_not);
                return result_tree_failed;
            }
            if (found == spare) {
                ++count;
                spare = nullptr;
            }
        }
    }
    if (spare) vmfree_handler(context->by_pool, spare);
    if (count == 0) return 0;

    // the values in formatted order, to find a cell's column by bisection
    ztrelst(&root);
    auto* by_value = by_group_block<ColumnRecord*>(context, sizeof(ColumnRecord*) * static_cast<std::size_t>(count), &result);
    if (by_value == nullptr) return result;
    int k = 0;
    for (auto* c = static_cast<ColumnRecord*>(root); c && k < count; c = next_column(c)) by_value[k++] = c;

    // then in first-encounter order
    void* order_root = nullptr;
    for (int i = 0; i < count; ++i) {
        by_value[i]->links = TreeLinks{};
        if (ztrebld(&order_root, by_value[i], key_int32, column_encounter_offset) == nullptr) {
            xpmlog(msg::cells::comparative_cells_could_not);
            return result_tree_failed;
        }
    }
    ztrelst(&order_root);
    auto* columns = static_cast<ColumnRecord*>(order_root);
    if (!d->nokeymove && columns && !same_value(columns, d->key_cell, width)) {
        for (ColumnRecord* c = columns; c->links.left; c = next_column(c)) {
            ColumnRecord* next = next_column(c);
            if (!same_value(next, d->key_cell, width)) continue;
            c->links.left = next->links.left;
            next->links.left = columns;
            columns = next;
            break;
        }
    }

    auto* labels = by_group_block<CellLabel>(context, sizeof(CellLabel) * static_cast<std::size_t>(count), &result);
    if (labels == nullptr) return result;
    int column = 0;
    for (ColumnRecord* c = columns; c && column < count; c = next_column(c), ++column) {
        c->column = column;
        labels[column] = {static_cast<std::uint16_t>(width), c->length, column_text(c)};
    }

    const std::size_t entries = static_cast<std::size_t>(rows) * static_cast<std::size_t>(count);
    auto* table = by_group_block<ClassCell*>(context, sizeof(ClassCell*) * (entries > 0 ? entries : 1), &result);
    if (table == nullptr) return result;
    int r = 0;
    for (ClassCell* first = d->first_cell; first && r < rows; first = next_cell(first), ++r) {
        for (ClassCell* cell = first->second_level; cell; cell = next_cell(cell)) {
            int lo = 0, hi = count;
            while (lo < hi) {
                const int mid = lo + (hi - lo) / 2;
                if (std::memcmp(column_text(by_value[mid]), cell->text, static_cast<std::size_t>(width)) < 0) lo = mid + 1;
                else hi = mid;
            }
            if (lo < count && same_value(by_value[lo], cell, width))
                table[static_cast<std::size_t>(r) * static_cast<std::size_t>(count) + static_cast<std::size_t>(by_value[lo]->column)] =
                    cell;
        }
    }
    d->column_labels = labels;
    d->matrix_columns = count;
    d->matrix_cells = table;
    return 0;
}

void clear_matrix(ClassDescriptor* d)
{
    d->matrix_rows = d->matrix_columns = 0;
    d->matrix_cells = nullptr;
    d->row_labels = nullptr;
    d->column_labels = nullptr;
}

ClassDescriptor* request_descriptor(ProcedureContext* context, const PlotRequest* request)
{
    return request->class_descriptor ? request->class_descriptor : &context->class_descriptors[0];
}

}  // namespace

void unicval(ClassCell* distinct, ClassCell* cell)
{
    for (ClassCell* v = distinct; v; v = next_cell(v)) {
        if (v->text_length == cell->text_length && std::memcmp(v->text, cell->text, cell->text_length) == 0) {
            cell->order_key = v->order_key;
            return;
        }
    }
}

int unickey(ProcedureContext* context, ClassDescriptor* d)
{
    if (d->variable_count == 0) return 0;
    clear_matrix(d);
    d->key_cell = nullptr;
    d->first_cell = list_tree(d->cell_tree);
    d->cell_tree = nullptr;  // its nodes are the lists now
    const int rows = list_length(d->first_cell);
    d->cell_counts[0] = rows;
    d->cell_counts[1] = 1;
    if (rows == 0) {
        xpmlog(msg::cells::no_observation_group_usable);
        return 0;
    }
    if (d->variable_count == 2) {
        bool empty = false;
        int widest_row = 0;
        for (ClassCell* first = d->first_cell; first; first = next_cell(first)) {
            first->second_level = list_tree(first->second_level);
            const int n = list_length(first->second_level);
            if (n == 0) empty = true;
            if (n > widest_row) widest_row = n;
        }
        if (empty) {
            // the lists stay in formatted order; the counts still cover every cell
            d->cell_counts[1] = widest_row > 0 ? widest_row : 1;
            xpmlog(msg::cells::no_observation_group_usable);
            return 0;
        }
    }

    if (!order_level(&d->first_cell, d, 0, rows)) return 1;
    if (d->variable_count == 2 && order_second_level(d) != 0) return 1;

    ClassCell* key = key_of_level(context, d, 0, d->first_cell);
    ClassCell* key_first = key;
    if (d->variable_count == 2) key = key_of_level(context, d, 1, key->second_level);
    d->key_cell = key;

    if (is_comphistogram(context, d)) {
        const int number = descriptor_number(context, d);
        if (d->variable_count == 1) xpmlog(msg::cells::key_cell_comparative_histogram, number, name_of(d, 0), value_of(key));
        else
            xpmlog(msg::cells::key_cell_comparative_histogram_236, number, name_of(d, 0), value_of(key_first), name_of(d, 1),
                   value_of(key));
    }
    return 0;
}

int unicmh3(ProcedureContext* context)
{
    if (context->class_descriptor_count <= 0) return 0;
    for (int k = 0; k < context->class_descriptor_count; ++k) clear_matrix(&context->class_descriptors[k]);

    // Nothing to build when no grouping has CLASS variables, or when the CLASS statement's
    // grouping has them but no key cell.
    ClassDescriptor* main = &context->class_descriptors[0];
    int width = 0;
    if (main->variable_count > 0) {
        if (main->key_cell == nullptr) return 0;
        width = main->key_cell->text_width;
    } else {
        for (int r = 0; r < context->plot_request_count; ++r) {
            const ClassDescriptor* d = request_descriptor(context, &context->plot_requests[r]);
            if (d->key_cell && d->key_cell->text_width > width) width = d->key_cell->text_width;
        }
    }
    if (width == 0) return 0;

    for (int r = 0; r < context->plot_request_count; ++r) {
        ClassDescriptor* d = request_descriptor(context, &context->plot_requests[r]);
        if (d->key_cell == nullptr || d->variable_count == 0) continue;
        if (!d->nokeymove) {
            ClassCell* key_first = d->variable_count == 2 ? d->key_cell->second_level : d->key_cell;
            move_to_head(&d->first_cell, key_first);
            if (d->variable_count == 2 && key_first) move_to_head(&key_first->second_level, d->key_cell);
        }
        const int rows = list_length(d->first_cell);
        if (d->variable_count == 2) {
            if (int result = make_columns_and_table(context, d, rows); result != 0) return result;
        }
        if (int result = make_row_labels(context, d, rows); result != 0) return result;
    }
    return 0;
}

}  // namespace qel
