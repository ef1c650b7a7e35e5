// The per-observation path of a step's reading: getters with several formatted entries,
// each served from its own store of recent texts, BY groups whose keys are equal in
// value but not in bits, and the look-up of a handle among the session's open sets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"
#include "tests/support/session_folder.h"

namespace {

using namespace qelhost;
namespace fs = std::filesystem;

class RowPath : public qeltest::SessionFolderTest {
protected:
    qel::DataSet* open(const std::string& member)
    {
        std::string error;
        return open_input_data_set(*session, "T", member, &error);
    }
};

std::string padded(std::string text, std::size_t n)
{
    text.resize(std::min(text.size(), n));
    return text + std::string(n - text.size(), ' ');
}

int home_slot(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return static_cast<int>((bits * 0x9E3779B97F4A7C15ull) >> 56);
}

// More values sharing one home slot than a probe window holds, whose texts have every
// length from 1 character to 12 and more: slots are taken over by texts of other lengths.
std::vector<double> colliding_values_of_many_lengths()
{
    std::map<int, std::vector<double>> by_slot;
    for (int i = 1; i < 200000; ++i)
        for (double v : {double(i), i * 1000.0 + 0.5, -i / 8.0, i * 1e9}) {
            auto& group = by_slot[home_slot(v)];
            group.push_back(v);
            if (group.size() == 14) return group;
        }
    return {};
}

// Entries of every kind in one getter: numeric formatted ones short and long (a store
// each, in their entries' order, and none beyond 32 characters), a character one, doubles
// and raw bytes. Every text must be the value's own, padded to its entry's length.
TEST_F(RowPath, EachFormattedEntryGivesItsOwnValuesTextAtItsLength)
{
    const std::vector<double> values = colliding_values_of_many_lengths();
    ASSERT_EQ(values.size(), 14u);
    std::string csv = "v,s,w\n";
    std::vector<double> sequence;
    std::vector<std::string> texts;
    for (int round = 0; round < 4; ++round)
        for (std::size_t i = 0; i < values.size(); ++i) {
            // the same value twice, then in an order that changes from round to round
            const double v = values[(i * (round + 1) * 5) % values.size()];
            for (int twice = 0; twice < 1 + (i % 3 == 0); ++twice) {
                sequence.push_back(v);
                texts.push_back(std::to_string(i));
                texts.back().insert(0, 1, 't');
                csv += number_file_text(v) + "," + texts.back() + "," + number_file_text(v / 3) + "\n";
            }
        }
    write("g.csv", csv);
    write("g.schema", "name,type,length,format\nw,num,8,10.4\n");
    qel::DataSet* ds = open("g");
    ASSERT_NE(ds, nullptr) << log.str();

    struct Entry {
        int variable;  // 1 v, 2 s, 3 w
        int mode;
        int length;
    };
    const std::vector<Entry> entries = {
        {1, qel::get_mode_formatted, 3},  {2, qel::get_mode_formatted, 6},  {3, qel::get_mode_double, 8}, {1, qel::get_mode_formatted, 32},
        {3, qel::get_mode_formatted, 10}, {1, qel::get_mode_formatted, 40}, {1, qel::get_mode_raw, 12},   {3, qel::get_mode_formatted, 1},
        {1, qel::get_mode_formatted, 17}, {1, qel::get_mode_formatted, 5},
    };
    std::vector<std::vector<char>> buffers;
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r().xvgeti(ds, static_cast<int>(entries.size()), &getter), 0);
    for (const Entry& e : entries) {
        buffers.emplace_back(static_cast<std::size_t>(e.length), '#');
        ASSERT_EQ(r().xvgetd(getter, e.variable, e.mode, e.length, buffers.back().data()), 0);
    }
    ASSERT_EQ(r().xvgete(getter), 0);
    const auto* state = static_cast<const GetterState*>(getter->host);
    ASSERT_EQ(state->formatted.size(), 6u);  // the numeric formatted entries of 32 characters or fewer

