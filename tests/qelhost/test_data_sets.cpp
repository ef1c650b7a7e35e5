// Data sets through the routine vector, as module code reaches them: opening, typing,
// getters, BY groups, rewinds, companion data sets, output data sets and their safety.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"
#include "tests/support/session_folder.h"
#include "tests/support/slot_levels.h"
#include "tests/support/test_paths.h"

namespace {

using namespace qelhost;
namespace fs = std::filesystem;

class DataSets : public qeltest::SessionFolderTest {
protected:
    std::string read(const std::string& name)
    {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    qel::DataSet* open(const std::string& member, const std::string& library = "T")
    {
        std::string error;
        return open_input_data_set(*session, library, member, &error);
    }
    // catalog-1 message numbers logged since the start (or since `from`)
    std::vector<int> host_messages(std::size_t from = 0)
    {
        std::vector<int> out;
        for (std::size_t i = from; i < session->messages().size(); ++i)
            if (session->messages()[i].catalog == 1) out.push_back(session->messages()[i].number);
        return out;
    }
    bool logged(int number)
    {
        for (int n : host_messages())
            if (n == number) return true;
        return false;
    }
    // Observation numbers of every BY group, read with xybyget; -1 closes the list when
    // xbynext reported an error.
    std::vector<std::vector<std::int64_t>> groups(qel::DataSet* ds)
    {
        std::vector<std::vector<std::int64_t>> out;
        for (int g; (g = r().xbynext(ds)) != 0;) {
            if (g < 0) {
                out.push_back({-1});
                break;
            }
            out.emplace_back();
            qel::ReadRequest request{ds, 0x48, qel::read_operation_next, -7};
            for (;;) {
                EXPECT_EQ(r().xybyget(&request), 0);
                if (request.observation == 0) break;
                out.back().push_back(request.observation);
            }
            EXPECT_EQ(ds->by_observation, 0);
        }
        return out;
    }
    std::vector<std::string> files()
    {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DataSets, ColumnsAreTypedFromTheirCells)
{
    write("parts.csv", "id,width,lot,mixed,blank\n1,10.5,A1,3,\n2,.,B2,x,\n3,.A,C3,4,\n");
    qel::DataSet* ds = open("Parts");
    ASSERT_NE(ds, nullptr) << log.str();
    struct Case {
        const char* name;
        int type;
        int length;
    };
    const Case cases[] = {{"id", 1, 8}, {"WIDTH", 1, 8}, {"lot", 2, 2}, {"mixed", 2, 1}, {"blank", 1, 8}};
    for (const auto& c : cases) {
        std::int32_t number = 0;
        ASSERT_EQ(r().xvfind(ds, c.name, -1, &number, 0), 0) << c.name;
        qel::VariableInfo* info = nullptr;
        ASSERT_EQ(r().xvname(ds, number, &info), 0);
        EXPECT_EQ(info->type, c.type) << c.name;
        EXPECT_EQ(info->length, c.length) << c.name;
        EXPECT_EQ(info->has_format, 0);
        EXPECT_EQ(info->format_width, c.type == 1 ? 12 : c.length);
    }
    std::int32_t number = 5;
    EXPECT_EQ(r().xvfind(ds, "lot     ", 8, &number, 0), 0);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(r().xvfind(ds, "nothere", -1, &number, 0), qel::data_no_variable);
    EXPECT_EQ(number, 0);
    qel::VariableInfo* info = reinterpret_cast<qel::VariableInfo*>(1);
    EXPECT_EQ(r().xvname(ds, 6, &info), qel::data_no_variable);
    EXPECT_EQ(info, nullptr);
    std::int32_t item = 0;
    EXPECT_EQ(r().xoinfo(ds, qel::info_usable, &item), 0);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(r().xoinfo(ds, qel::info_observation_source, &item), 0);
    EXPECT_EQ(item, 1);
    std::int64_t count = 0;
    EXPECT_EQ(r().xoinfo(ds, qel::info_observation_count, &count), 0);
    EXPECT_EQ(count, 3);
}

TEST_F(DataSets, GettersDeliverEachModeAndRefuseEntriesBeyondCapacity)
{
    write("g.csv", "x,name,y\n1.25,abc,.B\n-3,\"d,e\",7\n");
    write("g.schema", "name,type,length,format,label\nx,num,8,8.3,Width in mm\nname,char,6,,\n");
    qel::DataSet* ds = open("g");
    ASSERT_NE(ds, nullptr) << log.str();
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r().xvgeti(ds, 4, &getter), 0);
    double x = 0, y = 0;
    char formatted[9], raw[7];
    char guard[8];
    std::memset(guard, '#', sizeof guard);
    EXPECT_EQ(r().xvgetd(getter, 1, qel::get_mode_analysis, 8, &x), 0);
    EXPECT_EQ(r().xvgetd(getter, 1, qel::get_mode_formatted, 9, formatted), 0);
    EXPECT_EQ(r().xvgetd(getter, 2, qel::get_mode_raw, 7, raw), 0);
    EXPECT_EQ(r().xvgetd(getter, 2, qel::get_mode_analysis, 8, &y), qel::data_type_mismatch);
    EXPECT_EQ(r().xvgetd(getter, 9, qel::get_mode_double, 8, &y), qel::data_no_variable);
    EXPECT_EQ(r().xvgetd(getter, 3, 77, 8, &y), qel::data_bad_argument);
    EXPECT_EQ(r().xvgetd(getter, 3, qel::get_mode_double, 8, &y), 0);
    // the fifth entry is beyond the capacity of four: refused, nothing bound
    EXPECT_EQ(r().xvgetd(getter, 3, qel::get_mode_raw, 8, guard), qel::data_capacity_exceeded);
    EXPECT_TRUE(logged(124));
    EXPECT_EQ(getter->count, 4);
    EXPECT_EQ(r().xvgete(getter), 0);

    ASSERT_EQ(r().xbynext(ds), 1);
    qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
    ASSERT_EQ(r().xybyget(&request), 0);
    EXPECT_EQ(request.observation, 1);
    ASSERT_EQ(r().xyvget(getter, 0), 0);
    EXPECT_EQ(x, 1.25);
    EXPECT_EQ(std::string(formatted, 9), "    1.250");
    EXPECT_EQ(std::string(raw, 7), "abc    ");
    EXPECT_EQ(std::bit_cast<std::uint64_t>(y), std::bit_cast<std::uint64_t>(qel::missing_of_code(4)));
    ASSERT_EQ(r().xybyget(&request), 0);
    ASSERT_EQ(r().xyvget(getter, 0), 0);
    EXPECT_EQ(x, -3.0);
    EXPECT_EQ(std::string(formatted, 9), "   -3.000");
    EXPECT_EQ(std::string(raw, 7), "d,e    ");
    EXPECT_EQ(std::string(guard, 8), "########");
    // labels and formats from the schema
    qel::VariableInfo* info = nullptr;
    ASSERT_EQ(r().xvname(ds, 1, &info), 0);
    EXPECT_EQ(std::string(info->label, static_cast<std::size_t>(info->label_length)), "Width in mm");
    EXPECT_EQ(info->has_format, 1);
    EXPECT_EQ(info->format_word, qel::format_fixed);
    EXPECT_EQ(info->format_width, 8);
    EXPECT_EQ(info->format_decimals, 3);
    // one-value reads of the current observation
    double one = 0;
    EXPECT_EQ(r().xvget1f(ds, 3, &one), 0);
    EXPECT_EQ(one, 7.0);
    char text[4];
    EXPECT_EQ(r().xvget1c(ds, 2, 4, text), 0);
    EXPECT_EQ(std::string(text, 4), "d,e ");
    EXPECT_EQ(r().xvget1f(ds, 2, &one), qel::data_type_mismatch);
    EXPECT_TRUE(std::isnan(one));
}

// Formatted values come from a store of recent texts: with more distinct values than the
// store has slots (so slots are taken over), values that differ only in their last bit,
// and missing values of several codes, every text must still be the value's own.
TEST_F(DataSets, FormattedValuesAreEachValuesOwnText)
{
    std::vector<double> values;
    for (int i = 0; i < 700; ++i) values.push_back(i * 0.37 - 50);
    values.push_back(0.1);
    values.push_back(std::nextafter(0.1, 1.0));
    values.push_back(1e15);
    std::string csv = "v,w\n";
    std::vector<std::string> cells;
    for (int round = 0; round < 3; ++round)
        for (double v : values) cells.push_back(qelhost::number_file_text(v));
    for (const char* m : {".", ".A", "._", ".Z", "."}) cells.push_back(m);
    for (const auto& c : cells) csv += c + "," + c + "\n";
    write("f.csv", csv);
    write("f.schema", "name,type,length,format\nw,num,8,10.4\n");
    qel::DataSet* ds = open("f");
    ASSERT_NE(ds, nullptr) << log.str();
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r().xvgeti(ds, 3, &getter), 0);
    double x = 0;
    char best[12], fixed[10];
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &x), 0);
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_formatted, 12, best), 0);
    ASSERT_EQ(r().xvgetd(getter, 2, qel::get_mode_formatted, 10, fixed), 0);
    ASSERT_EQ(r().xvgete(getter), 0);
    ASSERT_EQ(r().xbynext(ds), 1);
    qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
    auto padded = [](std::string t, std::size_t n) {
        t.resize(std::min(t.size(), n));
        return t + std::string(n - t.size(), ' ');
    };
    std::size_t read = 0;
    for (;; ++read) {
        ASSERT_EQ(r().xybyget(&request), 0);
        if (request.observation == 0) break;
        ASSERT_EQ(r().xyvget(getter, 0), 0);
        ASSERT_EQ(std::string(best, 12), padded(qelhost::format_value(x, qel::format_general, 12, 0), 12)) << cells[read];
        ASSERT_EQ(std::string(fixed, 10), padded(qelhost::format_value(x, qel::format_fixed, 10, 4), 10)) << cells[read];
    }
    EXPECT_EQ(read, cells.size());
}

// The store's slot of a value before it probed neighbouring slots: levels that share it
// used to take each other's slot on every observation.
int home_slot(double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return static_cast<int>((bits * 0x9E3779B97F4A7C15ull) >> 56);
}

std::vector<double> colliding_levels(std::size_t sets, std::size_t size) { return levels_sharing_slots(sets, size, home_slot); }

