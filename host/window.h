// The host's window graphics in device pixels: devices by small-integer handle, drawing
// state, shapes, point buffers, text in host fonts and the colour table. Coordinates are
// whole pixels, x to the right and y downwards; text is placed by its baseline start.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/host.h"

namespace qel {

// What yuginfo reports of a device: two resolution pairs in pixels per millimetre (the
// preferred pair is used when positive, else the default pair) and the size in pixels.
struct WindowDeviceInfo {
    double preferred_xres, preferred_yres;
    double default_xres, default_yres;
    std::int32_t width, height;
};

// A text's extent in a font: ascent and descent above and below the baseline, width.
struct TextExtent {
    std::int32_t ascent, descent, width;
};

// A font's metrics; the widget reads the line height (m60), a further height part (m64)
// and the widest character (m68).
struct FontMetrics {
    std::uint8_t reserved[60];
    std::int32_t line_height;   // m60
    std::int32_t descent_part;  // m64
    std::int32_t widest_char;   // m68
    std::uint8_t reserved2[4];
};
static_assert(sizeof(FontMetrics) == 76);
static_assert(offsetof(FontMetrics, line_height) == 60 && offsetof(FontMetrics, widest_char) == 68);

// The attributes a font is made from (fmabpfs builds one from a font list).
struct FontAttributes {
    char family[40];      // NUL-padded
    std::int32_t size;    // pixels; -2 when the list gave none
    std::int32_t weight;  // 400 normal, 700 bold
    std::int32_t slant;   // 0 upright, 1 italic
    std::int32_t angle;   // 64ths of a degree, counter-clockwise
    std::int32_t flags;   // 0x4000: the angle is asked for
    std::int32_t reserved[2];
};
static_assert(sizeof(FontAttributes) == 68);

// A colour record for wuglclr and wugqclr.
struct ColourRecord {
    std::int32_t value;
    std::uint16_t red, green, blue;
    std::uint8_t spare[2];
};
static_assert(sizeof(ColourRecord) == 12);

inline constexpr int no_wall_colour = 0xFFFF;  // never handed out by wuglclr
// yugwagg's mode flag for points given in eighths of a pixel (a curve placed finer than the
// pixel grid)
inline constexpr int polyline_eighths = 0x10;
// yugwagg's mode: the shape drawn through the points, with or without polyline_eighths.
enum class PolylineMode : int {
    line = 1,                                   // an open line
    filled = 5,                                 // a closed polygon, filled
    line_in_eighths = line | polyline_eighths,  // an open line through points in eighths of a pixel
};
inline constexpr int eighths_per_pixel = 8;
inline constexpr int font_turned_flag = 0x4000;

// ---- host lists: ids are small positive integers (0: no list); items count from 1 ----
// Item types: 'N' number, 'C' text, 'L' list, 'P' pointer (a handle kept for this run only:
// it is never written out as list text, so copies and saved lists leave it out).

// The record behind a list id (slistp): its header flags word. On a class's initial-attribute
// list, 0x2000 says the class opens the attribute sheet rather than a property sheet.
struct ListHeader {
    std::int32_t flags;
};
inline constexpr std::int32_t list_attribute_sheet = 0x2000;
// On a widget's instance list: the widget has not ended yet (the host clears it when the
// widget's end method ran).
inline constexpr std::int32_t list_not_ended = 0x8000;
// A name length that says the name is NUL-terminated.
inline constexpr int name_terminated = -999;
// The host's standard names the widget uses (afcache gives their texts): the widget's label,
// its value item, the methods sent after a widget is made (running frame, else building
// frame) and when it ends, an item the widget clears, its name, and the two items that ask
// for the region's scroll bars.
inline constexpr int standard_name_label = 3;
inline constexpr int standard_name_value = 5;
inline constexpr int standard_name_made_running = 7;
inline constexpr int standard_name_end_running = 8;
inline constexpr int standard_name_changed = 21;
inline constexpr int standard_name_widget_name = 44;
inline constexpr int standard_name_made_running_2 = 68;
inline constexpr int standard_name_horizontal_bar = 93;
inline constexpr int standard_name_vertical_bar = 94;
inline constexpr int standard_name_made_building = 98;
inline constexpr int standard_name_made_building_2 = 99;
inline constexpr int standard_name_end_building = 100;
// The standard name of the sublist of a class's initial-attribute list that the class
// registration needs.
inline constexpr int standard_name_attributes = 6;
// The standard name the frame keeps a widget's properties under (afplist).
inline constexpr int standard_name_properties = 4;
// The window system's own methods that open a widget's attributes or properties dialog.
inline constexpr const char* method_attributes_dialog = "_ATTRIBUTES_DIALOG_";
inline constexpr const char* method_properties_window = "_showPropertiesWindow";
// affrapl's kinds: a widget whose dialog has ended; a widget that is gone.
inline constexpr int apply_after_dialog = 2;
inline constexpr int apply_widget_gone = 3;
// afsend's flag: the method is sent again to a widget that did not end.
inline constexpr int send_again = 16;

// Region options the widget sets (rmrgopt, rmrgxcc).
inline constexpr std::int32_t region_option_own_size = 0x80000;
inline constexpr std::int32_t region_option_widget = 0x100000;
inline constexpr std::int32_t region_option_horizontal_bar = 0x20000;
inline constexpr std::int32_t region_option_vertical_bar = 0x40000;
inline constexpr std::int32_t region_option_keys = 0x800000;

// The widget's label as the frame takes it (afstklb): its length, the text and the instance
// list.
struct WidgetLabel {
    std::int16_t length;
    char text[34];
    std::int32_t list;
    std::uint8_t spare[16];
};
static_assert(sizeof(WidgetLabel) == 56 && offsetof(WidgetLabel, list) == 36);

// ---- widget methods ----
// One argument of a method call: its type ('N', 'C' or 'L') and value.
struct MethodArgument {
    char type;
    double number;
    const char* text;
    std::int32_t length;
    std::int32_t list;
};

inline constexpr int max_method_arguments = 4;

struct RegionManager;  // the host's

// The host's widget records: the instance's third word is the widget's model.
struct WidgetInstance;
struct WidgetRecord;
struct RegionRecord;
struct FrameRecord;
struct MethodArguments;
using WidgetMethod = int (*)(void* call, MethodArguments* arguments);
// The routines a widget class hands the frame for each of its instances (FrameCallbacks): the
// event routine, the field-exit routine and the edit routine; the three further words are 0.
using EventRoutine = int (*)(int list, WidgetInstance* instance, FrameRecord* frame, MethodArguments* arguments, void* ignored, int event);
using FieldExitRoutine = int (*)(FrameRecord* frame, int event, void* ignored, std::int32_t* out, RegionRecord* region);
using EditRoutine = int (*)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int event, int action);
struct FrameCallbacks {
    EventRoutine event;
    FieldExitRoutine field_exit;
    EditRoutine edit;
    void* spare[3];
};
// The frame service whose handle a class hands the parent steps (afsfcns): host-callable
// handles of the five routines after the record's first word, kept in a list under a name.
using FrameServiceRoutine = int (*)(int list, const char* name, int length, WidgetMethod* routines, void* out);

