// qelhist: the histogram widget in a window, filled from a histogram list or from a data
// set through a capability step run in-process.
//
//   qelhist --list FILE | --data LIB.NAME --var VAR [--lib REF=DIR]... [--normal|--lognormal|
//           --weibull|--gamma|--exponential] [--vscale percent|count|proportion]
//           [--size WxH] [--send 'METHOD ARGS']... [--profile DIR] [--export-dir DIR]
//           [--print-dir DIR] [--print-dialog] [--script FILE] [--headless] [--timing]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/data/services.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/lang/program.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/gtk/gtk_frame.h"

namespace fs = std::filesystem;

namespace {

const char* const usage =
    "usage: qelhist --list FILE | --data LIB.NAME --var VAR [--lib REF=DIR]...\n"
    "               [--normal|--lognormal|--weibull|--gamma|--exponential] [--vscale percent|count|proportion]\n"
    "               [--size WxH] [--send 'METHOD ARGS']... [--profile DIR] [--export-dir DIR] [--print-dir DIR]\n"
    "               [--print-dialog] [--script FILE] [--headless] [--timing]\n";

int fail(const std::string& why)
{
    std::cerr << "qelhist: " << why << "\n";
    return 2;
}

fs::path executable_folder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

bool read_text(const std::string& path, std::string* out, std::string* why)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        *why = path + " is not a regular file";
        return false;
    }
    if (fs::file_size(path, ec) > (64u << 20)) {
        *why = path + " is larger than 64 MB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!in.good() && !in.eof()) {
        *why = path + " cannot be read";
        return false;
    }
    *out = s.str();
    return true;
}

bool valid_name(const std::string& s)
{
    if (s.empty() || s.size() > 32 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The CSV rows of a data set written by the step, as name -> column of numbers.
bool read_csv_columns(const std::string& path, std::vector<std::string>* names, std::vector<std::vector<double>>* columns)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    std::stringstream header(line);
    for (std::string cell; std::getline(header, cell, ',');) {
        if (!cell.empty() && cell.front() == '"') cell = cell.substr(1, cell.size() - 2);
        for (char& c : cell) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names->push_back(cell);
    }
    columns->assign(names->size(), {});
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::size_t i = 0;
        for (std::string cell; std::getline(row, cell, ',') && i < names->size(); ++i) {
            char* end = nullptr;
            const double v = std::strtod(cell.c_str(), &end);
            (*columns)[i].push_back(end != cell.c_str() ? v : NAN);
        }
        for (; i < names->size(); ++i) (*columns)[i].push_back(NAN);
    }
    return true;
}

const std::vector<double>* column(const std::vector<std::string>& names, const std::vector<std::vector<double>>& columns, const std::string& name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return &columns[i];
    return nullptr;
}

std::string number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

struct DataRequest {
    std::string data, var, curve, vscale = "count";  // so a bar's tooltip gives its count
    std::vector<std::pair<std::string, std::string>> libs;
};

