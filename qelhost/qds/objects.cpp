// Host output objects: the class records the module's wobmth walks, every method key of
// the table protocol, the class routines (attribute read, close) and xobinit. Each method
// checks its attributes and the object's state and answers a negative host code, with a
// host message saying why, instead of trusting what it was handed.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"
#include "qelhost/qds/listing.h"
#include "qelhost/qds/routines.h"
#include "qelhost/qds/graphs/graphs.h"
#include "qelhost/qds/services.h"
#include "qelhost/qds/templates.h"

namespace qelhost {

using qel::OutputAttribute;
using enum qel::OutputAttributeTag;

namespace {

// Highest heading line number accepted.
constexpr int max_heading_line = 99;

// Names for host messages. A value outside the enumeration gets the general word after the switch.
const char* kind_name(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::instance: return "output instance";
    case ObjectKind::manager: return "output manager";
    case ObjectKind::definition: return "table definition";
    case ObjectKind::published: return "published table";
    case ObjectKind::factoid: return "factoid";
    case ObjectKind::section: return "section";
    case ObjectKind::graph: return "graph";
    case ObjectKind::character_plot: return "character plot";
    case ObjectKind::collection: return "collection";
    }
    return "output";
}

// The detour through unsigned char is needed because tolower is undefined for negative char
// values.
std::string lower(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The address as upper-case hexadecimal digits, for messages alone; a null pointer reads "0".
std::string hex_of(const void* p)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return buffer;
}

// The codes a method accepts (value types, column types), as its messages list them: "66, 20 or 5".
template <typename Code>
std::string code_list(std::initializer_list<Code> codes)
{
    std::string text;
    std::size_t i = 0;
    for (Code code : codes) {
        // The separator goes in front of a code, so the last code is the one that gets " or ".
        if (i > 0) text += i + 1 == codes.size() ? " or " : ", ";
        text += std::to_string(static_cast<int>(code));
        ++i;
    }
    return text;
}

// A method key as the host's messages show it, spelled once at compile time.
template <int Key>
struct KeyText {
    // The digits are found from the right and then turned round: 147 gives 7, 4, 1 and then "147".
    // The test for n == 0 lets key 0 give one digit. Twelve places hold the ten digits of an int,
    // and the zero fill ends the text. Being static, it can be kept as a plain pointer in
    // Request::key.
    static constexpr std::array<char, 12> text = [] {
        std::array<char, 12> digits{}, spelled{};
        int n = 0;
        for (int k = Key; n == 0 || k > 0; k /= 10) digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + k % 10);
        for (int i = 0; i < n; ++i) spelled[static_cast<std::size_t>(i)] = digits[static_cast<std::size_t>(n - 1 - i)];
        return spelled;
    }();
};

// Formats a number for a dynamic value, at the widest cell with best-fit decimals.
std::string number_text(double value)
{
    NumberFormat best{max_cell_width, decimals_best_fit, 0};
    return format_number_cell(value, best);
}

// One method call: the session, the object's kind and the attribute array, with the
// checks every method shares.
struct Request {
    // A Request owns nothing, so copying it is cheap. m_heading and m_create_graph copy it and
    // point a and count at another array, keeping the key and kind for the messages.
    Session& session;
    OutputServices& out;
    const char* key;
    ObjectKind kind;
    // The number of entries behind a; find trusts it, and begin has turned away a negative count
    // or a null array with entries.
    int count;
    OutputAttribute* a;

    // Takes the message number and the method's answer separately, and gives the answer back so
    // that a check can report and leave in one return.
    int fail(int number, std::initializer_list<std::string> args, int code)
    {
        session.host_error(number, args);
        return code;
    }
    int missing(int tag) { return fail(200, {key, kind_name(kind), std::to_string(tag)}, qel::qds_missing_attribute); }
    int bad_type(const OutputAttribute& at, std::initializer_list<qel::AttributeValueType> expected)
    {
        return fail(201, {key, kind_name(kind), std::to_string(at.tag), std::to_string(at.type), code_list(expected)},
                    qel::qds_bad_attribute);
    }
    int state(const std::string& what) { return fail(203, {key, kind_name(kind), what}, qel::qds_bad_state); }

    // The first attribute with the tag wins and later ones go unseen. Null means absent, which the
    // opt_ and need_ helpers treat differently.
    OutputAttribute* find(int tag) const
    {
        for (int i = 0; i < count; ++i)
            if (a[i].tag == tag) return &a[i];
        return nullptr;
    }

