// Fixed-width text routines, run against the host's case-folding and translation tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/textnum.h"
#include "host/host.h"
#include "host/missing.h"
#include "tests/support/test_host.h"

namespace qel {
namespace {

// Copies by count rather than up to a NUL, so padding blanks and embedded NULs take part in the
// comparison. Expected values such as std::string("abc\0", 4) rely on that.
std::string field_text(const char* field, int length) { return std::string(field, static_cast<std::size_t>(length)); }

// Puts the session under another encoding, with host character routines that record
// their calls, for the length of one test.
struct EncodingOverride {
    // The counters are static because the spy lambdas capture nothing, so that they convert to
    // plain function pointers, and cannot reach an instance. All overrides share them; the
    // constructor sets them back to zero.
    static inline int upper_calls = 0;
    static inline int equal_calls = 0;
    static inline int offset_calls = 0;

    HostRoutines spy{};
    // Only the pointer is saved here, because the routine table is replaced as a whole. The
    // encoding record is changed in place, so the next member keeps a full copy of it.
    const HostRoutines* saved_routines;
    EncodingRecord saved_encoding;

    // Dereferences the global anchor and the locale below it without a check, so the anchor must
    // already be set. The tests declare their TestHost first, which also means that it is
    // destroyed after the override has put everything back.
    EncodingOverride(std::uint8_t multibyte, std::int32_t encoding_id)
    {
        GlobalControlBlock* gcb = v_global_gcb_anchor;
        saved_routines = gcb->routines;
        saved_encoding = *gcb->locale->encoding;
        // Copying the whole table first keeps every routine that is not replaced below working as
        // the host supplied it.
        spy = *gcb->routines;
        // Stands in for the host's upper-casing: only a to z change, by subtracting 32 ('b' is 98
        // and becomes 66, 'B'). It works byte by byte, so source and destination may be the same
        // buffer.
        spy.wzsxupr = [](const char* s, char* d, int n) {
            ++upper_calls;
            for (int i = 0; i < n; ++i) d[i] = (s[i] >= 'a' && s[i] <= 'z') ? static_cast<char>(s[i] - 32) : s[i];
            return 0;
        };
        spy.wzsxeqn = [](const char*, int, const char*, int) {
            ++equal_calls;
            return 1;  // says "equal" whatever it gets, so a call is visible in the result
        };
        // Bytes at 0x80 and above start or continue multibyte characters.
        spy.wzsxoff = [](const char* t, int, int i) {
            ++offset_calls;
            // The cast matters where plain char is signed: 0xC3 would be negative there, compare
            // below 0x80 and be taken for a character of its own.
            return static_cast<unsigned char>(t[i]) < 0x80 ? 1 : 0;
        };
        upper_calls = equal_calls = offset_calls = 0;
        // The session now points into this object, so the pointer is good only while the override
        // lives; the destructor must run before the session is used again.
        gcb->routines = &spy;
        gcb->locale->encoding->multibyte = multibyte;
        gcb->locale->encoding->encoding_id = encoding_id;
    }
    // Restoring in the destructor covers a test that leaves its scope early, for instance through
    // a failed ASSERT.
    ~EncodingOverride()
    {
        v_global_gcb_anchor->routines = saved_routines;
        *v_global_gcb_anchor->locale->encoding = saved_encoding;
    }
};

// wzstlen counts up to a NUL and takes null as empty, while wzstrip works on a counted field and
// returns the length left once trailing blanks are dropped. Leading and inner blanks count: in the
// last row 31 blanks precede the 'q', so 32 of the 39 bytes remain.
TEST(TextLengths, WzstlenAndWzstrip)
{
    qeltest::TestHost host;
    EXPECT_EQ(wzstlen(nullptr), 0);
    EXPECT_EQ(wzstlen(""), 0);
    EXPECT_EQ(wzstlen("abc"), 3);

    struct Case {
        std::string text;
        int length;
        int expected;
    };
    const Case cases[] = {
        {std::string(20, ' '), 20, 0},
        {"ab  ", 4, 2},
        {"", 0, 0},
        {"abc", -3, -3},  // lengths of 0 or less come back unchanged
        {"abc" + std::string(13, ' '), 16, 3},
        {"abcdefghij   ", 13, 10},
        {"abcdefghi  ", 11, 9},
        {"a        ", 9, 1},
        {"a b      x", 10, 10},
        {"        ", 8, 0},
        {" " + std::string(30, ' ') + "q" + std::string(7, ' '), 39, 32},
    };
    for (const auto& c : cases) EXPECT_EQ(wzstrip(c.text.data(), c.length), c.expected) << '"' << c.text << '"';
}

// vzatl answers 1 when the first n bytes all equal the given one, which holds trivially for a
// count of 0 or less.
TEST(ByteFills, VzatlAndVzfdl)
{
    qeltest::TestHost host;
    EXPECT_EQ(vzatl(' ', "    ", 4), 1);
    EXPECT_EQ(vzatl(' ', "   x", 4), 0);
    // The byte to look for arrives as the int 255, while a signed char holding 0xFF would widen to
    // -1; the two match only if the text is read as unsigned bytes.
    EXPECT_EQ(vzatl(0xFF, "\xFF\xFF", 2), 1);
    EXPECT_EQ(vzatl('a', "b", 0), 1);
    EXPECT_EQ(vzatl('a', "b", -1), 1);

    double values[5] = {1, 2, 3, 4, 5};
    // Fills four of the five elements, so the fifth shows whether the count is respected.
    vzfdl(missing_value, values, 4);
    // The bit patterns are compared because == between doubles is false for a NaN even against
    // itself, and could not confirm the exact pattern stored.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), missing_value_bits);
    EXPECT_EQ(values[4], 5.0);
    vzfdl(7.0, values, 0);
    EXPECT_TRUE(is_missing(values[0]));  // a count of 0 stores nothing
}

// The sign of the field length selects the form. A positive length cuts the text or pads it with
// blanks to the full field. A negative one gives the capacity including a NUL: -4 holds "abc" and
// its NUL, and the result 3 leaves the NUL out.
TEST(Moves, VzmpAndWzstmov)
{
    qeltest::TestHost host;
    struct Case {
        const char* source;
        int source_length;
        int field_length;
        std::string expected;  // the field's bytes (for the NUL form, up to and with the NUL)
        int copied;            // wzstmov's result
    };
    const Case cases[] = {
        {"abc", 3, 6, "abc   ", 3},
        {"abcdef", 6, 4, "abcd", 4},
        {"abc", 0, 3, "   ", 0},
        {"abc", 3, -6, std::string("abc\0", 4), 3},
        {"abcdef", 6, -4, std::string("abc\0", 4), 3},
        {"abc", 3, -1, std::string("\0", 1), 0},
        {nullptr, 3, 3, "   ", 0},
        {nullptr, 3, -3, std::string("\0", 1), 0},
    };
    for (const auto& c : cases) {
        char field[16];
        std::memset(field, '*', sizeof field);
        EXPECT_EQ(wzstmov(c.source, c.source_length, field, c.field_length), c.copied) << c.expected;
        EXPECT_EQ(field_text(field, static_cast<int>(c.expected.size())), c.expected);
        // For the NUL form this also shows that nothing is padded: "abc" into -6 writes four bytes
        // and leaves the fifth as '*'.
        EXPECT_EQ(field[c.expected.size()], '*') << "wrote past the field";
        // vzmp has no result to compare and is exercised only with blank-padded fields and a real
        // source; for those it must produce the same bytes as wzstmov.
        if (c.field_length >= 0 && c.source != nullptr) {
            std::memset(field, '*', sizeof field);
            vzmp(c.source, c.source_length, field, c.field_length);
            EXPECT_EQ(field_text(field, c.field_length), c.expected);
            EXPECT_EQ(field[c.field_length], '*');
        }
    }

    // Overlapping moves in both directions.
    char buffer[] = "abcdefgh";
    // Five bytes move up by two and a blank fills the sixth place of the field. A plain forward
    // byte copy would reread bytes it had just overwritten and give "abababa " instead of "ababcde
    // ".
    EXPECT_EQ(wzstmov(buffer, 5, buffer + 2, 6), 5);
    EXPECT_EQ(std::string(buffer), "ababcde ");
    char buffer2[] = "abcdefgh";
    // The opposite overlap, with the destination below the source: here a copy running from the
    // end backwards would destroy bytes still to be read. The two places beyond the six moved
    // bytes become blanks.
    vzmp(buffer2 + 2, 6, buffer2, 8);
    EXPECT_EQ(std::string(buffer2), "cdefgh  ");
}

// Pieces are joined until the field is full, and a separator of -1 means none. The result counts
// pieces and separators but neither padding nor NUL: "abc,de" gives 6 in a field of 8, and 5 in a
// field of -6, where the NUL takes the last place.
TEST(Concatenation, Wzstcat)
{
    qeltest::TestHost host;
    const TextPiece abc_de[] = {{"abc", 3}, {"de", 2}};
    const TextPiece three[] = {{"ab", 2}, {"", 0}, {"cd", 2}};
    struct Case {
        int field_length;
        int separator;
        int count;
        const TextPiece* pieces;
        std::string expected;
        int written;
    };
    const Case cases[] = {
        {5, ',', 2, abc_de, "abc,d", 5},    {-6, ',', 2, abc_de, std::string("abc,d\0", 6), 5},
        {8, ',', 2, abc_de, "abc,de  ", 6}, {8, -1, 2, abc_de, "abcde   ", 5},
        {4, -1, 2, abc_de, "abcd", 4},      {3, ',', 2, abc_de, "abc", 3},         // no room left for the separator
        {4, ',', 2, abc_de, "abc,", 4},     {10, '-', 3, three, "ab--cd    ", 6},  // an empty piece still gets its separator
        {0, ',', 2, abc_de, "", 0},         {-1, ',', 2, abc_de, std::string("\0", 1), 0},
        {6, ',', 0, abc_de, "      ", 0},
    };
    for (const auto& c : cases) {
        char field[16];
        std::memset(field, '*', sizeof field);
        EXPECT_EQ(wzstcat(field, c.field_length, c.separator, c.count, c.pieces), c.written) << c.expected;
        EXPECT_EQ(field_text(field, static_cast<int>(c.expected.size())), c.expected);
        EXPECT_EQ(field[c.expected.size()], '*') << "wrote past the field";
    }
}

// The kept bytes close up in place and the result is their count. A counted text is filled with
// blanks to its old length, so "a-b_c-d" becomes "abcd" and three blanks; a text of length -1 gets
// a new NUL right after the kept bytes instead. A null or empty set deletes nothing.
TEST(Deletion, Wzstdel)
{
    qeltest::TestHost host;
    struct Case {
        std::string text;
        int length;  // -1: NUL-terminated
        const char* set;
        int set_length;
        std::string expected;
        int result;
    };
    const Case cases[] = {
        {"a-b_c-d", 7, "-_", 2, "abcd   ", 4},
        {"a-b_c-d", -1, "-_", -1, std::string("abcd\0", 5), 4},
        {"a b c ", 6, " ", 1, "abc   ", 3},
        {"abc", 3, "", 0, "abc", 3},
        {"abc", 3, nullptr, 5, "abc", 3},
        {"abc", -1, "", -1, "abc", 3},
        {"", 0, "a", 1, "", 0},
        {"", -1, "a", 1, "", 0},
        {"aaa", 3, "a", 1, "   ", 0},
    };
    for (const auto& c : cases) {
        // The routine edits its argument, so each case works on a writable copy. The NUL added
        // next is what ends the text in the rows with length -1.
        std::vector<char> text(c.text.begin(), c.text.end());
        text.push_back('\0');
        text.push_back('*');
        EXPECT_EQ(wzstdel(text.data(), c.length, c.set, c.set_length), c.result) << c.text;
        EXPECT_EQ(field_text(text.data(), static_cast<int>(c.expected.size())), c.expected) << c.text;
    }
    EXPECT_EQ(wzstdel(nullptr, 3, "a", 1), 0);
}

TEST(Translation, WzstrnsFirstMatchWins)
{
    qeltest::TestHost host;
    char text[] = "hello, world";
    // The replacement set comes before the set searched for, and the two are paired by position.
    // 'l' stands at positions 0 and 3 of "lo,l"; position 0 wins, so it becomes 'L' and the 'x' is
    // not used.
    wzstrns(text, 12, "LO_x", "lo,l", 4);
    EXPECT_EQ(std::string(text), "heLLO_ wOrLd");
    char untouched[] = "abc";
    wzstrns(untouched, 3, "x", "a", 0);
    EXPECT_EQ(std::string(untouched), "abc");
    // A byte above 0x7F must be found like any other, although it is negative where plain char is
    // signed.
    char high[] = "a\xE9";
    wzstrns(high, 2, "E", "\xE9", 1);
    EXPECT_EQ(std::string(high), "aE");
}

// Both searches return a zero-based position, or -1 when nothing is found, and look only at the
// counted bytes: 'c' stands at index 2 of "abcabc", so a length of 2 misses it.
TEST(Search, WzstposAndWzstndx)
{
    qeltest::TestHost host;
    EXPECT_EQ(wzstpos("abcabc", 6, 'c'), 2);
    EXPECT_EQ(wzstpos("abcabc", 2, 'c'), -1);
    EXPECT_EQ(wzstpos("ab\xF0", 3, '\xF0'), 2);
    EXPECT_EQ(wzstpos(nullptr, 3, 'a'), -1);

    struct Case {
        const char* text;
        int length;
        const char* pattern;
        int pattern_length;
        int expected;
    };
    // A null or empty pattern matches at 0 in a text that is not empty. A match must end within
    // the given length: "ab" at index 3 of "xyzab" needs five bytes, so length 4 gives -1.
    const Case cases[] = {
        {"abcabc", 6, "ca", 2, 2},     {"abcabc", 6, "bc", 2, 1},
        {"abcabc", 6, "cb", 2, -1},    {"abcabc", 6, "abc", -1, 0},  // NUL-terminated pattern
        {"xxabc", 5, "abc", -1, 2},    {"abcabc", 6, "", 0, 0},
        {"abcabc", 6, nullptr, -1, 0}, {"abc", 0, "a", 1, -1},     // empty text
        {"abc", 3, "abcd", 4, -1},                                 // pattern longer than the text
        {"abCabc", 6, "bc", 2, 4},                                 // byte-exact
        {"ab\0ab", 5, "b\0a", 3, 1},                               // NUL bytes inside a counted text
        {"abcab", 4, "ab", 2, 0},      {"xyzab", 4, "ab", 2, -1},  // the match would run past the length
    };
    for (const auto& c : cases)
        EXPECT_EQ(wzstndx(c.text, c.length, c.pattern, c.pattern_length), c.expected) << c.text << "/" << (c.pattern ? c.pattern : "null");
}

TEST(Comparison, WzsteqnCaseBlind)
{
    qeltest::TestHost host;
    struct Case {
        const char* a;
        int la;
        const char* b;
        int lb;
        int expected;
    };
    // In the last row '[' (0x5B) and '{' (0x7B) differ by 0x20, just as the two cases of a letter
    // do. Folding by masking that bit would call them equal; folding through the table does not.
    const Case cases[] = {
        {"Weight", 6, "WEIGHT", 6, 1}, {"weight", 6, "weigh", 5, 0},  // different lengths
        {"ab ", 3, "ab", 2, 0},                                       // no blank padding here
        {"abc", 3, "abd", 3, 0},       {"", 0, "", 0, 1},
        {"a_1", 3, "A_1", 3, 1},       {"\xE9", 1, "\xC9", 1, 0},  // the folding table leaves bytes above 0x7F alone
        {"[", 1, "{", 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(wzsteqn(c.a, c.la, c.b, c.lb), c.expected) << c.a << "/" << c.b;

    // Under a multibyte encoding the host decides (the spy says equal to everything).
    EncodingOverride multibyte(1, 1);
    EXPECT_EQ(wzsteqn("abc", 3, "xyz", 3), 1);
    EXPECT_EQ(EncodingOverride::equal_calls, 1);
    EXPECT_EQ(wzsteqn("abc", 3, "ab", 2), 0);  // lengths still decide first
}

// The size of the result is the one-based position of the first differing byte and its sign tells
// which text is higher; 0 means equal. The shorter text is treated as if extended with blanks, so
// "ab" equals "ab   ", while "aa" against "ab" gives -2.
TEST(Comparison, WzstcomPositionOfFirstDifference)
{
    qeltest::TestHost host;
    struct Case {
        const char* a;
        int la;
        const char* b;
        int lb;
        int expected;
    };
    const Case cases[] = {
        {"ab", 2, "ab   ", 5, 0},  {"ab   ", 5, "ab", 2, 0}, {"aa", 2, "ab", 2, -2}, {"ab", 2, "aa", 2, 2},
        {"abc", 3, "ab", 2, 3},                               // 'c' against the blank extension
        {"ab", 2, "ab\x01", 3, 3},                            // a blank sorts after byte 1
        {"\x80", 1, "a", 1, 1},                               // bytes compare unsigned
        {"a", 1, "\xFF", 1, -1},   {nullptr, 4, "  ", 2, 0},  // a null text is empty
        {nullptr, 0, "a", 1, -1},  {"a", 1, nullptr, 0, 1},  {"", 0, "", 0, 0},      {"Ab", 2, "ab", 2, -1},  // case matters
    };
    for (const auto& c : cases) EXPECT_EQ(wzstcom(c.a, c.la, c.b, c.lb), c.expected) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
}

// Blanks at both ends are set aside, then the text is moved within the field. For 'C' the left
// margin is half the free room rounded down: 9 places less 2 characters leave 7, so 3 go left and
// 4 right. The start reported is the offset after the move, and is 0 for a blank field.
TEST(Justification, WzstjlsAndWzstjus)
{
    qeltest::TestHost host;
    struct Case {
        std::string field;
        int mode;
        std::string expected;
        int trimmed;
        int start;
    };
    const Case cases[] = {
        {"  ab      ", 'C', "    ab    ", 2, 4},
        {"  ab      ", 'c', "    ab    ", 2, 4},
        {"  ab      ", 'X', "  ab      ", 2, 2},  // any other mode: left where it is
        {"  ab      ", 0, "  ab      ", 2, 2},
        {"  ab      ", 'L', "ab        ", 2, 0},
        {"  ab      ", 'r', "        ab", 2, 8},
        {"a b ", 'R', " a b", 3, 1},
        {"ab       ", 'C', "   ab    ", 2, 3},  // odd room: the extra blank goes right
        {"      x", 'L', "x      ", 1, 0},
        {"    ", 'C', "    ", 0, 0},
        {"", 'C', "", 0, 0},
        {"abc", 'C', "abc", 3, 0},
    };
    for (const auto& c : cases) {
        std::string field = c.field;
        int trimmed = -1, start = -1;
        wzstjls(field.data(), static_cast<int>(field.size()), c.mode, &trimmed, &start);
        EXPECT_EQ(field, c.expected) << '"' << c.field << "\" " << static_cast<char>(c.mode);
        EXPECT_EQ(trimmed, c.trimmed) << '"' << c.field << '"';
        EXPECT_EQ(start, c.start) << '"' << c.field << '"';

        // The first call has already moved the text, so the field is reset before wzstjus, which
        // must make the same move but reports only the trimmed length.
        field = c.field;
        EXPECT_EQ(wzstjus(field.data(), static_cast<int>(field.size()), c.mode), c.trimmed);
        EXPECT_EQ(field, c.expected);
    }
    std::string field = "  ab  ";
    wzstjls(field.data(), 6, 'L', nullptr, nullptr);  // out pointers may be null
    EXPECT_EQ(field, "ab    ");
}

// Tables 2, 1 and 0 upper-case, lower-case and copy unchanged. The 13 bytes passed leave out the
// NUL, and 0xE9 comes through all three as it was.
TEST(Translation, WztxxltThroughHostTables)
{
    qeltest::TestHost host;
    const char source[] = "Mixed Case_9\xE9";
    char destination[sizeof source] = {};
    EXPECT_EQ(wztxxlt(2, source, destination, 13), 0);
    EXPECT_EQ(std::string(destination, 13), "MIXED CASE_9\xE9");
    EXPECT_EQ(wztxxlt(1, source, destination, 13), 0);
    EXPECT_EQ(std::string(destination, 13), "mixed case_9\xE9");
    EXPECT_EQ(wztxxlt(0, source, destination, 13), 0);
    EXPECT_EQ(std::string(destination, 13), std::string(source, 13));

    std::memset(destination, '*', sizeof destination);
    // A table number outside the accepted range gives this error code and leaves the destination
    // alone, which the '*' check confirms. The cast is needed because the value has its top bit
    // set and does not fit a positive int.
    EXPECT_EQ(wztxxlt(5, source, destination, 13), static_cast<int>(0x8000200Au));
    EXPECT_EQ(wztxxlt(-1, source, destination, 13), static_cast<int>(0x8000200Au));
    EXPECT_EQ(destination[0], '*');

    // Source and destination may be the same buffer.
    char in_place[] = "abc";
    EXPECT_EQ(wztxxlt(2, in_place, in_place, 3), 0);
    EXPECT_EQ(std::string(in_place), "ABC");
}

TEST(Translation, WztxxltUnderOtherEncodings)
{
    qeltest::TestHost host;
    {
        // Encoding 20: upper-casing goes wholly to the host; other tables do not.
        EncodingOverride e20(0, 20);
        char destination[4] = {};
        EXPECT_EQ(wztxxlt(2, "ab1", destination, 3), 0);
        EXPECT_EQ(std::string(destination, 3), "AB1");
        EXPECT_EQ(EncodingOverride::upper_calls, 1);
        EXPECT_EQ(wztxxlt(1, "AB1", destination, 3), 0);
        EXPECT_EQ(std::string(destination, 3), "ab1");
        // Still 1 from the earlier call: lower-casing did not go through the host's upper-casing
        // routine.
        EXPECT_EQ(EncodingOverride::upper_calls, 1);
    }
    {
        // Multibyte: bytes that are not characters of their own pass through unchanged.
        // Table 4 is swapped for one that changes every byte, so a pass-through shows.
        EncodingOverride multibyte(1, 1);
        unsigned char hashes[256];
        std::memset(hashes, '#', sizeof hashes);
        // The translation table is not part of what EncodingOverride saves, so this pointer must
        // be kept and put back by hand. Otherwise the session would go on pointing at a local
        // array after the block ends.
        const unsigned char* saved_table = v_global_gcb_anchor->translation->table[4];
        v_global_gcb_anchor->translation->table[4] = hashes;
        const char source[] = "a\xC3\xA9z";
        char destination[5] = {};
        const int rc = wztxxlt(4, source, destination, 4);
        v_global_gcb_anchor->translation->table[4] = saved_table;
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(destination, 4), "#\xC3\xA9#");
        // The host is asked once for each of the four bytes, including those that then pass
        // through unchanged.
        EXPECT_EQ(EncodingOverride::offset_calls, 4);
        EXPECT_EQ(EncodingOverride::upper_calls, 0);
    }
}

// The third argument of wzbcoff selects the kind of key: a positive value is a byte count, 0 a
// 32-bit integer and -8 a double. The fourth is the key's offset within both records. The result
// here is only -1, 0 or 1.
TEST(KeyComparison, WzbcoffBytesIntegersAndDoubles)
{
    qeltest::TestHost host;
    // The leading field keeps the keys away from offset 0, so a comparison that ignored the offset
    // would see two equal zero heads and return 0.
    struct Record {
        std::int64_t head;
        char key[4];
        std::int32_t number;
        double value;
    };
    auto compare_bytes = [](const char* a, const char* b) {
        Record ra{}, rb{};
        // Exactly four bytes are copied, without a NUL, so the key fills its field and the
        // comparison must go by the count.
        std::memcpy(ra.key, a, 4);
        std::memcpy(rb.key, b, 4);
        return wzbcoff(&ra, &rb, 4, offsetof(Record, key));
    };
    EXPECT_EQ(compare_bytes("abcd", "abcd"), 0);
    EXPECT_EQ(compare_bytes("abcd", "abce"), -1);
    EXPECT_EQ(compare_bytes("b   ", "abcd"), 1);
    EXPECT_EQ(compare_bytes("\x80zzz", "azzz"), 1);  // unsigned bytes

    auto compare_ints = [](std::int32_t a, std::int32_t b) {
        Record ra{}, rb{};
        ra.number = a;
        rb.number = b;
        return wzbcoff(&ra, &rb, 0, offsetof(Record, number));
    };
    EXPECT_EQ(compare_ints(-1, 1), -1);
    // Subtracting the two would overflow an int and could turn the sign round, so this pair needs
    // a real comparison.
    EXPECT_EQ(compare_ints(INT_MAX, INT_MIN), 1);
    EXPECT_EQ(compare_ints(42, 42), 0);

    auto compare_doubles = [](double a, double b) {
        Record ra{}, rb{};
        ra.value = a;
        rb.value = b;
        return wzbcoff(&ra, &rb, -8, offsetof(Record, value));
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double quiet_nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double a, b;
        int expected;
    };
    // The order is missing values by code, then numbers from minus infinity up. Code 1 sorts
    // before the ordinary missing value (2), which sorts before 3 and 28. An ordinary double
    // comparison could not give this, since it is false for every NaN operand.
    const Case cases[] = {
        {1.0, 2.0, -1},
        {2.0, 1.0, 1},
        {-0.0, 0.0, 0},
        {missing_value, -inf, -1},  // a missing value sorts below every number
        {-1e308, missing_value, 1},
        {missing_value, missing_value, 0},
        {missing_value, missing_of_code(2), 0},  // the ordinary missing value has code 2
        {quiet_nan, 0.0, -1},                    // any NaN is missing
        {0.0, quiet_nan, 1},
        {missing_of_code(1), missing_value, -1},  // special missings order by their code
        {missing_of_code(3), missing_value, 1},
        {missing_of_code(28), missing_of_code(3), 1},
        {missing_of_code(27), missing_of_code(27), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_doubles(c.a, c.b), c.expected) << missing_code(c.a) << " " << missing_code(c.b) << " " << c.a << " " << c.b;
}

// The result is the number of characters, sign included. INT_MIN is the awkward value, since its
// magnitude 2147483648 does not fit an int; it is also the longest text, at 11 characters.
TEST(NumberText, Wzcichr)
{
    qeltest::TestHost host;
    struct Case {
        int value;
        std::string expected;
    };
    const Case cases[] = {{0, "0"}, {7, "7"}, {-45, "-45"}, {1000, "1000"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, '*', sizeof buffer);
        const int n = wzcichr(c.value, buffer);
        EXPECT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.expected);
        EXPECT_EQ(buffer[n], '*') << "no terminator is written";
    }
}

// Builds a name-list block holding the given names after its header.
std::vector<std::uint64_t> name_block(const std::vector<std::string>& names, int last_index)
{
    // The header and all entries, each one byte longer than its name, must fit into these 64
    // bytes; nothing checks this, so longer lists need more storage.
    std::vector<std::uint64_t> storage(8);  // 64 bytes, aligned for the header
    auto* block = reinterpret_cast<NameListBlock*>(storage.data());
    block->next = nullptr;
    // The index counts through the whole chain, not within the block: the test's first block holds
    // names 0 to 2 and the second, with only two names, ends at 4.
    block->last_index = last_index;
    auto* p = reinterpret_cast<unsigned char*>(storage.data()) + sizeof(NameListBlock);
    // Each entry is a length byte followed by the text without a NUL, so an empty name takes one
    // byte and a name can have at most 255 characters.
    for (const auto& name : names) {
        *p++ = static_cast<unsigned char>(name.size());
        std::memcpy(p, name.data(), name.size());
        p += name.size();
    }
    return storage;
}

TEST(NameLists, ZgetnmrWalksTheChain)
{
    qeltest::TestHost host;
    auto first = name_block({"P", "Q10", ""}, 2);
    auto second = name_block({"LONGNAME", "z"}, 4);
    // The link is a raw pointer into the second vector's storage, so both vectors must stay alive
    // and unresized while the chain is walked.
    reinterpret_cast<NameListBlock*>(first.data())->next = reinterpret_cast<NameListBlock*>(second.data());

    const std::string expected[] = {"P", "Q10", "", "LONGNAME", "z"};
    for (int n = 0; n < 5; ++n) {
        const char* text = nullptr;
        int length = -1;
        // ASSERT rather than EXPECT, because after a failure the text pointer could still be null
        // and the next line would build a string from it.
        ASSERT_EQ(zgetnmr(first.data(), n, &text, &length), 0) << n;
        EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), expected[n]) << n;
    }
    const char* text = nullptr;
    int length = 0;
    // Index 5 lies past the second block's last index of 4, so the walk runs off the chain. That,
    // a negative index and a null list all give 1.
    EXPECT_EQ(zgetnmr(first.data(), 5, &text, &length), 1);
    EXPECT_EQ(zgetnmr(first.data(), -1, &text, &length), 1);
    EXPECT_EQ(zgetnmr(nullptr, 0, &text, &length), 1);
    // The text pointer points into the block, just after the length byte.
    ASSERT_EQ(zgetnmr(first.data(), 1, &text, &length), 0);
    // "P" takes two bytes after the header, its length and its letter. The length byte of "Q10" is
    // then at offset 2 and its text at 3.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(text) - reinterpret_cast<const unsigned char*>(first.data()),
              static_cast<std::ptrdiff_t>(sizeof(NameListBlock) + 3));
}

}  // namespace
}  // namespace qel
