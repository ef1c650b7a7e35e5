// The histogram window's framework without a toolkit: frame routines answered by a real
// window or by a script, preference lists in library folders, the image module stand-in, and
// one frame with one widget.
#include "qelhost/win/frame.h"

#include <fcntl.h>
#ifdef QEL_HAVE_PIXBUF
#include <gdk-pixbuf/gdk-pixbuf.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <ostream>
#include <sstream>
#include <vector>

#include "qelhost/core/messages.h"
#include "qelhost/core/png_writer.h"
#include "qelhost/win/lists.h"
#include "qelhost/win/whole_file.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// Two limits share this value of 1048576 bytes: a list file above it is refused whole, while a
// help text above it is cut off at that length.
constexpr std::size_t max_list_file = 1u << 20;
// Event numbers the window passes to the widget's event routine. open sends initialise before
// realise; send, popup and motion use the other three.
constexpr int event_realise = 154, event_initialise = 12, event_method = 119, event_popup = 260, event_motion = 452;
// press hands this number to the widget's edit routine, after a motion event has told the widget
// where the pointer is.
constexpr int edit_drag = 1031;
constexpr int resize_event = 30;

// The map is a function-local static, so it is built on first use and does not depend on the order
// in which globals are initialised. Keys are stored and looked up in upper case, which makes
// library references case-insensitive.
std::map<std::string, std::string>& libraries()
{
    static std::map<std::string, std::string> m;
    return m;
}
std::map<std::string, std::string>& symbols()
{
    static std::map<std::string, std::string> m;
    return m;
}
// Returns a reference to the pointer itself, so that window_set_log can replace it. The stream is
// borrowed: whoever sets it must keep it alive, or set null before it goes away.
std::ostream*& trouble_log()
{
    static std::ostream* log = nullptr;
    return log;
}

// For conditions the caller survives, which is why the line is marked NOTE where window_failure
// writes ERROR. Without a log the line is dropped.
void trouble(const std::string& line)
{
    if (trouble_log() != nullptr) *trouble_log() << "NOTE: " << line << "\n";
}

// Accepts 1 to 32 letters, digits or underscores. Because '.' and '/' are refused, a name built
// from such parts cannot step out of the folder its library is assigned to.
bool name_part(const std::string& s)
{
    if (s.empty() || s.size() > 32) return false;
    // The cast matters: isalnum has undefined behaviour for a negative char, which a byte above
    // 127 becomes where char is signed.
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// LIB.CAT.ENTRY.TYPE to the file FOLDER/cat.entry.type; false when the name is not valid or
// the library is not assigned.
bool list_file_path(const std::string& name, std::string* path)
{
    // Works on a copy with trailing blanks and null bytes removed, so that a name taken from a
    // padded field finds the same file as the bare name.
    std::string text = name;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    std::vector<std::string> parts;
    std::stringstream in(text);
    // "A.B.C" gives three parts and is refused by the count; "A..C.D" gives four, but the empty
    // second one fails name_part.
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    if (parts.size() != 4 || !std::all_of(parts.begin(), parts.end(), name_part)) return false;
    // An empty folder counts as not assigned, so assigning an empty folder to a reference has the
    // effect of withdrawing it.
    const std::string folder = window_library(upper(parts[0]));
    if (folder.empty()) return false;
    std::string file;
    // The library part became the folder, so the file name is made of parts 1 to 3 in lower case:
    // QELUSER.PROFILE.UMXPREF.SLIST becomes profile.umxpref.slist in the folder of QELUSER.
    for (int i = 1; i < 4; ++i) {
        std::string p = parts[static_cast<std::size_t>(i)];
        for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        file += (i > 1 ? "." : "") + p;
    }
    *path = folder + "/" + file;
    return true;
}

// Gives null both for a null frame and for a frame that has no host yet, so the frame routines
// need a single test to cover the two cases.
qel::FrameHost* host_of(qel::FrameRecord* frame) { return frame == nullptr ? nullptr : frame->host; }

}  // namespace

void window_set_library(const std::string& ref, const std::string& folder) { libraries()[upper(ref)] = folder; }
std::string window_library(const std::string& ref)
{
    auto found = libraries().find(upper(ref));
    return found == libraries().end() ? "" : found->second;
}
void window_set_symbol(const std::string& name, const std::string& value) { symbols()[upper(name)] = value; }
void window_set_log(std::ostream* log) { trouble_log() = log; }

// The reason is kept in message_context until the next f_fmdsmsg appends it to its message and
// clears it. Pass it without a final period, since the log line adds one.
void window_failure(qel::FrameHost* frame, const std::string& reason)
{
    if (trouble_log() != nullptr) *trouble_log() << "ERROR: " << reason << ".\n";
    if (frame != nullptr) frame->message_context = reason;
}

// Returns a new list that the caller owns and must free with l_slfree, or 0 when there is none.
// The different failures are told apart in the log, not in the result.
int read_list_file(const std::string& name)
{
    std::string path;
    if (!list_file_path(name, &path)) return 0;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;  // a missing list is not trouble
    // The type and size are checked before the file is opened, so that a folder, a pipe or a huge
    // file is not read into memory.
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(max_list_file)) {
        trouble("the list " + path + " is not read: it is not a regular file of at most 1 MB");
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Copying through rdbuf reads the buffer directly and leaves the state of the input stream
    // alone, so what this test catches is a file that could not be opened.
    if (!in.good() && !in.eof()) return 0;
    int list = 0;
    std::string why;
    if (!list_parse(text.str(), &list, &why)) {
        trouble("the list " + path + " is not read: " + why);
        return 0;
    }
    return list;
}

// The error string must not be null, because a bad name is reported through it here. The file is
// written with mode 0600, readable and writable by its owner alone; the list stays with the
// caller.
bool write_list_file(int list, const std::string& name, std::string* error)
{
    std::string path;
    if (!list_file_path(name, &path)) {
        *error = name + " is not a list in an assigned library";
        return false;
    }
    return write_window_file(path, list_text(list) + "\n", 0600, error);
}

// ---- frame routines ----

int f_fmdsmsg(qel::FrameRecord* frame, int catalog, int number, const char* text, int length)
{
    // Replaces the message line, completes it with any waiting failure reason, records the message
    // number and then tells the window. A return of 1 means that nothing was changed.
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || text == nullptr || length < 0) return 1;
    f->message_line = window_display_text(text, length);
    while (!f->message_line.empty() && f->message_line.back() == ' ') f->message_line.pop_back();
    // The reason is used up by the first message that follows it. With the line "Export failed."
    // and the reason "cannot write a.png", the window shows "Export failed. Cannot write a.png."
    // and the next message stands alone again.
    if (!f->message_context.empty()) {
        std::string context = window_display_text(f->message_context.data(), static_cast<int>(f->message_context.size()));
        // a sentence that begins with our own words begins with a capital; one that begins with
        // a file's path or name keeps it as written ("lnk/a.png is ...", "sub exists ...")
        const std::string first_word = context.substr(0, std::min(context.find(' '), context.size()));
        if (first_word == "the" || first_word == "there" || first_word == "cannot")
            context[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(context[0])));
        f->message_line += " " + context + (context.back() == '.' ? "" : ".");
        f->message_context.clear();
    }
    // Kept as text such as "92/14", catalog before number, so that a script can check which
    // messages appeared without comparing their wording.
    f->message_ids.push_back(std::to_string(catalog) + "/" + std::to_string(number));
    Session* session = Session::current();
    // Without a current session, or with a number the catalogs do not hold, the severity is
    // unknown and the error count stays as it is; the text is shown either way.
    const CatalogMessage* m = session != nullptr ? session->catalogs().find(catalog, number) : nullptr;
    if (m != nullptr && m->severity == 'E') ++f->errors_shown;
    // The callback comes last, so that it sees the finished line, the recorded number and the new
    // error count together.
    if (f->message_changed != nullptr) f->message_changed(f);
    return 0;
}

