// The statement parser's view of the data services.
#include "qelhost/lang/parse_data.h"

#include "qelhost/core/session.h"
#include "qelhost/data/datasets.h"

namespace qelhost {

void* parse_open_input(Session& session, const std::string& library, const std::string& member, std::string* error)
{
    return open_input_data_set(session, library, member, error);
}

void* parse_create_output(Session& session, const std::string& library, const std::string& member, std::string* error)
{
    return create_output_data_set(session, library, member, error);
}

void* parse_default_input(Session& session) { return most_recent_data_set(session); }

void* parse_default_output(Session& session, std::string* error) { return create_output_data_set(session, "WORK", "", error); }

bool parse_variables(Session&, void* handle, std::vector<ParseVariable>* variables)
{
    variables->clear();
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    if (state == nullptr) return false;
    for (const auto& v : state->variables) variables->push_back({v.name, v.type});
    return true;
}

void parse_unknown_names_logged(void* handle, int count)
{
    if (DataSetState* state = state_of(static_cast<qel::DataSet*>(handle)); state != nullptr) state->unknown_names_logged += count;
}

std::string parse_why_character(void* handle, int variable_number)
{
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    return state == nullptr ? std::string() : why_character(*state, variable_number - 1);
}

std::string parse_data_set_name(void* handle)
{
    DataSetState* state = state_of(static_cast<qel::DataSet*>(handle));
    return state == nullptr ? std::string() : state->name();
}

bool parse_attach_by(Session&, void* handle, const std::vector<std::string>& names, const std::vector<bool>& descending, bool notsorted,
                     std::string* error)
{
    std::vector<ByVariable> by;
    for (std::size_t k = 0; k < names.size(); ++k) by.push_back({names[k], k < descending.size() && descending[k]});
    return attach_by_variables(static_cast<qel::DataSet*>(handle), by, notsorted, error);
}

}  // namespace qelhost