    // Texts come as handles (66) or as counted texts (20).
    bool text(const OutputAttribute& at, std::string* value, int* rc)
    {
        // The handle is looked up among the texts the services know; an unknown one is reported
        // with its address and the call fails.
        if (at.type == qel::attr_text_handle) {
            if (text_of_handle(out, at.value.pointer, value)) return true;
            *rc = fail(204, {key, kind_name(kind), std::to_string(at.tag), hex_of(at.value.pointer)}, qel::qds_bad_text);
            return false;
        }
        if (at.type == qel::attr_text) {
            // A null pointer is refused only together with a positive count; a counted text of
            // length 0 is simply empty.
            if (at.value.counted.count > 0 && at.value.counted.pointer == nullptr) {
                *rc = state("attribute " + std::to_string(at.tag) + " is a counted text without characters");
                return false;
            }
            // The characters are copied, so the value no longer depends on the module's buffer,
            // and trailing blanks are then removed.
            value->assign(static_cast<const char*>(at.value.counted.pointer), at.value.counted.count);
            while (!value->empty() && value->back() == ' ') value->pop_back();
            return true;
        }
        *rc = bad_type(at, {qel::attr_text_handle, qel::attr_text});
        return false;
    }
    // Accepts three integer types and widens a byte. On another type the value keeps what it held,
    // and rc receives the error.
    bool integer(const OutputAttribute& at, int* value, int* rc)
    {
        switch (at.type) {
        case qel::attr_int32:
        case qel::attr_flag: *value = at.value.i32; return true;
        case qel::attr_byte: *value = at.value.byte; return true;
        default: *rc = bad_type(at, {qel::attr_int32, qel::attr_flag, qel::attr_byte}); return false;
        }
    }
    // Integers are converted to double, but a byte is not accepted here as it is by integer.
    bool number(const OutputAttribute& at, double* value, int* rc)
    {
        if (at.type == qel::attr_double) {
            *value = at.value.number;
            return true;
        }
        if (at.type == qel::attr_int32 || at.type == qel::attr_flag) {
            *value = at.value.i32;
            return true;
        }
        *rc = bad_type(at, {qel::attr_double, qel::attr_int32, qel::attr_flag});
        return false;
    }
    // Optional attributes: absent leaves the value as it is.
    bool opt_text(int tag, std::string* value, int* rc)
    {
        // False means present but unreadable, with rc set. That lets a method chain many of these
        // with || and return rc at the first failure.
        const OutputAttribute* at = find(tag);
        return at == nullptr || text(*at, value, rc);
    }
    bool opt_number(int tag, double* value, int* rc)
    {
        const OutputAttribute* at = find(tag);
        return at == nullptr || number(*at, value, rc);
    }
    bool opt_integer(int tag, int* value, int* rc)
    {
        const OutputAttribute* at = find(tag);
        return at == nullptr || integer(*at, value, rc);
    }
    bool need_text(int tag, std::string* value, int* rc)
    {
        // Unlike the optional form, an absent tag is an error here and is reported by its number.
        const OutputAttribute* at = find(tag);
        if (at == nullptr) {
            *rc = missing(tag);
            return false;
        }
        return text(*at, value, rc);
    }
    bool need_integer(int tag, int* value, int* rc)
    {
        const OutputAttribute* at = find(tag);
        if (at == nullptr) {
            *rc = missing(tag);
            return false;
        }
        return integer(*at, value, rc);
    }
    // The 311/287 pairs, in order (a 311 takes the first 287 after it).
    bool dynamics(std::vector<DynamicValue>* values, int* rc)
    {
        // The names and values are read by position, not by tag lookup, because both tags occur
        // many times in one array.
        for (int i = 0; i < count; ++i) {
            if (a[i].tag != tag_dynamic_name) continue;
            DynamicValue d;
            if (!text(a[i], &d.name, rc)) return false;
            // The search stops at the next name, so a value is not given to the wrong one: with
            // name A, name B, value 5, A is ignored and B gets 5.
            int j = i + 1;
            while (j < count && a[j].tag != tag_value && a[j].tag != tag_dynamic_name) ++j;
            if (j >= count || a[j].tag != tag_value) continue;  // a name without a value is ignored
            const OutputAttribute& v = a[j];
            d.type = v.type;
            if (v.type == qel::attr_text_handle || v.type == qel::attr_text) {
                if (!text(v, &d.text, rc)) return false;
            } else if (v.type == qel::attr_double) {
                d.number = v.value.number;
                // Numbers are kept with their shown text as well, since the spanner code reads
                // only the text of a pair.
                d.text = number_text(d.number);
            } else if (v.type == qel::attr_int32 || v.type == qel::attr_flag) {
                d.number = v.value.i32;
                d.text = std::to_string(v.value.i32);
            } else {
                *rc = bad_type(v, {qel::attr_text_handle, qel::attr_text, qel::attr_double, qel::attr_int32, qel::attr_flag});
                return false;
            }
            // Appended to what the caller already has, so the pairs of two arrays can be collected
            // in one list.
            values->push_back(std::move(d));
        }
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// the class records
// ---------------------------------------------------------------------------------------

struct ClassSlot {
    // The record and the buckets point into this slot's own vectors and members, so a slot must
    // stay where it is once it has been built.
    qel::OutputClassRecord record{};
    // Heads of eight chains of entries; the low three bits of a method key choose the chain.
    std::array<qel::OutputMethodEntry*, 8> buckets{};
    std::vector<qel::OutputMethodEntry> entries;
    std::vector<qel::OutputRoutineRecord> routines;
};

// Declared ahead because the ClassSet constructor puts their addresses into the class records.
int m_create(void*, void*, void*, int, OutputAttribute*);
int m_define_column(void*, void*, void*, int, OutputAttribute*);
int m_spanner(void*, void*, void*, int, OutputAttribute*);
int m_end_columns(void*, void*, void*, int, OutputAttribute*);
int m_column_format(void*, void*, void*, int, OutputAttribute*);
int m_publish(void*, void*, void*, int, OutputAttribute*);
int m_emit_row(void*, void*, void*, int, OutputAttribute*);
int m_end_rows(void*, void*, void*, int, OutputAttribute*);
int m_finish(void*, void*, void*, int, OutputAttribute*);
int m_add_pair(void*, void*, void*, int, OutputAttribute*);
int m_open_section(void*, void*, void*, int, OutputAttribute*);
int m_heading(void*, void*, void*, int, OutputAttribute*);
int m_page(void*, void*, void*, int, OutputAttribute*);
int m_no_output(void*, void*, void*, int, OutputAttribute*);
int m_open_plot(void*, void*, void*, int, OutputAttribute*);
int m_close_plot(void*, void*, void*, int, OutputAttribute*);
int m_create_graph(void*, void*, void*, int, OutputAttribute*);
int m_destinations(void*, void*, void*, int, OutputAttribute*);
int m_destinations_release(void*, void*, void*, int, OutputAttribute*);
int m_segments_handover(void*, void*, void*, int, OutputAttribute*);
int m_collection_add(void*, void*, void*, int, OutputAttribute*);
int m_collection_find(void*, void*, void*, int, OutputAttribute*);
int attribute_routine(void*, void*, int, int, OutputAttribute*);
int close_routine(void*, void*, int, int, OutputAttribute*);

// The manager and the table definition share this record; attribute_routine tells them apart by
// the object's kind.
const qel::OutputClassRoutineRecord attribute_record{attribute_routine};
const qel::OutputClassRoutineRecord close_record{close_routine};

// Input for ClassSet::build: which routine answers a method key. The records are made from it and
// it is not kept.
struct MethodSpec {
    int key;
    qel::OutputMethodRoutine routine;
};

// One slot for each object kind and a common base. An object is tied to its class by the address
// of that slot's method table in its header.
struct ClassSet {
    ClassSlot base, instance, manager, definition, published, factoid, section, graph, plot, collection;

    static void build(ClassSlot& slot, const char* name, ClassSlot* parent, std::initializer_list<MethodSpec> methods)
    {
        // Both vectors must have their full room first: the entries point at routines and the
        // chains point at entries, and a growing vector would move them away.
        slot.entries.reserve(methods.size());
        slot.routines.reserve(methods.size());
        for (const auto& m : methods) {
            slot.routines.push_back({m.routine, nullptr, nullptr});
            slot.entries.push_back({nullptr, nullptr, &slot.routines.back(), m.key});
        }
        // Each entry is put at the front of its chain. Key 147 has the low bits 3 and goes to
        // bucket 3; a key with the same low bits is linked in front of it.
        for (auto& entry : slot.entries) {
            auto& head = slot.buckets[static_cast<std::uint32_t>(entry.key) & 7u];
            entry.next = head;
            head = &entry;
        }
        // The 7 is the mask used for the buckets above, so the two must change together. The
        // parent link is null for the base alone.
        slot.record.methods = {parent ? &parent->record.methods : nullptr, slot.buckets.data(), 7u, name};
    }

    // Kinds without methods of their own are built too, because an object of any kind needs a
    // method table in its header.
    ClassSet()
    {
        build(base, "qds.object", nullptr, {});
        build(instance, "qds.instance", &base, {{qel::method_create, m_create}});
        build(manager, "qds.manager", &base,
              {{qel::method_create, m_create},
               {qel::method_open_section, m_open_section},
               {qel::method_publish, m_publish},
               {qel::method_finish, m_finish},
               {qel::method_heading_line, m_heading},
               {qel::method_new_report_block, m_page},
               {qel::method_no_output, m_no_output},
               {qel::method_open_character_plot, m_open_plot},
               {qel::method_close_character_plot, m_close_plot},
               {qel::method_create_graph, m_create_graph},
               {qel::method_destinations, m_destinations},
               {qel::method_destinations_release, m_destinations_release},
               {qel::method_segments_handover, m_segments_handover}});
        build(definition, "qds.data", &base,
              {{qel::method_define_column, m_define_column},
               {qel::method_spanning_header, m_spanner},
               {qel::method_end_columns, m_end_columns},
               {qel::method_column_format, m_column_format},
               {qel::method_emit_row, m_emit_row},
               {qel::method_end_rows, m_end_rows}});
        build(published, "qds.published", &base, {});
        build(factoid, "qds.factoid", &base, {{qel::method_add_pair, m_add_pair}, {qel::method_end_rows, m_end_rows}});
        build(section, "qds.section", &base, {});
        build(graph, "qds.graph", &base, {});
        build(plot, "qds.plot", &base, {});
        build(collection, "qds.collection", &base,
              {{qel::method_collection_add, m_collection_add}, {qel::method_collection_find, m_collection_find}});
        // Attribute reads are set up for the manager and definitions, closes for factoids and
        // sections. The routines rely on this: close_routine takes whatever is not a section to be
        // a factoid.
        manager.record.attribute_routine = &attribute_record;
        definition.record.attribute_routine = &attribute_record;
        factoid.record.close_routine = &close_record;
        section.record.close_routine = &close_record;
    }

    ClassSlot& of(ObjectKind kind)
    {
        switch (kind) {
        case ObjectKind::instance: return instance;
        case ObjectKind::manager: return manager;
        case ObjectKind::definition: return definition;
        case ObjectKind::published: return published;
        case ObjectKind::factoid: return factoid;
        case ObjectKind::section: return section;
        case ObjectKind::graph: return graph;
        case ObjectKind::character_plot: return plot;
        case ObjectKind::collection: return collection;
        }
        // Reached only by a value outside the enumeration, which gets the base class.
        return base;
    }
};

ClassSet& classes()
{
    // Built at the first call and kept for the rest of the process, so the addresses placed in
    // object headers stay valid.
    static ClassSet set;
    return set;
}

// ---------------------------------------------------------------------------------------
// objects and the tree
// ---------------------------------------------------------------------------------------

void* handle_of(QdsObject* object) { return &object->header; }

// The object is owned by out.objects and found by handle through out.live. Both are emptied when
// the step ends, so handles do not outlast it.
QdsObject* new_object(OutputServices& out, ObjectKind kind)
{
    auto object = std::make_unique<QdsObject>();
    object->kind = kind;
    object->header.object_class = &classes().of(kind).record.methods;
    QdsObject* raw = object.get();
    out.live[handle_of(raw)] = raw;
    out.objects.push_back(std::move(object));
    return raw;
}

// Compares the handle as an address and does not read through it, so any pointer a module passes
// can be looked up; an unknown one gives null.
QdsObject* lookup(OutputServices& out, const void* handle)
{
    auto it = out.live.find(handle);
    return it == out.live.end() ? nullptr : it->second;
}

void ensure_step(Session& session, OutputServices& out)
{
    // The node is made at the first request of a step, so a step that asks for no output gets
    // none. The calls after that find it and return.
    if (out.step_node != nullptr) return;
    out.step_node = out.root.add_child(NodeKind::step, ++out.next_id);
    out.step_node->label = "Step " + std::to_string(session.step_number());
    // The titles and footnotes are copied as they stand now; changing them later in the session
    // does not alter this node.
    for (const auto& entry : session.titles()) out.step_node->titles.push_back(entry.second);
    for (const auto& entry : session.footnotes()) out.step_node->footnotes.push_back(entry.second);
    // New nodes go under current, which starts at the step and moves as sections open and close.
    out.current = out.step_node;
}

// Needs a current node, which ensure_step has provided by the time a method runs. NOPRINT and the
// BY line are taken from the moment of creation.
OutputNode* add_node(OutputServices& out, NodeKind kind)
{
    OutputNode* node = out.current->add_child(kind, ++out.next_id);
    node->printed = !out.noprint;
    node->by_line = out.by_line;
    return node;
}

// Stores a created object's handle: through the slot the module gave, and in the
// attribute itself, so a caller may read it from either place.
void store_out(OutputAttribute& at, void* handle)
{
    // The slot is written before the attribute's own value is replaced, because that value holds
    // the slot's address.
    if (at.value.out != nullptr) *at.value.out = handle;
    at.value.pointer = handle;
}

// What begin found out. With a nonzero rc the pointers may be null, and the method must return the
// code at once.
struct Call {
    Session* session = nullptr;
    QdsObject* object = nullptr;
    int rc = 0;
};

// why a handle of an earlier BY group's graph data is refused
constexpr const char* earlier_group = " belongs to an earlier BY group, whose graph data went";

// Starts a method call: the session, the object and the attribute array.
Call begin(void* object, int count, OutputAttribute* attributes, const char* key_text)
{
    Call call;
    call.session = Session::current();
    // Without a session there is nowhere to send a message, so the code alone is given back.
    if (call.session == nullptr) {
        call.rc = qel::qds_bad_state;
        return call;
    }
    OutputServices& out = call.session->output();
    call.object = lookup(out, object);
    if (call.object == nullptr) {
        call.rc = qel::qds_bad_object;
        call.session->host_error(qel::msg::host::output_request_handle_not, {key_text, hex_of(object)});
        return call;
    }
    // The request made for the message has a count of 0, so nothing looks into the array that was
    // just refused. A count of 0 with a null array is accepted.
    if (count < 0 || (count > 0 && attributes == nullptr)) {
        Request r{*call.session, out, key_text, call.object->kind, 0, nullptr};
        call.rc = r.state("the attribute array is missing");
        return call;
    }
    // A released object is still found by lookup but its data has gone, so it is turned away
    // before any method can touch it.
    if (call.object->released) {
        Request r{*call.session, out, key_text, call.object->kind, 0, nullptr};
        call.rc = r.state(std::string("it") + earlier_group);
        return call;
    }
    // Done after the checks, so a method that gets past begin can count on a step node and a
    // current node.
    ensure_step(*call.session, out);
    return call;
}

// Opens a method body: it reads the parameters named object, count and a, declares call, out, r
// and rc, and returns from the method when begin refused the call. The casts to void keep methods
// that use only some of these names free of unused-variable warnings.
#define QDS_BEGIN(key_text)                                               \
    Call call = begin(object, count, a, key_text);                        \
    if (call.rc != 0) return call.rc;                                     \
    OutputServices& out = call.session->output();                         \
    Request r{*call.session, out, key_text, call.object->kind, count, a}; \
    int rc = 0;                                                           \
    (void)rc;                                                             \
    (void)r;                                                              \
    (void)out

// The key text exists once per key at compile time, so a successful call spends nothing on
// building it.
#define QDS_METHOD(key) QDS_BEGIN(KeyText<key>::text.data())

// ---------------------------------------------------------------------------------------
// 147: create
// ---------------------------------------------------------------------------------------

int m_create(void* object, void*, void*, int count, OutputAttribute* a)
{
    // The object called, the family and the kind together decide what is made. An instance makes a
    // manager or a factoid, a manager makes data definitions, and both make collections.
    QDS_METHOD(qel::method_create);
    std::string family, kind;
    if (!r.need_text(tag_family, &family, &rc) || !r.need_text(tag_kind, &kind, &rc)) return rc;
    OutputAttribute* slot = r.find(tag_created);
    if (slot == nullptr) return r.missing(tag_created);
    // Checked before anything is made, so no object is created whose handle could not be
    // delivered.
    if (slot->type != qel::attr_out) return r.bad_type(*slot, {qel::attr_out});
    QdsObject* made = nullptr;
    if (family == "collection") {
        if (call.object->kind != ObjectKind::instance && call.object->kind != ObjectKind::manager)
            return r.state("collections are made by the output instance or manager");
        if (kind != "associativearray" && kind != "list") return r.state("collections of kind \"" + kind + "\" are not available");
        made = new_object(out, ObjectKind::collection);
        made->collection = std::make_unique<Collection>();
        // An associative array is searched by key; a list takes values without keys and refuses a
        // search.
        made->collection->associative = kind == "associativearray";
        store_out(*slot, handle_of(made));
        return 0;
    }
    if (family != "qds") return r.state("objects of family \"" + family + "\" are not available");

    if (call.object->kind == ObjectKind::instance && kind == "manager") {
        int catalog = 0, noprint = 0;
        if (!r.opt_integer(tag_catalog, &catalog, &rc) || !r.opt_integer(tag_noprint, &noprint, &rc)) return rc;
        made = new_object(out, ObjectKind::manager);
        made->noprint = noprint != 0;
        // From here on new nodes take this setting through add_node, until another manager is
        // created or the step ends.
        out.noprint = made->noprint;
    } else if (call.object->kind == ObjectKind::instance && kind == "factoid") {
        // Filled while still a local, so an unreadable attribute returns before an object or a
        // node exists.
        auto factoid = std::make_unique<Factoid>();
        int contents = 0;
        if (!r.opt_text(tag_template, &factoid->template_path, &rc) || !r.opt_text(tag_name, &factoid->name, &rc) ||
            !r.opt_text(tag_label, &factoid->label, &rc) || !r.opt_integer(tag_factoid_in_contents, &contents, &rc))
            return rc;
        // The alternate label is read only when the ordinary one is absent or empty.
        if (factoid->label.empty() && !r.opt_text(tag_alternate_label, &factoid->label, &rc)) return rc;
        factoid->contents = contents != 0;
        // Copied now because the factoid is printed when it is closed, and the headings and BY
        // line may have changed by then.
        factoid->headings = out.headings;
        factoid->by_line = out.by_line;
        made = new_object(out, ObjectKind::factoid);
        OutputNode* node = add_node(out, NodeKind::factoid);
        node->name = factoid->name;
        node->label = factoid->label;
        node->in_contents = factoid->contents;
        // Set to true by the close routine. A factoid not closed by the end of the step is pruned
        // from the tree.
        node->complete = false;
        node->factoid = std::move(factoid);
        made->node = node;
        // Object and node point at each other: methods reach the node from the handle, and the
        // node knows which object refers to it.
        node->object = made;
    } else if (call.object->kind == ObjectKind::manager && kind == "data") {
        auto definition = std::make_unique<TableDefinition>();
        if (!r.need_text(tag_name, &definition->name, &rc)) return rc;
        // The presence of the attribute decides, not its content: a definition with an empty label
        // is an ordinary table, one without the attribute is graph data.
        if (const OutputAttribute* label = r.find(tag_label)) {
            if (!r.text(*label, &definition->label, &rc)) return rc;
            // Kept so that an attribute read can give the same handle back; a label passed as a
            // counted text has none, and the read then gives null.
            definition->label_handle = label->type == qel::attr_text_handle ? label->value.pointer : nullptr;
        } else {
            definition->graph_data = true;
        }
        if (!r.opt_integer(tag_expected_rows, &definition->expected_rows, &rc)) return rc;
        made = new_object(out, ObjectKind::definition);
        made->definition = std::move(definition);
    } else {
        return r.state("objects of kind \"" + kind + "\" cannot be created here");
    }
    // The last step, reached only on success, so a failed create leaves the caller's slot as it
    // was.
    store_out(*slot, handle_of(made));
    return 0;
}

// ---------------------------------------------------------------------------------------
// table definitions: 338, 316, 298, 346
// ---------------------------------------------------------------------------------------

int m_define_column(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_define_column);
    TableDefinition& def = *call.object->definition;
    // Rows and publications rely on a fixed column list, so it cannot grow after the end of the
    // columns.
    if (def.columns_ended) return r.state("its columns were already ended");
    ColumnDefinition c;
    // A width or precision of 0 lies outside the ranges tested below, so an absent attribute
    // leaves the format's default alone.
    int width = 0, decimals = -1, precision = 0;
    if (!r.need_integer(tag_column_type, &c.column.type, &rc) || !r.need_text(tag_name, &c.column.name, &rc) ||
        !r.opt_text(tag_label, &c.column.label, &rc) || !r.opt_integer(tag_width, &width, &rc) ||
        !r.opt_integer(tag_decimals, &decimals, &rc) || !r.opt_integer(tag_precision, &precision, &rc) ||
        !r.opt_text(tag_template, &c.column.template_column, &rc) || !r.opt_text(tag_format_name, &c.column.format_name, &rc) ||
        !r.opt_number(tag_spread, &c.column.format.spread, &rc))
        return rc;
    const int type = c.column.type;
    // m_emit_row knows how to read a cell of these four types; any other would leave it empty
    // without a word, so it is refused here.
    if (type != qel::column_type_byte && type != qel::column_type_double && type != qel::column_type_char && type != qel::column_type_text)
        return r.state("column type " + std::to_string(type) + " is not " +
                       code_list({qel::column_type_byte, qel::column_type_double, qel::column_type_char, qel::column_type_text}));
    if (c.column.name.empty()) return r.state("a column has no name");
    OutputAttribute* cell = r.find(tag_cell);
    if (cell == nullptr) return r.missing(tag_cell);
    if (cell->type != qel::attr_cell) return r.bad_type(*cell, {qel::attr_cell});
    if (cell->value.pointer == nullptr) return r.state("column " + c.column.name + " is bound to no cell");
    // Only the address is stored. m_emit_row reads through it for each row, so the module's cell
    // must stay in place while rows are sent.
    c.cell = cell->value.pointer;
    // Character cells carry no length of their own, so this is the number of bytes copied for each
    // row. The other types do without it.
    if (type == qel::column_type_char) {
        if (!r.need_integer(tag_length, &c.column.length, &rc)) return rc;
        if (c.column.length < 1 || c.column.length > 32767)
            return r.state("column " + c.column.name + " has length " + std::to_string(c.column.length));
    }
    // A width, decimals or precision out of range is not an error; the default stays in force.
    if (width >= 1 && width <= max_cell_width) c.column.format.width = width;
    if ((decimals >= 0 && decimals <= max_cell_width) || decimals == decimals_best_fit) c.column.format.decimals = decimals;
    if (precision >= 1 && precision <= 16) c.column.format.precision = precision;
    def.columns.push_back(std::move(c));
    return 0;
}

int m_spanner(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_spanning_header);
    // Kept as bare name and value pairs. They are turned into column ranges at publication, when
    // the table's columns are known.
    SpannerCall spanner;
    if (!r.dynamics(&spanner.pairs, &rc)) return rc;
    call.object->definition->spanners.push_back(std::move(spanner));
    return 0;
}

