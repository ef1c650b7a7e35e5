// The histogram window's data from a data set through a capability step run in-process.
#include "qelhost/win/histogram_data.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qelhost/data/datasets.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/parse_data.h"
#include "qelhost/lang/program.h"

namespace qelhost {

namespace {

// Doubles each embedded quote so the text can sit inside a quoted value of the list: a"b comes
// back as "a""b".
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The CSV rows of a data set written by the step, as name -> column of numbers.
bool read_csv_columns(const std::string& path, std::vector<std::string>* names, std::vector<std::vector<double>>* columns)
{
    // False means the file could not be opened or has no header line; a header with no rows still
    // gives true and empty columns. Names are appended, so both vectors must come in empty.
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    std::stringstream header(line);
    for (std::string cell; std::getline(header, cell, ',');) {
        if (!cell.empty() && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
        // column() compares names exactly, so the header is folded to upper case here and callers
        // ask for upper-case names.
        for (char& c : cell) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names->push_back(cell);
    }
    columns->assign(names->size(), {});
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::size_t i = 0;
        for (std::string cell; std::getline(row, cell, ',') && i < names->size(); ++i) {
            char* end = nullptr;
            // When strtod consumes nothing, end still equals the start of the cell. That is how a
            // blank, a lone "." or plain text becomes NAN instead of 0.
            const double v = std::strtod(cell.c_str(), &end);
            (*columns)[i].push_back(end != cell.c_str() ? v : NAN);
        }
        // A short row is padded with NAN so that all columns keep the same length and index i
        // means the same row in each. This also covers an empty last cell, which getline does not
        // report: "1,2," yields two cells.
        for (; i < names->size(); ++i) (*columns)[i].push_back(NAN);
    }
    return true;
}

// The pointer refers into `columns`, so it holds only while that vector is alive and unchanged.
// Null means no such name.
const std::vector<double>* column(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns,
                                  const std::string& name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &columns[i];
    return nullptr;
}

std::string number(double v)
{
    // Ten significant digits hide binary rounding noise in computed values: 0.1 + 0.2 prints as
    // 0.3. The longest such text fits well within 40 characters.
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// An inset value: the number, or missing ('.') when the step gave none (one observation has
// no standard deviation).
std::string inset_value(double v) { return std::isfinite(v) ? number(v) : std::string("."); }

std::string upper_case(std::string s)
{
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Letters, digits and _ only: the names go into the step's program text.
bool plain_name(const std::string& s)
{
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

// Checks the request, runs a generated step in the session, reads the step's CSV files back from
// `work` and builds the widget's list text. On failure it returns false with the reason in *why
// and leaves *list untouched; the library entries it sets in the session remain either way.
bool histogram_list_from_data(Session& session, const HistogramDataRequest& r, const std::string& work, const std::string& modules,
                              std::string* list, std::string* why)
{
    const auto dot = r.data.find('.');
    // The blanks at both ends let the search below match whole words only: " NORM " is not found.
    // The match is case-sensitive, so the curve must arrive in upper case.
    const std::string curves_known = " NORMAL LOGNORMAL EXPONENTIAL WEIBULL GAMMA ";
    // The test for a missing dot must come first, since the substr calls rely on a real position.
    // A second dot is refused too: A.B.C leaves B.C as the member name, and plain_name rejects the
    // dot.
    if (dot == std::string::npos || !plain_name(r.data.substr(0, dot)) || !plain_name(r.data.substr(dot + 1)) || !plain_name(r.var) ||
        (!r.curve.empty() && (!plain_name(r.curve) || curves_known.find(" " + r.curve + " ") == std::string::npos))) {
        *why = "the data set, variable or curve is not a plain name";
        return false;
    }
    for (const auto& [ref, dir] : r.libs) session.data().libraries[ref] = dir;
    // Set after the request's own libraries so that WORK is the directory whose CSV files are read
    // back below, even if the request also named a WORK.
    session.data().libraries["WORK"] = work;
    // the variable is looked for first: the step's program is ours, so its messages would
    // point at lines the user never wrote
    {
        std::string error;
        auto* data = open_input_data_set(session, upper_case(r.data.substr(0, dot)), r.data.substr(dot + 1), &error);
        if (data == nullptr) {
            *why = "the data set " + r.data + " cannot be read" + (error.empty() ? std::string() : ": " + error);
            return false;
        }
        if (variable_number(data, r.var) == 0) {
            const std::string near = parse_suggest_variable(data, r.var);
            *why =
                "--var " + r.var + ": data set " + r.data + " has no such variable" + (near.empty() ? "" : "; did you mean " + near + "?");
            return false;
        }
    }
    // a normal fit is always asked for: its OUTFIT= row carries the midpoints
    const std::string curve = r.curve.empty() ? "NORMAL" : r.curve;
    // The names are pasted in unquoted, which is why they had to pass plain_name first. The three
    // output names must match the lower-case .csv files read after the run.
    const std::string program =
        "PROC CAPABILITY DATA=" + r.data + " NOPRINT;\n  VAR " + r.var + ";\n  HISTOGRAM " + r.var + " / " + curve +
        " OUTHISTOGRAM=WORK.QELHBINS OUTFIT=WORK.QELHFIT;\n  OUTPUT OUT=WORK.QELHSTAT N=N MEAN=MEAN STD=STD;\nRUN;\n";
    ProgramRunner runner(session, {modules});
    if (runner.run(program) != 0) {
        *why = "the capability step did not run cleanly (see the log)";
        return false;
    }
    std::vector<std::string> names, fnames, snames;
    std::vector<std::vector<double>> columns, fcolumns, scolumns;
    if (!read_csv_columns(work + "/qelhbins.csv", &names, &columns) || !read_csv_columns(work + "/qelhfit.csv", &fnames, &fcolumns) ||
        !read_csv_columns(work + "/qelhstat.csv", &snames, &scolumns)) {
        *why = "the step wrote no OUTHISTOGRAM=, OUTFIT= or OUTPUT OUT= data set";
        return false;
    }
    // the sample's N, mean and standard deviation as the step computed them from the data
    // (not from the bins, and not the fitted curve's moments)
    auto statistic = [&](const char* name) {
        // Takes the first row of the column. A missing column or an empty table gives NAN, which
        // inset_value later shows as ".".
        const auto* c = column(snames, scolumns, name);
        return c != nullptr && !c->empty() ? (*c)[0] : NAN;
    };
    const double sample_n = statistic("N"), sample_mean = statistic("MEAN"), sample_sd = statistic("STD");
    auto first = [&](const char* name) {
        const auto* c = column(fnames, fcolumns, name);
        return c != nullptr && !c->empty() ? (*c)[0] : NAN;
    };
    std::vector<double> midpoints, counts;
    // Bins written by the step are preferred. If _COUNT_ is absent, counts stays empty and the
    // size check further down rejects the result.
    if (const auto* m = column(names, columns, "_MIDPT_"); m != nullptr && !m->empty()) {
        midpoints = *m;
        if (const auto* c = column(names, columns, "_COUNT_")) counts = *c;
    } else {
        // no OUTHISTOGRAM= rows: the data binned on the midpoints of the fit's row
        const double m1 = first("_MIDPT1_"), width = first("_WIDTH_"), mn = first("_MIDPTN_");
        // The finite tests come before any rounding, because lround has no usable result for NAN.
        // The upper limit keeps a tiny width from asking for a huge number of bins.
        if (!(std::isfinite(m1) && std::isfinite(width) && std::isfinite(mn) && width > 0 && (mn - m1) / width < 10000)) {
            *why = "the step gave no bins";
            return false;
        }
        // Both end midpoints count, hence the + 1: midpoints 10 to 50 with width 10 give 40 / 10 +
        // 1 = 5 bins. Rounding absorbs a quotient such as 3.9999999.
        const int bins = static_cast<int>(std::lround((mn - m1) / width)) + 1;
        for (int i = 0; i < bins; ++i) midpoints.push_back(m1 + i * width);
        counts.assign(static_cast<std::size_t>(bins), 0);
        // The member name keeps its case because it becomes part of a file path; the library and
        // variable are upper-cased for their lookups.
        std::string ref = r.data.substr(0, dot), name = r.data.substr(dot + 1);
        for (char& c : ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> dnames;
        std::vector<std::vector<double>> dcolumns;
        std::string upper_var = r.var;
        for (char& c : upper_var) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto lib = session.data().libraries.find(ref);
        if (lib == session.data().libraries.end() || !read_csv_columns(lib->second + "/" + name + ".csv", &dnames, &dcolumns) ||
            column(dnames, dcolumns, upper_var) == nullptr) {
            *why = "the data set " + r.data + " cannot be read";
            return false;
        }
        for (double v : *column(dnames, dcolumns, upper_var)) {
            if (!std::isfinite(v)) continue;
            // Rounds to the nearest midpoint, with halves going away from zero: for m1 = 10 and
            // width 10, 14 falls in bin 0 and 15 in bin 1. Values beyond the end bins are not
            // counted.
            const long k = std::lround((v - m1) / width);
            if (k >= 0 && k < bins) counts[static_cast<std::size_t>(k)] += 1;
        }
    }
    const std::vector<double>* mid = &midpoints;
    const std::vector<double>* count = &counts;
    // Past this point front(), back() and the paired indexing rely on at least one bin and one
    // count per midpoint.
    if (mid->empty() || count->size() != mid->size()) {
        *why = "the step gave no bins";
        return false;
    }
    // The sum of the counts stands in for NOBS= only when the step gave no finite N.
    double nobs = 0;
    std::string data;
    for (std::size_t i = 0; i < mid->size(); ++i) {
        data += number((*mid)[i]) + " " + number((*count)[i]) + " ";
        nobs += (*count)[i];
    }
    // The spacing comes from the first two midpoints, so they are taken as evenly spaced; a single
    // bin has no spacing and uses 1.
    const double step = mid->size() > 1 ? (*mid)[1] - (*mid)[0] : 1;
    // Anything other than count or proportion, an empty string included, selects 1.
    const int vscale = r.vscale == "count" ? 2 : r.vscale == "proportion" ? 0 : 1;
    std::string curves;
    if (!r.curve.empty()) {
        {
            const double location = first("_LOCATN_"), scale = first("_SCALE_"), shape = first("_SHAPE1_");
            std::string params;
            // The curve was checked against the known names at the start, so the last branch can
            // only be GAMMA.
            if (r.curve == "NORMAL") params = "TYPE=0 MU=" + number(location) + " SIGMA=" + number(scale);
            // the widget's lognormal reads SIGMA= as the log-scale and ZETA= as the shape
            else if (r.curve == "LOGNORMAL")
                params = "TYPE=1 THETA=" + number(location) + " SIGMA=" + number(scale) + " ZETA=" + number(shape);
            else if (r.curve == "EXPONENTIAL") params = "TYPE=2 THETA=" + number(location) + " SIGMA=" + number(scale);
            else if (r.curve == "WEIBULL") params = "TYPE=3 THETA=" + number(location) + " C=" + number(shape) + " SIGMA=" + number(scale);
            else params = "TYPE=4 THETA=" + number(location) + " ALPHA=" + number(shape) + " SIGMA=" + number(scale);
            // Without a finite location and scale the curve is dropped and the histogram is still
            // produced; `curves` then stays empty, which also keeps the N row in the inset.
            if (std::isfinite(location) && std::isfinite(scale)) curves = " CURVES=( (" + params + " FILL=0 DISPLAY=1) )";
        }
    }
    // a curve's parameter inset ends with N (the normal curve's, whose rows are the data's
    // own, is not shown): the data's rows then leave it out rather than show it twice
    const std::string n_row = curves.empty() || r.curve == "NORMAL" ? "\"N\" " + inset_value(sample_n) + " " : std::string();
    *list = "( ( DATA=(" + data + ") NAME=" + quoted(r.var.substr(0, 8)) + " LABEL=" + quoted(r.var) + " NICEMIN=" + number(mid->front()) +
            " NICEMAX=" + number(mid->back()) + " NICEINC=" + number(step) + " VSCALE=" + std::to_string(vscale) +
            " NOBS=" + number(std::isfinite(sample_n) ? sample_n : nobs) + " INSET=(" + n_row + "\"Mean\" " + inset_value(sample_mean) +
            " \"Std Dev\" " + inset_value(sample_sd) + ")" + curves + " ) )";
    return true;
}

}  // namespace qelhost
