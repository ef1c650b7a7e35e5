// The histogram window headless: the window class and event routine loaded by name, events
// and method calls, preferences, printing to PDF, export and the clipboard, dialogs and
// inset dragging, on a frame whose menus, dialogs and mouse tracking answer from a script.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "histwidget/methods.h"
#include "histwidget/window.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/lists.h"
#include "qelhost/win/whole_file.h"
#include "tests/support/recording.h"
#include "tests/support/test_host.h"
#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

// A scratch folder tree: profile (QELUSER), work (WORK), share (QELHELP), export and print.
struct Folders {
    std::string root;
    Folders()
    {
        char pattern[] = "/tmp/qelwinXXXXXX";
        root = mkdtemp(pattern);
        for (const char* d : {"profile", "work", "share", "export", "print"}) fs::create_directories(root + "/" + d);
        qelhost::window_set_library("QELUSER", root + "/profile");
        qelhost::window_set_library("WORK", root + "/work");
        qelhost::window_set_library("QELHELP", root + "/share");
        write_file(root + "/share/xumx.cpalette.slist", "( CRED=\"RED\" CBLUE=\"BLUE\" CGREEN=\"CX00C000\" )");
        fs::copy_file(std::string(QEL_SOURCE_DIR) + "/apps/qelhist/share/classes.histogram.slist", root + "/share/classes.histogram.slist");
    }
    ~Folders()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
        qelhost::window_set_symbol("UMX_CPAL", "");
    }
    std::string operator()(const std::string& sub) const { return root + "/" + sub; }
};

const std::string weight = read_file(std::string(QEL_SOURCE_DIR) + "/tests/histwidget/weight.slist");

struct Window {
    qeltest::TestHost host;
    Folders folders;
    qelhost::WidgetWindow w;
    qel::HistogramObject* o = nullptr;

    explicit Window(const std::string& preferences = "", int width = 640, int height = 480, const std::string& faults = "")
    {
        if (!faults.empty()) host.session.parse_pool_faults(faults, nullptr);
        if (!preferences.empty()) write_file(folders("profile/profile.umxpref.slist"), preferences);
        w.host.export_dir = folders("export");
        w.host.print_dir = folders("print");
        if (!w.open(host.session, QEL_MODULE_DIR, width, height, "weight")) return;
        if (w.send("_SET_VARIABLES_", weight) != 0 || w.send("_SET_INSETS_", "1") != 0 || w.send("_SET_BLAST_", "99") != 0) return;
        o = static_cast<qel::HistogramObject*>(w.object());
    }
    std::string last_message() const { return w.host.message_ids.empty() ? "" : w.host.message_ids.back(); }
    std::uint32_t window_pixel(int x, int y) const { return qelhost::window_pixel(w.frame.window_device, x, y); }
    int bar_centre_x(int i) const { return (o->bars[i].box.left + o->bars[i].box.right) / 2; }
    int bar_centre_y(int i) const { return (o->bars[i].box.top + o->bars[i].box.bottom) / 2; }
};

std::uint32_t rgb_of(int colour)
{
    std::uint16_t rgb[3];
    if (!qelhost::window_colour_rgb(colour, rgb)) return 0xFFFFFFFF;
    return (std::uint32_t(rgb[0] >> 8) << 16) | (std::uint32_t(rgb[1] >> 8) << 8) | std::uint32_t(rgb[2] >> 8);
}

TEST(HistogramWindow, OpensDrawsAndRemoves)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    // realise: scale factors, the menu, the image module
    EXPECT_EQ(t.o->scale_y, 1.0);
    ASSERT_NE(t.o->popup_menu, nullptr);
    const auto* menu = static_cast<const qel::PopupMenuEntry*>(t.o->popup_menu);
    EXPECT_EQ(std::string(menu[1].text, menu[1].length), "Print...");
    EXPECT_EQ(menu[1].help_length, 37);
    EXPECT_NE(t.o->image, nullptr);
    // bars are on the frame's device in the bar colour
    EXPECT_EQ(t.window_pixel(t.bar_centre_x(2), t.bar_centre_y(2)), rgb_of(t.o->colours.bars));
    t.w.close();
    EXPECT_TRUE(t.w.removed);
}

TEST(HistogramWindow, EventTable)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qel::MethodArguments one{};
    one.count = 1;
    one.items[0] = {'N', 1, nullptr, 0, 0};
    struct Case {
        int event;
        qel::MethodArguments* arguments;
        int result;
    };
    const Case cases[] = {{12, nullptr, 350},
                          {269, nullptr, 350},
                          {13, nullptr, 350},
                          {30, nullptr, 350},
                          {62, &one, 350},
                          {775, nullptr, 0},
                          {999, nullptr, 350},
                          {488, nullptr, 350},
                          {487, nullptr, 350},
                          {487, &one, static_cast<int>(0x80008011u)},
                          {452, &one, static_cast<int>(0x80008011u)}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.w.window_class->event(0, t.w.instance, &t.w.frame, c.arguments, nullptr, c.event), c.result) << c.event;
    }
    // 488 then 487 switch the instance's flag 0x40000 and the region's option 0x800000
    t.w.window_class->event(0, t.w.instance, &t.w.frame, nullptr, nullptr, 488);
    EXPECT_NE(t.w.instance->state_flags & 0x40000, 0);
    EXPECT_NE(t.w.region.options & qel::region_option_keys, 0);
    t.w.window_class->event(0, t.w.instance, &t.w.frame, nullptr, nullptr, 487);
    EXPECT_EQ(t.w.instance->state_flags & 0x40000, 0);
    EXPECT_EQ(t.w.region.options & qel::region_option_keys, 0);
    // an argument refused leaves the option as it was
    t.w.window_class->event(0, t.w.instance, &t.w.frame, &one, nullptr, 488);
    EXPECT_EQ(t.w.region.options & qel::region_option_keys, 0);
}

std::string list_number(int list, const char* name)
{
    double v = 0;
    if (qelhost::window_routines.slgnd(list, name, static_cast<int>(std::strlen(name)), &v) != 0) return "missing";
    return std::to_string(static_cast<int>(v));
}

// Initialise: the region's options, the instance's block, the scroll-bar items of the
// attribute list (set off and read back), the keys of a running frame, PLOTTYPE 900.
TEST(HistogramWindow, InitialiseSetsTheRegionAndTheInstanceList)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int list = t.w.instance->list;
    EXPECT_NE(t.w.region.options & qel::region_option_widget, 0);
    EXPECT_NE(t.w.region.options & qel::region_option_keys, 0);      // the frame runs
    EXPECT_NE(t.w.region.options & qel::region_option_own_size, 0);  // fill
    EXPECT_EQ(t.w.region.options & (qel::region_option_horizontal_bar | qel::region_option_vertical_bar), 0);
    EXPECT_EQ(t.w.instance->state_flags & 0x40804, 0x40804);
    EXPECT_NE(t.w.instance->block, nullptr);
    EXPECT_EQ(list_number(list, "PLOTTYPE"), "900");
    EXPECT_EQ(list_number(list, "HSCROLL"), "0");
    EXPECT_EQ(list_number(list, "VSCROLL"), "0");
    // again on a frame being built: the bars the list asked for are set off, the keys stay off
    t.w.region.options = qel::region_option_horizontal_bar | qel::region_option_vertical_bar;
    qelhost::list_set_number(list, "HSCROLL", 1);
    t.w.frame.flags &= ~qel::frame_running;
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 269), 350);
    EXPECT_EQ(t.w.region.options, qel::region_option_widget);
    t.w.frame.flags |= qel::frame_running;
    // no memory for the instance's block: the event answers 0
    t.w.frame.pool->release(t.w.frame.pool, t.w.instance->block, 0, 0);
    t.w.instance->block = nullptr;
    ASSERT_TRUE(t.host.session.parse_pool_faults("8198:1", nullptr));
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 12), 0);
    EXPECT_EQ(t.w.instance->block, nullptr);
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 12), 350);
    EXPECT_NE(t.w.instance->block, nullptr);
}

int count_of(const std::vector<std::string>& calls, const std::string& call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Event 270 (and realise, 154) sends _TAB_IN_ to the attribute list when the region manager's
// current widget is this one.
TEST(HistogramWindow, TabInForTheCurrentWidget)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int list = t.w.instance->list;
    auto& calls = t.w.host.frame_calls;
    EXPECT_EQ(count_of(calls, "_TAB_IN_"), 0);  // opened with no current widget
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 270), 350);
    EXPECT_EQ(count_of(calls, "_TAB_IN_"), 0);
    t.w.frame.current_region = &t.w.region;
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 270), 350);
    EXPECT_EQ(count_of(calls, "_TAB_IN_"), 1);
    EXPECT_EQ(t.w.window_class->event(list, t.w.instance, &t.w.frame, nullptr, nullptr, 154), 350);
    EXPECT_EQ(count_of(calls, "_TAB_IN_"), 2);
    t.w.frame.current_region = nullptr;
}

// Edit events: 1022 hands the widget's label to the frame (nothing when it has none); 1033
// acts on the window's pending event (nothing for 1030 and 1034); every call takes the
// widget's origin anew.
TEST(HistogramWindow, LabelPendingEventAndOrigin)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int list = t.w.instance->list;
    EXPECT_EQ(t.w.edit(1022, 0), 0);
    EXPECT_EQ(t.w.host.widget_label, "");
    qelhost::list_set_text(list, "LABEL", "  Fill weights ");
    EXPECT_EQ(t.w.edit(1022, 0), 0);
    EXPECT_EQ(t.w.host.widget_label, "  Fill weights");
    struct Case {
        int pending;
        bool redraws;
    };
    for (const Case& c : {Case{1029, true}, Case{1032, true}, Case{1030, false}, Case{1034, false}}) {
        t.w.frame.pending_event = c.pending;
        const int before = t.w.manager.blasts;
        EXPECT_EQ(t.w.edit(1033, 0), 0);
        EXPECT_EQ(t.w.manager.blasts > before, c.redraws) << c.pending;
    }
    t.w.frame.pending_event = 0;
    t.w.region.x = 30;
    t.w.region.y = 20;
    t.w.region.scroll_y = 5;
    t.w.edit(1029, 0);
    EXPECT_EQ(t.o->origin_x, 30);
    EXPECT_EQ(t.o->origin_y, 15);
}

int window_updates = 0;
void count_update(qel::FrameHost*) { ++window_updates; }

// sbar brings the frame's window up to date after a line step (types 1 and 2) when the frame
// has a window; resize goes through the parent's size step first and stops when it refuses.
TEST(HistogramWindow, ScrollLineUpdatesTheWindowAndResizeAsksTheParent)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    t.w.region.hscroll[0] = 100;
    t.w.region.hscroll[1] = 30;
    t.w.region.hscroll[2] = 10;
    t.w.region.hscroll[3] = 1;
    t.w.host.update = count_update;
    int record = 0;
    struct Case {
        int type;
        void* window;
        int updates;
    };
    for (const Case& c : {Case{1, &record, 1}, Case{2, &record, 1}, Case{3, &record, 0}, Case{6, &record, 0}, Case{1, nullptr, 0}}) {
        t.w.frame.window_record = c.window;
        window_updates = 0;
        EXPECT_EQ(t.w.window_class->sbar(&t.w.frame, t.w.widget, &t.w.region, c.type, 0, 1), 0);
        EXPECT_EQ(window_updates, c.updates) << c.type;
    }
    t.w.host.update = nullptr;
    t.w.region.scroll_x = 5;
    t.w.host.refuse_resizes = 1;
    EXPECT_EQ(t.w.window_class->resize(&t.w.frame, t.w.widget, &t.w.region, 1, nullptr), 1);
    EXPECT_EQ(t.w.region.scroll_x, 5);
    EXPECT_EQ(t.w.window_class->resize(&t.w.frame, t.w.widget, &t.w.region, 1, nullptr), 0);
    EXPECT_EQ(t.w.region.scroll_x, 0);
}

// remove sends the end method (running frame: _TERM_); a widget whose list says it has not
// ended is sent it again with 16 and a warning naming it; then the frame forgets the widget:
// from its widget list (flag 0x10) or through affrapl 3.
// A widget without a frame logs what it would have shown in the frame's message line,
// with the message's argument.
TEST(HistogramWindow, AMessageWithoutAFrameIsLoggedWhole)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    void* frame = t.o->frame;
    t.o->frame = nullptr;
    const std::size_t messages = t.host.session.messages().size();
    EXPECT_EQ(t.w.send("_EXPORT_", "\"" + std::string(250, 'p') + "\""), 0);  // a path too long for its field
    t.o->frame = frame;
    const auto& m = t.host.session.messages();
    ASSERT_EQ(m.size(), messages + 1);
    EXPECT_EQ(m.back().catalog, 554);
    EXPECT_EQ(m.back().number, 152);
    EXPECT_NE(m.back().text.find("written to (the file name or options are too long)."), std::string::npos) << m.back().text;
}

