/*
 * Holds the fake service's users, projects, channels, versions and upload sessions in one APIData
 * record guarded by a mutex, and answers the CLI's HTTP API from that record. Mount sends each
 * registered route to dispatch, which takes the lock, resolves the bearer token to a Caller,
 * decodes the path and picks a handler; handlers answer through replyJSON or replyError and change
 * data_ in place. An upload runs openSession, then updateStatus any number of times, then submit,
 * which checks finished tasks in the service's object store and turns the session into a version.
 * Add and Set methods seed state, read methods return copies, and Snapshot and Restore convert the
 * whole record through the to_json and from_json overloads.
 */
#include "fakeservice/api_state.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>
#include <httplib.h>

#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "platform/system.h"

namespace pelmora::fakeservice {

namespace {

using JSON = nlohmann::json;
using OrderedJSON = nlohmann::ordered_json;

// These descriptions go to the two channels each created project starts with; the package text
// belongs to the channel with isDefault 1.
constexpr const char* packageDescription =
    "Use this for APK, dmg, exe, zip, and other release files. Multiple files are supported.";
constexpr const char* siteDescription =
    "Use this for built static site directories such as dist, build, or out. Files are published by relative path.";
// 2 << 20 is 2,097,152 bytes, and putAvatar answers 413 for any larger upload.
constexpr size_t maxAvatarBytes = 2 << 20;
constexpr int defaultPageLimit = 20;
// listVersions clamps a requested limit to this ceiling, and uses defaultPageLimit when the limit
// is missing or below 1.
constexpr int maxPageLimit = 100;

void replyJSON(httplib::Response& res, int status, const OrderedJSON& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Every error body has the shape {"error": {"code", "message"}}, where code is a fixed upper-case
// word that clients can test.
void replyError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  replyJSON(res, status, OrderedJSON{{"error", {{"code", code}, {"message", message}}}});
}

void replyNoContent(httplib::Response& res) { res.status = 204; }

// The decoded segments of the request target's path; the router works on
// these because a segment may hold an escaped "/".
std::vector<std::string> pathSegments(const std::string& target) {
  // The query is cut off first, and starting at 1 skips the leading slash, so "/api/cli/me?x=1"
  // gives api, cli, me; a trailing slash adds an empty last segment.
  std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    segments.push_back(httplib::detail::decode_url(path.substr(start, end - start), false));
    start = end + 1;
  }
  return segments;
}

// Percent-encodes every byte except letters, digits and - _ . ~, so "1.0 beta" becomes
// "1.0%20beta"; this is used for the segments of download and site URLs.
std::string escapeSegment(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // Strips spaces, tabs, CR and LF from both ends, and text made only of those becomes empty,
  // which the name checks treat as missing.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string nowRFC3339() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Gives whole seconds in UTC with a literal Z, and is used for createdAt.
  std::tm utc = platform::UTCCalendar(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A member that must be a string when present; false after answering 400.
bool optionalString(const JSON& body, const char* key, std::optional<std::string>& value, httplib::Response& res) {
  // A missing or null member leaves value unchanged and counts as success, so callers can tell
  // "not sent" apart from an empty string.
  auto member = body.find(key);
  if (member == body.end() || member->is_null()) return true;
  if (!member->is_string()) {
    replyError(res, 400, "INVALID_REQUEST", fmt::format("{} must be a string", key));
    return false;
  }
  value = member->get<std::string>();
  return true;
}

bool validCategory(const std::string& category) { return category == "game" || category == "tool"; }

bool validAccessMode(const std::string& mode) {
  return mode == "public" || mode == "internal" || mode == "password" || mode == "team";
}

std::optional<int> intQuery(const httplib::Request& req, const char* key) {
  // A missing parameter yields 0, which listVersions then replaces with its defaults; an empty or
  // non-numeric value yields nullopt. sscanf stops at the first non-digit, so "5x" reads as 5.
  if (!req.has_param(key)) return 0;
  const std::string value = req.get_param_value(key);
  int parsed = 0;
  if (value.empty() || std::sscanf(value.c_str(), "%d", &parsed) != 1) return std::nullopt;
  return parsed;
}

StoredChannel defaultChannel(std::string id, bool site) {
  // Builds one of the two starting channels: package is the default with sortOrder 0, static-site
  // has sortOrder 1, and each uses its slug as its type.
  StoredChannel channel;
  channel.id = std::move(id);
  channel.name = site ? "Static Site" : "Package";
  channel.slug = site ? "static-site" : "package";
  channel.type = channel.slug;
  channel.sortOrder = site ? 1 : 0;
  channel.isDefault = site ? 0 : 1;
  channel.description = site ? siteDescription : packageDescription;
  return channel;
}

OrderedJSON channelJSON(const StoredChannel& channel) {
  return {{"id", channel.id},         {"name", channel.name},       {"slug", channel.slug},
          {"type", channel.type},     {"sortOrder", channel.sortOrder}, {"isDefault", channel.isDefault},
          {"enabled", channel.enabled}, {"description", channel.description}};
}

// A channel matches by slug or by id, and the first match in channel order wins.
const StoredChannel* findChannel(const StoredProject& project, const std::string& slugOrID) {
  for (const auto& channel : project.channels) {
    if (channel.slug == slugOrID || channel.id == slugOrID) return &channel;
  }
  return nullptr;
}

template <class T>
JSON optionalJSON(const std::optional<T>& value) {
  // An absent optional becomes JSON null, which is the same form optionalFrom reads back as
  // absent.
  return value ? JSON(*value) : JSON(nullptr);
}

template <class T>
std::optional<T> optionalFrom(const JSON& object, const char* key) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::nullopt;
  return member->get<T>();
}

std::string hexEncode(const std::string& bytes) {
  std::string hex;
  // Writes two lower-case hex digits per byte, so the bytes 0x01 0x41 become "0141".
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string hexDecode(const std::string& hex) {
  std::string bytes;
  // Reads whole pairs only, so a lone trailing digit in odd-length text is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

// Snapshot form of the stored records (ADL finds these in this namespace).
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoredUser, email, name, tokens)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoredChannel, id, name, slug, type, sortOrder, isDefault, enabled,
                                                description)

// Avatar bytes are binary; the snapshot holds them as hexadecimal text.
void to_json(JSON& out, const StoredAvatar& avatar) {
  // The snapshot keeps filename and content type as they are, and only the bytes go through
  // hexEncode.
  out = {{"filename", avatar.filename}, {"contentType", avatar.contentType}, {"bytes", hexEncode(avatar.bytes)}};
}

void from_json(const JSON& in, StoredAvatar& avatar) {
  avatar.filename = in.value("filename", "");
  avatar.contentType = in.value("contentType", "");
  // A missing bytes member gives empty text and so an empty byte string.
  avatar.bytes = hexDecode(in.value("bytes", ""));
}

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoredArtifact, id, uploadTaskID, filename, fileSize, fileCount)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoredVersion, id, projectID, channelSlug, versionNumber, changelog,
                                                createdAt, status, artifacts, siteURL)