// Runs a NOPRINT capability step with OUTHISTOGRAM= and OUTFIT= into WORK and turns the two
// data sets into a _SET_VARIABLES_ list.
bool data_list(qelhost::Session& session, const DataRequest& r, const std::string& work, const std::string& modules, std::string* list,
               std::string* why)
{
    for (const auto& [ref, dir] : r.libs) session.data().libraries[ref] = dir;
    session.data().libraries["WORK"] = work;
    // a normal fit is always asked for: its OUTFIT= row carries the midpoints
    const std::string curve = r.curve.empty() ? "NORMAL" : r.curve;
    const std::string program = "PROC CAPABILITY DATA=" + r.data + " NOPRINT;\n  VAR " + r.var + ";\n  HISTOGRAM " + r.var + " / " + curve +
                                " OUTHISTOGRAM=WORK.QELHBINS OUTFIT=WORK.QELHFIT;\nRUN;\n";
    qelhost::ProgramRunner runner(session, {modules});
    if (runner.run(program) != 0) {
        *why = "the capability step did not run cleanly (see the log)";
        return false;
    }
    std::vector<std::string> names, fnames;
    std::vector<std::vector<double>> columns, fcolumns;
    if (!read_csv_columns(work + "/qelhbins.csv", &names, &columns) || !read_csv_columns(work + "/qelhfit.csv", &fnames, &fcolumns)) {
        *why = "the step wrote no OUTHISTOGRAM= or OUTFIT= data set";
        return false;
    }
    auto first = [&](const char* name) {
        const auto* c = column(fnames, fcolumns, name);
        return c != nullptr && !c->empty() ? (*c)[0] : NAN;
    };
    std::vector<double> midpoints, counts;
    if (const auto* m = column(names, columns, "_MIDPT_"); m != nullptr && !m->empty()) {
        midpoints = *m;
        if (const auto* c = column(names, columns, "_COUNT_")) counts = *c;
    } else {
        // no OUTHISTOGRAM= rows: the data binned on the midpoints of the fit's row
        const double m1 = first("_MIDPT1_"), width = first("_WIDTH_"), mn = first("_MIDPTN_");
        if (!(std::isfinite(m1) && std::isfinite(width) && std::isfinite(mn) && width > 0 && (mn - m1) / width < 10000)) {
            *why = "the step gave no bins";
            return false;
        }
        const int bins = static_cast<int>(std::lround((mn - m1) / width)) + 1;
        for (int i = 0; i < bins; ++i) midpoints.push_back(m1 + i * width);
        counts.assign(static_cast<std::size_t>(bins), 0);
        const auto dot = r.data.find('.');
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
            const long k = std::lround((v - m1) / width);
            if (k >= 0 && k < bins) counts[static_cast<std::size_t>(k)] += 1;
        }
    }
    const std::vector<double>* mid = &midpoints;
    const std::vector<double>* count = &counts;
    if (mid->empty() || count->size() != mid->size()) {
        *why = "the step gave no bins";
        return false;
    }
    double nobs = 0, sum = 0, sum2 = 0;
    std::string data;
    for (std::size_t i = 0; i < mid->size(); ++i) {
        data += number((*mid)[i]) + " " + number((*count)[i]) + " ";
        nobs += (*count)[i];
        sum += (*count)[i] * (*mid)[i];
        sum2 += (*count)[i] * (*mid)[i] * (*mid)[i];
    }
    const double step = mid->size() > 1 ? (*mid)[1] - (*mid)[0] : 1;
    const int vscale = r.vscale == "count" ? 2 : r.vscale == "proportion" ? 0 : 1;
    double mean = nobs > 0 ? sum / nobs : 0;
    double sd = nobs > 1 ? std::sqrt(std::max(0.0, (sum2 - nobs * mean * mean) / (nobs - 1))) : 0;
    std::string curves;
    if (!r.curve.empty()) {
        {
            if (std::isfinite(first("_EXPECT_"))) mean = first("_EXPECT_");
            if (std::isfinite(first("_ESTSTD_"))) sd = first("_ESTSTD_");
            const double location = first("_LOCATN_"), scale = first("_SCALE_"), shape = first("_SHAPE1_");
            std::string params;
            if (r.curve == "NORMAL") params = "TYPE=0 MU=" + number(location) + " SIGMA=" + number(scale);
            else if (r.curve == "LOGNORMAL") params = "TYPE=1 THETA=" + number(location) + " SIGMA=" + number(shape) + " ZETA=" + number(scale);
            else if (r.curve == "EXPONENTIAL") params = "TYPE=2 THETA=" + number(location) + " SIGMA=" + number(scale);
            else if (r.curve == "WEIBULL") params = "TYPE=3 THETA=" + number(location) + " C=" + number(shape) + " SIGMA=" + number(scale);
            else params = "TYPE=4 THETA=" + number(location) + " ALPHA=" + number(shape) + " SIGMA=" + number(scale);
            if (std::isfinite(location) && std::isfinite(scale))
                curves = " CURVES=( (" + params + " FILL=0 DISPLAY=1) )";
        }
    }
    *list = "( ( DATA=(" + data + ") NAME=" + quoted(r.var.substr(0, 8)) + " LABEL=" + quoted(r.var) + " NICEMIN=" +
            number(mid->front()) + " NICEMAX=" + number(mid->back()) + " NICEINC=" + number(step) + " VSCALE=" + std::to_string(vscale) +
            " NOBS=" + number(nobs) + " INSET=(\"N\" " + number(nobs) + " \"Mean\" " + number(mean) + " \"Std Dev\" " + number(sd) + ")" +
            curves + " ) )";
    return true;
}

