#include "link/upload_transfer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/diagnostic_log.h"
#include "device/serial_port.h"
#include "device/supported_devices.h"
#include "gcode/gcode.h"
#include "link/status_reply.h"
#include "link/upload_behaviour.h"
#include "link/upload_channels.h"
#include "link/upload_packets.h"
#include "link/upload_replies.h"
#include "link/upload_source.h"
#include "link/upload_transfer_error.h"
#include "platform/error_codes.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "state/log_settings.h"
#include "state/print_context.h"

namespace jex {

namespace {

using platform::Handle;

constexpr uint32_t kWaitMs = 3000;
constexpr uint32_t kReadChunk = 3;
// Reply lines are taken into a buffer of 1025 bytes with a limit of 1024, so a
// line holds at most 1023 characters.
constexpr uint32_t kLineLimit = 1024;

std::u16string Widen(const char* text) { return platform::NarrowToWideLenient(text, std::strlen(text)); }

class Transfer {
 public:
  Transfer(PrintContext* context, UploadSource& source, GCode& replies, UploadChannels& channels)
      : context_(context),
        source_(source),
        replies_(replies),
        serial_(platform::Serial()),
        policy_(UploadBehaviourFor(DeviceId(CurrentPortIdentity(*context).device))),
        port_(context->portHandle.load()),
        jobSize_(static_cast<uint32_t>(std::min<uint64_t>(UploadSize(source), kMaxUploadBytes))),
        read_(channels.read),
        write_(channels.write) {
    context->uploadBytesSent.store(0);
    context->uploadBytesTotal.store(jobSize_);
  }

  int32_t lastResult() const { return lastResult_; }

  void Run() {
    while (!loopDone_) {
      if (!WaitStep()) return;
      if (State() == JobEnded) {
        WriteLog("PrintFile() Job sent to the printer\n");
        return;
      }
      ReplyStep();
      if (!ReadStep()) return;
      if (!write_.pending && !waitingForReply_) {
        if (!SendStep()) return;
        continue;
      }
      if (!BlockedTurn()) return;
    }
  }

 private:
  int32_t State() const { return context_->jobState.load(); }
  void End() { context_->jobState.store(JobEnded); }
  // Moves the state on only from the value the transfer saw, so that a cancel
  // that Query writes in between is never overwritten.
  bool Move(int32_t from, int32_t to) { return context_->jobState.compare_exchange_strong(from, to); }

  // Step 1: one wait serves both channels. Answers false when the loop must end.
  bool WaitStep() {
    uint32_t timeoutMs = kWaitMs;
    if (!BlockedTimeLeft(&timeoutMs)) {
      WaitTimedOut();
      return true;
    }
    const Handle events[2] = {read_.overlapped.event, write_.overlapped.event};
    uint32_t result = serial_.WaitForMultiple(2, events, timeoutMs);
    if (result == 0) {
      WriteLog("PrintFile() WaitForMultipleObjects() read data.\n");
      Collect(read_);
      return true;
    }
    if (result == 1) {
      WriteLog("PrintFile() WaitForMultipleObjects() write data.\n");
      return CollectWrite();
    }
    if (result == platform::kWaitTimeout) {
      WaitTimedOut();
      return true;
    }
    if (result == platform::kWaitFailed) {
      WriteLog("PrintFile() WaitForMultipleObjects() failed..., nPacketNumber = %d\n", nPacketNumber_);
      WaitTimedOut();
      return true;
    }
    WriteLog("PrintFile() WaitForMultipleObjects() unknown error..., nPacketNumber = %d\n", nPacketNumber_);
    return true;
  }

  void WaitTimedOut() {
    WriteLog("PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = %d\n", nPacketNumber_);
    End();
  }

  // While nothing can be sent (a write in flight, a reply awaited), the wait is
  // bounded by the time since the last send as well, so that bytes which are no
  // reply cannot keep the upload alive. Narrows `timeoutMs` to what is left;
  // false when nothing is.
  bool BlockedTimeLeft(uint32_t* timeoutMs) {
    if (policy_.blockedTimeLimitMs == 0 || !(write_.pending || waitingForReply_)) return true;
    const uint64_t elapsed = serial_.TickCount() - lastSendMs_;
    if (elapsed >= policy_.blockedTimeLimitMs) return false;
    *timeoutMs = static_cast<uint32_t>(std::min<uint64_t>(*timeoutMs, policy_.blockedTimeLimitMs - elapsed));
    return true;
  }

