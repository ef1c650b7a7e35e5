// Input records parsed ahead by worker threads come out exactly as read directly: the same
// rows, offsets and line counts, across chunk edges placed everywhere, rewinds and jumps,
// odd records, and when the read-ahead cannot have its memory or its threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <tuple>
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

// One read_row_at call as the step saw it.
struct Seen {
    std::size_t offset;
    bool ok;
    std::size_t next;
    int lines;
    std::vector<std::uint64_t> bits;
    std::vector<std::string> texts;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    out << "{at " << s.offset << (s.ok ? " ok" : " end") << " next " << s.next << " lines " << s.lines << " [";
    for (std::uint64_t b : s.bits) out << std::bit_cast<double>(b) << ' ';
    for (const std::string& t : s.texts) out << '"' << t << "\" ";
    return out << "]}";
}

struct ReadAheadRun {
    std::string member;
    std::vector<Seen> seen;
    std::vector<int> notes;   // host messages of the step
    bool ahead_used = false;  // the read-ahead was running at some read
};
ReadAheadRun* current_run = nullptr;

Seen read_at(DataSetState& ds, std::size_t offset)
{
    Seen s{offset, false, 7, -1, {}, {}};
    s.ok = read_row_at(ds, offset, &ds.candidate, &s.next, &s.lines);
    if (s.ok)
        for (std::size_t k = 0; k < ds.variables.size(); ++k) {
            if (ds.variables[k].type == qel::variable_numeric) s.bits.push_back(std::bit_cast<std::uint64_t>(ds.candidate.numbers[k]));
            else s.texts.push_back(ds.candidate.texts[k]);
        }
    if (ds.read_ahead) current_run->ahead_used = true;
    return s;
}

// Reads the whole data set record by record, then again from the start after a rewind,
// then from a record in the middle, reading each record twice now and then (as the end
// of a BY group does), and jumping back a few records (as a rewind to a group's start).
void read_ahead_step()
{
    ReadAheadRun& run = *current_run;
    Session& session = *Session::current();
    std::string error;
    qel::DataSet* handle = open_input_data_set(session, "T", run.member, &error);
    ASSERT_NE(handle, nullptr) << error;
    DataSetState& ds = *state_of(handle);
    std::vector<std::size_t> starts;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t offset = ds.data_start;
        for (int i = 0;; ++i) {
            Seen s = read_at(ds, offset);
            run.seen.push_back(s);
            if (!s.ok) break;
            if (pass == 0) starts.push_back(offset);
            if (pass == 1 && i % 7 == 3) run.seen.push_back(read_at(ds, offset));
            if (pass == 1 && i % 11 == 5 && i >= 3) {
                // back to a group's start, then on again
                const std::size_t back = starts[static_cast<std::size_t>(i - 3)];
                Seen again = read_at(ds, back);
                run.seen.push_back(again);
                run.seen.push_back(read_at(ds, again.next));
            }
            offset = s.next;
        }
    }
    for (std::size_t k = starts.size() / 2; k < starts.size(); k += 1 + k % 3) run.seen.push_back(read_at(ds, starts[k]));
}

struct Settings {
    std::size_t least;
    std::size_t rows;
    unsigned workers;
    long failing_heap_request = 0;
    bool refuse_threads = false;
};

class ReadAhead : public qeltest::SessionFolderTest {
protected:
    // A fresh session with the read-ahead set up as asked.
    void start_session(const Settings& settings)
    {
        session.reset();
        session = std::make_unique<Session>(&log, nullptr);
        session->data().libraries["T"] = dir;
        session->data().read_ahead_least = settings.least;
        session->data().read_ahead_rows = settings.rows;
        session->data().read_ahead_workers = settings.workers;
        session->test_control().refuse_read_ahead_threads = settings.refuse_threads;
        if (settings.failing_heap_request > 0) session->add_pool_fault(PoolFault{0x1001, settings.failing_heap_request, false});
    }
    ReadAheadRun run(const std::string& member, const Settings& settings)
    {
        start_session(settings);
        ReadAheadRun result;
        result.member = member;
        current_run = &result;
        EXPECT_EQ(session->run_step(read_ahead_step, "TEST"), 0);
        current_run = nullptr;
        for (const auto& m : session->messages()) result.notes.push_back(m.catalog * 1000 + m.number);
        return result;
    }
    long heap_requests() const
    {
        auto it = session->request_counts().find(0x1001);
        return it == session->request_counts().end() ? 0 : it->second;
    }
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();
};

