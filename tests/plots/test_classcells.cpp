// The order of the CLASS cells (every ORDER= code at both levels), the key cell from the
// KEYLEVEL= values with its messages, the comparative cell matrix with and without the
// key-cell move, storage failures, and the cells of a CLASS read through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/connection.h"
#include "plots/plots.h"
#include "procedure/reader.h"
#include "procedure/work.h"
#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/services.h"
#include "records/plots.h"
#include "tests/support/library_folder.h"
#include "tests/support/test_host.h"

namespace {

using qel::ClassCell;
using qel::ClassDescriptor;

// The ORDER= codes as the tests store them in ClassDescriptor::orders. place() itself acts on FREQ
// and DATA alone; for the other two the cell's value, raw text and formatted text are enough to
// sort by.
constexpr int FREQ = 0, DATA = 1, INTERNAL = 2, FORMATTED = 3;

// The arranged cells of one level are chained through links.left. The callers follow it after
// unickey or capin has set first_cell, since until then the cells hang in a tree.
ClassCell* next(const ClassCell* c) { return static_cast<ClassCell*>(c->links.left); }
// A cell's text is blank-padded and not ended by a null, so text_length bounds it. Leading blanks
// belong to the text: "  b" has length 3.
std::string text_of(const ClassCell* c) { return std::string(c->text, c->text_length); }

// Gives the texts in list order. A null head gives an empty vector, so a grouping without cells
// can be compared in the same way.
std::vector<std::string> texts(const ClassCell* head)
{
    std::vector<std::string> out;
    for (const ClassCell* c = head; c; c = next(c)) out.push_back(text_of(c));
    return out;
}

// One CLASS grouping built by hand the way the reader builds it: cells keyed by their
// blank-padded formatted value in balanced trees, order keys by the ORDER= codes.
struct Level {
    std::string name = "c";
    int type = 1;  // 1 numeric, 2 character
    // The width of the formatted value, which is also the number of bytes compared as the tree
    // key. A Value's text must not be longer than this.
    int width = 8;
    // Used for type 2 only; set_up stores 0 for a numeric level.
    int raw_length = 8;
    int order = INTERNAL;
    int missing = 0;
    // At most 16 characters, because set_up copies it over a blank field of 16. Empty means that
    // KEYLEVEL= was not given for this level.
    std::string key;  // KEYLEVEL=
};

// An observation's CLASS values: the formatted text, and the internal value (a number, or
// the raw text of a character variable). `number` is missing when not given.
struct Value {
    // The text identifies the cell: two values with the same padded text fall into one cell, even
    // when their numbers differ, and the cell keeps the number that came first.
    std::string text;
    double number = 0;
    std::string raw;
};

// Holds the context and both groupings that the tests hand to unickey and unicmh3. The order of
// calls is set_up, then observe, then unickey, then requests and unicmh3. set_up stores a pointer
// to the object's own descriptor array in the context, so a Built must not be copied or moved
// afterwards; in_step passes it by reference.
struct Built {
    qel::ProcedureContext c{};
    ClassDescriptor descriptors[2]{};
    // One running number for both descriptors. It serves as the DATA order key, so a smaller key
    // means an earlier first appearance.
    int observations = 0;

    // Describes one grouping and may be called once for each descriptor. The context counts two
    // descriptors from the first call on, and the one not set up stays zeroed.
    void set_up(int descriptor, const std::vector<Level>& levels, int nokeymove = 0)
    {
        // Created on the first call only, so that setting up the second descriptor does not
        // replace the pool that holds the first one's cells.
        if (c.by_pool == nullptr) c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        c.class_descriptors = descriptors;
        c.class_descriptor_count = 2;
        ClassDescriptor& d = descriptors[descriptor];
        d.variable_count = static_cast<int>(levels.size());
        int widest = 0, widest_raw = 0;
        for (int l = 0; l < d.variable_count; ++l) {
            const Level& v = levels[static_cast<std::size_t>(l)];
            d.types[l] = v.type;
            d.formatted_lengths[l] = v.width;
            // The zero for a numeric level makes place() copy no raw text, and keeps such a level
            // from widening the cell.
            d.raw_lengths[l] = v.type == 2 ? v.raw_length : 0;
            d.orders[l] = v.order;
            d.missing[l] = v.missing;
            d.names[l].length = static_cast<std::int16_t>(v.name.size());
            std::memcpy(d.names[l].text, v.name.data(), v.name.size());
            // The whole field is blanked first so that a short key is followed by blanks.
            std::memset(d.key_levels[l], ' ', 16);
            std::memcpy(d.key_levels[l], v.key.data(), v.key.size());
            d.key_level_lengths[l] = static_cast<int>(v.key.size());
            widest = std::max(widest, v.width);
            widest_raw = std::max(widest_raw, d.raw_lengths[l]);
        }
        // A cell is one block: the structure, then the formatted text, then the raw text. Both
        // areas take the widest level, so one size serves both levels. With character widths 4 and
        // 6 and raw lengths of 8, that is sizeof(ClassCell) + 6 + 8.
        d.cell_size = static_cast<std::int32_t>(sizeof(ClassCell)) + widest + widest_raw;
        d.nokeymove = nokeymove;
    }

