// fontconfig keeps the patterns of the fonts it scanned (the host's own configuration of
// the DejaVu folder, made once per process) where the leak checker does not see them; the
// leak checker of the sanitizer build reads this list in every test program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