TEST(HistogramWindow, RemoveEndsTheWidgetAndTheFrameForgetsIt)
{
    struct Case {
        bool not_ended;
        bool widget_list;
        bool running;
    };
    for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{false, true, true}, Case{true, true, false}}) {
        SCOPED_TRACE(std::to_string(c.not_ended) + std::to_string(c.widget_list) + std::to_string(c.running));
        Window t;
        ASSERT_NE(t.o, nullptr) << t.w.error;
        const int list = t.w.instance->list;
        qelhost::list_set_text(list, "NAME", "bore");
        int frame_list = 0;
        ASSERT_TRUE(qelhost::list_parse("( BORE=( X=1 ) OTHER=1 )", &frame_list, nullptr));
        t.w.frame.frame_list = frame_list;
        if (c.widget_list) t.w.frame.flags |= qel::frame_keeps_widget_list;
        if (!c.running) t.w.frame.flags &= ~qel::frame_running;
        if (c.not_ended) qel::slistp(list, nullptr)->flags |= qel::list_not_ended;
        const std::size_t messages = t.host.session.messages().size();
        t.w.close();
        const std::string method = c.running ? "_TERM_" : "_BTERM_";
        const auto& calls = t.w.host.frame_calls;
        EXPECT_EQ(count_of(calls, "afsend " + method + " 0"), 1);
        EXPECT_EQ(count_of(calls, "afsend " + method + " 16"), c.not_ended ? 1 : 0);
        const auto& m = t.host.session.messages();
        if (c.not_ended) {
            ASSERT_EQ(m.size(), messages + 1);
            EXPECT_EQ(m.back().catalog, 146);
            EXPECT_EQ(m.back().number, 503);
        } else {
            EXPECT_EQ(m.size(), messages);
        }
        EXPECT_EQ(count_of(calls, "affrapl 3"), c.widget_list ? 0 : 1);
        EXPECT_EQ(qelhost::window_routines.slfind(frame_list, "BORE", 4) == 0, c.widget_list);
        EXPECT_NE(qelhost::window_routines.slfind(frame_list, "OTHER", 5), 0);
        qelhost::window_routines.slfree(frame_list, 0, nullptr);
    }
}

TEST(HistogramWindow, ScrollBarTypes)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    t.w.region.hscroll[0] = 100;
    t.w.region.hscroll[1] = 30;
    t.w.region.hscroll[2] = 10;
    t.w.region.hscroll[3] = 1;
    struct Case {
        int type, value, position, result;
    };
    const Case cases[] = {{1, 0, 9, 0}, {2, 0, 10, 0},  {6, 0, 70, 0},  {4, 0, 70, 0}, {3, 0, 40, 0},
                          {5, 0, 0, 0}, {7, 99, 70, 0}, {8, 20, 20, 0}, {9, 0, 20, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(t.w.window_class->sbar(&t.w.frame, t.w.widget, &t.w.region, c.type, c.value, 1), c.result) << c.type;
        EXPECT_EQ(t.w.region.hscroll[2], c.position) << c.type;
    }
}

TEST(HistogramWindow, HiddenDisplayOnlyTakesTheDevice)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    t.w.instance->state_flags &= ~qel::instance_shown;
    int device = 0;
    ASSERT_EQ(qelhost::window_routines.yugrecd(640, 480, &device), 0);
    const int old = t.w.region.device;
    t.w.region.device = device;
    t.w.window_class->display(&t.w.frame, t.w.widget, &t.w.region, nullptr);
    EXPECT_EQ(t.o->window_device, device);
    EXPECT_TRUE(qelhost::window_calls(device)->empty());
    t.w.region.device = old;
    qelhost::window_routines.yugfesl(device);
}

TEST(HistogramWindow, TooltipShownAndErased)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int x = t.bar_centre_x(2), y = t.bar_centre_y(2);
    ASSERT_EQ(t.w.motion(x, y), 0);
    ASSERT_TRUE(t.o->tooltip_shown);
    EXPECT_EQ(t.w.host.cursor, 2);
    const std::int16_t* box = t.o->tooltip_box;
    // the tooltip starts two margins right of the pointer; no box is drawn: the picture
    // shows around and between its rows
    EXPECT_EQ(box[0], x + 10);
    int picture = 0, written = 0;
    for (int py = box[1]; py < box[3]; ++py)
        for (int px = box[0]; px < box[2]; ++px)
            ++(t.window_pixel(px, py) == qelhost::window_pixel(t.w.region.device, px, py) ? picture : written);
    EXPECT_GT(written, 20);
    EXPECT_GT(picture, 2 * written);
    for (int px = box[0]; px < box[2]; ++px)  // its top and bottom rows are the picture's
        for (int py : {int(box[1]), box[3] - 1}) EXPECT_EQ(t.window_pixel(px, py), qelhost::window_pixel(t.w.region.device, px, py));
    // away from the bars the tooltip goes and the picture is back
    ASSERT_EQ(t.w.motion(2, 2), 0);
    EXPECT_FALSE(t.o->tooltip_shown);
    EXPECT_EQ(t.window_pixel(box[0] + 1, box[1] + 1), qelhost::window_pixel(t.w.region.device, box[0] + 1, box[1] + 1));
    // over the inset: the move cursor and no tooltip
    const qel::HistogramInset& inset = t.o->curves_shown ? t.o->curves[0].merged_inset : t.o->data_inset;
    ASSERT_TRUE(inset.shown);
    ASSERT_EQ(t.w.motion(inset.x + 2, inset.y + 2), 0);
    EXPECT_EQ(t.w.host.cursor, 5);
    EXPECT_FALSE(t.o->tooltip_shown);
    // on its border: not inside for the cursor
    ASSERT_EQ(t.w.motion(inset.x, inset.y + 2), 0);
    EXPECT_EQ(t.w.host.cursor, 2);
}

TEST(HistogramWindow, MethodNamesByPrefixAndCase)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    EXPECT_EQ(t.w.send("_print_now", ""), 0);  // taken as _PRINT_
    ASSERT_EQ(t.w.host.printed.size(), 1u);
    EXPECT_EQ(t.last_message(), "555/315");
    const std::size_t shown = t.w.host.message_ids.size();
    for (const char* name : {"_ZOOM_", "_DUMP_"}) EXPECT_EQ(t.w.send(name, ""), 0) << name;
    EXPECT_EQ(t.w.host.message_ids.size(), shown);
    EXPECT_EQ(t.w.send("_HELP_", ""), 0);
    EXPECT_EQ(t.w.host.help_requests.size(), 1u);
    // a name the window does not know goes on to the widget methods
    EXPECT_EQ(t.w.send("_SET_BLAST_", "1"), 0);
    EXPECT_EQ(t.w.send("_NO_SUCH_", ""), static_cast<int>(0x80008014u));
}

TEST(HistogramWindow, PopupMenuChoices)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    t.w.host.menu_answer = 2;  // Print...: the host command
    EXPECT_EQ(t.w.popup(), 0);
    ASSERT_EQ(t.w.host.commands.size(), 1u);
    EXPECT_EQ(t.w.host.commands[0], "DMPRINT");
    EXPECT_EQ(t.w.host.printed.size(), 1u);  // the host ran the command
    t.w.host.menu_answer = 6;                // Dump: nothing
    const auto before = t.w.host.message_ids;
    EXPECT_EQ(t.w.popup(), 0);
    EXPECT_EQ(t.w.host.message_ids, before);
    t.w.host.menu_answer = 1;  // Copy: the picture as PNG on the clipboard
    EXPECT_EQ(t.w.popup(), 0);
    EXPECT_EQ(t.last_message(), "554/155");
    ASSERT_GT(t.w.host.clipboard_png.size(), 8u);
    EXPECT_EQ(t.w.host.clipboard_png.substr(1, 3), "PNG");
    const std::string path = t.folders("export/clip.png");
    write_file(path, t.w.host.clipboard_png);
    EXPECT_NE(run("identify -format %wx%h " + path).find("640x480"), std::string::npos);
}

TEST(HistogramWindow, PrintWritesAnA4Pdf)
{
    Window t("( \"Print Options\"=( _TITLE_=\"Weights of lot 7\" _SCALE_=0 ) )");
    ASSERT_NE(t.o, nullptr) << t.w.error;
    ASSERT_EQ(t.w.edit(1024, 1), 0);
    ASSERT_EQ(t.w.host.printed.size(), 1u);
    const std::string pdf = t.w.host.printed[0];
    EXPECT_EQ(fs::path(pdf).filename(), "weight-0001.pdf");
    // readable by others, like every file the system writes for its users
    EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(t.last_message(), "555/315");
    // the message line says where the page went
    EXPECT_NE(t.w.host.message_line.find(pdf), std::string::npos) << t.w.host.message_line;
    const std::string info = run("pdfinfo " + pdf);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("595.2"), std::string::npos) << info;  // A4
    // the rasterised page shows bars in the bar colour below the title band
    const std::string png = t.folders("print/page");
    run("pdftoppm -r 50 -png -singlefile " + pdf + " " + png);
    char bar[16];
    std::snprintf(bar, sizeof bar, "#%06X", rgb_of(t.o->colours.bars));
    EXPECT_NE(run("convert " + png + ".png -format %c histogram:info:").find(bar), std::string::npos);
    EXPECT_EQ(run("convert " + png + ".png -format '%[hex:p{400,560}]' info:").substr(0, 6), "FFFFFF");  // white paper
    // the title band moves the picture down: the top rows above the picture are paper
    EXPECT_EQ(run("convert " + png + ".png -format '%[hex:p{5,10}]' info:").substr(0, 6), "FFFFFF");
    // the window's own object is laid out again for the window afterwards
    EXPECT_EQ(t.o->layout.window_width, 640);
    // a second print takes the next number
    ASSERT_EQ(t.w.edit(1024, 3045), 0);
    ASSERT_EQ(t.w.host.printed.size(), 2u);
    EXPECT_EQ(fs::path(t.w.host.printed[1]).filename(), "weight-0002.pdf");
}

TEST(HistogramWindow, PrintFailuresOnTheMessageLine)
{
    struct Case {
        const char* what;
        const char* preferences;
        void (*prepare)(qelhost::WidgetWindow& w, Folders& f);
        const char* message;
    };
    const Case cases[] = {
        {"printing off", "", [](qelhost::WidgetWindow& w, Folders&) { w.host.printing_enabled = false; }, "555/325"},
        {"no print folder", "", [](qelhost::WidgetWindow& w, Folders& f) { w.host.print_dir = f("missing"); }, "555/326"},
        {"print folder is a file", "",
         [](qelhost::WidgetWindow& w, Folders& f) {
             write_file(f("plain"), "x");
             w.host.print_dir = f("plain");
         },
         "555/326"},
        {"no file name left", "", [](qelhost::WidgetWindow& w, Folders&) { w.host.print_sequence = 9999; }, "555/327"},
        {"too wide", "( \"Print Options\"=( _SCALE_=3 _VX_=-40000 _VY_=-400 ) )", nullptr, "555/327"},
        {"not a number", "( \"Print Options\"=( _SCALE_=3 _VX_=0 _VY_=-400 ) )", nullptr, "555/327"},
    };
    for (const Case& c : cases) {
        Window t(c.preferences);
        ASSERT_NE(t.o, nullptr) << t.w.error;
        if (c.prepare != nullptr) c.prepare(t.w, t.folders);
        t.w.edit(1024, 1);
        EXPECT_EQ(t.last_message(), c.message) << c.what;
        EXPECT_TRUE(t.w.host.printed.empty()) << c.what << " " << ::testing::PrintToString(t.w.host.message_ids);
    }
}

// The bounding box of everything on a printed page that is not paper, at 50 dpi: its
// distances from the page's left, top, right and bottom edges, its width and height.
struct PageBox {
    int left = -1, top = -1, right = -1, bottom = -1, width = 0, height = 0;
};
PageBox printed_box(const std::string& pdf, const std::string& png)
{
    run("pdftoppm -r 50 -png -singlefile " + pdf + " " + png);
    int w = 0, h = 0, x = 0, y = 0, page_w = 0, page_h = 0;
    const std::string box = run("convert " + png + ".png -format '%@ %w %h' info:");
    if (std::sscanf(box.c_str(), "%dx%d+%d+%d %d %d", &w, &h, &x, &y, &page_w, &page_h) != 6) return {};
    return {x, y, page_w - x - w, page_h - y - h, w, h};
}