// Shows plain text with no message number. Unlike f_fmdsmsg it leaves a waiting failure reason in
// place for the next numbered message, and it does not count as an error.
int f_rmpmsg(qel::FrameRecord* frame, const char* text, int length)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || text == nullptr || length < 0) return 1;
    std::string line = window_display_text(text, length);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A text equal to the one already shown causes no callback, so a caller may repeat it freely,
    // for instance at each movement of the mouse.
    if (line != f->message_line) {
        f->message_line = line;
        if (f->message_changed != nullptr) f->message_changed(f);
    }
    return 0;
}

// The shape is stored even when no callback is set, so a script can read it from the host. Setting
// the same shape again does not call the window.
int f_yugecur(qel::FrameRecord* frame, int shape)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    if (f->cursor != shape) {
        f->cursor = shape;
        if (f->cursor_changed != nullptr) f->cursor_changed(f);
    }
    return 0;
}

int f_xuupwnd(qel::FrameRecord* frame)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    if (f->update != nullptr) f->update(f);
    return 0;
}

// Returns the chosen entry's answer, with 0 for no choice, which is also the result for bad
// arguments. A real window's menu callback takes precedence over the scripted answer.
int f_fmpumnu(qel::FrameRecord* frame, const qel::PopupMenuEntry* entries, int count)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || entries == nullptr || count < 1) return 0;
    if (f->menu != nullptr) return f->menu(f, entries, count);
    const int answer = f->menu_answer;
    // The scripted answer serves one menu. Clearing it makes a second menu end without a choice
    // unless the script sets another answer.
    f->menu_answer = 0;
    return answer;
}

namespace {

// A text as an item of our list syntax: in double quotes, a quote doubled.
std::string quoted_text(const std::string& text)
{
    // The text say "hi" becomes "say ""hi""", which reads back as one item whatever blanks or
    // parentheses it contains.
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Writes a dialog's settings into the user's preference list.
bool apply_settings(const qelhost::DialogAnswer& answer, int* changed)
{
    // The stored list is read, changed and written back whole, so that preferences the dialog did
    // not touch survive. The caller learns through the bits of changed what the widget must hear
    // about: 1 for colours, 2 for fonts, 4 for lines.
    const std::string name = "QELUSER.PROFILE.UMXPREF.SLIST";
    int list = read_list_file(name);
    // With no stored preferences the settings go into a new empty list, so the first save creates
    // the file.
    if (list == 0 && !list_parse("()", &list, nullptr)) return false;
    for (const auto& s : answer.settings) {
        if (s.group == "color") {
            // a user colour of its own, so the item's colour text is the value itself
            std::string key = "U";
            // The item "Bar Fill" gives the key UBARFILL. The key is built from letters and digits
            // alone, so two items need to differ in those to get colours of their own.
            for (char c : upper(s.item))
                if (std::isalnum(static_cast<unsigned char>(c))) key += c;
            // A colour takes two entries: the value, cut to 8 characters, under the key in "User
            // Colors", and the key under the item's name in the histogram's "Color Items". Both
            // must be written, since the second refers to the first.
            list_set_text(list_sublist(list, "User Colors"), key, upper(s.value).substr(0, 8));
            list_set_text(list_sublist(list_sublist(list, "Color Items"), "Histogram"), s.item, key);
            *changed |= 1;
        } else if (s.group == "font-size" || s.group == "font-family") {
            // The nested calls walk down one level each, from "Fonts" to "Histogram" to the item.
            // The size and the family arrive as separate settings and meet in this same innermost
            // list.
            const int font = list_sublist(list_sublist(list_sublist(list, "Fonts"), "Histogram"), s.item);
            if (s.group == "font-size") list_set_number(font, "SIZE", std::atof(s.value.c_str()));
            else list_set_text(font, "FAMILY", s.value);
            *changed |= 2;
        } else if (s.group == "line-width" || s.group == "line-style") {
            const int line = list_sublist(list_sublist(list_sublist(list, "Line"), "Histogram"), s.item);
            list_set_number(line, s.group == "line-width" ? "Width" : "Style", std::atof(s.value.c_str()));
            *changed |= 4;
        } else {
            // Any group not named earlier ends up in the report options. These option groups set
            // no bit in changed, so the widget gets no method call for them.
            const char* group = s.group == "print" ? "Print Options" : s.group == "export" ? "Export Options" : "Report Options";
            const int options = list_sublist(list, group);
            char* end = nullptr;
            const double v = std::strtod(s.value.c_str(), &end);
            // A value is stored as a number only when strtod used all of it: "12" is kept as 12,
            // while "12pt" and an empty value are kept as text.
            if (end != s.value.c_str() && *end == '\0') list_set_number(options, s.item, v);
            else list_set_text(options, s.item, s.value);
        }
    }
    std::string why;
    const bool ok = write_list_file(list, name, &why);
    if (!ok) trouble("the preferences were not saved: " + why);
    // The list was made or read here, so it is freed here whether or not the write succeeded.
    l_slfree(list);
    return ok;
}

}  // namespace

// Runs one dialog from start to end: get an answer, save its settings, pass them to the widget,
// and set the end code. A return of 1 means that no dialog ran, and the block is then untouched.
int f_afxqf(qel::FrameRecord* frame, const char* entry, qel::DialogBlock* block)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || entry == nullptr || block == nullptr) return 1;
    // The entry name may fill its eight characters without a terminator, hence the bounded length.
    const std::string name(entry, strnlen(entry, 8));
    const bool properties = name == "PROPERTY";
    if (!properties && name != "ATTRPFL9" && name != "ATTRUMX1" && name != "ATTRUMX2") return 1;
    DialogAnswer answer;
    // The answer comes from the window's own dialog if it has one, otherwise from the front of the
    // scripted answers, each of which is used once. A nonzero result from the window's dialog
    // leaves before anything is saved.
    if (f->dialog != nullptr) {
        if (f->dialog(f, name, &answer) != 0) return 1;
    } else if (!f->dialog_answers.empty()) {
        answer = f->dialog_answers.front();
        f->dialog_answers.erase(f->dialog_answers.begin());
    } else {
        answer.ok = false;  // nobody to ask: Cancel
    }
    int changed = 0;
    // When the preferences could not be saved, the change bits are dropped, so the widget is not
    // sent changes that the file does not hold.
    if (answer.ok && !answer.settings.empty() && !apply_settings(answer, &changed)) changed = 0;
    // the properties dialog tells the widget of its argument list what it changed, through
    // the widget's methods (which mark the widget's colours, fonts or lines as changed)
    WidgetWindow* w = f->widget_window;
    // The dialog may have been opened for some other list. The widget is told only if the WIDGET
    // entry of the argument list is the list of this window's own instance.
    if (properties && changed != 0 && w != nullptr && w->instance != nullptr &&
        l_slgnl(block->argument_list, "WIDGET", 6) == w->instance->list) {
        // Each setting becomes one method call in list syntax, such as "Title" (SIZE=12). Names,
        // colours and families are quoted because they may hold blanks; sizes, widths and styles
        // are left bare so that they are read as numbers.
        for (const DialogSetting& setting : answer.settings) {
            const std::string item = quoted_text(setting.item), value = quoted_text(setting.value);
            if (setting.group == "color") w->send("_SET_COLOR_", item + " " + value);
            else if (setting.group == "font-size") w->send("_SET_FONT_", item + " (SIZE=" + setting.value + ")");
            else if (setting.group == "font-family") w->send("_SET_FONT_", item + " (FAMILY=" + value + ")");
            else if (setting.group == "line-width") w->send("_SET_LWIDTH_", item + " " + setting.value);
            else if (setting.group == "line-style") w->send("_SET_LSTYLE_", item + " " + setting.value);
        }
    }
    // OK ends the properties dialog with 3030; Cancel ends the option dialogs with 3030
    block->end_code = properties == answer.ok ? qel::dialog_end_ok : qel::dialog_end_ok + 1;
    // The call is queued and not sent at once, because this routine runs while the widget is still
    // busy with the dialog. run_pending sends it once the outer call has returned.
    if (!properties && answer.ok && name == "ATTRUMX1" && !answer.export_file.empty()) {
        // the export now goes to the file the dialog asked for, after the dialog
        std::string text = "\"";
        for (char c : answer.export_file) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        // the format follows the file's extension; PNG unless it names JPEG or BMP
        const std::string extension = upper(std::filesystem::path(answer.export_file).extension().string());
        const char* format = extension == ".JPG" || extension == ".JPEG" ? "JPEG" : extension == ".BMP" ? "BMP" : "PNG";
        // The text already starts with its opening quote and gets the closing one here. For the
        // file out.jpg the queued call is _EXPORT_ "out.jpg" "FORMAT=JPEG".
        f->pending_methods.push_back("_EXPORT_ " + text + "\" \"FORMAT=" + format + "\"");
    }
    return 0;
}

