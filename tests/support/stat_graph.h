// Hand-made statistical graphs sent through the real output methods: a data object with
// its columns and rows, then graph objects over it, as a module's graph writer sends them.
#pragma once
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "host/output.h"

namespace qeltest {

// Drives an output manager by sending it keyed method calls with lists of tagged attributes. The
// small builders make one attribute each, and call_method finds the routine for a key and passes
// it the list. StatGraphSender keeps the manager, the copied texts and one reference per data
// object. Its data() creates, defines, publishes, fills and finishes an object in that order and
// saves the reference, and graph() then passes the saved references on. So the manager must be set
// first, and data objects must be sent before a graph over them.
inline int call_method(void* object, int key, std::vector<qel::OutputAttribute>& a)
{
    auto* header = static_cast<qel::OutputObjectHeader*>(object);
    // The search starts at the object's own class and climbs to its parents, so the first entry
    // found wins and a class overrides its parent. The mask only picks a bucket; different keys
    // can share one, hence the comparison of the full key.
    for (qel::OutputClass* c = header->object_class; c != nullptr; c = c->parent)
        for (qel::OutputMethodEntry* e = c->buckets[static_cast<std::uint32_t>(key) & c->bucket_mask]; e != nullptr; e = e->next)
            if (e->key == key)
                return e->routine->routine(object, e->method_data, e->routine->routine_data, static_cast<int>(a.size()), a.data());
    return qel::host_no_method;
}

inline qel::OutputAttribute text_attribute(std::uint16_t tag, std::string_view text)  // text must outlive the call
{
    qel::OutputAttribute a{};
    a.tag = tag;
    a.type = qel::attr_text;
    a.value.counted.count = static_cast<std::uint16_t>(text.size());
    a.value.counted.pointer = text.data();
    return a;
}
inline qel::OutputAttribute int_attribute(std::uint16_t tag, std::uint16_t type, int v)
{
    qel::OutputAttribute a{};
    a.tag = tag;
    a.type = type;
    a.value.i32 = v;
    return a;
}
inline qel::OutputAttribute double_attribute(std::uint16_t tag, double v)
{
    qel::OutputAttribute a{};
    a.tag = tag;
    a.type = qel::attr_double;
    a.value.number = v;
    return a;
}
// Stores p in the pointer member. Where the callee writes a result back, callers pass nullptr here
// and set value.out afterwards.
inline qel::OutputAttribute pointer_attribute(std::uint16_t tag, std::uint16_t type, void* p)
{
    qel::OutputAttribute a{};
    a.tag = tag;
    a.type = type;
    a.value.pointer = p;
    return a;
}

// A dynamic variable: a text, a double or a boolean.
struct Dyn {
    std::string name;
    enum Kind { text, number, flag } kind = text;
    std::string value;
    // Also carries a flag, as 1.0 or 0.0.
    double number_value = 0;
    static Dyn t(std::string n, std::string v) { return {std::move(n), text, std::move(v), 0}; }
    static Dyn d(std::string n, double v) { return {std::move(n), number, "", v}; }
    static Dyn b(std::string n, bool v) { return {std::move(n), flag, "", v ? 1.0 : 0.0}; }
};

// Columns: a name, and a length for character columns (0: double).
struct Column {
    std::string name;
    int length = 0;
    std::string label = {};
};

struct StatGraphSender {
    void* manager = nullptr;
    // Grows by one with each data() call and is not cleared, so a later graph gets the references
    // of all data objects sent before it.
    std::vector<void*> references;
    // A deque, because adding at its end leaves earlier strings where they are; a vector could
    // move them and leave attributes pointing at freed text.
    std::deque<std::string> keep;  // texts the attributes point at
    // Counts the calls in data() that gave a non-zero code; graph() returns its code instead.
    int failures = 0;

    const std::string& kept(const std::string& s)
    {
        keep.push_back(s);
        return keep.back();
    }

    // Each dynamic becomes two neighbouring attributes, its name and then its value, so three
    // dynamics add six.
    void append_dynamics(std::vector<qel::OutputAttribute>& a, const std::vector<Dyn>& dynamics)
    {
        for (const Dyn& d : dynamics) {
            a.push_back(text_attribute(qel::tag_dynamic_name, kept(d.name)));
            if (d.kind == Dyn::text) a.push_back(text_attribute(qel::tag_value, kept(d.value)));
            else if (d.kind == Dyn::number) a.push_back(double_attribute(qel::tag_value, d.number_value));
            else a.push_back(int_attribute(qel::tag_value, qel::attr_flag, d.number_value != 0 ? 1 : 0));
        }
    }

