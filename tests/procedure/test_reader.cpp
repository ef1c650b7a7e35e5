// The data reader on small CSV data sets through the real host's data services: counts,
// weighted sums, distinct values, FREQ, WEIGHT, ROUND=, extremes, CLASS cells, the
// math-error route and the passes that give up variables when storage runs short.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/connection.h"
#include "host/machine.h"
#include "procedure/reader.h"
#include "procedure/work.h"
#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"
#include "tests/support/library_folder.h"
#include "tests/support/slot_levels.h"
#include "tests/support/test_host.h"

namespace {

using qel::ProcedureContext;
using qel::VariableWorkRecord;

struct ReadSetup {
    std::vector<std::string> vars{"x"};
    std::string freq, weight;
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    int orders[2] = {2, 2};
    int missing[2] = {0, 0};
    int nextrobs = 0;
    std::vector<double> round;  // one unit per variable, 0 none
    int exclnpwgt = 0;
    std::vector<std::string> by;
    bool by_access = true;
};

// The fields of a ProcedureContext that the reader needs, set up by hand as the step's
// set-up would.
struct Step {
    ProcedureContext c{};
    qel::CapabilityContext cap{};
    qel::ClassDescriptor descriptors[1]{};
    qel::DataSet* data = nullptr;

    template <class T>
    T* block(std::size_t n)
    {
        return static_cast<T*>(qel::vmalcp_handler(c.run_pool, sizeof(T) * (n ? n : 1), 0x2002));
    }

    bool prepare(qeltest::TestHost& host, const ReadSetup& s)
    {
        host.session.data().by_access = s.by_access;
        std::string error;
        data = qelhost::open_input_data_set(host.session, "LIB", "X", &error);
        if (data == nullptr) return false;
        if (!s.by.empty()) {
            std::vector<qelhost::ByVariable> by;
            for (const auto& b : s.by) by.push_back({b, false});
            if (!qelhost::attach_by_variables(data, by, false, &error)) return false;
        }
        c.capability = &cap;
        cap.procedure = &c;
        c.input = data;
        c.run_pool = qel::xmpoolc(0, 1024, qel::PoolKind::run);
        c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        const auto nv = s.vars.size();
        c.variable_count = static_cast<int>(nv);
        c.variable_numbers = block<std::int32_t>(nv);
        c.variable_names = block<qel::VariableNameRecord>(nv);
        c.variable_values = block<double>(nv);
        for (std::size_t v = 0; v < nv; ++v) {
            c.variable_numbers[v] = qelhost::variable_number(data, s.vars[v]);
            c.variable_names[v].length = static_cast<std::int16_t>(s.vars[v].size());
            std::memcpy(c.variable_names[v].text, s.vars[v].data(), s.vars[v].size());
        }
        c.nextrobs = s.nextrobs;
        c.exclnpwgt = s.exclnpwgt;
        if (!s.freq.empty()) {
            c.freq_given = 1;
            c.freq_variable = qelhost::variable_number(data, s.freq);
        }
        if (!s.weight.empty()) {
            c.weight_given = 1;
            c.weight_variable = qelhost::variable_number(data, s.weight);
        }
        c.id_count = static_cast<int>(s.ids.size());
        if (c.id_count > 0) {
            c.id_numbers = block<std::int32_t>(s.ids.size());
            c.id_types = block<std::int32_t>(s.ids.size());
            c.id_offsets = block<std::int32_t>(s.ids.size() + 1);
            int offset = 0;
            for (int i = 0; i < c.id_count; ++i) {
                c.id_numbers[i] = qelhost::variable_number(data, s.ids[static_cast<std::size_t>(i)]);
                qel::VariableInfo* info = nullptr;
                qel::xvname(data, c.id_numbers[i], &info);
                c.id_types[i] = info->type;
                c.id_offsets[i] = offset;
                if (info->type == qel::variable_character) offset += info->length;
            }
            c.id_offsets[c.id_count] = offset;
            c.id_total_width = offset;
        }
        c.rounding_units = block<double>(nv);
        c.rounding_flags = block<std::int32_t>(nv);
        for (std::size_t v = 0; v < s.round.size() && v < nv; ++v) {
            c.rounding_units[v] = s.round[v];
            c.rounding_flags[v] = s.round[v] > 0;
            c.any_rounding |= c.rounding_flags[v];
        }

        // the CLASS statement's grouping
        qel::ClassDescriptor& d = descriptors[0];
        c.class_descriptor_count = 1;
        c.class_descriptors = descriptors;
        d.variable_count = static_cast<int>(s.classes.size());
        int widest = 0, widest_raw = 0;
        for (int level = 0; level < d.variable_count; ++level) {
            d.variable_numbers[level] = qelhost::variable_number(data, s.classes[static_cast<std::size_t>(level)]);
            qel::VariableInfo* info = nullptr;
            qel::xvname(data, d.variable_numbers[level], &info);
            d.types[level] = info->type;
            d.lengths[level] = info->length;
            if (info->type == qel::variable_character) {
                d.raw_lengths[level] = info->length;
                d.raw_buffers[level] = block<char>(static_cast<std::size_t>(info->length));
                widest_raw = std::max(widest_raw, info->length);
            }
            d.formatted_lengths[level] = info->format_width > 0 ? info->format_width : 12;
            d.formatted_buffers[level] = block<char>(static_cast<std::size_t>(d.formatted_lengths[level]));
            widest = std::max(widest, d.formatted_lengths[level]);
            d.orders[level] = s.orders[level];
            d.missing[level] = s.missing[level];
        }
        d.cell_size = static_cast<std::int32_t>(sizeof(qel::ClassCell)) + widest + widest_raw;
        if (d.variable_count == 0) {
            c.global_records = qel::uniwptr(&c, qel::xymheap());
            if (c.global_records == nullptr) return false;
        }

        // value-node storage
        c.node_block_size = 8192;
        c.nodes_used = block<std::int32_t>(nv);
        c.node_blocks = block<qel::ValueTreeNode*>(nv);
        c.variable_pools = block<qel::MemoryPool*>(nv);
        const std::size_t node_bytes = qel::tree_node_bytes(c.weight_given);
        c.nodes_per_block = static_cast<int>(8192 / node_bytes) - 2;

        // the value getter
        int capacity = c.variable_count + 2 * d.variable_count + c.freq_given + c.weight_given;
        if (qel::xvgeti(data, capacity, &c.getter) != 0) return false;
        for (std::size_t v = 0; v < nv; ++v) qel::xvgetd(c.getter, c.variable_numbers[v], 102, 8, &c.variable_values[v]);
        if (c.freq_given) qel::xvgetd(c.getter, c.freq_variable, 0, 8, &c.freq_value);
        if (c.weight_given) qel::xvgetd(c.getter, c.weight_variable, 0, 8, &c.weight_value);
        for (int level = 0; level < d.variable_count; ++level) {
            qel::xvgetd(c.getter, d.variable_numbers[level], 4, d.formatted_lengths[level], d.formatted_buffers[level]);
            if (d.types[level] == qel::variable_character)
                qel::xvgetd(c.getter, d.variable_numbers[level], 8, d.raw_lengths[level], d.raw_buffers[level]);
            else qel::xvgetd(c.getter, d.variable_numbers[level], 0, 8, &d.current_values[level]);
        }
        qel::xvgete(c.getter);
        return qel::xbynext(data) > 0;
    }