// Accepts exactly DMPRINT and HELP, with no blanks trimmed, and only queues them. run_pending
// turns each into an edit call after the widget has returned, so a command does not run inside the
// call that asked for it.
int f_xncpcmd(qel::FrameRecord* frame, const char* command, int length)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || command == nullptr || length < 0) return 1;
    const std::string text(command, static_cast<std::size_t>(length));
    if (text != "DMPRINT" && text != "HELP") return 1;
    f->commands.push_back(text);
    return 0;
}

int f_xuschlp(qel::FrameRecord* frame, const char* entry, int length)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr || entry == nullptr || length < 0) return 1;
    // The request is recorded before the help file is looked for, so a script sees it even when no
    // help text is installed.
    f->help_requests.emplace_back(entry, static_cast<std::size_t>(length));
    std::string text;
    const std::string folder = window_library("QELHELP");
    std::ifstream in(folder + "/help.txt");
    if (in) {
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str().substr(0, max_list_file);
    } else {
        text = "No help text is installed.";
    }
    // The text is kept on the host as well as handed to the callback, so it can be read where no
    // help window exists.
    f->help_text = window_display_lines(text);
    if (f->help != nullptr) f->help(f, f->help_text);
    return 0;
}

// No file is loaded: the one known module name is answered by a small handle that remembers the
// frame's host. The caller gives the handle back through f_widelet, which frees it.
int f_wiloadv(qel::FrameRecord* frame, const char* name, void** handle)
{
    if (frame == nullptr || name == nullptr || handle == nullptr) return 1;
    std::string n(name, strnlen(name, 8));
    while (!n.empty() && n.back() == ' ') n.pop_back();
    if (n != "QELFENK") return 1;
    // Allocation without exceptions lets a lack of memory come back as return code 1 with a null
    // handle, as the caller expects from a frame routine.
    auto* h = new (std::nothrow) ImageHandle{frame->host};
    *handle = h;
    return h == nullptr ? 1 : 0;
}

int f_viidb2g(void* handle, qel::ImageModuleEntry* entry)
{
    if (handle == nullptr || entry == nullptr) return 1;
    *entry = image_module_entry;
    return 0;
}

// The handle must come from f_wiloadv and may be given back once; the cast relies on that. A null
// handle is accepted, since deleting null does nothing.
int f_widelet(void* handle)
{
    delete static_cast<ImageHandle*>(handle);
    return 0;
}

// On success the caller owns the new list. Names longer than 80 characters are refused unread;
// once the arguments are accepted, a failure leaves 0 in the list word.
int f_slfile(const char* name, int length, int* list)
{
    if (name == nullptr || list == nullptr || length < 0 || length > 80) return 1;
    *list = read_list_file(std::string(name, static_cast<std::size_t>(length)));
    return *list == 0 ? 1 : 0;
}

int f_xjsymgc(const char* name, char* field, int field_length, int* length)
{
    if (name == nullptr || field == nullptr || field_length < 0) return 1;
    auto found = symbols().find(upper(name));
    if (found == symbols().end()) return 1;
    // A longer value is cut to the field and still counts as success: 10 characters into a field
    // of 8 copy 8 and report 8. No terminator or padding is added, so the caller needs the
    // reported length.
    const int n = std::min(static_cast<int>(found->second.size()), field_length);
    std::memcpy(field, found->second.data(), static_cast<std::size_t>(n));
    if (length != nullptr) *length = n;
    return 0;
}

// With store 0 this looks a class up, otherwise it stores the record first. Either way the answer
// comes from the template store, so after storing, use the returned record and not the one passed
// in.
const qel::WindowClassRecord* f_fmabotp(const qel::WindowClassRecord* record, const std::int32_t* key, int store)
{
    if (key == nullptr) return nullptr;
    if (store == 0) return static_cast<const qel::WindowClassRecord*>(find_class_template(*key, sizeof(qel::WindowClassRecord)));
    if (record == nullptr || !store_class_template(*key, record, sizeof *record)) return nullptr;
    return static_cast<const qel::WindowClassRecord*>(find_class_template(*key, sizeof(qel::WindowClassRecord)));
}

namespace {

// The classes' initial-attribute lists read so far, by upper-case class name. The host keeps
// them while the class is loaded: registrations and instances of a class share one list.
std::map<std::string, int>& class_lists()
{
    // The cache owns these lists. They are freed together by forget_class_lists, so code that
    // receives one from f_afiniob must not free it.
    static std::map<std::string, int> lists;
    return lists;
}

// The host's standard names by number (those its frames use so far).
struct StandardNames {
    // Entries not set below stay null, so a number within range may still have no name and users
    // of the table must allow for that. Because the table is built at compile time, a number above
    // 100 is rejected by the compiler until the array is enlarged.
    const char* names[101] = {};
    constexpr StandardNames()
    {
        names[qel::standard_name_label] = "LABEL";
        names[qel::standard_name_properties] = "PROPERTIES";
        names[qel::standard_name_value] = "_VALUE_";
        names[qel::standard_name_attributes] = "ATTRIBUTES";
        names[qel::standard_name_made_running] = "_INIT_";
        names[qel::standard_name_end_running] = "_TERM_";
        names[qel::standard_name_changed] = "_CHANGED_";
        names[qel::standard_name_widget_name] = "NAME";
        names[qel::standard_name_made_running_2] = "_POSTINIT_";
        names[qel::standard_name_horizontal_bar] = "HSCROLL";
        names[qel::standard_name_vertical_bar] = "VSCROLL";
        names[qel::standard_name_made_building] = "_BINIT_";
        names[qel::standard_name_made_building_2] = "_BPOSTINIT_";
        names[qel::standard_name_end_building] = "_BTERM_";
    }
};
constexpr StandardNames standard_name_table;
constexpr const char* const* standard_names = standard_name_table.names;
constexpr int standard_name_count = static_cast<int>(sizeof standard_name_table.names / sizeof standard_name_table.names[0]);

}  // namespace

