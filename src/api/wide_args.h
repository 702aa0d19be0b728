#pragma once
// The exports' wide text as the core's char16_t text (the same UTF-16 units).
#include <jexserial/jexserial.h>

namespace jex {

static_assert(sizeof(jex_wchar) == sizeof(char16_t), "wide text must be UTF-16");

inline const char16_t* AsCore(const jex_wchar* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsCore(jex_wchar* text) { return reinterpret_cast<char16_t*>(text); }

}  // namespace jex
