// Connection of the qelhstm module: the image record the host loader reads and the one
// exported entry. The entry routine registers nothing yet.
#include "driver/connection.h"

namespace qel {
namespace {
void qelhstm() {}
}  // namespace
}  // namespace qel

extern "C" {

qel::ProgramConnection pcn_QELHSTM = {
    0, 0xFFFF, 1024, 1024, "qelhstm", &qel::qelhstm, 3, 9683, 20261214, 15};

static qel::ProgramConnection* const mcn_pcns[] = {&pcn_QELHSTM, nullptr};

__attribute__((visibility("default"))) qel::ModuleImageInfo vi_mcn = {
    "QEL_Image_Information=", qel::module_image_magic, qel::module_image_format, "1.0", "qelhstm-1.0", {0, 0},
    "Dec 14 2026", {}, mcn_pcns, "Histogram widget methods module.", "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock* gcb, void* pidb)
{
    qel::connect_anchors(gcb, pidb);
    return &vi_mcn;
}
}
