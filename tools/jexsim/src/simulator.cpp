#include "jexsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "firmware_replies.h"
#include "framer.h"
#include "jexsim/job_check.h"
#include "pseudo_terminal.h"

namespace jex::sim {

namespace {

using Clock = std::chrono::steady_clock;

// How often the terminal is looked at while no host has the slave side open:
// the master then reads EIO and polls as hung up, so it cannot be waited on.
constexpr int kHostAbsentPollMs = 10;

// Bytes to write once their moment has come.
struct Chunk {
  std::string bytes;
  Clock::time_point notBefore;
};

// What one event makes the firmware do: worked out under the lock, carried out
// after it.
struct Actions {
  std::string reply;  // with line ends
  bool hangUp = false;
  std::vector<std::string> trace;
};

bool startsWithNoCase(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(start[i])) return false;
  }
  return true;
}

// A reply line after which the host gives the upload up: "E" and a digit, or
// one of the two TAMAPP marks.
bool endsUpload(std::string_view line) {
  if (line.size() >= 2 && line[0] == 'E' && line[1] >= '0' && line[1] <= '9') return true;
  return startsWithNoCase(line, "TAMAPP_ERR@") || startsWithNoCase(line, "TAMAPP_ACK@");
}

// "a" and "a\n" both give one line, "a\n\nb" gives three with an empty one in the middle, and an
// empty text gives none.
ReplyLines splitLines(const std::string& text) {
  ReplyLines lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start || end < text.size()) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Rounds up past the truncation, so that a poll with this timeout does not wake before the moment:
// 2.4 ms gives 3, and a moment already passed gives 0.
int millisecondsUntil(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count()) + 1;
}

// As in poll, a negative timeout means no limit, so it loses against any real one: -1 and 10 give
// 10, 25 and 10 give 10.
int minTimeout(int a, int b) { return a < 0 ? b : (b < 0 ? a : std::min(a, b)); }

std::string printable(std::string_view bytes, std::size_t limit = 80) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace

struct Simulator::Impl {
  // Shared with callers, under `mutex`.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Settings settings;
  std::deque<int> stateSequence;
  std::vector<unsigned> faultUses;
  bool silenced = false;
  std::vector<ReceivedCommand> commands;
  std::vector<UploadReport> uploads;
  bool uploadOpen = false;
  bool lastPacketSeen = false;
  std::string abandonment;  // why the last upload was abandoned, until a cancel or a new upload
  Counters counters;
  bool started = false;
  bool running = false;
  std::string devicePath;
  std::string symlinkPath;

  // The thread's own.
  PseudoTerminal terminal;
  Framer framer{30, 1500};
  Clock::time_point lastByte = Clock::now();
  std::deque<Chunk> outgoing;
  bool hostPresent = false;

  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::atomic<bool> stopping{false};
  std::atomic<bool> hangUpRequested{false};
  std::thread thread;

