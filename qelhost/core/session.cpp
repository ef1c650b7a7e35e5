#include "qelhost/core/session.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <malloc.h>
#include <sys/mman.h>
#include <unordered_map>

#include "qelhost/core/messages.h"
#include "qelhost/core/pools.h"
#include "qelhost/core/locale.h"
#include "qelhost/core/trees.h"
#include "qelhost/core/text.h"

#ifndef QEL_MESSAGE_DIR
#define QEL_MESSAGE_DIR "messages"
#endif

namespace qelhost {

// Host return codes the host itself gives back to modules.
inline constexpr int host_bad_block = static_cast<int>(0x80008010u);
inline constexpr int host_no_option = static_cast<int>(0x80008030u);
inline constexpr int host_no_message = static_cast<int>(0x80008040u);

// Pool kinds of the host's own pools.
inline constexpr int task_allocator_kind = 0x1000;
inline constexpr int heap_pool_kind = 0x1001;
inline constexpr int global_pool_kind = 0x1002;

namespace {

// Large blocks (value lists and hash indexes of a million values) are mapped on their own,
// aligned to and asking for huge pages: a walk or a probe over tens of megabytes then
// misses the cache without also missing the address translation at almost every step, and
// the memory goes back to the system when the block is released (malloc would keep it).
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_block_least = huge_page;

// Released mapped blocks kept for the next large requests: a step with many BY groups
// asks for the same large blocks in every group, and memory fresh from the system costs a
// page fault and a page clearing for every page.
struct SpareMapping {
    void* block;
    std::size_t size;
};
constexpr std::size_t spare_mapping_slots = 8;
SpareMapping spare_mappings[spare_mapping_slots];
std::size_t spare_mapping_count = 0;

// Fixed malloc thresholds: blocks below the mapped ones come from the heap, and memory
// given back stays for the next requests. With the defaults the thresholds move with the
// requests and the heap's top goes back to the system, so a step with many BY groups takes
// every group's memory fresh from the system again, a page fault per page. The host's own
// tables of some megabytes (a data set's variables and rows, 200 bytes and more a variable)
// come from the heap too, as the runner asks before the session starts: mapped afresh at
// each open, a wide data set paid a page fault every 4 KB of them, where a narrow one
// reused the heap's pages.
constexpr std::size_t heap_block_most = std::size_t{32} << 20;
void tune_malloc()
{
    static const bool tuned = [] {
        ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_block_most));
        ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
        return true;
    }();
    (void)tuned;
}

void drop_spare_mappings()
{
    for (std::size_t i = 0; i < spare_mapping_count; ++i) ::munmap(spare_mappings[i].block, spare_mappings[i].size);
    spare_mapping_count = 0;
}

// Kept blocks smaller than a request that none fits are given back first: a list or an
// index that grows asks for ever larger blocks, and the smaller ones would only stay
// resident.
void drop_spare_mappings_below(std::size_t size)
{
    for (std::size_t i = 0; i < spare_mapping_count;) {
        if (spare_mappings[i].size < size) {
            ::munmap(spare_mappings[i].block, spare_mappings[i].size);
            spare_mappings[i] = spare_mappings[--spare_mapping_count];
        } else {
            ++i;
        }
    }
}

// The smallest kept block of at least `size` bytes and at most a quarter more, taken out.
void* spare_mapping(std::size_t size, std::size_t* mapped)
{
    std::size_t best = spare_mapping_count;
    for (std::size_t i = 0; i < spare_mapping_count; ++i) {
        const std::size_t s = spare_mappings[i].size;
        if (s >= size && s <= size + size / 4 && (best == spare_mapping_count || s < spare_mappings[best].size)) best = i;
    }
    if (best == spare_mapping_count) return nullptr;
    void* block = spare_mappings[best].block;
    *mapped = spare_mappings[best].size;
    spare_mappings[best] = spare_mappings[--spare_mapping_count];
    return block;
}

void* map_block(std::size_t bytes, bool zero_fill, std::size_t* mapped)
{
    const std::size_t size = (bytes + huge_page - 1) / huge_page * huge_page;
    if (void* kept = spare_mapping(size, mapped)) {
        if (zero_fill) std::memset(kept, 0, bytes);
        return kept;
    }
    drop_spare_mappings_below(size);
    // the larger kept blocks stay for the next group's requests, but without their pages:
    // a request none of them fits comes while they lie idle
    for (std::size_t i = 0; i < spare_mapping_count; ++i) ::madvise(spare_mappings[i].block, spare_mappings[i].size, MADV_DONTNEED);
    void* region = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) ::munmap(region, aligned - start);
    const std::uintptr_t end = start + size + huge_page;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    auto* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(block, size, MADV_HUGEPAGE);  // advice only: small pages serve as well
#endif
    *mapped = size;
    return block;  // fresh mappings come zero-filled
}

void free_block(void* block, const PoolBlock& kept)
{
    if (kept.mapped == 0) {
        std::free(block);
        return;
    }
    if (spare_mapping_count == spare_mapping_slots) {
        ::munmap(spare_mappings[0].block, spare_mappings[0].size);
        spare_mappings[0] = spare_mappings[--spare_mapping_count];
    }
    spare_mappings[spare_mapping_count++] = SpareMapping{block, kept.mapped};
}

