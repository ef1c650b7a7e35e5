/*
 * Stores table rows column by column, with numbers and text ids held apart and each distinct text
 * kept once. A table can be given a spool, an unnamed file that its columns share through a plain
 * pointer. Rows enter through push_back, which first secures everything that can fail and then
 * appends, so a failed call adds no row. Both assignments build a separate table through push_back
 * and move it in at the end.
 */
#include "qelhost/qds/cells.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "qelhost/qds/unnamed_file.h"

namespace qelhost {

CellSpool::~CellSpool()
{
    if (fd >= 0) ::close(fd);
}

// Opens the file on first use and returns the offset to pass to read later. size grows only after
// a complete write, so a failed one leaves earlier offsets valid.
std::uint64_t CellSpool::write(const void* data, std::size_t bytes)
{
    if (fd < 0) {
        fd = open_unnamed_file(folder);
        if (fd < 0) throw CellSpoolError(std::strerror(errno));
    }
    // at the end of what was written whole: a write cut short before is written over
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0 || !write_all(fd, static_cast<const char*>(data), bytes))
        throw CellSpoolError(std::strerror(errno));
    const std::uint64_t at = size;
    size += bytes;
    return at;
}

void CellSpool::read(std::uint64_t at, void* data, std::size_t bytes) const
{
    char* into = static_cast<char*>(data);
    while (bytes > 0) {
        // pread may deliver fewer bytes than asked, so the loop advances by what came. It also
        // leaves the file position alone.
        const ssize_t n = ::pread(fd, into, bytes, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CellSpoolError(std::strerror(errno));
        if (n == 0) throw CellSpoolError("the file ended before the data did");
        into += n;
        at += static_cast<std::uint64_t>(n);
        bytes -= static_cast<std::size_t>(n);
    }
}

void TableCells::spool_past(std::size_t bytes, const std::string& folder)
{
    auto spool = std::make_unique<CellSpool>();
    spool->folder = folder;
    spool->threshold = bytes;
    // This destroys an earlier spool and closes its file, so the columns must be pointed at the
    // new one straight away.
    spool_ = std::move(spool);
    for (Column& column : columns_) {
        column.numbers.use_spool(spool_.get());
        column.texts.use_spool(spool_.get());
    }
}

TableCells& TableCells::operator=(const TableCells& other)
{
    if (this == &other) return *this;
    TableCells copy;
    // The copy gets a spool of its own, with the same threshold and folder, before the rows go in.
    // If copying throws, this table is unchanged.
    if (other.spool_) copy.spool_past(other.spool_->threshold, other.spool_->folder);
    for (const Row row : other) {
        std::vector<CellValue> cells;
        for (const CellValue cell : row) cells.push_back(cell);
        copy.push_back(cells);
    }
    *this = std::move(copy);
    return *this;
}

TableCells& TableCells::operator=(const std::vector<std::vector<CellValue>>& rows)
{
    TableCells copy;
    for (const auto& row : rows) copy.push_back(row);
    *this = std::move(copy);
    return *this;
}

std::uint32_t TableCells::intern(const std::string& text)
{
    if (text.empty()) return 0;
    if (const auto it = text_ids_.find(std::string_view(text)); it != text_ids_.end()) return it->second;
    // An id is the text's position in texts_, and 0 is reserved for the empty text, so texts_ must
    // not be empty when the first text arrives.
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    try {
        // The key is a view into the stored string, which therefore must not move while the map
        // holds it. If the insertion fails, the string is removed again to keep both in step.
        text_ids_.emplace(std::string_view(texts_.back()), id);
    } catch (const std::bad_alloc&) {
        texts_.pop_back();
        throw;
    }
    return id;
}

void TableCells::push_back(const std::vector<CellValue>& row)
{
    const std::size_t width = columns_.size();
    // Everything that may run short comes first: new columns (filled as the rows before
    // left them), the texts' ids and each column's room. Then nothing allocates.
    std::uint32_t few[32];
    std::vector<std::uint32_t> many;
    try {
        // A row wider than the table adds columns, back-filled with 0.0 and id 0 for the rows
        // already there; a shorter row is padded the same way below.
        if (row.size() > width) {
            columns_.resize(row.size());
            for (std::size_t c = width; c < row.size(); ++c) {
                columns_[c].numbers.use_spool(spool_.get());
                columns_[c].texts.use_spool(spool_.get());
                if (rows_ == 0) continue;
                columns_[c].numbers.start(0.0, rows_);
                columns_[c].texts.start(0, rows_);
            }
        }
        if (row.size() > std::size(few)) many.resize(row.size());
        std::uint32_t* ids = many.empty() ? few : many.data();
        for (std::size_t c = 0; c < row.size(); ++c) {
            ids[c] = intern(row[c].text);
            Column& column = columns_[c];
            column.numbers.reserve_more(column.numbers.room_for(row[c].number));
            column.texts.reserve_more(column.texts.room_for(ids[c]));
        }
        for (std::size_t c = row.size(); c < columns_.size(); ++c) {
            Column& column = columns_[c];
            column.numbers.reserve_more(column.numbers.room_for(0.0));
            column.texts.reserve_more(column.texts.room_for(0));
        }
    } catch (...) {
        // a shortage, or a spool that cannot be written
        columns_.resize(width);
        throw;
    }
    const std::uint32_t* ids = many.empty() ? few : many.data();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const bool given = c < row.size();
        // The values must be the same ones room was reserved for above. Every column gets one
        // entry, keeping all of them at rows_ entries.
        columns_[c].numbers.append(given ? row[c].number : 0.0);
        columns_[c].texts.append(given ? ids[c] : 0);
    }
    ++rows_;
}

}  // namespace qelhost
