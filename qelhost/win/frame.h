// The application framework of the histogram window without a toolkit: a frame holding one
// histogram widget (the window-class and methods modules loaded by name), its message line,
// menus, dialogs and mouse tracking as routines a real window (qelhost/win/gtk) or a script
// answers, printing to PDF files, the image module stand-in and the preference libraries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/window.h"
#include "qelhost/core/loader.h"
#include "qelhost/core/session.h"
#include "qelhost/win/window.h"

namespace qelhost {

// A scripted answer of a dialog: OK or Cancel, the settings it writes to the user's
// preference list, and (export options) the file to export to.
struct DialogSetting {
    std::string group;  // "color", "font-size", "line-width", "line-style", "print", "export", "report"
    std::string item;
    std::string value;
};
struct DialogAnswer {
    bool ok = true;
    std::vector<DialogSetting> settings;
    std::string export_file;
};

struct WidgetWindow;

}  // namespace qelhost

// The host's frame behind a FrameRecord. A real window fills the routines; without them the
// scripted answers serve.
struct qel::FrameHost {
    std::string title;
    std::string message_line;
    std::string message_context;           // the host's words added to the next message (where a page went, why it failed)
    int errors_shown = 0;                  // messages of error severity shown on the message line
    std::vector<std::string> message_ids;  // "cat/num" of every message shown
    int cursor = 2;
    std::vector<std::string> commands;  // host commands queued (DMPRINT, HELP)
    std::size_t commands_done = 0;
    std::vector<std::string> help_requests;
    std::string help_text;                     // the help as shown: lines kept, other controls as pictures
    std::vector<std::string> pending_methods;  // method calls queued by dialogs ("_EXPORT_ ...")
    // the window system's methods, frame routines and parent-class steps the widget called,
    // in order ("f03fill", "fmabfil", "_ATTRIBUTES_DIALOG_", "affrapl 2", ...)
    std::vector<std::string> frame_calls;
    const qel::WindowClassRecord* window_class = nullptr;  // the registered class the frame makes widgets of
    std::string widget_label;                              // the label the widget handed the frame (afstklb)
    int refuse_resizes = 0;                                // the parent size step refuses this many sizes (tests)
    // printing and export
    std::string print_dir, export_dir;
    bool printing_enabled = true;
    bool monochrome_printer = false;
    int print_sequence = 0;
    std::vector<std::string> printed;        // the PDF files written
    bool log_printer_calls = false;          // the printer logs what is drawn on it (tests)
    std::vector<std::string> printer_calls;  // what was drawn on the last page, when logged
    std::string clipboard_png;               // what Copy put on the clipboard (headless)
    // scripted answers
    int menu_answer = 0;
    std::vector<qelhost::DialogAnswer> dialog_answers;
    std::vector<std::int16_t> track_path;  // x, y pairs; the last one is the release point
    // a real window's routines (null: headless)
    void* window = nullptr;
    int (*menu)(qel::FrameHost* host, const qel::PopupMenuEntry* entries, int count) = nullptr;
    int (*dialog)(qel::FrameHost* host, const std::string& entry, qelhost::DialogAnswer* answer) = nullptr;
    int (*track)(qel::FrameHost* host, const std::int16_t* start, std::int16_t* release, const std::int16_t* bounds,
                 qel::TrackFeedback feedback, void* record, int device) = nullptr;
    void (*update)(qel::FrameHost* host) = nullptr;
    void (*cursor_changed)(qel::FrameHost* host) = nullptr;
    void (*message_changed)(qel::FrameHost* host) = nullptr;
    void (*clipboard)(qel::FrameHost* host, const std::string& png) = nullptr;
    void (*help)(qel::FrameHost* host, const std::string& text) = nullptr;
    // Printing through the toolkit (null: cairo writes the PDF page itself). The page is a
    // cairo recording surface of width x height dots at `dpi`; it goes to the PDF file `path`,
    // or with print_dialog to the printer the user picks (the print-to-file printer at `path`
    // first). 0 when the page was printed; 1 when it failed or the user cancelled.
    int (*print)(qel::FrameHost* host, void* page, int width, int height, int dpi, const std::string& path) = nullptr;
    bool print_dialog = false;
    // the frame's window record, and the window the frame belongs to (the properties dialog
    // tells the widget what it changed through the window's method calls)
    qel::WindowRecord window_record{};
    qelhost::WidgetWindow* widget_window = nullptr;
    // the feedback yugsmsm installed for the next yugctrk: routine, record and bounds
    qel::TrackFeedback track_feedback = nullptr;
    void* track_record = nullptr;
    std::int16_t track_bounds[4] = {};
};