Session& session()
{
    Session* current = Session::current();
    if (current == nullptr) {
        std::fputs("qel: a host routine was called with no host session\n", stderr);
        std::abort();
    }
    return *current;
}

void* pool_allocate_thunk(qel::MemoryPool* pool, std::size_t size, int flags)
{
    auto* hp = static_cast<HostPool*>(pool->host_state);
    return hp->session->pool_allocate(hp, size, flags);
}

int pool_release_thunk(qel::MemoryPool* pool, void* block, int, int)
{
    auto* hp = static_cast<HostPool*>(pool->host_state);
    return hp->session->pool_release(hp, block);
}

// Copies a text into a blank-padded field (or a NUL-terminated one for a negative length)
// and gives the number of characters stored.
int put_field(const std::string& text, char* field, int field_length)
{
    if (field == nullptr) return 0;
    if (field_length < 0) {
        int room = -field_length - 1;
        int n = std::min(room, static_cast<int>(text.size()));
        std::memcpy(field, text.data(), static_cast<std::size_t>(n));
        field[n] = '\0';
        return n;
    }
    int n = std::min(field_length, static_cast<int>(text.size()));
    std::memcpy(field, text.data(), static_cast<std::size_t>(n));
    std::memset(field + n, ' ', static_cast<std::size_t>(field_length - n));
    return n;
}

// ---- the character tables ----
struct CharTables {
    unsigned char fold[256];
    unsigned char identity[256];
    unsigned char lower[256];
    CharTables()
    {
        for (int i = 0; i < 256; ++i) {
            identity[i] = static_cast<unsigned char>(i);
            fold[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
            lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
        }
    }
};
const CharTables char_tables;

// ---- the routines handed to modules ----
[[noreturn]] void r_xexit(int code, int) { throw StepEnd{code, false}; }
[[noreturn]] void r_xytabrt(int, int code) { throw StepEnd{code, true}; }
void r_xebug(const char* format, int count, const qel::MessageArg* args)
{
    Session& s = session();
    s.log_line('E', "Internal error in a procedure module: " + s.format_printf(format, count, args));
    s.host_error(qel::msg::host::procedure_module_reported_internal, {});
}
void r_xytmath(qel::MathErrorCallback callback) { session().math_callback = callback; }
[[noreturn]] void r_wtresum(std::jmp_buf* jump_point, int value) { std::longjmp(*jump_point, value); }
int r_xymerr(int error_code)
{
    Session& s = session();
    if (s.math_callback == nullptr) return -1;
    return s.math_callback(error_code);
}
qel::MemoryPool* r_xmpoolc(std::size_t first, std::size_t increment, int flags) { return session().create_pool(first, increment, flags); }
void r_xmpoold(qel::MemoryPool* pool) { session().delete_pool(pool); }
qel::MemoryPool* r_xymheap() { return session().heap_pool(); }
void r_xmemmsg(std::size_t size) { session().memory_message(size); }
void r_xpmlog(int catalog, int number, int count, const qel::MessageArg* args) { session().log_message(catalog, number, count, args); }
int r_xpmstr(char* field, int field_length, int catalog, int number)
{
    const CatalogMessage* m = session().catalogs().find(catalog, number);
    return put_field(m ? m->text : std::string(), field, field_length);
}
void r_xpslog(const char* format, int count, const qel::MessageArg* args)
{
    Session& s = session();
    s.log_line('I', s.format_printf(format, count, args));
}
int r_xpsstr(char* field, int field_length, const char* format, int count, const qel::MessageArg* args)
{
    return put_field(session().format_printf(format, count, args), field, field_length);
}
void r_xprrlog(int, int code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
    const auto masked = static_cast<std::uint32_t>(code) & qel::host_code_mask;
    int number = 42;  // a host return code without a text of its own
    if (masked == static_cast<std::uint32_t>(qel::host_no_method)) number = 40;
    else if (masked == 0x80008026u) number = 41;
    session().host_note(number, {hex});
}
int r_wkread(int catalog, int number, char* field, int field_length)
{
    const CatalogMessage* m = session().catalogs().find(catalog, number);
    if (m == nullptr) return host_no_message;
    return put_field(m->text, field, field_length);
}
int r_xpopen(void*) { return 0; }
int r_xpoutl(void*, void*) { return 0; }
int r_xpselec(int, int channel)
{
    Session& s = session();
    int previous = s.channel();
    s.set_channel(channel < 0 ? -channel : channel);
    return previous;
}
int r_xpskip(int lines)
{
    Session& s = session();
    for (int i = 0; i < lines && i < 1000; ++i) s.listing_line(i == 0 ? s.take_pending_line() : std::string());
    return 0;
}
int r_xpfmtc(int, const char* text, int length, int column)
{
    if (text == nullptr || length <= 0 || column < 1 || column > 32767) return 1;
    session().put_pending(column - 1, std::string(text, static_cast<std::size_t>(length)));
    return 0;
}
int r_xpopget(int item)
{
    Session& s = session();
    switch (item) {
    case 1: {
        const std::string* c = s.option_text("CENTER");
        return c == nullptr || *c != "0" ? 1 : 0;
    }
    case 5: return s.line_size();
    default: return 0;
    }
}
int r_xplleft(std::uint8_t* page_state)
{
    Session& s = session();
    if (page_state) *page_state = 0;  // this host always breaks the page after a plot
    return s.lines_left_for_output();
}
int r_xpmstra(char* field, int field_length, int catalog, int number, int count, const qel::MessageArg* args)
{
    Session& s = session();
    const CatalogMessage* m = s.catalogs().find(catalog, number);
    std::string text, mismatch;
    if (m == nullptr || !fill_message(*m, count, args, &text, &mismatch)) {
        // a missing text or a wrong argument list is reported as xpmlog reports it
        s.log_message(catalog, number, count, args);
        text.clear();
    }
    return put_field(text, field, field_length);
}
int r_xpprnl(int) { return session().line_size(); }
int r_xplogl(int) { return session().line_size(); }
int r_xpmsgl(int) { return session().line_size(); }
int r_xpline(const char* text, int length)
{
    Session& s = session();
    std::string line = text == nullptr ? std::string()
                       : length < 0    ? std::string(text)
                                       : std::string(text, static_cast<std::size_t>(length));
    if (s.channel() == 1) s.log_line('I', line);
    else s.listing_line(line);
    return 0;
}
int r_xoptbgt(const char* name, int* value)
{
    const std::string* text = session().option_text(name ? name : "");
    if (text == nullptr) return host_no_option;
    if (value) *value = (*text == "1") ? 1 : 0;
    return 0;
}
int r_xoptcgt(const char* name, char* field, int field_length, int* length)
{
    const std::string* text = session().option_text(name ? name : "");
    if (text == nullptr) return host_no_option;
    put_field(*text, field, field_length);
    if (length) *length = static_cast<int>(text->size());  // the full length, so a caller can ask again with room
    return 0;
}
int r_wzsxupr(const char* source, char* destination, int length)
{
    for (int i = 0; i < length; ++i) destination[i] = static_cast<char>(char_tables.fold[static_cast<unsigned char>(source[i])]);
    return 0;
}
int r_wzsxeqn(const char* a, int length_a, const char* b, int length_b)
{
    if (length_a != length_b) return 0;
    for (int i = 0; i < length_a; ++i)
        if (char_tables.fold[static_cast<unsigned char>(a[i])] != char_tables.fold[static_cast<unsigned char>(b[i])]) return 0;
    return 1;
}
int r_wzstrup(char* text, int length) { return r_wzsxupr(text, text, length); }
void* r_xtanch() { return nullptr; }
int r_xttksp(void*, int, int) { return 0; }

}  // namespace

