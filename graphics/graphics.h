// The device graphics engine as the rest of the procedure sees it: the graph destination
// of a plot request and the routines that open destinations, load the host graphics
// library, look up devices and open graph segments.
#pragma once
#include <cstdint>

#include "host/graphics.h"
#include "host/output.h"

namespace qel {

struct ProcedureContext;
struct MemoryPool;

// A nice axis scale: ends that are whole multiples of the step (unless the scale was
// anchored at an end), the step being multipliers[multiplier_index] times a power of ten.
struct NiceScale {
    double minimum;
    double maximum;
    double step;
    std::int32_t multiplier_index;  // into the (sorted) multiplier list
};

// Chooses a nice scale over [low, high] (either order) with about `count` intervals
// (count < 0: exactly -count, from the fewest-intervals scale that fits). Returns the
// interval count, or -1 (count 0), -2 (a multiplier outside [1, 10], or an end that is
// not finite), -4 (no scale within five decades), -5 (no usable interval count).
// sort_letter 'N' sorts the multipliers first; mode_letter 'L'/'U' anchors the scale at
// the low/high end, 'E' centres it, anything else rounds both ends outward.
int zqscale(double low, double high, int count, int multiplier_count, const double* multipliers, NiceScale* result,
            char sort_letter, char mode_letter);
// A common field width and decimals for printing x and y to `digits` significant digits
// at the given resolution; decimals 99 when no fixed-decimal layout of that width serves.
int zqsig2(double x, double y, double resolution, int digits, int max_width, int* width, int* decimals);
// Trims a formatted number (trailing zeros, a bare point, the zero before a leading point)
// into `output` (may be `text` itself, or null); returns the non-blank characters kept.
int zqstr0(const char* text, char* output, int length);
// The tick label of `value` in a 10-character blank-padded field; sets the decimals shown
// and, for E notation, the format decimals. Returns the label length.
int shwylab(char* label, double value, int* decimals, int* format_decimals, int trim);

// One axis of a plot as the stored axis definitions (HAXIS=, VAXIS=) give it. Only the
// ORDER= values are kept so far; the layout fields come with the axis definitions.
struct AxisDefinition {
    double* order_values;
    std::int32_t order_count;  // 0: no ORDER=
};

// The graph destination of a plot request with device graphics: the host graphics state,
// the output destinations of the chart and the catalog and segment it draws into.
struct GraphDest {
    GraphicsState* state;
    MemoryPool* pool;
    void* output_destinations;  // the procedure's output instance
    void* output_manager;
    OutputDestinationList* destinations;
    std::int32_t destination_count;
    std::int32_t destination_index;
    TextHandle destination_name;
    std::uint8_t special_device;      // device types 7200 to 7204: only the first destination is drawn
    std::uint8_t handover_at_setup;   // segments go to the output system (state flag at set-up)
    std::uint8_t handover_after_load;
    std::uint8_t gout_given;
    char catalog_library[8];
    std::int16_t catalog_name_length;
    char catalog_name[30];
    std::int16_t catalog_word;
    void* destinations_map;           // destination name -> list of SegmentRecords
    DestinationSegments* recorded;    // the same, per destination index, for the hand-over
    std::int32_t segment;
    char entry_name[8];
    TextHandle segment_name;
    TextHandle segment_label;
    TextHandle segment_description;
    double* page_area;
    void* catalog;
    AxisDefinition horizontal;
    AxisDefinition vertical;
};

// unigini's result for a destination the chart skips.
inline constexpr int destination_skipped = 20001;

// Positive sizes (inches) replace the device's own, each with its flag bit.
inline void graphics_state_sizes(GraphicsState* state, double hsize, double vsize)
{
    if (hsize > 0) {
        state->hsize = hsize;
        state->flags |= graphics_hsize_given;
    }
    if (vsize > 0) {
        state->vsize = vsize;
        state->flags |= graphics_vsize_given;
    }
}

// Writes what a failed ggsload means: the task resource (-1) or the library (1).
void ggsload_messages(int loaded);

int zqidest(GraphDest* destination);
void zqdfree(GraphDest* destination);
int zqpdest(GraphDest* destination);
int zqsgmt(GraphDest* destination);
int unigini(ProcedureContext* context, GraphDest* destination);
int ggsload(GraphicsState* state, int mode, int kind);
DeviceDescription* ggdvget(const char* device_name);
std::int32_t unisgmt(ProcedureContext* context, GraphDest* destination, char* entry_name);

}  // namespace qel
