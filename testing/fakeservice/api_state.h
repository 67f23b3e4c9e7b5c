#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pelmora::fakeservice {

class FakeService;

// The service's data, kept as plain records so the whole state can be saved
// to disk and loaded again (Snapshot, Restore).

struct StoredUser {
  std::string email{};
  std::string name{};
  std::vector<std::string> tokens{};  // login tokens; logout revokes one
};

struct StoredChannel {
  std::string id{};
  std::string name{};
  std::string slug{};
  std::string type{};  // "package" or "static-site"
  std::int64_t sortOrder = 0;
  std::int64_t isDefault = 0;
  std::int64_t enabled = 1;
  std::string description{};
};

struct StoredAvatar {
  std::string filename{};
  std::string contentType{};
  std::string bytes{};
};

struct StoredProject {
  std::string id{};
  std::string slug{};
  std::string name{};
  std::string description{};
  std::string category{};  // "" when none ("game" or "tool" otherwise)
  std::string type = "app";
  std::int64_t enabled = 1;
  std::string accessMode = "public";
  std::string accessPassword{};
  std::map<std::string, std::string> members{};  // email -> role ("owner", "member")
  std::vector<StoredChannel> channels{};
  std::optional<StoredAvatar> avatar{};
  std::vector<std::string> projectTokens{};  // tokens bound to this project
};

struct StoredArtifact {
  std::string id{};
  std::string uploadTaskID{};
  std::string filename{};
  std::int64_t fileSize = 0;
  std::int64_t fileCount = 0;
};

struct StoredVersion {
  std::string id{};
  std::string projectID{};
  std::string channelSlug{};
  std::string versionNumber{};
  std::string changelog{};
  std::string createdAt{};  // RFC 3339, UTC
  std::string status = "published";
  std::vector<StoredArtifact> artifacts{};
  std::string siteURL{};
};

// One PATCH of a session's status, as received.
struct StatusUpdate {
  std::string status{};
  std::optional<std::int64_t> progress{};
  std::optional<std::string> errorMessage{};
};

struct StoredSession {
  std::string id{};
  std::string projectID{};
  std::string channelSlug{};
  std::string opener{};  // the user's email, or "" when opened with a project token
  std::vector<StatusUpdate> statusHistory{};
  std::vector<nlohmann::json> submitBodies{};  // every submit body received
  std::string versionID{};                     // set by the first accepted submit
};

struct APIData {
  std::vector<StoredUser> users{};
  std::vector<StoredProject> projects{};
  std::vector<StoredVersion> versions{};
  std::vector<StoredSession> sessions{};
  std::uint64_t nextID = 1;
};

// Whether a bearer token may use an upload session: only the user who
// opened it, or a token of its project when a project token opened it.
enum class Access { Allowed, Unauthenticated, Unknown, Forbidden };

// What a seeded project starts with; the two default channels are added.
struct ProjectSeed {
  std::string owner{};  // a user's email
  std::string name{};
  std::string description{};
  std::string category{};
  std::string accessMode = "public";
};

// The API endpoints of the service: account, projects, channels, versions,
// logout and upload sessions, with bearer-token checks. Errors are answered
// as {"error": {"code": ..., "message": ...}} with a fitting status.
// A submit checks its artifacts against the object store's completed tasks
// while holding this area's lock, so the store must not call in here while
// holding its own.
class APIState {
 public:
  explicit APIState(FakeService& service) : service_(service) {}
  void Mount(httplib::Server& server);

  // Seeding. AddUser adds the token to an existing user of that email.
  void AddUser(const std::string& email, const std::string& name, const std::string& token);
  // Returns the new project's ID; it gets the Package and Static Site channels.
  std::string AddProject(const ProjectSeed& seed);
  // A token that acts for one project only (for CreateSession).
  void AddProjectToken(const std::string& projectID, const std::string& token);
  void AddChannel(const std::string& projectID, StoredChannel channel);
  void SetChannelEnabled(const std::string& projectID, const std::string& slug, bool enabled);
  // Returns the new version's ID.
  std::string AddVersion(StoredVersion version);

  // Inspection.
  std::optional<StoredProject> Project(const std::string& idOrName) const;
  std::optional<StoredSession> Session(const std::string& id) const;
  std::vector<StoredVersion> Versions(const std::string& projectID) const;
  bool TokenValid(const std::string& token) const;
  Access SessionAccess(const std::string& token, const std::string& sessionID) const;

  // The whole state, to save and load.
  nlohmann::json Snapshot() const;
  void Restore(const nlohmann::json& snapshot);

 private:
  struct Caller;

  void dispatch(const httplib::Request& req, httplib::Response& res);
  // Who the bearer token of a request acts for; nothing for an unknown token.
  std::optional<Caller> authenticate(const httplib::Request& req) const;
  std::optional<Caller> callerFor(const std::string& token) const;

  void me(const Caller& who, httplib::Response& res) const;
  void listProjects(const Caller& who, httplib::Response& res) const;
  void createProject(const Caller& who, const nlohmann::json& body, httplib::Response& res);
  void getProject(const Caller& who, const std::string& project, httplib::Response& res) const;
  void updateProject(const Caller& who, const std::string& project, const nlohmann::json& body,
                     httplib::Response& res);
  void deleteProject(const Caller& who, const std::string& project, httplib::Response& res);
  void putAvatar(const Caller& who, const std::string& project, const httplib::Request& req, httplib::Response& res);
  void deleteAvatar(const Caller& who, const std::string& project, httplib::Response& res);
  void listChannels(const Caller& who, const std::string& project, httplib::Response& res) const;
  void getChannel(const Caller& who, const std::string& project, const std::string& channel,
                  httplib::Response& res) const;
  void listVersions(const Caller& who, const std::string& project, const httplib::Request& req,
                    httplib::Response& res) const;
  void getVersion(const Caller& who, const std::string& project, const std::string& version,
                  const httplib::Request& req, httplib::Response& res) const;
  void deleteVersion(const Caller& who, const std::string& project, const std::string& version,
                     const httplib::Request& req, httplib::Response& res);
  void logout(const Caller& who, httplib::Response& res);
  void openSession(const Caller& who, const std::string& projectID, const nlohmann::json& body,
                   httplib::Response& res);
  void updateStatus(const Caller& who, const std::string& sessionID, const nlohmann::json& body,
                    httplib::Response& res);
  void submit(const Caller& who, const std::string& sessionID, const nlohmann::json& body, httplib::Response& res);

  // Lookups; the caller holds mu_.
  StoredProject* findProject(const Caller& who, const std::string& idOrName, httplib::Response& res);
  const StoredProject* findProject(const Caller& who, const std::string& idOrName, httplib::Response& res) const;
  StoredSession* findSession(const Caller& who, const std::string& id, httplib::Response& res);
  static bool mayUse(const Caller& who, const StoredSession& session);
  nlohmann::ordered_json projectJSON(const StoredProject& project, const std::string& email) const;
  nlohmann::ordered_json versionJSON(const StoredVersion& version) const;
  std::string newID(const std::string& prefix);
  std::string uniqueSlug(const std::string& name) const;

  FakeService& service_;
  mutable std::mutex mu_;
  APIData data_;
};

}  // namespace pelmora::fakeservice