Session& current_session() { return session(); }

void put_core_routines(qel::HostRoutines& r)
{
    r.xexit = r_xexit;
    r.xytabrt = r_xytabrt;
    r.xebug = r_xebug;
    r.xytmath = r_xytmath;
    r.wtresum = r_wtresum;
    r.xymerr = r_xymerr;
    r.xmpoolc = r_xmpoolc;
    r.xmpoold = r_xmpoold;
    r.xymheap = r_xymheap;
    r.xmemmsg = r_xmemmsg;
    r.xpmlog = r_xpmlog;
    r.xpmstr = r_xpmstr;
    r.xpslog = r_xpslog;
    r.xpsstr = r_xpsstr;
    r.xprrlog = r_xprrlog;
    r.wkread = r_wkread;
    r.xpopen = r_xpopen;
    r.xpoutl = r_xpoutl;
    r.xpselec = r_xpselec;
    r.xpskip = r_xpskip;
    r.xpprnl = r_xpprnl;
    r.xplogl = r_xplogl;
    r.xpmsgl = r_xpmsgl;
    r.xpline = r_xpline;
    r.xoptbgt = r_xoptbgt;
    r.xoptcgt = r_xoptcgt;
    r.wzsxupr = r_wzsxupr;
    r.wzsxeqn = r_wzsxeqn;
    r.wzsxoff = host_wzsxoff;
    r.wzstrup = r_wzstrup;
    r.xtanch = r_xtanch;
    r.xttksp = r_xttksp;
    r.ztrebld = host_ztrebld;
    r.ztrelst = host_ztrelst;
    // ---- task resources and sibling modules (qelhost/core) ----
    r.xytngl = task_xytngl;
    r.wtrscrt = task_wtrscrt;
    r.wtrsset = task_wtrsset;
    r.wtrsexit = task_wtrsexit;
    r.wiinstl = task_wiinstl;
    // ---- locale items and calendar (qelhost/core) ----
    r.wzsxglc = host_wzsxglc;
    r.wzsxplc = host_wzsxplc;
    r.wzsxmov = host_wzsxmov;
    r.zwekday = host_zwekday;
    r.zjuldat = host_zjuldat;
    r.zymdjul = host_zymdjul;
    r.zmdy = host_zmdy;
    r.zhour = host_zhour;
    r.zminute = host_zminute;
    r.zsecond = host_zsecond;
    r.zdatprt = host_zdatprt;
    r.wzdttme = host_wzdttme;
    r.wzifmn = host_wzifmn;
    r.xpfmtc = r_xpfmtc;
    r.xpopget = r_xpopget;
    r.xplleft = r_xplleft;
    r.xpmstra = r_xpmstra;
}

