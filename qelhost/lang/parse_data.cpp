// Until the data services can open data sets, a parse-time handle only names its data
// set; input data sets cannot be checked, so a step that names one fails to parse with a
// clear message rather than going on as if its variables existed.
#include "qelhost/lang/parse_data.h"

#include <cctype>
#include <deque>
#include <map>

#include "qelhost/core/session.h"

namespace qelhost {

namespace {
struct NamedDataSet {
    std::string library;
    std::string member;
};
std::map<Session*, std::deque<NamedDataSet>> named;
}  // namespace

void* parse_open_input(Session&, const std::string& library, const std::string& member, std::string* error)
{
    *error = "data set " + library + "." + member + " cannot be opened: reading data sets is not available in this build";
    return nullptr;
}

void* parse_create_output(Session& session, const std::string& library, const std::string& member, std::string*)
{
    auto& list = named[&session];
    list.push_back({library, member});
    return &list.back();
}

void* parse_default_input(Session&) { return nullptr; }

void* parse_default_output(Session& session, std::string* error)
{
    return parse_create_output(session, "WORK", "DATA" + std::to_string(named[&session].size() + 1), error);
}

bool parse_variables(Session&, void*, std::vector<ParseVariable>* variables)
{
    variables->clear();
    return false;
}

bool parse_attach_by(Session&, void*, const std::vector<std::string>&, const std::vector<bool>&, bool, std::string*)
{
    return true;
}

}  // namespace qelhost
