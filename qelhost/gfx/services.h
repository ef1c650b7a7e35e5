// The graphics services of a host session: settings (graphics mode, device, graph folder,
// output destinations), the host's own device catalog, the graphics control block, the
// graphics states of the step, graph catalogs and the segments opened in them. Nothing is
// drawn yet: every segment keeps a recording of the calls made into it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "qelhost/gfx/drawing.h"

namespace qelhost {

class Session;

enum class GraphicsMode {
    stat,    // procedures make statistical graphics (tag_statistical_graphics answers 1)
    device,  // device graphics; their segments are handed to the output system
    none,    // no graphics device: option GRAPHICS is off, procedures draw character-cell plots
};

// Host return codes of the graphics library.
inline constexpr int gfx_no_member = static_cast<int>(0x80008061u);      // no such member in the catalog
inline constexpr int gfx_end_of_member = static_cast<int>(0x80008062u);  // a read past the member's end
inline constexpr int gfx_bad_handle = static_cast<int>(0x80008063u);     // not a catalog or member of this host

// Where the host's own device catalog stands in the graphics control record.
inline constexpr int host_device_catalog_index = 10;
// Members of the device catalog start with a header padded to one record of this size.
inline constexpr std::size_t device_record_length = 256;
// The modification stamp every built-in device member starts with (seconds since 1970).
inline constexpr double device_member_date = 1704067200.0;

struct DeviceMember {
    std::string name;  // upper case
    std::string type;  // "DEV"
    std::vector<unsigned char> image;
    double date = device_member_date;
};

struct DeviceCatalog {
    std::vector<DeviceMember> members;
};

// An open catalog member (the handle ggmopen gives out).
struct MemberReader {
    const DeviceMember* member = nullptr;
    std::size_t position = 0;
    int record_length = 0;
};

// The run's global catalog: stored definitions (AXISn) by member name ("AXI00001"), each a
// list of records, kept in memory for the run. Readers and directories are handed out as
// handles the routines check before use.
struct GlobalMember {
    std::string type;  // "GLOBAL"
    std::vector<std::vector<unsigned char>> records;
};
struct GlobalCatalog {
    std::map<std::string, GlobalMember> members;
};
struct GlobalDirectory {
    GlobalCatalog* catalog = nullptr;
};
struct GlobalMemberReader {
    GlobalMember member;  // a copy: a later AXISn statement does not change an open member
    std::size_t next = 0;
};

// A written page of a catalog: its file, and the order of the writes across catalogs.
struct WrittenPage {
    std::string file;
    std::uint64_t sequence = 0;
};

// A graph catalog: a folder under the graph folder.
struct GraphCatalog {
    std::string library;  // upper case; blank for WORK
    std::string name;     // upper case
    std::string folder;   // absolute
    // The entry names opened in the catalog (never given back): those taken as they were
    // named, and per stem the lowest suffix that may still be free. Every STEMk below it is
    // taken, so the numbered names need no entry each: a catalog of many pages stays small,
    // and a new name costs the same however many came before.
    std::unordered_set<std::string> entry_names;
    std::unordered_map<std::string, long> next_suffix;
    // The pages written, by entry name, until a chart hands them to the output (kept for
    // the session while written pages are kept).
    std::unordered_map<std::string, WrittenPage> written;
};

// One graph segment: `calls` keeps the non-drawing requests (open, gradients, images) as
// text; `primitives` records every drawing call, which ggcseg renders into the file
// named after `entry_name` in the catalog's folder.
// A region of a page that links to a web page (ggwbref, then the ggfill or ggpoly it
// names): a rectangle (x0, y0, x1, y1) or a polygon (x, y per corner), device units.
struct WebRegion {
    std::string link;
    bool polygon = false;
    std::vector<double> points;
};

struct GraphSegment {
    std::int32_t number = 0;
    GraphCatalog* catalog = nullptr;
    std::string entry_name;  // unique within the catalog, at most 8 characters
    std::string long_name;   // a NAME= longer than eight characters, else empty
    std::string description;
    std::string by_line;
    bool open = true;
    int step = 0;
    std::vector<std::string> calls;
    PageGeometry page;
    std::deque<Primitive> primitives;     // grows without moving what is recorded (plots of 10^6 marks)
    std::vector<DeviceRect> blank_areas;  // ggrba's rectangles, device units
    std::vector<DeviceRect> clip;         // the page less the blank areas, as disjoint rectangles
    // One bit per device pixel the last marker batch has drawn on (empty: the page is too
    // large to keep them): a marker of the batch that falls on one of them changes nothing.
    std::vector<std::uint64_t> marker_pixels;
    std::string file;  // the file ggcseg wrote, empty until then
    bool rendered = false;
    std::string pending_link;            // ggwbref's link, until a region takes it
    std::vector<WebRegion> web_regions;  // in drawing order
};

// The IMAGEMAP= data set a step writes the linked regions of its pages to, and the
// fields its putter reads each observation from.
struct ImageMapOutput {
    qel::DataSet* data_set = nullptr;
    qel::ValuePutter* putter = nullptr;  // null until defined, or when it cannot be
    int step = 0;
    bool failed = false;
    char graph[32];
    char shape[8];
    char coords[256];
    char href[1024];
};

// A graphics state made by ggznew, with what the host keeps beside it.
struct HostGraphicsState {
    qel::GraphicsState state{};
    int step = 0;
};

// The task's graphics library: what ggxget hands out.
struct TaskGraphicsLibrary {
    qel::GraphicsState* current = nullptr;  // the state last initialised
    int terminations = 0;                   // ggterm calls
};

struct GraphicsServices {
    GraphicsServices();
    ~GraphicsServices();
    // Adds the recording devices the tests draw on (TESTHW and the others) to the catalog.
    void add_test_devices();
    bool test_devices_added = false;
    GraphicsServices(const GraphicsServices&) = delete;
    GraphicsServices& operator=(const GraphicsServices&) = delete;

