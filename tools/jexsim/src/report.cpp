#include "jexsim/report.h"

#include <cstdio>

namespace jex::sim {

namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* endName(UploadEnd end) {
  switch (end) {
    case UploadEnd::InProgress: return "in progress";
    case UploadEnd::Finished: return "finished";
    case UploadEnd::Abandoned: return "abandoned";
    case UploadEnd::Refused: return "refused";
    case UploadEnd::HungUp: return "hung up";
  }
  // Reached only with a value outside the enumerators, such as one made by a cast.
  return "?";
}

const char* formatName(JobFormat format) {
  switch (format) {
    case JobFormat::Unknown: return "none";
    case JobFormat::Plain: return "plain";
    case JobFormat::Encrypted: return "3w";
  }
  return "?";
}

}  // namespace

const char* eventName(Event event) {
  switch (event) {
    case Event::Any: return "any";
    case Event::StatusQuery: return "status";
    case Event::CancelCommand: return "cancel";
    case Event::CartridgeQuery: return "cartridge";
    case Event::TemperatureQuery: return "temperature";
    case Event::UploadCommand: return "upload";
    case Event::Packet: return "packet";
    case Event::UploadFinish: return "finish";
    case Event::UnknownCommand: return "unknown";
  }
  return "?";
}

std::string summaryJson(const UploadReport* lastUpload, const Counters& counters) {
  std::string out = "{";
  const auto field = [&out](const char* name, const std::string& value) {
    if (out.size() > 1) out += ",";
    out += "\"";
    out += name;
    out += "\":";
    out += value;
  };
  if (lastUpload) {
    field("verdict", jsonString(lastUpload->verdict()));
    field("end", jsonString(endName(lastUpload->end)));
    field("announced", std::to_string(lastUpload->announcedSize));
    field("bytes", std::to_string(lastUpload->receivedBytes));
    field("packets", std::to_string(lastUpload->packets));
    field("format", jsonString(formatName(lastUpload->job.format)));
    std::string errors = "[";
    for (const auto* list : {&lastUpload->errors, &lastUpload->job.errors}) {
      for (const std::string& error : *list) {
        if (errors.size() > 1) errors += ",";
        errors += jsonString(error);
      }
    }
    field("errors", errors + "]");
  } else {
    field("verdict", jsonString("none"));
    field("bytes", "0");
    field("packets", "0");
    field("errors", "[]");
  }
  field("uploads", std::to_string(counters.uploadsStarted));
  field("commands", std::to_string(counters.commands));
  field("statusQueries", std::to_string(counters.statusQueries));
  field("cancels", std::to_string(counters.cancels));
  field("badPackets", std::to_string(counters.badPackets));
  field("strayBytes", std::to_string(counters.strayBytes));
  field("faultsFired", std::to_string(counters.faultsFired));
  field("hungUp", counters.hungUp ? "true" : "false");
  return out + "}";
}

}  // namespace jex::sim
