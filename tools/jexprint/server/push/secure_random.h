#pragma once
// Unpredictable bytes from the kernel (getrandom), for what a client must not
// guess: login session ids, and the entropy the push socket's /info hands to
// browsers. Used by login_sessions and sockjs_codec.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jexprint::server {

// Fills `size` bytes; false when the kernel gives none (then nothing random
// may be handed out).
bool FillRandom(void* bytes, std::size_t size);
// `bytes` random bytes as lower-case hex digits (twice as many characters).
std::optional<std::string> RandomHex(std::size_t bytes);
std::optional<uint32_t> RandomUint32();

}  // namespace jexprint::server