// For HISTOGRAM this gives QELHELP.CLASSES.HISTOGRAM.SLIST, which is the file
// classes.histogram.slist in the folder assigned to QELHELP.
std::string class_list_name(const std::string& class_name) { return "QELHELP.CLASSES." + class_name + ".SLIST"; }

int f_afiniob(const char* class_name, qel::FrameRecord*, int, int, int)
{
    if (class_name == nullptr) return 0;
    // The name may fill the whole field of the class record with no terminator, so its length is
    // bounded by the size of that field.
    std::string name(class_name, strnlen(class_name, sizeof(qel::WindowClassRecord::name)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name_part(name)) return 0;
    // The cache key is the upper-case name, so spellings that differ in case share one list and
    // the file is read once.
    name = upper(name);
    auto& cache = class_lists();
    if (auto found = cache.find(name); found != cache.end()) return found->second;
    // a class without an entry is looked for again next time (the entry may be installed later)
    const int list = read_list_file(class_list_name(name));
    if (list == 0) return 0;
    try {
        cache.emplace(name, list);
    } catch (const std::bad_alloc&) {
        // If the cache cannot take the list, nothing would own it, so it is freed and the class is
        // treated as having none.
        l_slfree(list);
        return 0;
    }
    return list;
}

// Every list id that f_afiniob has handed out is dead after this call. The map must be emptied as
// well, or a later lookup would return the id of a freed list.
void forget_class_lists()
{
    for (const auto& [name, list] : class_lists()) l_slfree(list);
    class_lists().clear();
}

const char* f_afcache(qel::FrameEnvironment* environment, int number)
{
    // The first call also places the table in the environment, for code that reads names from
    // there directly. A table already present is left alone, and the lookup below uses the host's
    // own table in either case.
    if (environment != nullptr && environment->names == nullptr) {
        environment->names = standard_names;
        environment->name_count = standard_name_count;
    }
    return number >= 0 && number < standard_name_count ? standard_names[number] : nullptr;
}

namespace {

// Handles both ways of passing a name: ended by a null byte, when the length is the special value,
// or counted. Both are cut at 256 characters, and any other length below 1 gives an empty name.
std::string name_text(const char* name, int length)
{
    if (name == nullptr) return {};
    if (length == qel::name_terminated) return std::string(name, strnlen(name, 256));
    return length > 0 ? std::string(name, static_cast<std::size_t>(std::min(length, 256))) : std::string();
}

void record_call(qel::FrameHost* f, const std::string& call)
{
    try {
        f->frame_calls.push_back(call);
    } catch (const std::bad_alloc&) {
        // the record is for the tests only; the call itself goes on
    }
}

// The frames open now, by the device of their window: mouse tracking names the device.
std::vector<qel::FrameRecord*>& open_frames()
{
    // The pointers are borrowed. open adds the frame and close takes it out, which has to happen
    // before the window object dies.
    static std::vector<qel::FrameRecord*> frames;
    return frames;
}

// Device 0 is never matched, because close sets that value in a frame whose device has been freed.
qel::FrameHost* host_of_device(int device)
{
    for (qel::FrameRecord* frame : open_frames())
        if (device != 0 && frame->window_device == device) return frame->host;
    return nullptr;
}

// Host-callable handles of tracking routines (vir2g): one per routine, kept for the run (a
// module loaded again may bring its routine at another address: a deque keeps the handles
// made before where they are).
std::deque<qel::TrackFeedback>& callable_routines()
{
    static std::deque<qel::TrackFeedback> routines;
    return routines;
}

}  // namespace

void* f_vir2g(qel::TrackFeedback routine)
{
    if (routine == nullptr) return nullptr;
    // Asking again for the same routine gives the same handle, so the store grows with the number
    // of different routines and not with the number of calls.
    for (qel::TrackFeedback& slot : callable_routines())
        if (slot == routine) return &slot;
    try {
        callable_routines().push_back(routine);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &callable_routines().back();
}

int f_yugsmsm(int device, const std::int16_t* bounds, void* handle, void* record, int, int, int)
{
    qel::FrameHost* f = host_of_device(device);
    qel::TrackFeedback routine = nullptr;
    // The handle is compared with the addresses of the known slots before anything is read through
    // it. One that f_vir2g did not make leaves the routine null and the call ends with 1.
    for (qel::TrackFeedback& slot : callable_routines())
        if (handle == &slot) routine = slot;
    if (f == nullptr || bounds == nullptr || routine == nullptr) return 1;
    record_call(f, "yugsmsm");
    f->track_feedback = routine;
    f->track_record = record;
    // The caller must supply four values; they are copied, so its array need not outlive the call.
    std::copy(bounds, bounds + 4, f->track_bounds);
    return 0;
}

// Tracks with the feedback yugsmsm installed, once: a real window follows the mouse, else the
// scripted path is played (its last point is the release).
int f_yugctrk(int device, const std::int16_t* start, std::int16_t* release)
{
    qel::FrameHost* f = host_of_device(device);
    if (f == nullptr || start == nullptr || release == nullptr || f->track_feedback == nullptr) return 1;
    record_call(f, "yugctrk");
    // The feedback, its record and the bounds are copied out and the installation is cleared
    // before any tracking begins. A second track therefore needs a new yugsmsm call, and a
    // feedback routine may itself install the next one.
    const qel::TrackFeedback feedback = f->track_feedback;
    void* record = f->track_record;
    std::int16_t bounds[4];
    std::copy(f->track_bounds, f->track_bounds + 4, bounds);
    f->track_feedback = nullptr;
    f->track_record = nullptr;
    if (f->track != nullptr) return f->track(f, start, release, bounds, feedback, record, device);
    const auto& path = f->track_path;
    if (path.size() < 2) return 1;
    // The path holds x and y in turn. For 10, 20, 30, 40 the feedback is called with (10, 20) and
    // then (30, 40), and the release point is (30, 40).
    for (std::size_t i = 0; i + 1 < path.size(); i += 2) {
        const std::int16_t point[2] = {path[i], path[i + 1]};
        feedback(device, record, point);
    }
    release[0] = path[path.size() - 2];
    release[1] = path[path.size() - 1];
    // A scripted path is played once; a later track without a new path returns 1.
    f->track_path.clear();
    return 0;
}

// Our frames have no command line: the call is noted.
int f_xncdrcm(qel::FrameRecord* frame)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    record_call(f, "xncdrcm");
    return 0;
}

namespace {

// The window system's methods that a widget may send to its own list and that our frames
// only note: the standard methods after a widget is made, and the tab that enters a widget.
bool noted_method(const std::string& method)
{
    // Each number listed here must have a name in the table, because a string may not be compared
    // with a null pointer.
    for (int number : {qel::standard_name_made_running, qel::standard_name_made_running_2, qel::standard_name_made_building,
                       qel::standard_name_made_building_2})
        if (method == standard_names[number]) return true;
    return method == "_TAB_IN_";
}

}  // namespace

// The window system's methods: our host has one attributes dialog, the widget's properties
// dialog, which both the attribute sheet and the property sheet open; the other methods it
// knows are noted on the frame.
int f_posend(qel::ListHeader* list, int list_id, const char*, int, const char* name, int name_length, qel::MethodArguments* arguments,
             qel::FrameRecord* frame, int)
{
    const std::string method = name_text(name, name_length);
    if (noted_method(method)) {
        qel::FrameHost* f = host_of(frame);
        // The header and the id have to denote the same living list; l_slistp gives the header
        // that belongs to the id, so a mismatch is reported as a wrong argument.
        if (f == nullptr || list == nullptr || l_slistp(list_id, nullptr) != list) return method_argument_type;
        record_call(f, method);
        return 0;
    }
    if (method != qel::method_attributes_dialog && method != qel::method_properties_window) {
        trouble("the window system has no method " + method);
        return method_unknown;
    }
    qel::FrameHost* f = host_of(frame);
    qel::WidgetRecord* widget = arguments != nullptr ? arguments->widget : nullptr;
    // the list must be the widget's own, still alive
    if (f == nullptr || f->window_class == nullptr || widget == nullptr || widget->instance == nullptr || widget->region == nullptr ||
        list == nullptr || widget->instance->list != list_id || l_slistp(list_id, nullptr) != list)
        return method_argument_type;
    record_call(f, method);
    constexpr int edit_action = 1024, action_properties = 4;
    // The dialog is not opened here. The request goes to the edit routine that the widget's
    // instance registered, and its answer becomes the result of the method.
    return f_fmabedx(frame, widget, widget->region, edit_action, action_properties);
}

// Kind 2 (after a widget's dialog): the dialog has saved and applied its settings itself, so
// the frame only redraws the region. The region must still hold the widget of the list.
// Kind 3 (a widget that is gone): the frame forgets the widget's attributes.
int f_affrapl(qel::FrameRecord* frame, int list, int kind, qel::RegionRecord* region, std::int32_t* list_id, int, int, int, int)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    // This kind is handled before the region and list checks, since a widget that is gone can no
    // longer satisfy them.
    if (kind == qel::apply_widget_gone) {
        record_call(f, "affrapl 3");
        return 0;
    }
    if (kind != qel::apply_after_dialog) {
        trouble("affrapl: our frames apply attributes only after a dialog (kind " + std::to_string(kind) + ")");
        return 1;
    }
    // Three ids must agree: the list passed, the word the caller points to, and the list of the
    // instance now in the region. This keeps a dialog that ended late from redrawing a different
    // widget placed there since.
    if (region == nullptr || list_id == nullptr || region->instance == nullptr || region->instance->list != *list_id || list != *list_id ||
        l_slistp(list, nullptr) == nullptr)
        return 1;
    record_call(f, "affrapl 2");
    // The redraw flag has to be set before the region manager is asked to draw, so that the widget
    // is already marked when the manager looks at it.
    if (region->widget != nullptr) region->widget->flags |= qel::region_redraw;
    if (frame->manager != nullptr) l_rmblast(frame->manager, region->widget, nullptr);
    return 0;
}