struct WidgetInstance {
    std::int32_t state_flags;   // 0x20000: shown
    std::int32_t redraw_flags;  // 0x20000: redraw asked
    void* object;
    std::int32_t list;  // the instance list (the widget's attributes)
    void* block;        // the 32-byte block the event routine takes from the frame pool at initialise
    // kept by the parent step that made the instance (fmabfil, fmabred, fmabcpy)
    RegionRecord* region;
    FrameCallbacks callbacks;
    void* services;  // the handle of the class's frame service (a FrameServiceRoutine)
};
struct RegionRecord {
    std::int32_t class_flags;  // 0x42000: the widget keeps its own instance
    WidgetInstance* instance;
    std::int32_t device;  // the region's drawing device
    std::int16_t x, y;    // position in the parent region
    std::int16_t scroll_x, scroll_y;
    std::int32_t width, height;
    RegionRecord* parent;
    std::int32_t flags;  // 0x80000000: own background colour
    std::int32_t background;
    std::int32_t hscroll[4];  // range, page, position, present
    std::int32_t vscroll[4];
    struct WidgetRecord* widget;   // the widget in the region
    std::int32_t options;          // region options (rmrgopt, rmrgxcc)
    std::int32_t stored_words[2];  // 8 and 9 once the widget was read from a stored frame
};
struct WidgetRecord {
    std::int32_t flags;
    WidgetInstance* instance;
    RegionRecord* region;
};
struct FrameHost;  // the host's frame behind a FrameRecord: a real window or a headless one
// The frame's environment: the host's standard names it has cached (null until afcache fills
// the table, indexed by number), a flags word, the dialog state and the active item.
struct FrameEnvironment {
    const char* const* names;
    std::int32_t name_count;
    std::int32_t flags;
    std::int32_t dialog_state;
    std::int32_t active_item;
};
struct FrameRecord {
    std::int32_t flags;  // 0x1: running; 0x8000: no frame; 0x2000000: redraw without buffering
    MemoryPool* pool;
    RegionManager* manager;
    std::int32_t window_device;  // the frame window's device: tooltips and the drag outline
    FrameHost* host;
    void* window_record;           // the window menus and dialogs belong to
    std::int32_t catalog_flags;    // 0x4000: the frame's catalog keeps no widgets
    RegionRecord* current_region;  // the region manager's current widget
    std::int32_t pending_event;    // the window's pending event
    FrameEnvironment* environment;
    std::int32_t frame_id;
    std::int32_t frame_list;            // with flag 0x10, the frame's list of its widgets by name
    struct MethodArguments* arguments;  // the argument block sent with every message
};

inline constexpr std::int32_t frame_running = 0x1;
inline constexpr std::int32_t frame_keeps_widget_list = 0x10;
inline constexpr std::int32_t catalog_keeps_no_widgets = 0x4000;  // in catalog_flags

// Region (widget) flags both sides read and set.
inline constexpr std::int32_t region_redraw = 0x100080;                                        // the widget asks to be drawn again
inline constexpr std::int32_t region_own_background = static_cast<std::int32_t>(0x80000000u);  // it has a background colour of its own

// One popup menu entry (six make the widget's menu).
struct PopupMenuEntry {
    const char* text;
    std::int32_t length;
    std::int32_t zero;
    std::int32_t number;
    std::int32_t spare;
    const char* help;
    std::int32_t help_length;  // with the terminating NUL
    std::int32_t spare2;
};

