// The histogram window on screen: GTK events become the widget's events (motion 452, the
// popup menu 260, the inset drag 1031, a size change), and the frame's routines become a
// GtkMenu, GtkDialogs, a pointer grab, the status bar and the clipboard.
#include "qelhost/win/gtk/gtk_frame.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace qelhost {

// Shows the surface the widget draws on in a GTK drawing area and passes input both ways through
// one shared frame record, which GTK callbacks receive as user data and the host's routines fetch
// from the host's window pointer. A press enters the widget, which may call back for a menu,
// dialog or drag; these run a nested main loop and return their answer like plain calls. A close
// that arrives during such a loop is only noted, the loop is ended, and the press handler closes
// once the widget's code has returned. GTK must be started before a frame is opened, and the
// widget window must outlive the frame, which keeps only a pointer to it.
struct GtkFrame {
    WidgetWindow* window = nullptr;
    GtkWidget* top = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* status = nullptr;
    guint status_context = 0;
    bool closed = false;
    bool close_pending = false;  // closed while a menu, dialog or drag was open
    int nested = 0;              // menus, dialogs and drags running
    // Set only while menu() waits, so that on_delete can end the wait; track_loop and open_dialog
    // serve track() and dialog() in the same way.
    GMainLoop* menu_loop = nullptr;
    GtkWidget* open_dialog = nullptr;
    // The outer loop, set only inside gtk_frame_run. It is null when the window is driven by
    // gtk_frame_idle alone, so it is tested before each quit.
    GMainLoop* loop = nullptr;
    // tracking
    bool tracking = false;
    GMainLoop* track_loop = nullptr;
    // The routine, record and device are stored by track() for one drag, and on_motion uses them
    // only while tracking is true.
    qel::TrackFeedback feedback = nullptr;
    void* record = nullptr;
    int device = 0;
    std::int16_t release[2] = {0, 0};
    // timing of a size change until it is painted
    std::ostream* timing = nullptr;
    bool size_pending = false;
    std::chrono::steady_clock::time_point size_start;
};

namespace {

// Gives null once gtk_frame_destroy has cleared the host's window. The routines that use the
// result untested depend on being cleared from the host at the same time.
GtkFrame* frame_of(qel::FrameHost* host) { return static_cast<GtkFrame*>(host->window); }

// Copies the widget's finished surface to the screen and draws nothing of its own, so a repaint
// after the window was covered needs no call into the widget.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    if (f->window == nullptr) return FALSE;
    cairo_surface_t* surface = window_surface(f->window->frame.window_device);
    if (surface != nullptr) {
        // Cairo asks for a flush before a surface that may have been drawn on by other means is
        // read as a source.
        cairo_surface_flush(surface);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
    }
    // The flag makes one size change give one timing line; later repaints of the same size report
    // nothing.
    if (f->timing != nullptr && f->size_pending) {
        f->size_pending = false;
        const auto spent = std::chrono::steady_clock::now() - f->size_start;
        *f->timing << "qelhist: timing: resize to paint " << std::chrono::duration<double, std::milli>(spent).count() << " ms\n";
    }
    return TRUE;
}

// Runs at every allocation GTK makes, including those that leave the size as it was. Comparing
// with the region keeps the widget from being laid out again for nothing.
void on_size(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    WidgetWindow* w = f->window;
    if (w == nullptr || w->instance == nullptr) return;
    if (allocation->width != w->region.width || allocation->height != w->region.height) {
        f->size_pending = true;
        // A second size arriving before the paint restarts the clock, so the time reported counts
        // from the latest size.
        f->size_start = std::chrono::steady_clock::now();
        w->resize(allocation->width, allocation->height);
        gtk_widget_queue_draw(f->area);
    }
}

// During a drag the motion goes to the feedback routine track() was given, otherwise to the
// widget. Positions lose their fraction: 12.8 becomes 12.
gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    const std::int16_t point[2] = {static_cast<std::int16_t>(event->x), static_cast<std::int16_t>(event->y)};
    if (f->tracking) {
        f->feedback(f->device, f->record, point);
    } else if (f->window != nullptr) {
        f->window->motion(point[0], point[1]);
    }
    // Either call may have changed the surface, and the change reaches the screen only through a
    // new draw.
    gtk_widget_queue_draw(f->area);
    return TRUE;
}