    // Pools and node counters of the pass's variables, as the BY-group loop makes them.
    void begin_pass(int first, int count)
    {
        c.pass_first = first;
        c.pass_count = count;
        for (int v = first; v < c.variable_count; ++v) {
            c.variable_pools[v] = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
            c.nodes_used[v] = c.nodes_per_block;
            c.node_blocks[v] = nullptr;
        }
    }
};

struct Counted {
    double value;
    int count;
    bool operator==(const Counted& o) const { return (value == o.value || (std::isnan(value) && std::isnan(o.value))) && count == o.count; }
};

std::vector<Counted> value_list(const VariableWorkRecord& r)
{
    std::vector<Counted> out;
    for (const qel::ValueNode* n = r.value_tree; n; n = qel::next_node(n)) out.push_back({n->key.value, qel::value_count(n)});
    return out;
}

std::vector<std::pair<int, int>> missing_list(const VariableWorkRecord& r)
{
    std::vector<std::pair<int, int>> out;
    for (const qel::ValueNode* n = r.missing_tree; n; n = qel::next_node(n)) out.push_back({n->key.missing.kind, qel::value_count(n)});
    return out;
}

std::string pretty(const std::vector<Counted>& list)
{
    std::string s;
    for (const auto& c : list) s += std::to_string(c.value) + "x" + std::to_string(c.count) + " ";
    return s;
}

class Reader : public qeltest::LibraryFolderTest {
protected:
    // The handler and the jump point are gone after every return of the reader.
    void expect_handler_removed()
    {
        EXPECT_EQ(host.session.math_callback, nullptr);
        EXPECT_EQ(host.session.gcb()->task->jump_point, nullptr);
    }
    // Reads the values as one column without CLASS: the list is the tree's list of them.
    void expect_tree_list(const std::vector<std::string>& values);
};

// ---------------------------------------------------------------------------------------
// counts and weighted sums against a direct two-pass computation
// ---------------------------------------------------------------------------------------

struct SumsCase {
    const char* name;
    const char* csv;
    ReadSetup setup;
    // what the rules keep for the sums: (value, effective weight w = weight x frequency > 0)
    std::vector<std::pair<double, double>> kept;
    double n, nmiss, nobs;
    std::vector<Counted> values;  // the ascending distinct values with their counts
    int missing_kinds;
};

ReadSetup with(std::string freq, std::string weight, int exclnpwgt = 0)
{
    ReadSetup s;
    s.freq = std::move(freq);
    s.weight = std::move(weight);
    s.exclnpwgt = exclnpwgt;
    return s;
}

TEST_F(Reader, CountsSumsAndDistinctValuesFollowTheFrequencyAndWeightRules)
{
    const std::vector<SumsCase> cases = {
        {"plain values with missing kinds",
         "x\n3\n1\n.\n2\n.A\n1\n5\n._\n.A\n",
         ReadSetup{},
         {{3, 1}, {1, 1}, {2, 1}, {1, 1}, {5, 1}},
         5,
         4,
         9,
         {{1, 2}, {2, 1}, {3, 1}, {5, 1}},
         3},
        // FREQ is truncated; 0.5 counts in the group (adding 0) and touches nothing; 0, -1 and
        // missing skip the observation
        {"frequencies", "x,f\n4,2\n7,0.5\n1,3.9\n9,0\n9,-1\n9,.\n.,2\n", with("f", ""), {{4, 2}, {1, 3}}, 5, 2, 7, {{1, 3}, {4, 2}}, 1},
        // weight -2 becomes 0 and counts in N and the trees but not in the sums; a missing
        // weight skips the observation after it has counted in NOBS
        {"weights",
         "x,w\n2,1.5\n4,-2\n6,0\n8,.\n10,2\n",
         with("", "w"),
         {{2, 1.5}, {10, 2}},
         4,
         0,
         5,
         {{2, 1}, {4, 1}, {6, 1}, {10, 1}},
         0},
        {"weights with EXCLNPWGT",
         "x,w\n2,1.5\n4,-2\n6,0\n8,.\n10,2\n",
         with("", "w", 1),
         {{2, 1.5}, {10, 2}},
         2,
         0,
         5,
         {{2, 1}, {10, 1}},
         0},
        {"frequency times weight",
         "x,f,w\n1,3,0.5\n2,2,4\n2,1,1\n",
         with("f", "w"),
         {{1, 1.5}, {2, 8}, {2, 1}},
         6,
         0,
         6,
         {{1, 3}, {2, 3}},
         0},
    };
    for (const SumsCase& k : cases) {
        SCOPED_TRACE(k.name);
        write(k.csv);
        qel::GroupRead result = qel::GroupRead::unusable;  // until the read has run
        host.step([&] {
            Step s;
            ASSERT_TRUE(s.prepare(host, k.setup));
            s.begin_pass(0, 1);
            result = qel::capin(&s.c);
            ASSERT_EQ(result, qel::GroupRead::complete);
            const VariableWorkRecord& r = s.c.global_records[0];
            double w = 0, sx = 0, sxx = 0;
            for (auto [x, wt] : k.kept) {
                w += wt;
                sx += wt * x;
                sxx += wt * x * x;
            }
            const double mean = sx / w;
            double css = 0;
            for (auto [x, wt] : k.kept) css += wt * (x - mean) * (x - mean);
            EXPECT_DOUBLE_EQ(r.weight_sum, w);
            EXPECT_DOUBLE_EQ(r.weighted_sum, sx);
            EXPECT_DOUBLE_EQ(r.weighted_sum_of_squares, sxx);
            EXPECT_NEAR(r.corrected_sum_of_squares, css, 1e-12 * std::max(1.0, css));
            EXPECT_EQ(r.n, k.n);
            EXPECT_EQ(r.nmiss, k.nmiss);
            EXPECT_EQ(r.nobs, k.nobs);
            EXPECT_EQ(r.observation_count, k.n + k.nmiss);
            EXPECT_EQ(value_list(r), k.values) << pretty(value_list(r));
            EXPECT_EQ(r.distinct_values, static_cast<int>(k.values.size()));
            auto kinds = missing_list(r);
            EXPECT_EQ(static_cast<int>(kinds.size()), k.missing_kinds);
            EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
            // the capability records of the group's only cell
            ASSERT_NE(r.result_block->capability, nullptr);
            EXPECT_EQ(r.result_block->capability->n, k.n);
            EXPECT_EQ(r.result_block->capability->nobs, k.nobs);
            EXPECT_EQ(s.descriptors[0].cell_counts[0], 1);
            ASSERT_NE(s.descriptors[0].first_cell, nullptr);
            EXPECT_EQ(s.descriptors[0].first_cell->records, s.c.global_records);
        });
        expect_handler_removed();
        EXPECT_EQ(result, qel::GroupRead::complete);
    }
}

TEST_F(Reader, MissingKindsAreKeptApartInAscendingOrder)
{
    write("x\n.\n.B\n.A\n.\n._\n.B\n");
    host.step([&] {
        Step s;
        ASSERT_TRUE(s.prepare(host, ReadSetup{}));
        s.begin_pass(0, 1);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        auto kinds = missing_list(s.c.global_records[0]);
        ASSERT_EQ(kinds.size(), 4u);
        EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
        int ordinary = 0, total = 0;
        for (auto [kind, count] : kinds) {
            total += count;
            if (kind == qel::missing_code(qel::missing_value)) ordinary = count;
        }
        EXPECT_EQ(ordinary, 2);
        EXPECT_EQ(total, 6);
        EXPECT_EQ(s.c.global_records[0].value_tree, nullptr);
    });
}

TEST_F(Reader, TheHandlesOwnReadRoutineReadsTheSameGroups)
{
    write("g,x\n1,5\n1,3\n2,7\n2,7\n2,1\n");
    for (bool by_access : {true, false}) {
        host.step([&] {
            ReadSetup setup;
            setup.by = {"g"};
            setup.by_access = by_access;
            Step s;
            ASSERT_TRUE(s.prepare(host, setup));
            EXPECT_EQ((s.data->flags & qel::data_set_by_access) != 0, by_access);
            s.begin_pass(0, 1);
            ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
            EXPECT_EQ(value_list(s.c.global_records[0]), (std::vector<Counted>{{3, 1}, {5, 1}}));
            ASSERT_GT(qel::xbynext(s.data), 0);
            qel::xmpoold(s.c.variable_pools[0]);
            s.begin_pass(0, 1);
            ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
            EXPECT_EQ(value_list(s.c.global_records[0]), (std::vector<Counted>{{1, 1}, {7, 2}}));
            EXPECT_EQ(s.c.global_records[0].nobs, 3);
        });
    }
}

// ---------------------------------------------------------------------------------------
// FREQ limits and empty groups
// ---------------------------------------------------------------------------------------

TEST_F(Reader, FrequencyLimitsAndEmptyGroups)
{
    struct Case {
        const char* name;
        const char* csv;
        ReadSetup setup;
        qel::GroupRead result;
        const char* messages;
        int return_code;
    };
    using enum qel::GroupRead;
    const std::vector<Case> cases = {
        {"the largest frequency is accepted", "x,f\n1,2147483647\n", with("f", ""), complete, "", 0},
        {"a frequency beyond it ends the read", "x,f\n1,1\n2,2147483648\n", with("f", ""), unusable, "189/173", 108},
        {"a count beyond it ends the read", "x,f\n1,2147483647\n1,1\n", with("f", ""), unusable, "189/176", 108},
        {"weight x frequency overflows", "x,f,w\n1,10,1e308\n", with("f", "w"), unusable, "189/174", 108},
        {"only frequencies below 1", "x,f\n1,0.5\n2,0.25\n", with("f", ""), empty, "189/172", 0},
        {"only skipped frequencies still read observations", "x,f\n1,0\n", with("f", ""), empty, "189/172", 0},
        {"no observation", "x\n", ReadSetup{}, empty, "189/171", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write(k.csv);
        std::size_t before = host.session.messages().size();
        qel::GroupRead result{};
        int rc = -1;
        host.step([&] {
            Step s;
            bool has_group = s.prepare(host, k.setup);
            if (!has_group) {
                // an empty data set has no BY group to read: the reader still reports it
                ASSERT_NE(s.c.input, nullptr);
            }
            s.begin_pass(0, 1);
            result = qel::uniin(&s.c);
            rc = s.c.ReturnCode;
        });
        expect_handler_removed();
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(rc, k.return_code);
        std::string ids;
        for (std::size_t i = before; i < host.session.messages().size(); ++i) {
            const auto& m = host.session.messages()[i];
            if (m.catalog != 189) continue;
            if (!ids.empty()) ids += ' ';
            ids += std::to_string(m.catalog) + "/" + std::to_string(m.number);
        }
        EXPECT_EQ(ids, k.messages);
    }
}

// ---------------------------------------------------------------------------------------
// ROUND= and extremes
// ---------------------------------------------------------------------------------------

TEST_F(Reader, RoundingGoesToTheNearestMultipleAndHalvesToEven)
{
    write("x,y\n2.5,7\n3.5,7.4\n-2.5,-7.6\n0.5,1e-300\n2.51,1e150\n2.500000000001,12.5\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"x", "y"};
        setup.round = {1, 5};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 2);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        EXPECT_EQ(value_list(s.c.global_records[0]), (std::vector<Counted>{{-2, 1}, {0, 1}, {2, 2}, {3, 1}, {4, 1}}))
            << pretty(value_list(s.c.global_records[0]));
        // unit 5: 7 -> 5, 7.4 -> 5, -7.6 -> -10, tiny -> 0, 1e150 stays a multiple, 12.5 -> 10
        auto y = value_list(s.c.global_records[1]);
        ASSERT_EQ(y.size(), 5u);
        EXPECT_EQ(y[0], (Counted{-10, 1}));
        EXPECT_EQ(y[1], (Counted{0, 1}));
        EXPECT_EQ(y[2], (Counted{5, 2}));
        EXPECT_EQ(y[3], (Counted{10, 1}));
        EXPECT_NEAR(y[4].value, 1e150, 1e135);
        EXPECT_EQ(s.c.ReturnCode, 0);
    });
}

