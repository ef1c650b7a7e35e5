/*
 * Maps a data file read-only into memory, cuts CSV records out of its bytes, judges whether a cell
 * reads as a number, and writes fields back with quoting. Opening a file enters its mapping in a
 * table shared by the whole process, which the SIGBUS handler searches when a page has gone; the
 * mark it leaves there is what changed() looks at first. So changed() has to be asked before
 * close(), which gives up the table entry and the descriptor. The record parser keeps no position
 * between calls: the offset it gives back as the next one starts the following call.
 */
#include "qelhost/data/csv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "qelhost/data/formats.h"

namespace qelhost {

namespace {

// A mapped file that becomes shorter while it is read raises SIGBUS at the first page past
// its new end. The mappings are listed here; the handler puts a page of newlines (blank
// lines, which end no record in the middle of a field) in place of the missing one and
// marks the mapping, so that reading ends and the reader says the file changed, instead
// of the process ending. A fault outside every listed mapping takes the default action.
struct GuardedRange {
    // Zero marks a free slot. It is stored last when a slot is taken, so a handler that sees an
    // address here also sees the size that belongs to it.
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> faulted{false};
};
// A fixed array, so that the handler can walk it without a lock or an allocation.
constexpr int guarded_room = 64;
GuardedRange guarded[guarded_room];
// Held while a slot is taken or given back. The handler goes without it, since the thread it
// interrupts might be the holder.
std::mutex guarded_lock;

// Finds the listed mapping that holds the faulting address and replaces the single page there.
// Returning from the handler repeats the interrupted read, which then succeeds.
void on_bus_error(int number, siginfo_t* info, void*)
{
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const long page_size = sysconf(_SC_PAGESIZE);
    for (GuardedRange& g : guarded) {
        const std::uintptr_t start = g.start.load(std::memory_order_acquire);
        if (start == 0 || at < start || at - start >= g.size.load(std::memory_order_acquire) || page_size <= 0) continue;
        // Rounded down to the page start, as MAP_FIXED needs. With pages of 4096 bytes, a fault
        // 5000 bytes into a mapping replaces the page that begins at 4096.
        const std::uintptr_t page = at / static_cast<std::uintptr_t>(page_size) * static_cast<std::uintptr_t>(page_size);
        void* p = mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(page_size), PROT_READ | PROT_WRITE,
                       MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) break;
        std::memset(p, '\n', static_cast<std::size_t>(page_size));
        // Writable only for the fill; afterwards the page is read-only like the rest of the
        // mapping.
        mprotect(p, static_cast<std::size_t>(page_size), PROT_READ);
        g.faulted.store(true, std::memory_order_release);
        return;  // the read is made again, on the new page
    }
    signal(number, SIG_DFL);  // not ours: the fault is made again and ends the process
}

// Takes the first free slot for the mapping and gives its index, or -1 when all 64 are in use. The
// handler is installed once for the process, on the first call.
int guard_mapping(const void* start, std::size_t size)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, nullptr);
    });
    std::lock_guard<std::mutex> hold(guarded_lock);
    for (int i = 0; i < guarded_room; ++i)
        if (guarded[i].start.load(std::memory_order_relaxed) == 0) {
            // A slot keeps the mark of its last mapping until here; left set, it would report a
            // fresh file as shortened.
            guarded[i].faulted.store(false, std::memory_order_relaxed);
            guarded[i].size.store(size, std::memory_order_relaxed);
            guarded[i].start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
            return i;
        }
    return -1;
}

// Takes the -1 of a mapping that got no slot, and then does nothing.
void unguard_mapping(int i)
{
    if (i < 0) return;
    std::lock_guard<std::mutex> hold(guarded_lock);
    guarded[i].start.store(0, std::memory_order_release);
}

