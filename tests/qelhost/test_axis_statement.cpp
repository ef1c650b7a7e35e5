// The AXISn statement: what each option stores in the member (header fields and stream
// items, in the stored byte format), the forms it refuses, and how a program replaces and
// deletes definitions; the catalog routines a procedure reads them with.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "host/axisdef.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/axis_statement.h"
#include "qelhost/lang/program.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the statement's first record into a header the tests can read by field. `at()` throws
// when the statement stored no records, so a reader that produced nothing ends the test here.
qel::AxisHeader header_of(const qelhost::AxisStatement& s)
{
    qel::AxisHeader h{};
    EXPECT_EQ(s.records.at(0).size(), qel::axis_header_size);
    std::memcpy(h.data(), s.records.at(0).data(), qel::axis_header_size);
    return h;
}

std::int16_t i16(const qel::AxisHeader& h, qel::AxisHeaderField f) { return qel::axis_get<std::int16_t>(h, f); }
double f64(const qel::AxisHeader& h, qel::AxisHeaderField f) { return qel::axis_get<double>(h, f); }

Bytes bytes(std::initializer_list<int> b)
{
    Bytes out;
    for (int x : b) out.push_back(static_cast<unsigned char>(x));
    return out;
}
// Appends the eight bytes of the value as they lie in memory, so expected streams use the host's
// byte order, with no conversion.
void add_double(Bytes& b, double v)
{
    unsigned char raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
}
void add_int16(Bytes& b, std::int16_t v)
{
    unsigned char raw[2];
    std::memcpy(raw, &v, 2);
    b.insert(b.end(), raw, raw + 2);
}
// A text item is its tag, one length byte and the characters without a terminator: `text_item('Q',
// "mm")` gives Q, 2, m, m. The single length byte limits a text to 255 characters.
Bytes text_item(char tag, const std::string& t)
{
    Bytes b{static_cast<unsigned char>(tag), static_cast<unsigned char>(t.size())};
    b.insert(b.end(), t.begin(), t.end());
    return b;
}
// Takes the left operand by value, so a chain of `+` extends a working copy and leaves the named
// pieces unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Ten bytes: the tag H, the unit letter, then the height as a double.
Bytes height_item(char unit, double h)
{
    Bytes b{'H', static_cast<unsigned char>(unit)};
    add_double(b, h);
    return b;
}
Bytes doubles(std::initializer_list<double> v)
{
    Bytes b;
    for (double x : v) add_double(b, x);
    return b;
}
Bytes int16_item(char tag, std::int16_t v)
{
    Bytes b{static_cast<unsigned char>(tag)};
    add_int16(b, v);
    return b;
}
Bytes double_item(char tag, double v)
{
    Bytes b{static_cast<unsigned char>(tag)};
    add_double(b, v);
    return b;
}

// A refused statement is recorded as a failure together with the reader's message, but the test
// goes on with whatever `s` holds.
qelhost::AxisStatement read_ok(const std::string& text)
{
    qelhost::AxisStatement s;
    std::string error;
    EXPECT_TRUE(qelhost::read_axis_statement(text, &s, &error)) << text << ": " << error;
    return s;
}

TEST(AxisStatement, HeaderFieldsFromOptions)
{
    using namespace qel::axis_field;
    // without options but one stream, the header is the "no definition" header
    auto plain = read_ok("axis7 value=none");
    EXPECT_EQ(plain.number, 7);
    const qel::AxisHeader p = header_of(plain);
    // The colour name starts at byte 4 of the header and takes eight characters; all blanks mean
    // that no colour was given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()) + 4, 8), "        ");
    // -1 marks a number or a stream length that the statement did not give. It must stay distinct
    // from 0, which `value=none` stores below for a stream that is given but empty.
    for (auto f : {origin_x, origin_y, start_offset, end_offset, length}) EXPECT_EQ(f64(p, f), -1.0);
    for (auto f : {line_style, label_length, third_length, order_length, major_length, minor_length}) EXPECT_EQ(i16(p, f), -1);
    EXPECT_EQ(i16(p, values_length), 0);  // NONE: given empty
    EXPECT_EQ(plain.records.size(), 1u);  // an empty stream has no record

    auto s = read_ok(
        "AXIS12 color=red origin=(10 pct, 2 in) offset=(1 cm 3) length=50 pt width=3 style=2 "
        "logbase=10 logstyle=1");
    // Each distance keeps its own unit code beside it. In `offset=(1 cm 3)` the 3 does not take
    // over the centimetres of the 1, so its unit is 0.
    const qel::AxisHeader h = header_of(s);
    EXPECT_EQ(s.number, 12);
    // Colour names are stored in upper case and padded with blanks to eight characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data()) + 4, 8), "RED     ");
    EXPECT_EQ(f64(h, origin_x), 10);
    EXPECT_EQ(i16(h, origin_x_unit), 1);  // P
    EXPECT_EQ(f64(h, origin_y), 2);
    EXPECT_EQ(i16(h, origin_y_unit), 3);  // I
    EXPECT_EQ(f64(h, start_offset), 1);
    EXPECT_EQ(i16(h, start_offset_unit), 4);  // L: centimetres
    EXPECT_EQ(f64(h, end_offset), 3);
    EXPECT_EQ(i16(h, end_offset_unit), 0);  // no unit
    EXPECT_EQ(f64(h, length), 50);
    EXPECT_EQ(i16(h, length_unit), 6);  // T: points
    EXPECT_EQ(i16(h, width), 3);
    EXPECT_EQ(i16(h, line_style), 2);
    EXPECT_EQ(f64(h, scale_base), 10);
    EXPECT_EQ(i16(h, scale_style), 1);
}

