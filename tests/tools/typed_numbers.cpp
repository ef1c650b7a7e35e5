// Numbers that name something, passed as module code passes them: the case chosen by CASE_
// must be refused, since a bare number stands where the routine takes a named one;
// "accepted" passes each by its name and must compile (tests/tools/run_typed_numbers.cmake).
#include <cstdint>

#include "common/connection.h"
#include "host/window.h"
#include "records/context.h"
#include "records/outcall.h"

namespace qel {

[[maybe_unused]] void calls(const ProcedureContext* context, MemoryPool* pool, void* block, void* buffer, const std::int16_t* points)
{
#if defined(CASE_accepted)
    (void)xmpoolc(0, 1024, PoolKind::run);
    (void)vmfree_handler(pool, block);
    (void)(context->procedure_kind == ProcedureKind::capability);
    (void)template_path(context->procedure_kind, "vq.capab.Indices", "base.univariate.Indices");
    (void)yugwagg(1, buffer, points, 2, PolylineMode::line_in_eighths);
#elif defined(CASE_pool_kind)
    (void)xmpoolc(0, 1024, 4226);
#elif defined(CASE_release_words)
    (void)vmfree_handler(pool, block, 0, 4);
#elif defined(CASE_procedure_kind)
    (void)(context->procedure_kind == 1);
#elif defined(CASE_polyline_mode)
    (void)yugwagg(1, buffer, points, 2, 5);
#endif
    (void)context, (void)pool, (void)block, (void)buffer, (void)points;
}

}  // namespace qel