// Whole nanoseconds since 1970, so that two times compare as one integer; 64 bits hold this until
// the year 2262.
std::int64_t modification_ns(const struct stat& st)
{
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

MappedFile::~MappedFile() { close(); }

// Compares the open descriptor with the size and time noted at open, and fills `how` only when the
// answer is true. A file that was empty at open has no descriptor and counts as unchanged.
bool MappedFile::changed(std::string* how) const
{
    // Asked before the size: a file cut short and grown back has its old size again, while the
    // pages of newlines are still in the mapping.
    if (guard_ >= 0 && guarded[guard_].faulted.load(std::memory_order_acquire)) {
        *how = "it became shorter";
        return true;
    }
    if (descriptor_ < 0) return false;
    struct stat st {};
    if (fstat(descriptor_, &st) != 0) {
        *how = std::strerror(errno);
        return true;
    }
    if (static_cast<std::int64_t>(st.st_size) != opened_size_) {
        *how = static_cast<std::int64_t>(st.st_size) < opened_size_ ? "it became shorter" : "it became longer";
        return true;
    }
    if (modification_ns(st) != opened_mtime_ns_) {
        *how = "it was written to";
        return true;
    }
    return false;
}

void MappedFile::close()
{
    // The slot goes before the mapping does. Otherwise the handler could put a page at an address
    // that munmap has already freed for other use.
    unguard_mapping(guard_);
    guard_ = -1;
    if (mapping_ != nullptr && mapped_ > 0) munmap(const_cast<void*>(mapping_), mapped_);
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    mapping_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
    released_ = 0;
}

// For a reader moving forward: drops the pages well behind `offset`, which counts from data_.
// Dropped pages are read from the file again if touched, so this costs time at worst.
void MappedFile::release_pages_before(std::size_t offset)
{
    if (mapping_ == nullptr) return;
    const auto* base = static_cast<const char*>(mapping_);
    const std::size_t at = static_cast<std::size_t>(data_ - base) + offset;
    if (at < released_) released_ = 0;  // read again from further back
    // Waits until a full step has gathered, so that madvise is not called for each record. It also
    // keeps the subtraction of the margin below from going under zero.
    if (at < released_ + release_step + release_margin) return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (page == 0) return;
    const std::size_t upto = (at - release_margin) / page * page;
    ::madvise(const_cast<char*>(base) + released_, upto - released_, MADV_DONTNEED);
    released_ = upto;
}

// Drops only pages lying wholly inside the range, as those at its edges may hold bytes still in
// use. With pages of 4096 and no byte order mark, 5000 to 13000 releases just 8192 to 12288.
void MappedFile::release_range(std::size_t from, std::size_t to) const
{
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (mapping_ == nullptr || page_size <= 0 || to <= from) return;
    const auto page = static_cast<std::size_t>(page_size);
    const auto* base = static_cast<const char*>(mapping_);
    const std::size_t shift = static_cast<std::size_t>(data_ - base);
    const std::size_t first = (from + shift + page - 1) / page * page, last = (to + shift) / page * page;
    if (last > first) ::madvise(const_cast<char*>(base) + first, last - first, MADV_DONTNEED);
}

// Reads through the descriptor instead of the mapping, so a shortened file gives an error here and
// not a SIGBUS. pread leaves the file position alone. After a failure `to` may be partly filled.
bool MappedFile::read_at(std::size_t offset, char* to, std::size_t n, std::string* error) const
{
    if (n == 0) return true;
    // Written as a subtraction so that a huge `n` cannot wrap: with size_ 10 and offset 8, an `n`
    // of 3 exceeds the 2 bytes left.
    if (descriptor_ < 0 || offset > size_ || n > size_ - offset) {
        *error = "a read beyond its end was asked for";
        return false;
    }
    // Offsets count from data_, but pread counts from the start of the file, so a skipped byte
    // order mark is added back.
    const std::size_t shift = static_cast<std::size_t>(data_ - static_cast<const char*>(mapping_));
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(descriptor_, to + done, n - done, static_cast<off_t>(shift + offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            *error = "the file became shorter while it was read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Closes whatever was open first, so one object can serve several files; after a failure it is
// left closed.
bool MappedFile::open(const std::string& path, std::string* error)
{
    close();
    // O_NONBLOCK: a named pipe must not hold the run; only regular files are read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    // Asked of the descriptor, not the path, so the answer concerns the very file that was opened.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "it is not a regular file";
        ::close(fd);
        return false;
    }
    static const char empty[1] = {0};
    // mmap refuses a length of zero, so an empty file gets a pointer to a static byte and size_ 0,
    // with nothing to unmap or close.
    if (st.st_size == 0) {
        ::close(fd);
        data_ = empty;
        return true;
    }
    void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
        *error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
    guard_ = guard_mapping(p, static_cast<std::size_t>(st.st_size));
    opened_size_ = static_cast<std::int64_t>(st.st_size);
    opened_mtime_ns_ = modification_ns(st);
    descriptor_ = fd;
    mapping_ = p;
    data_ = static_cast<const char*>(p);
    size_ = static_cast<std::size_t>(st.st_size);
    mapped_ = size_;
    // Steps over a UTF-8 byte order mark, which would otherwise become part of the first field.
    // mapping_, mapped_ and opened_size_ keep the whole file: for 10 bytes with a mark, size_ is 7
    // and mapped_ stays 10.
    if (size_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) {
        data_ += 3;
        size_ -= 3;
    }
    return true;
}

namespace {

// A record without quotes, the common case: its line end found first, then its fields cut
// at the commas, with no per-field bookkeeping of unescaped storage. Gives false (and
// leaves the record as it was) when the line holds a quote.
bool split_plain_record(const char* data, std::size_t size, std::size_t offset, CsvRecord* record, std::size_t* next, int* lines)
{
    // Looking for a quote in the first line is enough: a quoted field that runs over several lines
    // has its opening quote there. For "a,b\r\nc" the fields are "a" and "b", *next is 5 and
    // *lines is 1.
    const char* first = data + offset;
    const char* stop = data + size;
    const auto* line_end = static_cast<const char*>(std::memchr(first, '\n', size - offset));
    const char* last = line_end != nullptr ? line_end : stop;
    if (std::memchr(first, '"', static_cast<std::size_t>(last - first)) != nullptr) return false;
    for (const char* p = first;;) {
        const char* e = p;
        while (e < last && *e != ',') ++e;
        const char* end = e > p && e[-1] == '\r' ? e - 1 : e;
        record->fields.emplace_back(p, static_cast<std::size_t>(end - p));
        if (e == last) break;
        p = e + 1;  // after a comma (at the end of the file: one more empty field)
    }
    *lines = line_end != nullptr ? 1 : 0;
    *next = line_end != nullptr ? static_cast<std::size_t>(line_end - data) + 1 : size;
    return true;
}

}  // namespace

// Reads one record at `offset`. *next is set only with CsvStatus::ok. *lines counts the newlines
// passed, those inside quotes too, so a record whose first field spans two lines gives 2. A blank
// line is a record with one empty field.
CsvStatus parse_csv_record(const char* data, std::size_t size, std::size_t offset, CsvRecord* record, std::size_t* next, int* lines)
{
    record->fields.clear();
    record->storage_of.clear();
    // Counts the strings of record->unquoted used by this record. They are not cleared between
    // records, so their memory serves again.
    std::size_t used_storage = 0;
    *lines = 0;
    if (offset >= size) return CsvStatus::end;
    if (split_plain_record(data, size, offset, record, next, lines)) return CsvStatus::ok;
    std::size_t i = offset;
    for (;;) {
        // A quote opens a quoted field only as its first character; in ab"c it is kept as ordinary
        // text.
        if (i < size && data[i] == '"') {
            ++i;
            const std::size_t start = i;
            bool doubled = false;
            for (;;) {
                const void* q = std::memchr(data + i, '"', size - i);
                if (q == nullptr) return CsvStatus::unterminated_quote;
                i = static_cast<std::size_t>(static_cast<const char*>(q) - data);
                if (i + 1 < size && data[i + 1] == '"') {
                    doubled = true;
                    i += 2;
                    continue;
                }
                break;
            }
            const std::size_t end = i;  // the closing quote
            ++i;
            for (std::size_t k = start; k < end; ++k) *lines += data[k] == '\n';
            if (doubled) {
                if (record->unquoted.size() <= used_storage) record->unquoted.emplace_back();
                std::string& s = record->unquoted[used_storage];
                s.clear();
                // Copies the first quote of each pair and skips the second, so a""b becomes a"b.
                for (std::size_t k = start; k < end; ++k) {
                    s += data[k];
                    if (data[k] == '"') ++k;
                }
                record->storage_of.push_back(static_cast<int>(used_storage++));
                record->fields.emplace_back();
            } else {
                record->storage_of.push_back(-1);
                record->fields.emplace_back(data + start, end - start);
            }
            if (i + 1 < size && data[i] == '\r' && data[i + 1] == '\n') ++i;
            // After the closing quote only a comma, a line end or the end of the data may follow.
            if (i < size && data[i] != ',' && data[i] != '\n') return CsvStatus::text_after_quote;
        } else {
            const std::size_t start = i;
            // the field ends at a comma or the line end
            for (; i < size; ++i)
                if (data[i] == ',' || data[i] == '\n') break;
            std::size_t end = i;
            if (end > start && data[end - 1] == '\r') --end;
            record->storage_of.push_back(-1);
            record->fields.emplace_back(data + start, end - start);
        }
        if (i >= size) {
            *next = size;
            break;
        }
        if (data[i] == '\n') {
            ++*lines;
            *next = i + 1;
            break;
        }
        ++i;  // the comma
        if (i >= size) {
            // a comma ending the file: one more empty field
            record->storage_of.push_back(-1);
            record->fields.emplace_back();
            *next = size;
            break;
        }
    }
    // Filled in last, when record->unquoted has stopped growing, since adding a string may move
    // the earlier ones. storage_of has an entry for each field on this path only; a plain record
    // leaves it empty.
    for (std::size_t f = 0; f < record->fields.size(); ++f)
        if (record->storage_of[f] >= 0) record->fields[f] = record->unquoted[static_cast<std::size_t>(record->storage_of[f])];
    return CsvStatus::ok;
}

// True for a number or a missing value, blanks around it ignored. The form is checked by hand, and
// only cells with very many digits are passed to parse_number_cell.
bool reads_as_number(std::string_view cell)
{
    const char* first = cell.data();
    const char* last = first + cell.size();
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0 || (n == 2 && first[0] == 'N' && first[1] == 'A')) return true;  // missing (R writes NA)
    if (*first == '.' && n <= 2) {
        // ".", "._" and ".A" to ".Z" in either case are missing values
        if (n == 1) return true;
        const char c = first[1];
        if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    const char* p = first;
    if (*p == '+') {
        ++p;
        // Without this check "+-5" would pass, because the next step skips a minus.
        if (p == last || *p == '-' || *p == '+') return false;
    }
    if (*p == '-') ++p;
    // digits with at most one point, at least one digit
    std::size_t digits = 0;
    bool point = false;
    for (; p < last; ++p) {
        if (*p >= '0' && *p <= '9') ++digits;
        else if (*p == '.' && !point) point = true;
        else break;
    }
    if (digits == 0) return false;
    // Beyond these sizes a value may leave the range of a double, which parse_number_cell
    // decides by reading it.
    constexpr std::size_t most_plain_digits = 300, most_digits_with_exponent = 100, most_exponent_digits = 2;
    double value = 0;
    // A cell of at most 300 digits stays below 1e300, within the range of a double. "12." and ".5"
    // both pass.
    if (p == last) return digits <= most_plain_digits || parse_number_cell(cell, &value) != CellKind::not_a_number;
    if (*p != 'e' && *p != 'E') return false;
    ++p;
    if (p < last && (*p == '+' || *p == '-')) ++p;
    std::size_t exponent_digits = 0;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) ++exponent_digits;
    if (exponent_digits == 0 || p != last) return false;
    // With 100 digits and an exponent of at most 99 the value stays below 1e199, and if not zero
    // is no smaller than 1e-199.
    if (digits <= most_digits_with_exponent && exponent_digits <= most_exponent_digits) return true;
    return parse_number_cell(cell, &value) != CellKind::not_a_number;
}

// Appends the field alone; commas and line ends between fields are left to the caller. An empty
// field adds nothing, and a"b is written as "a""b". `field` must not point into *out, which may
// move as it grows.
void append_csv_field(std::string* out, std::string_view field)
{
    bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ');
    // A carriage return needs quotes too: parse_csv_record drops one that ends an unquoted field.
    if (!quote)
        for (char c : field)
            if (c == ',' || c == '"' || c == '\n' || c == '\r') {
                quote = true;
                break;
            }
    if (!quote) {
        out->append(field);
        return;
    }
    out->push_back('"');
    for (char c : field) {
        if (c == '"') out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

}  // namespace qelhost