// Records of assorted lengths in three numeric columns, with `extra` every so often.
std::string records(int count, const std::vector<std::string>& extra)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i / 9) + "," + std::to_string(i * 0.37 - 11) + "," + (i % 4 == 0 ? "1e-3" : std::to_string(i)) + "\n";
        if (!extra.empty() && i % 13 == 6) text += extra[static_cast<std::size_t>(i / 13) % extra.size()];
    }
    return text;
}

TEST_F(ReadAhead, RowsAreTheRowsReadDirectlyWhereverTheChunksEnd)
{
    const std::vector<std::tuple<const char*, std::string, bool>> files = {
        // name, text, whether the read-ahead should be running at some point
        {"blank", "g,x,y\n\n1,2,3\n" + records(300, {"\n", "\n\n\n", "\r\n", "\r\n\n"}) + "\n\n", true},
        {"crlf", "g,x,y\r\n1,2,3\r\n\r\n" + records(200, {"5,6,7\r\n", "\r\n8,.,9\r\n"}) + "4,5,6\r\n", true},
        {"missing", "g,x,y\n" + records(250, {"1,.,.A\n", "2,._,\n", ",,\n", "3, .z ,.\n", "4,.B,  \n"}), true},
        {"trailing", "g,x\n" + std::string("1,\n2,3\n,\n4,5\n5,\n") + "6,7\n8,\n9,10\n10,11\n11,\n12,", true},
        {"no_end", "g,x,y\n" + records(120, {}) + "7,8,9", true},
        {"blank_at_end", "g,x,y\n" + records(150, {"\n"}) + "\n\n", true},
        {"quoted_late", "g,x,y\n" + records(400, {}) + "1,\"2.5\",3\n" + records(40, {}), true},
        {"one_variable", "x\n1\n\n2\n.\n\n\n" + std::string(100, '\n') + "3.5\n4\n\n", true},
        {"text",
         "s,x,t\n" +
             [] {
                 std::string t;
                 for (int i = 0; i < 300; ++i)
                     t += std::string(i % 3 == 0 ? "" : "lot ") + std::to_string(i % 17) + "," + std::to_string(i) + "," +
                          std::string(static_cast<std::size_t>(i % 23), 'a' + i % 26) + (i % 5 == 0 ? "  \r\n" : "\n") +
                          (i % 29 == 0 ? "\n" : "");
                 return t;
             }(),
         true},
        {"short_after_long",
         "g,x\n" +
             [] {
                 std::string t;
                 for (int i = 0; i < 60; ++i) t += "100000000,0.12345678901234567\n";
                 for (int i = 0; i < 300; ++i) t += "1,2\n";
                 for (int i = 0; i < 60; ++i) t += "100000000,0.12345678901234567\n";
                 return t;
             }(),
         true},
    };
    // the text column is cut to 12 characters: noted once
    write("text.schema", "name,type,length\nt,char,12\n");
    for (const auto& [name, text, used] : files) {
        write(std::string(name) + ".csv", text);
        const ReadAheadRun direct = run(name, {never, 0, 0});
        ASSERT_GT(direct.seen.size(), 10u) << name;
        ASSERT_FALSE(direct.ahead_used) << name;
        if (std::string(name) == "text") {
            ASSERT_EQ(std::count(direct.notes.begin(), direct.notes.end(), 1109), 1);
        }
        for (std::size_t rows : {1, 2, 3, 5, 17, 4096})
            for (unsigned workers : {1u, 3u}) {
                const ReadAheadRun ahead = run(name, {0, rows, workers});
                EXPECT_EQ(ahead.notes, direct.notes) << name;
                EXPECT_EQ(ahead.seen, direct.seen) << name << ", " << rows << " rows a chunk, " << workers << " workers";
                // (a quote in the first chunk ends the read-ahead at once)
                if (rows < 100) {
                    EXPECT_EQ(ahead.ahead_used, used) << name << ", " << rows << " rows a chunk";
                }
            }
    }
}

