// Work records, value nodes and CLASS cells: the storage the data reader fills. Value nodes
// come from each variable's own pool, so that a variable's trees go with one pool
// deletion and, when storage runs short, the pass can give up its last variables.
#include <algorithm>
#include <cstring>

#include "common/connection.h"
#include "common/textnum.h"
#include "procedure/work.h"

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
    if (block) vmfree_handler(pool, block);
}

// Gives up the pass's last variable: its pool and with it its value nodes.
void drop_last_variable(ProcedureContext* context)
{
    const int last = context->pass_first + context->pass_count - 1;
    if (context->variable_pools[last]) xmpoold(context->variable_pools[last]);
    context->variable_pools[last] = nullptr;
    if (context->node_blocks) context->node_blocks[last] = nullptr;
    --context->pass_count;
}

// Every request of tree nodes begins with this header, which chains the variable's
// requests from the newest, so that they can be given back once the trees are lists. It
// keeps the size of a node, so the nodes after it stay as aligned as the request.
struct TreeBlockHeader {
    TreeBlockHeader* previous;
    char unused[sizeof(ValueTreeNode) - sizeof(TreeBlockHeader*)];
};
static_assert(sizeof(TreeBlockHeader) == sizeof(ValueTreeNode));

TreeBlockHeader* header_of(ValueTreeNode* first) { return reinterpret_cast<TreeBlockHeader*>(first) - 1; }

// The nodes of a new request of `bytes` after its header, the request chained before
// the variable's current block (which it becomes when there is none); null when short.
ValueTreeNode* take_tree_request(ProcedureContext* context, int variable, std::size_t bytes, bool becomes_current)
{
    MemoryPool* pool = context->variable_pools[variable];
    auto* header = pool ? take<TreeBlockHeader>(pool, sizeof(TreeBlockHeader) + bytes, module_request) : nullptr;
    if (header == nullptr) return nullptr;
    auto* first = reinterpret_cast<ValueTreeNode*>(header + 1);
    ValueTreeNode* current = context->node_blocks[variable];
    if (current == nullptr || becomes_current) {
        header->previous = current ? header_of(current) : nullptr;
        context->node_blocks[variable] = first;
    } else {
        header->previous = header_of(current)->previous;
        header_of(current)->previous = header;
    }
    return first;
}

