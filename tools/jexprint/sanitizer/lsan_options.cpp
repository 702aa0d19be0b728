// Built into jexprint only with JEX_SANITIZE. LeakSanitizer crashes at exit
// in some runs of this jexprint ("Tracer caught signal 11" in
// ScanRangeForPointers, on a bogus range while it scans thread-local storage;
// `demo` from the source folder did it every time) since the program loads
// OpenSSL at start through the HTTP library. So the check does not scan
// thread-local storage, which can only report more, never less. What it then
// reports wrongly is OpenSSL's own state of each thread, which OpenSSL keeps
// through thread-local storage, so allocations made inside libcrypto are not
// counted. The library's own tests, which run without this, still see every
// leak of its OpenSSL calls.
// Visible, so that the sanitizer runtime finds them.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "use_tls=0:print_suppressions=0";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libcrypto.so\n";
}