  void wake() {
    const char byte = 1;
    // A full pipe makes this write fail, which does no harm: the bytes already in it wake the poll
    // just as well.
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite.get(), &byte, 1);
  }

  void removeSymlink() {
    if (!symlinkPath.empty()) ::unlink(symlinkPath.c_str());
    symlinkPath.clear();
  }

  // --- Under the lock -------------------------------------------------------

  void startSequence(const std::vector<int>& states) { stateSequence.assign(states.begin(), states.end()); }

  // Ends the open upload; `why` (for an abandoned one) is kept among its
  // errors unless a cancel explains it later.
  void endUpload(UploadEnd end, std::string why = {}) {
    if (!why.empty()) {
      uploads.back().errors.push_back(why);
      abandonment = std::move(why);
    }
    uploads.back().end = end;
    uploadOpen = false;
    ++counters.uploadsEnded;
    if (end != UploadEnd::HungUp) startSequence(settings.statesAfterError);
  }

  // A host that stops an upload to cancel the job leaves a packet cut short
  // or sends its next command in the middle of the upload: the cancel that
  // follows says why the upload was abandoned.
  void explainByCancel() {
    if (uploads.empty() || uploads.back().end != UploadEnd::Abandoned || abandonment.empty()) return;
    UploadReport& upload = uploads.back();
    const auto at = std::find(upload.errors.begin(), upload.errors.end(), abandonment);
    if (at != upload.errors.end()) upload.errors.erase(at);
    upload.cancelled = true;
    abandonment.clear();
  }

  void finishUpload(Actions& actions) {
    UploadReport& upload = uploads.back();
    upload.end = UploadEnd::Finished;
    uploadOpen = false;
    ++counters.uploadsEnded;
    if (!lastPacketSeen) upload.errors.push_back("the finish command arrived before the last packet");
    // checkJob's result replaces upload.job as a whole, so the format error below has to be added
    // after it.
    upload.job = checkJob(upload.payload, settings.key);
    const JobFormat expected = settings.expectedJob;
    if (expected != JobFormat::Unknown && upload.job.format != expected)
      upload.job.errors.push_back(std::string("this model takes ") + (expected == JobFormat::Plain ? "plain" : "3w") +
                                  " jobs, but the job is " +
                                  (upload.job.format == JobFormat::Plain ? "a plain job" : "a 3w job"));
    // Saving comes before the payload and the text are dropped below, and writes the decrypted
    // text where there is one, else the bytes as received.
    if (!settings.savePath.empty()) {
      std::ofstream out(settings.savePath, std::ios::binary | std::ios::trunc);
      if (upload.job.decrypted)
        out.write(upload.job.text.data(), static_cast<std::streamsize>(upload.job.text.size()));
      else
        out.write(reinterpret_cast<const char*>(upload.payload.data()),
                  static_cast<std::streamsize>(upload.payload.size()));
      if (!out) upload.errors.push_back("the job could not be saved to " + settings.savePath);
    }
    if (!settings.keepPayload) {
      upload.payload = {};
      upload.job.text = {};
    }
    startSequence(upload.ok() ? settings.statesAfterUpload : settings.statesAfterError);
    actions.trace.push_back(std::string("upload ") + (upload.ok() ? "ok" : "bad") + ": " +
                            std::to_string(upload.receivedBytes) + " bytes in " + std::to_string(upload.packets) +
                            " packets");
  }

  // Applies the faults that match the event to the reply lines; gives the bytes
  // to send.
  std::string applyFaults(Event event, int64_t packet, ReplyLines& lines, Actions& actions) {
    std::string prefix;
    if (!silenced) {
      faultUses.resize(settings.faults.size(), 0);
      for (std::size_t i = 0; i < settings.faults.size(); ++i) {
        const Fault& fault = settings.faults[i];
        if (fault.at != Event::Any && fault.at != event) continue;
        // A fault tied to a packet number fires for that index alone; commands pass -1 and so
        // never match one.
        if (fault.packet >= 0 && (event != Event::Packet || fault.packet != packet)) continue;
        // Zero times means no limit; with 2, the third matching event passes untouched by this
        // fault.
        if (fault.times != 0 && faultUses[i] >= fault.times) continue;
        ++faultUses[i];
        ++counters.faultsFired;
        switch (fault.kind) {
          // Replaces the whole reply, including that of an earlier Reply fault, while garbage and
          // long lines pile up in front of it in list order.
          case FaultKind::Reply: lines = splitLines(fault.text); break;
          case FaultKind::Silence: silenced = true; break;
          case FaultKind::HangUp: actions.hangUp = true; break;
          case FaultKind::Garbage: prefix += fault.text; break;
          case FaultKind::LongLine: prefix += std::string(fault.length, 'x') + settings.lineEnd; break;
        }
      }
    }
    // Silence or a hang-up swallows the garbage too. Clearing the lines also keeps
    // refuseIfErrorLine from acting on a reply the host never gets.
    if (silenced || actions.hangUp) {
      lines.clear();
      return {};
    }
    std::string bytes = prefix;
    for (const std::string& line : lines) bytes += line + settings.lineEnd;
    return bytes;
  }

  // The host gives an upload up after an error line; so does the firmware.
  void refuseIfErrorLine(Event event, const ReplyLines& lines, Actions& actions) {
    // Has to run after applyFaults, as a fault may put in an error line or take one away. Only the
    // first line counts.
    if (lines.empty() || !endsUpload(lines.front())) return;
    // finishUpload has already closed and counted this upload, so just its end is changed;
    // endUpload would count it twice in uploadsEnded.
    if (event == Event::UploadFinish && !uploads.empty() && uploads.back().end == UploadEnd::Finished) {
      uploads.back().end = UploadEnd::Refused;
      startSequence(settings.statesAfterError);
    } else if (uploadOpen && (event == Event::UploadCommand || event == Event::Packet)) {
      endUpload(UploadEnd::Refused);
      framer.stopPackets();
    } else {
      return;
    }
    actions.trace.push_back("upload refused with " + lines.front());
  }

  Actions onCommand(const Frame& frame) {
    Actions actions;
    actions.trace.push_back("< " + printable(frame.text));
    commands.push_back(ReceivedCommand{frame.command, frame.text, frame.uploadSize});
    ++counters.commands;
    if (uploadOpen && frame.command != Event::UploadFinish)
      endUpload(UploadEnd::Abandoned, "\"" + printable(frame.text) + "\" arrived before the finish command");
    if (frame.command == Event::UploadCommand) abandonment.clear();

    ReplyLines lines;
    switch (frame.command) {
      case Event::StatusQuery:
        ++counters.statusQueries;
        if (!stateSequence.empty()) {
          settings.statusState = stateSequence.front();
          stateSequence.pop_front();
        }
        lines = statusReply(settings.statusState, settings.statusFields);
        break;
      case Event::CancelCommand:
        ++counters.cancels;
        explainByCancel();
        lines = {settings.cancelReply};
        if (startsWithNoCase(settings.cancelReply, "ok")) startSequence(settings.statesAfterCancel);
        break;
      case Event::CartridgeQuery:
        ++counters.cartridgeQueries;
        lines = cartridgeReply(settings.cartridges);
        break;
      case Event::TemperatureQuery:
        ++counters.temperatureQueries;
        lines = temperatureReply(settings.nozzle, settings.bed);
        break;
      case Event::UploadCommand: {
        ++counters.uploadsStarted;
        UploadReport upload;
        upload.announcedSize = frame.uploadSize;
        uploads.push_back(std::move(upload));
        uploadOpen = true;
        lastPacketSeen = false;
        framer.setPacketSize(packetSizeFor(settings.model));
        lines = uploadReply(settings, Event::UploadCommand);
        break;
      }
      case Event::UploadFinish:
        lines = uploadReply(settings, Event::UploadFinish);
        if (uploadOpen) finishUpload(actions);
        else ++counters.finishWithoutUpload;
        break;
      default:
        ++counters.unknownCommands;
        break;
    }
    actions.reply = applyFaults(frame.command, -1, lines, actions);
    refuseIfErrorLine(frame.command, lines, actions);
    return actions;
  }

  Actions onPacket(const Frame& frame) {
    Actions actions;
    ++counters.packets;
    UploadReport& upload = uploads.back();
    const uint32_t packetSize = packetSizeFor(settings.model);
    // Held at 0 once more bytes than announced have come, as the unsigned difference would wrap to
    // a huge number.
    const uint64_t left = upload.announcedSize > upload.receivedBytes ? upload.announcedSize - upload.receivedBytes : 0;
    PacketCheck check;
    check.index = frame.index;
    check.length = frame.length;
    check.expectedIndex = upload.packets;
    // With 2500 bytes announced and packets of 1000, the lengths expected are 1000, 1000 and 500.
    check.expectedLength = static_cast<uint32_t>(std::min<uint64_t>(packetSize, left));
    check.trailerOk = frame.trailerOk;
    const std::string name = "packet " + std::to_string(upload.packets);
    if (check.index != check.expectedIndex)
      upload.errors.push_back(name + " carries the index " + std::to_string(check.index));
    if (check.length != check.expectedLength)
      upload.errors.push_back(name + " carries " + std::to_string(check.length) + " bytes, expected " +
                              std::to_string(check.expectedLength));
    if (!check.trailerOk) upload.errors.push_back(name + " does not end in four zero bytes");
    if (!check.ok()) ++counters.badPackets;
    upload.packetChecks.push_back(check);
    ++upload.packets;
    upload.receivedBytes += frame.length;
    upload.payload.insert(upload.payload.end(), frame.payload.begin(), frame.payload.end());
    // Only a packet shorter than the full size ends the data. 2000 bytes in packets of 1000
    // therefore need a third, empty packet, or the finish command is recorded as too early.
    if (frame.length < packetSize) {
      lastPacketSeen = true;
      if (upload.receivedBytes != upload.announcedSize)
        upload.errors.push_back("received " + std::to_string(upload.receivedBytes) + " bytes, but the upload command announced " +
                                std::to_string(upload.announcedSize));
    }
    actions.trace.push_back("< packet " + std::to_string(frame.index) + ", " + std::to_string(frame.length) + " bytes" +
                            (check.ok() ? "" : " (bad)"));
    ReplyLines lines = uploadReply(settings, Event::Packet, frame.index, frame.length);
    actions.reply = applyFaults(Event::Packet, frame.index, lines, actions);
    refuseIfErrorLine(Event::Packet, lines, actions);
    return actions;
  }

  Actions onFrame(const Frame& frame) {
    switch (frame.kind) {
      case Frame::Kind::Command: return onCommand(frame);
      case Frame::Kind::Packet:
        if (uploadOpen) return onPacket(frame);
        break;
      case Frame::Kind::Broken: {
        Actions actions;
        actions.trace.push_back("< broken packet: " + frame.text);
        ++counters.badPackets;
        if (uploadOpen) endUpload(UploadEnd::Abandoned, frame.text);
        return actions;
      }
      case Frame::Kind::Stray: break;
    }
    Actions actions;
    const std::size_t size = frame.kind == Frame::Kind::Packet ? frame.payload.size() + 12 : frame.payload.size();
    counters.strayBytes += size;
    if (uploadOpen && lastPacketSeen)
      uploads.back().errors.push_back(std::to_string(size) + " stray bytes after the last packet");
    actions.trace.push_back("< stray bytes: " +
                            printable(std::string_view(reinterpret_cast<const char*>(frame.payload.data()),
                                                       frame.payload.size())));
    return actions;
  }

  // --- The thread -----------------------------------------------------------

  void hangUpNow() {
    // The caller must not hold the mutex, which is taken below. The thread ends after this, yet
    // stays joinable, so stop() still joins it.
    terminal.close();
    outgoing.clear();
    std::lock_guard lock(mutex);
    if (uploadOpen) {
      uploads.back().errors.push_back("the terminal was hung up during the upload");
      endUpload(UploadEnd::HungUp);
    }
    counters.hungUp = true;
    running = false;
    removeSymlink();
    changed.notify_all();
  }

  void setHostPresent(bool present) {
    // readHost calls this again and again, so without the early return hostOpens and hostCloses
    // would count reads instead of changes.
    if (present == hostPresent) return;
    hostPresent = present;
    // Replies nobody reads are lost, as they would be on a closed port.
    if (!present) outgoing.clear();
    std::lock_guard lock(mutex);
    ++(present ? counters.hostOpens : counters.hostCloses);
    changed.notify_all();
  }

  // Reads what the host wrote, a few reads at a time so that a host that keeps
  // writing gets its packets answered as they arrive.
  void readHost(uint8_t* buffer, std::size_t size) {
    for (int reads = 0; reads < 4; ++reads) {
      const ssize_t n = ::read(terminal.master(), buffer, size);
      if (n > 0) {
        setHostPresent(true);
        framer.feed(buffer, static_cast<std::size_t>(n));
        lastByte = Clock::now();
        std::lock_guard lock(mutex);
        counters.bytesReceived += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) setHostPresent(true);
      else setHostPresent(false);  // EIO: no slave descriptor is open
      return;
    }
  }

  void queueReply(const std::string& bytes, const Settings& now) {
    if (bytes.empty()) return;
    Clock::time_point at = Clock::now() + std::chrono::milliseconds(now.replyDelayMs);
    // A reply does not overtake one queued before it, even if the delay has since been shortened,
    // so writeDue need only look at the front of the queue.
    if (!outgoing.empty()) at = std::max(at, outgoing.back().notBefore);
    const auto gap = std::chrono::milliseconds(now.pieceGapMs);
    if (now.oneBytePieces) {
      for (std::size_t i = 0; i < bytes.size(); ++i) outgoing.push_back(Chunk{bytes.substr(i, 1), at + gap * i});
    } else if (now.splitAfter > 0 && now.splitAfter < bytes.size()) {
      // With splitAfter 2, a reply of five bytes goes out as two and, one gap later, three.
      outgoing.push_back(Chunk{bytes.substr(0, now.splitAfter), at});
      outgoing.push_back(Chunk{bytes.substr(now.splitAfter), at + gap});
    } else {
      outgoing.push_back(Chunk{bytes, at});
    }
  }

  void writeDue() {
    while (!outgoing.empty() && outgoing.front().notBefore <= Clock::now()) {
      Chunk& chunk = outgoing.front();
      const ssize_t n = ::write(terminal.master(), chunk.bytes.data(), chunk.bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // setHostPresent empties the queue and with it `chunk`, so nothing may touch it
        // afterwards. A full terminal instead keeps the queue for when poll reports room.
        if (errno != EAGAIN && errno != EWOULDBLOCK) setHostPresent(false);
        return;
      }
      {
        std::lock_guard lock(mutex);
        counters.bytesSent += static_cast<uint64_t>(n);
      }
      chunk.bytes.erase(0, static_cast<std::size_t>(n));
      if (chunk.bytes.empty()) outgoing.pop_front();
    }
  }

  // Frames what arrived and answers it. False after a hang-up.
  bool handleFrames() {
    Frame frame;
    for (;;) {
      const int quietMs =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte).count());
      if (!framer.next(frame, quietMs)) return true;
      Actions actions;
      Settings now;
      {
        std::lock_guard lock(mutex);
        actions = onFrame(frame);
        if (!actions.reply.empty()) ++counters.replies;
        // A copy, so that the trace callback and queueReply work without the lock; a callback may
        // then read the counters or settings without blocking on it.
        now = settings;
      }
      if (now.trace) {
        for (const std::string& line : actions.trace) now.trace(line);
        if (!actions.reply.empty()) now.trace("> " + printable(actions.reply));
        if (actions.hangUp) now.trace("hang-up");
      }
      if (actions.hangUp) {
        hangUpNow();
        return false;
      }
      queueReply(actions.reply, now);
      {
        std::lock_guard lock(mutex);
        changed.notify_all();
      }
    }
  }

  void run() {
    std::vector<uint8_t> buffer(65536);
    while (!stopping) {
      if (hangUpRequested) {
        hangUpNow();
        return;
      }
      {
        std::lock_guard lock(mutex);
        // Fetched every round, so timings changed through update() apply from the next one.
        framer.setTimings(settings.digitGapMs, settings.stallMs);
      }
      if (!hostPresent) readHost(buffer.data(), buffer.size());
      if (!handleFrames()) return;
      if (hostPresent) writeDue();

      const Clock::time_point now = Clock::now();
      int timeout = -1;
      const int threshold = framer.quietThresholdMs();
      // With a threshold of 30 and the last byte 12.4 ms ago, this gives 30 - 13 + 1 = 18, by when
      // at least 30 ms have passed.
      if (threshold >= 0) timeout = std::max(0, threshold - millisecondsUntil(lastByte, now) + 1);
      bool wantWrite = false;
      if (!outgoing.empty()) {
        // A due chunk waits for room in the terminal. Asking for POLLOUT without one would make
        // poll return at once, over and over.
        if (outgoing.front().notBefore <= now) wantWrite = true;
        else timeout = minTimeout(timeout, millisecondsUntil(now, outgoing.front().notBefore));
      }
      if (!hostPresent) timeout = minTimeout(timeout, kHostAbsentPollMs);

      pollfd fds[2] = {{wakeRead.get(), POLLIN, 0},
                       {hostPresent ? terminal.master() : -1, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        char drain[64];
        // Emptied to the last byte, as one left over would make the next poll return at once;
        // several wakes count as one.
        while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
        }
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readHost(buffer.data(), buffer.size());
    }
  }
};

