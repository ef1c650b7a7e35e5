// Drawing a graph object by its template: the cells of the data rows laid out per panel,
// the axes, the layers and the legend, as one scene.
#include <algorithm>
#include <cctype>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "host/machine.h"
#include "host/message_id.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/graphs/graph_parts.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/graphs/insets.h"
#include "qelhost/qds/graphs/labels.h"

namespace qelhost {

namespace {

using namespace graph_parts;

// Colours of the statistical graphs.
constexpr Rgb bar_fill{159, 184, 214};
constexpr Rgb bar_outline{64, 96, 138};
constexpr Rgb limit_colour{178, 34, 34};
constexpr Rgb target_colour{34, 120, 60};
constexpr Rgb shade_colour{250, 222, 222};
constexpr Rgb reference_colour{96, 96, 96};
constexpr Rgb strip_colour{222, 228, 236};
constexpr Rgb grid_colour{204, 210, 219};

constexpr double tick_size = 10, label_size = 11, title_size = 13, legend_size = 10;
// a legend's line sample: long enough to show a long dash-dot pattern; and an entry's room
// besides its text
constexpr double sample_length = 32, sample_room = sample_length + 14;
// the legend's share of the page at most, and the least width and height of a cell's plot
constexpr double legend_share = 0.4, least_cell = 24;
// A limit stands this share of the axis inside the frame at least, a marker likewise.
constexpr double limit_room = 0.02, marker_room = 0.02;
constexpr double limit_pixels = 6, marker_pixels = 5;

// A value written as the axes write theirs (E-9, not e-09), for a tick without a text of its
// own and for the notes.
std::string number_label(double v)
{
    if (std::fabs(v) < 1e-12) v = 0;
    if (!std::isfinite(v)) return std::isnan(v) ? "." : v > 0 ? "infinity" : "-infinity";
    return tick_texts({v}).front();
}

// The window's ends as attributes: enough digits to map a pixel back to its value.
std::string exact_label(double v)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.12g", v);
    return buffer;
}

std::vector<std::string> tokens_of(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Tick values: numeric tokens only, finite; other tokens are ignored.
std::vector<double> numbers_of(const std::string& text, std::vector<bool>* kept = nullptr)
{
    std::vector<double> out;
    for (const std::string& t : tokens_of(text)) {
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        const bool ok = end != t.c_str() && *end == '\0' && std::isfinite(v);
        if (kept) kept->push_back(ok);
        if (ok) out.push_back(v);
    }
    return out;
}

// The rows of a cell: those listed, or every row of the data object (a graph without
// CLASS cells), so that a plot of millions of points keeps no list of them.
struct CellRows {
    bool every = false;
    std::size_t count = 0;  // rows of the data object, when `every`
    std::vector<std::size_t> listed;

    struct iterator {
        const CellRows* rows;
        std::size_t i;
        std::size_t operator*() const { return rows->every ? i : rows->listed[i]; }
        iterator& operator++()
        {
            ++i;
            return *this;
        }
        bool operator!=(const iterator& other) const { return i != other.i; }
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, every ? count : listed.size()}; }
};

// One panel cell: its rows and its place.
struct Cell {
    std::size_t index = 0;
    std::string class1, class2;
    CellRows rows;
    int grid_row = 0, grid_col = 0;
};

// A curve's own colour, width and line type when the program gives them (COLOR=, W=, L=
// in the CurveColor, CurveWidth and CurvePattern columns).
struct CurveLook {
    bool coloured = false;
    Rgb colour{};
    double width = 0;
    int line_type = 0;
};

}  // namespace

// What the graphs of a data object find in all of its rows, whatever their panel: the
// trimmed texts, the CLASS cells, the overlay groups, each column's range and step, the
// curve labels and looks. The panels of a comparative plot are graphs of one data object,
// each reading only its own cells: found once and kept with the finished object, a run of
// many levels reads the rows once instead of once per panel. Each part is found when first
// asked for.
struct GraphDataIndex {
    std::vector<std::string> trimmed;    // the table's texts, trimmed, by text id
    std::vector<std::uint32_t> same_as;  // by text id: the first text id that trims alike
    // a numeric column: its finite values' range, and whether any value is below 0
    struct Numbers {
        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
        bool negative = false;
    };
    std::map<int, Numbers> numbers;
    std::map<int, double> steps;  // by column: the least step between its sorted finite values (0: none)
    // the range of the finite bin points whose count (the second column) is above 0
    std::map<std::pair<int, int>, std::pair<double, double>> counted;
    struct Groups {
        std::vector<int> group_of_key;    // by text key: the group, -1 for a text not in the column
        std::vector<std::string> groups;  // in order of first appearance
    };
    std::map<int, Groups> groups;
    // the cells of two CLASS columns (-1 for none): distinct pairs in order of first
    // appearance, the distinct values of each, and the cell at each place of the grid
    struct Cells {
        std::vector<Cell> cells;
        std::vector<std::string> rows_values, col_values;
        std::unordered_map<std::uint64_t, std::size_t> at_place;
    };
    std::map<std::pair<int, int>, Cells> cells;
    // by (label column, x column): the labels of the rows with an x value, in order of first appearance
    std::map<std::pair<int, int>, std::vector<std::string>> labels;
    // by (label, colour, width, pattern column): each curve label's look from the first of its
    // rows that gives one, in the order of those rows
    struct LabelLook {
        std::string label;
        CurveLook look;
    };
    std::map<std::tuple<int, int, int, int>, std::vector<LabelLook>> curve_looks;
};

namespace {

std::uint64_t grid_key(int row, int col) { return std::uint64_t{static_cast<std::uint32_t>(row)} << 32 | static_cast<std::uint32_t>(col); }

// The data object's columns by name, and what its index holds.
struct Data {
    const TableInstance* table = nullptr;
    std::shared_ptr<GraphDataIndex> index;

    void set(const TableInstance* t)
    {
        table = t;
        // a finished object keeps its index for its next graphs; an unfinished one may
        // still grow, so its graph finds its own
        if (t->finished && t->graph_index.index) {
            index = t->graph_index.index;
            return;
        }
        auto fresh = std::make_shared<GraphDataIndex>();
        std::unordered_map<std::string, std::uint32_t> first;
        for (const std::string& text : t->rows.text_pool()) {
            fresh->trimmed.push_back(trim(text));
            fresh->same_as.push_back(first.emplace(fresh->trimmed.back(), static_cast<std::uint32_t>(fresh->same_as.size())).first->second);
        }
        index = fresh;
        if (t->finished) t->graph_index.index = std::move(fresh);
    }
    std::size_t rows() const { return table->rows.size(); }
    int column(const char* name) const
    {
        if (table == nullptr || name == nullptr) return -1;
        for (std::size_t i = 0; i < table->columns.size(); ++i)
            if (table->columns[i].name == name) return static_cast<int>(i);
        return -1;
    }
    double value(std::size_t row, int column) const
    {
        if (column < 0) return nan_value;
        const TableColumn& c = table->columns[static_cast<std::size_t>(column)];
        if (c.type != qel::column_type_double && c.type != qel::column_type_byte) return nan_value;
        return table->rows.number(row, static_cast<std::size_t>(column));
    }
    const std::string& text(std::size_t row, int column) const
    {
        static const std::string none;
        if (column < 0) return none;
        return index->trimmed[table->rows.text_id(row, static_cast<std::size_t>(column))];
    }
    // The same for rows whose texts are the same once trimmed.
    std::uint32_t text_key(std::size_t row, int column) const
    {
        if (column < 0) return 0;
        return index->same_as[table->rows.text_id(row, static_cast<std::size_t>(column))];
    }
    std::size_t text_keys() const { return index->same_as.size(); }

    // Each part is put in the index only once found whole: a row that cannot be read back
    // leaves the index as it was.
    const GraphDataIndex::Numbers& numbers(int column) const
    {
        if (auto it = index->numbers.find(column); it != index->numbers.end()) return it->second;
        GraphDataIndex::Numbers n;
        for (std::size_t r = 0; r < rows(); ++r) {
            const double v = value(r, column);
            n.negative = n.negative || v < 0;
            if (!std::isfinite(v)) continue;
            n.lo = std::min(n.lo, v);
            n.hi = std::max(n.hi, v);
        }
        return index->numbers.emplace(column, n).first->second;
    }
    // The bin width of bars at these points: the smallest step between them beyond their
    // rounding (1000 units of it at their size), however small their unit.
    double step(int column) const
    {
        if (auto it = index->steps.find(column); it != index->steps.end()) return it->second;
        std::vector<double> points;
        for (std::size_t r = 0; r < rows(); ++r)
            if (const double v = value(r, column); std::isfinite(v)) points.push_back(v);
        std::sort(points.begin(), points.end());
        double width = 0;
        for (std::size_t i = 1; i < points.size(); ++i)
            if (const double d = points[i] - points[i - 1];
                d > 1000 * 0x1p-53 * std::max(std::fabs(points[i - 1]), std::fabs(points[i])) && (width == 0 || d < width))
                width = d;
        return index->steps.emplace(column, width).first->second;
    }
    std::pair<double, double> counted(int x_column, int count_column) const
    {
        const std::pair<int, int> key{x_column, count_column};
        if (auto it = index->counted.find(key); it != index->counted.end()) return it->second;
        double first = std::numeric_limits<double>::infinity(), last = -first;
        for (std::size_t r = 0; r < rows(); ++r) {
            const double v = value(r, x_column);
            if (!std::isfinite(v)) continue;
            if (const double count = value(r, count_column); std::isfinite(count) && count > 0) {
                first = std::min(first, v);
                last = std::max(last, v);
            }
        }
        return index->counted.emplace(key, std::pair{first, last}).first->second;
    }
    const GraphDataIndex::Groups& groups(int column) const
    {
        if (auto it = index->groups.find(column); it != index->groups.end()) return it->second;
        GraphDataIndex::Groups g;
        g.group_of_key.assign(text_keys(), -1);
        for (std::size_t r = 0; r < rows(); ++r) {
            int& k = g.group_of_key[text_key(r, column)];
            if (k >= 0) continue;
            k = static_cast<int>(g.groups.size());
            g.groups.push_back(text(r, column));
        }
        return index->groups.emplace(column, std::move(g)).first->second;
    }
    // The labels of the rows with an x value, in the order the cells list them. Each cell
    // (CLASS cell or overlaid group) lists its curves in one order, but may lack one that a
    // later cell draws: a label first met in a later cell goes in before the next label of
    // that cell already placed, so a curve the first cell could not fit keeps its place.
    const std::vector<std::string>& labels(int label_column, int x_column) const
    {
        const std::pair<int, int> key{label_column, x_column};
        if (auto it = index->labels.find(key); it != index->labels.end()) return it->second;
        const int cell_columns[3] = {column("Class1"), column("Class2"), column("Group")};
        std::vector<std::uint32_t> order, run;                  // the label keys placed; the current cell's
        std::unordered_map<std::uint32_t, std::size_t> row_of;  // a row of each label
        const auto merge = [&] {
            for (std::size_t i = 0; i < run.size(); ++i) {
                if (std::find(order.begin(), order.end(), run[i]) != order.end()) continue;
                auto at = order.end();
                for (std::size_t j = i + 1; j < run.size() && at == order.end(); ++j) at = std::find(order.begin(), order.end(), run[j]);
                order.insert(at, run[i]);
            }
            run.clear();
        };
        std::uint32_t cell[3] = {0, 0, 0};
        for (std::size_t r = 0; r < rows(); ++r) {
            bool same_cell = true;
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t here = text_key(r, cell_columns[k]);
                same_cell = same_cell && here == cell[k];
                cell[k] = here;
            }
            if (!same_cell) merge();
            if (!std::isfinite(value(r, x_column))) continue;
            const std::uint32_t label = text_key(r, label_column);
            row_of.emplace(label, r);
            if (std::find(run.begin(), run.end(), label) == run.end()) run.push_back(label);
        }
        merge();
        std::vector<std::string> found;
        for (std::uint32_t label : order) found.push_back(text(row_of.at(label), label_column));
        return index->labels.emplace(key, std::move(found)).first->second;
    }
    const GraphDataIndex::Cells& cells(int c1, int c2) const;
    const std::vector<GraphDataIndex::LabelLook>& curve_looks(int label_column, int colour_column, int width_column,
                                                              int pattern_column) const;
};

