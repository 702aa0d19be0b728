// Faults around a job: a hang-up at the upload command or before the finish
// command, silence from the upload command or the finish command on, garbage
// bytes and replies in pieces while the host waits for them, a printer that
// stops after the finish command; then the job status the host asks for.
#if defined(JEX_HAVE_SIM)
#include <gtest/gtest.h>

#include "api/hresult.h"
#include "faults/fault_case.h"
#include "state/print_context.h"

namespace jex::test {
namespace {

using jex::sim::Event;
using jex::sim::FaultKind;
using jex::sim::UploadEnd;

constexpr char kSent[] = "PrintFile() Job sent to the printer\n";
constexpr char kHandlerResult[] = "PrintFile() Protocol Handler result: 0\n";
constexpr char16_t kCommunicationError[] = u"Communication error";

// A plain job of this many layers makes three full packets of 8192 bytes and a
// short last one, so the models that wait for full packets wait three times.
constexpr int kFourPackets = 40;
constexpr int64_t kLastPacket = 3;

// The state the printer reports after a finished job.
auto AfterUpload(int state) {
  return [state](jex::sim::Settings& s) { s.statesAfterUpload = {state}; };
}

// The printer answers again.
void Recovered(jex::sim::Settings& s) { s.faults.clear(); }

// A finished job, then the job status with the printer reporting `state`.
FaultCase StatusAfterJob(const char* name, int state, const char16_t* answer, std::vector<std::string> logHas,
                         int32_t jobNumber = 7) {
  // A reply the host left unread during the upload may come first.
  logHas.push_back("j:" + std::to_string(state) + ",0\n'");
  return {.name = name,
          .printer = AfterUpload(state),
          .layers = 3,
          .jobNumber = jobNumber,
          .jobStates = {JobEnded},
          .upload = UploadEnd::Finished,
          .query = kJobStatus,
          .answer = answer,
          .logHas = logHas};
}

// A finished job, then the job status answered with an error line.
FaultCase ErrorLineAfterJob(const char* name, const char* line, const char16_t* answer,
                            std::vector<std::string> logHas = {}) {
  logHas.push_back(std::string(line) + "\n'");
  return {.name = name,
          .layers = 3,
          .jobStates = {JobEnded},
          .upload = UploadEnd::Finished,
          .beforeQuery = [line](jex::sim::Settings& s) { s.faults = {FaultAt(FaultKind::Reply, Event::StatusQuery, line)}; },
          .query = kJobStatus,
          .answer = answer,
          .logHas = logHas};
}

const FaultCase kCases[] = {
    // Each state of the status table that matters, after a job.
    StatusAfterJob("status_0_preparing", 0, u"Preparing", {"AsyncCommand() Device status message: 'Preparing'"}),
    StatusAfterJob("status_2_printing", 2, u"Printing", {}),
    StatusAfterJob("status_9511_completed", 9511, kCompleted, {"Query() Job is completed!\n"}),
    StatusAfterJob("status_9602_done", 9602, u"Done", {"AsyncCommand() Device status message: 'Ending'"}),
    StatusAfterJob("status_9602_busy_without_job_number", 9602, u"Busy", {}, -1),
    StatusAfterJob("status_10_completed", 10, kCompleted, {"Query() Job is completed!\n"}),
    StatusAfterJob("status_10001_done", 10001, u"Done", {}),

    // Every error line, after a job.
    ErrorLineAfterJob("status_error_E4", "E4$", u"Ending"),
    ErrorLineAfterJob("status_error_E5", "E5$", u"No Cartridge"),
    ErrorLineAfterJob("status_error_E4_and_E5", "E4$E5$", u"No Cartridge"),
    ErrorLineAfterJob("status_error_e525", "e:525", u"Error"),
    ErrorLineAfterJob("status_error_word", "Error", kCommunicationError,
                      {"getResponseMessage() Get Error Response: "}),

    // A hang-up at the upload command. A model that waits for its answer stops
    // there; a plain model has written on and finds the port gone. Either way
    // the port is gone for the status query.
    {.name = "hang_up_at_upload_command_plain",
     .faults = {FaultAt(FaultKind::HangUp, Event::UploadCommand)},
     .layers = 3,
     .jobStates = {JobSendingData, JobSendFinish, JobEnded},
     .upload = UploadEnd::HungUp,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {kHandlerResult}},
    {.name = "hang_up_at_upload_command_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::HangUp, Event::UploadCommand)},
     .layers = 3,
     .jobStates = {JobSendingData},
     .upload = UploadEnd::HungUp,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {"PrintFile() Failed to read from the device: 0x", kHandlerResult},
     .logLacks = {kSent, "PrintFile() Send JEX Buffer"}},

    // A hang-up at the last packet, before the finish command.
    // The plain model is not waited for: the finish command may be written
    // before the printer is gone, or fail.
    {.name = "hang_up_before_finish_plain",
     .faults = {FaultAt(FaultKind::HangUp, Event::Packet, "", kLastPacket)},
     .layers = kFourPackets,
     .jobStates = {JobSendFinish, JobEnded},
     .upload = UploadEnd::HungUp,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {"PrintFile() Send JEX Buffer: nIndex: 0x000008B8\n", kHandlerResult}},
    {.name = "hang_up_before_finish_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::HangUp, Event::Packet, "", 0)},
     .layers = 3,
     .jobStates = {JobSendFinish},
     .upload = UploadEnd::HungUp,
     .query = kJobCancel,
     .answer = kCompleted,
     .logHas = {"PrintFile() Failed to read from the device: 0x", "Query() Job is cancelled!\n", kHandlerResult},
     .logLacks = {"PrintFile() Send uploadDidFinish...\n"}},

    // Silence from the upload command on: a plain model is not waited for, a
    // plus model gives up after its delays, a super model after the wait.
    {.name = "silence_from_upload_command_plain",
     .faults = {FaultAt(FaultKind::Silence, Event::UploadCommand)},
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .beforeQuery = Recovered,
     .query = kJobStatus,
     .answer = u"Printing",
     .logHas = {kSent, "PrintFile() Send uploadDidFinish...\n"}},
    {.name = "silence_from_upload_command_plus",
     .kind = "plus",
     .faults = {FaultAt(FaultKind::Silence, Event::UploadCommand)},
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Abandoned,
     .beforeQuery = Recovered,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Waiting delay...\n", "PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0\n"},
     .logLacks = {"PrintFile() Send uploadDidFinish...\n"}},
    {.name = "silence_from_upload_command_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::Silence, Event::UploadCommand)},
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Abandoned,
     .beforeQuery = Recovered,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0\n", kSent},
     .logLacks = {"PrintFile() Send JEX Buffer"}},

    // A printer that stops after the finish command: silent, or gone.
    {.name = "silence_from_finish_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::Silence, Event::UploadFinish)},
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {"PrintFile() Send uploadDidFinish...\n",
                "PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 1\n", kSent}},
    {.name = "silence_from_finish_plain",
     .faults = {FaultAt(FaultKind::Silence, Event::UploadFinish)},
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {kSent},
     .logLacks = {"AsyncCommand() Device status message"}},
    {.name = "hang_up_at_finish_plain",
     .faults = {FaultAt(FaultKind::HangUp, Event::UploadFinish)},
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {kSent}},
    {.name = "hang_up_at_finish_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::HangUp, Event::UploadFinish)},
     .layers = 3,
     .jobStates = {JobAwaitingFinishReply},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCommunicationError,
     .logHas = {"PrintFile() Failed to read from the device: 0x"}},

    // Garbage in front of the answers the host waits for: a line of noise is
    // an unknown reply and the "ok" after it still counts; noise without a line
    // end spoils the "ok" line, so a plus model gives up.
    {.name = "garbage_line_before_packet_replies_plus",
     .kind = "plus",
     .faults = {FaultAt(FaultKind::Garbage, Event::Packet, "~#~\n")},
     .printer = AfterUpload(10),
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: ~#~, nPacketNumber = 0\n", "PrintFile() Unknow response...\n",
                "PrintFile() Firmware response: ok, nPacketNumber = 0\n", kSent}},
    {.name = "garbage_glued_to_packet_replies_plus",
     .kind = "plus",
     .faults = {FaultAt(FaultKind::Garbage, Event::Packet, "zz")},
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Abandoned,
     .beforeQuery = Recovered,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: zzok, nPacketNumber = 0\n", "PrintFile() Unknow response...\n",
                "PrintFile() WaitForMultipleObjects() wait timeout..., nPacketNumber = 0\n"},
     .logLacks = {"PrintFile() Send uploadDidFinish...\n"}},
    {.name = "garbage_line_before_replies_super",
     .kind = "super",
     .faults = {FaultAt(FaultKind::Garbage, Event::Any, "\x01\x7F\n")},
     .printer = AfterUpload(10),
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Unknow response...\n", "PrintFile() Send uploadDidFinish...\n", kSent}},

    // Replies in one-byte pieces and split across reads while the host waits.
    {.name = "one_byte_pieces_plus",
     .kind = "plus",
     .printer =
         [](jex::sim::Settings& s) {
           s.oneBytePieces = true;
           s.statesAfterUpload = {10};
         },
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: ok, nPacketNumber = 1\n", kSent},
     .logLacks = {"PrintFile() Send timeout...\n"}},
    {.name = "one_byte_pieces_super",
     .kind = "super",
     .printer =
         [](jex::sim::Settings& s) {
           s.oneBytePieces = true;
           s.pieceGapMs = 5;
           s.statesAfterUpload = {10};
         },
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: $0, nPacketNumber = 1\n", "PrintFile() Send uploadDidFinish...\n",
                "PrintFile() Firmware response: ok, nPacketNumber = 1\n", kSent}},
    {.name = "split_replies_plus",
     .kind = "plus",
     .printer =
         [](jex::sim::Settings& s) {
           s.splitAfter = 1;
           s.pieceGapMs = 30;
           s.statesAfterUpload = {10};
         },
     .layers = kFourPackets,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: ok, nPacketNumber = 1\n", kSent}},
    {.name = "split_replies_super",
     .kind = "super",
     .printer =
         [](jex::sim::Settings& s) {
           s.splitAfter = 4;
           s.pieceGapMs = 30;
           s.statesAfterUpload = {10};
         },
     .layers = 3,
     .jobStates = {JobEnded},
     .upload = UploadEnd::Finished,
     .query = kJobStatus,
     .answer = kCompleted,
     .logHas = {"PrintFile() Firmware response: $upload, nPacketNumber = 0\n",
                "PrintFile() Firmware response: $0, nPacketNumber = 1\n", kSent}},
};

class JobFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(JobFaults, TransferStatusAndResourcesAsTheFaultGives) { RunFaultCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, JobFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace jex::test
#endif
