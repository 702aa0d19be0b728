/*
 * Gives the HRESULT values as plain signed constants and maps the core's Result onto them at the
 * API boundary, so that core code need not deal in HRESULTs.
 */
#pragma once
// The HRESULT codes the exports answer, and the core's results as HRESULT.
#include <cstdint>

#include "base/result.h"

namespace jex {

constexpr int32_t S_OK = 0;
constexpr int32_t S_FALSE = 1;
// The code does not fit a positive int32_t, so the cast makes it negative: 0x80070057 becomes
// -2147024809.
constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t E_INSUFFICIENT_BUFFER = static_cast<int32_t>(0x8007007Au);

constexpr int32_t ToHresult(Result result) {
  switch (result) {
    case Result::Ok:
      return S_OK;
    case Result::Partial:
      // S_FALSE is not negative, so a host that tests only the sign takes a partial result as
      // success.
      return S_FALSE;
    case Result::ErrArg:
      return E_INVALIDARG;
    case Result::ErrFail:
      return E_FAIL;
    case Result::ErrMem:
      return E_OUTOFMEMORY;
    case Result::ErrBusy:
      return E_NOINTERFACE;
    case Result::ErrAccess:
      return E_ACCESSDENIED;
    case Result::ErrBuffer:
      return E_INSUFFICIENT_BUFFER;
  }
  // Reached only by a value outside the cases above.
  return E_FAIL;
}

}  // namespace jex