// The picture stands in the middle of the page's printable area (A4 less 20 mm a side): at
// the window's size (_SCALE_=0: 640 pixels at 96 dpi, 169 mm) or scaled to fit (_SCALE_=1:
// the printable width, 170 mm; a picture narrower than the page fits by its height), not in
// the top left corner. The title band stays above it.
TEST(HistogramWindow, PrintCentresThePictureOnThePage)
{
    const double mm = 25.4 / 50;  // one pixel of the page at 50 dpi
    struct Case {
        const char* what;
        const char* preferences;
        int width, height;
        double picture_mm;  // the picture's width on the page
        bool by_height;     // the picture fills the printable height instead
    };
    const Case cases[] = {
        {"window size", "( \"Print Options\"=( _SCALE_=0 ) )", 640, 480, 640 / 96.0 * 25.4, false},
        {"scaled to fit", "( \"Print Options\"=( _SCALE_=1 ) )", 640, 480, 170, false},
        {"scaled to fit, small window", "( \"Print Options\"=( _SCALE_=1 ) )", 320, 240, 170, false},
        {"scaled to fit, a little taller than wide", "( \"Print Options\"=( _SCALE_=1 ) )", 600, 700, 170, false},
        {"scaled to fit, tall window", "( \"Print Options\"=( _SCALE_=1 ) )", 300, 700, 0, true},
        {"with a title", "( \"Print Options\"=( _SCALE_=1 _TITLE_=\"Lot 7\" ) )", 640, 480, 170, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window t(c.preferences, c.width, c.height);
        ASSERT_NE(t.o, nullptr) << t.w.error;
        t.o->widget_background = t.o->colours.bars;  // the whole picture shows on the paper
        ASSERT_EQ(t.w.edit(1024, 1), 0);
        ASSERT_EQ(t.w.host.printed.size(), 1u) << t.w.host.message_line;
        const PageBox b = printed_box(t.w.host.printed[0], t.folders("print/page"));
        ASSERT_GE(b.left, 0);
        EXPECT_NEAR(b.left, b.right, 2);
        EXPECT_GE(b.left * mm, 19) << b.left;  // within the margins
        EXPECT_GE(b.top * mm, 19) << b.top;
        EXPECT_GE(b.bottom * mm, 19) << b.bottom;
        if (c.by_height) {
            EXPECT_NEAR(b.height * mm, 297 - 40, 2);
        } else {
            EXPECT_NEAR(b.width * mm, c.picture_mm, 2);
        }
        if (std::string(c.what) != "with a title") {
            EXPECT_NEAR(b.top, b.bottom, 2);
        }
    }
}

// On the printer the inset keeps its room around and between its text: its margin (5 window
// pixels) and column gap (10) are scaled as the picture is, max(1, int((d - 1) x s + 0.5)).
// At the window's size on a 300 dpi page, s = (300/25.4)/(96/25.4), 3.125 less a rounding
// error of the resolutions in pixels per millimetre: the margin is int(4 x s + 0.5) = 12 dots,
// not 5; the inset's title starts that far inside its frame.
TEST(HistogramWindow, PrintScalesTheInsetsRoom)
{
    Window t("( \"Print Options\"=( _SCALE_=0 ) )");
    ASSERT_NE(t.o, nullptr) << t.w.error;
    ASSERT_TRUE(t.o->curves_shown);
    const qel::HistogramInset& inset = t.o->curves[0].merged_inset;
    const int margin = inset.margin, gap = inset.column_gap;
    ASSERT_EQ(margin, 5);
    t.w.host.log_printer_calls = true;
    ASSERT_EQ(t.w.edit(1024, 1), 0);
    ASSERT_EQ(t.w.host.printed.size(), 1u) << t.w.host.message_line;
    const auto& calls = t.w.host.printer_calls;
    int frame = -1;
    for (int i = 0; i < static_cast<int>(calls.size()); ++i)
        if (calls[static_cast<std::size_t>(i)].rfind("frame ", 0) == 0) frame = i;
    ASSERT_GE(frame, 0);
    int title = frame;
    while (title < static_cast<int>(calls.size()) && calls[static_cast<std::size_t>(title)].rfind("text ", 0) != 0) ++title;
    ASSERT_LT(title, static_cast<int>(calls.size()));
    int box_x = 0, box_y = 0, box_w = 0, box_h = 0, text_x = 0;
    ASSERT_EQ(std::sscanf(calls[static_cast<std::size_t>(frame)].c_str(), "frame %d %d %d %d", &box_x, &box_y, &box_w, &box_h), 4);
    ASSERT_EQ(std::sscanf(calls[static_cast<std::size_t>(title)].c_str(), "text %d", &text_x), 1);
    const double scale = (300 / 25.4) / (96 / 25.4);
    const int printed_margin = static_cast<int>((margin - 1) * scale + 0.5), printed_gap = static_cast<int>((gap - 1) * scale + 0.5);
    EXPECT_EQ(printed_margin, 12);
    EXPECT_EQ(text_x - box_x, printed_margin);
    EXPECT_GE(box_w, 2 * printed_margin + printed_gap);
    // the window's own inset keeps its room in window pixels
    EXPECT_EQ(inset.margin, margin);
    EXPECT_EQ(inset.column_gap, gap);
}

// A link at the next page's name, even one that points nowhere, is passed over and left as
// it is: the page takes the name after it and nothing is written where the link points. With
// the print dialog the toolkit writes the page by name, following a link; a link put at the
// name while the dialog was open is refused.
int print_to_file_following_links(qel::FrameHost*, void* page, int width, int height, int dpi, const std::string& path)
{
    cairo_surface_t* pdf = cairo_pdf_surface_create(path.c_str(), width * 72.0 / dpi, height * 72.0 / dpi);
    cairo_t* cr = cairo_create(pdf);
    cairo_scale(cr, 72.0 / dpi, 72.0 / dpi);
    cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(page), 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_finish(pdf);
    const bool ok = cairo_surface_status(pdf) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pdf);
    return ok ? 0 : 1;
}
std::string planted_target;
int link_planted_while_printing(qel::FrameHost* host, void* page, int width, int height, int dpi, const std::string& path)
{
    fs::create_symlink(planted_target, path);
    return print_to_file_following_links(host, page, width, height, dpi, path);
}

TEST(HistogramWindow, PrintPassesOverALinkAtThePageName)
{
    using Print = int (*)(qel::FrameHost*, void*, int, int, int, const std::string&);
    struct Case {
        const char* what;
        Print print;
        bool dialog;
    };
    const Case cases[] = {
        {"the page written by the window", nullptr, false},
        {"the toolkit's print-to-file printer", print_to_file_following_links, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window t;
        ASSERT_NE(t.o, nullptr) << t.w.error;
        const std::string target = t.folders("work/elsewhere.pdf"), link = t.folders("print/weight-0001.pdf");
        fs::create_symlink(target, link);
        t.w.host.print = c.print;
        t.w.host.print_dialog = c.dialog;
        ASSERT_EQ(t.w.edit(1024, 1), 0);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_FALSE(fs::exists(target));
        ASSERT_EQ(t.w.host.printed.size(), 1u) << t.w.host.message_line;
        EXPECT_EQ(fs::path(t.w.host.printed[0]).filename(), "weight-0002.pdf");
        EXPECT_FALSE(fs::is_symlink(t.w.host.printed[0]));
        EXPECT_EQ(t.last_message(), "555/315");
    }
    {
        SCOPED_TRACE("a link put there while the dialog was open");
        Window t;
        ASSERT_NE(t.o, nullptr) << t.w.error;
        planted_target = t.folders("work/planted.pdf");
        t.w.host.print = link_planted_while_printing;
        t.w.host.print_dialog = true;
        ASSERT_EQ(t.w.edit(1024, 1), 0);
        EXPECT_TRUE(t.w.host.printed.empty());
        EXPECT_NE(t.w.host.message_line.find("weight-0001.pdf is a symbolic link"), std::string::npos) << t.w.host.message_line;
        EXPECT_TRUE(fs::is_symlink(t.folders("print/weight-0001.pdf")));  // not ours to remove
    }
}

// Files in `folder` whose names start with a dot: the temporary files of the writers.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string()[0] == '.') found.push_back(e.path().filename().string());
    return found;
}

// Runs `body` in a child process whose files may hold at most 4,096 bytes (a full disk's
// stand-in); past it a write fails with EFBIG rather than the signal ending the child. The
// child's exit code: 0 when the body's checks held, else the number of the failed check.
int under_file_size_limit(const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A page or picture that cannot be written whole is not put in place: the temporary file
// goes, an earlier file stays, and the message line says which file and why.
TEST(HistogramWindow, PagesAndPicturesCutShortAreRefused)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const std::string earlier = t.folders("export/d.png");
    write_file(earlier, "earlier picture");
    const int rc = under_file_size_limit([&] {
        const int errors = t.w.host.errors_shown;
        t.w.edit(1024, 1);  // Print...
        if (t.last_message() != "555/327" || !t.w.host.printed.empty()) return 1;
        if (t.w.host.message_line.find("weight-0001.pdf") == std::string::npos) return 2;
        if (t.w.host.message_line.find("File too large") == std::string::npos) return 3;
        if (fs::exists(t.folders("print/weight-0001.pdf")) || !temporaries(t.folders("print")).empty()) return 4;
        if (t.w.send("_EXPORT_", "\"d.png\" \"FORMAT=PNG\"") != 0 || t.last_message() != "554/152") return 5;
        if (t.w.host.message_line.find("d.png") == std::string::npos || t.w.host.message_line.find("File too large") == std::string::npos)
            return 6;
        if (read_file(earlier) != "earlier picture" || !temporaries(t.folders("export")).empty()) return 7;
        if (t.w.host.errors_shown != errors + 2) return 8;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "check " << rc << " failed";
    // without the limit both are written
    t.w.edit(1024, 1);
    EXPECT_EQ(t.last_message(), "555/315");
    ASSERT_EQ(t.w.send("_EXPORT_", "\"d.png\" \"FORMAT=PNG\""), 0);
    EXPECT_EQ(read_file(earlier).substr(1, 3), "PNG");
}

TEST(HistogramWindow, WholeFileWriter)
{
    Folders f;
    const std::string path = f("export/list.txt");
    std::string why;
    ASSERT_TRUE(qelhost::write_window_file(path, "first", 0644, &why)) << why;
    ASSERT_TRUE(qelhost::write_window_file(path, "second", 0644, &why)) << why;
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
    // a folder that is not there: refused, naming it
    EXPECT_FALSE(qelhost::write_window_file(f("missing/list.txt"), "x", 0644, &why));
    EXPECT_NE(why.find(f("missing")), std::string::npos) << why;
    // a PDF cut short is refused and its temporary file removed; a whole one is put in place
    const std::string temporary = qelhost::create_temporary_beside(f("print/p.pdf"), 0644, &why);
    ASSERT_FALSE(temporary.empty()) << why;
    write_file(temporary, "%PDF-1.5\n1 0 obj\n<<");
    EXPECT_FALSE(qelhost::commit_pdf_file(temporary, f("print/p.pdf"), &why));
    EXPECT_NE(why.find(f("print/p.pdf")), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(f("print/p.pdf")));
    const std::string whole = qelhost::create_temporary_beside(f("print/p.pdf"), 0644, &why);
    write_file(whole, "%PDF-1.5\ntrailer\n%%EOF\n");
    EXPECT_TRUE(qelhost::commit_pdf_file(whole, f("print/p.pdf"), &why)) << why;
    EXPECT_TRUE(temporaries(f("print")).empty());
    // past the file-size limit: refused with the reason, the earlier file kept
    const int rc = under_file_size_limit([&] {
        std::string reason;
        if (qelhost::write_window_file(path, std::string(10000, 'x'), 0644, &reason)) return 1;
        if (reason.find(path) == std::string::npos || reason.find("File too large") == std::string::npos) return 2;
        return read_file(path) == "second" && temporaries(f("export")).empty() ? 0 : 3;
    });
    EXPECT_EQ(rc, 0) << "check " << rc << " failed";
}

// The help text keeps its lines: line ends are not shown as control pictures.
TEST(HistogramWindow, HelpKeepsItsLines)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    write_file(t.folders("share/help.txt"), "Histogram window\r\n\nMove the pointer\n\tCopy\x01");
    t.w.host.menu_answer = 4;  // Help...
    ASSERT_EQ(t.w.popup(), 0);
    ASSERT_FALSE(t.w.host.help_requests.empty());
    EXPECT_EQ(t.w.host.help_text, "Histogram window\n\nMove the pointer\n\tCopy\u2401");
}

TEST(HistogramWindow, ExportWritesThePicture)
{
    Window t;
    qelhost::window_set_log(&std::cerr);
    ASSERT_NE(t.o, nullptr) << t.w.error;
    ASSERT_EQ(t.w.send("_EXPORT_", "\"d.png\" \"format=png\""), 0);
    EXPECT_EQ(t.last_message(), "554/155");
    const std::string path = t.folders("export/d.png");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_NE(run("identify -format %wx%h " + path).find("640x480"), std::string::npos);
    char probe[64];
    std::snprintf(probe, sizeof probe, "'%%[hex:p{%d,%d}]'", t.bar_centre_x(2), t.bar_centre_y(2));
    std::string hex = run("convert " + path + " -format " + probe + " info:");
    char expected[16];
    std::snprintf(expected, sizeof expected, "%06X", rgb_of(t.o->colours.bars));
    EXPECT_EQ(hex.substr(0, 6), expected);
    // an existing file is replaced
    ASSERT_EQ(t.w.send("_EXPORT_", "\"d.png\" \"FORMAT=BMP\""), 0);
    EXPECT_EQ(read_file(path).substr(0, 2), "BM");
    // JPEG: lossy, so the bar centre is probed within a tolerance per channel
    ASSERT_EQ(t.w.send("_EXPORT_", "\"d.jpg\" \"FORMAT=JPEG\""), 0);
    EXPECT_EQ(t.last_message(), "554/155");
    const std::string jpeg = t.folders("export/d.jpg");
    EXPECT_EQ(read_file(jpeg).substr(0, 3), "\xFF\xD8\xFF");  // the JPEG start-of-image marker
    EXPECT_NE(run("identify -format %wx%h " + jpeg).find("640x480"), std::string::npos);
    hex = run("convert " + jpeg + " -format " + probe + " info:");
    ASSERT_GE(hex.size(), 6u);
    const std::uint32_t got = static_cast<std::uint32_t>(std::stoul(hex.substr(0, 6), nullptr, 16)), want = rgb_of(t.o->colours.bars);
    for (int shift : {16, 8, 0}) EXPECT_LE(std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)), 12) << hex;
}

TEST(HistogramWindow, ExportSizesAndColourVariants)
{
    Window t("( \"Export Options\"=( _SCALE_=3 _VX_=-320 _VY_=-200 _XOPTS_=2 _FIXED_=0 ) )");
    ASSERT_NE(t.o, nullptr) << t.w.error;
    ASSERT_EQ(t.w.send("_EXPORT_", "\"small.png\" \"FORMAT=PNG\""), 0);
    const std::string path = t.folders("export/small.png");
    EXPECT_NE(run("identify -format %wx%h " + path).find("320x200"), std::string::npos);
    // white on black: the corner is the black paper
    EXPECT_EQ(run("convert " + path + " -format '%[hex:p{0,0}]' info:").substr(0, 6), "000000");
}