// Closes the widget and ends the outer loop but only hides the window; the GTK widgets live until
// gtk_frame_destroy. Call it only when no menu, dialog or drag is running, because their callers
// are still inside the widget's code.
void close_now(GtkFrame* f)
{
    f->closed = true;
    if (f->window != nullptr) f->window->close();
    if (f->loop != nullptr) g_main_loop_quit(f->loop);
    if (f->top != nullptr) gtk_widget_hide(f->top);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    // GTK also sends double and triple clicks as press events of other types. Dropping them keeps
    // a double click from starting an action more than the two times its plain presses do.
    if (f->window == nullptr || f->tracking || f->closed || event->type != GDK_BUTTON_PRESS) return TRUE;
    // popup() and press() may stay here for as long as a menu, dialog or drag is open, with other
    // callbacks running meanwhile. That is why the close is looked at again after they return.
    if (event->button == 3) f->window->popup();
    else if (event->button == 1) f->window->press(static_cast<int>(event->x), static_cast<int>(event->y));
    // a close that came while the menu, a dialog or the drag was open happens now
    if (f->close_pending) close_now(f);
    else gtk_widget_queue_draw(f->area);
    return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    if (f->tracking && event->button == 1) {
        f->release[0] = static_cast<std::int16_t>(event->x);
        f->release[1] = static_cast<std::int16_t>(event->y);
        // Clearing the flag is how track() tells a real release from a drag that was cut short, so
        // it happens here and not in on_delete.
        f->tracking = false;
        if (f->track_loop != nullptr) g_main_loop_quit(f->track_loop);
    }
    return TRUE;
}

// Returns TRUE in both cases, since FALSE would let GTK destroy the window at once, even under a
// running menu or drag.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    // With nested above zero the widget's own code is still on the stack below this call, so
    // closing it now would pull it away from its caller. Ending the inner loop lets that code
    // return first.
    if (f->nested > 0) {
        // a menu, dialog or drag in progress ends first; the widget goes after it
        f->close_pending = true;
        if (f->track_loop != nullptr) g_main_loop_quit(f->track_loop);
        if (f->menu_loop != nullptr) g_main_loop_quit(f->menu_loop);
        // Answering Cancel makes gtk_dialog_run return, and dialog() then destroys the dialog
        // itself.
        if (f->open_dialog != nullptr) gtk_dialog_response(GTK_DIALOG(f->open_dialog), GTK_RESPONSE_CANCEL);
        return TRUE;
    }
    close_now(f);
    return TRUE;
}

// Also runs from inside gtk_frame_destroy, before the frame is deleted. The cleared pointers are
// what the host routines test before they touch a widget.
void on_destroy(GtkWidget*, gpointer data)
{
    auto* f = static_cast<GtkFrame*>(data);
    f->top = f->area = f->status = nullptr;
    f->closed = true;
    if (f->loop != nullptr) g_main_loop_quit(f->loop);
}

// ---- the frame's routines ----

void update(qel::FrameHost* host)
{
    // Only marks the area as needing a paint; on_draw copies the surface when the main loop next
    // gets to it.
    GtkFrame* f = frame_of(host);
    if (f->area != nullptr) gtk_widget_queue_draw(f->area);
}

void message_changed(qel::FrameHost* host)
{
    GtkFrame* f = frame_of(host);
    if (f->status == nullptr) return;
    // The status bar keeps a stack of messages, so the old one is removed first; otherwise each
    // new message would pile up on the last.
    gtk_statusbar_remove_all(GTK_STATUSBAR(f->status), f->status_context);
    gtk_statusbar_push(GTK_STATUSBAR(f->status), f->status_context, host->message_line.c_str());
}

void cursor_changed(qel::FrameHost* host)
{
    GtkFrame* f = frame_of(host);
    if (f->area == nullptr) return;
    GdkWindow* window = gtk_widget_get_window(f->area);
    // A widget has no GDK window until it is realised, so a cursor set before that is passed over
    // here.
    if (window == nullptr) return;
    const char* name = host->cursor == 5 ? "move" : host->cursor == 1 ? "wait" : "default";
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), name);
    gdk_window_set_cursor(window, cursor);
    // The GDK window holds its own reference to the cursor, so the one made here is given back.
    if (cursor != nullptr) g_object_unref(cursor);
}