    const std::size_t rows_read = read_group(ds, getter, sequence.size(), [&](std::size_t read) {
        const double v = sequence[read], w = std::stod(number_file_text(v / 3));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            const auto n = static_cast<std::size_t>(e.length);
            const std::string got(buffers[k].data(), n);
            std::string want;
            if (e.mode == qel::get_mode_double) {
                want.assign(reinterpret_cast<const char*>(&w), 8);
            } else if (e.mode == qel::get_mode_raw) {
                want = std::string(reinterpret_cast<const char*>(&v), 8) + std::string(n - 8, ' ');
            } else if (e.variable == 2) {
                want = padded(texts[read], n);
            } else if (e.variable == 1) {
                want = padded(format_value(v, qel::format_general, e.length, 0), n);
            } else {
                want = padded(format_value(w, qel::format_fixed, e.length, 4), n);
            }
            ASSERT_EQ(got, want) << "entry " << k << ", observation " << read + 1 << ", value " << v;
        }
    });
    EXPECT_EQ(rows_read, sequence.size());
    EXPECT_EQ(r().xoclose(ds, 0), 0);
}

// A BY group holds the rows whose keys compare equal, also where their bits differ (minus
// zero, a number written two ways); missing kinds are groups of their own.
TEST_F(RowPath, ByGroupsHoldKeysEqualInValueWhateverTheirBits)
{
    struct ByCase {
        const char* name;
        const char* header;
        std::vector<const char*> keys;
        std::vector<std::vector<int>> groups;  // observation numbers
        const char* schema;
    };
    const std::vector<ByCase> cases = {
        {"numbers",
         "g,x",
         {"._", ".", ".", ".A", "-1", "-0", "0", "0.0", "1e0", "1", "1.0000000000000002"},
         {{1}, {2, 3}, {4}, {5}, {6, 7, 8}, {9, 10}, {11}},
         nullptr},
        {"texts", "g,x", {"a", "a", "a  ", "b", "b ", "ba", "c"}, {{1, 2, 3}, {4, 5}, {6}, {7}}, "name,type,length\ng,char,4\n"},
    };
    for (const ByCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string csv = std::string(c.header) + "\n";
        for (std::size_t i = 0; i < c.keys.size(); ++i) csv += std::string(c.keys[i]) + "," + std::to_string(i) + "\n";
        write("k.csv", csv);
        if (c.schema) write("k.schema", c.schema);
        else fs::remove(dir + "/k.schema");
        qel::DataSet* ds = open("k");
        ASSERT_NE(ds, nullptr) << log.str();
        ASSERT_TRUE(attach_by_variables(ds, {{"g"}}, false, nullptr));
        std::vector<std::vector<int>> seen;
        for (int g; (g = r().xbynext(ds)) != 0;) {
            ASSERT_GT(g, 0) << log.str();
            seen.emplace_back();
            qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
            while (r().xybyget(&request) == 0 && request.observation != 0) seen.back().push_back(static_cast<int>(request.observation));
        }
        EXPECT_EQ(seen, c.groups);
        EXPECT_EQ(r().xoclose(ds, 0), 0);
    }
}

// Formatted texts from the store against the value formatted anew, over a long generated
// run: values sharing one home slot (more than a window holds), values that repeat, come
// back after others or sit beside zero, minus zero and missing kinds; entries of several
// lengths, the shortest cutting most texts.
TEST_F(RowPath, StoredTextsAreTheTextsFormattedAnewOverAGeneratedRun)
{
    std::vector<double> pool = colliding_values_of_many_lengths();
    ASSERT_EQ(pool.size(), 14u);
    for (double v : {0.0, -0.0, 5e-324, 1e300, -123456.789, 0.1, 97.0, 96.0}) pool.push_back(v);
    for (int code : {1, 2, 3, 28}) pool.push_back(qel::missing_of_code(code));
    std::vector<double> sequence;
    std::uint64_t state = 88172645463325252ull;  // xorshift: the same run every time
    auto next_random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string csv = "v\n";
    for (int i = 0; i < 4000; ++i) {
        const std::uint64_t r = next_random();
        // mostly a new pick, sometimes the previous value again
        const double v = !sequence.empty() && r % 4 == 0 ? sequence.back() : pool[(r >> 8) % pool.size()];
        sequence.push_back(v);
        csv += number_file_text(v) + "\n";
    }
    write("r.csv", csv);
    qel::DataSet* ds = open("r");
    ASSERT_NE(ds, nullptr) << log.str();

    const std::vector<int> lengths = {1, 5, 8, 12, 32};
    std::vector<std::vector<char>> buffers;
    double x = 0;
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r().xvgeti(ds, static_cast<int>(lengths.size()) + 1, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &x), 0);
    for (int length : lengths) {
        buffers.emplace_back(static_cast<std::size_t>(length), '#');
        ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_formatted, length, buffers.back().data()), 0);
    }
    ASSERT_EQ(r().xvgete(getter), 0);
    ASSERT_EQ(static_cast<const GetterState*>(getter->host)->formatted.size(), lengths.size());

    const std::size_t rows_read = read_group(ds, getter, sequence.size(), [&](std::size_t read) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(sequence[read])) << "observation " << read + 1;
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            const auto n = static_cast<std::size_t>(lengths[k]);
            ASSERT_EQ(std::string(buffers[k].data(), n), padded(format_value(x, qel::format_general, lengths[k], 0), n))
                << "length " << n << ", observation " << read + 1 << ", value " << x;
        }
    });
    EXPECT_EQ(rows_read, sequence.size());
    EXPECT_EQ(r().xoclose(ds, 0), 0);
}