namespace qelhost {

// Library folders of the preference lists: QELUSER (the profile), WORK, QELHELP (shared,
// read-only). A name not set is not readable.
void window_set_library(const std::string& ref, const std::string& folder);
std::string window_library(const std::string& ref);
// Global symbols (UMX_CPAL).
void window_set_symbol(const std::string& name, const std::string& value);
// Where the preference readers' trouble goes (null: nowhere).
void window_set_log(std::ostream* log);
// A print or export that failed: an ERROR line with the reason in the window's log, and the
// reason added to the message the widget shows next.
void window_failure(qel::FrameHost* frame, const std::string& reason);

// Writes a list as our list text to LIB.CAT.ENTRY.TYPE by temporary file and rename.
bool write_list_file(int list, const std::string& name, std::string* error);
// The sublist of `list` named `name`, made when missing (0 on failure).
int list_sublist(int list, const std::string& name);
void list_set_text(int list, const std::string& name, const std::string& text);
void list_set_number(int list, const std::string& name, double value);
// A list as our list text.
std::string list_text(int list);
// Reads LIB.CAT.ENTRY.TYPE into a new list; 0 when it cannot be read.
int read_list_file(const std::string& name);

// Handles of the image module stand-in: one per load, made for the frame that asked; the
// window keeps it as the object's module handle, which is how an export finds its folder.
struct ImageHandle {
    qel::FrameHost* frame;
};

// The image module stand-in, reached through wiloadv/viidb2g as "QELFENK".
qel::ImageModuleObject* image_module_entry(void* handle, void* argument);
// The file `path` names inside the export folder `folder` (a relative path is taken from
// it): false with the reason when it leads outside, or is a link or anything but a regular
// file. The file itself is then written by write_window_file.
bool export_target(const std::string& folder, const std::string& path, std::string* target, std::string* error);
// Writes pixels as FORMAT (PNG, JPEG or BMP) to `path` inside `folder`, atomically; false with
// the reason when refused.
bool write_image_file(const qel::ImageRecord& image, const std::string& folder, const std::string& path, const std::string& format,
                      std::string* error);
// PNG bytes of pixels.
bool encode_png(const qel::ImageRecord& image, std::string* out);
// JPEG bytes of pixels (quality 90); false when the image library is not there.
bool encode_jpeg(const qel::ImageRecord& image, std::string* out);

// The catalog entry a class's initial-attribute list is read from (QELHELP.CLASSES.NAME.SLIST),
// and the host's cache of those lists, emptied when the class module is unloaded.
std::string class_list_name(const std::string& class_name);
void forget_class_lists();

// The key the histogram window class's template is kept under.
inline constexpr std::int32_t histogram_class_key = 0x4F565134;

// The window class as the host calls it: the gates of its class record (creation and copy
// through the parent-class routines, edit through the parent's edit step), and an
// instance's own event and field-exit routines (the frame callbacks its parent step kept).
struct WindowClassCalls {
    qel::FillMethod fill;
    qel::DisplayMethod display;
    qel::RemoveMethod remove;
    qel::ResizeMethod resize;
    qel::SbarMethod sbar;
    qel::UnhideMethod unhide;
    qel::EventRoutine event;
    qel::EditRoutine edit;
    qel::ReadMethod read;
    qel::CopyMethod copy;
    qel::RunpopMethod runpop;
    qel::FieldExitRoutine fldexit;
};
// The calls of a registered class record; false when a gate the host needs is missing.
bool window_class_calls(const qel::WindowClassRecord& record, WindowClassCalls* calls);

// One frame with one histogram widget.
struct WidgetWindow {
    Session* session = nullptr;
    LoadedModule class_module, methods_module;
    qel::WindowClassRecord class_record{};
    WindowClassCalls calls{};
    const WindowClassCalls* window_class = nullptr;
    WidgetClass methods;
    qel::FrameHost host;
    qel::RegionManager manager;
    qel::FrameEnvironment environment{};
    qel::FrameRecord frame{};
    qel::RegionRecord region{};
    qel::WidgetInstance* instance = nullptr;
    qel::WidgetRecord* widget = nullptr;
    std::string error;
    bool removed = false;

    WidgetWindow() = default;
    WidgetWindow(const WidgetWindow&) = delete;
    WidgetWindow& operator=(const WidgetWindow&) = delete;
    ~WidgetWindow();

    // Loads both modules, makes a width x height frame and its widget, and initialises and
    // realises it. False with the reason.
    bool open(Session& s, const std::string& module_folder, int width, int height, const std::string& title);
    void* object() const { return instance != nullptr ? instance->object : nullptr; }
    // A method call by name: the window's own names first, then the widget methods. The
    // arguments are list items in our list text syntax.
    int send(const std::string& name, const std::string& arguments);
    // What went wrong with a method call that answered `rc`, in words for the user: the
    // method's name and why ("_NOSUCH_ is not a method of the histogram window").
    std::string method_failure(const std::string& name, int rc) const;
    // Events: pointer motion, the popup menu, a press of button 1 (inset drag), a size change.
    int motion(int x, int y);
    int popup();
    int press(int x, int y);
    bool resize(int width, int height);
    int edit(int event, int action);
    // Draws the widget and shows it on the frame's device.
    void redraw();
    // Runs the host commands (DMPRINT prints, HELP shows the help) and the method calls the
    // dialogs queued.
    void run_pending();
    void close();
};

}  // namespace qelhost
