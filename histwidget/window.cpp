// The histogram window class: instances, drawing, size changes and scrolling, and the
// event routine (initialise, realise, popup menu, method calls by name, pointer motion with
// bar tooltips).
#include "histwidget/window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "histwidget/methods.h"

namespace qel {

namespace {

constexpr std::int32_t state_removed = 0x800000;

HistogramObject* object_of(WidgetInstance* instance)
{
    return instance == nullptr ? nullptr : static_cast<HistogramObject*>(instance->object);
}

HistogramObject* object_of(WidgetRecord* widget)
{
    if (widget == nullptr) return nullptr;
    WidgetInstance* instance = widget->instance;
    if (instance == nullptr && widget->region != nullptr) instance = widget->region->instance;
    return object_of(instance);
}

WidgetInstance* instance_of(HistogramObject* o)
{
    auto* w = static_cast<WidgetRecord*>(o->widget);
    return w == nullptr ? nullptr : w->instance;
}

void mark_redraw(HistogramObject* o)
{
    if (WidgetInstance* i = instance_of(o)) i->redraw_flags |= instance_shown;
    if (auto* w = static_cast<WidgetRecord*>(o->widget)) w->flags |= region_redraw;
}

bool is_shown(HistogramObject* o)
{
    WidgetInstance* i = instance_of(o);
    return i != nullptr && (i->state_flags & instance_shown) != 0;
}

// Scroll position of a bar: its position minus one when the region has the bar.
int scroll_of(const std::int32_t* bar) { return bar[3] != 0 ? bar[2] - 1 : 0; }

// The host's standard name `number`: the frame environment's cached one, else the host's.
const char* standard_name(FrameRecord* frame, int number)
{
    FrameEnvironment* environment = frame != nullptr ? frame->environment : nullptr;
    if (environment != nullptr && environment->names != nullptr && number < environment->name_count &&
        environment->names[number] != nullptr)
        return environment->names[number];
    return afcache(environment, number);
}

// The popup menu: six entries whose texts come from the frame pool.
struct MenuText {
    const char* text;
    int number;
    const char* help;
};
constexpr MenuText menu_texts[6] = {
    {"Copy", 17, "Copy diagram to clipboard"},       {"Print...", 29, "Print diagram on the default printer"},
    {"Refresh", 0, "Refresh the diagram"},           {"Help...", 108, "Diagram help"},
    {"Properties...", 129, "Customize the diagram"}, {"Dump", 144, "Test"}};

char* pool_text(MemoryPool* pool, const char* text, std::size_t length)
{
    auto* block = static_cast<char*>(pool->allocate(pool, length + 1, pool_zero_fill));
    if (block != nullptr) std::memcpy(block, text, length);
    return block;
}

void build_menu(HistogramObject* o)
{
    MemoryPool* pool = o->pool;
    if (pool == nullptr || o->popup_menu != nullptr) return;
    auto* entries = static_cast<PopupMenuEntry*>(pool->allocate(pool, sizeof(PopupMenuEntry) * 6, pool_zero_fill));
    if (entries == nullptr) return;
    for (int i = 0; i < 6; ++i) {
        const MenuText& m = menu_texts[i];
        const std::size_t n = std::strlen(m.text), h = std::strlen(m.help);
        char* text = pool_text(pool, m.text, n);
        char* help = pool_text(pool, m.help, h);
        if (text == nullptr || help == nullptr) continue;  // the entry stays empty
        entries[i] = {text, static_cast<std::int32_t>(n), 0, m.number, 0, help, static_cast<std::int32_t>(h + 1), 0};
    }
    o->popup_menu = entries;
}

HistogramInset* current_inset(HistogramObject* o)
{
    if (o->curves_shown && o->curves != nullptr && o->curve_count > 0) return &o->curves[0].merged_inset;
    return &o->data_inset;
}

// ---- the class's methods ----

int fldexit(FrameRecord* frame, int event, void*, std::int32_t* out, RegionRecord* region);
int afsfcns(int list, const char* name, int length, WidgetMethod* routines, void* out);

// The routines the frame is handed with every instance (a copy's without the field exit), and
// the zeroed block that goes with them.
constexpr FrameCallbacks frame_callbacks = {fmohstn, fldexit, edit, {}};
constexpr FrameCallbacks copy_callbacks = {fmohstn, nullptr, edit, {}};
constexpr FrameCallbacks no_callbacks = {};

// The instance list made ready for the frame: a value item 0 inserted at its end with the
// value item's attributes, and the item the frame reads for changes set to 0. Error 15 when
// the list is left empty.
int prepare_list(FrameRecord* frame, int list)
{
    const char* value = standard_name(frame, standard_name_value);
    const char* changed = standard_name(frame, standard_name_changed);
    if (value != nullptr && slinsd(list, 0.0, value, name_terminated, -1) == 0)
        slsattr(list, -1, value_item_attribute, value_item_attribute);
    if (changed != nullptr) slsni(list, 0, changed, name_terminated, 1, 1);
    return slnitem(list) < 1 ? 15 : 0;
}

// The object of a new instance in the region, zero-filled from the frame pool, with the frame
// and the region; null when memory runs short (error 3).
HistogramObject* new_object(FrameRecord* frame, RegionRecord* region)
{
    MemoryPool* pool = frame->pool;
    auto* o = static_cast<HistogramObject*>(pool->allocate(pool, sizeof(HistogramObject), module_request | pool_zero_fill | pool_bit_4));
    if (o == nullptr) return nullptr;
    o->frame = frame;
    o->region = region;
    o->pool = pool;
    o->frame_shown = 1;
    o->layout.window_width = o->layout.area_width = region->width;
    o->layout.window_height = o->layout.area_height = region->height;
    return o;
}

// The host-callable handle of the frame service, which the parent steps keep; null with error
// 1 (and the host's code in the log) when the host gives none.
void* service_handle(int* error)
{
    void* handle = nullptr;
    const int rc =
        vir2g(reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(&afsfcns)), &handle, current_task(), v_global_pidb_anchor);
    if (rc != 0 || handle == nullptr) {
        xprrlog(0, rc);
        *error = 1;
        return nullptr;
    }
    return handle;
}

// After the parent step made the instance: the object takes the widget record the step put in
// the region and its built-in colours and fonts (drawn on the region's device).
void adopt(HistogramObject* o, RegionRecord* region)
{
    o->widget = region->widget;
    const std::int32_t device = o->window_device;
    o->window_device = region->device;
    if (hstbase(o) != 0) xpmlog(msg::histwindow::histogram_windows_built_colours);
    o->window_device = device;
}

// A widget that could not be made: the frame's error routine reports it (and takes apart what
// the parent step made), and the object goes back to the pool.
void give_up(FrameRecord* frame, RegionRecord* region, void* argument, WidgetInstance** instance, HistogramObject* o, int error)
{
    fmaberr(frame, region, argument, instance, frame->pool, 532, error, 0);
    if (o != nullptr) {
        hstfree();
        frame->pool->release(frame->pool, o, 0, 0);
    }
}

// The start of a new widget, filled from an argument list or read from a stored widget (when
// `request` is set): its object drawing on the region's device, the frame service's handle,
// the parent step making the instance, and the object adopting what the step made. 0 or the
// error code (3 no memory for the object); the object, when made, is the caller's to give up.
int start_instance(FrameRecord* frame, RegionRecord* region, void* argument, const StoredWidget* request, WidgetInstance** instance,
                   HistogramObject** object)
{
    HistogramObject* o = new_object(frame, region);
    *object = o;
    if (o == nullptr) return 3;
    o->window_device = region->device;
    if (request == nullptr) rmrgopt(frame->manager, region, region_option_own_size, 1);
    int error = 0;
    void* services = service_handle(&error);
    if (error != 0) return error;
    error = request != nullptr ? fmabred(frame, region, request, instance, frame->pool, o, &frame_callbacks, &no_callbacks, services)
                               : fmabfil(frame, region, argument, instance, frame->pool, o, &frame_callbacks, &no_callbacks, services);
    if (error == 0) adopt(o, region);
    return error;
}

WidgetInstance* fill(FrameRecord* frame, RegionRecord* region, void* argument)
{
    if (frame == nullptr || region == nullptr || frame->pool == nullptr) return nullptr;
    WidgetInstance* instance = nullptr;
    HistogramObject* o = nullptr;
    int error = start_instance(frame, region, argument, nullptr, &instance, &o);
    if (error == 0) error = prepare_list(frame, instance->list);
    if (error != 0) {
        WidgetRecord* widget = region->widget;
        give_up(frame, region, argument, &instance, o, error);
        if (widget == region->widget && widget != nullptr) widget->instance = nullptr;
        return nullptr;
    }
    if (const WindowSystemBlock* block = xugtcbp(); block != nullptr && block->instance_defaults == 0)
        instance->redraw_flags |= instance_default_flags;
    return instance;
}

// The widget's name from its instance list, blanks stripped at both ends, NUL-terminated.
void widget_name(FrameRecord* frame, int list, char* name)
{
    int length = 0;
    char field[widget_name_field] = {};
    const char* item = standard_name(frame, standard_name_widget_name);
    if (item == nullptr || slgnc(list, item, name_terminated, field, widget_name_field - 1, &length) != 0) length = 0;
    length = std::clamp(length, 0, widget_name_field - 1);
    int start = 0;
    while (start < length && field[start] == ' ') ++start;
    while (length > start && field[length - 1] == ' ') --length;
    std::memcpy(name, field + start, static_cast<std::size_t>(length - start));
    name[length - start] = '\0';
}

// A new instance from a stored widget; 0 or the error code (3 memory, 4 an unreadable
// stored list). The widget's name goes to the caller's buffer, empty when there is none.
int read(FrameRecord* frame, void*, const StoredWidget* request, RegionRecord* region, char* name)
{
    if (name != nullptr) name[0] = '\0';
    if (frame == nullptr || (frame->catalog_flags & catalog_keeps_no_widgets) != 0) return 0;
    if (region == nullptr || frame->pool == nullptr || request == nullptr || request->text == nullptr) return 4;
    WidgetInstance* instance = nullptr;
    HistogramObject* o = nullptr;
    int error = start_instance(frame, region, nullptr, request, &instance, &o);
    if (error == 0) {
        if (name != nullptr) widget_name(frame, instance->list, name);
        error = prepare_list(frame, instance->list);
    }
    if (error != 0) {
        give_up(frame, region, nullptr, &instance, o, error);
        if (name != nullptr) name[0] = '\0';
        return error;
    }
    region->stored_words[0] = 8;
    region->stored_words[1] = 9;
    return 0;
}

// A new instance in the region with a copy of the source's attributes; null on failure.
WidgetInstance* copy(FrameRecord* frame, void*, WidgetRecord* source, RegionRecord* region)
{
    if (frame == nullptr || region == nullptr || frame->pool == nullptr || source == nullptr || source->instance == nullptr) return nullptr;
    WidgetInstance* instance = nullptr;
    int error = 0;
    HistogramObject* o = new_object(frame, region);
    if (o == nullptr) error = 3;
    void* services = error == 0 ? service_handle(&error) : nullptr;
    if (error == 0) error = fmabcpy(frame, source, region, &instance, frame->pool, o, &copy_callbacks, &no_callbacks, services);
    if (error != 0) {
        give_up(frame, region, nullptr, &instance, o, error);
        return nullptr;
    }
    adopt(o, region);
    if (region->widget != nullptr) region->widget->instance = instance;
    instance->state_flags |= 0x4;
    // the window system learns of the new widget: the two methods after a widget is made
    const int list = instance->list;
    const bool running = (frame->flags & frame_running) != 0;
    char name[widget_name_field];
    widget_name(frame, list, name);
    MethodArguments own{};
    own.frame = frame;
    own.widget = region->widget;
    MethodArguments* arguments = frame->arguments != nullptr ? frame->arguments : &own;
    for (int number : {running ? standard_name_made_running : standard_name_made_building,
                       running ? standard_name_made_running_2 : standard_name_made_building_2}) {
        const char* method = standard_name(frame, number);
        if (method != nullptr)
            posend(slistp(list, frame->environment), list, name, static_cast<int>(std::strlen(name)), method, name_terminated, arguments,
                   frame, 0);
    }
    return instance;
}

int display(FrameRecord*, WidgetRecord* widget, RegionRecord* region, void*)
{
    HistogramObject* o = object_of(widget);
    if (o == nullptr || region == nullptr) return 0;
    o->window_device = region->device;
    if (!is_shown(o)) return 0;
    const std::int32_t background = (region->flags & region_own_background) != 0 ? region->background : o->widget_background;
    o->widget_background = background;
    hstfore(o, background, &o->text_contrast_colour);
    if (o->relayout_pending) {
        o->relayout_pending = 0;
        hstresz(o);
        o->full_redraw_pending = 1;
    }
    hstdraw(o->window_device, o, nullptr, nullptr);
    return 0;
}

int resize(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int kind, void* argument)
{
    HistogramObject* o = object_of(widget);
    if (o == nullptr || region == nullptr || frame == nullptr) return 1;
    if (fmabrsz(frame, widget, kind, argument) != 0) return 1;
    region->scroll_x = region->scroll_y = 0;
    o->layout.window_width = o->layout.area_width = region->width;
    o->layout.window_height = o->layout.area_height = region->height;
    if (kind == 1 && (frame->flags & frame_running) != 0 && is_shown(o)) {
        o->window_record = frame->window_record;
        o->window_device = region->device;
        o->relayout_pending = 1;
        o->full_redraw_pending = 1;
        request_redraw(o);
    }
    return 0;
}

int sbar(FrameRecord* frame, WidgetRecord* widget, RegionRecord* region, int type, int value, int kind)
{
    HistogramObject* o = object_of(widget);
    if (o == nullptr || region == nullptr) return 0;
    if (type < 1 || type > 8) return 1;
    if (kind == 1 || kind == 2) {
        std::int32_t* bar = kind == 1 ? region->hscroll : region->vscroll;
        const std::int32_t last = std::max(0, bar[0] - bar[1]);
        const std::int32_t line = 1, page = bar[1];
        std::int32_t& p = bar[2];
        switch (type) {
        case 1: p = std::max(0, p - line); break;
        case 2: p = std::min(last, p + line); break;
        case 3: p = std::max(0, p - page); break;
        case 4: p = std::min(last, p + page); break;
        case 5: p = 0; break;
        case 6: p = last; break;
        default: p = std::min(last, value); break;
        }
        if (kind == 1) o->scroll_x = p + 1;
        else o->scroll_y = p + 1;
    }
    hstdraw(o->window_device, o, nullptr, nullptr);
    // a step by one line shows at once in the frame's window
    if ((type == 1 || type == 2) && frame != nullptr && frame->window_record != nullptr) xuupwnd(frame);
    return 0;
}

void reload_appearance(HistogramObject* o)
{
    hstcset(o, 0);
    hstfset(o, 0);
    hstlset(o, 0);
    for (int kind = 1; kind <= 3; ++kind) hstpset(o, 0, kind);
}

int unhide(FrameRecord*, WidgetRecord* widget, RegionRecord* region)
{
    HistogramObject* o = object_of(widget);
    if (o == nullptr || region == nullptr) return 0;
    o->window_device = region->device;
    if (!is_shown(o)) return 0;
    reload_appearance(o);
    if (o->window_device != 0) {
        hstinit(o, 1);
        o->full_redraw_pending = 1;
        request_redraw(o);
    }
    return 0;
}

// What identifies the first item of a list: its type and value.
struct FirstItem {
    int type;
    double number;
    int list;
    int length;
    char text[64];
};

FirstItem first_item(int list);
bool same_item(const FirstItem& a, const FirstItem& b);

// The widget's end method sent by the frame; a widget whose list says it has not ended is sent
// it again (with a warning naming the widget and the method).
void end_widget(FrameRecord* frame, WidgetRecord* widget, WidgetInstance* instance)
{
    FrameEnvironment* environment = frame->environment;
    const char* method = standard_name(frame, (frame->flags & frame_running) != 0 ? standard_name_end_running : standard_name_end_building);
    const int list = instance->list;
    char name[widget_name_field];
    widget_name(frame, list, name);
    MethodArguments own{};
    own.frame = frame;
    own.widget = widget;
    MethodArguments* arguments = frame->arguments != nullptr ? frame->arguments : &own;
    ListHeader* header = slistp(list, environment);
    const FirstItem before = first_item(list);
    if (environment != nullptr) environment->flags |= 0x200000;
    if (method != nullptr) {
        const int flags = (instance->state_flags & 0x1000000) != 0 ? send_again : 0;
        afsend(environment, frame->frame_id, list, flags, method, name_terminated, arguments);
        ListHeader* now = slistp(list, environment);
        if (now != nullptr && now == header && (now->flags & list_not_ended) != 0 && same_item(before, first_item(list))) {
            xpmlog(msg::widgets::widget_did_not_end, name, method, method);
            afsend(environment, frame->frame_id, list, send_again, method, name_terminated, arguments);
        }
    }
    if (environment != nullptr) environment->flags &= ~0x200000;
    if ((frame->flags & frame_keeps_widget_list) != 0) {
        slsnl(frame->frame_list, 0, name, static_cast<int>(std::strlen(name)), 1, 1);
    } else {
        std::int32_t list_id = list;
        affrapl(frame, list, apply_widget_gone, widget->region, &list_id, 0, 0, 0, 0);
    }
}

int remove(FrameRecord* frame, WidgetRecord* widget)
{
    HistogramObject* o = object_of(widget);
    if (o == nullptr || frame == nullptr) return 0;
    WidgetInstance* instance = widget->instance;
    instance->state_flags |= state_removed;
    end_widget(frame, widget, instance);
    if (o->pixmap != 0) {
        yugfesl(o->pixmap);
        o->pixmap = 0;
    }
    release_image_module(o);
    if (instance->list != 0) slfree(instance->list);
    instance->list = 0;
    hstfree();
    MemoryPool* pool = frame->pool;
    instance->object = nullptr;
    if (instance->block != nullptr && pool != nullptr) pool->release(pool, instance->block, 0, 0);
    instance->block = nullptr;
    if (pool != nullptr) pool->release(pool, o, 0, 0);
    return 0;
}

FirstItem first_item(int list)
{
    FirstItem f{};
    if (slnitem(list) < 1) return f;
    f.type = slitype(list, 1);
    if (slitmd(list, 1, &f.number) != 0) f.number = 0;
    f.list = slitml(list, 1);
    if (slitmc(list, 1, f.text, sizeof f.text, &f.length) != 0) f.length = 0;
    return f;
}

bool same_item(const FirstItem& a, const FirstItem& b)
{
    return a.type == b.type && std::memcmp(&a.number, &b.number, sizeof a.number) == 0 && a.list == b.list && a.length == b.length &&
           std::memcmp(a.text, b.text, sizeof a.text) == 0;
}

// The widget's attributes dialog, sent to its instance list as a method of the window
// system: the attribute sheet unless the list's first item asks for the property sheet.
// -1 when the instance list went away or its first item changed meanwhile.
int runattr(FrameRecord* frame, RegionRecord* region)
{
    WidgetInstance* instance = region->instance;
    if (instance == nullptr || instance->object == nullptr) return 0;
    FrameEnvironment* environment = frame->environment;
    const int list = instance->list;
    ListHeader* header = slistp(list, environment);
    const FirstItem before = first_item(list);
    double use_property_sheet = 0.0;
    const int first = slitml(list, 1);
    if (first == 0 || slgnd(first, "usePropertySheet", 16, &use_property_sheet) != 0 || !std::isfinite(use_property_sheet))
        use_property_sheet = 0.0;
    char name[widget_name_field];
    widget_name(frame, list, name);
    MethodArguments arguments{};
    arguments.frame = frame;
    arguments.widget = region->widget;
    const char* method = use_property_sheet == 0.0 ? method_attributes_dialog : method_properties_window;
    posend(header, list, name, static_cast<int>(std::strlen(name)), method, static_cast<int>(std::strlen(method)), &arguments, frame, 0);
    if (slistp(instance->list, environment) != header || header == nullptr || !same_item(before, first_item(instance->list))) return -1;
    if (environment != nullptr && environment->active_item == -1) return 0;
    std::int32_t list_id = list;
    affrapl(frame, list, apply_after_dialog, region, &list_id, 0, 0, 0, 0);
    afplist(frame, name, standard_name_properties, name_terminated, 0);
    return 0;
}

int runpop(FrameRecord* frame, void*, RegionRecord* region, int flag)
{
    if (flag != 0 || frame == nullptr || region == nullptr) return 0;
    const int rc = runattr(frame, region);
    if (rc != 0) return rc;
    if (region->parent != nullptr) region->parent->flags &= ~0x80;
    return 0;
}

int fldexit(FrameRecord* frame, int event, void*, std::int32_t* out, RegionRecord* region)
{
    if (event == field_exit_leave) return 0;
    if (event != field_exit_check) return -2;
    if (out != nullptr)
        *out = frame != nullptr && region != nullptr && frame->current_region == region &&
               (frame->pending_event == edit_redraw || frame->pending_event == 1034);
    return 0;
}

// Host-callable handles of the five routines after the record's first word, into an out
// block of six pointer-sized words; with a list, the block's address is kept in it under the
// name (replacing an item of that name), and the list routine's result is the answer.
int afsfcns(int list, const char* name, int length, WidgetMethod* routines, void* out)
{
    if (out == nullptr || routines == nullptr) return -1;
    std::memset(out, 0, 6 * sizeof(WidgetMethod));
    const int rc = virv2g(routines + 1, out, 5, current_task(), nullptr);
    if (rc != 0) {
        xprrlog(0, rc);
        return -1;
    }
    if (list == 0) return 0;
    return slsnp(list, out, name, length, 1, 1);
}

// ---- the event routine's parts ----

// Initialise: the region's options, the instance's block from the frame pool (0 without it),
// the scroll bars the attribute list asks for, the keys of a running frame and the plot type.
int initialise(HistogramObject* o, WidgetInstance* instance, FrameRecord* frame, int list)
{
    auto* region = static_cast<RegionRecord*>(o->region);
    RegionManager* manager = frame->manager;
    rmrgopt(manager, region, region_option_widget, 1);
    instance->state_flags |= 0x804;
    if (instance->block == nullptr) {
        MemoryPool* pool = frame->pool;
        instance->block = pool->allocate(pool, 32, module_request);
        if (instance->block == nullptr) return 0;
    }
    constexpr struct {
        int name;
        std::int32_t option;
    } bars[] = {{standard_name_horizontal_bar, region_option_horizontal_bar}, {standard_name_vertical_bar, region_option_vertical_bar}};
    for (const auto& bar : bars) {
        const char* name = standard_name(frame, bar.name);
        int on = 0;
        if (name != nullptr) {
            slsnb(list, 0, name, name_terminated, 1, 1);
            if (slgnb(list, name, name_terminated, &on) != 0) on = 0;
        }
        rmrgopt(manager, region, bar.option, on != 0 ? 1 : 0);
    }
    if ((frame->flags & frame_running) != 0) {
        instance->state_flags |= 0x40000;
        rmrgxcc(manager, region, 1);
    }
    slsnd(instance->list, 900, "PLOTTYPE", 8, 1, 1);
    o->auto_redraw = 1;
    o->bevel = 1;
    o->contrast_allocated = 0;
    for (auto& block : o->output_options) output_defaults(&block);
    return event_parent_too;
}

// Event 270: a widget that the region manager has made current takes the tab.
void tab_in(WidgetInstance* instance, FrameRecord* frame, MethodArguments* arguments, int list)
{
    auto* region = static_cast<RegionRecord*>(static_cast<HistogramObject*>(instance->object)->region);
    if (region == nullptr || frame->current_region != region) return;
    char name[widget_name_field];
    widget_name(frame, instance->list, name);
    MethodArguments own{};
    own.frame = frame;
    own.widget = region->widget;
    posend(slistp(list, frame->environment), list, name, static_cast<int>(std::strlen(name)), "_TAB_IN_", 8,
           arguments != nullptr ? arguments : &own, frame, 0);
}

void realise(HistogramObject* o, FrameRecord* frame)
{
    o->scale_x = o->scale_y = 1.0;
    if (o->image == nullptr && load_image_module(o) == nullptr) show_message(o, msg::histexport::image_module_not_available);
    if (o->image != nullptr) {
        o->image->device = o->window_device;
        o->image->cleared = 0;
    }
    reload_appearance(o);
    hstresz(o);
    compute_origin(o);
    build_menu(o);
    o->window_record = frame->window_record;
    o->full_redraw_pending = 1;
    mark_redraw(o);
}

void popup(HistogramObject* o, FrameRecord* frame)
{
    if (o->popup_menu == nullptr) return;
    const int choice = fmpumnu(frame, static_cast<PopupMenuEntry*>(o->popup_menu), 6);
    std::int32_t description = 0;
    switch (choice) {
    case 1: {
        HistogramOutputOptions& b = o->output_options[output_export];
        std::memset(b.path, 0, sizeof b.path);
        std::memcpy(b.path, "clipboard", 9);
        std::memset(b.options, 0, sizeof b.options);
        std::memcpy(b.options, "FORMAT=CLIPBOARD", 16);
        hstoinp(o, nullptr, edit_action, action_export);
        break;
    }
    case 2:
        if (yuggpdb(frame, &description) == 0) xncpcmd(frame, "DMPRINT", 7);
        break;
    case 3: hstoinp(o, nullptr, edit_action, action_refresh); break;
    case 4: xncpcmd(frame, "HELP", 4); break;
    case 5: hstoinp(o, nullptr, edit_action, action_properties); break;
    case 6: hstoinp(o, nullptr, edit_action, action_dump); break;
    default: break;
    }
}

// An options block loaded from the list whose id is a numeric argument; a stale id reads
// as no list, so the preference list is read instead.
void load_block(HistogramObject* o, const MethodArgument& argument, int kind)
{
    int list = 0;
    if (argument.type == 'N' && std::isfinite(argument.number) && std::fabs(argument.number) < 2e9)
        list = static_cast<int>(argument.number);
    else if (argument.type == 'L') list = argument.list;
    if (list != 0 && slnitem(list) == 0) list = 0;  // a stale id reads as no list
    hstpset(o, list, kind);
}

// Bounded copies of a method's path and option text into a block; false when too long.
bool set_target(HistogramObject* o, HistogramOutputOptions* b, const MethodArgument& path, const MethodArgument* options)
{
    if (path.type != 'C' || path.length < 0 || path.length >= option_path_field ||
        (options != nullptr && (options->type != 'C' || options->length < 0 || options->length >= option_flags_field))) {
        show_message(o, msg::histexport::picture_could_not_written, "(the file name or options are too long)");
        return false;
    }
    std::memset(b->path, 0, sizeof b->path);
    std::memcpy(b->path, path.text, static_cast<std::size_t>(path.length));
    std::memset(b->options, 0, sizeof b->options);
    if (options != nullptr) std::memcpy(b->options, options->text, static_cast<std::size_t>(options->length));
    return true;
}

struct MethodName {
    const char* name;
    int code;
};
enum MethodCode : int {
    m_set_print = 1,
    m_set_export,
    m_set_report,
    m_print,
    m_export,
    m_report,
    m_properties,
    m_refresh,
    m_help,
    m_zoom,
    m_dump,
    m_blast
};
constexpr MethodName method_names[] = {{"_SET_PRINT_OPTIONS_", m_set_print},
                                       {"_SET_EXPORT_OPTIONS_", m_set_export},
                                       {"_SET_REPORT_OPTIONS_", m_set_report},
                                       {"_PRINT_", m_print},
                                       {"_EXPORT_", m_export},
                                       {"_REPORT_", m_report},
                                       {"_SET_PROPERTIES_", m_properties},
                                       {"_REFRESH_", m_refresh},
                                       {"_HELP_", m_help},
                                       {"_ZOOM_", m_zoom},
                                       {"_DUMP_", m_dump},
                                       {"_BLAST_", m_blast}};

int method_call(HistogramObject* o, MethodArguments* a)
{
    static const int types[max_method_arguments] = {argument_text, 0, 0, 0};
    const int rc = posargs(a, 1, max_method_arguments, types, nullptr);
    if (rc != 0) return rc;
    const MethodArgument& first = a->items[0];
    char name[40];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, first.text, static_cast<std::size_t>(std::min<int>(first.length, 40)));
    wzsxupr(name, name, 40);
    int code = 0;
    for (const MethodName& m : method_names) {
        if (std::memcmp(name, m.name, std::strlen(m.name)) == 0) {
            code = m.code;
            break;
        }
    }
    const int n = a->count;
    const MethodArgument* arg = a->items;
    switch (code) {
    case m_set_print:
    case m_set_export:
    case m_set_report: {
        const int kind = code - m_set_print + 1;
        if (n == 2) load_block(o, arg[1], kind);
        else hstoinp(o, nullptr, edit_action, action_print_options + kind - 1);
        return 0;
    }
    case m_print:
        if (n == 2) load_block(o, arg[1], 1);
        hstoinp(o, nullptr, edit_action, action_print);
        return 0;
    case m_export:
    case m_report: {
        const int kind = code == m_export ? 2 : 3;
        HistogramOutputOptions* b = &o->output_options[kind - 1];
        if (n >= 2 && !set_target(o, b, arg[1], n >= 3 ? &arg[2] : nullptr)) return 0;
        if (n == 4) load_block(o, arg[3], kind);
        hstoinp(o, nullptr, edit_action, code == m_export ? action_export : action_report);
        return 0;
    }
    case m_properties: hstoinp(o, nullptr, edit_action, action_properties); return 0;
    case m_refresh: hstoinp(o, nullptr, edit_action, action_refresh); return 0;
    case m_help: hstoinp(o, nullptr, edit_action, action_help); return 0;
    case m_zoom:
    case m_dump: return 0;
    case m_blast: request_redraw(o); return 0;
    default: return event_parent_too;
    }
}

