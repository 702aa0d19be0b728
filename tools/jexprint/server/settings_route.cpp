// POST .../api/settings: what a farm manager writes of OctoPrint's settings
// that the server keeps, the printer's display name ({"appearance":
// {"name": ...}}). It is kept across restarts (display_names.h) and shows in
// /printers, GET .../api/settings and the push messages. The rest of
// OctoPrint's settings have no meaning here and are passed over, as OctoPrint
// passes over the settings it does not know.
#include "client_routes.h"
#include "http_reply.h"
#include "push/push_hub.h"

namespace jexprint::server {

void RegisterSettingsRoute(ApiRouter& router, ServerContext& context) {
  router.Post("settings", [&context](const ApiCall& call, const Request& req, Answer& answer) {
    const auto body = JsonObjectBody(req, answer.res);
    if (!body) return;
    const std::string id = call.worker.printer().id;
    const auto appearance = body->find("appearance");
    const bool naming = appearance != body->end() && appearance->is_object() && appearance->contains("name");
    if (naming && RefusedOnPool(call, answer)) return;
    const auto current = [&context, id] {
      json settings = SettingsJson();
      settings["appearance"] = {{"name", context.displayNames.Get(id)}, {"color", "default"}};
      return settings;
    };
    if (!naming) {
      SendJson(answer.res, 200, current());
      return;
    }
    const json& given = (*appearance)["name"];
    if (!given.is_string() && !given.is_null()) {
      SendError(answer.res, 400, "\"appearance\": {\"name\": ...} must be a text");
      return;
    }
    std::string why;
    const auto name = CleanDisplayName(given.is_string() ? given.get<std::string>() : std::string(), why);
    if (!name) {
      SendError(answer.res, 400, why);
      return;
    }
    // The file is written on a disk thread.
    context.disk.Post([&context, id, name = *name, current, finish = answer.Later()] {
      Response res;
      std::string error;
      if (!context.displayNames.Set(id, name, error)) {
        context.log.Line("printer " + id + ": the display name could not be kept: " + error);
        SendError(res, 500, "the display name could not be kept: " + error);
      } else {
        context.log.Line("printer " + id + ": display name " + (name.empty() ? "removed" : "'" + name + "'"));
        if (context.push) context.push->NamesChanged();
        SendJson(res, 200, current());
      }
      finish(std::move(res));
    });
  });
}

}  // namespace jexprint::server
