// The programs and folders the benchmarks use, fixed when they are built. They are defined in
// one small file (bench_paths.cpp) instead of on every benchmark's compile line, so that the
// objects do not depend on where the tree lies and a compiler cache serves any clone.
#pragma once

namespace qelbench {
extern const char* const runner;      // the qel program
extern const char* const share_dir;   // the histogram window's share folder
extern const char* const module_dir;  // the build's modules
// the R references beside the benchmarks
extern const char* const step_reference;
extern const char* const intervals_reference;
extern const char* const kde_reference;
extern const char* const fits_reference;
extern const char* const gof_reference;
extern const char* const gfx_reference;
extern const char* const marks_reference;
extern const char* const graphs_reference;
extern const char* const pages_reference;
extern const char* const intervals_step_reference;
extern const char* const graph_insets_reference;
extern const char* const window_reference;
// the empirical-size runner of the EDF tests (scripts/edf-size.py)
extern const char* const edf_size_script;
}  // namespace qelbench

#define QEL_RUNNER (::qelbench::runner)
#define QEL_SHARE_DIR (::qelbench::share_dir)
#define QEL_MODULE_DIR (::qelbench::module_dir)
#define QEL_STEP_REFERENCE (::qelbench::step_reference)
#define QEL_INTERVALS_REFERENCE (::qelbench::intervals_reference)
#define QEL_KDE_REFERENCE (::qelbench::kde_reference)
#define QEL_FITS_REFERENCE (::qelbench::fits_reference)
#define QEL_GOF_REFERENCE (::qelbench::gof_reference)
#define QEL_GFX_REFERENCE (::qelbench::gfx_reference)
#define QEL_MARKS_REFERENCE (::qelbench::marks_reference)
#define QEL_GRAPHS_REFERENCE (::qelbench::graphs_reference)
#define QEL_PAGES_REFERENCE (::qelbench::pages_reference)
#define QEL_INTERVALS_STEP_REFERENCE (::qelbench::intervals_step_reference)
#define QEL_GRAPH_INSETS_REFERENCE (::qelbench::graph_insets_reference)
#define QEL_WINDOW_REFERENCE (::qelbench::window_reference)
#define QEL_EDF_SIZE_SCRIPT (::qelbench::edf_size_script)