int m_end_columns(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_end_columns);
    // Publishing and sending rows are both refused until this is set, and defining columns is
    // refused afterwards.
    call.object->definition->columns_ended = true;
    return 0;
}

int m_column_format(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_column_format);
    TableDefinition& def = *call.object->definition;
    std::string name;
    int decimals = -1, width = 0;
    double spread = 0.0;
    if (!r.need_text(tag_format_column, &name, &rc) || !r.opt_integer(tag_decimals, &decimals, &rc) ||
        !r.opt_integer(tag_width, &width, &rc) || !r.opt_number(tag_spread, &spread, &rc))
        return rc;
    // Column names are compared without regard to case; the first match is taken.
    auto it = std::find_if(def.columns.begin(), def.columns.end(),
                           [&](const ColumnDefinition& c) { return lower(c.column.name) == lower(name); });
    if (it == def.columns.end()) return r.state("it has no column named " + name);
    // Starts from the column's own format and not from an earlier override, so a second call for
    // the same column replaces the first one entirely.
    NumberFormat format = it->column.format;
    // Set even when the call gave no spread, which makes it 0 and takes away the column's own.
    format.spread = spread;
    if (width >= 1 && width <= max_cell_width) format.width = width;
    if ((decimals >= 0 && decimals <= max_cell_width) || decimals == decimals_best_fit) format.decimals = decimals;
    // Stored under the column's own spelling, because m_publish looks it up by that name. It takes
    // effect at the next publication; tables already published keep their copied formats.
    def.overrides[it->column.name] = format;
    return 0;
}

