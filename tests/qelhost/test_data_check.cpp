// The check pass at open: the quote-free pass over records (cells cut a block at a time,
// numbers recognised without being read) must find exactly what the record-by-record check
// finds, in one pass or in stretches side by side, for good and faulty files alike.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/csv.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"
#include "tests/support/session_folder.h"

namespace {

using namespace qelhost;
using namespace std::literals;
namespace fs = std::filesystem;

// The reference the two ReadsAsNumber tests hold reads_as_number against. A missing value counts
// as a number here, because anything but not_a_number passes: "", "." and ".A" give true just as
// "12.5" does.
bool parses_as_number(std::string_view cell)
{
    double value = 0;
    return parse_number_cell(cell, &value) != CellKind::not_a_number;
}

// Every written form of a number and of a missing value, and texts that come close.
TEST(ReadsAsNumber, AcceptsExactlyWhatTheCellParserReads)
{
    // The cell is a string_view so that an entry can hold a NUL: "1\0"sv keeps both of its bytes,
    // where a plain literal would end at the NUL and be tested as "1".
    struct Case {
        std::string_view cell;
        bool number;
    };
    // 300 sevens stand for about 7.8e299. The largest double is about 1.8e308, so 20 more digits
    // or an exponent of 9 push the value out of range, while e-5 or a leading "0." keeps it
    // inside.
    const std::string many_digits(300, '7');
    const Case cases[] = {
        {"0", true},
        {"-1", true},
        {"+1", true},
        {"12.5", true},
        {".5", true},
        {"5.", true},
        {"-.5", true},
        {"+.5", true},
        {"1e5", true},
        {"1E-5", true},
        {"+2.5e+3", true},
        {"5.e3", true},
        {" 7", true},
        {"7\t", true},
        {" \t-3.25 ", true},
        {"000012", true},
        {"123456789012345678", true},
        {"1e-400", true},
        {"1.7976931348623157e308", true},
        {"2.5e-320", true},
        {"", true},
        {"  ", true},
        {".", true},
        {"._", true},
        {".A", true},
        {".z", true},
        {" .Q ", true},
        {"1e400", false},
        {"1.8e308", false},
        {"-1e999", false},
        {"1e", false},
        {"1e+", false},
        {"1.2.3", false},
        {"-", false},
        {"+", false},
        {"+-1", false},
        {"-+1", false},
        {"--1", false},
        {"++1", false},
        {"+.", false},
        {"-.", false},
        {"..", false},
        {".-", false},
        {".e5", false},
        {"e5", false},
        {"inf", false},
        {"-inf", false},
        {"nan", false},
        {"NaN", false},
        {"0x10", false},
        {"1 2", false},
        {"1d5", false},
        {"1\r", false},
        {"._x", false},
        {".AB", false},
        {".5.", false},
        {"1e5.5", false},
        {"1e5 5", false},
        {"1\0"sv, false},
        {"x4", false},
        {"NA", true},
        {" NA\t", true},
        {"na", false},
        {"NAN", false},
        {"N", false},
        {"NA1", false},
    };
    for (const auto& c : cases) {
        // The parser is checked against the table as well as the recogniser. A wrong entry then
        // fails here too and shows up as a mistake in the table, not as a disagreement between the
        // two readers.
        EXPECT_EQ(parses_as_number(c.cell), c.number) << "table case " << c.cell;  // the table itself
        EXPECT_EQ(reads_as_number(c.cell), c.number) << c.cell;
    }
    // long digit runs: 7.7e299 is a double, 7.7e319 is not
    for (const auto& [cell, number] : std::vector<std::pair<std::string, bool>>{{many_digits, true},
                                                                                {many_digits + "77777777777777777777", false},
                                                                                {many_digits + "e-5", true},
                                                                                {many_digits + "e9", false},
                                                                                {"0." + many_digits + many_digits, true}}) {
        EXPECT_EQ(parses_as_number(cell), number) << "table case " << cell;
        EXPECT_EQ(reads_as_number(cell), number) << cell;
    }
}

// No expected answers are written down: the cell parser's answer is the expected one, so this test
// shows agreement between the two readers, and the table test above shows that the answers are
// right.
TEST(ReadsAsNumber, AgreesWithTheCellParserOnGeneratedCells)
{
    // The seed is fixed, so a failing cell comes up again on the next run.
    std::mt19937_64 random(20261215);
    // Gives 0 to n - 1. n must not be 0, since the remainder by zero is undefined; callers drawing
    // from a text that may be empty add 1 to its size first.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto digits = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    };
    // The length 26 is spelled out and must match the literal. A character added without raising
    // it would leave the last one out, and a larger number would read beyond the literal. NUL is
    // mixed in separately, at one draw in 40.
    const std::string alphabet("0123456789.+-eE _\tAazxinf\r", 26);
    std::size_t accepted = 0;
    for (int i = 0; i < 300000; ++i) {
        std::string cell;
        if (i % 2 == 0) {
            // any short string of number characters and near misses
            const std::size_t length = pick(9);
            for (std::size_t k = 0; k < length; ++k) cell += pick(40) == 0 ? '\0' : alphabet[pick(alphabet.size())];
        } else {
            // sign, mantissa, exponent and blanks, of sizes around every limit
            static const char* const signs[] = {"", "", "-", "+", "+-", "-+"};
            static const char* const exponents[] = {"", "", "e", "E", "e+", "e-", "E-"};
            static const char* const blanks[] = {"", "", " ", "\t", "  "};
            // The bounds given to pick for these tables (6, 7, 5, 15 and 6) are their lengths
            // written by hand. A new entry is not drawn until its bound is raised, and a removed
            // one would let pick index past the end.
            static const std::size_t mantissa_sizes[] = {0, 1, 2, 3, 15, 16, 17, 99, 100, 101, 299, 300, 301, 309, 320};
            static const std::size_t exponent_sizes[] = {0, 1, 2, 2, 3, 4};
            cell = blanks[pick(5)];
            cell += signs[pick(6)];
            std::string mantissa = digits(mantissa_sizes[pick(15)]);
            // Gives no point, one, or now and then two, and two points make the cell no number.
            // The place is drawn from size + 1 positions, so a point can come first or last, and
            // an empty mantissa still has one valid place.
            for (std::size_t points = (pick(2) == 0) + (pick(30) == 0); points > 0; --points)
                mantissa.insert(mantissa.begin() + static_cast<std::ptrdiff_t>(pick(mantissa.size() + 1)), '.');
            cell += mantissa;
            const char* exponent = exponents[pick(7)];
            cell += exponent;
            // Digits follow only where there is an exponent letter. The count may be 0, which
            // leaves near misses such as "12e" or "12e+" that must be refused.
            if (exponent[0] != '\0') {
                const std::size_t n = exponent_sizes[pick(6)];
                std::string e = digits(n);
                // exponents near the ends of the double range
                if (n == 3 && pick(2) == 0) e = std::to_string(300 + pick(30));
                cell += e;
            }
            cell += blanks[pick(5)];
        }
        const bool expected = parses_as_number(cell);
        accepted += expected;
        ASSERT_EQ(reads_as_number(cell), expected) << '[' << cell << ']';
    }
    // Agreement says little if nearly all cells get the same answer. Of the 300000 cells more than
    // a tenth must be accepted and, by the next line, more than a tenth refused, so a change to
    // the generator that tips the balance is noticed.
    EXPECT_GT(accepted, 30000u);  // both answers are well represented
    EXPECT_LT(accepted, 270000u);
}

// What an open shows: the messages it logged, and on success every variable's type
// and length, the observations and whether the file was seen to hold no quote.
struct Outcome {
    // The defaults describe a refused open: no types, count -1, not quote-free. Two refusals are
    // therefore equal exactly when their messages are, while two successful opens must agree in
    // the messages and in all the other fields.
    bool opened = false;
    std::vector<std::string> messages;  // catalog, number and arguments of each
    std::vector<int> types, lengths;
    std::int64_t count = -1;
    bool quote_free = false;
    bool operator==(const Outcome&) const = default;
};
// Limits that open_with copies into the session's data services. The one-pass settings put
// stretch_least at 2^30, far above the size of any file generated here; the settings with
// stretches use values of 100 or less so that even small files are divided.
struct Settings {
    const char* name;
    std::size_t stretch_least;
    unsigned threads;
    std::size_t window;
};

class DataCheck : public qeltest::SessionFolderTest {
protected:
    // Opens T.gen with one check or the other and records what can be seen of it. All four check
    // settings are assigned on each call, so none is left over from the call before. Failing reads
    // are set through the test control instead and do stay in force between calls.
    Outcome open_with(const Settings& settings, bool by_record)
    {
        DataServices& data = session->data();
        data.check_stretch_least = settings.stretch_least;
        data.check_threads = settings.threads;
        data.check_window = settings.window;
        data.check_by_record = by_record;
        // The session keeps the messages of earlier opens, so only those added from this index on
        // belong to this open.
        const std::size_t before = session->messages().size();
        std::string error;
        qel::DataSet* handle = open_input_data_set(*session, "T", "gen", &error);
        Outcome out;
        for (std::size_t i = before; i < session->messages().size(); ++i) {
            const auto& m = session->messages()[i];
            // Builds texts such as "1/105|T.gen|12|the line has 3 values where the header names
            // 2|" and then the path. The tests below compare with such strings literally, so a
            // change of separator or order here has to be made there too.
            std::string text = std::to_string(m.catalog) + "/" + std::to_string(m.number);
            for (const std::string& a : m.args) text += "|" + a;
            out.messages.push_back(text);
        }
        // A refused open gives a null handle and leaves the defaults. Otherwise the values are
        // copied out of the state before the handle is closed. Without the close, the many opens
        // of one test would each leave a data set open.
        if (handle != nullptr) {
            out.opened = true;
            const DataSetState* state = state_of(handle);
            for (const Variable& v : state->variables) {
                out.types.push_back(v.type);
                out.lengths.push_back(v.length);
            }
            out.count = state->observation_count;
            out.quote_free = state->quote_free;
            session->gcb()->routines->xoclose(handle, 0);
        }
        return out;
    }
};

// Used just for the text of a failed comparison. Types and lengths are printed in pairs by one
// index, which holds because open_with appends to both lists together.
std::string describe(const Outcome& o)
{
    std::ostringstream s;
    if (o.opened) s << "opened, " << o.count << " observations";
    else s << "refused";
    for (std::size_t k = 0; k < o.types.size(); ++k) s << ' ' << o.types[k] << ':' << o.lengths[k];
    if (o.quote_free) s << " quote-free";
    for (const std::string& m : o.messages) s << "\n  " << m;
    return s.str();
}

// Generated files of every kind of cell and line, each opened with the quote-free pass and
// with the record-by-record check, in one pass and in stretches, with quote windows of the
// default size and windows small enough that lines straddle them.
TEST_F(DataCheck, TheQuoteFreePassFindsWhatTheRecordByRecordCheckFinds)
{
    // Longer than the small windows of 7 and 11 bytes, so this one cell stretches over several of
    // them.
    const std::string long_text(50, 'q');
    const std::vector<std::string> numbers = {"0",
                                              "1",
                                              "-1",
                                              "+1",
                                              "12.5",
                                              "-0.001",
                                              ".5",
                                              "5.",
                                              "1e5",
                                              "1E-5",
                                              "+2.5e+3",
                                              " 7",
                                              "7 ",
                                              "\t7\t",
                                              " -3.25 ",
                                              "123456789012345678",
                                              "0.1234567890123456789",
                                              "000012",
                                              "1e-400",
                                              "9.75",
                                              "10.873",
                                              "",
                                              ".",
                                              "._",
                                              ".A",
                                              ".z",
                                              " . "};
    const std::vector<std::string> near_numbers = {"1e400", "1e", "1.2.3", "-",  "+",  "inf", "nan",     "0x10", "1 2",
                                                   "+-1",   "..", "1d5",   "x4", "L1", "1\r", long_text, "7\0"s};
    const std::vector<std::string> quoted = {"\"a,b\"", "\"x\ny\"", "\"do\"\"ubled\"", "\"1.5\"", "a\"b",
                                             "\"\"",    "\"open",   "\"x\"y",          "\"x\"\r"};
    // Both checks of a pair run with the same entry. The stretched quote-free pass is thus
    // compared with the stretched record-by-record check, not with the one-pass result.
    const Settings settings[] = {
        {"one pass", std::size_t{1} << 30, 0, std::size_t{8} << 20},
        {"one pass, small windows", std::size_t{1} << 30, 0, 7},
        {"stretches", 40, 3, std::size_t{8} << 20},
        {"stretches, small windows", 24, 5, 11},
    };
    std::mt19937_64 random(281);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Counted once per file and setting, 2000 in all. The two limits at the end ask that more than
    // a fifth of these open and more than a fifth are refused, so that neither kind of result goes
    // nearly untested.
    int opened = 0, refused = 0;
    for (int file = 0; file < 500; ++file) {
        static const std::size_t widths[] = {1, 1, 2, 3, 3, 4, 7};
        // Six of the 500 files (5, 102, 199, 296, 393 and 490) get 300 columns, so that records
        // far wider than the small windows occur; the others have 1 to 7.
        const std::size_t nv = file % 97 == 5 ? 300 : widths[pick(7)];
        // each column mostly numbers, mostly texts, or numbers with a late text; a few
        // files have faults of each kind sown in
        std::vector<int> column_kind(nv);
        // Kind 0 draws from the numbers, kind 1 from the near misses. Kind 2 starts as numbers and
        // turns to texts at one cell in four after the middle: with 40 rows, from row 21 on. A
        // column's type can then depend on a late part of the file.
        for (int& kind : column_kind) kind = static_cast<int>(pick(3));
        const bool faults = pick(3) == 0, quotes = pick(4) == 0, crlf = pick(3) == 0;
        std::string text;
        for (std::size_t k = 0; k < nv; ++k) text += (k ? ",v" : "v") + std::to_string(k);
        text += crlf ? "\r\n" : "\n";
        // May be 0, which leaves a file with a header and no records.
        const std::size_t rows = pick(60);
        for (std::size_t row = 0; row < rows; ++row) {
            if (pick(25) == 0) {
                text += pick(2) ? "\n" : "\r\n";  // a blank line
                continue;
            }
            std::size_t cells = nv;
            // With a single column, one cell fewer means none at all, so the line comes out blank.
            if (faults && pick(30) == 0) cells = pick(2) ? nv + 1 : nv - 1;
            for (std::size_t k = 0; k < cells; ++k) {
                if (k) text += ',';
                // A surplus cell has no column of its own and takes the kind of the last one;
                // without the min it would index past column_kind.
                const int kind = column_kind[std::min(k, nv - 1)];
                std::string cell;
                if (quotes && pick(20) == 0) cell = quoted[pick(quoted.size())];
                else if (kind == 1 || (kind == 2 && row > rows / 2 && pick(4) == 0) || (faults && pick(40) == 0))
                    cell = near_numbers[pick(near_numbers.size())];
                else cell = numbers[pick(numbers.size())];
                if (cell.empty() && pick(40) == 0) cell = std::string(1, '\0');  // a file with a NUL is refused by either pass
                text += cell;
            }
            if (pick(40) == 0) text += ',';  // a trailing comma
            text += crlf ? "\r\n" : "\n";
        }
        // Takes off one character, so a file with CRLF line ends finishes in a lone "\r". With no
        // rows it is the header that loses its line end.
        if (pick(4) == 0 && !text.empty()) text.pop_back();  // no final line end
        write("gen.csv", text);
        // a schema fixes the type of some columns
        std::error_code ec;
        // The generated files share one name, so a schema left from the previous round would
        // otherwise fix types in this file as well.
        fs::remove(dir + "/gen.schema", ec);
        if (pick(3) == 0) {
            // Each column is listed at even odds, so a schema may cover some of the columns or
            // none, and a "num" may fall on a column of texts.
            std::string schema = "name,type\n";
            for (std::size_t k = 0; k < nv; ++k)
                if (pick(2) == 0) schema += "v" + std::to_string(k) + (pick(2) ? ",num\n" : ",char\n");
            write("gen.schema", schema);
        }
        for (const Settings& s : settings) {
            const Outcome reference = open_with(s, true);
            const Outcome found = open_with(s, false);
            ASSERT_EQ(found, reference) << "file " << file << ", " << s.name << "\n"
                                        << describe(found) << "\nexpected " << describe(reference);
            (reference.opened ? opened : refused) += 1;
        }
    }
    // the files cover both ends
    EXPECT_GT(opened, 400);
    EXPECT_GT(refused, 400);
}

// Records of every length, texts longer than a window, quoted texts with line ends: opened
// with read windows of every size up to 48 bytes and of random sizes beyond, so that a
// window's end falls at every position of the records, the quote-free pass must find what
// the record-by-record check over the mapping finds, in one pass and in stretches.
TEST_F(DataCheck, WindowsThatCutRecordsAnywhereChangeNothing)
{
    // The order matters: the first ten entries are the numbers and missing values that pick(10)
    // draws for ordinary cells below. A new number must go in among them with that bound raised; a
    // new faulty text goes after them.
    const std::vector<std::string> cells = {"0",
                                            "-1",
                                            "12.5",
                                            ".5",
                                            "1e5",
                                            " 7 ",
                                            "",
                                            ".",
                                            ".A",
                                            "123456789012345678",
                                            "1e400",
                                            "x4",
                                            "-",
                                            "1\r",
                                            std::string(70, 'q'),
                                            std::string(130, '9'),
                                            "7\0"s};
    // quoted texts, the last two faulty
    const std::vector<std::string> quoted = {
        "\"a,b\"",          "\"x\ny\"", "\"do\"\"ubled\"", "\"\"", "a\"b", "\"" + std::string(90, 'w') + "\n" + std::string(40, 'v') + "\"",
        "\"1\n2\n3\n,\n\"", "\"open",   "\"x\"y"};
    // The window given here serves the reference opens only; the quote-free opens below take their
    // limits from these settings but bring their own window.
    const Settings one_pass = {"one pass", std::size_t{1} << 30, 0, std::size_t{256} << 10};
    const Settings stretches = {"stretches", 64, 4, std::size_t{256} << 10};
    std::mt19937_64 random(289);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int opened = 0, refused = 0;
    for (int file = 0; file < 20; ++file) {
        static const std::size_t widths[] = {1, 2, 3, 5};
        const std::size_t nv = widths[pick(4)];
        std::vector<int> column_kind(nv);
        for (int& kind : column_kind) kind = static_cast<int>(pick(3));
        // Faults and quotes go by file number, not by chance, because 20 files are too few to rely
        // on luck: 7 have faults, 5 have quotes, and file 9 has both.
        const bool faults = file % 3 == 0, quotes = file % 4 == 1, crlf = pick(3) == 0;
        std::string text;
        for (std::size_t k = 0; k < nv; ++k) text += (k ? ",v" : "v") + std::to_string(k);
        text += crlf ? "\r\n" : "\n";
        const std::size_t rows = 20 + pick(30);
        for (std::size_t row = 0; row < rows; ++row) {
            if (pick(15) == 0) {
                text += pick(2) ? "\n" : "\r\n";
                continue;
            }
            std::size_t cells_here = nv;
            if (faults && pick(25) == 0) cells_here = pick(2) ? nv + 1 : nv - 1;
            for (std::size_t k = 0; k < cells_here; ++k) {
                if (k) text += ',';
                const int kind = column_kind[std::min(k, nv - 1)];
                // The last two quoted texts are left out unless the file is to have faults, so a
                // file meant to be good is not spoiled by an unclosed or badly ended quote.
                if (quotes && pick(12) == 0) text += quoted[pick(faults ? quoted.size() : quoted.size() - 2)];
                else if (kind == 1 || (faults && pick(30) == 0)) text += cells[pick(cells.size())];
                else text += cells[pick(10)];  // the numbers and missing values
            }
            if (faults && pick(30) == 0) text += ',';
            text += crlf ? "\r\n" : "\n";
        }
        if (pick(3) == 0) text.pop_back();
        write("gen.csv", text);
        std::error_code ec;
        fs::remove(dir + "/gen.schema", ec);
        // With v0 fixed as a number, a text in the first column is a fault and no longer decides
        // the column's type.
        if (pick(3) == 0) write("gen.schema", "name,type\nv0,num\n");
        // One reference of each kind is made per file and compared with all 64 windows: the sizes
        // 1 to 48 and 16 drawn from 49 to 348. One pass and stretches have their own references.
        const Outcome whole = open_with(one_pass, true), stretched = open_with(stretches, true);
        std::vector<std::size_t> windows;
        for (std::size_t window = 1; window <= 48; ++window) windows.push_back(window);
        for (int i = 0; i < 16; ++i) windows.push_back(49 + pick(300));
        for (std::size_t window : windows) {
            const Outcome found = open_with({"one pass", one_pass.stretch_least, 0, window}, false);
            ASSERT_EQ(found, whole) << "file " << file << ", one pass, window " << window << "\n"
                                    << describe(found) << "\nexpected " << describe(whole);
            const Outcome found_in_stretches = open_with({"stretches", stretches.stretch_least, stretches.threads, window}, false);
            ASSERT_EQ(found_in_stretches, stretched) << "file " << file << ", stretches, window " << window << "\n"
                                                     << describe(found_in_stretches) << "\nexpected " << describe(stretched);
        }
        (whole.opened ? opened : refused) += 1;
    }
    // Counted once per file by the one-pass reference: of the 20 files at least 10 must open and
    // at least 4 be refused.
    EXPECT_GT(opened, 9);
    EXPECT_GT(refused, 3);
}

// A fault in the last record a window holds whole, in the record the window's end cuts and
// in the first record of the next window is reported with its own line, whatever the
// window, in one pass and in stretches.
TEST_F(DataCheck, AFaultAtAWindowsEdgeIsReportedAtItsLine)
{
    // ten-byte records "0001,0002\n"; the header is line 1
    constexpr std::size_t rows = 40, record = 10;
    // The width is the same for each row used here, so a window size can be set to the byte: row 3
    // gives "0003,0004\n". The ten characters and the closing NUL fit in the 16 bytes.
    auto row_text = [](std::size_t row) {
        char s[16];
        std::snprintf(s, sizeof s, "%04zu,%04zu\n", row, row + 1);
        return std::string(s);
    };
    // The record brings its own line end and need not be ten bytes long; the rows after a longer
    // or shorter one move accordingly. An empty message marks the fault that is reported in the
    // other form, with column, cell and variable.
    struct Fault {
        const char* name;
        std::string record;   // replaces the row
        std::string message;  // after "line N|"
    };
    // The open quote runs on through the rows after it to the end of the file, yet the line
    // expected for it is the one where the quote opens.
    const Fault faults[] = {
        {"too many values", "0001,0002,3\n", "the line has 3 values where the header names 2"},
        {"too few values", "00000001\n", "the line has 1 values where the header names 2"},
        {"not a number", "0001,00x2\n", ""},
        {"an open quote", "\"001,0002\n", "a quoted text is not closed"},
    };
    // Both types are fixed as numbers so that 00x2 is a fault and cannot just make v1 a text
    // column.
    write("gen.schema", "name,type\nv0,num\nv1,num\n");
    // For three records to a window the faulty rows are 2, 3, 5, 6 and 7, the rows around the
    // first two window ends. The highest row reached is 15 (7 to a window), well inside the 40
    // rows.
    for (const Fault& fault : faults)
        for (std::size_t per_window : {1, 2, 3, 7})
            for (std::size_t faulty : {per_window - 1, per_window, 2 * per_window - 1, 2 * per_window, 2 * per_window + 1}) {
                std::string text = "v0,v1\n";
                for (std::size_t row = 0; row < rows; ++row) text += row == faulty ? fault.record : row_text(row);
                write("gen.csv", text);
                const std::string line = std::to_string(faulty + 2);
                const std::string expected =
                    (fault.message.empty() ? "1/106|T.gen|" + line + "|2|00x2|v1" : "1/105|T.gen|" + line + "|" + fault.message) + "|" +
                    dir + "/gen.csv";
                // One byte short of whole records, exactly whole, and one byte over: 29, 30 and 31
                // for three records. With one record to a window, the 9-byte window cannot even
                // hold a single record.
                for (std::size_t window : {per_window * record - 1, per_window * record, per_window * record + 1})
                    for (const Settings& s :
                         {Settings{"one pass", std::size_t{1} << 30, 0, window}, Settings{"stretches", 90, 3, window}}) {
                        const Outcome found = open_with(s, false);
                        EXPECT_FALSE(found.opened);
                        // The whole list is compared, so a second message, for instance from a
                        // later stretch, fails the test as much as a wrong line number does.
                        EXPECT_EQ(found.messages, std::vector<std::string>{expected})
                            << fault.name << " in row " << faulty << ", " << s.name << ", window " << window;
                    }
            }
}

// A read of the file that fails refuses the open with the reason, unless a fault was found
// before the bytes it was to read.
TEST_F(DataCheck, AFailedReadRefusesTheOpen)
{
    std::string text = "v0,v1\n";
    for (int row = 0; row < 200; ++row) text += std::to_string(row) + "," + std::to_string(row * 3) + "\n";
    write("gen.csv", text);
    const std::size_t size = text.size();
    qelhost::TestControl& tests = session->test_control();
    const std::string unreadable = "1/104|T.gen|a read of the file failed|" + dir + "/gen.csv";
    const Settings settings[] = {{"one pass", std::size_t{1} << 30, 0, std::size_t{256} << 10},
                                 {"one pass, small windows", std::size_t{1} << 30, 0, 64},
                                 {"stretches", 100, 4, std::size_t{256} << 10},
                                 {"stretches, small windows", 100, 4, 64}};
    for (const Settings& s : settings) {
        // Offset 0 fails from the header on, 7 lies in the first record after the six-byte header,
        // and size - 1 spoils just the last byte. Even that must refuse the open and not give a
        // shorter data set.
        for (std::size_t from : {std::size_t{0}, std::size_t{7}, size / 2, size - 1}) {
            tests.check_read_fails_from = from;
            const Outcome found = open_with(s, false);
            EXPECT_FALSE(found.opened) << s.name << ", reads failing from " << from;
            EXPECT_EQ(found.messages, std::vector<std::string>{unreadable}) << s.name << ", reads failing from " << from;
        }
        // The first failing offset is now the end of the file, so no byte is affected and the open
        // must succeed. This shows that the refusals above come from the failing reads and that
        // the check does not read past the end.
        tests.check_read_fails_from = size;
        const Outcome whole = open_with(s, false);
        EXPECT_TRUE(whole.opened) << s.name;
        EXPECT_EQ(whole.count, 200) << s.name;
        // The value stays in the session until it is changed, so it is set back before the next
        // setting.
        tests.check_read_fails_from = SIZE_MAX;
    }
    // a fault in row 10 (line 12) comes before reads failing from row 150; windows of
    // 64 bytes read it first
    std::string faulty = text;
    // The search includes the line end before the row, so it cannot match inside a longer number;
    // adding 1 steps over it to the row's first character. The six characters "10,30\n" are then
    // replaced.
    const std::size_t row_10 = faulty.find("\n10,30\n") + 1;
    faulty.replace(row_10, 6, "10,30,1\n");
    write("gen.csv", faulty);
    // Searched in the changed text, because the longer row 10 has moved everything after it by two
    // bytes.
    tests.check_read_fails_from = faulty.find("\n150,450\n");
    // The settings with large windows are left out: 256 KB holds the whole file, so the first read
    // would already touch the failing bytes. With stretches, later ones do meet failing reads, and
    // still the fault that lies earlier in the file must be the one reported.
    for (const Settings& s : {settings[1], settings[3]}) {
        const Outcome found = open_with(s, false);
        EXPECT_EQ(found.messages,
                  std::vector<std::string>{"1/105|T.gen|12|the line has 3 values where the header names 2|" + dir + "/gen.csv"})
            << s.name;
    }
    tests.check_read_fails_from = SIZE_MAX;
}

// The reads of the check pass give the bytes of the mapping (after a byte-order mark), and
// a file cut short after it was mapped gives a reason, not bytes.
TEST_F(DataCheck, ReadsOfAMappedFileGiveItsBytes)
{
    // The mark takes three bytes that size() and the offsets of read_at leave out, so offset 0 is
    // the "v" of the header. That is why the comparisons below add 3 to find the same place in
    // text.
    std::string text = "\xEF\xBB\xBFv0,v1\n";
    for (int row = 0; row < 3000; ++row) text += std::to_string(row) + ",x\n";
    write("bom.csv", text);
    MappedFile file;
    std::string error;
    ASSERT_TRUE(file.open(dir + "/bom.csv", &error)) << error;
    ASSERT_EQ(file.size(), text.size() - 3);
    // Covers empty reads at both ends, the first and last byte, the whole file, and reads around
    // 4096 bytes: offset 4093 is byte 4096 of the file once the mark is counted.
    for (const auto& [offset, n] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 0}, {0, 1}, {0, 6}, {5, 4097}, {4093, 8}, {0, file.size()}, {file.size() - 1, 1}, {file.size(), 0}}) {
        std::string read(n, '\0');
        ASSERT_TRUE(file.read_at(offset, read.data(), n, &error)) << offset << "+" << n << ": " << error;
        EXPECT_EQ(read, text.substr(3 + offset, n)) << offset << "+" << n;
    }
    char byte = 0;
    // A request that reaches past the end fails as a whole, even when part of it could be met: the
    // next one asks for three bytes where two are left.
    EXPECT_FALSE(file.read_at(file.size(), &byte, 1, &error));
    EXPECT_FALSE(file.read_at(file.size() - 2, &byte, 3, &error));
    fs::resize_file(dir + "/bom.csv", 100);
    // The refused reads above may have left a text in error; without clearing it, the check that
    // the failed read gives a reason could pass on that old text.
    error.clear();
    std::string tail(50, '\0');
    EXPECT_FALSE(file.read_at(file.size() - 50, tail.data(), 50, &error));
    EXPECT_FALSE(error.empty());
    std::string head(90, '\0');
    // The 90 bytes after the mark end at byte 93, inside the 100 that remain, so they can still be
    // read after the file was cut.
    EXPECT_TRUE(file.read_at(0, head.data(), 90, &error));
    EXPECT_EQ(head, text.substr(3, 90));
}

}  // namespace
