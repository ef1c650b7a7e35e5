// The task's graphics library: the graphics control block under "__GCB_GRAPH" and its
// device cache, graphics states, and the library's start and end (ggcbini .. ggterm).
#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

constexpr char control_slot_name[] = "__GCB_GRAPH";
constexpr int control_slot_length = 11;
// A device chain longer than this is taken as broken rather than walked for ever.
constexpr int max_chain = 10000;

// One character cell of a 10-point font, 6 points wide and 10 high (close to the advance
// and line height of a monospaced face at that size): a 640 x 480 image gives 80 columns
// and 36 lines. Without a size, 80 columns and 40 lines.
constexpr double cell_width_points = 6.0;
constexpr double cell_height_points = 10.0;

// The field gets no terminating NUL: short text is filled up with blanks and longer text is cut at
// N characters.
template <std::size_t N>
void put_padded(char (&field)[N], const std::string& text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Reads a blank-padded field that may lack a NUL, and gives it back in upper case; an all-blank
// field becomes an empty string, which gfx_gginit relies on.
template <std::size_t N>
std::string trimmed(const char (&field)[N])
{
    std::string text(field, N);
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Finds the owner of a state by address alone, so a pointer that gfx_ggznew did not make, or one
// from a step already ended, can be refused without reading it.
HostGraphicsState* host_state(GraphicsServices& g, const qel::GraphicsState* state)
{
    for (auto& s : g.states)
        if (&s->state == state) return s.get();
    return nullptr;
}

// Fills the state's device words from a device description and sizes its character cell.
void apply_device(qel::GraphicsState& state, const DeviceMember* device)
{
    qel::DeviceHeaderRecord header{};
    if (device != nullptr && device_header(*device, &header)) {
        std::memcpy(state.device_text, header.device_text, sizeof state.device_text);
        std::memcpy(state.option_words, header.option_words, sizeof state.option_words);
    } else {
        // Reset here too, because the flag below is set from this header whether or not the
        // description could be read.
        header.hardware_text = 0;
        std::memset(state.device_text, ' ', sizeof state.device_text);
        state.option_words[0] = state.option_words[1] = 0;
    }
    double width = header.width, height = header.height;
    // A size given on the state wins over the device's own, for each direction separately; a flag
    // with a size of zero or less is ignored.
    if ((state.flags & qel::graphics_hsize_given) && state.hsize > 0) width = state.hsize;
    if ((state.flags & qel::graphics_vsize_given) && state.vsize > 0) height = state.vsize;
    set_cell_size(state, width, height);
    // The flag is cleared as well as set, since gfx_gginit may apply a different device to a state
    // that gfx_ggznew has already filled.
    if (header.hardware_text != 0) state.flags |= qel::graphics_hardware_text;
    else state.flags &= static_cast<std::uint8_t>(~qel::graphics_hardware_text);
}

// Closes the open members of the device chain (the entries themselves belong to the task
// allocator and go with it) and drops the control record and its slot.
void release_control(Session& session, GraphicsServices& g)
{
    // Without a control record there is nothing to close, so calling this again, as at step end
    // after gfx_ggcbex, does nothing.
    if (!g.control) return;
    int guard = 0;
    for (qel::DeviceEntry* e = g.control->devices; e != nullptr && guard < max_chain; e = e->next, ++guard) {
        // The entry outlives this call, so its pointer is nulled once the member is closed.
        if (e->member != nullptr) close_device_member(g, e->member);
        e->member = nullptr;
    }
    g.control.reset();
    session.drop_task_slot(control_slot_name);
}

void release_block(qel::MemoryPool* pool, void* block)
{
    // A block that is not the pool's is refused by the pool, not freed.
    if (pool != nullptr && block != nullptr) pool->release(pool, block, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// settings
// ---------------------------------------------------------------------------------------

bool parse_graphics_mode(const std::string& text, GraphicsMode* mode)
{
    // Case does not matter. For an unknown word `*mode` keeps its earlier value and the result is
    // false.
    std::string t = text;
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "stat") *mode = GraphicsMode::stat;
    else if (t == "device") *mode = GraphicsMode::device;
    else if (t == "none") *mode = GraphicsMode::none;
    else return false;
    return true;
}

void set_cell_size(qel::GraphicsState& state, double width, double height)
{
    state.cell_width = width > 0 ? 100.0 * cell_width_points / (72.0 * width) : 100.0 / 80.0;
    state.cell_height = height > 0 ? 100.0 * cell_height_points / (72.0 * height) : 100.0 / 40.0;
}

GraphSegment* GraphicsServices::find_segment(std::int32_t number)
{
    for (auto& s : segments)
        if (s->number == number) return s.get();
    return nullptr;
}

void graphics_step_ended(Session& session, GraphicsServices& g)
{
    // This goes first because it walks the device chain and hands each open member to
    // close_device_member, which has to happen before the list of open members is emptied.
    release_control(session, g);
    g.open_members.clear();
    g.open_global_members.clear();
    g.open_directories.clear();
    close_segments(g);
    // a chart hands its pages over within the step
    if (!g.keep_written_pages)
        for (auto& c : g.catalogs) c->written.clear();
    // The current state points into `states`, so it is dropped before they are destroyed.
    g.library.current = nullptr;
    g.states.clear();
    g.notes_written.clear();
}

// ---------------------------------------------------------------------------------------
// the graphics control block
// ---------------------------------------------------------------------------------------

int gfx_ggcbini(void** task_word, int)
{
    Session* s = Session::current();
    if (s == nullptr || task_word == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    // With this switch on, the caller gets a non-null word that is not a control record, and no
    // slot is made. gfx_ggcbex later sees that the word does not match and just clears it.
    if (s->test_control().omit_control_slot) {
        *task_word = &g.stored_definitions;
        return 0;
    }
    qel::TaskSlot* slot = s->find_task_slot(control_slot_name, control_slot_length);
    if (slot == nullptr) {
        int rc = s->create_task_slot(control_slot_name, control_slot_length, &slot);
        if (rc != 0) return rc;
    }
    // The record is made once and shared: later calls find it and hand out the same address until
    // release_control drops it.
    if (!g.control) {
        g.control = std::make_unique<qel::GraphicsControlRecord>();
        g.control->catalog_count = 0;
        g.control->device_catalogs[host_device_catalog_index] = &g.device_catalog;
    }
    // Written on every call, so a slot that already existed also points to the present record.
    slot->value = g.control.get();
    *task_word = g.control.get();
    return 0;
}

void gfx_ggcbex(void** task_word, int)
{
    Session* s = Session::current();
    if (s == nullptr || task_word == nullptr) return;
    GraphicsServices& g = s->graphics();
    // Only the word that holds the live control record tears it down; any other value is just
    // cleared.
    if (*task_word != nullptr && *task_word == g.control.get()) release_control(*s, g);
    *task_word = nullptr;
}

void gfx_ggdinit() {}

// Success is 1 and failure 0, the reverse of the routines around it. On failure the caller's word
// is left as it was.
int gfx_ggzread(void** device_word)
{
    Session* s = Session::current();
    if (s == nullptr || device_word == nullptr) return 0;
    GraphicsServices& g = s->graphics();
    if (s->test_control().fail_ggzread) {
        s->host_note(qel::msg::host::test_fault_switch_fails, {"reading the stored graphics definitions"});
        return 0;
    }
    // The run's global catalog of stored definitions.
    *device_word = &g.stored_definitions;
    return 1;
}

// Removes the last entry of the device chain: it is unlinked first, then its member is closed,
// then its memory goes back to the pool.
void gfx_ggdvdlt(int, int)
{
    Session* s = Session::current();
    if (s == nullptr) return;
    GraphicsServices& g = s->graphics();
    if (!g.control || g.control->devices == nullptr) return;
    qel::DeviceEntry* before = nullptr;
    qel::DeviceEntry* tail = g.control->devices;
    // `before` trails one entry behind, so it is still null when the chain has a single entry and
    // the list head has to be cleared instead.
    for (int guard = 0; tail->next != nullptr && guard < max_chain; ++guard) {
        before = tail;
        tail = tail->next;
    }
    if (before != nullptr) before->next = nullptr;
    else g.control->devices = nullptr;
    if (tail->member != nullptr) {
        close_device_member(g, tail->member);
        tail->member = nullptr;
        // The count goes down only for an entry that had an open member, and it does not drop
        // below zero.
        if (g.control->cached_devices > 0) --g.control->cached_devices;
    }
    // The module made the entry and its parts from the task allocator.
    qel::MemoryPool* pool = s->gcb()->task->task_allocator;
    // `d` refers into the entry itself, so the entry is released last, after the blocks its
    // description points to.
    qel::DeviceDescription& d = tail->description;
    release_block(pool, d.items8);
    release_block(pool, d.colours);
    for (void* block : d.variable_blocks) release_block(pool, block);
    for (void* block : d.blocks74) release_block(pool, block);
    release_block(pool, d.block146_data);
    release_block(pool, d.items24);
    release_block(pool, tail);
}

// ---------------------------------------------------------------------------------------
// graphics states and the library
// ---------------------------------------------------------------------------------------

qel::GraphicsState* gfx_ggznew(qel::TaskRecord* task)
{
    Session* s = Session::current();
    if (s == nullptr) return nullptr;
    if (task != s->gcb()->task) {
        s->host_error(qel::msg::host::graphics_request, {"ggznew", "the task record is not this session's"});
        return nullptr;
    }
    GraphicsServices& g = s->graphics();
    auto made = std::make_unique<HostGraphicsState>();
    // States made outside a step carry step number 0.
    made->step = s->in_step() ? s->step_number() : 0;
    qel::GraphicsState& state = made->state;
    put_padded(state.device_name, g.device);
    put_padded(state.style_name, "DEFAULT");
    std::memset(state.background_image, ' ', sizeof state.background_image);
    if (g.mode == GraphicsMode::device) state.flags |= qel::graphics_handover;
    if (output_style_option(*s)) state.flags |= qel::graphics_output_style;
    // A first sizing with the session's device; gfx_gginit repeats it, since the caller may have
    // changed the device name or the sizes by then.
    apply_device(state, g.find_device(g.device));
    state.host = made.get();
    g.states.push_back(std::move(made));
    // `made` is empty after the move, so the address is taken from the list. It stays valid as the
    // list grows, because the list holds pointers and not the states themselves.
    return &g.states.back()->state;
}

// Checks the state, its device, the page size and the fonts before making the state current for
// good. The failures after the switch of the current state put the previous one back, so a refused
// start does not disturb the graphics already running.
int gfx_gginit(qel::GraphicsState* state)
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    if (host_state(g, state) == nullptr) {
        s->host_error(qel::msg::host::graphics_request, {"gginit", "the graphics state was not made by ggznew in this step"});
        return 1;
    }
    if (s->test_control().fail_gginit) {
        s->host_note(qel::msg::host::test_fault_switch_fails, {"starting the graphics library"});
        return 1;
    }
    // A blank device name stands for the session's device.
    std::string name = trimmed(state->device_name);
    if (name.empty()) {
        name = g.device;
        put_padded(state->device_name, name);
    }
    const DeviceMember* device = g.find_device(name);
    if (device == nullptr) {
        s->host_note(qel::msg::host::graphics_device_not_device, {name});
        return 1;
    }
    apply_device(*state, device);
    qel::GraphicsState* previous = g.library.current;
    // page_geometry reads the device of the current state, so the new state has to be current
    // before the page is measured.
    g.library.current = state;
    const PageGeometry page = page_geometry(*s);
    // SVG and PDF pages are measured in points, 72 to the inch, and the limit is in pixels at 96
    // to the inch: 7500 points count as 10000 pixels.
    const double pixels_per_unit = page.driver == "SVG" || page.driver == "PDF" ? 96.0 / 72.0 : 1.0;
    // The half pixel of slack lets through sizes that round to 10000. Written as a negated
    // comparison, the test also refuses a size that is not a number.
    if (!(page.width * pixels_per_unit <= 10000.5) || !(page.height * pixels_per_unit <= 10000.5)) {
        s->host_error(qel::msg::host::graphics_area_pixels_too, {std::to_string(std::lround(page.width * pixels_per_unit)),
                                                                 std::to_string(std::lround(page.height * pixels_per_unit))});
        g.library.current = previous;
        return 1;
    }
    std::string folder;
    if (!fonts_available(&folder)) {
        s->host_error(qel::msg::host::dejavu_fonts_not_installed, {folder});
        g.library.current = previous;
        return 1;
    }
    // Entry 1 of the colour table is the background. A table already in use keeps its other
    // entries, so colour numbers handed out earlier still mean the same colours; only the
    // background follows the new page.
    if (g.colour_table.size() < 2) reset_colours(g, Rgb{0, 0, 0}, page.background);
    else g.colour_table[1] = page.background;
    return 0;
}

// Hands out the address of the session's own library record, so the caller sees later changes of
// the current state and must not free it.
void* gfx_ggxget(qel::TaskRecord* task)
{
    Session* s = Session::current();
    if (s == nullptr || task != s->gcb()->task) return nullptr;
    return &s->graphics().library;
}

void gfx_ggzrst(int) {}

int gfx_ggstop()
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    // States stay allocated until the step ends: the module may still hold them.
    close_segments(g);
    g.library.current = nullptr;
    return 0;
}

// Ends the library as gfx_ggstop does and also counts the termination; the states stay allocated
// here too, until graphics_step_ended clears them.
int gfx_ggterm()
{
    Session* s = Session::current();
    if (s == nullptr) return 1;
    GraphicsServices& g = s->graphics();
    close_segments(g);
    g.library.current = nullptr;
    ++g.library.terminations;
    return 0;
}

}  // namespace qelhost