TEST_F(Reader, RoundingOverflowMakesTheValueMissingAndIsReported)
{
    write("x\n1e300\n2\n");
    host.step([&] {
        ReadSetup setup;
        setup.round = {1e-300};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 1);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        const VariableWorkRecord& r = s.c.global_records[0];
        EXPECT_EQ(r.nmiss, 1);
        EXPECT_EQ(r.n, 1);
        EXPECT_EQ(s.c.ReturnCode, 4);
    });
    expect_handler_removed();
    EXPECT_EQ(host.message_ids(), "189/178");
    EXPECT_EQ(host.session.messages().back().args, (std::vector<std::string>{"x"}));
}

TEST_F(Reader, ExtremesKeepObservationNumbersAndIdValuesAndPreferLaterTies)
{
    write("x,idn,idc\n5,10,aa\n1,20,bb\n5,30,cc\n1,40,dd\n9,50,ee\n");
    host.step([&] {
        ReadSetup setup;
        setup.nextrobs = 3;
        setup.ids = {"idn", "idc"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 1);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        const VariableWorkRecord& r = s.c.global_records[0];
        ASSERT_EQ(r.extremes_kept, 3);
        EXPECT_EQ(std::vector<double>(r.lowest_values, r.lowest_values + 3), (std::vector<double>{1, 1, 5}));
        EXPECT_EQ(std::vector<int>(r.lowest_observations, r.lowest_observations + 3), (std::vector<int>{4, 2, 3}));
        EXPECT_EQ(std::vector<double>(r.highest_values, r.highest_values + 3), (std::vector<double>{5, 5, 9}));
        EXPECT_EQ(std::vector<int>(r.highest_observations, r.highest_observations + 3), (std::vector<int>{1, 3, 5}));
        // ID values move with their values: two IDs per slot, the character one at its offset
        const int w = s.c.id_total_width;
        ASSERT_EQ(w, 2);
        EXPECT_EQ(r.lowest_id_numbers[0 * 2 + 0], 40);
        EXPECT_EQ(r.lowest_id_numbers[1 * 2 + 0], 20);
        EXPECT_EQ(r.lowest_id_numbers[2 * 2 + 0], 30);
        EXPECT_EQ(std::string(r.lowest_id_texts, 3 * w), "ddbbcc");
        EXPECT_EQ(r.highest_id_numbers[2 * 2 + 0], 50);
        EXPECT_EQ(std::string(r.highest_id_texts, 3 * w), "aaccee");
    });
}

TEST_F(Reader, ExtremesWithFewerValuesThanSlotsLeaveMissingSlots)
{
    write("x,f\n3,2\n.,1\n-1,4\n");
    host.step([&] {
        ReadSetup setup = with("f", "");
        setup.nextrobs = 4;
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 1);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        const VariableWorkRecord& r = s.c.global_records[0];
        EXPECT_EQ(r.lowest_values[0], -1);
        EXPECT_EQ(r.lowest_values[1], 3);
        EXPECT_TRUE(qel::is_missing(r.lowest_values[2]) && qel::is_missing(r.lowest_values[3]));
        EXPECT_TRUE(qel::is_missing(r.highest_values[0]) && qel::is_missing(r.highest_values[1]));
        EXPECT_EQ(r.highest_values[2], -1);
        EXPECT_EQ(r.highest_values[3], 3);
        EXPECT_EQ(r.lowest_frequencies[0], 4);
        EXPECT_EQ(r.lowest_frequencies[1], 2);
        EXPECT_EQ(r.highest_observations[3], 1);
        EXPECT_EQ(r.highest_observations[2], 3);
    });
}

// ---------------------------------------------------------------------------------------
// the math-error route
// ---------------------------------------------------------------------------------------

TEST_F(Reader, OverflowInTheSumsRaisesTheVariablesLevelAndTheReadGoesOn)
{
    // x: the first square overflows (level 1), then the weighted sum (level 3); y: ordinary
    write("x,y,w\n1e308,1,1\n1e308,3,1\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"x", "y"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 2);
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        const VariableWorkRecord& x = s.c.global_records[0];
        EXPECT_EQ(x.overflow_level, 3);
        EXPECT_EQ(x.weight_sum, 2);
        EXPECT_EQ(x.weighted_sum, 1e308);
        EXPECT_EQ(x.weighted_sum_of_squares, 0);
        EXPECT_EQ(x.n, 2);
        EXPECT_EQ(value_list(x), (std::vector<Counted>{{1e308, 2}}));
        const VariableWorkRecord& y = s.c.global_records[1];
        EXPECT_EQ(y.overflow_level, 0);
        EXPECT_EQ(y.weighted_sum, 4);
        EXPECT_EQ(y.corrected_sum_of_squares, 2);
        EXPECT_EQ(y.weighted_sum_of_squares, 10);
        EXPECT_EQ(s.c.ReturnCode, 4);
    });
    expect_handler_removed();
    EXPECT_EQ(host.message_ids(), "189/175");  // once per variable and record
    EXPECT_EQ(host.session.messages().back().args, (std::vector<std::string>{"x"}));
}

TEST_F(Reader, OverflowOfTheWeightSumStopsEverySum)
{
    write("x,w\n1,1e308\n1,1e308\n2,1\n");
    host.step([&] {
        Step s;
        ASSERT_TRUE(s.prepare(host, with("", "w")));
        s.begin_pass(0, 1);
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        const VariableWorkRecord& r = s.c.global_records[0];
        EXPECT_EQ(r.overflow_level, 4);
        EXPECT_TRUE(qel::is_missing(r.weight_sum));
        EXPECT_EQ(r.n, 3);
        EXPECT_EQ(value_list(r), (std::vector<Counted>{{1, 2}, {2, 1}}));
        // under level 4 the node weights keep nothing more
        const qel::ValueNode* two = qel::next_node(r.value_tree);
        EXPECT_EQ(qel::value_weights(two)->sum_fw, 0);
        EXPECT_EQ(qel::value_weights(r.value_tree)->sum_fw, 1e308);
        EXPECT_EQ(s.c.ReturnCode, 4);
    });
    EXPECT_EQ(host.message_ids(), "189/175");
}

TEST_F(Reader, AMathErrorOutsideAReadAbortsTheTask)
{
    // no jump point: the callback aborts with 1008
    int rc = host.step([&] {
        qel::xytmath(qel::unimth);
        qel::xymerr(3);
    });
    EXPECT_EQ(rc, 1008);
    // another error code aborts even with a jump point set
    std::jmp_buf buffer;
    rc = host.step([&] {
        host.session.gcb()->task->jump_point = &buffer;
        qel::xytmath(qel::unimth);
        qel::xymerr(7);
    });
    host.session.gcb()->task->jump_point = nullptr;
    EXPECT_EQ(rc, 1008);
}

// ---------------------------------------------------------------------------------------
// CLASS cells
// ---------------------------------------------------------------------------------------

// The cells of a list as the reader leaves them ordered.
std::vector<qel::ClassCell*> listed(qel::ClassCell* head)
{
    std::vector<qel::ClassCell*> out;
    for (auto* c = head; c; c = static_cast<qel::ClassCell*>(c->links.left)) out.push_back(c);
    return out;
}

qel::ClassCell* with_text(const std::vector<qel::ClassCell*>& cells, const std::string& text)
{
    for (auto* c : cells)
        if (std::string(c->text, c->text_length) == text) return c;
    return nullptr;
}

std::string text_of(const qel::ClassCell* c) { return std::string(c->text, c->text_length); }