  // Collects the channel's operation once its event has fired. Answers whether
  // it could be collected. An operation that still runs stays pending: its
  // record and buffer must not be used for a new operation meanwhile.
  bool Collect(OverlappedChannel& channel) {
    if (!channel.pending) return true;
    uint32_t moved = 0;
    bool ok = serial_.GetOverlappedResult(port_, &channel.overlapped, &moved, false);
    lastResult_ = ok ? 1 : 0;
    if (ok) {
      channel.transferred = moved;
      channel.pending = false;
      return true;
    }
    uint32_t code = platform::GetLastError();
    WriteLog("PrintFile() GetOverlappedResult failed with 0x%08X\n", code);
    if (code != platform::kErrorIoIncomplete) {
      channel.pending = false;
      channel.transferred = 0;
    }
    return false;
  }

  // A write that failed or moved only part of its bytes loses a packet; the
  // printer would get the rest of the job with a gap, so the loop ends.
  bool CollectWrite() {
    if (!write_.pending) return true;
    if (!Collect(write_)) return write_.pending;
    return WriteDone(write_.transferred);
  }

  bool WriteDone(uint32_t moved) {
    if (moved < inFlightLength_) {
      WriteLog("PrintFile() Failed to write to the device: 0x%08X\n", uint32_t{platform::kErrorWriteFault});
      return false;
    }
    if (inFlightPayload_) context_->uploadBytesSent.fetch_add(inFlightPayload_);
    inFlightPayload_ = 0;
    inFlightLength_ = 0;
    return true;
  }

  // Step 3: takes at most one complete reply line per completed read.
  void ReplyStep() {
    if (read_.pending || read_.transferred == 0) return;
    replies_.appendBytes(read_.buffer.get(), read_.transferred);
    uint32_t length = replies_.getLine(line_, kLineLimit);
    if (length == 0) return;
    WriteLog("PrintFile() Firmware response: %S, nPacketNumber = %d\n", line_, nPacketNumber_);
    std::string_view text(line_, length);
    switch (ClassifyUploadReply(text)) {
      case UploadReply::Ok:
        if (policy_.okThenDollar) {
          okReceived_ = true;
        } else {
          waitingForReply_ = false;
        }
        Acknowledge();
        break;
      case UploadReply::No:
        WriteLog("PrintFile() Get NO nPacketNumber = %d\n", nPacketNumber_);
        waitingForReply_ = false;
        packetAcknowledged_ = true;
        break;
      case UploadReply::FirmwareError:
        context_->lastFirmwareError.assign(text.substr(0, 2));
        End();
        WriteLog("PrintFile() Error response: %s\n", Widen(line_));
        break;
      case UploadReply::AppError:
        End();
        WriteLog("PrintFile() Error response: %s\n", Widen(line_));
        break;
      case UploadReply::Dollar:
        WriteLog("PrintFile() Error response: %s\n", Widen(line_));
        if (policy_.okThenDollar && okReceived_) {
          okReceived_ = false;
          waitingForReply_ = false;
        }
        break;
      case UploadReply::Unknown:
        WriteLog("PrintFile() Unknow response...\n");
        if (policy_.unknownLineAcknowledges) Acknowledge();
        break;
    }
    Move(JobAwaitingFinishReply, JobEnded);
    std::memset(read_.buffer.get(), 0, kReadChunk);
    read_.transferred = 0;
  }

  void Acknowledge() {
    if (packetAcknowledged_) return;
    packetAcknowledged_ = true;
    ++nPacketNumber_;
  }

  // Step 4: keeps one 3-byte read outstanding.
  bool ReadStep() {
    if (read_.pending) return true;
    read_.transferred = 0;
    uint32_t received = 0;
    bool ok = serial_.Read(port_, read_.buffer.get(), kReadChunk, &received, &read_.overlapped);
    lastResult_ = ok ? 1 : 0;
    if (ok) {
      read_.transferred = received;  // handled next turn: the event is set
      return true;
    }
    uint32_t code = platform::GetLastError();
    if (code == platform::kErrorIoPending) {
      read_.pending = true;
      return true;
    }
    WriteLog("PrintFile() Failed to read from the device: 0x%08X\n", code);
    return false;
  }

