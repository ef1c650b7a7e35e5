// A capability step run in-process on a program against a CSV library: the set-up as the
// procedure entry runs it, then a test body inside the same step (its storage goes with
// the step, so the body copies out what it checks).
#pragma once
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "procedure/entry.h"
#include "procedure/options.h"
#include "procedure/reader.h"
#include "procedure/spec.h"
#include "procedure/work.h"
#include "qelhost/data/services.h"
#include "qelhost/lang/program.h"
#include "records/context.h"
#include "records/outcall.h"
#include "records/parse.h"
#include "records/plots.h"
#include "tests/support/test_host.h"

namespace capabtest {

// Writes the named CSV files into a fresh library directory and gives its path.
inline std::string library(const std::string& name, const std::map<std::string, std::string>& files)
{
    // one folder per test process: tests run in parallel
    auto dir = std::filesystem::temp_directory_path() / ("qel_capab_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& [file, text] : files) std::ofstream(dir / (file + ".csv")) << text;
    return dir.string();
}

struct Step {
    qel::ProcedureContext context{};
    qel::CapabilityContext capability{};
    int setup = 0;  // what the set-up gave
};

struct StepRun {
    int code = 0;     // the step's return code
    std::string ids;  // messages logged, "cat/num" words
    std::vector<qelhost::LoggedMessage> messages;
};

// The set-up without the plot statement pass: parse, options, and then `requests`
// stand-in PlotRequests as the pass leaves them (kind and statement left for the checks).
inline void set_up_without_plots(Step& s, int requests)
{
    using namespace qel;
    ProcedureContext& c = s.context;
    c.procedure_kind = ProcedureKind::capability;
    xsparse(capabg(), 0);
    c.statements = parse_control_block()->first;
    for (MemoryPool*& pool : s.capability.pools) pool = xmpoolc(8192, 8192, PoolKind::capability);
    unigopt(&c);
    unigset(&c);
    c.plot_request_count = requests;
    c.plot_requests = static_cast<PlotRequest*>(vmalcp_handler(c.run_pool, sizeof(PlotRequest) * (requests > 0 ? requests : 1), 0x2002));
    for (int r = 0; r < requests; ++r) {
        PlotRequest& request = c.plot_requests[r];
        request.variable_index =
            static_cast<std::int32_t*>(vmalcp_handler(c.run_pool, sizeof(std::int32_t) * (c.variable_count + 1), 0x2002));
        for (int v = 0; v < c.variable_count; ++v) request.variable_index[v] = -1;
        request.class_descriptor = &c.class_descriptors[0];
    }
}

// Runs `body` in a step on "proc capability <statements>" after the set-up (`full`: the
// set-up of the procedure entry, capinit; else set_up_without_plots with one request).
// The step ends with the context's return code.
inline StepRun run(const std::string& lib, const std::string& statements, const std::function<void(Step&)>& body, bool full = true,
                   const std::function<void(qelhost::Session&)>& configure = {})
{
    qeltest::TestHost host;
    host.session.data().libraries["LIB"] = lib;
    if (configure) configure(host.session);
    std::string program = "proc capability " + statements;
    EXPECT_TRUE(host.set_step_source(program));
    static const std::function<void(Step&)>* current = nullptr;
    static bool current_full = true;
    current = &body;
    current_full = full;
    StepRun result;
    result.code = host.step([] {
        qel::xinit();
        Step s;
        s.context.capability = &s.capability;
        s.capability.procedure = &s.context;
        qel::xobinit(&s.context.output_instance, 0);
        s.context.output_manager = qel::output_manager_create(s.context.output_instance, 0);
        if (current_full) s.setup = qel::capinit(&s.capability);
        else set_up_without_plots(s, 1);
        (*current)(s);
        qel::xexit(s.context.ReturnCode, 0);
    });
    result.ids = host.message_ids();
    result.messages = host.session.messages();
    return result;
}

inline bool has(const std::string& ids, const std::string& id)
{
    std::string words = " " + ids + " ";
    return words.find(" " + id + " ") != std::string::npos;
}

// A HISTOGRAM request over every analysis variable, so that every cell gets one CellBlock
// per variable (made before the group is read).
inline void histogram_request(qel::ProcedureContext& c)
{
    c.plot_requests = static_cast<qel::PlotRequest*>(qel::vmalcp_handler(c.run_pool, sizeof(qel::PlotRequest), 0x2002));
    c.plot_requests[0].kind = qel::plot_histogram;
    c.plot_requests[0].first_cell_block = 0;
    c.plot_request_count = 1;
    c.cell_blocks_per_cell = c.variable_count;
}

// The per-group set-up of the procedure entry, then the reader and the group's
// specification limits. False when there is no group or the read fails.
inline bool read_first_group(qel::ProcedureContext& c)
{
    if (qel::xbynext(c.input) <= 0) return false;
    c.by_pool = qel::xmpoolc(0, 1024, qel::PoolKind::by_group);
    for (int v = 0; v < c.variable_count; ++v) {
        c.variable_pools[v] = qel::xmpoolc(8192, 8192, qel::PoolKind::variable_nodes);
        c.nodes_used[v] = c.nodes_per_block;
    }
    c.pass_first = 0;
    c.pass_count = c.variable_count;
    return qel::capin(&c) == qel::GroupRead::complete && qel::capspec(&c) == 0;
}

}  // namespace capabtest