    // ---- settings ----
    // The session starts in device mode, matching the output services' statistical-
    // graphics answer of 0; the runner chooses its own default (set_graphics_mode, qds/services.h).
    GraphicsMode mode = GraphicsMode::device;
    std::string device = "PNG";                        // upper case, a member of the device catalog
    std::string gpath;                                 // graph folder; empty: "graphs" in the WORK library's folder
    std::vector<std::string> destinations{"LISTING"};  // the open output destinations
    // Text widths of characters x 0.6 x height (no fonts asked), so layouts can be
    // worked out by hand.
    bool fixed_text_metrics = false;
    // Keep each page, with its recording, after it is written or closed (tests read them
    // back). The runner lets them go, so that memory does not grow with the pages.
    bool keep_written_pages = true;

    // ---- colours and once-per-step notes of the drawing routines ----
    std::vector<Rgb> colour_table;  // colour number n is entry n - 1; 1 foreground, 2 background
    std::set<std::string> notes_written;

    // ---- the host's device catalog (catalog index 10) ----
    DeviceCatalog device_catalog;
    std::vector<std::unique_ptr<MemberReader>> open_members;

    // ---- the graphics control block under "__GCB_GRAPH" (ggcbini .. ggcbex) ----
    std::unique_ptr<qel::GraphicsControlRecord> control;
    GlobalCatalog stored_definitions;  // its address is the handle ggzread gives
    std::vector<std::unique_ptr<GlobalDirectory>> open_directories;
    std::vector<std::unique_ptr<GlobalMemberReader>> open_global_members;

    // ---- states, library, catalogs and segments ----
    std::vector<std::unique_ptr<HostGraphicsState>> states;
    TaskGraphicsLibrary library;
    std::vector<std::unique_ptr<GraphCatalog>> catalogs;  // kept for the session
    std::vector<std::unique_ptr<GraphSegment>> segments;  // the open one; all with keep_written_pages
    GraphSegment* selected = nullptr;
    std::int32_t next_segment = 1;
    std::uint64_t pages_written = 0;
    // The linked regions of each written page file, in pixels of the picture (the HTML
    // report's image maps), and the IMAGEMAP= output of the step.
    std::map<std::string, std::vector<WebRegion>> web_maps;
    ImageMapOutput image_map;