// Only the handles of the current session's open sets lead to a state, whatever was looked
// up before: a stray pointer, a copy of a handle, a handle of a step that ended or of a
// session that is not the current one is refused.
TEST_F(RowPath, HandlesAreFoundOnlyAmongTheCurrentSessionsOpenSets)
{
    for (const char* name : {"a", "b", "c"}) write(std::string(name) + ".csv", "x\n1\n");
    const std::vector<qel::DataSet*> handles = {open("a"), open("b"), open("c")};
    for (qel::DataSet* h : handles) ASSERT_NE(h, nullptr) << log.str();
    for (int i : {0, 0, 1, 0, 2, 2, 1, 2, 0}) {
        DataSetState* found = state_of(handles[static_cast<std::size_t>(i)]);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(&found->handle, handles[static_cast<std::size_t>(i)]);
        EXPECT_EQ(found->member, std::string(1, static_cast<char>('a' + i)));
    }

    state_of(handles[2]);  // the last one found is not trusted for another pointer
    qel::DataSet stray{};
    qel::DataSet copy = *handles[2];
    EXPECT_EQ(state_of(&stray), nullptr);
    EXPECT_EQ(state_of(&copy), nullptr);
    EXPECT_EQ(state_of(reinterpret_cast<qel::DataSet*>(reinterpret_cast<char*>(handles[2]) + 8)), nullptr);
    EXPECT_EQ(state_of(nullptr), nullptr);

    {
        // another session, current while it lives, knows none of them
        std::ostringstream other_log;
        Session other(&other_log, nullptr);
        for (qel::DataSet* h : handles) EXPECT_EQ(state_of(h), nullptr);
    }
    EXPECT_NE(state_of(handles[2]), nullptr);

    data_step_ended(*session, session->data(), 0);
    for (qel::DataSet* h : handles) EXPECT_EQ(state_of(h), nullptr);
    qel::DataSet* d = open("a");
    ASSERT_NE(d, nullptr) << log.str();
    ASSERT_NE(state_of(d), nullptr);
    EXPECT_EQ(&state_of(d)->handle, d);
}