void erase_tooltip(HistogramObject* o, FrameRecord* frame)
{
    if (!o->tooltip_shown) return;
    const std::int16_t* t = o->tooltip_box;
    yugpblt(o->window_device, t[0] - o->origin_x, t[1] - o->origin_y, frame->window_device, t[0], t[1], t[2] - t[0], t[3] - t[1]);
    o->tooltip_shown = 0;
}

int pointer_motion(HistogramObject* o, FrameRecord* frame, MethodArguments* a)
{
    static const int types[] = {argument_number4, argument_number4};
    MethodArgument xy[2];
    const int rc = posargs(a, 2, 2, types, xy);
    if (rc != 0) return rc;
    const auto* region = static_cast<RegionRecord*>(o->region);
    const double px = xy[0].number + scroll_of(region->hscroll), py = xy[1].number + scroll_of(region->vscroll);
    const int x = pixel16(px), y = pixel16(py);
    o->pointer_x = static_cast<std::int16_t>(x);
    o->pointer_y = static_cast<std::int16_t>(y);
    const HistogramInset* inset = current_inset(o);
    if (inset->shown && inset->x < x && x < inset->x + inset->box_width && inset->y < y && y < inset->y + inset->box_height) {
        yugecur(frame, cursor_move);
        xuupwnd(frame);
        return 0;
    }
    yugecur(frame, cursor_arrow);
    xuupwnd(frame);
    const int bar = hstfind(o, x, y);
    erase_tooltip(o, frame);
    rmpmsg(frame, " ", 1);
    if (bar >= 0) {
        const HistogramInset& tip = o->bars[bar].tooltip;
        const int margin = static_cast<int>(10 * o->scale_y / 2 + 0.5);
        const HistogramLayout& l = o->layout;
        const int tx = std::min(std::max(x + 2 * margin, 0), l.window_width - tip.box_width) + o->origin_x;
        const int ty = std::min(std::max(y, 0), l.window_height - tip.box_height) + o->origin_y;
        draw_tip(o, frame->window_device, &tip, tx, ty);
        o->tooltip_box[0] = pixel16(tx);
        o->tooltip_box[1] = pixel16(ty);
        o->tooltip_box[2] = pixel16(static_cast<double>(tx) + tip.box_width + 1);
        o->tooltip_box[3] = pixel16(static_cast<double>(ty) + tip.box_height + 1);
        o->tooltip_shown = 1;
    } else {
        yugecur(frame, cursor_arrow);
    }
    xuupwnd(frame);
    return 0;
}

}  // namespace

