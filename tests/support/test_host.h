// A host session for tests of module code: the real host in-process, with the log and
// the listing captured, and the module's connection globals pointing at it.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "common/connection.h"
#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/lang/program.h"

namespace qeltest {

struct TestHost {
    std::ostringstream log;
    std::ostringstream listing;
    qelhost::Session session{&log, &listing};

    TestHost()
    {
        qel::connect_anchors(session.gcb(), nullptr);
        session.graphics().add_test_devices();
    }

    // Runs `body` as one step and gives its return code (xexit ends it like a real step).
    template <class F>
    int step(F body)
    {
        static F* current = nullptr;
        current = &body;
        int rc = session.run_step([] { (*current)(); }, "TEST");
        current = nullptr;
        return rc;
    }

    // Makes `program` the source of the next step, split into its statements as the runner
    // splits it; false when it could not be split.
    bool set_step_source(const std::string& program)
    {
        std::vector<qelhost::ProgramStatement> parsed;
        const bool split = qelhost::split_statements(session, program, &parsed);
        session.step_source.program = program;
        for (const auto& st : parsed) session.step_source.statements.push_back({st.begin, st.end, st.line});
        return split;
    }

    // The (catalog, number) of every message logged so far, as "cat/num" words.
    std::string message_ids() const
    {
        std::string ids;
        for (const auto& m : session.messages()) {
            if (!ids.empty()) ids += ' ';
            ids += std::to_string(m.catalog);
            ids += '/';
            ids += std::to_string(m.number);
        }
        return ids;
    }
};

}  // namespace qeltest