// Lives on the stack of menu(), which waits on the loop while the handlers write to it. The choice
// stays 0 when the menu is dismissed without a pick.
struct MenuRun {
    GMainLoop* loop;
    int choice;
};

void on_menu_item(GtkMenuItem* item, gpointer data)
{
    static_cast<MenuRun*>(data)->choice = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "qel-choice"));
}

void on_menu_done(GtkMenuShell*, gpointer data)
{
    // the activate signal comes after deactivate: quit on the next turn of the loop
    g_idle_add(
        [](gpointer d) -> gboolean {
            g_main_loop_quit(static_cast<MenuRun*>(d)->loop);
            return G_SOURCE_REMOVE;
        },
        data);
}

// Shows the entries and waits for a pick. Returns the entry's position counted from 1, or 0 for no
// pick, no window, a menu that did not open, or a close during the wait.
int menu(qel::FrameHost* host, const qel::PopupMenuEntry* entries, int count)
{
    GtkFrame* f = frame_of(host);
    if (f->area == nullptr) return 0;
    MenuRun run{g_main_loop_new(nullptr, FALSE), 0};
    GtkWidget* m = gtk_menu_new();
    for (int i = 0; i < count; ++i) {
        // Entries without text are left out, but the numbering still follows the array: if the
        // second of three has no text, the third still answers 3.
        if (entries[i].text == nullptr) continue;
        const std::string label = window_display_text(entries[i].text, entries[i].length);
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        // The tooltip leaves out the last byte counted in help_length, while the label uses the
        // full length of its text.
        if (entries[i].help != nullptr)
            gtk_widget_set_tooltip_text(item, window_display_text(entries[i].help, entries[i].help_length - 1).c_str());
        g_object_set_data(G_OBJECT(item), "qel-choice", GINT_TO_POINTER(i + 1));
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &run);
        gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
    }
    gtk_widget_show_all(m);
    g_signal_connect(m, "deactivate", G_CALLBACK(on_menu_done), &run);
    gtk_menu_attach_to_widget(GTK_MENU(m), f->area, nullptr);
    // This is a copy of the event being handled, so it has to be freed; it is null when no GTK
    // event led here.
    GdkEvent* event = gtk_get_current_event();
    if (event != nullptr) {
        gtk_menu_popup_at_pointer(GTK_MENU(m), event);
        gdk_event_free(event);
    } else {
        // a scripted right click comes without an event: the menu opens where the pointer is
        // over the drawing, or at its centre
        GdkWindow* window = gtk_widget_get_window(f->area);
        const int width = gtk_widget_get_allocated_width(f->area), height = gtk_widget_get_allocated_height(f->area);
        GdkRectangle at{width / 2, height / 2, 1, 1};
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(f->area)));
        // The -1 start values fail the range test below, so without a pointer position the menu
        // stays at the centre: 300, 200 for an area of 600 by 400.
        int x = -1, y = -1;
        if (window != nullptr && pointer != nullptr) gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
        if (x >= 0 && y >= 0 && x < width && y < height) at = {x, y, 1, 1};
        if (window != nullptr) {
            // a right-button press of our own as its trigger, as a real click would give
            GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
            // gdk_event_free drops a reference to the event's window, so the event must be given
            // one of its own.
            trigger->button.window = GDK_WINDOW(g_object_ref(window));
            trigger->button.send_event = TRUE;
            trigger->button.time = GDK_CURRENT_TIME;
            trigger->button.x = at.x;
            trigger->button.y = at.y;
            trigger->button.button = 3;
            if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
            gtk_menu_popup_at_rect(GTK_MENU(m), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
            gdk_event_free(trigger);
        }
    }
    // The handlers are disconnected before the menu is destroyed, so that a late deactivate cannot
    // queue a quit on a loop already released.
    if (!gtk_widget_get_visible(m)) {
        // the menu could not open (no grab): there is nothing to wait for
        g_signal_handlers_disconnect_by_data(m, &run);
        g_main_loop_unref(run.loop);
        gtk_widget_destroy(m);
        return 0;
    }
    ++f->nested;
    f->menu_loop = run.loop;
    g_main_loop_run(run.loop);
    f->menu_loop = nullptr;
    --f->nested;
    g_main_loop_unref(run.loop);
    // A pick made while the window is closing is dropped, so the widget does not start a command
    // just before it goes.
    if (f->close_pending) run.choice = 0;
    gtk_widget_destroy(m);
    return run.choice;
}

