// Built into jexprint only with JEX_SANITIZE. LeakSanitizer's scan of
// thread-local storage crashes at exit ("Tracer caught signal 11") in some
// runs of this jexprint, which loads OpenSSL at start through the HTTP
// library and loads and unloads the jexserial library at run time (`demo`
// from the source folder did it every time). Without that scan the check can
// only report more, never less: memory reachable only from thread-local
// storage would count as leaked.
// Visible, so that the sanitizer runtime finds it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return "use_tls=0"; }
