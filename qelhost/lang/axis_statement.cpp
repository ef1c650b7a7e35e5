/*
 * Turns the text of an AXISn statement into the records of an axis definition: a fixed-size
 * header, then one byte stream for each text, tick or order option that has content.
 * read_axis_statement splits the text into tokens and walks them with a Cursor shared by the small
 * readers; each reader moves the cursor past what it takes and returns a value or appends tagged
 * bytes. The first mistake throws AxisSyntaxError, which becomes the error text in one place.
 * Stream lengths go into the header only after the last option, because a repeated option replaces
 * the earlier one.
 */
#include "qelhost/lang/axis_statement.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/axisdef.h"
#include "qelhost/lang/tokenizer.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

using qel::axis_default_header;
using qel::axis_format_tag;
using qel::axis_header_size;
using qel::axis_order_texts;
using qel::axis_put;
using qel::axis_put_name;
using qel::axis_stream_count;
using qel::axis_stream_lengths;
using qel::axis_stream_limit;
using qel::axis_unit_letters;
using qel::AxisHeader;
using qel::AxisStream;
namespace axis_field = qel::axis_field;
using Bytes = std::vector<unsigned char>;

// What is wrong with the statement; caught once in read_axis_statement.
struct AxisSyntaxError {
    // Holds the message without the statement's name; the catch puts the keyword in front, as in
    // "AXIS3: LOGBASE= expects a base above 1".
    std::string what;
};

// Does not return, which is why read_unit may end in a call to it without a return statement.
[[noreturn]] void fail(std::string what) { throw AxisSyntaxError{std::move(what)}; }

constexpr int max_text = 255;  // the count byte of a 'Q' or 'F' item
// Each number of an ORDER stream takes 8 bytes, so 4095 of them fill 32760 bytes and stay within
// the limit of 32767.
constexpr int max_order_values = axis_stream_limit / 8;

struct Cursor {
    // Held by reference, so the token vector must outlive the cursor and stay unchanged while it
    // is read.
    const std::vector<Token>& tokens;
    std::size_t i = 1;  // the keyword is token 0

    const Token& peek(std::size_t ahead = 0) const
    {
        // Looking past the last token gives the last token again, so a check one place ahead needs
        // no bounds test. The vector must not be empty, or size() - 1 would wrap;
        // read_axis_statement checks that before it makes a cursor.
        const std::size_t k = i + ahead;
        return tokens[k < tokens.size() ? k : tokens.size() - 1];  // the last is end_of_statement
    }
    bool at_end() const { return peek().kind == TokenKind::end_of_statement; }
    // The kind is tested as well as the text, so a quoted '=' or ')' is not taken for punctuation.
    bool punct(const char* p, std::size_t ahead = 0) const { return peek(ahead).kind == TokenKind::punctuation && peek(ahead).text == p; }
    bool word(std::size_t ahead = 0) const { return peek(ahead).kind == TokenKind::name; }
    std::string word_text() const { return upper(peek().text); }
    void expect(const char* p, const std::string& where)
    {
        if (punct(p)) {
            ++i;
            return;
        }
        // The list readers also call expect at the end of the statement, where it can only fail,
        // to get this clearer message.
        if (at_end() && std::strcmp(p, ")") == 0) fail("the parenthesis of " + where + " is not closed");
        fail(where + " expects '" + p + "'" +
             (at_end() ? std::string(" before the end of the statement") : " before '" + peek().text + "'"));
    }
};

void put_bytes(Bytes& b, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    b.insert(b.end(), p, p + size);
}
// The double is copied as it lies in memory, so its bytes have the order of the machine that
// writes them.
void put_double(Bytes& b, double v) { put_bytes(b, &v, sizeof v); }
void put_int16(Bytes& b, std::int16_t v) { put_bytes(b, &v, sizeof v); }

