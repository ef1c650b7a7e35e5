// The read-ahead of an input data set (see readahead.h).
//
// Numeric cells are parsed by the workers; a character cell is kept as its place in the
// file, and the step's thread stores it (so that a cut to the variable's length is noted
// once, from the step's thread).
//
// The ring's memory is one block of the step's heap pool; the workers never allocate.
// Chunks are cut at line ends, which are record ends only where no quote precedes them:
// a worker that meets a quote in its chunk ends the read-ahead there, and the step's
// thread reads directly from that chunk's start on. The workers are stopped and joined
// before the data set's file is closed or the block given back (ReadAheadStop, run when
// the data set's state goes, at the step's end at the latest).
#include "qelhost/data/readahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "host/keys.h"
#include "qelhost/core/session.h"
#include "qelhost/core/stop_signals.h"
#include "qelhost/data/datasets.h"
#include "qelhost/data/formats.h"
#include "qelhost/data/services.h"

namespace qelhost {

namespace {

constexpr std::size_t most_variables = 64;
constexpr unsigned most_workers = 4;
// Bytes of parsed values a chunk aims at (sets the rows per chunk); the ring of chunks
// stays a few megabytes, small beside the value lists of a large single group.
constexpr std::size_t chunk_value_bytes = std::size_t{128} << 10;
// Starts beyond this many that paid off poorly (rewinds, jumps between groups) end the
// read-ahead of a data set.
constexpr int free_starts = 4;

struct Slot {
    std::atomic<std::size_t> ready{0};  // the chunk's sequence number + 1 once filled
    AheadChunk rows;
};

// A character cell's place in a value slot: its offset from the chunk's start and its
// length, in the slot's 64 bits.
constexpr int place_length_bits = 24;
constexpr std::uint64_t place_most_length = (std::uint64_t{1} << place_length_bits) - 1;
constexpr std::uint64_t place_most_offset = (std::uint64_t{1} << (64 - place_length_bits)) - 1;

double cell_value(std::string_view cell)
{
    double x;
    return parse_number_cell(cell, &x) == CellKind::not_a_number ? qel::missing_value : x;
}

// Cuts [first, last) at the commas as the plain-record reader does (a CR before a comma or
// the end goes); gives the number of fields, counting no further than limit.
std::size_t split_line(const char* first, const char* last, std::string_view* cells, std::size_t limit)
{
    std::size_t n = 0;
    for (const char* p = first;;) {
        const char* e = p;
        while (e < last && *e != ',') ++e;
        const char* end = e > p && e[-1] == '\r' ? e - 1 : e;
        cells[n++] = std::string_view(p, static_cast<std::size_t>(end - p));
        if (n == limit || e == last) return n;
        p = e + 1;
    }
}

}  // namespace

struct ReadAhead {
    Session* session = nullptr;
    void* block = nullptr;
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t nv = 0;
    bool skip_blank_lines = false;  // more than one variable: blank lines are no records
    bool all_numeric = false;
    const char* text_variable = nullptr;  // per variable: 1 for character variables
    bool quote_free = false;              // the open pass saw no quote in the file
    std::size_t chunk_bytes = 0;
    std::size_t chunk_rows = 0;  // rows a chunk aims at
    std::size_t capacity = 0;    // rows a slot holds
    unsigned worker_count = 0;
    unsigned slot_count = 0;
    Slot* slots = nullptr;

    std::mutex mutex;
    std::condition_variable work_changed;  // workers wait for room in the ring
    std::condition_variable chunk_ready;   // the reader waits for its chunk
    // changed under the mutex (the atomic ones are also looked at without it, see find_row)
    std::atomic<std::size_t> next_seq{0};  // the next chunk to hand out
    std::size_t next_cut = 0;              // where it begins
    std::atomic<std::size_t> released{0};  // chunks the reader is done with (changed by the reader alone)
    bool stop = false;
    bool ended = false;  // a quoted chunk: no further cuts can be trusted
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> idle{0};  // workers waiting for room
    std::atomic<bool> stop_now{false};
    std::thread workers[most_workers];

