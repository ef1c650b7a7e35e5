// Stored axis definitions read for HAXIS= and VAXIS=: what axisprs makes of members the
// AXISn statement writes and of members built byte by byte (what the statement never
// writes, and damaged members), with its messages and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "graphics/graphics.h"
#include "host/axisdef.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/axis_statement.h"
#include "records/plotchecks.h"
#include "tests/support/capab_step.h"

namespace {

using Bytes = std::vector<unsigned char>;
using capabtest::has;
using capabtest::Step;

// What a test checks of one AxisDefinition, copied out of the step.
struct Line {
    // Copied as the raw code from the AxisTextLine; the label case below expects 4 for a line
    // without JUSTIFY= and 2 for JUSTIFY=RIGHT.
    int justification = 0;
    std::vector<std::string> texts;
};
// Holds its own copies of all texts and numbers, so a test can look at them after the step has
// released its storage. An rc still at -1 means axisprs was not reached, for example because the
// request had no graph destination.
struct Snapshot {
    int rc = -1;
    qel::AxisDefinition axis{};  // scalars only: the pointers are gone with the step
    std::vector<Line> value_lines, label_lines;
    std::vector<std::vector<Line>> ticks;  // tick k's chain of lines at k - 1
    // Entries that are null are left out, so after a failed call an index here need not match the
    // index in the definition.
    std::vector<std::string> value_texts;
    std::vector<double> order;
    // Taken from the first text of the first line only, as 8 blank-padded characters. An empty
    // string means there was no such text, which differs from eight blanks.
    std::string label_colour, value_colour;
    float label_height = 0;
};

// Follows the chain of lines and, within each, the chain of texts, copying the characters. A null
// head gives an empty vector, so callers may pass absent chains and empty tick entries unchecked.
std::vector<Line> lines_of(const qel::AxisTextLine* line)
{
    std::vector<Line> out;
    for (; line != nullptr; line = line->next) {
        Line l;
        l.justification = line->justification;
        // The texts are copied by their stored length and not up to a terminator; empty ones and
        // ones without storage are dropped.
        for (const qel::TextSpec* t = line->first_text; t != nullptr; t = t->next)
            if (t->length > 0 && t->text != nullptr) l.texts.emplace_back(t->text, static_cast<std::size_t>(t->length));
        // A line is kept even when no text was copied from it, so positions in the result match
        // positions in the chain.
        out.push_back(l);
    }
    return out;
}

// Must be called inside the step, while the pointers of the definition are still valid. Each array
// is guarded by its own pointer and not by its count, because a definition can carry a count
// without the array behind it.
Snapshot snapshot(const qel::AxisDefinition& a, int rc)
{
    Snapshot s;
    s.rc = rc;
    s.axis = a;
    s.value_lines = lines_of(a.value_lines);
    s.label_lines = lines_of(a.label_lines);
    // The array is indexed by tick number less one up to the highest tick number, so a tick
    // between without texts of its own gets an empty entry. No array at all leaves ticks empty,
    // which the case of texts without TICK= relies on.
    if (a.tick_lines != nullptr)
        for (int k = 0; k < a.highest_tick; ++k) s.ticks.push_back(lines_of(a.tick_lines[k]));
    if (a.value_texts != nullptr)
        for (int k = 0; k < a.indexed_value_text_count; ++k)  // a failed call may leave entries unfilled
            if (a.value_texts[k] != nullptr)
                s.value_texts.emplace_back(a.value_texts[k]->text, static_cast<std::size_t>(a.value_texts[k]->length));
    // The pointer is tested first because an ORDER= list that was set aside leaves order_count at
    // 1 with no values to read.
    if (a.order_values != nullptr)
        for (int k = 0; k < a.order_count; ++k) s.order.push_back(a.order_values[k]);
    if (a.label_lines != nullptr && a.label_lines->first_text != nullptr) {
        // The name is a fixed field of 8 characters, so the length is given explicitly and the
        // padding blanks are kept; tests compare with padded names such as "RED     ".
        s.label_colour.assign(a.label_lines->first_text->colour_name, 8);
        s.label_height = a.label_lines->first_text->height;
    }
    if (a.value_lines != nullptr && a.value_lines->first_text != nullptr) s.value_colour.assign(a.value_lines->first_text->colour_name, 8);
    // The scalar copy above also copied these addresses. They are cleared so that a test cannot
    // follow one into storage that went away with the step; the counts beside them stay as axisprs
    // left them.
    s.axis.value_lines = s.axis.label_lines = nullptr;
    s.axis.tick_lines = nullptr;
    s.axis.value_texts = nullptr;
    s.axis.order_values = nullptr;
    s.axis.value_template.first_text = s.axis.label_template.first_text = nullptr;
    return s;
}

// Both kinds may be given together; the statements are stored first, then the raw members in the
// order listed. For a raw member the first record is the header and the others follow in stream
// order.
struct Members {
    std::vector<std::string> statements;                          // AXISn statements
    std::vector<std::pair<std::string, std::vector<Bytes>>> raw;  // members built by hand
};

// Runs the step with the members stored, then axisprs once more for `slot` on the first
// request: its result and the definition it leaves; `ids` gets every message of the step.
// The kind of the host's global pool, for faults injected into it.
constexpr int global_pool_kind = 0x1002;

// The capturing set-up callback stores the members before the step runs; the captureless one then
// makes the extra call and takes the snapshot. Because of the shared statics the function is
// neither reentrant nor usable from several threads at once.
Snapshot read_axis(const std::string& plot_statement, const Members& members, int slot, std::string* ids,
                   const std::function<void(qelhost::Session&)>& configure = {}, long fail_global_request = 0)
{
    // Built on the first call and shared by all later ones, since the cases differ in their
    // members and statements but not in the data.
    static const std::string lib = capabtest::library("axisdefs", {{"parts", "x\n1\n2\n3\n4\n5\n"}});
    // The step callback has no captures, so the slot, the fault number and the result pass through
    // these statics.
    static Snapshot result;
    static int current_slot = 0;
    static long fail_nth = 0;
    // Without this reset, a step that never reached axisprs would hand back the snapshot of the
    // previous case; now it shows as rc -1.
    result = Snapshot{};
    current_slot = slot;
    fail_nth = fail_global_request;
    auto run = capabtest::run(
        lib, "data=lib.parts noprint; var x; " + plot_statement,
        [](Step& s) {
            qel::PlotRequest* r = &s.context.plot_requests[0];
            if (r->graph_destination == nullptr) return;
            // the n-th global-pool request of this call fails
            if (fail_nth > 0) qelhost::Session::current()->add_pool_fault({global_pool_kind, fail_nth, false});
            // The fault is added directly before this call, so the requests the step made earlier
            // are not meant to count towards n.
            const int rc = qel::axisprs(&s.context, r, current_slot);
            // Only 19 selects the horizontal definition, any other slot the vertical one, so the
            // literal has to agree with the haxis constant below. The copy is taken here, before
            // the step ends.
            result = snapshot(current_slot == 19 ? r->graph_destination->horizontal : r->graph_destination->vertical, rc);
        },
        true,
        [&](qelhost::Session& session) {
            // Each text goes through the real statement reader, so these members have the records
            // an AXISn statement would store. A text that cannot be read is reported as a failure,
            // but the run goes on.
            for (const std::string& text : members.statements) {
                qelhost::AxisStatement a;
                std::string error;
                EXPECT_TRUE(qelhost::read_axis_statement(text, &a, &error)) << text << error;
                // The member name is derived from the number in the statement, so axis3 is found
                // by any HAXIS= name that ends in the same number.
                qelhost::store_global_member(session.graphics(), qelhost::axis_member_name(a.number), a.records);
            }
            for (const auto& [name, records] : members.raw) qelhost::store_global_member(session.graphics(), name, records);
            // Runs after the members are stored, so a fault switched on here, such as a catalog
            // that cannot be opened, meets a catalog that already has its contents.
            if (configure) configure(session);
        });
    *ids = run.ids;
    return result;
}

// A header with the given stream lengths (tick values, label, third, ORDER, major, minor).
Bytes header(std::initializer_list<int> lengths, std::uint8_t flags = 0)
{
    // Starts from the default header, so a stream beyond the end of the list keeps its default
    // length. In the cases below -1 stands for a stream without a record, while 0 is a stream
    // given but empty.
    qel::AxisHeader h = qel::axis_default_header();
    int k = 0;
    const qel::AxisHeaderField order[] = {qel::axis_field::values_length, qel::axis_field::label_length, qel::axis_field::third_length,
                                          qel::axis_field::order_length,  qel::axis_field::major_length, qel::axis_field::minor_length};
    // Lengths are matched to the fields by position, so at most six may be passed, and each must
    // fit in 16 bits. For example {-1, -1, -1, 24} announces only a 24-byte ORDER record.
    for (int n : lengths) qel::axis_put(h, order[k++], static_cast<std::int16_t>(n));
    // The whole flag byte is replaced, including whatever the default header had in it.
    h[qel::axis_field::flags.offset] = static_cast<std::byte>(flags);
    Bytes b(qel::axis_header_size);
    std::memcpy(b.data(), h.data(), b.size());
    return b;
}

// The layout is a tag byte, a count byte and the characters: 'Q' with "a" gives the 3 bytes 'Q',
// 1, 'a'. The count is a single byte, so texts must stay within 255 characters.
Bytes text_item(char tag, const std::string& t)
{
    Bytes b(t.size() + 2);
    b[0] = static_cast<unsigned char>(tag);
    b[1] = static_cast<unsigned char>(t.size());
    std::copy(t.begin(), t.end(), b.begin() + 2);
    return b;
}
// The left operand is taken by value, so the named pieces can be reused in several cases. Items
// simply follow one another: q + q + q is 9 bytes.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Writes each value as its 8 bytes in host order, NaN and infinity included. Three values make 24
// bytes and two make 16, the lengths the ORDER cases put in their headers.
Bytes doubles(std::initializer_list<double> v)
{
    Bytes b;
    for (double x : v) {
        unsigned char raw[8];
        std::memcpy(raw, &x, 8);
        b.insert(b.end(), raw, raw + 8);
    }
    return b;
}
// A 'T' followed by the number as 2 bytes in host order, signed so that -3 can be stored. The
// number starts at offset 1, which is not aligned, hence the memcpy.
Bytes tick(std::int16_t k)
{
    Bytes b{'T', 0, 0};
    std::memcpy(b.data() + 1, &k, 2);
    return b;
}
// Returns int because header takes a braced list of int, where a size_t would be a narrowing
// conversion and not compile.
int size(const Bytes& b) { return static_cast<int>(b.size()); }

// Slot numbers handed to axisprs; read_axis also uses them to choose which of the two definitions
// to copy.
constexpr int haxis = 19;
constexpr int vaxis = 62;

// Fixes the values left when no AXISn member is named, including the ones that options of the plot
// statement change. Here -1, NaN and blanks are the marks for "not given".
TEST(AxisDefinitions, DefaultsWithoutADefinition)
{
    struct Case {
        const char* statement;
        int slot;
        double width, tick_width, start, end;
    };
    // WAXIS=2.9 is expected as 2, for the axis and both kinds of tick marks; without it the axis
    // width stays -1 while the ticks get 1. HOFFSET=5 sets both ends of the horizontal axis,
    // VOFFSET=5 only the high end of the vertical one.
    const Case cases[] = {
        {"histogram;", haxis, -1, 1, -1, -1},
        {"histogram / waxis=2.9;", haxis, 2, 2, -1, -1},
        {"histogram / hoffset=5;", haxis, -1, 1, 5, 5},
        {"histogram / voffset=5;", vaxis, -1, 1, -1, 5},
    };
    for (const Case& c : cases) {
        std::string ids;
        const Snapshot s = read_axis(c.statement, {}, c.slot, &ids);
        const qel::AxisDefinition& a = s.axis;
        EXPECT_EQ(s.rc, 0) << c.statement << ids;
        EXPECT_EQ(a.origin_x, -1) << c.statement;
        EXPECT_EQ(a.origin_y, -1) << c.statement;
        EXPECT_EQ(a.length, -1) << c.statement;
        EXPECT_EQ(a.extent_low, c.start) << c.statement;
        EXPECT_EQ(a.extent_high, c.end) << c.statement;
        EXPECT_EQ(a.width, c.width) << c.statement;
        EXPECT_EQ(a.major_tick_width, c.tick_width) << c.statement;
        EXPECT_EQ(a.minor_tick_width, c.tick_width) << c.statement;
        EXPECT_EQ(a.line_type, -1) << c.statement;
        EXPECT_EQ(std::string(a.colour, 8), "        ") << c.statement;
        EXPECT_EQ(a.horizontal_alignment, 'C');
        EXPECT_EQ(a.vertical_alignment, 'M');
        EXPECT_EQ(a.no_tick_values + a.no_axis_label + a.no_major_ticks + a.no_minor_ticks, 0) << c.statement;
        // An angle not given is NaN, which compares unequal even to itself, so it has to be tested
        // with isnan. Zero could not serve as the mark because ANGLE=0 is a valid request with its
        // own label mode, 3.
        EXPECT_TRUE(std::isnan(a.value_angle) && std::isnan(a.label_angle) && std::isnan(a.value_rotate) && std::isnan(a.label_rotate));
        EXPECT_EQ(a.value_orientation, 0);
        EXPECT_EQ(a.label_angle_mode, 0);
        EXPECT_EQ(a.major_tick, -1);
        EXPECT_EQ(a.order_count, 0);
    }
}

TEST(AxisDefinitions, WrittenDefinitionsAndTheirFields)
{
    struct Case {
        const char* axis;
        const char* statement;
        int slot;
        int rc;
        const char* id;  // a message that must be written ("" none)
        std::function<void(const Snapshot&)> check;
    };
    // Each row stores one statement, runs one plot statement and checks one slot. A message does
    // not imply a refusal: several rows expect an id together with rc 0, while rows with a nonzero
    // rc check only the result and the message.
    const Case cases[] = {
        {"axis1 color=red origin=(10 pct, 20 pct) offset=(2 pct, 3 pct) length=50 pct width=3 style=2", "histogram / haxis=axis1;", haxis,
         0, "",
         [](const Snapshot& s) {
             EXPECT_EQ(std::string(s.axis.colour, 8), "RED     ");
             EXPECT_EQ(s.axis.origin_x, 10);
             EXPECT_EQ(s.axis.origin_y, 20);
             EXPECT_EQ(s.axis.origin_x_unit, 1);
             EXPECT_EQ(s.axis.extent_low, 2);
             EXPECT_EQ(s.axis.extent_high, 3);
             EXPECT_EQ(s.axis.length, 50);
             EXPECT_EQ(s.axis.width, 3);
             EXPECT_EQ(s.axis.line_type, 2);
         }},
        // HOFFSET= wins over the definition's offsets
        {"axis1 offset=(2 pct, 3 pct)", "histogram / haxis=axis1 hoffset=5;", haxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.extent_low + s.axis.extent_high, 10); }},
        {"axis1 logbase=10", "histogram / haxis=axis1;", haxis, 0, "189/333", [](const Snapshot& s) { EXPECT_EQ(s.axis.scale_base, 10); }},
        {"axis2 major=(number=5 height=2 pct color=blue width=3) minor=(height=1 pct number=4)", "histogram / vaxis=axis2;", vaxis, 0,
         "435/206",
         [](const Snapshot& s) {
             EXPECT_EQ(s.axis.major_tick_count, 5);
             EXPECT_EQ(s.axis.major_tick, 2);
             EXPECT_EQ(std::string(s.axis.tick_colour, 8), "BLUE    ");
             EXPECT_EQ(s.axis.major_tick_width, 3);
             EXPECT_EQ(s.axis.minor_tick, 1);
             EXPECT_EQ(s.axis.minor_tick_count, 4);
             // The MINOR= group gave no width, and the 3 from MAJOR= must not carry over to it.
             EXPECT_EQ(s.axis.minor_tick_width, 1);
         }},
        {"axis1 value=none label=none major=none minor=none", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) {
             // Each NONE sets its own flag to 1, so a sum of 4 means all were seen.
             EXPECT_EQ(s.axis.no_tick_values + s.axis.no_axis_label + s.axis.no_major_ticks + s.axis.no_minor_ticks, 4);
             EXPECT_TRUE(s.value_lines.empty());
             EXPECT_EQ(s.axis.label_stream_given, 0);
         }},
        // texts in order without TICK= items
        {"axis1 value=('a' 'b' 'c')", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) {
             EXPECT_EQ(s.value_texts, (std::vector<std::string>{"a", "b", "c"}));
             EXPECT_EQ(s.axis.value_text_count, 3);
             EXPECT_TRUE(s.ticks.empty());
             EXPECT_EQ(s.axis.value_orientation, 3);  // level on the horizontal axis
         }},
        // TICK= 3, 1, 2: the first line is tick 3's; no value texts array
        {"axis1 value=(tick=3 'c' tick=1 'a' 'a2' tick=2 'b')", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) {
             // This is the largest tick number met, not the number of TICK= items; here both
             // happen to be 3.
             EXPECT_EQ(s.axis.highest_tick, 3);
             EXPECT_EQ(s.axis.indexed_value_text_count, 0);
             EXPECT_TRUE(s.value_texts.empty());
             // ASSERT leaves the lambda when the size is wrong, which keeps the indexing below
             // within bounds.
             ASSERT_EQ(s.ticks.size(), 3u);
             EXPECT_EQ(s.ticks[2].at(0).texts, std::vector<std::string>{"c"});
             EXPECT_EQ(s.ticks[0].at(0).texts, (std::vector<std::string>{"a", "a2"}));
             EXPECT_EQ(s.ticks[1].at(0).texts, std::vector<std::string>{"b"});
             EXPECT_EQ(s.value_lines.at(0).texts, std::vector<std::string>{"c"});  // the line made before the walk
         }},
        {"axis1 value=(angle=45 'a')", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.value_orientation, 2); }},
        {"axis1 value=(angle=0.01 'a')", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.value_orientation, 3); }},
        {"axis1 value=(angle=95 'a')", "histogram / haxis=axis1;", haxis, 3000, "435/412", [](const Snapshot&) {}},
        {"axis2 value=(angle=30 'a')", "histogram / vaxis=axis2;", vaxis, 0, "435/209",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.value_orientation, 0); }},
        // the vertical label's orientation
        {"axis2 label=(angle=90 'P')", "histogram / vaxis=axis2;", vaxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 1); }},
        {"axis2 label=(angle=90 'P')", "histogram / vaxis=axis2 turnvlabels;", vaxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 4); }},
        {"axis2 label=('P')", "histogram / vaxis=axis2;", vaxis, 0, "", [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 0); }},
        {"axis2 label=(angle=-90 rotate=90 'P')", "histogram / vaxis=axis2;", vaxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 4); }},
        {"axis2 label=(angle=0 'P')", "histogram / vaxis=axis2;", vaxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 3); }},
        {"axis2 label=(angle=30 'P')", "histogram / vaxis=axis2;", vaxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 2); }},
        {"axis1 label=(angle=30 'P')", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.label_angle_mode, 2); }},
        // label texts, their lines, height and colour
        {"axis1 label=(height=1.2 pct 'Width' ' (mm)' justify=right 'second')", "histogram / haxis=axis1 ctext=blue;", haxis, 0, "",
         [](const Snapshot& s) {
             ASSERT_EQ(s.label_lines.size(), 2u);
             // Texts that follow each other stay separate entries on one line; only the JUSTIFY=
             // between them starts the second line.
             EXPECT_EQ(s.label_lines[0].texts, (std::vector<std::string>{"Width", " (mm)"}));
             EXPECT_EQ(s.label_lines[0].justification, 4);
             EXPECT_EQ(s.label_lines[1].texts, std::vector<std::string>{"second"});
             EXPECT_EQ(s.label_lines[1].justification, 2);
             EXPECT_EQ(s.axis.text_line_count, 2);
             EXPECT_EQ(s.axis.label_has_text, 1);
             EXPECT_EQ(s.axis.label_stream_given, 1);
             EXPECT_FLOAT_EQ(s.label_height, 1.2f);
             // Case is ignored here because the name comes from CTEXT= in the plot statement and
             // not from the definition. The next row shows the precedence: a COLOR= in the
             // definition wins over CTEXT=.
             EXPECT_TRUE(strncasecmp(s.label_colour.c_str(), "BLUE    ", 8) == 0) << s.label_colour;  // CTEXT= without a definition colour
         }},
        {"axis1 color=red label=('a')", "histogram / haxis=axis1 ctext=blue;", haxis, 0, "",
         [](const Snapshot& s) { EXPECT_EQ(s.label_colour, "RED     "); }},
        // ORDER values
        {"axis1 order=(0 10 20)", "histogram / haxis=axis1;", haxis, 0, "",
         [](const Snapshot& s) {
             EXPECT_EQ(s.order, (std::vector<double>{0, 10, 20}));
         }},
        {"axis1 order=(0 10 25)", "histogram / haxis=axis1;", haxis, 3000, "435/198", [](const Snapshot&) {}},
        {"axis1 order=(10 0)", "histogram / haxis=axis1;", haxis, 3000, "435/197", [](const Snapshot&) {}},
        {"axis1 order=(5)", "histogram / haxis=axis1;", haxis, 3000, "435/196", [](const Snapshot&) {}},
        {"axis1 order=('a' 'b')", "histogram / haxis=axis1;", haxis, 3000, "189/314", [](const Snapshot&) {}},
        // set aside for MIDPOINTS= or an ENDPOINTS= list: a mark without values
        {"axis1 order=(0 10 20)", "histogram / haxis=axis1 midpoints=0 5 10;", haxis, 0, "189/318",
         [](const Snapshot& s) {
             // A count of 1 only records that an ORDER= list was given; the three values
             // themselves are not kept, so code that reads them must not go by the count alone.
             EXPECT_EQ(s.axis.order_count, 1);
             EXPECT_TRUE(s.order.empty());
         }},
        {"axis1 order=(0 10 20)", "histogram / haxis=axis1 endpoints=0 5 10;", haxis, 0, "189/318",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.order_count, 1); }},
        // on the probability axis of a probability plot: ignored with a note
        {"axis1 order=(0 10 20)", "probplot / haxis=axis1;", haxis, 0, "189/315",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.order_count, 0); }},
        {"axis1 order=(0 10 20)", "probplot / rotate haxis=axis1;", haxis, 0, "", [](const Snapshot& s) { EXPECT_EQ(s.order.size(), 3u); }},
        {"axis2 order=(0 10 20)", "probplot / rotate vaxis=axis2;", vaxis, 0, "189/315",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.order_count, 0); }},
        // the member name comes from the number only
        {"axis3 order=(1 2 3)", "histogram / haxis=foo3;", haxis, 0, "", [](const Snapshot& s) { EXPECT_EQ(s.order.size(), 3u); }},
        {"axis3 order=(1 2 3)", "histogram / haxis=axis9;", haxis, 1020, "435/648", [](const Snapshot&) {}},
    };
    for (const Case& c : cases) {
        std::string ids;
        const Snapshot s = read_axis(c.statement, {{c.axis}, {}}, c.slot, &ids);
        // Set after the call because it includes the messages of the run; failures reported inside
        // read_axis itself therefore do not carry this trace.
        SCOPED_TRACE(std::string(c.axis) + " | " + c.statement + " | " + ids);
        EXPECT_EQ(s.rc, c.rc);
        // An empty id means the row makes no claim about messages, not that none were written.
        if (*c.id) {
            EXPECT_TRUE(has(ids, c.id));
        }
        c.check(s);
    }
}