std::string message_directory()
{
    if (const char* dir = std::getenv("QEL_MESSAGE_DIR"); dir && *dir) return dir;
    return QEL_MESSAGE_DIR;
}

// The core's part of a new session: it becomes the current one, with its options, tables,
// global control block and first pools.
void Session::start_core(const qel::HostRoutines* routines)
{
    previous_ = current_;
    current_ = this;
    tune_malloc();

    options_ = {{"LINESIZE", "132"}, {"PAGESIZE", "60"}, {"FORMCHAR", "|----|+|---+=|-/\\<>*"},
                {"GSTYLE", "1"},     {"DEBUG", ""},      {"DATE", "0"},
                {"NUMBER", "1"},     {"CENTER", "1"},    {"GRAPHICS", "1"}};
    if (const char* failing = std::getenv("QEL_FAIL_INSTALL"); failing && *failing) set_failing_installs(failing);

    translation_.table[0] = char_tables.identity;
    translation_.table[1] = char_tables.lower;
    translation_.table[2] = char_tables.fold;
    translation_.table[3] = char_tables.identity;
    translation_.table[4] = char_tables.identity;
    encoding_ = {0, 1};
    locale_.encoding = &encoding_;
    missing_.missing = qel::missing_value;

    gcb_.routines = routines;
    gcb_.task = &task_;
    gcb_.case_fold = char_tables.fold;
    gcb_.translation = &translation_;
    gcb_.locale = &locale_;
    gcb_.missing = &missing_;
    gcb_.kernel_handle = 0x51454C;  // any nonzero word: modules only hand it back
    gcb_.global_pool = create_pool(0, 1024, global_pool_kind);
    task_.task_allocator = create_pool(0, 1024, task_allocator_kind);
    heap_pool_ = create_pool(0, 1024, heap_pool_kind);
    // Faults are set after the session starts: count from here so the counts and the
    // fault numbers agree.
    creation_counts_.clear();
    request_counts_.clear();
}

// The core's part of a session's end: every pool freed and the session before it current again.
void Session::end_core()
{
    for (auto& pool : pools_)
        for (auto& block : pool->blocks) free_block(block.first, block.second);
    pools_.clear();
    drop_spare_mappings();
    release_memory_reserve();
    current_ = previous_;
}

void StepSource::position(std::size_t offset, int* line, int* column) const
{
    int l = 1, c = 1;
    for (std::size_t i = 0; i < offset && i < program.size(); ++i) {
        if (program[i] == '\n') {
            ++l;
            c = 1;
        } else {
            ++c;
        }
    }
    *line = l;
    *column = c;
}

void Session::set_message_directory(const std::string& directory) { catalogs_->set_directory(directory); }

// ---------------------------------------------------------------------------------------
// steps
// ---------------------------------------------------------------------------------------

int Session::run_step(qel::ModuleEntryRoutine entry, const std::string& procedure_name)
{
    in_step_ = true;
    ++step_number_;
    step_first_error_ = static_cast<long long>(error_count_);
    placed_ = std::string();
    step_memory_messages_ = 0;
    step_refused_requests_ = 0;
    take_memory_reserve();
    int rc = 0;
    bool aborted = false, out_of_memory = false;
    try {
        entry();
    } catch (const StepEnd& end) {
        rc = end.code;
        aborted = end.aborted;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
        rc = qel::return_code::memory_shortage;
    }
    end_step(procedure_name, aborted, out_of_memory, rc);
    return rc;
}

void Session::end_step_cleanup()
{
    for (auto it = pools_.begin(); it != pools_.end();) {
        HostPool& pool = **it;
        if (pool.step == step_number_) {
            for (auto& block : pool.blocks) free_block(block.first, block.second);
            it = pools_.erase(it);
            continue;
        }
        // The task allocator and the heap pool serve one step at a time.
        if (pool.kind == task_allocator_kind || pool.kind == heap_pool_kind) {
            for (auto b = pool.blocks.begin(); b != pool.blocks.end();) {
                if (b->second.step == step_number_) {
                    free_block(b->first, b->second);
                    b = pool.blocks.erase(b);
                } else {
                    ++b;
                }
            }
        }
        ++it;
    }
    drop_spare_mappings();
}

// ---------------------------------------------------------------------------------------
// pools
// ---------------------------------------------------------------------------------------

bool Session::fault_hits(int kind, bool creation)
{
    ++(creation ? creation_counts_ : request_counts_)[kind];
    bool hit = false;
    for (auto& fault : faults_) {
        if (fault.kind != kind || fault.creation != creation) continue;
        if (++fault.seen == fault.nth) hit = true;
    }
    if (hit) ++step_refused_requests_;
    return hit;
}

