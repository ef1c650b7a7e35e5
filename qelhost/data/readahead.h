// Reading ahead: while a step works through the observations of a large input data set,
// worker threads parse the records that come next, in chunks of the file cut at line
// ends, into a ring of chunk slots; the step's own thread takes the rows in file order
// and only copies values (and stores character cells). The rows are those read_row_at
// gives when it reads directly (same cutting, same number reading). What a worker does
// not take on (a quote, a record of the wrong length, blank lines up to a chunk's end) is
// read directly by the step's thread; a read anywhere else than where the chunks go on (a
// rewind, a jump to another BY group) starts the read-ahead again there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qelhost {

struct DataSetState;
struct Row;

// The parsed rows of one chunk, as the step's thread reads them.
struct AheadChunk {
    std::size_t begin = 0, end = 0;  // the chunk's bytes
    std::size_t covered = 0;         // rows fill [begin, covered); the rest is read directly
    std::size_t count = 0;           // rows filled
    bool quoted = false;             // a quote in the chunk: the read-ahead ends here
    std::size_t* next = nullptr;     // per row: the offset after it
    std::uint32_t* lines = nullptr;  // per row: the line ends it spans (blank lines before it included)
    double* values = nullptr;        // per row: the variables' values (a character cell's place)

    std::size_t row_offset(std::size_t i) const { return i == 0 ? begin : next[i - 1]; }
};

// Copies a row's numbers (a copy of a known small size needs no call).
inline void copy_numbers(double* numbers, const double* values, std::size_t nv)
{
    switch (nv) {
    case 1: std::memcpy(numbers, values, 1 * sizeof(double)); break;
    case 2: std::memcpy(numbers, values, 2 * sizeof(double)); break;
    case 3: std::memcpy(numbers, values, 3 * sizeof(double)); break;
    case 4: std::memcpy(numbers, values, 4 * sizeof(double)); break;
    default: std::memcpy(numbers, values, nv * sizeof(double)); break;
    }
}

// The step's thread's place in the read-ahead: the chunk it is in (null while it has
// none) and the row it expects next. Kept in the data set's state, so that the per-row
// path can take a row without a call.
struct AheadReader {
    const AheadChunk* current = nullptr;
    std::size_t pos = 0;
    std::size_t nv = 0;
    bool all_numeric = false;
    std::int64_t delivered = 0;

    // The values of the record at `offset` when it is the next row of the chunk and all
    // its variables are numeric (take_ahead_row's common case); else null.
    const double* next_numbers_at(std::size_t offset) const
    {
        if (current == nullptr || !all_numeric) return nullptr;
        const std::size_t i = pos;
        if (i >= current->count || current->row_offset(i) != offset) return nullptr;
        return current->values + i * nv;
    }
    // Moves past the row next_numbers_at gave.
    void take_next(std::size_t* next, int* lines)
    {
        *next = current->next[pos];
        *lines = static_cast<int>(current->lines[pos]);
        ++pos;
        ++delivered;
    }
};

struct ReadAhead;
// Stops and joins the workers and gives the ring back to the step's heap pool.
struct ReadAheadStop {
    void operator()(ReadAhead* ahead) const;
};

enum class AheadResult { row, none };

// The record at `offset` from the read-ahead: row (with *next and *lines as read_row_at
// gives them) or none (read it directly). Starts the read-ahead when the data set suits it
// and its memory and threads can be had.
AheadResult take_ahead_row(DataSetState& ds, std::size_t offset, Row* row, std::size_t* next, int* lines);

}  // namespace qelhost