TEST(HistogramWindow, ExportRefusals)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    fs::create_directories(t.folders("export/sub"));
    fs::create_symlink(t.folders("outside.png"), t.folders("export/link.png"));
    const std::string long_name(200, 'a');
    struct Case {
        std::string arguments;
        const char* message;
    };
    const Case cases[] = {{"\"../escape.png\" \"FORMAT=PNG\"", "554/152"},
                          {"\"/tmp/abs.png\" \"FORMAT=PNG\"", "554/152"},
                          {"\"link.png\" \"FORMAT=PNG\"", "554/152"},
                          {"\"sub\" \"FORMAT=PNG\"", "554/152"},
                          {"\"x.jpg\" \"FORMAT=GIF\"", "554/152"},
                          {"\"" + long_name + "\" \"FORMAT=PNG\"", "554/152"},
                          {"\"y.png\" \"" + std::string(60, 'O') + "\"", "554/152"}};
    const int errors = t.w.host.errors_shown;
    for (const Case& c : cases) {
        EXPECT_EQ(t.w.send("_EXPORT_", c.arguments), 0) << c.arguments;
        EXPECT_EQ(t.last_message(), c.message) << c.arguments;
    }
    // each refusal counts as an error shown, which fails a scripted run
    EXPECT_EQ(t.w.host.errors_shown, errors + static_cast<int>(std::size(cases)));
    EXPECT_FALSE(fs::exists(t.folders("escape.png")));
    EXPECT_FALSE(fs::exists(t.folders("outside.png")));
    EXPECT_FALSE(fs::exists("/tmp/abs.png"));
}

TEST(HistogramWindow, PropertiesDialogSavesAndRedraws)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qelhost::DialogAnswer ok;
    ok.settings = {{"color", "Bars", "CX3366CC"}, {"line-width", "Axes", "3"}};
    t.w.host.dialog_answers = {ok};
    ASSERT_EQ(t.w.send("_SET_PROPERTIES_", ""), 0);
    const std::string saved = read_file(t.folders("profile/profile.umxpref.slist"));
    EXPECT_NE(saved.find("CX3366CC"), std::string::npos) << saved;
    EXPECT_EQ(t.window_pixel(t.bar_centre_x(2), t.bar_centre_y(2)), 0x3366CCu);
    EXPECT_EQ(t.o->lines.axes_width, 3);
    // a new window reads the saved preferences
    Window again(saved);
    ASSERT_NE(again.o, nullptr);
    EXPECT_EQ(rgb_of(again.o->colours.bars), 0x3366CCu);
    // Cancel changes nothing
    qelhost::DialogAnswer cancel;
    cancel.ok = false;
    cancel.settings = {{"color", "Bars", "CXFF0000"}};
    t.w.host.dialog_answers = {cancel};
    ASSERT_EQ(t.w.send("_SET_PROPERTIES_", ""), 0);
    EXPECT_EQ(rgb_of(t.o->colours.bars), 0x3366CCu);
}

// What the properties dialog sees while it runs: the window's state then.
struct PropertiesSeen {
    qelhost::WidgetWindow* window = nullptr;
    std::int32_t dialog_state = -1;
    int maps[3] = {0, 0, 0};
    bool recolour = false;  // the dialog sets the bars red through the widget's method
} seen;
int watching_dialog(qel::FrameHost*, const std::string& entry, qelhost::DialogAnswer* answer)
{
    qelhost::WidgetWindow& w = *seen.window;
    seen.dialog_state = w.environment.dialog_state;
    const char* const names[3] = {"Name map", "Color map", "Symbol map"};
    for (int k = 0; k < 3; ++k) {
        const int index = qel::slfind(w.instance->list, names[k], static_cast<int>(std::strlen(names[k])));
        seen.maps[k] = qel::slitype(w.instance->list, index) == 'L' ? qel::slitml(w.instance->list, index) : 0;
    }
    if (seen.recolour && entry == "PROPERTY") w.send("_SET_COLOR_", "\"Bars\" \"CXFF0000\"");
    answer->ok = entry == "PROPERTY";
    return 0;
}

// The properties dialog runs with its three maps on the widget's instance list and the
// environment's dialog state at 0; afterwards the maps are freed, their items gone and the
// state back. What the dialog changed, the widget learns from its own change flags, which
// its methods set: a colour set through _SET_COLOR_ during the dialog makes the widget read
// its colours again (the saved preferences), and the flag is cleared. The print and option
// dialogs bring the frame's command line up to date (xncdrcm); help clears the window
// record's flag 0x1000; an inset drag installs mvinset through a host-callable handle.
TEST(HistogramWindow, DialogsHelpAndDragCallTheHost)
{
    Window t("( \"Color Items\"=( Histogram=( Bars=\"CBLUE\" ) ) )");
    ASSERT_NE(t.o, nullptr) << t.w.error;
    seen = {};
    seen.window = &t.w;
    t.w.host.dialog = watching_dialog;
    t.w.environment.dialog_state = 77;
    const int lists = qelhost::list_count();
    const std::uint32_t bars = rgb_of(t.o->colours.bars);
    ASSERT_NE(bars, 0xFF0000u);
    seen.recolour = true;
    ASSERT_EQ(t.w.send("_SET_PROPERTIES_", ""), 0);
    EXPECT_EQ(seen.dialog_state, 0);
    for (int map : seen.maps) EXPECT_NE(map, 0);
    EXPECT_EQ(t.w.environment.dialog_state, 77);
    for (const char* name : {"Name map", "Color map", "Symbol map"})
        EXPECT_EQ(qel::slfind(t.w.instance->list, name, static_cast<int>(std::strlen(name))), 0) << name;
    for (int map : seen.maps) EXPECT_EQ(qel::slistp(map, nullptr), nullptr);
    EXPECT_NE(qel::slistp(t.w.instance->list, nullptr), nullptr);
    EXPECT_EQ(qelhost::list_count(), lists);
    EXPECT_EQ(t.o->colours_changed, 0);
    EXPECT_EQ(rgb_of(t.o->colours.bars), bars);  // read again from the preferences
    seen.recolour = false;

    // print and the option dialogs: xncdrcm after each
    for (const char* method : {"_PRINT_", "_SET_PRINT_OPTIONS_", "_SET_EXPORT_OPTIONS_"}) {
        t.w.host.frame_calls.clear();
        ASSERT_EQ(t.w.send(method, ""), 0);
        EXPECT_EQ(std::count(t.w.host.frame_calls.begin(), t.w.host.frame_calls.end(), "xncdrcm"), 1) << method;
        EXPECT_EQ(t.w.environment.dialog_state, 77) << method;
    }
    t.w.host.dialog = nullptr;

    // help: the window record's flag 0x1000 is cleared, its other flags kept
    t.w.host.window_record.flags = 0x1001;
    ASSERT_EQ(t.w.send("_HELP_", ""), 0);
    EXPECT_EQ(t.w.host.window_record.flags, 0x0001);

    // a drag: the feedback installed, then tracked
    const qel::HistogramInset& inset = t.o->curves_shown ? t.o->curves[0].merged_inset : t.o->data_inset;
    const int x0 = inset.x, y0 = inset.y;
    t.w.host.frame_calls.clear();
    t.w.host.track_path = {std::int16_t(x0 - 10), std::int16_t(y0 + 10)};
    ASSERT_EQ(t.w.press(x0 + 1, y0 + 1), 0);
    const std::vector<std::string> drag = {"yugsmsm", "yugctrk"};
    EXPECT_EQ(t.w.host.frame_calls, drag);
    EXPECT_TRUE(inset.position_fixed);
    EXPECT_EQ(inset.x, x0 - 11);
    EXPECT_EQ(inset.y, y0 + 9);
    // the host takes only its own handles, and tracks only with a feedback installed (once)
    const std::int16_t bounds[4] = {0, 0, 100, 100};
    int foreign = 0;
    EXPECT_EQ(qel::yugsmsm(t.w.frame.window_device, bounds, &foreign, nullptr, 0, 0, 0), 1);
    const std::int16_t start[2] = {1, 1};
    std::int16_t release[2] = {0, 0};
    EXPECT_EQ(qel::yugctrk(t.w.frame.window_device, start, release), 1);
}

TEST(HistogramWindow, ExportOptionsDialogExportsToTheChosenFile)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qelhost::DialogAnswer ok;
    ok.export_file = "chosen.png";
    ok.settings = {{"export", "_SCALE_", "3"}, {"export", "_VX_", "-200"}, {"export", "_VY_", "-100"}};
    t.w.host.dialog_answers = {ok};
    ASSERT_EQ(t.w.send("_SET_EXPORT_OPTIONS_", ""), 0);
    EXPECT_EQ(t.o->output_options[qel::output_export].scale_mode, 3);
    const std::string path = t.folders("export/chosen.png");
    ASSERT_TRUE(fs::exists(path));
    EXPECT_NE(run("identify -format %wx%h " + path).find("200x100"), std::string::npos);
    // the format follows the chosen file's extension
    for (const auto& [file, magic] : {std::pair<std::string, std::string>{"chosen.JPG", "\xFF\xD8\xFF"}, {"chosen.bmp", "BM"}}) {
        ok.export_file = file;
        t.w.host.dialog_answers = {ok};
        ASSERT_EQ(t.w.send("_SET_EXPORT_OPTIONS_", ""), 0);
        EXPECT_EQ(read_file(t.folders("export/" + file)).substr(0, magic.size()), magic) << file;
    }
    // Cancel of an option dialog (3030) does nothing
    qelhost::DialogAnswer cancel;
    cancel.ok = false;
    cancel.export_file = "never.png";
    t.w.host.dialog_answers = {cancel};
    ASSERT_EQ(t.w.send("_SET_EXPORT_OPTIONS_", ""), 0);
    EXPECT_FALSE(fs::exists(t.folders("export/never.png")));
}

TEST(HistogramWindow, OptionsBlockReader)
{
    Window t("( \"Print Options\"=( _HSIZE_=0 _HRES_=300 _VSIZE_=10 _VRES_=254 _TOOLS_=257 _PAGE_=1.9 _TITLE_=\"T\" ) )");
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const qel::HistogramOutputOptions& p = t.o->output_options[qel::output_print];
    EXPECT_EQ(p.hres, 0.0);
    EXPECT_DOUBLE_EQ(p.vres, 1.0);
    EXPECT_EQ(p.tools, 1);
    EXPECT_EQ(p.page_mode, 1);
    EXPECT_EQ(std::string(p.title, 2), "T ");
    // export and report fall back to the print group
    EXPECT_EQ(t.o->output_options[qel::output_export].tools, 1);
    // an options list given by id is loaded; a stale id reads the preference list instead
    int list = 0;
    ASSERT_TRUE(qelhost::list_parse("( _PAGE_=0 _SCALE_=2 )", &list, nullptr));
    ASSERT_EQ(t.w.send("_SET_PRINT_OPTIONS_", std::to_string(list)), 0);
    EXPECT_EQ(p.scale_mode, 2);
    EXPECT_EQ(p.page_mode, 0);
    qelhost::window_routines.slfree(list, 0, nullptr);
    ASSERT_EQ(t.w.send("_SET_PRINT_OPTIONS_", "99999"), 0);
    EXPECT_EQ(p.page_mode, 1);
}

TEST(HistogramWindow, WorkPreferencesWhenTheUsersAreMissing)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    write_file(t.folders("work/profile.umxpref.slist"),
               "( \"Line\"=( Histogram=( Axes=( Style=4 Width=5 ) \"Inset border\"=( Style=2 ) ) ) )");
    ASSERT_EQ(qel::hstlset(t.o, 0), 0);
    EXPECT_EQ(t.o->lines.axes_style, 0);  // a style of 4 is solid
    EXPECT_EQ(t.o->lines.axes_width, 5);
    EXPECT_EQ(t.o->lines.inset_border_style, 1);
    EXPECT_EQ(t.o->lines.bar_outline_width, 1);  // missing: the default
}

TEST(HistogramWindow, ColourItemsAndReferences)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    write_file(t.folders("profile/profile.umxpref.slist"),
               "( \"User Colors\"=( UMINE=\"CX102030\" ) \"Color Items\"=( Histogram=( Background=\"CGREEN\" Bars=\"UMINE\" "
               "\"Bar Outline\"=\"plain\" Axes=\"CNOSUCH\" \"Distribution line\"=\"CRED\" ) ) )");
    const std::int32_t axes = t.o->colours.axes;
    ASSERT_EQ(qel::hstcset(t.o, 0), 0);
    EXPECT_EQ(rgb_of(t.o->colours.background), 0x00C000u);
    EXPECT_EQ(rgb_of(t.o->colours.bars), 0x102030u);
    EXPECT_EQ(rgb_of(t.o->colours.bar_outline), 0x102030u);  // a plain name reuses the colour before
    EXPECT_EQ(t.o->colours.axes, axes);                      // a reference not found: skipped
    EXPECT_EQ(rgb_of(t.o->colours.distribution_line), 0xFF0000u);
    EXPECT_NE(t.host.log.str().find("Could not find color item=Inset Background"), std::string::npos);
    // the palette named by UMX_CPAL
    write_file(t.folders("share/xumx.mine.slist"), "( CRED=\"CX0000FF\" )");
    qelhost::window_set_symbol("UMX_CPAL", "QELHELP.XUMX.MINE.SLIST");
    ASSERT_EQ(qel::hstcset(t.o, 0), 0);
    EXPECT_EQ(rgb_of(t.o->colours.distribution_line), 0x0000FFu);
    // an element of the output style: the colour the other graphs give it (the shipped
    // preferences name the first data colour for the distribution line)
    write_file(t.folders("profile/profile.umxpref.slist"),
               "( \"Color Items\"=( Histogram=( \"Distribution line\"=\"GraphData2\" Bars=\"GraphDataNone\" ) ) )");
    const std::int32_t bars = t.o->colours.bars;
    ASSERT_EQ(qel::hstcset(t.o, 0), 0);
    EXPECT_EQ(t.o->colours.distribution_line, t.o->curve_colours[1]);
    EXPECT_NE(rgb_of(t.o->colours.distribution_line), 0x0000FFu);
    EXPECT_EQ(t.o->colours.bars, bars);  // an element the style does not define: the colour before
    const std::string shipped = read_file(std::string(QEL_SOURCE_DIR) + "/apps/qelhist/share/profile.umxpref.slist");
    EXPECT_NE(shipped.find("\"Distribution line\"=\"GraphData1\""), std::string::npos);
}

