// The histogram window on screen with GTK 3: a GtkWindow with a drawing area that paints
// the frame's device and a status bar for the message line. Menus, dialogs and mouse
// tracking run in nested loops and answer the frame's routines. qel never links this.
#pragma once
#include <ostream>
#include <string>

#include "qelhost/win/frame.h"

namespace qelhost {

struct GtkFrame;

// Whether a display can be opened (gtk_init_check).
bool gtk_start(int* argc, char*** argv);
// Shows `window` (already open) in a GTK window of its size; null when it cannot.
GtkFrame* gtk_frame_open(WidgetWindow* window);
// Runs the main loop until the window is closed or gtk_frame_quit is called.
void gtk_frame_run(GtkFrame* frame);
void gtk_frame_quit(GtkFrame* frame);
// Serves every pending event (and the redraws they cause).
void gtk_frame_idle(GtkFrame* frame);
// Asks the window manager for a new size; the widget follows when the size arrives.
void gtk_frame_resize(GtkFrame* frame, int width, int height);
// With a stream, each size change logs its time from the new size to the painted window.
void gtk_frame_set_timing(GtkFrame* frame, std::ostream* out);
// The picture on the clipboard as PNG bytes; false when there is none.
bool gtk_clipboard_png(std::string* bytes);
void gtk_frame_destroy(GtkFrame* frame);

}  // namespace qelhost
