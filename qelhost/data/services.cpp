#include "qelhost/data/services.h"

namespace qelhost {

void data_step_ended(Session&, DataServices&, int) {}

}  // namespace qelhost