// The cells: distinct Class1/Class2 values in order of first appearance.
const GraphDataIndex::Cells& Data::cells(int c1, int c2) const
{
    const std::pair<int, int> columns{c1, c2};
    if (auto it = index->cells.find(columns); it != index->cells.end()) return it->second;
    GraphDataIndex::Cells found;
    std::vector<Cell>& cells = found.cells;
    if (c1 < 0 && c2 < 0 && rows() > 0) {
        cells.emplace_back();
        cells[0].rows.every = true;
        cells[0].rows.count = rows();
        found.rows_values.emplace_back();
        found.col_values.emplace_back();
    }
    std::unordered_map<std::uint64_t, std::size_t> cell_index;
    std::unordered_map<std::uint32_t, int> row_of_key, col_of_key;
    // the grid row (or column) of a level: its place among the distinct levels met so far
    auto grid_place = [](std::vector<std::string>* values, std::unordered_map<std::uint32_t, int>* place_of, std::uint32_t key,
                         const std::string& text) {
        const auto [it, added] = place_of->emplace(key, static_cast<int>(values->size()));
        if (added) values->push_back(text);
        return it->second;
    };
    std::size_t last_cell = 0;
    std::pair<std::uint32_t, std::uint32_t> last_key;
    for (std::size_t r = 0; (c1 >= 0 || c2 >= 0) && r < rows(); ++r) {
        const std::pair<std::uint32_t, std::uint32_t> pair{text_key(r, c1), text_key(r, c2)};
        // rows of a cell mostly come together
        if (cells.empty() || pair != last_key) {
            auto it = cell_index.find(std::uint64_t{pair.first} << 32 | pair.second);
            if (it == cell_index.end()) {
                Cell cell;
                cell.index = cells.size();
                cell.class1 = text(r, c1);
                cell.class2 = text(r, c2);
                // by the texts' keys, not a search of the values: thousands of levels stay linear
                cell.grid_row = grid_place(&found.rows_values, &row_of_key, pair.first, cell.class1);
                cell.grid_col = grid_place(&found.col_values, &col_of_key, pair.second, cell.class2);
                it = cell_index.emplace(std::uint64_t{pair.first} << 32 | pair.second, cells.size()).first;
                cells.push_back(std::move(cell));
            }
            last_key = pair;
            last_cell = it->second;
        }
        cells[last_cell].rows.listed.push_back(r);
    }
    if (cells.empty()) {
        cells.emplace_back();
        found.rows_values.emplace_back();
        found.col_values.emplace_back();
    }
    for (const Cell& cell : cells) found.at_place.emplace(grid_key(cell.grid_row, cell.grid_col), cell.index);
    return index->cells.emplace(columns, std::move(found)).first->second;
}

struct Axis {
    double lo = 0, hi = 1;
    std::vector<double> ticks;
    std::vector<std::string> labels;
    std::vector<bool> labelled;  // the tick labels drawn: those that keep clear of their neighbours
    int label_rows = 1;          // the labels drawn are set on this many rows in turn
    bool texts_given = false;    // labels are texts of their own (percents), not the values
    std::string label;
    bool line = true, show_ticks = true, values = true, show_label = true;
    double data_hi = -std::numeric_limits<double>::infinity();  // the highest value of its columns
    bool top_given = false;                                     // its upper end or its tick values come from the program
};

// What else an axis must show besides its data: the specification limits well inside the
// frame, the markers off it, and a histogram's only bar with the limits around it.
struct AxisNeeds {
    double limits_lo = std::numeric_limits<double>::infinity(), limits_hi = -std::numeric_limits<double>::infinity();
    double points_lo = std::numeric_limits<double>::infinity(), points_hi = -std::numeric_limits<double>::infinity();
    double single_bin = std::numeric_limits<double>::quiet_NaN();
    // the only bar's ends: the axis names its bin there, not a value inside it
    double single_lo = std::numeric_limits<double>::quiet_NaN(), single_hi = std::numeric_limits<double>::quiet_NaN();
    // a count or percent axis: where its top ends; a variable of no negative values: the
    // left end of its first bin that holds data
    bool percent = false;
    double data_floor = std::numeric_limits<double>::quiet_NaN();
};

// No more ticks than this along an axis: the others are left out evenly.
constexpr std::size_t most_ticks = 15;
// No fewer tick values than this are labelled along a horizontal axis that has as many
// ticks: they go on two rows when one row does not hold them.
constexpr std::size_t least_labels = 4;
// How far each further row of tick values stands below the one before; at most three rows.
constexpr double second_row_room = tick_size + 3;
constexpr int most_label_rows = 3;

// Every k-th tick for the smallest k that leaves at most `most_ticks`, from the offset
// whose kept ticks are the roundest (multiples of k steps).
std::vector<std::size_t> thinned_ticks(const std::vector<double>& ticks)
{
    std::vector<std::size_t> keep;
    const std::size_t n = ticks.size();
    if (n <= most_ticks) {
        for (std::size_t i = 0; i < n; ++i) keep.push_back(i);
        return keep;
    }
    const std::size_t k = (n + most_ticks - 1) / most_ticks;
    const double step = (ticks.back() - ticks.front()) / static_cast<double>(n - 1);
    std::size_t best = 0;
    int best_score = -1;
    for (std::size_t offset = 0; offset < k; ++offset) {
        int score = 0;
        for (std::size_t i = offset; i < n; i += k) {
            const double r = ticks[i] / (step * static_cast<double>(k));
            score += std::fabs(r - std::round(r)) < 1e-6;
        }
        if (score > best_score) best_score = score, best = offset;
    }
    for (std::size_t i = best; i < n; i += k) keep.push_back(i);
    return keep;
}

// Widens [lo, hi] until every value of [vlo, vhi] lies at least `fraction` of the axis
// inside its ends.
void keep_inside(double& lo, double& hi, double vlo, double vhi, double fraction)
{
    if (!(vlo <= vhi) || !std::isfinite(vlo) || !std::isfinite(vhi)) return;
    for (int pass = 0; pass < 8; ++pass) {
        const double room = fraction * (std::max(hi, vhi) - std::min(lo, vlo));
        bool widened = false;
        if (vlo - lo < room) lo = vlo - room, widened = true;
        if (hi - vhi < room) hi = vhi + room, widened = true;
        if (!widened) break;
    }
}

// Nice ticks over [lo, hi]: steps of 1, 2 or 5 times a power of ten, about six of them.
std::vector<double> nice_ticks(double lo, double hi)
{
    std::vector<double> out;
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return out;
    const double raw = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) {
            step = m * power;
            break;
        }
    const double first = std::ceil(lo / step - 1e-9) * step;
    for (int i = 0; i < 1000; ++i) {
        double t = first + i * step;
        if (t > hi + step * 1e-9) break;
        if (std::fabs(t) < step * 1e-9) t = 0;
        out.push_back(t);
    }
    return out;
}

