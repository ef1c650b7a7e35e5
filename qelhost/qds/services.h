// Output delivery of a host session: output objects, the output tree and its renderers.
#pragma once

namespace qelhost {

class Session;

struct OutputServices {
};

// Called by the session when a step ends, whatever its return code.
void output_step_ended(Session& session, OutputServices& output, int return_code);

}  // namespace qelhost