// Which pair names give a spanner's text, and the range (Start*/End*) each belongs to.
std::string range_of_text_key(const std::string& key)
{
    // The key arrives in lower case. "spanmean" gives "mean", which belongs to "startmean" and
    // "endmean"; the three names before that rule do not follow it and are listed. Anything else
    // gives an empty name, and the caller then tries the only range there is.
    if (key == "spaninterval") return "limit";
    if (key == "limitsnormal") return "limn";
    if (key == "limitsdf") return "limdf";
    if (key.rfind("span", 0) == 0) return key.substr(4);
    return {};
}

// Turns the collected pairs into spanners over column indexes, then gives them levels so that
// spanners over common columns do not land on the same line.
void resolve_spanners(TableInstance& table, const std::vector<SpannerCall>& calls)
{
    // Finds a column by name without regard to case, or gives -1.
    auto column_index = [&](const std::string& name) {
        for (std::size_t i = 0; i < table.columns.size(); ++i)
            if (lower(table.columns[i].name) == lower(name)) return static_cast<int>(i);
        return -1;
    };
    for (const auto& c : calls) {
        // Ranges and texts are gathered first and matched afterwards, because a text may come
        // before the Start and End names it belongs to.
        std::map<std::string, std::pair<std::string, std::string>> ranges;
        std::vector<std::pair<std::string, std::string>> texts;
        for (const auto& p : c.pairs) {
            std::string key = lower(p.name);
            bool is_text = p.type == qel::attr_text_handle || p.type == qel::attr_text;
            // What follows "start" or "end" names the range, so "StartMean" and "EndMean" fill the
            // two halves of "mean".
            if (key.rfind("start", 0) == 0) ranges[key.substr(5)].first = p.text;
            else if (key.rfind("end", 0) == 0) ranges[key.substr(3)].second = p.text;
            // ConfLevel only tells the level: the span label already says it.
            else if (is_text && !p.text.empty() && key != "conflevel") texts.emplace_back(range_of_text_key(key), p.text);
        }
        for (const auto& [range_key, text] : texts) {
            auto it = ranges.find(range_key);
            // A text whose range is not found may still take the range when the call has exactly
            // one; with several it would be a guess, and the text is left out.
            if (it == ranges.end() && ranges.size() == 1) it = ranges.begin();
            if (it == ranges.end()) continue;
            int first = column_index(it->second.first), last = column_index(it->second.second);
            // A header naming a column this table does not have is left out.
            if (first < 0 || last < 0) continue;
            // The level rules below compare first with last, so the ends are put in order
            // whichever way they were named.
            if (first > last) std::swap(first, last);
            table.spanners.push_back({text, first, last, 1});
        }
    }
    // Levels: a spanner sits above every spanner inside its range; of two over the same
    // columns, the one given first sits higher; of two that partly overlap, the later.
    const std::size_t n = table.spanners.size();
    // Raising one spanner can put it level with another, so the comparison is repeated until
    // nothing changes. The limit on passes ends the loop in any case. With A over columns 0 to 3
    // and B over 0 to 1, both at level 1, the first pass lifts A to 2 and the second changes
    // nothing.
    for (std::size_t pass = 0; pass <= n; ++pass) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j) continue;
                Spanner& s = table.spanners[i];
                const Spanner& t = table.spanners[j];
                bool inside = t.first >= s.first && t.last <= s.last;
                bool same = t.first == s.first && t.last == s.last;
                bool overlaps = !(t.last < s.first || t.first > s.last);
                bool contains = s.first >= t.first && s.last <= t.last;
                // A true partial overlap: the two share a column and neither holds the other. The
                // test j < i makes it apply to the later of the two, so they do not push each
                // other up in turn.
                bool partial = overlaps && !inside && !contains && j < i;
                // Raises s just above t, and only when it is not above it already.
                if (((inside && !same) || (same && j > i) || partial) && s.level <= t.level) {
                    s.level = t.level + 1;
                    changed = true;
                }
            }
        }
        if (!changed) break;
    }
}

// ---------------------------------------------------------------------------------------
// 422 publish, 329 rows, 299 end, 428 finish
// ---------------------------------------------------------------------------------------

