// Host lists (ids, items by position and by name, our list text syntax), the argument
// checks and registration of widget methods, sending a method by name, and a headless
// region manager that counts redraw requests.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "host/missing.h"
#include "qelhost/win/frame.h"
#include "qelhost/win/lists.h"
#include "qelhost/win/window.h"

namespace qelhost {

namespace {

// Limits the slots of the table, 1048576 of them; freed slots are reused before this limit is
// tested.
constexpr std::size_t max_lists = 1u << 20;
// The outermost list has depth 0. The parser refuses a list deeper than 64, and append_text writes
// no items from depth 64 on.
constexpr int max_depth = 64;

// `type` tells which field counts: 'N' number, 'C' text, 'L' list, 'P' pointer. The others may
// hold leftovers of an earlier value, so test the type before reading.
struct ListItem {
    std::string name;  // upper case; empty for an unnamed item
    char type = 'N';
    double number = 0;
    std::string text;
    // The id of a sublist that this item owns: freeing the outer list or replacing the value
    // through the setters frees the sublist too.
    int list = 0;
    void* pointer = nullptr;
    int attributes[2] = {0, 0};  // slsattr's two words
};

struct HostList {
    // l_slistp hands out this address. Each HostList has its own allocation, so the address holds
    // while the table grows and ends when the list is freed.
    qel::ListHeader header{};
    std::vector<ListItem> items;
};

// The one table behind every list routine here: id n is slot n - 1, and a freed list leaves a null
// slot. It has no lock, so calls must not overlap between threads.
std::vector<std::unique_ptr<HostList>>& lists()
{
    static std::vector<std::unique_ptr<HostList>> all;
    return all;
}

// Null for 0, a negative or too large id, and a freed list. new_list reuses slots, so an old id
// kept after a free can come to mean a different list.
HostList* list_of(int id)
{
    auto& all = lists();
    if (id < 1 || id > static_cast<int>(all.size())) return nullptr;
    return all[static_cast<std::size_t>(id - 1)].get();
}

// Positions start at 1. The pointer holds only until items are added to or removed from the list.
const ListItem* item_of(int list, int index)
{
    HostList* l = list_of(list);
    if (l == nullptr || index < 1 || index > static_cast<int>(l->items.size())) return nullptr;
    return &l->items[static_cast<std::size_t>(index - 1)];
}

// Takes the first free slot, else adds one: with ids 1 and 3 in use and 2 freed, the new list is
// 2. Returns 1 when there is no room, leaving `id` alone.
int new_list(int* id)
{
    auto& all = lists();
    auto l = std::unique_ptr<HostList>(new (std::nothrow) HostList);
    if (l == nullptr) return 1;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == nullptr) {
            all[i] = std::move(l);
            *id = static_cast<int>(i) + 1;
            return 0;
        }
    }
    if (all.size() >= max_lists) return 1;
    all.push_back(std::move(l));
    *id = static_cast<int>(all.size());
    return 0;
}

