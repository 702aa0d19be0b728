// Line settings on termios: raw 8-bit transfer (no output post-processing, no
// canonical input, echo or signals), the speed, framing, flow control, and the
// DTR and RTS lines where the device has them.
#include "platform/posix/serial_posix_line.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <iterator>

#include "platform/posix/errno_mapping.h"

namespace jex::platform::posix_serial {

namespace {

struct Speed {
  uint32_t bitsPerSecond;
  speed_t constant;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

uint32_t BitsPerSecond(speed_t constant) {
  for (const Speed& s : kSpeeds)
    if (s.constant == constant) return s.bitsPerSecond;
  return 0;
}

tcflag_t SizeFlag(uint8_t byteSize) {
  switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

uint8_t ByteSize(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// Raises or drops one modem line. A pseudo-terminal has no modem lines and
// refuses the request; that is not a fault of the port.
void SetModemLine(int fd, int line, bool raised) {
  int bits = line;
  (void)ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &bits);
}

bool Fail(uint32_t* error, uint32_t code) {
  if (error) *error = code;
  return false;
}

}  // namespace

unsigned SpeedConstant(uint32_t baudRate) {
  for (const Speed& s : kSpeeds)
    if (s.bitsPerSecond == baudRate) return s.constant;
  return 0;
}

bool ApplyLineSettings(int fd, const LineSettings& s, uint32_t* error) {
  speed_t speed = SpeedConstant(s.baudRate);
  if (speed == 0 || s.byteSize < 5 || s.byteSize > 8 || s.parity > 4 || s.stopBits > 2)
    return Fail(error, kErrorInvalidParameter);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return Fail(error, ErrorFromErrno(errno));

  tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY | INPCK | IUCLC | IMAXBEL);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  // The port ignores the carrier line and always receives.
  tio.c_cflag |= CLOCAL | CREAD | SizeFlag(s.byteSize);
  switch (s.parity) {
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Parity checking only means something when there is a parity bit.
  if (s.parity != 0 && s.parityCheck) tio.c_iflag |= INPCK;
  if (s.stopBits != 0) tio.c_cflag |= CSTOPB;
  // Linux has one hardware handshake: RTS/CTS both ways.
  if (s.outxCtsFlow || s.rtsControl == 2) tio.c_cflag |= CRTSCTS;
  if (s.outX) tio.c_iflag |= IXON;
  if (s.inX) tio.c_iflag |= IXOFF;
  if (s.xonChar != 0) tio.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
  if (s.xoffChar != 0) tio.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
  // The descriptor is non-blocking and the waiting is done with poll. VMIN 1
  // makes an empty read answer EAGAIN, so that 0 only means a hang-up.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return Fail(error, kErrorInvalidParameter);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return Fail(error, ErrorFromErrno(errno));

  // tcsetattr succeeds when any part was taken; check that the speed was.
  termios check{};
  if (tcgetattr(fd, &check) != 0) return Fail(error, ErrorFromErrno(errno));
  if (cfgetospeed(&check) != speed) return Fail(error, kErrorInvalidParameter);

  if (s.dtrControl != 0) SetModemLine(fd, TIOCM_DTR, true);
  else SetModemLine(fd, TIOCM_DTR, false);
  if (s.rtsControl == 1 || s.rtsControl == 3) SetModemLine(fd, TIOCM_RTS, true);
  else if (s.rtsControl == 0) SetModemLine(fd, TIOCM_RTS, false);
  return true;
}

bool ReadLineSettings(int fd, const LineSettings& kept, LineSettings* out, uint32_t* error) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return Fail(error, ErrorFromErrno(errno));
  LineSettings s = kept;
  s.baudRate = BitsPerSecond(cfgetospeed(&tio));
  s.binary = true;  // a Win32 port is always binary
  s.byteSize = ByteSize(tio.c_cflag);
  if (!(tio.c_cflag & PARENB)) s.parity = 0;
  else if (tio.c_cflag & CMSPAR) s.parity = (tio.c_cflag & PARODD) ? 3 : 4;
  else s.parity = (tio.c_cflag & PARODD) ? 1 : 2;
  s.stopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
  if (s.parity != 0) s.parityCheck = (tio.c_iflag & INPCK) != 0;
  const bool hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
  s.outxCtsFlow = hardwareFlow;
  if (hardwareFlow) s.rtsControl = 2;
  else if (s.rtsControl == 2) s.rtsControl = 1;
  s.outX = (tio.c_iflag & IXON) != 0;
  s.inX = (tio.c_iflag & IXOFF) != 0;
  s.xonChar = static_cast<char>(tio.c_cc[VSTART]);
  s.xoffChar = static_cast<char>(tio.c_cc[VSTOP]);
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) == 0) {
    s.dtrControl = (bits & TIOCM_DTR) ? (s.dtrControl != 0 ? s.dtrControl : 1) : 0;
    if (!hardwareFlow) s.rtsControl = (bits & TIOCM_RTS) ? (s.rtsControl != 0 ? s.rtsControl : 1) : 0;
  }
  *out = s;
  return true;
}

}  // namespace jex::platform::posix_serial
