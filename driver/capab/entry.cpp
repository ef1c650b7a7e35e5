// The procedure's main routine. Statement parsing, the BY-group loop and the analysis are
// not in this build yet, so a step says so in the log and ends with a statement error
// rather than pretending to have run.
#include "driver/connection.h"

namespace qel {

void qelcapab()
{
    xpmlog(1, 20, "CAPABILITY");
    xexit(1012, 0);
}

}  // namespace qel