Axis make_axis(const AxisRow& row, const Dynamics& dyn, const Data& data, const char* which, std::vector<GraphNote>* notes,
               const std::string& graph_name, const AxisNeeds& needs)
{
    Axis axis;
    double lo = dyn.number(row.min), hi = dyn.number(row.max);
    // a probability axis runs over 0 .. 1 whatever its data
    if (row.unit) {
        lo = 0;
        hi = 1;
    }
    // a variable of no negative values whose axis would reach below 0: it starts at its
    // first bin with data (a curve's tails and empty bins left of it are cut off), unless
    // a limit stands there
    const double least_value = std::isfinite(needs.limits_lo) ? std::min(needs.data_floor, needs.limits_lo) : needs.data_floor;
    bool least_value_applies = false;
    if (std::isfinite(least_value)) {
        for (const char* name : row.columns)
            if (const int c = data.column(name); c >= 0) least_value_applies = least_value_applies || data.numbers(c).negative;
        least_value_applies = least_value_applies || (std::isfinite(lo) && lo < 0);
    }
    if (least_value_applies && std::isfinite(lo) && lo < least_value) lo = least_value;
    const bool lo_given = std::isfinite(lo), hi_given = std::isfinite(hi);
    double dlo = std::numeric_limits<double>::infinity(), dhi = -dlo;
    for (const char* name : row.columns) {
        const int c = data.column(name);
        if (c < 0) continue;
        const GraphDataIndex::Numbers& n = data.numbers(c);
        if (n.lo > n.hi) continue;  // no finite value
        dlo = std::min(dlo, n.lo);
        dhi = std::max(dhi, n.hi);
    }
    if (row.from_zero && std::isfinite(dlo)) {
        dlo = std::min(dlo, 0.0);
        dhi = std::max(dhi, 0.0);
    }
    if (least_value_applies && dlo < least_value) dlo = least_value;
    axis.data_hi = dhi;
    std::vector<double> given;
    std::vector<std::string> given_labels;
    if (row.ticks && dyn.find(row.ticks)) {
        std::vector<bool> kept;
        given = numbers_of(dyn.text(row.ticks), &kept);
        if (row.tick_labels && dyn.find(row.tick_labels)) {
            std::vector<std::string> texts = tokens_of(dyn.text(row.tick_labels));
            // labels that only repeat the values are written like any value tick
            axis.texts_given = texts != tokens_of(dyn.text(row.ticks));
            // labels pair with the numeric tick tokens
            std::size_t k = 0;
            for (std::size_t i = 0; axis.texts_given && i < kept.size(); ++i) {
                if (!kept[i]) continue;
                given_labels.push_back(i < texts.size() ? texts[i] : number_label(given[k]));
                ++k;
            }
        }
        // values written with too few digits to tell them apart (1.0000000 for each of
        // 1.00000001, 1.00000003, ...) would stack at one place: the axis ticks itself
        const bool apart = std::adjacent_find(given.begin(), given.end(), [](double a, double b) { return !(a < b); }) == given.end();
        if (!apart && !axis.texts_given) given.clear();
    }
    if (!lo_given) lo = std::isfinite(dlo) ? dlo : (given.empty() ? nan_value : given.front());
    if (!hi_given) hi = std::isfinite(dhi) ? dhi : (given.empty() ? nan_value : given.back());
    if (!given.empty()) {
        if (!lo_given) lo = std::min(lo, given.front());
        if (!hi_given) hi = std::max(hi, given.back());
    }
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) {
        std::string before = number_label(lo) + " .. " + number_label(hi);
        if (!std::isfinite(lo) && !std::isfinite(hi)) {
            lo = 0;
            hi = 1;
        } else if (!std::isfinite(lo) || !std::isfinite(hi)) {
            const double v = std::isfinite(lo) ? lo : hi;
            const double d = v == 0 ? 0.5 : std::fabs(v) * 0.01;
            lo = v - d;
            hi = v + d;
        } else {
            if (hi < lo) std::swap(lo, hi);
            const double v = (lo + hi) / 2;
            const double d = lo < hi ? 0 : (v == 0 ? 0.5 : std::fabs(v) * 0.01);
            lo -= d;
            hi += d;
        }
        // an axis with nothing to place on it is widened silently
        if (std::isfinite(dlo) || lo_given || hi_given || !given.empty())
            notes->push_back(
                {qel::msg::host::graph_had_no_usable.number, {graph_name, which, before, number_label(lo) + " .. " + number_label(hi)}});
    }
    axis.top_given = hi_given || !given.empty();
    if (given.empty()) {
        // the ends not given widen to the nice ticks around the data; a count axis keeps
        // room above its tallest value
        const double tallest = hi;
        if (row.from_zero && !hi_given && hi > 0) hi *= 1.05;
        std::vector<double> t = nice_ticks(lo, hi);
        // a percent axis ends at 100 at most
        if (needs.percent && !hi_given && tallest <= 100 && hi > 100) {
            hi = 100;
            while (t.size() > 2 && t.back() > 100 + 1e-9) t.pop_back();
        }
        if (t.size() >= 2) {
            const double step = t[1] - t[0];
            if (!lo_given && t.front() > lo + step * 1e-9 && !(least_value_applies && t.front() - step < least_value - step * 1e-9))
                t.insert(t.begin(), t.front() - step);
            if (!hi_given && t.back() < hi - step * 1e-9) t.push_back(t.back() + step);
            if (!lo_given) lo = std::min(lo, t.front());
            if (!hi_given) hi = std::max(hi, t.back());
        }
        given = t;
        given_labels.clear();
        axis.texts_given = false;
    }
    // a histogram's only bar: its bin may be far wider than the limits' spread, so the axis
    // spans the limits and the bar's point and the bar is drawn across it
    if (std::isfinite(needs.single_bin) && std::isfinite(needs.limits_lo)) {
        const double a = std::min(needs.single_bin, needs.limits_lo), b = std::max(needs.single_bin, needs.limits_hi);
        if (a < b && (a > lo || b < hi)) {
            lo = a;
            hi = b;
            keep_inside(lo, hi, a, b, 0.1);
        }
    }
    keep_inside(lo, hi, needs.limits_lo, needs.limits_hi, limit_room);
    keep_inside(lo, hi, needs.points_lo, needs.points_hi, marker_room);
    // the only bar: the ticks are its bin's ends, so that no value inside it (a target)
    // reads as its value
    if (std::isfinite(needs.single_lo) && std::isfinite(needs.single_hi) && lo <= needs.single_lo && needs.single_hi <= hi) {
        given = {needs.single_lo, needs.single_hi};
        given_labels.clear();
        axis.texts_given = false;
    }
    const double tolerance = (hi - lo) * 1e-9;
    std::vector<double> inside;
    std::vector<std::string> inside_labels;
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i] < lo - tolerance || given[i] > hi + tolerance) continue;
        inside.push_back(given[i]);
        if (axis.texts_given) inside_labels.push_back(i < given_labels.size() ? given_labels[i] : number_label(given[i]));
    }
    // a bin point per tick would make a comb of them: every k-th is kept
    for (std::size_t i : thinned_ticks(inside)) {
        axis.ticks.push_back(inside[i]);
        if (axis.texts_given) axis.labels.push_back(inside_labels[i]);
    }
    if (!axis.texts_given) axis.labels = tick_texts(axis.ticks);
    axis.labelled.assign(axis.ticks.size(), true);
    axis.lo = lo;
    axis.hi = hi;
    axis.label = dyn.text(row.label);
    if (axis.label.empty()) {
        const int c = data.column(row.label_column);
        if (c >= 0) axis.label = trim(data.table->columns[static_cast<std::size_t>(c)].label);
    }
    if (row.display && dyn.find(row.display)) {
        const std::vector<std::string> t = tokens_of(dyn.text(row.display));
        auto has = [&](const char* k) { return std::find(t.begin(), t.end(), k) != t.end(); };
        axis.line = has("LINE");
        axis.show_ticks = has("TICKS");
        axis.values = has("TICKVALUES");
        axis.show_label = has("LABEL");
    }
    return axis;
}

struct Window {
    double px0, py0, px1, py1;  // pixels
    const Axis* x;
    const Axis* y;
    double X(double v) const { return px0 + (v - x->lo) / (x->hi - x->lo) * (px1 - px0); }
    double Y(double v) const { return py1 - (v - y->lo) / (y->hi - y->lo) * (py1 - py0); }
    std::vector<DeviceRect> clip() const { return {{px0, py0, px1, py1}}; }
};

// A colour a program names (COLOR=, CFILL=, CGRID=): a plain colour's name or CXrrggbb.
bool named_rgb(const std::string& name, Rgb* rgb)
{
    std::string text;
    for (char c : trim(name)) text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (text.size() == 8 && text.compare(0, 2, "CX") == 0) {
        unsigned value = 0;
        for (std::size_t i = 2; i < 8; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        *rgb = Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8 & 255),
                   static_cast<std::uint8_t>(value & 255)};
        return true;
    }
    for (const PlainColour& c : plain_colours())
        if (text == c.name) {
            *rgb = c.rgb;
            return true;
        }
    return false;
}

// The colour a program gives a part of the graph, in `rgb`: a name the host does not know
// draws in the foreground colour, as device graphics draw it (the host notes the name when
// the procedure hands it over); BLANK is the background. False, keeping `rgb`, for no name
// and for NONE or EMPTY.
bool given_rgb(const std::string& name, Rgb* rgb)
{
    std::string text;
    for (char c : trim(name)) text.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (text.empty() || text == "NONE" || text == "EMPTY") return false;
    if (text == "BLANK") {
        *rgb = Rgb{255, 255, 255};
        return true;
    }
    if (!named_rgb(text, rgb)) *rgb = ink;
    return true;
}

// The looks of the curves: the first row of each label that gives its curve a colour, a
// width or a line type. Found once for every panel of the data object: each panel's graph
// reads one look a label instead of every row of the object.
const std::vector<GraphDataIndex::LabelLook>& Data::curve_looks(int label_column, int colour_column, int width_column,
                                                                int pattern_column) const
{
    const std::tuple<int, int, int, int> columns{label_column, colour_column, width_column, pattern_column};
    if (auto it = index->curve_looks.find(columns); it != index->curve_looks.end()) return it->second;
    std::vector<GraphDataIndex::LabelLook> found;
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t r = 0; r < rows(); ++r) {
        const std::uint32_t key = text_key(r, label_column);
        if (seen.count(key)) continue;
        CurveLook look;
        if (colour_column >= 0) look.coloured = given_rgb(text(r, colour_column), &look.colour);
        if (width_column >= 0) {
            const double v = value(r, width_column);
            if (std::isfinite(v) && v >= 1) look.width = std::min(v, 20.0);
        }
        if (pattern_column >= 0) {
            const double v = value(r, pattern_column);
            if (std::isfinite(v) && v >= 1) look.line_type = static_cast<int>(std::min(v, 46.0));
        }
        if (!look.coloured && look.width == 0 && look.line_type == 0) continue;
        seen.insert(key);
        found.push_back({text(r, label_column), look});
    }
    return index->curve_looks.emplace(columns, std::move(found)).first->second;
}

struct LegendEntry {
    enum Kind { title, line, box, marker } kind;
    Rgb colour;
    std::string text;
    int line_type = 1;
    double size = legend_size;
};

// A marker of group g: circle, square, triangle, diamond ... as a small polygon.
std::vector<double> marker_path(int group, double x, double y)
{
    constexpr double r = 3.2;
    std::vector<double> p;
    switch (group % 4) {
    case 0:
        for (int k = 0; k < 8; ++k) {
            const double a = k * qel::pi / 4;
            p.push_back(x + r * std::cos(a));
            p.push_back(y + r * std::sin(a));
        }
        break;
    case 1: p = {x - r, y - r, x + r, y - r, x + r, y + r, x - r, y + r}; break;
    case 2: p = {x, y - r * 1.2, x + r * 1.1, y + r * 0.8, x - r * 1.1, y + r * 0.8}; break;
    default: p = {x, y - r * 1.3, x + r * 1.3, y, x, y + r * 1.3, x - r * 1.3, y}; break;
    }
    return p;
}

// The device pixels where the markers of one layer were drawn: a marker on a pixel already
// drawn would change nothing in the picture, in the PNG or (at its own size) in the SVG.
class MarkerPlaces {
public:
    // Whether (px, py) lands on a pixel not drawn yet, which is then drawn.
    bool fresh(double px, double py)
    {
        const Place pixel{std::lround(px), std::lround(py)};
        if (have_last_ && pixel == last_) return false;  // the common case of sorted points
        have_last_ = true;
        last_ = pixel;
        return pixels_.insert(pixel).second;
    }

private:
    struct Place {
        long x, y;
        bool operator==(const Place& o) const { return x == o.x && y == o.y; }
    };
    struct PlaceHash {
        std::size_t operator()(const Place& p) const
        {
            return static_cast<std::size_t>(p.x) * 0x9E3779B97F4A7C15ull ^ static_cast<std::size_t>(p.y);
        }
    };
    std::unordered_set<Place, PlaceHash> pixels_;
    Place last_{0, 0};
    bool have_last_ = false;
};

struct Builder {
    const GraphRecord& graph;
    const GraphTemplate& tmpl;
    Scene& scene;
    std::vector<GraphNote>* notes;
    Dynamics dyn{graph};
    Data data;
    Axis x, y;
    Axis top;                         // the percentile axis along the top (or the right side), when drawn
    std::size_t cell_first_item = 0;  // where the current cell's drawing starts in the scene
    // the tick labels that give way, in every column but the last, to the next column's
    std::vector<bool> x_yields, top_yields;
    double cell_strip = 0;                                // the height of a comparative cell's label strip over its plot
    const GraphDataIndex::Groups* group_index = nullptr;  // the overlay groups, when there are
    std::vector<std::string> curve_labels;                // curve labels in order of first appearance
    std::map<std::string, CurveLook> curve_looks;         // by curve label: its own look, when given
    InsetPlan inset_plan;
    CellInsets cell_insets;
    CellGrid inset_grid;                         // the cells' shape, for the InsetData rows of each cell drawn ...
    InsetRowsBy inset_rows = InsetRowsBy::none;  // ... and the way the rows go to them
    bool comparative_cells = false;              // the plot areas are CLASS cells
    std::vector<LateInset> late_insets;          // boxes across their area's edge, drawn over every cell and its axes
    std::string graph_name;

    Builder(const GraphRecord& g, const GraphTemplate& t, Scene& s, std::vector<GraphNote>* n) : graph(g), tmpl(t), scene(s), notes(n) {}

    int group_column = -1;

