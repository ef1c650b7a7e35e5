// A table's cells kept by column: what goes in comes back, whatever the runs of repeated
// values, the widths of the rows and the pieces the columns grow in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qelhost/qds/cells.h"

namespace {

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

}  // namespace