    // Finds or adds the cell of value v in the tree at *root and gives that cell. It always builds
    // a new cell first, because the tree routine needs a complete key to compare, and gives the
    // block back when the value is already there.
    ClassCell* place(ClassDescriptor& d, ClassCell** root, int level, const Value& v, int frequency)
    {
        // The same maximum as in set_up. The raw text has to start behind the widest formatted
        // text, or it would run past the end of the block or into the key.
        int widest = 0;
        for (int l = 0; l < d.variable_count; ++l) widest = std::max(widest, d.formatted_lengths[l]);
        auto* cell = static_cast<ClassCell*>(qel::vmalcp_handler(c.by_pool, static_cast<std::size_t>(d.cell_size), 0x2002));
        cell->text = qel::class_cell_buffers(cell);
        cell->raw_text = cell->text + widest;
        // Blanks both text areas, as the tree compares the full formatted width. Without the
        // padding, two cells for "a" could differ in the bytes behind the letter and the value
        // would get two cells.
        std::memset(cell->text, ' ', static_cast<std::size_t>(d.cell_size) - sizeof(ClassCell));
        std::memcpy(cell->text, v.text.data(), v.text.size());
        // The level's own width, not the widest one: it is what the tree key covers, while
        // text_length is what the value really fills.
        cell->text_width = static_cast<std::uint16_t>(d.formatted_lengths[level]);
        cell->text_length = static_cast<std::uint16_t>(v.text.size());
        // Cuts the raw text to the level's raw length, which is 0 for a numeric level, so nothing
        // is copied there.
        const std::size_t raw = std::min(v.raw.size(), static_cast<std::size_t>(d.raw_lengths[level]));
        std::memcpy(cell->raw_text, v.raw.data(), raw);
        cell->raw_width = static_cast<std::uint16_t>(d.raw_lengths[level]);
        cell->raw_length = static_cast<std::uint16_t>(raw);
        cell->value = v.number;
        // The routine takes the address of the root because an insertion into a balanced tree can
        // change it. The result is written back below, into the descriptor or into the owning
        // first-level cell.
        void* top = *root;
        // The key is the formatted text, found at offset sizeof(ClassCell) with the level's width.
        // The call gives the new cell when it was inserted, or the older cell with an equal key.
        auto* found = static_cast<ClassCell*>(qel::ztrebld(&top, cell, d.formatted_lengths[level], sizeof(ClassCell)));
        *root = static_cast<ClassCell*>(top);
        // Added for new and repeated values alike: c seen with 2 and then 3 ends with the key 5.
        if (d.orders[level] == FREQ) found->order_key += frequency;
        // Set only when the cell is new, so a repeated value keeps the number of its first
        // appearance.
        if (found == cell && d.orders[level] == DATA) found->order_key = observations;
        // The older cell stays in the tree and the duplicate is linked nowhere, so it can be
        // released here. The pointer given back is the older cell.
        if (found != cell) qel::vmfree_handler(c.by_pool, cell);
        return found;
    }

    // One observation of descriptor `k` with `frequency`.
    void observe(int k, const std::vector<Value>& values, int frequency = 1)
    {
        // Counted before the cells are placed, so the first observation has the number 1.
        ++observations;
        ClassDescriptor& d = descriptors[k];
        ClassCell* first = place(d, &d.cell_tree, 0, values[0], frequency);
        // Each first-level cell roots its own second-level tree. The same second value under p and
        // under q is therefore two cells with separate frequencies and first appearances, which
        // unickey has to bring together into one common order.
        if (d.variable_count == 2) place(d, &first->second_level, 1, values[1], frequency);
    }

    // Plot requests over the given descriptors, in order.
    void requests(const std::vector<int>& which)
    {
        auto n = which.size();
        c.plot_requests = static_cast<qel::PlotRequest*>(qel::vmalcp_handler(c.by_pool, sizeof(qel::PlotRequest) * n, 0x2002));
        for (std::size_t i = 0; i < n; ++i) {
            c.plot_requests[i].kind = qel::plot_histogram;
            c.plot_requests[i].class_descriptor = &descriptors[which[i]];
        }
        c.plot_request_count = static_cast<int>(n);
    }
};

// The raw text stays empty; a numeric level is ordered by the number.
Value num(const std::string& text, double x) { return {text, x, ""}; }
// Separate formatted and raw texts, for cases where the two sort differently. The shorter form
// below uses one text for both.
Value chr(const std::string& text, const std::string& raw) { return {text, 0, raw}; }
Value chr(const std::string& text) { return {text, 0, text}; }

// Runs `body` inside a step of a fresh host and gives the message ids.
template <class F>
std::string in_step(qeltest::TestHost& host, F body)
{
    // The Built lives only inside the step, so tests copy what they need later into outer
    // variables. An ASSERT_ that fails in the body leaves just the body: the ids are still
    // returned and the test goes on.
    host.step([&] {
        Built b;
        body(b);
    });
    return host.message_ids();
}

// Gives the arguments of the first message with this id. When there is none the result is empty,
// so a comparison with expected arguments fails instead of reading a message that was not written.
std::vector<std::string> message_args(const qeltest::TestHost& host, int catalog, int number)
{
    for (const auto& m : host.session.messages())
        if (m.catalog == catalog && m.number == number) return m.args;
    return {};
}

// ---------------------------------------------------------------------------------------
// one CLASS variable: each ORDER= code
// ---------------------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    Level level;
    std::vector<std::pair<Value, int>> observations;  // value, frequency
    std::vector<std::string> expected;
};

