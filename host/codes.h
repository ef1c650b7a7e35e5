// Numbers the host and its modules both use, named once: the step's return codes and the
// flag words of allocation requests.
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

}  // namespace qel
