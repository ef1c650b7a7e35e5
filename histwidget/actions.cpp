// The window's user-level actions: print, export, report, the properties and option
// dialogs, refresh, help, the widget label, and dragging the current inset.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/textnum.h"
#include "histwidget/methods.h"
#include "histwidget/window.h"

namespace qel {

namespace {

// State shared by drag_inset and the feedback mvinset, passed through the host as an untyped
// pointer. It lives on drag_inset's stack, so it is valid only while that call is running.
struct DragRecord {
    HistogramObject* object;
    FrameRecord* frame;
    // The last pointer position in window coordinates, after clamping to the bounds.
    std::int16_t previous[2];
    // The widget's origin in the window, fixed for the whole drag; subtracting it turns window
    // coordinates into widget ones.
    std::int16_t origin[2];
    // Left, top, right, bottom of the area to restore, in widget coordinates and one pixel larger
    // than the outline on each side.
    std::int16_t erase[4];
    // The plot area as left, top, right, bottom in window coordinates.
    std::int16_t bounds[4];
    std::int32_t axes_colour;
    std::int32_t outline[4];  // x, y, width, height (window coordinates)
    std::uint8_t outline_shown;
};

// Declared ahead because drag_inset calls it before its definition.
void hand_label(FrameRecord* frame, WidgetInstance* instance);

// The first curve's inset when curves are shown and exist, otherwise the data inset. The result
// points into the object, so changes made through it stay, and it is never null.
HistogramInset* current_inset(HistogramObject* o)
{
    if (o->curves_shown && o->curves != nullptr && o->curve_count > 0) return &o->curves[0].merged_inset;
    return &o->data_inset;
}

// Tracks the pointer while mvinset moves an outline, and moves the inset itself only after a
// release inside the plot area. Until then the object is untouched, so an abandoned drag needs
// only the outline removed.
void drag_inset(HistogramObject* o, FrameRecord* frame, int sx, int sy)
{
    HistogramInset* inset = current_inset(o);
    const int px = o->pointer_x, py = o->pointer_y;
    // the border counts as inside here
    if (!inset->shown || px < inset->x || px > inset->x + inset->box_width || py < inset->y || py > inset->y + inset->box_height) return;
    const HistogramLayout& l = o->layout;
    DragRecord r{};
    r.object = o;
    r.frame = frame;
    // The scroll offset is taken off because the bounds are compared with pointer positions in the
    // window.
    r.bounds[0] = pixel16(double(l.plot_left) + o->origin_x - sx);
    r.bounds[1] = pixel16(double(l.plot_top) + o->origin_y - sy);
    r.bounds[2] = pixel16(double(r.bounds[0]) + l.plot_width);
    r.bounds[3] = pixel16(double(r.bounds[1]) + l.plot_height);
    r.origin[0] = o->origin_x;
    r.origin[1] = o->origin_y;
    // The starting pointer position; mvinset moves the outline by differences from it, so the
    // point where the inset was gripped stays under the pointer.
    r.previous[0] = pixel16(double(px) + o->origin_x);
    r.previous[1] = pixel16(double(py) + o->origin_y);
    r.axes_colour = o->colours.axes;
    r.outline[0] = inset->x + o->origin_x;
    r.outline[1] = inset->y + o->origin_y;
    r.outline[2] = inset->box_width;
    r.outline[3] = inset->box_height;
    // the host calls the feedback through a handle of its own making
    void* feedback = vir2g(mvinset);
    // Nothing has been changed on screen up to here, so a refusal can simply return.
    if (feedback == nullptr || yugsmsm(frame->window_device, r.bounds, feedback, &r, 0, 0, 0) != 0) return;
    yugecur(frame, cursor_move);
    xuupwnd(frame);
    std::int16_t release[2] = {0, 0};
    // mvinset is called during this call and updates r; the code below reads what it left there.
    const int rc = yugctrk(frame->window_device, r.previous, release);
    // mvinset erases an outline only when it draws the next one, so the last one is removed here
    // by copying from the widget's own device. If the pointer never moved, there is nothing to
    // erase.
    if (r.outline_shown) {
        const std::int16_t* e = r.erase;
        yugpblt(o->window_device, e[0], e[1], frame->window_device, e[0] + o->origin_x, e[1] + o->origin_y, e[2] - e[0], e[3] - e[1]);
    }
    // Takes off the clip that mvinset set on the frame's window.
    yugclip(frame->window_device, nullptr, 0);
    // The comparison is strict: a release exactly on the edge of the plot area leaves the inset
    // where it was.
    if (rc == 0 && r.bounds[0] < release[0] && release[0] < r.bounds[2] && r.bounds[1] < release[1] && release[1] < r.bounds[3]) {
        // Marks the position as chosen by hand, and the outline's final corner is stored in widget
        // coordinates. This comes before hstinit, which works on the object as it then stands.
        inset->position_fixed = 1;
        inset->x = pixel16(double(r.outline[0]) - o->origin_x);
        inset->y = pixel16(double(r.outline[1]) - o->origin_y);
        yugclip(o->window_device, nullptr, 0);
        auto* widget = static_cast<WidgetRecord*>(o->widget);
        hand_label(frame, widget != nullptr ? widget->instance : nullptr);
        hstinit(o, 1);
        o->full_redraw_pending = 1;
        request_redraw(o);
    }
}

// A dialog's argument list: an empty list whose item WIDGET names the widget's instance list
// (0 when no list can be made).
int dialog_arguments(WidgetInstance* instance)
{
    int list = 0;
    if (slnewl("()", 2, &list) != 0) return 0;
    if (instance != nullptr && slsnl(list, instance->list, "WIDGET", 6, 1, 1) != 0) {
        // Frees the new list alone; the instance list belongs to the widget. Callers free a
        // returned list in the same way for the same reason.
        slfree(list, free_list_only, nullptr);
        return 0;
    }
    return list;
}

// The properties dialog: the widget's instance list carries the dialog's three maps while it
// runs; what it changed, it tells the widget through the widget's methods, which set the
// change flags. Applied only when it ends with OK (3030).
void properties_dialog(HistogramObject* o, FrameRecord* frame, WidgetInstance* instance)
{
    static const char* const map_names[3] = {"Name map", "Color map", "Symbol map"};
    FrameEnvironment* environment = frame->environment;
    const int list = dialog_arguments(instance);
    if (list == 0) return;
    // the maps hang on the instance list as it is now (the dialog may replace the widget's)
    const int owner = instance != nullptr ? instance->list : 0;
    int maps[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        // A map that cannot be made stays 0, and the dialog still runs without it.
        if (slnewl("()", 2, &maps[k]) != 0) maps[k] = 0;
        else if (slsnl(owner, maps[k], map_names[k], static_cast<int>(std::strlen(map_names[k])), 1, 1) != 0)
            slfree(maps[k], 0, environment);
    }
    DialogBlock block{list, 0, 'E'};
    // The environment's dialog state is cleared for the run and put back afterwards, so the dialog
    // does not start with the caller's state.
    const std::int32_t dialog_state = environment != nullptr ? environment->dialog_state : 0;
    if (environment != nullptr) environment->dialog_state = 0;
    const int rc = afxqf(frame, "PROPERTY", &block);
    if (rc != 0) xpmlog(msg::histprint::dialog_could_not_run, "QELHELP", "XUMX", "PROPERTY", "FRAME");
    if (environment != nullptr) environment->dialog_state = dialog_state;
    slfree(list, free_list_only, environment);  // the instance list it names is the widget's
    // each map that still hangs where it was put is freed and its item taken off (one whose
    // list went with the dialog went with it)
    for (int k = 0; k < 3; ++k) {
        const int index = slsrchn(owner, map_names[k], static_cast<int>(std::strlen(map_names[k])));
        if (maps[k] == 0 || index < 1 || slitml(owner, index) != maps[k]) continue;
        slfree(maps[k], 0, environment);
        slditm(owner, index);
    }
    if (rc != 0 || block.end_code != dialog_end_ok) return;
    // Taken before the flags are reset below; otherwise the redraw at the end would never be
    // requested.
    const bool changed = o->fonts_changed || o->colours_changed || o->lines_changed || o->widths_changed;
    // Changed fonts and lines are followed by hstinit, while colours alone need only their setter
    // and the redraw.
    if (o->fonts_changed) {
        hstfset(o, 0);
        hstinit(o, 1);
    }
    if (o->colours_changed) hstcset(o, 0);
    if (o->lines_changed || o->widths_changed) {
        hstlset(o, 0);
        hstinit(o, 1);
    }
    o->colours_changed = o->fonts_changed = o->lines_changed = o->widths_changed = 0;
    if (changed) {
        o->full_redraw_pending = 1;
        request_redraw(o);
    }
}

// The print, export and report option dialogs: they act unless they end with 3030.
void options_dialog(HistogramObject* o, FrameRecord* frame, WidgetInstance* instance, int action)
{
    static const char* const entries[3] = {"ATTRPFL9", "ATTRUMX1", "ATTRUMX2"};
    // Gives 1 for print, 2 for export and 3 for report, so the three option actions must have
    // consecutive codes in that order. kind - 1 indexes both the entry names and output_options.
    const int kind = action - action_print_options + 1;
    FrameEnvironment* environment = frame->environment;
    const int list = dialog_arguments(instance);
    if (list == 0) return;
    // Put in as 0 beforehand, so a dialog that never sets the item reads as a request to store the
    // options without running the output.
    if (slsnd(list, 0, "_CMD_", 5, 1, 1) != 0) {
        slfree(list, free_list_only, environment);
        return;
    }
    DialogBlock block{list, 0, 'E'};
    const std::int32_t dialog_state = environment != nullptr ? environment->dialog_state : 0;
    if (environment != nullptr) environment->dialog_state = 0;
    const int rc = afxqf(frame, entries[kind - 1], &block);
    if (rc != 0) xpmlog(msg::histprint::dialog_could_not_run, "QELHELP", "XUMX", entries[kind - 1], "FRAME");
    xncdrcm(frame);
    if (environment != nullptr) environment->dialog_state = dialog_state;
    double command = 0;
    // Has to be read before the list is freed on the next line.
    if (slgnd(list, "_CMD_", 5, &command) != 0) command = 0;
    slfree(list, free_list_only, environment);
    if (rc != 0 || block.end_code == dialog_end_ok) return;
    // The options are taken over even when no command follows; only the output itself depends on
    // the command.
    hstpset(o, 0, kind);
    if (command == 0) return;
    std::int32_t description = 0;
    if (kind == 1) {
        // Printing is passed to the frame as a DMPRINT command, whereas export and report run
        // directly below.
        if (yuggpdb(frame, &description) == 0) xncpcmd(frame, "DMPRINT", 7);
    } else {
        yugecur(frame, cursor_busy);
        hstxprt(o, &o->output_options[kind - 1]);
        yugecur(frame, cursor_arrow);
    }
}

// The widget's label (its instance list's label item) handed to the frame; nothing when empty.
void hand_label(FrameRecord* frame, WidgetInstance* instance)
{
    if (instance == nullptr) return;
    FrameEnvironment* environment = frame->environment;
    // The item's name comes from the environment's table when it is already there, and from
    // afcache otherwise.
    const char* item = environment != nullptr && environment->names != nullptr && standard_name_label < environment->name_count &&
                               environment->names[standard_name_label] != nullptr
                           ? environment->names[standard_name_label]
                           : afcache(environment, standard_name_label);
    WidgetLabel label{};
    int length = 0;
    if (item == nullptr || slgnc(instance->list, item, name_terminated, label.text, sizeof label.text, &length) != 0) return;
    // The length is clamped to the buffer before stripping, so a longer reported length cannot
    // make wzstrip work past the end of the text.
    length = wzstrip(label.text, std::clamp(length, 0, static_cast<int>(sizeof label.text)));
    if (length < 1) return;
    label.length = static_cast<std::int16_t>(length);
    label.list = instance->list;
    afstklb(frame, &label);
}

}  // namespace

// The widget's event entry: refreshes the object's window handles, resolves a pending event and
// hands over to hstoinp. It returns 0 on every path, so the caller cannot tell whether anything
// was done.
int edit(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int event, int action)
{
    if (widget == nullptr || widget->instance == nullptr || widget->instance->object == nullptr) return 0;
    auto* o = static_cast<HistogramObject*>(widget->instance->object);
    // The window handles are taken only from a running frame, and the device only when a region is
    // given; otherwise the object keeps those it has.
    if (frame != nullptr && (frame->flags & frame_running) != 0) {
        o->window_record = frame->window_record;
        if (region != nullptr) o->window_device = region->device;
    }
    if (event == edit_pending) {
        // the window's pending event is the one to act on
        event = frame != nullptr ? frame->pending_event : 0;
        if (event == edit_pending_skip || event == edit_pending_skip_2) return 0;
    }
    hstoinp(o, nullptr, event, action);
    return 0;
}

int hstoinp(HistogramObject* o, void*, int event, int action)
{
    auto* frame = static_cast<FrameRecord*>(o->frame);
    auto* widget = static_cast<WidgetRecord*>(o->widget);
    if (frame == nullptr || widget == nullptr) return 0;
    WidgetInstance* instance = widget->instance;
    std::int32_t description = 0;
    // the scroll positions and the widget's origin as they are now (the frame may have
    // scrolled or moved the region since the last call)
    const auto* region = static_cast<const RegionRecord*>(o->region);
    // Scroll positions count from 1, so position 1 means an offset of 0. A zero in element 3 also
    // gives 0.
    const int sx = region != nullptr && region->hscroll[3] != 0 ? region->hscroll[2] - 1 : 0;
    const int sy = region != nullptr && region->vscroll[3] != 0 ? region->vscroll[2] - 1 : 0;
    // Must come before the dispatch, because drag_inset converts between widget and window
    // coordinates with this origin.
    compute_origin(o);
    switch (event) {
    case edit_label: hand_label(frame, instance); return 0;
    case edit_redraw:
    case edit_redraw_2: request_redraw(o); return 0;
    case edit_drag: drag_inset(o, frame, sx, sy); return 0;
    case edit_action: break;
    default: return 0;
    }
    switch (action) {
    case action_print:
    case action_print_command:
        // Comes before the busy cursor, so a failure here leaves the cursor alone.
        if (yuggpdb(frame, &description) != 0) return 0;
        yugecur(frame, cursor_busy);
        hstpset(o, 0, 1);
        hstprnt(o);
        xncdrcm(frame);
        yugecur(frame, cursor_arrow);
        return 0;
    case action_export:
    case action_report: {
        const int kind = action == action_export ? 2 : 3;
        yugecur(frame, cursor_busy);
        // The stored options are loaded before the output starts, since hstxprt gets the options
        // record that belongs to the same kind.
        hstpset(o, 0, kind);
        hstxprt(o, &o->output_options[kind - 1]);
        yugecur(frame, cursor_arrow);
        return 0;
    }
    case action_properties: properties_dialog(o, frame, instance); return 0;
    case action_refresh:
        hstinit(o, 0);
        o->full_redraw_pending = 1;
        request_redraw(o);
        return 0;
    case action_help:
        if (auto* window = static_cast<WindowRecord*>(frame->window_record); window != nullptr) window->flags &= ~window_flag_help;
        xuschlp(frame, "PFDHELP", 7);
        return 0;
    case action_print_options:
    case action_export_options:
    case action_report_options: options_dialog(o, frame, instance, action); return 0;
    default: return 0;  // zoom, dump and unknown codes
    }
}

// Called by the host for each pointer movement in a drag: restores what the old outline covered,
// then draws the outline at the new place. Returns 1 only when the record or the point is missing.
int mvinset(int device, void* record, const std::int16_t* point)
{
    auto* r = static_cast<DragRecord*>(record);
    if (r == nullptr || point == nullptr) return 1;
    HistogramObject* o = r->object;
    // The old outline must go before r->erase is overwritten below, as that is the only note of
    // where it was.
    if (r->outline_shown) {
        const std::int16_t* e = r->erase;
        yugpblt(o->window_device, e[0], e[1], device, e[0] + r->origin[0], e[1] + r->origin[1], e[2] - e[0], e[3] - e[1]);
    }
    // The pointer is held within the plot area, so leaving it stops the outline at the edge. From
    // 100, a pointer at 130 with a right bound of 120 moves the outline by 20 and stores 120.
    const int x = std::clamp<int>(point[0], r->bounds[0], r->bounds[2]);
    const int y = std::clamp<int>(point[1], r->bounds[1], r->bounds[3]);
    yugecur(r->frame, cursor_move);
    xuupwnd(r->frame);
    // Only the pointer is clamped, not the box, so parts of the outline may reach past the plot
    // area; the clip keeps them from being drawn there.
    yugclip(device, r->bounds, 1);
    r->outline[0] += x - r->previous[0];
    r->outline[1] += y - r->previous[1];
    yugsclr(device, r->axes_colour);
    yugstyl(device, 1, 0, 1, 0);
    yugrect(device, r->outline[0], r->outline[1], r->outline[2], r->outline[3], 0);
    // The extra pixel on each side makes the restored area cover the drawn border completely: a
    // box 50 wide is erased over 52.
    r->erase[0] = pixel16(double(r->outline[0]) - r->origin[0] - 1);
    r->erase[1] = pixel16(double(r->outline[1]) - r->origin[1] - 1);
    r->erase[2] = pixel16(double(r->outline[0]) - r->origin[0] + r->outline[2] + 1);
    r->erase[3] = pixel16(double(r->outline[1]) - r->origin[1] + r->outline[3] + 1);
    r->previous[0] = static_cast<std::int16_t>(x);
    r->previous[1] = static_cast<std::int16_t>(y);
    // Tells the next call, and drag_inset at the end, that an outline is on the screen.
    r->outline_shown = 1;
    return 0;
}

}  // namespace qel
