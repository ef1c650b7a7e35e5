// Numbers the host and its modules both use, named once: the step's return codes, the
// flag words of allocation requests and the kinds of the module's pools.
#pragma once

namespace qel {

// A step's return code, only ever raised (the larger of the old and the new code wins).
namespace return_code {
inline constexpr int note = 4;                      // overflow in sums or moments
inline constexpr int data_error = 108;              // a data error that ends the run
inline constexpr int no_usable_data = 112;          // a variable or cell without usable data
inline constexpr int option_error = 1008;           // a PROC option or auxiliary data set
inline constexpr int statement_error = 1012;        // a statement, or the set-up of SPEC= or OUTINTERVALS=
inline constexpr int memory_shortage = 1016;        // memory could not be had
inline constexpr int variables_or_graphics = 1020;  // a variable list not resolvable, or graphics that did not stop
}  // namespace return_code

// Bits of an allocation request's flag word. The module's own pools are asked with
// module_request, the host's task allocator and heap pool with host_request, each with or
// without the bits below. The host honours pool_zero_fill only (the block arrives
// zero-filled); pool_bit_4 is the host's and passes unchanged.
inline constexpr int pool_zero_fill = 0x2;
inline constexpr int pool_bit_4 = 0x4;
inline constexpr int module_request = 0x2000;
inline constexpr int host_request = 0x3000;

// The kind a module's pool is created with (xmpoolc), named by what the pool holds. The host
// keeps the kind as the pool's name: it counts requests per kind and fails the N-th request
// of one with --fail-alloc KIND:N, spelled with these numbers. A kind has the form of a flag
// word, but the host honours none of its bits: a kind holding pool_zero_fill (all but 4096)
// does not zero-fill the pool's blocks, each request asks for that with its own flags. Names
// of one number are one kind to the host, and 4096 is its task allocator's kind as well.
enum class PoolKind : int {
    run = 4226,             // the step's run: options, the reader's storage, table and plot records
    variable_nodes = 4226,  // an analysis variable's value nodes, for one pass of a BY group
    by_group = 4098,        // a BY group's cells, their work and the plots' boxes and rows
    capability = 6,         // the capability step's pools: limits, SPEC records, intervals, legend texts
    fit = 4096,             // a fit's pool: the curve's points, and the value list a curve's path builds
    edf_bootstrap = 4096,   // an EDF test's bootstrap samples
    graph_destination = 2,  // a plot's graph destination: its output destinations and segment records
};

}  // namespace qel
