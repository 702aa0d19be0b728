// GET /downloads/files/local/NAME (and under each printer's /printers/<id>
// and each pool's /pools/<name>):
// a stored job as it was uploaded, as OctoPrint serves its files. It needs
// the key, like the API. The file is opened and read on the disk threads,
// without following a link, and sent in pieces: a job of a gigabyte takes no
// more memory than a small one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "client_routes.h"
#include "http_reply.h"
#include "owned_fd.h"
#include "url_text.h"

namespace jexprint::server {

namespace {

class StoredFile : public BodySource {
 public:
  StoredFile(OwnedFd fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
  uint64_t size() const override { return size_; }
  std::size_t Read(char* into, std::size_t room) override {
    while (true) {
      const ssize_t got = pread(fd_.get(), into, room, static_cast<off_t>(offset_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return 0;
      offset_ += static_cast<uint64_t>(got);
      return static_cast<std::size_t>(got);
    }
  }

 private:
  OwnedFd fd_;
  uint64_t size_;
  uint64_t offset_ = 0;
};

// A file name for Content-Disposition: the job's safe name, with quotes and
// backslashes left out.
std::string QuotedName(const std::string& name) {
  std::string out;
  for (const char c : name)
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  return "\"" + out + "\"";
}

// `owner`: the printer's id, or the pool's owner name.
void Download(ServerContext& context, const std::string& owner, const std::string& name, Answer& answer) {
  const auto job = context.spool.FindByName(owner, name);
  if (!job) {
    SendError(answer.res, 404, "no job named '" + name + "' is stored here");
    return;
  }
  context.disk.Post([job = *job, finish = answer.LaterStreamed()] {
    Response res;
    OwnedFd fd(open(job.JobFile().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      SendError(res, 404, "the job '" + job.name + "' is no longer stored");
      return finish(std::move(res), nullptr);
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    res.result(http::status::ok);
    res.set(http::field::content_type, "text/x.gcode");
    res.set(http::field::content_disposition, "attachment; filename=" + QuotedName(job.name));
    finish(std::move(res), std::make_shared<StoredFile>(std::move(fd), static_cast<uint64_t>(info.st_size)));
  });
}

}  // namespace

void RegisterDownloadRoutes(Router& router, ServerContext& context) {
  router.Get(R"(/printers/([^/]+)/downloads/files/local/(.+))", [&context](const Request& req, Answer& answer) {
    PrinterWorker* worker = context.Find(req.matches[1]);
    if (!worker) return SendError(answer.res, 404, "no printer '" + req.matches[1] + "' is served here");
    Download(context, worker->printer().id, req.matches[2], answer);
  });
  router.Get(R"(/pools/([^/]+)/downloads/files/local/(.+))", [&context](const Request& req, Answer& answer) {
    const PrinterPool* pool = context.queue->FindPool(req.matches[1]);
    if (!pool) return SendError(answer.res, 404, "no pool '" + req.matches[1] + "' is served here");
    Download(context, pool->owner, req.matches[2], answer);
  });
  router.Get(R"(/downloads/files/local/(.+))", [&context](const Request& req, Answer& answer) {
    PrinterWorker* worker = context.Single();
    if (!worker)
      return SendError(answer.res, 404,
                       "the server has several printers: download from /printers/<name>/downloads/files/local/NAME");
    Download(context, worker->printer().id, req.matches[1], answer);
  });
}

}  // namespace jexprint::server
