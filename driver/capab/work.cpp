// Work records, value nodes and CLASS cells: the storage the data reader fills. Value nodes
// come from each variable's own pool, so that a variable's trees go with one pool
// deletion and, when storage runs short, the pass can give up its last variables.
#include <algorithm>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "driver/work.h"

namespace qel {

namespace {

// The largest value-node block, in bytes.
constexpr std::size_t largest_node_block = std::size_t{8} << 20;

template <class T>
T* take(MemoryPool* pool, std::size_t bytes, int flags)
{
    return static_cast<T*>(vmalcp_handler(pool, bytes, flags));
}

// Takes one block; on failure keeps the size asked for, for the memory message.
template <class T>
bool take_noting(MemoryPool* pool, std::size_t bytes, int flags, T** into, std::size_t* failed_bytes)
{
    *into = take<T>(pool, bytes, flags);
    if (*into == nullptr) *failed_bytes = bytes;
    return *into != nullptr;
}

void give_back(MemoryPool* pool, void* block)
{
    if (block) vmfree_handler(pool, block, 0, 4);
}

// Gives up the pass's last variable: its pool and with it its value nodes.
void drop_last_variable(ProcedureContext* context)
{
    const int last = context->pass_first + context->pass_count - 1;
    if (context->variable_pools[last]) xmpoold(context->variable_pools[last]);
    context->variable_pools[last] = nullptr;
    --context->pass_count;
}

// One node from the variable's pool, outside the blocks.
ValueNode* single_node(ProcedureContext* context, int variable, std::size_t node_size)
{
    return take<ValueNode>(context->variable_pools[variable], node_size, module_request);
}

int widest_text(const ClassDescriptor* d)
{
    int width = 0;
    for (int level = 0; level < d->variable_count; ++level) width = max(width, d->formatted_lengths[level]);
    return width;
}

VariableWorkRecord* work_records(ProcedureContext* context, MemoryPool* pool, std::size_t* failed_bytes);

// Makes a whole cell; null when a request fails (what it took is given back or stays in
// the BY-group pool).
ClassCell* make_cell(ProcedureContext* context, ClassDescriptor* d)
{
    MemoryPool* pool = context->by_pool;
    const std::size_t size =
        static_cast<std::size_t>(d->cell_size) > sizeof(ClassCell) ? static_cast<std::size_t>(d->cell_size) : sizeof(ClassCell);
    auto* cell = take<ClassCell>(pool, size, module_request | pool_zero_fill);
    if (cell == nullptr) return nullptr;
    cell->text = class_cell_buffers(cell);
    cell->raw_text = class_cell_buffers(cell) + widest_text(d);
    if (context->output_value_count > 0) {
        cell->output_values =
            take<double>(pool, sizeof(double) * static_cast<std::size_t>(context->output_value_count), module_request | pool_bit_4);
        if (cell->output_values == nullptr) {
            give_back(pool, cell);
            return nullptr;
        }
        vzfdl(missing_value, cell->output_values, context->output_value_count);
    }
    if (context->cell_blocks_per_cell > 0) {
        cell->cell_blocks = take<CellBlock>(pool, sizeof(CellBlock) * static_cast<std::size_t>(context->cell_blocks_per_cell),
                                            module_request | pool_zero_fill);
    }
    // silent: the caller of newcls says the shortage once, whichever request failed
    std::size_t failed_bytes = 0;
    if (context->cell_blocks_per_cell <= 0 || cell->cell_blocks != nullptr) cell->records = work_records(context, pool, &failed_bytes);
    if (cell->records == nullptr) {
        give_back(pool, cell->output_values);
        give_back(pool, cell);
        return nullptr;
    }
    return cell;
}

// The nodes the variable's current block holds.
int nodes_per_current_block(const ProcedureContext* context, int variable)
{
    const std::int32_t* capacity = context->node_block_capacity ? &context->node_block_capacity[variable] : nullptr;
    return capacity && *capacity > 0 ? *capacity : context->nodes_per_block;
}

}  // namespace

ValueNode* newnode(ProcedureContext* context, int variable, std::size_t node_size)
{
    std::int32_t* capacity = context->node_block_capacity ? &context->node_block_capacity[variable] : nullptr;
    const int per_block = nodes_per_current_block(context, variable);
    std::int32_t& used = context->nodes_used[variable];
    if (used < per_block && context->node_blocks[variable] != nullptr) {
        ValueNode* node = node_after(context->node_blocks[variable], node_size * static_cast<std::size_t>(used));
        ++used;
        return node;
    }
    // A new block. Each block of a variable is twice the size of the one before, up to a
    // limit: a million values then take a few dozen requests, not thousands, while a
    // variable with few values keeps small blocks. When a large block cannot be had, one of
    // the first size is tried before any variable is given up.
    MemoryPool* pool = context->variable_pools[variable];
    const std::size_t base = context->nodes_per_block > 0 ? static_cast<std::size_t>(context->nodes_per_block) : 1;
    std::size_t count = base;
    if (capacity && *capacity > 0)
        count = std::min(2 * static_cast<std::size_t>(*capacity), std::max(base, largest_node_block / node_size));
    for (;;) {
        // not zero-filled: the reader clears each node (and its weights) when it takes it
        if (auto* block = pool ? take<ValueNode>(pool, node_size * count, module_request) : nullptr) {
            context->node_blocks[variable] = block;
            if (capacity) *capacity = static_cast<std::int32_t>(count);
            used = 1;
            return block;
        }
        if (count == base || pool == nullptr) break;
        count = base;
    }

    // Storage is short: give up the pass's last variables, one at a time, until a single
    // node can be had.
    if (context->pass_count <= 1) return nullptr;
    int last = context->pass_first + context->pass_count - 1;
    if (variable == last) {
        drop_last_variable(context);
        return nullptr;
    }
    while (last > variable) {
        drop_last_variable(context);
        --last;
        if (ValueNode* node = single_node(context, variable, node_size)) return node;
    }
    return nullptr;
}

std::int32_t take_node_run(ProcedureContext* context, int variable, std::int32_t wanted, ValueNode** first)
{
    const int per_block = nodes_per_current_block(context, variable);
    std::int32_t& used = context->nodes_used[variable];
    if (context->weight_given || context->node_blocks[variable] == nullptr || used >= per_block || wanted <= 0) return 0;
    const std::int32_t taken = std::min(wanted, per_block - used);
    *first = context->node_blocks[variable] + used;
    used += taken;
    return taken;
}

ValueNode* take_node_block(ProcedureContext* context, int variable, std::int32_t count)
{
    MemoryPool* pool = context->variable_pools ? context->variable_pools[variable] : nullptr;
    if (pool == nullptr || count <= 0) return nullptr;
    return take<ValueNode>(pool, sizeof(ValueNode) * static_cast<std::size_t>(count), module_request);
}

ClassCell* newcls(ProcedureContext* context, ClassDescriptor* descriptor)
{
    if (ClassCell* cell = make_cell(context, descriptor)) return cell;
    if (context->pass_count <= 1) return nullptr;
    for (int last = context->pass_first + context->pass_count - 1; last > context->pass_first; --last) {
        drop_last_variable(context);
        if (ClassCell* cell = make_cell(context, descriptor)) return cell;
    }
    return nullptr;
}

namespace {

// The records of uniwptr without a message: null with the size of the request that failed.
VariableWorkRecord* work_records(ProcedureContext* context, MemoryPool* pool, std::size_t* failed_bytes)
{
    const auto nv = static_cast<std::size_t>(context->variable_count > 0 ? context->variable_count : 0);
    const std::size_t array_bytes = sizeof(VariableWorkRecord) * (nv > 0 ? nv : 1);
    auto* records = take<VariableWorkRecord>(pool, array_bytes, module_request | pool_bit_4);
    if (records == nullptr) {
        *failed_bytes = array_bytes;
        return nullptr;
    }
    const int n = context->nextrobs > 0 ? context->nextrobs : 0;
    const auto un = static_cast<std::size_t>(n);
    const auto ids = static_cast<std::size_t>(context->id_count > 0 ? context->id_count : 0);
    const auto text_width = static_cast<std::size_t>(context->id_total_width > 0 ? context->id_total_width : 0);
    auto need = [pool, failed_bytes](std::size_t bytes, int flags, auto** into) {
        return take_noting(pool, bytes, flags, into, failed_bytes);
    };
    for (std::size_t v = 0; v < nv; ++v) {
        VariableWorkRecord* r = &records[v];
        std::memset(static_cast<void*>(r), 0, sizeof *r);
        if (!need(sizeof(VariableResultBlock), module_request | pool_bit_4 | pool_zero_fill, &r->result_block)) return nullptr;
        if (n > 0) {
            double* values = nullptr;
            if (!need(2 * un * sizeof(double), module_request | pool_bit_4, &values)) return nullptr;
            r->lowest_values = values;
            r->highest_values = values + n;
            std::int32_t* numbers = nullptr;
            if (!need(2 * un * sizeof(std::int32_t), module_request | pool_bit_4, &numbers)) return nullptr;
            r->lowest_observations = numbers;
            r->highest_observations = numbers + n;
            if (context->freq_given) {
                std::int32_t* frequencies = nullptr;
                if (!need(2 * un * sizeof(std::int32_t), module_request | pool_bit_4, &frequencies)) return nullptr;
                r->lowest_frequencies = frequencies;
                r->highest_frequencies = frequencies + n;
            }
            if (ids > 0) {
                // one record of all character ID values per kept value
                if (text_width > 0) {
                    char* texts = nullptr;
                    if (!need(2 * un * text_width, module_request | pool_bit_4, &texts)) return nullptr;
                    r->lowest_id_texts = texts;
                    r->highest_id_texts = texts + un * text_width;
                }
                double* id_numbers = nullptr;
                if (!need(2 * un * ids * sizeof(double), module_request | pool_bit_4, &id_numbers)) return nullptr;
                r->lowest_id_numbers = id_numbers;
                r->highest_id_numbers = id_numbers + un * ids;
            }
        }
        uniwini(context, r);
    }
    return records;
}

}  // namespace

VariableWorkRecord* uniwptr(ProcedureContext* context, MemoryPool* pool)
{
    std::size_t failed_bytes = 0;
    VariableWorkRecord* records = work_records(context, pool, &failed_bytes);
    if (records == nullptr) xmemmsg(failed_bytes);
    return records;
}

void uniwini(ProcedureContext* context, VariableWorkRecord* record)
{
    record->weighted_sum = 0.0;
    record->weighted_sum_of_squares = 0.0;
    record->corrected_sum_of_squares = 0.0;
    record->weight_sum = 0.0;
    record->mean_residue = 0.0;
    record->nobs = 0.0;
    record->observation_count = 0.0;
    record->n = 0.0;
    record->nmiss = 0.0;
    record->distinct_values = 0;
    record->value_tree = nullptr;
    record->missing_tree = nullptr;
    record->weighted = context->weight_given;
    record->overflow_level = 0;
    forget_gathered(record);
    const int n = context->nextrobs > 0 ? context->nextrobs : 0;
    record->extremes_kept = n;
    if (n <= 0) return;
    const auto un = static_cast<std::size_t>(n);
    if (record->lowest_values) vzfdl(missing_value, record->lowest_values, 2 * n);
    if (record->lowest_observations) std::memset(record->lowest_observations, 0, 2 * un * sizeof(std::int32_t));
    if (record->lowest_frequencies) std::memset(record->lowest_frequencies, 0, 2 * un * sizeof(std::int32_t));
    if (context->id_count > 0) {
        if (record->lowest_id_numbers) vzfdl(missing_value, record->lowest_id_numbers, 2 * n * context->id_count);
        if (record->lowest_id_texts && context->id_total_width > 0)
            std::memset(record->lowest_id_texts, ' ', 2 * un * static_cast<std::size_t>(context->id_total_width));
    }
}

void uniwfre(ProcedureContext* context, MemoryPool* pool, VariableWorkRecord* records)
{
    if (records == nullptr) return;
    if (context->nextrobs > 0) {
        for (int v = 0; v < context->variable_count; ++v) {
            VariableWorkRecord* r = &records[v];
            give_back(pool, r->lowest_values);
            give_back(pool, r->lowest_observations);
            if (context->freq_given) give_back(pool, r->lowest_frequencies);
            if (context->id_count > 0) {
                give_back(pool, r->lowest_id_texts);
                give_back(pool, r->lowest_id_numbers);
            }
        }
    }
    give_back(pool, records);
}

namespace {

// Does the list lie in memory in runs of at least `least_run` records on average? Records
// made from gathered values are taken from the node blocks in key order, so a walk over
// them already reads memory in sequence and a copy would only cost. The look stops as soon
// as the list proves scattered, which for a tree's list is at once.
bool mostly_in_sequence(const ValueNode* head, int expected, std::size_t node_bytes)
{
    constexpr int least_run = 256;
    int count = 0, breaks = 0;
    for (const ValueNode* node = head; node; node = next_node(node)) {
        if (++count > expected) return false;
        const ValueNode* next = next_node(node);
        if (next && next != node_after(node, node_bytes) && ++breaks > 1 + count / least_run) return false;
    }
    return true;
}

}  // namespace

int uninux(VariableWorkRecord* record, MemoryPool* pool)
{
    int count = 0;
    if (record->n > 0.0) {
        void* root = record->value_tree;
        ztrelst(&root);
        ValueNode* head = static_cast<ValueNode*>(root);
        ValueNode* node = head;
        // The records of a large tree lie in the order their values were first read, so a
        // walk over the list misses the cache at almost every record. A copy of the list in
        // one block, made while counting, lets every later walk read memory in sequence.
        // The reader counted the records it inserted; without that count or the block the
        // list stays where it is.
        // Nodes with weights are copied with them.
        const int expected = record->distinct_values;
        const std::size_t node_bytes = value_node_bytes(head != nullptr && value_weights(head) != nullptr);
        ValueNode* block = expected >= 2 && pool && !mostly_in_sequence(head, expected, node_bytes)
                               ? take<ValueNode>(pool, node_bytes * static_cast<std::size_t>(expected), module_request)
                               : nullptr;
        if (block) {
            ValueNode* copy = block;
            for (; node && count < expected; node = next_node(node), ++count) {
                if (node->links.right != nullptr) __builtin_prefetch(node->links.right);
                std::memcpy(static_cast<void*>(copy), node, node_bytes);
                copy = node_after(copy, node_bytes);
            }
            if (node == nullptr) {
                copy = block;
                for (int i = 0; i < count; ++i) {
                    ValueNode* next = node_after(copy, node_bytes);
                    copy->links.left = i + 1 < count ? next : nullptr;
                    copy->links.right = nullptr;
                    copy = next;
                }
                head = block;
            } else {
                give_back(pool, block);
                node = head;
                count = 0;
            }
        }
        for (; node; node = next_node(node)) {
            node->links.right = nullptr;
            ++count;
        }
        record->value_tree = head;
    }
    if (record->nmiss > 0.0) {
        void* root = record->missing_tree;
        ztrelst(&root);
        record->missing_tree = static_cast<ValueNode*>(root);
    }
    record->distinct_values = count;
    return count;
}

int unilink(ProcedureContext* context, ClassDescriptor* descriptor, int variable)
{
    MemoryPool* pool = context->variable_pools ? context->variable_pools[variable] : nullptr;
    if (descriptor->variable_count == 0) return context->global_records ? uninux(&context->global_records[variable], pool) : 0;
    int largest = 0;
    for_each_record_cell(descriptor, [&](ClassCell* cell) { largest = max(largest, uninux(&cell->records[variable], pool)); });
    return largest;
}

}  // namespace qel
