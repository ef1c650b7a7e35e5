// What a graph segment holds once drawn into: the page in device units and the recording
// of every drawing call, already mapped and clipped. The recording is the one source both
// back ends read: the cairo renderer replays it into PNG, SVG and PDF files, and the
// RECORD devices write it out as text; tests query it (tests/support/recording.h).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel {
struct TextSpec;
}

// pango's context type, declared here so this header needs no pango include
struct _PangoContext;

namespace qelhost {

class Session;
struct GraphSegment;
struct GraphicsServices;

using Rgb = std::array<std::uint8_t, 3>;

// A rectangle in device units, y downward (x0 < x1, y0 < y1).
struct DeviceRect {
    double x0, y0, x1, y1;
};

enum class PrimitiveKind {
    line,       // ggdraw
    polyline,   // ggpline
    rectangle,  // ggfill
    polygon,    // ggpoly
    marker,     // ggpmark
    text,       // ggstr
    dropped,    // a call with a coordinate that is not finite: nothing drawn
};

// One recorded drawing call. Paths are in device units (pixels or points), y downward;
// `arguments` keeps the call's own doubles (percent) at full precision.
struct Primitive {
    PrimitiveKind kind = PrimitiveKind::line;
    std::string call;
    std::vector<double> arguments;
    std::vector<std::vector<double>> paths;  // x, y pairs per sub-path
    bool closed = false;                     // sub-paths are closed shapes
    bool stroke = false;
    Rgb colour{};
    int line_type = 1;  // 1..48 or a style pattern; others draw solid
    double width = 1;   // device units
    bool fill = false;
    Rgb fill_colour{};
    // text
    std::string text;      // valid UTF-8, controls blanked
    std::string font;      // "DejaVu Sans", "DejaVu Sans Mono" or "DejaVu Serif"
    double font_size = 0;  // em size, device units
    double angle = 0;      // degrees, counter-clockwise
    int justification = 1;
    bool stacked = false;
    std::vector<DeviceRect> clip;  // the drawable area: empty means the whole page
    // A marker is recorded in a batch with the ggpmark calls right after it of the same
    // symbol, size, colour and clip: `text` names the symbol, `arguments` holds the height
    // and colour, and each marker keeps its call's x and y (percent) and its centre (device
    // units; not finite when far off the page). `paths` stays empty: single_marker() gives
    // a marker as a record of its own. A plot of millions of points costs a few numbers per
    // point that shows, not a record each.
    std::vector<double> marker_calls;    // x, y per marker
    std::vector<double> marker_centres;  // x, y per marker
    double marker_half = 0;              // half the symbol's size, device units
};

// The markers of a batch, and one of them as the record a lone ggpmark call would make.
inline std::size_t marker_count(const Primitive& batch) { return batch.marker_calls.size() / 2; }
Primitive single_marker(const Primitive& batch, std::size_t index);
// The sub-paths of a symbol drawn at (cx, cy), `half` half its size (none for a centre
// that is not finite).
std::vector<std::vector<double>> marker_paths(const std::string& symbol, double cx, double cy, double half);

// The page of a segment: its size in device units, what a device unit is, and how it is
// written.
struct PageGeometry {
    double width = 640;  // device units
    double height = 480;
    double units_per_inch = 96;     // 96 pixels or 72 points
    std::string driver = "RECORD";  // PNG, SVG, PDF or RECORD
    std::string extension = ".txt";
    bool hardware_text = false;
    Rgb background{255, 255, 255};
};

// The page geometry of the current graphics state's device (the session's device when
// there is none).
PageGeometry page_geometry(Session& session);

// The least text height a reader can take in: about 7 points at the page's size. Texts
// made smaller to fit their room stop there, then wrap or are cut with an ellipsis.
inline constexpr double readable_points = 7;
// The same in percent of the page's height.
double readable_height(const PageGeometry& page);

// The colour number of a name (8-character field), as ggcnum gives it: the table of
// plain names, the hex form _RRGGBB, BLANK (the background), NONE (-1).
int colour_number(GraphicsServices& graphics, const char* name, bool* known);
Rgb colour_rgb(const GraphicsServices& graphics, int number);
// The plain colour names of the host, for the README and tests.
struct PlainColour {
    const char* name;
    Rgb rgb;
};
const std::vector<PlainColour>& plain_colours();

// Text: measures the advance width and height (device units) of the text with the font
// and em size the recording would draw it in. False when the fonts cannot be had.
bool measure_text(const std::string& text, const std::string& font, double size, double* width, double* height);
// Whether the DejaVu fonts this host draws with are installed; the folder looked in.
bool fonts_available(std::string* folder);
// A new pango context over the same DejaVu font set-up (unhinted metrics), for other
// drawing services of the host; null when the fonts cannot be had. The caller unrefs it.
::_PangoContext* new_text_context();
// For a process that shows no toolkit window: the DejaVu font set-up becomes the process's
// fontconfig set-up too, so the system's is never loaded. Call before any text is measured.
void use_fonts_for_whole_process();
// The font family a font name maps to (SIMPLEX and unknown names: DejaVu Sans).
std::string font_family(const std::string& name, bool* known);

// Renders a segment's recording to `path` in the segment's format; false (with the
// reason) on any failure, leaving no file behind.
bool render_segment(const GraphSegment& segment, const std::string& path, std::string* why);
// The recording as text, one line per primitive, doubles at full precision.
std::string recording_text(const GraphSegment& segment);

// Valid UTF-8 with control characters blanked (bad bytes become U+FFFD): what pango and
// SVG are given.
std::string clean_text(const char* text, int length);

// The longest cut of `text` that `fits` takes: a prefix ending at a character boundary
// short of the whole text, its trailing blanks dropped, then `tail`; `at_blanks` cuts only
// before a blank. A longer prefix is never narrower, so the length is found by halving:
// a text of n characters is measured about log2(n) times, not n. `keep_some`: the prefix
// is not empty. Empty when no cut fits.
std::string longest_cut(const std::string& text, const std::string& tail, bool at_blanks, bool keep_some,
                        const std::function<bool(const std::string&)>& fits);

// Line patterns of the graph style, beyond the device's types 1..48 (which a program can
// ask for): told apart in grey and in a legend sample 32 units long at width 2.
inline constexpr int style_dash = 101, style_dot = 102, style_dash_dot = 103, style_long_dash = 104, style_long_dash_dot = 105;

// The limits' lines in both graphics modes when the program gives no type: LSL long
// dashes, the target dots in threes, USL dashes in pairs. Periods short enough to read as
// a line in a small panel, and each told apart in grey from the others and from every
// curve's pattern.
inline constexpr int lsl_line_type = 106, target_line_type = 107, usl_line_type = 108;

// Line types of the curves' patterns: a dash, a dot, a long dash among the 46 dash-and-gap
// pairs, and the two patterns with a dot between the dashes after them.
inline constexpr int line_type_dot = 7;
inline constexpr int line_type_dash = 14;
inline constexpr int line_type_long_dash = 21;
inline constexpr int line_type_dash_dot = 47;
inline constexpr int line_type_long_dash_dot = 48;

// The dash pattern of a line type in units of the line width; empty for solid.
std::vector<double> dash_pattern(int line_type);

}  // namespace qelhost