// ---- shared by the window's parts ----

void compute_origin(HistogramObject* o)
{
    long x = 0, y = 0;
    int depth = 0;
    for (auto* r = static_cast<RegionRecord*>(o->region); r != nullptr && depth < 64; r = r->parent, ++depth) {
        x += r->x - r->scroll_x;
        y += r->y - r->scroll_y;
    }
    o->origin_x = pixel16(static_cast<double>(x));
    o->origin_y = pixel16(static_cast<double>(y));
}

bool show_in_frame(HistogramObject* o, int catalog, int number, const char* text, int length)
{
    auto* frame = o != nullptr ? static_cast<FrameRecord*>(o->frame) : nullptr;
    if (frame == nullptr) return false;
    fmdsmsg(frame, catalog, number, text, std::clamp(length, 0, message_line_capacity));
    return true;
}

void request_redraw(HistogramObject* o)
{
    mark_redraw(o);
    auto* frame = static_cast<FrameRecord*>(o->frame);
    if (frame == nullptr) return;
    RegionManager* manager = frame->manager;
    const int old = rmsetbs(manager, 1);
    if ((frame->flags & frame_unbuffered) != 0) rmsetbs(manager, old);
    rmblast(manager, static_cast<WidgetRecord*>(o->widget), nullptr);
    rmsetbs(manager, old);
}

