// CSV files (RFC 4180): a read-only mapping of a file, a record parser over it that
// yields each record's fields without copying unquoted ones, and the quoting of fields
// for writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qelhost {

// A file mapped read-only into memory (an empty file maps to an empty span).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Opens a regular file (a symbolic link as the last part is not followed; a named pipe,
    // device, socket or folder is refused at once); false with a reason. A UTF-8
    // byte-order mark at the start is not part of the data.
    bool open(const std::string& path, std::string* error);
    void close();
    const char* data() const { return data_; }
    // Lets the pages wholly before data() + offset go (less a margin): a file read once
    // from start to end would otherwise stay resident to the end of the step. Pages read
    // again come back from the file.
    // Called once a record: the test that nothing is due yet stays inline.
    void release_before(std::size_t offset)
    {
        if (mapping_ == nullptr) return;
        const std::size_t at = static_cast<std::size_t>(data_ - static_cast<const char*>(mapping_)) + offset;
        if (at >= released_ && at - released_ < release_step + release_margin) return;
        release_pages_before(offset);
    }
    // Lets the whole pages inside [from, to) go; safe to call from several threads on
    // ranges of their own.
    void release_range(std::size_t from, std::size_t to) const;
    // Copies the n bytes from data() + offset into `to` with reads of the file itself, which
    // touch no page of the mapping; safe from several threads. False with a reason when the
    // file cannot be read or has become shorter.
    bool read_at(std::size_t offset, char* to, std::size_t n, std::string* error) const;
    std::size_t size() const { return size_; }
    // True when the file is no longer as it was opened: shorter than its mapping (a read
    // there found no page, and read blank lines), or of another size or modification time.
    // `how` says which.
    bool changed(std::string* how) const;

private:
    // pages go in steps of some megabytes, keeping the last megabyte before the offset
    static constexpr std::size_t release_step = std::size_t{8} << 20, release_margin = std::size_t{1} << 20;
    void release_pages_before(std::size_t offset);

    const char* data_ = nullptr;
    std::size_t size_ = 0;
    const void* mapping_ = nullptr;
    std::size_t mapped_ = 0;
    int descriptor_ = -1;  // kept open for read_at
    int guard_ = -1;       // the mapping's entry in the table of mapped ranges
    std::int64_t opened_size_ = 0;
    std::int64_t opened_mtime_ns_ = 0;
    std::size_t released_ = 0;  // bytes of the mapping let go from its start
};

// One record's fields. Views point into the file or into the record's own storage (for
// quoted fields with doubled quotes); they stay valid until the next parse into it.
struct CsvRecord {
    std::vector<std::string_view> fields;
    std::vector<std::string> unquoted;  // storage for fields that needed unescaping
    std::vector<int> storage_of;        // per field: index into `unquoted`, or -1
};

enum class CsvStatus { ok, end, unterminated_quote, text_after_quote };

// Parses the record starting at `offset` of [data, data + size). On ok, `*next` is the
// offset after the record and `*lines` the number of line ends it spans. A record is a
// line; a line holding nothing is a record of one empty field unless it is the last one.
CsvStatus parse_csv_record(const char* data, std::size_t size, std::size_t offset, CsvRecord* record, std::size_t* next, int* lines);

// Whether parse_number_cell reads the cell as a number or a missing value (and not as
// not_a_number), decided without computing the value: the check pass only needs to know.
// The forms that could be out of the range of a double are left to parse_number_cell.
bool reads_as_number(std::string_view cell);

// Appends a field to `out`, quoted when it holds a comma, quote, line end or a blank at
// either end.
void append_csv_field(std::string* out, std::string_view field);

}  // namespace qelhost
