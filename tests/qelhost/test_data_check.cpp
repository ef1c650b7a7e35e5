// The check pass at open: the quote-free pass over records (cells cut a block at a time,
// numbers recognised without being read) must find exactly what the record-by-record check
// finds, in one pass or in stretches side by side, for good and faulty files alike.
#include <gtest/gtest.h>
#include <stdlib.h>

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

bool parses_as_number(std::string_view cell)
{
    double value = 0;
    return parse_number_cell(cell, &value) != CellKind::not_a_number;
}

// Every written form of a number and of a missing value, and texts that come close.
TEST(ReadsAsNumber, AcceptsExactlyWhatTheCellParserReads)
{
    struct Case {
        std::string_view cell;
        bool number;
    };
    const std::string many_digits(300, '7');
    const Case cases[] = {
        {"0", true}, {"-1", true}, {"+1", true}, {"12.5", true}, {".5", true}, {"5.", true}, {"-.5", true},
        {"+.5", true}, {"1e5", true}, {"1E-5", true}, {"+2.5e+3", true}, {"5.e3", true}, {" 7", true},
        {"7\t", true}, {" \t-3.25 ", true}, {"000012", true}, {"123456789012345678", true}, {"1e-400", true},
        {"1.7976931348623157e308", true}, {"2.5e-320", true}, {"", true}, {"  ", true}, {".", true},
        {"._", true}, {".A", true}, {".z", true}, {" .Q ", true}, {"1e400", false}, {"1.8e308", false},
        {"-1e999", false}, {"1e", false}, {"1e+", false}, {"1.2.3", false}, {"-", false}, {"+", false},
        {"+-1", false}, {"-+1", false}, {"--1", false}, {"++1", false}, {"+.", false}, {"-.", false},
        {"..", false}, {".-", false}, {".e5", false}, {"e5", false}, {"inf", false}, {"-inf", false},
        {"nan", false}, {"NaN", false}, {"0x10", false}, {"1 2", false}, {"1d5", false}, {"1\r", false},
        {"._x", false}, {".AB", false}, {".5.", false}, {"1e5.5", false}, {"1e5 5", false},
        {"1\0"sv, false}, {"x4", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parses_as_number(c.cell), c.number) << "table case " << c.cell;  // the table itself
        EXPECT_EQ(reads_as_number(c.cell), c.number) << c.cell;
    }
    // long digit runs: 7.7e299 is a double, 7.7e319 is not
    for (const auto& [cell, number] : std::vector<std::pair<std::string, bool>>{
             {many_digits, true}, {many_digits + "77777777777777777777", false}, {many_digits + "e-5", true},
             {many_digits + "e9", false}, {"0." + many_digits + many_digits, true}}) {
        EXPECT_EQ(parses_as_number(cell), number) << "table case " << cell;
        EXPECT_EQ(reads_as_number(cell), number) << cell;
    }
}

TEST(ReadsAsNumber, AgreesWithTheCellParserOnGeneratedCells)
{
    std::mt19937_64 random(20261215);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto digits = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    };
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
            static const std::size_t mantissa_sizes[] = {0, 1, 2, 3, 15, 16, 17, 99, 100, 101, 299, 300, 301, 309, 320};
            static const std::size_t exponent_sizes[] = {0, 1, 2, 2, 3, 4};
            cell = blanks[pick(5)];
            cell += signs[pick(6)];
            std::string mantissa = digits(mantissa_sizes[pick(15)]);
            for (std::size_t points = (pick(2) == 0) + (pick(30) == 0); points > 0; --points)
                mantissa.insert(mantissa.begin() + static_cast<std::ptrdiff_t>(pick(mantissa.size() + 1)), '.');
            cell += mantissa;
            const char* exponent = exponents[pick(7)];
            cell += exponent;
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
    EXPECT_GT(accepted, 30000u);  // both answers are well represented
    EXPECT_LT(accepted, 270000u);
}

// What an open shows: the messages it logged, and on success every variable's type
// and length, the observations and whether the file was seen to hold no quote.
struct Outcome {
    bool opened = false;
    std::vector<std::string> messages;  // catalog, number and arguments of each
    std::vector<int> types, lengths;
    std::int64_t count = -1;
    bool quote_free = false;
    bool operator==(const Outcome&) const = default;
};
struct Settings {
    const char* name;
    std::size_t stretch_least;
    unsigned threads;
    std::size_t window;
};

class DataCheck : public qeltest::SessionFolderTest {
protected:

