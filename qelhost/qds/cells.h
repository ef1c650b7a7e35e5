// The cells of a table, kept by column: a plot of millions of points costs a few bytes a
// point that its columns use, not a record a row.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qelhost {

// A cell as a row gives it: types 1 and 5 use the number, types 6 and 66 the text.
struct CellValue {
    double number = 0.0;
    std::string text;  // type 6 keeps its trailing blanks
};

// A failure of a table's spool file: its cells could not be written out or read back.
class CellSpoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The temporary file a large table's columns go to, piece by piece, once the pieces it holds
// in memory pass `threshold` bytes; shared by the table's columns. The file has no name and
// goes when the table does.
struct CellSpool {
    std::string folder;                // where the file is made
    std::size_t threshold = SIZE_MAX;  // bytes of pieces held in memory before any is written out
    std::size_t held = 0;              // bytes of the table's pieces in memory
    int fd = -1;                       // opened at the first piece written out
    std::uint64_t size = 0;            // bytes written so far

    CellSpool() = default;
    CellSpool(const CellSpool&) = delete;
    CellSpool& operator=(const CellSpool&) = delete;
    ~CellSpool();
    // Appends `bytes` and gives their offset; throws CellSpoolError (nothing written then).
    std::uint64_t write(const void* data, std::size_t bytes);
    // Reads back what write put at `at`; throws CellSpoolError when it cannot be read whole.
    void read(std::uint64_t at, void* data, std::size_t bytes) const;
};

// A growing array in pieces: the first small, each next one twice as large up to a limit,
// then all of that size. What is there never moves (no copy at twice the size), and at most
// one piece's room is unused. With a spool, full pieces before the one holding the last
// value are written out while the table holds more than the spool's threshold; a read of
// one brings it back into a cache of one piece.
template <typename T>
class PieceArray {
public:
    static constexpr std::size_t first_piece = 8;
    static constexpr std::size_t largest_piece = 65536;

    std::size_t size() const { return count_; }
    // May throw CellSpoolError or std::bad_alloc when the value's piece was written out.
    T operator[](std::size_t i) const
    {
        std::size_t piece = 0, offset = 0;
        locate(i, &piece, &offset);
        if (piece < spooled_at_.size()) return read_back(piece)[offset];
        return pieces_[piece][offset];
    }
    // Only before the first row.
    void use_spool(CellSpool* spool) { spool_ = spool; }
    // Room for `more` further values; may throw std::bad_alloc or CellSpoolError, and then
    // nothing changed but unused room and what pieces went to the spool.
    void reserve_more(std::size_t more)
    {
        while (capacity_ - count_ < more) {
            const std::size_t size = piece_size(pieces_.size());
            pieces_.reserve(pieces_.size() + 1);
            pieces_.push_back(std::make_unique_for_overwrite<T[]>(size));
            capacity_ += size;
            if (spool_ != nullptr) spool_->held += size * sizeof(T);
        }
        if (spool_ != nullptr) spool_out();
    }
    // Only after reserve_more made room: never allocates.
    void append(const T& value, std::size_t times = 1) noexcept
    {
        for (std::size_t k = 0; k < times; ++k) {
            std::size_t piece = 0, offset = 0;
            locate(count_++, &piece, &offset);
            pieces_[piece][offset] = value;
        }
    }

private:
    // The pieces double until the largest: their starts are first * (2^k - 1).
    static constexpr std::size_t doublings = std::bit_width(largest_piece / first_piece) - 1;
    static constexpr std::size_t doubled_end = first_piece * ((std::size_t{1} << doublings) - 1);
    static std::size_t piece_size(std::size_t piece) { return piece < doublings ? first_piece << piece : largest_piece; }
    static std::size_t piece_start(std::size_t piece)
    {
        return piece <= doublings ? first_piece * ((std::size_t{1} << piece) - 1) : doubled_end + (piece - doublings) * largest_piece;
    }
    static void locate(std::size_t i, std::size_t* piece, std::size_t* offset)
    {
        if (i < doubled_end) {
            const std::size_t k = static_cast<std::size_t>(std::bit_width(i / first_piece + 1)) - 1;
            *piece = k;
            *offset = i - first_piece * ((std::size_t{1} << k) - 1);
            return;
        }
        *piece = doublings + (i - doubled_end) / largest_piece;
        *offset = (i - doubled_end) % largest_piece;
    }
    // Writes out the pieces, oldest first, while the table holds too much. The piece of the
    // last value stays: the next value is compared with it, and the pieces after it are
    // still to be filled.
    void spool_out()
    {
        std::size_t next = spooled_at_.size();
        while (spool_->held > spool_->threshold && next + 1 < pieces_.size() && piece_start(next + 1) < count_) {
            const std::size_t bytes = piece_size(next) * sizeof(T);
            spooled_at_.reserve(next + 1);
            spooled_at_.push_back(spool_->write(pieces_[next].get(), bytes));
            pieces_[next].reset();
            spool_->held -= bytes;
            ++next;
        }
    }
    // A written-out piece, read back into the cache unless it is there already.
    const T* read_back(std::size_t piece) const
    {
        if (cached_piece_ != piece) {
            if (!cache_) cache_ = std::make_unique_for_overwrite<T[]>(largest_piece);
            cached_piece_ = SIZE_MAX;
            spool_->read(spooled_at_[piece], cache_.get(), piece_size(piece) * sizeof(T));
            cached_piece_ = piece;
        }
        return cache_.get();
    }

