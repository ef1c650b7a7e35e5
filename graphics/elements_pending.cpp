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

void unigaxp(ProcedureContext* context, PlotRequest*, ClassCell*)
{
    not_drawn(context, 5, "Probability-plot axes");
}

void unigaxq(ProcedureContext* context, PlotRequest*, ClassCell*)
{
    not_drawn(context, 6, "Q-Q plot axes");
}

int unigano(ProcedureContext* context, PlotRequest*, ClassCell*)
{
    not_drawn(context, 19, "Annotate data sets");
    return 0;
}

}  // namespace qel