TEST_F(Reader, OneClassVariableMakesACellPerValueWithOrderKeys)
{
    // the observation with a missing class value is skipped for the cells but read
    write("c,x\nb,1\na,2\n,9\nb,3\nc,4\n");
    for (int order : {0, 1}) {
        host.step([&] {
            ReadSetup setup;
            setup.classes = {"c"};
            setup.orders[0] = order;
            Step s;
            ASSERT_TRUE(s.prepare(host, setup));
            s.begin_pass(0, 1);
            EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
            auto cells = listed(s.descriptors[0].first_cell);
            ASSERT_EQ(cells.size(), 3u);
            qel::ClassCell* a = with_text(cells, "a");
            qel::ClassCell* b = with_text(cells, "b");
            qel::ClassCell* c = with_text(cells, "c");
            ASSERT_TRUE(a && b && c);
            EXPECT_EQ(b->records[0].n, 2);
            EXPECT_EQ(b->records[0].weighted_sum, 4);
            EXPECT_EQ(a->records[0].n, 1);
            // FREQ: b (2) before a and c (1 each, in formatted order); DATA: b, a, c in the
            // order of appearance
            EXPECT_EQ(cells[0], b);
            EXPECT_EQ(cells[1], a);
            EXPECT_EQ(cells[2], c);
            if (order == 1) {  // DATA: observations read when the cell appeared, the skipped one included
                EXPECT_EQ(b->order_key, 1);
                EXPECT_EQ(a->order_key, 2);
                EXPECT_EQ(c->order_key, 5);
            }
        });
    }
    expect_handler_removed();
}

TEST_F(Reader, MissingClassValuesMakeACellOnlyWithMissing)
{
    write("k,x\n1,1\n.,2\n1,3\n.,4\n");
    for (int missing : {0, 1}) {
        host.step([&] {
            ReadSetup setup;
            setup.classes = {"k"};
            setup.missing[0] = missing;
            Step s;
            ASSERT_TRUE(s.prepare(host, setup));
            s.begin_pass(0, 1);
            EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
            auto cells = listed(s.descriptors[0].first_cell);
            ASSERT_EQ(cells.size(), missing ? 2u : 1u);
            qel::ClassCell* one = cells.back();
            EXPECT_EQ(text_of(one), "1");  // numeric values are left-justified
            EXPECT_EQ(one->value, 1);
            EXPECT_EQ(one->records[0].n, 2);
            if (missing) {
                EXPECT_TRUE(qel::is_missing(cells[0]->value));
                EXPECT_EQ(cells[0]->records[0].weighted_sum, 6);
            }
        });
    }
}

TEST_F(Reader, TwoClassVariablesKeepRecordsOnlyInSecondLevelCells)
{
    write("a,b,x\np,1,1\np,2,2\nq,1,3\np,1,4\n");
    host.step([&] {
        ReadSetup setup;
        setup.classes = {"a", "b"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 1);
        EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        auto first = listed(s.descriptors[0].first_cell);
        ASSERT_EQ(first.size(), 2u);
        for (auto* cell : first) EXPECT_EQ(cell->records, nullptr);
        auto p = listed(first[0]->second_level);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(text_of(p[0]), "1");
        EXPECT_EQ(p[0]->records[0].n, 2);
        EXPECT_EQ(p[0]->records[0].weighted_sum, 5);
        EXPECT_EQ(p[1]->records[0].n, 1);
        auto q = listed(first[1]->second_level);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0]->records[0].weighted_sum, 3);
    });
    EXPECT_EQ(host.message_ids(), "");
}

// The reader's slot of a first-level text (FNV-1a) and of a numeric value's bits: levels
// that share one used to take each other's slot on every observation.
int text_home(const std::string& text)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : text) h = (h ^ ch) * 16777619u;
    return static_cast<int>((h ^ (h >> 16)) & 255u);
}

int value_home(double value) { return static_cast<int>((std::bit_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull) >> 56); }

// Levels whose slots meet, read in turn: every observation reaches the cell of its value's
// formatted text, whatever slot the cell was found in, and ORDER=FREQ counts it there.
TEST_F(Reader, ClassLevelsWhoseSlotsMeetEachKeepTheirOwnObservations)
{
    auto by_text = [](int i) { return text_home(std::to_string(i)); };
    auto by_bits = [](int i) { return value_home(i); };
    const double tenth = 0.1;
    const std::vector<std::pair<const char*, std::vector<double>>> cases = {
        {"texts: pairs sharing a slot", levels_sharing_slots(20, 2, by_text)},
        {"texts: five sharing a slot", levels_sharing_slots(4, 5, by_text)},
        {"texts: more than a window sharing a slot", levels_sharing_slots(1, 11, by_text)},
        {"values: pairs sharing a slot", levels_sharing_slots(20, 2, by_bits)},
        {"values: more than a window sharing a slot", levels_sharing_slots(1, 11, by_bits)},
        // values of other bits but one text share a cell; zero's signs too
        {"values with one text", {tenth, std::nextafter(tenth, 1.0), std::nextafter(tenth, 0.0), 0.0, -0.0, 1e15, 2.5}},
    };
    for (const auto& [name, levels] : cases) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(levels.empty());
        std::string csv = "k,x\n";
        std::map<std::string, std::pair<int, double>> expected;  // cell text: count, sum
        for (int round = 1; round <= 4; ++round)
            for (std::size_t i = 0; i < levels.size(); ++i) {
                // later levels come back more often, so the counts tell the cells apart
                if (round > 1 && i % static_cast<std::size_t>(round) != 0) continue;
                const int x = round * 1000 + static_cast<int>(i);
                csv += qelhost::number_file_text(levels[i]) + "," + std::to_string(x) + "\n";
                std::string text = qelhost::format_value(levels[i], qel::format_general, 12, 0);
                text.erase(0, text.find_first_not_of(' '));
                expected[text].first += 1;
                expected[text].second += x;
            }
        write(csv);
        host.step([&] {
            ReadSetup setup;
            setup.classes = {"k"};
            setup.orders[0] = 0;  // FREQ
            Step s;
            ASSERT_TRUE(s.prepare(host, setup));
            s.begin_pass(0, 1);
            EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
            auto cells = listed(s.descriptors[0].first_cell);
            ASSERT_EQ(cells.size(), expected.size());
            for (const auto& [text, want] : expected) {
                qel::ClassCell* cell = with_text(cells, text);
                ASSERT_NE(cell, nullptr) << text;
                EXPECT_EQ(cell->records[0].n, want.first) << text;
                EXPECT_EQ(cell->records[0].weighted_sum, want.second) << text;
            }
            // ORDER=FREQ: the most frequent cells first
            for (std::size_t i = 1; i < cells.size(); ++i)
                EXPECT_GE(cells[i - 1]->records[0].n, cells[i]->records[0].n) << text_of(cells[i]);
        });
    }
    EXPECT_EQ(host.message_ids(), "");
}

// ---------------------------------------------------------------------------------------
// observations without ROUND=, FREQ and WEIGHT against the same ones read with them
// ---------------------------------------------------------------------------------------

// What a read leaves in one record of one cell, sums by their bits.
struct RecordResult {
    std::string cell;   // the texts of its levels
    std::string order;  // their order keys
    double n, nmiss;
    std::uint64_t sums[4];  // weighted sum, of squares, corrected, weight sum
    int overflow_level;
    std::vector<Counted> values;
    int distinct;
    std::vector<std::uint64_t> low, high;  // the kept extremes' bits (empty slots are missing)
    std::vector<int> low_observations, high_observations;
    bool operator==(const RecordResult&) const = default;
};

void PrintTo(const RecordResult& r, std::ostream* os)
{
    *os << "[" << r.cell << " n=" << r.n << " nmiss=" << r.nmiss << " level=" << r.overflow_level << " sums";
    for (std::uint64_t s : r.sums) *os << ' ' << std::bit_cast<double>(s);
    *os << " values " << pretty(r.values) << "]";
}

struct ReadResult {
    qel::GroupRead result{};
    int return_code = -1;
    std::string messages;
    std::vector<RecordResult> records;  // cells in list order, the variables of each in turn
};

ReadResult read_result(Step& s, qel::GroupRead result)
{
    ReadResult out;
    out.result = result;
    out.return_code = s.c.ReturnCode;
    auto keep = [&](const std::string& cell, const std::string& order, VariableWorkRecord* records) {
        for (int v = 0; v < s.c.variable_count; ++v) {
            const VariableWorkRecord& r = records[v];
            RecordResult k{cell, order, r.n, r.nmiss, {}, r.overflow_level, value_list(r), r.distinct_values, {}, {}, {}, {}};
            const double sums[4] = {r.weighted_sum, r.weighted_sum_of_squares, r.corrected_sum_of_squares, r.weight_sum};
            for (int i = 0; i < 4; ++i) k.sums[i] = std::bit_cast<std::uint64_t>(sums[i]);
            for (int i = 0; i < r.extremes_kept; ++i) {
                k.low.push_back(std::bit_cast<std::uint64_t>(r.lowest_values[i]));
                k.high.push_back(std::bit_cast<std::uint64_t>(r.highest_values[i]));
                k.low_observations.push_back(r.lowest_observations[i]);
                k.high_observations.push_back(r.highest_observations[i]);
            }
            out.records.push_back(std::move(k));
        }
    };
    const qel::ClassDescriptor& d = s.descriptors[0];
    if (d.variable_count == 0) {
        keep("", "", s.c.global_records);
        return out;
    }
    for (qel::ClassCell* first : listed(d.first_cell)) {
        const std::string order = std::to_string(first->order_key);
        if (d.variable_count == 1) keep(text_of(first), order, first->records);
        else
            for (qel::ClassCell* second : listed(first->second_level))
                keep(text_of(first) + "|" + text_of(second), order + "|" + std::to_string(second->order_key), second->records);
    }
    return out;
}

