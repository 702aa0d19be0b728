#pragma once
// The version jexprint reports, the project's own (set by the build).
#ifndef JEXPRINT_VERSION
#define JEXPRINT_VERSION "unknown"
#endif

namespace jexprint {

inline constexpr char kJexprintVersion[] = JEXPRINT_VERSION;

}  // namespace jexprint