// One node from the variable's pool, outside the blocks. With no block yet it stands for a
// full one, so that the next node starts a block.
ValueTreeNode* single_node(ProcedureContext* context, int variable, std::size_t node_size)
{
    const bool first = context->node_blocks[variable] == nullptr;
    ValueTreeNode* node = take_tree_request(context, variable, node_size, false);
    if (node && first) {
        if (context->node_block_capacity) context->node_block_capacity[variable] = 0;
        context->nodes_used[variable] = context->nodes_per_block;
    }
    return node;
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

ValueTreeNode* newnode(ProcedureContext* context, int variable, std::size_t node_size)
{
    std::int32_t* capacity = context->node_block_capacity ? &context->node_block_capacity[variable] : nullptr;
    const int per_block = nodes_per_current_block(context, variable);
    std::int32_t& used = context->nodes_used[variable];
    if (used < per_block && context->node_blocks[variable] != nullptr) {
        ValueTreeNode* node = node_after(context->node_blocks[variable], node_size * static_cast<std::size_t>(used));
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
        count =
            std::min(2 * static_cast<std::size_t>(*capacity), std::max(base, (largest_node_block - sizeof(TreeBlockHeader)) / node_size));
    for (;;) {
        // not zero-filled: the reader clears each node (and its weights) when it takes it
        if (auto* block = pool ? take_tree_request(context, variable, node_size * count, true) : nullptr) {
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
        if (ValueTreeNode* node = single_node(context, variable, node_size)) return node;
    }
    return nullptr;
}

std::int32_t take_node_run(ProcedureContext* context, int variable, std::int32_t wanted, ValueTreeNode** first)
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

void free_tree_nodes(ProcedureContext* context, int variable)
{
    ValueTreeNode* current = context->node_blocks ? context->node_blocks[variable] : nullptr;
    MemoryPool* pool = context->variable_pools ? context->variable_pools[variable] : nullptr;
    if (current != nullptr && pool != nullptr) {
        for (TreeBlockHeader* header = header_of(current); header;) {
            TreeBlockHeader* previous = header->previous;
            give_back(pool, header);
            header = previous;
        }
    }
    if (context->node_blocks) context->node_blocks[variable] = nullptr;
    if (context->nodes_used) context->nodes_used[variable] = context->nodes_per_block;
    if (context->node_block_capacity) context->node_block_capacity[variable] = 0;
    if (context->read.spare_nodes) context->read.spare_nodes[variable] = nullptr;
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

// The nodes of a listed tree (ztrelst) copied into one block of list nodes from `pool`, in
// order; `expected` is the reader's count of the tree's nodes. Null when the block cannot
// be had, with its size in *failed_bytes.
ValueNode* list_from_tree(ValueTreeNode* head, int expected, MemoryPool* pool, int* count, std::size_t* failed_bytes)
{
    const bool weighted = value_weights(head) != nullptr;
    const std::size_t bytes = value_node_bytes(weighted);
    int wanted = expected > 0 ? expected : 1;
    for (;;) {
        const std::size_t block_bytes = bytes * static_cast<std::size_t>(wanted);
        auto* block = pool ? take<ValueNode>(pool, block_bytes, module_request) : nullptr;
        if (block == nullptr) {
            *failed_bytes = block_bytes;
            return nullptr;
        }
        int made = 0;
        ValueTreeNode* node = head;
        ValueNode* copy = block;
        for (; node && made < wanted; node = next_tree_node(node), ++made, copy = node_after(copy, bytes)) {
            if (node->links.right != nullptr) __builtin_prefetch(node->links.right);
            copy->key = node->key;
            copy->count = value_count(node);
            copy->flags = 0;
            if (const ValueWeights* weights = value_weights(node)) *start_weights(copy) = *weights;
        }
        if (node == nullptr) {
            mark_list(block, static_cast<std::size_t>(made), bytes);
            *count = made;
            return block;
        }
        // more nodes than counted: a block for all of them
        for (; node; node = next_tree_node(node)) ++made;
        give_back(pool, block);
        wanted = made;
    }
}

}  // namespace

int uninux(VariableWorkRecord* record, MemoryPool* pool, std::size_t* failed_bytes)
{
    std::size_t failed = 0;
    if (failed_bytes == nullptr) failed_bytes = &failed;
    int count = 0;
    if (record->n > 0.0 && record->value_root != nullptr) {
        void* root = record->value_root;
        ztrelst(&root);
        ValueNode* list = list_from_tree(static_cast<ValueTreeNode*>(root), record->distinct_values, pool, &count, failed_bytes);
        if (list == nullptr) return -1;
        record->value_root = nullptr;
        record->value_tree = list;
    } else if (record->n > 0.0) {
        // made from gathered keys, counted as they were made (or nothing)
        count = record->value_tree ? record->distinct_values : 0;
    }
    if (record->nmiss > 0.0 && record->missing_root != nullptr) {
        void* root = record->missing_root;
        ztrelst(&root);
        int kinds = 0;
        for (auto* node = static_cast<ValueTreeNode*>(root); node; node = next_tree_node(node)) ++kinds;
        ValueNode* list = list_from_tree(static_cast<ValueTreeNode*>(root), kinds, pool, &kinds, failed_bytes);
        if (list == nullptr) return -1;
        record->missing_root = nullptr;
        record->missing_tree = list;
    }
    record->distinct_values = count;
    return count;
}

int unilink(ProcedureContext* context, ClassDescriptor* descriptor, int variable)
{
    MemoryPool* pool = context->variable_pools ? context->variable_pools[variable] : nullptr;
    std::size_t failed_bytes = 0;
    int largest = 0;
    if (descriptor->variable_count == 0) {
        largest = context->global_records ? uninux(&context->global_records[variable], pool, &failed_bytes) : 0;
    } else {
        for_each_record_cell(descriptor, [&](ClassCell* cell) {
            if (largest >= 0) {
                const int count = uninux(&cell->records[variable], pool, &failed_bytes);
                largest = count < 0 ? -1 : max(largest, count);
            }
        });
    }
    if (largest < 0) {
        xmemmsg(failed_bytes);
        raise_return_code(context, return_code::memory_shortage);
    }
    return largest;
}

}  // namespace qel