// Our frames keep no property lists of their own (the widget reads its preferences itself):
// there is nothing to re-read.
int f_afplist(qel::FrameRecord* frame, const char* region_name, int number, int length, int)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    // The lookup can give null for a number without a name, and a string cannot be built from
    // null, so the two texts below use "?" instead.
    const char* list_name = f_afcache(frame->environment, number);
    record_call(f, "afplist " + std::string(list_name != nullptr ? list_name : "?"));
    trouble("afplist: the frame keeps no property list " + std::string(list_name != nullptr ? list_name : "?") + " for " +
            name_text(region_name, length));
    return 1;
}

// Changes just the bits given in option and keeps the others. The manager is not used, so it may
// be null.
int f_rmrgopt(qel::RegionManager*, qel::RegionRecord* region, std::int32_t option, int on)
{
    if (region == nullptr) return 1;
    if (on != 0) region->options |= option;
    else region->options &= ~option;
    return 0;
}

int f_rmrgxcc(qel::RegionManager* manager, qel::RegionRecord* region, int on)
{
    return f_rmrgopt(manager, region, qel::region_option_keys, on);
}

// The frame shows the label of the widget it was handed (the window's title in a real window).
int f_afstklb(qel::FrameRecord* frame, const qel::WidgetLabel* label)
{
    qel::FrameHost* f = host_of(frame);
    // The label carries a length and need not be terminated, so the length is checked against the
    // size of its text field before anything is read.
    if (f == nullptr || label == nullptr || label->length < 0 || label->length > static_cast<int>(sizeof label->text)) return 1;
    f->widget_label = window_display_text(label->text, label->length);
    record_call(f, "afstklb " + f->widget_label);
    return 0;
}

// The parent class's size step: our frames have no parent class to consult; a test may make
// it refuse.
int f_fmabrsz(qel::FrameRecord* frame, qel::WidgetRecord*, int, void*)
{
    qel::FrameHost* f = host_of(frame);
    if (f == nullptr) return 1;
    // A count of refusals still to come: set to 2, the next two size steps answer 1 and the third
    // succeeds.
    if (f->refuse_resizes > 0) {
        --f->refuse_resizes;
        return 1;
    }
    return 0;
}

// The window system's end methods: our frames run no application code for them; a widget
// whose list still says it has not ended ends when the method is sent again.
int f_afsend(qel::FrameEnvironment*, int, int list, int flags, const char* name, int length, qel::MethodArguments* arguments)
{
    // The frame is reached through the arguments and may be absent. The call is then not recorded,
    // but the method still takes effect on the list.
    qel::FrameRecord* frame = arguments != nullptr ? arguments->frame : nullptr;
    qel::FrameHost* f = host_of(frame);
    qel::ListHeader* header = l_slistp(list, nullptr);
    if (header == nullptr) return method_argument_type;
    const std::string method = name_text(name, length);
    if (f != nullptr) record_call(f, "afsend " + method + " " + std::to_string(flags));
    // The second sending is what ends a stubborn widget: clearing this flag marks its list as
    // ended. A first sending leaves the flag as it was.
    if ((flags & qel::send_again) != 0) header->flags &= ~qel::list_not_ended;
    return 0;
}

namespace {

// Takes apart what a parent step made: the instance list, the instance and widget records,
// and the region's links to them.
void discard_instance(qel::WidgetInstance* instance, qel::MemoryPool* pool)
{
    // The region is taken from the instance first, because the instance's own memory is released
    // at the end.
    qel::RegionRecord* region = instance->region;
    if (instance->list != 0) l_slfree(instance->list);
    // The links are cleared only if the region still holds this instance. A region that has since
    // been given another widget keeps it.
    if (region != nullptr && region->instance == instance) {
        qel::WidgetRecord* widget = region->widget;
        region->instance = nullptr;
        region->widget = nullptr;
        if (widget != nullptr && pool != nullptr) pool->release(pool, widget, 0, 0);
    }
    if (pool != nullptr) pool->release(pool, instance, 0, 0);
}

}  // namespace

// A widget that could not be made: the message in the log and on the message line, and what
// the parent step had made of it taken apart, the instance word cleared.
int f_fmaberr(qel::FrameRecord* frame, qel::RegionRecord*, void*, qel::WidgetInstance** instance, qel::MemoryPool* pool, int catalog,
              int code, int)
{
    if (instance != nullptr && *instance != nullptr) discard_instance(*instance, pool);
    // Clearing the caller's word means a second report for the same failure finds nothing to take
    // apart and cannot free the records twice.
    if (instance != nullptr) *instance = nullptr;
    Session* session = Session::current();
    const CatalogMessage* m = session != nullptr ? session->catalogs().find(catalog, code) : nullptr;
    if (session != nullptr) session->log_message(catalog, code, 0, nullptr);
    qel::FrameHost* f = host_of(frame);
    if (f != nullptr) {
        record_call(f, "fmaberr " + std::to_string(catalog) + "/" + std::to_string(code));
        // Going through f_fmdsmsg adds any reason left by window_failure to the message and counts
        // it as an error if its severity is E.
        if (m != nullptr) f_fmdsmsg(frame, catalog, code, m->text.data(), static_cast<int>(m->text.size()));
    }
    return 0;
}

