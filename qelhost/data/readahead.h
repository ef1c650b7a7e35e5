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

namespace qelhost {

struct DataSetState;
struct Row;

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