// Levels whose slots meet, read in turn (as a CLASS variable's rows often come): each text
// is the value's own, and a store with room for them all formats each level only once.
TEST_F(DataSets, FormattedLevelsWhoseSlotsMeetAreEachFormattedOnce)
{
    struct LevelCase {
        const char* name;
        std::vector<double> levels;
        bool all_kept;  // the levels fit the store's probe windows
    };
    std::vector<double> neighbours = colliding_levels(1, 2);
    // levels whose home slots lie next to each other, so that the probe windows overlap
    for (int i = 1, want = home_slot(neighbours[0]) + 1; neighbours.size() < 6 && i < 1000000; ++i)
        if (home_slot(i) == (want & 255) && i != neighbours[0] && i != neighbours[1]) {
            neighbours.push_back(i);
            ++want;
        }
    std::vector<double> many;  // a hundred levels, as in a measurement plan
    for (int i = 0; i < 97; ++i) many.push_back(i);
    const std::vector<LevelCase> cases = {
        {"pairs sharing a slot", colliding_levels(18, 2), true},
        {"four sharing a slot", colliding_levels(3, 4), true},
        {"windows overlapping", neighbours, true},
        {"more than a window sharing a slot", colliding_levels(1, 12), false},
        {"97 levels", many, true},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.levels.empty());
        std::string csv = "v\n";
        for (int round = 0; round < 5; ++round)
            for (double v : c.levels) csv += qelhost::number_file_text(v) + "\n";
        write("l.csv", csv);
        qel::DataSet* ds = open("l");
        ASSERT_NE(ds, nullptr) << log.str();
        qel::ValueGetter* getter = nullptr;
        ASSERT_EQ(r().xvgeti(ds, 2, &getter), 0);
        double x = 0;
        char text[12];
        ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &x), 0);
        ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_formatted, 12, text), 0);
        ASSERT_EQ(r().xvgete(getter), 0);
        const std::uint64_t misses_before = session->test_control().formatted_text_misses;
        const std::size_t read = read_group(ds, getter, 5 * c.levels.size(), [&](std::size_t) {
            std::string direct = qelhost::format_value(x, qel::format_general, 12, 0);
            direct.resize(12, ' ');
            EXPECT_EQ(std::string(text, 12), direct) << x;
        });
        EXPECT_EQ(read, 5 * c.levels.size());
        if (HasFailure()) return;
        const auto* state = static_cast<const qelhost::GetterState*>(getter->host);
        ASSERT_EQ(state->formatted.size(), 1u);
        if (c.all_kept) {
            EXPECT_EQ(session->test_control().formatted_text_misses - misses_before, c.levels.size());
        }
        EXPECT_EQ(r().xoclose(ds, 0), 0);
    }
}

TEST_F(DataSets, TheGetterRecordComesFromAHostPoolWhoseFaultIsReported)
{
    write("f.csv", "x\n1\n");
    qel::DataSet* ds = open("f");
    ASSERT_NE(ds, nullptr);
    session->add_pool_fault(PoolFault{data_pool_kind, 1, false});
    qel::ValueGetter* getter = reinterpret_cast<qel::ValueGetter*>(8);
    EXPECT_EQ(r().xvgeti(ds, 1, &getter), qel::data_out_of_memory);
    EXPECT_EQ(getter, nullptr);
    EXPECT_TRUE(logged(10));
    // the next request is served
    EXPECT_EQ(r().xvgeti(ds, 1, &getter), 0);
    EXPECT_NE(getter, nullptr);
}

struct ByCase {
    const char* name;
    const char* csv;
    std::vector<ByVariable> by;
    bool notsorted;
    std::vector<std::vector<std::int64_t>> expected;  // {-1}: xbynext < 0
};

TEST_F(DataSets, ByGroupsBreakOnInternalValues)
{
    const ByCase cases[] = {
        {"ascending", "g,x\n1,1\n1,2\n2,3\n3,4\n3,5\n", {{"g"}}, false, {{1, 2}, {3}, {4, 5}}},
        {"descending", "g,x\n3,1\n3,2\n1,3\n", {{"g", true}}, false, {{1, 2}, {3}}},
        {"descending broken", "g,x\n1,1\n2,2\n", {{"g", true}}, false, {{1}, {-1}}},
        {"unsorted", "g,x\n2,1\n2,2\n1,3\n5,4\n", {{"g"}}, false, {{1, 2}, {-1}}},
        {"notsorted", "g,x\n2,1\n2,2\n1,3\n2,4\n", {{"g"}}, true, {{1, 2}, {3}, {4}}},
        {"two variables", "c,n\na,1\na,2\nb,1\nb,1\n", {{"c"}, {"n"}}, false, {{1}, {2}, {3, 4}}},
        {"second key descending", "c,n\na,2\na,1\nb,9\n", {{"c"}, {"n", true}}, false, {{1}, {2}, {3}}},
        {"missing kinds sort first", "g,x\n._,1\n.,2\n,3\n.A,4\n-1,5\n", {{"g"}}, false, {{1}, {2, 3}, {4}, {5}}},
        {"blank text sorts first", "c,x\n,1\na,2\n", {{"c"}}, false, {{1}, {2}}},
        {"negative zero equals zero", "g,x\n-0,1\n0,2\n", {{"g"}}, false, {{1, 2}}},
        {"no BY variables", "g,x\n2,1\n1,2\n", {}, false, {{1, 2}}},
        {"empty data set", "g,x\n", {{"g"}}, false, {}},
        {"blank lines skipped", "g,x\n1,1\n\n1,2\n", {{"g"}}, false, {{1, 2}}},
    };
    for (const auto& c : cases) {
        write("by.csv", c.csv);
        qel::DataSet* ds = open("by");
        ASSERT_NE(ds, nullptr) << c.name << log.str();
        std::string error;
        ASSERT_TRUE(attach_by_variables(ds, c.by, c.notsorted, &error)) << c.name << error;
        const std::size_t before = session->messages().size();
        EXPECT_EQ(groups(ds), c.expected) << c.name;
        const bool error_expected = !c.expected.empty() && c.expected.back() == std::vector<std::int64_t>{-1};
        std::vector<int> ids = host_messages(before);
        EXPECT_EQ(ids, error_expected ? std::vector<int>{110} : std::vector<int>{}) << c.name;
        if (error_expected) {
            EXPECT_LT(r().xbynext(ds), 0) << c.name;  // stays in error
        }
    }
}

TEST_F(DataSets, TheNotSortedErrorNamesVariableAndObservation)
{
    write("u.csv", "lot,g\na,1\na,2\na,1\n");
    qel::DataSet* ds = open("u");
    ASSERT_TRUE(attach_by_variables(ds, {{"lot"}, {"g"}}, false, nullptr));
    EXPECT_EQ(groups(ds), (std::vector<std::vector<std::int64_t>>{{1}, {2}, {-1}}));
    const LoggedMessage& m = session->messages().back();
    EXPECT_EQ(m.number, 110);
    EXPECT_EQ(m.args, (std::vector<std::string>{"T.u", "g", "3"}));
}

TEST_F(DataSets, RewindSixtySixRedeliversTheSameObservations)
{
    write("rw.csv", "g,x\n1,0.1\n2,.A\n2,0.30000000000000004\n2,-7\n3,9\n");
    qel::DataSet* ds = open("rw");
    ASSERT_TRUE(attach_by_variables(ds, {{"g"}}, false, nullptr));
    qel::ValueGetter* getter = nullptr;
    double x = 0;
    ASSERT_EQ(r().xvgeti(ds, 1, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 2, qel::get_mode_analysis, 8, &x), 0);
    auto read_group = [&](int limit) {
        std::vector<std::pair<std::int64_t, std::uint64_t>> seen;
        qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
        while ((limit < 0 || static_cast<int>(seen.size()) < limit) && r().xybyget(&request) == 0 && request.observation != 0) {
            r().xyvget(getter, 0);
            seen.emplace_back(request.observation, std::bit_cast<std::uint64_t>(x));
        }
        return seen;
    };
    ASSERT_EQ(r().xbynext(ds), 1);
    ASSERT_EQ(r().xbynext(ds), 2);
    auto first = read_group(-1);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].first, 2);
    EXPECT_EQ(first[0].second, std::bit_cast<std::uint64_t>(qel::missing_of_code(3)));
    EXPECT_EQ(r().xbyrwnd(ds, 66), 0);
    EXPECT_EQ(read_group(-1), first);
    // a pass that stops early, then a rewind: still the same
    EXPECT_EQ(read_group(0).size(), 0u);
    EXPECT_EQ(r().xbyrwnd(ds, 66), 0);
    auto partial = read_group(1);
    EXPECT_EQ(r().xbyrwnd(ds, 66), 0);
    EXPECT_EQ(read_group(-1), first);
    EXPECT_EQ(partial.front(), first.front());
    // the loop goes on after the rewound group
    EXPECT_EQ(r().xbynext(ds), 3);
    EXPECT_EQ(r().xbynext(ds), 0);
    // 70: back to the start, groups counted again
    EXPECT_EQ(r().xbyrwnd(ds, 70), 0);
    EXPECT_EQ(r().xbynext(ds), 1);
    EXPECT_EQ(read_group(-1).front().first, 1);
    EXPECT_EQ(r().xbyrwnd(ds, 12), qel::data_bad_argument);
}

TEST_F(DataSets, TheHandlesOwnReadRoutineReadsLikeXybyget)
{
    write("rr.csv", "g,x\n1,1\n1,2\n2,3\n");
    session->data().by_access = false;
    qel::DataSet* ds = open("rr");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->flags & qel::data_set_by_access, 0u);
    ASSERT_TRUE(attach_by_variables(ds, {{"g"}}, false, nullptr));
    std::vector<std::int64_t> seen;
    ASSERT_EQ(r().xbynext(ds), 1);
    qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
    while (ds->routines->read(&request) == 0 && request.observation != 0) {
        ++ds->observations_read;  // the module counts on this path
        seen.push_back(request.observation);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
    request.operation = 12;
    EXPECT_NE(ds->routines->read(&request), 0);
    EXPECT_EQ(request.observation, 0);
    // a read status goes to xofprc: a host error, and the group ends
    request.observation = 5;
    EXPECT_EQ(r().xofprc(&request, 99, 1), 1);
    EXPECT_EQ(request.observation, 0);
    EXPECT_TRUE(logged(117));
}