    // overlay groups in order of first appearance
    const std::vector<std::string>& groups() const
    {
        static const std::vector<std::string> none;
        return group_index ? group_index->groups : none;
    }
    int group_of(std::size_t row) const
    {
        if (group_column < 0 || group_index == nullptr) return 0;
        const std::uint32_t key = data.text_key(row, group_column);
        const std::vector<int>& group_of_key = group_index->group_of_key;
        return key < group_of_key.size() && group_of_key[key] >= 0 ? group_of_key[key] : 0;
    }

    void layer_bars(const LayerRow& layer, const Window& w, const Cell& cell, bool hanging)
    {
        const int cx = data.column(layer.x), cy = data.column(hanging ? "HangY" : layer.y);
        const int corigin = data.column("HangYorigin"), clabel = data.column("BarLabel");
        if (cx < 0 || cy < 0 || (hanging && corigin < 0)) return;
        // the bar width: the smallest step between bin points
        double width = data.step(cx);
        const bool left_points = dyn.text("_XVALUES") == "LEFTPOINTS";
        if (width == 0) {
            // one bar: its bin is what the module's ends give it
            const double xmin = dyn.number("_XMIN"), xmax = dyn.number("_XMAX");
            const GraphDataIndex::Numbers& points = data.numbers(cx);
            const bool none = points.lo > points.hi;
            const double bin = none ? nan_value : left_points ? xmax - points.lo : xmax - xmin;
            width = std::isfinite(bin) && bin > 0 ? bin : x.ticks.size() >= 2 ? x.ticks[1] - x.ticks[0] : (x.hi - x.lo) / 10;
        }
        // CFILL= fills the bars with the program's colour
        Rgb fill = bar_fill;
        given_rgb(dyn.text("_BARFILL"), &fill);
        scene_begin(scene, hanging ? "hang-bars" : "bars");
        const double base = std::max(y.lo, std::min(0.0, y.hi));
        for (std::size_t r : cell.rows) {
            const double bx = data.value(r, cx), by = data.value(r, cy);
            if (!std::isfinite(bx) || !std::isfinite(by)) continue;
            const double x0 = left_points ? bx : bx - width / 2, x1 = x0 + width;
            double bar_top = by, bottom = base;
            if (hanging) {
                bar_top = data.value(r, corigin);
                bottom = by;
                if (!std::isfinite(bar_top)) continue;
            }
            if (bar_top == bottom) continue;
            DeviceRect rect{w.X(x0), w.Y(std::max(bar_top, bottom)), w.X(x1), w.Y(std::min(bar_top, bottom))};
            scene_rect(scene, "bar", rect, &fill, &bar_outline, 1, w.clip());
            const std::string label = data.text(r, clabel);
            if (!label.empty())
                scene_text(scene, "bar-label", label, (rect.x0 + rect.x1) / 2, rect.y0 - 3, tick_size, TextAnchor::middle, ink);
        }
        scene_end(scene);
    }

    // Polyline vertices of rows, broken at missing values.
    void add_vertex(std::vector<std::vector<double>>& paths, bool& open, double px, double py)
    {
        if (!open) paths.emplace_back();
        paths.back().push_back(px);
        paths.back().push_back(py);
        open = true;
    }

    // A curve's own colour, line type and width in place of the style's.
    void look_of(const std::string& label, Rgb* colour, int* line_type, double* width) const
    {
        const auto it = curve_looks.find(label);
        if (it == curve_looks.end()) return;
        if (it->second.coloured) *colour = it->second.colour;
        if (it->second.line_type > 0) *line_type = it->second.line_type;
        if (it->second.width > 0) *width = it->second.width;
    }

    // The looks the data give their curves: the first row of each label that has one. A
    // row without a label is the graph's own curve, named by _CDFLAB.
    void gather_curve_looks()
    {
        const int cl = data.column("CurveLabel"), cc = data.column("CurveColor"), cw = data.column("CurveWidth"),
                  cp = data.column("CurvePattern");
        if (cc < 0 && cw < 0 && cp < 0) return;
        const std::string unlabelled = dyn.text("_CDFLAB");
        for (const GraphDataIndex::LabelLook& found : data.curve_looks(cl, cc, cw, cp))
            curve_looks.emplace(found.label.empty() ? unlabelled : found.label, found.look);
    }

    void layer_curves(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const int cx = data.column(layer.x), cy = data.column(layer.y);
        if (cx < 0 || cy < 0) return;
        const int clabel = data.column("CurveLabel");
        const bool fill = dyn.flag("_CFILL", false);
        // one curve per label, in order of first appearance in the cell
        std::vector<std::string> labels;
        std::map<std::string, std::vector<std::size_t>> rows_of;
        for (std::size_t r : cell.rows) {
            const double vx = data.value(r, cx), vy = data.value(r, cy);
            const std::string label = data.text(r, clabel);
            if (label.empty() && !std::isfinite(vx) && !std::isfinite(vy)) continue;
            if (!rows_of.count(label)) labels.push_back(label);
            rows_of[label].push_back(r);
        }
        scene_begin(scene, "curves");
        for (const std::string& label : labels) {
            std::size_t index = 0;
            const std::string key = label.empty() ? dyn.text("_CDFLAB") : label;
            auto it = std::find(curve_labels.begin(), curve_labels.end(), key);
            if (it == curve_labels.end()) {
                curve_labels.push_back(key);
                index = curve_labels.size() - 1;
            } else {
                index = static_cast<std::size_t>(it - curve_labels.begin());
            }
            Rgb colour = curve_colour(index);
            int line_type = curve_line_type(index);
            double line_width = 2;
            look_of(key, &colour, &line_type, &line_width);
            std::vector<std::vector<double>> paths;
            bool open = false;
            for (std::size_t r : rows_of[label]) {
                const double vx = data.value(r, cx), vy = data.value(r, cy);
                if (!std::isfinite(vx) || !std::isfinite(vy)) {
                    open = false;
                    continue;
                }
                add_vertex(paths, open, w.X(vx), w.Y(vy));
            }
            if (paths.empty()) continue;
            if (fill)
                for (const auto& p : paths) {
                    if (p.size() < 4) continue;
                    std::vector<double> area = p;
                    const double base = w.Y(std::max(y.lo, std::min(0.0, y.hi)));
                    area.push_back(p[p.size() - 2]);
                    area.push_back(base);
                    area.push_back(p[0]);
                    area.push_back(base);
                    Rgb light{static_cast<std::uint8_t>((colour[0] + 510) / 3), static_cast<std::uint8_t>((colour[1] + 510) / 3),
                              static_cast<std::uint8_t>((colour[2] + 510) / 3)};
                    scene_polygon(scene, "curve-fill", area, &light, nullptr, w.clip());
                }
            scene_polyline(scene, "curve", std::move(paths), colour, line_width, line_type, w.clip());
            scene.items.back().attributes = {{"data-curve", key}};  // the name an inset's note gives it
        }
        scene_end(scene);
    }

    void layer_fringe(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const int cx = data.column(layer.x);
        if (cx < 0) return;
        std::set<long> drawn;
        std::vector<std::vector<double>> paths;
        for (std::size_t r : cell.rows) {
            const double v = data.value(r, cx);
            if (!std::isfinite(v)) continue;
            const double px = w.X(v);
            if (!drawn.insert(std::lround(px)).second) continue;
            paths.push_back({px, w.py1, px, w.py1 - 8});
        }
        if (!paths.empty()) scene_polyline(scene, "fringe", std::move(paths), ink, 1, 1, w.clip());
    }

    void layer_scatter(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const int cx = data.column(layer.x), cy = data.column(layer.y);
        if (cx < 0 || cy < 0) return;
        // one layer of markers per overlay group of the cell, in the groups' order
        const std::vector<std::string>& groups = this->groups();
        std::vector<bool> present(std::max<std::size_t>(groups.size(), 1), false);
        if (group_column < 0) present[0] = true;
        else
            for (std::size_t r : cell.rows) present[static_cast<std::size_t>(group_of(r))] = true;
        for (std::size_t g = 0; g < present.size(); ++g) {
            if (!present[g]) continue;
            std::vector<std::pair<std::string, std::string>> attributes;
            if (g < groups.size() && !groups[g].empty()) attributes.push_back({"data-group", groups[g]});
            scene_begin(scene, "markers", attributes);
            const Rgb colour = palette[g % palette_size];
            MarkerPlaces places;
            for (std::size_t r : cell.rows) {
                if (group_column >= 0 && static_cast<std::size_t>(group_of(r)) != g) continue;
                const double vx = data.value(r, cx), vy = data.value(r, cy);
                if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
                const double px = w.X(vx), py = w.Y(vy);
                if (!places.fresh(px, py)) continue;
                scene_polygon(scene, "marker", marker_path(static_cast<int>(g), px, py), nullptr, &colour, w.clip());
            }
            scene_end(scene);
        }
    }

    void layer_step(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const int cx = data.column(layer.x), cy = data.column(layer.y);
        if (cx < 0 || cy < 0) return;
        std::vector<std::vector<double>> paths(1);
        double last_y = nan_value;
        for (std::size_t r : cell.rows) {
            const double vx = data.value(r, cx), vy = data.value(r, cy);
            if (!std::isfinite(vx) || !std::isfinite(vy)) continue;
            auto& p = paths.back();
            if (std::isfinite(last_y)) {
                p.push_back(w.X(vx));
                p.push_back(w.Y(last_y));
            }
            p.push_back(w.X(vx));
            p.push_back(w.Y(vy));
            last_y = vy;
        }
        if (paths.back().size() >= 4) scene_polyline(scene, "ecdf", std::move(paths), ink, 1.5, 1, w.clip());
    }

    void layer_line(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const int ca = data.column(layer.x), cb = data.column(layer.y);
        if (ca < 0 || cb < 0) return;
        for (std::size_t r : cell.rows) {
            const double a = data.value(r, ca), b = data.value(r, cb);
            if (!std::isfinite(a) || !std::isfinite(b)) continue;
            // y = a + b x in the plot's own axes: a rotated plot hands the line over turned
            const std::vector<double> path = {w.X(x.lo), w.Y(a + b * x.lo), w.X(x.hi), w.Y(a + b * x.hi)};
            scene_polyline(scene, "distline", {path}, palette[0], 1.5, 1, w.clip());
            return;  // the first row of a cell carries the line
        }
    }

    void layer_ref_lines(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        for (int vertical = 1; vertical >= 0; --vertical) {
            const int cv = data.column(vertical ? layer.x : layer.y);
            if (cv < 0) continue;
            const int cl = data.column(vertical ? "HRefLabel" : "VRefLabel");
            const bool at_min = dyn.text(vertical ? "_HREFLABPOS" : "_VREFLABPOS") == "MIN";
            std::set<double> seen;
            for (std::size_t r : cell.rows) {
                const double v = data.value(r, cv);
                if (!std::isfinite(v) || !seen.insert(v).second) continue;
                const std::string label = data.text(r, cl);
                // a label stays inside the frame: beside its line on the side with room,
                // and not at all for a line outside the frame
                if (vertical) {
                    const double px = w.X(v);
                    scene_polyline(scene, "refline", {{px, w.py0, px, w.py1}}, reference_colour, 1, 2, w.clip());
                    if (label.empty() || px < w.px0 || px > w.px1) continue;
                    const FittedText t = fit_text(label, tick_size, readable_size, std::max(w.px1 - px, px - w.px0) - 5);
                    const bool right = px + 3 + scene_text_width(t.text, t.size) <= w.px1 - 2;
                    scene_text(scene, "reflabel", t.text, right ? px + 3 : px - 3, at_min ? w.py1 - 4 : w.py0 + t.size + 2, t.size,
                               right ? TextAnchor::start : TextAnchor::end, ink);
                } else {
                    const double py = w.Y(v);
                    scene_polyline(scene, "refline", {{w.px0, py, w.px1, py}}, reference_colour, 1, 2, w.clip());
                    if (label.empty() || py < w.py0 || py > w.py1) continue;
                    const FittedText t = fit_text(label, tick_size, readable_size, w.px1 - w.px0 - 6);
                    const double above = py - 3, below = py + t.size + 2;
                    scene_text(scene, "reflabel", t.text, at_min ? w.px0 + 3 : w.px1 - 3, above - t.size >= w.py0 ? above : below, t.size,
                               at_min ? TextAnchor::start : TextAnchor::end, ink);
                }
            }
        }
    }