ImageModuleObject* load_image_module(HistogramObject* o)
{
    if (o->image != nullptr) return o->image;
    auto* frame = static_cast<FrameRecord*>(o->frame);
    void* handle = nullptr;
    ImageModuleEntry entry = nullptr;
    if (frame == nullptr || wiloadv(frame, "QELFENK ", &handle) != 0) return nullptr;
    ImageModuleObject* image = viidb2g(handle, &entry) == 0 && entry != nullptr ? entry(nullptr, nullptr) : nullptr;
    if (image == nullptr) {
        widelet(handle);
        return nullptr;
    }
    image->module = handle;
    image->flags |= image_for_window;
    if (image->initialise != nullptr && image->initialise(image, image->init_argument) != 0) {
        if (image->release != nullptr) image->release(image);
        widelet(handle);
        return nullptr;
    }
    o->image = image;
    return image;
}

void release_image_module(HistogramObject* o)
{
    ImageModuleObject* image = o->image;
    if (image == nullptr) return;
    image->device = 0;
    image->cleared = 0;
    void* handle = image->module;
    if (image->release != nullptr) image->release(image);
    widelet(handle);
    o->image = nullptr;
}

int hstfore(HistogramObject* o, std::int32_t background, std::int32_t* out)
{
    if (!o->contrast_allocated) {
        o->contrast[0] = {0, 0, 0, 0, {}};
        o->contrast[1] = {0, 65535, 65535, 65535, {}};
        if (wuglclr(o->contrast, 2, current_task()) != 0) return 2;  // tried again next time
        o->contrast_allocated = 1;
    }
    ColourRecord b{};
    if (wugqclr(background, &b, current_task()) != 0) return 1;
    auto distance = [&](const ColourRecord& c) {
        const double dr = double(b.red) - c.red, dg = double(b.green) - c.green, db = double(b.blue) - c.blue;
        return dr * dr + dg * dg + db * db;
    };
    *out = distance(o->contrast[1]) + 4.0e9 < distance(o->contrast[0]) ? o->contrast[0].value : o->contrast[1].value;
    return 0;
}