// The header is stored with lengths the test chooses, so records and header can be made to
// disagree. The rows separate the levels of damage by result: 1020 for records that are absent or
// too long, 4 for bad items inside a stream, 3000 for unusable ORDER values.
TEST(AxisDefinitions, MembersBuiltByteByByte)
{
    const Bytes q = text_item('Q', "a");
    // The lengths matter: the reader has to step over exactly 9 bytes for 'd' and 25 for 'D' to
    // land on the 'Q' that follows. With any other step it would meet a zero byte in place of a
    // tag.
    const Bytes skipped = Bytes(9, 0) + Bytes(25, 0);  // a 'd' and a 'D' item, tags set below
    Bytes d_items = skipped;
    d_items[0] = 'd';
    // Offset 9 is the first byte after the 'd' item, so the two items fill 34 bytes, and 37 with q
    // behind them.
    d_items[9] = 'D';
    struct Case {
        const char* what;
        // The first record is the header; after it comes one record for each stream that has a
        // positive length, in header order.
        std::vector<Bytes> records;
        const char* statement;
        int rc;
        const char* id;
        std::function<void(const Snapshot&)> check;
    };
    const Bytes third = text_item('Q', "third");
    // Lengths show what each row breaks. header({4}) with q + q + q announces 4 bytes and stores
    // 9. Bytes{'Q', 9, 'a', 'b'} has the announced 4 bytes, but its count asks for 9 characters
    // where 2 remain, so the fault is found only while the items are walked.
    const Case cases[] = {
        {"tick values stored with length 0: no record is read for them",
         {header({0, size(q)}), q},
         "histogram / haxis=axis1;",
         0,
         "",
         [](const Snapshot& s) {
             // A length of 0 acts like VALUE=NONE and uses up no record. If one were read for it,
             // the label's record would be taken as tick values and the label check below would
             // fail.
             EXPECT_EQ(s.axis.no_tick_values, 1);
             ASSERT_EQ(s.label_lines.size(), 1u);
             EXPECT_EQ(s.label_lines[0].texts, std::vector<std::string>{"a"});
         }},
        {"'d' and 'D' items are stepped over, a third stream read and not used",
         {header({-1, size(d_items + q), size(third)}), d_items + q, third},
         "histogram / haxis=axis1;",
         0,
         "",
         [](const Snapshot& s) { EXPECT_EQ(s.label_lines.at(0).texts, std::vector<std::string>{"a"}); }},
        {"a record longer than its header says",
         {header({4}), q + q + q},
         "histogram / haxis=axis1;",
         1020,
         "435/203",
         [](const Snapshot&) {}},
        {"a member without its records", {header({size(q)})}, "histogram / haxis=axis1;", 1020, "435/203", [](const Snapshot&) {}},
        {"a cut 'A' item", {header({5}), Bytes{'A', 0, 0, 0, 0}}, "histogram / haxis=axis1;", 4, "435/193", [](const Snapshot&) {}},
        {"a 'Q' whose count passes the end",
         {header({4}), Bytes{'Q', 9, 'a', 'b'}},
         "histogram / haxis=axis1;",
         4,
         "435/193",
         [](const Snapshot&) {}},
        {"an 'F' whose count passes the end",
         {header({-1, 3}), Bytes{'F', 200, 'x'}},
         "histogram / haxis=axis1;",
         4,
         "435/193",
         [](const Snapshot&) {}},
        {"a zero tag", {header({-1, 2}), Bytes{0, 0}}, "histogram / haxis=axis1;", 4, "435/192", [](const Snapshot&) {}},
        {"an unknown tag in the major ticks",
         {header({-1, -1, -1, -1, 2}), Bytes{'Z', 0}},
         "histogram / haxis=axis1;",
         4,
         "435/193",
         [](const Snapshot&) {}},
        {"a tick number 0", {header({size(tick(0) + q)}), tick(0) + q}, "histogram / haxis=axis1;", 4, "435/193", [](const Snapshot&) {}},
        {"a tick number -3",
         {header({size(tick(-3) + q)}), tick(-3) + q},
         "histogram / haxis=axis1;",
         4,
         "435/193",
         [](const Snapshot&) {}},
        {"ORDER values with a NaN",
         {header({-1, -1, -1, 24}), doubles({0, NAN, 2})},
         "histogram / haxis=axis1;",
         3000,
         "435/197",
         [](const Snapshot&) {}},
        {"ORDER values running to infinity",
         {header({-1, -1, -1, 24}), doubles({0, 1, INFINITY})},
         "histogram / haxis=axis1;",
         3000,
         "435/198",
         [](const Snapshot&) {}},
        {"ORDER values of two, the second infinite",
         {header({-1, -1, -1, 16}), doubles({0, INFINITY})},
         "histogram / haxis=axis1;",
         3000,
         "435/198",
         [](const Snapshot&) {}},
        {"ORDER record flagged as texts",
         {header({-1, -1, -1, 16}, 0x40), doubles({0, 1})},
         "histogram / haxis=axis1;",
         3000,
         "189/314",
         [](const Snapshot&) {}},
        {"a header shorter than 128 bytes keeps the defaults",
         {Bytes(4, 0)},
         "histogram / haxis=axis1;",
         0,
         "",
         [](const Snapshot& s) { EXPECT_EQ(s.axis.origin_x, -1); }},
    };
    for (const Case& c : cases) {
        std::string ids;
        // No statements and one raw member, stored under the name that axis1 resolves to; the rows
        // therefore all name axis1 and read the horizontal slot.
        const Snapshot s = read_axis(c.statement, {{}, {{"AXI00001", c.records}}}, haxis, &ids);
        SCOPED_TRACE(std::string(c.what) + " | " + ids);
        EXPECT_EQ(s.rc, c.rc);
        if (*c.id) {
            EXPECT_TRUE(has(ids, c.id));
        }
        c.check(s);
    }
}

