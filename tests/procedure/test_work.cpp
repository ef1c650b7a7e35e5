// Work records, value nodes and CLASS cells: block carving, the narrowing of a pass when
// storage runs short (with the host's fault injection), record set-up and the lists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/connection.h"
#include "procedure/work.h"
#include "tests/support/test_host.h"

namespace {

using qel::ProcedureContext;

// A context with `variables` analysis variables, each with its own pool, all in the pass.
struct Work {
    ProcedureContext c{};
    qel::MemoryPool* pools[5]{};
    std::int32_t used[5]{};
    qel::ValueTreeNode* blocks[5]{};

    Work(int variables, bool weight)
    {
        c.variable_count = variables;
        c.weight_given = weight;
        c.run_pool = qel::xmpoolc(0, 1024, qel::PoolKind::run);
        c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        c.variable_pools = pools;
        c.nodes_used = used;
        c.node_blocks = blocks;
        c.node_block_size = 8192;
        c.nodes_per_block = static_cast<int>(8192 / qel::tree_node_bytes(weight)) - 2;
        c.pass_first = 0;
        c.pass_count = variables;
        for (int v = 0; v < variables; ++v) {
            pools[v] = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
            used[v] = c.nodes_per_block;
        }
    }
};

TEST(Newnode, CarvesConsecutiveNodesFromBlocksOfAboutEightKilobytes)
{
    qeltest::TestHost host;
    for (bool weight : {false, true}) {
        host.step([&] {
            Work w(1, weight);
            const int per_block = w.c.nodes_per_block;
            ASSERT_GT(per_block, 100);
            const std::size_t bytes = qel::tree_node_bytes(weight);
            EXPECT_LE(static_cast<std::size_t>(per_block + 2) * bytes, 8192u);
            std::vector<qel::ValueTreeNode*> nodes;
            for (int i = 0; i <= per_block; ++i) nodes.push_back(qel::newnode(&w.c, 0, bytes));
            for (int i = 1; i < per_block; ++i) {
                qel::ValueTreeNode* node = nodes[static_cast<std::size_t>(i)];
                ASSERT_EQ(node, qel::node_after(nodes[0], bytes * static_cast<std::size_t>(i)));
                // a node's weights lie between it and the next node
                std::memset(static_cast<void*>(node), 0, sizeof *node);
                if (weight) {
                    qel::ValueWeights* weights = qel::start_weights(node);
                    ASSERT_EQ(weights, qel::value_weights(node));
                    ASSERT_EQ(reinterpret_cast<char*>(weights), reinterpret_cast<char*>(node) + sizeof(qel::ValueTreeNode));
                    ASSERT_EQ(reinterpret_cast<char*>(weights + 1), reinterpret_cast<char*>(qel::node_after(node, bytes)));
                } else {
                    ASSERT_EQ(qel::value_weights(node), nullptr);
                }
            }
            // the block is used up: the next node starts a new one
            qel::ValueTreeNode* next = nodes.back();
            EXPECT_TRUE(next < nodes[0] || next >= qel::node_after(nodes[0], bytes * static_cast<std::size_t>(per_block)));
            EXPECT_EQ(w.used[0], 1);
        });
    }
}

TEST(Newnode, BlocksDoubleAndALargeBlockThatFailsFallsBackToTheFirstSize)
{
    qeltest::TestHost host;
    host.step([&] {
        Work w(2, false);
        std::int32_t capacity[5]{};
        w.c.node_block_capacity = capacity;
        const int per_block = w.c.nodes_per_block;
        qel::ValueTreeNode* first = qel::newnode(&w.c, 0, sizeof(qel::ValueTreeNode));
        for (int i = 1; i < per_block; ++i) ASSERT_EQ(qel::newnode(&w.c, 0, sizeof(qel::ValueTreeNode)), first + i);
        qel::ValueTreeNode* second = qel::newnode(&w.c, 0, sizeof(qel::ValueTreeNode));
        EXPECT_EQ(capacity[0], 2 * per_block);
        for (int i = 1; i < 2 * per_block; ++i) ASSERT_EQ(qel::newnode(&w.c, 0, sizeof(qel::ValueTreeNode)), second + i);
        EXPECT_EQ(capacity[1], 0);  // the other variable keeps its own size

        // the block of four times the size cannot be had: one of the first size serves
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1", &error));
        qel::ValueTreeNode* third = qel::newnode(&w.c, 0, sizeof(qel::ValueTreeNode));
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(capacity[0], per_block);
        EXPECT_EQ(w.c.pass_count, 2);
        EXPECT_NE(w.pools[1], nullptr);
    });
}

TEST(Newnode, AShortageGivesUpTheLastVariablesOneAtATime)
{
    qeltest::TestHost host;
    host.step([&] {
        Work w(5, false);
        std::string error;
        // the third variable's block and the single node after dropping the fifth fail
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1,4226:2", &error));
        qel::ValueTreeNode* node = qel::newnode(&w.c, 2, sizeof(qel::ValueTreeNode));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(w.c.pass_count, 3);
        EXPECT_EQ(w.pools[4], nullptr);
        EXPECT_EQ(w.pools[3], nullptr);
        EXPECT_NE(w.pools[2], nullptr);
        // the single node is not carved from a block: it stands for a full one, so that the
        // next request takes a block
        EXPECT_EQ(w.blocks[2], node);
        EXPECT_EQ(w.used[2], w.c.nodes_per_block);
    });
}

TEST(Newnode, TheLastOrOnlyVariableGetsNone)
{
    qeltest::TestHost host;
    host.step([&] {
        Work w(3, true);
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1", &error));
        EXPECT_EQ(qel::newnode(&w.c, 2, qel::tree_node_bytes(true)), nullptr);  // the last gives itself up
        EXPECT_EQ(w.c.pass_count, 2);
        EXPECT_EQ(w.pools[2], nullptr);
        w.c.pass_count = 1;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1", &error));
        EXPECT_EQ(qel::newnode(&w.c, 0, qel::tree_node_bytes(true)), nullptr);  // alone in the pass
        EXPECT_EQ(w.c.pass_count, 1);
        EXPECT_NE(w.pools[0], nullptr);
    });
}

TEST(Newcls, MakesACellWithItsBuffersAndGivesUpVariablesWhenShort)
{
    qeltest::TestHost host;
    host.step([&] {
        Work w(3, false);
        w.c.output_value_count = 4;
        w.c.cell_blocks_per_cell = 2;
        qel::ClassDescriptor d{};
        d.variable_count = 2;
        d.formatted_lengths[0] = 6;
        d.formatted_lengths[1] = 9;
        d.cell_size = static_cast<std::int32_t>(sizeof(qel::ClassCell)) + 9 + 5;
        qel::ClassCell* cell = qel::newcls(&w.c, &d);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text, qel::class_cell_buffers(cell));
        EXPECT_EQ(cell->raw_text, cell->text + 9);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(qel::is_missing(cell->output_values[i]));
        EXPECT_NE(cell->cell_blocks, nullptr);
        ASSERT_NE(cell->records, nullptr);
        EXPECT_NE(cell->records[2].result_block, nullptr);
        EXPECT_EQ(w.c.pass_count, 3);

        // the cell itself cannot be had once: the third variable is given up
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4098:1", &error));
        ASSERT_NE(qel::newcls(&w.c, &d), nullptr);
        EXPECT_EQ(w.c.pass_count, 2);
        EXPECT_EQ(w.pools[2], nullptr);
    });
}

