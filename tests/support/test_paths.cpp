/*
 * Sets the path constants from build macros; the header's extern declarations give these const
 * pointers external linkage.
 */
#include "tests/support/test_paths.h"

namespace qeltest {
const char* const fixture_dir = QEL_PATH_FIXTURES;
const char* const source_dir = QEL_PATH_SOURCE;
const char* const module_dir = QEL_PATH_MODULES;
const char* const test_module_dir = QEL_PATH_TEST_MODULES;
const char* const hstrender = QEL_PATH_HSTRENDER;
}  // namespace qeltest
