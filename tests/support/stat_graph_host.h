// A host session for hand-made statistical graphs: steps run as the runner runs them, an
// output manager to send data objects and graphs to, and the graph nodes they made.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "qelhost/core/session.h"
#include "qelhost/qds/services.h"
#include "tests/support/graph_output.h"
#include "tests/support/recording.h"
#include "tests/support/stat_graph.h"

namespace qeltest {

struct StatGraphHost {
    std::ostringstream log, listing;
    qelhost::Session session{&log, &listing};
    const qel::HostRoutines& r = *session.gcb()->routines;
    TempFolder folder;

    StatGraphHost() { session.graphics().gpath = (folder.path / "graphs").string(); }

    // Runs `body` as one step and gives its return code.
    int step(std::function<void()> body)
    {
        static std::function<void()>* current = nullptr;
        current = &body;
        int rc = session.run_step([] { (*current)(); }, "TEST");
        current = nullptr;
        return rc;
    }
    // How many host notes of this number were logged.
    int notes(int number) const
    {
        int n = 0;
        for (const auto& m : session.messages()) n += m.catalog == qelhost::host_catalog && m.number == number;
        return n;
    }
    bool logged(int number) const { return notes(number) > 0; }
    // A fresh output manager, made through the output object methods as a module makes it.
    void* manager()
    {
        void* instance = nullptr;
        EXPECT_EQ(r.xobinit(&instance, 0), 0);
        void* made = nullptr;
        std::vector<qel::OutputAttribute> a = {text_attribute(qel::tag_family, "qds"), text_attribute(qel::tag_kind, "manager"),
                                               pointer_attribute(qel::tag_created, qel::attr_out, nullptr)};
        a[2].value.out = &made;
        EXPECT_EQ(call_method(instance, qel::method_create, a), 0);
        return made;
    }
    // The statistical graph nodes of the session, in order.
    std::vector<const qelhost::OutputNode*> graphs() const { return graph_nodes(const_cast<qelhost::Session&>(session).output().root); }
};

}  // namespace qeltest