TEST_F(DataSets, CompanionDataSetsFollowTheInputsGroups)
{
    write("in.csv", "g,x\n1,1\n2,2\n3,3\n4,4\n");
    write("spec.csv", "_VAR_,g,_LSL_\nx,1,10\nx,3,30\ny,3,31\n");
    write("nog.csv", "_VAR_,_LSL_\nx,1\n");
    write("chg.csv", "_VAR_,g\nx,a\n");
    qel::DataSet* in = open("in");
    qel::DataSet* spec = open("spec");
    ASSERT_TRUE(attach_by_variables(in, {{"g"}}, false, nullptr));
    EXPECT_EQ(r().xbysync(in, spec), 1);  // no current group, no BY variables attached
    EXPECT_EQ(r().xbylist(in, open("nog")), 1);
    EXPECT_EQ(r().xbylist(in, open("chg")), 1);  // same name, other type
    ASSERT_EQ(r().xbylist(in, spec), 0);
    qel::ValueGetter* getter = nullptr;
    double lsl = 0;
    ASSERT_EQ(r().xvgeti(spec, 1, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 3, qel::get_mode_double, 8, &lsl), 0);
    auto spec_rows = [&]() {
        std::vector<double> out;
        qel::ReadRequest request{spec, 0x48, qel::read_operation_next, 0};
        while (r().xybyget(&request) == 0 && request.observation != 0) {
            r().xyvget(getter, 0);
            out.push_back(lsl);
        }
        return out;
    };
    const int expected_sync[] = {0, 2, 0, 2};
    const std::vector<double> expected_rows[] = {{10}, {}, {30, 31}, {}};
    for (int g = 0; g < 4; ++g) {
        ASSERT_EQ(r().xbynext(in), g + 1);
        EXPECT_EQ(r().xbysync(in, spec), expected_sync[g]) << g;
        if (expected_sync[g] == 0) {
            EXPECT_EQ(spec_rows(), expected_rows[g]) << g;
        }
    }
    // an earlier group is found again from the start
    EXPECT_EQ(r().xbyrwnd(in, 70), 0);
    ASSERT_EQ(r().xbynext(in), 1);
    EXPECT_EQ(r().xbysync(in, spec), 0);
    EXPECT_EQ(spec_rows(), std::vector<double>{10});
    // the BY line of the current group
    char field[12];
    int length = -1;
    EXPECT_EQ(r().xbyline(in, field, 12, &length), 3);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(field, 12), "g=1         ");
    // without BY variables
    EXPECT_EQ(r().xbyline(spec, nullptr, 0, &length), 0);
}

TEST_F(DataSets, ByTitleSubstitution)
{
    write("t.csv", "Plant,Lot,x\nNorth,7,1\n");
    qel::DataSet* ds = open("t");
    ASSERT_TRUE(attach_by_variables(ds, {{"plant"}, {"lot"}}, false, nullptr));
    ASSERT_EQ(r().xbynext(ds), 1);
    struct Case {
        const char* in;
        int length;
        const char* out;
        int status;
    };
    const Case cases[] = {
        {"Lot #BYVAL(lot) of #byval1", 30, "Lot 7 of North                ", 0},
        {"#BYVAR2=#BYVAL2", 16, "Lot=7           ", 0},
        {"#BYLINE", 24, "Plant=North Lot=7       ", 0},
        {"#BYVAL(nope) x", 16, "#BYVAL(nope) x  ", 1},
        {"#BYLINE", 9, "Plant=Nor", 1},
        {"# and #BY", 10, "# and #BY ", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        text.resize(static_cast<std::size_t>(c.length), ' ');
        EXPECT_EQ(r().xbytitl(ds, text.data(), c.length), c.status) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST_F(DataSets, VariableListsAreCheckedAndUnknownVariablesReported)
{
    write("v.csv", "a,b,c\n1,2,3\n");
    qel::DataSet* ds = open("v");
    const std::int32_t good[] = {1, 3};
    EXPECT_EQ(r().xffile(ds, 70, good, 2), 0);
    const std::int32_t bad[] = {1, 0, 4};
    EXPECT_EQ(r().xffile(ds, 70, bad, 3), 2);
    EXPECT_TRUE(logged(111));
    EXPECT_EQ(r().xvsele(ds), 0);
    // a BY list with DESCENDING and NOTSORTED codes attaches the BY variables
    std::int32_t by[] = {qel::by_code_descending, 2, qel::by_code_notsorted, 1};
    std::int32_t var[] = {3, 9};
    qel::VariableList lists[] = {{qel::list_by, 4, by}, {qel::list_var, 2, var}};
    EXPECT_EQ(r().xvdflst(ds, 2, lists), 1);
    EXPECT_EQ(var[1], 0);
    DataSetState* state = state_of(ds);
    ASSERT_EQ(state->by.size(), 2u);
    EXPECT_EQ(state->by[0].variable, 1);
    EXPECT_TRUE(state->by[0].descending);
    EXPECT_FALSE(state->by[1].descending);
    EXPECT_TRUE(state->notsorted);
}

// ---- output data sets ----

struct OutputRow {
    double x;
    char name[12];
};

// Writes an output data set through the routines: x (numeric, label, format 8.2) and name
// (character 12), one observation per row.
int write_output(const qel::HostRoutines& r, qel::DataSet* out, const std::vector<OutputRow>& rows)
{
    qel::ValuePutter* putter = nullptr;
    if (int rc = r.xvputi(out, 2, 32, &putter)) return rc;
    static OutputRow buffer;
    qel::VariableInfo info;
    r.xvnamei(&info);
    info.name = "x";
    info.name_length = 1;
    info.label = "Measured, in \"mm\"";
    info.label_length = static_cast<std::int16_t>(std::strlen(info.label));
    info.type = 1;
    info.has_format = 1;
    info.format_word = qel::format_fixed;
    info.format_width = 8;
    info.format_decimals = 2;
    if (int rc = r.xvputd(putter, &info, 0, &buffer.x, 0, 0, 0)) return rc;
    r.xvnamei(&info);
    info.name = "Name";
    info.name_length = 4;
    info.type = 2;
    if (int rc = r.xvputd(putter, &info, 0, buffer.name, 12, 0, 0)) return rc;
    const char type[8] = {'T', 'A', 'B', 'L', 'E', ' ', ' ', ' '};
    r.xoinfo(out, qel::info_set_type, const_cast<char*>(type));
    qel::NameRecord label{7, {}};
    std::memcpy(label.text, "Summary", 7);
    r.xoinfo(out, qel::info_set_label, &label);
    if (int rc = r.xvpute(putter)) return rc;
    for (const auto& row : rows) {
        buffer = row;
        r.xyvput(putter, 0);
        qel::DataSetCursor cursor{};
        cursor.data_set = out;
        cursor.mode = qel::cursor_mode_write;
        int status = out->routines->write(&cursor);
        out->write_status = status;
        if (status != 0 && r.xofprc(&cursor, status, 4) != 0) return status;
    }
    return r.xvputt(putter);
}

OutputRow row(double x, const char* name)
{
    OutputRow out{};
    out.x = x;
    std::memset(out.name, ' ', sizeof out.name);
    std::memcpy(out.name, name, std::min(std::strlen(name), sizeof out.name));
    return out;
}

TEST_F(DataSets, WrittenDataSetsReadBackExactly)
{
    std::vector<OutputRow> rows = {
        row(0.1, "plain"), row(1.0 / 3.0, "with,comma"),    row(-2.5e-300, "say \"hi\""), row(4.9406564584124654e-324, "two\nlines"),
        row(-0.0, ""),     row(qel::missing_value, " lead")};
    for (int code = 1; code <= 28; ++code) rows.push_back(row(qel::missing_of_code(code), "missing"));
    qel::DataSet* out = create_output_data_set(*session, "T", "Result", nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(write_output(r(), out, rows), 0) << log.str();
    data_step_ended(*session, session->data(), 0);
    EXPECT_TRUE(logged(116));
    EXPECT_EQ(files(), (std::vector<std::string>{"result.csv", "result.schema"}));

    qel::DataSet* back = most_recent_data_set(*session);
    ASSERT_NE(back, nullptr) << log.str();
    DataSetState* state = state_of(back);
    EXPECT_EQ(state->type, "TABLE");
    EXPECT_EQ(state->label, "Summary");
    qel::VariableInfo* info = nullptr;
    ASSERT_EQ(r().xvname(back, 1, &info), 0);
    EXPECT_EQ(std::string(info->label, static_cast<std::size_t>(info->label_length)), "Measured, in \"mm\"");
    EXPECT_EQ(info->type, 1);
    EXPECT_EQ(info->format_word, qel::format_fixed);
    EXPECT_EQ(info->format_width, 8);
    EXPECT_EQ(info->format_decimals, 2);
    ASSERT_EQ(r().xvname(back, 2, &info), 0);
    EXPECT_EQ(std::string(info->name, 4), "Name");
    EXPECT_EQ(info->type, 2);
    EXPECT_EQ(info->length, 12);

    qel::ValueGetter* getter = nullptr;
    double x = 0;
    char name[12];
    ASSERT_EQ(r().xvgeti(back, 2, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_analysis, 8, &x), 0);
    ASSERT_EQ(r().xvgetd(getter, 2, qel::get_mode_raw, 12, name), 0);
    ASSERT_EQ(r().xbynext(back), 1);
    qel::ReadRequest request{back, 0x48, qel::read_operation_next, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(r().xybyget(&request), 0);
        ASSERT_EQ(request.observation, static_cast<std::int64_t>(i + 1));
        r().xyvget(getter, 0);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x), std::bit_cast<std::uint64_t>(rows[i].x)) << i;
        // character values are kept right-trimmed (leading blanks stay)
        EXPECT_EQ(std::string(name, 12), std::string(rows[i].name, 12)) << i;
    }
    ASSERT_EQ(r().xybyget(&request), 0);
    EXPECT_EQ(request.observation, 0);
}

TEST_F(DataSets, AStepThatEndsAbnormallyKeepsThePreviousFile)
{
    write("keep.csv", "x\n42\n");
    const std::string before = read("keep.csv");
    for (int code : {1012, 2000, -1}) {
        qel::DataSet* out = create_output_data_set(*session, "t", "KEEP", nullptr);
        ASSERT_EQ(write_output(r(), out, {row(1, "a"), row(2, "b")}), 0);
        data_step_ended(*session, session->data(), code);
        EXPECT_EQ(read("keep.csv"), before) << code;
        EXPECT_EQ(files(), std::vector<std::string>{"keep.csv"}) << code;  // no temporary files left
    }
    EXPECT_TRUE(logged(115));
    // and a normal end replaces it
    qel::DataSet* out = create_output_data_set(*session, "t", "KEEP", nullptr);
    ASSERT_EQ(write_output(r(), out, {row(1, "a")}), 0);
    data_step_ended(*session, session->data(), 4);
    EXPECT_EQ(read("keep.csv"), "x,Name\n1,a\n");
}

// A step whose module ends through xexit with an error code, run the way the runner runs it.
qel::DataSet* step_output = nullptr;
void failing_step()
{
    const qel::HostRoutines& r = *qelhost::Session::current()->gcb()->routines;
    write_output(r, step_output, {row(5, "z")});
    r.xexit(1016, 0);
}

TEST_F(DataSets, AStepEndedByXexitDiscardsItsOutput)
{
    write("old.csv", "x\n1\n");
    step_output = create_output_data_set(*session, "T", "old", nullptr);
    ASSERT_NE(step_output, nullptr);
    EXPECT_EQ(session->run_step(failing_step, "TEST"), 1016);
    EXPECT_EQ(read("old.csv"), "x\n1\n");
    EXPECT_EQ(files(), std::vector<std::string>{"old.csv"});
    EXPECT_EQ(state_of(step_output), nullptr);  // the handle is closed with the step
}

// An output data set of many variables: each definition is checked against all earlier
// ones whatever their case, and each variable's description stays its own while the table
// of variables grows.
TEST_F(DataSets, OutputOfManyVariables)
{
    qel::DataSet* out = create_output_data_set(*session, "T", "many", nullptr);
    constexpr int count = 300;
    qel::ValuePutter* putter = nullptr;
    ASSERT_EQ(r().xvputi(out, count + 1, 32, &putter), 0);
    static double values[count];
    std::vector<std::string> names;
    for (int k = 0; k < count; ++k) names.push_back("Var" + std::to_string(k));
    qel::VariableInfo info;
    for (int k = 0; k < count; ++k) {
        r().xvnamei(&info);
        info.type = 1;
        info.name = names[static_cast<std::size_t>(k)].c_str();
        info.name_length = static_cast<std::int16_t>(names[static_cast<std::size_t>(k)].size());
        ASSERT_EQ(r().xvputd(putter, &info, 0, &values[k], 0, 0, 0), 0) << k;
    }
    r().xvnamei(&info);
    info.type = 1;
    info.name = "VAR17";
    info.name_length = 5;
    const std::size_t before = session->messages().size();
    EXPECT_EQ(r().xvputd(putter, &info, 0, &values[0], 0, 0, 0), qel::data_definition_error);
    EXPECT_EQ(host_messages(before), std::vector<int>{113});
    for (int k = 0; k < count; ++k) {
        const std::string& name = names[static_cast<std::size_t>(k)];
        qel::VariableInfo* described = nullptr;
        ASSERT_EQ(r().xvname(out, k + 1, &described), 0) << k;
        ASSERT_NE(described, nullptr);
        EXPECT_EQ(std::string(described->name, static_cast<std::size_t>(described->name_length)), name);
        EXPECT_EQ(described->number, k + 1);
        std::string upper_name = name;
        for (char& c : upper_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::int32_t number = 0;
        EXPECT_EQ(r().xvfind(out, upper_name.c_str(), static_cast<int>(upper_name.size()), &number, 0), 0) << name;
        EXPECT_EQ(number, k + 1);
    }
}

TEST_F(DataSets, OutputDefinitionErrors)
{
    qel::DataSet* out = create_output_data_set(*session, "T", "bad", nullptr);
    qel::ValuePutter* putter = nullptr;
    ASSERT_EQ(r().xvputi(out, 3, 32, &putter), 0);
    double value = 0;
    char text[4];
    qel::VariableInfo info;
    r().xvnamei(&info);
    info.type = 1;
    info.name = "P_2_5";
    info.name_length = 5;
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), 0);
    const std::size_t before = session->messages().size();
    info.name = "p_2_5";  // the same name in another case
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), qel::data_definition_error);
    info.name = "2bad";
    info.name_length = 4;
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), qel::data_definition_error);
    info.name = "ok";
    info.name_length = 2;
    info.type = 3;
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), qel::data_definition_error);
    info.type = 2;
    EXPECT_EQ(r().xvputd(putter, &info, 0, text, 0, 0, 0), qel::data_definition_error);  // no length
    info.has_format = 1;
    info.format_word = qel::format_percent;  // a numeric format on text
    EXPECT_EQ(r().xvputd(putter, &info, 0, text, 4, 0, 0), qel::data_definition_error);
    EXPECT_EQ(host_messages(before), (std::vector<int>{113, 113, 113, 113, 113}));
    info.has_format = 0;
    EXPECT_EQ(r().xvputd(putter, &info, 0, text, 4, 0, 0), 0);
    info.name = "three";
    info.name_length = 5;
    info.type = 1;
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), 0);
    info.name = "four";
    info.name_length = 4;
    EXPECT_EQ(r().xvputd(putter, &info, 0, &value, 0, 0, 0), qel::data_capacity_exceeded);
    // an input data set cannot take a putter; a second putter is refused
    qel::ValuePutter* second = nullptr;
    EXPECT_NE(r().xvputi(out, 1, 32, &second), 0);
    // a data set whose definitions never ended is not saved
    data_step_ended(*session, session->data(), 0);
    EXPECT_TRUE(logged(122));
    EXPECT_TRUE(files().empty());
}

