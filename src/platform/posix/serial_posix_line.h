#pragma once
// The Win32 line settings mapped onto termios and the modem-control lines.
#include <cstdint>

#include "platform/serial.h"

namespace jex::platform::posix_serial {

// Puts the terminal into raw mode with the given settings. Fields termios has no
// place for (null discarding, error-character replacement, abort on error, DSR
// sensitivity) are kept by the caller only. Failure: false with the error code.
bool ApplyLineSettings(int fd, const LineSettings& settings, uint32_t* error);

// The terminal's settings over `kept`, the fields last set through
// ApplyLineSettings (or the defaults of a fresh port). Failure: false.
bool ReadLineSettings(int fd, const LineSettings& kept, LineSettings* settings, uint32_t* error);

// The termios speed constant for bits per second, 0 when there is none.
unsigned SpeedConstant(uint32_t baudRate);

}  // namespace jex::platform::posix_serial
