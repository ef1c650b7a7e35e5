// Connection of the procedure module: the image record the host loader reads and the one
// exported entry.
#include <cstring>

#include "common/connection.h"

namespace qel {
void qelcapab();   // the procedure's main routine, called by the host once per step
void himodcn() {}  // connect hook: nothing to do in this module
}  // namespace qel

extern "C" {

qel::ProgramConnection pcn_QELCAPAB = {0, 0xFFFF, 1024, 1024, "qelcapab", &qel::qelcapab, 3, 9683, 20261214, 15};

static qel::ProgramConnection* const mcn_pcns[] = {&pcn_QELCAPAB, nullptr};

__attribute__((visibility("default"))) qel::ModuleImageInfo vi_mcn = {"QEL_Image_Information=",
                                                                      qel::module_image_magic,
                                                                      qel::module_image_format,
                                                                      "1.0",
                                                                      "qelcapab-1.0",
                                                                      {0, 0},
                                                                      "Dec 14 2026",
                                                                      {},
                                                                      mcn_pcns,
                                                                      "Process capability procedure module.",
                                                                      "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock* gcb, void* pidb)
{
    qel::connect_anchors(gcb, pidb);
    qel::himodcn();
    return &vi_mcn;
}
}