TEST(AxisStatement, StreamItemsInRecordOrder)
{
    using namespace qel::axis_field;
    // The options are written in the reverse of the order expected of the records, so a reader
    // that stored streams as it met them would fail.
    auto s = read_ok(
        "axis1 order=(0 to 1 by 0.5) minor=(number=2) major=(height=1 cells color=blue width=2 number=4) "
        "label=(height=1.2 pct font='DejaVu Serif' 'Width' justify=left angle=90 rotate=0 'mm') "
        "value=(tick=2 color=green 'b' tick=1 'a' halign=l valign=t)");
    const qel::AxisHeader h = header_of(s);
    // Items inside a stream do keep the order of the program: tick 2 comes before tick 1, and each
    // tick number precedes the items that belong to it.
    const Bytes values = int16_item('T', 2) + Bytes{'C', 'G', 'R', 'E', 'E', 'N', ' ', ' ', ' '} + text_item('Q', "b") +
                         int16_item('T', 1) + text_item('Q', "a") + bytes({'X', 'L', 'Y', 'T'});
    const Bytes label = height_item('P', 1.2) + text_item('F', "DejaVu Serif") + text_item('Q', "Width") + bytes({'J', 'L'}) +
                        double_item('A', 90) + double_item('R', 0) + text_item('Q', "mm");
    // WIDTH= within a stream is a double item, while the statement's own WIDTH= is an int16 header
    // field.
    const Bytes major = height_item('C', 1) + Bytes{'C', 'B', 'L', 'U', 'E', ' ', ' ', ' ', ' '} + double_item('W', 2) + int16_item('N', 4);
    const Bytes minor = int16_item('N', 2);
    // Numeric order values are bare doubles without tags.
    const Bytes order = doubles({0, 0.5, 1});
    // The header and five streams; the third label stream has no record. The check is fatal
    // because the lines below index up to record 5.
    ASSERT_EQ(s.records.size(), 6u);
    EXPECT_EQ(s.records[1], values);
    EXPECT_EQ(s.records[2], label);
    EXPECT_EQ(s.records[3], major);
    EXPECT_EQ(s.records[4], minor);
    EXPECT_EQ(s.records[5], order);
    // Lengths count bytes, not items. This stream has 3 + 9 + 3 for tick 2, 3 + 3 for tick 1 and 4
    // for the two alignments, 25 in all.
    EXPECT_EQ(i16(h, values_length), static_cast<int>(values.size()));
    EXPECT_EQ(i16(h, label_length), static_cast<int>(label.size()));
    EXPECT_EQ(i16(h, third_length), -1);  // never written
    EXPECT_EQ(i16(h, major_length), static_cast<int>(major.size()));
    EXPECT_EQ(i16(h, minor_length), static_cast<int>(minor.size()));
    EXPECT_EQ(i16(h, order_length), 24);
    EXPECT_EQ(static_cast<int>(h[flags.offset]), 0);
}