void to_json(JSON& out, const StatusUpdate& update) {
  // progress and errorMessage are always written, as null when they are unset.
  out = {{"status", update.status},
         {"progress", optionalJSON(update.progress)},
         {"errorMessage", optionalJSON(update.errorMessage)}};
}

void from_json(const JSON& in, StatusUpdate& update) {
  update.status = in.value("status", "");
  update.progress = optionalFrom<std::int64_t>(in, "progress");
  update.errorMessage = optionalFrom<std::string>(in, "errorMessage");
}

void to_json(JSON& out, const StoredProject& project) {
  // Unlike projectJSON, this snapshot form carries accessPassword, members and projectTokens, so a
  // restored state still knows roles, project tokens and passwords.
  out = {{"id", project.id},
         {"slug", project.slug},
         {"name", project.name},
         {"description", project.description},
         {"category", project.category},
         {"type", project.type},
         {"enabled", project.enabled},
         {"accessMode", project.accessMode},
         {"accessPassword", project.accessPassword},
         {"members", project.members},
         {"channels", project.channels},
         {"avatar", optionalJSON(project.avatar)},
         {"projectTokens", project.projectTokens}};
}

void from_json(const JSON& in, StoredProject& project) {
  // A default-constructed project supplies the fallback type, enabled flag and access mode when
  // the snapshot omits them; other missing strings become empty.
  StoredProject defaults;
  project.id = in.value("id", "");
  project.slug = in.value("slug", "");
  project.name = in.value("name", "");
  project.description = in.value("description", "");
  project.category = in.value("category", "");
  project.type = in.value("type", defaults.type);
  project.enabled = in.value("enabled", defaults.enabled);
  project.accessMode = in.value("accessMode", defaults.accessMode);
  project.accessPassword = in.value("accessPassword", "");
  project.members = in.value("members", std::map<std::string, std::string>());
  project.channels = in.value("channels", std::vector<StoredChannel>());
  project.avatar = optionalFrom<StoredAvatar>(in, "avatar");
  project.projectTokens = in.value("projectTokens", std::vector<std::string>());
}

// The WITH_DEFAULT forms let a snapshot omit any member, and a missing member keeps the value of a
// default-constructed record.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StoredSession, id, projectID, channelSlug, opener, statusHistory,
                                                submitBodies, versionID)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(APIData, users, projects, versions, sessions, nextID)

// Who a request acts for: a user (by email) or one project (project token).
struct APIState::Caller {
  // A login caller has email set and projectID empty, and a project-token caller has the reverse.
  // token is kept so that logout removes exactly the token that was presented.
  std::string email;
  std::string projectID;
  std::string token;
};

void APIState::Mount(httplib::Server& server) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // Escaped slashes in names decode into extra segments, so the patterns
  // are loose and dispatch routes on the raw target.
  server.Get(R"(/api/cli/(me|projects(/.*)?))", handler);
  server.Post(R"(/api/cli/(projects|logout))", handler);
  server.Post(R"(/api/cli/projects/.+/sessions)", handler);
  server.Patch(R"(/api/cli/projects/.+)", handler);
  server.Put(R"(/api/cli/projects/.+/avatar)", handler);
  server.Delete(R"(/api/cli/projects/.+)", handler);
  server.Post("/api/sessions", handler);
  server.Patch(R"(/api/sessions/[^/]+/status)", handler);
  server.Post(R"(/api/sessions/[^/]+/submit)", handler);
}