// Runs a drag from the start point until button 1 is released. Returns 0 with the release point,
// or 1 when there is no window, the pointer could not be grabbed, or a close cut the drag short.
int track(qel::FrameHost* host, const std::int16_t* start, std::int16_t* release, const std::int16_t*, qel::TrackFeedback feedback,
          void* record, int device)
{
    GtkFrame* f = frame_of(host);
    if (f->area == nullptr) return 1;
    f->feedback = feedback;
    f->record = record;
    f->device = device;
    // Until a release is seen the answer is the start point, so the caller gets a defined position
    // from an interrupted drag too.
    f->release[0] = start[0];
    f->release[1] = start[1];
    f->tracking = true;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(f->area));
    // The grab sends all pointer events to the area, measured from its corner, even when the
    // pointer leaves it. Without it a release outside would be missed; with it, coordinates can be
    // negative or beyond the size.
    const GdkGrabStatus grabbed =
        gdk_seat_grab(seat, gtk_widget_get_window(f->area), GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr, nullptr, nullptr, nullptr);
    f->track_loop = g_main_loop_new(nullptr, FALSE);
    ++f->nested;
    // Without the grab the loop is not entered, as the release that should end it might not
    // arrive.
    if (grabbed == GDK_GRAB_SUCCESS) g_main_loop_run(f->track_loop);
    --f->nested;
    g_main_loop_unref(f->track_loop);
    f->track_loop = nullptr;
    if (grabbed == GDK_GRAB_SUCCESS) gdk_seat_ungrab(seat);
    // Only on_release clears the tracking flag during the drag. After a close or a failed grab it
    // is still true, so the result is 1.
    const bool ended = !f->tracking && !f->closed && !f->close_pending;
    f->tracking = false;
    release[0] = f->release[0];
    release[1] = f->release[1];
    return ended ? 0 : 1;
}

// Scales each channel from 0..1 to 0..255 with rounding: red 1, green 0.5, blue 0 gives CXFF8000,
// as 0.5 * 255 + 0.5 is 128, or 80 in hex.
std::string hex_colour(const GdkRGBA& c)
{
    char text[16];
    std::snprintf(text, sizeof text, "CX%02X%02X%02X", static_cast<int>(c.red * 255 + 0.5), static_cast<int>(c.green * 255 + 0.5),
                  static_cast<int>(c.blue * 255 + 0.5));
    return text;
}