// BY groups read through the routine vector, with rewinds of the group and of the data set.
std::vector<std::pair<std::int64_t, std::uint64_t>> groups_seen;
void by_group_step()
{
    const qel::HostRoutines& r = *Session::current()->gcb()->routines;
    Session& session = *Session::current();
    qel::DataSet* ds = open_input_data_set(session, "T", "groups", nullptr);
    ASSERT_NE(ds, nullptr);
    ASSERT_TRUE(attach_by_variables(ds, {{"g"}}, false, nullptr));
    qel::ValueGetter* getter = nullptr;
    double x = 0;
    ASSERT_EQ(r.xvgeti(ds, 1, &getter), 0);
    ASSERT_EQ(r.xvgetd(getter, 2, qel::get_mode_analysis, 8, &x), 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (int g; (g = r.xbynext(ds)) > 0;) {
            for (int time = 0; time < (g % 3 == 0 ? 2 : 1); ++time) {
                if (time > 0) r.xbyrwnd(ds, 66);
                qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
                while (r.xybyget(&request) == 0 && request.observation != 0) {
                    r.xyvget(getter, 0);
                    groups_seen.emplace_back(request.observation, std::bit_cast<std::uint64_t>(x));
                }
            }
            groups_seen.emplace_back(-g, 0);
        }
        r.xbyrwnd(ds, 70);
    }
}

TEST_F(ReadAhead, ByGroupsWithRewindsAndShortagesReadAsDirectly)
{
    std::string text = "g,x\n";
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i / 70) + ",";
        switch (i % 97) {
        case 3: text += ".A\n"; break;
        case 7: text += std::to_string(i) + ".5\r\n"; break;
        case 11: text += std::string("\n") + std::to_string(i / 70) + ",0.1\n"; break;
        default: text += std::to_string(i * 0.001 - 7.3) + "\n"; break;
        }
    }
    write("groups.csv", text);
    auto seen = [&](const Settings& settings) {
        groups_seen.clear();
        start_session(settings);
        EXPECT_EQ(session->run_step(by_group_step, "TEST"), 0);
        return groups_seen;
    };
    const auto direct = seen({never, 0, 0});
    ASSERT_GT(direct.size(), 6000u);
    const long direct_requests = heap_requests();
    for (std::size_t rows : {3, 50, 1000}) EXPECT_EQ(seen({0, rows, 3}), direct) << rows << " rows a chunk";
    const long requests = heap_requests();
    ASSERT_GT(requests, direct_requests);  // the read-ahead took its ring
    for (long n = 1; n <= requests; ++n) EXPECT_EQ(seen({0, 50, 2, n}), direct) << "heap request " << n << " refused";
    EXPECT_EQ(seen({0, 50, 2, 0, true}), direct) << "no thread";
}

// Reads every record in order, into the step's row and now and then into a fresh one (which
// has no sizes yet), and a second data set in between, so that the reader's pace against
// the workers' varies: the workers wait for room at every fill of the ring.
struct PacedRead {
    std::vector<Seen> seen;
    bool ahead_used = false;
};
PacedRead* paced = nullptr;

