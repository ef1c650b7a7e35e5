// The histogram window: the window class's methods, the event and edit routines, the
// user-level actions, printing and export. Only the window-class module uses these.
#pragma once
#include "histwidget/model.h"
#include "host/message_id.h"

namespace qel {

// Host event numbers the event routine answers.
enum WidgetEventCode : int {
    event_initialise = 12,
    event_redraw_flag = 13,
    event_size = 30,
    event_arguments = 62,
    event_method = 119,
    event_realise = 154,
    event_popup = 260,
    event_initialise_copy = 269,
    event_tab_in = 270,
    event_arguments_2 = 271,
    event_motion = 452,
    event_keys_off = 487,
    event_keys_on = 488,
    event_nothing = 775,
};
inline constexpr int event_parent_too = 350;

// Edit events and the actions of event 1024.
enum EditEventCode : int {
    edit_label = 1022,
    edit_action = 1024,
    edit_redraw = 1029,
    edit_drag = 1031,
    edit_redraw_2 = 1032,
    edit_pending = 1033,
    edit_pending_skip = 1030,
    edit_pending_skip_2 = 1034,
};
enum HistogramAction : int {
    action_print = 1,
    action_export = 2,
    action_report = 3,
    action_properties = 4,
    action_refresh = 5,
    action_zoom = 8,
    action_help = 9,
    action_dump = 11,
    action_print_options = 12,
    action_export_options = 13,
    action_report_options = 14,
    action_print_command = 3045,
};

inline constexpr int cursor_busy = 1;
inline constexpr int cursor_arrow = 2;
inline constexpr int cursor_move = 5;

// The class entry's table (the module's entry hands it to the host).
int register_window_class(WindowClassRequest* request);

int fmohstn(int list, WidgetInstance* instance, FrameRecord* frame, MethodArguments* arguments, void* ignored, int event);
int edit(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int event, int action);
int hstoinp(HistogramObject* object, void* ignored, int event, int action);
int hstfore(HistogramObject* object, std::int32_t background, std::int32_t* out);
void draw_tip(HistogramObject* object, int device, const HistogramInset* inset, int x, int y);
int mvinset(int device, void* record, const std::int16_t* point);

// Preference reader of one options block: kind 1 print, 2 export, 3 report (others print).
int hstpset(HistogramObject* object, int list, int kind);
void output_defaults(HistogramOutputOptions* block);

// Printing and export.
void hstprnt(HistogramObject* object);
int sggrlpf(int window_device, int printer, std::int32_t window_font, double x_scale, double y_scale, std::int32_t* printer_font);
void hstxprt(HistogramObject* object, HistogramOutputOptions* block);
int expcle(HistogramObject* copy, const char* target, const char* options);

// A catalog message's text on the frame's message line; false when the widget has no frame.
constexpr int message_line_capacity = 400;
bool show_in_frame(HistogramObject* object, int catalog, int number, const char* text, int length);
// A catalog message on the frame's message line (the arguments, when given, fill its {s}),
// else in the log, with them too.
template <class M, class... A>
void show_message(HistogramObject* object, M message, A... argument)
{
    char text[message_line_capacity];
    const int n = xpmstra(text, message_line_capacity, message, argument...);
    if (!show_in_frame(object, M::catalog, message.number, text, n)) xpmlog(message, argument...);
}
// The widget's origin in its window: the positions less the scroll offsets of its region and
// every region above it.
void compute_origin(HistogramObject* object);
// The redraw request of the window: region flags, then the region manager redraws.
void request_redraw(HistogramObject* object);
// The image module: loaded and initialised, or null with nothing kept.
ImageModuleObject* load_image_module(HistogramObject* object);
void release_image_module(HistogramObject* object);

}  // namespace qel
