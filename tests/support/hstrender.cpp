// hstrender: renders a histogram data list through the real widget methods module, without
// a window. A test tool, not installed.
//
//   hstrender LIST.slist --size 640x480 [--send 'NAME ARGUMENTS']... --png OUT.png
//             [--fail-alloc SPEC] [--modules DIR]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/connection.h"
#include "tests/support/widget_frame.h"
#include "tests/support/test_paths.h"

namespace {

// Prints the reason and the usage text to standard error and gives 2, so that main can leave with
// `return usage(...)`. Bad arguments thus exit with 2, failures while reading, drawing or writing
// with 1.
int usage(const std::string& why)
{
    std::cerr << "hstrender: " << why << "\n"
              << "usage: hstrender LIST --size WxH [--send 'NAME ARGUMENTS']... --png OUT [--fail-alloc SPEC] [--modules DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string list_path, png, modules = QEL_MODULE_DIR, faults;
    int width = 640, height = 480;
    std::vector<std::string> sends;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option. It captures `i` by reference and advances
        // it, so the loop does not read the value again as an option; it gives false when the
        // option came last.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--size") {
            // sscanf must fill both numbers: "640x480" gives 2, while "640" gives 1 and is
            // refused. The range is tested only after that, on values really read.
            if (!value(&v) || std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 16384 ||
                height > 16384)
                return usage("--size takes WIDTHxHEIGHT, each from 1 to 16384");
        } else if (a == "--send") {
            if (!value(&v)) return usage("--send needs a method");
            sends.push_back(v);
        } else if (a == "--png") {
            if (!value(&png)) return usage("--png needs a file name");
        } else if (a == "--fail-alloc") {
            if (!value(&faults)) return usage("--fail-alloc needs KIND:N");
        } else if (a == "--modules") {
            if (!value(&modules)) return usage("--modules needs a folder");
        } else if (!a.empty() && a[0] != '-' && list_path.empty()) {
            // The first argument without a leading '-' is the list; a second one falls through to
            // the unknown argument message.
            list_path = a;
        } else {
            return usage("unknown argument " + a);
        }
    }
    if (list_path.empty() || png.empty()) return usage("a list file and --png are needed");
    std::ifstream in(list_path, std::ios::binary);
    if (!in) {
        std::cerr << "hstrender: " << list_path << " cannot be read\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::ostringstream listing;
    qelhost::Session session(&std::cerr, &listing);
    qel::connect_anchors(session.gcb(), nullptr);
    std::string why;
    if (!faults.empty() && !session.parse_pool_faults(faults, &why)) return usage(why);
    int status = 0;
    {
        // The frame was opened on the session, so the inner block ends it while the session still
        // exists.
        qeltest::WidgetFrame frame;
        if (!frame.open(session, modules, width, height, false)) {
            std::cerr << "hstrender: " << frame.error << "\n";
            return 1;
        }
        // The list goes in before the extra methods, which then act on a filled widget. A nonzero
        // result only sets the exit status: the remaining sends and the PNG still happen.
        int rc = frame.send("_SET_VARIABLES_", text.str());
        if (rc != 0) {
            std::cerr << "hstrender: _SET_VARIABLES_ gave " << rc << (frame.error.empty() ? "" : ": " + frame.error) << "\n";
            status = 1;
        }
        for (const auto& s : sends) {
            // Splits at the first space only: "NAME a b" sends NAME with "a b". Without a space,
            // substr takes the whole text as the name and the arguments are empty.
            const auto space = s.find(' ');
            const std::string name = s.substr(0, space);
            rc = frame.send(name, space == std::string::npos ? "" : s.substr(space + 1));
            if (rc != 0) {
                std::cerr << "hstrender: " << name << " gave " << rc << (frame.error.empty() ? "" : ": " + frame.error) << "\n";
                status = 1;
            }
        }
        frame.render();
        // Writes what render() has just drawn on the frame's device, so the picture shows the
        // state after the last send.
        if (!qelhost::window_write_png(frame.device, png)) {
            std::cerr << "hstrender: " << png << " cannot be written\n";
            status = 1;
        }
    }
    return status;
}