void APIState::dispatch(const httplib::Request& req, httplib::Response& res) {
  // The lock is held for the whole request, so handlers read and change data_ without further
  // locking, and requests pass through this state one at a time.
  std::lock_guard lock(mu_);
  auto who = authenticate(req);
  // Authentication comes first, so a request without a known token gets 401 even when its body or
  // path is wrong.
  if (!who) return replyError(res, 401, "UNAUTHORIZED", "a valid bearer token is required");

  // Parsing without exceptions yields a discarded value on bad JSON, which then fails the object
  // check; an empty body counts as {}.
  JSON body = req.body.empty() ? JSON::object() : JSON::parse(req.body, nullptr, false);
  // Multipart uploads such as avatars skip the object check, because their body is form data and
  // not JSON.
  bool jsonBody = req.get_header_value("Content-Type").rfind("multipart/form-data", 0) != 0;
  if (jsonBody && !body.is_object()) return replyError(res, 400, "INVALID_REQUEST", "the body must be a JSON object");

  const auto segments = pathSegments(req.target);
  const auto& method = req.method;
  const size_t n = segments.size();
  // at(i, word) is false past the end, so length checks and word checks can be chained without
  // going out of bounds.
  auto at = [&](size_t i, const char* word) { return i < n && segments[i] == word; };

  if (at(0, "api") && at(1, "sessions")) {
    if (n == 2 && method == "POST") {
      // Only project tokens may open a session here; a login caller gets 403 and opens sessions
      // through /api/cli/projects/NAME/sessions instead.
      if (who->projectID.empty()) return replyError(res, 403, "PROJECT_TOKEN_REQUIRED", "use a project token");
      return openSession(*who, who->projectID, body, res);
    }
    if (n == 4 && method == "PATCH" && at(3, "status")) return updateStatus(*who, segments[2], body, res);
    if (n == 4 && method == "POST" && at(3, "submit")) return submit(*who, segments[2], body, res);
    return replyError(res, 404, "NOT_FOUND", "no such endpoint");
  }

  // Every route below needs a login token, so a project token that reaches /api/cli gets 403.
  if (who->email.empty()) return replyError(res, 403, "LOGIN_REQUIRED", "this endpoint needs a login token");
  if (n == 3 && at(2, "me") && method == "GET") return me(*who, res);
  if (n == 3 && at(2, "logout") && method == "POST") return logout(*who, res);
  if (n == 3 && at(2, "projects")) {
    if (method == "GET") return listProjects(*who, res);
    // Any method other than GET on this path creates a project; of the other methods, Mount
    // registers only POST for it.
    return createProject(*who, body, res);
  }
  if (n < 4 || !at(2, "projects")) return replyError(res, 404, "NOT_FOUND", "no such endpoint");
  // segments[3] is already decoded, so a project name that contains "/" arrives whole.
  const std::string& project = segments[3];
  if (n == 4) {
    if (method == "GET") return getProject(*who, project, res);
    if (method == "PATCH") return updateProject(*who, project, body, res);
    if (method == "DELETE") return deleteProject(*who, project, res);
  }
  if (n == 5 && at(4, "avatar")) {
    if (method == "PUT") return putAvatar(*who, project, req, res);
    if (method == "DELETE") return deleteAvatar(*who, project, res);
  }
  if (n == 5 && at(4, "channels") && method == "GET") return listChannels(*who, project, res);
  if (n == 6 && at(4, "channels") && method == "GET") return getChannel(*who, project, segments[5], res);
  if (n == 5 && at(4, "versions") && method == "GET") return listVersions(*who, project, req, res);
  if (n == 6 && at(4, "versions")) {
    if (method == "GET") return getVersion(*who, project, segments[5], req, res);
    if (method == "DELETE") return deleteVersion(*who, project, segments[5], req, res);
  }
  if (n == 5 && at(4, "sessions") && method == "POST") {
    // A login caller opens a session on one of its own projects, found by id, slug or name, and
    // the session records that project's id.
    const StoredProject* found = findProject(*who, project, res);
    if (!found) return;
    return openSession(*who, found->id, body, res);
  }
  replyError(res, 404, "NOT_FOUND", "no such endpoint");
}

std::optional<APIState::Caller> APIState::authenticate(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (header.rfind(prefix, 0) != 0) return std::nullopt;
  // Only the exact prefix "Bearer ", with that capitalisation, is accepted, and the rest of the
  // header is taken as the token.
  return callerFor(header.substr(prefix.size()));
}

std::optional<APIState::Caller> APIState::callerFor(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  // User tokens are searched before project tokens, so a token present in both resolves to the
  // user; an empty token never authenticates.
  for (const auto& user : data_.users) {
    if (std::find(user.tokens.begin(), user.tokens.end(), token) != user.tokens.end()) {
      return Caller{user.email, "", token};
    }
  }
  for (const auto& project : data_.projects) {
    const auto& tokens = project.projectTokens;
    if (std::find(tokens.begin(), tokens.end(), token) != tokens.end()) return Caller{"", project.id, token};
  }
  return std::nullopt;
}