TEST(HistogramWindow, UnreadablePreferenceFiles)
{
    for (const std::string& text : {std::string("( unclosed"), std::string(1100000, ' ')}) {
        Window t;
        ASSERT_NE(t.o, nullptr) << t.w.error;
        write_file(t.folders("profile/profile.umxpref.slist"), "( " + text);
        const std::int32_t bars = t.o->colours.bars;
        EXPECT_NE(qel::hstcset(t.o, 0), 0);
        EXPECT_EQ(t.o->colours.bars, bars);
    }
}

TEST(HistogramWindow, InsetDrag)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qel::HistogramInset& inset = t.o->curves_shown ? t.o->curves[0].merged_inset : t.o->data_inset;
    ASSERT_TRUE(inset.shown);
    const int x0 = inset.x, y0 = inset.y;
    const int left = t.o->layout.plot_left, top = t.o->layout.plot_top;
    // from the border (inside for dragging), released inside the plot: moved and fixed
    t.w.host.track_path = {std::int16_t(x0 - 40), std::int16_t(y0 + 30), std::int16_t(x0 - 60), std::int16_t(y0 + 50)};
    ASSERT_EQ(t.w.press(x0, y0), 0);
    EXPECT_TRUE(inset.position_fixed);
    EXPECT_EQ(inset.x, x0 - 60);
    EXPECT_EQ(inset.y, y0 + 50);
    // it stays after a resize
    ASSERT_TRUE(t.w.resize(800, 600));
    t.w.redraw();
    EXPECT_EQ(inset.x, x0 - 60);
    // released outside the plot: left where it was
    t.w.host.track_path = {std::int16_t(left - 5), std::int16_t(top - 5)};
    ASSERT_EQ(t.w.press(inset.x + 1, inset.y + 1), 0);
    EXPECT_EQ(inset.x, x0 - 60);
    // a press away from the inset starts nothing
    t.w.host.track_path = {std::int16_t(left + 20), std::int16_t(top + 20)};
    ASSERT_EQ(t.w.press(left + 2, t.o->layout.plot_top + t.o->layout.plot_height - 2), 0);
    EXPECT_EQ(inset.x, x0 - 60);
    EXPECT_EQ(t.w.host.track_path.size(), 2u);  // tracking never ran
}

// The box of pixels of one colour in a picture; left -1 when there are none.
struct ColourBox {
    int left = -1, top = -1, right = -1, bottom = -1;
};
// (`except`: the box of the pixels of any other colour)
ColourBox colour_box(const std::string& path, std::uint32_t rgb, bool except = false)
{
    qeltest::PngImage png;
    ColourBox b;
    if (!png.load(path)) return b;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            if ((png.at(x, y) == rgb) == except) continue;
            if (b.left < 0) b = {x, y, x, y};
            b.left = std::min(b.left, x), b.top = std::min(b.top, y), b.right = std::max(b.right, x), b.bottom = std::max(b.bottom, y);
        }
    return b;
}

// A dragged inset exported at another size stands at the same place in the picture, whole:
// its place scales with the picture (in window pixels it stood at half its place in a picture
// twice the size, or beyond the edge of a smaller one, and near the plot's left edge it was cut).
TEST(HistogramWindow, DraggedInsetKeepsItsPlaceInExportsOfAnySize)
{
    struct Case {
        int width, height;
        int drag_x;  // the box's new left edge, from the plot's left edge
    };
    const Case cases[] = {{1280, 960, 220}, {320, 240, 220}, {1280, 960, 4}, {960, 720, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.drag_x));
        Window t("( \"Export Options\"=( _SCALE_=3 _VX_=-" + std::to_string(c.width) + " _VY_=-" + std::to_string(c.height) +
                 " _FIXED_=0 ) )");
        ASSERT_NE(t.o, nullptr) << t.w.error;
        ASSERT_EQ(t.w.send("_SET_COLOR_", "\"Inset Background\" \"CX00C000\""), 0);
        const std::uint32_t green = rgb_of(t.o->colours.inset_background);
        ASSERT_EQ(green, 0x00C000u);
        // where the box stands before it is dragged, and how wide it is drawn at that size
        ASSERT_EQ(t.w.send("_EXPORT_", "\"first.png\" \"FORMAT=PNG\""), 0);
        const ColourBox first = colour_box(t.folders("export/first.png"), green);
        ASSERT_GE(first.left, 0);
        qel::HistogramInset& inset = t.o->curves[0].merged_inset;
        const int x0 = inset.x, y0 = inset.y, left = t.o->layout.plot_left + c.drag_x;
        t.w.host.track_path = {std::int16_t(left), std::int16_t(y0 + 40)};
        ASSERT_EQ(t.w.press(x0, y0), 0);
        ASSERT_TRUE(inset.position_fixed);
        ASSERT_EQ(inset.x, left);
        ASSERT_EQ(t.w.send("_EXPORT_", "\"dragged.png\" \"FORMAT=PNG\""), 0);
        EXPECT_EQ(t.last_message(), "554/155");
        const ColourBox moved = colour_box(t.folders("export/dragged.png"), green);
        ASSERT_GE(moved.left, 0);
        // whole: as wide and as high as before
        EXPECT_EQ(moved.right - moved.left, first.right - first.left);
        EXPECT_EQ(moved.bottom - moved.top, first.bottom - first.top);
        // at the same fraction of the picture as in the window (within the margins' rounding
        // at that size; in window pixels it stood a fifth of the picture or more away)
        EXPECT_NEAR(double(moved.left) / c.width, double(inset.x) / t.o->layout.window_width, 0.02);
        EXPECT_NEAR(double(moved.top) / c.height, double(inset.y) / t.o->layout.window_height, 0.02);
        // the window's own box keeps its place
        EXPECT_EQ(inset.x, left);
        EXPECT_EQ(inset.y, y0 + 40);
    }
}

// A box dropped partly over the plot's edge (the pointer released inside the plot) is kept
// whole inside the plot in the window too, as prints and exports show it, not cut at the
// plot's edge; a smaller window keeps it inside again.
TEST(HistogramWindow, InsetDroppedOverThePlotsEdgeIsDrawnWhole)
{
    struct Case {
        const char* what;
        int right, down;  // where the pointer is released, from the plot's right and bottom edges
    };
    const Case cases[] = {{"over the right edge", 20, 150}, {"over the bottom edge", 150, 10}, {"over the corner", 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window t;
        ASSERT_NE(t.o, nullptr) << t.w.error;
        ASSERT_EQ(t.w.send("_SET_COLOR_", "\"Inset Background\" \"CX00C000\""), 0);
        const std::uint32_t green = rgb_of(t.o->colours.inset_background);
        ASSERT_EQ(green, 0x00C000u);
        qel::HistogramInset& inset = t.o->curves_shown ? t.o->curves[0].merged_inset : t.o->data_inset;
        ASSERT_TRUE(inset.shown);
        const qel::HistogramLayout& l = t.o->layout;
        const int x0 = inset.x, y0 = inset.y, w = inset.box_width, h = inset.box_height;
        const int right = l.plot_left + l.plot_width, bottom = l.plot_top + l.plot_height;
        ASSERT_GT(w, 40);
        ASSERT_GT(h, 40);
        // the text in the right half of the box standing at (x, y)
        const std::uint32_t ink = rgb_of(t.o->colours.inset_labels);
        auto text_pixels = [&](int x, int y) {
            int n = 0;
            for (int j = y + 2; j < y + h - 2; ++j)
                for (int i = x + w / 2; i < x + w - 2; ++i) n += t.window_pixel(i, j) == ink;
            return n;
        };
        t.w.redraw();
        const int text_before = text_pixels(x0, y0);
        ASSERT_GT(text_before, 5);
        t.w.host.track_path = {std::int16_t(right - c.right), std::int16_t(bottom - c.down)};
        ASSERT_EQ(t.w.press(x0, y0), 0);
        ASSERT_TRUE(inset.position_fixed);
        t.w.redraw();
        // the whole box inside the plot, as near the drop as that allows
        EXPECT_EQ(inset.x, std::min(right - c.right, right - w));
        EXPECT_EQ(inset.y, std::min(bottom - c.down, bottom - h));
        EXPECT_EQ(inset.box_width, w);
        EXPECT_EQ(inset.box_height, h);
        // and so drawn: its fill reaches its far side and its bottom (within the plot's edge
        // lines, drawn over it), and its values at the right show as much text as before
        int far_green = 0, low_green = 0;
        for (int y = inset.y + 4; y < inset.y + h - 4; ++y) far_green += t.window_pixel(inset.x + w - 4, y) == green;
        for (int x = inset.x + 4; x < inset.x + w - 4; ++x) low_green += t.window_pixel(x, inset.y + h - 4) == green;
        EXPECT_GT(far_green, (h - 8) / 2);
        EXPECT_GT(low_green, (w - 8) / 2);
        EXPECT_EQ(text_pixels(inset.x, inset.y), text_before);
        if (const char* keep = std::getenv("QEL_WINDOW_PICTURES"))
            qelhost::window_write_png(t.w.frame.window_device, std::string(keep) + "/dropped_" + std::to_string(c.right) + ".png");
        // a smaller window: the box moves in with the plot's edge
        ASSERT_TRUE(t.w.resize(560, 400));
        t.w.redraw();
        EXPECT_LE(inset.x + inset.box_width, l.plot_left + l.plot_width);
        EXPECT_LE(inset.y + inset.box_height, l.plot_top + l.plot_height);
        EXPECT_GE(inset.x, l.plot_left);
        EXPECT_GE(inset.y, l.plot_top);
    }
}

// The same on a printed page (scaled to fit the page: about three printer dots a window
// pixel), seen at 96 dpi.
TEST(HistogramWindow, DraggedInsetKeepsItsPlaceOnThePrintedPage)
{
    for (const int drag_x : {220, 4}) {
        SCOPED_TRACE(drag_x);
        Window t("( \"Print Options\"=( _SCALE_=1 ) )");
        ASSERT_NE(t.o, nullptr) << t.w.error;
        ASSERT_EQ(t.w.send("_SET_COLOR_", "\"Inset Background\" \"CX00C000\""), 0);
        t.o->widget_background = t.o->colours.bars;  // the whole picture shows on the paper
        const std::uint32_t green = rgb_of(t.o->colours.inset_background);
        auto print = [&](const std::string& name, ColourBox* picture) {
            const std::size_t pages = t.w.host.printed.size();
            if (t.w.edit(1024, 1) != 0 || t.w.host.printed.size() != pages + 1) return ColourBox{};
            run("pdftoppm -r 96 -png -singlefile " + t.w.host.printed.back() + " " + t.folders(name));
            *picture = colour_box(t.folders(name + ".png"), 0xFFFFFF, true);
            return colour_box(t.folders(name + ".png"), green);
        };
        ColourBox page;
        const ColourBox first = print("first", &page);
        ASSERT_GE(first.left, 0);
        qel::HistogramInset& inset = t.o->curves[0].merged_inset;
        const int x0 = inset.x, y0 = inset.y, left = t.o->layout.plot_left + drag_x;
        t.w.host.track_path = {std::int16_t(left), std::int16_t(y0 + 40)};
        ASSERT_EQ(t.w.press(x0, y0), 0);
        ASSERT_EQ(inset.x, left);
        const ColourBox moved = print("dragged", &page);
        ASSERT_GE(moved.left, 0);
        const double width = page.right - page.left + 1, height = page.bottom - page.top + 1;
        ASSERT_GT(width, 600);
        EXPECT_NEAR(moved.right - moved.left, first.right - first.left, 1);
        EXPECT_NEAR(moved.bottom - moved.top, first.bottom - first.top, 1);
        EXPECT_NEAR((moved.left - page.left) / width, double(inset.x) / t.o->layout.window_width, 0.01);
        EXPECT_NEAR((moved.top - page.top) / height, double(inset.y) / t.o->layout.window_height, 0.01);
        EXPECT_EQ(inset.x, left);
    }
}

TEST(HistogramWindow, ResizeLaysOutAgain)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int width = t.o->layout.plot_width;
    ASSERT_TRUE(t.w.resize(1000, 500));
    EXPECT_EQ(t.o->layout.window_width, 1000);
    EXPECT_GT(t.o->layout.plot_width, width);
    EXPECT_EQ(t.window_pixel(t.bar_centre_x(1), t.bar_centre_y(1)), rgb_of(t.o->colours.bars));
}

// Every memory request of the frame's pool fails in turn over a session that draws, shows a
// tooltip, copies, prints and exports: each ends with a message or a smaller picture, never
// a crash, and the window can still be closed.
TEST(HistogramWindow, EveryFramePoolRequestCanFail)
{
    auto session = [](Window& t) {
        if (t.o == nullptr) {
            t.w.close();
            return;
        }
        t.w.motion(300, 300);
        t.w.host.menu_answer = 1;
        t.w.popup();
        t.w.edit(1024, 1);
        t.w.send("_EXPORT_", "\"f.png\" \"FORMAT=PNG\"");
        t.w.resize(300, 200);
        t.w.close();
    };
    long requests = 0;
    {
        Window t;
        ASSERT_NE(t.o, nullptr);
        session(t);
        for (const auto& [kind, n] : t.host.session.request_counts())
            if (kind == qelhost::frame_pool_kind) requests = n;
    }
    ASSERT_GT(requests, 5);
    for (long n = 1; n <= requests; ++n) {
        Window t("", 640, 480, "8198:" + std::to_string(n));
        session(t);
        EXPECT_TRUE(t.w.instance == nullptr) << n;
    }
}