struct App {
    qelhost::WidgetWindow* window = nullptr;
    qelhost::GtkFrame* gtk = nullptr;
    std::vector<std::string> script;
    std::size_t next = 0;
    int status = 0;
    bool timing = false;
};

int split_ints(const std::string& text, std::vector<int>* out)
{
    std::stringstream in(text);
    for (long v; in >> v;) {
        if (v < -100000 || v > 100000) return 1;
        out->push_back(static_cast<int>(v));
    }
    return 0;
}

bool run_command_untimed(App& app, const std::string& line);

double elapsed_ms(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One script command; false to stop. With --timing each command's time goes to the log
// (a size change in a real window is timed until painted by the frame instead).
bool run_command(App& app, const std::string& line)
{
    if (!app.timing) return run_command_untimed(app, line);
    const auto start = std::chrono::steady_clock::now();
    const bool go_on = run_command_untimed(app, line);
    std::cerr << "qelhist: timing: " << line.substr(0, line.find(' ')) << " " << elapsed_ms(start) << " ms\n";
    return go_on;
}

bool run_command_untimed(App& app, const std::string& line)
{
    qelhost::WidgetWindow& w = *app.window;
    std::stringstream in(line);
    std::string word;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    std::vector<int> n;
    const bool numbers = split_ints(rest, &n) == 0;
    auto done = [&](bool ok, const std::string& what) {
        if (!ok) {
            std::cerr << "qelhist: script: " << what << "\n";
            app.status = 1;
        }
        return true;
    };
    if (word.empty() || word[0] == '#') return true;
    if (word == "send") {
        const std::size_t space = rest.find(' ');
        const int rc = w.send(rest.substr(0, space), space == std::string::npos ? "" : rest.substr(space + 1));
        return done(rc == 0, "send " + rest + " gave " + std::to_string(rc));
    }
    if (word == "move" && numbers && n.size() == 2) return done(w.motion(n[0], n[1]) == 0, "move");
    if (word == "rclick") return done(w.popup() == 0, "rclick");
    if (word == "menu" && numbers && n.size() == 1) {
        w.host.menu_answer = n[0];
        auto keep = w.host.menu;
        w.host.menu = nullptr;
        const int rc = w.popup();
        w.host.menu = keep;
        return done(rc == 0, "menu");
    }
    if (word == "drag" && numbers && n.size() >= 4 && n.size() % 2 == 0) {
        auto keep = w.host.track;
        w.host.track = nullptr;
        w.host.track_path.assign(n.begin() + 2, n.end());
        const int rc = w.press(n[0], n[1]);
        w.host.track = keep;
        return done(rc == 0, "drag");
    }
    if (word == "resize" && numbers && n.size() == 2) {
        if (app.gtk != nullptr) {
            qelhost::gtk_frame_resize(app.gtk, n[0], n[1]);
            return true;
        }
        return done(w.resize(n[0], n[1]), "resize");
    }
    if (word == "wait-idle") {
        if (app.gtk != nullptr) qelhost::gtk_frame_idle(app.gtk);
        return true;
    }
    if (word == "screenshot" && !rest.empty()) return done(qelhost::window_write_png(w.frame.window_device, rest), "screenshot " + rest);
    if (word == "clipboard-save" && !rest.empty()) {
        if (app.gtk != nullptr) return done(qelhost::gtk_clipboard_save(rest), "clipboard-save: nothing on the clipboard");
        std::ofstream out(rest, std::ios::binary);
        out << w.host.clipboard_png;
        return done(!w.host.clipboard_png.empty() && out.good(), "clipboard-save: nothing on the clipboard");
    }
    if (word == "message") {
        std::cout << w.host.message_line << "\n";
        return true;
    }
    if (word == "quit") return false;
    return done(false, "unknown command: " + line);
}

int timed_ms(const std::chrono::steady_clock::time_point& start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string list_path, script_path, profile, export_dir = ".", print_dir = ".", modules;
    DataRequest data;
    int width = 640, height = 480;
    bool headless = false, timing = false, print_dialog = false;
    std::vector<std::string> sends;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--list") {
            if (!value(&list_path) || list_path.empty()) return fail("--list needs a file");
        } else if (a == "--data") {
            if (!value(&data.data)) return fail("--data needs LIB.NAME");
            const auto dot = data.data.find('.');
            if (dot == std::string::npos || !valid_name(data.data.substr(0, dot)) || !valid_name(data.data.substr(dot + 1)))
                return fail("--data takes LIB.NAME (letters, digits and _)");
        } else if (a == "--var") {
            if (!value(&data.var) || !valid_name(data.var)) return fail("--var takes a variable name");
        } else if (a == "--lib") {
            if (!value(&v)) return fail("--lib takes REF=DIR");
            const auto eq = v.find('=');
            if (eq == std::string::npos || !valid_name(v.substr(0, eq)) || eq > 8 || eq + 1 == v.size()) return fail("--lib takes REF=DIR");
            std::string ref = v.substr(0, eq);
            for (char& c : ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            data.libs.push_back({ref, v.substr(eq + 1)});
        } else if (a == "--normal" || a == "--lognormal" || a == "--weibull" || a == "--gamma" || a == "--exponential") {
            data.curve = a.substr(2);
            for (char& c : data.curve) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (a == "--vscale") {
            if (!value(&data.vscale) || (data.vscale != "percent" && data.vscale != "count" && data.vscale != "proportion"))
                return fail("--vscale takes percent, count or proportion");
        } else if (a == "--size") {
            if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 16384 || height > 16384)
                return fail("--size takes WIDTHxHEIGHT, each from 1 to 16384");
        } else if (a == "--send") {
            if (!value(&v) || v.empty()) return fail("--send needs a method");
            sends.push_back(v);
        } else if (a == "--profile") {
            if (!value(&profile)) return fail("--profile needs a folder");
        } else if (a == "--export-dir") {
            if (!value(&export_dir)) return fail("--export-dir needs a folder");
        } else if (a == "--print-dir") {
            if (!value(&print_dir)) return fail("--print-dir needs a folder");
        } else if (a == "--print-dialog") {
            print_dialog = true;
        } else if (a == "--script") {
            if (!value(&script_path)) return fail("--script needs a file");
        } else if (a == "--modules") {
            if (!value(&modules)) return fail("--modules needs a folder");
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--timing") {
            timing = true;
        } else {
            std::cerr << usage;
            return fail("unknown argument " + a);
        }
    }
    if (list_path.empty() == data.data.empty()) {
        std::cerr << usage;
        return fail("give one of --list and --data");
    }
    if (!data.data.empty() && data.var.empty()) return fail("--data needs --var");
    if (print_dialog && headless) return fail("--print-dialog needs a window: without one, pages go to the print folder");
    for (const std::string& dir : {export_dir, print_dir}) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return fail("the folder " + dir + " does not exist");
    }
    std::vector<std::string> script;
    if (!script_path.empty()) {
        std::string text, why;
        if (!read_text(script_path, &text, &why)) return fail(why);
        std::stringstream in(text);
        for (std::string line; std::getline(in, line);) script.push_back(line);
    }

    // without a window nothing but our own drawing uses fonts
    if (headless) qelhost::use_fonts_for_whole_process();
    const fs::path folder = executable_folder();
    if (modules.empty()) modules = (folder / "modules").string();
    std::ostringstream listing;  // the step's listing is not wanted
    qelhost::Session session(&std::cerr, &listing);
    if (!std::getenv("QEL_MESSAGE_DIR") && fs::is_directory(folder / "messages")) session.set_message_directory((folder / "messages").string());
    qelhost::window_set_log(&std::cerr);

    // WORK: a folder of this run, seeded with the shared default preferences
    char pattern[] = "/tmp/qelhistXXXXXX";
    const char* work_dir = mkdtemp(pattern);
    if (work_dir == nullptr) return fail("no folder for WORK");
    const std::string work = work_dir;
    struct RemoveWork {
        std::string path;
        ~RemoveWork()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove_work{work};
    const fs::path share = fs::is_directory(folder / "share" / "qelhist") ? folder / "share" / "qelhist" : fs::path(QEL_SHARE_DIR);
    qelhost::window_set_library("QELHELP", share.string());
    qelhost::window_set_library("WORK", work);
    if (!profile.empty()) qelhost::window_set_library("QELUSER", profile);
    std::error_code ec;
    fs::copy_file(share / "profile.umxpref.slist", fs::path(work) / "profile.umxpref.slist", ec);

    std::string list, title, why;
    if (!list_path.empty()) {
        if (!read_text(list_path, &list, &why)) return fail(why);
        title = fs::path(list_path).stem().string();
    } else {
        if (!data_list(session, data, work, modules, &list, &why)) return fail(why);
        title = data.var;
    }

    bool on_screen = false;
    if (!headless) {
        on_screen = qelhost::gtk_start(&argc, &argv);
        if (!on_screen) return fail("no display: use --headless to run without a window");
    }
    int status = 0;
    {
        qelhost::WidgetWindow window;
        window.host.export_dir = fs::absolute(export_dir).string();
        window.host.print_dir = fs::absolute(print_dir).string();
        window.host.print_dialog = print_dialog;
        auto start = std::chrono::steady_clock::now();
        if (!window.open(session, modules, width, height, title)) return fail(window.error);
        int rc = window.send("_SET_VARIABLES_", list);
        if (rc == 0) rc = window.send("_SET_INSETS_", "1");
        if (rc == 0) rc = window.send("_SET_BLAST_", "99");
        if (rc != 0) return fail("the histogram list was refused: " + window.error);
        if (timing) std::cerr << "qelhist: timing: open and first drawing " << timed_ms(start) << " ms\n";
        for (const std::string& s : sends) {
            const std::size_t space = s.find(' ');
            start = std::chrono::steady_clock::now();
            rc = window.send(s.substr(0, space), space == std::string::npos ? "" : s.substr(space + 1));
            if (timing) std::cerr << "qelhist: timing: " << s.substr(0, space) << " " << timed_ms(start) << " ms\n";
            if (rc != 0) {
                std::cerr << "qelhist: " << s << " gave " << rc << "\n";
                status = 1;
            }
        }
        if (!window.host.message_line.empty()) std::cerr << "qelhist: " << window.host.message_line << "\n";
        App app;
        app.window = &window;
        app.script = script;
        app.timing = timing;
        if (on_screen) {
            app.gtk = qelhost::gtk_frame_open(&window);
            if (timing) qelhost::gtk_frame_set_timing(app.gtk, &std::cerr);
            qelhost::gtk_frame_idle(app.gtk);
            bool go_on = true;
            for (const std::string& line : script) {
                if (!go_on || window.instance == nullptr) break;
                go_on = run_command(app, line);
                qelhost::gtk_frame_idle(app.gtk);
            }
            if (go_on && window.instance != nullptr) qelhost::gtk_frame_run(app.gtk);
            qelhost::gtk_frame_destroy(app.gtk);
        } else {
            for (const std::string& line : script)
                if (!run_command(app, line)) break;
        }
        status = std::max(status, app.status);
        window.close();
    }
    return status;
}
