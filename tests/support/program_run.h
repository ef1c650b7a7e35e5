// One program run through the real runner and module in a session of its own: library
// PLANT is tests/e2e/data, library OUT and the graphs a fresh folder; then what it logged
// and the graphs it made.
#pragma once
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/data/services.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"
#include "qelhost/qds/services.h"
#include "tests/support/graph_output.h"
#include "tests/support/recording.h"
#include "tests/support/test_paths.h"

namespace qeltest {

// The text of the program tests/e2e/NAME.qel with its library references to the folder
// data made absolute, so that it runs from anywhere.
inline std::string e2e_program(const std::string& name)
{
    const std::string e2e_folder = std::string(QEL_SOURCE_DIR) + "/tests/e2e";
    std::ifstream in(e2e_folder + "/" + name + ".qel", std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string ref : {"plant", "d"}) {
        const std::string relative = "libname " + ref + " 'data';";
        if (const auto at = program.find(relative); at != std::string::npos)
            program.replace(at, relative.size(), "libname " + ref + " '" + e2e_folder + "/data';");
    }
    return program;
}

struct ProgramRun {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    TempFolder out;
    int status = -1;
    std::vector<int> step_codes;  // each step's return code, in order

    ProgramRun(const std::string& statements, qelhost::GraphicsMode mode, const std::string& device = "PNG")
    {
        session.data().libraries["OUT"] = out.path.string();
        qelhost::set_graphics_mode(session, mode);
        session.graphics().device = device;
        session.graphics().gpath = (out.path / "graphs").string();
        qelhost::ProgramRunner runner(session, {QEL_MODULE_DIR});
        status = runner.run("libname plant '" + std::string(QEL_SOURCE_DIR) + "/tests/e2e/data';\n" + statements);
        step_codes = runner.step_codes();
    }

    std::vector<const qelhost::OutputNode*> graphs() { return graph_nodes(session.output().root); }
    std::vector<const qelhost::GraphRecord*> graph_records() { return qeltest::graph_records(session.output().root); }

    std::vector<const qelhost::LoggedMessage*> messages(int catalog, int number) const
    {
        std::vector<const qelhost::LoggedMessage*> found;
        for (const auto& m : session.messages())
            if (m.catalog == catalog && m.number == number) found.push_back(&m);
        return found;
    }
    int count(int catalog, int number) const { return static_cast<int>(messages(catalog, number).size()); }
    // Every logged message as "catalog/number ", for failure output.
    std::string ids() const
    {
        std::string text;
        for (const auto& m : session.messages()) text += std::to_string(m.catalog) + "/" + std::to_string(m.number) + " ";
        return text;
    }
};

}  // namespace qeltest
