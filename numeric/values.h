// A variable's data in one cell as the reader leaves them: the running sums, the gathered
// keys, the extremes, and the distinct values as a list of nodes with their counts (and,
// under WEIGHT, their weights). The statistics routines of numeric/ read them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "host/tree.h"

namespace qel {

// Sums over a distinct value's observations under WEIGHT (w the raw weight, f the frequency).
struct ValueWeights {
    double sum_fw;        // sum of f*w
    double sum_fw_sqrtw;  // sum of f*w*sqrt(w)
    double sum_fw2;       // sum of f*w^2
};

// A node's key: a double in the value list, an int32 kind in the missing list.
union ValueKey {
    double value;
    struct {
        std::int32_t kind;
        std::int32_t zero;
    } missing;
};

// Node flags.
inline constexpr std::uint32_t weights_follow = 1;  // the node's ValueWeights follow it
inline constexpr std::uint32_t first_in_list = 2;   // no node before it in its list
inline constexpr std::uint32_t last_in_list = 4;    // no node after it in its list

// One distinct value of a list as the statistics routines walk it. The nodes of one list
// lie in one block in ascending order, each followed under WEIGHT by its ValueWeights, so
// that the next and the previous node are found by their place and a node takes 16 bytes.
struct ValueNode {
    ValueKey key;
    std::int32_t count;   // the sum of the frequencies of the observations with the key
    std::uint32_t flags;  // weights_follow, first_in_list, last_in_list
};
static_assert(sizeof(ValueNode) == 16);

// One distinct value while the reader reads: a node of the host's balanced tree, its count
// in the links' spare room and, under WEIGHT, its ValueWeights following it in the same
// request (32 bytes without them). The tree becomes a list of ValueNode after the read.
struct ValueTreeNode {
    TreeLinks links;  // links.payload: the count; links.record_flags: weights_follow
    ValueKey key;
};
static_assert(sizeof(ValueTreeNode) == 32);

// The bytes of one list node, with its weights under WEIGHT.
inline constexpr std::size_t value_node_bytes(bool weighted) { return sizeof(ValueNode) + (weighted ? sizeof(ValueWeights) : 0); }

// The bytes of one tree node, with its weights under WEIGHT.
inline constexpr std::size_t tree_node_bytes(bool weighted) { return sizeof(ValueTreeNode) + (weighted ? sizeof(ValueWeights) : 0); }

inline std::int32_t& value_count(ValueNode* node) { return node->count; }
inline std::int32_t value_count(const ValueNode* node) { return node->count; }
inline std::int32_t& value_count(ValueTreeNode* node) { return node->links.payload; }
inline std::int32_t value_count(const ValueTreeNode* node) { return node->links.payload; }

// The node's weights: null unless it was made under WEIGHT.
inline ValueWeights* value_weights(ValueNode* node)
{
    if ((node->flags & weights_follow) == 0) return nullptr;
    return std::launder(reinterpret_cast<ValueWeights*>(reinterpret_cast<char*>(node) + sizeof(ValueNode)));
}
inline const ValueWeights* value_weights(const ValueNode* node) { return value_weights(const_cast<ValueNode*>(node)); }
inline ValueWeights* value_weights(ValueTreeNode* node)
{
    if ((node->links.record_flags & weights_follow) == 0) return nullptr;
    return std::launder(reinterpret_cast<ValueWeights*>(reinterpret_cast<char*>(node) + sizeof(ValueTreeNode)));
}

// Makes zeroed weights after a node that has room for them (value_node_bytes(true) or
// tree_node_bytes(true)).
inline ValueWeights* start_weights(ValueNode* node)
{
    node->flags |= weights_follow;
    return new (reinterpret_cast<char*>(node) + sizeof(ValueNode)) ValueWeights{};
}
inline ValueWeights* start_weights(ValueTreeNode* node)
{
    node->links.record_flags |= weights_follow;
    return new (reinterpret_cast<char*>(node) + sizeof(ValueTreeNode)) ValueWeights{};
}

// The node that follows `node` in a block of nodes of `node_bytes` each.
template <class Node>
inline Node* node_after(Node* node, std::size_t node_bytes)
{
    using Byte = std::conditional_t<std::is_const_v<Node>, const char, char>;
    return reinterpret_cast<Node*>(reinterpret_cast<Byte*>(node) + node_bytes);
}

// The bytes from one node of a list to the next.
inline std::size_t node_stride(const ValueNode* node) { return value_node_bytes((node->flags & weights_follow) != 0); }

// The next larger and the next smaller value of the node's list; null at its ends.
inline ValueNode* next_node(const ValueNode* node)
{
    if (node->flags & last_in_list) return nullptr;
    return const_cast<ValueNode*>(node_after(node, node_stride(node)));
}
inline ValueNode* previous_node(const ValueNode* node)
{
    if (node->flags & first_in_list) return nullptr;
    return reinterpret_cast<ValueNode*>(const_cast<char*>(reinterpret_cast<const char*>(node)) - node_stride(node));
}

// Marks `count` nodes of `node_bytes` each from `first` as one list (count > 0).
inline void mark_list(ValueNode* first, std::size_t count, std::size_t node_bytes)
{
    ValueNode* node = first;
    for (std::size_t i = 0; i < count; ++i, node = node_after(node, node_bytes)) node->flags &= ~(first_in_list | last_in_list);
    first->flags |= first_in_list;
    node_after(first, node_bytes * (count - 1))->flags |= last_in_list;
}

// The next node of a listed tree (after ztrelst).
inline ValueTreeNode* next_tree_node(const ValueTreeNode* node) { return static_cast<ValueTreeNode*>(node->links.left); }

// Tree key of a tree node: a double in the value tree (key length -1), an int32 kind in
// the missing tree (key length 0).
inline constexpr std::ptrdiff_t value_node_key_offset = offsetof(ValueTreeNode, key);

struct VariableResultBlock;
struct GatheredPiece;

// One per analysis variable per cell. What the reader touches for every observation
// comes first, so that it shares as few cache lines as can be.
struct VariableWorkRecord {
    double weighted_sum;              // sum of w*x
    double weighted_sum_of_squares;   // sum of w*x^2 (uncorrected)
    double corrected_sum_of_squares;  // sum of w*(x - weighted mean)^2
    double weight_sum;                // sum of w (missing after overflow level 4)
    double n;                         // sum of frequencies of the nonmissing values
    double nmiss;                     // sum of frequencies of the missing values
    std::int32_t overflow_level;      // 0 none; 1 to 4 as the reader sets them
    // Values the reader gathers before they become value nodes (no FREQ, no WEIGHT): keys in
    // value order as unsigned numbers; the first gathered_unique are sorted and distinct
    // and have counts, the rest are single observations in reading order.
    std::int32_t gathering;  // 0: not begun, 1: gathering, -1: observations go to the value tree
    std::int32_t gathered;
    std::int32_t gathered_room;
    std::uint64_t* gathered_keys;
    std::int64_t gathered_observations;
    double first_zero;  // the first zero gathered, with its sign
    std::int32_t* gathered_counts;
    std::int32_t gathered_unique;
    std::int32_t gathered_sort_deferred_to;  // a full block smaller than this grows unsorted
    std::int32_t gathered_mostly_tied;       // three in four of the last merge's new keys were ties
    std::int32_t gathered_repeats_from;      // new keys from which a sort expects many repeats; 0: few ever
    GatheredPiece* gathered_pieces;          // the sorted keys and counts moved out of the blocks, in order
    double* highest_values;                  // the NEXTROBS= highest values, ascending, empty slots missing
    double* lowest_values;                   // the NEXTROBS= lowest values, ascending
    double saved_statistics[5];              // MEAN, STD, MIN, MAX, QRANGE of the cell (per-cell computation)
    std::int32_t extremes_kept;              // NEXTROBS= count
    double* lowest_id_numbers;               // per kept lowest value one double per ID variable
    double* highest_id_numbers;
    char* lowest_id_texts;  // per kept lowest value all character ID values at their offsets
    char* highest_id_texts;
    std::int32_t* lowest_observations;
    std::int32_t* highest_observations;
    std::int32_t* lowest_frequencies;  // only with FREQ
    std::int32_t* highest_frequencies;
    double nobs;                   // observations (by frequency) of the cell
    double observation_count;      // N + NMISS
    double mean_residue;           // weighted_sum / weight_sum less the mean, once the statistics
                                   // core has taken the sums again over the value list (else 0)
    std::int32_t distinct_values;  // records the reader put in the value tree or list; after uninux the nodes in the list
    ValueTreeNode* value_root;     // the reader's value tree; null after uninux
    ValueTreeNode* missing_root;   // the reader's tree of missing kinds; null after uninux
    ValueNode* value_tree;         // the head of the ascending list (made by uninux, or from gathered keys)
    ValueNode* missing_tree;       // the head of the list of missing kinds (made by uninux)
    std::int32_t weighted;         // copy of the WEIGHT presence word
    VariableResultBlock* result_block;
};

// A record with nothing gathered (its blocks went, or go, with their pool).
inline void forget_gathered(VariableWorkRecord* record)
{
    record->gathered_keys = nullptr;
    record->gathered_counts = nullptr;
    record->gathered = record->gathered_unique = record->gathered_room = 0;
    record->gathering = 0;
    record->gathered_sort_deferred_to = 0;
    record->gathered_mostly_tied = 0;
    record->gathered_repeats_from = 0;
    record->gathered_pieces = nullptr;
    record->gathered_observations = 0;
    record->first_zero = 0.0;
}

}  // namespace qel