void APIState::me(const Caller& who, httplib::Response& res) const {
  for (const auto& user : data_.users) {
    if (user.email == who.email) return replyJSON(res, 200, OrderedJSON{{"email", user.email}, {"name", user.name}});
  }
  replyError(res, 404, "NOT_FOUND", "user not found");
}

void APIState::listProjects(const Caller& who, httplib::Response& res) const {
  OrderedJSON projects = OrderedJSON::array();
  for (const auto& project : data_.projects) {
    // Only projects in which the caller has some role are listed, and they come in stored order.
    if (project.members.count(who.email)) projects.push_back(projectJSON(project, who.email));
  }
  replyJSON(res, 200, projects);
}

void APIState::createProject(const Caller& who, const JSON& body, httplib::Response& res) {
  std::optional<std::string> name, description, category;
  if (!optionalString(body, "name", name, res) || !optionalString(body, "description", description, res) ||
      !optionalString(body, "category", category, res)) {
    return;
  }
  // The name is checked after trimming, but it is stored and compared untrimmed.
  if (!name || trim(*name).empty()) return replyError(res, 400, "INVALID_NAME", "a project name is required");
  if (!category || !validCategory(*category)) {
    return replyError(res, 400, "INVALID_CATEGORY", "category must be game or tool");
  }
  for (const auto& project : data_.projects) {
    // A name need only be unique among the caller's own projects, while the slug is made unique
    // across all projects.
    if (project.members.count(who.email) && project.name == *name) {
      return replyError(res, 409, "PROJECT_EXISTS", "a project with this name already exists");
    }
  }
  StoredProject project;
  // IDs come from one counter in a fixed order: with nextID at 5, this project is prj_000005 and
  // its channels are ch_000006 and ch_000007.
  project.id = newID("prj");
  project.slug = uniqueSlug(*name);
  project.name = *name;
  project.description = description.value_or("");
  project.category = *category;
  project.members[who.email] = "owner";
  project.channels = {defaultChannel(newID("ch"), false), defaultChannel(newID("ch"), true)};
  data_.projects.push_back(project);
  replyJSON(res, 201, projectJSON(project, who.email));
}

void APIState::getProject(const Caller& who, const std::string& idOrName, httplib::Response& res) const {
  if (const StoredProject* project = findProject(who, idOrName, res)) replyJSON(res, 200, projectJSON(*project, who.email));
}

void APIState::updateProject(const Caller& who, const std::string& idOrName, const JSON& body,
                             httplib::Response& res) {
  StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  std::optional<std::string> description, category, accessMode, accessPassword;
  if (!optionalString(body, "description", description, res) || !optionalString(body, "category", category, res) ||
      !optionalString(body, "accessMode", accessMode, res) ||
      !optionalString(body, "accessPassword", accessPassword, res)) {
    return;
  }
  // An empty category is allowed and clears the stored one, which projectJSON then renders as
  // null.
  if (category && !category->empty() && !validCategory(*category)) {
    return replyError(res, 400, "INVALID_CATEGORY", "category must be game or tool");
  }
  if (accessMode && !validAccessMode(*accessMode)) {
    return replyError(res, 400, "INVALID_ACCESS_MODE", "accessMode must be public, internal, password or team");
  }
  // Fields that are not sent keep their stored values, so setting only accessMode to password
  // passes when a password is already stored. Every check runs before any field changes, so a 400
  // leaves the project as it was.
  std::string mode = accessMode.value_or(project->accessMode);
  std::string password = accessPassword.value_or(project->accessPassword);
  if (mode == "password" && password.empty()) {
    return replyError(res, 400, "PASSWORD_REQUIRED", "password access needs an accessPassword");
  }
  if (description) project->description = *description;
  if (category) project->category = *category;
  project->accessMode = mode;
  project->accessPassword = password;
  replyJSON(res, 200, projectJSON(*project, who.email));
}

void APIState::deleteProject(const Caller& who, const std::string& idOrName, httplib::Response& res) {
  StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  // findProject has already required membership, so this lookup finds the caller's existing role
  // and adds no map entry.
  if (project->members[who.email] != "owner") return replyError(res, 403, "FORBIDDEN", "only the owner may delete");
  std::string id = project->id;
  std::erase_if(data_.projects, [&](const StoredProject& p) { return p.id == id; });
  std::erase_if(data_.versions, [&](const StoredVersion& v) { return v.projectID == id; });
  replyNoContent(res);
}

void APIState::putAvatar(const Caller& who, const std::string& idOrName, const httplib::Request& req,
                         httplib::Response& res) {
  StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  // The checks run in order: form field present (400), then image type (415), then size (413).
  if (!req.is_multipart_form_data() || !req.has_file("avatar")) {
    return replyError(res, 400, "INVALID_AVATAR", "send the image as the form field avatar");
  }
  const auto file = req.get_file_value("avatar");
  if (file.content_type != "image/png" && file.content_type != "image/jpeg" && file.content_type != "image/webp") {
    return replyError(res, 415, "UNSUPPORTED_MEDIA_TYPE", "the avatar must be a PNG, JPEG or WebP image");
  }
  if (file.content.size() > maxAvatarBytes) return replyError(res, 413, "AVATAR_TOO_LARGE", "the avatar is too large");
  project->avatar = StoredAvatar{file.filename, file.content_type, file.content};
  replyJSON(res, 200, projectJSON(*project, who.email));
}