// ---- the parent class: making a widget of a registered class ----

namespace {

// The instance a parent step makes in the region: zero-filled instance and widget records
// from the class's pool, holding the class's object, its frame callbacks and its frame
// service handle, linked with the region. It takes over `list` (freed when it fails). 0 or
// the error code: 3 when memory runs short, with nothing made.
int make_instance(const char* step, qel::FrameRecord* frame, qel::RegionRecord* region, int list, qel::WidgetInstance** out,
                  qel::MemoryPool* pool, void* object, const qel::FrameCallbacks* callbacks, void* services)
{
    auto* instance = static_cast<qel::WidgetInstance*>(pool->allocate(pool, sizeof(qel::WidgetInstance), qel::pool_zero_fill));
    auto* widget = static_cast<qel::WidgetRecord*>(pool->allocate(pool, sizeof(qel::WidgetRecord), qel::pool_zero_fill));
    // Both allocations are tried before the test, so either one may have succeeded alone; the one
    // that did is returned to the pool.
    if (instance == nullptr || widget == nullptr) {
        if (instance != nullptr) pool->release(pool, instance, 0, 0);
        if (widget != nullptr) pool->release(pool, widget, 0, 0);
        l_slfree(list);
        return 3;
    }
    instance->object = object;
    instance->list = list;
    instance->region = region;
    // The callbacks are copied into the instance, so the caller's structure need not outlive this
    // call. The object and the services are kept as plain pointers and must live as long as the
    // instance.
    instance->callbacks = *callbacks;
    instance->services = services;
    widget->instance = instance;
    widget->region = region;
    // Instance, widget and region now point to one another. discard_instance undoes the region's
    // links, so a new link added here needs its counterpart there.
    region->instance = instance;
    region->widget = widget;
    region->class_flags |= qel::region_own_instance;
    *out = instance;
    if (qel::FrameHost* f = host_of(frame)) record_call(f, step);
    return 0;
}

// What every parent step needs: a frame, an empty region, the word for the instance, a pool,
// the class's object and its frame callbacks with an event routine.
bool step_arguments(qel::FrameRecord* frame, qel::RegionRecord* region, qel::WidgetInstance** instance, qel::MemoryPool* pool, void* object,
                    const qel::FrameCallbacks* callbacks)
{
    // The word is cleared before any check, so a refused step leaves null behind and not an old
    // pointer, which f_fmaberr would otherwise try to take apart.
    if (instance != nullptr) *instance = nullptr;
    if (frame == nullptr || region == nullptr || instance == nullptr || pool == nullptr || object == nullptr || callbacks == nullptr ||
        callbacks->event == nullptr)
        return false;
    if (region->instance != nullptr) {
        trouble("a widget was to be made in a region that holds one");
        return false;
    }
    return true;
}

// The parent steps share these results: 0 for success, 1 for refused arguments, 3 for lack of
// memory; the step that reads a stored widget adds 4.
constexpr int step_refused = 1;

// The instance's own routines, which its parent step kept.
int frame_event(int list, qel::WidgetInstance* instance, qel::FrameRecord* frame, qel::MethodArguments* arguments, void* ignored, int event)
{
    // This value asks the caller to go on to the next place that may know the event. send acts on
    // it by trying the methods the widget's module registered.
    constexpr int parent_too = 350;
    if (instance == nullptr || instance->callbacks.event == nullptr) return parent_too;
    return instance->callbacks.event(list, instance, frame, arguments, ignored, event);
}

int frame_field_exit(qel::FrameRecord* frame, int event, void* ignored, std::int32_t* out, qel::RegionRecord* region)
{
    // Tells the caller that no field-exit routine took the event, whether the region is empty or
    // its widget registered none.
    constexpr int not_handled = -2;
    qel::WidgetInstance* instance = region != nullptr ? region->instance : nullptr;
    if (instance == nullptr || instance->callbacks.field_exit == nullptr) return not_handled;
    return instance->callbacks.field_exit(frame, event, ignored, out, region);
}

}  // namespace

// The framework's making of a widget of the frame's class: the class's own creation (the
// gate of its vector's slot 19), into an empty region.
qel::WidgetInstance* f_f03fill(qel::FrameRecord* frame, qel::RegionRecord* region, void* argument)
{
    qel::FrameHost* f = host_of(frame);
    const qel::WindowClassRecord* c = f != nullptr ? f->window_class : nullptr;
    // Needs a class that open has already attached to the host, and a region without a widget;
    // otherwise null is returned and no call is recorded.
    if (c == nullptr || c->creation == nullptr || c->creation->fill == nullptr || region == nullptr || region->instance != nullptr)
        return nullptr;
    record_call(f, "f03fill");
    return c->creation->fill(frame, region, argument);
}

// The framework's copy of a widget: the class's own (slot 20), into an empty region.
qel::WidgetInstance* f_f03copy(qel::FrameRecord* frame, void* request, qel::WidgetRecord* source, qel::RegionRecord* region)
{
    qel::FrameHost* f = host_of(frame);
    const qel::WindowClassRecord* c = f != nullptr ? f->window_class : nullptr;
    if (c == nullptr || c->creation == nullptr || c->creation->copy == nullptr || region == nullptr || region->instance != nullptr)
        return nullptr;
    record_call(f, "f03copy");
    return c->creation->copy(frame, request, source, region);
}

// The framework's edit step: the edit routine the widget's instance handed its parent step.
int f_fmabedx(qel::FrameRecord* frame, qel::WidgetRecord* widget, qel::RegionRecord* region, int event, int action)
{
    // The region is consulted only when no widget is given. A widget without an instance gives 1
    // even if the region holds another one.
    qel::WidgetInstance* instance = widget != nullptr ? widget->instance : region != nullptr ? region->instance : nullptr;
    if (instance == nullptr || instance->callbacks.edit == nullptr) return 1;
    return instance->callbacks.edit(frame, widget, region, event, action);
}

// A new widget: an empty instance list.
int f_fmabfil(qel::FrameRecord* frame, qel::RegionRecord* region, void*, qel::WidgetInstance** instance, qel::MemoryPool* pool,
              void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks*, void* services)
{
    // The arguments are checked before the list is made, so a refusal has nothing to free. From
    // make_instance on, the list belongs to the instance or has been freed.
    if (!step_arguments(frame, region, instance, pool, object, callbacks)) return step_refused;
    int list = 0;
    if (!list_parse("()", &list, nullptr)) return 3;
    return make_instance("fmabfil", frame, region, list, instance, pool, object, callbacks, services);
}

// A widget from a stored one: its attribute list read from the stored text (4 when it cannot
// be read).
int f_fmabred(qel::FrameRecord* frame, qel::RegionRecord* region, const qel::StoredWidget* request, qel::WidgetInstance** instance,
              qel::MemoryPool* pool, void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks*, void* services)
{
    constexpr int unreadable = 4;
    if (!step_arguments(frame, region, instance, pool, object, callbacks)) return step_refused;
    if (request == nullptr || request->text == nullptr || request->length < 0) return unreadable;
    int list = 0;
    // The text is read with its stored length. A text that does not parse stops here, before any
    // record has been allocated.
    if (l_slnewl(request->text, request->length, &list) != 0) return unreadable;
    return make_instance("fmabred", frame, region, list, instance, pool, object, callbacks, services);
}

