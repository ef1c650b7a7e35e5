// Shared pieces of the numerical library live beside this file; this unit keeps the
// library non-empty while its routines arrive one group at a time.
namespace qel {
int numeric_library_version() { return 1; }
}  // namespace qel
