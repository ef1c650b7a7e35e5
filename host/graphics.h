// Records the modules exchange with the host's graphics library: task resources, the
// graphics control block and its device cache, the graphics state of one destination,
// device descriptions as the device catalogs store them, output destinations and graph
// segments. The routines themselves are in the routine vector (host/host.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace qel {

struct DataSet;
struct TaskRecord;

// ---------------------------------------------------------------------------------------
// Task resources: named slots that live as long as the host task.
// ---------------------------------------------------------------------------------------

struct TaskSlot {
    char name[16];  // NUL-padded
    void* value;    // whatever the creator stored with wtrsset
};

// xytngl's result when the task has no slot of that name.
inline constexpr int host_slot_absent = static_cast<int>(0x80008026u);

// Install codes of the host's sibling graphics modules.
inline constexpr int install_graphics_subroutines = 262260;  // QELMOVIA
inline constexpr int install_annotate = 262261;              // QELSOTRA
inline constexpr int install_graphics_library = 262262;      // QELDRANT
inline constexpr int install_graphics_support = 262264;      // QELKOTRI
inline constexpr int install_chart = 262412;                 // QELPIRN

// ---------------------------------------------------------------------------------------
// Device descriptions
// ---------------------------------------------------------------------------------------

// The first record of a device catalog member (member type "DEV"). Members are read in
// records of 256 bytes; the optional parts follow the header in the order of its counts.
struct DeviceHeaderRecord {
    char converted;            // 'X' when the description is in this host's form
    char format_name[8];       // "version7": colour records carry a counted name
    char driver[8];            // how segments are rendered: "PNG", "SVG", "PDF", "RECORD"
    std::int32_t device_type;  // 7200 to 7204: a special device (only the first destination is drawn)
    double width;              // inches
    double height;
    std::int32_t dpi;
    std::uint8_t hardware_text;  // the device draws text itself
    char background[8];          // colour name
    char device_text[40];        // the description shown to users
    std::int32_t option_words[2];
    // counts and sizes of the optional parts, in reading order
    std::int32_t item8_count;        // 8-byte items
    std::int32_t colour_count;       // colour records
    std::int32_t variable_sizes[4];  // four variable blocks (bytes)
    std::uint8_t block74_mask;       // bit k: 74-byte block k present
    std::uint8_t block146;           // 1: the 146-byte block is present
    std::int32_t item24_count;       // 24-byte items
};
static_assert(sizeof(DeviceHeaderRecord) <= 256, "a device header fits one catalog record");

// A colour record of a "version7" member: counted name, then red, green, blue (279 bytes,
// unaligned as stored).
#pragma pack(push, 1)
struct DeviceColourRecord7 {
    std::uint16_t length;
    char name[256];
    std::uint8_t rgb[3];
    std::uint8_t reserved[18];
};
#pragma pack(pop)
// A colour record of an older member: a 32-character name and two words (RGB, flags).
struct DeviceColourRecordOld {
    char name[32];
    std::uint32_t words[2];
    std::uint8_t reserved[16];
};
// One colour of a device's colour list as the library keeps it.
struct DeviceColour {
    char name[256];  // blank-filled
    std::uint8_t rgb[3];
    std::uint8_t flags;
    std::uint32_t reserved[3];
};
static_assert(sizeof(DeviceColourRecord7) == 279 && sizeof(DeviceColourRecordOld) == 56 && sizeof(DeviceColour) == 272,
              "device colour records keep their stored sizes");

// A device description with its optional parts (task allocator; null when absent).
struct DeviceDescription {
    DeviceHeaderRecord header;
    std::uint64_t* items8;
    DeviceColour* colours;
    void* variable_blocks[4];
    void* blocks74[8];
    void* block146_data;
    void* items24;
};

// One cached device description, newest first under the "__GCB_GRAPH" record.
struct DeviceEntry {
    DeviceEntry* next;
    DeviceEntry* previous;
    char device_name[8];  // upper case, blank-padded
    DeviceDescription description;
    void* member;                // the open catalog member; null when it cannot be read
    std::int16_t catalog_index;  // 0 to 10
    std::int16_t use_count;
    double member_date;  // the member's modification stamp when it was read
};

// The record of the task slot "__GCB_GRAPH" (made by ggcbini).
struct GraphicsControlRecord {
    void* device_catalogs[11];  // user device catalogs 0..count-1, the host's own at 10
    std::int32_t catalog_count;
    DeviceEntry* devices;  // cache chain head
    std::int16_t cached_devices;
    void* device_tables;  // catalog of stored graphics definitions; null until ggzread
};

// The graphics library record under "__GCB_GSUBLIB" or "__QDS_GSUBLIB".
struct GraphicsLibraryRecord {
    void* work_area;  // 3532 bytes
    TaskRecord* owner;
    std::int32_t output_system;  // 1: set up for the output system
};
inline constexpr std::size_t graphics_library_work_area = 3532;

