// Text cells as the host reads and compares them: Windows-1252 cells into UTF-8, and the
// values that look alike but are spelled differently, with the difference shown.
#include <gtest/gtest.h>

#include <string>

#include "qelhost/data/spelling.h"

namespace {

TEST(Spelling, Windows1252IntoUtf8)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Fr\xFCh", "Fr\xC3\xBCh"},                            // Latin-1 range: one byte, two in UTF-8
        {"\x80 5", "\xE2\x82\xAC 5"},                          // the euro sign of the 0x80 row
        {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},  // curly quotes
        {"\x8A\x9F", "\xC5\xA0\xC5\xB8"},                      // S with caron, Y with diaeresis
        {"\x81\x9D", "\xC2\x81\xC2\x9D"},                      // undefined in the page: Latin-1
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qelhost::utf8_from_windows1252(c.in), c.out) << c.in;
        EXPECT_EQ(qelhost::windows1252_utf8_length(c.in), c.out.size()) << c.in;
        EXPECT_TRUE(qelhost::valid_utf8(c.out)) << c.in;
    }
    EXPECT_FALSE(qelhost::valid_utf8("Fr\xFCh"));
}

TEST(Spelling, ValuesThatLookAlike)
{
    struct Case {
        std::string a, b;
        bool alike;
    } cases[] = {
        {"Fr\xC3\xBCh", "Fru\xCC\x88h", true},             // composed and decomposed u with diaeresis
        {"Nacht", " Nacht", true},                         // a leading blank
        {"Nacht", "\xC2\xA0Nacht", true},                  // a no-break space
        {"\xEF\xAC\x81le", "file", true},                  // the fi ligature
        {"a\xCC\xA3\xCC\x87", "a\xCC\x87\xCC\xA3", true},  // combining marks in either order
        {"Fr\xC3\xBCh", "Fruh", false},                    // a letter without its accent is another
        {"Nacht", "nacht", false},                         // case counts
        {"Nacht", "Nacht", false},                         // the same text is not "alike"
        {"A", "B", false},
    };
    for (const Case& c : cases) EXPECT_EQ(qelhost::looks_alike(c.a, c.b), c.alike) << c.a << " / " << c.b;
}

TEST(Spelling, DifferenceNamesTheCharacters)
{
    struct Case {
        std::string ours, theirs, said;
    } cases[] = {
        {"Fr\xC3\xBCh", "Fru\xCC\x88h", "has U+0075 U+0308 where D.IN has U+00FC"},
        {"Nacht", " Nacht", "has a leading blank where D.IN has none"},
        {"  Nacht", "Nacht", "has no leading blank where D.IN has 2 leading blanks"},
        {"Fr\xC3\xBCh", " Fru\xCC\x88h", "has a leading blank where D.IN has none, and U+0075 U+0308 where D.IN has U+00FC"},
    };
    for (const Case& c : cases) EXPECT_EQ(qelhost::spelling_difference(c.ours, c.theirs, "D.IN"), c.said) << c.theirs;
}

}  // namespace