void paced_step()
{
    Session& session = *Session::current();
    std::string error;
    qel::DataSet* handle = open_input_data_set(session, "T", "paced", &error);
    ASSERT_NE(handle, nullptr) << error;
    qel::DataSet* other = open_input_data_set(session, "T", "other", &error);
    ASSERT_NE(other, nullptr) << error;
    DataSetState& ds = *state_of(handle);
    DataSetState& os = *state_of(other);
    std::size_t offset = ds.data_start, other_offset = os.data_start;
    for (int i = 0;; ++i) {
        Row fresh;
        Row* row = i % 5 == 2 ? &fresh : &ds.candidate;
        Seen s{offset, false, 7, -1, {}, {}};
        s.ok = read_row_at(ds, offset, row, &s.next, &s.lines);
        if (s.ok)
            for (double x : row->numbers) s.bits.push_back(std::bit_cast<std::uint64_t>(x));
        paced->seen.push_back(s);
        if (!s.ok) break;
        offset = s.next;
        // the other data set's reading now and then, at various lengths
        for (int k = 0; k < i % 37; ++k) {
            std::size_t next = 0;
            int lines = 0;
            if (!read_row_at(os, other_offset, &os.candidate, &next, &lines)) break;
            other_offset = next;
        }
    }
    paced->ahead_used = ds.read_ahead != nullptr;
}

// Every ring size from one worker (two slots) to four, with chunks of one row on: waiting
// workers are woken only when half the ring is free or the reader would wait, and the
// reading still comes out as read directly, all to the end.
TEST_F(ReadAhead, WorkersWaitingForRoomAreWokenAtEveryRingSize)
{
    write("paced.csv", "g,x,y\n" + records(2500, {"1,.A,2\n", "\n"}));
    write(
        "other.csv", "a\n" + [] {
            std::string t;
            for (int i = 0; i < 3000; ++i) t += std::to_string(i * 0.5) + "\n";
            return t;
        }());
    auto read = [&](const Settings& settings) {
        PacedRead result;
        paced = &result;
        start_session(settings);
        EXPECT_EQ(session->run_step(paced_step, "TEST"), 0);
        paced = nullptr;
        return result;
    };
    const PacedRead direct = read({never, 0, 0});
    ASSERT_GT(direct.seen.size(), 2500u);
    ASSERT_FALSE(direct.seen.back().ok);
    for (unsigned workers : {1u, 2u, 3u, 4u})
        for (std::size_t rows : {1, 2, 7, 64}) {
            const PacedRead ahead = read({0, rows, workers});
            EXPECT_TRUE(ahead.ahead_used) << workers << " workers, " << rows << " rows a chunk";
            EXPECT_EQ(ahead.seen, direct.seen) << workers << " workers, " << rows << " rows a chunk";
        }
}

// A step reading data set "keyed" group by group through getter entries of every kind, as
// a procedure with BY and CLASS variables does: what each call gave, in order.
struct KeyedLayout {
    std::vector<std::pair<int, const char*>> by;  // variable number, name
    int class_variable;
    int class_type;
};
const KeyedLayout* keyed_layout = nullptr;
std::vector<std::string>* keyed_seen = nullptr;
bool keyed_ahead_used = false;