TEST_F(DataSets, CopiedByVariablesTakeTheCurrentGroupsValues)
{
    write("src.csv", "plant,g,x\nN,1,1\nN,2,2\nS,1,3\n");
    qel::DataSet* in = open("src");
    ASSERT_TRUE(attach_by_variables(in, {{"plant"}, {"g"}}, false, nullptr));
    qel::DataSet* out = create_output_data_set(*session, "T", "copy", nullptr);
    qel::ValuePutter* putter = nullptr;
    ASSERT_EQ(r().xvputi(out, 3, 32, &putter), 0);
    const std::int32_t by[] = {1, 2};
    ASSERT_EQ(r().xvputcv(putter, in, by, 2, 0), 0);
    double n = 0;
    qel::VariableInfo info;
    r().xvnamei(&info);
    info.name = "N";
    info.name_length = 1;
    info.type = 1;
    ASSERT_EQ(r().xvputd(putter, &info, 0, &n, 0, 0, 0), 0);
    ASSERT_EQ(r().xvpute(putter), 0);
    const std::int32_t nine[] = {9};
    EXPECT_NE(r().xvputcv(putter, in, nine, 1, 0), 0);
    for (int g; (g = r().xbynext(in)) > 0;) {
        n = g * 10;
        r().xyvput(putter, 0);
        qel::DataSetCursor cursor{};
        cursor.data_set = out;
        cursor.mode = qel::cursor_mode_write;
        ASSERT_EQ(out->routines->write(&cursor), 0);
    }
    EXPECT_EQ(r().xvputt(putter), 0);
    data_step_ended(*session, session->data(), 0);
    EXPECT_EQ(read("copy.csv"), "plant,g,N\nN,1,10\nN,2,20\nS,1,30\n");
}

TEST_F(DataSets, NamesAndPathsThatLeaveTheLibraryAreRefused)
{
    write("good.csv", "x\n1\n");
    fs::create_directories(dir + "/sub");
    char outside_pattern[] = "/tmp/qeltest-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside_pattern), nullptr);
    const std::string outside = outside_pattern;
    std::ofstream(outside + "/secret.csv") << "x\n1\n";
    fs::create_symlink(outside + "/secret.csv", dir + "/evil.csv");
    fs::create_symlink(dir + "/good.csv", dir + "/alias.csv");
    struct Case {
        const char* library;
        const char* member;
        int message;  // 0: opens
    };
    const std::string long_name(33, 'a');
    const Case cases[] = {
        {"T", "../good", 102},       {"T", "sub/good", 102}, {"T", "/etc/passwd", 102}, {"T", "", 102},
        {"T", "1abc", 102},          {"T", "a.b", 102},      {"T", "good.csv", 102},    {"T", long_name.c_str(), 102},
        {"toolongref", "good", 100}, {"X-1", "good", 100},   {"NOSUCH", "good", 101},   {"T", "absent", 103},
        {"T", "evil", 119},          {"T", "alias", 0},      {"t", "GOOD", 0},
    };
    for (const auto& c : cases) {
        const std::size_t before = session->messages().size();
        std::string error;
        qel::DataSet* ds = open_input_data_set(*session, c.library, c.member, &error);
        if (c.message == 0) {
            EXPECT_NE(ds, nullptr) << c.member << log.str();
            continue;
        }
        EXPECT_EQ(ds, nullptr) << c.library << "." << c.member;
        EXPECT_EQ(host_messages(before), std::vector<int>{c.message}) << c.library << "." << c.member;
        EXPECT_FALSE(error.empty());
        // an output under the same name is refused too (an empty member means a new WORK name)
        const bool refused = c.message == 100 || c.message == 101 || (c.message == 102 && *c.member != '\0');
        EXPECT_EQ(create_output_data_set(*session, c.library, c.member, nullptr) == nullptr, refused) << c.member;
    }
    std::error_code ec;
    fs::remove_all(outside, ec);
}

TEST_F(DataSets, BadFilesGiveAClearErrorAndNoHandle)
{
    const std::string csv = dir + "/bad.csv";
    struct Case {
        const char* name;
        const char* csv;
        const char* schema;  // null: none
        int message;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"unterminated", "a,b\n1,\"2\n3,4\n", nullptr, 105, {"T.bad", "2", "a quoted text is not closed", csv}},
        {"ragged", "a,b\n1,2\n3\n", nullptr, 105, {"T.bad", "3", "the line has 1 values where the header names 2", csv}},
        {"text in a numeric column", "a,b\n1,2\n3,x4\n", "name,type\nb,num\n", 106, {"T.bad", "3", "2", "x4", "b", csv}},
        {"unknown format", "a\n1\n", "name,type,length,format\na,num,8,DOLLAR8.2\n", 108, {}},
        {"format of the other type", "a\nx\n", "name,type,length,format\na,char,4,8.2\n", 107, {}},
        {"schema names an absent variable", "a\n1\n", "name,type\nz,num\n", 107, {}},
        {"duplicate header names", "a,A\n1,2\n", nullptr, 107, {"T.bad", "the header names variable A twice", csv}},
        {"empty file", "", nullptr, 107, {}},
        {"bad schema header", "a\n1\n", "variable,kind\n", 108, {}},
        {"bad schema length", "a\nx\n", "name,type,length\na,char,0\n", 108, {}},
        {"a variable described twice",
         "a,b\n1,2\n",
         "name,type\na,num\nb,num\nA,num\n",
         108,
         {"T.bad", "4", "variable A is described twice", dir + "/bad.schema"}},
        {"described twice in another case, out of the file's order",
         "a,b\n1,2\n",
         "name,type\nb,num\na,num\nB,num\n",
         108,
         {"T.bad", "4", "variable B is described twice", dir + "/bad.schema"}},
        // a variable the file lacks is refused once the whole schema is read: a later
        // line's fault, or the same name again, is said instead
        {"an absent variable described twice",
         "a\n1\n",
         "name,type\nz,num\nZ,num\n",
         108,
         {"T.bad", "3", "variable Z is described twice", dir + "/bad.schema"}},
        {"a fault after an absent variable",
         "a\n1\n",
         "name,type\nz,num\na,text\n",
         108,
         {"T.bad", "3", "type 'text' of a is not num or char", dir + "/bad.schema"}},
        {"the first absent variable is named",
         "a,b\n1,2\n",
         "name,type\nb,num\nz,num\ny,num\n",
         107,
         {"T.bad", "the schema describes variable z, which the file does not have", dir + "/bad.schema"}},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(dir + "/bad.schema", ec);
        write("bad.csv", c.csv);
        if (c.schema) write("bad.schema", c.schema);
        const std::size_t before = session->messages().size();
        EXPECT_EQ(open("bad"), nullptr) << c.name;
        ASSERT_EQ(host_messages(before), std::vector<int>{c.message}) << c.name << log.str();
        if (!c.args.empty()) {
            EXPECT_EQ(session->messages().back().args, c.args) << c.name;
        }
    }
}