TEST(AxisStatement, OrderForms)
{
    using namespace qel::axis_field;
    // `flag` is the expected value of the header's flags byte: 0x40 when the order values are
    // texts, 0 when they are numbers.
    struct Case {
        const char* text;
        Bytes order;
        int flag;
    };
    // Results are compared byte for byte, so stepping by 0.3 has to give 0.8999999999999999 and
    // not 0.9. Without BY the step is 1. Date constants become day counts from 01jan1960, which is
    // 0.
    const Case cases[] = {
        {"axis1 order=(10 to 18 by 2)", doubles({10, 12, 14, 16, 18}), 0},
        {"axis1 order=(3 to 1 by -1)", doubles({3, 2, 1}), 0},
        {"axis1 order=(1 to 3)", doubles({1, 2, 3}), 0},
        // a TO value that a BY step does not reach is not passed
        {"axis1 order=(0 to 1 by 0.3)", doubles({0, 0.3, 0.6, 0.8999999999999999}), 0},
        {"axis1 order=(-2 0 2 5 to 6)", doubles({-2, 0, 2, 5, 6}), 0},
        // values are not checked here: the procedure refuses them with its own messages
        {"axis1 order=(10 0)", doubles({10, 0}), 0},
        {"axis1 order=('01jan1960'd to '03jan1960'd)", doubles({0, 1, 2}), 0},
        {"axis1 order=('a' 'bc')", text_item('Q', "a") + text_item('Q', "bc"), 0x40},
    };
    for (const Case& c : cases) {
        auto s = read_ok(c.text);
        const qel::AxisHeader h = header_of(s);
        ASSERT_EQ(s.records.size(), 2u) << c.text;
        EXPECT_EQ(s.records[1], c.order) << c.text;
        EXPECT_EQ(static_cast<int>(h[flags.offset]), c.flag) << c.text;
    }
    // 4095 values is the most an int16 byte length holds
    EXPECT_EQ(read_ok("axis1 order=(1 to 4095)").records[1].size(), 4095u * 8);
}