void keyed_step()
{
    const qel::HostRoutines& r = *Session::current()->gcb()->routines;
    std::vector<std::string>& seen = *keyed_seen;
    qel::DataSet* ds = open_input_data_set(*Session::current(), "T", "keyed", nullptr);
    ASSERT_NE(ds, nullptr);
    std::vector<ByVariable> by;
    for (const auto& part : keyed_layout->by) by.push_back({part.second});
    ASSERT_TRUE(attach_by_variables(ds, by, false, nullptr));
    const int c = keyed_layout->class_variable;
    const bool numeric_class = keyed_layout->class_type == qel::variable_numeric;
    struct Entry {
        int variable, mode, length;
    };
    std::vector<Entry> entries = {
        {1, qel::get_mode_analysis, 8}, {c, qel::get_mode_formatted, 12}, {c, qel::get_mode_formatted, 3}, {c, qel::get_mode_raw, 10}};
    if (numeric_class) entries.push_back({c, qel::get_mode_double, 8});
    for (const auto& part : keyed_layout->by) entries.push_back({part.first, qel::get_mode_formatted, 6});
    std::vector<std::vector<char>> buffers;
    qel::ValueGetter* getter = nullptr;
    ASSERT_EQ(r.xvgeti(ds, static_cast<int>(entries.size()), &getter), 0);
    for (const Entry& e : entries) {
        buffers.emplace_back(static_cast<std::size_t>(e.length), '#');
        ASSERT_EQ(r.xvgetd(getter, e.variable, e.mode, e.length, buffers.back().data()), 0);
    }
    ASSERT_EQ(r.xvgete(getter), 0);
    for (int pass = 0; pass < 2; ++pass) {
        int g;
        while ((g = r.xbynext(ds)) > 0) {
            for (int time = 0; time < (g % 4 == 1 ? 2 : 1); ++time) {
                if (time > 0) r.xbyrwnd(ds, 66);
                seen.push_back("group " + std::to_string(g));
                qel::ReadRequest request{ds, 0x48, qel::read_operation_next, 0};
                while (r.xybyget(&request) == 0 && request.observation != 0) {
                    ASSERT_EQ(r.xyvget(getter, 0), 0);
                    std::string line = std::to_string(request.observation) + " " + std::to_string(ds->current_observation) + " " +
                                       std::to_string(ds->by_observation) + " |";
                    for (const auto& b : buffers) line += std::string(b.data(), b.size()) + "|";
                    seen.push_back(line);
                }
                seen.push_back("end " + std::to_string(request.observation) + " " + std::to_string(ds->by_observation));
            }
            if (state_of(ds)->read_ahead) keyed_ahead_used = true;
        }
        seen.push_back("next " + std::to_string(g));
        r.xbyrwnd(ds, 70);
    }
}