// Picks one of three dialogs by entry name: a file chooser, the colour list, or a single title
// field for other names. Returns 1 only when there is no window; a cancel returns 0 with ok set to
// false.
int dialog(qel::FrameHost* host, const std::string& entry, DialogAnswer* answer)
{
    GtkFrame* f = frame_of(host);
    if (f->top == nullptr) return 1;
    if (entry == "ATTRUMX1") {
        // export options: the file to export to now, inside the export folder
        GtkWidget* chooser = gtk_file_chooser_dialog_new("Export the picture", GTK_WINDOW(f->top), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                         GTK_RESPONSE_CANCEL, "_Export", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        if (!host->export_dir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), host->export_dir.c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), (host->title + ".png").c_str());
        ++f->nested;
        f->open_dialog = chooser;
        // A close request answers Cancel, and the second test keeps an accept that comes together
        // with a close from counting.
        answer->ok = gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT && !f->close_pending;
        f->open_dialog = nullptr;
        --f->nested;
        if (answer->ok) {
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            // The chooser gives no name when the choice has no local path; export_file then stays
            // as it was although ok is true.
            if (name != nullptr) {
                answer->export_file = name;
                g_free(name);
            }
        }
        gtk_widget_destroy(chooser);
        return 0;
    }
    const bool properties = entry == "PROPERTY";
    GtkWidget* d = gtk_dialog_new_with_buttons(properties ? "Histogram properties" : "Output options", GTK_WINDOW(f->top), GTK_DIALOG_MODAL,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(d))), grid);
    // These names serve both as row labels and as the item names of the saved settings, so
    // changing the wording of a label changes what is stored.
    static const char* const colour_items[] = {"Background",   "Bars", "Bar Outline", "Distribution line", "Inset Background",
                                               "Inset Labels", "Axes", "Axis labels", "Tick mark labels"};
    std::vector<GtkWidget*> fields;
    if (properties) {
        int row = 0;
        for (const char* item : colour_items) {
            gtk_grid_attach(GTK_GRID(grid), gtk_label_new(item), 0, row, 1, 1);
            // The button is not given the widget's present colour, so what it shows means nothing
            // until the user picks one.
            GtkWidget* button = gtk_color_button_new();
            // GTK emits color-set only when the user changes the colour. The handler stores the
            // button itself merely as a non-null mark.
            g_signal_connect(button, "color-set",
                             G_CALLBACK(+[](GtkColorButton* b, gpointer) { g_object_set_data(G_OBJECT(b), "qel-set", b); }), nullptr);
            gtk_grid_attach(GTK_GRID(grid), button, 1, row++, 1, 1);
            fields.push_back(button);
        }
    } else {
        gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Title"), 0, 0, 1, 1);
        GtkWidget* title = gtk_entry_new();
        gtk_entry_set_max_length(GTK_ENTRY(title), 80);
        gtk_grid_attach(GTK_GRID(grid), title, 1, 0, 1, 1);
        fields.push_back(title);
    }
    gtk_widget_show_all(d);
    ++f->nested;
    f->open_dialog = d;
    answer->ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_OK && !f->close_pending;
    f->open_dialog = nullptr;
    --f->nested;
    // The fields are read before the dialog is destroyed, because they are destroyed with it.
    if (answer->ok && properties) {
        // Field i was made from colour_items[i] in the same order, so the index pairs each button
        // with its setting name.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            GdkRGBA c{};
            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(fields[i]), &c);
            // only the colours the user picked are saved
            if (g_object_get_data(G_OBJECT(fields[i]), "qel-set") != nullptr)
                answer->settings.push_back({"color", colour_items[i], hex_colour(c)});
        }
    } else if (answer->ok) {
        const char* group = entry == "ATTRPFL9" ? "print" : "report";
        answer->settings.push_back({group, "_TITLE_", gtk_entry_get_text(GTK_ENTRY(fields[0]))});
    }
    gtk_widget_destroy(d);
    return 0;
}

// Decodes the PNG bytes into a picture, since the clipboard takes a pixbuf and then offers it in
// formats of its own. Bytes that do not decode leave the clipboard as it was.
void clipboard(qel::FrameHost*, const std::string& png)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    // Closing tells the loader that no more data follows and finishes the decoding, so the picture
    // is fetched only after it.
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
    // The picture belongs to the loader; the clipboard took its own reference, so the loader can
    // go.
    g_object_unref(loader);
}

// Opens a separate window and returns without waiting. The frame keeps no pointer to it; GTK
// destroys it when the user closes it, and each call makes a new one.
void help(qel::FrameHost* host, const std::string& text)
{
    GtkFrame* f = frame_of(host);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Histogram help");
    gtk_window_set_default_size(GTK_WINDOW(window), 720, 360);
    if (f->top != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(f->top));
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);  // the help's columns line up
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), static_cast<gint>(text.size()));
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);
    gtk_widget_show_all(window);
}

// One printed page: the recording of the page, its size in dots and the dots per inch.
struct PrintedPage {
    cairo_surface_t* recording;
    int width, height, dpi;
};