Simulator::Simulator(Settings settings) : impl_(std::make_unique<Impl>()) { impl_->settings = std::move(settings); }

Simulator::~Simulator() { stop(); }

bool Simulator::start(std::string* error) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  // `started` is set only on success, so a failed start may be tried again, while a stopped
  // simulator cannot be started a second time.
  if (impl.started) {
    if (error) *error = "the simulator has been started already";
    return false;
  }
  if (!impl.terminal.open(error)) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("pipe2: ") + std::strerror(errno);
    impl.terminal.close();
    return false;
  }
  impl.wakeRead.reset(fds[0]);
  impl.wakeWrite.reset(fds[1]);
  impl.devicePath = impl.terminal.slavePath();
  impl.started = true;
  impl.running = true;
  // The thread holds a plain reference to Impl, which stays valid because the destructor joins it
  // first.
  impl.thread = std::thread([&impl] { impl.run(); });
  return true;
}

void Simulator::stop() {
  Impl& impl = *impl_;
  if (impl.thread.joinable()) {
    impl.stopping = true;
    impl.wake();
    // The mutex must not be held here: the thread takes it in its rounds, and the join could then
    // wait forever.
    impl.thread.join();
  }
  impl.terminal.close();
  std::lock_guard lock(impl.mutex);
  impl.running = false;
  impl.removeSymlink();
  impl.changed.notify_all();
}