// The observations of every BY group, read through the read-ahead's rows (and the short
// path that takes them while the BY values keep their bits), are those read directly:
// the same group ends, observation numbers, values and texts, wherever groups end against
// the chunks. Keys equal in value but not in bits (minus zero) stay in one group, missing
// kinds are groups of their own, CLASS values share the formatted store's slots, and data
// not sorted give the same error at the same observation.
TEST_F(ReadAhead, ByGroupsAndTheirValuesAreThoseReadDirectlyWhereverTheChunksEnd)
{
    // CLASS values: integers, values sharing one home slot of the formatted store, minus
    // zero and missing kinds
    std::vector<std::string> class_texts;
    for (int i = 0; i < 97; ++i) class_texts.push_back(std::to_string(i));
    std::map<int, std::vector<double>> by_slot;
    for (int i = 1; i < 100000 && class_texts.size() < 120; ++i) {
        const double v = i * 1000.0 + 0.5;
        const auto slot = static_cast<int>((std::bit_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 56);
        auto& group = by_slot[slot];
        group.push_back(v);
        if (group.size() == 12)
            for (double x : group) class_texts.push_back(number_file_text(x));
    }
    for (const char* t : {"-0", "0.0", ".", ".A", "._", "1e300"}) class_texts.push_back(t);

    // BY keys in ascending order, each written several ways; a group's length cycles
    // through short and long ones, so that its end meets every place in a chunk
    const std::vector<std::vector<const char*>> number_keys = {{"._"},
                                                               {"."},
                                                               {".A"},
                                                               {".Z"},
                                                               {"-7.5", "-7.50"},
                                                               {"-0", "0", "0.0", "-0.0"},
                                                               {"1e-300"},
                                                               {"1", "1.0", "1e0"},
                                                               {"2"},
                                                               {"2.0000000000000004"},
                                                               {"3"}};
    const std::vector<std::vector<const char*>> text_keys = {{"a"},        {"b", "b "}, {"ba"}, {"bb"}, {"c"}, {"ca"},
                                                             {"d", "d  "}, {"e"},       {"f"},  {"g"},  {"h"}};
    const std::vector<int> lengths = {1, 2, 3, 5, 8, 13, 64, 1, 1, 30, 7, 4};
    struct Layout {
        const char* name;
        KeyedLayout layout;
        std::string header;
        std::string schema;
        bool unsorted;
    };
    const std::vector<Layout> layouts = {
        {"one numeric key", {{{2, "g"}}, 3, qel::variable_numeric}, "x,g,c", "", false},
        {"two numeric keys", {{{2, "g"}, {4, "h"}}, 3, qel::variable_numeric}, "x,g,c,h", "", false},
        {"character class", {{{2, "g"}}, 3, qel::variable_character}, "x,g,c", "name,type,length\nc,char,4\n", false},
        {"character key", {{{2, "g"}}, 3, qel::variable_numeric}, "x,g,c", "name,type,length\ng,char,5\n", false},
        {"not sorted", {{{2, "g"}}, 3, qel::variable_numeric}, "x,g,c", "", true},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const bool two_keys = l.layout.by.size() == 2;
        const auto& keys = l.schema.find("g,char") != std::string::npos ? text_keys : number_keys;
        std::string text = l.header + "\n";
        std::vector<std::vector<int>> expected;  // the observation numbers of each group
        int row = 0;
        for (std::size_t round = 0; round < (l.unsorted ? 2u : 1u); ++round)
            for (std::size_t k = 0; k < keys.size(); ++k)
                for (int h = 0; h < (two_keys ? 3 : 1); ++h) {
                    expected.emplace_back();
                    const int length = lengths[(k * 3 + static_cast<std::size_t>(h) + round) % lengths.size()];
                    for (int i = 0; i < length; ++i, ++row) {
                        expected.back().push_back(row + 1);
                        const auto& ways = keys[k];
                        text += std::to_string(row * 0.25 - 3) + "," + ways[static_cast<std::size_t>(i) % ways.size()] + "," +
                                class_texts[static_cast<std::size_t>(row * 7) % class_texts.size()];
                        if (two_keys) text += "," + std::to_string(h);
                        text += "\n";
                    }
                }
        write("keyed.csv", text);
        if (l.schema.empty()) fs::remove(dir + "/keyed.schema");
        else write("keyed.schema", l.schema);

        keyed_layout = &l.layout;
        auto read = [&](const Settings& settings, bool* ahead_used) {
            std::vector<std::string> seen;
            keyed_seen = &seen;
            keyed_ahead_used = false;
            start_session(settings);
            EXPECT_EQ(session->run_step(keyed_step, "TEST"), 0);
            for (const auto& m : session->messages())
                seen.push_back("message " + std::to_string(m.catalog * 1000 + m.number) + " " + m.text);
            keyed_seen = nullptr;
            *ahead_used = keyed_ahead_used;
            return seen;
        };
        bool used = false;
        const std::vector<std::string> direct = read({never, 0, 0}, &used);
        ASSERT_FALSE(used);

        // the direct reading against the groups as written (first pass, groups read once)
        std::vector<std::vector<int>> groups;
        bool collecting = false;
        for (const std::string& line : direct) {
            if (line.rfind("next", 0) == 0) break;
            if (line.rfind("group ", 0) == 0) {
                // (a rewound group is read again under its number)
                collecting = static_cast<std::size_t>(std::stoi(line.substr(6))) != groups.size();
                if (collecting) groups.emplace_back();
            } else if (collecting && std::isdigit(static_cast<unsigned char>(line[0]))) {
                groups.back().push_back(std::stoi(line));
            }
        }
        if (l.unsorted) {
            // the second round's first key is below the first round's last: the error ends the reading there
            expected.resize(keys.size() * 1);
            bool error_seen = false;
            for (const std::string& line : direct) error_seen = error_seen || line.rfind("message ", 0) == 0;
            EXPECT_TRUE(error_seen);
        }
        EXPECT_EQ(groups, expected);

        for (std::size_t rows : {1, 2, 3, 7, 64})
            for (unsigned workers : {1u, 3u}) {
                const std::vector<std::string> ahead = read({0, rows, workers}, &used);
                EXPECT_TRUE(used) << rows << " rows a chunk";
                EXPECT_EQ(ahead, direct) << rows << " rows a chunk, " << workers << " workers";
            }
    }
}

}  // namespace