// Each case runs in a host of its own, so messages and return codes do not carry over. The
// observations are given out of the expected order, so that the tree's formatted order or the
// order of arrival cannot pass for the right one by chance in the sorted cases.
TEST(ClassCells, OneVariableFollowsItsOrderCode)
{
    const double dot = qel::missing_value;
    const double dot_a = qel::missing_of_code(3);
    // numeric, missing_kept and character keep the default INTERNAL order. For the numeric ones
    // -1, 9, 10 is the expected order, where FORMATTED gives -1, 10, 9 because "1" sorts before
    // "9".
    Level numeric, missing_kept, character, freq, data, formatted;
    missing_kept.missing = 1;
    character.type = freq.type = data.type = 2;
    freq.order = FREQ;
    data.order = DATA;
    formatted.order = FORMATTED;
    const std::vector<OrderCase> cases = {
        // frequencies 5, 3, 5 in the order of appearance b, a, c: ties in formatted order
        {"FREQ", freq, {{chr("b"), 5}, {chr("a"), 3}, {chr("c"), 2}, {chr("c"), 3}}, {"b", "c", "a"}},
        {"FREQ ties over many values", freq, {{chr("d"), 1}, {chr("c"), 1}, {chr("b"), 2}, {chr("a"), 1}}, {"b", "a", "c", "d"}},
        {"DATA", data, {{chr("c"), 1}, {chr("a"), 4}, {chr("c"), 1}, {chr("b"), 1}}, {"c", "a", "b"}},
        {"INTERNAL numeric", numeric, {{num("10", 10), 1}, {num("9", 9), 1}, {num("-1", -1), 1}}, {"-1", "9", "10"}},
        {"INTERNAL numeric with MISSING",
         missing_kept,
         {{num("10", 10), 1}, {num(".A", dot_a), 1}, {num("5", 5), 1}, {num(".", dot), 1}},
         {".", ".A", "5", "10"}},
        // the raw values order character cells, not their formatted texts
        {"INTERNAL character", character, {{chr("X1", "b"), 1}, {chr("X3", "a"), 1}, {chr("X2", "c"), 1}}, {"X3", "X1", "X2"}},
        // equal internal values keep their formatted order (no cell is lost)
        {"INTERNAL ties", numeric, {{num("b", 1), 1}, {num("a", 1), 1}, {num("c", 0), 1}, {num("d", 1), 1}}, {"c", "a", "b", "d"}},
        {"FORMATTED", formatted, {{num("10", 10), 1}, {num("9", 9), 1}, {num("-1", -1), 1}}, {"-1", "10", "9"}},
    };
    for (const OrderCase& k : cases) {
        SCOPED_TRACE(k.name);
        qeltest::TestHost host;
        const std::string ids = in_step(host, [&](Built& b) {
            b.set_up(0, {k.level});
            for (const auto& [v, f] : k.observations) b.observe(0, {v}, f);
            ClassDescriptor& d = b.descriptors[0];
            ASSERT_EQ(qel::unickey(&b.c, &d), 0);
            EXPECT_EQ(texts(d.first_cell), k.expected);
            // Counts distinct values, not observations: the first case has four observations and
            // three cells.
            EXPECT_EQ(d.cell_counts[0], static_cast<int>(k.expected.size()));
            // With one variable the second count is 1, not 0.
            EXPECT_EQ(d.cell_counts[1], 1);
            // No KEYLEVEL= is set in these cases, so the key cell is the first one in the final
            // order.
            EXPECT_EQ(d.key_cell, d.first_cell);
            // The cells now belong to the list, and unickey leaves no tree root behind.
            EXPECT_EQ(d.cell_tree, nullptr);
            EXPECT_EQ(b.c.ReturnCode, 0);
        });
        EXPECT_EQ(ids, "");
    }
}

// ---------------------------------------------------------------------------------------
// two CLASS variables: one order of second-level values for all first-level cells
// ---------------------------------------------------------------------------------------

struct TwoLevelCase {
    const char* name;
    // Applies to the second variable only. The first keeps INTERNAL, and as its raw text equals
    // its formatted text, its cells come out as p, q.
    int order;
    std::vector<std::pair<std::vector<Value>, int>> observations;
    std::vector<std::string> first;
    std::vector<std::vector<std::string>> second;  // per first-level cell in order
};

// A second-level value has one rank for the whole group, and each first-level cell lists the
// values it has by that rank. In the tie case y has 2 and z has 1 + 1 = 2, so the formatted order
// decides and p gets y, z.
TEST(ClassCells, SecondLevelOrderIsCommonToAllFirstLevelCells)
{
    const std::vector<TwoLevelCase> cases = {
        // frequencies over the whole group: x 11, y 5, z 2 (in p alone x has only 1)
        {"FREQ",
         FREQ,
         {{{chr("p"), chr("x")}, 1}, {{chr("p"), chr("y")}, 5}, {{chr("q"), chr("x")}, 10}, {{chr("q"), chr("z")}, 2}},
         {"p", "q"},
         {{"x", "y"}, {"x", "z"}}},
        // ties in formatted order over the distinct values
        {"FREQ ties",
         FREQ,
         {{{chr("q"), chr("z")}, 1}, {{chr("p"), chr("y")}, 2}, {{chr("p"), chr("z")}, 1}},
         {"p", "q"},
         {{"y", "z"}, {"z"}}},
        // first appearances in the group: y (observation 1) before x (observation 2), although
        // p, listed first, meets x first
        {"DATA", DATA, {{{chr("q"), chr("y")}, 1}, {{chr("p"), chr("x")}, 1}, {{chr("p"), chr("y")}, 1}}, {"p", "q"}, {{"y", "x"}, {"y"}}},
        {"INTERNAL",
         INTERNAL,
         {{{chr("p"), num("10", 10)}, 1}, {{chr("q"), num("9", 9)}, 1}, {{chr("p"), num("9", 9)}, 1}, {{chr("q"), num("-1", -1)}, 1}},
         {"p", "q"},
         {{"9", "10"}, {"-1", "9"}}},
        {"FORMATTED",
         FORMATTED,
         {{{chr("p"), num("10", 10)}, 1}, {{chr("q"), num("9", 9)}, 1}, {{chr("p"), num("9", 9)}, 1}, {{chr("q"), num("-1", -1)}, 1}},
         {"p", "q"},
         {{"10", "9"}, {"-1", "9"}}},
    };
    for (const TwoLevelCase& k : cases) {
        SCOPED_TRACE(k.name);
        qeltest::TestHost host;
        const std::string ids = in_step(host, [&](Built& b) {
            Level first, second;
            first.type = 2;
            // Numeric for these two codes, so that they give different results on the same data: 9
            // comes before 10 as a number, but "10" before "9" as text.
            second.type = k.order == INTERNAL || k.order == FORMATTED ? 1 : 2;
            second.order = k.order;
            b.set_up(0, {first, second});
            for (const auto& [v, f] : k.observations) b.observe(0, v, f);
            ClassDescriptor& d = b.descriptors[0];
            ASSERT_EQ(qel::unickey(&b.c, &d), 0);
            EXPECT_EQ(texts(d.first_cell), k.first);
            std::size_t distinct = 0;
            for (const auto& s : k.second) distinct = std::max(distinct, s.size());
            std::vector<std::string> all;
            // Joins the lists of the first-level cells to count the distinct second values.
            // std::unique drops neighbours only, hence the sort. In the INTERNAL case 9, 10, -1, 9
            // leaves three values, although no first-level cell has more than two.
            for (const auto& s : k.second) all.insert(all.end(), s.begin(), s.end());
            std::sort(all.begin(), all.end());
            EXPECT_EQ(d.cell_counts[1], static_cast<int>(std::unique(all.begin(), all.end()) - all.begin()));
            std::size_t i = 0;
            for (ClassCell* f = d.first_cell; f; f = next(f), ++i) {
                // Guards the index below in case there are more first-level cells than expected.
                ASSERT_LT(i, k.second.size());
                EXPECT_EQ(texts(f->second_level), k.second[i]);
                // The field second_level has two uses after unickey: in a first-level cell it
                // heads the list of its second-level cells, and in a second-level cell it points
                // up to the owner. Code that follows it must know which level it stands on.
                for (ClassCell* s = f->second_level; s; s = next(s)) EXPECT_EQ(s->second_level, f);  // the link back
            }
            // With two variables the key cell is a second-level cell; its first-level cell is
            // reached through the link back.
            EXPECT_EQ(d.key_cell, d.first_cell->second_level);
        });
        EXPECT_EQ(ids, "");
    }
}

