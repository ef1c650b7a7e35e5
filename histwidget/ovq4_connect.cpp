// Connection of the qelovq4 module: the image record the host loader reads and the one
// exported entry, whose routine registers the histogram window class.
#include "common/connection.h"
#include "histwidget/window.h"

namespace qel {
namespace {
// (flag, request): hands the host the class's methods and frame callbacks.
int qelovq4(int flag, WindowClassRequest* request)
{
    if (flag == 0 || request == nullptr) return 0;
    return register_window_class(request);
}
}  // namespace
}  // namespace qel

extern "C" {

qel::ProgramConnection pcn_QELOVQ4 = {0, 0xFFFF, 1024,     1024, "qelovq4", reinterpret_cast<qel::ModuleEntryRoutine>(&qel::qelovq4),
                                      3, 9683,   20261214, 15};

static qel::ProgramConnection* const mcn_pcns[] = {&pcn_QELOVQ4, nullptr};

__attribute__((visibility("default"))) qel::ModuleImageInfo vi_mcn = {"QEL_Image_Information=",
                                                                      qel::module_image_magic,
                                                                      qel::module_image_format,
                                                                      "1.0",
                                                                      "qelovq4-1.0",
                                                                      {0, 0},
                                                                      "Dec 14 2026",
                                                                      {},
                                                                      mcn_pcns,
                                                                      "Histogram widget window-class module.",
                                                                      "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock* gcb, void* pidb)
{
    qel::connect_anchors(gcb, pidb);
    return &vi_mcn;
}
}