// Files as spreadsheets and R write them. Header texts that are not names become valid,
// unique names with the text as label and a note naming each change (a schema's label
// still wins); NA is a missing value in a numeric column; a file of semicolons or tabs is
// named as such; a file of a header alone opens with a note.
TEST_F(DataSets, HeadersAsSpreadsheetsWriteThemBecomeNamesWithTheirTextAsLabel)
{
    struct Case {
        std::string header;
        const char* schema;  // null: none
        std::vector<std::string> names, labels;
        std::string renamings;  // the note's list; "" when no note
    };
    const Case cases[] = {
        {"Machine Name,Diameter (mm),x",
         nullptr,
         {"Machine_Name", "Diameter_mm", "x"},
         {"Machine Name", "Diameter (mm)", ""},
         "'Machine Name' to Machine_Name, 'Diameter (mm)' to Diameter_mm"},
        {"2nd run,%,,a b,a_b",
         nullptr,
         {"_2nd_run", "VAR2", "VAR3", "a_b_2", "a_b"},
         {"2nd run", "%", "", "a b", ""},
         "'2nd run' to _2nd_run, '%' to VAR2, '' to VAR3, 'a b' to a_b_2"},
        {std::string(40, 'w') + " x",
         nullptr,
         {std::string(32, 'w')},
         {std::string(40, 'w') + " x"},
         "'" + std::string(40, 'w') + "...' to " + std::string(32, 'w')},
        {"Diameter (mm)",
         "name,type,length,format,label\nDiameter_mm,num,8,,Bore diameter\n",
         {"Diameter_mm"},
         {"Bore diameter"},
         "'Diameter (mm)' to Diameter_mm"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(dir + "/sheet.schema", ec);
        if (c.schema) write("sheet.schema", c.schema);
        std::string row;
        for (std::size_t k = 0; k < c.names.size(); ++k) row += k ? ",1" : "1";
        write("sheet.csv", c.header + "\n" + row + "\n");
        const std::size_t before = session->messages().size();
        qel::DataSet* ds = open("sheet");
        ASSERT_NE(ds, nullptr) << c.header << log.str();
        DataSetState* state = state_of(ds);
        ASSERT_EQ(state->variables.size(), c.names.size()) << c.header;
        for (std::size_t k = 0; k < c.names.size(); ++k) {
            EXPECT_EQ(state->variables[k].name, c.names[k]) << c.header;
            EXPECT_EQ(state->variables[k].label, c.labels[k]) << c.header;
            EXPECT_TRUE(valid_name(state->variables[k].name, 32)) << state->variables[k].name;
        }
        const std::vector<int> notes = host_messages(before);
        if (c.renamings.empty()) {
            EXPECT_TRUE(notes.empty()) << c.header;
        } else {
            ASSERT_EQ(notes, std::vector<int>{130}) << c.header << log.str();
            EXPECT_EQ(session->messages()[before].args.back(), c.renamings);
        }
    }
}

TEST_F(DataSets, NaIsAMissingValueInANumericColumnAndTextElsewhere)
{
    write("r.csv", "x,country,y\n1.5,NA,NA\nNA,DE,2\n  NA ,FR,3\n");
    qel::DataSet* ds = open("r");
    ASSERT_NE(ds, nullptr) << log.str();
    DataSetState* state = state_of(ds);
    EXPECT_EQ(state->variables[0].type, qel::variable_numeric);
    EXPECT_EQ(state->variables[1].type, qel::variable_character);
    EXPECT_EQ(state->variables[2].type, qel::variable_numeric);
    std::size_t offset = state->data_start;
    const double x[] = {1.5, qel::missing_value, qel::missing_value};
    const char* country[] = {"NA", "DE", "FR"};
    for (int i = 0; i < 3; ++i) {
        Row row;
        std::size_t next = 0;
        int lines = 0;
        ASSERT_TRUE(read_row_at(*state, offset, &row, &next, &lines));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(row.numbers[0]), std::bit_cast<std::uint64_t>(x[i])) << i;
        EXPECT_EQ(row.texts[1], country[i]);
        offset = next;
    }
}

TEST_F(DataSets, FilesOfOtherSeparatorsAndHeaderOnlyFilesAreNamedAsSuch)
{
    struct Case {
        const char* name;
        const char* csv;
        int message;       // the one host message logged
        const char* says;  // in its reason (the last argument; an error's last names the file)
        bool opens;
    };
    const Case cases[] = {
        {"semicolons", "datum;maschine;durchmesser\n2024-01-01;A;25,01\n", 107, "separated by semicolons", false},
        {"tabs", "date\tmachine\tdiameter\n2024-01-01\tA\t25.01\n", 107, "separated by tabs", false},
        {"header only", "lot,diameter\n", 131, "T.d", true},
        {"header and blank lines", "lot,diameter\n\n\n", 131, "T.d", true},
        // a semicolon inside a comma-separated header is a header text like any other
        {"semicolon among commas", "a;b,c\n1,2\n", 130, "'a;b' to a_b", true},
    };
    for (const auto& c : cases) {
        write("d.csv", c.csv);
        const std::size_t before = session->messages().size();
        EXPECT_EQ(open("d") != nullptr, c.opens) << c.name;
        ASSERT_EQ(host_messages(before), std::vector<int>{c.message}) << c.name << log.str();
        const std::vector<std::string>& args = session->messages().back().args;
        EXPECT_NE(args[c.message == 107 ? 1 : args.size() - 1].find(c.says), std::string::npos) << c.name;
        if (c.message == 107) EXPECT_EQ(args.back(), dir + "/d.csv") << c.name;
    }
}

TEST_F(DataSets, AMissingDataSetNamesTheFileTried)
{
    const std::size_t before = session->messages().size();
    EXPECT_EQ(open("nosuch"), nullptr);
    ASSERT_EQ(host_messages(before), std::vector<int>{103});
    const std::vector<std::string>& args = session->messages().back().args;
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "T.nosuch");
    EXPECT_EQ(args[1], (fs::path(dir) / "nosuch.csv").string());
}

// Files of many megabytes are checked in stretches side by side: what the check finds must
// not depend on where the stretches are cut. A late cell decides a column's type, a late
// fault is reported at its own line, and a quoted text holding a line end far into the
// file (where a cut could fall inside it) is read as one record.
TEST_F(DataSets, LargeFilesAreCheckedAsInOnePass)
{
    constexpr int rows = 700000;  // about 14 MB
    auto body = [](std::string* text, int from, int to) {
        for (int i = from; i < to; ++i) *text += std::to_string(i) + ",1." + std::to_string(i % 1000) + ",L" + std::to_string(i % 7) + "\n";
    };
    struct Case {
        const char* name;
        std::string tail;    // after `rows` regular records
        const char* schema;  // null: none
        int message;         // 0: opens
        std::vector<std::string> args;
        int width_type;  // the type the second column gets
        std::int64_t count;
    };
    const std::string line = std::to_string(rows + 2);
    const std::string csv = dir + "/big.csv";
    const Case cases[] = {
        {"a late text makes the column character", "7,x,L1\n", nullptr, 0, {}, qel::variable_character, rows + 1},
        {"a late ragged line", "7,1\n", nullptr, 105, {"T.big", line, "the line has 2 values where the header names 3", csv}, 0, 0},
        {"a late text under a numeric schema", "7,x9,L1\n", "name,type\nw,num\n", 106, {"T.big", line, "2", "x9", "w", csv}, 0, 0},
        {"a late quoted line end", "7,2.5,\"two\nlines\"\n8,3,L2\n", nullptr, 0, {}, qel::variable_numeric, rows + 2},
        {"a late open quote", "7,2.5,\"open\n", nullptr, 105, {"T.big", line, "a quoted text is not closed", csv}, 0, 0},
    };
    std::string head = "id,w,lot\n";
    body(&head, 0, rows);
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(dir + "/big.schema", ec);
        write("big.csv", head + c.tail);
        if (c.schema) write("big.schema", c.schema);
        const std::size_t before = session->messages().size();
        qel::DataSet* ds = open("big");
        if (c.message != 0) {
            EXPECT_EQ(ds, nullptr) << c.name;
            ASSERT_EQ(host_messages(before), std::vector<int>{c.message}) << c.name << log.str();
            EXPECT_EQ(session->messages().back().args, c.args) << c.name;
            continue;
        }
        ASSERT_NE(ds, nullptr) << c.name << log.str();
        std::int32_t number = 0;
        ASSERT_EQ(r().xvfind(ds, "w", -1, &number, 0), 0);
        qel::VariableInfo* info = nullptr;
        ASSERT_EQ(r().xvname(ds, number, &info), 0);
        EXPECT_EQ(info->type, c.width_type) << c.name;
        std::int64_t count = 0;
        EXPECT_EQ(r().xoinfo(ds, qel::info_observation_count, &count), 0);
        EXPECT_EQ(count, c.count) << c.name;
        r().xoclose(ds, 0);
    }
}

TEST_F(DataSets, LongTextIsCutToTheSchemaLengthWithOneWarning)
{
    write("cut.csv", "s\nabcdefgh\nabcdefghij\nab\n");
    write("cut.schema", "name,type,length\ns,char,4\n");
    qel::DataSet* ds = open("cut");
    ASSERT_NE(ds, nullptr);
    char s[4];
    std::vector<std::string> seen;
    ASSERT_EQ(r().xbynext(ds), 1);
    qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
    while (r().xybyget(&request) == 0 && request.observation) {
        ASSERT_EQ(r().xvget1c(ds, 1, 4, s), 0);
        seen.emplace_back(s, 4);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "abcd", "ab  "}));
    EXPECT_EQ(host_messages(), std::vector<int>{109});
}