    // The device member of that name (any case), or null.
    const DeviceMember* find_device(const std::string& name) const;
    // Test setter: changes a member's modification stamp; false when there is no such member.
    bool set_device_date(const std::string& name, double date);
    // The segment with that number, or null.
    GraphSegment* find_segment(std::int32_t number);
};

// "stat", "device" or "none" (any case); false for anything else.
bool parse_graphics_mode(const std::string& text, GraphicsMode* mode);

// The graph folder: gpath, or "graphs" in the WORK library's folder. Empty, with a host
// error logged, when the WORK folder cannot be had or the graph folder is a symbolic link
// that leads outside the folder holding it.
std::string graphics_folder(Session& session);

// The first of the last `parts` parts of `folder` (all of them when `parts` is 0) that is a
// symbolic link leading outside the folder that holds it, as data-set members are confined
// to their library; empty when there is none.
std::string link_leading_outside(const std::string& folder, std::size_t parts);

// A name made safe as one file or folder name: letters, digits, '_', '.' and '-' are
// kept, anything else becomes '_'; "." and ".." become "_" and "__".
std::string sanitise_file_name(const std::string& name);

// Called when a segment is closed, written (`file` set) or not: the file is kept for the
// chart's hand-over, and the segment goes unless written pages are kept.
void segment_closed(GraphicsServices& graphics, GraphSegment* segment);
// Closes every open segment (and lets the closed ones go, as segment_closed does).
void close_segments(GraphicsServices& graphics);
// The file written for an entry of the catalog (library blank for WORK; the newest when
// several catalogs match), empty when none; without keep_written_pages it is handed out
// once.
std::string take_written_page(GraphicsServices& graphics, const std::string& library, const std::string& catalog,
                              const std::string& entry_name);

// Closes an open member (ggmclose); a handle that is not open is ignored.
void close_device_member(GraphicsServices& graphics, void* member);

// The header of a device member (false when the member is shorter than a header).
bool device_header(const DeviceMember& member, qel::DeviceHeaderRecord* header);

// One character cell, in percent of a graphics area of the given size in inches.
void set_cell_size(qel::GraphicsState& state, double width, double height);

// Called by the session when a step ends (after the task's exit routines ran, before the
// step's pools are freed): closes open members and segments, releases the graphics control
// block and frees the step's graphics states.
void graphics_step_ended(Session& session, GraphicsServices& graphics);

// ---- the routines of the routine vector ----
int gfx_ggcbini(void** task_word, int mode);
void gfx_ggcbex(void** task_word, int mode);
void gfx_ggdinit();
int gfx_ggzread(void** device_word);
qel::GraphicsState* gfx_ggznew(qel::TaskRecord* task);
int gfx_gginit(qel::GraphicsState* state);
void* gfx_ggxget(qel::TaskRecord* task);
void gfx_ggzrst(int mask);
int gfx_ggstop();
int gfx_ggterm();
void gfx_ggdvdlt(int a, int b);
int gfx_ggmdate(void* catalog, const char* name, const char* type, double* date);
int gfx_ggmopen(void* catalog, const char* name, const char* type, int record_length, void** member);
int gfx_ggmread(void* member, void* buffer, int length);
void gfx_ggmclose(void* member);
int gfx_ggadcat(int zero, const char* library, std::int32_t lengths, const char* name, void** catalog, int a, int b);
int gfx_ggphdrl(int zero, double* page_area, int by_line_value, const char* by_line);
int gfx_ggoseg(int zero, int size, void* catalog, std::int32_t* segment, char* entry_field, const char* entry_name,
               const qel::SegmentLongName* long_name, const char* description, int a, int name_given, int b, const char* by_line,
               int by_line_value);
int gfx_ggsel(int zero, std::int32_t segment);
int gfx_gqdsgrad(void* handle, const char* element, int length, qel::GradientRecord* gradient);
int gfx_gdrwgrad(int zero, double x1, double y1, double x2, double y2, const qel::GradientRecord* gradient);
int gfx_ggbimg(int zero, const qel::BackgroundImageRequest* request);
int gfx_ggwbref(int zero, const char* link, int length);
// The pending web link of the page goes to the region just recorded (a rectangle or polygon).
void take_web_region(GraphSegment& segment, const Primitive& region);
// A written page's linked regions: kept for the report, and written to the IMAGEMAP= data
// set of the graphics state when it has one.
void web_regions_written(Session& session, GraphicsServices& graphics, const GraphSegment& segment, const qel::GraphicsState* state);
// Whether a link may go into a page's image map: http, https or relative.
bool allowed_web_link(const std::string& link);
// A region's corners as whole numbers, comma-separated, as an HTML area's coords give them.
std::string web_map_coordinates(const WebRegion& region);
int gfx_ggcnum(const char* name);
int gfx_ggcnum5(int n, char* name);
int gfx_ggdraw(int zero, double x1, double y1, double x2, double y2, int line_type, int colour);
int gfx_ggfill(int zero, double x1, double y1, double x2, double y2, const char* pattern, int fill_colour, int mode, int outline_colour,
               int outline_type, int outline_width);
int gfx_ggpline(int zero, int count, const double* x, const double* y, int line_type, int colour);
int gfx_ggpmark(int zero, double x, double y, const char* symbol, double height, int colour);
int gfx_ggpoly(int zero, int count, const double* x, const double* y, const char* fill_colour, const char* pattern,
               const char* outline_colour);
int gfx_ggrba(int zero, double x1, double y1, double x2, double y2);
int gfx_ggrdba(int zero);
int gfx_ggstri(qel::TextSpec* spec);
int gfx_ggstxfm(double angle, double second, double* record);
int gfx_ggstr(int zero, qel::TextSpec* spec);
int gfx_ggstrl(int zero, qel::TextSpec* spec);
int gfx_ggfname(const char* name, char* family);
double gfx_ggcell(int zero, double value, int axis, int mode);
double gfx_ggl2pct(int zero, int unit, int axis, double value);
double gfx_ggpct2l(int unit, int axis, double value, char* unit_name);
int gfx_ggphdr(int zero, int by_line_value, const char* by_line);
int gfx_ggcseg(int zero);
int gfx_ggetsym(int index, qel::SymbolDefaults* symbol);
int gfx_ggetpat(int index, char* pattern);
int gfx_gglsize(int zero, qel::LegendRecord* legend, double* page_area);
int gfx_ggldraw(int zero, const qel::LegendRecord* legend, const qel::LegendFrame* frame);
int gfx_ganotat(qel::AnnotateRequest* request);
int gfx_gqdsclr(void* handle, const char* element, int length, char* colour);
int gfx_gqdsbclr(void* handle, const char* element, int length, char* colour);
int gfx_gqdscclr(void* handle, const char* element, int length, char* colour);
int gfx_gqdsfont(void* handle, const char* element, int length, char* font, double* height);
int gfx_gqdslsty(void* handle, const char* element, int length, int* line_type);
int gfx_gqdslwid(void* handle, const char* element, int length, double* width);
int gfx_xldopen(void* catalog, const char* type, int mode, void** directory);
int gfx_xldclos(void** directory);
int gfx_xlmopen(const qel::MemberDescription* description, void** member);
int gfx_xlmread(void* member, qel::MemberReadRequest* request);
int gfx_xlmclos(void** member, int mode);
int gfx_znamsuf(int mode, const char* name, int name_length, char* text, int text_length, std::int32_t* number);
int gfx_znamfix(int mode, const char* prefix, int prefix_length, std::int32_t number, int digits, char* name, int name_length);

// Stores (records non-empty) or deletes (empty) a member of the global catalog; the name
// is upper-cased.
void store_global_member(GraphicsServices& graphics, const std::string& name, std::vector<std::vector<unsigned char>> records);

// The lines of a page's headings (ggphdrl reserves their rows, ggphdr draws them): titles
// and the BY line from the top down, then footnotes, each fitted to the page's width.
// Heights in percent of the page; a row is heading_row() high.
struct HeadingLine {
    std::string text;
    double height;
    bool top;
    double above = 0;  // room kept above the line (the first title's gap from the page's edge)
};
std::vector<HeadingLine> heading_lines(Session& session, int by_line_value, const char* by_line);
double heading_row(const HeadingLine& line);

// The host's output style: whether the system option GSTYLE asks for it (a new graphics
// state then carries the graphics_output_style flag), and its data colours, the colours
// the statistical graphs draw their curves in, in order.
bool output_style_option(Session& session);
const Rgb* style_data_colours(int* count);
// The style's walls (GraphWalls, its colour and its background): the plot area's fill of
// statistical graphs, and of device graphics drawn with the style.
inline constexpr Rgb style_walls{238, 242, 247};
// The style's value texts (GraphValueText: insets' texts, their font SWISS and height in
// percent of the page's height) and the lines around them (GraphBorderLines: insets'
// frames), the statistical graphs' inset ink and border.
inline constexpr Rgb style_value_text{32, 32, 32};
inline constexpr double style_value_text_height = 10.0 / 480 * 100;
inline constexpr Rgb style_border_lines{60, 60, 60};
// The colours of curves, overlay groups and strips in turn, shared by the device style and
// the statistical graphs: none near the limits' red or the target's green, so that no
// curve is taken for a limit.
inline constexpr Rgb style_curve_colours[] = {{0, 90, 160}, {200, 140, 0}, {120, 50, 160}, {0, 130, 140}, {64, 64, 64}, {90, 150, 220}};
inline constexpr int style_curve_colour_count = sizeof style_curve_colours / sizeof style_curve_colours[0];

// Starts the colour table of a segment's device: 1 the foreground, 2 the background.
void reset_colours(GraphicsServices& graphics, const Rgb& foreground, const Rgb& background);
// The device's colour list names (from its description), in order.
std::vector<std::string> device_colour_names(const DeviceMember& member);

}  // namespace qelhost