// What a dialog frame is handed and answers: the argument list's id, the end code, and the
// mode letter ('E'). What the properties dialog changed, the dialog tells the widget through
// its methods, which set the widget's own change flags.
struct DialogBlock {
    std::int32_t argument_list;
    std::int32_t end_code;
    char mode;
};
inline constexpr int dialog_end_ok = 3030;
// slfree's mode that frees the list alone.
inline constexpr int free_list_only = 1;

// The window record of a frame (menus and dialogs belong to it): its flags word.
struct WindowRecord {
    std::int32_t flags;
};
// A flag of the window record that a help request clears.
inline constexpr std::int32_t window_flag_help = 0x1000;

// Pixels read back from a device: 0xRRGGBB per pixel, row by row.
struct ImageRecord {
    std::int32_t width, height;
    std::uint32_t* pixels;
};

// The image module's object as the window uses it.
struct ImageModuleObject {
    void* module;          // the module handle
    std::int32_t flags;    // 0x4: made for a window
    std::int32_t device;   // the device it works on
    std::int32_t cleared;  // a word the window clears
    int (*initialise)(ImageModuleObject* object, void* argument);
    void* init_argument;
    void (*release)(ImageModuleObject* object);
    int (*dispatch)(ImageModuleObject* object, int code, int count, void** arguments);
    void* state;  // the module's own
};
using ImageModuleEntry = ImageModuleObject* (*)(void* handle, void* argument);

inline constexpr std::int32_t image_for_window = 0x4;
inline constexpr int image_new = 3010;
inline constexpr int image_select = 2020;
inline constexpr int image_load = 9302;
inline constexpr int image_background = 7014;
inline constexpr int image_write = 4020;
inline constexpr int image_release = 2040;
inline constexpr std::int32_t image_is_clipboard = static_cast<std::int32_t>(0x8003d087u);
inline constexpr int printing_disabled = 2059;
inline constexpr std::int32_t print_folder_unusable = static_cast<std::int32_t>(0x80000803u);

// Drag feedback: called with the frame window's device and the pointer point.
using TrackFeedback = int (*)(int device, void* record, const std::int16_t* point);

inline constexpr std::int32_t arguments_no_frame = 0x10000;
inline constexpr std::int32_t frame_absent = 0x8000;
inline constexpr std::int32_t frame_unbuffered = 0x2000000;
inline constexpr std::int32_t instance_shown = 0x20000;
inline constexpr std::int32_t region_own_instance = 0x42000;

// A stored widget that read makes an instance from: its attribute list in the list syntax.
struct StoredWidget;

// The window class's methods in the shapes the host calls them. The class registers them as
// a vector of 21 slots (the host's parent-class routines in slots 0, 1 and 10, slot 18
// empty); the host hands back a gate per slot, which the class writes into its class record.
using FillMethod = WidgetInstance* (*)(FrameRecord* frame, RegionRecord* region, void* argument);
using CopyMethod = WidgetInstance* (*)(FrameRecord* frame, void* request, WidgetRecord* source, RegionRecord* region);
using ReadMethod = int (*)(FrameRecord* frame, void* ignored, const StoredWidget* request, RegionRecord* region, char* name);
using DisplayMethod = int (*)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, void* argument);
using RemoveMethod = int (*)(FrameRecord* frame, WidgetRecord* widget);
using ResizeMethod = int (*)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int kind, void* argument);
using SbarMethod = int (*)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int type, int value, int kind);
using UnhideMethod = int (*)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region);
using RunpopMethod = int (*)(FrameRecord* frame, void* ignored, RegionRecord* region, int flag);
using IdleMethod = int (*)(FrameRecord* frame, WidgetRecord* widget);  // write, cut, paste, ...: nothing to do
inline constexpr int class_vector_slots = 21;
enum ClassSlot : int {
    class_slot_parent_fill = 0,  // host f03fill
    class_slot_parent_edit = 1,  // host fmabedx
    class_slot_display = 2,
    class_slot_remove = 3,
    class_slot_read = 4,
    class_slot_write = 5,
    class_slot_cut = 6,
    class_slot_paste = 7,
    class_slot_rehand = 8,
    class_slot_resize = 9,
    class_slot_parent_copy = 10,  // host f03copy
    class_slot_runpop = 11,
    class_slot_sbar = 12,
    class_slot_prepop = 13,
    class_slot_swapin = 14,
    class_slot_swapout = 15,
    class_slot_hide = 16,
    class_slot_unhide = 17,
    class_slot_empty = 18,
    class_slot_fill = 19,
    class_slot_copy = 20,
};
// The block of the gates of slots 19 and 20 (16 bytes).
struct ClassCreation {
    FillMethod fill;
    CopyMethod copy;
};
static_assert(sizeof(ClassCreation) == 16);