// A number, with an optional sign; date literals where `dates` allows them.
double read_value(Cursor& c, const std::string& where, bool dates = false)
{
    double sign = 1;
    // One sign at most is taken: in "- -5" the second sign is not a number and fails below.
    if (c.punct("-") || c.punct("+")) {
        sign = c.punct("-") ? -1 : 1;
        ++c.i;
    }
    const Token& t = c.peek();
    const bool number = t.kind == TokenKind::integer || t.kind == TokenKind::number || (dates && t.kind == TokenKind::date);
    if (!number || !std::isfinite(t.value)) fail(where + " expects a number" + (c.at_end() ? std::string() : ", not '" + t.text + "'"));
    ++c.i;
    return sign * t.value;
}

int read_integer(Cursor& c, const std::string& where, int low, int high)
{
    const double v = read_value(c, where);
    // The range test also protects the cast, which is undefined for a value that does not fit an
    // int. Callers pass a high of 32767, so their own casts to int16 lose nothing. 3.0 is accepted
    // and 3.5 is refused.
    if (!(v >= low && v <= high) || v != std::floor(v))
        fail(where + " expects a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(v);
}

// The unit after a value: a name that is not an option (no '=' after it). 0 without one.
int read_unit(Cursor& c)
{
    // The look ahead for '=' tells a unit from the next option. In LENGTH=5 IN COLOR=RED the name
    // IN is followed by COLOR, so it is read as unit 3; in LENGTH=5 COLOR=RED the name COLOR is
    // followed by '=', so the result is 0 and the cursor stays put.
    if (!c.word() || c.punct("=", 1)) return 0;
    // The codes serve two uses that must stay in step: put_height takes them as positions in
    // axis_unit_letters, and the header's unit fields store them as they are.
    static constexpr struct {
        const char* name;
        int code;
    } units[] = {{"PCT", 1}, {"CELLS", 2}, {"IN", 3}, {"CM", 4}, {"PX", 5}, {"PT", 6}};
    const std::string name = c.word_text();
    for (const auto& u : units)
        if (name == u.name) {
            ++c.i;
            return u.code;
        }
    fail("unit " + name + " is not known (PCT, CELLS, IN, CM, PX or PT)");
}

std::string read_colour(Cursor& c, const std::string& where)
{
    const Token& t = c.peek();
    if (t.kind != TokenKind::name && t.kind != TokenKind::quoted) fail(where + " expects a colour name");
    const std::string name = upper(t.text);
    if (name.empty() || name.size() > 8) fail(where + " expects a colour name of 1 to 8 characters");
    ++c.i;
    // Blanks fill the name to exactly 8 characters, because the item streams copy 8 bytes without
    // a count. RED becomes RED and five blanks.
    return name + std::string(8 - name.size(), ' ');
}

// A letter option: L, C, R (or the words they start) and the like.
char read_letter(Cursor& c, const std::string& where, const char* letters)
{
    // Anything other than a name or a quoted text gives an empty string, which the test below
    // refuses.
    const std::string w = c.word() || c.peek().kind == TokenKind::quoted ? upper(c.peek().text) : std::string();
    static constexpr const char* words[] = {"LEFT", "CENTER", "CENTRE", "RIGHT", "BOTTOM", "MIDDLE", "TOP"};
    bool known = w.size() == 1;
    for (const char* word : words) known = known || w == word;
    // A full word counts by its first letter, so CENTRE gives C, but it must also suit the option:
    // TOP is a known word and still fails where the letters are LCR. The test of known has to come
    // first, since strchr would find the terminating zero of the list for an empty word.
    if (!known || std::strchr(letters, w[0]) == nullptr) fail(where + " expects one of " + std::string(letters));
    ++c.i;
    return w[0];
}

void put_text_item(Bytes& b, char tag, const std::string& text, const std::string& where)
{
    // The size is checked before anything is written, because the count below has a single byte.
    // The text follows without a terminator, so "Age" under tag Q takes 5 bytes: tag, count 3 and
    // three letters.
    if (text.size() > static_cast<std::size_t>(max_text)) fail(where + " text is longer than 255 bytes");
    b.push_back(static_cast<unsigned char>(tag));
    b.push_back(static_cast<unsigned char>(text.size()));
    put_bytes(b, text.data(), text.size());
}

void put_height(Bytes& b, Cursor& c, const std::string& where)
{
    // The statement gives the value before the unit and the stream holds them the other way round,
    // so both are read before the first byte is written.
    const double h = read_value(c, where);
    if (!(h >= 0)) fail(where + " expects a height of 0 or more");
    const int unit = read_unit(c);
    b.push_back('H');
    b.push_back(static_cast<unsigned char>(axis_unit_letters[unit]));
    put_double(b, h);
}

// VALUE=(...) and LABEL=(...): texts and their attributes.
Bytes read_text_items(Cursor& c, const std::string& option, bool values)
{
    // Items are appended in the order of the statement, so a reader of the stream meets attributes
    // and texts as they were typed.
    Bytes b;
    c.expect("(", option + "=");
    while (!c.punct(")")) {
        // This call cannot succeed; it is made for the message about the unclosed parenthesis.
        if (c.at_end()) c.expect(")", option + "=");
        if (c.peek().kind == TokenKind::quoted) {
            put_text_item(b, 'Q', c.peek().text, option + "=");
            ++c.i;
            continue;
        }
        if (!c.word() || !c.punct("=", 1)) fail(option + "= expects texts and NAME=value items, not '" + c.peek().text + "'");
        const std::string item = c.word_text();
        const std::string where = option + "=(" + item + "=)";
        c.i += 2;
        if (item == "HEIGHT" || item == "H") {
            put_height(b, c, where);
        } else if (item == "FONT" || item == "F") {
            const Token& t = c.peek();
            if (t.kind != TokenKind::quoted && t.kind != TokenKind::name) fail(where + " expects a font name");
            // A quoted font name can be empty, which is refused here, while an empty quoted text
            // is kept as a Q item with count 0.
            if (t.text.empty()) fail(where + " expects a font name");
            put_text_item(b, 'F', t.text, where);
            ++c.i;
        } else if (item == "COLOR" || item == "C") {
            // The tag may go in before its value is read: if the reader throws, the whole buffer
            // is dropped with it.
            b.push_back('C');
            const std::string name = read_colour(c, where);
            put_bytes(b, name.data(), 8);
        } else if (item == "ANGLE" || item == "A" || item == "ROTATE" || item == "R") {
            // ANGLE and A share one tag, ROTATE and R the other; the first letter is enough to
            // choose since the test above admits only these four.
            b.push_back(item[0] == 'A' ? 'A' : 'R');
            put_double(b, read_value(c, where));
        } else if (item == "JUSTIFY" || item == "J") {
            b.push_back('J');
            b.push_back(static_cast<unsigned char>(read_letter(c, where, "LCR")));
        } else if (item == "HALIGN") {
            b.push_back('X');
            b.push_back(static_cast<unsigned char>(read_letter(c, where, "LCR")));
        } else if (item == "VALIGN") {
            b.push_back('Y');
            b.push_back(static_cast<unsigned char>(read_letter(c, where, "BMT")));
        } else if (values && (item == "TICK" || item == "T")) {
            // Only VALUE= has tick numbers; in LABEL= the same item falls through to the error
            // below.
            b.push_back('T');
            put_int16(b, static_cast<std::int16_t>(read_integer(c, where, 1, 32767)));
        } else {
            fail(option + "= has no item " + item + "=");
        }
    }
    ++c.i;
    return b;
}

// MAJOR=(...) and MINOR=(...): tick length, count, colour and width.
Bytes read_tick_items(Cursor& c, const std::string& option)
{
    Bytes b;
    c.expect("(", option + "=");
    while (!c.punct(")")) {
        if (c.at_end()) c.expect(")", option + "=");
        if (!c.word() || !c.punct("=", 1)) fail(option + "= expects NAME=value items, not '" + c.peek().text + "'");
        const std::string item = c.word_text();
        const std::string where = option + "=(" + item + "=)";
        c.i += 2;
        if (item == "HEIGHT" || item == "H") {
            put_height(b, c, where);
        } else if (item == "NUMBER" || item == "N") {
            // Zero is a valid tick count, unlike a TICK number, which starts at 1.
            b.push_back('N');
            put_int16(b, static_cast<std::int16_t>(read_integer(c, where, 0, 32767)));
        } else if (item == "COLOR" || item == "C") {
            b.push_back('C');
            const std::string name = read_colour(c, where);
            put_bytes(b, name.data(), 8);
        } else if (item == "WIDTH" || item == "W") {
            const double w = read_value(c, where);
            // The width of a tick is stored as a double and may have a fraction, such as 1.5,
            // while the WIDTH= option of the axis itself must be whole.
            if (!(w >= 1 && w <= 32767)) fail(where + " expects a width from 1 to 32767");
            b.push_back('W');
            put_double(b, w);
        } else {
            fail(option + "= has no item " + item + "=");
        }
    }
    ++c.i;
    return b;
}

// ORDER=(v v ... | a TO b [BY c] ...): numbers or date literals, or quoted texts, which
// the procedure does not take as axis values (the header flag says so).
Bytes read_order(Cursor& c, bool* texts)
{
    // The flag behind texts is only ever raised here, so the caller clears it first.
    Bytes b;
    bool numbers = false;
    // Counts numbers only. Quoted texts vary in size and are held to the limit by check_length
    // afterwards.
    int count = 0;
    c.expect("(", "ORDER=");
    while (!c.punct(")")) {
        if (c.at_end()) c.expect(")", "ORDER=");
        if (c.peek().kind == TokenKind::quoted) {
            *texts = true;
            put_text_item(b, 'Q', c.peek().text, "ORDER=");
            ++c.i;
        } else {
            numbers = true;
            const double a = read_value(c, "ORDER=", true);
            // A value without TO after it stands for itself, and the loop goes on with the next
            // one.
            if (!(c.word() && c.word_text() == "TO")) {
                if (++count > max_order_values) fail("ORDER= has more than 4095 values");
                put_double(b, a);
                continue;
            }
            ++c.i;
            const double to = read_value(c, "ORDER= ... TO", true);
            // Without BY the step is 1, so a falling range needs its own negative BY: 10 TO 1
            // gives steps = -9 and is refused, 10 TO 1 BY -3 gives 10, 7, 4 and 1.
            double by = 1;
            if (c.word() && c.word_text() == "BY") {
                ++c.i;
                by = read_value(c, "ORDER= ... BY", true);
            }
            // Checked before the division below.
            if (by == 0) fail("ORDER= has BY 0");
            const double steps = (to - a) / by;
            if (steps < 0) fail("the BY value of ORDER= goes away from the TO value");
            // the end is kept when it lies within rounding of a whole step
            const double n = std::floor(steps + 1e-9) + 1;
            // Compared as a double, before the cast to int, so that a huge or infinite count is
            // refused rather than converted. The limit is for the whole list: after 4000 values a
            // range may add 95 more.
            if (!(n <= max_order_values - count)) fail("ORDER= has more than 4095 values");
            // Each value is computed from the start rather than from the one before, so rounding
            // errors do not add up. For 0 TO 0.3 BY 0.1 the division gives slightly less than 3;
            // the small allowance lifts it to 3, and four values are written.
            for (int k = 0; k < static_cast<int>(n); ++k) put_double(b, a + k * by);
            count += static_cast<int>(n);
        }
    }
    ++c.i;
    // Tested after the loop, so the order in which texts and numbers appear does not matter.
    if (*texts && numbers) fail("ORDER= mixes texts and numbers");
    if (b.empty()) fail("ORDER= has no values");
    return b;
}

// ORIGIN=(x [unit], y [unit]) and OFFSET=(start [unit], end [unit]).
void read_pair(Cursor& c, const std::string& option, double* values, int* units)
{
    c.expect("(", option + "=");
    for (int k = 0; k < 2; ++k) {
        // The comma is optional but both values are required. (5 CM, 2) gives values 5 and 2 with
        // units 4 and 0.
        if (k == 1 && c.punct(",")) ++c.i;
        values[k] = read_value(c, option + "=");
        if (!(values[k] >= 0)) fail(option + "= expects values of 0 or more");
        units[k] = read_unit(c);
    }
    c.expect(")", option + "=");
}

void check_length(const Bytes& stream, const std::string& option)
{
    // The header keeps each stream length as a signed 16-bit number, so a longer stream could not
    // be recorded.
    if (stream.size() > static_cast<std::size_t>(axis_stream_limit)) fail(option + "= is longer than 32767 bytes");
}

}  // namespace