// ---------------------------------------------------------------------------------------
// key cell from KEYLEVEL=
// ---------------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    int descriptor;  // 0 the CLASS statement's, 1 a COMPHISTOGRAM's
    // key2 takes effect only when key_second is not empty, since that is what gives the case a
    // second variable.
    std::string key1, key2;
    std::vector<std::vector<Value>> observations;
    std::string key_first, key_second;  // expected key cell (second empty with one variable)
    // The complete list of message ids in the order written, as catalog/number separated by
    // blanks.
    std::string ids;
    // The expected ReturnCode of the context: 0, or 4 when a given key was not found or matched
    // more than once.
    int code;
};

// A key that does not decide the matter is no failure: unickey still returns 0 and falls back to
// the first cell in order, or to the first match. For descriptor 1 the chosen cell is also
// reported, by 439/235 with one variable and 439/236 with two, even when the key matched.
TEST(ClassCells, KeyLevelChoosesTheKeyCellWithItsMessages)
{
    const std::vector<KeyCase> cases = {
        // the left-justified formatted value is compared
        {"leading blanks", 0, "b", "", {{chr("a")}, {chr("  b")}, {chr("c")}}, "  b", "", "", 0},
        {"not given", 0, "", "", {{chr("b")}, {chr("a")}}, "a", "", "", 0},
        {"no match", 0, "z", "", {{chr("b")}, {chr("a")}}, "a", "", "189/181", 4},
        // " b" and "b" both match: the first in order is taken
        {"two matches", 0, "b", "", {{chr("b")}, {chr(" b")}, {chr("a")}}, " b", "", "189/182", 4},
        {"COMPHISTOGRAM no match", 1, "z", "", {{chr("b")}, {chr("a")}}, "a", "", "439/66 439/67 439/235", 4},
        {"COMPHISTOGRAM two matches", 1, "b", "", {{chr("b")}, {chr(" b")}}, " b", "", "439/235", 4},
        {"COMPHISTOGRAM match", 1, "b", "", {{chr("b")}, {chr("a")}}, "b", "", "439/235", 0},
        {"two variables", 0, "q", "y", {{chr("p"), chr("x")}, {chr("q"), chr("x")}, {chr("q"), chr("y")}}, "q", "y", "", 0},
        {"two variables, second not given", 0, "q", "", {{chr("q"), chr("y")}, {chr("q"), chr("x")}}, "q", "x", "", 0},
        // the second search runs in the chosen first-level cell only
        {"two variables, second not in the chosen cell", 0, "q", "y", {{chr("p"), chr("y")}, {chr("q"), chr("x")}}, "q", "x", "189/181", 4},
        {"COMPHISTOGRAM two variables", 1, "", "y", {{chr("p"), chr("x")}, {chr("p"), chr("y")}}, "p", "y", "439/236", 0},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.name);
        qeltest::TestHost host;
        // Stays -1 if the body leaves early at an ASSERT_, so the comparison after the step fails
        // too.
        int code = -1;
        const std::string ids = in_step(host, [&](Built& b) {
            Level a, second;
            a.type = second.type = 2;
            a.name = "a";
            second.name = "b";
            a.key = k.key1;
            second.key = k.key2;
            std::vector<Level> levels{a};
            // The number of variables follows from the expected result. A case with two variables
            // must therefore name its key_second even if it gives no key2.
            if (!k.key_second.empty()) levels.push_back(second);
            b.set_up(k.descriptor, levels);
            for (const auto& v : k.observations) b.observe(k.descriptor, v);
            ClassDescriptor& d = b.descriptors[k.descriptor];
            ASSERT_EQ(qel::unickey(&b.c, &d), 0);
            ASSERT_NE(d.key_cell, nullptr);
            if (k.key_second.empty()) {
                EXPECT_EQ(text_of(d.key_cell), k.key_first);
            } else {
                EXPECT_EQ(text_of(d.key_cell), k.key_second);
                // Both halves of the choice are checked: the key cell itself, and the first-level
                // cell it belongs to.
                EXPECT_EQ(text_of(d.key_cell->second_level), k.key_first);
            }
            code = b.c.ReturnCode;
        });
        EXPECT_EQ(ids, k.ids);
        EXPECT_EQ(code, k.code);
        if (k.ids.find("439/235") != std::string::npos) {
            // The chosen cell is reported with the blanks of its formatted text: for two matches
            // of "b" the argument is " b".
            EXPECT_EQ(message_args(host, 439, 235), (std::vector<std::string>{"1", "a", k.key_first}));
        }
        if (k.ids.find("439/236") != std::string::npos) {
            EXPECT_EQ(message_args(host, 439, 236), (std::vector<std::string>{"1", "a", k.key_first, "b", k.key_second}));
        }
        if (k.ids.find("439/66") != std::string::npos) {
            // On a failed search 439/66 carries the key and the variable name, 439/67 the key
            // alone.
            EXPECT_EQ(message_args(host, 439, 66), (std::vector<std::string>{k.key1, "a"}));
            EXPECT_EQ(message_args(host, 439, 67), (std::vector<std::string>{k.key1}));
        }
        // The shortened id matches both 189/181 (no match) and 189/182 (several matches).
        if (k.ids.find("189/18") != std::string::npos) {
            // The message quotes the key whose search failed. In the two-variable case q is found
            // but y is not in q, so "y" is expected; in the other cases key1 is.
            const std::string& given = k.ids.find("181") != std::string::npos && !k.key2.empty() ? k.key2 : k.key1;
            EXPECT_EQ(message_args(host, 189, k.ids == "189/181" ? 181 : 182), (std::vector<std::string>{given}));
        }
    }
}