    // Sends a data object: rows are texts, "" or "." a missing number.
    void data(const std::string& name, const std::string& path, const std::vector<Column>& columns,
              const std::vector<std::vector<std::string>>& rows)
    {
        void* def = nullptr;
        std::vector<qel::OutputAttribute> create = {text_attribute(qel::tag_family, "qds"), text_attribute(qel::tag_kind, "data"),
                                                    pointer_attribute(qel::tag_created, qel::attr_out, nullptr),
                                                    int_attribute(qel::tag_index, qel::attr_int32, -1),
                                                    text_attribute(qel::tag_name, kept(name))};
        create[2].value.out = &def;
        failures += call_method(manager, qel::method_create, create) != 0;
        // Sized once for all columns, since the column definitions hand out addresses into these
        // buffers. Rows are emitted with an empty attribute list, so their values travel only
        // through this storage.
        std::vector<double> numbers(columns.size());
        std::vector<std::vector<char>> texts(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const Column& c = columns[i];
            std::vector<qel::OutputAttribute> a = {text_attribute(qel::tag_name, kept(c.name)),
                                                   int_attribute(qel::tag_column_type, qel::attr_int32, c.length > 0 ? 6 : 5)};
            // A column of length 8 gets a buffer of 8 blanks and a length attribute; one of length
            // 0 gets its slot in numbers and no length.
            if (c.length > 0) {
                texts[i].assign(static_cast<std::size_t>(c.length), ' ');
                a.push_back(pointer_attribute(qel::tag_cell, qel::attr_cell, texts[i].data()));
                a.push_back(int_attribute(qel::tag_length, qel::attr_int32, c.length));
            } else {
                a.push_back(pointer_attribute(qel::tag_cell, qel::attr_cell, &numbers[i]));
            }
            a.push_back(text_attribute(qel::tag_label, kept(c.label.empty() ? c.name : c.label)));
            failures += call_method(def, qel::method_define_column, a) != 0;
        }
        std::vector<qel::OutputAttribute> none;
        failures += call_method(def, qel::method_end_columns, none) != 0;
        void* published = nullptr;
        void* reference = nullptr;
        std::vector<qel::OutputAttribute> publish = {
            pointer_attribute(qel::tag_untagged, qel::attr_out, nullptr), pointer_attribute(qel::tag_untagged, qel::attr_out, def),
            text_attribute(qel::tag_template, kept(path)), int_attribute(qel::tag_graph_data, qel::attr_flag, 1),
            pointer_attribute(qel::tag_reference_slot, qel::attr_handle_slot, &reference)};
        publish[0].value.out = &published;
        publish[1].value.pointer = def;
        failures += call_method(manager, qel::method_publish, publish) != 0;
        // Pushed only after the publish call, which was given the address of this variable to
        // fill.
        references.push_back(reference);
        for (const auto& row : rows) {
            // Cells beyond the columns are ignored. A short row leaves the other buffers as they
            // were: with two columns, {"a", "1"} followed by {"b"} emits 1 again in the second.
            for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i) {
                if (columns[i].length > 0) {
                    // Blanks first, or a shorter text would keep the tail of the row before: at
                    // length 5, "ab" after "hello" would read "abllo". Longer texts are cut to the
                    // column's length.
                    std::fill(texts[i].begin(), texts[i].end(), ' ');
                    std::memcpy(texts[i].data(), row[i].data(), std::min(row[i].size(), texts[i].size()));
                } else {
                    // Other texts must start with a number, as std::stod throws when it can
                    // convert nothing.
                    numbers[i] = row[i].empty() || row[i] == "." ? std::numeric_limits<double>::quiet_NaN() : std::stod(row[i]);
                }
            }
            failures += call_method(def, qel::method_emit_row, none) != 0;
        }
        failures += call_method(def, qel::method_end_rows, none) != 0;
        std::vector<qel::OutputAttribute> finish = {pointer_attribute(qel::tag_untagged, qel::attr_out, published)};
        finish[0].value.pointer = published;
        failures += call_method(manager, qel::method_finish, finish) != 0;
    }

    // Sends a graph over the data objects sent so far: inline dynamics, then the list.
    int graph(const std::string& name, const std::string& label, const std::string& path, const std::vector<Dyn>& inline_dynamics,
              const std::vector<Dyn>& list)
    {
        // Filled completely before its address is taken below, and kept in this scope because the
        // list attribute points into it during the call.
        std::vector<qel::OutputAttribute> entries;
        append_dynamics(entries, list);
        std::vector<qel::OutputAttribute> a = {text_attribute(qel::tag_name, kept(name)), text_attribute(qel::tag_label, kept(label)),
                                               text_attribute(qel::tag_contents_label, kept("Panel 1")),
                                               text_attribute(qel::tag_template, kept(path))};
        qel::OutputAttribute refs{};
        refs.tag = qel::tag_graph_references;
        refs.type = qel::attr_handles;
        refs.value.counted.count = static_cast<std::uint16_t>(references.size());
        refs.value.counted.pointer = references.data();
        a.push_back(refs);
        // These pairs go straight into the graph's own attributes, while the list goes as one
        // attribute pointing at entries. Two inline dynamics make ten attributes: four texts, the
        // references, four for the pairs, and the list.
        append_dynamics(a, inline_dynamics);
        qel::OutputAttribute list_attribute{};
        list_attribute.tag = qel::tag_dynamic_list;
        list_attribute.type = qel::attr_dynamic;
        // Counts attributes, not dynamics: a list of three gives 6.
        list_attribute.value.counted.count = static_cast<std::uint16_t>(entries.size());
        list_attribute.value.counted.pointer = entries.data();
        a.push_back(list_attribute);
        return call_method(manager, qel::method_create_graph, a);
    }
};

}  // namespace qeltest