// The form in which names are stored and compared: upper case, cut at a NUL, without trailing
// blanks, so a blank-padded "Size  " equals "SIZE". Leading blanks stay.
std::string upper(const char* name, int length)
{
    if (length == qel::name_terminated) length = static_cast<int>(strnlen(name, 1024));
    std::string s;
    for (int i = 0; i < length && name[i] != '\0'; ++i) s += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Fills a fixed field padded with blanks and without a closing NUL. "ABC" in 5 bytes gives "ABC  "
// and length 3; in 2 bytes it gives "AB", length 2 and still 0, so a cut text is not reported.
int put_text(const std::string& text, char* field, int field_length, int* length)
{
    if (field == nullptr || field_length < 0) return 1;
    const int n = std::min(static_cast<int>(text.size()), field_length);
    std::memcpy(field, text.data(), static_cast<std::size_t>(n));
    if (n < field_length) std::memset(field + n, ' ', static_cast<std::size_t>(field_length - n));
    if (length != nullptr) *length = n;
    return 0;
}

// ---- the list text parser ----
struct Parser {
    const char* p;
    const char* end;
    std::string error;

    void skip()
    {
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
    // Keeps the first reason, which comes from the innermost failure, and returns false so that
    // callers can pass it straight on.
    bool fail(const std::string& why)
    {
        if (error.empty()) error = why;
        return false;
    }
    // Returns false without moving p or setting an error, so the caller can go on to try a value.
    bool name(std::string* out)
    {
        if (p >= end || !(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return false;
        const char* s = p;
        while (p < end && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) ++p;
        *out = upper(s, static_cast<int>(p - s));
        return true;
    }
    // Reads one value into the item and sets its type. `depth` is that of the list around it, so a
    // sublist gets depth + 1.
    bool value(ListItem* item, int depth)
    {
        skip();
        if (p >= end) return fail("a value is missing at the end of the list");
        if (*p == '(') {
            item->type = 'L';
            return list(&item->list, depth + 1);
        }
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            item->type = 'C';
            while (true) {
                if (p >= end) return fail("a quoted text is not closed");
                if (*p == quote) {
                    // A doubled quote stands for one quote inside the text: "a""b" is read as a"b.
                    // The other kind of quote needs no doubling.
                    if (p + 1 < end && p[1] == quote) {
                        item->text += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    return true;
                }
                item->text += *p++;
            }
        }
        // A point with no digit after it is the missing value, while .5 goes on to the number
        // branch.
        if (*p == '.' && (p + 1 >= end || !std::isdigit(static_cast<unsigned char>(p[1])))) {
            ++p;
            item->type = 'N';
            item->number = qel::missing_value;
            return true;
        }
        const char* s = p;
        // from_chars takes a leading minus but no plus, so the plus is stepped over.
        if (*p == '+') ++s;
        double v = 0;
        auto [next, ec] = std::from_chars(s, end, v);
        if (ec != std::errc() || next == s)
            return fail("'" + std::string(p, std::min<std::size_t>(static_cast<std::size_t>(end - p), 12)) + "' is not a value");
        // from_chars also reads words such as inf and nan; they are refused here, as in X=inf.
        if (!std::isfinite(v)) return fail("a number is out of range");
        p = next;
        item->type = 'N';
        item->number = v;
        return true;
    }
    // A close guess at the item count of the list that starts at p (values at its own
    // level), so its items are stored without moving them as it grows.
    std::size_t count_items() const
    {
        // For A=1 B=(2 3) "x") the count is 3: each NAME= is taken back at its '=', and the
        // sublist counts once. A quoted name or a doubled quote counts too high, which only
        // reserves more room.
        std::size_t n = 0;
        int depth = 0;
        bool in_token = false;
        for (const char* q = p; q < end; ++q) {
            const char c = *q;
            if (c == '"' || c == '\'') {
                const char quote = c;
                for (++q; q < end && *q != quote; ++q) {
                }
                if (depth == 0) ++n;
                in_token = false;
            } else if (c == '(') {
                if (depth == 0) ++n;
                ++depth;
                in_token = false;
            } else if (c == ')') {
                if (depth == 0) break;
                --depth;
                in_token = false;
            } else if (std::isspace(static_cast<unsigned char>(c)) || c == '=') {
                if (c == '=' && depth == 0 && in_token && n > 0) --n;  // NAME= is not a value of its own
                in_token = false;
            } else if (!in_token) {
                in_token = true;
                if (depth == 0) ++n;
            }
        }
        // Limits what a long text can reserve before any of it has been parsed.
        return std::min<std::size_t>(n, 1u << 24);
    }
    // Reads a list from its '(' to the matching ')'. The id is given out before the items are
    // read, so list_parse can free a partly filled list after a failure.
    bool list(int* id, int depth)
    {
        if (depth > max_depth) return fail("lists are nested too deeply");
        skip();
        if (p >= end || *p != '(') return fail("a list starts with '('");
        ++p;
        if (new_list(id) != 0) return fail("no room for another list");
        try {
            list_of(*id)->items.reserve(count_items());
        } catch (const std::bad_alloc&) {
            return fail("no room for the list's items");
        }
        while (true) {
            skip();
            if (p >= end) return fail("a list is not closed with ')'");
            if (*p == ')') {
                ++p;
                return true;
            }
            ListItem item;
            const char* keep = p;
            std::string n;
            if (*p == '"' || *p == '\'') {
                // a quoted text: the name of the item when '=' follows, else its value
                ListItem quoted;
                // Whether the text is a name or a value shows only at the next character, so it is
                // read as a value first and moved to the right place afterwards.
                if (!value(&quoted, depth)) return false;
                skip();
                if (p < end && *p == '=') {
                    ++p;
                    // Quoting allows names with blanks or signs in them. list_text quotes every
                    // name, so its output comes back through this branch.
                    item.name = upper(quoted.text.data(), static_cast<int>(quoted.text.size()));
                    if (!value(&item, depth)) return false;
                } else {
                    item = std::move(quoted);
                }
                try {
                    list_of(*id)->items.push_back(std::move(item));
                } catch (const std::bad_alloc&) {
                    return fail("no room for the list's items");
                }
                continue;
            }
            // A bare word is accepted only as a name: (COLOR=1) is read, (RED) is refused and has
            // to be ("RED").
            if (name(&n)) {
                skip();
                if (p < end && *p == '=') {
                    ++p;
                    item.name = n;
                } else {
                    p = keep;
                    return fail("a name must be followed by '='");
                }
            }
            if (!value(&item, depth)) return false;
            try {
                list_of(*id)->items.push_back(std::move(item));
            } catch (const std::bad_alloc&) {
                return fail("no room for the list's items");
            }
        }
    }
};

}  // namespace

// ---- routines handed to modules ----

int l_slnitem(int list)
{
    // An unknown list and an empty one both give 0.
    HostList* l = list_of(list);
    return l == nullptr ? 0 : static_cast<int>(l->items.size());
}

// Gives the type letter's character code, or 0 when there is no such item.
int l_slitype(int list, int index)
{
    const ListItem* item = item_of(list, index);
    return item == nullptr ? 0 : item->type;
}

// Numbers only, with no conversion from text; l_slgetnv does that. A missing value counts as a
// number and is returned with 0.
int l_slitmd(int list, int index, double* value)
{
    const ListItem* item = item_of(list, index);
    if (item == nullptr || item->type != 'N' || value == nullptr) return 1;
    *value = item->number;
    return 0;
}

int l_slitmc(int list, int index, char* field, int field_length, int* length)
{
    const ListItem* item = item_of(list, index);
    if (item == nullptr || item->type != 'C') return 1;
    return put_text(item->text, field, field_length, length);
}

// 0 means no sublist; since no list has the id 0, the result can be passed on to the other
// routines without a test.
int l_slitml(int list, int index)
{
    const ListItem* item = item_of(list, index);
    return item == nullptr || item->type != 'L' ? 0 : item->list;
}

// Gives the position of the first item with this name, later duplicates being hidden, or 0. A
// blank name equals the empty name of unnamed items and so finds the first of those.
int l_slfind(int list, const char* name, int length)
{
    HostList* l = list_of(list);
    if (l == nullptr || name == nullptr) return 0;
    const std::string key = upper(name, length);
    for (std::size_t i = 0; i < l->items.size(); ++i)
        if (l->items[i].name == key) return static_cast<int>(i) + 1;
    return 0;
}

// A name that is not found gives position 0, which item_of refuses, so it ends like a value of the
// wrong type. The next two routines rely on the same path.
int l_slgnl(int list, const char* name, int length) { return l_slitml(list, l_slfind(list, name, length)); }

int l_slgnd(int list, const char* name, int length, double* value) { return l_slitmd(list, l_slfind(list, name, length), value); }

int l_slgnc(int list, const char* name, int length, char* field, int field_length, int* text_length)
{
    return l_slitmc(list, l_slfind(list, name, length), field, field_length, text_length);
}

// Takes a number as it is, or a text that is a number once the blanks around it are dropped: "
// 12.5 " gives 12.5. `value` is left alone on failure.
int l_slgetnv(int list, int index, double* value)
{
    const ListItem* item = item_of(list, index);
    if (item == nullptr || value == nullptr) return 1;
    if (item->type == 'N') {
        *value = item->number;
        return 0;
    }
    if (item->type != 'C') return 1;
    std::string t = item->text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    std::size_t start = 0;
    while (start < t.size() && t[start] == ' ') ++start;
    double v = 0;
    const char* b = t.data() + start;
    auto [next, ec] = std::from_chars(b, t.data() + t.size(), v);
    // The number must reach the end of the text, so "12px" is refused, as is a text of blanks.
    if (ec != std::errc() || next != t.data() + t.size() || next == b) return 1;
    *value = v;
    return 0;
}

// Frees the list and everything below it. A sublist that another list also refers to goes as well.
int l_slfree(int list)
{
    HostList* l = list_of(list);
    if (l == nullptr) return 1;
    std::vector<int> children;
    for (const auto& item : l->items)
        if (item.type == 'L') children.push_back(item.list);
    // The children's ids are copied out before this, since the items die with the list. Emptying
    // the slot before the recursion also ends it when a list contains itself: the second visit
    // finds nothing.
    lists()[static_cast<std::size_t>(list - 1)].reset();
    for (int child : children) l_slfree(child);
    return 0;
}

// free_list_only leaves the sublists alive, so the caller must hold their ids to use or free them
// later.
int l_slfree_mode(int list, int mode, qel::FrameEnvironment*)
{
    if (mode != qel::free_list_only) return l_slfree(list);
    if (list_of(list) == nullptr) return 1;
    lists()[static_cast<std::size_t>(list - 1)].reset();
    return 0;
}

int l_slsrchn(int list, const char* name, int length)
{
    if (length == qel::name_terminated && name != nullptr) length = static_cast<int>(strnlen(name, 256));
    return l_slfind(list, name, length);
}

// Removes the item only: a sublist it held stays alive under its id. The items after it move down
// one position.
int l_slditm(int list, int index)
{
    HostList* l = list_of(list);
    if (l == nullptr || index < 1 || index > static_cast<int>(l->items.size())) return 1;
    l->items.erase(l->items.begin() + (index - 1));
    return 0;
}

// The text is taken by length and needs no closing NUL. The new list belongs to the caller, who
// frees it.
int l_slnewl(const char* text, int length, int* list)
{
    if (text == nullptr || list == nullptr || length < 0) return 1;
    std::string why;
    return list_parse(std::string(text, static_cast<std::size_t>(length)), list, &why) ? 0 : 1;
}

// Checks the count and then each type, copying arguments to `out` as they pass, so `out` may be
// partly filled when a later one fails. Null `types` accepts any type. Otherwise it needs an entry
// for each argument passed. Texts and lists are not duplicated, only their pointers and ids.
int l_posargs(qel::MethodArguments* a, int minimum, int maximum, const int* types, qel::MethodArgument* out)
{
    if (a == nullptr || a->count < minimum || a->count > maximum || a->count > qel::max_method_arguments) return method_argument_count;
    for (int i = 0; i < a->count; ++i) {
        const qel::MethodArgument& x = a->items[i];
        const int t = types == nullptr ? 0 : types[i];
        bool ok = true;
        if (t == qel::argument_text) ok = x.type == 'C' && x.text != nullptr && x.length >= 0;
        else if (t == qel::argument_number || t == qel::argument_number4) ok = x.type == 'N' && std::isfinite(x.number);
        else if (t == qel::argument_list) ok = x.type == 'L' && list_of(x.list) != nullptr;
        if (!ok) return method_argument_type;
        if (out != nullptr) out[i] = x;
    }
    return 0;
}

// Copies the routines into the caller's block, which must have room for `count` of them. A null
// routine fails the whole call before anything is copied.
int l_virv2g(qel::WidgetMethod* routines, void* block, int count, void*, void*)
{
    if (routines == nullptr || block == nullptr || count < 1) return method_registration_failed;
    if (Session* session = Session::current(); session != nullptr && session->test_control().refuse_routine_vectors)
        return method_registration_failed;
    // all or nothing: a caller never holds half a vector of handles
    for (int i = 0; i < count; ++i)
        if (routines[i] == nullptr) return method_registration_failed;
    auto* slots = static_cast<qel::WidgetMethod*>(block);
    for (int i = 0; i < count; ++i) slots[i] = routines[i];
    return 0;
}

// Returns the earlier value so that the caller can put it back afterwards.
int l_rmsetbs(qel::RegionManager* manager, int value)
{
    if (manager == nullptr) return 0;
    const int old = manager->buffering;
    manager->buffering = value;
    return old;
}

// Every request is counted; the display callback is optional, so without one the count is the only
// effect.
int l_rmblast(qel::RegionManager* manager, qel::WidgetRecord* widget, void*)
{
    if (manager == nullptr) return 1;
    ++manager->blasts;
    if (manager->display != nullptr) manager->display(manager->display_data, widget);
    return 0;
}

// The defaults are filled in first, so the attributes are usable even when an unknown list makes
// it return 1. Items that are absent or of the wrong type keep their defaults.
int l_fmabpfs(int list, qel::FontAttributes* a)
{
    if (a == nullptr) return 1;
    std::memset(a, 0, sizeof *a);
    a->size = -2;
    a->weight = 400;
    if (list_of(list) == nullptr) return 1;
    char field[sizeof a->family];
    int length = 0;
    // One byte less than the field is offered, so at least one zero from the memset stays behind
    // the copied name and ends it.
    if (l_slgnc(list, "FAMILY", 6, field, sizeof field - 1, &length) == 0) {
        std::memcpy(a->family, field, static_cast<std::size_t>(length));
    }
    double size = 0;
    // The finite test comes first because converting a NaN to an integer is undefined. The rest is
    // limited and cut to a whole number: 0.2 gives 1, 10.9 gives 10, 900 gives 512.
    if (l_slgnd(list, "SIZE", 4, &size) == 0 && std::isfinite(size)) a->size = static_cast<std::int32_t>(std::clamp(size, 1.0, 512.0));
    double weight = 0;
    if (l_slgnd(list, "WEIGHT", 6, &weight) == 0 && std::isfinite(weight))
        a->weight = static_cast<std::int32_t>(std::clamp(weight, 100.0, 1000.0));
    else if (l_slgnc(list, "WEIGHT", 6, field, sizeof field - 1, &length) == 0 && upper(field, length) == "BOLD") a->weight = 700;
    if (l_slgnc(list, "SLANT", 5, field, sizeof field - 1, &length) == 0) {
        const std::string s = upper(field, length);
        a->slant = s == "ITALIC" || s == "OBLIQUE" ? 1 : 0;
    }
    return 0;
}

namespace {

// Doubles the inner double quotes, the form that Parser::value reads back.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Writes the list so that list_parse can read it: each outer item on its own line, sublists within
// the line, as in "B"=( 2 3).
void append_text(int list, std::string& out, int depth)
{
    HostList* l = list_of(list);
    out += '(';
    // Besides keeping to the parser's depth, this limit ends the recursion when a list contains
    // itself.
    if (l != nullptr && depth < max_depth) {
        for (const auto& item : l->items) {
            if (item.type == 'P') continue;  // a handle means nothing outside this run
            out += depth == 0 ? "\n  " : " ";
            if (!item.name.empty()) out += quoted(item.name) + "=";
            if (item.type == 'C') {
                out += quoted(item.text);
            } else if (item.type == 'L') {
                append_text(item.list, out, depth + 1);
            } else if (std::isnan(item.number)) {
                out += '.';
            } else {
                char number[40];
                // Without a precision, to_chars writes the shortest text that reads back as the
                // same double, so 0.1 stays 0.1.
                auto [end, ec] = std::to_chars(number, number + sizeof number, item.number);
                out.append(number, ec == std::errc() ? end : number);
            }
        }
    }
    out += depth == 0 ? "\n)" : ")";
}

// Finds the first item of this name or appends one, which starts as the number 0. Null means only
// that the list is unknown. The pointer holds until the list's items change.
ListItem* named_item(int list, const std::string& name)
{
    HostList* l = list_of(list);
    if (l == nullptr) return nullptr;
    const std::string key = upper(name.data(), static_cast<int>(name.size()));
    for (auto& item : l->items)
        if (item.name == key) return &item;
    l->items.push_back(ListItem{});
    l->items.back().name = key;
    return &l->items.back();
}

}  // namespace

std::string list_text(int list)
{
    std::string out;
    append_text(list, out, 0);
    return out;
}

// Gives the sublist of this name, making an empty one when there is none; a value of another type
// under the name is replaced. The outer list owns the result. 0 means an unknown list or no room.
int list_sublist(int list, const std::string& name)
{
    const int found = l_slgnl(list, name.data(), static_cast<int>(name.size()));
    if (found != 0) return found;
    int child = 0;
    // The sublist is made before the item is touched, so a failure leaves the old value as it was.
    if (list_of(list) == nullptr || new_list(&child) != 0) return 0;
    ListItem* item = named_item(list, name);
    if (item->type == 'L' && item->list != 0) l_slfree(item->list);
    item->type = 'L';
    item->list = child;
    return child;
}

// Adds or replaces the item; an unknown list is passed over silently. A sublist it replaces is
// freed, so ids kept from it are no longer usable.
void list_set_text(int list, const std::string& name, const std::string& text)
{
    ListItem* item = named_item(list, name);
    if (item == nullptr) return;
    if (item->type == 'L' && item->list != 0) l_slfree(item->list);
    item->type = 'C';
    item->text = text;
}

void list_set_number(int list, const std::string& name, double value)
{
    ListItem* item = named_item(list, name);
    if (item == nullptr) return;
    // The item keeps the freed id in `list`, but its type becomes 'N' below, so readers no longer
    // look at it.
    if (item->type == 'L' && item->list != 0) l_slfree(item->list);
    item->type = 'N';
    item->number = value;
}

// The whole text must be one list, with nothing but blanks around it. `list` is set only on
// success, and `error` may be null.
bool list_parse(const std::string& text, int* list, std::string* error)
{
    Parser parser{text.data(), text.data() + text.size(), {}};
    int id = 0;
    const bool ok = parser.list(&id, 0);
    parser.skip();
    if (ok && parser.p == parser.end) {
        *list = id;
        return true;
    }
    // The id is set as soon as the outer list exists, so whatever was read before the failure is
    // freed here.
    if (id != 0) l_slfree(id);
    if (error != nullptr) *error = ok ? "text follows the end of the list" : parser.error;
    return false;
}

// Copies by writing the text and parsing it, so sublists become new lists of their own. What the
// text does not hold is left out of the copy: pointer items, the attribute words and the header.
int l_slcopy(int list, int* copy)
{
    if (copy == nullptr || list_of(list) == nullptr) return 1;
    return list_parse(list_text(list), copy, nullptr) ? 0 : 1;
}

namespace {

// The item of `name` in the list made ready for a new value: an existing one when `replace`,
// a new one at the end when missing and `insert`. 0 ready, 1 no such list or no name, 2 not
// allowed.
int item_to_set(int list, const char* name, int length, int replace, int insert, ListItem** out)
{
    HostList* l = list_of(list);
    if (l == nullptr || name == nullptr || (length < 1 && length != qel::name_terminated)) return 1;
    if (length == qel::name_terminated) length = static_cast<int>(strnlen(name, 256));
    const std::string key = upper(name, length);
    if (key.empty()) return 1;
    const int index = l_slfind(list, key.data(), static_cast<int>(key.size()));
    // A name that is not there needs `insert`, one that is there needs `replace`: with replace 1
    // and insert 0, a new name gives 2 and the list stays unchanged.
    if (index == 0 ? insert == 0 : replace == 0) return 2;
    try {
        if (index == 0) {
            l->items.push_back(ListItem{});
            l->items.back().name = key;
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    ListItem& item = l->items[index == 0 ? l->items.size() - 1 : static_cast<std::size_t>(index - 1)];
    // The old value is dropped but the name, attributes and type stay, so the caller has to set
    // the new type itself.
    if (item.type == 'L' && item.list != 0) l_slfree(item.list);
    item.list = 0;
    item.text.clear();
    item.pointer = nullptr;
    *out = &item;
    return 0;
}

}  // namespace

// Stores the pointer without owning it: freeing or replacing the item leaves what it points to
// alone.
int l_slsnp(int list, void* pointer, const char* name, int length, int replace, int insert)
{
    ListItem* item = nullptr;
    const int rc = item_to_set(list, name, length, replace, insert, &item);
    if (rc != 0) return rc;
    item->type = 'P';
    item->pointer = pointer;
    return 0;
}

int l_slsnd(int list, double value, const char* name, int length, int replace, int insert)
{
    ListItem* item = nullptr;
    const int rc = item_to_set(list, name, length, replace, insert, &item);
    if (rc != 0) return rc;
    item->type = 'N';
    item->number = value;
    return 0;
}

int l_slsni(int list, int value, const char* name, int length, int replace, int insert)
{
    return l_slsnd(list, static_cast<double>(value), name, length, replace, insert);
}

// Inserts without looking for the name, so duplicates can arise, and l_slfind then gives the one
// nearest the front.
int l_slinsd(int list, double value, const char* name, int length, int position)
{
    HostList* l = list_of(list);
    if (l == nullptr || name == nullptr || (length < 1 && length != qel::name_terminated)) return 1;
    if (length == qel::name_terminated) length = static_cast<int>(strnlen(name, 256));
    const int count = static_cast<int>(l->items.size());
    // A list of 3 items accepts positions 1 to 4, where 4 appends just as -1 does.
    if (position != -1 && (position < 1 || position > count + 1)) return 1;
    ListItem item;
    try {
        item.name = upper(name, length);
        if (item.name.empty()) return 1;
        item.number = value;
        const auto at = position == -1 ? l->items.end() : l->items.begin() + (position - 1);
        l->items.insert(at, std::move(item));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

namespace {

// Like item_of, but the item can be changed and -1 means the last one; an empty list has none.
ListItem* attributed_item(int list, int index)
{
    HostList* l = list_of(list);
    if (l == nullptr || l->items.empty()) return nullptr;
    if (index == -1) index = static_cast<int>(l->items.size());
    if (index < 1 || index > static_cast<int>(l->items.size())) return nullptr;
    return &l->items[static_cast<std::size_t>(index - 1)];
}

}  // namespace

int l_slsattr(int list, int index, int first, int second)
{
    ListItem* item = attributed_item(list, index);
    if (item == nullptr) return 1;
    item->attributes[0] = first;
    item->attributes[1] = second;
    return 0;
}

// An item whose words were never set gives 0 and 0.
int l_slgattr(int list, int index, int* first, int* second)
{
    ListItem* item = attributed_item(list, index);
    if (item == nullptr || first == nullptr || second == nullptr) return 1;
    *first = item->attributes[0];
    *second = item->attributes[1];
    return 0;
}

// Booleans are kept as the numbers 0 and 1 (our list text has no other kind for them).
int l_slsnb(int list, int value, const char* name, int length, int replace, int insert)
{
    return l_slsnd(list, value != 0 ? 1.0 : 0.0, name, length, replace, insert);
}

// Any number other than 0 reads as 1, so 0.5 does too. A text or a missing name gives 1 as the
// return code and leaves `value` alone.
int l_slgnb(int list, const char* name, int length, int* value)
{
    if (value == nullptr || name == nullptr) return 1;
    if (length == qel::name_terminated) length = static_cast<int>(strnlen(name, 256));
    double number = 0;
    if (l_slgnd(list, name, length, &number) != 0) return 1;
    *value = number != 0 ? 1 : 0;
    return 0;
}

// Puts the sublist under the name, and the list owns it from then on. A sublist of 0 removes the
// item together with its old sublist, whatever `replace` and `insert` say.
int l_slsnl(int list, int sublist, const char* name, int length, int replace, int insert)
{
    if (sublist == 0) {
        // the item goes
        HostList* l = list_of(list);
        if (l == nullptr || name == nullptr) return 1;
        if (length == qel::name_terminated) length = static_cast<int>(strnlen(name, 256));
        const int index = l_slfind(list, name, length);
        // Removing a name that is not there counts as done.
        if (index == 0) return 0;
        ListItem& item = l->items[static_cast<std::size_t>(index - 1)];
        if (item.type == 'L' && item.list != 0) l_slfree(item.list);
        l->items.erase(l->items.begin() + (index - 1));
        return 0;
    }
    // Tested before item_to_set drops the old value, so an unknown sublist leaves the list
    // unchanged.
    if (list_of(sublist) == nullptr) return 1;
    ListItem* item = nullptr;
    const int rc = item_to_set(list, name, length, replace, insert, &item);
    if (rc != 0) return rc;
    item->type = 'L';
    item->list = sublist;
    return 0;
}

qel::ListHeader* l_slistp(int list, qel::FrameEnvironment*)
{
    HostList* l = list_of(list);
    return l == nullptr ? nullptr : &l->header;
}

// A stored null is returned with 0; only the return code tells it from a name that is missing or
// not a pointer.
int l_slgnp(int list, const char* name, int length, void** pointer)
{
    const ListItem* item = item_of(list, l_slfind(list, name, length));
    if (item == nullptr || item->type != 'P' || pointer == nullptr) return 1;
    *pointer = item->pointer;
    return 0;
}

// Counts live lists, sublists included; the empty slots of freed ones are passed over.
int list_count()
{
    int n = 0;
    for (const auto& l : lists())
        if (l != nullptr) ++n;
    return n;
}

// Names and routines are paired by position, so both counts must agree. The routines are copied
// out of the request's block, which is not needed afterwards.
bool widget_class_from_request(const qel::MethodRequest& request, const std::vector<std::string>& names, WidgetClass* out)
{
    if (request.error != 0 || request.block == nullptr || request.count != static_cast<int>(names.size())) return false;
    out->names = names;
    out->routines.assign(static_cast<qel::WidgetMethod*>(request.block), static_cast<qel::WidgetMethod*>(request.block) + request.count);
    return true;
}

// Sends a method by its exact name, with the arguments written in list text: 'X' 5 becomes the
// list ('X' 5), and its items become the arguments in order. Returns the method's own code, or one
// of the method_ codes when it could not be called.
int posend(const WidgetClass& widget_class, void* call, qel::MethodArguments base, const std::string& name, const std::string& arguments,
           std::string* error)
{
    auto found = std::find(widget_class.names.begin(), widget_class.names.end(), name);
    if (found == widget_class.names.end()) {
        if (error != nullptr) *error = "the widget has no method " + name;
        return method_unknown;
    }
    int list = 0;
    if (!list_parse("(" + arguments + ")", &list, error)) return method_argument_type;
    base.count = l_slnitem(list);
    // Tested before the loop, which fills one entry of base.items for each list item.
    if (base.count > qel::max_method_arguments) {
        l_slfree(list);
        if (error != nullptr) *error = "too many arguments for " + name;
        return method_argument_count;
    }
    for (int i = 0; i < base.count; ++i) {
        const ListItem* item = item_of(list, i + 1);
        qel::MethodArgument& a = base.items[i];
        // The text pointer belongs to the list item, so the list is freed only after the call, and
        // a method has to copy any text or list it wants to keep.
        a = {item->type, item->number, item->text.c_str(), static_cast<std::int32_t>(item->text.size()), item->list};
    }
    const int rc = widget_class.routines[static_cast<std::size_t>(found - widget_class.names.begin())](call, &base);
    l_slfree(list);
    return rc;
}

// The order matters: a class made with these names calls the routine at the same position, so the
// routines must be registered in this order.
const std::vector<std::string>& histogram_method_names()
{
    static const std::vector<std::string> names = {
        "_SET_VARIABLES_", "_SET_CURVES_",  "_SET_INSETS_",        "_DUMP_",           "_EXPORT_",           "_PRINT_",
        "_SET_COLOR_",     "_SET_FONT_",    "_SET_LINE_",          "_SET_LSTYLE_",     "_SET_LWIDTH_",       "_RESET_COLORS_",
        "_RESET_FONTS_",   "_RESET_LINES_", "_SET_PRINT_OPTIONS_", "_SET_PROPERTIES_", "_RESET_PROPERTIES_", "_SET_BLAST_"};
    return names;
}

namespace {

// One block for the whole process, starting at zero, shared by the reader and the setter below.
qel::WindowSystemBlock& control_block()
{
    static qel::WindowSystemBlock block{};
    return block;
}

}  // namespace

const qel::WindowSystemBlock* l_xugtcbp() { return &control_block(); }

// Changes the shared block in place, so pointers already given out by l_xugtcbp see the new value.
void set_instance_defaults_word(std::int32_t value) { control_block().instance_defaults = value; }

}  // namespace qelhost