struct StoredWidget {
    const char* text;
    std::int32_t length;
};
inline constexpr int widget_name_field = 33;  // the name buffer read fills: 32 bytes and a NUL
inline constexpr int field_exit_check = 4;
inline constexpr int field_exit_leave = 35;
// The description block of a registered class: the text of the class's description message
// and its length.
struct ClassDescription {
    const char* text;
    std::int32_t length;
    std::int32_t spare[5];
};
// The host's class record that the window class's entry fills. The host keeps a copy of it as
// the class template between registrations (fmabotp, stored under the first template word);
// a registration from the template keeps the record's own name, flags, template words and
// kept words. Only plain words and module-lifetime addresses go into the template.
struct WindowClassRecord {
    // the gates of the class vector, in the host's order: slots 0 to 10, 13, 11, a word not
    // written, 12, 14 to 17 (slot 18 is not kept)
    FillMethod parent_fill;
    EditRoutine parent_edit;
    DisplayMethod display;
    RemoveMethod remove;
    ReadMethod read;
    IdleMethod write, cut, paste, rehand;
    ResizeMethod resize;
    CopyMethod parent_copy;
    IdleMethod prepop;
    RunpopMethod runpop;
    void* unwritten;
    SbarMethod sbar;
    IdleMethod swapin, swapout, hide;
    UnhideMethod unhide;
    void* spare;
    char name[258];            // the class name field (kept)
    std::int32_t class_flags;  // OR-ed with 0x1a5006 by every registration
    std::int32_t kept_word;
    std::int32_t template_key[8];  // the first is the key the template is stored under
    std::int16_t kept_half;
    ClassDescription* description;
    std::int16_t attribute_sheet;  // 1 when neither the frame runs nor its catalog keeps no widgets
    double reserved[2];            // 0.0
    std::int32_t region_words[2];  // 8 and 9
    ClassCreation* creation;       // the gates of slots 19 and 20 (from the host's global pool)
};
inline constexpr std::int32_t class_flags_set = 0x1a5006;
// The attributes the value item of a new instance list gets (slsattr).
inline constexpr int value_item_attribute = 32;
// The window system's control block (xugtcbp): a zero word at byte 236 gives every new
// instance the flags 0x801.
struct WindowSystemBlock {
    std::uint8_t reserved[236];
    std::int32_t instance_defaults;
    std::uint8_t reserved2[16];
};
static_assert(offsetof(WindowSystemBlock, instance_defaults) == 236);
inline constexpr std::int32_t instance_default_flags = 0x801;
// A registration: the class record, the word that receives the outcome (0 success, 1 failed,
// or the host's return code) and the frame of the class being registered (may be null).
struct WindowClassRequest {
    WindowClassRecord* record;
    std::int32_t* result;
    FrameRecord* frame;
};

// The argument record of a method call.
struct MethodArguments {
    std::int32_t flags;
    FrameRecord* frame;
    WidgetRecord* widget;
    std::int32_t count;
    MethodArgument items[max_method_arguments];
};

// The request a methods module's entry answers: the error word, and on success the
// method count and the block of host-callable methods.
struct MethodRequest {
    std::int32_t error;
    std::int32_t count;
    void* block;
};

// posargs type codes
inline constexpr int argument_text = 1;
inline constexpr int argument_number = 2;
inline constexpr int argument_number4 = 4;
inline constexpr int argument_list = 9;