void APIState::deleteAvatar(const Caller& who, const std::string& idOrName, httplib::Response& res) {
  StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  // Removing an avatar that is not set still answers 204.
  project->avatar.reset();
  replyNoContent(res);
}

void APIState::listChannels(const Caller& who, const std::string& idOrName, httplib::Response& res) const {
  const StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  OrderedJSON channels = OrderedJSON::array();
  for (const auto& channel : project->channels) channels.push_back(channelJSON(channel));
  replyJSON(res, 200, OrderedJSON{{"channels", channels}});
}

void APIState::getChannel(const Caller& who, const std::string& idOrName, const std::string& slug,
                          httplib::Response& res) const {
  const StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  const StoredChannel* channel = findChannel(*project, slug);
  if (!channel) return replyError(res, 404, "CHANNEL_NOT_FOUND", "channel not found");
  replyJSON(res, 200, channelJSON(*channel));
}

void APIState::listVersions(const Caller& who, const std::string& idOrName, const httplib::Request& req,
                            httplib::Response& res) const {
  const StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  auto page = intQuery(req, "page");
  auto limit = intQuery(req, "limit");
  if (!page || !limit) return replyError(res, 400, "INVALID_REQUEST", "page and limit must be integers");
  // A page below 1 becomes 1. A limit below 1, including the 0 given for a missing parameter,
  // becomes 20, and any limit above 100 becomes 100.
  int pageNumber = std::max(*page, 1);
  int pageLimit = *limit < 1 ? defaultPageLimit : std::min(*limit, maxPageLimit);
  const std::string channel = req.get_param_value("channel");

  std::vector<const StoredVersion*> matching;
  // Walking backwards lists the most recently stored versions first.
  for (auto it = data_.versions.rbegin(); it != data_.versions.rend(); ++it) {
    if (it->projectID == project->id && (channel.empty() || it->channelSlug == channel)) matching.push_back(&*it);
  }
  OrderedJSON versions = OrderedJSON::array();
  // With 45 matches and limit 20, page 3 starts at index 40 and holds 5 versions, and totalPages
  // is (45 + 19) / 20 = 3. Page 4 returns an empty list with the same totals, and 0 matches give
  // totalPages 0.
  size_t first = static_cast<size_t>(pageNumber - 1) * static_cast<size_t>(pageLimit);
  for (size_t i = first; i < matching.size() && i < first + static_cast<size_t>(pageLimit); ++i) {
    versions.push_back(versionJSON(*matching[i]));
  }
  auto total = static_cast<std::int64_t>(matching.size());
  replyJSON(res, 200,
            OrderedJSON{{"versions", versions},
                    {"pagination",
                     {{"page", pageNumber},
                      {"limit", pageLimit},
                      {"total", total},
                      {"totalPages", (total + pageLimit - 1) / pageLimit}}}});
}

void APIState::getVersion(const Caller& who, const std::string& idOrName, const std::string& version,
                          const httplib::Request& req, httplib::Response& res) const {
  const StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  const std::string channel = req.get_param_value("channel");
  // The version number or id is matched in stored order, so the oldest match wins; the channel
  // narrows the search only when it is given.
  for (const auto& stored : data_.versions) {
    if (stored.projectID == project->id && (channel.empty() || stored.channelSlug == channel) &&
        (stored.versionNumber == version || stored.id == version)) {
      return replyJSON(res, 200, versionJSON(stored));
    }
  }
  replyError(res, 404, "VERSION_NOT_FOUND", "version not found");
}

void APIState::deleteVersion(const Caller& who, const std::string& idOrName, const std::string& version,
                             const httplib::Request& req, httplib::Response& res) {
  StoredProject* project = findProject(who, idOrName, res);
  if (!project) return;
  const std::string channel = req.get_param_value("channel");
  // Every match is removed, so without a channel parameter a version number used in several
  // channels is removed from all of them.
  auto removed = std::erase_if(data_.versions, [&](const StoredVersion& stored) {
    return stored.projectID == project->id && (channel.empty() || stored.channelSlug == channel) &&
           (stored.versionNumber == version || stored.id == version);
  });
  if (removed == 0) return replyError(res, 404, "VERSION_NOT_FOUND", "version not found");
  replyNoContent(res);
}

void APIState::logout(const Caller& who, httplib::Response& res) {
  // The token is removed from every user's list, and the same user's other tokens stay valid.
  for (auto& user : data_.users) std::erase(user.tokens, who.token);
  replyNoContent(res);
}

void APIState::openSession(const Caller& who, const std::string& projectID, const JSON& body,
                           httplib::Response& res) {
  std::optional<std::string> slug;
  if (!optionalString(body, "channel_slug", slug, res)) return;
  auto project = std::find_if(data_.projects.begin(), data_.projects.end(),
                              [&](const StoredProject& p) { return p.id == projectID; });
  if (project == data_.projects.end()) return replyError(res, 404, "NOT_FOUND", "project not found");
  // Without channel_slug the package channel is used. The lookup also accepts a channel id, but
  // the session stores the channel's slug.
  const StoredChannel* channel = findChannel(*project, slug.value_or("package"));
  if (!channel) return replyError(res, 404, "CHANNEL_NOT_FOUND", "channel not found");
  // enabled is compared with 1, so any other stored value counts as disabled.
  if (channel->enabled != 1) return replyError(res, 409, "CHANNEL_DISABLED", "channel is disabled");

  StoredSession session;
  session.id = newID("ses");
  session.projectID = projectID;
  session.channelSlug = channel->slug;
  // opener is empty for a project-token caller, and mayUse then relies on the project id instead.
  session.opener = who.email;
  data_.sessions.push_back(session);
  replyJSON(res, 201, OrderedJSON{{"session_id", session.id}});
}