TEST(ClassCells, MissingCellsLeaveNoKeyCell)
{
    // a first-level cell without second-level cells (its second cell could not be made)
    qeltest::TestHost host;
    const std::string ids = in_step(host, [&](Built& b) {
        Level a, c;
        a.type = c.type = 2;
        b.set_up(0, {a, c});
        b.observe(0, {chr("q"), chr("x")});
        ClassDescriptor& d = b.descriptors[0];
        // Calls place() directly, so p gets a first-level cell and nothing below it. p sorts
        // before q, so the cell in which a key cell would be looked for by default has an empty
        // second level.
        b.place(d, &d.cell_tree, 0, chr("p"), 1);
        EXPECT_EQ(qel::unickey(&b.c, &d), 0);
        EXPECT_EQ(d.key_cell, nullptr);
        EXPECT_EQ(texts(d.first_cell), (std::vector<std::string>{"p", "q"}));  // the formatted order stays
        // the counts still cover every cell, so the reader's capability records do
        EXPECT_EQ(d.cell_counts[0], 2);
        EXPECT_EQ(d.cell_counts[1], 1);
        // and the matrix is not built without the key cell
        b.requests({0});
        // A grouping without a key cell is passed over and is not an error: the result is 0 and
        // the matrix fields stay null.
        EXPECT_EQ(qel::unicmh3(&b.c), 0);
        EXPECT_EQ(d.matrix_cells, nullptr);
        EXPECT_EQ(d.row_labels, nullptr);
        // no cell at all
        ClassDescriptor& e = b.descriptors[1];
        // Fills the same object that e already refers to, and keeps the pool of the first
        // grouping. No observation follows, so its tree is empty.
        b.set_up(1, {a});
        EXPECT_EQ(qel::unickey(&b.c, &e), 0);
        EXPECT_EQ(e.first_cell, nullptr);
        EXPECT_EQ(e.key_cell, nullptr);
    });
    // Two groupings end without a key cell, and the message appears twice.
    EXPECT_EQ(ids, "439/83 439/83");
}

// ---------------------------------------------------------------------------------------
// the comparative cell matrix
// ---------------------------------------------------------------------------------------

std::string label(const qel::CellLabel& l) { return std::string(l.text, l.width); }

struct MatrixCase {
    const char* name;
    int nokeymove;
    // The labels with their padding, four wide for rows and six for columns as the test sets the
    // widths.
    std::vector<std::string> rows, columns;
    std::vector<std::vector<std::string>> table;  // "" for a null entry
};

// With the key move, row b comes first and its z leads, so b gives the columns z, y. Row a then
// adds x, which makes z, y, x; its own entries are null, y, x.
TEST(ClassCells, MatrixHasLabelsAndNullsForMissingCombinations)
{
    // first level a, b, c (FORMATTED); second level a: x y, b: y z, c: x; key cell b/z
    const std::vector<MatrixCase> cases = {
        {"NOKEYMOVE", 1, {"a   ", "b   ", "c   "}, {"x     ", "y     ", "z     "}, {{"x", "y", ""}, {"", "y", "z"}, {"x", "", ""}}},
        // the key cell moves to row 0 and column 0; columns follow first encounter
        {"key move", 0, {"b   ", "a   ", "c   "}, {"z     ", "y     ", "x     "}, {{"z", "y", ""}, {"", "y", "x"}, {"", "", "x"}}},
    };
    for (const MatrixCase& k : cases) {
        SCOPED_TRACE(k.name);
        qeltest::TestHost host;
        const std::string ids = in_step(host, [&](Built& b) {
            Level first, second;
            first.type = second.type = 2;
            first.width = 4;
            second.width = 6;
            first.order = second.order = FORMATTED;
            first.key = "b";
            second.key = "z";
            b.set_up(0, {first, second}, k.nokeymove);
            for (auto [p, q] : std::vector<std::pair<const char*, const char*>>{{"a", "x"}, {"a", "y"}, {"b", "y"}, {"b", "z"}, {"c", "x"}})
                b.observe(0, {chr(p), chr(q)});
            ClassDescriptor& d = b.descriptors[0];
            ASSERT_EQ(qel::unickey(&b.c, &d), 0);
            // two requests on one grouping: built once for each, with the same result
            b.requests({0, 0});
            // The second request names the same descriptor, so this also checks that arranging a
            // grouping again does not disturb the result.
            ASSERT_EQ(qel::unicmh3(&b.c), 0);
            ASSERT_EQ(d.matrix_rows, 3);
            ASSERT_EQ(d.matrix_columns, 3);
            // One index serves for rows and columns because there are three of each here.
            for (int r = 0; r < 3; ++r) {
                EXPECT_EQ(label(d.row_labels[r]), k.rows[static_cast<std::size_t>(r)]);
                // length leaves out the padding that width includes: "a   " has width 4 and length
                // 1.
                EXPECT_EQ(d.row_labels[r].length, 1);
                EXPECT_EQ(label(d.column_labels[r]), k.columns[static_cast<std::size_t>(r)]);
                EXPECT_EQ(d.column_labels[r].length, 1);
            }
            int r = 0;
            // The list is walked alongside the row number, so the rows must agree with the order
            // of the first-level cells, including after the key cell has moved.
            for (ClassCell* f = d.first_cell; f; f = next(f), ++r) {
                for (int col = 0; col < 3; ++col) {
                    // The matrix is stored row by row. Row 1, column 2 is entry 1 * 3 + 2 = 5,
                    // which is z without the key move and x with it.
                    ClassCell* cell = d.matrix_cells[r * 3 + col];
                    const std::string& want = k.table[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)];
                    if (want.empty()) {
                        EXPECT_EQ(cell, nullptr) << r << "," << col;
                    } else {
                        ASSERT_NE(cell, nullptr) << r << "," << col;
                        EXPECT_EQ(text_of(cell), want);
                        EXPECT_EQ(cell->second_level, f);  // the row's own cell
                    }
                }
            }
            EXPECT_EQ(text_of(d.key_cell), "z");
            // After the move the key cell is first in both lists, and therefore sits at row 0,
            // column 0.
            if (!k.nokeymove) {
                EXPECT_EQ(d.first_cell, d.key_cell->second_level);
                EXPECT_EQ(d.first_cell->second_level, d.key_cell);
            }
        });
        EXPECT_EQ(ids, "");
    }
}