TEST(HistogramWindow, ImageModuleDispatcherOnItsOwn)
{
    qel::FrameHost frame;
    Folders folders;
    frame.export_dir = folders("export");
    qel::ImageModuleObject* image = qelhost::image_module_entry(nullptr, nullptr);
    ASSERT_NE(image, nullptr);
    std::uint32_t pixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0, 0xFFFFFF, 0x808080};
    qel::ImageRecord record{3, 2, pixels};
    double id = 0;
    char new_id[] = "NEW_IID";
    void* a3010[2] = {new_id, &id};
    void* a9302[1] = {&record};
    EXPECT_EQ(image->dispatch(image, qel::image_new, 2, a3010), 0);
    EXPECT_EQ(image->dispatch(image, qel::image_load, 1, a9302), 0);
    char clip[] = "clipboard", clip_options[] = "FORMAT=CLIPBOARD $NOXUGGCLE";
    void* a4020[2] = {clip, clip_options};
    EXPECT_EQ(image->dispatch(image, qel::image_write, 2, a4020), qel::image_is_clipboard);
    EXPECT_NE(image->dispatch(image, 9999, 0, nullptr), 0);
    image->release(image);
    std::string why;
    EXPECT_TRUE(qelhost::write_image_file(record, folders("export"), "a.png", "PNG", &why)) << why;
    EXPECT_EQ(run("convert " + folders("export/a.png") + " -format '%[hex:p{1,0}]' info:").substr(0, 6), "00FF00");
}

// Our PNG writer read back by libpng (through cairo): every pixel comes back, the unused
// top byte of the pixel words is ignored, and pictures whose compressed rows outgrow the
// writer's output buffer (noise) come through whole.
TEST(HistogramWindow, PngWriterRoundTripsThroughLibpng)
{
    struct Case {
        const char* what;
        int width, height;
        bool noise;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, false}, {"bars and flat areas", 301, 97, false}, {"noise larger than the output buffer", 640, 480, true}};
    for (const Case& c : cases) {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(c.width) * c.height);
        std::mt19937 random(5);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // columns of changing height over a background, with the wrap-around of the
                // row differences (0xFF under 0x01) in both directions
                const std::uint32_t bar = (x / 7) % 2 != 0 && y > (x * 13) % c.height ? 0x01FF80u : 0xFE0140u;
                const std::uint32_t top = static_cast<std::uint32_t>(random()) << 24;
                pixels[static_cast<std::size_t>(y) * c.width + x] = top | (c.noise ? random() & 0xFFFFFFu : bar);
            }
        const qel::ImageRecord image{c.width, c.height, pixels.data()};
        std::string png;
        ASSERT_TRUE(qelhost::encode_png(image, &png)) << c.what;
        std::size_t at = 0;
        const auto read = [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<std::pair<const std::string*, std::size_t*>*>(closure);
            if (*r->second + length > r->first->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->first->data() + *r->second, length);
            *r->second += length;
            return CAIRO_STATUS_SUCCESS;
        };
        std::pair<const std::string*, std::size_t*> source{&png, &at};
        cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(read, &source);
        ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS) << c.what;
        EXPECT_EQ(cairo_image_surface_get_width(decoded), c.width) << c.what;
        ASSERT_EQ(cairo_image_surface_get_height(decoded), c.height) << c.what;
        const unsigned char* data = cairo_image_surface_get_data(decoded);
        const int stride = cairo_image_surface_get_stride(decoded);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                std::uint32_t word;
                std::memcpy(&word, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
                wrong += (word & 0xFFFFFFu) != (pixels[static_cast<std::size_t>(y) * c.width + x] & 0xFFFFFFu);
            }
        EXPECT_EQ(wrong, 0) << c.what;
        cairo_surface_destroy(decoded);
    }
    std::string png;
    std::uint32_t pixel = 0;
    EXPECT_FALSE(qelhost::encode_png(qel::ImageRecord{0, 1, &pixel}, &png));
    EXPECT_FALSE(qelhost::encode_png(qel::ImageRecord{1, 1, nullptr}, &png));
}

}  // namespace

// A second region of the window's frame, for instances that read and copy make.
struct SecondRegion {
    Window& t;
    qel::RegionRecord parent{};
    qel::RegionRecord region{};
    explicit SecondRegion(Window& window) : t(window)
    {
        region.device = t.w.region.device;
        region.width = 320;
        region.height = 240;
        region.parent = &parent;
        parent.flags = 0x80;
    }
    ~SecondRegion()
    {
        if (region.widget != nullptr && region.widget->instance != nullptr && region.widget->instance->object != nullptr)
            t.w.window_class->remove(&t.w.frame, region.widget);
    }
};

// A copy tells the window system of the new widget: _INIT_ and _POSTINIT_ on a running frame,
// _BINIT_ and _BPOSTINIT_ on one being built.
TEST(HistogramWindow, CopySendsTheTwoMethodsOfANewWidget)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running);
        if (running) t.w.frame.flags |= qel::frame_running;
        else t.w.frame.flags &= ~qel::frame_running;
        SecondRegion r(t);
        auto& calls = t.w.host.frame_calls;
        calls.clear();
        ASSERT_NE(t.w.window_class->copy(&t.w.frame, nullptr, t.w.widget, &r.region), nullptr);
        // the framework's copy, the parent step, then the methods
        const std::vector<std::string> expected = running ? std::vector<std::string>{"f03copy", "fmabcpy", "_INIT_", "_POSTINIT_"}
                                                          : std::vector<std::string>{"f03copy", "fmabcpy", "_BINIT_", "_BPOSTINIT_"};
        EXPECT_EQ(calls, expected);
    }
    t.w.frame.flags |= qel::frame_running;
}

TEST(HistogramWindow, ReadMakesAnInstanceFromAStoredWidget)
{
    struct Case {
        const char* stored;
        std::int32_t catalog_flags;
        int result;
        const char* name;
        bool made;
    };
    const Case cases[] = {{"( NAME=\"  bore diameter \" X=1 )", 0, 0, "bore diameter", true},
                          {"( X=1 )", 0, 0, "", true},
                          {"( NAME=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" )", 0, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true},
                          {"( NAME=\"kept\" )", 0x4000, 0, "", false},
                          {"( NAME=", 0, 4, "", false}};
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    for (const Case& c : cases) {
        SecondRegion r(t);
        t.w.frame.catalog_flags = c.catalog_flags;
        char name[qel::widget_name_field];
        std::memset(name, 'x', sizeof name);
        const qel::StoredWidget stored{c.stored, static_cast<std::int32_t>(std::strlen(c.stored))};
        EXPECT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &r.region, name), c.result) << c.stored;
        EXPECT_STREQ(name, c.name) << c.stored;
        EXPECT_EQ(r.region.instance != nullptr, c.made) << c.stored;
        if (c.made) {
            EXPECT_GE(qelhost::window_routines.slnitem(r.region.instance->list), 1) << c.stored;
            EXPECT_EQ(r.region.stored_words[0], 8) << c.stored;
            EXPECT_EQ(r.region.stored_words[1], 9) << c.stored;
        } else {
            EXPECT_EQ(r.region.stored_words[0], 0) << c.stored;
        }
        t.w.frame.catalog_flags = 0;
    }
}

// A new instance list ends with a value item 0 that carries the attributes 32 and 32, even
// when a stored widget already has one; the changes item is 0. A new widget takes the flags
// 0x801 only while the window system's control block has a zero word at 236.
TEST(HistogramWindow, NewInstanceListAndFlags)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const auto& h = qelhost::window_routines;
    for (const std::int32_t defaults : {0, 1}) {
        SCOPED_TRACE(defaults);
        qelhost::set_instance_defaults_word(defaults);
        SecondRegion r(t);
        qel::WidgetInstance* instance = t.w.window_class->fill(&t.w.frame, &r.region, nullptr);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->redraw_flags & 0x801, defaults == 0 ? 0x801 : 0);
        EXPECT_EQ(r.region.stored_words[0], 0);  // only a read widget has them
    }
    qelhost::set_instance_defaults_word(0);
    SecondRegion r(t);
    const char* text = "( _VALUE_=7 _CHANGED_=5 X=1 )";
    const qel::StoredWidget stored{text, static_cast<std::int32_t>(std::strlen(text))};
    char name[qel::widget_name_field];
    ASSERT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &r.region, name), 0);
    const int list = r.region.instance->list;
    const int count = h.slnitem(list);
    ASSERT_GE(count, 3);
    int first = 0, second = 0;
    ASSERT_EQ(qelhost::l_slgattr(list, -1, &first, &second), 0);
    EXPECT_EQ(first, 32);
    EXPECT_EQ(second, 32);
    double value = -1;
    EXPECT_EQ(h.slitmd(list, count, &value), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(h.slitmd(list, 1, &value), 0);  // the stored one is kept, without attributes
    EXPECT_EQ(value, 7.0);
    EXPECT_EQ(h.slgnd(list, "_CHANGED_", 9, &value), 0);
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(qelhost::l_slgattr(list, 1, &first, &second), 0);
    EXPECT_EQ(first, 0);
    // the insert goes where it is asked and nowhere else
    EXPECT_NE(qelhost::l_slinsd(list, 1.0, "A", 1, count + 2), 0);
    EXPECT_EQ(qelhost::l_slinsd(list, 1.0, "A", 1, 1), 0);
    EXPECT_EQ(h.slitmd(list, 1, &value), 0);
    EXPECT_EQ(value, 1.0);
    EXPECT_NE(qelhost::l_slsattr(list, count + 2, 1, 1), 0);
}

TEST(HistogramWindow, CopyDuplicatesTheAttributes)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    SecondRegion source(t), r(t);
    const char* text = "( NAME=\"bore\" X=1 Y=\"two\" )";
    const qel::StoredWidget stored{text, static_cast<std::int32_t>(std::strlen(text))};
    char name[qel::widget_name_field];
    ASSERT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &source.region, name), 0);
    qel::WidgetInstance* copy = t.w.window_class->copy(&t.w.frame, nullptr, source.region.widget, &r.region);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->state_flags & 0x4, 0);
    EXPECT_NE(copy->object, source.region.instance->object);
    EXPECT_NE(copy->list, source.region.instance->list);
    // the stored items and the two the frame reads (the value item and the changes item)
    EXPECT_EQ(qelhost::window_routines.slnitem(copy->list), 5);
    double value = -1;
    EXPECT_EQ(qelhost::window_routines.slgnd(copy->list, "_VALUE_", 7, &value), 0);
    EXPECT_EQ(value, 0.0);
    char field[8] = {};
    int length = 0;
    EXPECT_EQ(qelhost::window_routines.slgnc(copy->list, "Y", 1, field, 7, &length), 0);
    EXPECT_EQ(std::string(field, static_cast<std::size_t>(length)), "two");
    // no source: nothing is made
    EXPECT_EQ(t.w.window_class->copy(&t.w.frame, nullptr, nullptr, &r.region), nullptr);
}

// A new instance takes three blocks of the frame's pool: the object (the class's), then the
// instance and widget records (the parent step's). Each failing in turn makes read and copy
// give up with error 3 and the memory message, the region left without an instance and what
// was taken given back, and the window goes on.
TEST(HistogramWindow, NewInstanceRequestsCanFail)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    SecondRegion source(t);
    const char* text = "( NAME=\"bore\" X=1 )";
    const qel::StoredWidget stored{text, static_cast<std::int32_t>(std::strlen(text))};
    char name[qel::widget_name_field];
    ASSERT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &source.region, name), 0);
    auto frame_requests = [&] {
        for (const auto& [kind, n] : t.host.session.request_counts())
            if (kind == qelhost::frame_pool_kind) return n;
        return 0L;
    };
    for (int k = 1; k <= 3; ++k) {
        for (const bool copying : {false, true}) {
            SecondRegion r(t);
            const std::size_t messages = t.host.session.messages().size();
            const long before = frame_requests();
            ASSERT_TRUE(t.host.session.parse_pool_faults("8198:" + std::to_string(k), nullptr));
            if (copying) {
                EXPECT_EQ(t.w.window_class->copy(&t.w.frame, nullptr, source.region.widget, &r.region), nullptr) << k;
            } else {
                EXPECT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &r.region, name), 3) << k;
            }
            // nothing is built on what is missing: without the object the parent step is not
            // called; the parent step asks for both of its records before it gives up
            EXPECT_EQ(frame_requests() - before, k == 1 ? 1 : 3) << k << " " << copying;
            EXPECT_EQ(r.region.instance, nullptr) << k << " " << copying;
            EXPECT_EQ(r.region.widget, nullptr) << k << " " << copying;
            ASSERT_EQ(t.host.session.messages().size(), messages + 1) << k << " " << copying;
            EXPECT_EQ(t.host.session.messages().back().catalog, 532) << k << " " << copying;
            EXPECT_EQ(t.host.session.messages().back().number, 3) << k << " " << copying;
            EXPECT_EQ(t.w.host.frame_calls.back(), "fmaberr 532/3") << k << " " << copying;
        }
    }
    // the fault is spent: the next instance is made, and the window still draws
    SecondRegion r(t);
    EXPECT_NE(t.w.window_class->copy(&t.w.frame, nullptr, source.region.widget, &r.region), nullptr);
    t.w.redraw();
    EXPECT_EQ(t.window_pixel(t.bar_centre_x(2), t.bar_centre_y(2)), rgb_of(t.o->colours.bars));
}

TEST(HistogramWindow, FieldExitTable)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qel::RegionRecord other{};
    struct Case {
        int event;
        qel::RegionRecord* current;
        int pending, result, out;
    };
    const Case cases[] = {{4, &t.w.region, 1029, 0, 1},  {4, &t.w.region, 1034, 0, 1}, {4, &t.w.region, 1031, 0, 0},
                          {4, &other, 1029, 0, 0},       {4, nullptr, 1029, 0, 0},     {35, &t.w.region, 1029, 0, -7},
                          {5, &t.w.region, 1029, -2, -7}};
    for (const Case& c : cases) {
        t.w.frame.current_region = c.current;
        t.w.frame.pending_event = c.pending;
        std::int32_t out = -7;
        EXPECT_EQ(t.w.window_class->fldexit(&t.w.frame, c.event, nullptr, &out, &t.w.region), c.result) << c.event << " " << c.pending;
        EXPECT_EQ(out, c.out) << c.event << " " << c.pending;
    }
    t.w.frame.current_region = nullptr;
}

