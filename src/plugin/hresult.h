/*
 * Defines result codes as int32_t, casting each failure from its unsigned bit pattern so that it
 * is negative: 0x80004005 becomes -2147467259, while S_OK is 0.
 */
#pragma once
// The HRESULT codes the exports answer.
#include <cstdint>

namespace jex {

constexpr int32_t S_OK = 0;
constexpr int32_t E_INVALIDARG = static_cast<int32_t>(0x80070057u);
constexpr int32_t E_OUTOFMEMORY = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);
constexpr int32_t E_FAIL = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_ACCESSDENIED = static_cast<int32_t>(0x80070005u);
constexpr int32_t E_INSUFFICIENT_BUFFER = static_cast<int32_t>(0x8007007Au);

}  // namespace jex