// Cells saved in Windows-1252 (as spreadsheets do) come out as UTF-8 through every way the
// open pass checks a file (the quote-free pass, the record parser for quoted cells, the
// record-by-record check and stretches checked side by side), with the variable long
// enough for the UTF-8 text and one note naming the first such cell.
TEST_F(DataSets, TextCellsThatAreNotUtf8AreReadAsWindows1252)
{
    struct Case {
        const char* name;
        std::string file;
        bool by_record;
        std::size_t stretch;  // the least stretch checked on a thread of its own
        std::vector<std::string> note;
    };
    std::string many = "lot,x\n";
    for (int i = 0; i < 400; ++i) many += std::string(i == 250 ? "Sp\xE4t" : "Fr\xFCh") + ",1\n";
    const Case cases[] = {
        {"quote-free", "lot,x\nA,1\nFr\xFCh,2\n\x80 \x93x\x94,3\n", false, 4u << 20, {"T.c", "2", "3", "1", "lot"}},
        {"quoted", "lot,x\n\"A\",1\n\"Fr\xFCh\",2\n\"\x80 \x93x\x94\",3\n", false, 4u << 20, {"T.c", "2", "3", "1", "lot"}},
        {"record by record", "lot,x\nA,1\nFr\xFCh,2\n\x80 \x93x\x94,3\n", true, 4u << 20, {"T.c", "2", "3", "1", "lot"}},
        {"stretches", many, false, 512, {"T.c", "400", "2", "1", "lot"}},
    };
    for (const Case& c : cases) {
        session->data().check_by_record = c.by_record;
        session->data().check_stretch_least = c.stretch;
        session->data().check_threads = 3;
        write("c.csv", c.file);
        const std::size_t before = session->messages().size();
        qel::DataSet* ds = open("c");
        ASSERT_NE(ds, nullptr) << c.name << log.str();
        ASSERT_EQ(host_messages(before), std::vector<int>{751}) << c.name << log.str();
        EXPECT_EQ(session->messages().back().args, c.note) << c.name;
        qel::VariableInfo* info = nullptr;
        ASSERT_EQ(r().xvname(ds, 1, &info), 0);
        const std::size_t longest = c.stretch == 512 ? 5 : 11;  // "Fr\u00fch", "\u20ac \u201cx\u201d"
        EXPECT_EQ(info->length, static_cast<int>(longest)) << c.name;
        ASSERT_EQ(r().xbynext(ds), 1);
        qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
        std::vector<std::string> seen;
        while (r().xybyget(&request) == 0 && request.observation) {
            std::string text(static_cast<std::size_t>(info->length), ' ');
            ASSERT_EQ(r().xvget1c(ds, 1, info->length, text.data()), 0);
            seen.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
        }
        if (c.stretch == 512) {
            ASSERT_EQ(seen.size(), 400u);
            EXPECT_EQ(seen[0], "Fr\xC3\xBCh");
            EXPECT_EQ(seen[250], "Sp\xC3\xA4t");
        } else {
            EXPECT_EQ(seen, (std::vector<std::string>{"A", "Fr\xC3\xBCh", "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"})) << c.name;
        }
        r().xoclose(ds, 0);
    }
    session->data().check_by_record = false;
    session->data().check_stretch_least = std::size_t{4} << 20;
    session->data().check_threads = 0;
    // a length from the schema cuts before a character that would not fit whole
    write("cut8.csv", "s\nFr\xFCh\n");
    write("cut8.schema", "name,type,length\ns,char,3\n");
    qel::DataSet* ds = open("cut8");
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(r().xbynext(ds), 1);
    qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
    ASSERT_EQ(r().xybyget(&request), 0);
    char s3[3];
    ASSERT_EQ(r().xvget1c(ds, 1, 3, s3), 0);
    EXPECT_EQ(std::string(s3, 3), "Fr ");
}

TEST_F(DataSets, UtilityFileLivesForTheStep)
{
    qel::UtilityFile file{};
    ASSERT_EQ(r().xcopen(&file, 0), 0);
    const double values[3] = {1, 2, 3};
    EXPECT_EQ(r().xcwrite(&file, values, sizeof values), 0);
    EXPECT_EQ(file.bytes_written, static_cast<std::int64_t>(sizeof values));
    const std::string work = session->data().temporary_work;
    ASSERT_FALSE(work.empty());
    std::size_t count = 0;
    for (auto& e : fs::directory_iterator(work)) count += e.path().filename().string().rfind(".qelutil.", 0) == 0;
    EXPECT_EQ(count, 1u);
    data_step_ended(*session, session->data(), 0);
    // nothing but the run's lock, the mark by which a later run knows the folder a gone run's
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{".qelrun." + run_mark()});
    EXPECT_EQ(r().xcwrite(&file, values, 8), -1);  // closed with the step
    session.reset();
    EXPECT_FALSE(fs::exists(work));  // the temporary WORK folder goes with the session
}

TEST_F(DataSets, UniqueWorkNamesAndOpenRequests)
{
    session->data().libraries["WORK"] = dir;
    write("data1.csv", "x\n1\n");
    EXPECT_EQ(unique_work_name(*session), "DATA2");
    qel::DataSetOpenRequest request{};
    std::memset(request.library, ' ', sizeof request.library);
    std::memset(request.member, ' ', sizeof request.member);
    request.mode = qel::open_output;
    ASSERT_EQ(r().xoopen(&request), 0);
    EXPECT_EQ(data_set_name(request.result), "WORK.DATA3");
    std::memcpy(request.member, "data1", 5);
    request.mode = qel::open_input;
    ASSERT_EQ(r().xoopen(&request), 0);
    EXPECT_EQ(variable_count(request.result), 1);
    std::memcpy(request.member, "nope1", 5);
    EXPECT_NE(r().xoopen(&request), 0);
    EXPECT_EQ(request.result, nullptr);
    // a pointer this host never handed out is refused, not followed
    qel::DataSet fake{};
    EXPECT_EQ(r().xbynext(&fake), -1);
    EXPECT_EQ(r().xvgeti(&fake, 1, nullptr), qel::data_bad_argument);
}

}  // namespace

