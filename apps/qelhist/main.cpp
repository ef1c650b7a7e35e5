// qelhist: the histogram widget in a window, filled from a histogram list or from a data
// set through a capability step run in-process.
//
//   qelhist --list FILE | --data LIB.NAME --var VAR [--lib REF=DIR]... [--normal|--lognormal|
//           --weibull|--gamma|--exponential] [--vscale percent|count|proportion]
//           [--size WxH] [--send 'METHOD ARGS']... [--profile DIR] [--export-dir DIR]
//           [--print-dir DIR] [--print-dialog] [--script FILE] [--headless] [--timing]
//           [--modules DIR]
//   qelhist --help | --version
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/core/version.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/drawing.h"
#include "qelhost/win/histogram_data.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/gtk/gtk_frame.h"
#include "qelhost/win/whole_file.h"

namespace fs = std::filesystem;

namespace {

// Reads the command line first, then sets up a session, a private work folder and the histogram
// list, which comes from a file or is computed from a data set. The list goes into a widget window
// through method calls, followed by the --send calls and then the script's commands. Script
// commands share one App record, which carries the window, the GTK frame if there is one, and a
// status that a failure turns to 1. Setup problems end the run early with 2, and the work folder
// is removed on return as well as on the handled signals.
const char* const usage =
    "usage: qelhist --list FILE | --data LIB.NAME --var VAR [--lib REF=DIR]...\n"
    "               [--normal|--lognormal|--weibull|--gamma|--exponential] [--vscale percent|count|proportion]\n"
    "               [--size WxH] [--send 'METHOD ARGS']... [--profile DIR] [--export-dir DIR] [--print-dir DIR]\n"
    "               [--print-dialog] [--script FILE] [--headless] [--timing] [--modules DIR]\n"
    "       qelhist --help | --version\n";

const char* const help_text =
    "qelhist shows the histogram widget in a window.\n"
    "\n"
    "What to show (one of the two):\n"
    "  --list FILE                 a histogram list in the host's list syntax\n"
    "  --data LIB.NAME             run a capability step on the data set and show the bins of --var\n"
    "  --var VAR                   the variable of --data to show\n"
    "  --lib REF=DIR               the library REF is the folder DIR (repeatable)\n"
    "  --normal                    with --data: fit a normal curve and draw it over the bars\n"
    "  --lognormal                 with --data: the same with a lognormal curve (threshold 0)\n"
    "  --weibull                   with --data: the same with a Weibull curve (threshold 0)\n"
    "  --gamma                     with --data: the same with a gamma curve (threshold 0)\n"
    "  --exponential               with --data: the same with an exponential curve (threshold 0)\n"
    "  --vscale count|percent|proportion\n"
    "                              with --data: the vertical scale (default count)\n"
    "\n"
    "The window:\n"
    "  --size WxH                  the drawing size in pixels, each side from 1 to 16384 (default 640x480)\n"
    "  --send 'METHOD ARGS'        a method call after the data are in (repeatable)\n"
    "  --profile DIR               the user's preference folder (colours, fonts, lines, options)\n"
    "  --export-dir DIR            where exports go (default: the current folder)\n"
    "  --print-dir DIR             where printed pages go (default: the current folder)\n"
    "  --print-dialog              Print... asks for the printer (GTK's print dialog)\n"
    "  --script FILE               drive the window, one command a line: send METHOD ARGS, move X Y,\n"
    "                              rclick, menu N, drag X Y X2 Y2..., resize W H, wait-idle,\n"
    "                              screenshot FILE, clipboard-save FILE, message, quit\n"
    "  --headless                  no window: the same events, printing and export without a display\n"
    "  --timing                    log the time of opening, of each --send and script command, and in a\n"
    "                              window of each size change until it is painted\n"
    "  --modules DIR               the folder of the modules (default: modules beside qelhist)\n"
    "\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "The exit status is 0 when everything asked for was done, 1 when a method call, a script\n"
    "command, a print or an export failed (the reason is on standard error), 2 for a wrong argument.\n";

// Returns the exit status so that main can leave with `return fail(...)`. Setup problems such as
// an unreadable list or a missing display also come through here and end with 2.
int fail(const std::string& why)
{
    std::cerr << "qelhist: " << why << "\n";
    return 2;
}

// The link in /proc names the running binary, so the folders beside it are found from whatever
// folder the program is started in. If the link cannot be read, the current folder is used.
fs::path executable_folder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

// Writes *out only on success and *why only on failure. An empty file counts as read; main rejects
// an empty histogram list itself.
bool read_text(const std::string& path, std::string* out, std::string* why)
{
    std::error_code ec;
    // Tested before the open, because a pipe or device has no useful size and could block the
    // read.
    if (!fs::is_regular_file(path, ec)) {
        *why = path + " is not a regular file";
        return false;
    }
    // The limit is 64 << 20 = 67108864 bytes, and a file of exactly that size still passes. When
    // the size cannot be found, file_size returns the largest value of its type, so that case is
    // refused here too.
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

// One side of --size: digits only, 1 to 16384 (no sign, no wrap-around of a long number).
bool parse_side(std::string_view text, int* side)
{
    // Five digits are enough for 16384 and keep the value at 99999 or less, so the multiplication
    // below cannot overflow an int. Leading zeros count towards the five: 00640 gives 640, 000640
    // is refused.
    if (text.empty() || text.size() > 5) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 16384) return false;
    *side = v;
    return true;
}

// Splits at the first x, so 640x480 gives 640 and 480, while 640x480x2 fails because the second
// side would be 480x2. The caller's width and height change only when both sides are valid; a
// missing side is an empty text, which parse_side refuses.
bool parse_size(const std::string& text, int* width, int* height)
{
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    if (!parse_side(std::string_view(text).substr(0, x), &w) || !parse_side(std::string_view(text).substr(x + 1), &h)) return false;
    *width = w;
    *height = h;
    return true;
}

// Accepts 1 to 32 letters, digits and underscores with no digit in front; main uses it for both
// halves of LIB.NAME, the variable and a library reference. The casts to unsigned char are needed
// because the character tests are undefined for other negative values than EOF.
bool valid_name(const std::string& s)
{
    if (s.empty() || s.size() > 32 || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

struct App {
    qelhost::WidgetWindow* window = nullptr;
    // Null without a display; resize, wait-idle and clipboard-save choose their path by this.
    qelhost::GtkFrame* gtk = nullptr;
    std::vector<std::string> script;
    std::size_t next = 0;
    // Goes from 0 to 1 at the first failure and is not set back, so one failed command decides the
    // exit status even if later ones succeed.
    int status = 0;
    bool timing = false;
};

// Reads numbers until the end or the first text that is not one, and returns 1 only for a number
// outside -100000 to 100000. Text without numbers therefore gives 0 and an empty list, so callers
// must check the count as well.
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
// A command after which the widget showed an error (a refused export, a page that could not
// be printed) fails the run too.
bool run_command(App& app, const std::string& line)
{
    // Read before the command, because a command can return normally and still have shown an
    // error; only a rise during this command counts against it.
    const int errors = app.window->host.errors_shown;
    const auto start = std::chrono::steady_clock::now();
    const bool go_on = run_command_untimed(app, line);
    if (app.timing) std::cerr << "qelhist: timing: " << line.substr(0, line.find(' ')) << " " << elapsed_ms(start) << " ms\n";
    if (app.window->host.errors_shown > errors) {
        std::cerr << "qelhist: script: " << line << ": " << app.window->host.message_line << "\n";
        app.status = 1;
    }
    return go_on;
}

// Splits the line into a word and the rest, and returns false for quit alone. A failed or unknown
// command is reported and marks the run as failed, but the script goes on with the next line.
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
    // Parsed for every line, although only move, menu, drag and resize look at it. For those, a
    // wrong count or an out-of-range number matches no branch and ends as an unknown command.
    const bool numbers = split_ints(rest, &n) == 0;
    // Always returns true, so `return done(...)` reports a failure without ending the script.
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
        return done(rc == 0, "send " + rest + ": " + w.method_failure(rest.substr(0, space), rc));
    }
    if (word == "move" && numbers && n.size() == 2) return done(w.motion(n[0], n[1]) == 0, "move");
    if (word == "rclick") return done(w.popup() == 0, "rclick");
    if (word == "menu" && numbers && n.size() == 1) {
        // The answer is set in advance and the host's menu hook is emptied for this one popup,
        // then put back, so a later rclick meets the hook that was there before.
        w.host.menu_answer = n[0];
        auto keep = w.host.menu;
        w.host.menu = nullptr;
        const int rc = w.popup();
        w.host.menu = keep;
        return done(rc == 0, "menu");
    }
    // Takes an even count of at least four: the first pair is where the button goes down, the
    // others are the path. `drag 10 20 30 40 50 60` presses at 10,20 and tracks through 30,40 and
    // 50,60.
    if (word == "drag" && numbers && n.size() >= 4 && n.size() % 2 == 0) {
        auto keep = w.host.track;
        // The hook is emptied only while press runs with the stored path; it must be put back
        // before returning, or later drags in the window would lack it.
        w.host.track = nullptr;
        w.host.track_path.assign(n.begin() + 2, n.end());
        const int rc = w.press(n[0], n[1]);
        w.host.track = keep;
        return done(rc == 0, "drag");
    }
    if (word == "resize" && numbers && n.size() == 2) {
        // With a GTK frame the size change is asked of the frame and no result is checked; without
        // one the widget is resized directly and a refusal fails the command.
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
    // Pictures go where _EXPORT_'s do: into the export folder, through a new temporary file
    // renamed into place, never through a link; nothing to save writes no file.
    if ((word == "screenshot" || word == "clipboard-save") && !rest.empty()) {
        std::string target, why, bytes;
        if (!qelhost::export_target(w.host.export_dir, rest, &target, &why)) return done(false, word + ": " + why);
        if (word == "screenshot") {
            if (!qelhost::window_png_bytes(w.frame.window_device, &bytes)) return done(false, "screenshot: the window has no picture");
        } else if (app.gtk != nullptr ? !qelhost::gtk_clipboard_png(&bytes) : (bytes = w.host.clipboard_png).empty()) {
            // With a frame the picture is taken from GTK's clipboard, otherwise from the host's
            // own copy; having none ends here in both cases.
            return done(false, "clipboard-save: nothing on the clipboard");
        }
        return done(qelhost::write_window_file(target, bytes, 0644, &why), word + ": " + why);
    }
    if (word == "message") {
        std::cout << w.host.message_line << "\n";
        return true;
    }
    if (word == "quit") return false;
    return done(false, "unknown command: " + line);
}

// ---- the work folder on a signal ----
// The handler may run in the middle of anything, so it removes the folder with the runner's
// async-signal-safe removal (no allocation); the signal is then raised again with its
// default action, so the exit status still tells it.

char signal_work[4096];

void on_signal(int number)
{
    // The interrupted code may be between a failed call and its look at errno, so the removal must
    // not change it.
    const int saved = errno;
    qelhost::stop_remove_folder(signal_work);
    errno = saved;
    // The signal is still blocked while its handler runs, so this one stays pending and ends the
    // process when the handler returns.
    raise(number);  // SA_RESETHAND: the default action now
}

// The caller must have checked that the path and its ending null fit signal_work; main does so
// before it makes the folder. The path is copied before the handlers are installed, because a
// handler started earlier could read an unfinished one.
void remove_work_on_signals(const std::string& work)
{
    std::memcpy(signal_work, work.c_str(), work.size() + 1);
    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);  // one signal's removal is not interrupted by another's
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

// Whole milliseconds, cut and not rounded: 1999 microseconds give 1. elapsed_ms keeps the
// fraction.
int timed_ms(const std::chrono::steady_clock::time_point& start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() / 1000);
}

}  // namespace

