// The plumbing under every chart: the output destinations a chart draws to, the host
// graphics state and library per destination, the device descriptions (cached for the
// task), the graph catalog and one named segment per page, and the hand-over of the
// finished segments to the output system.
#include <cstring>
#include <span>

#include "common/connection.h"
#include "common/textnum.h"
#include "graphics/graphics.h"
#include "records/context.h"
#include "records/outcall.h"
#include "records/plots.h"
#include "capability_slots.h"

namespace qel {

namespace {

// The zero fill is relied on: zqsgmt reads the count and items of a fresh DestinationSegments
// before anything has written them, and a DeviceDescription part that the member lacks is
// recognised by its null pointer.
constexpr int pool_request_flags = module_request | pool_zero_fill;

OutputAttribute record_attribute(int tag, void* pointer)
{
    OutputAttribute a{};
    a.tag = static_cast<std::uint16_t>(tag);
    a.type = attr_record;
    a.value.pointer = pointer;
    return a;
}

void* collection_create(void* manager, const char* kind)
{
    // Starts null, so a call that stores nothing through tag_created gives the caller null and not
    // a stray pointer.
    void* made = nullptr;
    OutputAttribute a[] = {attribute_literal(tag_family, "collection"), attribute_literal(tag_kind, kind),
                           attribute_out(tag_created, &made)};
    output_call(manager, method_create, a);
    return made;
}

// Null means the map stored nothing for this key; zqsgmt tests for that before it adds to the
// list.
void* map_find(void* map, TextHandle key)
{
    void* found = nullptr;
    OutputAttribute a[] = {attribute_text(tag_name, key), attribute_out(tag_created, &found)};
    output_call(map, method_collection_find, a);
    return found;
}

void blank(char* field, int length) { std::memset(field, ' ', static_cast<std::size_t>(length)); }

// NUL counts as blank, so a field that was only zero-filled and one padded with blanks both read
// as empty.
bool blank_field(const char* field, int length)
{
    for (int k = 0; k < length; ++k)
        if (field[k] != ' ' && field[k] != '\0') return false;
    return true;
}

// The destination's name as the chart keys it: upper case, at most 32 characters.
int upper_name(const OutputDestination& d, char* out)
{
    // The clamp keeps a negative length from becoming a huge size_t and a long one from
    // overrunning the caller's 32 bytes: -1 copies nothing, 40 copies 32. The result has no
    // terminating NUL, so callers must use the returned length.
    int n = min(max(d.name_length, 0), 32);
    std::memcpy(out, d.name, static_cast<std::size_t>(n));
    wztxxlt(2, out, out, n);
    return n;
}

// The destination's key in the destinations map: its name with parentheses made underscores.
TextHandle destination_key(const OutputDestination& d)
{
    char name[32];
    const int n = min(max(d.name_length, 0), 32);
    std::memcpy(name, d.name, static_cast<std::size_t>(n));
    // For example PDF(A) becomes PDF_A_. Unlike upper_name this keeps the letter case, so the code
    // that fills the map and the code that looks in it must both take their key from here.
    wzstrns(name, n, "__", "()", 2);
    return qdstxt(name, n);
}

// Matches the whole name in either letter case; a longer name such as DOCUMENTS has length 9 and
// fails.
bool is_document(const OutputDestination& d)
{
    char name[32];
    int n = upper_name(d, name);
    return n == 8 && std::memcmp(name, "DOCUMENT", 8) == 0;
}

// Device descriptions and library records come from the task's allocator and not from gd->pool, so
// they outlive zqdfree and can serve the next chart of the same task.
MemoryPool* task_pool() { return current_task()->task_allocator; }

// Looks the record up and does not create it: a missing slot and a slot without a value both give
// null, and ggdvget then reports no device.
GraphicsControlRecord* graphics_control_record()
{
    TaskSlot* slot = nullptr;
    TaskRecord* owner = nullptr;
    if (xytngl(current_task(), 0, "__GCB_GRAPH", 11, &slot, &owner) != 0 || slot == nullptr) return nullptr;
    return static_cast<GraphicsControlRecord*>(slot->value);
}

// The lookup passes a fixed length of 13, so a name given here must have exactly 13 characters, as
// both GSUBLIB names do.
GraphicsLibraryRecord* library_record(const char* name)
{
    TaskSlot* slot = nullptr;
    TaskRecord* owner = nullptr;
    if (xytngl(current_task(), 0, name, 13, &slot, &owner) != 0 || slot == nullptr) return nullptr;
    return static_cast<GraphicsLibraryRecord*>(slot->value);
}

// Reads `length` bytes of the member into a fresh task-allocator block (null and `*rc` set
// when it cannot).
void* read_part(void* member, std::size_t length, int* rc)
{
    void* block = vmalcp_handler(task_pool(), length, pool_request_flags);
    if (block == nullptr) {
        xmemmsg(length);
        *rc = -1;
        return nullptr;
    }
    *rc = ggmread(member, block, static_cast<int>(length));
    // Callers test rc and not the pointer. The member is read front to back, so one failed part
    // makes the position of the later parts meaningless and the caller must stop.
    return *rc == 0 ? block : nullptr;
}

// The colour list: "version7" members store counted names, older members a fixed name
// of 32 characters and two words.
int read_colours(void* member, DeviceDescription* d)
{
    const int count = d->header.colour_count;
    auto* colours =
        static_cast<DeviceColour*>(vmalcp_handler(task_pool(), sizeof(DeviceColour) * static_cast<std::size_t>(count), pool_request_flags));
    if (colours == nullptr) {
        xmemmsg(sizeof(DeviceColour) * static_cast<std::size_t>(count));
        return -1;
    }
    const bool version7 = std::memcmp(d->header.format_name, "version7", 8) == 0;
    for (int k = 0; k < count; ++k) {
        DeviceColour& c = colours[k];
        // Blanking first turns the name into a padded fixed field, so the shorter counted name of
        // a version7 record leaves blanks behind it and not zero bytes.
        blank(c.name, sizeof c.name);
        if (version7) {
            DeviceColourRecord7 r{};
            if (int rc = ggmread(member, &r, sizeof r); rc != 0) return rc;
            std::memcpy(c.name, r.name, static_cast<std::size_t>(min(r.length, 256)));
            std::memcpy(c.rgb, r.rgb, 3);
        } else {
            DeviceColourRecordOld r{};
            if (int rc = ggmread(member, &r, sizeof r); rc != 0) return rc;
            std::memcpy(c.name, r.name, sizeof r.name);
            // The first word packs the three channels from the high end down: 0x00FF8040 gives
            // 255, 128, 64. The low byte of the second word becomes the flags, which a version7
            // record leaves at zero.
            c.rgb[0] = static_cast<std::uint8_t>(r.words[0] >> 16);
            c.rgb[1] = static_cast<std::uint8_t>(r.words[0] >> 8);
            c.rgb[2] = static_cast<std::uint8_t>(r.words[0]);
            c.flags = static_cast<std::uint8_t>(r.words[1]);
        }
    }
    // Attached only after the whole list has been read, so a failure half way leaves d->colours
    // null and not pointing at a partly filled table.
    d->colours = colours;
    return 0;
}

// The description and its optional parts, in the order the header counts them.
int read_description(void* member, DeviceDescription* d, const char* name)
{
    char record[256];
    // A full 256-byte record is consumed even though the header is just its front part; the next
    // read must start at the first optional part.
    if (int rc = ggmread(member, record, sizeof record); rc != 0) return rc;
    std::memcpy(&d->header, record, sizeof d->header);
    // This is only logged; reading goes on with the header as it stands.
    if (d->header.converted != 'X') xpmlog(msg::devdesc::description_device_not_converted, MessageText{name, wzstrip(name, 8)});
    const DeviceHeaderRecord& h = d->header;
    int rc = 0;
    // Rejected before the counts are multiplied as size_t, where -1 would turn into an enormous
    // request.
    if (h.item8_count < 0 || h.colour_count < 0 || h.item24_count < 0) return -1;
    if (h.item8_count > 0) {
        d->items8 = static_cast<std::uint64_t*>(read_part(member, 8 * static_cast<std::size_t>(h.item8_count), &rc));
        if (rc != 0) return rc;
    }
    if (h.colour_count > 0 && (rc = read_colours(member, d)) != 0) return rc;
    for (int k = 0; k < 4; ++k) {
        if (h.variable_sizes[k] < 0) return -1;
        // A size of zero means the member holds no bytes for this block, so nothing may be read
        // for it and its pointer stays null.
        if (h.variable_sizes[k] == 0) continue;
        d->variable_blocks[k] = read_part(member, static_cast<std::size_t>(h.variable_sizes[k]), &rc);
        if (rc != 0) return rc;
    }
    for (int k = 0; k < 8; ++k) {
        // Bit k says that block k is present: a mask of 5 reads two blocks of 74 bytes, into slots
        // 0 and 2. Reading for a clear bit would swallow the bytes of the next part.
        if ((h.block74_mask & (1u << k)) == 0) continue;
        d->blocks74[k] = read_part(member, 74, &rc);
        if (rc != 0) return rc;
    }
    if (h.block146 == 1) {
        d->block146_data = read_part(member, 146, &rc);
        if (rc != 0) return rc;
    }
    if (h.item24_count > 0) {
        d->items24 = read_part(member, 24 * static_cast<std::size_t>(h.item24_count), &rc);
        if (rc != 0) return rc;
    }
    return 0;
}

// Takes the entry out of the list and closes its member, but leaves the entry's storage allocated:
// ggdvget hands out pointers into it, and a caller may still hold one. The counter drops only for
// an entry with an open member, which mirrors how ggdvget raises it.
void unlink_entry(GraphicsControlRecord* record, DeviceEntry* entry)
{
    if (entry->previous) entry->previous->next = entry->next;
    else record->devices = entry->next;
    if (entry->next) entry->next->previous = entry->previous;
    if (entry->member) {
        ggmclose(entry->member);
        entry->member = nullptr;
        if (record->cached_devices > 0) --record->cached_devices;
    }
}

// A message text with its {s} placeholders replaced in order by `values`.
template <class M>
int message_with(M message, std::span<const TextPiece> values, char* out, int out_length)
{
    char text[256];
    int length = xpmstr(text, sizeof text, message);
    length = min(max(length, 0), static_cast<int>(sizeof text));
    int n = 0;
    std::size_t next = 0;
    for (int k = 0; k < length && n < out_length; ++k) {
        // A placeholder is any single character between braces. With the values Height and Sex=F,
        // the text "{s} for {s}" becomes "Height for Sex=F". Once the values are used up, further
        // placeholders are copied as they stand.
        if (k + 2 < length && text[k] == '{' && text[k + 2] == '}' && next < values.size()) {
            const TextPiece& v = values[next++];
            for (int j = 0; j < v.length && n < out_length; ++j) out[n++] = v.text[j];
            k += 2;
            continue;
        }
        out[n++] = text[k];
    }
    // The text is cut at out_length and neither padded nor terminated, so a caller that wants a
    // blank-padded field must blank it beforehand, as unisgmt does with its description.
    return n;
}

}  // namespace

// Turns the result of ggsload into log messages: -1 gives two, 1 gives one, and 0 gives none.
void ggsload_messages(int loaded)
{
    if (loaded == -1) {
        xpmlog(msg::speclimits::graphics_library_task_could);
        xpmlog(msg::speclimits::device_graphics_not_available);
    } else if (loaded == 1) {
        xpmlog(msg::capability::graphics_library_could_not);
    }
}

// Prepares everything the destinations share and must run before unigini, zqsgmt and zqpdest. The
// output manager has to be in gd already. Once the pool exists, a failure passes through zqdfree
// before the code is returned, so the caller gets back no half-built pool or list.
int zqidest(GraphDest* gd)
{
    gd->special_device = 0;  // the axis definitions were filled by the plot checks (axisprs)
    gd->pool = xmpoolc(2048, 1024, PoolKind::graph_destination);
    if (gd->pool == nullptr) {
        xmemmsg(0);
        return return_code::memory_shortage;
    }
    OutputDestinationList* list = nullptr;
    OutputAttribute ask[] = {attribute_out(tag_destination_list, reinterpret_cast<void**>(&list))};
    output_call(gd->output_manager, method_destinations, ask);
    // Stored before the test below so that zqdfree can hand back even a list that has no entries.
    gd->destinations = list;
    if (list == nullptr || list->count <= 0) {
        xpmlog(msg::graphout::no_output_destination_open);
        zqdfree(gd);
        return return_code::statement_error;
    }
    gd->destination_count = list->count;
    if (wiinstl(install_graphics_subroutines, "QELMOVIA", 1) != 0) {
        zqdfree(gd);
        xexit(return_code::statement_error, 0);
    }
    void* control_word = nullptr;
    ggcbini(&control_word, 2);
    gd->state = ggznew(current_task());
    if (gd->state == nullptr) {
        xmemmsg(sizeof(GraphicsState));
        zqdfree(gd);
        return return_code::memory_shortage;
    }
    gd->state->fresh = 1;
    const DeviceDescription* device = ggdvget(gd->state->device_name);
    // The range includes both ends. When no description is found the device counts as an ordinary
    // one.
    if (device != nullptr && device->header.device_type >= 7200 && device->header.device_type <= 7204) gd->special_device = 1;
    // Remembered now because unigini clears this flag in the state for each ordinary destination
    // it starts; zqpdest decides by this copy.
    gd->handover_at_setup = (gd->state->flags & graphics_handover) ? 1 : 0;
    // A special device gets neither the destinations map nor the recorded array, so zqsgmt, which
    // uses both, depends on the path that continues below.
    if (gd->special_device) return 0;

    // the segments of each destination, keyed by its name with parentheses made underscores
    gd->destinations_map = collection_create(gd->output_manager, "associativearray");
    // Every destination gets its own list, even one that unigini later skips; such a list simply
    // stays empty.
    for (int i = 0; i < list->count; ++i) {
        void* segments = collection_create(gd->output_manager, "list");
        OutputAttribute add[] = {attribute_text(tag_name, destination_key(list->entries[i])),
                                 record_attribute(tag_collection_value, segments)};
        output_call(gd->destinations_map, method_collection_add, add);
    }
    // the module's own copy of each destination's segments, for the hand-over
    gd->recorded = static_cast<DestinationSegments*>(
        vmalcp_handler(gd->pool, sizeof(DestinationSegments) * static_cast<std::size_t>(list->count), pool_request_flags));
    if (gd->recorded == nullptr) {
        xmemmsg(sizeof(DestinationSegments) * static_cast<std::size_t>(list->count));
        zqdfree(gd);
        return return_code::memory_shortage;
    }
    return 0;
}

// Can be called at any stage of the setup and more than once, because each part is tested and its
// pointer cleared. The recorded array, the segment records and their item arrays all live in the
// pool and go with it. The graphics state is not released here.
void zqdfree(GraphDest* gd)
{
    if (gd->destinations != nullptr) {
        OutputAttribute back[] = {record_attribute(tag_destination_list, gd->destinations)};
        output_call(gd->output_manager, method_destinations_release, back);
        gd->destinations = nullptr;
        gd->destination_count = 0;
    }
    if (gd->pool != nullptr) {
        xmpoold(gd->pool);
        gd->pool = nullptr;
        gd->recorded = nullptr;
    }
}

// Files the current page under its destination twice: in the output system's list and in the
// module's own array, which zqpdest hands over. It reads the catalog name left by unigini and the
// entry name, name and description left by unisgmt, so both must have run for this page.
int zqsgmt(GraphDest* gd)
{
    auto* record = static_cast<SegmentRecord*>(vmalcp_handler(gd->pool, sizeof(SegmentRecord), pool_request_flags));
    if (record == nullptr) {
        xmemmsg(sizeof(SegmentRecord));
        return return_code::memory_shortage;
    }
    std::memcpy(record->library, gd->catalog_library, 8);
    record->catalog_name_length = gd->catalog_name_length;
    std::memcpy(record->catalog_name, gd->catalog_name, sizeof record->catalog_name);
    record->catalog_word = gd->catalog_word;
    record->entry_name_length = 8;
    std::memcpy(record->entry_name, gd->entry_name, 8);
    record->label = gd->segment_name;
    record->description = gd->segment_description;

    const OutputDestination& d = gd->destinations->entries[gd->destination_index];
    // A destination without a list in the map is passed over here, but its segment still goes into
    // the recorded array below.
    if (void* segments = map_find(gd->destinations_map, destination_key(d)); segments != nullptr) {
        OutputAttribute add[] = {record_attribute(tag_collection_value, record)};
        output_call(segments, method_collection_add, add);
    }
    DestinationSegments& mine = gd->recorded[gd->destination_index];
    // The array grows by one with each page: with 3 items a block for 4 is allocated, the 3 are
    // copied and the new one goes to index 3. The old block stays in the pool until zqdfree.
    auto* items = static_cast<SegmentItem*>(
        vmalcp_handler(gd->pool, sizeof(SegmentItem) * static_cast<std::size_t>(mine.count + 1), pool_request_flags));
    if (items == nullptr) {
        xmemmsg(sizeof(SegmentItem));
        return return_code::memory_shortage;
    }
    // On the first page there is no old array, and memcpy must not be given a null source.
    if (mine.count > 0) std::memcpy(items, mine.items, sizeof(SegmentItem) * static_cast<std::size_t>(mine.count));
    items[mine.count] = {7, record};
    // Array and count change only now, after the allocation has succeeded, so a shortage leaves
    // the earlier pages intact.
    mine.items = items;
    ++mine.count;
    return 0;
}

// Does nothing unless the state asked for a hand-over when zqidest ran. It must come after the
// last zqsgmt, since it passes on the counts as they are at this moment, and before zqdfree, which
// takes the list and the pool away.
int zqpdest(GraphDest* gd)
{
    if (!gd->handover_at_setup || gd->destinations == nullptr) return 0;
    gd->state->handover_done = static_cast<std::int16_t>(gd->state->handover_done | 0x08);
    const int count = gd->destination_count;
    auto* array = static_cast<DestinationSegments*>(
        vmalcp_handler(gd->pool, sizeof(DestinationSegments) * static_cast<std::size_t>(count), pool_request_flags));
    if (array == nullptr) {
        xmemmsg(sizeof(DestinationSegments));
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        // Skipping leaves a zeroed entry and does not close the gap, so entry i of the array still
        // belongs to destination i. unigini skips the same destinations.
        if (i > 0 && is_document(gd->destinations->entries[i])) continue;  // a later DOCUMENT gets nothing
        // For a special device there is no recorded array, and the entries are handed over empty.
        if (gd->recorded) array[i] = gd->recorded[i];
    }
    OutputAttribute hand[] = {attribute_text(tag_name, gd->segment_name), attribute_text(tag_label, gd->segment_label),
                              record_attribute(tag_destination_list, gd->destinations), record_attribute(tag_segment_array, array)};
    output_call(gd->output_manager, method_segments_handover, hand);
    return 0;
}

// Starts one destination, chosen by gd->destination_index: it settles the catalog name, loads the
// destination's settings into the shared state, brings up the library, opens the catalog and works
// out the page area. Returns 0, destination_skipped, or an error code when the library does not
// load.
int unigini(ProcedureContext* context, GraphDest* gd)
{
    const int i = gd->destination_index;
    const OutputDestination& d = gd->destinations->entries[i];
    gd->destination_name = qdstxt(d.name, min(max(d.name_length, 0), 32));

    if (gd->special_device) {
        gd->catalog_name_length = 4;
        vzmp("GSEG", 4, gd->catalog_name, sizeof gd->catalog_name);
    } else {
        char name[32];
        const int n = upper_name(d, name);
        // Decided before the state is touched, so a skipped destination leaves the previous one's
        // device, sizes and style in place.
        if (i > 0 && n == 8 && std::memcmp(name, "DOCUMENT", 8) == 0) return destination_skipped;
        // With GOUT given, the catalog name already in gd serves all destinations. Otherwise the
        // first one uses GSEG and each later one its own name, so a second destination called html
        // writes to HTML, cut to 30 characters if longer.
        if (!gd->gout_given) {
            if (i > 0) {
                gd->catalog_name_length = static_cast<std::int16_t>(min(n, 30));
                vzmp(name, gd->catalog_name_length, gd->catalog_name, sizeof gd->catalog_name);
            } else {
                gd->catalog_name_length = 4;
                vzmp("GSEG", 4, gd->catalog_name, sizeof gd->catalog_name);
            }
        }
        GraphicsState* state = gd->state;
        blank(state->device_name, 8);
        std::memcpy(state->device_name, d.device, 8);
        graphics_state_sizes(state, d.hsize, d.vsize);
        std::memcpy(state->style_name, d.style, sizeof state->style_name);
        std::memcpy(state->switches, d.switches, sizeof state->switches);
        state->destination_flag = d.flag;
        // Cleared so that the test after ggsload shows whether this load has set it, not what an
        // earlier destination left behind.
        state->flags = static_cast<std::uint8_t>(state->flags & ~graphics_handover);
    }

    // Must follow the settings above, because ggsload passes this state on to gginit.
    const int loaded = ggsload(gd->state, 0, 0);
    ggsload_messages(loaded);
    if (loaded != 0) {
        context->device_graphics = 0;
        return return_code::statement_error;
    }
    gd->handover_after_load = (gd->state->flags & graphics_handover) ? 1 : 0;
    context->graphics_handle = ggxget(current_task());

    // The same length goes in both halves of the word: for GSEG, 4 gives 0x00040004.
    const std::int32_t lengths = (static_cast<std::int32_t>(gd->catalog_name_length) << 16) | gd->catalog_name_length;
    if (ggadcat(0, gd->catalog_library, lengths, gd->catalog_name, &context->graphics_catalog, 4, 1) != 0) {
        xpmlog(msg::speclimits::graph_catalog_could_not);
        xexit(return_code::statement_error, 0);
    }
    gd->catalog = context->graphics_catalog;
    // Set only once the library is loaded and the catalog is open.
    context->graphics_started = 1;
    gd->state->data = context->input;
    const OptionSlot& imagemap = context->statements->options[slot::proc::imagemap];
    if (imagemap.given) gd->state->imagemap = static_cast<DataSet*>(imagemap.handle);

    // the BY line takes its room at the top of the page
    char by_line[256];
    int by_length = 0;
    int by_value = 0;
    blank(by_line, sizeof by_line);
    if (context->by_count > 0) by_value = xbyline(context->input, by_line, sizeof by_line, &by_length);
    // Must come before the margins below, which are taken from the edges this call leaves. Without
    // a BY value it is given a null line.
    ggphdrl(0, context->page_area, by_value, by_value ? by_line : nullptr);
    // Both pointers refer to the same four numbers, so the changes below are seen through gd as
    // well.
    gd->page_area = context->page_area;

    double* area = context->page_area;  // left, bottom, right, top
    const double cell_width = gd->state->cell_width;
    const double cell_height = gd->state->cell_height;
    // The area is in percent of the page. Left, right and top move in by a cell only if something
    // has already taken them off the page edge; the bottom always rises by one. With cells 1 wide
    // and 2 high, 0, 0, 100, 94 becomes 0, 2, 100, 92.
    if (area[0] != 0) area[0] += cell_width;
    if (area[2] != 100) area[2] -= cell_width;
    if (area[3] != 100) area[3] -= cell_height;
    area[1] += cell_height;
    return 0;
}

// Makes the graphics library ready for the task and runs gginit on the state. Kind 1 works with
// the output system's own library record, other kinds with whichever record the task already has,
// or a new one. Returns 0 when ready; 1 and -1 are the failures ggsload_messages tells apart.
int ggsload(GraphicsState* state, int mode, int kind)
{
    TaskRecord* task = current_task();
    wiinstl(install_chart, "QELPIRN ", 2);
    GraphicsLibraryRecord* record = library_record("__QDS_GSUBLIB");
    if (record == nullptr) record = library_record("__GCB_GSUBLIB");
    // Taken before make_record can change `record`, because the end of the function still needs to
    // know whether this was the first load.
    const bool existed = record != nullptr;

    const int install_mode = mode == 2 ? 2 : 1;
    for (const char* module : {"QELMOVIA", "QELDRANT"}) {
        // The fourth letter tells the two modules apart: M in QELMOVIA, D in QELDRANT.
        const int code = module[3] == 'M' ? install_graphics_subroutines : install_graphics_library;
        if (wiinstl(code, module, install_mode) != 0) {
            xpmlog(msg::parse::graphics_module_could_not, module);
            return 1;
        }
    }

    auto make_record = [&](TaskSlot* slot) -> int {
        auto* made =
            static_cast<GraphicsLibraryRecord*>(vmalcp_handler(task->task_allocator, sizeof(GraphicsLibraryRecord), pool_request_flags));
        if (made == nullptr) {
            xmemmsg(0);
            return -1;
        }
        made->work_area = vmalcp_handler(task->task_allocator, graphics_library_work_area, pool_request_flags);
        // Returning before wtrsset leaves the slot empty, so library_record goes on reporting no
        // library and a later call tries again.
        if (made->work_area == nullptr) return 1;
        made->owner = task;
        wtrsset(slot, made);
        record = made;
        return 0;
    };

    if (kind == 1) {
        // the output system's own library
        TaskSlot* slot = nullptr;
        TaskRecord* owner = nullptr;
        if (xytngl(task, 0, "__QDS_GSUBLIB", 13, &slot, &owner) != 0 && wtrscrt(task, "__QDS_GSUBLIB", 13, &slot) != 0) return -1;
        // An empty slot may be one just created or one left by an earlier failure; both are filled
        // the same way.
        if (slot->value == nullptr) {
            if (int rc = make_record(slot); rc != 0) return rc;
        } else {
            record = static_cast<GraphicsLibraryRecord*>(slot->value);
        }
        record->output_system = 1;
    } else if (!existed) {
        TaskSlot* slot = nullptr;
        TaskRecord* owner = nullptr;
        // The termination exit is registered only together with a new slot. A retry that finds the
        // slot present but empty goes straight to make_record and does not register ggterm a
        // second time.
        if (xytngl(task, 0, "__GCB_GSUBLIB", 13, &slot, &owner) != 0) {
            void* stop_handle = nullptr;
            if (vir2g(host().ggstop, &stop_handle, task->task_handle, v_global_pidb_anchor) != 0) return -1;
            if (wtrscrt(task, "__GCB_GSUBLIB", 13, &slot) != 0) return -1;
            if (wtrsexit(task, host().ggterm) != 0) xexit(return_code::statement_error, 0);
        }
        if (int rc = make_record(slot); rc != 0) return rc;
    } else {
        ggxget(task);
    }

    if (gginit(state) != 0) return 1;
    // The reset below belongs to the first load; a task that already had a library keeps its
    // settings.
    if (existed) return 0;
    if (library_record("__QDS_GSUBLIB") != nullptr || library_record("__GCB_GSUBLIB") != nullptr) {
        ggzrst(255);
        return 0;
    }
    return 1;
}

// Finds a description by device name, first among the cached entries, then in the device catalogs.
// The result points into the cache, so the caller must not free it. Null covers a blank name, a
// missing control record, an unknown device and a member that could not be read.
DeviceDescription* ggdvget(const char* device_name)
{
    if (device_name == nullptr || blank_field(device_name, 8)) return nullptr;
    char name[8];
    std::memcpy(name, device_name, 8);
    // NULs become blanks and letters upper case, so that png ended by a NUL and PNG padded with
    // blanks find the same entry.
    for (char& c : name)
        if (c == '\0') c = ' ';
    wztxxlt(2, name, name, 8);

    GraphicsControlRecord* record = graphics_control_record();
    if (record == nullptr) return nullptr;
    for (DeviceEntry* e = record->devices; e != nullptr; e = e->next) {
        if (std::memcmp(e->device_name, name, 8) != 0) continue;
        if (e->member_date != 0) {
            double date = 0;
            void* catalog = record->device_catalogs[e->catalog_index];
            // A date that can no longer be obtained counts as a change too, since the member may
            // have gone from that catalog.
            if (ggmdate(catalog, name, "DEV", &date) != 0 || date != e->member_date) {
                unlink_entry(record, e);  // the member changed: read it again
                break;
            }
        }
        // An entry with no open member stands for a failed open or read. While the date stays the
        // same it answers at once, and the member is not tried again.
        if (e->member == nullptr) return nullptr;
        ++e->use_count;
        return &e->description;
    }

    auto* entry = static_cast<DeviceEntry*>(vmalcp_handler(task_pool(), sizeof(DeviceEntry), pool_request_flags));
    if (entry == nullptr) {
        xmemmsg(sizeof(DeviceEntry));
        return nullptr;
    }
    std::memcpy(entry->device_name, name, 8);
    ggdinit();
    bool found = false;
    const int last = max(0, min(record->catalog_count, 10));
    for (int k = 0; k <= last && !found; ++k) {
        // The last pass always turns to index 10, after the counted catalogs: a catalog_count of 2
        // searches 0, 1 and 10, and a count of 0 searches 10 alone.
        const int index = k < last ? k : 10;
        void* catalog = record->device_catalogs[index];
        if (catalog == nullptr) continue;
        double date = 0;
        if (ggmdate(catalog, name, "DEV", &date) != 0) continue;
        // Set before the open, so the first catalog that has the member decides; if opening fails,
        // later catalogs are not searched for another copy.
        found = true;
        entry->catalog_index = static_cast<std::int16_t>(index);
        entry->member_date = date;
        if (int rc = ggmopen(catalog, name, "DEV", 256, &entry->member); rc != 0) {
            xprrlog(0, rc);
            entry->member = nullptr;
        }
    }
    if (!found) {
        // An unknown name is not cached, so the next request searches the catalogs again and can
        // find a device added meanwhile.
        vmfree_handler(task_pool(), entry);
        return nullptr;
    }
    if (entry->member != nullptr) {
        if (int rc = read_description(entry->member, &entry->description, name); rc != 0) {
            xprrlog(0, rc);
            ggmclose(entry->member);
            // The entry is still linked below, with a null member, so that the failure is
            // remembered.
            entry->member = nullptr;
        }
    }
    // Done before the new entry is linked, so the clean-up cannot reach the entry about to be
    // returned.
    if (record->cached_devices > 3) ggdvdlt(0, 0);
    entry->next = record->devices;
    entry->previous = nullptr;
    if (record->devices) record->devices->previous = entry;
    record->devices = entry;
    entry->use_count = 1;
    // Counts open members, not entries; a remembered failure takes no place in the limit tested
    // above.
    if (entry->member != nullptr) ++record->cached_devices;
    return entry->member != nullptr ? &entry->description : nullptr;
}

// Opens the segment for one page and leaves its names, label and description in gd for zqsgmt. It
// needs the catalog and graphics handle set by unigini. Without a current request it falls back to
// the histogram texts and no options.
std::int32_t unisgmt(ProcedureContext* context, GraphDest* gd, char* entry_field)
{
    const PlotRequest* request = context->current_request;
    const StatementNode* statement = request ? request->statement : nullptr;

    // 1. the entry name: NAME=, else the procedure's own
    char entry[8];
    blank(entry, 8);
    SegmentLongName long_name{0, nullptr};
    const OptionSlot* name_option = statement ? &statement->options[slot::plot::name] : nullptr;
    const bool name_given = name_option && name_option->given && name_option->ptr != nullptr;
    char name_text[256];
    int name_length = 0;
    if (name_given) {
        name_length = min(name_option->count, 256);
        std::memcpy(name_text, name_option->ptr, static_cast<std::size_t>(name_length));
        // Only a name too long for the entry field is passed as a long name: DistributionOfHeight
        // has 20 characters, so the entry becomes Distribu and the long name keeps all 20. It
        // points into name_text, which must therefore last until ggoseg.
        if (name_length > 8) long_name = {name_length, name_text};
    } else {
        // the procedure's name, cut to the segment's eight characters
        const int length = context->procedure_kind == ProcedureKind::capability
                               ? xpmstr(name_text, sizeof name_text, msg::capability::capability_segment_name)
                               : xpmstr(name_text, sizeof name_text, msg::univariate::univariate_segment_name);
        name_length = min(max(length, 0), 256);
    }
    vzmp(name_text, min(name_length, 8), entry, 8);
    // Keeps the full name without trailing blanks, not the eight characters used for the entry.
    gd->segment_name = qdstxt(name_text, wzstrip(name_text, name_length));

    // 2. the description and the output label
    char description[256];
    blank(description, sizeof description);
    const OptionSlot* description_option = statement ? &statement->options[slot::plot::description] : nullptr;
    char by_line[256];
    int by_length = 0;
    blank(by_line, sizeof by_line);
    const bool by_groups = context->by_count > 0;
    int by_value = 0;
    if (by_groups) by_value = xbyline(context->input, by_line, sizeof by_line, &by_length);
    if (description_option && description_option->given && description_option->ptr != nullptr) {
        vzmp(static_cast<const char*>(description_option->ptr), min(description_option->count, 256), description, 256);
        // BY values are put in before unisubs makes its own replacements. If this step fails the
        // whole text is dropped, which leaves both label and description empty.
        if (xbytitl(context->input, description, 256) != 0) blank(description, sizeof description);
        int length = 256;
        unisubs(context, description, &length);
        gd->segment_label = qdstxt(description, wzstrip(description, 256));
    } else {
        struct Texts {
            MessageNumber<431> by_title;
            MessageNumber<308> title;  // unless comparative: catalog 431's comparative histogram
            MessageNumber<308> label;
            // A flag is needed because the comparative title comes from the other catalog, and its
            // number has a different type that `title` cannot hold.
            bool comparative = false;
        };
        namespace c = msg::capability;
        namespace a = msg::capab;
        Texts t{};
        switch (request ? request->kind : plot_histogram) {
        case plot_qq: t = {a::q_q_plot, c::q_q_plot, c::q_q_plot_760}; break;
        case plot_cdf: t = {a::cdf_plot, c::cumulative_distribution_function_plot, c::cdf_plot}; break;
        case plot_probability: t = {a::probability_plot, c::probability_plot, c::probability_plot_763}; break;
        case plot_pp: t = {a::p_p_plot, c::p_p_plot, c::p_p_plot_764}; break;
        case plot_histogram:
            // The first letter of the statement's keyword separates the comparative histogram from
            // the plain one; both arrive as the same plot kind.
            if (statement && statement->keyword[0] == 'C') t = {a::comparative_histogram_883, {}, c::comparative_histogram, true};
            else t = {a::histogram, c::histogram, c::histogram_761};
            break;
        }
        const TextPiece values[] = {{context->current_name.text, context->current_name.length}, {by_line, wzstrip(by_line, by_length)}};
        const std::span<const TextPiece> name_only(values, 1);
        // With BY groups the BY title wins, for comparative histograms too, and takes the variable
        // name first and the BY line second. The comparative case is tested before `title`, which
        // is left empty for it.
        if (by_groups) message_with(t.by_title, values, description, 256);
        else if (t.comparative) message_with(a::comparative_histogram, name_only, description, 256);
        else message_with(t.title, name_only, description, 256);
        gd->segment_label = qdsmsgs(t.label, MessageText{context->current_name.text, context->current_name.length});
    }
    gd->segment_description = qdstxt(description, wzstrip(description, 256));
    context->segment_label = gd->segment_label;

    // 3. the segment
    std::int32_t segment = 0;
    ggoseg(0, 256, context->graphics_catalog, &segment, entry_field, entry, &long_name, description, 1, name_given ? 1 : 0, 0,
           by_groups ? by_line : nullptr, by_value);
    // The new segment is selected before the background is drawn, so gradient and image go into
    // this page and lie beneath the plot.
    ggsel(0, segment);

    // 4. the style's background
    GradientRecord gradient{};
    // Drawn over the full page, 0 to 100 both ways, and before the image, which would otherwise be
    // covered by it.
    if (context->graphics_handle != nullptr && gqdsgrad(context->graphics_handle, "GraphBackground", 15, &gradient) != 0)
        gdrwgrad(0, 0, 0, 100, 100, &gradient);
    GraphicsState* state = gd->state;
    if (state != nullptr && !blank_field(state->background_image, sizeof state->background_image)) {
        if (state->background_unusable) {
            // The mark stays in the state, so a chart of many pages logs the message once and not
            // on each page.
            if (!state->background_noted) {
                xpmlog(msg::styles::background_image_output_style);
                state->background_noted = 1;
            }
        } else {
            BackgroundImageRequest image{context->graphics_catalog, state->background_image, 0, {0, 0, 100, 100}, {0, 0}};
            ggbimg(0, &image);
        }
    }
    gd->segment = segment;
    // Taken from the field that was handed to ggoseg, not from the requested name in `entry`;
    // zqsgmt copies it into the segment record.
    std::memcpy(gd->entry_name, entry_field, 8);
    return segment;
}

}  // namespace qel