namespace {

// Opens `member` of the library on another thread, so a file that blocks its reader fails
// the test instead of holding it; a FIFO left blocking is released by opening its writer.
qel::DataSet* open_within_seconds(Session& session, const std::string& dir, const std::string& member, bool* in_time)
{
    auto pending = std::async(std::launch::async, [&]() {
        std::string error;
        return open_input_data_set(session, "T", member, &error);
    });
    *in_time = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!*in_time) {
        for (const char* name : {"/pipe.csv", "/pipe.schema"}) {
            int fd = ::open((dir + name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    return pending.get();
}

}  // namespace

// A named pipe or a folder where a data file or its schema belongs is refused at
// once with the reason, never read (a pipe would hold the run for ever).
TEST_F(DataSets, FilesThatAreNotRegularAreRefusedAtOnce)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"a named pipe as the data file", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/pipe.csv").c_str(), 0644), 0); }},
        {"a named pipe as the schema",
         [](const std::string& d) {
             std::ofstream(d + "/pipe.csv") << "a\n1\n";
             ASSERT_EQ(mkfifo((d + "/pipe.schema").c_str(), 0644), 0);
         }},
        {"a folder as the data file", [](const std::string& d) { fs::create_directory(d + "/pipe.csv"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"/pipe.csv", "/pipe.schema"}) fs::remove_all(dir + name);
        c.make(dir);
        const std::size_t before = session->messages().size();
        bool in_time = false;
        EXPECT_EQ(open_within_seconds(*session, dir, "pipe", &in_time), nullptr);
        EXPECT_TRUE(in_time);
        const auto numbers = host_messages(before);
        ASSERT_EQ(numbers.size(), 1u) << log.str();
        EXPECT_EQ(numbers[0], 104);
        const std::vector<std::string>& args = session->messages().back().args;
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(args[1], "it is not a regular file");
    }
}

// A UTF-8 byte-order mark is not part of the first variable's name; a number too close to
// zero for a double reads as strtod reads it (zero or a denormal) and keeps its column
// numeric, while one too large for a double is not a number.
TEST_F(DataSets, ByteOrderMarkAndNumbersBeyondTheRangeOfADouble)
{
    write("tiny.csv", "\xEF\xBB\xBFx,big\n1e-400,1\n-1e-400,1e400\n2.5e-320,2\n");
    qel::DataSet* ds = open("tiny");
    ASSERT_NE(ds, nullptr) << log.str();
    DataSetState* state = state_of(ds);
    ASSERT_EQ(state->variables.size(), 2u);
    EXPECT_EQ(state->variables[0].name, "x");
    EXPECT_EQ(state->variables[0].type, qel::variable_numeric);
    EXPECT_EQ(state->variables[1].type, qel::variable_character);
    std::size_t offset = state->data_start;
    for (const char* text : {"1e-400", "-1e-400", "2.5e-320"}) {
        Row row;
        std::size_t next = 0;
        int lines = 0;
        ASSERT_TRUE(read_row_at(*state, offset, &row, &next, &lines));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(row.numbers[0]), std::bit_cast<std::uint64_t>(std::strtod(text, nullptr))) << text;
        offset = next;
    }
}

// A wide data set's variables are found by name whatever the case, trailing blanks
// ignored; a renamed header text by its new name only; a schema describing the variables
// in another order than the file's still gives each its own description.
TEST_F(DataSets, VariablesOfAWideDataSetByName)
{
    constexpr int wide = 3000;
    std::string header, row;
    for (int k = 0; k < wide; ++k) {
        header += "v" + std::to_string(k) + ",";
        row += std::to_string(k) + ",";
    }
    write("named.csv", header + "Diameter (mm)\n" + row + "1\n");
    std::string schema = "name,type,length,format,label\n";
    for (int k = wide - 1; k >= 0; k -= 7) schema += "V" + std::to_string(k) + ",,,,Label " + std::to_string(k) + "\n";
    schema += "v1,char,6,,\n";
    write("named.schema", schema);
    qel::DataSet* ds = open("named");
    ASSERT_NE(ds, nullptr) << log.str();
    const DataSetState* state = state_of(ds);
    ASSERT_EQ(state->variables.size(), std::size_t{wide + 1});
    for (int k = 0; k < wide; ++k) {
        const Variable& v = state->variables[static_cast<std::size_t>(k)];
        EXPECT_EQ(v.label, (wide - 1 - k) % 7 == 0 ? "Label " + std::to_string(k) : std::string()) << k;
        EXPECT_EQ(v.type, k == 1 ? qel::variable_character : qel::variable_numeric) << k;
    }
    EXPECT_EQ(state->variables[1].length, 6);
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"v0", 1},    {"V0", 1}, {"v2999", wide}, {"V1234  ", 1235}, {"diameter_MM", wide + 1}, {"Diameter (mm)", 0},
        {"v3000", 0}, {"", 0},   {"v12345", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(variable_number(ds, c.name), c.number) << c.name;
}

// Duplicate names in a wide header are found whatever their case and place.
TEST_F(DataSets, DuplicateNamesInAWideHeader)
{
    std::string header;
    for (int k = 0; k < 5000; ++k) header += (k ? ",v" : "v") + std::to_string(k);
    write("wide.csv", header + "\n");
    ASSERT_NE(open("wide"), nullptr) << log.str();
    write("wide.csv", header + ",V7\n");
    const std::size_t before = session->messages().size();
    EXPECT_EQ(open("wide"), nullptr);
    ASSERT_EQ(host_messages(before), std::vector<int>{107});
    EXPECT_NE(session->messages().back().args[1].find("V7 twice"), std::string::npos);
    EXPECT_EQ(session->messages().back().args.back(), dir + "/wide.csv");
}

// When the data file cannot follow its schema into place, the earlier pair stays as it
// was: never a new schema beside old data. A member without an earlier schema is left
// without one.
TEST_F(DataSets, AFailedRenameKeepsTheEarlierPair)
{
    for (bool earlier_schema : {true, false}) {
        SCOPED_TRACE(earlier_schema);
        std::error_code ec;
        fs::remove(dir + "/pair.schema", ec);
        write("pair.csv", "old\n1\n");
        if (earlier_schema) write("pair.schema", "name,type\nold,num\n");
        const std::string data = read("pair.csv"), schema = read("pair.schema");
        session->test_control().fail_data_rename = true;
        qel::DataSet* out = create_output_data_set(*session, "T", "pair", nullptr);
        ASSERT_EQ(write_output(r(), out, {row(1, "a")}), 0);
        const std::size_t before = session->messages().size();
        data_step_ended(*session, session->data(), 0);
        EXPECT_EQ(host_messages(before), std::vector<int>{114});
        EXPECT_EQ(read("pair.csv"), data);
        EXPECT_EQ(read("pair.schema"), schema);
        EXPECT_EQ(files(), earlier_schema ? (std::vector<std::string>{"pair.csv", "pair.schema"}) : std::vector<std::string>{"pair.csv"});
        // and without the switch the new pair goes in
        session->test_control().fail_data_rename = false;
        out = create_output_data_set(*session, "T", "pair", nullptr);
        ASSERT_EQ(write_output(r(), out, {row(1, "a")}), 0);
        data_step_ended(*session, session->data(), 0);
        EXPECT_EQ(read("pair.csv"), "x,Name\n1,a\n");
        EXPECT_NE(read("pair.schema").find("Name,char"), std::string::npos);
        EXPECT_EQ(files(), (std::vector<std::string>{"pair.csv", "pair.schema"}));
    }
}

// A commit stopped at each of its steps, by a kill (nothing of the run's own runs after it)
// and by SIGTERM (the handler runs): the data set read afterwards is the whole old pair or
// the whole new pair, never the new schema beside the old data, and the next read leaves
// nothing of the commit behind. Steps 5 and 6 are a SIGTERM at the record's own rename
// and at the link that keeps the old schema: held back there, it is taken when the stop
// knows what to complete or remove (a kill there is a kill before the record).
TEST_F(DataSets, ACommitStoppedAtAnyStepLeavesOnePairWhole)
{
    const std::string old_data = "old\n1\n", old_schema = "name,type,length,format,label\nold,num,8,,Old label\n";
    for (int signal_number : {SIGKILL, SIGTERM})
        for (int step = 1; step <= 6; ++step) {
            if (signal_number == SIGKILL && step == 6) continue;
            SCOPED_TRACE("signal " + std::to_string(signal_number) + ", step " + std::to_string(step));
            for (const std::string& name : files()) fs::remove(dir + "/" + name);
            write("pair.csv", old_data);
            write("pair.schema", old_schema);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // the stop list's handler, as the runner installs it (over a test runner's
                // ignored SIGTERM, which the runner would keep)
                std::signal(SIGTERM, SIG_DFL);
                stop_on_signals("ERROR: stopped by ", "\n");
                session->test_control().stop_commit_at_step = step;
                session->test_control().stop_commit_signal = signal_number;
                qel::DataSet* out = create_output_data_set(*session, "T", "pair", nullptr);
                if (out == nullptr || write_output(r(), out, {row(1, "a")}) != 0) _exit(3);
                data_step_ended(*session, session->data(), 0);
                _exit(0);  // step 4 of a kill ends here when the hook came too late
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signal_number);
            qel::DataSet* in = open("pair");
            ASSERT_NE(in, nullptr) << log.str();
            const std::string data = read("pair.csv"), schema = read("pair.schema");
            const bool old_pair = data == old_data && schema == old_schema;
            const bool new_pair = data == "x,Name\n1,a\n" && schema.find("Name,char") != std::string::npos;
            EXPECT_TRUE(old_pair || new_pair) << data << "\n" << schema;
            // a stop after the record is written always ends with the new pair
            if (step != 6) EXPECT_TRUE(new_pair) << data << "\n" << schema;
            else EXPECT_TRUE(old_pair) << data << "\n" << schema;
            EXPECT_EQ(files(), (std::vector<std::string>{"pair.csv", "pair.schema"}));
            data_step_ended(*session, session->data(), 0);
        }
}