// Rows whose every feature leaves the plain path at some point: missing values of every
// kind, CLASS values met for the first time late in the group, missing CLASS values, and
// sums that overflow at levels 1 to 3, between plain rows that come back to the same cells.
std::string mixed_rows(int count)
{
    std::string csv = "x,y,c,k,one\n";
    std::uint64_t s = 20261215;
    for (int i = 0; i < count; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const int r = static_cast<int>(s >> 33);
        char x[32];
        std::snprintf(x, sizeof x, "%d.%03d", 9 + r % 3, r % 1000);
        std::string xv = i % 37 == 5 ? "." : i % 53 == 7 ? ".A" : x;
        std::string y = std::to_string(r % 777 - 300) + ".25";
        if (i % 41 == 3) y = "._";
        int c = r % (3 + i / 150);  // a new level every 150 rows
        // level 2: a deviation's square overflows; level 3: so does the weighted sum; level
        // 1: only the value's own square (the first value of its cell)
        if (c == 1 && i % 97 == 11) y = "1e200";
        if (c == 2 && i % 89 == 13) y = "1e308";
        if (i == 700 || i == 800 || i == 900) c = 99;
        if (i == 700) y = "1.5e154";
        const std::string cv = i % 101 == 50 ? "." : std::to_string(c);
        const std::string kv = i % 113 == 60 ? "" : std::string(1, static_cast<char>('p' + r % 3));
        csv += xv + "," + y + "," + cv + "," + kv + ",1\n";
    }
    return csv;
}

// The first variable's counts and sums per cell of c (or in the whole group), for unit
// weights in reading order: plain sums of x and x^2, and the corrected sum of squares by
// the updating formula css += (W_new / W_old) (x - mean_new)^2 (West 1979, weight 1), a
// deviation within 1000 eps of the larger of |x| and the mean counting as 0.
struct Sums {
    double n = 0, nmiss = 0, sum = 0, squares = 0, corrected = 0, weight = 0;
};

std::map<std::string, Sums> sums_of_x(const std::string& csv, bool by_c)
{
    std::map<std::string, Sums> cells;
    std::size_t at = csv.find('\n') + 1;
    while (at < csv.size()) {
        const std::size_t end = csv.find('\n', at);
        const std::string line = csv.substr(at, end - at);
        at = end + 1;
        const std::size_t comma1 = line.find(','), comma2 = line.find(',', comma1 + 1), comma3 = line.find(',', comma2 + 1);
        const std::string x_text = line.substr(0, comma1), c_text = line.substr(comma2 + 1, comma3 - comma2 - 1);
        if (by_c && c_text == ".") continue;  // in no cell
        Sums& k = cells[by_c ? c_text : ""];
        if (x_text[0] == '.') {
            ++k.nmiss;
            continue;
        }
        const double x = std::strtod(x_text.c_str(), nullptr);
        const double before = k.weight, after = 1.0 + before;
        ++k.n;
        k.sum += x;
        const double mean = k.sum / after;
        double d = x - mean;
        if (std::fabs(d) <= 1000 * qel::unit_roundoff * std::max(std::fabs(x), std::fabs(mean))) d = 0;
        k.corrected += (before > 0 ? after / before : 0.0) * d * d;
        k.squares += x * x;
        k.weight = after;
    }
    return cells;
}

TEST_F(Reader, PlainObservationsGiveWhatTheSameObservationsReadWithFrequencyOrWeightGive)
{
    // A FREQ or WEIGHT variable of ones makes the same frequency (1), weight (1 x 1) and
    // sums, through the read that stores its position at every step.
    const std::string csv = mixed_rows(3000);
    write(csv);
    struct Case {
        const char* name;
        std::vector<std::string> classes;
        int order;
        int missing;
        int nextrobs;
    };
    const Case cases[] = {
        {"no CLASS variable", {}, 2, 0, 0},
        {"numeric CLASS, ORDER=INTERNAL", {"c"}, 2, 0, 0},
        {"numeric CLASS, ORDER=FREQ, MISSING", {"c"}, 0, 1, 0},
        {"numeric CLASS, ORDER=DATA, extremes", {"c"}, 1, 0, 3},
        {"character CLASS", {"k"}, 2, 0, 2},
        {"two CLASS variables", {"c", "k"}, 2, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // the plain read first, then through FREQ=one and WEIGHT=one
        const std::pair<const char*, const char*> reads[] = {{"", ""}, {"one", ""}, {"", "one"}};
        std::vector<ReadResult> results;
        for (const auto& read : reads) {
            // named copies: lambdas may not capture structured bindings on every compiler
            const char* freq = read.first;
            const char* weight = read.second;
            const std::size_t before = host.session.messages().size();
            results.emplace_back();
            host.step([&] {
                ReadSetup setup = with(freq, weight);
                setup.vars = {"x", "y"};
                setup.classes = k.classes;
                setup.orders[0] = k.order;
                setup.missing[0] = k.missing;
                setup.nextrobs = k.nextrobs;
                Step s;
                ASSERT_TRUE(s.prepare(host, setup));
                s.begin_pass(0, 2);
                const qel::GroupRead result = qel::uniin(&s.c);
                results.back() = read_result(s, result);
            });
            for (std::size_t i = before; i < host.session.messages().size(); ++i) {
                const auto& m = host.session.messages()[i];
                results.back().messages += std::to_string(m.catalog) + "/" + std::to_string(m.number) + " ";
            }
        }
        ASSERT_EQ(results.size(), 3u);
        const ReadResult& plain = results[0];
        EXPECT_EQ(plain.result, qel::GroupRead::complete);
        EXPECT_EQ(plain.return_code, 4);  // the overflows are reported, the read goes on
        EXPECT_NE(plain.messages.find("189/175"), std::string::npos);
        if (k.classes.empty() || k.classes == std::vector<std::string>{"c"}) {  // x overflows nowhere
            const std::map<std::string, Sums> expected = sums_of_x(csv, !k.classes.empty());
            std::size_t found = 0;
            for (std::size_t r = 0; r < plain.records.size(); r += 2) {
                const auto want = expected.find(plain.records[r].cell);
                if (want == expected.end()) continue;  // the cell of missing values
                SCOPED_TRACE("cell " + want->first);
                ++found;
                const Sums& e = want->second;
                const RecordResult& x = plain.records[r];
                EXPECT_EQ(x.n, e.n);
                EXPECT_EQ(x.nmiss, e.nmiss);
                EXPECT_EQ(x.overflow_level, 0);
                const double sums[4] = {e.sum, e.squares, e.corrected, e.weight};
                for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<double>(x.sums[i]), sums[i]) << i;
            }
            EXPECT_EQ(found, expected.size());
        }
        if (k.classes == std::vector<std::string>{"c"}) {  // the cells of c meet levels 0 to 3
            std::vector<int> levels;
            for (const RecordResult& r : plain.records) levels.push_back(r.overflow_level);
            for (int level : {0, 1, 2, 3}) EXPECT_NE(std::find(levels.begin(), levels.end(), level), levels.end()) << level;
        }
        for (std::size_t i = 1; i < results.size(); ++i) {
            SCOPED_TRACE(i == 1 ? "FREQ" : "WEIGHT");
            EXPECT_EQ(results[i].result, plain.result);
            EXPECT_EQ(results[i].return_code, plain.return_code);
            EXPECT_EQ(results[i].messages, plain.messages);
            ASSERT_EQ(results[i].records.size(), plain.records.size());
            for (std::size_t r = 0; r < plain.records.size(); ++r) EXPECT_EQ(results[i].records[r], plain.records[r]);
        }
    }
    expect_handler_removed();
}

// ---------------------------------------------------------------------------------------
// storage running short
// ---------------------------------------------------------------------------------------

