// The statement tokenizer: token classes, literals and the faults it reports.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "host/missing.h"
#include "qelhost/lang/tokenizer.h"

namespace {

using qelhost::TokenKind;

std::string kinds(const std::string& text)
{
    std::vector<qelhost::Token> tokens;
    std::string error;
    std::size_t at = 0;
    if (!qelhost::tokenize_statement(text, 0, text.size(), &tokens, &error, &at)) return "error: " + error;
    static const char* const names[] = {"name", "qs",       "int",     "nbr",      "compound", "fmt", "date",
                                        "time", "datetime", "missing", "vliteral", "punct",    "end", "invalid"};
    std::string out;
    for (const auto& t : tokens) out += std::string(out.empty() ? "" : " ") + names[static_cast<int>(t.kind)] + "(" + t.text + ")";
    return out;
}

TEST(Tokenizer, TokenClasses)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"var a1-a9 x--y", "name(var) name(a1) punct(-) name(a9) name(x) punct(-) punct(-) name(y) end(;)"},
        {"data=work.parts", "name(data) punct(=) compound(work.parts) end(;)"},
        {"lsl = -1 2.5 -.5 1e3 .", "name(lsl) punct(=) int(-1) nbr(2.5) nbr(-.5) nbr(1e3) missing(.) end(;)"},
        {"x . ._ .A .z", "name(x) missing(.) missing(._) missing(.A) missing(.z) end(;)"},
        {"title 'It''s' \"a \"\"b\"\"\"", "name(title) qs(It's) qs(a \"b\") end(;)"},
        {"format best12. 8.2 $char10.", "name(format) fmt(best12.) nbr(8.2) fmt($char10.) end(;)"},
        {"d='01jan1960'd t='12:30't dt='02JAN1960:00:00:01'dt 'my var'n",
         "name(d) punct(=) date(01jan1960) name(t) punct(=) time(12:30) name(dt) punct(=) datetime(02JAN1960:00:00:01) vliteral(my var) "
         "end(;)"},
        {"a /* b; c */ (d, e) : f", "name(a) punct(() name(d) punct(,) name(e) punct()) punct(:) name(f) end(;)"},
        {"a - 1", "name(a) punct(-) int(1) end(;)"},  // after a name '-' is a range, not a sign
        {"x to -5 by -1", "name(x) name(to) int(-5) name(by) int(-1) end(;)"},
        {"a # b", "name(a) invalid(#) name(b) end(;)"},
        {"99999999999 3", "nbr(99999999999) int(3) end(;)"},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(c.text), c.expected) << c.text;
}

TEST(Tokenizer, LiteralValues)
{
    std::vector<qelhost::Token> tokens;
    std::string error, text = "'01jan1960'd '31dec1959'd '1mar2000'd '12:30:15't '02jan1960:01:00:00'dt .B ._";
    std::size_t at = 0;
    ASSERT_TRUE(qelhost::tokenize_statement(text, 0, text.size(), &tokens, &error, &at)) << error;
    EXPECT_EQ(tokens[0].value, 0.0);
    EXPECT_EQ(tokens[1].value, -1.0);
    EXPECT_EQ(tokens[2].value, 14670.0);  // days from 1960-01-01 to 2000-03-01
    EXPECT_EQ(tokens[3].value, 45015.0);
    EXPECT_EQ(tokens[4].value, 86400.0 + 3600.0);
    EXPECT_EQ(qel::missing_code(tokens[5].value), 4);
    EXPECT_EQ(qel::missing_code(tokens[6].value), 1);
}

// Date literals use the host calendar: two-digit years follow the 1920 cutoff, leap days
// only exist in leap years. Day numbers from Python's datetime.
TEST(Tokenizer, DateLiteralsFollowTheHostCalendar)
{
    struct Case {
        const char* text;
        double days;
    };
    const Case cases[] = {
        {"'01jan19'd", 21550},
        {"'01jan20'd", -14610},
        {"'29feb2000'd", 14669},
        {"'15oct1582'd", -137774},
    };
    for (const auto& c : cases) {
        std::vector<qelhost::Token> tokens;
        std::string error, text = c.text;
        std::size_t at = 0;
        ASSERT_TRUE(qelhost::tokenize_statement(text, 0, text.size(), &tokens, &error, &at)) << c.text << error;
        EXPECT_EQ(tokens[0].value, c.days) << c.text;
    }
    std::vector<qelhost::Token> tokens;
    std::string error, text = "'29feb1900'd";
    std::size_t at = 0;
    EXPECT_FALSE(qelhost::tokenize_statement(text, 0, text.size(), &tokens, &error, &at));
}

TEST(Tokenizer, FaultsAreReportedWithTheirPlace)
{
    struct Case {
        const char* text;
        const char* error;
        std::size_t offset;
    };
    const Case cases[] = {
        {"title 'open", "a quoted text is not closed", 6},
        {"a /* open", "a comment is not closed", 2},
        {"d='31feb2020'd", "is not a valid date, time or datetime literal", 2},
        {"t='25:61't", "is not a valid date, time or datetime literal", 2},
        {"x=1e999", "the number 1e999 is out of range", 2},
        {"averyveryveryveryveryveryverylongname1", "longer than 32 characters", 0},
    };
    for (const auto& c : cases) {
        std::vector<qelhost::Token> tokens;
        std::string error;
        std::size_t at = 99;
        std::string text = c.text;
        EXPECT_FALSE(qelhost::tokenize_statement(text, 0, text.size(), &tokens, &error, &at)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(at, c.offset) << c.text;
    }
}

}  // namespace