// ---------------------------------------------------------------------------------------
// The graphics state of one destination (made by ggznew)
// ---------------------------------------------------------------------------------------

inline constexpr std::uint8_t graphics_hsize_given = 0x01;
inline constexpr std::uint8_t graphics_vsize_given = 0x02;
inline constexpr std::uint8_t graphics_handover = 0x08;       // segments go to the output system
inline constexpr std::uint8_t graphics_hardware_text = 0x10;  // the device draws text in its own cells
inline constexpr std::uint8_t graphics_output_style = 0x20;   // the host's output style is in effect (GSTYLE)

struct GraphicsState {
    char device_name[8];  // blank-padded
    double hsize;         // inches; used when its flag bit is set
    double vsize;
    char device_text[40];
    std::int32_t option_words[2];
    char style_name[32];  // blank-padded
    std::uint8_t switches[3];
    std::uint8_t flags;  // graphics_hsize_given, graphics_vsize_given, graphics_handover
    std::uint8_t destination_flag;
    std::int16_t fresh;          // 1: a new state that no chart has used yet
    std::int16_t handover_done;  // bit 3: the segments were handed over
    double cell_width;           // one character cell, percent of the graphics area
    double cell_height;
    DataSet* data;      // the chart's DATA=
    DataSet* imagemap;  // IMAGEMAP=, or null
    std::int32_t line_width;
    std::int16_t line_width_copy;
    char background_image[64];         // the style's background image, blank when none
    std::uint8_t background_unusable;  // the device cannot draw the image
    std::uint8_t background_noted;     // the note about it was written
    void* host;                        // the host's own part
};

// ---------------------------------------------------------------------------------------
// Output destinations and graph segments
// ---------------------------------------------------------------------------------------

// One open output destination, as the output manager lists them (method_destinations, tag_destination_list).
struct OutputDestination {
    char name[32];
    std::int32_t name_length;
    char device[8];  // blank-padded; blank: the session's device
    double hsize;    // inches, 0 when not set
    double vsize;
    char style[32];  // blank-padded
    std::uint8_t switches[3];
    std::uint8_t flag;
};

struct OutputDestinationList {
    std::int32_t count;
    OutputDestination* entries;
};

// One finished page of a chart, recorded for its destination.
struct SegmentRecord {
    char library[8];
    std::int16_t catalog_name_length;
    char catalog_name[30];
    std::int16_t catalog_word;
    std::int16_t entry_name_length;  // 8
    char entry_name[8];
    void* label;        // text handle
    void* description;  // text handle
};

// The hand-over array of a chart (method_segments_handover, tag_segment_array): per destination its
// recorded segments as items of type attr_record.
struct SegmentItem {
    std::int32_t type;
    SegmentRecord* record;
};
struct DestinationSegments {
    std::int32_t count;
    SegmentItem* items;
};

// A NAME= longer than eight characters, passed whole with the segment.
struct SegmentLongName {
    std::int32_t length;
    const char* text;
};

// ---------------------------------------------------------------------------------------
// Drawing: texts and line widths
// ---------------------------------------------------------------------------------------

// One device text, set up by ggstri, drawn by ggstr and measured by ggstrl. Positions and
// sizes are in percent of the graphics area; y is the baseline.
struct TextSpec {
    float width;          // ggstrl: the advance width, horizontal percent
    std::int32_t colour;  // colour number
    float* extent;        // ggstrl fills eight floats when given: LL, LR, UR, UL (x, y)
    double* angle;        // a record made by ggstxfm (angle in degrees, second angle), or null
    char font[8];         // blank-padded font name
    float x;
    float y;
    float height;                // em size, vertical percent; ggstrl returns the height used
    std::int32_t justification;  // 1 start, 2 end, 4 centre; + 128: upright characters stacked
    std::int16_t length;
    const char* text;
    // what the texts of a stored axis definition add: the colour by name (blank: none),
    // the mode word, whether font and height were given, and the chain of one text line
    char colour_name[8];
    std::int32_t mode;
    std::uint8_t font_given;
    std::uint8_t height_given;
    TextSpec* next;
    TextSpec* previous;
};
inline constexpr int text_start = 1;
inline constexpr int text_end = 2;
inline constexpr int text_centre = 4;
inline constexpr int text_stacked = 128;

// Units of ggl2pct and ggpct2l.
inline constexpr int unit_cells = 0;
inline constexpr int unit_percent = 1;
inline constexpr int unit_cells_too = 2;
inline constexpr int unit_inches = 3;
inline constexpr int unit_centimetres = 4;
inline constexpr int unit_pixels = 5;  // device units
inline constexpr int unit_points = 6;
inline constexpr int unit_percent_too = 7;