// Only the key cell changes its place: a, b, c becomes c, a, b, with a and b in their old order.
TEST(ClassCells, OneVariableGetsRowLabelsAndTheKeyCellFirst)
{
    qeltest::TestHost host;
    const std::string ids = in_step(host, [&](Built& b) {
        Level a;
        a.type = 2;
        a.width = 3;
        a.key = "c";
        b.set_up(0, {a});
        for (const char* v : {"b", "c", "a"}) b.observe(0, {chr(v)});
        ClassDescriptor& d = b.descriptors[0];
        ASSERT_EQ(qel::unickey(&b.c, &d), 0);
        b.requests({0});
        ASSERT_EQ(qel::unicmh3(&b.c), 0);
        EXPECT_EQ(texts(d.first_cell), (std::vector<std::string>{"c", "a", "b"}));
        ASSERT_EQ(d.matrix_rows, 3);
        EXPECT_EQ(label(d.row_labels[0]), "c  ");
        EXPECT_EQ(label(d.row_labels[2]), "b  ");
        // With one variable there are no columns, so only the row labels are made and the list of
        // cells stands for the plot order.
        EXPECT_EQ(d.column_labels, nullptr);
        EXPECT_EQ(d.matrix_cells, nullptr);
    });
    EXPECT_EQ(ids, "");
}

// A COMPHISTOGRAM grouping is arranged even when the CLASS statement has no variables.
TEST(ClassCells, ComphistogramGroupingWithoutClassStatementVariables)
{
    qeltest::TestHost host;
    const std::string ids = in_step(host, [&](Built& b) {
        Level a, c;
        a.type = c.type = 2;
        a.name = "m";
        c.name = "n";
        // No variables at all: the cell size is just the structure, and observe must not be called
        // for this descriptor.
        b.set_up(0, {});
        b.set_up(1, {a, c});
        b.observe(1, {chr("p"), chr("y")});
        b.observe(1, {chr("q"), chr("x")});
        ClassDescriptor& d = b.descriptors[1];
        ASSERT_EQ(qel::unickey(&b.c, &d), 0);
        // the CLASS statement's grouping: its only cell
        auto* only = static_cast<ClassCell*>(qel::vmalcp_handler(b.c.by_pool, sizeof(ClassCell), 0x2002));
        // Placed by hand, as unickey is not run for this grouping. First cell and key cell are the
        // same one.
        b.descriptors[0].first_cell = b.descriptors[0].key_cell = only;
        b.requests({0, 1});
        ASSERT_EQ(qel::unicmh3(&b.c), 0);
        EXPECT_EQ(b.descriptors[0].row_labels, nullptr);
        ASSERT_EQ(d.matrix_rows, 2);
        ASSERT_EQ(d.matrix_columns, 2);
        // p comes first and holds only y, so p/y is the key cell and y moves to column 0 ahead of
        // x. The four entries are y, null, null, x; without the move the two columns would be
        // swapped.
        EXPECT_EQ(text_of(d.matrix_cells[0]), "y");
        EXPECT_EQ(d.matrix_cells[1], nullptr);
        EXPECT_EQ(d.matrix_cells[2], nullptr);
        EXPECT_EQ(text_of(d.matrix_cells[3]), "x");
    });
    EXPECT_EQ(ids, "439/236");
}

// ---------------------------------------------------------------------------------------
// storage failures
// ---------------------------------------------------------------------------------------

