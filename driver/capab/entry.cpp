// The procedure's main routine. The statements are parsed; the set-up, the BY-group loop
// and the analysis are not in this build yet, so a step that parses says so in the log
// and ends with a statement error rather than pretending to have run.
#include "driver/connection.h"
#include "driver/parse.h"

namespace qel {

void qelcapab()
{
    xinit();
    xpselec(0, 2);
    xsparse(capabg(), 0);
    ParseControlBlock* pcb = parse_control_block();
    if (pcb->parse_error != 0) {
        gpspnot();
        xexit(pcb->parse_error, 0);
    }
    xpmlog(1, 20, "CAPABILITY");
    xexit(1012, 0);
}

}  // namespace qel