bool Session::parse_pool_faults(const std::string& spec, std::string* error)
{
    // A comma-separated list of KIND:N (fail the N-th allocation from pools created with
    // flags KIND) or create-KIND:N (fail the N-th creation of such a pool).
    std::size_t start = 0;
    while (start <= spec.size()) {
        std::size_t end = spec.find(',', start);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        PoolFault fault{};
        if (item.rfind("create-", 0) == 0) {
            fault.creation = true;
            item.erase(0, 7);
        }
        std::size_t colon = item.find(':');
        char* stop = nullptr;
        long kind = (colon == std::string::npos || colon == 0) ? -1 : std::strtol(item.c_str(), &stop, 10);
        long nth = -1;
        if (colon != std::string::npos && stop == item.c_str() + colon) {
            nth = std::strtol(item.c_str() + colon + 1, &stop, 10);
            if (*stop != '\0') nth = -1;
        }
        if (kind < 0 || kind > 0x7FFFFFFF || nth < 1) {
            *error = "'" + item + "' is not KIND:N or create-KIND:N with N of at least 1";
            return false;
        }
        fault.kind = static_cast<int>(kind);
        fault.nth = nth;
        faults_.push_back(fault);
    }
    return true;
}

qel::MemoryPool* Session::create_pool(std::size_t, std::size_t, int flags)
{
    if (fault_hits(flags, true)) return nullptr;
    auto pool = std::make_unique<HostPool>();
    pool->session = this;
    pool->kind = flags;
    pool->step = in_step_ ? step_number_ : 0;
    pool->head.allocate = pool_allocate_thunk;
    pool->head.release = pool_release_thunk;
    pool->head.host_state = pool.get();
    pools_.push_back(std::move(pool));
    return &pools_.back()->head;
}

void Session::delete_pool(qel::MemoryPool* pool)
{
    if (pool == nullptr) return;
    auto it = std::find_if(pools_.begin(), pools_.end(), [&](const auto& p) { return &p->head == pool; });
    if (it == pools_.end()) {
        host_error(qel::msg::host::procedure_module_asked_delete, {});
        return;
    }
    for (auto& block : (*it)->blocks) free_block(block.first, block.second);
    pools_.erase(it);
}

void* Session::pool_allocate(HostPool* pool, std::size_t size, int flags)
{
    if (fault_hits(pool->kind, false)) return nullptr;
    std::size_t n = size == 0 ? 1 : size;
    PoolBlock kept;
    kept.step = in_step_ ? step_number_ : 0;
    void* block = n >= mapped_block_least         ? map_block(n, (flags & qel::pool_zero_fill) != 0, &kept.mapped)
                  : (flags & qel::pool_zero_fill) ? std::calloc(1, n)
                                                  : std::malloc(n);
    if (block == nullptr) {
        ++step_refused_requests_;
        return nullptr;
    }
    pool->blocks.emplace(block, kept);
    return block;
}

int Session::pool_release(HostPool* pool, void* block)
{
    auto it = pool->blocks.find(block);
    if (it == pool->blocks.end()) return host_bad_block;  // not ours, or released already
    free_block(block, it->second);
    pool->blocks.erase(it);
    return 0;
}

std::size_t Session::live_pool_count() const { return pools_.size(); }

std::size_t Session::live_block_count() const
{
    std::size_t n = 0;
    for (const auto& pool : pools_) n += pool->blocks.size();
    return n;
}

// ---------------------------------------------------------------------------------------
// messages and log
// ---------------------------------------------------------------------------------------

void Session::log_line(char severity, const std::string& text)
{
    if (severity == 'E') ++error_count_;
    if (log_ == nullptr) return;
    switch (severity) {
    case 'N': *log_ << "NOTE: "; break;
    case 'W': *log_ << "WARNING: "; break;
    case 'E': *log_ << "ERROR: "; break;
    default: break;
    }
    // A control character of user text (a data value, a title) is written escaped, so that
    // every line of the log is the program's own: a value "x\nERROR: ..." cannot start a
    // line. Flushed at each line: a run that is stopped leaves a log of how far it came.
    *log_ << escaped_controls(text) << '\n' << std::flush;
}

void Session::log_memory_shortage() noexcept
{
    static const char fixed[] = "Out of memory: a message could not be put together, so the log is incomplete.";
    const char* text = fixed;
    try {
        // catalog 1 is read by then (the step's own messages): finding it takes no storage
        if (const CatalogMessage* m = catalogs_->find(host_catalog, 16); m != nullptr && m->placeholders.empty()) text = m->text.c_str();
    } catch (...) {
    }
    ++error_count_;
    host_error_written_ = true;
    if (in_step_) ++step_memory_messages_;
    if (log_ != nullptr) {
        try {
            *log_ << "ERROR: " << text << '\n' << std::flush;
        } catch (...) {
        }
    }
    try {
        LoggedMessage logged;
        logged.catalog = host_catalog;
        logged.number = 16;
        logged.severity = 'E';
        logged.text = text;
        keep_message(std::move(logged));
    } catch (...) {
    }
}