bool Simulator::running() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running;
}

std::string Simulator::devicePath() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->devicePath;
}

bool Simulator::makeSymlink(const std::string& path, std::string* error) {
  std::lock_guard lock(impl_->mutex);
  const auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!impl_->running) return fail("the simulator does not run");
  struct stat status {};
  // lstat looks at the link itself, so one whose target is gone is found and replaced too; a plain
  // file or a directory is refused.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISLNK(status.st_mode)) return fail(path + " exists and is not a symlink");
    ::unlink(path.c_str());
  }
  if (::symlink(impl_->devicePath.c_str(), path.c_str()) != 0)
    return fail("symlink " + path + ": " + std::strerror(errno));
  impl_->removeSymlink();
  impl_->symlinkPath = path;
  return true;
}

void Simulator::update(const std::function<void(Settings&)>& change) {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    const Settings before = impl.settings;
    // Runs under the lock, so `change` must not call the simulator's own methods, which would wait
    // for the same mutex.
    change(impl.settings);
    if (impl.settings.faults != before.faults) {
      // New faults start from zero uses and end a silence; a change to other settings leaves both
      // alone.
      impl.faultUses.assign(impl.settings.faults.size(), 0);
      impl.silenced = false;
    }
    // A state set by hand wins: states still queued would overwrite it at the next status query.
    if (impl.settings.statusState != before.statusState) impl.stateSequence.clear();
  }
  if (impl.thread.joinable()) impl.wake();
}

