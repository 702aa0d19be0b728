/*
 * Builds the JSON that describes users and permissions, all of it from one fixed permission table.
 * The login answer takes the table's roles, the current user's answer its keys, and the permission
 * records whole rows, so a row added there shows up in all three. The key holder's rights come
 * from walking the entire table, not from the groups' defaults. Nothing here checks a credential:
 * callers must have settled who the client is before they ask for a record.
 */
#include "push/user_records.h"

namespace jexprint::server {

namespace {

using nlohmann::json;

// The table's default groups and the user records share these names, so that a client can match
// one against the other. No user record here is a member of `readonly`; it appears only as a
// default group.
constexpr char kAdmins[] = "admins";
constexpr char kUsers[] = "users";
constexpr char kReadonly[] = "readonly";

// Lists every role, including those such as "system" that no group has by default; going by the
// default groups would leave them out.
json Needs() {
  json roles = json::array();
  for (const auto& permission : OctoPrintPermissions()) roles.push_back(permission.role);
  return {{"role", roles}, {"group", json::array({kAdmins, kUsers})}};
}

json PermissionKeys() {
  json keys = json::array();
  for (const auto& permission : OctoPrintPermissions()) keys.push_back(permission.key);
  return keys;
}

}  // namespace

// Built on the first call, which the language makes thread-safe, and kept until the program ends,
// so callers may hold on to the reference. The rows point at string constants and own no text.
const std::vector<PermissionInfo>& OctoPrintPermissions() {
  // The role is written out because it cannot always be derived from the key: GCODE_VIEWER stands
  // for "gcodeviewer", without the underscore. An empty group list means that no group has the
  // permission by default.
  static const std::vector<PermissionInfo> permissions = {
      {"ADMIN", "Admin", "admin", true, {kAdmins}, "Everything"},
      {"STATUS", "Status", "status", false, {kUsers, kReadonly},
       "The printer's state, the job's progress and the temperatures"},
      {"CONNECTION", "Connection", "connection", false, {kUsers}, "Connecting and disconnecting the printer"},
      {"WEBCAM", "Webcam", "webcam", false, {kUsers, kReadonly}, "Watching the webcam (none is served)"},
      {"SYSTEM", "System", "system", true, {}, "System commands (none are served)"},
      {"FILES_LIST", "File List", "files_list", false, {kUsers, kReadonly}, "Listing the stored jobs"},
      {"FILES_UPLOAD", "File Upload", "files_upload", false, {kUsers}, "Uploading jobs"},
      {"FILES_DOWNLOAD", "File Download", "files_download", false, {kUsers, kReadonly}, "Downloading stored jobs"},
      {"FILES_DELETE", "File Delete", "files_delete", false, {kUsers}, "Deleting stored jobs"},
      {"FILES_SELECT", "File Select", "files_select", false, {kUsers}, "Selecting a stored job to print"},
      {"PRINT", "Print", "print", false, {kUsers}, "Starting and cancelling jobs"},
      {"GCODE_VIEWER", "GCODE viewer", "gcodeviewer", false, {kUsers, kReadonly}, "Viewing a job's G-code"},
      {"MONITOR_TERMINAL", "Terminal", "monitor_terminal", false, {kUsers, kReadonly},
       "Watching the printer's communication"},
      {"CONTROL", "Control", "control", false, {kUsers},
       "Temperatures, moving the print head and sending G-code"},
      {"SLICE", "Slice", "slice", false, {kUsers}, "Slicing (not served)"},
      {"TIMELAPSE_LIST", "Timelapse List", "timelapse_list", false, {kUsers, kReadonly},
       "Listing timelapses (none are made)"},
      {"TIMELAPSE_DOWNLOAD", "Timelapse Download", "timelapse_download", false, {kUsers, kReadonly},
       "Downloading timelapses (none are made)"},
      {"TIMELAPSE_DELETE", "Timelapse Delete", "timelapse_delete", false, {kUsers},
       "Deleting timelapses (none are made)"},
      {"TIMELAPSE_MANAGE_UNRENDERED", "Timelapse Manage Unrendered", "timelapse_manage_unrendered", false,
       {kUsers}, "Unrendered timelapses (none are made)"},
      {"TIMELAPSE_ADMIN", "Timelapse Admin", "timelapse_admin", false, {kUsers},
       "Timelapse settings (none are served)"},
      {"SETTINGS_READ", "Settings Access", "settings_read", false, {kUsers, kReadonly}, "Reading the settings"},
      {"SETTINGS", "Settings Admin", "settings", true, {}, "Changing the settings"},
  };
  return permissions;
}

json PermissionRecordsJson() {
  json records = json::array();
  for (const auto& permission : OctoPrintPermissions()) {
    // Starts as an array so that a permission without default groups, such as SYSTEM, gives [] and
    // not null.
    json groups = json::array();
    for (const char* group : permission.defaultGroups) groups.push_back(group);
    // The JSON library turns a list of pairs that each begin with a string into an object. STATUS
    // thus gets "default_groups": ["users","readonly"] and "needs": {"role": ["status"]}.
    records.push_back({{"key", permission.key},
                       {"name", permission.name},
                       {"dangerous", permission.dangerous},
                       {"default_groups", groups},
                       {"description", permission.description},
                       {"needs", {{"role", json::array({permission.role})}}}});
  }
  return records;
}

// The name is only copied in: whatever `user` is, the record grants admin rights. A client joins
// `name` and `session` as "name:session" to authenticate on the push socket, so both must be the
// values the session was made with. The API key itself is not repeated in the answer.
json LoginJson(const std::string& user, const std::string& session) {
  return {{"name", user},
          {"active", true},
          {"admin", true},
          {"user", true},
          {"apikey", nullptr},
          {"settings", json::object()},
          {"groups", json::array({kAdmins, kUsers})},
          {"needs", Needs()},
          // The permissions given to the user itself; the rest come from its groups.
          {"permissions", json::array()},
          {"roles", json::array({"user", "admin"})},
          {"session", session},
          {"_is_external_client", false},
          {"_login_mechanism", "apikey"},
          {"_credentials_seen", false}};
}

// Here the permissions are spelled out as keys, unlike in the login record, where that list is
// empty and `needs` carries the roles.
json CurrentUserJson(const std::string& user) {
  return {{"name", user}, {"permissions", PermissionKeys()}, {"groups", json::array({kAdmins, kUsers})}};
}

// "guests" is in no permission's default groups, so matching by group grants nothing either.
json AnonymousUserJson() {
  return {{"name", nullptr}, {"permissions", json::array()}, {"groups", json::array({"guests"})}};
}

}  // namespace jexprint::server