TEST(HistogramWindow, RunpopOpensThePropertiesDialog)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    qel::RegionRecord parent{};
    parent.flags = 0x80;
    t.w.region.parent = &parent;
    qelhost::DialogAnswer ok;
    ok.settings = {{"color", "Bars", "CX3366CC"}};
    t.w.host.dialog_answers = {ok};
    // a non-zero flag does nothing
    EXPECT_EQ(t.w.window_class->runpop(&t.w.frame, nullptr, &t.w.region, 1), 0);
    EXPECT_EQ(parent.flags, 0x80);
    EXPECT_NE(rgb_of(t.o->colours.bars), 0x3366CCu);
    EXPECT_EQ(t.w.window_class->runpop(&t.w.frame, nullptr, &t.w.region, 0), 0);
    EXPECT_EQ(parent.flags, 0);
    EXPECT_EQ(rgb_of(t.o->colours.bars), 0x3366CCu);
    t.w.region.parent = nullptr;
}

// What the scripted dialog does to the widget's instance list while it is open.
enum class DuringDialog { nothing, replace_list, change_first_item };
struct DialogMeddler {
    qelhost::WidgetWindow* window = nullptr;
    DuringDialog action = DuringDialog::nothing;
    int original = 0;
} meddler;

int meddling_dialog(qel::FrameHost*, const std::string&, qelhost::DialogAnswer* answer)
{
    answer->ok = true;
    qel::WidgetInstance* instance = meddler.window->instance;
    if (meddler.action == DuringDialog::replace_list) {
        meddler.original = instance->list;
        if (qel::slnewl("()", 2, &instance->list) != 0) return 1;
    } else if (meddler.action == DuringDialog::change_first_item) {
        qelhost::list_set_number(instance->list, "X", 6);
    }
    return 0;
}

TEST(HistogramWindow, RunattrSendsTheDialogMethodAndAppliesIt)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    struct Case {
        const char* name;
        const char* instance_list;  // null: the widget's own
        DuringDialog during;
        int active_item;
        int result;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> applied_after = {"affrapl 2", "afplist PROPERTIES"};
    auto with = [&](const char* method, bool applied) {
        std::vector<std::string> calls = {method};
        if (applied) calls.insert(calls.end(), applied_after.begin(), applied_after.end());
        return calls;
    };
    const Case cases[] = {
        {"setting absent", nullptr, DuringDialog::nothing, 0, 0, with("_ATTRIBUTES_DIALOG_", true)},
        {"setting 0", "( ( \"usePropertySheet\"=0 ) )", DuringDialog::nothing, 0, 0, with("_ATTRIBUTES_DIALOG_", true)},
        {"setting missing value", "( ( \"usePropertySheet\"=. ) )", DuringDialog::nothing, 0, 0, with("_ATTRIBUTES_DIALOG_", true)},
        {"setting 1", "( ( \"usePropertySheet\"=1 ) )", DuringDialog::nothing, 0, 0, with("_showPropertiesWindow", true)},
        {"first item not a list", "( X=5 \"usePropertySheet\"=1 )", DuringDialog::nothing, 0, 0, with("_ATTRIBUTES_DIALOG_", true)},
        {"list replaced meanwhile", nullptr, DuringDialog::replace_list, 0, -1, with("_ATTRIBUTES_DIALOG_", false)},
        {"first item changed meanwhile", "( X=5 )", DuringDialog::change_first_item, 0, -1, with("_ATTRIBUTES_DIALOG_", false)},
        {"no active item", "( ( \"usePropertySheet\"=1 ) )", DuringDialog::nothing, -1, 0, with("_showPropertiesWindow", false)},
    };
    meddler.window = &t.w;
    t.w.host.dialog = meddling_dialog;
    for (const Case& c : cases) {
        if (c.instance_list != nullptr) {
            int list = 0;
            std::string error;
            ASSERT_TRUE(qelhost::list_parse(c.instance_list, &list, &error)) << error;
            qel::slfree(t.w.instance->list);
            t.w.instance->list = list;
        }
        meddler.action = c.during;
        t.w.environment.active_item = c.active_item;
        t.w.host.frame_calls.clear();
        EXPECT_EQ(t.w.window_class->runpop(&t.w.frame, nullptr, &t.w.region, 0), c.result) << c.name;
        EXPECT_EQ(t.w.host.frame_calls, c.calls) << c.name;
        if (c.during == DuringDialog::replace_list) {
            qel::slfree(t.w.instance->list);
            t.w.instance->list = meddler.original;
        }
    }
    t.w.host.dialog = nullptr;
    t.w.environment.active_item = 0;
    // the window system's methods only take the widget's own live list
    qel::MethodArguments arguments{};
    arguments.frame = &t.w.frame;
    arguments.widget = t.w.widget;
    const int list = t.w.instance->list;
    qel::ListHeader* header = qel::slistp(list, nullptr);
    EXPECT_EQ(qel::posend(header, list, "", 0, "_UNKNOWN_", qel::name_terminated, &arguments, &t.w.frame, 0), qelhost::method_unknown);
    EXPECT_NE(qel::posend(header, list + 1000, "", 0, "_ATTRIBUTES_DIALOG_", 19, &arguments, &t.w.frame, 0), 0);
    std::int32_t stale = list + 1000;
    EXPECT_EQ(qel::affrapl(&t.w.frame, stale, 2, &t.w.region, &stale, 0, 0, 0, 0), 1);
    // kind 3 (a widget that is gone) is only noted; other kinds are refused
    std::int32_t own = list;
    EXPECT_EQ(qel::affrapl(&t.w.frame, list, 3, &t.w.region, &own, 0, 0, 0, 0), 0);
    EXPECT_EQ(t.w.host.frame_calls.back(), "affrapl 3");
    EXPECT_EQ(qel::affrapl(&t.w.frame, list, 4, &t.w.region, &own, 0, 0, 0, 0), 1);
}

int routine_a(void*, qel::MethodArguments*) { return 1; }
int routine_b(void*, qel::MethodArguments*) { return 2; }

TEST(HistogramWindow, FrameServiceHandles)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const int list = t.w.instance->list;
    int stale = 0;
    ASSERT_EQ(qel::slnewl("()", 2, &stale), 0);
    qel::slfree(stale);  // a list id that no longer names a list
    qelhost::list_set_number(list, "OLDFCNS", 7);
    // the frame service is reached through the handle the instance's parent step kept
    ASSERT_NE(t.w.instance->services, nullptr);
    const auto frame_service = reinterpret_cast<qel::FrameServiceRoutine>(t.w.instance->services);
    qel::WidgetMethod good[6] = {nullptr, routine_a, routine_b, routine_a, routine_b, routine_a};
    qel::WidgetMethod broken[6] = {nullptr, routine_a, routine_b, nullptr, routine_b, routine_a};
    struct Case {
        const char* what;
        int list;
        const char* name;
        qel::WidgetMethod* routines;
        int result;
        bool handles;  // the out block holds the five routines
        bool kept;     // the list names the out block under the name
    };
    const Case cases[] = {
        {"no list", 0, nullptr, good, 0, true, false},
        {"kept in the list", list, "FCNS", good, 0, true, true},
        {"the same name again replaces the item", list, "fcns", good, 0, true, true},
        {"a number item of the name is replaced", list, "OLDFCNS", good, 0, true, true},
        {"a stale list id", stale, "FCNS", good, 1, true, false},
        {"an empty name", list, "", good, 1, true, false},
        {"a missing routine fails the registration", list, "BROKEN", broken, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::WidgetMethod out[6];
        std::memset(out, 0xFF, sizeof out);
        const std::size_t notes = t.host.message_ids().size();
        const int length = c.name == nullptr ? 0 : static_cast<int>(std::strlen(c.name));
        EXPECT_EQ(frame_service(c.list, c.name, length, c.routines, out), c.result);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.handles ? c.routines[i + 1] : nullptr) << i;
        EXPECT_EQ(out[5], nullptr);  // the sixth word stays zero
        // a failed registration logs the host's return code
        EXPECT_EQ(t.host.message_ids().size() > notes, c.result == -1) << t.host.message_ids();
        void* kept = nullptr;
        const int found = c.name == nullptr ? 1 : qel::slgnp(c.list, c.name, length, &kept);
        EXPECT_EQ(found == 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(kept, static_cast<void*>(out));
        }
    }
    // one item per name, and handles never reach the list's text (or copies and saved lists)
    int items = 0;
    for (int i = 1; i <= qel::slnitem(list); ++i) items += qel::slitype(list, i) == 'P';
    EXPECT_EQ(items, 2);
    EXPECT_EQ(qelhost::list_text(list).find("FCNS"), std::string::npos);
}

// The class entry keeps a template of its class record with the host; a later registration
// copies it, keeping the record's own name, flags and template words, and builds its own
// description block.
TEST(HistogramWindow, ClassRegistrationFromTheTemplate)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    auto entry = reinterpret_cast<int (*)(int, qel::WindowClassRequest*)>(t.w.class_module.entry);
    const qel::WindowClassRecord& first = t.w.class_record;
    char description[80] = {};
    const int length = qel::xpmstr(description, sizeof description, 532, 26);
    ASSERT_GT(length, 0);
    EXPECT_EQ((first.class_flags & qel::class_flags_set), qel::class_flags_set);
    EXPECT_EQ(first.region_words[0], 8);
    EXPECT_EQ(first.region_words[1], 9);
    ASSERT_NE(first.description, nullptr);
    EXPECT_EQ(std::string(first.description->text, static_cast<std::size_t>(first.description->length)), std::string(description, length));
    const std::int32_t key = qelhost::histogram_class_key;
    const qel::WindowClassRecord* stored = qel::fmabotp(nullptr, &key, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->display, first.display);
    ASSERT_NE(stored->creation, nullptr);
    EXPECT_NE(stored->creation, first.creation);  // the record's own block lives in the run's global pool
    EXPECT_EQ(stored->creation->fill, first.creation->fill);
    EXPECT_EQ(stored->description, nullptr);  // never kept: it lives in the run's pools

    write_file(t.folders("share/classes.other.slist"), "( ATTRIBUTES=() )");
    // mark the template so that its copy shows
    qel::WindowClassRecord marked = *stored;
    marked.region_words[0] = 5;
    marked.kept_word = 77;
    std::strcpy(marked.name, "TEMPLATE");
    ASSERT_NE(qel::fmabotp(&marked, &key, 1), nullptr);
    struct Case {
        const char* what;
        std::int32_t frame_flags, catalog_flags;
        std::int16_t sheet;
    };
    const Case cases[] = {{"a frame not yet running", 0, 0, 1},
                          {"a running frame", qel::frame_running, 0, 0},
                          {"a catalog that keeps no widgets", 0, 0x4000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::FrameRecord frame{};
        frame.flags = c.frame_flags;
        frame.catalog_flags = c.catalog_flags;
        qel::WindowClassRecord second{};
        std::strcpy(second.name, "OTHER");
        second.class_flags = 0x1;
        second.kept_word = 3;
        second.template_key[0] = key;
        second.template_key[1] = 42;
        std::int32_t result = -1;
        qel::WindowClassRequest request{&second, &result, &frame};
        ASSERT_EQ(entry(1, &request), 0);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(second.display, first.display);
        EXPECT_EQ(second.parent_fill, first.parent_fill);
        ASSERT_NE(second.creation, nullptr);
        EXPECT_NE(second.creation, first.creation);  // a block of its own, with the same gates
        EXPECT_EQ(second.creation->fill, first.creation->fill);
        EXPECT_EQ(second.creation->copy, first.creation->copy);
        EXPECT_EQ(second.region_words[0], 5);  // from the template
        EXPECT_STREQ(second.name, "OTHER");    // kept
        EXPECT_EQ(second.kept_word, 3);
        EXPECT_EQ(second.template_key[1], 42);
        EXPECT_EQ(second.class_flags, 0x1 | qel::class_flags_set);
        ASSERT_NE(second.description, nullptr);
        EXPECT_NE(second.description, first.description);  // rebuilt
        EXPECT_EQ(second.description->length, length);
        EXPECT_EQ(second.attribute_sheet, c.sheet);
    }

    // no memory for the block of the creation gates or the description block (global pool),
    // or the description's text (task allocator): the registration fails with 1 (a fault counts the requests made after it is set)
    for (const char* fault : {"4098:1", "4098:2", "4096:1"}) {
        ASSERT_TRUE(t.host.session.parse_pool_faults(fault, nullptr));
        qel::WindowClassRecord third{};
        std::strcpy(third.name, "OTHER");
        third.template_key[0] = key;
        std::int32_t result = -1;
        qel::WindowClassRequest request{&third, &result, nullptr};
        ASSERT_EQ(entry(1, &request), 0);
        EXPECT_EQ(result, 1) << fault;
        EXPECT_EQ(third.description, nullptr) << fault;
    }

    // unloading the module forgets the template, whose addresses were inside it
    t.w.close();
    EXPECT_EQ(qel::fmabotp(nullptr, &key, 0), nullptr);
}