struct WindowRoutines {
    // devices
    int (*yuggose)(int width, int height, int* device);  // an offscreen pixmap (image surface)
    int (*yugrecd)(int width, int height, int* device);  // a recording device (logs every call)
    int (*yuginfo)(int device, WindowDeviceInfo* info);
    int (*yugfesl)(int device);
    // state
    int (*yugsclr)(int device, int colour);
    int (*yugstyl)(int device, int width, int style, int a, int b);
    int (*yugclip)(int device, const std::int16_t* box, int on);  // box: left, top, right, bottom
    // shapes
    int (*yugline)(int device, int x1, int y1, int x2, int y2);
    int (*yugrect)(int device, int x, int y, int width, int height, int filled);
    int (*yugbagg)(void** buffer, int count, int zero, void* task);
    int (*yugdbag)(int device, void** buffer, int count, int zero);
    // mode: a PolylineMode; with polyline_eighths the points are in eighths of a pixel
    int (*yugwagg)(int device, void* buffer, const std::int16_t* points, int count, int mode);
    int (*yugfagg)(void* buffer);
    int (*yugpblt)(int source, int sx, int sy, int target, int tx, int ty, int width, int height);
    // text
    int (*gtrfont)(int device, std::int32_t font);
    int (*gtrtext)(int device, int x, int y, const char* text, int length, std::int32_t font);
    int (*gtrtxsz)(int device, std::int32_t font, const char* text, int length, TextExtent* extent);
    int (*gtrqtbp)(int device, std::int32_t font, const char* text, int length, std::int16_t* box);  // 8 values
    int (*gtrqfta)(int device, std::int32_t font, FontMetrics* metrics);
    int (*gtrgtft)(int device, std::int32_t* font, const FontAttributes* attributes);  // 0 success
    // colours
    int (*xugc2r)(const char* name, std::uint16_t* rgb);           // 8-character upper-case name; 0 success
    int (*wuglclr)(ColourRecord* records, int count, void* task);  // 0 when all were allocated
    int (*wugqclr)(int colour, ColourRecord* record, void* task);
    // host lists
    int (*slnitem)(int list);
    int (*slitype)(int list, int index);
    int (*slitmd)(int list, int index, double* value);
    int (*slitmc)(int list, int index, char* field, int field_length, int* length);
    int (*slitml)(int list, int index);
    int (*slfind)(int list, const char* name, int length);
    int (*slgnl)(int list, const char* name, int length);
    int (*slgnd)(int list, const char* name, int length, double* value);
    int (*slgnc)(int list, const char* name, int length, char* field, int field_length, int* text_length);
    int (*slgetnv)(int list, int index, double* value);
    int (*slnewl)(const char* text, int length, int* list);
    // frees a list: mode 0 with the lists its sublist items name, free_list_only the list alone
    // (the lists it names belong elsewhere)
    int (*slfree)(int list, int mode, FrameEnvironment* environment);
    int (*slcopy)(int list, int* copy);  // a new list with the same items
    // a pointer item by name: replace an existing item of the name when `replace`, add one at
    // the end when missing and `insert`; 0 success, 1 no such list or no name, 2 not allowed
    int (*slsnp)(int list, void* pointer, const char* name, int length, int replace, int insert);
    int (*slgnp)(int list, const char* name, int length, void** pointer);  // 0 when a pointer item
    // methods: argument checks, registration, redraw requests
    int (*posargs)(MethodArguments* arguments, int minimum, int maximum, const int* types, MethodArgument* out);
    int (*virv2g)(WidgetMethod* routines, void* block, int count, void* task, void* pidb);
    int (*rmsetbs)(RegionManager* manager, int value);
    int (*rmblast)(RegionManager* manager, WidgetRecord* widget, void* area);
    int (*fmabpfs)(int list, FontAttributes* attributes);
    // frames: message line, cursor, menus, dialogs, mouse tracking, host commands, help
    int (*fmdsmsg)(FrameRecord* frame, int catalog, int number, const char* text, int length);
    int (*rmpmsg)(FrameRecord* frame, const char* text, int length);
    int (*yugecur)(FrameRecord* frame, int shape);
    int (*xuupwnd)(FrameRecord* frame);
    int (*fmpumnu)(FrameRecord* frame, const PopupMenuEntry* entries, int count);
    int (*afxqf)(FrameRecord* frame, const char* entry, DialogBlock* block);
    // mouse tracking on a frame window's device: yugsmsm installs the feedback (a host-callable
    // handle from vir2g, with its record) within the bounds; yugctrk tracks from `start` until
    // the button is released and gives the release point (0 when tracking ended normally)
    int (*yugctrk)(int device, const std::int16_t* start, std::int16_t* release);
    int (*xncpcmd)(FrameRecord* frame, const char* command, int length);
    int (*xuschlp)(FrameRecord* frame, const char* entry, int length);
    // printing: the default printer, a printer device, the device origin
    int (*yuggpdb)(FrameRecord* frame, std::int32_t* description);  // 0: there is one; 0x4: monochrome
    int (*yuggpre)(FrameRecord* frame, int* device);
    int (*yugorgn)(int device, int x, int y);
    // pixels, the clipboard device and the image module
    int (*yugrdim)(int device, ImageRecord* image, int x, int y, int width, int height);
    int (*wugfrdi)(ImageRecord* image);
    int (*yuggcle)(FrameRecord* frame, int* device, int width, int height, const char* target, const char* options);
    int (*wiloadv)(FrameRecord* frame, const char* name, void** handle);
    int (*viidb2g)(void* handle, ImageModuleEntry* entry);
    int (*widelet)(void* handle);
    // preference lists by LIB.CAT.ENTRY.TYPE, global symbols
    int (*slfile)(const char* name, int length, int* list);
    int (*xjsymgc)(const char* name, char* field, int field_length, int* length);
    // the class template store: with `store` 0 the template kept under the key (null when
    // none), with 1 keeps a copy of `record` under the key (null when it cannot)
    const WindowClassRecord* (*fmabotp)(const WindowClassRecord* record, const std::int32_t* key, int store);
    // a class's initial-attribute list by the class name field (the host reads it from the
    // class's catalog entry once and keeps it); 0 when the class has none
    int (*afiniob)(const char* class_name, FrameRecord* frame, int a, int b, int c);
    // the record of a list id; null when there is no such list
    ListHeader* (*slistp)(int list, FrameEnvironment* environment);
    // the host's standard name `number` (NUL-terminated), cached in the environment's name
    // table when one is given; null when the host has no such name
    const char* (*afcache)(FrameEnvironment* environment, int number);
    // a method of the window system sent to a widget's instance list (`list`, its id
    // `list_id`); the widget is the argument block's. The method's result, or a host code
    int (*posend)(ListHeader* list, int list_id, const char* region_name, int region_name_length, const char* name, int name_length,
                  MethodArguments* arguments, FrameRecord* frame, int flags);
    // applies a widget's attributes in the frame; kind 2: after the widget's dialog ended, for
    // the region whose instance list id is *list_id. 0 applied, 1 not
    int (*affrapl)(FrameRecord* frame, int list, int kind, RegionRecord* region, std::int32_t* list_id, int a, int b, int c, int d);
    // re-reads the frame's property list of the widget named `region_name` under the standard
    // name `number`; 0 read, 1 not
    int (*afplist)(FrameRecord* frame, const char* region_name, int number, int length, int flags);
    // region options: sets (`on` 1) or clears one of the region's option flags; rmrgxcc the
    // option 0x800000 (the region takes the keys)
    int (*rmrgopt)(RegionManager* manager, RegionRecord* region, std::int32_t option, int on);
    int (*rmrgxcc)(RegionManager* manager, RegionRecord* region, int on);
    // numeric and boolean items by name (replace / insert as slsnp); slgnb: 0 when read
    int (*slsnd)(int list, double value, const char* name, int length, int replace, int insert);
    int (*slsnb)(int list, int value, const char* name, int length, int replace, int insert);
    int (*slgnb)(int list, const char* name, int length, int* value);
    // a sublist item by name (0: the item is removed)
    int (*slsnl)(int list, int sublist, const char* name, int length, int replace, int insert);
    // the frame takes the widget's label
    int (*afstklb)(FrameRecord* frame, const WidgetLabel* label);
    // the parent class's size step; 0 when the widget may follow the new size
    int (*fmabrsz)(FrameRecord* frame, WidgetRecord* widget, int kind, void* argument);
    // a method of the window system sent to the widget's instance list by the frame with this
    // id (flags 16: sent again); the method's result, or a host code
    int (*afsend)(FrameEnvironment* environment, int frame_id, int list, int flags, const char* name, int length,
                  MethodArguments* arguments);
    // reports a widget that could not be made: message `code` of `catalog`; clears the
    // instance word
    int (*fmaberr)(FrameRecord* frame, RegionRecord* region, void* argument, WidgetInstance** instance, MemoryPool* pool, int catalog,
                   int code, int zero);
    // a numeric item inserted under the name at `position` (-1: at the end, whatever items of
    // the name there are); 0 success
    int (*slinsd)(int list, double value, const char* name, int length, int position);
    // the two attribute words of item `index` (-1: the last item); 0 success
    int (*slsattr)(int list, int index, int first, int second);
    // an integer item by name (replace / insert as slsnp)
    int (*slsni)(int list, int value, const char* name, int length, int replace, int insert);
    // the window system's control block
    const WindowSystemBlock* (*xugtcbp)();
    // the parent class's routines a class passes unchanged in its vector: the framework's
    // creation and copy of a widget of the class (they call the class's own, slots 19 and
    // 20) and its edit step (it calls the instance's edit routine)
    WidgetInstance* (*f03fill)(FrameRecord* frame, RegionRecord* region, void* argument);
    int (*fmabedx)(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int event, int action);
    WidgetInstance* (*f03copy)(FrameRecord* frame, void* request, WidgetRecord* source, RegionRecord* region);
    // the parent steps that make an instance in the region: a new one, one from a stored
    // widget, a copy of `source`'s. Each makes the instance record, its widget record and its
    // instance list, keeps the class's object, frame callbacks and frame service handle, and
    // puts the instance in *instance; 0 done, else the error code (3 memory, 4 a stored widget
    // that cannot be read) with nothing made
    int (*fmabfil)(FrameRecord* frame, RegionRecord* region, void* argument, WidgetInstance** instance, MemoryPool* pool, void* object,
                   const FrameCallbacks* callbacks, const FrameCallbacks* zero, void* services);
    int (*fmabred)(FrameRecord* frame, RegionRecord* region, const StoredWidget* request, WidgetInstance** instance, MemoryPool* pool,
                   void* object, const FrameCallbacks* callbacks, const FrameCallbacks* zero, void* services);
    int (*fmabcpy)(FrameRecord* frame, WidgetRecord* source, RegionRecord* region, WidgetInstance** instance, MemoryPool* pool,
                   void* object, const FrameCallbacks* callbacks, const FrameCallbacks* zero, void* services);
    // an item's index by name (0: none); the removal of item `index` (the list a sublist item
    // names is not freed: its owner frees it); 0 success
    int (*slsrchn)(int list, const char* name, int length);
    int (*slditm)(int list, int index);
    // the frame's command line is brought up to date after a print or a dialog
    int (*xncdrcm)(FrameRecord* frame);
    // a host-callable handle of a tracking feedback routine (null when none can be made)
    void* (*vir2g)(TrackFeedback routine);
    int (*yugsmsm)(int device, const std::int16_t* bounds, void* handle, void* record, int a, int b, int c);
};