std::string graph_data_spool_folder(const OutputServices& out)
{
    // A folder set in the services comes first, then TMPDIR if it is set and not empty, then /tmp.
    if (!out.graph_data_spool_folder.empty()) return out.graph_data_spool_folder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int m_publish(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_publish);
    OutputAttribute* slot = nullptr;
    OutputAttribute* def_attr = nullptr;
    // Both attributes have the same tag and type, so their order alone tells them apart: the first
    // receives the new handle, the second holds the definition's. Further ones are ignored.
    for (int i = 0; i < count; ++i) {
        if (a[i].tag != tag_untagged || a[i].type != qel::attr_out) continue;
        if (slot == nullptr) slot = &a[i];
        else if (def_attr == nullptr) def_attr = &a[i];
    }
    if (slot == nullptr || def_attr == nullptr) return r.missing(tag_untagged);
    // The definition comes as an attribute, not as the object called, so begin has not checked it;
    // its kind and release are tested here.
    QdsObject* def_object = lookup(out, def_attr->value.pointer);
    if (def_object == nullptr || def_object->kind != ObjectKind::definition)
        return r.fail(202, {r.key, hex_of(def_attr->value.pointer)}, qel::qds_bad_object);
    if (def_object->released) return r.state("its definition " + hex_of(def_attr->value.pointer) + earlier_group);
    TableDefinition& def = *def_object->definition;
    if (!def.columns_ended) return r.state("the definition " + def.name + " has not ended its columns");

    // Complete before any object or node is made, so the error returns below leave the tree
    // unchanged.
    auto table = std::make_unique<TableInstance>();
    table->name = def.name;
    table->label = def.label;
    table->graph_data = def.graph_data;
    // Set before the first row can arrive, so that large graph data goes to a file once it passes
    // the given size.
    if (table->graph_data) table->rows.spool_past(out.graph_data_spool_bytes, graph_data_spool_folder(out));
    int graph_data_flag = 0;
    if (!r.opt_text(tag_template, &table->template_path, &rc) || !r.opt_text(tag_contents_label, &table->contents_label, &rc) ||
        !r.opt_integer(tag_graph_data, &graph_data_flag, &rc) || !r.dynamics(&table->dynamics, &rc))
        return rc;
    OutputAttribute* reference = r.find(tag_reference_slot);
    if (reference != nullptr && reference->type != qel::attr_handle_slot) return r.bad_type(*reference, {qel::attr_handle_slot});
    for (const auto& c : def.columns) {
        // A copy: the published table keeps its columns and formats whatever is done to the
        // definition afterwards.
        TableColumn column = c.column;
        auto it = def.overrides.find(column.name);
        if (it != def.overrides.end()) column.format = it->second;
        table->columns.push_back(std::move(column));
    }
    // Must follow the loop above, since the spanner names are looked up in the table's columns.
    resolve_spanners(*table, def.spanners);
    apply_template_columns(*table);
    table->headings = out.headings;
    table->by_line = out.by_line;

    QdsObject* published = new_object(out, ObjectKind::published);
    OutputNode* node = add_node(out, NodeKind::table);
    node->name = table->name;
    node->label = table->contents_label;
    node->in_contents = !table->contents_label.empty();
    node->complete = false;
    // Graph data gets no listing of its own, with or without NOPRINT.
    if (table->graph_data) node->printed = false;
    // Worked out now, because the next line moves the table into the node and leaves this pointer
    // null.
    const bool release_later = table->graph_data && !out.keep_graph_records;
    node->table = std::move(table);
    published->node = node;
    node->object = published;
    // Collected for release_graph_data, which output_step_ended calls before it prunes the tree.
    if (release_later) out.graph_data_in_group.push_back(published);
    published->definition_object = def_object;
    // Rows sent to the definition go to this publication from now on; a definition published
    // before turns to the new table.
    def.current = node;
    store_out(*slot, handle_of(published));
    // A second place the module may name for the handle, in addition to the attribute itself.
    if (reference != nullptr && reference->value.pointer != nullptr) *static_cast<void**>(reference->value.pointer) = handle_of(published);
    return 0;
}

// The call itself carries no cell values: the row is read from the addresses bound when the
// columns were defined.
int m_emit_row(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_emit_row);
    TableDefinition& def = *call.object->definition;
    if (!def.columns_ended) return r.state("a row came before the end of the columns");
    // Rows need a publication that has not ended; current is null before the first publication and
    // after its finish.
    if (def.current == nullptr || def.current->table->rows_ended) return r.state("a row came with no open publication of " + def.name);
    double spread = 0.0;
    if (!r.opt_number(tag_spread, &spread, &rc)) return rc;
    TableInstance& table = *def.current->table;
    // rows' spreads are kept once a row has one (0 for the rows without); a row that is not
    // added leaves one too many, which the next row's resize drops
    if (!(spread > 0.0 && std::isfinite(spread))) spread = 0.0;
    if (spread > 0.0 || !table.row_spreads.empty()) {
        // Earlier rows are filled up with 0. If three rows came without a spread and the fourth
        // has 0.5, the vector becomes 0, 0, 0, 0.5.
        table.row_spreads.resize(table.rows.size() + 1, 0.0);
        table.row_spreads.back() = spread;
    }
    // Kept in the definition and used again for each row, which spares new storage for the row
    // vector.
    std::vector<CellValue>& row = def.row;
    row.resize(def.columns.size());
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDefinition& c = def.columns[i];
        CellValue& v = row[i];
        // Cleared first, because the cell still holds the value of the row before.
        v.number = 0.0;
        v.text.clear();
        switch (c.column.type) {
        // Copied bytewise, so the module's cell need not be aligned for a double.
        case qel::column_type_double: std::memcpy(&v.number, c.cell, sizeof(double)); break;
        case qel::column_type_byte: v.number = *static_cast<const unsigned char*>(c.cell); break;
        // Takes the full defined length with its blanks; trailing blanks are removed when the
        // table is shown.
        case qel::column_type_char: v.text.assign(static_cast<const char*>(c.cell), static_cast<std::size_t>(c.column.length)); break;
        case qel::column_type_text: {
            qel::TextHandle handle = nullptr;
            std::memcpy(&handle, c.cell, sizeof handle);
            // Returns before the row is added, so the table does not get a row with some of its
            // cells missing.
            if (!text_of_handle(out, handle, &v.text))
                return r.fail(204, {r.key, kind_name(call.object->kind), c.column.name, hex_of(handle)}, qel::qds_bad_text);
            break;
        }
        default: break;
        }
    }
    // A spool failure is caught here and answered with a message naming the table and the folder,
    // so this exception does not leave through the module's call.
    try {
        table.rows.push_back(row);
    } catch (const CellSpoolError& e) {
        return r.fail(qel::msg::host::graph_data_not_spooled.number, {table.name, table.rows.spool()->folder, e.what()},
                      qel::qds_bad_state);
    }
    return 0;
}

int m_end_rows(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_end_rows);
    // Factoids and definitions use the same key. For a factoid this ends the pairs, and the close
    // still has to come before it is shown.
    if (call.object->kind == ObjectKind::factoid) {
        if (call.object->closed) return r.state("it was already closed");
        call.object->node->factoid->ended = true;
        return 0;
    }
    TableDefinition& def = *call.object->definition;
    if (def.current == nullptr) return r.state("there is no open publication of " + def.name);
    // current is left in place: the table takes no more rows but still waits for its finish.
    def.current->table->rows_ended = true;
    return 0;
}

int m_finish(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_finish);
    // The first untagged output attribute holds the handle of the table to finish.
    OutputAttribute* target = nullptr;
    for (int i = 0; i < count && target == nullptr; ++i)
        if (a[i].tag == tag_untagged && a[i].type == qel::attr_out) target = &a[i];
    if (target == nullptr) return r.missing(tag_untagged);
    QdsObject* published = lookup(out, target->value.pointer);
    if (published == nullptr || published->kind != ObjectKind::published)
        return r.fail(202, {r.key, hex_of(target->value.pointer)}, qel::qds_bad_object);
    if (published->released) return r.state("its table " + hex_of(target->value.pointer) + earlier_group);
    TableInstance& table = *published->node->table;
    if (table.finished) return r.state("the table " + table.name + " was already finished");
    if (!r.opt_text(tag_footnote, &table.footnote, &rc)) return rc;
    table.finished = true;
    // Ends the rows as well, so a module may finish a table without a separate end of rows.
    table.rows_ended = true;
    published->node->complete = true;
    TableDefinition& def = *published->definition_object->definition;
    // Cleared only when it is still this table, because the definition may have been published
    // again and the newer one must go on receiving rows.
    if (def.current == published->node) def.current = nullptr;
    // Printed only now, when all rows are in, because column formats depend on the whole column.
    if (published->node->printed) listing_show_table(*call.session, out, table);
    return 0;
}

// ---------------------------------------------------------------------------------------
// 164 factoid pairs
// ---------------------------------------------------------------------------------------