void APIState::updateStatus(const Caller& who, const std::string& sessionID, const JSON& body,
                            httplib::Response& res) {
  // The checks run in this order: the session exists and the caller may use it, the fields have
  // the right types, status is present, progress is an integer, and only then whether the session
  // was already submitted.
  StoredSession* session = findSession(who, sessionID, res);
  if (!session) return;
  StatusUpdate update;
  std::optional<std::string> status;
  if (!optionalString(body, "status", status, res) || !optionalString(body, "error_message", update.errorMessage, res)) {
    return;
  }
  if (!status || status->empty()) return replyError(res, 400, "INVALID_STATUS", "status is required");
  auto progress = body.find("progress");
  if (progress != body.end() && !progress->is_null()) {
    // A JSON float such as 50.0 is rejected; only integer numbers pass.
    if (!progress->is_number_integer()) return replyError(res, 400, "INVALID_REQUEST", "progress must be an integer");
    update.progress = progress->get<std::int64_t>();
  }
  if (!session->versionID.empty()) {
    return replyError(res, 409, "SESSION_SUBMITTED", "the session's version was already submitted");
  }
  update.status = *status;
  session->statusHistory.push_back(update);
  replyNoContent(res);
}

void APIState::submit(const Caller& who, const std::string& sessionID, const JSON& body, httplib::Response& res) {
  StoredSession* session = findSession(who, sessionID, res);
  if (!session) return;
  // Each submit body is recorded before validation, so rejected attempts also appear in
  // submitBodies.
  session->submitBodies.push_back(body);
  std::optional<std::string> versionNumber, changelog;
  if (!optionalString(body, "version_number", versionNumber, res) || !optionalString(body, "changelog", changelog, res)) {
    return;
  }
  if (!versionNumber || trim(*versionNumber).empty()) {
    return replyError(res, 400, "INVALID_VERSION", "version_number is required");
  }
  if (!session->versionID.empty()) {
    return replyError(res, 409, "SESSION_SUBMITTED", "the session's version was already submitted");
  }
  // A version number may exist only once per project and channel, but the same number in another
  // channel is allowed.
  for (const auto& stored : data_.versions) {
    if (stored.projectID == session->projectID && stored.channelSlug == session->channelSlug &&
        stored.versionNumber == *versionNumber) {
      return replyError(res, 409, "VERSION_EXISTS", "this version already exists in the channel");
    }
  }
  auto project = std::find_if(data_.projects.begin(), data_.projects.end(),
                              [&](const StoredProject& p) { return p.id == session->projectID; });
  if (project == data_.projects.end()) return replyError(res, 404, "NOT_FOUND", "project not found");

  StoredVersion version;
  version.projectID = session->projectID;
  version.channelSlug = session->channelSlug;
  version.versionNumber = *versionNumber;
  version.changelog = changelog.value_or("");
  version.createdAt = nowRFC3339();

  auto artifacts = body.find("artifacts");
  if (artifacts != body.end() && !artifacts->is_null() && !artifacts->is_array()) {
    return replyError(res, 400, "INVALID_REQUEST", "artifacts must be an array");
  }
  if (artifacts != body.end() && artifacts->is_array()) {
    for (const auto& artifact : *artifacts) {
      std::string taskID = artifact.is_object() ? artifact.value("upload_task_id", "") : "";
      // Each artifact must name a completed upload task of this very session; a missing
      // upload_task_id is looked up as an empty id.
      auto task = service_.Store().Task(taskID);
      if (!task || task->sessionID != session->id || task->status != "completed") {
        return replyError(res, 400, "INVALID_ARTIFACT", "unknown or unfinished upload task: " + taskID);
      }
      // filename and file_size default to the task's name and size when the artifact omits them,
      // and fileCount is always 1. The art IDs are drawn here, so a later failure still advances
      // nextID.
      StoredArtifact stored{newID("art"), taskID, artifact.value("filename", task->name),
                            artifact.value("file_size", task->fileSize), 1};
      version.artifacts.push_back(stored);
    }
  }
  const StoredChannel* channel = findChannel(*project, session->channelSlug);
  // A channel counts as a site by its type, not its slug. A site submission must carry an integer
  // file_count and gets a siteURL under /sites/SLUG/VERSION/.
  bool site = channel && channel->type == "static-site";
  if (site) {
    auto fileCount = body.find("file_count");
    if (fileCount == body.end() || !fileCount->is_number_integer()) {
      return replyError(res, 400, "INVALID_REQUEST", "file_count is required for a site");
    }
    version.siteURL = fmt::format("{}/sites/{}/{}/", service_.BaseURL(), project->slug, escapeSegment(*versionNumber));
  }
  // The version id is set only after every check has passed, so any earlier error leaves versionID
  // empty and the session open for another submit.
  version.id = newID("ver");
  session->versionID = version.id;

  OrderedJSON submitted = OrderedJSON::array();
  for (const auto& artifact : version.artifacts) {
    // Download URLs escape each segment, so version "1.0 beta" with the file "a b.zip" ends in
    // /1.0%20beta/a%20b.zip.
    submitted.push_back({{"id", artifact.id},
                         {"filename", artifact.filename},
                         {"download_url", fmt::format("{}/api/downloads/{}/{}/{}", service_.BaseURL(),
                                                      escapeSegment(project->slug), escapeSegment(*versionNumber),
                                                      escapeSegment(artifact.filename))}});
  }
  data_.versions.push_back(version);
  replyJSON(res, 200,
            OrderedJSON{{"version_id", version.id},
                    {"project_slug", project->slug},
                    {"site_url", version.siteURL},
                    {"artifacts", submitted}});
}