Settings Simulator::settings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->settings;
}

void Simulator::hangUp() {
  // Just asks for it. The thread does the work later, so a caller who needs the result waits with
  // waitUntil for counters.hungUp. Before start() the request is kept and carried out in the
  // thread's first round.
  impl_->hangUpRequested = true;
  if (impl_->thread.joinable()) impl_->wake();
}

std::vector<ReceivedCommand> Simulator::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

std::vector<UploadReport> Simulator::uploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploads;
}

UploadReport Simulator::lastUpload() const {
  std::lock_guard lock(impl_->mutex);
  // Without an upload this is an empty report, so uploadsStarted has to tell the two apart.
  return impl_->uploads.empty() ? UploadReport{} : impl_->uploads.back();
}

Counters Simulator::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counters;
}

std::string Simulator::summaryJson() const {
  std::lock_guard lock(impl_->mutex);
  // The pointer into `uploads` is good only under the lock. The namespace is spelled out because
  // the member function of the same name hides the free one.
  return jex::sim::summaryJson(impl_->uploads.empty() ? nullptr : &impl_->uploads.back(), impl_->counters);
}

bool Simulator::waitUntil(const std::function<bool(const Counters&)>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // `done` runs under the lock and must not call the simulator. It is checked at once and again
  // after a notify; a change of bytesSent alone wakes nobody. At the timeout its last answer is
  // returned.
  return impl_->changed.wait_for(lock, timeout, [&] { return done(impl_->counters); });
}

}  // namespace jex::sim
