#pragma once
// Start-up of the library in a host process.

namespace jex {

// Runs the load-time start-up once: the lock, the catalogue. The shared library
// calls it from its load hook; tests call it themselves.
void LibraryAttach();

}  // namespace jex