void Session::take_memory_reserve() noexcept
{
    // 1 MB: the memory message, the notes of a step's end and its clean-up
    if (memory_reserve_ == nullptr) memory_reserve_ = std::malloc(std::size_t{1} << 20);
}

void Session::release_memory_reserve() noexcept
{
    std::free(memory_reserve_);
    memory_reserve_ = nullptr;
}

void Session::keep_notes_out(std::ostream* ids)
{
    notes_kept_ = false;
    message_ids_ = ids;
    if (ids != nullptr) {
        for (const LoggedMessage& m : messages_) *ids << m.catalog << '/' << m.number << '\n';
        ids->flush();
    }
    std::erase_if(messages_, [](const LoggedMessage& m) { return m.severity == 'N' || m.severity == 'I'; });
}

void Session::keep_message(LoggedMessage&& logged)
{
    // flushed at each id, as the log is at each line: a stopped run's ids say how far it came,
    // and the stop's own id (written by the signal's handler) comes after them
    if (message_ids_ != nullptr) *message_ids_ << logged.catalog << '/' << logged.number << '\n' << std::flush;
    if (notes_kept_ || (logged.severity != 'N' && logged.severity != 'I')) messages_.push_back(std::move(logged));
}

void Session::log_message(int catalog, int number, int count, const qel::MessageArg* args)
{
    // A message that cannot be put together for want of memory is replaced by the memory
    // message: the run must say it ran short, not end.
    try {
        put_message(catalog, number, count, args);
    } catch (const std::bad_alloc&) {
        log_memory_shortage();
    }
}

void Session::put_message(int catalog, int number, int count, const qel::MessageArg* args)
{
    LoggedMessage logged;
    logged.catalog = catalog;
    logged.number = number;
    for (int i = 0; i < count; ++i) logged.args.push_back(message_arg_text(args[i]));

    const CatalogMessage* message = catalogs_->find(catalog, number);
    if (message == nullptr) {
        std::string text = "Message " + std::to_string(catalog) + "/" + std::to_string(number) + " has no text in the catalogs";
        for (std::size_t i = 0; i < logged.args.size(); ++i) text += (i ? ", " : "; arguments: ") + logged.args[i];
        text += '.';
        logged.severity = 'W';
        logged.text = text;
        log_line('W', text);
        keep_message(std::move(logged));
        return;
    }
    std::string text, mismatch;
    if (!fill_message(*message, count, args, &text, &mismatch)) {
        logged.severity = 'E';
        logged.text = "Message " + std::to_string(catalog) + "/" + std::to_string(number) + " " + mismatch + ".";
        log_line('E', logged.text);
        host_error_written_ = true;
        keep_message(std::move(logged));
        return;
    }
    logged.severity = message->severity;
    logged.text = text;
    if (in_step_ && catalog != host_catalog && (message->severity == 'N' || message->severity == 'W' || message->severity == 'E'))
        place_in_step();
    log_line(message->severity, text);
    keep_message(std::move(logged));
}

// A module's notes, warnings and errors carry no BY group, variable or cell of their own: when
// the place in the step's output has changed since the last one, a line naming it goes
// first. It is not a message of its own (the message ids stay those of the module).
void Session::place_in_step()
{
    std::string place = step_place();
    if (place.empty() || place == placed_) return;
    const CatalogMessage* line = catalogs_->find(host_catalog, 71);
    qel::MessageArg arg = qel::message_arg(place.c_str());
    std::string text, mismatch;
    if (line == nullptr || !fill_message(*line, 1, &arg, &text, &mismatch)) return;
    log_line('I', text);
    placed_ = std::move(place);
}

namespace {
std::vector<qel::MessageArg> text_args(const std::vector<std::string>& texts)
{
    std::vector<qel::MessageArg> args;
    for (const auto& t : texts)
        args.push_back(qel::MessageArg{qel::MessageArgKind::text, static_cast<std::int32_t>(t.size()), 0, 0.0, t.c_str()});
    return args;
}
}  // namespace

void Session::host_note(int number, std::initializer_list<std::string> texts)
{
    try {
        std::vector<std::string> kept(texts);
        auto args = text_args(kept);
        put_message(host_catalog, number, static_cast<int>(args.size()), args.data());
    } catch (const std::bad_alloc&) {
        log_memory_shortage();
    }
}

void Session::memory_message(std::size_t size)
{
    // size 0: a pool could not be made
    if (size == 0) host_note(qel::msg::host::out_memory_memory_pool, {});
    else host_note(qel::msg::host::out_memory_request_bytes, {std::to_string(size)});
    if (in_step_) ++step_memory_messages_;
}

void Session::host_error(int number, std::initializer_list<std::string> texts)
{
    host_note(number, texts);
    host_error_written_ = true;
}