    std::vector<std::unique_ptr<T[]>> pieces_;  // null for a piece written out
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    CellSpool* spool_ = nullptr;
    std::vector<std::uint64_t> spooled_at_;  // the spool offsets of the first pieces, written out
    mutable std::unique_ptr<T[]> cache_;
    mutable std::size_t cached_piece_ = SIZE_MAX;
};

// A column's values, the last one kept once however often it repeats: a graph data
// object's fitted line fills only its first row, and a text column's numbers are all 0.
template <typename T>
class RunColumn {
public:
    std::size_t size() const { return stored_.size() + repeats_; }
    T at(std::size_t row) const { return row < stored_.size() ? stored_[row] : stored_[stored_.size() - 1]; }
    // The room append(value) takes; 0 when it repeats the last value.
    std::size_t room_for(const T& value) const { return repeats_last(value) ? 0 : repeats_ + 1; }
    void reserve_more(std::size_t more) { stored_.reserve_more(more); }
    void use_spool(CellSpool* spool) { stored_.use_spool(spool); }
    // Only after reserve_more(room_for(value)): never allocates.
    void append(const T& value) noexcept
    {
        if (repeats_last(value)) {
            ++repeats_;
            return;
        }
        if (repeats_ > 0) stored_.append(stored_[stored_.size() - 1], repeats_);
        repeats_ = 0;
        stored_.append(value);
    }

    // The first value of a column, as if appended `times` times (times >= 1).
    void start(const T& value, std::size_t times)
    {
        stored_.reserve_more(1);
        stored_.append(value);
        repeats_ = times - 1;
    }

private:
    // The same bits: a NaN's payload and the sign of a zero are kept as given.
    bool repeats_last(const T& value) const
    {
        if (stored_.size() == 0) return false;
        const T last = stored_[stored_.size() - 1];
        return std::memcmp(&last, &value, sizeof(T)) == 0;
    }

    PieceArray<T> stored_;
    std::size_t repeats_ = 0;
};

// Walks what `owner[i]` gives for i = 0, 1, ...
template <typename Owner, typename Value>
struct IndexIterator {
    const Owner* owner;
    std::size_t i;
    Value operator*() const { return (*owner)[i]; }
    IndexIterator& operator++()
    {
        ++i;
        return *this;
    }
    bool operator!=(const IndexIterator& other) const { return i != other.i; }
};

// A table's cells: per column its numbers and its texts, the texts as indexes into the
// table's pool of distinct texts.
class TableCells {
public:
    TableCells() = default;
    TableCells(const TableCells& other) { *this = other; }
    TableCells& operator=(const TableCells& other);
    TableCells(TableCells&&) noexcept = default;
    TableCells& operator=(TableCells&&) noexcept = default;
    TableCells& operator=(const std::vector<std::vector<CellValue>>& rows);

    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    std::size_t column_count() const { return columns_.size(); }

    // A cell's number, or its text as given (0 and "" for a column the row did not fill).
    double number(std::size_t row, std::size_t column) const { return column < columns_.size() ? columns_[column].numbers.at(row) : 0.0; }
    const std::string& text(std::size_t row, std::size_t column) const { return texts_[text_id(row, column)]; }
    // Equal texts share an id (a text's index in text_pool()).
    std::uint32_t text_id(std::size_t row, std::size_t column) const
    {
        return column < columns_.size() ? columns_[column].texts.at(row) : 0;
    }
    const std::deque<std::string>& text_pool() const { return texts_; }

    // Adds a row; a shortage (std::bad_alloc) or a spool that cannot be written
    // (CellSpoolError) leaves the rows as they were.
    void push_back(const std::vector<CellValue>& row);

    // Once the columns hold more than `bytes` in memory, their older pieces go to an unnamed
    // file in `folder` and are read back as they are read (a read may then throw
    // CellSpoolError). Only before the first row.
    void spool_past(std::size_t bytes, const std::string& folder);
    // The spool, when spool_past set one up (its file is open once a piece went there).
    const CellSpool* spool() const { return spool_.get(); }
    CellSpool* spool() { return spool_.get(); }

    // A row as cells, for code that reads a few rows.
    class Row {
    public:
        Row(const TableCells* cells, std::size_t row) : cells_(cells), row_(row) {}
        std::size_t size() const { return cells_->column_count(); }
        CellValue operator[](std::size_t column) const { return {cells_->number(row_, column), cells_->text(row_, column)}; }
        using iterator = IndexIterator<Row, CellValue>;
        iterator begin() const { return {this, 0}; }
        iterator end() const { return {this, size()}; }

    private:
        const TableCells* cells_;
        std::size_t row_;
    };
    Row operator[](std::size_t row) const { return Row(this, row); }
    Row at(std::size_t row) const
    {
        if (row >= rows_) throw std::out_of_range("TableCells::at");
        return Row(this, row);
    }
    Row front() const { return Row(this, 0); }
    Row back() const { return Row(this, rows_ - 1); }
    using iterator = IndexIterator<TableCells, Row>;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, rows_}; }

private:
    struct Column {
        RunColumn<double> numbers;
        RunColumn<std::uint32_t> texts;
    };
    std::uint32_t intern(const std::string& text);

    std::unique_ptr<CellSpool> spool_;  // before the columns: they point to it
    std::vector<Column> columns_;
    std::size_t rows_ = 0;
    // A deque: its texts stay where they are as it grows, so the index can view them.
    std::deque<std::string> texts_{std::string()};
    std::unordered_map<std::string_view, std::uint32_t> text_ids_{{std::string_view(texts_.front()), 0}};
};

}  // namespace qelhost