void draw_tip(HistogramObject* o, int device, const HistogramInset* inset, int x, int y)
{
    // the rows alone, in the axes colour: no box is drawn around or behind them
    yugclip(device, nullptr, 0);
    yugstyl(device, 1, 0, 1, 0);
    yugsclr(device, o->colours.axes);
    const std::int32_t font = o->fonts[font_inset_label].handle;
    int baseline = y + inset->margin;
    for (int i = 0; i < inset->rows; ++i) {
        const InsetItem& label = inset->labels[i];
        const InsetItem& value = inset->values[i];
        baseline += label.ascent;
        gtrtext(device, x + inset->margin, baseline, label.text, label.length, font);
        const int right = x + inset->margin + inset->widest_row;
        gtrtext(device, right - value.width, baseline, value.text, value.length, font);
        baseline += value.descent;
    }
}

int fmohstn(int list, WidgetInstance* instance, FrameRecord* frame, MethodArguments* arguments, void*, int event)
{
    HistogramObject* o = object_of(instance);
    if (o == nullptr || frame == nullptr) return event_parent_too;
    switch (event) {
    case event_initialise:
    case event_initialise_copy: return initialise(o, instance, frame, list);
    case event_redraw_flag:
        if ((instance->state_flags & 0x2000) != 0) instance->redraw_flags &= ~instance_shown;
        else mark_redraw(o);
        return event_parent_too;
    case event_size:
        if ((frame->flags & frame_running) != 0) {
            hstinit(o, 1);
            mark_redraw(o);
        }
        return event_parent_too;
    case event_arguments:
    case event_arguments_2: {
        const int rc = arguments != nullptr ? posargs(arguments, 0, 1, nullptr, nullptr) : 0;
        return rc != 0 ? rc : event_parent_too;
    }
    case event_method: return method_call(o, arguments);
    case event_realise:
        realise(o, frame);
        tab_in(instance, frame, arguments, list);
        return event_parent_too;
    case event_tab_in: tab_in(instance, frame, arguments, list); return event_parent_too;
    case event_popup: popup(o, frame); return 0;
    case event_motion: return pointer_motion(o, frame, arguments);
    case event_keys_off:
    case event_keys_on: {
        const int rc = arguments != nullptr ? posargs(arguments, 0, 0, nullptr, nullptr) : 0;
        if (rc != 0) return rc;
        const int on = event == event_keys_on ? 1 : 0;
        if (on != 0) instance->state_flags |= 0x40000;
        else instance->state_flags &= ~0x40000;
        rmrgxcc(frame->manager, static_cast<RegionRecord*>(o->region), on);
        return event_parent_too;
    }
    case event_nothing: return 0;
    default: return event_parent_too;
    }
}