    double first_value(const Cell& cell, const char* name) const
    {
        const int c = data.column(name);
        for (std::size_t r : cell.rows)
            if (double v = data.value(r, c); std::isfinite(v)) return v;
        return nan_value;
    }

    // A limit's line (0 LSL, 1 target, 2 USL): the style's, or the colour, line type and
    // width the SPEC statement gives it.
    struct LimitLook {
        Rgb colour;
        int line_type;
        double width;
    };
    LimitLook limit_look(int k) const
    {
        static constexpr const char* colours[3] = {"_LSLCOLOR", "_TGTCOLOR", "_USLCOLOR"};
        static constexpr const char* types[3] = {"_LSLPATTERN", "_TGTPATTERN", "_USLPATTERN"};
        static constexpr const char* widths[3] = {"_LSLWIDTH", "_TGTWIDTH", "_USLWIDTH"};
        LimitLook look{k == 1 ? target_colour : limit_colour, k == 0 ? lsl_line_type : k == 1 ? target_line_type : usl_line_type, 2};
        given_rgb(dyn.text(colours[k]), &look.colour);
        if (const double t = dyn.number(types[k]); std::isfinite(t) && t >= 1) look.line_type = static_cast<int>(std::min(t, 46.0));
        if (const double w = dyn.number(widths[k]); std::isfinite(w) && w >= 1) look.width = std::min(w, 20.0);
        return look;
    }

    void layer_spec_lines(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const bool vertical = !layer.data_on_y;
        scene_begin(scene, "speclines");
        static constexpr const char* limits[3] = {"LSL", "Target", "USL"};
        for (int k = 0; k < 3; ++k) {
            const double v = first_value(cell, limits[k]);
            if (!std::isfinite(v)) continue;
            const LimitLook look = limit_look(k);
            std::vector<double> path =
                vertical ? std::vector<double>{w.X(v), w.py0, w.X(v), w.py1} : std::vector<double>{w.px0, w.Y(v), w.px1, w.Y(v)};
            const std::size_t at = scene.items.size();
            scene_polyline(scene, "specline", {path}, look.colour, look.width, look.line_type, w.clip());
            scene.items[at].css_class = std::string("specline ") + limits[k];
        }
        // capability positions of the limits on the quantile axis (vertical when rotated)
        for (const char* mark : {"CPL", "CPU"}) {
            const double v = first_value(cell, mark);
            if (!std::isfinite(v)) continue;
            std::vector<double> path =
                vertical ? std::vector<double>{w.px0, w.Y(v), w.px0 + 10, w.Y(v)} : std::vector<double>{w.X(v), w.py1, w.X(v), w.py1 - 10};
            scene_polyline(scene, "cpk-mark", {path}, limit_colour, 2, 1, w.clip());
        }
        scene_end(scene);
    }

    // The zones beyond the limits (CLeft, CRight) are shaded under everything else, along
    // the axis whose values they are.
    void shade_zones(const LayerRow& layer, const Window& w, const Cell& cell)
    {
        const double left = first_value(cell, "CLeft"), right = first_value(cell, "CRight");
        const Axis& a = layer.zones_on_y ? y : x;
        auto shade = [&](double from, double to) {
            const DeviceRect r =
                layer.zones_on_y ? DeviceRect{w.px0, w.Y(to), w.px1, w.Y(from)} : DeviceRect{w.X(from), w.py0, w.X(to), w.py1};
            scene_rect(scene, "spec-shade", r, &shade_colour, nullptr, 1, w.clip());
        };
        if (std::isfinite(left) && left > a.lo) shade(a.lo, std::min(left, a.hi));
        if (std::isfinite(right) && right < a.hi) shade(std::max(right, a.lo), a.hi);
    }

    void draw_layers(const Window& w, const Cell& cell)
    {
        for (const LayerRow& layer : tmpl.layers)
            if (layer.kind == LayerKind::spec_lines) shade_zones(layer, w, cell);
        // the reference lines go in front of the bars with the output style unless CLIPREF,
        // without it only with FRONTREF, as device graphics draw them
        bool refs_behind = false;
        if (std::any_of(std::begin(tmpl.layers), std::end(tmpl.layers), [](const LayerRow& l) { return l.kind == LayerKind::bars; })) {
            Session* session = Session::current();
            const bool styled = session == nullptr || output_style_option(*session);
            refs_behind = styled ? dyn.flag("_CLIPREF", false) : !dyn.flag("_FRONTREF", false);
        }
        if (refs_behind)
            for (const LayerRow& layer : tmpl.layers)
                if (layer.kind == LayerKind::ref_lines) layer_ref_lines(layer, w, cell);
        for (const LayerRow& layer : tmpl.layers) {
            if (layer.kind == LayerKind::none) break;
            if (refs_behind && layer.kind == LayerKind::ref_lines) continue;
            const bool gated_on = layer.kind == LayerKind::hang_bars || layer.kind == LayerKind::fringe;
            if (layer.gate && !dyn.flag(layer.gate, !gated_on)) continue;
            switch (layer.kind) {
            case LayerKind::bars: layer_bars(layer, w, cell, false); break;
            case LayerKind::hang_bars: layer_bars(layer, w, cell, true); break;
            case LayerKind::curves: layer_curves(layer, w, cell); break;
            case LayerKind::fringe: layer_fringe(layer, w, cell); break;
            case LayerKind::scatter: layer_scatter(layer, w, cell); break;
            case LayerKind::step: layer_step(layer, w, cell); break;
            case LayerKind::line_ab: layer_line(layer, w, cell); break;
            case LayerKind::diagonal: {
                // y = x over the range both axes share
                const double lo = std::max(x.lo, y.lo), hi = std::min(x.hi, y.hi);
                if (lo < hi) scene_polyline(scene, "diagonal", {{w.X(lo), w.Y(lo), w.X(hi), w.Y(hi)}}, reference_colour, 1, 1, w.clip());
                break;
            }
            case LayerKind::ref_lines: layer_ref_lines(layer, w, cell); break;
            case LayerKind::spec_lines: layer_spec_lines(layer, w, cell); break;
            case LayerKind::insets: {
                const std::size_t count = cell_insets.table ? cell_insets.table->rows.size() : 0;
                const std::vector<std::size_t> rows =
                    inset_rows_of_cell(inset_rows, inset_grid, count, cell.index, cell.grid_row, cell.grid_col);
                // overlay groups' boxes by the groups' colours
                std::vector<Rgb> colours;
                for (const std::size_t k : rows)
                    colours.push_back(inset_rows == InsetRowsBy::group ? palette[k % palette_size] : palette[0]);
                draw_area_insets(scene, cell_first_item, inset_plan, cell_insets, rows, colours, {w.px0, w.py0, w.px1, w.py1}, graph_name,
                                 notes, &late_insets, comparative_cells);
                break;
            }
            case LayerKind::none: break;
            }
        }
    }

    void draw_axes(const Window& w, bool bottom_row, bool first_col, bool top_row, bool last_col)
    {
        auto gives_way = [last_col](const std::vector<bool>& yields, std::size_t i) { return !last_col && i < yields.size() && yields[i]; };
        scene_begin(scene, "axes");
        if (x.line) scene_polyline(scene, "axis-line", {{w.px0, w.py1, w.px1, w.py1}}, ink, 1);
        if (y.line) scene_polyline(scene, "axis-line", {{w.px0, w.py0, w.px0, w.py1}}, ink, 1);
        int row = 0;
        for (std::size_t i = 0; i < x.ticks.size(); ++i) {
            const double px = w.X(x.ticks[i]);
            if (x.show_ticks) scene_polyline(scene, "tick", {{px, w.py1, px, w.py1 + 4}}, ink, 1);
            if (x.values && bottom_row && x.labelled[i] && !gives_way(x_yields, i))
                scene_text(scene, "tick-value x", x.labels[i], px, w.py1 + 15 + row * second_row_room, tick_size, TextAnchor::middle, ink);
            if (x.labelled[i]) row = (row + 1) % x.label_rows;
        }
        for (std::size_t i = 0; i < y.ticks.size(); ++i) {
            const double py = w.Y(y.ticks[i]);
            if (y.show_ticks) scene_polyline(scene, "tick", {{w.px0 - 4, py, w.px0, py}}, ink, 1);
            if (y.values && first_col && y.labelled[i])
                scene_text(scene, "tick-value y", y.labels[i], w.px0 - 6, py + 3.5, tick_size, TextAnchor::end, ink);
        }
        const bool percentiles = tmpl.top_gate && dyn.flag(tmpl.top_gate, false);
        if (percentiles && tmpl.percentiles_right && last_col) {
            scene_polyline(scene, "axis-line", {{w.px1, w.py0, w.px1, w.py1}}, ink, 1);
            for (std::size_t i = 0; i < top.ticks.size(); ++i) {
                const double py = w.Y(top.ticks[i]);
                scene_polyline(scene, "tick", {{w.px1, py, w.px1 + 4, py}}, ink, 1);
                if (top.labelled[i])
                    scene_text(scene, "tick-value right", top.labels[i], w.px1 + 6, py + 3.5, tick_size, TextAnchor::start, ink);
            }
        }
        if (top_row && percentiles && !tmpl.percentiles_right) {
            // above a comparative cell's label strip, so that its values and the label
            // keep apart
            const double base = w.py0 - cell_strip;
            scene_polyline(scene, "axis-line", {{w.px0, base, w.px1, base}}, ink, 1);
            for (std::size_t i = 0; i < top.ticks.size(); ++i) {
                const double px = w.X(top.ticks[i]);
                scene_polyline(scene, "tick", {{px, base, px, base - 4}}, ink, 1);
                if (top.labelled[i] && !gives_way(top_yields, i))
                    scene_text(scene, "tick-value top", top.labels[i], px, base - 7, tick_size, TextAnchor::middle, ink);
            }
        }
        scene_end(scene);
    }