TEST(ClassCells, MatrixStorageFailureGives1016WithTheMemoryMessage)
{
    // every allocation of the matrix in turn, until one run needs no more
    bool completed = false;
    // Fails the nth allocation, one further in each round, until unicmh3 returns 0 because it made
    // fewer than nth. The bound of 20 keeps the loop finite if that does not happen, and the check
    // after the loop then reports it.
    for (long nth = 1; nth < 20 && !completed; ++nth) {
        SCOPED_TRACE(nth);
        qeltest::TestHost host;
        int result = -1;
        std::size_t before = 0;
        in_step(host, [&](Built& b) {
            Level first, second;
            first.type = second.type = 2;
            b.set_up(0, {first, second});
            for (auto [p, q] : std::vector<std::pair<const char*, const char*>>{{"a", "x"}, {"b", "y"}, {"a", "y"}})
                b.observe(0, {chr(p), chr(q)});
            ASSERT_EQ(qel::unickey(&b.c, &b.descriptors[0]), 0);
            b.requests({0});
            // Taken after unickey, so that the difference covers the messages of unicmh3 alone.
            before = host.session.messages().size();
            // Added after unickey for the same reason: the allocations it is meant to hit are
            // those of the matrix. 4098 is the 0x1002 used in the next test.
            host.session.add_pool_fault(qelhost::PoolFault{4098, nth, false});
            result = qel::unicmh3(&b.c);
        });
        if (result == 0) {
            completed = true;
            continue;
        }
        EXPECT_EQ(result, 1016);
        // the memory message, then the step's note of what it did not do
        ASSERT_EQ(host.session.messages().size(), before + 2);
        EXPECT_EQ(host.message_ids(), "1/10 1/11");
    }
    EXPECT_TRUE(completed);
}

