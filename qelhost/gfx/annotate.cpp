// The annotate routine (ganotat): draws the rows of an annotate data set onto the panel
// the request describes. A small, closed interpreter: each row is one drawing operation
// (FUNCTION) at one point (X, Y in the coordinate systems XSYS and YSYS), with an optional
// TEXT, COLOR, SIZE, LINE and ANGLE. It never opens a file a row names and never runs
// anything; a row it cannot draw is skipped, with one note per kind of fault and data set.
//
// Coordinate systems: '1' percent of the frame (the panel's data area), '2' data values
// through the axis transform, '3' percent of the graphics area.
// Operations: MOVE (the current point), DRAW (a line from the current point), LABEL (TEXT
// centred at the point, SIZE high, turned by ANGLE degrees), RECT (a rectangle outline from
// the current point), BAR (the same, filled), SYMBOL (a marker, TEXT naming the symbol).
// Without a FUNCTION variable every row is a LABEL.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/routines.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

// Rows drawn at most per data set: more would only fill the recording.
constexpr long row_limit = 100000;
// Points farther than this outside the graphics area are not drawn.
constexpr double page_reach = 1000;

enum class Operation { move, draw, label, rect, bar, symbol, unknown };

Operation operation_of(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text == "MOVE") return Operation::move;
    if (text == "DRAW") return Operation::draw;
    if (text == "LABEL") return Operation::label;
    if (text == "RECT") return Operation::rect;
    if (text == "BAR") return Operation::bar;
    if (text == "SYMBOL") return Operation::symbol;
    return Operation::unknown;
}

// An 8-character blank-padded field from a text (names of colours and symbols).
void name_field(const std::string& text, char* field)
{
    std::memset(field, ' ', 8);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 8));
}

struct Columns {
    int x = -1, y = -1, xsys = -1, ysys = -1;
    int function = -1, text = -1, color = -1, size = -1, line = -1, angle = -1;
};

// The 0-based column of a variable of the given type (0: either), -1 when absent, -2
// when of the other type.
int column_of(DataSetState& ds, const char* name, int type)
{
    const int number = variable_number(&ds.handle, name);
    if (number <= 0) return -1;
    return type == 0 || ds.variables[static_cast<std::size_t>(number - 1)].type == type ? number - 1 : -2;
}

// The system character of a row: the first character of a text, or the digit of a number.
char system_of(const DataSetState& ds, const Row& row, int k)
{
    const auto i = static_cast<std::size_t>(k);
    if (ds.variables[i].type == qel::variable_character) return row.texts[i].empty() ? ' ' : row.texts[i][0];
    const double v = row.numbers[i];
    return v == 1 ? '1' : v == 2 ? '2' : v == 3 ? '3' : ' ';
}

// Maps a coordinate of system `system` along one axis; false when the system is unknown.
bool map_coordinate(char system, double v, const qel::AnnotateAxis& axis, double* out)
{
    switch (system) {
    case '1': {
        const double start = axis.angle == 0 ? axis.origin_x : axis.origin_y;
        const double frame = axis.length - axis.extent_low - axis.extent_high;
        *out = start + axis.extent_low + v / 100 * frame;
        return true;
    }
    case '2': *out = axis.offset + axis.scale * v; return true;
    case '3': *out = v; return true;
    default: return false;
    }
}

struct Faults {
    long system = 0, operation = 0, coordinate = 0;
};

}  // namespace