    // What the axes must show besides their data: the limits on the axis of their values
    // (their capability positions on the other), the markers, and a histogram's only bar.
    void gather_needs(AxisNeeds* xn, AxisNeeds* yn) const
    {
        auto take = [&](const char* column, double* lo, double* hi) {
            const int c = data.column(column);
            if (c < 0) return;
            if (const GraphDataIndex::Numbers& n = data.numbers(c); n.lo <= n.hi) {
                *lo = std::min(*lo, n.lo);
                *hi = std::max(*hi, n.hi);
            }
        };
        for (const LayerRow& layer : tmpl.layers) {
            if (layer.kind == LayerKind::spec_lines) {
                AxisNeeds* limits = layer.data_on_y ? yn : xn;
                AxisNeeds* positions = layer.data_on_y ? xn : yn;
                for (const char* c : {"LSL", "Target", "USL"}) take(c, &limits->limits_lo, &limits->limits_hi);
                for (const char* c : {"CPL", "CPU"}) take(c, &positions->limits_lo, &positions->limits_hi);
            }
            if (layer.kind == LayerKind::scatter) {
                take(layer.x, &xn->points_lo, &xn->points_hi);
                take(layer.y, &yn->points_lo, &yn->points_hi);
            }
        }
        if (tmpl.x.hist_x) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            take("BinX", &lo, &hi);
            if (std::isfinite(lo) && lo == hi) xn->single_bin = lo;
            // the bins' width and the left end of the first one holding data
            const int cx = data.column("BinX"), cy = data.column("BinCount");
            double first = std::numeric_limits<double>::infinity(), last = -first, width = 0;
            if (cx >= 0) {
                std::tie(first, last) = data.counted(cx, cy);
                width = data.step(cx);
            }
            const bool left_points = dyn.text("_XVALUES") == "LEFTPOINTS";
            // one bin holding data (one observation, or equal values): its ends
            if (std::isfinite(first) && first == last) {
                double bin = width;
                if (bin == 0) {
                    const double xmin = dyn.number("_XMIN"), xmax = dyn.number("_XMAX");
                    bin = left_points ? xmax - first : xmax - xmin;
                }
                if (std::isfinite(bin) && bin > 0) {
                    xn->single_lo = left_points ? first : first - bin / 2;
                    xn->single_hi = xn->single_lo + bin;
                }
            }
            // bins the program placed start the axis at the first of them, empty or not
            if (dyn.flag("_BINSGIVEN", false) && std::isfinite(lo)) first = lo;
            if (std::isfinite(first) && width > 0) {
                const double edge = left_points ? first : first - width / 2;
                if (edge >= -1e-9 * width) xn->data_floor = std::max(edge, 0.0);
            }
        }
        // a percent axis: its label says so
        std::string y_label = dyn.text(tmpl.y.label);
        if (y_label.empty())
            if (const int c = data.column(tmpl.y.label_column); c >= 0)
                y_label = trim(data.table->columns[static_cast<std::size_t>(c)].label);
        yn->percent = tmpl.y.from_zero && y_label == "Percent";
    }

    // The percentile axis along the top (or the right side): its percents at their
    // quantiles within the quantile axis.
    Axis percentile_axis() const
    {
        const Axis& along = tmpl.percentiles_right ? y : x;
        Axis a = along;
        a.ticks.clear();
        a.labels.clear();
        a.texts_given = true;
        const std::vector<double> t = numbers_of(dyn.text(tmpl.top_ticks));
        const std::vector<std::string> texts = tokens_of(dyn.text(tmpl.top_tick_labels));
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] < along.lo || t[i] > along.hi) continue;
            a.ticks.push_back(t[i]);
            a.labels.push_back(i < texts.size() ? texts[i] : number_label(t[i]));
        }
        a.labelled.assign(a.ticks.size(), true);
        return a;
    }

    // The tick labels of a horizontal axis `length` pixels long that are drawn: evenly
    // spaced ones for values, each one clear of the last for texts of their own.
    static std::vector<bool> spaced_along(const Axis& a, double length, bool evenly)
    {
        std::vector<double> centres, halves;
        for (std::size_t i = 0; i < a.ticks.size(); ++i) {
            centres.push_back((a.ticks[i] - a.lo) / (a.hi - a.lo) * length);
            halves.push_back(scene_text_width(a.labels[i], tick_size) / 2);
        }
        return spaced_labels(centres, halves, 6, evenly);
    }
    // The same on `rows` rows taken in turn.
    static std::vector<bool> spaced_in_rows(const Axis& a, double length, int rows)
    {
        std::vector<double> centres, halves;
        for (std::size_t i = 0; i < a.ticks.size(); ++i) {
            centres.push_back((a.ticks[i] - a.lo) / (a.hi - a.lo) * length);
            halves.push_back(scene_text_width(a.labels[i], tick_size) / 2);
        }
        return spaced_labels_in_rows(centres, halves, 6, rows);
    }
    static std::size_t shown_count(const std::vector<bool>& shown)
    {
        return static_cast<std::size_t>(std::count(shown.begin(), shown.end(), true));
    }
    // The labels of a column that would touch those of the next column, `gap` pixels on:
    // in each row, the last label drawn against the first of that row; the last gives way.
    static std::vector<bool> yielding_labels(const Axis& a, double length, double gap)
    {
        std::vector<bool> yields(a.ticks.size(), false);
        auto at = [&](std::size_t i) { return (a.ticks[i] - a.lo) / (a.hi - a.lo) * length; };
        auto half = [&](std::size_t i) { return scene_text_width(a.labels[i], tick_size) / 2; };
        for (int row = 0; row < a.label_rows; ++row) {
            std::size_t first = a.ticks.size(), last = a.ticks.size();
            int k = 0;
            for (std::size_t i = 0; i < a.ticks.size(); ++i)
                if (a.labelled[i] && (k++ % a.label_rows) == row) {
                    if (first == a.ticks.size()) first = i;
                    last = i;
                }
            if (first == a.ticks.size()) continue;
            if (length - at(last) - half(last) + gap + at(first) - half(first) < 6) yields[last] = true;
        }
        return yields;
    }
    // The same up a vertical axis: labels one line high, evenly spaced.
    static std::vector<bool> spaced_up(const Axis& a, double length)
    {
        std::vector<double> centres, halves;
        for (double t : a.ticks) {
            centres.push_back((t - a.lo) / (a.hi - a.lo) * length);
            halves.push_back(tick_size * 0.55);
        }
        return spaced_labels(centres, halves, 2, !a.texts_given);
    }

    std::vector<LegendEntry> legend_entries()
    {
        const std::vector<std::string>& groups = this->groups();
        std::vector<LegendEntry> out;
        if (dyn.flag("_SPECLEGEND", true)) {
            static constexpr const char* labels[3] = {"_LSLLAB", "_TGTLAB", "_USLLAB"};
            for (int k = 0; k < 3; ++k)
                if (std::string t = dyn.text(labels[k]); !t.empty()) {
                    const LimitLook look = limit_look(k);
                    out.push_back({LegendEntry::line, look.colour, t, look.line_type});
                }
        }
        if (dyn.flag("_CURVELEGEND", true)) {
            for (std::size_t i = 0; i < curve_labels.size(); ++i)
                if (!curve_labels[i].empty()) {
                    Rgb colour = curve_colour(i);
                    int line_type = curve_line_type(i);
                    double width = 2;
                    look_of(curve_labels[i], &colour, &line_type, &width);
                    out.push_back({LegendEntry::line, colour, curve_labels[i], line_type});
                }
            if (std::string t = dyn.text("_REFLINELAB"); !t.empty()) out.push_back({LegendEntry::line, palette[0], t});
        }
        // the title heads what is listed: no title over nothing
        const std::string title = dyn.text("_LEGENDTITLE");
        if (!title.empty() && !out.empty()) out.insert(out.begin(), {LegendEntry::title, ink, title});
        if (groups.size() > 1 || (groups.size() == 1 && !groups[0].empty())) {
            const std::string label = dyn.text("_GROUPLABEL");
            if (!label.empty()) out.push_back({LegendEntry::title, ink, label});
            for (std::size_t i = 0; i < groups.size(); ++i) out.push_back({LegendEntry::marker, palette[i % palette_size], groups[i]});
        }
        // an entry longer than the page is shrunk, then cut
        for (LegendEntry& e : out) {
            const FittedText t =
                fit_text(e.text, legend_size, readable_size, scene.width - 40 - (e.kind == LegendEntry::title ? 10 : sample_room));
            e.text = t.text;
            e.size = t.size;
        }
        return out;
    }

    // Lays the legend out in rows under the axes; gives its height.
    double legend_height(const std::vector<LegendEntry>& entries, double width, std::vector<std::vector<std::size_t>>* lines)
    {
        lines->clear();
        double used = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const double w =
                scene_text_width(entries[i].text, entries[i].size) + (entries[i].kind == LegendEntry::title ? 10 : sample_room);
            if (lines->empty() || (used + w > width && used > 0) || (entries[i].kind == LegendEntry::title && i > 0)) {
                lines->emplace_back();
                used = 0;
            }
            lines->back().push_back(i);
            used += w;
        }
        return lines->empty() ? 0 : 16.0 * static_cast<double>(lines->size()) + 8;
    }

    void draw_legend(const std::vector<LegendEntry>& entries, const std::vector<std::vector<std::size_t>>& lines, double legend_top)
    {
        if (entries.empty()) return;
        const std::vector<std::string>& groups = this->groups();
        scene_begin(scene, "legend");
        double yline = legend_top + 14;
        for (const auto& line : lines) {
            double xpos = 20;
            for (std::size_t i : line) {
                const LegendEntry& e = entries[i];
                if (e.kind == LegendEntry::title) {
                    scene_text(scene, "legend-title", e.text, xpos, yline, e.size, TextAnchor::start, ink);
                    xpos += scene_text_width(e.text, e.size) + 10;
                    continue;
                }
                scene_begin(scene, "legend-entry");
                if (e.kind == LegendEntry::marker) {
                    const int g = static_cast<int>(std::find(groups.begin(), groups.end(), e.text) - groups.begin());
                    scene_polygon(scene, "marker", marker_path(g, xpos + sample_length / 2, yline - 4), nullptr, &e.colour);
                } else {
                    scene_polyline(scene, "swatch", {{xpos, yline - 4, xpos + sample_length, yline - 4}}, e.colour, 2, e.line_type);
                }
                scene_text(scene, "legend-text", e.text, xpos + sample_length + 6, yline, e.size, TextAnchor::start, ink);
                scene_end(scene);
                xpos += scene_text_width(e.text, e.size) + sample_room;
            }
            yline += 16;
        }
        scene_end(scene);
    }

    // How the InsetData rows go to the cells, by position as the module emits them; a row
    // count that does not fit the cells draws no cell insets. Each cell drawn finds its own
    // rows: a panel's work does not grow with the cells of the other panels.
    void map_cell_insets(std::size_t cell_count, std::size_t nrows, std::size_t ncols, bool class1, bool class2, bool group)
    {
        cell_insets = find_cell_insets(graph);
        if (cell_insets.table == nullptr) return;
        inset_grid.rows = static_cast<int>(nrows);
        inset_grid.cols = static_cast<int>(ncols);
        inset_grid.groups = static_cast<int>(groups().size());
        inset_grid.class1 = class1;
        inset_grid.class2 = class2;
        inset_grid.group = group;
        const std::size_t count = cell_insets.table->rows.size();
        inset_rows = inset_rows_by(inset_grid, cell_count, count);
        if (inset_rows == InsetRowsBy::none && count > 0)
            notes->push_back(
                {qel::msg::host::graph_inset_data_rows.number, {graph_name, std::to_string(count), std::to_string(cell_count)}});
    }

    bool build()
    {
        static const TableInstance empty;
        data.set(graph.data.empty() || graph.data.front() == nullptr ? &empty : graph.data.front());
        int c1 = data.column("Class1"), c2 = data.column("Class2"), cg = data.column("Group");
        // one CLASS variable overlaid keeps its column's name: its values are the groups
        if (cg < 0 && c2 < 0 && c1 >= 0 && dyn.flag("_OVERLAY", false)) std::swap(c1, cg);
        // overlay groups: distinct Group values in order of first appearance
        group_column = cg;
        if (cg >= 0) group_index = &data.groups(cg);
        // cells: distinct Class1/Class2 values in order of first appearance, found once for
        // every panel of the data object
        const GraphDataIndex::Cells& found = data.cells(c1, c2);
        const std::vector<Cell>& cells = found.cells;
        const std::vector<std::string>& rows_values = found.rows_values;
        const std::vector<std::string>& col_values = found.col_values;
        const std::string name = graph.name.empty() ? graph.template_path : graph.name;
        graph_name = name;
        AxisNeeds x_needs, y_needs;
        gather_needs(&x_needs, &y_needs);
        x = make_axis(tmpl.x, dyn, data, "horizontal", notes, name, x_needs);
        y = make_axis(tmpl.y, dyn, data, "vertical", notes, name, y_needs);

        // the panel's block of cells
        const int total_rows = static_cast<int>(rows_values.size()), total_cols = static_cast<int>(col_values.size());
        auto whole = [](double v, int fallback) { return std::isfinite(v) && v >= 1 && v <= 1000 ? static_cast<int>(v) : fallback; };
        int nrows = std::min(whole(dyn.number("_NROWS"), 1), total_rows);
        int ncols = std::min(whole(dyn.number("_NCOLS"), 1), total_cols);
        const int col_blocks = (total_cols + ncols - 1) / ncols;
        const int row_blocks = (total_rows + nrows - 1) / nrows;
        int panel = whole(dyn.number("_PANEL"), 1) - 1;
        if (panel >= row_blocks * col_blocks) panel = row_blocks * col_blocks - 1;
        const int first_row = panel / col_blocks * nrows, first_col = panel % col_blocks * ncols;

        // layout
        const bool comparative = c1 >= 0 || c2 >= 0;
        comparative_cells = comparative;
        std::string title = trim(graph.label);
        if (title.empty()) title = name;
        // a long title takes a second line, and the plot starts below it
        const FittedLines title_text = fit_lines(title, title_size, readable_size, scene.width - 16);
        for (std::size_t i = 0; i < title_text.lines.size(); ++i)
            scene_text(scene, "graph-title", title_text.lines[i], scene.width / 2, 20 + static_cast<double>(i) * (title_text.size + 3),
                       title_text.size, TextAnchor::middle, ink);
        double title_extra = title_text.lines.size() > 1 ? title_text.size + 3 : 0;
        // the BY group the graph was made in, under its title: a picture of a BY run is told
        // apart from the others outside the report too
        const std::string by_line = graph.data.empty() || graph.data.front() == nullptr ? std::string() : trim(graph.data.front()->by_line);
        if (!by_line.empty()) {
            const FittedText t = fit_text(by_line, tick_size, readable_size, scene.width - 16);
            scene_text(scene, "by-line", t.text, scene.width / 2, 20 + title_extra + title_text.size + 2, t.size, TextAnchor::middle, ink);
            title_extra += t.size + 4;
        }
        // the legend's curve entries come from the data: gather the labels first
        gather_curve_looks();
        for (const LayerRow& layer : tmpl.layers)
            if (layer.kind == LayerKind::curves) {
                const int cl = data.column("CurveLabel"), cx = data.column(layer.x);
                if (cx < 0) continue;
                for (const std::string& found_label : data.labels(cl, cx)) {
                    const std::string label = found_label.empty() ? dyn.text("_CDFLAB") : found_label;
                    if (std::find(curve_labels.begin(), curve_labels.end(), label) == curve_labels.end()) curve_labels.push_back(label);
                }
            }
        std::vector<LegendEntry> entries = legend_entries();
        std::vector<std::vector<std::size_t>> lines;
        double legend_h = legend_height(entries, scene.width - 40, &lines);
        // a legend of many curves keeps to the lower part of the page: the plot comes first
        const std::size_t most_lines = static_cast<std::size_t>(std::max(2.0, (scene.height * legend_share - 8) / 16));
        if (lines.size() > most_lines) {
            std::size_t shown = 0, total = 0;
            for (std::size_t k = 0; k < lines.size(); ++k)
                for (std::size_t i : lines[k]) {
                    if (entries[i].kind == LegendEntry::title) continue;
                    ++total;
                    if (k + 1 < most_lines) ++shown;
                }
            std::vector<LegendEntry> kept;
            for (std::size_t k = 0; k + 1 < most_lines; ++k)
                for (std::size_t i : lines[k]) kept.push_back(entries[i]);
            kept.push_back({LegendEntry::title, ink, "... and " + std::to_string(total - shown) + " more"});
            entries = std::move(kept);
            legend_h = legend_height(entries, scene.width - 40, &lines);
            notes->push_back(
                {qel::msg::host::legend_graph_shows_entries.number, {graph_name, std::to_string(shown), std::to_string(total)}});
        }
        const bool percentile_axis_drawn = tmpl.top_gate && dyn.flag(tmpl.top_gate, false);
        const bool top_axis = percentile_axis_drawn && !tmpl.percentiles_right;
        const bool right_axis = percentile_axis_drawn && tmpl.percentiles_right;
        if (percentile_axis_drawn) top = percentile_axis();
        // margin insets take their room before the plot area is sized
        inset_plan = plan_insets(graph, scene.width, scene.height, !entries.empty());
        map_cell_insets(cells.size(), rows_values.size(), col_values.size(), c1 >= 0, c2 >= 0, cg >= 0);
        const double title_bottom = 30 + title_extra;
        double gap = 4.8;
        if (const DynamicValue* d = dyn.find("_INTERTILE")) {
            const std::vector<std::string> t = tokens_of(d->text);
            if (!t.empty()) {
                const double pct = std::strtod(t[0].c_str(), nullptr);
                if (std::isfinite(pct) && pct >= 0 && pct <= 20) gap = pct / 100 * scene.width;
            }
        }
        // room for the tick values: the widest vertical one beside the axis label, and the
        // horizontal ones that stand out past the ends of the axis
        double widest_y = 0;
        if (y.values)
            for (const std::string& t : y.labels) widest_y = std::max(widest_y, scene_text_width(t, tick_size));
        const bool y_label_shown = y.show_label && !y.label.empty();
        // the axis labels: a long one takes a second line, and the plot gives it room
        const std::string top_label = top_axis ? dyn.text("_PCTLAXISLAB") : std::string();
        const std::string right_label = right_axis ? dyn.text("_PCTLAXISLAB") : std::string();
        const FittedLines x_label =
            x.show_label && !x.label.empty() ? fit_lines(x.label, label_size, readable_size, scene.width - 2 * 68.0) : FittedLines{};
        const double x_label_extra = x_label.lines.size() > 1 ? x_label.size + 2 : 0;
        const double top_label_room = top_label.empty() ? 0 : label_size + 6;
        const double top_edge = std::max(34.0, title_bottom + inset_plan.reserve[1]) + (top_axis ? 18 : 0) + top_label_room;
        const double bottom = scene.height - 44 - legend_h - inset_plan.reserve[2] - x_label_extra;
        const FittedLines y_label = y_label_shown ? fit_lines(y.label, label_size, readable_size, bottom - top_edge) : FittedLines{};
        const double y_label_extra = y_label.lines.size() > 1 ? y_label.size + 2 : 0;
        double left = inset_plan.reserve[3] + std::max(68.0 + y_label_extra, (y_label_shown ? 30.0 + y_label_extra : 10.0) + widest_y);
        double right = 18 + inset_plan.reserve[4];
        // a percentile axis on the right: its ticks, its widest value and its label
        double right_axis_room = 0, right_values_room = 0;
        if (right_axis) {
            for (const std::string& t : top.labels) right_values_room = std::max(right_values_room, scene_text_width(t, tick_size));
            right_values_room += 10;
            right_axis_room = right_values_room + (right_label.empty() ? 0 : label_size + 8);
            right += right_axis_room;
        }
        for (int pass = 0; pass < 2; ++pass) {
            const double plot_w = (scene.width - left - right - gap * (ncols - 1)) / ncols;
            for (const Axis* a : {&x, &top}) {
                if (a->ticks.empty() || (a == &x && !x.values) || (a == &top && !top_axis)) continue;
                const double first_in = (a->ticks.front() - x.lo) / (x.hi - x.lo) * plot_w;
                const double last_in = (x.hi - a->ticks.back()) / (x.hi - x.lo) * plot_w;
                left = std::max(left, inset_plan.reserve[3] + scene_text_width(a->labels.front(), tick_size) / 2 - first_in + 4);
                right = std::max(right, inset_plan.reserve[4] + scene_text_width(a->labels.back(), tick_size) / 2 - last_in + 4);
            }
        }
        const double strip = comparative ? 16 : 0;
        cell_strip = strip;
        // as many rows and columns of cells as leave each one room to be read; the others
        // are left out, and the log says so
        auto fitting = [&](double room, double least, int wanted) {
            const double n = std::floor((room + gap) / (least + gap));
            return std::isfinite(n) ? std::clamp(static_cast<int>(n), 0, wanted) : 0;
        };
        const int shown_rows = fitting(bottom - top_edge, strip + least_cell, nrows);
        const int shown_cols = fitting(scene.width - left - right, least_cell, ncols);
        if (shown_rows == 0 || shown_cols == 0) {
            notes->push_back({qel::msg::host::graph_room_others_not.number, {name, "none", std::to_string(nrows), "rows of cells"}});
            return true;
        }
        if (shown_rows < nrows)
            notes->push_back(
                {qel::msg::host::graph_room_others_not.number, {name, std::to_string(shown_rows), std::to_string(nrows), "rows of cells"}});
        if (shown_cols < ncols)
            notes->push_back({qel::msg::host::graph_room_others_not.number,
                              {name, std::to_string(shown_cols), std::to_string(ncols), "columns of cells"}});
        nrows = shown_rows;
        ncols = shown_cols;
        double cell_w = (scene.width - left - right - gap * (ncols - 1)) / ncols;
        double cell_h = (bottom - top_edge - gap * (nrows - 1)) / nrows;
        // a plot of given shape (a P-P plot is square): the longer side gives way, and the
        // cells stay centred on the page
        double aspect = dyn.number("_ASPECTRATIO"), y_label_shift = 0;
        if (!(aspect > 0) && tmpl.x.unit && tmpl.y.unit) aspect = 1;
        if (aspect > 0 && std::isfinite(aspect)) {
            const double plot_h = cell_h - strip;
            if (cell_w * aspect < plot_h) {
                cell_h = cell_w * aspect + strip;
            } else {
                const double narrower = plot_h / aspect;
                const double spare = (cell_w - narrower) * ncols;
                cell_w = narrower;
                left += spare / 2;
                right += spare / 2;
                y_label_shift = spare / 2;
            }
        }
        // small panels: the limits and markers keep a few pixels from the frame too
        keep_inside(x.lo, x.hi, x_needs.limits_lo, x_needs.limits_hi, std::max(limit_room, limit_pixels / cell_w));
        keep_inside(x.lo, x.hi, x_needs.points_lo, x_needs.points_hi, std::max(marker_room, marker_pixels / cell_w));
        keep_inside(y.lo, y.hi, y_needs.limits_lo, y_needs.limits_hi, std::max(limit_room, limit_pixels / (cell_h - strip)));
        keep_inside(y.lo, y.hi, y_needs.points_lo, y_needs.points_hi, std::max(marker_room, marker_pixels / (cell_h - strip)));
        // tick values that keep clear of their neighbours, and of the next column's
        x.labelled = spaced_along(x, cell_w, !x.texts_given);
        // values too wide for four of them side by side (large numbers in narrow cells) are
        // set on two or three rows in turn, and the cells give the further rows their room
        if (x.values && !x.texts_given) {
            const std::size_t least = std::min<std::size_t>(least_labels, x.ticks.size());
            for (int rows = 2; rows <= most_label_rows && shown_count(x.labelled) < least; ++rows) {
                const std::vector<bool> more = spaced_in_rows(x, cell_w, rows);
                if (shown_count(more) <= shown_count(x.labelled)) continue;
                x.labelled = more;
                cell_h -= (rows - x.label_rows) * second_row_room / nrows;
                x.label_rows = rows;
            }
        }
        y.labelled = spaced_up(y, cell_h - strip);
        x_yields = ncols > 1 ? yielding_labels(x, cell_w, gap) : std::vector<bool>{};
        if (right_axis) {
            top.lo = y.lo;
            top.hi = y.hi;
            top.labelled = spaced_up(top, cell_h - strip);
        } else {
            top.lo = x.lo;
            top.hi = x.hi;
            top.labelled = spaced_along(top, cell_w, false);
            top_yields = ncols > 1 ? yielding_labels(top, cell_w, gap) : std::vector<bool>{};
        }
        // the panel's cells, in the order of the data; found by their places, not by a walk
        // over every cell of the data object
        std::vector<std::size_t> in_panel;
        for (int gr = 0; gr < nrows; ++gr)
            for (int gc = 0; gc < ncols; ++gc)
                if (auto it = found.at_place.find(grid_key(first_row + gr, first_col + gc)); it != found.at_place.end())
                    in_panel.push_back(it->second);
        std::sort(in_panel.begin(), in_panel.end());
        // the rightmost cell drawn in each row and the lowest in each column: a cell left out
        // (its values do not vary) leaves its row's axis on the right to the cell before it,
        // and its column's values along the bottom to the cell above it
        std::map<int, int> last_in_row, last_in_column;
        for (const std::size_t k : in_panel) {
            int& last = last_in_row.try_emplace(cells[k].grid_row, -1).first->second;
            last = std::max(last, cells[k].grid_col);
            int& lowest = last_in_column.try_emplace(cells[k].grid_col, -1).first->second;
            lowest = std::max(lowest, cells[k].grid_row);
        }
        for (const std::size_t k : in_panel) {
            const Cell& cell = cells[k];
            const int gr = cell.grid_row - first_row, gc = cell.grid_col - first_col;
            const double cx0 = left + gc * (cell_w + gap), cy0 = top_edge + gr * (cell_h + gap);
            Window w{cx0, cy0 + strip, cx0 + cell_w, cy0 + cell_h, &x, &y};
            std::string cell_label = cell.class1;
            if (!cell.class2.empty()) cell_label += cell_label.empty() ? cell.class2 : " / " + cell.class2;
            std::vector<std::pair<std::string, std::string>> attributes = {{"data-x0", exact_label(x.lo)},
                                                                           {"data-x1", exact_label(x.hi)},
                                                                           {"data-y0", exact_label(y.lo)},
                                                                           {"data-y1", exact_label(y.hi)}};
            char buffer[32];
            for (auto [key, v] : {std::pair{"data-px0", w.px0}, {"data-px1", w.px1}, {"data-py0", w.py0}, {"data-py1", w.py1}}) {
                std::snprintf(buffer, sizeof buffer, "%.3f", v);
                attributes.push_back({key, buffer});
            }
            if (comparative) attributes.push_back({"data-cell", cell_label});
            cell_first_item = scene.items.size();
            scene_begin(scene, "plot-area", std::move(attributes), cell_label);
            scene_rect(scene, "wall", {w.px0, w.py0, w.px1, w.py1}, &wall_colour, nullptr);
            if (comparative) {
                scene_rect(scene, "cell-strip", {w.px0, cy0, w.px1, w.py0}, &strip_colour, &frame_colour);
                const FittedText t = fit_text(cell_label, tick_size, readable_size, cell_w - 8);
                scene_text(scene, "cell-label", t.text, (w.px0 + w.px1) / 2, cy0 + 12, t.size, TextAnchor::middle, ink);
            }
            // a percentile axis's grid: light lines under the data at its percents
            if (percentile_axis_drawn && dyn.text("_PCTLGRID") == "ON") {
                std::vector<std::vector<double>> grid;
                for (double t : top.ticks)
                    grid.push_back(right_axis ? std::vector<double>{w.px0, w.Y(t), w.px1, w.Y(t)}
                                              : std::vector<double>{w.X(t), w.py0, w.X(t), w.py1});
                if (!grid.empty()) scene_polyline(scene, "grid", std::move(grid), grid_colour, 1, 1, w.clip());
            }
            // GRID: light lines at the vertical axis's ticks, under the data
            if (dyn.flag("_GRID", false)) {
                Rgb colour = grid_colour;
                given_rgb(dyn.text("_GRIDCOLOR"), &colour);
                std::vector<std::vector<double>> grid;
                for (double t : y.ticks)
                    if (t > y.lo && t < y.hi) grid.push_back({w.px0, w.Y(t), w.px1, w.Y(t)});
                if (!grid.empty()) scene_polyline(scene, "grid", std::move(grid), colour, 1, 1, w.clip());
            }
            const std::size_t late_before = late_insets.size();
            draw_layers(w, cell);
            for (std::size_t i = late_before; i < late_insets.size(); ++i) {
                late_insets[i].cell = cell_label;
                late_insets[i].rows = nrows;
                late_insets[i].cols = ncols;
                late_insets[i].pitch_w = cell_w + gap;
                late_insets[i].pitch_h = cell_h + gap;
            }
            scene_rect(scene, "frame", {w.px0, w.py0, w.px1, w.py1}, nullptr, &frame_colour);
            const bool bottom_row = gr == nrows - 1 || cell.grid_row == total_rows - 1 || cell.grid_row == last_in_column[cell.grid_col];
            draw_axes(w, bottom_row, gc == 0, gr == 0,
                      gc == ncols - 1 || cell.grid_col == total_cols - 1 || cell.grid_col == last_in_row[cell.grid_row]);
            scene_end(scene);
        }
        // axis labels, once per panel: centred on the rows and columns it draws (a page of a
        // cell matrix may leave a row or column empty), the horizontal one under its lowest row
        int row_lo = nrows - 1, row_hi = 0, column_lo = ncols - 1, column_hi = 0;
        for (const std::size_t k : in_panel) {
            row_lo = std::min(row_lo, cells[k].grid_row - first_row);
            row_hi = std::max(row_hi, cells[k].grid_row - first_row);
            column_lo = std::min(column_lo, cells[k].grid_col - first_col);
            column_hi = std::max(column_hi, cells[k].grid_col - first_col);
        }
        double x_centre = left + (scene.width - left - right) / 2, y_centre = top_edge + (bottom - top_edge) / 2, x_label_y = bottom + 34;
        if (!in_panel.empty() && (column_lo > 0 || column_hi < ncols - 1))
            x_centre = left + column_lo * (cell_w + gap) + ((column_hi - column_lo + 1) * cell_w + (column_hi - column_lo) * gap) / 2;
        if (!in_panel.empty() && (row_lo > 0 || row_hi < nrows - 1)) {
            y_centre = top_edge + (row_lo * (cell_h + gap) + row_hi * (cell_h + gap) + cell_h) / 2;
            x_label_y -= (nrows - 1 - row_hi) * (cell_h + gap);
        }
        for (std::size_t i = 0; i < x_label.lines.size(); ++i)
            scene_text(scene, "axis-label x", x_label.lines[i], x_centre, x_label_y + static_cast<double>(i) * (x_label.size + 2),
                       x_label.size, TextAnchor::middle, ink);
        for (std::size_t i = 0; i < y_label.lines.size(); ++i)
            scene_text(scene, "axis-label y", y_label.lines[i],
                       16 + y_label_shift + inset_plan.reserve[3] + static_cast<double>(i) * (y_label.size + 2), y_centre, y_label.size,
                       TextAnchor::middle, ink, 90);
        if (!top_label.empty()) {
            const FittedText t = fit_text(top_label, label_size, readable_size, scene.width - left - right);
            scene_text(scene, "axis-label top", t.text, x_centre, top_edge - 21, t.size, TextAnchor::middle, ink);
        }
        if (!right_label.empty()) {
            const FittedText t = fit_text(right_label, label_size, readable_size, bottom - top_edge);
            scene_text(scene, "axis-label right", t.text, scene.width - right + right_values_room + 4 + 0.8 * t.size,
                       top_edge + (bottom - top_edge) / 2, t.size, TextAnchor::middle, ink, 90);
        }
        draw_margin_insets(
            scene, inset_plan,
            {left, top_edge - (top_axis ? 18 : 0) - top_label_room, scene.width - right + right_axis_room, bottom + x_label_extra},
            title_bottom, bottom + 40 + x_label_extra, name, notes);
        draw_legend(entries, lines, bottom + 40 + x_label_extra + inset_plan.reserve[2]);
        // boxes across their areas' edges last, over every cell and its tick values, where
        // they keep off the labels, the legend and each other
        draw_late_insets(scene, late_insets, graph_name, notes);
        late_insets.clear();
        return true;
    }
};

}  // namespace