bool is_axis_keyword(const std::string& keyword)
{
    // The comparison is exact, so the caller passes the keyword in upper case. AXIS without digits
    // is refused.
    if (keyword.size() <= 4 || keyword.compare(0, 4, "AXIS") != 0) return false;
    for (std::size_t k = 4; k < keyword.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(keyword[k]))) return false;
    return true;
}

std::string axis_member_name(int number)
{
    std::string digits = std::to_string(number);
    // The test keeps the unsigned subtraction from wrapping for longer numbers. 7 becomes
    // AXI00007.
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    return "AXI" + digits;
}

bool read_axis_statement(const std::string& text, AxisStatement* out, std::string* error)
{
    std::vector<Token> tokens;
    std::size_t error_offset = 0;
    if (!tokenize_statement(text, 0, text.size(), &tokens, error, &error_offset)) return false;
    if (tokens.empty() || !is_axis_keyword(upper(tokens[0].text))) {
        *error = "not an AXIS statement";
        return false;
    }
    const std::string keyword = upper(tokens[0].text);
    const std::string digits = keyword.substr(4);
    // The length is tested first, so stoi sees at most two digits and cannot overflow. AXIS05 is
    // definition 5; AXIS0, AXIS100 and AXIS005 are refused.
    if (digits.size() > 2 || std::stoi(digits) < 1) {
        *error = keyword + " is not an axis definition from AXIS1 to AXIS99";
        return false;
    }
    out->number = std::stoi(digits);
    // From here on a failed statement leaves a number and no records, which looks just like a
    // request to delete, so the result must be checked before out is used.
    out->records.clear();
    Cursor c{tokens};
    if (c.at_end()) return true;  // AXISn alone: delete the definition

    // Fields whose options are not given keep these defaults.
    AxisHeader header = axis_default_header();
    std::memcpy(header.data(), axis_format_tag, sizeof axis_format_tag);
    // streams in record order; absent (length -1) until given
    Bytes streams[axis_stream_count];
    // Needed beside the streams because an empty stream can mean two things: the option was left
    // out, or it was given as NONE or with empty parentheses.
    bool given[axis_stream_count] = {};
    bool order_texts = false;
    try {
        while (!c.at_end()) {
            if (!c.word() || !c.punct("=", 1)) fail("'" + c.peek().text + "' is not an AXIS option (NAME=value)");
            const std::string option = c.word_text();
            c.i += 2;
            auto stream_option = [&](AxisStream s, bool ticks, bool values) {
                const int k = static_cast<int>(s);
                given[k] = true;
                if (c.word() && c.word_text() == "NONE") {
                    ++c.i;
                    streams[k].clear();
                    return;
                }
                streams[k] = ticks ? read_tick_items(c, option) : read_text_items(c, option, values);
                check_length(streams[k], option);
            };
            if (option == "COLOR") {
                axis_put_name(header, axis_field::colour, read_colour(c, "COLOR=").c_str());
            } else if (option == "ORIGIN" || option == "OFFSET") {
                double v[2];
                int u[2];
                read_pair(c, option, v, u);
                const bool origin = option == "ORIGIN";
                axis_put(header, origin ? axis_field::origin_x : axis_field::start_offset, v[0]);
                axis_put(header, origin ? axis_field::origin_y : axis_field::end_offset, v[1]);
                axis_put(header, origin ? axis_field::origin_x_unit : axis_field::start_offset_unit, static_cast<std::int16_t>(u[0]));
                axis_put(header, origin ? axis_field::origin_y_unit : axis_field::end_offset_unit, static_cast<std::int16_t>(u[1]));
            } else if (option == "LENGTH") {
                const double v = read_value(c, "LENGTH=");
                if (!(v >= 0)) fail("LENGTH= expects a value of 0 or more");
                axis_put(header, axis_field::length, v);
                // The unit is read in a statement of its own, after the value, since the cursor
                // has to pass them in that order.
                axis_put(header, axis_field::length_unit, static_cast<std::int16_t>(read_unit(c)));
            } else if (option == "LOGBASE") {
                const double v = read_value(c, "LOGBASE=");
                if (!(v > 1)) fail("LOGBASE= expects a base above 1");
                axis_put(header, axis_field::scale_base, v);
            } else if (option == "LOGSTYLE") {
                axis_put(header, axis_field::scale_style, static_cast<std::int16_t>(read_integer(c, "LOGSTYLE=", 0, 32767)));
            } else if (option == "WIDTH") {
                axis_put(header, axis_field::width, static_cast<std::int16_t>(read_integer(c, "WIDTH=", 1, 32767)));
            } else if (option == "STYLE") {
                axis_put(header, axis_field::line_style, static_cast<std::int16_t>(read_integer(c, "STYLE=", 0, 32767)));
            } else if (option == "VALUE") {
                stream_option(AxisStream::values, false, true);
            } else if (option == "LABEL") {
                stream_option(AxisStream::label, false, false);
            } else if (option == "MAJOR") {
                stream_option(AxisStream::major, true, false);
            } else if (option == "MINOR") {
                stream_option(AxisStream::minor, true, false);
            } else if (option == "ORDER") {
                const int k = static_cast<int>(AxisStream::order);
                given[k] = true;
                // A second ORDER= replaces the first, so a flag left by earlier texts must not
                // survive.
                order_texts = false;
                streams[k] = read_order(c, &order_texts);
                check_length(streams[k], option);
            } else {
                fail("AXIS has no option " + option + "=");
            }
        }
    } catch (const AxisSyntaxError& e) {
        *error = keyword + ": " + e.what;
        return false;
    }
    if (order_texts) header[axis_field::flags.offset] = static_cast<std::byte>(axis_order_texts);
    // Length -1 marks an option that was left out and 0 one that was given without content. With
    // VALUE=NONE MAJOR=(N=5) the values length is 0, the major length is 3 (a tag and two bytes)
    // and the others are -1.
    for (int k = 0; k < axis_stream_count; ++k)
        axis_put(header, axis_stream_lengths[k], static_cast<std::int16_t>(given[k] ? static_cast<int>(streams[k].size()) : -1));
    Bytes head(axis_header_size);
    std::memcpy(head.data(), header.data(), axis_header_size);
    out->records.push_back(std::move(head));
    // Empty streams get no record, so the position of a record does not tell which stream it is;
    // the lengths in the header do. In the example above only the header and the major stream are
    // stored.
    for (int k = 0; k < axis_stream_count; ++k)
        if (!streams[k].empty()) out->records.push_back(std::move(streams[k]));
    return true;
}

}  // namespace qelhost
