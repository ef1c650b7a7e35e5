// The run's global catalog of stored definitions (what AXISn statements store) and the
// routines a procedure reads it with: the directory (xldopen, xldclos), the member and
// its records (xlmopen, xlmread, xlmclos), and the member-name helpers znamsuf, znamfix.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "qelhost/core/session.h"
#include "qelhost/gfx/services.h"

namespace qelhost {

namespace {

// A record longer than the reader's buffer.
constexpr int gfx_record_too_long = static_cast<int>(0x80008064u);

// Both the storing and the opening side pass names and types through here, so "axis1   " and
// "AXIS1" meet under one key. Reading stops at a NUL or at `length`, whichever comes first;
// leading blanks are kept, and a length of zero or less gives an empty string.
std::string field_text(const char* field, int length)
{
    std::string text;
    for (int i = 0; i < length && field[i] != '\0'; ++i) text += static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

GraphicsServices* services()
{
    Session* s = Session::current();
    return s != nullptr ? &s->graphics() : nullptr;
}

template <typename T>
bool is_open(const std::vector<std::unique_ptr<T>>& handles, const void* handle)
{
    // Addresses are compared and the handle is not read through, so a stale or foreign pointer can
    // be tested.
    return handle != nullptr && std::any_of(handles.begin(), handles.end(), [&](const std::unique_ptr<T>& h) { return h.get() == handle; });
}

template <typename T>
int close_handle(std::vector<std::unique_ptr<T>>& handles, void** handle)
{
    if (handle == nullptr) return gfx_bad_handle;
    auto it = std::find_if(handles.begin(), handles.end(), [&](const std::unique_ptr<T>& h) { return h.get() == *handle; });
    if (it == handles.end()) return gfx_bad_handle;
    // Erasing the entry destroys the object it owns. The caller's word is then cleared, so a
    // second close through it matches no entry and returns gfx_bad_handle.
    handles.erase(it);
    *handle = nullptr;
    return 0;
}

}  // namespace

// An empty record list deletes the member. Otherwise a member already stored under the same key is
// replaced whole, not appended to.
void store_global_member(GraphicsServices& g, const std::string& name, std::vector<std::vector<unsigned char>> records)
{
    const std::string key = field_text(name.c_str(), static_cast<int>(name.size()));
    if (records.empty()) {
        g.stored_definitions.members.erase(key);
        return;
    }
    g.stored_definitions.members[key] = GlobalMember{"GLOBAL", std::move(records)};
}

int gfx_xldopen(void* catalog, const char* type, int, void** directory)
{
    GraphicsServices* g = services();
    if (g == nullptr || directory == nullptr || type == nullptr) return gfx_bad_handle;
    *directory = nullptr;
    // The catalog must be the very address that gfx_ggzread hands out. The caller's word is
    // already null at this point, so a refused open leaves no old handle in it.
    if (Session::current()->test_control().fail_xldopen || catalog != &g->stored_definitions || field_text(type, 8) != "GLOBAL")
        return gfx_bad_handle;
    auto d = std::make_unique<GlobalDirectory>();
    d->catalog = &g->stored_definitions;
    *directory = d.get();
    g->open_directories.push_back(std::move(d));
    return 0;
}

int gfx_xldclos(void** directory)
{
    GraphicsServices* g = services();
    return g != nullptr ? close_handle(g->open_directories, directory) : gfx_bad_handle;
}

int gfx_xlmopen(const qel::MemberDescription* description, void** member)
{
    GraphicsServices* g = services();
    if (g == nullptr || member == nullptr || description == nullptr) return gfx_bad_handle;
    *member = nullptr;
    if (description->catalog != &g->stored_definitions) return gfx_bad_handle;
    // The length comes from the caller, so it is held to the size of the name field before the
    // name is read.
    const int length = std::clamp(description->name_length, 0, static_cast<std::int32_t>(sizeof description->name));
    const std::string name = field_text(description->name, length);
    auto it = g->stored_definitions.members.find(name);
    if (it == g->stored_definitions.members.end() || it->second.type != field_text(description->type, 8)) return gfx_no_member;
    auto reader = std::make_unique<GlobalMemberReader>();
    // The reader takes its own copy of the records, so storing or deleting the member while it is
    // open does not disturb the reads.
    reader->member = it->second;
    *member = reader.get();
    g->open_global_members.push_back(std::move(reader));
    return 0;
}

// Delivers one record per call and moves on only after success: a record longer than the buffer
// stays the next one, so a call with a larger buffer still gets it. An empty record succeeds with
// bytes_read 0 and needs no buffer, so the end is told by gfx_end_of_member, not by the count.
int gfx_xlmread(void* member, qel::MemberReadRequest* request)
{
    GraphicsServices* g = services();
    if (g == nullptr || request == nullptr || !is_open(g->open_global_members, member)) return gfx_bad_handle;
    auto* reader = static_cast<GlobalMemberReader*>(member);
    request->bytes_read = 0;
    if (reader->next >= reader->member.records.size()) return gfx_end_of_member;
    const std::vector<unsigned char>& record = reader->member.records[reader->next];
    // the caller's buffer holds `capacity` bytes and no more
    if (request->capacity < 0 || record.size() > static_cast<std::size_t>(request->capacity)) return gfx_record_too_long;
    if (!record.empty()) {
        if (request->buffer == nullptr) return gfx_bad_handle;
        std::memcpy(request->buffer, record.data(), record.size());
    }
    request->bytes_read = static_cast<std::int32_t>(record.size());
    ++reader->next;
    return 0;
}

int gfx_xlmclos(void** member, int)
{
    GraphicsServices* g = services();
    return g != nullptr ? close_handle(g->open_global_members, member) : gfx_bad_handle;
}

// Splits a name into its stem and trailing number: "AXIS12  " gives the text "AXIS", the number 12
// and the return value 4, the stem's length. Without trailing digits `number` is left untouched.
// The return value is the full stem length even when `text` was too short to hold the stem.
int gfx_znamsuf(int, const char* name, int name_length, char* text, int text_length, std::int32_t* number)
{
    int end = name != nullptr ? std::max(name_length, 0) : 0;
    while (end > 0 && (name[end - 1] == ' ' || name[end - 1] == '\0')) --end;
    int start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    if (start < end && number != nullptr) {
        long long n = 0;
        // Capping at each digit keeps a long run of digits from overflowing and makes the result
        // stick at 2147483647.
        for (int i = start; i < end; ++i) n = std::min(n * 10 + (name[i] - '0'), 2147483647LL);
        *number = static_cast<std::int32_t>(n);
    }
    if (text != nullptr && text_length > 0) {
        std::memset(text, ' ', static_cast<std::size_t>(text_length));
        std::memcpy(text, name, static_cast<std::size_t>(std::min(start, text_length)));
    }
    return start;
}

// The reverse of gfx_znamsuf: prefix "AXIS", number 7 and two digits give "AXIS07", padded with
// blanks. `digits` is a least width, so 123 with two digits stays "123"; a negative number is
// written as 0.
int gfx_znamfix(int, const char* prefix, int prefix_length, std::int32_t number, int digits, char* name, int name_length)
{
    if (name == nullptr || name_length <= 0) return 1;
    std::memset(name, ' ', static_cast<std::size_t>(name_length));
    std::string digits_text = std::to_string(number < 0 ? 0 : number);
    if (static_cast<int>(digits_text.size()) < digits) digits_text.insert(0, static_cast<std::size_t>(digits) - digits_text.size(), '0');
    const int plen = prefix != nullptr ? std::max(prefix_length, 0) : 0;
    // a name that does not fit stays blank, so no member is found under a cut one
    if (plen + static_cast<int>(digits_text.size()) > name_length) return 1;
    std::memcpy(name, prefix, static_cast<std::size_t>(plen));
    std::memcpy(name + plen, digits_text.data(), digits_text.size());
    return 0;
}

}  // namespace qelhost