TEST(Uniwptr, RecordsStartEmptyWithMissingExtremesAndBlankIds)
{
    qeltest::TestHost host;
    host.step([&] {
        Work w(2, true);
        w.c.nextrobs = 2;
        w.c.freq_given = 1;
        w.c.id_count = 2;
        std::int32_t types[2] = {1, 2};
        std::int32_t offsets[3] = {0, 0, 3};
        w.c.id_types = types;
        w.c.id_offsets = offsets;
        w.c.id_total_width = 3;
        qel::VariableWorkRecord* records = qel::uniwptr(&w.c, w.c.by_pool);
        ASSERT_NE(records, nullptr);
        for (int v = 0; v < 2; ++v) {
            const qel::VariableWorkRecord& r = records[v];
            EXPECT_EQ(r.extremes_kept, 2);
            EXPECT_EQ(r.weighted, 1);
            EXPECT_EQ(r.highest_values, r.lowest_values + 2);
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(qel::is_missing(r.lowest_values[i]));
                EXPECT_EQ(r.lowest_observations[i], 0);
                EXPECT_EQ(r.lowest_frequencies[i], 0);
                EXPECT_TRUE(qel::is_missing(r.lowest_id_numbers[i]));  // 2 slots x 2 IDs, per side
            }
            EXPECT_EQ(std::string(r.lowest_id_texts, 12), std::string(12, ' '));
            EXPECT_EQ(r.highest_id_texts, r.lowest_id_texts + 6);
            EXPECT_NE(r.result_block, nullptr);
        }
        qel::uniwfre(&w.c, w.c.by_pool, records);

        // a request that fails writes the memory message and gives none
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4098:3", &error));
        EXPECT_EQ(qel::uniwptr(&w.c, w.c.by_pool), nullptr);
    });
    EXPECT_EQ(host.message_ids(), "1/10 1/11");  // the shortage, then what the step did not do
}

