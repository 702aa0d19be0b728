#pragma once
// The host side of the simulator's terminal, as a printer driver would hold it:
// the slave opened in raw mode, commands written without terminator, replies
// read with a bounded wait.
#if defined(JEX_HAVE_SIM)
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace jex::test {

class PtyHost {
 public:
  explicit PtyHost(const std::string& devicePath);
  ~PtyHost();
  PtyHost(const PtyHost&) = delete;
  PtyHost& operator=(const PtyHost&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  void close();
  bool write(const std::string& bytes);
  bool write(const std::vector<uint8_t>& bytes);
  // Reads until `lines` line feeds have arrived or `timeout` passed; gives what
  // arrived.
  std::string readLines(std::size_t lines, std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Reads whatever arrives until the line has been quiet for `quiet`.
  std::string readQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));
  // Writes the command and reads the reply of `lines` lines.
  std::string exchange(const std::string& command, std::size_t lines = 1);
  // True when a read reports the terminal hung up within `timeout`.
  bool waitHangUp(std::chrono::milliseconds timeout = std::chrono::seconds(3));

 private:
  int fd_ = -1;
};

// A data packet: index and length big-endian, the payload, four zero bytes.
std::vector<uint8_t> Packet(uint32_t index, const std::string& payload, const std::string& trailer = std::string(4, '\0'));
// The payload cut into packets of `packetSize` as the host sends them.
std::vector<std::vector<uint8_t>> Packets(const std::string& job, uint32_t packetSize);
std::string UploadCommand(std::size_t size);
// A plain job: header text for TamberM1 and a few G-code lines.
std::string PlainJob(const std::string& gcode = "G28\nG1 X10 Y10 E1\n");

}  // namespace jex::test
#endif
