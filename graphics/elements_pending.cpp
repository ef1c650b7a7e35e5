// Panel elements the chart driver calls whose drawing is not built yet. Each writes a
// note once per step that its element is not drawn and draws nothing; the step's return
// code stays as it is. The definitions are deleted one by one as the elements land.
#include <cstdint>

#include "driver/context.h"
#include "driver/plots.h"
#include "graphics/graphics.h"
#include "host/host.h"

namespace qel {

namespace {

void not_drawn(ProcedureContext* context, int element, const char* what)
{
    const std::uint64_t bit = std::uint64_t{1} << element;
    if (context->elements_not_drawn_noted & bit) return;
    context->elements_not_drawn_noted |= bit;
    xpmlog(1, 22, what);
}

}  // namespace

int uniins(ProcedureContext* context, ClassCell*, int)
{
    not_drawn(context, 21, "Insets");
    return 0;
}

int uniimrg(ProcedureContext* context)
{
    not_drawn(context, 22, "Margin insets");
    return 0;
}

int unisrnk(ProcedureContext* context)
{
    not_drawn(context, 23, "Margin insets");
    return 0;
}

int uniivld(ProcedureContext* context, ClassCell*, double*)
{
    not_drawn(context, 24, "Insets");
    return 0;
}

int uniidrw(ProcedureContext* context)
{
    not_drawn(context, 25, "Insets");
    return 0;
}

double inset_band_height(ProcedureContext* context)
{
    not_drawn(context, 26, "Margin insets");
    return 0;
}

}  // namespace qel