void draw_page(GtkPrintOperation*, GtkPrintContext* context, gint, gpointer data)
{
    const auto* page = static_cast<const PrintedPage*>(data);
    cairo_t* cr = gtk_print_context_get_cairo_context(context);
    // the context measures in points over the full sheet; the recording is in dots
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // At 300 dpi the scale is 72 / 300 = 0.24, so a page 2480 dots wide covers 595.2 points.
    const double scale = 72.0 / page->dpi;
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, page->recording, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The page through GTK's print operation: exported to the PDF file, or with the print dialog
// to the printer the user picks (the print-to-file printer writing `path` is offered first).
int print(qel::FrameHost* host, void* recording, int width, int height, int dpi, const std::string& path)
{
    // May be null, because gtk_frame_destroy clears the host's window but leaves this routine in
    // place. Printing then goes on without a parent window, hence the tests of f below.
    GtkFrame* f = frame_of(host);
    if (recording == nullptr || width < 1 || height < 1 || dpi < 1) return 1;
    PrintedPage page{static_cast<cairo_surface_t*>(recording), width, height, dpi};
    GtkPrintOperation* operation = gtk_print_operation_new();
    gtk_print_operation_set_n_pages(operation, 1);
    // Puts the origin at the corner of the sheet instead of inside the margins, which draw_page
    // needs to place the recording over the full page.
    gtk_print_operation_set_use_full_page(operation, TRUE);
    gtk_print_operation_set_unit(operation, GTK_UNIT_POINTS);
    gtk_print_operation_set_job_name(operation, host->title.c_str());
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* paper = gtk_paper_size_new_custom("qel-page", "Page", width * 72.0 / dpi, height * 72.0 / dpi, GTK_UNIT_POINTS);
    // Within 1 mm of 210 by 297 the page becomes named A4 instead of a custom size. At 300 dpi,
    // 2480 by 3508 dots measure 209.97 by 297.01 mm and pass.
    if (std::abs(width * 25.4 / dpi - 210) < 1 && std::abs(height * 25.4 / dpi - 297) < 1) {
        gtk_paper_size_free(paper);
        paper = gtk_paper_size_new(GTK_PAPER_NAME_A4);
    }
    gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
    gtk_print_operation_set_default_page_setup(operation, setup);
    g_signal_connect(operation, "draw-page", G_CALLBACK(draw_page), &page);
    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    if (host->print_dialog) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        // The settings want a URI, and g_filename_to_uri accepts only an absolute path. For a
        // relative one it gives null and the output place is left unset.
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (uri != nullptr) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        gtk_print_operation_set_print_settings(operation, settings);
        g_object_unref(settings);
        action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    } else {
        gtk_print_operation_set_export_filename(operation, path.c_str());
    }
    GError* failure = nullptr;
    // Counted as nested because the operation may run a dialog of its own; a close during it is
    // put off until it is over.
    if (f != nullptr) ++f->nested;
    const GtkPrintOperationResult result =
        gtk_print_operation_run(operation, action, f != nullptr && f->top != nullptr ? GTK_WINDOW(f->top) : nullptr, &failure);
    if (f != nullptr) --f->nested;
    if (failure != nullptr) g_error_free(failure);
    g_object_unref(setup);
    gtk_paper_size_free(paper);
    g_object_unref(operation);
    // Only a result of APPLY counts as printed. Cancel, an error and a close during the operation
    // all answer 1, and the error's text is not passed on.
    return result == GTK_PRINT_OPERATION_RESULT_APPLY && (f == nullptr || !f->close_pending) ? 0 : 1;
}

}  // namespace

// Returns false when no display can be opened, where gtk_init would end the program.
bool gtk_start(int* argc, char*** argv) { return gtk_init_check(argc, argv); }

// Builds the window around an already opened widget, installs the host's routines and waits until
// the size has settled. The caller ends the frame with gtk_frame_destroy.
GtkFrame* gtk_frame_open(WidgetWindow* window)
{
    auto* f = new GtkFrame;
    f->window = window;
    f->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title = window_display_text(window->host.title.data(), static_cast<int>(window->host.title.size()));
    gtk_window_set_title(GTK_WINDOW(f->top), title.c_str());
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    f->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(f->area, 1, 1);
    // A drawing area does not receive pointer events by itself; without this mask the motion and
    // button handlers would not be called.
    gtk_widget_add_events(f->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    f->status = gtk_statusbar_new();
    f->status_context = gtk_statusbar_get_context_id(GTK_STATUSBAR(f->status), "messages");
    gtk_box_pack_start(GTK_BOX(box), f->area, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), f->status, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(f->top), box);
    int status_height = 0;
    gtk_widget_get_preferred_height(f->status, nullptr, &status_height);
    // The status bar's natural height is added so that the area itself gets the region's size: a
    // region 400 high with a bar of 26 asks for 426.
    gtk_window_set_default_size(GTK_WINDOW(f->top), window->region.width, window->region.height + status_height);
    g_signal_connect(f->area, "draw", G_CALLBACK(on_draw), f);
    g_signal_connect(f->area, "size-allocate", G_CALLBACK(on_size), f);
    g_signal_connect(f->area, "motion-notify-event", G_CALLBACK(on_motion), f);
    g_signal_connect(f->area, "button-press-event", G_CALLBACK(on_press), f);
    g_signal_connect(f->area, "button-release-event", G_CALLBACK(on_release), f);
    g_signal_connect(f->top, "delete-event", G_CALLBACK(on_delete), f);
    g_signal_connect(f->top, "destroy", G_CALLBACK(on_destroy), f);
    qel::FrameHost& host = window->host;
    // The routines find the frame through this pointer, and showing the window below can already
    // lead into them through on_size.
    host.window = f;
    host.update = update;
    host.message_changed = message_changed;
    host.cursor_changed = cursor_changed;
    host.menu = menu;
    host.track = track;
    host.dialog = dialog;
    host.clipboard = clipboard;
    host.help = help;
    host.print = print;
    // Kept before the window is shown, because the first allocation may resize the widget and so
    // change the region; the later request must still ask for the original size.
    const int width = window->region.width, height = window->region.height;
    gtk_widget_show_all(f->top);
    gtk_frame_idle(f);
    // the window manager may not give the asked size: the widget follows what it gives
    gtk_frame_resize(f, width, height);
    gtk_frame_idle(f);
    return f;
}

