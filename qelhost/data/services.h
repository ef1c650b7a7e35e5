// Data services of a host session: libraries, data sets, BY groups and output data sets.
#pragma once
#include <map>
#include <string>

namespace qelhost {

class Session;

struct DataServices {
    std::map<std::string, std::string> libraries;  // library reference (upper case) -> folder
};

// Called by the session when a step ends: outputs of a step that ended abnormally
// (return code 1000 or more, or negative) are discarded; the others are closed.
void data_step_ended(Session& session, DataServices& data, int return_code);

}  // namespace qelhost
