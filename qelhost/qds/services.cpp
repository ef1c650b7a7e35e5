#include "qelhost/qds/services.h"

namespace qelhost {

void output_step_ended(Session&, OutputServices&, int) {}

}  // namespace qelhost