int main(int argc, char** argv)
{
    // past a file-size limit a write fails (and is reported) instead of killing the process
    std::signal(SIGXFSZ, SIG_IGN);
    std::string list_path, script_path, profile, export_dir = ".", print_dir = ".", modules;
    qelhost::HistogramDataRequest data;
    int width = 640, height = 480;
    bool headless = false, timing = false, print_dialog = false;
    std::vector<std::string> sends;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage << "\n" << help_text;
            // The flush makes a failed write, for example to a full disk, show up as status 1.
            return std::cout.flush() ? 0 : 1;
        }
        if (a == "--version") {
            std::cout << "qelhist " << qelhost::system_version << "\n";
            return std::cout.flush() ? 0 : 1;
        }
        // Takes the next argument whatever it looks like, even one that starts with dashes, and
        // moves i past it; with no argument left it returns false and leaves *out alone.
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
            // Splitting at the first dot is enough: in A.B.C the second half B.C holds a dot,
            // which valid_name refuses.
            const auto dot = data.data.find('.');
            if (dot == std::string::npos || !valid_name(data.data.substr(0, dot)) || !valid_name(data.data.substr(dot + 1)))
                return fail("--data takes LIB.NAME (letters, digits and _)");
        } else if (a == "--var") {
            if (!value(&data.var) || !valid_name(data.var)) return fail("--var takes a variable name");
        } else if (a == "--lib") {
            if (!value(&v)) return fail("--lib takes REF=DIR");
            const auto eq = v.find('=');
            // eq is also the length of REF, hence at most 8 characters; eq + 1 == v.size() means
            // an empty DIR. DIR itself may contain further = signs, since only the first one
            // separates.
            if (eq == std::string::npos || !valid_name(v.substr(0, eq)) || eq > 8 || eq + 1 == v.size()) return fail("--lib takes REF=DIR");
            std::string ref = v.substr(0, eq);
            for (char& c : ref) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            data.libs.push_back({ref, v.substr(eq + 1)});
        } else if (a == "--normal" || a == "--lognormal" || a == "--weibull" || a == "--gamma" || a == "--exponential") {
            // The option's own name is the curve's: --gamma becomes GAMMA. Each such option
            // overwrites the one before, so the last one given counts.
            data.curve = a.substr(2);
            for (char& c : data.curve) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (a == "--vscale") {
            if (!value(&data.vscale) || (data.vscale != "percent" && data.vscale != "count" && data.vscale != "proportion"))
                return fail("--vscale takes percent, count or proportion");
        } else if (a == "--size") {
            if (!value(&v) || !parse_size(v, &width, &height)) return fail("--size takes WIDTHxHEIGHT, each from 1 to 16384");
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
    // Equal means that both are missing or both are given, and either is refused.
    if (list_path.empty() == data.data.empty()) {
        std::cerr << usage;
        return fail("give one of --list and --data");
    }
    if (!data.data.empty() && data.var.empty()) return fail("--data needs --var");
    if (print_dialog && headless) return fail("--print-dialog needs a window: without one, pages go to the print folder");
    // Checked before any work starts, so a mistyped folder does not show up only after the data
    // step and the drawing.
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
    if (!std::getenv("QEL_MESSAGE_DIR") && fs::is_directory(folder / "messages"))
        session.set_message_directory((folder / "messages").string());
    // Without its catalogs the window could log nothing but message numbers: refuse it at once.
    if (session.catalogs().find(1, 71) == nullptr) {
        std::cerr << "qelhist: the message catalogs are not in " << session.catalogs().directory()
                  << " (1.txt is missing or unreadable); set QEL_MESSAGE_DIR to the folder that holds them\n";
        return 2;
    }
    qelhost::window_set_log(&std::cerr);

    // WORK: a folder of this run (in $TMPDIR, else /tmp), seeded with the shared default
    // preferences, removed at the end and on the usual signals
    const char* tmpdir = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; a relative or empty one falls back to /tmp.
    std::string pattern = std::string(tmpdir != nullptr && *tmpdir == '/' ? tmpdir : "/tmp") + "/qelhistXXXXXX";
    // Equal length is refused too, since signal_work also needs room for the ending null. mkdtemp
    // replaces the six X in place, so the length tested here is that of the final path.
    if (pattern.size() >= sizeof signal_work) return fail("the temporary folder's name is too long: " + pattern);
    const char* work_dir = mkdtemp(pattern.data());
    if (work_dir == nullptr) return fail("no folder for WORK in " + fs::path(pattern).parent_path().string() + ": " + std::strerror(errno));
    const std::string work = work_dir;
    remove_work_on_signals(work);
    // Removes the folder on every return below, the failures included. It is declared after the
    // session and outside the window's block, so the window is gone by then but the session is
    // not; errors while removing are dropped.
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
    // The error code is not looked at, so the run goes on without the default preferences if they
    // cannot be copied.
    fs::copy_file(share / "profile.umxpref.slist", fs::path(work) / "profile.umxpref.slist", ec);

    std::string list, title, why;
    if (!list_path.empty()) {
        if (!read_text(list_path, &list, &why)) return fail(why);
        // read_text accepts a blank file, so a list of nothing but spaces, tabs and line ends is
        // caught here with a clear reason instead of going to the widget.
        if (list.find_first_not_of(" \t\r\n") == std::string::npos) return fail("the histogram list " + list_path + " is empty");
        title = fs::path(list_path).stem().string();
    } else {
        if (!qelhost::histogram_list_from_data(session, data, work, modules, &list, &why)) return fail(why);
        title = data.var;
    }

    bool on_screen = false;
    if (!headless) {
        // Asked for only once the list is ready, so a bad file or a failed data step is reported
        // even where there is no display.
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
        // The list goes in first, and each later call is made only if the one before answered 0. A
        // refusal here ends the run, whereas a failing --send below only sets the status.
        int rc = window.send("_SET_VARIABLES_", list);
        if (rc == 0) rc = window.send("_SET_INSETS_", "1");
        if (rc == 0) rc = window.send("_SET_BLAST_", "99");
        if (rc != 0)
            return fail("the histogram list was refused: " +
                        (window.error.empty() ? "the widget answered " + std::to_string(rc) : window.error));
        if (timing) std::cerr << "qelhist: timing: open and first drawing " << timed_ms(start) << " ms\n";
        for (const std::string& s : sends) {
            const std::size_t space = s.find(' ');
            start = std::chrono::steady_clock::now();
            const int errors = window.host.errors_shown;
            rc = window.send(s.substr(0, space), space == std::string::npos ? "" : s.substr(space + 1));
            if (timing) std::cerr << "qelhist: timing: " << s.substr(0, space) << " " << timed_ms(start) << " ms\n";
            if (rc != 0) {
                std::cerr << "qelhist: " << s << ": " << window.method_failure(s.substr(0, space), rc) << "\n";
                status = 1;
            } else if (window.host.errors_shown > errors) {
                std::cerr << "qelhist: " << s << ": " << window.host.message_line << "\n";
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
                // Once the window has no widget instance, the remaining commands have nothing to
                // act on and are dropped.
                if (!go_on || window.instance == nullptr) break;
                go_on = run_command(app, line);
                qelhost::gtk_frame_idle(app.gtk);
            }
            // A script that runs to its end leaves the window open for the user; quit, or a widget
            // that is gone, ends the program instead.
            if (go_on && window.instance != nullptr) qelhost::gtk_frame_run(app.gtk);
            // The frame was opened on the window, so it goes before the window is closed.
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
