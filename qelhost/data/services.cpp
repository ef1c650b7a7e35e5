#include "qelhost/data/services.h"

#include <filesystem>
#include <new>

#include "qelhost/core/depth.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/data/datasets.h"

namespace qelhost {

namespace {

// Does the data set's file exist from before the step (kept when the step's copy is dropped)?
bool earlier_version_exists(const DataSetState& ds)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(ds.path, ec));
}

}  // namespace

DataServices::DataServices() = default;

DataServices::~DataServices()
{
    // Outputs never saved by a normal step end are dropped, never half-written.
    for (auto& ds : open_sets) {
        if (ds->output) discard_output(*ds);
        remove_temporary_copy(*ds);
    }
    open_sets.clear();
    forget_found_lately();
    utility_files.clear();
    if (!temporary_work.empty()) {
        stop_set_work_folder(std::string());
        std::error_code ec;
        std::filesystem::remove_all(temporary_work, ec);
    }
}

// One set of the step at its end: an input's copy removed, an output put in place or
// dropped, with its note.
static void settle_step_set(Session& session, DataServices& data, DataSetState& ds, int return_code, bool short_of_memory, bool error)
{
    const bool normal = return_code >= 0 && return_code < 1000;
    remove_temporary_copy(ds);
    if (!ds.output) return;
    if (!ds.defined) {
        if (ds.putter) session.host_note(qel::msg::host::output_data_set_not_saved, {ds.name()});
        // a step stopped before it made its outputs (a statement error) says so too
        else if (!normal || error) session.host_note(earlier_version_exists(ds) ? 388 : 389, {ds.name()});
        return;
    }
    if (!normal || short_of_memory || ds.write_failed || ds.discard_requested || error) {
        discard_output(ds);
        if (!normal) session.host_note(qel::msg::host::output_data_set_not_saved_return_code, {ds.name(), std::to_string(return_code)});
        else if (short_of_memory) session.host_note(qel::msg::host::output_data_set_not_saved_short_memory, {ds.name()});
        else if (ds.write_failed) session.host_note(qel::msg::host::output_data_set_not_saved_write_failed, {ds.name()});
        else if (error) session.host_note(earlier_version_exists(ds) ? 388 : 389, {ds.name()});
        return;
    }
    std::string commit_error;
    if (!commit_output(ds, &commit_error)) {
        session.host_error(qel::msg::host::output_data_set_cannot, {ds.name(), commit_error});
        return;
    }
    session.host_note(qel::msg::host::data_set_observations_variables,
                      {ds.name(), std::to_string(ds.written), std::to_string(ds.variables.size())});
    // writing over the step's own input is allowed (the step has read it), but said
    for (const auto& other : data.open_sets)
        if (!other->output && other->path == ds.path) {
            session.host_note(qel::msg::host::output_replaces_step_input, {ds.name()});
            break;
        }
    data.most_recent_library = ds.library;
    data.most_recent_member = ds.member;
}

// The step's sets closed and its pool deleted (nothing here can run short).
static void release_step_sets(Session& session, DataServices& data)
{
    data.open_sets.clear();
    DataServices::forget_found_lately();
    data.utility_files.clear();
    if (data.pool != nullptr) {
        session.delete_pool(data.pool);
        data.pool = nullptr;
    }
}

void data_step_ended(Session& session, DataServices& data, int return_code)
{
    // Work dropped for want of memory leaves the outputs incomplete, whatever the code; so
    // does an error that ended the work early (data not sorted by the BY variables, say),
    // though the step's code may not show it.
    const bool short_of_memory = session.memory_short_in_step();
    const bool error = session.error_in_step();
    // A shortage while an output is noted or put in place ends this loop early; the outputs
    // not yet settled are then dropped, and the step's sets and pool still go below: a pool
    // left named here would be used by the next step after the step's end has freed it.
    std::size_t settled = 0;
    try {
        StepEndScope scope;
        for (; settled < data.open_sets.size(); ++settled)
            settle_step_set(session, data, *data.open_sets[settled], return_code, short_of_memory, error);
    } catch (const std::bad_alloc&) {
        for (std::size_t k = settled; k < data.open_sets.size(); ++k) {
            remove_temporary_copy(*data.open_sets[k]);
            if (data.open_sets[k]->output) discard_output(*data.open_sets[k]);
        }
        release_step_sets(session, data);
        throw;
    }
    release_step_sets(session, data);
}

}  // namespace qelhost