// The handle and the getter found lately are served again only while they are the current
// session's own: right after the getter delivered, a copy of its record, the record pointed
// at another data set, another session's look-ups, an ended getter and the handles of a
// step that ended are refused (or deliver nothing) as if nothing had been found before.
TEST_F(RowPath, WhatWasFoundLatelyIsRefusedOnceItIsNotTheSessionsOwn)
{
    write("a.csv", "x,y\n1,10\n2,20\n3,30\n");
    write("b.csv", "z\n7\n8\n");
    qel::DataSet* a = open("a");
    qel::DataSet* b = open("b");
    ASSERT_NE(a, nullptr) << log.str();
    ASSERT_NE(b, nullptr) << log.str();
    qel::ValueGetter* getter = nullptr;
    double x = 0, y = 0;
    ASSERT_EQ(r().xvgeti(a, 2, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &x), 0);
    ASSERT_EQ(r().xvgetd(getter, 2, qel::get_mode_double, 8, &y), 0);
    ASSERT_EQ(r().xvgete(getter), 0);
    ASSERT_EQ(r().xbynext(a), 1);
    qel::ReadRequest request{a, 0x48, qel::read_operation_next, 0};
    ASSERT_EQ(r().xybyget(&request), 0);
    ASSERT_EQ(request.observation, 1);

    qel::ValueGetter copy = *getter;
    qel::DataSet stray{};
    auto pointed_at = [&](qel::DataSet* other) {
        getter->data_set = other;
        const int rc = r().xyvget(getter, 0);
        getter->data_set = a;
        return rc;
    };
    struct Refusal {
        const char* name;
        std::function<int()> call;
    };
    const std::vector<Refusal> refusals = {
        {"a copy of the record", [&] { return r().xyvget(&copy, 0); }},
        {"an entry bound through a copy", [&] { return r().xvgetd(&copy, 1, qel::get_mode_double, 8, &x); }},
        {"the record pointed at another open data set", [&] { return pointed_at(b); }},
        {"the record pointed at a stray handle", [&] { return pointed_at(&stray); }},
        {"no record", [&] { return r().xyvget(nullptr, 0); }},
        {"the record in another session",
         [&] {
             std::ostringstream other_log;
             Session other(&other_log, nullptr);
             return r().xyvget(getter, 0);
         }},
        {"the handle in another session",
         [&] {
             std::ostringstream other_log;
             Session other(&other_log, nullptr);
             qel::ReadRequest again{a, 0x48, qel::read_operation_next, 7};
             const int rc = r().xybyget(&again);
             EXPECT_EQ(again.observation, 0);
             return rc;
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // found and served just before
        x = y = -1;
        ASSERT_EQ(r().xyvget(getter, 0), 0);
        EXPECT_EQ(x, 1.0);
        EXPECT_EQ(y, 10.0);
        x = y = -1;
        EXPECT_EQ(refusal.call(), qel::data_bad_argument);
        EXPECT_EQ(x, -1.0);
        EXPECT_EQ(y, -1.0);
    }
    EXPECT_EQ(getter->count, 2);

    // an ended getter takes no entries and delivers nothing, the next observation is read
    ASSERT_EQ(r().xybyget(&request), 0);
    ASSERT_EQ(request.observation, 2);
    ASSERT_EQ(r().xyvget(getter, 0), 0);
    EXPECT_EQ(x, 2.0);
    ASSERT_EQ(r().xvgett(getter), 0);
    x = -1;
    EXPECT_EQ(r().xyvget(getter, 0), 0);
    EXPECT_EQ(x, -1.0);
    EXPECT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &x), qel::data_bad_argument);

    // the step ends: its handles are refused, and a getter made afterwards (whose record
    // may take the old one's memory) serves its own data set
    ASSERT_EQ(r().xybyget(&request), 0);
    ASSERT_EQ(request.observation, 3);
    data_step_ended(*session, session->data(), 0);
    request.observation = 9;
    EXPECT_EQ(r().xybyget(&request), qel::data_bad_argument);
    EXPECT_EQ(request.observation, 0);
    EXPECT_EQ(r().xbynext(a), -1);
    write("a.csv", "x,y\n5,50\n");
    qel::DataSet* again = open("a");
    ASSERT_NE(again, nullptr) << log.str();
    qel::ValueGetter* next_getter = nullptr;
    ASSERT_EQ(r().xvgeti(again, 1, &next_getter), 0);
    ASSERT_EQ(r().xvgetd(next_getter, 2, qel::get_mode_double, 8, &y), 0);
    ASSERT_EQ(r().xvgete(next_getter), 0);
    ASSERT_EQ(r().xbynext(again), 1);
    qel::ReadRequest next_request{again, 0x48, qel::read_operation_next, 0};
    ASSERT_EQ(r().xybyget(&next_request), 0);
    ASSERT_EQ(next_request.observation, 1);
    y = -1;
    ASSERT_EQ(r().xyvget(next_getter, 0), 0);
    EXPECT_EQ(y, 50.0);
    ASSERT_EQ(r().xybyget(&next_request), 0);
    EXPECT_EQ(next_request.observation, 0);
}

// ---- a step reading through getters while other look-ups come between ----

