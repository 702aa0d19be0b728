// POST .../api/files/local: the multipart upload slicers send ("file" with
// its file name, and the fields "print", "select", "path"). Whether it is
// taken at all is decided from the request's head, before "100 Continue":
// the body then streams through the multipart parser into the spool on the
// disk threads, never whole into memory; the fields are small and kept. A
// job to print goes to the print queue: it starts on the printer (or the
// pool's first free printer that passes the pre-flight check), or waits in
// the queue (201 with "queued": true and its place); the pre-flight check's
// refusal is 409 with its findings ("force" overrides it), and nothing is
// kept. Without the queue (--no-queue) a job for a busy printer is refused
// with 409 and not kept, from the head when "print" comes before the file.
#include <map>

#include "api_routes.h"
#include "http_reply.h"
#include "multipart_parser.h"
#include "preflight_job.h"
#include "progress_text.h"
#include "queue_json.h"
#include "push/push_hub.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

// Applies to a field's bytes across all its pieces; with kMaxParts this holds the kept field
// values of one request to 16 times 4096 bytes, 64 KiB.
constexpr std::size_t kMaxFieldBytes = 4096;
constexpr int kMaxParts = 16;

struct Refusal {
  int status = 0;
  std::string message;
  std::string reason;  // the spool's short code, when the spool refused
};

// What the spool's refusal (a job it will not take, a full disk) becomes for
// the client.
Refusal SpoolFailure(const SpoolRefusal& why) { return {UploadRefusalStatus(why), why.sentence, why.reason}; }

// Counts the uploads being received, so that they cannot take every disk
// thread and all the memory for their pieces.
class UploadSlot {
 public:
  explicit UploadSlot(ServerContext& context) : context_(context) {
    taken_ = context_.uploadsRunning.fetch_add(1) < context_.limits.uploadsAtOnce;
  }
  ~UploadSlot() { context_.uploadsRunning.fetch_sub(1); }
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  ServerContext& context_;
  bool taken_ = false;
};

// Gives the printer back on every way out of Upload while worker is set. Set it only after Reserve
// succeeded, and clear it to hand the reservation on.
struct Reservation {
  PrinterWorker* worker = nullptr;
  ~Reservation() {
    if (worker) worker->ReleaseReservation();
  }
};

class UploadReceiver : public UploadSink {
 public:
  UploadReceiver(ServerContext& context, ApiCall call, std::unique_ptr<UploadSlot> slot, const std::string& boundary)
      : context_(context),
        call_(std::move(call)),
        slot_(std::move(slot)),
        parser_(boundary, {[this](const MultipartPart& part) { return PartBegins(part); },
                           [this](const char* data, std::size_t length) { return PartData(data, length); },
                           [] { return true; }}) {}

  bool Feed(const char* data, std::size_t length, Response& refusal) override {
    if (parser_.Feed(data, length)) return true;
    if (refused_.status == 0) Refuse(400, "the multipart body is malformed (" + parser_.error() + "); nothing was stored");
    Reply(refusal, refused_, true);
    return false;
  }

  void Finish(std::function<void(Response)> done) override;

 private:
  bool Refuse(int status, std::string message) {
    refused_ = {status, std::move(message), {}};
    return false;
  }
  // No printer can take the job now, and there is no queue.
  bool RefuseBusy(const std::string& why) {
    refused_ = {409, why + "; nothing was stored", "busy"};
    return false;
  }
  void Reply(Response& res, const Refusal& refusal, bool close) {
    SendJson(res, refusal.status,
             refusal.reason.empty() ? ErrorJson(refusal.message) : ErrorJson(refusal.message, refusal.reason));
    if (close) res.keep_alive(false);
    context_.log.Line("printer " + call_.worker.printer().id + ": upload refused (" + std::to_string(refusal.status) +
                      "): " + refusal.message);
  }
  bool PartBegins(const MultipartPart& part);
  bool PartData(const char* data, std::size_t length);

  ServerContext& context_;
  const ApiCall call_;
  std::unique_ptr<UploadSlot> slot_;
  MultipartParser parser_;
  std::string part_;  // the part being read
  int parts_ = 0;
  std::map<std::string, std::string> fields_;
  bool haveFile_ = false;
  std::unique_ptr<SpoolUpload> upload_;
  // What the job needs of a printer, read as it arrives when "print" came first.
  std::unique_ptr<JobNeedsReader> needs_;
  Reservation reservation_;
  Refusal refused_;
};

bool UploadReceiver::PartBegins(const MultipartPart& part) {
  if (++parts_ > kMaxParts) return Refuse(400, "the upload has too many parts");
  part_ = part.name;
  if (part.name != "file") {
    fields_[part.name].clear();
    return true;
  }
  if (haveFile_) return Refuse(400, "the upload carries more than one \"file\" part");
  haveFile_ = true;
  const auto print = fields_.find("print");
  if (print != fields_.end() && IsTrueFlag(print->second)) {
    needs_ = std::make_unique<JobNeedsReader>();
    // Without the queue, a slicer that says "print" before the file is
    // refused before the file is received when no printer can take it.
    if (!context_.queue->enabled()) {
      std::string why;
      if (!call_.pool) {
        if (!call_.worker.Reserve(why)) return RefuseBusy(why);
        reservation_.worker = &call_.worker;
      } else {
        bool any = false;
        for (PrinterWorker* worker : context_.queue->Members(call_.Target())) {
          std::string busy;
          if (worker->Available(busy)) any = true;
          else why += (why.empty() ? "" : "; ") + busy;
        }
        if (!any) return RefuseBusy(why);
      }
    }
  }
  SpoolRefusal refused;
  upload_ = context_.spool.BeginUpload(call_.Owner(), part.filename, refused);
  if (!upload_) {
    refused_ = SpoolFailure(refused);
    return false;
  }
  return true;
}