TEST_F(Reader, ANodeBlockThatCannotBeHadShortensThePassAndALaterPassReadsTheRest)
{
    write("a,b,c,d,e\n1,2,3,4,5\n1,3,5,7,9\n2,2,2,2,.\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"a", "b", "c", "d", "e"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 5);
        // the third variable's list block, then its node block and the first single node
        // after dropping e fail (the reader's own storage takes the first two requests, the
        // list blocks of a and b the next two)
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:5,4226:6,4226:7", &error));
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        EXPECT_EQ(s.c.pass_count, 3);
        EXPECT_EQ(s.c.variable_pools[3], nullptr);
        EXPECT_EQ(s.c.variable_pools[4], nullptr);
        EXPECT_EQ(value_list(s.c.global_records[2]), (std::vector<Counted>{{2, 1}, {3, 1}, {5, 1}}));
        // counts and sums of every variable come from the first pass
        EXPECT_EQ(s.c.global_records[4].n, 2);
        EXPECT_EQ(s.c.global_records[4].nmiss, 1);
        EXPECT_EQ(s.c.global_records[4].weighted_sum, 14);

        // the later pass for d and e, on the rewound group
        for (int v = 0; v < 3; ++v) qel::xmpoold(s.c.variable_pools[v]);
        qel::xbyrwnd(s.data, 66);
        s.begin_pass(3, 2);
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        EXPECT_EQ(value_list(s.c.global_records[3]), (std::vector<Counted>{{2, 1}, {4, 1}, {7, 1}}));
        EXPECT_EQ(value_list(s.c.global_records[4]), (std::vector<Counted>{{5, 1}, {9, 1}}));
        EXPECT_EQ(missing_list(s.c.global_records[4]).size(), 1u);
        EXPECT_EQ(s.c.global_records[4].n, 2);
        EXPECT_EQ(s.c.global_records[4].weighted_sum, 14);
        EXPECT_EQ(s.c.global_records[4].nobs, 3);
    });
    expect_handler_removed();
}

TEST_F(Reader, WhenThePassesFirstVariableGetsNoNodeThePassIsNarrowedToIt)
{
    write("a,b\n1,2\n3,4\n3,4\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"a", "b"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 2);
        // a's list block and then its node block fail; b is given up; the single node for a
        // fails too (the reader's own storage takes the first two requests)
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:3,4226:4,4226:5", &error));
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::narrowed);
        EXPECT_EQ(s.c.pass_count, 1);
        EXPECT_EQ(s.c.value_trees, 1);
        EXPECT_EQ(s.c.global_records[1].n, 3);  // the counts are whole
        EXPECT_EQ(s.c.global_records[1].weighted_sum, 10);

        qel::xmpoold(s.c.variable_pools[0]);
        qel::xbyrwnd(s.data, 66);
        s.begin_pass(1, 1);
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        EXPECT_EQ(value_list(s.c.global_records[1]), (std::vector<Counted>{{2, 1}, {4, 2}}));
        EXPECT_EQ(s.c.global_records[1].n, 3);
    });
    expect_handler_removed();
}

TEST_F(Reader, ALaterPassWithoutANodeForItsFirstVariableIsNarrowedAtOnce)
{
    write("a,b\n1,2\n3,4\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"a", "b"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.begin_pass(0, 1);
        s.c.pass_count = 1;
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        qel::xbyrwnd(s.data, 66);
        s.begin_pass(1, 1);
        // b's list block, then its node block
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4226:1,4226:2", &error));
        EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::narrowed);
    });
    expect_handler_removed();
}

TEST_F(Reader, CapabilityResultsThatCannotBeHadEndTheReadShortOfStorage)
{
    // After the read, the results of the group's cells and then each cell's interval rows
    // are the last requests of the BY-group pool's kind (4098), as the run without a fault
    // counts them. Either failing is a shortage of memory, said once, not a narrowed pass.
    write("x\n1\n2\n3\n");
    struct Fault {
        const char* name;
        long from_last;  // the request that fails, counted back from the last of its kind (-1: none)
        qel::GroupRead read;
    };
    const Fault faults[] = {{"none", -1, qel::GroupRead::complete},
                            {"the cells' results", 1, qel::GroupRead::no_storage},
                            {"a cell's interval rows", 0, qel::GroupRead::no_storage}};
    long made = 0;  // requests of the run without a fault
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::size_t before_messages = host.session.messages().size();
        host.step([&] {
            Step s;
            ASSERT_TRUE(s.prepare(host, ReadSetup{}));
            s.c.cipctlnormal_type = 1;
            s.begin_pass(0, 1);
            const auto& counts = host.session.request_counts();
            const long before = counts.count(4098) ? counts.at(4098) : 0;
            std::string error;
            if (fault.from_last >= 0)
                ASSERT_TRUE(host.session.parse_pool_faults("4098:" + std::to_string(made - fault.from_last), &error)) << error;
            EXPECT_EQ(qel::capin(&s.c), fault.read);
            if (fault.from_last < 0) made = host.session.request_counts().at(4098) - before;
        });
        int memory_messages = 0;
        for (std::size_t i = before_messages; i < host.session.messages().size(); ++i) {
            const auto& m = host.session.messages()[i];
            if (m.catalog == qel::msg::host::out_memory_request_bytes.catalog &&
                m.number == qel::msg::host::out_memory_request_bytes.number)
                ++memory_messages;
        }
        EXPECT_EQ(memory_messages, fault.from_last >= 0 ? 1 : 0);
    }
    expect_handler_removed();
}

TEST_F(Reader, RobustScaleStorageThatCannotBeHadGivesUpTheLastVariables)
{
    // The probe takes 16 and 24 bytes per distinct value from the host's global pool. In
    // this host the global pool and the BY-group pool are of one kind (4098); after the
    // group's cell (1) and its records (2 to 4), variable v's probe is requests 5 + 2v and
    // 6 + 2v.
    write("a,b,c\n1,2,3\n4,5,6\n");
    host.step([&] {
        ReadSetup setup;
        setup.vars = {"a", "b", "c"};
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.c.robustscale = 1;
        s.begin_pass(0, 3);
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4098:8", &error));  // b's second request
        ASSERT_EQ(qel::uniin(&s.c), qel::GroupRead::complete);
        EXPECT_EQ(s.c.pass_count, 2);
        EXPECT_EQ(s.c.variable_pools[2], nullptr);
        EXPECT_EQ(s.c.global_records[1].distinct_values, 2);
    });
    host.step([&] {
        ReadSetup setup;
        Step s;
        ASSERT_TRUE(s.prepare(host, setup));
        s.c.robustscale = 1;
        s.begin_pass(0, 1);
        std::string error;
        ASSERT_TRUE(host.session.parse_pool_faults("4098:4", &error));  // the only variable's probe
        EXPECT_EQ(qel::uniin(&s.c), qel::GroupRead::narrowed);
        EXPECT_EQ(s.c.pass_count, 1);
    });
    expect_handler_removed();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// value lists without FREQ and WEIGHT (values gathered and sorted) against the tree's
// ---------------------------------------------------------------------------------------

namespace gathered {

struct Listed {
    double value;
    int count;
    bool operator==(const Listed& o) const { return value == o.value && std::signbit(value) == std::signbit(o.value) && count == o.count; }
};

std::vector<Listed> list_of(const VariableWorkRecord& r)
{
    std::vector<Listed> out;
    for (const qel::ValueNode* n = r.value_tree; n; n = qel::next_node(n)) out.push_back({n->key.value, qel::value_count(n)});
    return out;
}

// What the tree gives: ascending distinct values (0 and -0 equal, the first one read kept)
// with their counts.
std::vector<Listed> expected_list(const std::vector<std::string>& cells)
{
    std::vector<std::pair<double, int>> seen;
    std::vector<Listed> out;
    for (const std::string& cell : cells) {
        if (cell.empty() || cell[0] == '.') continue;
        const double x = std::strtod(cell.c_str(), nullptr);
        auto at = std::find_if(out.begin(), out.end(), [x](const Listed& l) { return l.value == x; });
        if (at == out.end()) out.push_back({x, 1});
        else ++at->count;
    }
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.value < b.value; });
    return out;
}

// expected_list for many values: counted through a map (where -0 and 0 are one key too).
std::vector<Listed> counted_list(const std::vector<std::string>& values)
{
    std::map<double, int> counted;
    for (const std::string& v : values) ++counted.try_emplace(std::strtod(v.c_str(), nullptr), 0).first->second;
    std::vector<Listed> out;
    for (const auto& [value, count] : counted) out.push_back({value, count});
    return out;
}

struct Shape {
    const char* name;
    std::vector<std::string> (*values)(int n);
};

