// Connection of the qelhstm module: the image record the host loader reads, the one
// exported entry, and the entry routine that registers the widget methods.
#include "common/connection.h"
#include "histwidget/methods.h"

namespace qel {
namespace {

// (flag, request): registers the 18 widget methods with the host and hands back their
// block. 0 done (or nothing asked); 1 with the host's code in the error word.
int qelhstm(int flag, MethodRequest* request)
{
    if (flag == 0 || request == nullptr) return 0;
    MemoryPool* pool = current_task()->task_allocator;
    if (pool == nullptr) return 0;
    void* block = pool->allocate(pool, sizeof(WidgetMethod) * histogram_method_count, pool_zero_fill);
    if (block == nullptr) return 0;
    WidgetMethod routines[histogram_method_count];
    for (int i = 0; i < histogram_method_count; ++i) routines[i] = histogram_methods[i];
    const int rc = virv2g(routines, block, histogram_method_count, current_task(), v_global_pidb_anchor);
    if (rc != 0) {
        request->error = rc;
        return 1;
    }
    request->error = 0;
    request->count = histogram_method_count;
    request->block = block;
    return 0;
}

}  // namespace
}  // namespace qel

extern "C" {

qel::ProgramConnection pcn_QELHSTM = {0, 0xFFFF, 1024,     1024, "qelhstm", reinterpret_cast<qel::ModuleEntryRoutine>(&qel::qelhstm),
                                      3, 9683,   20261214, 15};

static qel::ProgramConnection* const mcn_pcns[] = {&pcn_QELHSTM, nullptr};

__attribute__((visibility("default"))) qel::ModuleImageInfo vi_mcn = {"QEL_Image_Information=",
                                                                      qel::module_image_magic,
                                                                      qel::module_image_format,
                                                                      "1.0",
                                                                      "qelhstm-1.0",
                                                                      {0, 0},
                                                                      "Dec 14 2026",
                                                                      {},
                                                                      mcn_pcns,
                                                                      "Histogram widget methods module.",
                                                                      "001"};

__attribute__((visibility("default"))) qel::ModuleImageInfo* mcn_main(qel::GlobalControlBlock* gcb, void* pidb)
{
    qel::connect_anchors(gcb, pidb);
    return &vi_mcn;
}
}