int m_add_pair(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_add_pair);
    Factoid& f = *call.object->node->factoid;
    // Either an end of rows or a close stops the pairs, since the factoid is laid out from the
    // list as it stands at the close.
    if (f.ended || call.object->closed) return r.state("its pairs were already ended");
    FactoidPair pair;
    // Values used when the call is silent: left-hand side, width 10, best-fit decimals.
    int side = 1, width = 10, decimals = decimals_best_fit, unit_free = 0;
    if (!r.need_text(tag_label, &pair.label, &rc) || !r.opt_integer(tag_pair_side, &side, &rc) || !r.opt_integer(tag_width, &width, &rc) ||
        !r.opt_integer(tag_decimals, &decimals, &rc) || !r.opt_integer(tag_unit_free, &unit_free, &rc) ||
        !r.opt_number(tag_spread, &pair.format.spread, &rc))
        return rc;
    // The value has no default and must be there, unlike the format attributes above; it may be a
    // double or an integer.
    const OutputAttribute* value = r.find(tag_value);
    if (value == nullptr) return r.missing(tag_value);
    if (!r.number(*value, &pair.value, &rc)) return rc;
    // Only 2 means the right-hand pair; any other number falls to the left.
    pair.right = side == 2;
    if (width >= 1 && width <= max_cell_width) pair.format.width = width;
    if ((decimals >= 0 && decimals <= max_cell_width) || decimals == decimals_best_fit) pair.format.decimals = decimals;
    pair.format.unit_free = unit_free == 1;
    f.pairs.push_back(std::move(pair));
    return 0;
}

// ---------------------------------------------------------------------------------------
// manager: 300, 439, 435, 431, 446/447, 2826
// ---------------------------------------------------------------------------------------

int m_open_section(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_open_section);
    OutputAttribute* slot = r.find(tag_created);
    if (slot == nullptr) return r.missing(tag_created);
    // The slot and the other attributes are checked before the section is made, so a refused call
    // does not change current.
    if (slot->type != qel::attr_out) return r.bad_type(*slot, {qel::attr_out});
    std::string name, label, kind;
    int contents = 0;
    if (!r.opt_text(tag_name, &name, &rc) || !r.opt_text(tag_label, &label, &rc) || !r.opt_text(tag_section_kind, &kind, &rc) ||
        !r.opt_integer(tag_section_in_contents, &contents, &rc))
        return rc;
    if (const OutputAttribute* ordinal = r.find(tag_section_ordinal); ordinal != nullptr && ordinal->type != qel::attr_double)
        return r.bad_type(*ordinal, {qel::attr_double});
    QdsObject* section = new_object(out, ObjectKind::section);
    OutputNode* node = add_node(out, NodeKind::section);
    node->name = name;
    // A section without a label shows its name.
    node->label = label.empty() ? name : label;
    node->section_kind = kind;
    // A label brings the section into the contents by itself; without one the attribute must be
    // exactly 1.
    node->in_contents = contents == 1 || !label.empty();
    node->open = true;
    section->node = node;
    node->object = section;
    // Nodes made after this go inside the section until close_routine moves current back to the
    // parent.
    out.current = node;
    store_out(*slot, handle_of(section));
    return 0;
}

int m_heading(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_heading_line);
    // The first entry is left unset by the caller; the count includes it.
    Request rest = r;
    // With a count of 0 there is nothing to skip, and the request stays empty.
    rest.a = count > 0 ? a + 1 : a;
    rest.count = count > 0 ? count - 1 : 0;
    if (rest.find(tag_heading_drop) != nullptr) {
        int drop = 0;
        if (!rest.need_integer(tag_heading_drop, &drop, &rc)) return rc;
        if (drop < 1) return r.state("heading lines from " + std::to_string(drop) + " cannot be dropped");
        if (static_cast<std::size_t>(drop - 1) < out.headings.size()) out.headings.resize(static_cast<std::size_t>(drop - 1));
        return 0;
    }
    int line = 0;
    std::string text;
    if (!rest.need_integer(tag_heading_line, &line, &rc) || !rest.opt_text(tag_heading_text, &text, &rc)) return rc;
    // The upper bound also limits the resize below, which follows the line number.
    if (line < 1 || line > max_heading_line) return r.state("heading line " + std::to_string(line) + " is out of range");
    if (out.headings.size() < static_cast<std::size_t>(line)) out.headings.resize(static_cast<std::size_t>(line));
    out.headings[static_cast<std::size_t>(line - 1)] = text;
    return 0;
}

int m_page(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_new_report_block);
    // The break is recorded in the tree even under NOPRINT; only the listing is spared.
    add_node(out, NodeKind::page_break);
    if (!out.noprint) listing_page_break(*call.session, out);
    return 0;
}

int m_no_output(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_no_output);
    // A call without the attribute means no output; a value of 0 takes it back.
    int flag = 1;
    if (!r.opt_integer(tag_no_output, &flag, &rc)) return rc;
    out.no_output = flag != 0;
    return 0;
}

int m_open_plot(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_open_character_plot);
    std::string name, label;
    if (!r.opt_text(tag_name, &name, &rc) || !r.opt_text(tag_label, &label, &rc)) return rc;
    OutputNode* node = add_node(out, NodeKind::character_plot);
    node->name = name;
    node->label = label;
    node->in_contents = !label.empty();
    node->open = true;
    // The session gets the address of the node's own lines. Nodes are held by pointer, so the
    // address stays good as the tree grows, and m_close_plot takes it away again.
    call.session->set_plot_capture(&node->plot_lines);
    return 0;
}

int m_close_plot(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_close_character_plot);
    // Searched from the end, so the latest open plot under the current node is the one closed.
    for (auto it = out.current->children.rbegin(); it != out.current->children.rend(); ++it) {
        if ((*it)->kind == NodeKind::character_plot && (*it)->open) {
            (*it)->open = false;
            call.session->set_plot_capture(nullptr);
            return 0;
        }
    }
    return r.state("no character plot is open");
}