// Fails each global-pool request of the call in turn. The expected results depend on the order of
// the requests, so a change in axisprs that adds, drops or moves one needs a matching change to
// the list and to the counts here.
TEST(AxisDefinitions, StorageShortages)
{
    // global-pool requests of one call, in order: the template block, the stream buffer,
    // the first line, its first text record, the text copy, the next text record
    const int expected[] = {1012, 1012, 1016, 1016, 1016, 1016};
    // Counting starts at 1 to match the fault number, hence expected[n - 1]: n = 2 fails the
    // stream buffer and gives 1012, n = 3 the first line and gives 1016.
    for (long n = 1; n <= 6; ++n) {
        std::string ids;
        const Snapshot s = read_axis("histogram / haxis=axis1;", {{"axis1 value=('a')"}, {}}, haxis, &ids, {}, n);
        EXPECT_EQ(s.rc, expected[n - 1]) << n << ": " << ids;
    }
    // a seventh request is not made: the call ends well
    std::string ids;
    // The fault is set for request 7 but never reached. This proves the list above is complete: a
    // further request would fail and the result would no longer be 0.
    EXPECT_EQ(read_axis("histogram / haxis=axis1;", {{"axis1 value=('a')"}, {}}, haxis, &ids, {}, 7).rc, 0) << ids;
}

