// A table's cells kept by column: what goes in comes back, whatever the runs of repeated
// values, the widths of the rows and the pieces the columns grow in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qelhost/qds/cells.h"
#include "tests/support/recording.h"

namespace {

using qelhost::CellSpoolError;
using qelhost::CellValue;
using qelhost::TableCells;

std::uint64_t bits(double v)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every cell of the rows as given, bit for bit (a missing cell reads 0 and "").
void expect_same(const TableCells& cells, const std::vector<std::vector<CellValue>>& rows, std::size_t width)
{
    ASSERT_EQ(cells.size(), rows.size());
    ASSERT_EQ(cells.column_count(), width);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < width; ++c) {
            const bool given = c < rows[r].size();
            ASSERT_EQ(bits(cells.number(r, c)), bits(given ? rows[r][c].number : 0.0)) << "row " << r << " column " << c;
            ASSERT_EQ(cells.text(r, c), given ? rows[r][c].text : std::string()) << "row " << r << " column " << c;
        }
}

TEST(TableCells, ColumnsGiveBackEveryCellAcrossRunsAndPieces)
{
    struct Case {
        const char* name;
        std::size_t rows;
        // the cell of a row: a number and a text
        double (*number)(std::size_t);
        const char* (*text)(std::size_t);
    };
    const Case cases[] = {
        // a fitted line in the first row only: the rest repeats a missing value
        {"first row then missing", 70000, [](std::size_t r) { return r == 0 ? 10.5 : std::numeric_limits<double>::quiet_NaN(); },
         [](std::size_t) { return ""; }},
        // distinct values past the pieces that double and into the pieces of one size
        {"all distinct", 200000, [](std::size_t r) { return 0.5 * static_cast<double>(r) - 3; }, [](std::size_t) { return ""; }},
        // runs broken late, so the repeats are written out when the value changes
        {"long runs", 150000, [](std::size_t r) { return static_cast<double>(r / 40000); },
         [](std::size_t r) { return r / 60000 % 2 ? "B   " : "A   "; }},
        // -0 after 0 and NaN payloads are values of their own
        {"signed zeros", 100, [](std::size_t r) { return r % 3 == 0 ? 0.0 : -0.0; }, [](std::size_t r) { return r % 2 ? " x" : "x "; }},
        {"alternating", 1000, [](std::size_t r) { return r % 2 ? 1.0 : std::numeric_limits<double>::quiet_NaN(); },
         [](std::size_t r) { return r % 2 ? "odd" : ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableCells cells;
        std::vector<std::vector<CellValue>> rows;
        for (std::size_t r = 0; r < c.rows; ++r) {
            rows.push_back({{c.number(r), ""}, {0, c.text(r)}, {static_cast<double>(r), ""}});
            cells.push_back(rows.back());
        }
        expect_same(cells, rows, 3);
    }
}

TEST(TableCells, EqualTextsShareOneIdAndBlanksAreKept)
{
    TableCells cells;
    cells = std::vector<std::vector<CellValue>>{{{0, "A  "}}, {{0, "A"}}, {{0, "A  "}}, {{0, ""}}};
    EXPECT_EQ(cells.text_id(0, 0), cells.text_id(2, 0));
    EXPECT_NE(cells.text_id(0, 0), cells.text_id(1, 0));
    EXPECT_EQ(cells.text(0, 0), "A  ");
    EXPECT_EQ(cells.text_id(3, 0), 0u);
    EXPECT_EQ(cells.text_pool().size(), 3u);  // "", "A  " and "A"
}

TEST(TableCells, RowsOfOtherWidthsReadAsEmptyCells)
{
    const std::vector<std::vector<CellValue>> rows = {{{1, ""}}, {{2, ""}, {3, "b"}}, {}, {{4, "d"}, {5, ""}, {6, "f"}}};
    TableCells cells;
    for (const auto& row : rows) cells.push_back(row);
    expect_same(cells, rows, 3);
    // a copy is a table of its own
    TableCells copy = cells;
    cells.push_back({{7, "g"}});
    expect_same(copy, rows, 3);
    EXPECT_EQ(cells.size(), 5u);
}

// Past its threshold a table keeps its older pieces in an unnamed file and reads them back
// as they are read: every cell as given, whatever the order of the reads, with only a few
// pieces in memory; under it there is no file at all.
TEST(TableCells, SpooledColumnsGiveBackEveryCell)
{
    struct Case {
        const char* name;
        std::size_t rows;
        std::size_t threshold;
        bool spooled;  // some piece went to the file
    };
    const Case cases[] = {
        {"small table under the threshold", 5000, 1 << 20, false},
        {"pieces that double, then pieces of one size", 300000, 1 << 20, true},
        {"a threshold below the first piece", 70000, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qeltest::TempFolder folder;
        TableCells cells;
        cells.spool_past(c.threshold, folder.path.string());
        std::vector<std::vector<CellValue>> rows;
        for (std::size_t r = 0; r < c.rows; ++r) {
            // distinct numbers, a run of repeats broken late, texts that change now and then
            const double repeated = r < c.rows / 2 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
            rows.push_back({{0.25 * static_cast<double>(r) - 7, ""}, {repeated, r / 9000 % 2 ? "B" : "A"}, {-static_cast<double>(r), ""}});
            cells.push_back(rows.back());
        }
        ASSERT_NE(cells.spool(), nullptr);
        EXPECT_EQ(cells.spool()->fd >= 0, c.spooled);
        EXPECT_EQ(cells.spool()->size > 0, c.spooled);
        // at most the piece of the last value and one more per column stay in memory
        if (c.spooled) EXPECT_LE(cells.spool()->held, c.threshold + 3 * 2 * 65536 * sizeof(double));
        expect_same(cells, rows, 3);
        // backwards, across pieces and columns
        for (std::size_t r = c.rows; r-- > 0;)
            if (r % 997 == 0) ASSERT_EQ(bits(cells.number(r, 2)), bits(-static_cast<double>(r))) << r;
        // a copy is a table of its own, spooled by the same rule
        const TableCells copy = cells;
        expect_same(copy, rows, 3);
        EXPECT_EQ(copy.spool()->fd >= 0, c.spooled);
    }
}

// A spool that cannot be made fails the row that needed it, and the rows before it stay
// whole; a spool cut short fails the read of the part that is gone, never a short column.
TEST(TableCells, SpoolFailuresAreErrorsNotShortColumns)
{
    qeltest::TempFolder folder;
    TableCells unwritable;
    unwritable.spool_past(16, (folder.path / "no such folder").string());
    std::vector<std::vector<CellValue>> rows;
    bool failed = false;
    for (std::size_t r = 0; r < 200000 && !failed; ++r) {
        std::vector<CellValue> row = {{static_cast<double>(r), ""}};
        try {
            unwritable.push_back(row);
            rows.push_back(row);
        } catch (const CellSpoolError& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
        }
    }
    ASSERT_TRUE(failed);
    expect_same(unwritable, rows, 1);

    TableCells cut;
    cut.spool_past(16, folder.path.string());
    for (std::size_t r = 0; r < 200000; ++r) cut.push_back({{static_cast<double>(r), ""}});
    ASSERT_GE(cut.spool()->fd, 0);
    ASSERT_EQ(::ftruncate(cut.spool()->fd, 0), 0);
    EXPECT_THROW(cut.number(0, 0), CellSpoolError);
    // the last rows are still in memory
    EXPECT_EQ(cut.number(199999, 0), 199999.0);
}

}  // namespace