void gtk_frame_run(GtkFrame* f)
{
    // A frame closed before this point has had its quit already, so a loop started now would have
    // nothing to end it.
    if (f->closed) return;
    f->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(f->loop);
    g_main_loop_unref(f->loop);
    f->loop = nullptr;
}

void gtk_frame_quit(GtkFrame* f)
{
    if (f->loop != nullptr) g_main_loop_quit(f->loop);
}

// Serves events until five turns in a row find none, each followed by a 10 ms sleep, so it takes
// at least about 50 ms. The limit of 200 turns ends it even when events keep coming.
void gtk_frame_idle(GtkFrame*)
{
    // the server's answers (a new size, a redraw) come in over a few turns: serve until
    // nothing has come for a while
    gdk_display_sync(gdk_display_get_default());
    int quiet = 0;
    for (int turn = 0; turn < 200 && quiet < 5; ++turn) {
        if (gtk_events_pending()) {
            quiet = 0;
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        } else {
            ++quiet;
            g_usleep(10000);
        }
    }
}

// Asks for a window that leaves the drawing area the given size. This is only a request: the
// widget changes when the allocation reaches on_size, so a caller that needs the result must serve
// events first.
void gtk_frame_resize(GtkFrame* f, int width, int height)
{
    if (f->top == nullptr) return;
    // the window is the drawing area plus what the rest of it takes now
    int window_width = 0, window_height = 0;
    gtk_window_get_size(GTK_WINDOW(f->top), &window_width, &window_height);
    // With a window of 640 by 426 and an area of 640 by 400 the extra is 0 by 26, so asking for
    // 800 by 600 requests 800 by 626. Clamping at zero covers an area momentarily larger than the
    // window size reported.
    const int extra_width = std::max(0, window_width - gtk_widget_get_allocated_width(f->area));
    const int extra_height = std::max(0, window_height - gtk_widget_get_allocated_height(f->area));
    gtk_window_resize(GTK_WINDOW(f->top), width + extra_width, height + extra_height);
}

void gtk_frame_set_timing(GtkFrame* f, std::ostream* out)
{
    if (f != nullptr) f->timing = out;
}

// Reads the picture on the clipboard back as PNG bytes. On failure it returns false, and nothing
// is assigned when there is no picture or the encoding fails.
bool gtk_clipboard_png(std::string* bytes)
{
    // Waits in the main loop until the owner of the clipboard answers, so other callbacks can run
    // during this call.
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (pixbuf == nullptr) return false;
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (encoded) bytes->assign(buffer, size);
    g_free(buffer);
    return encoded && size > 0;
}

void gtk_frame_destroy(GtkFrame* f)
{
    if (f == nullptr) return;
    if (f->window != nullptr) {
        qel::FrameHost& host = f->window->host;
        // Cleared before the widgets are destroyed, so that widget code running later finds null
        // routines and takes the scripted answers instead of reaching a deleted frame.
        host.window = nullptr;
        host.update = nullptr;
        host.message_changed = nullptr;
        host.cursor_changed = nullptr;
        host.menu = nullptr;
        host.track = nullptr;
        host.dialog = nullptr;
        host.clipboard = nullptr;
        host.help = nullptr;
    }
    if (f->top != nullptr) gtk_widget_destroy(f->top);
    // Events still queued for the window are served while the frame exists, since the handlers
    // hold its address; only then is it deleted.
    gtk_frame_idle(f);
    delete f;
}

}  // namespace qelhost
