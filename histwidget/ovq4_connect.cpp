// Connection of the qelovq4 module: the image record the host loader reads and the one
// exported entry. The entry routine registers nothing yet.
#include "common/connection.h"

namespace qel {
namespace {
void qelovq4() {}
}  // namespace
}  // namespace qel

extern "C" {

qel::ProgramConnection pcn_QELOVQ4 = {
    0, 0xFFFF, 1024, 1024, "qelovq4", &qel::qelovq4, 3, 9683, 20261214, 15};

static qel::ProgramConnection* const mcn_pcns[] = {&pcn_QELOVQ4, nullptr};

__attribute__((visibility("default"))) qel::ModuleImageInfo vi_mcn = {
    "QEL_Image_Information=", qel::module_image_magic, qel::module_image_format, "1.0", "qelovq4-1.0", {0, 0},
    "Dec 14 2026", {}, mcn_pcns, "Histogram widget window-class module.", "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock* gcb, void* pidb)
{
    qel::connect_anchors(gcb, pidb);
    return &vi_mcn;
}
}
