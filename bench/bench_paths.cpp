/*
 * Defines the constants behind the header's QEL_ macros, from path macros that the build must
 * supply as string literals. Script names are joined to the folder by literal concatenation, so
 * the pointers are ready before any dynamic initialisation. The include is essential: without the
 * extern declarations, these const pointers would have internal linkage and other files could not
 * link to them.
 */
#include "bench/bench_paths.h"

namespace qelbench {
const char* const runner = QEL_PATH_RUNNER;
const char* const share_dir = QEL_PATH_SHARE;
const char* const module_dir = QEL_PATH_MODULES;
const char* const step_reference = QEL_PATH_BENCH "/step_reference.R";
const char* const intervals_reference = QEL_PATH_BENCH "/intervals_reference.R";
const char* const kde_reference = QEL_PATH_BENCH "/kde_reference.R";
const char* const fits_reference = QEL_PATH_BENCH "/fits_reference.R";
const char* const gof_reference = QEL_PATH_BENCH "/gof_reference.R";
const char* const gfx_reference = QEL_PATH_BENCH "/gfx_reference.R";
const char* const marks_reference = QEL_PATH_BENCH "/marks_reference.R";
const char* const graphs_reference = QEL_PATH_BENCH "/graphs_reference.R";
const char* const pages_reference = QEL_PATH_BENCH "/pages_reference.R";
const char* const intervals_step_reference = QEL_PATH_BENCH "/intervals_step_reference.R";
const char* const graph_insets_reference = QEL_PATH_BENCH "/graph_insets_reference.R";
const char* const window_reference = QEL_PATH_BENCH "/window_reference.R";
const char* const edf_size_script = QEL_PATH_BENCH "/../scripts/edf-size.py";
}  // namespace qelbench