// A copy of a widget: a copy of the source's instance list.
int f_fmabcpy(qel::FrameRecord* frame, qel::WidgetRecord* source, qel::RegionRecord* region, qel::WidgetInstance** instance,
              qel::MemoryPool* pool, void* object, const qel::FrameCallbacks* callbacks, const qel::FrameCallbacks*, void* services)
{
    if (!step_arguments(frame, region, instance, pool, object, callbacks)) return step_refused;
    // The source's list must still be alive, because the copy is taken from it and not from the
    // source's other fields.
    if (source == nullptr || source->instance == nullptr || l_slistp(source->instance->list, nullptr) == nullptr) return step_refused;
    int list = 0;
    // Copying the list gives the new widget an id of its own, so ending or changing one of the two
    // leaves the other's list intact.
    if (l_slcopy(source->instance->list, &list) != 0) return 3;
    return make_instance("fmabcpy", frame, region, list, instance, pool, object, callbacks, services);
}

bool window_class_calls(const qel::WindowClassRecord& record, WindowClassCalls* calls)
{
    *calls = {record.parent_fill, record.display,     record.remove, record.resize,      record.sbar,   record.unhide,
              frame_event,        record.parent_edit, record.read,   record.parent_copy, record.runpop, frame_field_exit};
    // The table of calls is filled in either case, but it may be used only when this is true: a
    // class that lacks one of these routines would otherwise be called through null. The order of
    // the values above must follow the order of the fields.
    return record.parent_fill != nullptr && record.parent_edit != nullptr && record.parent_copy != nullptr && record.display != nullptr &&
           record.remove != nullptr && record.read != nullptr && record.resize != nullptr && record.sbar != nullptr &&
           record.unhide != nullptr && record.runpop != nullptr && record.creation != nullptr && record.creation->fill != nullptr &&
           record.creation->copy != nullptr;
}

// ---- one frame with one widget ----

namespace {

// The region manager calls back with the pointer stored in display_data, which open sets to the
// window. A call before the widget exists does nothing, since redraw checks for an instance.
void display_widget(void* data, qel::WidgetRecord*)
{
    auto* w = static_cast<WidgetWindow*>(data);
    w->redraw();
}

}  // namespace

WidgetWindow::~WidgetWindow() { close(); }

// Builds the window in a fixed order: modules, class, methods, pool, frame, devices, widget, first
// events, first drawing. On failure it returns false with the reason in error and leaves what was
// made so far for close to take down.
bool WidgetWindow::open(Session& s, const std::string& module_folder, int width, int height, const std::string& title)
{
    session = &s;
    host.title = title;
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
        error = "the window size must be from 1 to 16384 pixels a side";
        return false;
    }
    if (!load_module(module_folder, "qelovq4", s.gcb(), &class_module, &error)) return false;
    if (!load_module(module_folder, "qelhstm", s.gcb(), &methods_module, &error)) return false;
    std::strncpy(class_record.name, "HISTOGRAM", sizeof class_record.name - 1);
    class_record.template_key[0] = histogram_class_key;
    frame.environment = &environment;
    // Starts at -1, so an entry that returns 0 without storing a result is still treated as a
    // failed registration.
    std::int32_t result = -1;
    qel::WindowClassRequest class_request{&class_record, &result, &frame};
    auto class_entry = reinterpret_cast<int (*)(int, qel::WindowClassRequest*)>(class_module.entry);
    if (class_entry(1, &class_request) != 0 || result != 0 || !window_class_calls(class_record, &calls)) {
        error = "the window class did not register (code " + std::to_string(result) + ")";
        // Asks for the class's initial list again to find out whether its absence explains the
        // failure; if so, the message names the list that has to be installed.
        if (f_afiniob(class_record.name, &frame, 0, 0, 0) == 0)
            error += ": its initial attributes " + class_list_name(class_record.name) + " cannot be read";
        return false;
    }
    window_class = &calls;
    host.window_class = &class_record;
    qel::MethodRequest request{};
    auto entry = reinterpret_cast<int (*)(int, qel::MethodRequest*)>(methods_module.entry);
    if (entry(1, &request) != 0 || !widget_class_from_request(request, histogram_method_names(), &methods)) {
        error = "the methods module did not register its methods";
        return false;
    }
    frame.pool = s.create_pool(0, 4096, frame_pool_kind);
    if (frame.pool == nullptr) {
        error = "no memory for the frame";
        return false;
    }
    frame.flags = qel::frame_running;
    frame.manager = &manager;
    frame.host = &host;
    frame.window_record = &host.window_record;
    // Lets f_afxqf find its way from the frame back to this window, so that it can send the
    // changed settings as methods.
    host.widget_window = this;
    open_frames().push_back(&frame);
    manager.display = display_widget;
    manager.display_data = this;
    // There are two devices of the same size: the widget draws on the region's, and redraw copies
    // that to the frame's. If the second cannot be made, the first stays recorded in the region
    // and is freed by close.
    if (window_routines.yuggose(width, height, &region.device) != 0 || window_routines.yuggose(width, height, &frame.window_device) != 0) {
        error = "no device of that size";
        return false;
    }
    region.width = width;
    region.height = height;
    instance = window_class->fill(&frame, &region, nullptr);
    if (instance == nullptr) {
        error = "the widget could not be made";
        return false;
    }
    widget = region.widget;
    // The initialise event goes out before the instance is marked as shown and the realise event
    // after it, so the widget can tell the two stages apart. The first drawing follows both.
    window_class->event(instance->list, instance, &frame, nullptr, nullptr, event_initialise);
    instance->state_flags |= qel::instance_shown;
    window_class->event(instance->list, instance, &frame, nullptr, nullptr, event_realise);
    redraw();
    return true;
}

void WidgetWindow::redraw()
{
    if (window_class == nullptr || instance == nullptr || instance->object == nullptr) return;
    // The widget draws on the region's device first, then the result is copied to its place in the
    // frame's window, and last the host is told. Telling it earlier would show the previous
    // picture.
    window_class->display(&frame, widget, &region, nullptr);
    window_routines.yugpblt(region.device, 0, 0, frame.window_device, region.x, region.y, region.width, region.height);
    if (host.update != nullptr) host.update(&host);
}

// Turns a result of send into a sentence for the user. Call it before the next send, which clears
// the detail kept in error.
std::string WidgetWindow::method_failure(const std::string& name, int rc) const
{
    const std::string quoted = name.empty() ? "the method with no name" : name;
    if (rc == method_unknown) {
        // the widget's methods and the window's own, each named once
        std::vector<std::string> names = methods.names;
        for (const char* own : {"_REPORT_", "_SET_EXPORT_OPTIONS_", "_SET_REPORT_OPTIONS_", "_REFRESH_", "_HELP_", "_ZOOM_", "_BLAST_"})
            names.push_back(own);
        // Sorting comes first because unique removes only neighbouring duplicates, and a name may
        // stand both in the module's table and in the window's own list.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        std::string known;
        for (const std::string& n : names) known += (known.empty() ? "" : " ") + n;
        return quoted + " is not a method of the histogram window (unknown method)" + (known.empty() ? "" : "; its methods are " + known);
    }
    if (rc == method_argument_count) return quoted + " was given the wrong number of arguments" + (error.empty() ? "" : ": " + error);
    if (rc == method_argument_type)
        return quoted + ": an argument is not of the kind the method takes" + (error.empty() ? "" : ": " + error);
    if (rc == method_registration_failed) return quoted + " could not be called: the host could not register the widget's methods";
    // The bracket closes in both cases: "(the widget answered 5)" alone, or "(the widget answered
    // 5): " followed by the detail.
    return quoted + " failed (the widget answered " + std::to_string(rc) + (error.empty() ? ")" : "): " + error);
}