bool UploadReceiver::PartData(const char* data, std::size_t length) {
  if (part_ == "file") {
    const uint64_t limit = context_.limits.maxUploadBytes;
    if (upload_->bytes() + length > limit)
      return Refuse(413, "the job is larger than the server's limit of " + FormatBytes(limit) + "; nothing was stored");
    if (!upload_->Write(data, length)) {
      refused_ = SpoolFailure(upload_->refusal());
      return false;
    }
    if (needs_) needs_->Feed(data, length);
    return true;
  }
  std::string& value = fields_[part_];
  if (value.size() + length > kMaxFieldBytes) return Refuse(400, "the form field \"" + part_ + "\" is too long");
  value.append(data, length);
  return true;
}

void UploadReceiver::Finish(std::function<void(Response)> done) {
  Response res;
  if (!parser_.Finish()) {
    Reply(res, {400, "the multipart body is malformed or was cut short; nothing was stored", ""}, true);
    return done(std::move(res));
  }
  if (!haveFile_) {
    SendError(res, 400, "the upload has no \"file\" part; nothing was stored");
    return done(std::move(res));
  }
  const auto job = upload_->Commit();
  if (!job) {
    Reply(res, SpoolFailure(upload_->refusal()), false);
    return done(std::move(res));
  }
  const std::string owner = call_.Owner();
  const bool print = IsTrueFlag(fields_["print"]);
  const bool select = IsTrueFlag(fields_["select"]);
  const bool force = IsTrueFlag(fields_["force"]);
  const std::string who = call_.pool ? "pool " + call_.pool->name : "printer " + owner;
  context_.log.Line(who + ": received '" + job->name + "' (" + FormatBytes(job->size) +
                    (print ? ", to print)" : ", stored)"));
  if (select || print) context_.Select(owner, job->id);
  const PrinterPool* pool = call_.pool;
  const std::string queuePath = QueuePathOf(call_);
  const auto created = [base = call_.base, job = *job, print, select, pool, queuePath, force](
                           Response& answer, const SubmitOutcome* outcome) {
    answer.set(http::field::location, base + "/files/local/" + EncodePathSegment(job.name));
    json body = UploadCreatedJson(job, base, print, select);
    if (outcome) AddSubmitFields(body, *outcome, queuePath, pool, force);
    SendJson(answer, 201, body);
  };
  // A pool's jobs belong to no printer's push socket until one takes them.
  if (!print) {
    context_.spool.Supersede(*job);
    if (!pool) AnnounceUpload(context_, owner, job->name, select, false, select, false);
    created(res, nullptr);
    return done(std::move(res));
  }
  // Told before the print starts, as OctoPrint tells it; a job the queue
  // refuses is removed again.
  if (!pool) AnnounceUpload(context_, owner, job->name, select, true, true, true);
  // The queue decides; a reservation made for the head is given back to it.
  if (reservation_.worker) {
    reservation_.worker->ReleaseReservation();
    reservation_.worker = nullptr;
  }
  std::optional<JobNeeds> needs;
  if (needs_) needs = needs_->Finish();
  context_.queue->Submit(
      *job, call_.Target(), force, std::move(needs),
      [&context = context_, job = *job, created, done, pool, who](const SubmitOutcome& outcome) {
        if (outcome.kind == SubmitOutcome::Started || outcome.kind == SubmitOutcome::Queued) {
          // Taken: it replaces the kept job of its name, which a refusal
          // leaves as it was.
          return context.disk.Post([&context, job, outcome, created, done] {
            context.spool.Supersede(job);
            Response accepted;
            created(accepted, &outcome);
            done(std::move(accepted));
          });
        }
        context.log.Line(who + ": did not take '" + job.name + "' (" + std::to_string(SubmitRefusalStatus(outcome)) +
                         "): " + outcome.message);
        context.disk.Post([&context, job, outcome, done, pool] {
          context.spool.Remove(job);
          context.queue->Forget(job.id);
          if (!pool) AnnounceRemoved(context, job.printerId, job.name);
          Response refused;
          SendJson(refused, SubmitRefusalStatus(outcome),
                   SubmitRefusalJson(outcome, pool != nullptr, "; nothing was stored"));
          done(std::move(refused));
        });
      });
}

// The checks made from the head alone, before "100 Continue".
std::unique_ptr<UploadSink> AdmitUpload(ServerContext& context, const ApiCall& call, const Request& req,
                                        Answer& answer) {
  const std::string contentType = req.Header("Content-Type");
  if (!IsMultipartFormData(contentType)) {
    SendErrorAndClose(answer.res, 400, "the upload must be a multipart/form-data body with a \"file\" part");
    return nullptr;
  }
  const std::string boundary = MultipartBoundary(contentType);
  if (boundary.empty()) {
    SendErrorAndClose(answer.res, 400,
                      "the upload's Content-Type names no multipart boundary; nothing was stored");
    return nullptr;
  }
  auto slot = std::make_unique<UploadSlot>(context);
  if (!slot->taken()) {
    answer.res.set(http::field::retry_after, "5");
    SendErrorAndClose(answer.res, 503, "the server is receiving as many uploads as it takes at once; try again");
    return nullptr;
  }
  return std::make_unique<UploadReceiver>(context, call, std::move(slot), boundary);
}

}  // namespace

void RegisterUploadRoute(ApiRouter& router, ServerContext& context) {
  router.PostUpload("files/local/?", [&context](const ApiCall& call, const Request& req, Answer& answer) {
    return AdmitUpload(context, call, req, answer);
  });
}

}  // namespace jexprint::server