struct GeneratedRow {
    double g, v, w;
    std::string t;
};
struct Interleaved {
    std::vector<GeneratedRow> m;  // data set "m": g (BY), v, t (character), w (format 10.4)
    std::vector<double> n;        // data set "n": y
    bool ahead_used = false;
    long rows_checked = 0;
};
Interleaved* interleaved = nullptr;

// What a getter entry must hold for a row, worked out from the values as generated.
std::string expected_delivery(const GeneratedRow& row, int variable, int mode, int length)
{
    const auto n = static_cast<std::size_t>(length);
    if (variable == 3) return padded(row.t, n);
    const double value = variable == 1 ? row.g : variable == 2 ? row.v : row.w;
    if (mode == qel::get_mode_formatted)
        return padded(
            variable == 4 ? format_value(value, qel::format_fixed, length, 4) : format_value(value, qel::format_general, length, 0), n);
    std::string bytes(reinterpret_cast<const char*>(&value), 8);
    return mode == qel::get_mode_raw ? bytes + std::string(n - 8, ' ') : bytes;
}

void interleaved_step()
{
    Interleaved& data = *interleaved;
    Session& session = *Session::current();
    const qel::HostRoutines& r = *session.gcb()->routines;
    qel::DataSet* m = open_input_data_set(session, "T", "m", nullptr);
    qel::DataSet* n = open_input_data_set(session, "T", "n", nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(attach_by_variables(m, {{"g"}}, false, nullptr));
    // formatted entries with stores among the others, so that their stores move as more
    // are bound; one too long for a store
    struct Entry {
        int variable, mode, length;
    };
    const std::vector<Entry> entries = {
        {2, qel::get_mode_formatted, 12}, {1, qel::get_mode_double, 8},     {2, qel::get_mode_formatted, 3},
        {3, qel::get_mode_raw, 6},        {2, qel::get_mode_formatted, 32}, {4, qel::get_mode_formatted, 10},
        {2, qel::get_mode_raw, 12},       {2, qel::get_mode_formatted, 40}, {2, qel::get_mode_analysis, 8},
        {4, qel::get_mode_formatted, 1},  {3, qel::get_mode_formatted, 5},  {2, qel::get_mode_formatted, 8},
        {4, qel::get_mode_double, 8},     {2, qel::get_mode_formatted, 17},
    };
    std::vector<std::vector<char>> buffers;
    qel::ValueGetter* gm = nullptr;
    ASSERT_EQ(r.xvgeti(m, static_cast<int>(entries.size()), &gm), 0);
    for (const Entry& e : entries) {
        buffers.emplace_back(static_cast<std::size_t>(e.length), '#');
        ASSERT_EQ(r.xvgetd(gm, e.variable, e.mode, e.length, buffers.back().data()), 0);
    }
    ASSERT_EQ(r.xvgete(gm), 0);
    double y = 0;
    qel::ValueGetter* gn = nullptr;
    ASSERT_EQ(r.xvgeti(n, 1, &gn), 0);
    ASSERT_EQ(r.xvgetd(gn, 1, qel::get_mode_double, 8, &y), 0);
    ASSERT_EQ(r.xvgete(gn), 0);

    ASSERT_EQ(r.xbynext(n), 1);
    qel::ReadRequest n_request{n, 0x48, qel::read_operation_next, 0};
    std::size_t n_row = 0;  // rows of n read so far
    std::uint64_t state = 2463534242ull;
    auto next_random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::size_t row = 0;
    for (int group; (group = r.xbynext(m)) != 0;) {
        ASSERT_GT(group, 0);
        qel::ReadRequest request{m, 0x48, qel::read_operation_next, 0};
        while (r.xybyget(&request) == 0 && request.observation != 0) {
            ASSERT_EQ(request.observation, static_cast<std::int64_t>(row + 1));
            ASSERT_LT(row, data.m.size());
            // another data set's look-ups between the read and the delivery, or none
            switch (next_random() % 5) {
            case 0: break;
            case 1:
                if (r.xybyget(&n_request) != 0 || n_request.observation == 0) {
                    ASSERT_EQ(r.xbyrwnd(n, 70), 0);
                    ASSERT_EQ(r.xbynext(n), 1);
                    n_row = 0;
                    ASSERT_EQ(r.xybyget(&n_request), 0);
                }
                ++n_row;
                ASSERT_EQ(r.xyvget(gn, 0), 0);
                ASSERT_EQ(y, data.n[n_row - 1]);
                break;
            case 2: {
                double one = 0;
                ASSERT_EQ(r.xvget1f(n, 1, &one), 0);
                if (n_row > 0) {
                    ASSERT_EQ(one, data.n[n_row - 1]);
                }
                break;
            }
            case 3: {
                qel::VariableInfo* info = nullptr;
                ASSERT_EQ(r.xvname(n, 1, &info), 0);
                break;
            }
            case 4: ASSERT_EQ(r.xyvget(gn, 0), 0); break;
            }
            for (auto& b : buffers) std::fill(b.begin(), b.end(), '#');
            ASSERT_EQ(r.xyvget(gm, 0), 0);
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const Entry& e = entries[k];
                ASSERT_EQ(std::string(buffers[k].data(), buffers[k].size()), expected_delivery(data.m[row], e.variable, e.mode, e.length))
                    << "entry " << k << ", observation " << row + 1;
            }
            ++row;
            ++data.rows_checked;
        }
        if (state_of(m)->read_ahead) data.ahead_used = true;
    }
    EXPECT_EQ(row, data.m.size());
}