// Module side: the routines under their own names.
inline const WindowRoutines& window_host() { return *host().window; }
inline int yuginfo(int d, WindowDeviceInfo* i) { return window_host().yuginfo(d, i); }
inline int yugfesl(int d) { return window_host().yugfesl(d); }
inline int yugsclr(int d, int c) { return window_host().yugsclr(d, c); }
inline int yugstyl(int d, int w, int s, int a, int b) { return window_host().yugstyl(d, w, s, a, b); }
inline int yugclip(int d, const std::int16_t* box, int on) { return window_host().yugclip(d, box, on); }
inline int yugline(int d, int x1, int y1, int x2, int y2) { return window_host().yugline(d, x1, y1, x2, y2); }
inline int yugrect(int d, int x, int y, int w, int h, int f) { return window_host().yugrect(d, x, y, w, h, f); }
inline int yugbagg(void** b, int n, int z, void* t) { return window_host().yugbagg(b, n, z, t); }
inline int yugdbag(int d, void** b, int n, int z) { return window_host().yugdbag(d, b, n, z); }
inline int yugwagg(int d, void* b, const std::int16_t* p, int n, PolylineMode m)
{
    return window_host().yugwagg(d, b, p, n, static_cast<int>(m));
}
inline int yugfagg(void* b) { return window_host().yugfagg(b); }
inline int yugpblt(int s, int sx, int sy, int t, int tx, int ty, int w, int h) { return window_host().yugpblt(s, sx, sy, t, tx, ty, w, h); }
inline int gtrfont(int d, std::int32_t f) { return window_host().gtrfont(d, f); }
inline int gtrtext(int d, int x, int y, const char* t, int n, std::int32_t f) { return window_host().gtrtext(d, x, y, t, n, f); }
inline int gtrtxsz(int d, std::int32_t f, const char* t, int n, TextExtent* e) { return window_host().gtrtxsz(d, f, t, n, e); }
inline int gtrqtbp(int d, std::int32_t f, const char* t, int n, std::int16_t* b) { return window_host().gtrqtbp(d, f, t, n, b); }
inline int gtrqfta(int d, std::int32_t f, FontMetrics* m) { return window_host().gtrqfta(d, f, m); }
inline int gtrgtft(int d, std::int32_t* f, const FontAttributes* a) { return window_host().gtrgtft(d, f, a); }
inline int xugc2r(const char* name, std::uint16_t* rgb) { return window_host().xugc2r(name, rgb); }
inline int wuglclr(ColourRecord* r, int n, void* t) { return window_host().wuglclr(r, n, t); }
inline int wugqclr(int c, ColourRecord* r, void* t) { return window_host().wugqclr(c, r, t); }
inline int slnitem(int l) { return window_host().slnitem(l); }
inline int slitype(int l, int i) { return window_host().slitype(l, i); }
inline int slitmd(int l, int i, double* v) { return window_host().slitmd(l, i, v); }
inline int slitmc(int l, int i, char* f, int n, int* len) { return window_host().slitmc(l, i, f, n, len); }
inline int slitml(int l, int i) { return window_host().slitml(l, i); }
inline int slfind(int l, const char* name, int n) { return window_host().slfind(l, name, n); }
inline int slgnl(int l, const char* name, int n) { return window_host().slgnl(l, name, n); }
inline int slgnd(int l, const char* name, int n, double* v) { return window_host().slgnd(l, name, n, v); }
inline int slgnc(int l, const char* name, int n, char* f, int fl, int* len) { return window_host().slgnc(l, name, n, f, fl, len); }
inline int slgetnv(int l, int i, double* v) { return window_host().slgetnv(l, i, v); }
inline int slfree(int l, int mode, FrameEnvironment* e) { return window_host().slfree(l, mode, e); }
inline int slfree(int l) { return slfree(l, 0, nullptr); }
inline int slcopy(int l, int* c) { return window_host().slcopy(l, c); }
inline int slsnp(int l, void* p, const char* n, int len, int r, int i) { return window_host().slsnp(l, p, n, len, r, i); }
inline int slgnp(int l, const char* n, int len, void** p) { return window_host().slgnp(l, n, len, p); }
inline int posargs(MethodArguments* a, int mn, int mx, const int* types, MethodArgument* out)
{
    return window_host().posargs(a, mn, mx, types, out);
}
inline int virv2g(WidgetMethod* r, void* b, int n, void* t, void* p) { return window_host().virv2g(r, b, n, t, p); }
inline int rmsetbs(RegionManager* m, int v) { return window_host().rmsetbs(m, v); }
inline int rmblast(RegionManager* m, WidgetRecord* w, void* a) { return window_host().rmblast(m, w, a); }
inline int fmabpfs(int list, FontAttributes* a) { return window_host().fmabpfs(list, a); }
inline int yuggose(int w, int h, int* d) { return window_host().yuggose(w, h, d); }
inline int slnewl(const char* t, int n, int* l) { return window_host().slnewl(t, n, l); }
inline int fmdsmsg(FrameRecord* f, int c, int n, const char* t, int len) { return window_host().fmdsmsg(f, c, n, t, len); }
inline int rmpmsg(FrameRecord* f, const char* t, int n) { return window_host().rmpmsg(f, t, n); }
inline int yugecur(FrameRecord* f, int shape) { return window_host().yugecur(f, shape); }
inline int xuupwnd(FrameRecord* f) { return window_host().xuupwnd(f); }
inline int fmpumnu(FrameRecord* f, const PopupMenuEntry* e, int n) { return window_host().fmpumnu(f, e, n); }
inline int afxqf(FrameRecord* f, const char* entry, DialogBlock* b) { return window_host().afxqf(f, entry, b); }
inline int yugctrk(int d, const std::int16_t* s, std::int16_t* r) { return window_host().yugctrk(d, s, r); }
inline int slsrchn(int l, const char* n, int len) { return window_host().slsrchn(l, n, len); }
inline int slditm(int l, int i) { return window_host().slditm(l, i); }
inline int xncdrcm(FrameRecord* f) { return window_host().xncdrcm(f); }
inline void* vir2g(TrackFeedback r) { return window_host().vir2g(r); }
inline int yugsmsm(int d, const std::int16_t* b, void* h, void* r, int x, int y, int z)
{
    return window_host().yugsmsm(d, b, h, r, x, y, z);
}
inline int xncpcmd(FrameRecord* f, const char* c, int n) { return window_host().xncpcmd(f, c, n); }
inline int xuschlp(FrameRecord* f, const char* e, int n) { return window_host().xuschlp(f, e, n); }
inline int yuggpdb(FrameRecord* f, std::int32_t* d) { return window_host().yuggpdb(f, d); }
inline int yuggpre(FrameRecord* f, int* d) { return window_host().yuggpre(f, d); }
inline int yugorgn(int d, int x, int y) { return window_host().yugorgn(d, x, y); }
inline int yugrdim(int d, ImageRecord* i, int x, int y, int w, int h) { return window_host().yugrdim(d, i, x, y, w, h); }
inline int wugfrdi(ImageRecord* i) { return window_host().wugfrdi(i); }
inline int yuggcle(FrameRecord* f, int* d, int w, int h, const char* t, const char* o) { return window_host().yuggcle(f, d, w, h, t, o); }
inline int wiloadv(FrameRecord* f, const char* n, void** h) { return window_host().wiloadv(f, n, h); }
inline int viidb2g(void* h, ImageModuleEntry* e) { return window_host().viidb2g(h, e); }
inline int widelet(void* h) { return window_host().widelet(h); }
inline int slfile(const char* n, int len, int* l) { return window_host().slfile(n, len, l); }
inline int xjsymgc(const char* n, char* f, int fl, int* len) { return window_host().xjsymgc(n, f, fl, len); }
inline const WindowClassRecord* fmabotp(const WindowClassRecord* r, const std::int32_t* k, int s) { return window_host().fmabotp(r, k, s); }
inline int afiniob(const char* n, FrameRecord* f, int a, int b, int c) { return window_host().afiniob(n, f, a, b, c); }
inline ListHeader* slistp(int l, FrameEnvironment* e) { return window_host().slistp(l, e); }
inline const char* afcache(FrameEnvironment* e, int n) { return window_host().afcache(e, n); }
inline int posend(ListHeader* l, int id, const char* rn, int rl, const char* n, int nl, MethodArguments* a, FrameRecord* f, int fl)
{
    return window_host().posend(l, id, rn, rl, n, nl, a, f, fl);
}
inline int affrapl(FrameRecord* f, int l, int k, RegionRecord* r, std::int32_t* id, int a, int b, int c, int d)
{
    return window_host().affrapl(f, l, k, r, id, a, b, c, d);
}
inline int afplist(FrameRecord* f, const char* rn, int n, int len, int fl) { return window_host().afplist(f, rn, n, len, fl); }
inline int rmrgopt(RegionManager* m, RegionRecord* r, std::int32_t o, int on) { return window_host().rmrgopt(m, r, o, on); }
inline int rmrgxcc(RegionManager* m, RegionRecord* r, int on) { return window_host().rmrgxcc(m, r, on); }
inline int slsnd(int l, double v, const char* n, int len, int r, int i) { return window_host().slsnd(l, v, n, len, r, i); }
inline int slsnb(int l, int v, const char* n, int len, int r, int i) { return window_host().slsnb(l, v, n, len, r, i); }
inline int slgnb(int l, const char* n, int len, int* v) { return window_host().slgnb(l, n, len, v); }
inline int slsnl(int l, int s, const char* n, int len, int r, int i) { return window_host().slsnl(l, s, n, len, r, i); }
inline int afstklb(FrameRecord* f, const WidgetLabel* l) { return window_host().afstklb(f, l); }
inline int fmabrsz(FrameRecord* f, WidgetRecord* w, int k, void* a) { return window_host().fmabrsz(f, w, k, a); }
inline int afsend(FrameEnvironment* e, int id, int l, int fl, const char* n, int len, MethodArguments* a)
{
    return window_host().afsend(e, id, l, fl, n, len, a);
}
inline int slinsd(int l, double v, const char* n, int len, int p) { return window_host().slinsd(l, v, n, len, p); }
inline int slsattr(int l, int i, int a, int b) { return window_host().slsattr(l, i, a, b); }
inline int slsni(int l, int v, const char* n, int len, int r, int i) { return window_host().slsni(l, v, n, len, r, i); }
inline const WindowSystemBlock* xugtcbp() { return window_host().xugtcbp(); }
inline int fmaberr(FrameRecord* f, RegionRecord* r, void* a, WidgetInstance** i, MemoryPool* p, int c, int code, int z)
{
    return window_host().fmaberr(f, r, a, i, p, c, code, z);
}

inline int fmabfil(FrameRecord* f, RegionRecord* r, void* a, WidgetInstance** i, MemoryPool* p, void* o, const FrameCallbacks* c,
                   const FrameCallbacks* z, void* s)
{
    return window_host().fmabfil(f, r, a, i, p, o, c, z, s);
}
inline int fmabred(FrameRecord* f, RegionRecord* r, const StoredWidget* q, WidgetInstance** i, MemoryPool* p, void* o,
                   const FrameCallbacks* c, const FrameCallbacks* z, void* s)
{
    return window_host().fmabred(f, r, q, i, p, o, c, z, s);
}
inline int fmabcpy(FrameRecord* f, WidgetRecord* w, RegionRecord* r, WidgetInstance** i, MemoryPool* p, void* o, const FrameCallbacks* c,
                   const FrameCallbacks* z, void* s)
{
    return window_host().fmabcpy(f, w, r, i, p, o, c, z, s);
}

}  // namespace qel