TEST(AxisStatement, BadFormsAreRefused)
{
    struct Case {
        const char* text;
        const char* says;  // a word of the error
    };
    // One character more than the length byte of a text item can hold.
    const std::string long_text(256, 'x');
    // A named string, because its case below keeps only the pointer from `c_str()` and the loop
    // reads it later.
    const std::string too_long = "axis1 label=('" + long_text + "')";
    // The limits come from the stored format: 4096 order values would need 32768 bytes, one more
    // than an int16 length holds, and a tick number is an int16 too. A BY whose sign leads away
    // from the TO value is refused, as is a falling range without BY, since the step would be 1.
    const Case cases[] = {
        {"axis0 order=(1 2)", "AXIS1 to AXIS99"},
        {"axis100 order=(1 2)", "AXIS1 to AXIS99"},
        {"axis1 colour=red", "COLOUR"},
        {"axis1 order=(1 2", "not closed"},
        {"axis1 label=('a' height=2", "not closed"},
        {"axis1 order=(1 to 5 by 0)", "BY 0"},
        {"axis1 order=(1 to 5 by -1)", "BY"},
        {"axis1 order=(5 to 1)", "BY"},
        {"axis1 order=(1 to 4096)", "4095"},
        {"axis1 order=()", "no values"},
        {"axis1 order=(1 'a')", "mixes"},
        {"axis1 length=5 furlongs", "FURLONGS"},
        {"axis1 label=(height=2 em 'a')", "EM"},
        {"axis1 value=(tick=0 'a')", "1 to 32767"},
        {"axis1 value=(tick=32768 'a')", "1 to 32767"},
        {"axis1 value=(tick=1.5 'a')", "whole"},
        {"axis1 label=(tick=1 'a')", "TICK"},
        {"axis1 value=(shadow=1)", "SHADOW"},
        {"axis1 major=('a')", "MAJOR"},
        {"axis1 major=(angle=3)", "ANGLE"},
        {"axis1 label=(justify=x 'a')", "LCR"},
        {"axis1 color=averyverylongname", "8 characters"},
        {"axis1 origin=(-1, 2)", "0 or more"},
        {"axis1 width=0", "1 to 32767"},
        {"axis1 logbase=1", "above 1"},
        {"axis1 red", "not an AXIS option"},
        {too_long.c_str(), "255"},
    };
    for (const Case& c : cases) {
        // A new statement and message for each case, so text left by an earlier refusal cannot
        // satisfy the search below.
        qelhost::AxisStatement s;
        std::string error;
        EXPECT_FALSE(qelhost::read_axis_statement(c.text, &s, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

// The streams are declared before the session because it is given their addresses: they are
// constructed first and destroyed last.
struct Host {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
};

TEST(AxisStatement, ProgramsReplaceAndDeleteDefinitions)
{
    Host h;
    qelhost::ProgramRunner runner(h.session, {""});
    const int status = runner.run(
        "axis1 order=(1 2);\naxis2 order=(5 6);\naxis1 order=(3 4 5);\naxis2;\naxis3;\n"
        "axis100 order=(1 2);\naxis4 color=red;\n");
    EXPECT_EQ(status, 1);  // the AXIS100 line
    const auto& members = h.session.graphics().stored_definitions.members;
    // Members are named AXI and the statement number in five digits. Record 0 is the header, so
    // the order values are record 1.
    ASSERT_EQ(members.count("AXI00001"), 1u);
    EXPECT_EQ(members.at("AXI00001").records.at(1), doubles({3, 4, 5}));  // replaced
    EXPECT_EQ(members.count("AXI00002"), 0u);                             // deleted
    EXPECT_EQ(members.count("AXI00003"), 0u);                             // deleting nothing is fine
    EXPECT_EQ(members.count("AXI00004"), 1u);                             // the statements after the bad one ran
    ASSERT_FALSE(h.session.messages().empty());
    bool line_named = false;
    for (const auto& m : h.session.messages())
        if (m.catalog == 1 && m.number == 56 && !m.args.empty() && m.args[0] == "6") line_named = true;
    EXPECT_TRUE(line_named) << h.log.str();
}

TEST(GlobalCatalog, MembersAreReadOneRecordAtATimeWithinTheBuffer)
{
    Host h;
    auto& g = h.session.graphics();
    qelhost::store_global_member(g, "AXI00001", {Bytes(128, 0), Bytes(300, 1)});
    // The catalog's handle is the address of the stored definitions, not of the graphics state
    // that contains them.
    void* handle = &g.stored_definitions;
    void* directory = nullptr;
    EXPECT_NE(qelhost::gfx_xldopen(handle, "DEV     ", 0, &directory), 0);
    EXPECT_NE(qelhost::gfx_xldopen(&g, "GLOBAL  ", 0, &directory), 0);  // not the catalog's handle
    ASSERT_EQ(qelhost::gfx_xldopen(handle, "GLOBAL  ", 0, &directory), 0);
    qel::MemberDescription d{};
    d.catalog = handle;
    d.name_length = 8;
    std::memcpy(d.name, "AXI00002", 8);
    std::memcpy(d.type, "GLOBAL  ", 8);
    void* member = nullptr;
    EXPECT_NE(qelhost::gfx_xlmopen(&d, &member), 0);
    // The lower-case name finds the member stored in upper case.
    std::memcpy(d.name, "axi00001", 8);
    ASSERT_EQ(qelhost::gfx_xlmopen(&d, &member), 0);
    unsigned char buffer[256];
    // The first record has 128 bytes, exactly the capacity, and is read whole. The next read moves
    // on to the record of 300.
    qel::MemberReadRequest r{buffer, 0, 128};
    EXPECT_EQ(qelhost::gfx_xlmread(member, &r), 0);
    EXPECT_EQ(r.bytes_read, 128);
    r.capacity = 256;
    EXPECT_NE(qelhost::gfx_xlmread(member, &r), 0);  // 300 bytes do not fit the 256 of the buffer
    // Closing takes the address of the handle and sets it to null, so the check after it passes
    // the buffer as a pointer that is no member.
    EXPECT_EQ(qelhost::gfx_xlmclos(&member, 0), 0);
    EXPECT_EQ(member, nullptr);
    EXPECT_NE(qelhost::gfx_xlmread(buffer, &r), 0);  // not a member handle
    EXPECT_EQ(qelhost::gfx_xldclos(&directory), 0);
    // A directory that is already closed is refused.
    EXPECT_NE(qelhost::gfx_xldclos(&directory), 0);
}

TEST(GlobalCatalog, MemberNamesFromTheNumberOnly)
{
    struct Case {
        const char* value;
        const char* member;
    };
    // Only the trailing digits count: FOO3 gives the same member as AXIS3 would, and a value
    // without digits gives number 0. Numbers above 99 are not refused here, but 1234567 does not
    // fit the five digits and leaves the name blank.
    const Case cases[] = {{"AXIS1   ", "AXI00001"}, {"AXIS99  ", "AXI00099"}, {"FOO3    ", "AXI00003"},
                          {"AXIS    ", "AXI00000"}, {"AXIS1234", "AXI01234"}, {"X1234567", "        "}};
    for (const Case& c : cases) {
        char text[8];
        std::int32_t number = 0;
        // Splits the number off the end of the value; the call after it joins that number to the
        // prefix AXI, filled with zeros to five digits.
        qelhost::gfx_znamsuf(1, c.value, 8, text, 8, &number);
        char name[8];
        qelhost::gfx_znamfix(1, "AXI", 3, number, 5, name, 8);
        // The name fills all eight characters with no terminator, so the length has to be given.
        EXPECT_EQ(std::string(name, 8), c.member) << c.value;
    }
}

}  // namespace