    // The reader's fields change on every row: kept off the cache lines the workers write.
    char apart[64];
    std::size_t chunk = 0;          // the sequence number of the reader's chunk
    AheadReader* reader = nullptr;  // in the data set's state: the chunk's slot once filled, the row expected next
    int starts = 0;
};

namespace {

// The end of the chunk that begins at `begin`: a line start some chunk_bytes on. Blank
// lines just before it go to the next chunk, so that a record's blank lines never lie
// across a chunk edge.
std::size_t cut_after(const ReadAhead* a, std::size_t begin)
{
    const char* d = a->data;
    const std::size_t at = begin + a->chunk_bytes;
    if (at >= a->size) return a->size;
    const void* line_end = std::memchr(d + at - 1, '\n', a->size - (at - 1));
    if (line_end == nullptr) return a->size;
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(line_end) - d) + 1;
    if (end >= a->size || !a->skip_blank_lines) return end;
    std::size_t e = end;
    for (;;) {
        // the line before e: "\n" or "\r\n" alone is blank
        if (e - 1 == begin || d[e - 2] == '\n') e -= 1;
        else if (d[e - 2] == '\r' && (e - 2 == begin || d[e - 3] == '\n')) e -= 2;
        else break;
        if (e == begin) return end;  // blank lines only: the worker leaves them to the reader
    }
    return e;
}

// Parses the records of the slot's chunk, stopping (and leaving the rest to the reader) at
// a record the plain reading does not give, at blank lines up to the chunk's end, or when
// the slot is full; false when told to stop.
bool fill_slot(ReadAhead* a, AheadChunk& s)
{
    const char* d = a->data;
    const std::size_t nv = a->nv;
    s.count = 0;
    s.covered = s.begin;
    s.quoted = !a->quote_free && std::memchr(d + s.begin, '"', s.end - s.begin) != nullptr;
    if (s.quoted) return true;
    std::string_view cells[most_variables + 1];
    std::size_t offset = s.begin;
    while (offset < s.end && s.count < a->capacity) {
        if ((s.count & 1023) == 1023 && a->stop_now.load(std::memory_order_relaxed)) return false;
        const std::size_t record = offset;
        std::uint32_t lines = 0;
        const char* line_end;
        std::size_t fields;
        for (;;) {
            line_end = static_cast<const char*>(std::memchr(d + offset, '\n', s.end - offset));
            const char* last = line_end != nullptr ? line_end : d + s.end;  // no line end: the file's end
            fields = split_line(d + offset, last, cells, nv + 1);
            if (!(a->skip_blank_lines && fields == 1 && cells[0].empty())) break;
            if (line_end == nullptr) break;
            ++lines;
            offset = static_cast<std::size_t>(line_end - d) + 1;
            if (offset >= s.end) break;
        }
        if (fields != nv || (a->skip_blank_lines && fields == 1 && cells[0].empty()) || offset >= s.end) {
            s.covered = record;
            return true;
        }
        double* values = s.values + s.count * nv;
        if (a->all_numeric) {
            for (std::size_t k = 0; k < nv; ++k) values[k] = cell_value(cells[k]);
        } else {
            bool placed = true;
            for (std::size_t k = 0; k < nv; ++k) {
                if (!a->text_variable[k]) {
                    values[k] = cell_value(cells[k]);
                    continue;
                }
                const auto at = static_cast<std::uint64_t>(cells[k].data() - (d + s.begin));
                const std::uint64_t length = cells[k].size();
                placed = placed && at <= place_most_offset && length <= place_most_length;
                const std::uint64_t place = at << place_length_bits | length;
                std::memcpy(&values[k], &place, sizeof place);
            }
            if (!placed) {
                s.covered = record;
                return true;
            }
        }
        offset = line_end != nullptr ? static_cast<std::size_t>(line_end - d) + 1 : a->size;
        s.next[s.count] = offset;
        s.lines[s.count] = lines + (line_end != nullptr ? 1 : 0);
        ++s.count;
    }
    s.covered = offset;
    return true;
}

void work(ReadAhead* a)
{
    for (;;) {
        std::size_t seq;
        Slot* s;
        {
            std::unique_lock<std::mutex> lock(a->mutex);
            while (!(a->stop || a->ended || a->next_cut >= a->size || a->next_seq < a->released + a->slot_count)) {
                ++a->idle;
                a->work_changed.wait(lock);
                --a->idle;
            }
            if (a->stop || a->ended || a->next_cut >= a->size) {
                --a->running;
                a->chunk_ready.notify_all();
                return;
            }
            seq = a->next_seq++;
            s = &a->slots[seq % a->slot_count];
            s->rows.begin = a->next_cut;
            s->rows.end = cut_after(a, s->rows.begin);
            a->next_cut = s->rows.end;
        }
        const bool done = fill_slot(a, s->rows);
        std::lock_guard<std::mutex> lock(a->mutex);
        if (done) {
            if (s->rows.quoted) {
                a->ended = true;
                a->work_changed.notify_all();
            }
            s->ready.store(seq + 1, std::memory_order_release);
        }
        a->chunk_ready.notify_all();
    }
}

void stop_workers(ReadAhead* a)
{
    {
        std::lock_guard<std::mutex> lock(a->mutex);
        a->stop = true;
        a->stop_now.store(true, std::memory_order_relaxed);
    }
    a->work_changed.notify_all();
    for (std::thread& w : a->workers)
        if (w.joinable()) w.join();
}

// (Re)starts the workers with the chunk that begins at `offset`; false when no thread can
// be had.
bool start_workers(ReadAhead* a, std::size_t offset)
{
    stop_workers(a);
    ++a->starts;
    for (unsigned i = 0; i < a->slot_count; ++i) a->slots[i].ready.store(0, std::memory_order_relaxed);
    a->next_seq = 0;
    a->next_cut = offset;
    a->released = 0;
    a->stop = a->ended = false;
    a->stop_now.store(false, std::memory_order_relaxed);
    a->running = 0;
    a->idle = 0;
    a->chunk = 0;
    a->reader->pos = 0;
    a->reader->current = nullptr;
    if (a->session->test_control().refuse_read_ahead_threads) return false;
    unsigned started = 0;  // (not `running`: on a small file the first may be done already)
    for (unsigned i = 0; i < a->worker_count; ++i) {
        {
            std::lock_guard<std::mutex> lock(a->mutex);
            ++a->running;
        }
        try {
            StopSignalsHeldBack held;  // the worker keeps them held: a stop is the main thread's
            a->workers[i] = std::thread(work, a);
            ++started;
        } catch (...) {
            std::lock_guard<std::mutex> lock(a->mutex);
            --a->running;
            a->chunk_ready.notify_all();
        }
    }
    return started > 0;
}

bool suits(const DataSetState& ds, std::size_t offset)
{
    if (ds.output || ds.temporary_copy || ds.session == nullptr || !ds.session->in_step()) return false;
    const std::size_t nv = ds.variables.size();
    return nv > 0 && nv <= most_variables && offset < ds.file.size() && ds.file.size() - offset >= ds.session->data().read_ahead_least;
}

std::size_t round_up(std::size_t n) { return (n + 15) / 16 * 16; }

ReadAhead* make_read_ahead(DataSetState& ds)
{
    qel::MemoryPool* pool = ds.session->heap_pool();
    if (pool == nullptr) return nullptr;
    const DataServices& settings = ds.session->data();
    const std::size_t nv = ds.variables.size();
    unsigned workers = settings.read_ahead_workers;
    if (workers == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        workers = cores > 1 ? cores - 1 : 1;
    }
    workers = std::min(workers, most_workers);
    std::size_t rows = settings.read_ahead_rows;
    if (rows == 0) rows = std::clamp<std::size_t>(chunk_value_bytes / (nv * sizeof(double) + 12), 1024, 16384);
    // chunks of about `rows` records of the file's mean length; a slot holds twice that
    const std::size_t length = ds.file.size() > ds.data_start ? ds.file.size() - ds.data_start : 0;
    const std::size_t mean = std::max<std::size_t>(1, length / static_cast<std::size_t>(std::max<std::int64_t>(1, ds.observation_count)));
    const std::size_t capacity = 2 * rows;
    const unsigned slots = 2 * workers;
    const std::size_t slot_bytes =
        round_up(capacity * sizeof(std::size_t)) + round_up(capacity * nv * sizeof(double)) + round_up(capacity * sizeof(std::uint32_t));
    const std::size_t head = round_up(sizeof(ReadAhead)) + round_up(slots * sizeof(Slot)) + round_up(nv);
    void* block = pool->allocate(pool, head + slots * slot_bytes, 0);
    if (block == nullptr) return nullptr;
    auto* a = new (block) ReadAhead;
    a->session = ds.session;
    a->block = block;
    a->data = ds.file.data();
    a->size = ds.file.size();
    a->nv = nv;
    a->skip_blank_lines = nv > 1;
    char* kinds = static_cast<char*>(block) + round_up(sizeof(ReadAhead)) + round_up(slots * sizeof(Slot));
    a->all_numeric = true;
    for (std::size_t k = 0; k < nv; ++k) {
        kinds[k] = ds.variables[k].type != qel::variable_numeric;
        a->all_numeric = a->all_numeric && !kinds[k];
    }
    a->text_variable = kinds;
    a->reader = &ds.ahead;
    ds.ahead = AheadReader{};
    ds.ahead.nv = nv;
    ds.ahead.all_numeric = a->all_numeric;
    a->quote_free = ds.quote_free;
    a->chunk_rows = rows;
    a->chunk_bytes = std::max<std::size_t>(1, mean * rows);
    a->capacity = capacity;
    a->worker_count = workers;
    a->slot_count = slots;
    char* p = static_cast<char*>(block) + round_up(sizeof(ReadAhead));
    a->slots = reinterpret_cast<Slot*>(p);
    for (unsigned i = 0; i < slots; ++i) new (&a->slots[i]) Slot;
    p = static_cast<char*>(block) + head;
    for (unsigned i = 0; i < slots; ++i) {
        AheadChunk& s = a->slots[i].rows;
        s.next = reinterpret_cast<std::size_t*>(p);
        p += round_up(capacity * sizeof(std::size_t));
        s.values = reinterpret_cast<double*>(p);
        p += round_up(capacity * nv * sizeof(double));
        s.lines = reinterpret_cast<std::uint32_t*>(p);
        p += round_up(capacity * sizeof(std::uint32_t));
    }
    return a;
}

// The chunk the reader is in, waited for; null when no worker will fill it.
const AheadChunk* current_chunk(ReadAhead* a)
{
    const Slot& s = a->slots[a->chunk % a->slot_count];
    const std::size_t want = a->chunk + 1;
    if (s.ready.load(std::memory_order_acquire) == want) return &s.rows;
    std::unique_lock<std::mutex> lock(a->mutex);
    // The releases wake the workers only now and then (see find_row); one waiting for room
    // while the ring has some is woken before the reader waits, so that the chunk waited
    // for is always being filled or can be handed out.
    if (a->idle > 0 && a->next_seq < a->released + a->slot_count) a->work_changed.notify_all();
    a->chunk_ready.wait(lock, [&] {
        return s.ready.load(std::memory_order_acquire) == want ||
               (a->chunk >= a->next_seq && (a->running == 0 || a->ended || a->next_cut >= a->size));
    });
    return s.ready.load(std::memory_order_acquire) == want ? &s.rows : nullptr;
}

void deliver(DataSetState& ds, ReadAhead* a, const AheadChunk& s, std::size_t i, Row* row, std::size_t* next, int* lines)
{
    const std::size_t nv = a->nv;
    const double* values = s.values + i * nv;
    // the row usually has its sizes from the record before
    if (row->numbers.size() != nv) row->numbers.resize(nv);
    if (row->texts.size() != nv) row->texts.resize(nv);
    if (a->all_numeric) {
        copy_numbers(row->numbers.data(), values, nv);
    } else {
        for (std::size_t k = 0; k < nv; ++k) {
            if (!a->text_variable[k]) {
                row->numbers[k] = values[k];
                continue;
            }
            std::uint64_t place;
            std::memcpy(&place, &values[k], sizeof place);
            const char* text = a->data + s.begin + (place >> place_length_bits);
            store_text_cell(ds, k, std::string_view(text, static_cast<std::size_t>(place & place_most_length)), row);
        }
    }
    *next = s.next[i];
    *lines = static_cast<int>(s.lines[i]);
    ++a->reader->delivered;
}

enum class Found { row, direct, elsewhere };

// Looks for the record at `offset` where the reader is, in its chunk or at the start of
// the next one.
Found find_row(DataSetState& ds, ReadAhead* a, std::size_t offset, Row* row, std::size_t* next, int* lines)
{
    AheadReader& r = *a->reader;
    for (;;) {
        if (r.current == nullptr) r.current = current_chunk(a);
        const AheadChunk* s = r.current;
        if (s == nullptr || s->quoted) return Found::elsewhere;
        if (r.pos < s->count && s->row_offset(r.pos) == offset) {
            deliver(ds, a, *s, r.pos++, row, next, lines);
            return Found::row;
        }
        // the record after a group's last is read again as the next group's first
        if (r.pos > 0 && s->row_offset(r.pos - 1) == offset) {
            deliver(ds, a, *s, r.pos - 1, row, next, lines);
            return Found::row;
        }
        if (offset >= s->covered && offset < s->end) return Found::direct;
        if (offset >= a->size) return Found::direct;
        if (offset == s->end) {
            // on to the next chunk: this one goes back to the workers. A wake costs the
            // reader a system call, so waiting workers are woken once half the ring is free
            // for them, all together (current_chunk wakes them before the reader waits).
            // The release itself takes no lock: a worker reads `released` under the mutex
            // only, and the reader takes the mutex before it wakes or waits. Busy workers
            // take the free chunks first, when they are done with theirs.
            a->released.store(++a->chunk);
            const std::size_t free_chunks = a->chunk + a->slot_count - a->next_seq.load();
            const unsigned idle = a->idle.load(), running = a->running.load();
            const unsigned busy = running > idle ? running - idle : 0;
            if (idle > 0 && free_chunks >= busy + std::max(1u, a->slot_count / 2)) {
                // (a worker that saw the ring full holds the mutex until it waits; woken
                // after the unlock, the workers do not find the mutex taken)
                {
                    std::lock_guard<std::mutex> lock(a->mutex);
                }
                a->work_changed.notify_all();
            }
            r.current = nullptr;
            r.pos = 0;
            continue;
        }
        if (offset >= s->begin && offset < s->covered) {
            // back within the chunk (a rewind to a group's start)
            std::size_t lo = 0, hi = s->count;
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (s->row_offset(mid) < offset) lo = mid + 1;
                else hi = mid;
            }
            if (lo < s->count && s->row_offset(lo) == offset) {
                deliver(ds, a, *s, lo, row, next, lines);
                r.pos = lo + 1;
                return Found::row;
            }
        }
        return Found::elsewhere;
    }
}