int m_create_graph(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_create_graph);
    auto graph = std::make_unique<GraphRecord>();
    if (!r.opt_text(tag_name, &graph->name, &rc) || !r.opt_text(tag_label, &graph->label, &rc) ||
        !r.opt_text(tag_contents_label, &graph->contents_label, &rc) || !r.opt_text(tag_template, &graph->template_path, &rc) ||
        !r.dynamics(&graph->dynamics, &rc))
        return rc;
    // The record holds its tables as const; this second list allows their shown_with_graph flag to
    // be set and cleared.
    std::vector<TableInstance*> data_tables;
    if (const OutputAttribute* refs = r.find(tag_graph_references)) {
        if (refs->type != qel::attr_handles) return r.bad_type(*refs, {qel::attr_handles});
        auto* handles = static_cast<void* const*>(refs->value.counted.pointer);
        if (refs->value.counted.count > 0 && handles == nullptr) return r.state("its data-object list is missing");
        for (int i = 0; i < refs->value.counted.count; ++i) {
            // Each reference must be the handle of a published table that has not been released.
            // One bad handle refuses the whole graph, before an object or node is made.
            QdsObject* data = lookup(out, handles[i]);
            if (data == nullptr || data->kind != ObjectKind::published)
                return r.fail(202, {r.key, hex_of(handles[i])}, qel::qds_bad_object);
            if (data->released) return r.state("its data object " + hex_of(handles[i]) + earlier_group);
            data_tables.push_back(data->node->table.get());
            graph->data.push_back(data->node->table.get());
        }
    }
    if (const OutputAttribute* list = r.find(tag_dynamic_list)) {
        if (list->type != qel::attr_dynamic) return r.bad_type(*list, {qel::attr_dynamic});
        auto* entries = static_cast<OutputAttribute*>(const_cast<void*>(list->value.counted.pointer));
        if (list->value.counted.count > 0 && entries == nullptr) return r.state("its dynamic list is missing");
        // The list is an attribute array of its own, read by the same rules; its pairs are added
        // after those of the call itself.
        Request inner = r;
        inner.a = entries;
        inner.count = list->value.counted.count;
        if (!inner.dynamics(&graph->dynamics, &rc)) return rc;
    }
    QdsObject* made = new_object(out, ObjectKind::graph);
    OutputNode* node = add_node(out, NodeKind::graph);
    node->name = graph->name;
    // The contents label is preferred; with neither label the graph stays out of the contents.
    node->label = graph->contents_label.empty() ? graph->label : graph->contents_label;
    node->in_contents = !node->label.empty();
    node->printed = true;  // the report shows the graph, NOPRINT or not
    node->graph = std::move(graph);
    made->node = node;
    node->object = made;
    // kept until drawn: a step that ends in the drawing leaves the graph referring to them
    if (!out.keep_graph_records)
        for (TableInstance* t : data_tables) t->shown_with_graph = true;
    render_statistical_graph(*call.session, *node);
    if (!out.keep_graph_records) {
        // drawn: the report needs its data only when the host could not draw it, and of
        // the record only its label (the node keeps its name and contents label)
        std::vector<DynamicValue>().swap(node->graph->dynamics);
        // Swapping with an empty temporary gives the storage back, where clearing would usually
        // keep it reserved.
        std::string().swap(node->graph->template_path);
        std::string().swap(node->graph->contents_label);
        // The tables stay referenced only when an SVG was wanted and none was made; in that case
        // they are what can be shown instead of the graph.
        if (!out.keep_graph_svg || node->has_svg()) {
            for (TableInstance* t : data_tables) t->shown_with_graph = false;
            std::vector<const TableInstance*>().swap(node->graph->data);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// manager: graph destinations (2385, 4968) and the segments of a chart (4966)
// ---------------------------------------------------------------------------------------

// Largest number of segments one destination may hand over in one call.
constexpr std::int32_t max_handed_segments = 100000;

// Fills a fixed field with blanks and copies what fits. The text gets no ending zero, and one
// longer than the field is cut.
template <std::size_t N>
void put_padded(char (&field)[N], const std::string& text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Finds the owning record by the address the module was given; null when the list is unknown or
// already given back.
DestinationListRecord* destination_list(OutputServices& out, const void* list)
{
    for (auto& record : out.destination_lists)
        if (&record->list == list) return record.get();
    return nullptr;
}

int m_destinations(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_destinations);
    OutputAttribute* slot = r.find(qel::tag_destination_list);
    if (slot == nullptr) return r.missing(qel::tag_destination_list);
    if (slot->type != qel::attr_out) return r.bad_type(*slot, {qel::attr_out});
    auto record = std::make_unique<DestinationListRecord>();
    for (const std::string& name : call.session->graphics().destinations) {
        qel::OutputDestination d{};
        put_padded(d.name, name);
        // The length after cutting, so it does not run past the field.
        d.name_length = static_cast<std::int32_t>(std::min(name.size(), sizeof d.name));
        put_padded(d.device, "");  // blank: the session's device
        put_padded(d.style, "DEFAULT");
        record->entries.push_back(d);
    }
    record->list.count = static_cast<std::int32_t>(record->entries.size());
    // Taken once all entries are in, because adding one could move the array and leave this
    // pointer behind.
    record->list.entries = record->entries.empty() ? nullptr : record->entries.data();
    // Points into the record's own storage, which stays put when the owning pointer moves into the
    // list on the next line.
    qel::OutputDestinationList* list = &record->list;
    out.destination_lists.push_back(std::move(record));
    store_out(*slot, list);
    return 0;
}

int m_destinations_release(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_destinations_release);
    const OutputAttribute* at = r.find(qel::tag_destination_list);
    if (at == nullptr) return r.missing(qel::tag_destination_list);
    if (at->type != qel::attr_record) return r.bad_type(*at, {qel::attr_record});
    auto& lists = out.destination_lists;
    auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return &l->list == at->value.pointer; });
    if (it == lists.end())
        return r.fail(203,
                      {r.key, kind_name(call.object->kind),
                       "the destination list " + hex_of(at->value.pointer) + " was not given out by " +
                           KeyText<qel::method_destinations>::text.data() + ", or was given back already"},
                      qel::qds_bad_object);
    // Frees the list together with its entries, so the module must not read it afterwards. Lists
    // not given back go when the step ends.
    lists.erase(it);
    return 0;
}

// The file the graphics library wrote for a handed segment, so the report can show it.
std::string segment_file(Session& session, const HandedSegment& h)
{
    // Brings the names into the form take_written_page is asked with: upper case, no trailing
    // blanks in the catalog, and an empty name for the WORK library. The entry name goes on
    // unchanged.
    std::string library = h.library;
    for (auto& ch : library) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (library == "WORK") library.clear();
    std::string catalog = h.catalog;
    while (!catalog.empty() && catalog.back() == ' ') catalog.pop_back();
    for (auto& ch : catalog) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return take_written_page(session.graphics(), library, catalog, h.entry_name);
}

int m_segments_handover(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_segments_handover);
    HandedGraphs handed;
    handed.step = call.session->step_number();
    if (!r.need_text(tag_name, &handed.name, &rc) || !r.need_text(tag_label, &handed.label, &rc)) return rc;
    const OutputAttribute* list_at = r.find(qel::tag_destination_list);
    if (list_at == nullptr) return r.missing(qel::tag_destination_list);
    if (list_at->type != qel::attr_record) return r.bad_type(*list_at, {qel::attr_record});
    // The list tells how many elements the segment array has: one for each destination, in the
    // same order.
    const DestinationListRecord* list = destination_list(out, list_at->value.pointer);
    if (list == nullptr)
        return r.fail(203,
                      {r.key, kind_name(call.object->kind),
                       "the destination list " + hex_of(list_at->value.pointer) + " is not one given out by " +
                           KeyText<qel::method_destinations>::text.data() + " in this step"},
                      qel::qds_bad_object);
    const OutputAttribute* array_at = r.find(qel::tag_segment_array);
    if (array_at == nullptr) return r.missing(qel::tag_segment_array);
    if (array_at->type != qel::attr_record) return r.bad_type(*array_at, {qel::attr_record});
    const auto* per_destination = static_cast<const qel::DestinationSegments*>(array_at->value.pointer);
    // A null array is acceptable only when there are no destinations, since the loop then reads
    // nothing.
    if (per_destination == nullptr && list->list.count > 0) return r.state("its segment array is missing");
    for (std::int32_t i = 0; i < list->list.count; ++i) {
        const qel::DestinationSegments& d = per_destination[i];
        const qel::OutputDestination& destination = list->entries[static_cast<std::size_t>(i)];
        const std::string where = "destination " + std::to_string(i + 1);
        // Bounds the inner loop, which trusts the count to walk the module's items.
        if (d.count < 0 || d.count > max_handed_segments) return r.state(where + " has " + std::to_string(d.count) + " segments");
        if (d.count > 0 && d.items == nullptr) return r.state(where + " has no segment items");
        for (std::int32_t k = 0; k < d.count; ++k) {
            const qel::SegmentItem& item = d.items[k];
            const std::string which = where + ", segment " + std::to_string(k + 1);
            if (item.type != qel::attr_record || item.record == nullptr) return r.state(which + " is not a segment record (type 7)");
            const qel::SegmentRecord& s = *item.record;
            // Only entry names given with a length of 8 are taken.
            if (s.entry_name_length != 8) return r.state(which + " has an entry-name length of " + std::to_string(s.entry_name_length));
            // The catalog name is copied by this length, so it must not reach past its field.
            if (s.catalog_name_length < 0 || s.catalog_name_length > static_cast<int>(sizeof s.catalog_name))
                return r.state(which + " has a catalog-name length of " + std::to_string(s.catalog_name_length));
            HandedSegment h;
            // Clamped to between 0 and 32, so a length outside that range is not used for the
            // copy.
            h.destination.assign(destination.name, static_cast<std::size_t>(std::clamp(destination.name_length, 0, 32)));
            h.library.assign(s.library, sizeof s.library);
            h.catalog.assign(s.catalog_name, static_cast<std::size_t>(s.catalog_name_length));
            h.entry_name.assign(s.entry_name, sizeof s.entry_name);
            // These two were copied at full field width, so the blanks or zero bytes that filled
            // them are removed.
            for (std::string* t : {&h.library, &h.entry_name})
                while (!t->empty() && (t->back() == ' ' || t->back() == '\0')) t->pop_back();
            if (!text_of_handle(out, s.label, &h.label))
                return r.fail(204, {r.key, kind_name(call.object->kind), which + " label", hex_of(s.label)}, qel::qds_bad_text);
            if (!text_of_handle(out, s.description, &h.description))
                return r.fail(204, {r.key, kind_name(call.object->kind), which + " description", hex_of(s.description)}, qel::qds_bad_text);
            // Needs the trimmed names from above, since they are what the written page is looked
            // up by.
            h.file = segment_file(*call.session, h);
            // the report shows the graph where the chart handed it over, NOPRINT or not
            OutputNode* node = add_node(out, NodeKind::device_graph);
            node->printed = true;
            node->name = h.entry_name;
            node->label = h.label;
            node->graph_description = h.description;
            node->graph_file = h.file;
            // Moved last, once the node has taken its copies.
            handed.segments.push_back(std::move(h));
        }
    }
    // the record of what was handed over serves tests; it goes with the pages themselves
    if (call.session->graphics().keep_written_pages) out.handed_graphs.push_back(std::move(handed));
    return 0;
}

// ---------------------------------------------------------------------------------------
// collections: 164 add, 175 find
// ---------------------------------------------------------------------------------------