std::string Session::format_printf(const char* format, int count, const qel::MessageArg* args)
{
    // A small printf over typed arguments: a directive whose argument is missing or of
    // another kind prints "?" instead of reading what is not there.
    std::string out;
    if (format == nullptr) return out;
    int next = 0;
    auto take = [&](qel::MessageArgKind kind) -> const qel::MessageArg* {
        if (next >= count || args[next].kind != kind) {
            ++next;
            return nullptr;
        }
        return &args[next++];
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        std::string spec = "%";
        while (*p && std::strchr("-+ #0", *p)) spec += *p++;
        bool star = false;
        if (*p == '*') {
            star = true;
            ++p;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
        }
        if (*p == '.') {
            spec += *p++;
            while (std::isdigit(static_cast<unsigned char>(*p))) spec += *p++;
        }
        while (*p == 'l' || *p == 'h') ++p;
        char conversion = *p;
        char buffer[512];
        switch (conversion) {
        case 'z':  // the host's line-prefix directive carries no text of its own
            break;
        case 'd':
        case 'i': {
            const qel::MessageArg* a = take(qel::MessageArgKind::integer);
            if (!a) {
                out += '?';
                break;
            }
            spec += "lld";
            std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<long long>(a->integer));
            out += buffer;
            break;
        }
        case 'g':
        case 'f':
        case 'e':
        case 'G':
        case 'E': {
            const qel::MessageArg* a = take(qel::MessageArgKind::number);
            if (!a) {
                out += '?';
                break;
            }
            const std::size_t point = spec.find('.');
            const int precision = point == std::string::npos ? -1 : std::atoi(spec.c_str() + point + 1);
            if (conversion == 'f' && precision > 17 && std::isfinite(a->number)) {
                // A precision beyond what a double holds: at most 8 significant digits,
                // trailing zeros dropped, in fixed notation.
                const double magnitude = std::fabs(a->number);
                const int integer_digits = magnitude < 1 ? 1 : static_cast<int>(std::floor(std::log10(magnitude))) + 1;
                std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(8 - integer_digits, 0, 17), a->number);
                std::string digits = buffer;
                if (digits.find('.') != std::string::npos) {
                    while (!digits.empty() && digits.back() == '0') digits.pop_back();
                    if (!digits.empty() && digits.back() == '.') digits.pop_back();
                }
                spec.erase(point);
                spec += 's';
                std::snprintf(buffer, sizeof buffer, spec.c_str(), digits.c_str());
                out += buffer;
                break;
            }
            spec += conversion;
            std::snprintf(buffer, sizeof buffer, spec.c_str(), a->number);
            out += buffer;
            break;
        }
        case 's': {
            long long limit = -1;
            if (star) {
                const qel::MessageArg* n = take(qel::MessageArgKind::integer);
                if (!n) {
                    out += '?';
                    break;
                }
                limit = n->integer;
            }
            const qel::MessageArg* a = take(qel::MessageArgKind::text);
            if (!a) {
                out += '?';
                break;
            }
            std::string text = message_arg_text(*a);
            if (limit >= 0 && static_cast<std::size_t>(limit) < text.size()) text.resize(static_cast<std::size_t>(limit));
            // a width pads; a precision-free %8s of a longer text keeps it whole
            int width = spec.size() > 1 ? std::atoi(spec.c_str() + 1 + (spec[1] == '-')) : 0;
            if (static_cast<int>(text.size()) < width) {
                std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
                text = spec.find('-') != std::string::npos ? text + pad : pad + text;
            }
            out += text;
            break;
        }
        default: out.append(start, static_cast<std::size_t>(p - start) + (*p ? 1 : 0)); break;
        }
        if (*p == '\0') break;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// options
// ---------------------------------------------------------------------------------------

namespace {
bool is_boolean_option(const std::string& name)
{
    return name == "GSTYLE" || name == "DATE" || name == "NUMBER" || name == "CENTER" || name == "GRAPHICS";
}
}  // namespace

bool Session::set_option(const std::string& raw_name, const std::string& value, std::string* error)
{
    std::string name = upper(raw_name);
    if (name == "LINESIZE" || name == "LS" || name == "PAGESIZE" || name == "PS") {
        bool line = name[0] == 'L';
        char* stop = nullptr;
        long n = std::strtol(value.c_str(), &stop, 10);
        long lo = line ? 64 : 15, hi = line ? 256 : 32767;
        if (value.empty() || *stop != '\0' || n < lo || n > hi) {
            *error = "option " + std::string(line ? "LINESIZE" : "PAGESIZE") + "=" + value + " is not a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi);
            return false;
        }
        options_[line ? "LINESIZE" : "PAGESIZE"] = std::to_string(n);
        return true;
    }
    if (name == "FORMCHAR" || name == "DEBUG") {
        options_[name] = value;
        return true;
    }
    if (is_boolean_option(name)) {
        std::string v = upper(value);
        if (v == "1" || v == "YES" || v == "ON") return set_boolean_option(name, true, error);
        if (v == "0" || v == "NO" || v == "OFF") return set_boolean_option(name, false, error);
        *error = "option " + name + " takes no value; write " + name + " or NO" + name;
        return false;
    }
    *error = "unknown system option " + name;
    return false;
}