    Outcome open_with(const Settings& settings, bool by_record)
    {
        DataServices& data = session->data();
        data.check_stretch_least = settings.stretch_least;
        data.check_threads = settings.threads;
        data.check_window = settings.window;
        data.check_by_record = by_record;
        const std::size_t before = session->messages().size();
        std::string error;
        qel::DataSet* handle = open_input_data_set(*session, "T", "gen", &error);
        Outcome out;
        for (std::size_t i = before; i < session->messages().size(); ++i) {
            const auto& m = session->messages()[i];
            std::string text = std::to_string(m.catalog) + "/" + std::to_string(m.number);
            for (const std::string& a : m.args) text += "|" + a;
            out.messages.push_back(text);
        }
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
    const std::string long_text(50, 'q');
    const std::vector<std::string> numbers = {
        "0", "1", "-1", "+1", "12.5", "-0.001", ".5", "5.", "1e5", "1E-5", "+2.5e+3", " 7", "7 ", "\t7\t", " -3.25 ",
        "123456789012345678", "0.1234567890123456789", "000012", "1e-400", "9.75", "10.873", "",
        ".", "._", ".A", ".z", " . "};
    const std::vector<std::string> near_numbers = {"1e400", "1e", "1.2.3", "-", "+", "inf", "nan", "0x10", "1 2", "+-1",
                                                   "..", "1d5", "x4", "L1", "1\r", long_text, "7\0"s};
    const std::vector<std::string> quoted = {"\"a,b\"", "\"x\ny\"", "\"do\"\"ubled\"", "\"1.5\"", "a\"b", "\"\"",
                                             "\"open", "\"x\"y", "\"x\"\r"};
    const Settings settings[] = {
        {"one pass", std::size_t{1} << 30, 0, std::size_t{8} << 20},
        {"one pass, small windows", std::size_t{1} << 30, 0, 7},
        {"stretches", 40, 3, std::size_t{8} << 20},
        {"stretches, small windows", 24, 5, 11},
    };
    std::mt19937_64 random(281);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int opened = 0, refused = 0;
    for (int file = 0; file < 500; ++file) {
        static const std::size_t widths[] = {1, 1, 2, 3, 3, 4, 7};
        const std::size_t nv = file % 97 == 5 ? 300 : widths[pick(7)];
        // each column mostly numbers, mostly texts, or numbers with a late text; a few
        // files have faults of each kind sown in
        std::vector<int> column_kind(nv);
        for (int& kind : column_kind) kind = static_cast<int>(pick(3));
        const bool faults = pick(3) == 0, quotes = pick(4) == 0, crlf = pick(3) == 0;
        std::string text;
        for (std::size_t k = 0; k < nv; ++k) text += (k ? ",v" : "v") + std::to_string(k);
        text += crlf ? "\r\n" : "\n";
        const std::size_t rows = pick(60);
        for (std::size_t row = 0; row < rows; ++row) {
            if (pick(25) == 0) {
                text += pick(2) ? "\n" : "\r\n";  // a blank line
                continue;
            }
            std::size_t cells = nv;
            if (faults && pick(30) == 0) cells = pick(2) ? nv + 1 : nv - 1;
            for (std::size_t k = 0; k < cells; ++k) {
                if (k) text += ',';
                const int kind = column_kind[std::min(k, nv - 1)];
                std::string cell;
                if (quotes && pick(20) == 0) cell = quoted[pick(quoted.size())];
                else if (kind == 1 || (kind == 2 && row > rows / 2 && pick(4) == 0) || (faults && pick(40) == 0))
                    cell = near_numbers[pick(near_numbers.size())];
                else cell = numbers[pick(numbers.size())];
                if (cell.empty() && pick(2) == 0) cell = std::string(1, '\0');
                text += cell;
            }
            if (pick(40) == 0) text += ',';  // a trailing comma
            text += crlf ? "\r\n" : "\n";
        }
        if (pick(4) == 0 && !text.empty()) text.pop_back();  // no final line end
        write("gen.csv", text);
        // a schema fixes the type of some columns
        std::error_code ec;
        fs::remove(dir + "/gen.schema", ec);
        if (pick(3) == 0) {
            std::string schema = "name,type\n";
            for (std::size_t k = 0; k < nv; ++k)
                if (pick(2) == 0) schema += "v" + std::to_string(k) + (pick(2) ? ",num\n" : ",char\n");
            write("gen.schema", schema);
        }
        for (const Settings& s : settings) {
            const Outcome reference = open_with(s, true);
            const Outcome found = open_with(s, false);
            ASSERT_EQ(found, reference) << "file " << file << ", " << s.name << "\n" << describe(found) << "\nexpected " << describe(reference);
            (reference.opened ? opened : refused) += 1;
        }
    }
    // the files cover both ends
    EXPECT_GT(opened, 400);
    EXPECT_GT(refused, 400);
}

}  // namespace