int m_collection_add(void* object, void*, void*, int count, OutputAttribute* a)
{
    // Stores the pointer it is given and not what it points to, so the module has to keep the
    // record in existence.
    QDS_METHOD(qel::method_collection_add);
    Collection& c = *call.object->collection;
    const OutputAttribute* value = r.find(qel::tag_collection_value);
    if (value == nullptr) return r.missing(qel::tag_collection_value);
    if (value->type != qel::attr_record) return r.bad_type(*value, {qel::attr_record});
    // List entries have an empty key and are simply appended, so the same value may occur more
    // than once.
    if (!c.associative) {
        c.entries.emplace_back(std::string(), value->value.pointer);
        return 0;
    }
    std::string key;
    if (!r.need_text(tag_name, &key, &rc)) return rc;
    // A key that exists gets the new value in its old place, which keeps the keys of an
    // associative array unique.
    for (auto& entry : c.entries) {
        if (entry.first == key) {
            entry.second = value->value.pointer;
            return 0;
        }
    }
    c.entries.emplace_back(key, value->value.pointer);
    return 0;
}

int m_collection_find(void* object, void*, void*, int count, OutputAttribute* a)
{
    QDS_METHOD(qel::method_collection_find);
    const Collection& c = *call.object->collection;
    if (!c.associative) return r.state("a list is not searched by key");
    std::string key;
    if (!r.need_text(tag_name, &key, &rc)) return rc;
    OutputAttribute* slot = r.find(tag_created);
    if (slot == nullptr) return r.missing(tag_created);
    if (slot->type != qel::attr_out) return r.bad_type(*slot, {qel::attr_out});
    // A key that is not there is no failure: the slot receives null and the method answers 0, so
    // the caller has to test the handle.
    void* found = nullptr;
    for (const auto& entry : c.entries)
        if (entry.first == key) found = entry.second;
    store_out(*slot, found);
    return 0;
}

// ---------------------------------------------------------------------------------------
// class routines: attribute read (operation 2) and close (operation 4)
// ---------------------------------------------------------------------------------------

int attribute_routine(void* object, void*, int operation, int count, OutputAttribute* a)
{
    // Answers are written into the caller's attributes. They are taken in order and the call stops
    // at the first that cannot be read, with those before it already filled in.
    QDS_BEGIN("attribute read");
    if (operation != qel::class_operation_attribute) return r.state("operation " + std::to_string(operation) + " is not an attribute read");
    for (int i = 0; i < count; ++i) {
        OutputAttribute& at = a[i];
        if (call.object->kind == ObjectKind::manager && at.tag == tag_statistical_graphics) {
            // The caller sets the type in advance, and it must match the kind of value about to be
            // written.
            if (at.type != qel::attr_flag) return r.bad_type(at, {qel::attr_flag});
            at.value.i32 = out.statistical_graphics ? 1 : 0;
        } else if (call.object->kind == ObjectKind::definition && at.tag == tag_label) {
            if (at.type != qel::attr_text_handle) return r.bad_type(at, {qel::attr_text_handle});
            // Null when the definition has no label or got it as a counted text.
            at.value.pointer = call.object->definition->label_handle;
        } else {
            return r.state("attribute " + std::to_string(at.tag) + " cannot be read");
        }
    }
    return 0;
}

int close_routine(void* object, void*, int operation, int count, OutputAttribute* a)
{
    QDS_BEGIN("close");
    if (operation != qel::class_operation_close) return r.state("operation " + std::to_string(operation) + " is not a close");
    if (call.object->closed) return r.state("it was already closed");
    OutputNode* node = call.object->node;
    // Set before the work below, so a second close is refused from here on.
    call.object->closed = true;
    if (call.object->kind == ObjectKind::section) {
        if (node == nullptr) return 0;  // it went with the section that held it
        // The section is on the path when current is this node or lies below it; only then does
        // current have to move.
        bool inside = false;
        for (OutputNode* n = out.current; n != nullptr; n = n->parent)
            if (n == node) inside = true;
        if (inside) {
            // Sections still open inside it close with it.
            for (OutputNode* n = out.current; n != nullptr && n != node->parent; n = n->parent) n->open = false;
            // Output that follows goes to the node that held the section.
            out.current = node->parent;
        }
        node->open = false;
        // Asked for only when a section directly under the step closes; inner sections wait for
        // the outer one.
        if (node->parent == out.step_node) drop_finished_output(out);
        return 0;
    }
    // a factoid
    node->factoid->ended = true;
    // Marks the factoid as whole, so the end of the step leaves it in the tree.
    node->complete = true;
    if (node->printed) listing_show_factoid(*call.session, out, *node->factoid);
    return 0;
}

#undef QDS_BEGIN

// Removes what the step left unfinished; gives how many tables and factoids went.
int prune_incomplete(OutputNode& node, std::set<const TableInstance*>& removed)
{
    // Walks the tree below the node. An unfinished table or factoid is removed, and other nodes
    // are searched in turn.
    int count = 0;
    for (auto it = node.children.begin(); it != node.children.end();) {
        OutputNode& child = **it;
        if ((child.kind == NodeKind::table || child.kind == NodeKind::factoid) && !child.complete) {
            // The address is noted before the table is freed; later it is compared but not
            // followed.
            if (child.table) removed.insert(child.table.get());
            // Unfinished graph data goes too, but is left out of the number shown in the note.
            if (!child.table || !child.table->graph_data) ++count;
            // erase gives the next child, so the iterator must not be advanced as well.
            it = node.children.erase(it);
            continue;
        }
        count += prune_incomplete(child, removed);
        ++it;
    }
    return count;
}

// Takes pruned tables out of the graphs that name them, which would otherwise keep pointers to
// freed tables.
void drop_graph_references(OutputNode& node, const std::set<const TableInstance*>& removed)
{
    if (node.graph) {
        auto& data = node.graph->data;
        data.erase(std::remove_if(data.begin(), data.end(), [&](const TableInstance* t) { return removed.count(t) != 0; }), data.end());
    }
    for (auto& child : node.children) drop_graph_references(*child, removed);
}

}  // namespace

void output_step_ended(Session& session, OutputServices& output, int)
{
    // before incomplete tables are pruned: it holds some of them
    release_graph_data(output);
    if (output.step_node != nullptr) {
        // Closes whatever sections were left open, from the current node up to the root.
        for (OutputNode* n = output.current; n != nullptr; n = n->parent) n->open = false;
        // Declared outside the try block, so the tables already pruned are still known when
        // storage runs out half-way.
        std::set<const TableInstance*> removed;
        {
            // The pruning and the page that ends the step's listing take storage of their
            // own. A shortage there leaves the tree whole (a table goes into `removed`
            // before its node goes) and the listing as far as it was written.
            ReaderScope scope;
            try {
                int unfinished = prune_incomplete(*output.step_node, removed);
                if (unfinished > 0) session.host_note(qel::msg::host::output_table_step_not, {std::to_string(unfinished)});
                // Breaks the last page after the note has been given, with the step's footnotes
                // when that page has output.
                listing_step_ended(session, output);
            } catch (const std::bad_alloc&) {
                session.host_error(qel::msg::host::out_memory_could_not, {"the end of the step's listing"});
            }
        }
        // Starts at the root, not at this step, so graphs anywhere in the tree are covered.
        if (!removed.empty()) drop_graph_references(output.root, removed);
        // without a document to keep, the last group's output goes too
        drop_finished_output(output);
        // A step left without children is taken out of the tree, so it does not appear as an empty
        // entry.
        if (output.step_node->children.empty()) {
            auto& steps = output.root.children;
            steps.erase(std::remove_if(steps.begin(), steps.end(), [&](const auto& c) { return c.get() == output.step_node; }),
                        steps.end());
        }
    }
    // From here nothing may refer to the step: its node may just have been removed, and the next
    // request builds a new one through ensure_step.
    output.step_node = nullptr;
    output.current = nullptr;
    // The handles are dropped before the objects they stand for, so no entry leads to a freed
    // object.
    output.live.clear();
    output.objects.clear();
    output.destination_lists.clear();
    output.headings.clear();
    // a step without BY groups must not carry the last BY line of the step before it
    output.by_line.clear();
    // NOPRINT belongs to the step's manager, so the next step starts printing again.
    output.noprint = false;
    output.no_output = false;
    // Must come before the clear, because it adds the number of texts about to be dropped.
    output.text_base += output.texts.size();
    output.texts.clear();
    output.distinct_text_index.clear();
    output.distinct_texts.clear();
}

// The entry point of a module's output: it makes the instance object from which managers, factoids
// and collections are created. The object lives until the step ends.
int qds_xobinit(void** instance, int)
{
    Session* session = Session::current();
    if (session == nullptr || instance == nullptr) return qel::qds_bad_state;
    OutputServices& out = session->output();
    // Makes the step's node before the module has called any method.
    ensure_step(*session, out);
    *instance = handle_of(new_object(out, ObjectKind::instance));
    return 0;
}

}  // namespace qelhost