TEST(ClassCells, OrderingStorageFailureGivesOneAndKeepsNoBlock)
{
    // Each of these three allocations must take place and fail; unlike the matrix test, a run that
    // succeeds is an error here.
    for (long nth : {1L, 2L, 3L}) {
        SCOPED_TRACE(nth);
        qeltest::TestHost host;
        int result = -1;
        std::size_t live = 0, live_after = 0;
        in_step(host, [&](Built& b) {
            Level first, second;
            first.type = second.type = 2;
            second.order = DATA;
            b.set_up(0, {first, second});
            for (auto [p, q] : std::vector<std::pair<const char*, const char*>>{{"a", "x"}, {"b", "y"}, {"a", "y"}, {"b", "z"}})
                b.observe(0, {chr(p), chr(q)});
            // Counted when the cells already exist and again before the step ends. Equal counts
            // then mean that unickey has released the work storage it got before the failure.
            live = host.session.live_block_count();
            host.session.add_pool_fault(qelhost::PoolFault{0x1002, nth, false});  // the global pool's kind
            result = qel::unickey(&b.c, &b.descriptors[0]);
            live_after = host.session.live_block_count();
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(live_after, live);
        // The failure is told through the result 1 alone; unickey writes no message of its own for
        // it.
        EXPECT_EQ(host.message_ids(), "");
    }
}

// ---------------------------------------------------------------------------------------
// a CLASS read through the reader
// ---------------------------------------------------------------------------------------

class ClassRead : public qeltest::LibraryFolderTest {};

// The fields of a step's context that the reader needs, with the CLASS statement's
// grouping over `classes`.
struct ReadStep {
    // c and cap point at each other once prepare has run, and c points at the descriptors, so a
    // ReadStep has to stay where it was made.
    qel::ProcedureContext c{};
    qel::CapabilityContext cap{};
    ClassDescriptor descriptors[1]{};

    template <class T>
    T* block(std::size_t n)
    {
        // Asks for at least one element, so a count of 0 still gives a block. The storage comes
        // from run_pool, which prepare must create before its first call of block.
        return static_cast<T*>(qel::vmalcp_handler(c.run_pool, sizeof(T) * (n ? n : 1), 0x2002));
    }

    // Opens LIB.X, describes its CLASS variables, binds their values to buffers and moves to the
    // first BY group, which leaves the context ready for capin. Gives false when the data set
    // cannot be opened, the getter cannot be made or there is no group. key1 applies to the first
    // variable; the second has no key.
    bool prepare(qeltest::TestHost& host, const std::vector<std::string>& classes, const int orders[2], const std::string& key1)
    {
        std::string error;
        qel::DataSet* data = qelhost::open_input_data_set(host.session, "LIB", "X", &error);
        if (data == nullptr) return false;
        c.capability = &cap;
        cap.procedure = &c;
        c.input = data;
        c.run_pool = qel::xmpoolc(0, 1024, qel::PoolKind::run);
        c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
        c.variable_count = 1;
        c.variable_numbers = block<std::int32_t>(1);
        c.variable_names = block<qel::VariableNameRecord>(1);
        c.variable_values = block<double>(1);
        c.variable_numbers[0] = qelhost::variable_number(data, "x");
        c.variable_names[0].length = 1;
        c.variable_names[0].text[0] = 'x';
        c.rounding_units = block<double>(1);
        c.rounding_flags = block<std::int32_t>(1);

        ClassDescriptor& d = descriptors[0];
        c.class_descriptor_count = 1;
        c.class_descriptors = descriptors;
        d.variable_count = static_cast<int>(classes.size());
        int widest = 0, widest_raw = 0;
        for (int level = 0; level < d.variable_count; ++level) {
            d.variable_numbers[level] = qelhost::variable_number(data, classes[static_cast<std::size_t>(level)]);
            qel::VariableInfo* info = nullptr;
            qel::xvname(data, d.variable_numbers[level], &info);
            d.types[level] = info->type;
            d.lengths[level] = info->length;
            // Character variables need a buffer for the raw text. Numeric ones keep a raw length
            // of 0, and their internal value goes to current_values.
            if (info->type == qel::variable_character) {
                d.raw_lengths[level] = info->length;
                d.raw_buffers[level] = block<char>(static_cast<std::size_t>(info->length));
                widest_raw = std::max(widest_raw, info->length);
            }
            // Without a width in the format the value is given 12 characters.
            d.formatted_lengths[level] = info->format_width > 0 ? info->format_width : 12;
            d.formatted_buffers[level] = block<char>(static_cast<std::size_t>(d.formatted_lengths[level]));
            widest = std::max(widest, d.formatted_lengths[level]);
            d.orders[level] = orders[level];
            d.names[level].length = static_cast<std::int16_t>(classes[static_cast<std::size_t>(level)].size());
            std::memcpy(d.names[level].text, classes[static_cast<std::size_t>(level)].data(),
                        classes[static_cast<std::size_t>(level)].size());
            std::memset(d.key_levels[level], ' ', 16);
        }
        std::memcpy(d.key_levels[0], key1.data(), key1.size());
        d.key_level_lengths[0] = static_cast<int>(key1.size());
        // The same layout as in Built::set_up: structure, widest formatted text, widest raw text.
        d.cell_size = static_cast<std::int32_t>(sizeof(ClassCell)) + widest + widest_raw;

        c.node_block_size = 8192;
        c.nodes_used = block<std::int32_t>(1);
        c.node_blocks = block<qel::ValueTreeNode*>(1);
        c.variable_pools = block<qel::MemoryPool*>(1);
        c.nodes_per_block = static_cast<int>(8192 / sizeof(qel::ValueTreeNode)) - 2;

        // Room for x and for two items per CLASS variable, its formatted text and its internal
        // value. Two variables make 1 + 2 * 2 = 5, which matches the xvgetd calls below.
        if (qel::xvgeti(data, 1 + 2 * d.variable_count, &c.getter) != 0) return false;
        qel::xvgetd(c.getter, c.variable_numbers[0], 102, 8, &c.variable_values[0]);
        for (int level = 0; level < d.variable_count; ++level) {
            qel::xvgetd(c.getter, d.variable_numbers[level], 4, d.formatted_lengths[level], d.formatted_buffers[level]);
            // The internal value goes to the raw buffer for character variables and to
            // current_values for numeric ones. The addresses are fixed here, so the buffers must
            // exist already.
            if (d.types[level] == qel::variable_character)
                qel::xvgetd(c.getter, d.variable_numbers[level], 8, d.raw_lengths[level], d.raw_buffers[level]);
            else qel::xvgetd(c.getter, d.variable_numbers[level], 0, 8, &d.current_values[level]);
        }
        qel::xvgete(c.getter);
        // Has to come after the getter is complete and before capin, which reads the group entered
        // here.
        if (qel::xbynext(data) <= 0) return false;
        c.pass_first = 0;
        c.pass_count = 1;
        c.variable_pools[0] = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
        // Starts at the limit although no block exists yet, so the count already stands at full
        // when the first value is stored.
        c.nodes_used[0] = c.nodes_per_block;
        return true;
    }
};

TEST_F(ClassRead, AClassStatementNoLongerStopsTheRead)
{
    // frequencies b 3, a 1, c 3: ORDER=FREQ gives b, c, a; KEYLEVEL=c makes c the key cell
    write("c,x\nb,1\na,2\nb,3\nc,4\nc,5\nb,6\nc,7\n");
    // These live outside the step because the cells belong to the step's pools.
    std::vector<std::string> order;
    std::vector<double> n;
    std::string key;
    host.step([&] {
        ReadStep s;
        const int orders[2] = {FREQ, INTERNAL};
        // The second order code is not read, as there is one CLASS variable.
        ASSERT_TRUE(s.prepare(host, {"c"}, orders, "c"));
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        ClassDescriptor& d = s.descriptors[0];
        EXPECT_EQ(d.cell_counts[0], 3);
        // The test does not call unickey: capin itself has to leave the cells arranged.
        for (ClassCell* cell = d.first_cell; cell; cell = next(cell)) {
            order.push_back(text_of(cell));
            n.push_back(cell->records[0].n);
            EXPECT_NE(cell->records[0].result_block->capability, nullptr);
        }
        key = text_of(d.key_cell);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(n, (std::vector<double>{3, 3, 1}));
    // The key cell is c although b stays first in the list. Moving it to the front is left to
    // unicmh3, which is not called here.
    EXPECT_EQ(key, "c");
    EXPECT_EQ(host.message_ids(), "");
}

TEST_F(ClassRead, TwoClassVariablesGiveOrderedCellsAndTheirMatrix)
{
    write("a,b,x\nq,2,1\np,10,2\nq,10,3\np,2,4\nq,2,5\n");
    std::vector<std::string> rows, first_row, columns;
    std::vector<double> cell_n;
    host.step([&] {
        ReadStep s;
        const int orders[2] = {DATA, INTERNAL};
        ASSERT_TRUE(s.prepare(host, {"a", "b"}, orders, ""));
        ASSERT_EQ(qel::capin(&s.c), qel::GroupRead::complete);
        ClassDescriptor& d = s.descriptors[0];
        EXPECT_EQ(d.cell_counts[0], 2);
        EXPECT_EQ(d.cell_counts[1], 2);
        rows = texts(d.first_cell);
        first_row = texts(d.first_cell->second_level);
        // The request names no class_descriptor, and the matrix of the step's only grouping is
        // built all the same.
        s.c.plot_requests = s.block<qel::PlotRequest>(1);
        s.c.plot_requests[0].kind = qel::plot_histogram;
        s.c.plot_request_count = 1;
        ASSERT_EQ(qel::unicmh3(&s.c), 0);
        for (int k = 0; k < d.matrix_columns; ++k) columns.emplace_back(d.column_labels[k].text, d.column_labels[k].length);
        // No check for null entries is needed, because the data has all four combinations of a and
        // b.
        for (int k = 0; k < d.matrix_rows * d.matrix_columns; ++k) cell_n.push_back(d.matrix_cells[k]->records[0].n);
    });
    EXPECT_EQ(rows, (std::vector<std::string>{"q", "p"}));        // first appearance
    EXPECT_EQ(first_row, (std::vector<std::string>{"2", "10"}));  // internal values
    EXPECT_EQ(columns, (std::vector<std::string>{"2", "10"}));
    // Row by row: q/2 has observations 1 and 5, and q/10, p/2 and p/10 have one each. Without
    // KEYLEVEL= the key cell is q/2, which is in the first row and column already, so the move
    // changes nothing.
    EXPECT_EQ(cell_n, (std::vector<double>{2, 1, 1, 1}));
    EXPECT_EQ(host.message_ids(), "");
}

}  // namespace