std::string number(double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

const Shape shapes[] = {
    {"many distinct with some ties and every missing kind",
     [](int n) {
         std::vector<std::string> v;
         std::uint64_t s = 12345;
         for (int i = 0; i < n; ++i) {
             s = s * 6364136223846793005ull + 1442695040888963407ull;
             const int r = static_cast<int>(s >> 40) % 5000;
             v.push_back(i % 97 == 0 ? "." : i % 89 == 0 ? ".A" : i % 83 == 0 ? "._" : i % 79 == 0 ? ".Z" : number((r - 2500) / 7.0));
         }
         return v;
     }},
    {"ascending",
     [](int n) {
         std::vector<std::string> v;
         for (int i = 0; i < n; ++i) v.push_back(number(i * 0.25 - 100));
         return v;
     }},
    {"descending with repeats",
     [](int n) {
         std::vector<std::string> v;
         for (int i = n; i > 0; --i) v.push_back(number(i / 3));
         return v;
     }},
    {"heavily tied",
     [](int n) {
         std::vector<std::string> v;
         for (int i = 0; i < n; ++i) v.push_back(number(i % 3 + 1));
         return v;
     }},
    {"minus zero read first",
     [](int n) {
         std::vector<std::string> v;
         for (int i = 0; i < n; ++i) v.push_back(i % 4 == 0 ? "-0" : i % 4 == 1 ? "0" : number(i % 50 - 25.5));
         return v;
     }},
    {"a few hundred values met again and again, with new ones among them late",
     [](int n) {
         std::vector<std::string> v;
         for (int i = 0; i < n; ++i) {
             const int k = (i * 37) % 300;
             v.push_back(i % 211 == 5 ? number(1000.5 + i) : k == 0 ? (i % 2 ? "0" : "-0") : number((k - 150) * 0.001));
         }
         return v;
     }},
    {"zero read first",
     [](int n) {
         std::vector<std::string> v;
         for (int i = 0; i < n; ++i) v.push_back(i % 3 == 0 ? "0" : i % 3 == 1 ? "-0" : number(-1e300 * (i % 7) + i));
         return v;
     }},
};

// A kind of values: the cell text of the k-th value of a set, at a row (1-based or not,
// as the test numbers them).
struct ValueKind {
    const char* name;
    std::string (*value)(int k, int row);
};

// A stretch of rows drawn from a wide set of values, then a stretch drawn from a narrower
// one in which every value is met at least once.
struct Mix {
    int wide_rows, wide_values, narrow_rows, narrow_values;
};

std::string describe(const ValueKind& kind, const Mix& mix)
{
    return std::string(kind.name) + ": " + std::to_string(mix.wide_rows) + " of " + std::to_string(mix.wide_values) + ", then " +
           std::to_string(mix.narrow_rows) + " of " + std::to_string(mix.narrow_values);
}

// The cells of a mix of a kind, drawn by a generator from `seed`; rows numbered from
// `first_row`.
std::vector<std::string> mixed_values(const ValueKind& kind, const Mix& mix, std::uint64_t seed, int first_row)
{
    std::vector<std::string> values;
    std::uint64_t s = seed;
    const auto draw = [&s](int n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((s >> 33) % static_cast<std::uint64_t>(n));
    };
    for (int i = 0; i < mix.wide_rows; ++i) values.push_back(kind.value(draw(mix.wide_values), first_row + i));
    for (int i = 0; i < mix.narrow_rows; ++i) {
        const int row = first_row + mix.wide_rows + i;
        values.push_back(kind.value(i < mix.narrow_values ? i : draw(mix.narrow_values), row));
    }
    return values;
}

}  // namespace gathered

void Reader::expect_tree_list(const std::vector<std::string>& values)
{
    using namespace gathered;
    const std::vector<Listed> expected = counted_list(values);
    std::string csv = "x\n";
    for (const std::string& v : values) csv += v + "\n";
    write(csv);
    host.step([&] {
        Step st;
        ASSERT_TRUE(st.prepare(host, ReadSetup{}));
        st.begin_pass(0, 1);
        ASSERT_EQ(qel::capin(&st.c), qel::GroupRead::complete);
        EXPECT_EQ(list_of(st.c.global_records[0]), expected);
        EXPECT_EQ(st.c.global_records[0].distinct_values, static_cast<int>(expected.size()));
    });
}

TEST_F(Reader, GatheredValueListsAreTheTreesListsInEveryCell)
{
    using namespace gathered;
    constexpr int rows = 3000;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::vector<std::string> values = shape.values(rows);
        // two CLASS cells (every third observation in cell b) beside the whole group
        std::string csv = "x,c,f\n";
        std::vector<std::string> in_a, in_b;
        for (int i = 0; i < rows; ++i) {
            const bool b = i % 3 == 0;
            csv += values[static_cast<std::size_t>(i)] + (b ? ",b,1\n" : ",a,1\n");
            (b ? in_b : in_a).push_back(values[static_cast<std::size_t>(i)]);
        }
        write(csv);
        const std::vector<Listed> whole = expected_list(values), a = expected_list(in_a), b = expected_list(in_b);
        // gathered (no FREQ), then through the tree (FREQ of one everywhere)
        for (bool frequency : {false, true}) {
            SCOPED_TRACE(frequency ? "tree" : "gathered");
            host.step([&] {
                ReadSetup setup;
                if (frequency) setup.freq = "f";
                Step s;
                ASSERT_TRUE(s.prepare(host, setup));
                s.begin_pass(0, 1);
                ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
                EXPECT_EQ(list_of(s.c.global_records[0]), whole);
                EXPECT_EQ(s.c.global_records[0].distinct_values, static_cast<int>(whole.size()));
            });
            host.step([&] {
                ReadSetup setup;
                setup.classes = {"c"};
                if (frequency) setup.freq = "f";
                Step s;
                ASSERT_TRUE(s.prepare(host, setup));
                s.begin_pass(0, 1);
                ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
                auto cells = listed(s.descriptors[0].first_cell);
                ASSERT_EQ(cells.size(), 2u);
                EXPECT_EQ(list_of(with_text(cells, "a")->records[0]), a);
                EXPECT_EQ(list_of(with_text(cells, "b")->records[0]), b);
            });
        }
    }
    expect_handler_removed();
}

TEST_F(Reader, ManyGatheredValuesAreListedInOrderWithTheirCounts)
{
    // Enough values for the sort of a large block: all distinct at full precision over both
    // signs and many exponents (the block grows unsorted), and distinct at first, then only
    // repeats of values already read.
    using namespace gathered;
    std::vector<std::string> distinct, repeats;
    std::uint64_t s = 987654321;
    for (int i = 0; i < 40000; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double mantissa = static_cast<double>(s >> 11) / 9007199254740992.0;
        const int exponent = static_cast<int>((s >> 3) % 41) - 20;
        distinct.push_back(i % 5000 == 7 ? (i % 2 ? "0" : "-0") : number((s & 1 ? -1 : 1) * std::ldexp(mantissa, exponent)));
        repeats.push_back(i < 1500 ? number(i * 0.125 - 90) : number((i * 7919 % 1500) * 0.125 - 90));
    }
    // keys that differ only in their lowest bits, and mostly in their exponent bits:
    // the sort skips every digit the keys share, in whichever digit width it sorts with
    std::vector<std::string> low_bits, exponents;
    for (int i = 0; i < 40000; ++i) low_bits.push_back(number(1.0 + std::ldexp(static_cast<double>((i * 7919) % 20000), -52)));
    for (int i = 0; i < 20000; ++i) {
        const int k = (i * 7919) % 20000;
        exponents.push_back(number(std::ldexp(1.0 + std::ldexp(k / 2000, -52), k % 2000 - 1000)));
    }
    // more keys than the wider digits serve, all distinct, in a scrambled order
    std::vector<std::string> beyond;
    for (int i = 0; i < 300000; ++i) beyond.push_back(number((static_cast<std::int64_t>(i) * 104729 % 300000) * 0.5 - 70000));
    for (const auto* values : {&distinct, &repeats, &low_bits, &exponents, &beyond}) {
        expect_tree_list(*values);
    }
    expect_handler_removed();
}

TEST_F(Reader, MillionsOfGatheredValuesBecomeOneBlockOfNodesWhateverMemoryTheyGet)
{
    // Enough distinct values for the sorted keys to leave their blocks in pieces, each
    // given back once its nodes are made: the nodes lie in one block, in list order. When
    // the block or a piece cannot be had, the node blocks serve and the list is the same.
    // Every thousandth value is read twice.
    using namespace gathered;
    constexpr std::int64_t distinct = (std::int64_t{1} << 21) + 4099;
    std::string csv = "x\n";
    std::vector<Listed> expected;
    for (std::int64_t i = 0; i < distinct; ++i) {
        const std::int64_t k = i * 1000003 % distinct;  // each once, scrambled
        csv += number(k * 0.25 - 1e5) + "\n";
        if (k % 1000 == 0) csv += number(k * 0.25 - 1e5) + "\n";
    }
    for (std::int64_t k = 0; k < distinct; ++k) expected.push_back({k * 0.25 - 1e5, k % 1000 == 0 ? 2 : 1});
    write(csv);
    // The pieces (of about two megabytes of keys and counts) are the read's last heap
    // requests and the block its last request of the variable's pool kind, as the run
    // without a fault counts them.
    constexpr long pieces = (distinct * 12 + (2 << 20) - 1) / (2 << 20);
    struct Fault {
        const char* name;
        int kind;
        long from_last;  // the request that fails, counted back from the last of its kind
    };
    const Fault faults[] = {
        {"none", 0, 0}, {"the one block", 4226, 0}, {"the first piece", 4097, pieces - 1}, {"a later piece", 4097, pieces - 4}};
    std::map<int, long> made;  // requests per kind of the run without a fault
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        host.step([&] {
            Step st;
            ASSERT_TRUE(st.prepare(host, ReadSetup{}));
            st.begin_pass(0, 1);
            std::string error;
            if (fault.kind != 0) {
                const std::string asked = std::to_string(fault.kind) + ":" + std::to_string(made[fault.kind] - fault.from_last);
                ASSERT_TRUE(host.session.parse_pool_faults(asked, &error)) << error;
            }
            const std::map<int, long> before = host.session.request_counts();
            ASSERT_EQ(qel::capin(&st.c), qel::GroupRead::complete);
            std::map<int, long> now;
            for (int kind : {4097, 4226}) now[kind] = host.session.request_counts().at(kind) - (before.count(kind) ? before.at(kind) : 0);
            if (fault.kind == 0) made = now;
            else EXPECT_NE(now[fault.kind], made[fault.kind]);  // the way round the failed request was taken
            const VariableWorkRecord& r = st.c.global_records[0];
            EXPECT_EQ(list_of(r), expected);
            EXPECT_EQ(r.distinct_values, static_cast<int>(distinct));
            if (fault.kind == 0) {
                bool in_sequence = true;
                for (const qel::ValueNode* n = r.value_tree; n && qel::next_node(n); n = qel::next_node(n))
                    in_sequence &= qel::next_node(n) == n + 1;
                EXPECT_TRUE(in_sequence);
            }
        });
    }
    expect_handler_removed();
}

