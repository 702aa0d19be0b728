// POST .../api/files/local: the multipart upload slicers send ("file" with
// its file name, and the fields "print", "select", "path"). The file part
// goes straight into the spool as it arrives, never whole into memory; the
// fields are small and kept. A job for a busy printer is refused with 409 and
// not kept: there is no silent queue.
#include <map>

#include "api_routes.h"
#include "http_reply.h"
#include "progress_text.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

constexpr std::size_t kMaxFieldBytes = 4096;
constexpr int kMaxParts = 16;

// Counts the uploads being received, so that they cannot take every thread.
class UploadSlot {
 public:
  explicit UploadSlot(ServerContext& context) : context_(context) {
    taken_ = context_.uploadsRunning.fetch_add(1) < context_.limits.uploadsAtOnce;
  }
  ~UploadSlot() { context_.uploadsRunning.fetch_sub(1); }
  bool taken() const { return taken_; }

 private:
  ServerContext& context_;
  bool taken_ = false;
};

struct Reservation {
  PrinterWorker* worker = nullptr;
  ~Reservation() {
    if (worker) worker->ReleaseReservation();
  }
};

struct Receipt {
  std::string part;  // the part being read
  int parts = 0;
  std::map<std::string, std::string> fields;
  bool haveFile = false;
  std::unique_ptr<SpoolUpload> upload;
  Reservation reservation;
  int status = 0;  // set when the upload is refused part-way
  std::string message;
  std::string reason;  // the spool's short code, when the spool refused
  bool Refuse(int code, std::string text) {
    status = code;
    message = std::move(text);
    return false;
  }
  bool Refuse(const SpoolRefusal& why) {
    reason = why.reason;
    return Refuse(UploadRefusalStatus(why), why.sentence);
  }
};

void Upload(ServerContext& context, const ApiCall& call, const httplib::Request& req, httplib::Response& res,
            const httplib::ContentReader& reader) {
  const std::string& printerId = call.worker.printer().id;
  if (!req.is_multipart_form_data()) {
    SendErrorAndClose(res, 400, "the upload must be a multipart/form-data body with a \"file\" part");
    return;
  }
  UploadSlot slot(context);
  if (!slot.taken()) {
    res.set_header("Retry-After", "5");
    SendErrorAndClose(res, 503, "the server is receiving as many uploads as it takes at once; try again");
    return;
  }
  const uint64_t limit = context.limits.maxUploadBytes;
  Receipt receipt;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        if (++receipt.parts > kMaxParts) return receipt.Refuse(400, "the upload has too many parts");
        receipt.part = part.name;
        if (part.name != "file") {
          receipt.fields[part.name].clear();
          return true;
        }
        if (receipt.haveFile) return receipt.Refuse(400, "the upload carries more than one \"file\" part");
        receipt.haveFile = true;
        // A slicer that says "print" before the file is refused before the
        // file is received when the printer cannot take it.
        const auto print = receipt.fields.find("print");
        if (print != receipt.fields.end() && IsTrueFlag(print->second)) {
          std::string why;
          if (!call.worker.Reserve(why)) return receipt.Refuse(409, why + "; nothing was stored");
          receipt.reservation.worker = &call.worker;
        }
        SpoolRefusal refused;
        receipt.upload = context.spool.BeginUpload(printerId, part.filename, refused);
        if (!receipt.upload) return receipt.Refuse(refused);
        return true;
      },
      [&](const char* data, size_t length) {
        if (receipt.part == "file") {
          if (receipt.upload->bytes() + length > limit)
            return receipt.Refuse(413, "the job is larger than the server's limit of " + FormatBytes(limit) +
                                           "; nothing was stored");
          if (!receipt.upload->Write(data, length)) return receipt.Refuse(receipt.upload->refusal());
          return true;
        }
        std::string& value = receipt.fields[receipt.part];
        if (value.size() + length > kMaxFieldBytes)
          return receipt.Refuse(400, "the form field \"" + receipt.part + "\" is too long");
        value.append(data, length);
        return true;
      });
  if (!read) {
    if (receipt.status == 0 && res.status == 413)
      receipt.Refuse(413, "the upload is larger than the server's limit of " + FormatBytes(limit) +
                              "; nothing was stored");
    if (receipt.status == 0)
      receipt.Refuse(400, "the multipart body is malformed or was cut short; nothing was stored");
    SendErrorAndClose(res, receipt.status, receipt.message);
    if (!receipt.reason.empty()) SendJson(res, receipt.status, ErrorJson(receipt.message, receipt.reason));
    context.log.Line("printer " + printerId + ": upload refused (" + std::to_string(receipt.status) +
                     "): " + receipt.message);
    return;
  }
  if (!receipt.haveFile) {
    SendError(res, 400, "the upload has no \"file\" part; nothing was stored");
    return;
  }
  const auto job = receipt.upload->Commit();
  if (!job) {
    const SpoolRefusal& why = receipt.upload->refusal();
    SendJson(res, UploadRefusalStatus(why), ErrorJson(why.sentence, why.reason));
    context.log.Line("printer " + printerId + ": upload refused (" + std::to_string(UploadRefusalStatus(why)) +
                     "): " + why.sentence);
    return;
  }
  const bool print = IsTrueFlag(receipt.fields["print"]);
  const bool select = IsTrueFlag(receipt.fields["select"]);
  context.log.Line("printer " + printerId + ": received '" + job->name + "' (" + FormatBytes(job->size) +
                   (print ? ", to print)" : ", stored)"));
  if (select || print) context.Select(printerId, job->id);
  if (print) {
    receipt.reservation.worker = nullptr;  // StartJob takes the reservation over
    const StartOutcome outcome = call.worker.StartJob(*job);
    if (outcome.kind != StartOutcome::Accepted) {
      context.spool.Remove(*job);
      SendError(res, outcome.kind == StartOutcome::Stopping ? 503 : 409, outcome.message + "; nothing was stored");
      return;
    }
  }
  res.set_header("Location", call.base + "/files/local/" + EncodePathSegment(job->name));
  SendJson(res, 201, UploadCreatedJson(*job, call.base, print, select));
}

}  // namespace

void RegisterUploadRoute(ApiRouter& router, ServerContext& context) {
  router.PostUpload("files/local/?", [&context](const ApiCall& call, const httplib::Request& req,
                                               httplib::Response& res, const httplib::ContentReader& reader) {
    Upload(context, call, req, res, reader);
  });
}

}  // namespace jexprint::server