bool build_graph_scene(const GraphRecord& graph, Scene* scene, std::vector<GraphNote>* notes)
{
    const GraphTemplate* tmpl = find_graph_template(graph.template_path);
    if (tmpl == nullptr) return false;
    *scene = Scene{};
    Builder builder{graph, *tmpl, *scene, notes};
    const std::size_t before = notes->size();
    const bool drawn = builder.build();
    // one note each for the insets cut, their unknown fills, insets left out for an earlier
    // one and cell boxes across their cells' edges in a graph, however many cells had them;
    // one for each place whose box covers data (every cell has the box at the same place)
    bool cut = false, fill = false, dropped = false, across = false, covered = false;
    std::set<std::string> covering_places;
    auto last = std::remove_if(notes->begin() + static_cast<long>(before), notes->end(), [&](const GraphNote& n) {
        using namespace qel::msg::host;
        if (n.number == inset_covers_plot_data.number || n.number == inset_covers_plot_data_nowhere.number)
            return !covering_places.insert(n.args.empty() ? std::string() : n.args[0]).second;
        bool* seen = n.number == inset_does_not_fit.number                                                    ? &cut
                     : n.number == inset_graph_asks_fill.number                                               ? &fill
                     : n.number == insets_overlap_earlier.number                                              ? &dropped
                     : n.number == inset_across_cell_edge.number || n.number == inset_across_plot_edge.number ? &across
                     : n.number == inset_covered_by_neighbour.number                                          ? &covered
                                                                                                              : nullptr;
        if (seen == nullptr) return false;
        if (*seen) return true;
        *seen = true;
        return false;
    });
    notes->erase(last, notes->end());
    return drawn;
}

}  // namespace qelhost