qel::ValueTreeNode* node_with(std::vector<qel::ValueTreeNode>& store, double value)
{
    store.push_back({});
    store.back().key.value = value;
    qel::value_count(&store.back()) = 1;
    return &store.back();
}

TEST(Uninux, ListsTheTreesAndCountsTheDistinctValues)
{
    qeltest::TestHost host;
    host.step([&] {
        qel::MemoryPool* pool = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
        qel::VariableWorkRecord empty{};
        empty.nmiss = 1;
        EXPECT_EQ(qel::uninux(&empty, pool), 0);  // N = 0: nothing to list
        EXPECT_EQ(empty.value_tree, nullptr);
        EXPECT_EQ(empty.distinct_values, 0);

        // one CLASS variable, two cells: the largest count over the cells
        std::vector<qel::ValueTreeNode> store;
        store.reserve(16);
        qel::VariableWorkRecord records[2]{};
        const std::vector<std::vector<double>> values = {{3, 1, 2}, {7, 5, 9, 8}};
        for (int k = 0; k < 2; ++k) {
            records[k].n = static_cast<double>(values[static_cast<std::size_t>(k)].size());
            for (double x : values[static_cast<std::size_t>(k)]) {
                void* root = records[k].value_root;
                qel::ztrebld(&root, node_with(store, x), -7, qel::value_node_key_offset);
                records[k].value_root = static_cast<qel::ValueTreeNode*>(root);
            }
        }
        // the second cell has two missing kinds, met in reverse order
        for (int kind : {3, 1}) {
            store.push_back({});
            store.back().key.missing.kind = kind;
            qel::value_count(&store.back()) = kind + 1;
            void* root = records[1].missing_root;
            qel::ztrebld(&root, &store.back(), 0, qel::value_node_key_offset);
            records[1].missing_root = static_cast<qel::ValueTreeNode*>(root);
        }
        records[1].nmiss = 6;
        qel::ClassCell cells[2]{};
        cells[0].records = &records[0];
        cells[1].records = &records[1];
        cells[0].links.left = &cells[1];
        qel::ClassDescriptor d{};
        d.variable_count = 1;
        d.first_cell = &cells[0];
        ProcedureContext c{};
        c.variable_count = 1;
        c.variable_pools = &pool;
        EXPECT_EQ(qel::unilink(&c, &d, 0), 4);
        std::vector<double> listed, back;
        for (const qel::ValueNode* n = records[1].value_tree; n; n = qel::next_node(n)) listed.push_back(n->key.value);
        EXPECT_EQ(listed, (std::vector<double>{5, 7, 8, 9}));
        for (const qel::ValueNode* n = qel::node_after(records[1].value_tree, 3 * sizeof(qel::ValueNode)); n; n = qel::previous_node(n))
            back.push_back(n->key.value);
        EXPECT_EQ(back, (std::vector<double>{9, 8, 7, 5}));
        EXPECT_EQ(records[0].distinct_values, 3);
        EXPECT_EQ(records[1].value_root, nullptr);
        const qel::ValueNode* kinds = records[1].missing_tree;
        ASSERT_NE(kinds, nullptr);
        EXPECT_EQ(kinds->key.missing.kind, 1);
        EXPECT_EQ(qel::value_count(kinds), 2);
        ASSERT_NE(qel::next_node(kinds), nullptr);
        EXPECT_EQ(qel::next_node(kinds)->key.missing.kind, 3);
        EXPECT_EQ(qel::next_node(qel::next_node(kinds)), nullptr);
        qel::xmpoold(pool);
    });
}

