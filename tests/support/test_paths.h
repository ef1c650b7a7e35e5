// The folders and programs the tests use, fixed when the tests are built. They are defined
// in one small file (test_paths.cpp) instead of on every test file's compile line, so that
// the test objects do not depend on where the tree lies and a compiler cache serves them to
// another clone of the same sources.
#pragma once

namespace qeltest {
extern const char* const fixture_dir;      // tests/fixtures
extern const char* const source_dir;       // the tree's root
extern const char* const module_dir;       // the build's modules
extern const char* const test_module_dir;  // the test modules
extern const char* const hstrender;        // the widget's rendering program
}  // namespace qeltest

#define QEL_FIXTURE_DIR (::qeltest::fixture_dir)
#define QEL_SOURCE_DIR (::qeltest::source_dir)
#define QEL_MODULE_DIR (::qeltest::module_dir)
#define QEL_TEST_MODULE_DIR (::qeltest::test_module_dir)
#define QEL_HSTRENDER (::qeltest::hstrender)
