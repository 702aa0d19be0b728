#pragma once
// <windows.h> for the win32 backend. Its A/W macros would rename the platform
// interface's own functions (CreateEvent, OutputDebugString,
// GetSystemDirectory) in this backend only, so they are taken back here; the
// backend calls the W forms by their full names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateEvent
#undef OutputDebugString
#undef GetSystemDirectory

#include "platform/error_codes.h"

namespace jex::platform {

// Keeps the calling thread's Win32 error as the platform error, at once, before
// any other call can overwrite it.
inline void CaptureLastError() { SetLastError(static_cast<uint32_t>(::GetLastError())); }

// Win32 calls return pointers to UTF-16 text as wchar_t, the interface as
// char16_t: the same 16-bit units.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be UTF-16 here");
inline const wchar_t* AsWide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* AsWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

}  // namespace jex::platform