// The default symbol and pattern of the device (ggetsym, ggetpat).
struct SymbolDefaults {
    std::int32_t line_type;
    std::int32_t width;
    char colour[8];
    char symbol[8];
    char marker_colour[8];  // the plot's own points and step line; blank: `colour`
};

// A legend under a single plot: the procedure fills it, gglsize takes its room from the
// page area before the layout, ggldraw draws it under the frame (the title on a row of its
// own, then one row per entry: a line sample, then the entry's text).
// The longest title ("Specification Limits and Johnson SB Reference Line") must fit whole.
inline constexpr int legend_title_capacity = 64;
inline constexpr int legend_text_capacity = 256;
struct LegendText {
    std::uint16_t capacity;  // 256
    std::uint16_t length;
    char* text;  // blank-filled buffer of `capacity` characters
};
struct LegendSymbol {
    std::int16_t line_type;
    std::int16_t line_width;
    char colours[3][8];       // line, sample and text colour names (blank: the default)
    std::int16_t unset_word;  // -1
    char blank_fields[2][8];
    char interpolation[8];    // "JOIN    "
    char interpolation_code;  // 'J'
};
struct LegendRecord {
    char frame_colour[8];            // blank: no frame
    char shape;                      // 'L'
    std::int16_t unset_words[2];     // -1
    LegendText* texts;               // one per entry
    LegendSymbol* symbols;           // one per entry
    std::int32_t unset_word;         // -1
    std::int32_t definition_number;  // the LEGEND= definition; -1 none
    std::int32_t entry_count;
    std::int16_t title_length;
    char* title;          // legend_title_capacity characters, blank-padded; null: no title
    char text_colour[8];  // blank: the default
    char blanks[8];
    char begin_mark;  // 'B'
    char end_mark;    // 'E'
    // written by gglsize: the band taken from the bottom of the page area (percent)
    double band_bottom;
    double band_height;
    double row_height;
    double text_height;    // percent of the page height
    std::int32_t columns;  // entries side by side under the title
    // the entries listed; the others are counted on one more line, "... and N more" (0:
    // all are listed)
    std::int32_t shown_count;
    // a legend of one column whose entries are too long for the width takes more lines for
    // them: the width a line of an entry holds (percent of the page width; 0: each entry on
    // one line), and the page area's left edge, where such a legend may start
    double wrap_width;
    double band_left;
};
// The frame the legend goes under: the plot frame with the axes' reach, as corner points
// (left, bottom), (left, top), (right, top), (right, bottom).
struct LegendFrame {
    std::int32_t lead;
    float corners[8];
};

// A background fill of the output style (gqdsgrad) and a background-image request (ggbimg).
struct GradientRecord {
    char start_colour[8];
    char end_colour[8];
    std::int32_t direction;
};
struct BackgroundImageRequest {
    void* catalog;
    const char* image;
    std::int32_t zero;
    double rectangle[4];  // left, bottom, right, top
    std::int32_t style_words[2];
};

// One axis of the current panel as the annotate routine (ganotat) reads it: where the
// axis and its frame lie on the page and how data values map onto it.
struct AnnotateAxis {
    double origin_x, origin_y;       // frame left - left extent, frame bottom - below extent
    double extent_low, extent_high;  // how far the axis reaches beyond the frame
    double length;                   // both extents and the frame's width (height)
    double minimum, maximum;         // the axis range in data units
    double angle;                    // 0 horizontal, 90 vertical
    double scale, offset;            // a data value v lies at offset + scale x v percent
    std::int32_t constant_one;       // 1
    std::int32_t constant_two;       // 2
    double* range;                   // minimum and maximum as a pair
    char kind;                       // 'F'
};

// What ganotat draws: an annotate data set onto the current segment's panel.
struct AnnotateRequest {
    std::int32_t size;  // 60
    std::int32_t zero;
    char entry_name[8];        // the graph segment's entry
    struct DataSet* data;      // DATA= for a plot statement's data set (read in the current BY group), else null
    struct DataSet* annotate;  // the data set drawn
    void* catalog;
    double* page_area;  // left, bottom, right, top
    AnnotateAxis* horizontal;
    AnnotateAxis* vertical;
    struct DataSet* named;  // the data set the program named, when `annotate` is a converted copy of it; else null
};

// Output manager method keys and attributes of the graph destinations.
inline constexpr int method_destinations = 2385;          // tag_destination_list (out): the open destinations
inline constexpr int method_segments_handover = 4966;     // tag_name, tag_label, tag_destination_list, tag_segment_array
inline constexpr int method_destinations_release = 4968;  // tag_destination_list: the list given back
inline constexpr int tag_destination_list = 4964;
inline constexpr int tag_segment_array = 4967;
inline constexpr int method_collection_find = 175;  // tag_name the key, tag_created (out) the value found
inline constexpr int method_collection_add = 164;   // tag_name the key (maps), tag_collection_value
inline constexpr int tag_collection_value = 7;      // a record

}  // namespace qel
