#pragma once
// Who a client is, in OctoPrint's words: the answers of POST /api/login
// (passive, with the key) and GET /api/currentuser, and the permission
// records of the push socket's `connected` message. The routes and
// push_messages call them.
//
// The server has one credential, its API key; OctoPrint calls the holder of
// its global key "_api", a member of the admins and users groups with every
// permission, and the server answers the same, so that a client shows every
// feature the API serves. OctoPrint 1.5 and later clients read the
// permission keys ("STATUS", "PRINT", ...) and group keys; the older ones the
// "admin" and "user" booleans.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jexprint::server {

// The holder of the API key.
inline constexpr char kApiUserName[] = "_api";

struct PermissionInfo {
  const char* key;   // "STATUS"
  const char* name;  // "Status"
  const char* role;  // the need it stands for: "status"
  bool dangerous;
  std::vector<const char*> defaultGroups;
  const char* description;
};
// OctoPrint's own permissions (no plugin's), in its order.
const std::vector<PermissionInfo>& OctoPrintPermissions();
// Every permission as OctoPrint's permission record.
nlohmann::json PermissionRecordsJson();

// POST /api/login: the user record with the session for the push socket.
nlohmann::json LoginJson(const std::string& user, const std::string& session);
// GET /api/currentuser for the key's holder.
nlohmann::json CurrentUserJson(const std::string& user);
// GET /api/currentuser without a login: OctoPrint's guest, who has no name.
// (POST /api/logout answers 204 with no body, as OctoPrint documents it.)
nlohmann::json AnonymousUserJson();

}  // namespace jexprint::server