TEST(AxisDefinitions, TheCatalogCannotBeOpened)
{
    std::string ids;
    const Snapshot s = read_axis("histogram / haxis=axis1;", {{"axis1 order=(1 2)"}, {}}, haxis, &ids,
                                 [](qelhost::Session& session) { session.test_control().fail_xldopen = true; });
    // The same result as for a member that is absent or damaged in its records; the message id is
    // what tells the causes apart.
    EXPECT_EQ(s.rc, 1020);
    EXPECT_TRUE(has(ids, "435/189")) << ids;
}

TEST(AxisDefinitions, TheStepEndsOnARefusedDefinition)
{
    // the plot-statement pass ends the step on any refusal of its checkers
    const std::string lib = capabtest::library("axisstep", {{"parts", "x\n1\n2\n3\n"}});
    // The step callback is empty, so the outcome comes from the step's own reading of the axis and
    // not from an extra axisprs call.
    auto run = capabtest::run(
        lib, "data=lib.parts; var x; histogram / haxis=axis1;", [](Step&) {}, true,
        [](qelhost::Session& session) {
            qelhost::AxisStatement a;
            std::string error;
            // The steps of 10 and 15 are unequal, which axisprs refuses with 3000 in the cases
            // above. The list is valid for the statement reader, so the refusal can only come when
            // the plot statement uses it.
            ASSERT_TRUE(qelhost::read_axis_statement("axis1 order=(0 10 25)", &a, &error));
            qelhost::store_global_member(session.graphics(), "AXI00001", a.records);
        });
    // The step ends with its own code, not with the 3000 that axisprs returns; the message still
    // names the cause.
    EXPECT_EQ(run.code, 1012);
    EXPECT_TRUE(has(run.ids, "435/198")) << run.ids;
}

}  // namespace