// A commit record left by a killed writer is completed only when it has the writer's form,
// names temporaries of this pair and finds each file as it saw it; otherwise it is set
// aside with a warning naming it and no file is renamed. A record that is not a small
// regular file (a FIFO, a link, a folder) is not followed nor waited on, and a folder at
// its name is named as such when the data set is written.
TEST_F(DataSets, ACommitRecordIsCompletedOnlyWhenItsFilesAreAsItSawThem)
{
    const std::string old_data = "old\n1\n", old_schema = "name,type,length,format,label\nold,num,8,,Old label\n";
    const std::string record = dir + "/.pair.csv.commit";
    // a writer killed just after its record went in place: the record and both temporaries
    auto killed_writer = [&] {
        for (const std::string& name : files()) fs::remove_all(dir + "/" + name);
        write("pair.csv", old_data);
        write("pair.schema", old_schema);
        const pid_t child = fork();
        if (child == 0) {
            session->test_control().stop_commit_at_step = 1;
            qel::DataSet* out = create_output_data_set(*session, "T", "pair", nullptr);
            if (out == nullptr || write_output(r(), out, {row(1, "a")}) != 0) _exit(3);
            data_step_ended(*session, session->data(), 0);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
    };
    auto named = [&](const std::string& start) {
        for (const std::string& name : files())
            if (name.rfind(start, 0) == 0) return name;
        return std::string();
    };
    struct Case {
        const char* what;
        std::function<void()> change;  // after the kill
        int warning;                   // 0: completed, the new pair in place
        std::string why;               // in the warning
    };
    const Case cases[] = {
        {"as it was left", [] {}, 0, ""},
        // put back as a copy from a backup would: a new file under the name
        {"the data put back by hand since",
         [&] {
             write("copy", "old\n22\n");
             fs::rename(dir + "/copy", dir + "/pair.csv");
         },
         692, "not the ones it was written for"},
        {"the schema put back by hand since",
         [&] {
             write("copy", old_schema);
             fs::rename(dir + "/copy", dir + "/pair.schema");
         },
         692, "not the ones it was written for"},
        {"naming a user's backup as the new data",
         [&] {
             write(".pair.csv.my-backup-2024", "backup\n3\n");
             std::string text = read(".pair.csv.commit");
             const std::string temporary = named(".pair.csv.q");
             text.replace(text.find(temporary), temporary.size(), ".pair.csv.my-backup-2024");
             write(".pair.csv.commit", text);
         },
         692, "not temporaries of this data set"},
        {"the new data's temporary replaced by a link",
         [&] {
             const std::string temporary = dir + "/" + named(".pair.csv.q");
             fs::remove(temporary);
             fs::create_symlink(dir + "/pair.schema", temporary);
         },
         692, "not the ones it was written for"},
        {"a record of the earlier form, three names",
         [&] { write(".pair.csv.commit", named(".pair.schema.q") + "\n" + named(".pair.csv.q") + "\n\n"); }, 692,
         "not a commit record of this version"},
        {"a link to a record",
         [&] {
             fs::rename(record, dir + "/elsewhere");
             fs::create_symlink(dir + "/elsewhere", record);
         },
         693, "it is a symbolic link"},
        {"a FIFO at the record's name",
         [&] {
             fs::remove(record);
             ASSERT_EQ(mkfifo(record.c_str(), 0644), 0);
         },
         693, "it is not a regular file"},
        {"a folder at the record's name",
         [&] {
             fs::remove(record);
             fs::create_directory(record);
         },
         693, "it is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        killed_writer();
        c.change();
        const std::string data = read("pair.csv"), schema = read("pair.schema");
        std::vector<std::string> before = files();
        // a reader blocked on a FIFO is let go (by a writer that opens it once a reader waits)
        std::atomic<bool> opened{false};
        std::thread release([&] {
            while (!opened) {
                const int fd = ::open(record.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const std::size_t from = session->messages().size();
        qel::DataSet* in = open("pair");
        opened = true;
        release.join();
        ASSERT_NE(in, nullptr) << log.str();
        data_step_ended(*session, session->data(), 0);
        if (c.warning == 0) {
            EXPECT_EQ(host_messages(from), std::vector<int>{});
            EXPECT_EQ(read("pair.csv"), "x,Name\n1,a\n");
            EXPECT_EQ(files(), (std::vector<std::string>{"pair.csv", "pair.schema"}));
            continue;
        }
        ASSERT_EQ(host_messages(from), std::vector<int>{c.warning}) << log.str();
        const std::vector<std::string>& args = session->messages()[from].args;
        ASSERT_EQ(args.size(), c.warning == 692 ? 4u : 3u);
        EXPECT_EQ(args[0], "T.pair");
        EXPECT_EQ(args[1], record);
        EXPECT_NE(args[2].find(c.why), std::string::npos) << args[2];
        // nothing renamed: the files as they were, the record set aside beside them
        EXPECT_EQ(read("pair.csv"), data);
        EXPECT_EQ(read("pair.schema"), schema);
        if (c.warning == 692) {
            EXPECT_EQ(args[3], record + ".set-aside");
            before.erase(std::find(before.begin(), before.end(), ".pair.csv.commit"));
            before.push_back(".pair.csv.commit.set-aside");
            std::sort(before.begin(), before.end());
        }
        EXPECT_EQ(files(), before);
    }
    // the data set written with a folder at the record's name (the last case): the error names the record
    const std::size_t from = session->messages().size();
    qel::DataSet* out = create_output_data_set(*session, "T", "pair", nullptr);
    ASSERT_EQ(write_output(r(), out, {row(1, "a")}), 0);
    data_step_ended(*session, session->data(), 0);
    ASSERT_EQ(host_messages(from), (std::vector<int>{693, 114})) << log.str();
    EXPECT_EQ(session->messages().back().args,
              (std::vector<std::string>{"T.pair", "its commit record " + record + " is in the way (it is a folder)"}));
}

// A reader that may not write the library (another user) finds a record it cannot
// complete: it reads the files as they are and says whose the record is (a run going now,
// by its lock, or a stopped one) and who completes it.
TEST_F(DataSets, AReaderThatMayNotWriteSaysACommitIsPending)
{
    write("pair.csv", "old\n1\n");
    write("pair.schema", "name,type,length,format,label\nold,num,8,,Old label\n");
    const pid_t writer = fork();
    if (writer == 0) {
        session->test_control().stop_commit_at_step = 1;
        qel::DataSet* out = create_output_data_set(*session, "T", "pair", nullptr);
        if (out == nullptr || write_output(r(), out, {row(1, "a")}) != 0) _exit(3);
        data_step_ended(*session, session->data(), 0);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    for (bool going : {false, true}) {
        SCOPED_TRACE(going);
        // the killed writer's lock file, held as while it goes
        std::string lock;
        for (const std::string& name : files())
            if (name.rfind(".qelrun.", 0) == 0) lock = dir + "/" + name;
        ASSERT_FALSE(lock.empty());
        int held = -1;
        if (going) {
            held = ::open(lock.c_str(), O_RDONLY);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        const pid_t reader = fork();
        if (reader == 0) {
            // another user, who may read the library but not write it
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
            if (access(dir.c_str(), W_OK) == 0) _exit(11);
            const std::size_t from = session->messages().size();
            if (open("pair") == nullptr) _exit(12);
            if (host_messages(from) != std::vector<int>{694}) _exit(13);
            const std::vector<std::string>& args = session->messages()[from].args;
            if (args.size() != 4 || args[0] != "T.pair" || args[1] != dir + "/.pair.csv.commit" || args[3] != dir) _exit(14);
            if (args[2].find(going ? "still going; that run completes it" : "stopped while it put a new pair") == std::string::npos) {
                std::fprintf(stderr, "%s\n", args[2].c_str());
                _exit(15);
            }
            if (read("pair.csv") != "old\n1\n") _exit(16);
            _exit(0);
        }
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        if (held >= 0) ::close(held);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 10) GTEST_SKIP() << "no other user to read as";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // a run that may write completes it, and removes the stopped run's lock file
    ASSERT_NE(open("pair"), nullptr);
    EXPECT_EQ(read("pair.csv"), "x,Name\n1,a\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"pair.csv", "pair.schema"}));
}

// A step that wrote its outputs but dropped part of its work for want of memory (it wrote
// the memory message) and then returned normally ends with return code 1016: its outputs
// are not the complete ones, the earlier files stay and the log says what was not done.
void short_of_memory_step()
{
    const qel::HostRoutines& r = *qelhost::Session::current()->gcb()->routines;
    write_output(r, step_output, {row(5, "z")});
    r.xmemmsg(64);
}

TEST_F(DataSets, AStepShortOfMemoryKeepsTheEarlierOutputs)
{
    write("old.csv", "x\n1\n");
    write("old.schema", "name,type\nx,num\n");
    step_output = create_output_data_set(*session, "T", "old", nullptr);
    ASSERT_NE(step_output, nullptr);
    EXPECT_EQ(session->run_step(short_of_memory_step, "TEST"), 1016);
    EXPECT_EQ(read("old.csv"), "x\n1\n");
    EXPECT_EQ(read("old.schema"), "name,type\nx,num\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"old.csv", "old.schema"}));
    EXPECT_EQ(host_messages(), (std::vector<int>{10, 115, 11}));
    EXPECT_GT(session->error_count(), 0u);
}

// A CAPABILITY step that stops on data not sorted by its BY variable has written the first
// groups' observations; its step code stays below 1000, but the ERROR ended its work early.
// It replaces no output: the earlier pair stays byte for byte, a data set without one is not
// made, and a note names each (1/388: earlier version kept, 1/389: none existed).
TEST_F(DataSets, AStepThatEndsWithAnErrorKeepsTheEarlierOutputs)
{
    write("parts.csv", "lot,x\n1,10.1\n1,10.3\n2,9.9\n2,10.2\n1,10.0\n1,10.4\n");
    write("stats.csv", "earlier\n");
    write("stats.schema", "name,type\nearlier,num\n");
    qelhost::ProgramRunner runner(*session, {QEL_MODULE_DIR});
    EXPECT_NE(runner.run("proc capability data=t.parts noprint outtable=t.table; by lot; var x;"
                         " output out=t.stats n=n mean=mean; run;"),
              0);
    EXPECT_EQ(read("stats.csv"), "earlier\n");
    EXPECT_EQ(read("stats.schema"), "name,type\nearlier,num\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"parts.csv", "stats.csv", "stats.schema"}));
    std::map<int, std::vector<std::string>> notes;
    for (const auto& m : session->messages())
        if (m.catalog == 1 && (m.number == 110 || m.number == 388 || m.number == 389)) notes[m.number].push_back(m.args.at(0));
    EXPECT_EQ(notes[110], std::vector<std::string>{"T.parts"});
    EXPECT_EQ(notes[388], std::vector<std::string>{"T.stats"});
    EXPECT_EQ(notes[389], std::vector<std::string>{"T.table"});
}

// ---- temporary copies: written, reopened for reading, never saved ----

namespace {

// The values of every observation of ds from its current position: x and name.
std::vector<std::pair<double, std::string>> read_all(const qel::HostRoutines& r, qel::DataSet* ds, qel::ValueGetter* getter,
                                                     OutputRow* into)
{
    std::vector<std::pair<double, std::string>> rows;
    qel::ReadRequest read{ds, 0x48, qel::read_operation_next, 0};
    while (r.xybyget(&read) == 0 && read.observation != 0) {
        r.xyvget(getter, 0);
        rows.push_back({into->x, std::string(into->name, 5)});
    }
    return rows;
}

}  // namespace

TEST_F(DataSets, ACopyReopenedForReadingIsReadAgainAndNeverSaved)
{
    qel::DataSet* out = create_output_data_set(*session, "T", "", nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(write_output(r(), out, {row(1.5, "alpha"), row(-2, "beta "), row(qel::missing_value, "gamma")}), 0) << log.str();
    ASSERT_EQ(r().xoreopn(out, 0x1000001), 0) << log.str();

    std::int32_t count = 0;
    ASSERT_EQ(r().xoinfo(out, qel::info_variables, &count), 0);
    EXPECT_EQ(count, 2);
    char library[8];
    ASSERT_EQ(r().xoinfo(out, qel::info_library, library), 0);
    EXPECT_EQ(std::string(library, 8), "T       ");
    qel::NameRecord member{};
    ASSERT_EQ(r().xoinfo(out, qel::info_member, &member), 0);
    EXPECT_EQ(std::string(member.text, static_cast<std::size_t>(member.length)), "DATA1");

    OutputRow into{};
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r().xvgeti(out, 2, &getter), 0);
    ASSERT_EQ(r().xvgetd(getter, 1, qel::get_mode_double, 8, &into.x), 0);
    ASSERT_EQ(r().xvgetd(getter, 2, qel::get_mode_raw, 12, into.name), 0);
    r().xvgete(getter);
    const auto first = read_all(r(), out, getter, &into);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], (std::pair<double, std::string>{1.5, "alpha"}));
    EXPECT_EQ(first[1], (std::pair<double, std::string>{-2, "beta "}));
    EXPECT_TRUE(std::isnan(first[2].first));
    // xopnt2 goes back to the first observation
    ASSERT_EQ(r().xopnt2(out), 0);
    EXPECT_EQ(read_all(r(), out, getter, &into).size(), 3u);
    // an ended getter delivers nothing more
    ASSERT_EQ(r().xopnt2(out), 0);
    ASSERT_EQ(r().xvgett(getter), 0);
    into.x = 99;
    EXPECT_EQ(read_all(r(), out, getter, &into).size(), 3u);
    EXPECT_EQ(into.x, 99);

    EXPECT_EQ(r().xoclose(out, 1), 0);
    data_step_ended(*session, session->data(), 0);
    EXPECT_TRUE(files().empty()) << files().size();
    EXPECT_FALSE(logged(116));
}

TEST_F(DataSets, ReopeningNeedsADefinedOutput)
{
    qel::DataSet* in = nullptr;
    write("in.csv", "a\n1\n");
    in = open("in");
    ASSERT_NE(in, nullptr);
    EXPECT_NE(r().xoreopn(in, 0), 0);
    qel::DataSet* out = create_output_data_set(*session, "T", "", nullptr);
    EXPECT_NE(r().xoreopn(out, 0), 0);
    // a copy left open at the end of the step is removed too
    qel::DataSet* copy = create_output_data_set(*session, "T", "", nullptr);
    ASSERT_EQ(write_output(r(), copy, {row(1, "x")}), 0);
    ASSERT_EQ(r().xoreopn(copy, 0), 0);
    data_step_ended(*session, session->data(), 0);
    EXPECT_EQ(files(), (std::vector<std::string>{"in.csv"}));
}

TEST_F(DataSets, CopiedVariablesTakeTheCurrentObservationWhenAsked)
{
    write("in.csv", "a,b\n1,x\n2,y\n");
    qel::DataSet* in = open("in");
    ASSERT_NE(in, nullptr);
    for (int flags : {0, qel::copy_current_values}) {
        qel::DataSet* out = create_output_data_set(*session, "T", flags ? "CURRENT" : "GROUP", nullptr);
        qel::ValuePutter* putter = nullptr;
        ASSERT_EQ(r().xvputi(out, 2, 32, &putter), 0);
        const std::int32_t numbers[2] = {1, 2};
        ASSERT_EQ(r().xvputcv(putter, in, numbers, 2, flags), 0);
        ASSERT_EQ(r().xvpute(putter), 0);
        r().xopnt2(in);
        qel::ReadRequest read{in, 0x48, qel::read_operation_next, 0};
        while (r().xybyget(&read) == 0 && read.observation != 0) {
            r().xyvput(putter, 0);
            qel::DataSetCursor cursor{};
            cursor.data_set = out;
            cursor.mode = qel::cursor_mode_write;
            ASSERT_EQ(out->routines->write(&cursor), 0);
        }
        r().xvputt(putter);
    }
    data_step_ended(*session, session->data(), 0);
    EXPECT_EQ(read("current.csv"), "a,b\n1,x\n2,y\n");
    EXPECT_EQ(read("group.csv"), "a,b\n1,x\n1,x\n");
}
