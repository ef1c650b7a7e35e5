// Task resources (named slots and exit routines) and the sibling modules this host offers
// to wiinstl.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qelhost/core/session.h"
#include "qelhost/core/text.h"

namespace qelhost {

namespace {

// Longest slot name: the slot record keeps a NUL after it.
constexpr int max_slot_name = static_cast<int>(sizeof(qel::TaskSlot::name)) - 1;

// A module name as a caller passes it: NUL-terminated or blank-padded, at most 32 bytes read.
std::string module_name_text(const char* name)
{
    // A null name gives empty text, which matches no entry of sibling_modules, so the install is
    // refused as for an unknown module.
    std::string text;
    if (name == nullptr) return text;
    for (int i = 0; i < 32 && name[i] != '\0'; ++i) text += name[i];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Blanks go before the comparison, so a blank-padded field such as "QELPIRN" and a trailing
    // blank compares equal to the table's "QELPIRN".
    return upper(text);
}

// Name and code count only as a pair: task_wiinstl refuses a known name that comes with another
// module's code.
struct SiblingModule {
    const char* name;
    int install_code;
};

// The graphics modules this host has built in.
constexpr SiblingModule sibling_modules[] = {
    {"QELKOTRI", qel::install_graphics_support}, {"QELMOVIA", qel::install_graphics_subroutines},
    {"QELDRANT", qel::install_graphics_library}, {"QELPIRN", qel::install_chart},
    {"QELSOTRA", qel::install_annotate},
};

// The caller's task pointer is only compared, not followed, so a null or foreign one is simply
// refused. Callers turn the null result into host_bad_task.
Session* session_for(qel::TaskRecord* task)
{
    Session* s = Session::current();
    if (s == nullptr || task != s->gcb()->task) return nullptr;
    return s;
}

std::string code_text(int code)
{
    // Eight digits and the NUL fit; the cast makes a negative code print as its bit pattern, -1 as
    // FFFFFFFF.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
    return hex;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// the session's side
// ---------------------------------------------------------------------------------------

qel::TaskSlot* Session::find_task_slot(const char* name, int name_length)
{
    // A length outside 1 to max_slot_name is answered like a name that is not there, so
    // task_xytngl reports host_slot_absent for both.
    if (name == nullptr || name_length <= 0 || name_length > max_slot_name) return nullptr;
    // Only the given length of the caller's name is read: it need not be NUL-terminated.
    const std::string wanted(name, static_cast<std::size_t>(name_length));
    for (auto& entry : task_slots_)
        if (entry->name == wanted) return &entry->slot;
    return nullptr;
}

// Checks the name, then duplicates, then the test switch, and writes `slot` only on success; a
// caller may pass null for it.
int Session::create_task_slot(const char* name, int name_length, qel::TaskSlot** slot)
{
    if (name == nullptr || name_length <= 0 || name_length > max_slot_name) return host_bad_slot_name;
    const std::string wanted(name, static_cast<std::size_t>(name_length));
    // With a NUL inside, the C string in the slot record would end earlier than entry->name, by
    // which slots are found.
    if (wanted.find('\0') != std::string::npos) return host_bad_slot_name;
    if (find_task_slot(name, name_length) != nullptr) return host_slot_exists;
    if (test_control_.fail_task_resources) {
        host_note(qel::msg::host::test_fault_switch_fails, {"creating the task slot " + wanted});
        return host_slot_refused;
    }
    // Each entry has its own allocation, so the slot addresses handed out stay valid when
    // task_slots_ grows.
    auto entry = std::make_unique<TaskSlotEntry>();
    entry->name = wanted;
    // No NUL is copied: the length check leaves at least one byte after the name, which must
    // already be zero in the new entry.
    std::memcpy(entry->slot.name, wanted.data(), wanted.size());
    task_slots_.push_back(std::move(entry));
    if (slot) *slot = &task_slots_.back()->slot;
    return 0;
}

// Destroys the slot with its entry: pointers to it handed out earlier must not be used afterwards.
bool Session::drop_task_slot(const std::string& name)
{
    auto it = std::find_if(task_slots_.begin(), task_slots_.end(), [&](const auto& e) { return e->name == name; });
    if (it == task_slots_.end()) return false;
    task_slots_.erase(it);
    return true;
}

// Looks for the address among the live entries without reading through it, so a pointer to no slot
// of this session can be tested too.
bool Session::is_task_slot(const qel::TaskSlot* slot) const
{
    return slot != nullptr && std::any_of(task_slots_.begin(), task_slots_.end(), [&](const auto& e) { return &e->slot == slot; });
}

// Nothing looks for duplicates: a routine registered twice runs twice, and routines run in the
// order they were registered.
int Session::add_task_exit(int (*routine)())
{
    if (routine == nullptr) return host_bad_slot;
    task_exits_.push_back(routine);
    return 0;
}

// The slots are destroyed after the last routine has run, so that exit routines can still find and
// read them. A routine registered during the loop is dropped without being called.
void Session::end_task_resources()
{
    // Routines may register others or touch the slots while they run: take the list first.
    std::vector<int (*)()> exits;
    exits.swap(task_exits_);
    for (auto routine : exits) {
        try {
            routine();
        } catch (const StepEnd&) {
            // an exit routine that ends "the step" only ends itself here
        } catch (const std::bad_alloc&) {
            // Running out of memory in one routine is reported, and the loop goes on with the
            // next.
            host_error(qel::msg::host::routine_run_end_task, {});
        }
    }
    task_exits_.clear();  // routines registered while the others ran end with the task too
    task_slots_.clear();
}

// Replaces the earlier list; an empty string leaves no install failing.
void Session::set_failing_installs(const std::string& names)
{
    failing_installs_.clear();
    std::size_t start = 0;
    // The bound includes names.size() so that the text after the last comma is taken. For "A,,B"
    // the pieces start at 0, 2 and 3, the empty one is skipped, and start becomes 5, past the size
    // of 4, which ends the loop.
    while (start <= names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(start, end - start);
        start = end + 1;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        if (!name.empty()) failing_installs_.push_back(upper(name));
    }
}

bool Session::install_fails(const std::string& name) const
{
    return std::find(failing_installs_.begin(), failing_installs_.end(), upper(name)) != failing_installs_.end();
}

// ---------------------------------------------------------------------------------------
// the routines handed to modules
// ---------------------------------------------------------------------------------------

int task_xytngl(qel::TaskRecord* task, int, const char* name, int name_length, qel::TaskSlot** slot, qel::TaskRecord** owner)
{
    // `slot` and `owner` may each be null, and neither is written unless the slot is found.
    Session* s = session_for(task);
    if (s == nullptr) return host_bad_task;
    qel::TaskSlot* found = s->find_task_slot(name, name_length);
    if (found == nullptr) return qel::host_slot_absent;
    if (slot) *slot = found;
    if (owner) *owner = task;
    return 0;
}

int task_wtrscrt(qel::TaskRecord* task, const char* name, int name_length, qel::TaskSlot** slot)
{
    Session* s = session_for(task);
    if (s == nullptr) return host_bad_task;
    return s->create_task_slot(name, name_length, slot);
}

int task_wtrsset(qel::TaskSlot* slot, void* value)
{
    // No task is passed here, so the slot itself must belong to the current session before it is
    // written to.
    Session* s = Session::current();
    if (s == nullptr || !s->is_task_slot(slot)) return host_bad_slot;
    slot->value = value;
    return 0;
}

int task_wtrsexit(qel::TaskRecord* task, int (*routine)())
{
    Session* s = session_for(task);
    if (s == nullptr) return host_bad_task;
    return s->add_task_exit(routine);
}

// Installing comes down to checks: the modules are built in, so 0 tells the caller that the module
// is there and nothing is loaded.
int task_wiinstl(int install_code, const char* module_name, int)
{
    Session* s = Session::current();
    if (s == nullptr) return host_module_absent;
    const std::string name = module_name_text(module_name);
    const bool known = std::any_of(std::begin(sibling_modules), std::end(sibling_modules),
                                   [&](const SiblingModule& m) { return name == m.name && install_code == m.install_code; });
    if (!known) {
        s->host_note(qel::msg::host::graphics_module_install_code, {name, std::to_string(install_code), code_text(host_module_absent)});
        return host_module_absent;
    }
    // Asked only for a known pair, so a name on the failing list that comes with a wrong code gets
    // the install-code note instead.
    if (s->install_fails(name)) {
        s->host_note(qel::msg::host::test_fault_switch_fails, {"installing the module " + name});
        return host_module_absent;
    }
    return 0;
}

}  // namespace qelhost