void end_read_ahead(DataSetState& ds)
{
    ds.ahead.current = nullptr;
    ds.read_ahead.reset();
    ds.read_ahead_refused = true;
}

// take_ahead_row past its common case: the read-ahead started, a chunk to wait for or to
// move on to, text cells, a rewind or a jump.
[[gnu::noinline]] AheadResult take_other_row(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines)
{
    ReadAhead* a = ds.read_ahead.get();
    if (a == nullptr) {
        if (ds.read_ahead_refused) return AheadResult::none;
        if (!suits(ds, offset) || (a = make_read_ahead(ds)) == nullptr) {
            ds.read_ahead_refused = true;
            return AheadResult::none;
        }
        ds.read_ahead.reset(a);
        if (!start_workers(a, offset)) {
            end_read_ahead(ds);
            return AheadResult::none;
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (find_row(ds, a, offset, row, next, lines)) {
        case Found::row: return AheadResult::row;
        case Found::direct: return AheadResult::none;
        case Found::elsewhere: break;
        }
        // a jump: start again here while the starts pay off, else read directly from now on
        const AheadChunk* s = current_chunk(a);
        const bool quoted = s != nullptr && s->quoted;
        const bool paid_off = a->starts < free_starts || a->reader->delivered >= static_cast<std::int64_t>(a->starts * 4 * a->chunk_rows);
        if (quoted || attempt > 0 || !paid_off || offset >= a->size || !start_workers(a, offset)) break;
    }
    end_read_ahead(ds);
    return AheadResult::none;
}

}  // namespace

void ReadAheadStop::operator()(ReadAhead* a) const
{
    if (a == nullptr) return;
    stop_workers(a);
    Session* session = a->session;
    void* block = a->block;
    for (unsigned i = 0; i < a->slot_count; ++i) a->slots[i].~Slot();
    a->~ReadAhead();
    qel::MemoryPool* pool = session->heap_pool();
    if (pool != nullptr) pool->release(pool, block, 0, 0);
}

AheadResult take_ahead_row(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines)
{
    // The common case, kept short: the next row of the chunk the reader is in (a quoted
    // chunk has no rows), all numbers, into a row of the right sizes. Else as find_row.
    AheadReader& r = ds.ahead;
    const std::size_t nv = r.nv;
    if (const double* values = r.next_numbers_at(offset); values != nullptr && row->numbers.size() == nv && row->texts.size() == nv) {
        copy_numbers(row->numbers.data(), values, nv);
        r.take_next(next, lines);
        return AheadResult::row;
    }
    return take_other_row(ds, offset, row, next, lines);
}

}  // namespace qelhost