int gfx_ganotat(qel::AnnotateRequest* request)
{
    Session* session = Session::current();
    if (session == nullptr || request == nullptr || request->horizontal == nullptr || request->vertical == nullptr) return 1;
    DataSetState* ds = state_of(request->annotate);
    if (ds == nullptr || ds->output) return 1;
    // a converted copy (percent positions of a probability plot) is named as the program's data set
    const DataSetState* named = request->named != nullptr ? state_of(request->named) : nullptr;
    const std::string name = named != nullptr ? named->name() : ds->name();
    Columns c;
    c.x = column_of(*ds, "X", qel::variable_numeric);
    c.y = column_of(*ds, "Y", qel::variable_numeric);
    c.xsys = column_of(*ds, "XSYS", 0);
    c.ysys = column_of(*ds, "YSYS", 0);
    const std::pair<int, const char*> required[] = {{c.x, "X"}, {c.y, "Y"}, {c.xsys, "XSYS"}, {c.ysys, "YSYS"}};
    for (auto [column, what] : required) {
        if (column < 0) {
            session->host_note(qel::msg::host::annotate_data_set_no, {name, what});
            return 1;
        }
    }
    c.function = column_of(*ds, "FUNCTION", qel::variable_character);
    c.text = column_of(*ds, "TEXT", qel::variable_character);
    c.color = column_of(*ds, "COLOR", qel::variable_character);
    c.size = column_of(*ds, "SIZE", qel::variable_numeric);
    c.line = column_of(*ds, "LINE", qel::variable_numeric);
    c.angle = column_of(*ds, "ANGLE", qel::variable_numeric);

    // a plot statement's data set is read in the current BY group, the PROC statement's whole
    const auto rewind = [&] {
        if (request->data != nullptr) data_xbyrwnd(&ds->handle, 66);
        else data_xopnt2(&ds->handle);
    };
    rewind();
    const qel::AnnotateAxis& h = *request->horizontal;
    const qel::AnnotateAxis& v = *request->vertical;
    Faults faults;
    double cx = 0, cy = 0;
    bool have_current = false;
    long rows = 0;
    bool stopped = false;
    qel::ReadRequest read{&ds->handle, 0x48, qel::read_operation_next, 0};
    for (;;) {
        if (data_xybyget(&read) != 0 || read.observation == 0) break;
        if (++rows > row_limit) {
            stopped = true;
            break;
        }
        const Row& row = ds->current;
        auto text_of = [&](int k) { return k >= 0 ? row.texts[static_cast<std::size_t>(k)] : std::string(); };
        auto number_of = [&](int k, double fallback) {
            if (k < 0) return fallback;
            const double n = row.numbers[static_cast<std::size_t>(k)];
            return std::isfinite(n) ? n : fallback;
        };
        const Operation op = c.function >= 0 ? operation_of(text_of(c.function)) : Operation::label;
        if (op == Operation::unknown) {
            ++faults.operation;
            continue;
        }
        double x = 0, y = 0;
        if (!map_coordinate(system_of(*ds, row, c.xsys), row.numbers[static_cast<std::size_t>(c.x)], h, &x) ||
            !map_coordinate(system_of(*ds, row, c.ysys), row.numbers[static_cast<std::size_t>(c.y)], v, &y)) {
            ++faults.system;
            continue;
        }
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x - 50) > page_reach || std::fabs(y - 50) > page_reach) {
            ++faults.coordinate;
            continue;
        }
        int colour = 1;
        const std::string colour_name = text_of(c.color);
        if (!colour_name.empty()) {
            char field[8];
            name_field(colour_name, field);
            colour = gfx_ggcnum(field);
        }
        const double size = std::clamp(number_of(c.size, 3), 0.1, 50.0);
        const double line = number_of(c.line, 1);
        const int line_type = line >= 1 && line <= 46 ? static_cast<int>(line) : 1;
        switch (op) {
        case Operation::move: break;
        case Operation::draw:
            if (have_current && colour >= 0) gfx_ggdraw(0, cx, cy, x, y, line_type, colour);
            break;
        case Operation::rect:
        case Operation::bar:
            if (have_current && colour >= 0)
                gfx_ggfill(0, std::min(cx, x), std::min(cy, y), std::max(cx, x), std::max(cy, y),
                           op == Operation::bar ? "S       " : "E       ", colour, 0, colour, line_type, 1);
            break;
        case Operation::symbol: {
            char symbol[8];
            const std::string t = text_of(c.text);
            name_field(t.empty() ? "PLUS" : t, symbol);
            if (colour >= 0) gfx_ggpmark(0, x, y, symbol, size, colour);
            break;
        }
        case Operation::label: {
            const std::string t = text_of(c.text);
            if (t.empty() || colour < 0) break;
            qel::TextSpec spec{};
            gfx_ggstri(&spec);
            std::memcpy(spec.font, "SIMPLEX ", 8);
            spec.height = static_cast<float>(size);
            spec.colour = colour;
            spec.justification = qel::text_centre;
            double angle[2] = {0, 0};
            const double turn = number_of(c.angle, 0);
            if (turn != 0) {
                gfx_ggstxfm(std::fmod(turn, 360.0), 0, angle);
                spec.angle = angle;
            }
            spec.text = t.data();
            spec.length = static_cast<std::int16_t>(std::min<std::size_t>(t.size(), 256));
            spec.x = static_cast<float>(x);
            spec.y = static_cast<float>(y);
            gfx_ggstr(0, &spec);
            break;
        }
        case Operation::unknown: break;
        }
        cx = x;
        cy = y;
        have_current = true;
    }
    rewind();
    if (faults.system > 0) session->host_note(qel::msg::host::annotate_data_set_row, {name, std::to_string(faults.system)});
    if (faults.operation > 0) session->host_note(qel::msg::host::annotate_data_set_row_unknown, {name, std::to_string(faults.operation)});
    if (faults.coordinate > 0) session->host_note(qel::msg::host::annotate_data_set_row_missing, {name, std::to_string(faults.coordinate)});
    if (stopped) session->host_note(qel::msg::host::annotate_data_set_first, {name, std::to_string(row_limit)});
    return 0;
}

}  // namespace qelhost