// Calls a method by name with its arguments written in list syntax. The widget's own event routine
// is tried first, then the methods registered by the module; commands and methods queued meanwhile
// are run before the return.
int WidgetWindow::send(const std::string& name, const std::string& arguments)
{
    error.clear();
    if (instance == nullptr || instance->object == nullptr) return method_unknown;
    int list = 0;
    // Adding the parentheses makes one list of the arguments: "Title" (SIZE=12) becomes a list of
    // two items, a text and a sublist.
    if (!list_parse("(" + arguments + ")", &list, &error)) return method_argument_type;
    const int count = l_slnitem(list);
    int rc = method_argument_count;
    // The method's name takes item 0, so there has to be room for one more than the arguments. If
    // there is not, the result stays at the wrong-count code set above.
    if (count + 1 <= qel::max_method_arguments) {
        qel::MethodArguments a{};
        a.frame = &frame;
        a.widget = widget;
        a.count = count + 1;
        a.items[0] = {'C', 0, name.c_str(), static_cast<std::int32_t>(name.size()), 0};
        // Sized in full before the loop, because the items point into these strings; a vector that
        // grew would move them and leave the earlier pointers dangling.
        std::vector<std::string> texts(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            qel::MethodArgument& m = a.items[i + 1];
            // Lists count their items from 1, and place 0 of the argument array holds the name, so
            // list item i + 1 also lands in array place i + 1.
            m.type = static_cast<char>(l_slitype(list, i + 1));
            if (m.type == 'N') l_slitmd(list, i + 1, &m.number);
            if (m.type == 'L') m.list = l_slitml(list, i + 1);
            if (m.type == 'C') {
                char field[4096];
                int length = 0;
                l_slitmc(list, i + 1, field, sizeof field, &length);
                texts[static_cast<std::size_t>(i)].assign(field, static_cast<std::size_t>(length));
                m.text = texts[static_cast<std::size_t>(i)].c_str();
                m.length = length;
            }
        }
        rc = window_class->event(instance->list, instance, &frame, &a, nullptr, event_method);
        // The event routine did not know the method. The registered methods get the argument text
        // as it was written, not the items prepared above.
        if (rc == 350)
            rc = count <= qel::max_method_arguments ? posend(methods, nullptr, {0, &frame, widget, 0, {}}, name, arguments, &error)
                                                    : method_argument_count;
    }
    // Freed only after the call, because sublist arguments are ids of lists inside this one.
    l_slfree(list);
    run_pending();
    return rc;
}

void WidgetWindow::run_pending()
{
    constexpr int edit_action = 1024, print_command = 3045, help = 9;
    // The instance is tested again on each turn, since a command may end the widget. Commands stay
    // in the list as a record, and commands_done marks how far they have been run.
    while (host.commands_done < host.commands.size() && instance != nullptr && instance->object != nullptr) {
        // The counter moves on before the command runs, so a nested run_pending continues with the
        // next command and does not repeat this one.
        const std::string command = host.commands[host.commands_done++];
        window_class->edit(&frame, widget, &region, edit_action, command == "DMPRINT" ? print_command : help);
    }
    while (!host.pending_methods.empty()) {
        // The text is copied and removed from the queue before it is sent, because send itself
        // calls run_pending and would otherwise find the same call at the front.
        const std::string call = host.pending_methods.front();
        host.pending_methods.erase(host.pending_methods.begin());
        // Splits at the first blank only: _EXPORT_ "my plot.png" "FORMAT=PNG" gives the name
        // _EXPORT_ and leaves the blanks in the arguments alone. A call without a blank has no
        // arguments.
        const std::size_t space = call.find(' ');
        send(call.substr(0, space), space == std::string::npos ? "" : call.substr(space + 1));
    }
}

// Passes x and y as the first two numeric items, with no name in item 0, unlike a method call.
// Queued work is not run here.
int WidgetWindow::motion(int x, int y)
{
    if (instance == nullptr || instance->object == nullptr) return 1;
    qel::MethodArguments a{};
    a.frame = &frame;
    a.widget = widget;
    a.count = 2;
    a.items[0] = {'N', double(x), nullptr, 0, 0};
    a.items[1] = {'N', double(y), nullptr, 0, 0};
    return window_class->event(instance->list, instance, &frame, &a, nullptr, event_motion);
}

int WidgetWindow::popup()
{
    if (instance == nullptr || instance->object == nullptr) return 1;
    const int rc = window_class->event(instance->list, instance, &frame, nullptr, nullptr, event_popup);
    // What the menu choice queued is run now that the widget has returned from the event. The
    // result is still that of the event itself.
    run_pending();
    return rc;
}

int WidgetWindow::edit(int event, int action)
{
    if (instance == nullptr || instance->object == nullptr) return 1;
    const int rc = window_class->edit(&frame, widget, &region, event, action);
    run_pending();
    return rc;
}

// The motion event comes first so that the widget knows what lies under the pointer when the drag
// begins. If it answers anything but 0, no drag is started and that answer is returned.
int WidgetWindow::press(int x, int y)
{
    const int rc = motion(x, y);
    if (rc != 0) return rc;
    return edit(edit_drag, 0);
}

bool WidgetWindow::resize(int width, int height)
{
    if (instance == nullptr || instance->object == nullptr || width < 1 || height < 1 || width > 16384 || height > 16384) return false;
    // Both new devices are made before an old one is freed, so when either cannot be made the
    // window keeps its old size and picture.
    int device = 0, frame_device = 0;
    if (window_routines.yuggose(width, height, &device) != 0) return false;
    if (window_routines.yuggose(width, height, &frame_device) != 0) {
        window_routines.yugfesl(device);
        return false;
    }
    window_routines.yugfesl(region.device);
    window_routines.yugfesl(frame.window_device);
    region.device = device;
    frame.window_device = frame_device;
    region.width = width;
    region.height = height;
    // The region already has its new device and size when the widget is told, and the resize
    // routine runs before the resize event. This method does not call redraw itself.
    window_class->resize(&frame, widget, &region, 1, nullptr);
    window_class->event(instance->list, instance, &frame, nullptr, nullptr, resize_event);
    return true;
}

// Takes the window down in roughly the reverse order of open, and also copes with an open that
// stopped halfway, since each part is tested before it is released.
void WidgetWindow::close()
{
    std::erase(open_frames(), &frame);
    if (window_class != nullptr && instance != nullptr && instance->object != nullptr && widget != nullptr) {
        // The widget's removal runs code from the class module and may use the devices and the
        // pool, so it has to come before all of those are released.
        window_class->remove(&frame, widget);
        removed = true;
    }
    instance = nullptr;
    if (region.device != 0) window_routines.yugfesl(region.device);
    if (frame.window_device != 0) window_routines.yugfesl(frame.window_device);
    // Zeroing the devices and the pool pointer lets close run a second time, as when the
    // destructor follows an explicit call, without freeing them again.
    region.device = frame.window_device = 0;
    if (session != nullptr && frame.pool != nullptr) session->delete_pool(frame.pool);
    frame.pool = nullptr;
    if (class_module.handle != nullptr) {
        unload_module(&class_module);
        // The class lists go after the module is unloaded, when its code can no longer use them.
        forget_class_lists();
    }
    if (methods_module.handle != nullptr) unload_module(&methods_module);
}

}  // namespace qelhost