namespace {

// The class's methods with nothing to do: write, cut, paste, rehand, prepop, swapin, swapout
// and hide.
int no_method(FrameRecord*, WidgetRecord*) { return 0; }

// A vector slot holds any routine; each goes back to its own shape before it is called.
template <typename Routine>
WidgetMethod slot_of(Routine routine)
{
    return reinterpret_cast<WidgetMethod>(reinterpret_cast<void (*)()>(routine));
}
template <typename Routine>
Routine gate_of(WidgetMethod gate)
{
    return reinterpret_cast<Routine>(reinterpret_cast<void (*)()>(gate));
}

// HistogramWindowClass: the class's vector in slot order, the parent class's routines passed
// as the host gives them. The host's vector registration takes no empty slot, so slot 18,
// which the class record never keeps, holds a method that does nothing.
std::array<WidgetMethod, class_vector_slots> class_vector()
{
    const WindowRoutines& h = window_host();
    const WidgetMethod idle = slot_of(&no_method);
    return {slot_of(h.f03fill),
            slot_of(h.fmabedx),
            slot_of(&display),
            slot_of(&remove),
            slot_of(&read),
            idle,
            idle,
            idle,
            idle,
            slot_of(&resize),
            slot_of(h.f03copy),
            slot_of(&runpop),
            slot_of(&sbar),
            idle,
            idle,
            idle,
            idle,
            slot_of(&unhide),
            idle,
            slot_of(&fill),
            slot_of(&copy)};
}

// The gates of slots 19 and 20 as the class template keeps them: in the module, which the
// template never outlives (a class record's own block comes from the run's global pool).
ClassCreation kept_creation{};

// The class record's block of the gates of slots 19 and 20, from the host's global pool.
ClassCreation* creation_block(const ClassCreation& gates)
{
    MemoryPool* global = v_global_gcb_anchor->global_pool;
    if (global == nullptr) return nullptr;
    auto* block =
        static_cast<ClassCreation*>(global->allocate(global, sizeof(ClassCreation), module_request | pool_zero_fill | pool_bit_4));
    if (block != nullptr) *block = gates;
    return block;
}

// Registers the vector with the host and writes its gates into the class record; the host's
// code when it refuses, 1 without memory for the block of slots 19 and 20.
int register_vector(WindowClassRecord* r)
{
    std::array<WidgetMethod, class_vector_slots> routines = class_vector();
    WidgetMethod gates[class_vector_slots] = {};
    const int rc = virv2g(routines.data(), gates, class_vector_slots, current_task(), v_global_pidb_anchor);
    if (rc != 0) return rc;
    r->parent_fill = gate_of<FillMethod>(gates[class_slot_parent_fill]);
    r->parent_edit = gate_of<EditRoutine>(gates[class_slot_parent_edit]);
    r->display = gate_of<DisplayMethod>(gates[class_slot_display]);
    r->remove = gate_of<RemoveMethod>(gates[class_slot_remove]);
    r->read = gate_of<ReadMethod>(gates[class_slot_read]);
    r->write = gate_of<IdleMethod>(gates[class_slot_write]);
    r->cut = gate_of<IdleMethod>(gates[class_slot_cut]);
    r->paste = gate_of<IdleMethod>(gates[class_slot_paste]);
    r->rehand = gate_of<IdleMethod>(gates[class_slot_rehand]);
    r->resize = gate_of<ResizeMethod>(gates[class_slot_resize]);
    r->parent_copy = gate_of<CopyMethod>(gates[class_slot_parent_copy]);
    r->prepop = gate_of<IdleMethod>(gates[class_slot_prepop]);
    r->runpop = gate_of<RunpopMethod>(gates[class_slot_runpop]);
    r->sbar = gate_of<SbarMethod>(gates[class_slot_sbar]);
    r->swapin = gate_of<IdleMethod>(gates[class_slot_swapin]);
    r->swapout = gate_of<IdleMethod>(gates[class_slot_swapout]);
    r->hide = gate_of<IdleMethod>(gates[class_slot_hide]);
    r->unhide = gate_of<UnhideMethod>(gates[class_slot_unhide]);
    kept_creation = {gate_of<FillMethod>(gates[class_slot_fill]), gate_of<CopyMethod>(gates[class_slot_copy])};
    r->creation = creation_block(kept_creation);
    return r->creation == nullptr ? 1 : 0;
}

// The description block: the class's description message, in a block of its own length.
ClassDescription* describe_class()
{
    MemoryPool* global = v_global_gcb_anchor->global_pool;
    MemoryPool* task = current_task()->task_allocator;
    if (global == nullptr || task == nullptr) return nullptr;
    char text[80] = {};
    const int length = std::clamp(xpmstr(text, sizeof text, msg::histwindow::histogram), 0, static_cast<int>(sizeof text));
    auto* block = static_cast<ClassDescription*>(global->allocate(global, sizeof(ClassDescription), pool_zero_fill));
    auto* copy = static_cast<char*>(task->allocate(task, static_cast<std::size_t>(length) + 1, module_request | pool_bit_4));
    if (block == nullptr || copy == nullptr) {
        if (block != nullptr) global->release(global, block, 0, 0);
        if (copy != nullptr) task->release(task, copy, 0, 0);
        return nullptr;
    }
    std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = '\0';
    block->text = copy;
    block->length = length;
    return block;
}

// The class's initial-attribute list and its record (0 and null when the class has none).
int initial_attributes(WindowClassRecord* r, FrameRecord* frame, ListHeader** header)
{
    FrameEnvironment* environment = frame != nullptr ? frame->environment : nullptr;
    const int list = afiniob(r->name, frame, 0, 0, 0);
    *header = list != 0 ? slistp(list, environment) : nullptr;
    return *header != nullptr ? list : 0;
}

// A class whose initial attributes do not ask for the property sheet gets the attribute sheet.
void mark_attribute_sheet(WindowClassRecord* r, FrameRecord* frame)
{
    ListHeader* header = nullptr;
    const int list = initial_attributes(r, frame, &header);
    if (list == 0) return;
    double use_property_sheet = 0.0;
    slgnd(list, "usePropertySheet", 16, &use_property_sheet);
    if (use_property_sheet == 0.0) header->flags |= list_attribute_sheet;
}

// The initial attributes' sublist the class needs: 0 when the list or the sublist is missing.
int attribute_sublist(WindowClassRecord* r, FrameRecord* frame)
{
    ListHeader* header = nullptr;
    const int list = initial_attributes(r, frame, &header);
    if (list == 0) return 0;
    FrameEnvironment* environment = frame != nullptr ? frame->environment : nullptr;
    const char* name = nullptr;
    if (environment != nullptr && environment->names != nullptr && environment->name_count > standard_name_attributes)
        name = environment->names[standard_name_attributes];
    if (name == nullptr) name = afcache(environment, standard_name_attributes);
    if (name == nullptr) return 0;
    const int sublist = slgnl(list, name, name_terminated);
    return sublist != 0 && slistp(sublist, environment) != nullptr ? sublist : 0;
}

}  // namespace