StoredProject* APIState::findProject(const Caller& who, const std::string& idOrName, httplib::Response& res) {
  // Each key is tried over all projects before the next key, so an id match wins over a project
  // whose slug or name equals that text. A project the caller is not a member of answers 404, just
  // like a project that does not exist.
  for (auto match : {&StoredProject::id, &StoredProject::slug, &StoredProject::name}) {
    for (auto& project : data_.projects) {
      if (project.*match == idOrName && project.members.count(who.email)) return &project;
    }
  }
  replyError(res, 404, "NOT_FOUND", "project not found");
  return nullptr;
}

const StoredProject* APIState::findProject(const Caller& who, const std::string& idOrName,
                                           httplib::Response& res) const {
  // The const form reuses the same lookup, and the pointer it returns is const.
  return const_cast<APIState*>(this)->findProject(who, idOrName, res);
}

bool APIState::mayUse(const Caller& who, const StoredSession& session) {
  // A project-token caller may use any session of its project, while a login caller may use only
  // the sessions it opened; so a session a user opened can also be driven with that project's
  // token.
  return who.email.empty() ? who.projectID == session.projectID : who.email == session.opener;
}

StoredSession* APIState::findSession(const Caller& who, const std::string& id, httplib::Response& res) {
  for (auto& session : data_.sessions) {
    if (session.id != id) continue;
    if (!mayUse(who, session)) {
      // A session that exists but belongs to another caller answers 403 rather than 404.
      replyError(res, 403, "FORBIDDEN", "the session belongs to someone else");
      return nullptr;
    }
    return &session;
  }
  replyError(res, 404, "SESSION_NOT_FOUND", "session not found");
  return nullptr;
}

OrderedJSON APIState::projectJSON(const StoredProject& project, const std::string& email) const {
  OrderedJSON channels = OrderedJSON::array();
  for (const auto& channel : project.channels) channels.push_back(channelJSON(channel));
  // role is empty for a non-member, an empty category becomes null, and avatarUrl is set only when
  // an avatar is stored.
  auto role = project.members.find(email);
  return {{"id", project.id},
          {"slug", project.slug},
          {"name", project.name},
          {"description", project.description},
          {"category", project.category.empty() ? OrderedJSON(nullptr) : OrderedJSON(project.category)},
          {"type", project.type},
          {"enabled", project.enabled},
          {"accessMode", project.accessMode},
          {"role", role == project.members.end() ? "" : role->second},
          {"channels", channels},
          {"hasCustomAvatar", project.avatar.has_value()},
          {"avatarUrl", project.avatar ? OrderedJSON(service_.BaseURL() + "/avatars/" + project.id) : OrderedJSON(nullptr)}};
}

OrderedJSON APIState::versionJSON(const StoredVersion& version) const {
  OrderedJSON channel = OrderedJSON::object();
  // The channel object stays {} if the version's channel no longer exists in its project.
  for (const auto& project : data_.projects) {
    if (project.id != version.projectID) continue;
    if (const StoredChannel* found = findChannel(project, version.channelSlug)) channel = channelJSON(*found);
  }
  OrderedJSON artifacts = OrderedJSON::array();
  for (const auto& artifact : version.artifacts) {
    artifacts.push_back({{"id", artifact.id},
                         {"filename", artifact.filename},
                         {"fileSize", artifact.fileSize},
                         {"fileCount", artifact.fileCount}});
  }
  OrderedJSON out = {{"id", version.id},
                 {"versionNumber", version.versionNumber},
                 {"changelog", version.changelog},
                 {"createdAt", version.createdAt},
                 {"status", version.status},
                 {"channel", channel},
                 {"artifacts", artifacts}};
  // siteUrl is present only for site versions, whereas submit always answers with site_url, which
  // is empty when unset.
  if (!version.siteURL.empty()) out["siteUrl"] = version.siteURL;
  return out;
}

// One counter serves every prefix and is saved in snapshots, so IDs stay unique after Restore;
// nextID 7 gives "ver_000007" and moves the counter to 8.
std::string APIState::newID(const std::string& prefix) { return fmt::format("{}_{:06d}", prefix, data_.nextID++); }