  // Step 5: the next command or packet, by the job's state.
  bool SendStep() {
    delayCount_ = 0;
    write_.length = 0;
    uint32_t payload = 0;
    const int32_t state = State();
    unsigned char* buffer = write_.buffer.get();
    switch (state) {
      case JobUploadStart: {
        char command[kCommandCapacity];
        uint32_t length = FormatUploadCommand(command, jobSize_);
        if (length && Move(JobUploadStart, JobSendingData)) {
          std::memcpy(buffer, command, length);
          write_.length = length;
          if (policy_.waitAfterCommand) waitingForReply_ = true;
        }
        break;
      }
      case JobSendingData: {
        uint32_t n = 0;
        if (!ReadUploadPiece(source_, buffer + kPacketHeaderBytes, policy_.packetSize, &n)) {
          // A packet with a gap would corrupt the job: it ends like a lost packet.
          WriteLog("PrintFile() Failed to read the job data: 0x%08X\n", platform::GetLastError());
          return false;
        }
        const bool last = n < policy_.packetSize;
        if (last && !Move(JobSendingData, JobSendFinish)) break;
        if (last ? policy_.waitAfterLastPacket : policy_.waitAfterFullPacket) waitingForReply_ = true;
        write_.length = FramePacket(buffer, packetIndex_++, n);
        payload = n;
        WriteLog("PrintFile() Send JEX Buffer: nIndex: 0x%08X\n", write_.length);
        packetAcknowledged_ = false;
        break;
      }
      case JobSendFinish: {
        char command[kCommandCapacity];
        uint32_t length = FormatUploadDidFinish(command);
        if (length && Move(JobSendFinish, policy_.waitAfterFinish ? JobAwaitingFinishReply : JobEnded)) {
          std::memcpy(buffer, command, length);
          write_.length = length;
          WriteLog("PrintFile() Send uploadDidFinish...\n");
          if (policy_.waitAfterFinish) waitingForReply_ = true;
        }
        break;
      }
      case JobEnded:
        lastResult_ = 1;
        loopDone_ = true;
        waitingForReply_ = false;
        break;
      default:
        WriteLog("PrintFile() Unexpected state %d\n", state);
        break;
    }
    if (write_.length == 0) return true;
    if (policy_.dumpSentBuffers && PacketDumpsWanted(*context_))
      WriteLog("PrintFile() Buffer: %s\n", BufferDumpText(buffer, write_.length, kMessageCapacity - 1));
    return StartWrite(payload);
  }

  bool StartWrite(uint32_t payload) {
    uint32_t written = 0;
    inFlightLength_ = write_.length;
    inFlightPayload_ = payload;
    lastSendMs_ = serial_.TickCount();
    bool ok = serial_.Write(port_, write_.buffer.get(), write_.length, &written, &write_.overlapped);
    lastResult_ = ok ? 1 : 0;
    write_.length = 0;
    if (ok) {
      write_.transferred = written;
      return WriteDone(written);
    }
    uint32_t code = platform::GetLastError();
    if (code == platform::kErrorIoPending) {
      write_.pending = true;
      return true;
    }
    WriteLog("PrintFile() Failed to write to the device: 0x%08X\n", code);
    return false;
  }

  // Step 6: a write is in flight or a reply is awaited. Models with a turn
  // limit pause, and give up after so many such turns in a row.
  bool BlockedTurn() {
    if (policy_.blockedTurnPauseMs == 0) return true;
    serial_.Sleep(policy_.blockedTurnPauseMs);
    WriteLog("PrintFile() Waiting delay...\n");
    if (policy_.maxBlockedTurns != 0 && ++delayCount_ >= policy_.maxBlockedTurns) {
      End();
      WriteLog("PrintFile() Send timeout...\n");
      return false;
    }
    return true;
  }

  PrintContext* context_;
  UploadSource& source_;
  GCode& replies_;
  platform::SerialApi& serial_;
  const UploadBehaviour policy_;
  const Handle port_;
  const uint32_t jobSize_;

  uint32_t packetIndex_ = 0;
  int32_t nPacketNumber_ = 0;
  bool packetAcknowledged_ = true;
  bool waitingForReply_ = false;
  bool okReceived_ = false;
  int32_t delayCount_ = 0;
  bool loopDone_ = false;
  int32_t lastResult_ = 0;
  uint64_t lastSendMs_ = 0;  // when the last command or packet was started

  OverlappedChannel& read_;
  OverlappedChannel& write_;
  uint32_t inFlightLength_ = 0;   // bytes of the write in flight
  uint32_t inFlightPayload_ = 0;  // job bytes it carries
  char line_[kLineLimit + 1] = {};
};

}  // namespace

int32_t RunUploadTransfer(PrintContext* context, UploadSource& source, GCode& replies) {
  UploadRunning running(context->stopDoneEvent.get());
  int32_t lastResult = 0;
  try {
    ChannelEvents events;
    UploadChannels channels(context->portHandle.load(), events);
    Transfer transfer(context, source, replies, channels);
    try {
      transfer.Run();
    } catch (...) {
      lastResult = transfer.lastResult();
      throw;
    }
    lastResult = transfer.lastResult();
    // Nothing is left in flight when the port closes, then the events close;
    // whoever takes the handle out of the context closes it, so a Disconnect
    // and the transfer never both do.
    channels.Settle();
    ClosePortHandle(*context);
    events.Close();
  } catch (const UploadTransferError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw UploadTransferError(platform::kErrorNotEnoughMemory, lastResult);
  } catch (...) {
    throw UploadTransferError(platform::kErrorGenFailure, lastResult);
  }
  return lastResult;
}

}  // namespace jex