int register_window_class(WindowClassRequest* request)
{
    if (request == nullptr || request->record == nullptr || request->result == nullptr) return 0;
    WindowClassRecord* r = request->record;
    FrameRecord* frame = request->frame;
    // a catalog that keeps no widgets has no initial attributes to consult
    const bool no_widgets = frame != nullptr && (frame->catalog_flags & catalog_keeps_no_widgets) != 0;
    if (!no_widgets) mark_attribute_sheet(r, frame);
    int result = 0;
    if (const WindowClassRecord* stored = fmabotp(nullptr, r->template_key, 0)) {
        // a later registration: the template, with this record's own name, flags and words
        const WindowClassRecord own = *r;
        *r = *stored;
        std::memcpy(r->name, own.name, sizeof r->name);
        r->class_flags = own.class_flags;
        r->kept_word = own.kept_word;
        std::memcpy(r->template_key, own.template_key, sizeof r->template_key);
        r->kept_half = own.kept_half;
        // the block of slots 19 and 20 and the description live in this run's pools: each
        // registration makes its own
        r->creation = stored->creation != nullptr ? creation_block(*stored->creation) : nullptr;
        r->description = r->creation != nullptr ? describe_class() : nullptr;
        if (r->creation == nullptr || r->description == nullptr) result = 1;
    } else {
        result = register_vector(r);
        if (result != 0) {
            *request->result = result;
            return 0;
        }
        r->region_words[0] = 8;
        r->region_words[1] = 9;
        r->description = describe_class();
        // the template keeps neither the description nor the class's block of slots 19 and
        // 20, which live in this run's pools, but the module's own copy of those gates
        WindowClassRecord copy = *r;
        copy.description = nullptr;
        copy.creation = &kept_creation;
        if (r->description == nullptr || fmabotp(&copy, r->template_key, 1) == nullptr) result = 1;
    }
    r->class_flags |= class_flags_set;
    if (result == 0 && !no_widgets && attribute_sublist(r, frame) == 0) result = 1;
    if (result == 0) {
        r->reserved[0] = r->reserved[1] = 0.0;
        const std::int32_t flags = frame != nullptr ? frame->flags : 0;
        r->attribute_sheet = (flags & frame_running) == 0 && !no_widgets ? 1 : 0;
    }
    *request->result = result;
    return 0;
}

}  // namespace qel