std::string APIState::uniqueSlug(const std::string& name) const {
  // Letters and digits are lower-cased, each run of other bytes becomes one "-", and leading and
  // trailing dashes are dropped, so "My Cool  Game!" gives "my-cool-game". A name with no letters
  // or digits gives "project", and a slug already taken gets -2, -3 and so on.
  std::string base;
  for (unsigned char c : name) {
    if (std::isalnum(c)) {
      base += static_cast<char>(std::tolower(c));
    } else if (!base.empty() && base.back() != '-') {
      base += '-';
    }
  }
  while (!base.empty() && base.back() == '-') base.pop_back();
  if (base.empty()) base = "project";
  auto taken = [&](const std::string& slug) {
    return std::any_of(data_.projects.begin(), data_.projects.end(),
                       [&](const StoredProject& p) { return p.slug == slug; });
  };
  std::string slug = base;
  for (int suffix = 2; taken(slug); ++suffix) slug = fmt::format("{}-{}", base, suffix);
  return slug;
}

void APIState::AddUser(const std::string& email, const std::string& name, const std::string& token) {
  std::lock_guard lock(mu_);
  for (auto& user : data_.users) {
    // An existing email gains another token and keeps its current name.
    if (user.email == email) {
      user.tokens.push_back(token);
      return;
    }
  }
  data_.users.push_back(StoredUser{email, name, {token}});
}

// Seeds a project without createProject's request checks, while the slug, owner role and two
// channels are made the same way.
std::string APIState::AddProject(const ProjectSeed& seed) {
  std::lock_guard lock(mu_);
  StoredProject project;
  project.id = newID("prj");
  project.slug = uniqueSlug(seed.name);
  project.name = seed.name;
  project.description = seed.description;
  project.category = seed.category;
  project.accessMode = seed.accessMode;
  project.members[seed.owner] = "owner";
  project.channels = {defaultChannel(newID("ch"), false), defaultChannel(newID("ch"), true)};
  data_.projects.push_back(project);
  return project.id;
}

void APIState::AddProjectToken(const std::string& projectID, const std::string& token) {
  std::lock_guard lock(mu_);
  for (auto& project : data_.projects) {
    // An unknown project id changes nothing.
    if (project.id == projectID) project.projectTokens.push_back(token);
  }
}

void APIState::AddChannel(const std::string& projectID, StoredChannel channel) {
  std::lock_guard lock(mu_);
  // A channel added without an id gets one from the shared counter.
  if (channel.id.empty()) channel.id = newID("ch");
  for (auto& project : data_.projects) {
    if (project.id == projectID) project.channels.push_back(channel);
  }
}

void APIState::SetChannelEnabled(const std::string& projectID, const std::string& slug, bool enabled) {
  std::lock_guard lock(mu_);
  for (auto& project : data_.projects) {
    if (project.id != projectID) continue;
    for (auto& channel : project.channels) {
      if (channel.slug == slug) channel.enabled = enabled ? 1 : 0;
    }
  }
}

std::string APIState::AddVersion(StoredVersion version) {
  std::lock_guard lock(mu_);
  // A missing id and createdAt are filled in, and the other fields are stored as given, with no
  // duplicate check.
  if (version.id.empty()) version.id = newID("ver");
  if (version.createdAt.empty()) version.createdAt = nowRFC3339();
  data_.versions.push_back(version);
  return version.id;
}

std::optional<StoredProject> APIState::Project(const std::string& idOrName) const {
  std::lock_guard lock(mu_);
  for (const auto& project : data_.projects) {
    // Unlike findProject, this ignores membership and returns a copy of the first project that
    // matches by id, slug or name in a single pass.
    if (project.id == idOrName || project.slug == idOrName || project.name == idOrName) return project;
  }
  return std::nullopt;
}

std::optional<StoredSession> APIState::Session(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& session : data_.sessions) {
    if (session.id == id) return session;
  }
  return std::nullopt;
}

std::vector<StoredVersion> APIState::Versions(const std::string& projectID) const {
  std::lock_guard lock(mu_);
  std::vector<StoredVersion> versions;
  for (const auto& version : data_.versions) {
    if (version.projectID == projectID) versions.push_back(version);
  }
  return versions;
}

bool APIState::TokenValid(const std::string& token) const {
  std::lock_guard lock(mu_);
  return callerFor(token).has_value();
}

Access APIState::SessionAccess(const std::string& token, const std::string& sessionID) const {
  std::lock_guard lock(mu_);
  // Returns Unauthenticated for an unknown token and Unknown for a session id that does not exist;
  // otherwise the same mayUse rule that applies to requests decides.
  auto who = callerFor(token);
  if (!who) return Access::Unauthenticated;
  for (const auto& session : data_.sessions) {
    if (session.id == sessionID) return mayUse(*who, session) ? Access::Allowed : Access::Forbidden;
  }
  return Access::Unknown;
}

JSON APIState::Snapshot() const {
  std::lock_guard lock(mu_);
  // Converts through the to_json overloads while the lock is held, so the snapshot reflects a
  // single moment.
  return data_;
}

void APIState::Restore(const JSON& snapshot) {
  // Conversion happens before the lock is taken, so if it throws, data_ is left as it was.
  APIData restored = snapshot.get<APIData>();
  std::lock_guard lock(mu_);
  data_ = std::move(restored);
}

}  // namespace pelmora::fakeservice