TEST_F(Reader, GatheredValuesThatRepeatOneAnotherHaveTheTreesCounts)
{
    // A block whose first keys meet a few ties grows unsorted; when its new keys then
    // mostly repeat one another, they are counted first and only the distinct ones are
    // sorted. Each mix is a stretch drawn from a wide set of values, then a stretch drawn
    // from a narrower set (of sizes about those at which the sort changes its way), in
    // every kind of values, against std::map counting. The first 512 keys are merged
    // before the narrow stretch begins.
    using namespace gathered;
    const ValueKind kinds[] = {
        {"three decimals", [](int k, int) { return number((k + 7000) / 1000.0); }},
        {"both signs, 0 and -0 among them", [](int k, int) { return number((k % 2 ? -1 : 1) * (k / 2) * 0.001); }},
        {"zero read both ways", [](int k, int row) { return k < 3 ? std::string(row % 2 ? "-0" : "0") : number(k * -0.125); }},
        {"huge and tiny", [](int k, int) { return number((k % 3 ? 1 : -1) * std::ldexp(1.0 + k * 0x1p-40, k % 2 ? 1000 : -1000)); }},
    };
    const Mix mixes[] = {
        {512, 5000, 8000, 1},     {512, 5000, 8000, 63},    {512, 5000, 8000, 64},    {512, 5000, 8000, 65},
        {512, 5000, 12000, 2047}, {512, 5000, 12000, 2048}, {512, 5000, 12000, 2049}, {600, 4000, 9700, 4000},
        {20000, 5000, 0, 1},      {600, 1000000, 3000, 50}, {5000, 300, 3000, 5000},
    };
    for (const ValueKind& kind : kinds) {
        for (const Mix& mix : mixes) {
            SCOPED_TRACE(describe(kind, mix));
            expect_tree_list(mixed_values(kind, mix, 24680, 0));
        }
    }
    expect_handler_removed();
}

TEST_F(Reader, GatheredValuesThatCrowdTogetherOrTieKeepTheTreesLists)
{
    // Blocks of up to a few thousand keys are sorted by how far each lies above the
    // smallest, then finished by insertion, which gives way to the digit sort when keys
    // crowd together. Here keys that share their top bits and differ only in their lowest,
    // beside a far key that puts them all together, in runs sharing their exponents, of
    // both signs, all equal and two alternating; in stretches of sizes about the ones at
    // which the sorts change their way (a value far off every thousandth row, so that each
    // block has one), against std::map counting.
    using namespace gathered;
    const ValueKind kinds[] = {
        {"lowest bits beside a far value",
         [](int k, int row) { return row % 1000 == 0 ? std::string("1e300") : number(1.0 + k * 0x1p-52); }},
        {"lowest bits of both signs beside far values of both signs",
         [](int k, int row) {
             return row % 1000 == 0 ? std::string(row % 2000 ? "-1e300" : "1e300") : number((k % 2 ? -1 : 1) * (1.0 + (k / 2) * 0x1p-52));
         }},
        {"runs of 40 sharing their exponents",
         [](int k, int) { return number(std::ldexp(1.0 + (k % 40) * 0x1p-52, (k / 40) % 400 - 200)); }},
        {"three decimals of both signs beside a tiny value",
         [](int k, int row) { return row % 1000 == 0 ? std::string("1e-300") : number((k - 2500) / 1000.0); }},
    };
    const Mix mixes[] = {
        {0, 1, 3000, 1},       {0, 1, 3000, 2},          {512, 5000, 8000, 2},     {300, 300, 300, 255},     {300, 300, 300, 256},
        {300, 300, 400, 257},  {512, 5000, 14000, 4095}, {512, 5000, 14000, 4096}, {512, 5000, 14000, 4097}, {600, 4000, 9700, 4000},
        {4000, 1000000, 0, 1}, {4200, 1000000, 0, 1},    {20000, 6000, 0, 1},
    };
    for (const ValueKind& kind : kinds) {
        for (const Mix& mix : mixes) {
            SCOPED_TRACE(describe(kind, mix));
            expect_tree_list(mixed_values(kind, mix, 97531, 1));
        }
    }
    expect_handler_removed();
}

TEST_F(Reader, GatheredValuesOfLaterGroupsKeepTheTreesListsWhateverMemoryTheyGet)
{
    // A later BY group's blocks take at once about what the earlier group's records
    // gathered; each heap request from the second group on fails in turn (the larger block
    // among them: the block doubles instead), and every group's list stays the tree's.
    using namespace gathered;
    constexpr int groups = 3, rows = 6000;
    std::string csv = "g,x\n";
    std::vector<std::vector<Listed>> expected;
    std::uint64_t s = 13579;
    for (int g = 1; g <= groups; ++g) {
        std::map<double, int> counted;
        for (int i = 0; i < rows + 100 * g; ++i) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            const std::string v = number(static_cast<int>((s >> 33) % 4000) / 1000.0 - (g == 2 ? 2 : 0));
            csv += std::to_string(g) + "," + v + "\n";
            ++counted.try_emplace(std::strtod(v.c_str(), nullptr), 0).first->second;
        }
        expected.emplace_back();
        for (const auto& [value, count] : counted) expected.back().push_back({value, count});
    }
    write(csv);
    constexpr int heap_requests = 26;  // those of the second and the third group
    for (int k = 0; k <= heap_requests; ++k) {
        SCOPED_TRACE("heap request " + std::to_string(k) + " of the second group");
        host.step([&] {
            ReadSetup setup;
            setup.by = {"g"};
            Step st;
            ASSERT_TRUE(st.prepare(host, setup));
            for (int g = 0; g < groups; ++g) {
                SCOPED_TRACE("group " + std::to_string(g + 1));
                st.begin_pass(0, 1);
                std::string error;
                if (g == 1 && k > 0) {
                    ASSERT_TRUE(host.session.parse_pool_faults("4097:" + std::to_string(k), &error)) << error;
                }
                ASSERT_EQ(qel::uniin(&st.c), qel::GroupRead::complete);
                EXPECT_EQ(list_of(st.c.global_records[0]), expected[static_cast<std::size_t>(g)]);
                if (g + 1 < groups) {
                    ASSERT_GT(qel::xbynext(st.data), 0);
                    qel::xmpoold(st.c.variable_pools[0]);
                }
            }
        });
    }
    expect_handler_removed();
}

TEST_F(Reader, GatheredValuesThatCannotHaveTheirMemoryKeepTheTreesLists)
{
    // Each of the step's heap requests fails in turn (past the last one a fault would fail
    // the next step's set-up instead): the gathered values go into the tree and the lists
    // stay the same. Values rounded to few decimals, met again and again, are counted
    // through the key index or the table of new keys, which are among the requests.
    using namespace gathered;
    struct Case {
        int shape;
        int count;
        int heap_requests;
    };
    const Case cases[] = {{0, 2000, 22}, {5, 6000, 26}, {0, 12000, 29}};
    for (const Case& c : cases) {
        SCOPED_TRACE("shape " + std::to_string(c.shape));
        const std::vector<std::string> values = shapes[c.shape].values(c.count);
        std::string csv = "x\n";
        for (const auto& v : values) csv += v + "\n";
        write(csv);
        const std::vector<Listed> whole = expected_list(values);
        const auto present =
            static_cast<double>(std::count_if(values.begin(), values.end(), [](const std::string& v) { return v[0] != '.'; }));
        for (int k = 0; k <= c.heap_requests; ++k) {
            SCOPED_TRACE("heap request " + std::to_string(k));
            host.step([&] {
                Step s;
                ASSERT_TRUE(s.prepare(host, ReadSetup{}));
                s.begin_pass(0, 1);
                std::string error;
                if (k > 0) {
                    ASSERT_TRUE(host.session.parse_pool_faults("4097:" + std::to_string(k), &error)) << error;
                }
                ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
                EXPECT_EQ(list_of(s.c.global_records[0]), whole);
                EXPECT_EQ(s.c.global_records[0].n, present);
            });
        }
    }
    expect_handler_removed();
}