// The reader counts the records it puts in the value tree; uninux copies the list into one
// block of list nodes. Against std::map on tied keys (a hash-indexed tree), with and without
// weights; when the block cannot be had the trees stay and unilink says the shortage.
TEST(Uninux, CopiesTheTreeIntoOneBlockKeepingValuesCountsWeightsAndOrder)
{
    qeltest::TestHost host;
    for (bool weight : {false, true}) {
        host.step([&] {
            Work w(1, weight);
            std::mt19937 random(11);
            std::uniform_int_distribution<int> pick(-400, 400);
            std::map<double, std::pair<int, double>> expected;
            qel::VariableWorkRecord record{};
            for (int i = 0; i < 5000; ++i) {
                const double x = i == 7 ? -0.0 : pick(random) / 8.0;
                qel::ValueTreeNode* node = qel::newnode(&w.c, 0, qel::tree_node_bytes(weight));
                ASSERT_NE(node, nullptr);
                std::memset(static_cast<void*>(node), 0, sizeof *node);
                if (weight) qel::start_weights(node);
                node->key.value = x;
                void* root = record.value_root;
                auto* found = static_cast<qel::ValueTreeNode*>(qel::ztrebld(&root, node, -7, qel::value_node_key_offset));
                record.value_root = static_cast<qel::ValueTreeNode*>(root);
                ++qel::value_count(found);
                if (weight) qel::value_weights(found)->sum_fw += 0.5 + (i % 3);
                if (found == node) ++record.distinct_values;
                record.n += 1.0;
                ++expected[x].first;
                expected[x].second += weight ? 0.5 + (i % 3) : 0.0;
            }
            ASSERT_EQ(qel::uninux(&record, w.pools[0]), static_cast<int>(expected.size()));
            EXPECT_EQ(record.distinct_values, static_cast<int>(expected.size()));
            EXPECT_EQ(record.value_root, nullptr);
            const std::size_t bytes = qel::value_node_bytes(weight);
            const qel::ValueNode* node = record.value_tree;
            const qel::ValueNode* last = nullptr;
            for (const auto& [x, entry] : expected) {
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->key.value, x);
                EXPECT_EQ(qel::value_count(node), entry.first);
                if (weight) {
                    ASSERT_NE(qel::value_weights(node), nullptr);
                    EXPECT_EQ(qel::value_weights(node)->sum_fw, entry.second);
                } else {
                    EXPECT_EQ(qel::value_weights(node), nullptr);
                }
                EXPECT_EQ(qel::previous_node(node), last);
                if (last) {
                    EXPECT_EQ(node, qel::node_after(last, bytes));
                }
                last = node;
                node = qel::next_node(node);
            }
            EXPECT_EQ(node, nullptr);
            qel::free_tree_nodes(&w.c, 0);
            EXPECT_EQ(w.blocks[0], nullptr);
            EXPECT_EQ(w.used[0], w.c.nodes_per_block);
        });
    }
    host.step([&] {
        Work w(1, false);
        qel::VariableWorkRecord record{};
        std::vector<qel::ValueTreeNode> store;
        store.reserve(4);
        for (double x : {2.0, 1.0}) {
            void* root = record.value_root;
            qel::ztrebld(&root, node_with(store, x), -7, qel::value_node_key_offset);
            record.value_root = static_cast<qel::ValueTreeNode*>(root);
        }
        record.n = 2;
        record.distinct_values = 2;
        qel::ClassDescriptor d{};
        w.c.global_records = &record;
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1", &error));
        EXPECT_EQ(qel::unilink(&w.c, &d, 0), -1);
        EXPECT_EQ(record.value_tree, nullptr);
        EXPECT_NE(record.value_root, nullptr);
    });
    EXPECT_EQ(host.message_ids(), "1/10 1/11");  // the shortage, then what the step did not do
}

}  // namespace