// Registration consults the class's initial attributes (its catalog entry): unless they ask
// for the property sheet, their list is marked for the attribute sheet; without their
// attribute sublist the class does not register. A catalog that keeps no widgets skips both.
TEST(HistogramWindow, ClassRegistrationReadsTheInitialAttributes)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    auto entry = reinterpret_cast<int (*)(int, qel::WindowClassRequest*)>(t.w.class_module.entry);
    // the shipped entry of the window's own class
    const int own = qel::afiniob(t.w.class_record.name, &t.w.frame, 0, 0, 0);
    ASSERT_NE(own, 0);
    EXPECT_EQ(qel::slistp(own, t.w.frame.environment)->flags & qel::list_attribute_sheet, qel::list_attribute_sheet);
    EXPECT_NE(t.w.frame.environment->names, nullptr);  // the standard names were cached

    struct Case {
        const char* name;
        const char* entry;  // the catalog entry's text; null: no entry
        std::int32_t catalog_flags;
        std::int32_t result;
        bool read;    // the entry reads as a list
        bool marked;  // the list header's attribute-sheet flag
        std::int16_t sheet;
    };
    const Case cases[] = {
        {"NOSETTING", "( ATTRIBUTES=( X=1 ) )", 0, 0, true, true, 1},
        {"ZERO", "( \"usePropertySheet\"=0 ATTRIBUTES=() )", 0, 0, true, true, 1},
        {"PROPERTY", "( \"usePropertySheet\"=1 ATTRIBUTES=() )", 0, 0, true, false, 1},
        {"MISSINGVALUE", "( \"usePropertySheet\"=. ATTRIBUTES=() )", 0, 0, true, false, 1},
        {"NOSUBLIST", "( \"usePropertySheet\"=0 OTHER=() )", 0, 1, true, true, 0},
        {"NOTALIST", "( ATTRIBUTES=1 )", 0, 1, true, true, 0},
        {"NOENTRY", nullptr, 0, 1, false, false, 0},
        {"BROKEN", "( ATTRIBUTES=( ", 0, 1, false, false, 0},
        // a catalog that keeps no widgets reads neither the setting nor the sublist
        {"SKIPPED", "( \"usePropertySheet\"=0 )", 0x4000, 0, true, false, 0},
        {"SKIPPEDNOENTRY", nullptr, 0x4000, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.name;
        for (char& ch : file) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (c.entry != nullptr) write_file(t.folders("share/classes." + file + ".slist"), c.entry);
        qel::FrameEnvironment environment{};
        qel::FrameRecord frame{};
        frame.catalog_flags = c.catalog_flags;
        frame.environment = &environment;
        qel::WindowClassRecord record{};
        std::strcpy(record.name, c.name);
        record.template_key[0] = qelhost::histogram_class_key;
        std::int32_t result = -1;
        qel::WindowClassRequest request{&record, &result, &frame};
        ASSERT_EQ(entry(1, &request), 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ((record.class_flags & qel::class_flags_set), qel::class_flags_set);
        // the record comes from the class template (whose sheet flag is 0); a registration
        // that succeeded then sets the sheet flag
        EXPECT_EQ(record.attribute_sheet, c.sheet);
        const int list = qel::afiniob(record.name, &frame, 0, 0, 0);
        EXPECT_EQ(list != 0, c.read);
        const qel::ListHeader* header = list != 0 ? qel::slistp(list, &environment) : nullptr;
        EXPECT_EQ(header != nullptr && (header->flags & qel::list_attribute_sheet) != 0, c.marked);
    }
    // the list is read once per class: a second registration finds the flag already there
    // and a changed entry is not read again while the class is loaded
    write_file(t.folders("share/classes.property.slist"), "( \"usePropertySheet\"=0 ATTRIBUTES=() )");
    qel::WindowClassRecord again{};
    std::strcpy(again.name, "PROPERTY");
    std::int32_t result = -1;
    qel::WindowClassRequest request{&again, &result, &t.w.frame};
    ASSERT_EQ(entry(1, &request), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qel::slistp(qel::afiniob("PROPERTY", nullptr, 0, 0, 0), nullptr)->flags & qel::list_attribute_sheet, 0);
    // the lists go with the class module
    t.w.close();
    EXPECT_EQ(qel::slistp(own, nullptr), nullptr);
}

// What the application sees when the class does not register: the window does not open,
// and the reason names the catalog entry when that is what is missing.
TEST(HistogramWindow, NoWindowWithoutTheClassAttributes)
{
    struct Case {
        const char* what;
        const char* entry;  // null: the entry is removed
        bool names_entry;
    };
    const Case cases[] = {{"no catalog entry", nullptr, true}, {"no attribute sublist", "( \"usePropertySheet\"=0 )", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qeltest::TestHost host;
        Folders folders;
        if (c.entry == nullptr) fs::remove(folders("share/classes.histogram.slist"));
        else write_file(folders("share/classes.histogram.slist"), c.entry);
        qelhost::WidgetWindow w;
        EXPECT_FALSE(w.open(host.session, QEL_MODULE_DIR, 200, 100, "x"));
        EXPECT_NE(w.error.find("the window class did not register (code 1)"), std::string::npos) << w.error;
        EXPECT_EQ(w.error.find("QELHELP.CLASSES.HISTOGRAM.SLIST") != std::string::npos, c.names_entry) << w.error;
        EXPECT_EQ(w.instance, nullptr);
    }
}

// The class registers its 21-slot vector with the host: the class record holds the host's
// parent-class routines in slots 0, 1 and 10, the class's methods in the others (the
// do-nothing ones answer 0), the word the vector never writes stays 0, and the creation and
// copy gates sit in a block of their own. A vector the host refuses leaves its code as the
// result and nothing registered.
TEST(HistogramWindow, ClassRegistersItsVector)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    const qel::WindowClassRecord& r = t.w.class_record;
    const auto& h = qelhost::window_routines;
    EXPECT_EQ(r.parent_fill, h.f03fill);
    EXPECT_EQ(r.parent_edit, h.fmabedx);
    EXPECT_EQ(r.parent_copy, h.f03copy);
    EXPECT_EQ(r.unwritten, nullptr);
    EXPECT_EQ(r.spare, nullptr);
    for (qel::IdleMethod idle : {r.write, r.cut, r.paste, r.rehand, r.prepop, r.swapin, r.swapout, r.hide}) {
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(idle(&t.w.frame, t.w.widget), 0);
    }
    ASSERT_NE(r.creation, nullptr);
    EXPECT_NE(r.creation->fill, nullptr);
    EXPECT_NE(r.creation->copy, nullptr);
    // the host made the window's widget through the vector: the parent routine, then the
    // class's creation through its parent step
    EXPECT_NE(std::find(t.w.host.frame_calls.begin(), t.w.host.frame_calls.end(), "f03fill"), t.w.host.frame_calls.end());

    auto entry = reinterpret_cast<int (*)(int, qel::WindowClassRequest*)>(t.w.class_module.entry);
    qel::WindowClassRecord other{};
    std::strcpy(other.name, "HISTOGRAM");
    other.template_key[0] = 0x51;  // no template under this key: the vector is registered
    std::int32_t result = -1;
    qel::WindowClassRequest request{&other, &result, &t.w.frame};
    t.host.session.test_control().refuse_routine_vectors = true;
    ASSERT_EQ(entry(1, &request), 0);
    t.host.session.test_control().refuse_routine_vectors = false;
    EXPECT_EQ(result, qelhost::method_registration_failed);
    EXPECT_EQ(other.parent_fill, nullptr);
    EXPECT_EQ(other.creation, nullptr);
    EXPECT_EQ(other.description, nullptr);
    EXPECT_EQ(qel::fmabotp(nullptr, other.template_key, 0), nullptr);  // nothing kept as a template
    // the same registration with the host willing
    ASSERT_EQ(entry(1, &request), 0);
    EXPECT_EQ(result, 0);
    ASSERT_NE(other.creation, nullptr);
    EXPECT_EQ(other.creation->fill, r.creation->fill);
    EXPECT_NE(qel::fmabotp(nullptr, other.template_key, 0), nullptr);
}

// fill, read and copy make their instances through the parent steps: the step's record of
// the call, the instance holding the class's object, the frame callbacks (a copy's without
// the field exit) and the frame service's handle, the region linked to it; fill and read
// record the region's device as the window device, copy does not.
TEST(HistogramWindow, InstancesAreMadeByTheParentSteps)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    enum class Making { fill, read, copy };
    struct Case {
        Making making;
        std::vector<std::string> calls;
        bool field_exit, device;
    };
    const Case cases[] = {{Making::fill, {"f03fill", "fmabfil"}, true, true},
                          {Making::read, {"fmabred"}, true, true},
                          {Making::copy, {"f03copy", "fmabcpy", "_INIT_", "_POSTINIT_"}, false, false}};
    const char* text = "( NAME=\"bore\" X=1 )";
    const qel::StoredWidget stored{text, static_cast<std::int32_t>(std::strlen(text))};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.making));
        SecondRegion r(t);
        t.w.host.frame_calls.clear();
        qel::WidgetInstance* instance = nullptr;
        char name[qel::widget_name_field];
        switch (c.making) {
        case Making::fill: instance = t.w.window_class->fill(&t.w.frame, &r.region, nullptr); break;
        case Making::read:
            ASSERT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &r.region, name), 0);
            EXPECT_STREQ(name, "bore");
            instance = r.region.instance;
            break;
        case Making::copy: instance = t.w.window_class->copy(&t.w.frame, nullptr, t.w.widget, &r.region); break;
        }
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(t.w.host.frame_calls, c.calls);
        EXPECT_EQ(r.region.instance, instance);
        ASSERT_NE(r.region.widget, nullptr);
        EXPECT_EQ(r.region.widget->instance, instance);
        EXPECT_EQ(instance->region, &r.region);
        auto* o = static_cast<qel::HistogramObject*>(instance->object);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->frame, &t.w.frame);
        EXPECT_EQ(o->region, &r.region);
        EXPECT_EQ(o->widget, r.region.widget);
        EXPECT_EQ(o->window_device, c.device ? r.region.device : 0);
        // the callbacks are the widget's: event 775 is consumed, field exit 35 answered
        ASSERT_NE(instance->callbacks.event, nullptr);
        EXPECT_EQ(instance->callbacks.event(instance->list, instance, &t.w.frame, nullptr, nullptr, 775), 0);
        EXPECT_NE(instance->callbacks.edit, nullptr);
        EXPECT_EQ(instance->callbacks.field_exit != nullptr, c.field_exit);
        std::int32_t out = 0;
        EXPECT_EQ(t.w.window_class->fldexit(&t.w.frame, 35, nullptr, &out, &r.region), c.field_exit ? 0 : -2);
        // the frame service's handle answers as the service does
        ASSERT_NE(instance->services, nullptr);
        qel::WidgetMethod routines[6] = {nullptr, routine_a, routine_b, routine_a, routine_b, routine_a};
        qel::WidgetMethod handles[6] = {};
        EXPECT_EQ(reinterpret_cast<qel::FrameServiceRoutine>(instance->services)(0, nullptr, 0, routines, handles), 0);
        EXPECT_EQ(handles[1], routine_b);
    }
    // a region that holds a widget is not filled again: the framework refuses, the widget stays
    qel::WidgetInstance* own = t.w.region.instance;
    t.w.host.frame_calls.clear();
    EXPECT_EQ(t.w.window_class->fill(&t.w.frame, &t.w.region, nullptr), nullptr);
    EXPECT_EQ(t.w.window_class->copy(&t.w.frame, nullptr, t.w.widget, &t.w.region), nullptr);
    EXPECT_TRUE(t.w.host.frame_calls.empty());
    EXPECT_EQ(t.w.region.instance, own);
}

// Without a handle of the frame service (the host refuses one) no instance is made: error 1
// reported through the frame's error routine with the host's code in the log, the parent
// step never called, the object given back; the window goes on.
TEST(HistogramWindow, NoInstanceWithoutTheFrameServiceHandle)
{
    Window t;
    ASSERT_NE(t.o, nullptr) << t.w.error;
    auto frame_requests = [&] {
        for (const auto& [kind, n] : t.host.session.request_counts())
            if (kind == qelhost::frame_pool_kind) return n;
        return 0L;
    };
    const char* text = "( NAME=\"bore\" )";
    const qel::StoredWidget stored{text, static_cast<std::int32_t>(std::strlen(text))};
    for (int making = 0; making < 3; ++making) {
        SCOPED_TRACE(making);
        SecondRegion r(t);
        t.w.host.frame_calls.clear();
        const std::size_t messages = t.host.session.messages().size();
        const long before = frame_requests();
        t.host.session.test_control().refuse_module_handles = true;
        char name[qel::widget_name_field];
        if (making == 0) {
            EXPECT_EQ(t.w.window_class->fill(&t.w.frame, &r.region, nullptr), nullptr);
        } else if (making == 1) {
            EXPECT_EQ(t.w.window_class->read(&t.w.frame, nullptr, &stored, &r.region, name), 1);
        } else {
            EXPECT_EQ(t.w.window_class->copy(&t.w.frame, nullptr, t.w.widget, &r.region), nullptr);
        }
        t.host.session.test_control().refuse_module_handles = false;
        EXPECT_EQ(r.region.instance, nullptr);
        EXPECT_EQ(r.region.widget, nullptr);
        EXPECT_EQ(frame_requests() - before, 1);  // the object only, given back
        EXPECT_EQ(t.w.host.frame_calls.back(), "fmaberr 532/1");
        for (const char* step : {"fmabfil", "fmabred", "fmabcpy"})
            EXPECT_EQ(std::count(t.w.host.frame_calls.begin(), t.w.host.frame_calls.end(), step), 0) << step;
        const auto& m = t.host.session.messages();
        ASSERT_EQ(m.size(), messages + 2);  // the host's code, then the window's message
        EXPECT_EQ(m.back().catalog, 532);
        EXPECT_EQ(m.back().number, 1);
    }
    // with handles again, the widget is made
    SecondRegion r(t);
    EXPECT_NE(t.w.window_class->fill(&t.w.frame, &r.region, nullptr), nullptr);
}