bool Session::set_boolean_option(const std::string& raw_name, bool value, std::string* error)
{
    std::string name = upper(raw_name);
    if (!is_boolean_option(name)) {
        if (name.rfind("NO", 0) == 0 && is_boolean_option(name.substr(2))) return set_boolean_option(name.substr(2), !value, error);
        // an option that takes a value, given as a switch: its value was left out
        if (name == "LINESIZE" || name == "LS" || name == "PAGESIZE" || name == "PS" || name == "FORMCHAR" || name == "DEBUG") {
            *error = "option " + name + " needs a value: write " + name + "=VALUE";
            return false;
        }
        *error = "unknown system option " + name;
        return false;
    }
    options_[name] = value ? "1" : "0";
    return true;
}

const std::string* Session::option_text(const std::string& name) const
{
    auto it = options_.find(upper(name));
    return it == options_.end() ? nullptr : &it->second;
}

int Session::line_size() const { return std::atoi(options_.at("LINESIZE").c_str()); }
int Session::page_size() const { return std::atoi(options_.at("PAGESIZE").c_str()); }

// ---------------------------------------------------------------------------------------
// listing
// ---------------------------------------------------------------------------------------

PageMarks Session::page_marks()
{
    PageMarks marks;
    marks.number = options_["NUMBER"] == "1";
    if (options_["DATE"] == "1") {
        if (run_date_.empty()) {
            // SOURCE_DATE_EPOCH (seconds, UTC) gives a listing that does not change from run to run
            std::time_t now = std::time(nullptr);
            const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
            char* stop = nullptr;
            const long long epoch = fixed && *fixed ? std::strtoll(fixed, &stop, 10) : 0;
            const bool use_fixed = fixed && *fixed && *stop == '\0' && epoch >= 0;
            if (use_fixed) now = static_cast<std::time_t>(epoch);
            std::tm parts{};
            char text[32] = "";
            if ((use_fixed ? gmtime_r(&now, &parts) : localtime_r(&now, &parts)) != nullptr)
                std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
            run_date_ = text;
        }
        marks.date = run_date_;
    }
    return marks;
}

void Session::listing_line(const std::string& text)
{
    listing_.set_marks(page_marks());
    listing_.write_line(text, line_size(), page_size(), titles_, footnotes_);
    if (plot_capture_) plot_capture_->push_back(listing_text(text, line_size()));
}

void Session::put_pending(int at, const std::string& text)
{
    if (pending_line_.size() < static_cast<std::size_t>(at) + text.size())
        pending_line_.resize(static_cast<std::size_t>(at) + text.size(), ' ');
    pending_line_.replace(static_cast<std::size_t>(at), text.size(), text);
}

std::string Session::take_pending_line()
{
    std::string line;
    line.swap(pending_line_);
    return line;
}

int Session::lines_left_for_output() const
{
    const int size = page_size();
    if (!listing_.page_ends(size)) return listing_.lines_left(size);
    return std::max(0, size - static_cast<int>(titles_.size()) - 1);  // the titles and the blank line under them
}

std::string listing_text(const std::string& line, int line_size)
{
    // Control bytes would move the printer (a form feed starts a page): they show as '?'.
    // The cut at the line size never splits a UTF-8 sequence.
    std::size_t end = std::min(line.size(), static_cast<std::size_t>(std::max(0, line_size)));
    if (end < line.size())
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    std::string text = line.substr(0, end);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void Listing::start_page(int line_size, const std::map<int, std::string>& titles)
{
    if (out_ == nullptr) return;
    if (page_ > 0) *out_ << '\f';
    ++page_;
    line_on_page_ = 0;
    bool first = true;
    for (const auto& [number, text] : titles) {
        std::string line = text;
        if (first) {
            // the date and the page number stand at the right end of the first title line
            std::string marks = marks_.date;
            if (marks_.number) marks += (marks.empty() ? "" : "  ") + std::to_string(page_);
            int width = std::max(line_size, static_cast<int>(line.size() + marks.size() + (marks.empty() ? 0 : 1)));
            int left = (width - static_cast<int>(line.size())) / 2;
            line = std::string(static_cast<std::size_t>(std::max(0, left)), ' ') + line;
            line.resize(static_cast<std::size_t>(width - static_cast<int>(marks.size())), ' ');
            line += marks;
            first = false;
        } else {
            int left = (line_size - static_cast<int>(line.size())) / 2;
            line = std::string(static_cast<std::size_t>(std::max(0, left)), ' ') + line;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        *out_ << line << '\n';
        ++line_on_page_;
        (void)number;
    }
    *out_ << '\n';
    ++line_on_page_;
}

void Listing::write_line(const std::string& line, int line_size, int page_size, const std::map<int, std::string>& titles,
                         const std::map<int, std::string>&)
{
    if (out_ == nullptr) return;
    if (page_ == 0 || line_on_page_ == 0 || line_on_page_ >= page_size) start_page(line_size, titles);
    *out_ << listing_text(line, line_size) << '\n';
    ++line_on_page_;
}

void Listing::skip(int lines, int line_size, int page_size, const std::map<int, std::string>& titles,
                   const std::map<int, std::string>& footnotes)
{
    for (int i = 0; i < lines; ++i) write_line("", line_size, page_size, titles, footnotes);
}

}  // namespace qelhost