// Through the getter found lately and the handle found lately, every delivery is the one the
// generated values give, while another data set's reads, deliveries and look-ups come
// between a row's read and its delivery at random; read directly and read ahead.
TEST_F(RowPath, DeliveriesAreTheGeneratedValuesWhateverIsLookedUpBetween)
{
    Interleaved data;
    std::vector<double> pool = colliding_values_of_many_lengths();
    ASSERT_EQ(pool.size(), 14u);
    for (double v : {0.0, -0.0, 5e-324, 1e300, -123456.789, 0.1, 97.0, 96.0}) pool.push_back(v);
    for (int code : {1, 2, 3, 28}) pool.push_back(qel::missing_of_code(code));
    std::uint64_t state = 88172645463325252ull;
    auto next_random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const std::vector<int> group_lengths = {1, 2, 5, 9, 40, 3, 17, 1, 64, 8};
    std::string m_csv = "g,v,t,w\n";
    for (int group = 0; data.m.size() < 3000; ++group)
        for (int i = 0; i < group_lengths[static_cast<std::size_t>(group) % group_lengths.size()]; ++i) {
            const std::uint64_t r = next_random();
            GeneratedRow row;
            row.g = group;
            // mostly a new pick, sometimes the previous value again
            row.v = !data.m.empty() && r % 4 == 0 ? data.m.back().v : pool[(r >> 8) % pool.size()];
            row.t = "t" + std::to_string((r >> 20) % 40);
            row.w = static_cast<double>((r >> 32) % 1000) / 8 - 20;  // exact in binary
            m_csv += number_file_text(row.g) + "," + number_file_text(row.v) + "," + row.t + "," + number_file_text(row.w) + "\n";
            data.m.push_back(row);
        }
    write("m.csv", m_csv);
    write("m.schema", "name,type,length,format\nt,char,6,\nw,num,8,10.4\n");
    std::string n_csv = "y\n";
    for (int i = 0; i < 37; ++i) {
        data.n.push_back(i * 0.5 + 1);
        n_csv += number_file_text(data.n.back()) + "\n";
    }
    write("n.csv", n_csv);

    struct Setting {
        const char* name;
        std::size_t least;
        std::size_t rows;
        unsigned workers;
    };
    const std::vector<Setting> settings = {
        {"read directly", std::numeric_limits<std::size_t>::max(), 0, 0},
        {"read ahead in short chunks", 0, 7, 2},
        {"read ahead in chunks sized by the records", 0, 0, 3},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        session.reset();
        session = std::make_unique<Session>(&log, nullptr);
        session->data().libraries["T"] = dir;
        session->data().read_ahead_least = setting.least;
        session->data().read_ahead_rows = setting.rows;
        session->data().read_ahead_workers = setting.workers;
        data.ahead_used = false;
        data.rows_checked = 0;
        interleaved = &data;
        EXPECT_EQ(session->run_step(interleaved_step, "TEST"), 0) << log.str();
        interleaved = nullptr;
        EXPECT_EQ(data.rows_checked, static_cast<long>(data.m.size()));
        EXPECT_EQ(data.ahead_used, setting.least == 0);
    }
}

}  // namespace
